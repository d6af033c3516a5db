#include "link/workerthread.h"

#include <algorithm>
#include <chrono>
#include <exception>

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread() {
    terminate();
    std::unique_lock g(ctl_->lock);
    if (!ctl_->thread.joinable()) return;
    if (ctl_->threadId == std::this_thread::get_id()) {
        // Destroyed from its own body: the thread cannot join itself. It ends on its own
        // and, seeing `destroyed`, no longer touches this object.
        ctl_->destroyed = true;
        ctl_->thread.detach();
        return;
    }
    std::thread t = std::move(ctl_->thread);
    g.unlock();
    t.join();
}

void WorkerThread::start() {
    std::lock_guard g(ctl_->lock);
    if (ctl_->started) return;
    ctl_->started = true;
    ctl_->thread = std::thread(&WorkerThread::run, ctl_, this, lifetimeLease());
    ctl_->threadId = ctl_->thread.get_id();
}

void WorkerThread::leaveRunning() {
    std::lock_guard g(ctl_->lock);
    if (ctl_->started && !ctl_->finished && !ctl_->straggler)
        ctl_->straggler = platform::MarkStraggler();
}

void WorkerThread::run(const std::shared_ptr<Control>& ctl, WorkerThread* self,
                       std::shared_ptr<void> lease) {
    // Last of all, also when the object went away from the body.
    struct Ended {
        const std::shared_ptr<Control>& ctl;
        ~Ended() {
            std::lock_guard g(ctl->lock);
            ctl->straggler.reset();
        }
    } ended{ctl};
    std::string fatal;
    try {
        self->execute();
    } catch (const std::exception& e) {
        fatal = e.what();
    } catch (...) {
        fatal = "Unknown error";
    }
    {
        std::lock_guard g(ctl->lock);
        if (ctl->destroyed) return;
        ctl->fatal = fatal;
    }
    try {
        self->doTerminate();
    } catch (...) {
    }
    {
        std::lock_guard g(ctl->lock);
        ctl->finished = true;
    }
    ctl->changed.notify_all();
    // The program ends under a thread its owner left running: freeing the object would
    // close its database handles and sockets.
    if (platform::ProcessGone()) platform::AwaitProcessEnd();
    // Last: when the owner let go while the body ran, this frees the object on its own
    // thread (the destructor sees that and detaches).
    lease.reset();
}

void WorkerThread::terminate() {
    {
        std::lock_guard g(ctl_->lock);
        if (ctl_->terminated) return;
        ctl_->terminated = true;
    }
    ctl_->changed.notify_all();
    terminatedSet();
}

bool WorkerThread::terminated() const {
    std::lock_guard g(ctl_->lock);
    return ctl_->terminated;
}

bool WorkerThread::started() const {
    std::lock_guard g(ctl_->lock);
    return ctl_->started;
}

void WorkerThread::waitFor() {
    std::unique_lock g(ctl_->lock);
    if (!ctl_->started || ctl_->threadId == std::this_thread::get_id()) return;
    ctl_->changed.wait(g, [this] { return ctl_->finished; });
    // The first waiter joins; the thread has nothing left to do but return.
    if (ctl_->thread.joinable()) {
        std::thread t = std::move(ctl_->thread);
        g.unlock();
        t.join();
    }
}

bool WorkerThread::waitFor(int ms) {
    std::unique_lock g(ctl_->lock);
    if (!ctl_->started || ctl_->threadId == std::this_thread::get_id()) return true;
    if (!ctl_->changed.wait_for(g, std::chrono::milliseconds(std::max(ms, 0)),
                                [this] { return ctl_->finished; }))
        return false;
    if (ctl_->thread.joinable()) {
        std::thread t = std::move(ctl_->thread);
        g.unlock();
        t.join();
    }
    return true;
}

std::string WorkerThread::fatalException() const {
    std::lock_guard g(ctl_->lock);
    return ctl_->fatal;
}

bool WorkerThread::waitTerminated(int ms) {
    std::unique_lock g(ctl_->lock);
    if (ms <= 0) return ctl_->terminated;
    return ctl_->changed.wait_for(g, std::chrono::milliseconds(ms),
                                  [this] { return ctl_->terminated; });
}

bool WorkerThread::startService() {
    return false;
}

bool WorkerThread::stopService() {
    return true;
}

void WorkerThread::synDoOnCycleEvent() {}
