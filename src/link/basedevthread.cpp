/*
 * Runs a device worker's Execute on a std::thread of its own, and lets other threads ask it to
 * stop, wait for it and read the exception that ended it. The state both sides share lives in a
 * Control block that the object and the thread each hold, so the thread can still finish its
 * bookkeeping after the object is gone. Terminate only raises a flag, which the body polls through
 * Terminated or WaitTerminated. Whichever caller first sees the body finished joins the thread.
 */
#include "link/basedevthread.h"

#include <algorithm>
#include <chrono>
#include <exception>

TBaseThreadDevClass::TBaseThreadDevClass() = default;

// Terminate comes first so that a body sleeping in WaitTerminated wakes before the join below.
TBaseThreadDevClass::~TBaseThreadDevClass() {
    Terminate();
    std::unique_lock g(ctl_->lock);
    // Not joinable when the thread was never started or a WaitFor has already joined it.
    if (!ctl_->thread.joinable()) return;
    if (ctl_->threadId == std::this_thread::get_id()) {
        // Destroyed from its own body: the thread cannot join itself. It ends on its own
        // and, seeing `destroyed`, no longer touches this object.
        ctl_->destroyed = true;
        ctl_->thread.detach();
        return;
    }
    // The thread is moved out and joined with the lock released, because run takes the same lock
    // before it can end.
    std::thread t = std::move(ctl_->thread);
    g.unlock();
    t.join();
}

void TBaseThreadDevClass::Start() {
    std::lock_guard g(ctl_->lock);
    if (ctl_->started) return;
    ctl_->started = true;
    // The thread gets its own copy of ctl_ and, when an anchor is set, a lease on the owner, so
    // both outlive the object while the body runs.
    ctl_->thread = std::thread(&TBaseThreadDevClass::run, ctl_, this, LifetimeLease());
    ctl_->threadId = ctl_->thread.get_id();
}

void TBaseThreadDevClass::run(std::shared_ptr<Control> ctl, TBaseThreadDevClass* self,
                              std::shared_ptr<void> lease) {
    std::string fatal;
    try {
        self->Execute();
    } catch (const std::exception& e) {
        fatal = e.what();
    } catch (...) {
        fatal = "Unknown error";
    }
    {
        std::lock_guard g(ctl->lock);
        // The object was destroyed from inside the body, so self must not be touched: fatal and
        // DoTerminate are skipped.
        if (ctl->destroyed) return;
        ctl->fatal = fatal;
    }
    // Exceptions from DoTerminate are swallowed so that finished is still set and waiters are
    // released.
    try {
        self->DoTerminate();
    } catch (...) {
    }
    {
        std::lock_guard g(ctl->lock);
        // finished is set only after DoTerminate returns, so a returning WaitFor means DoTerminate
        // has run.
        ctl->finished = true;
    }
    ctl->changed.notify_all();
    // Last: when the owner let go while the body ran, this frees the object on its own
    // thread (the destructor sees that and detaches).
    lease.reset();
}

void TBaseThreadDevClass::Terminate() {
    {
        std::lock_guard g(ctl_->lock);
        // Only the first call notifies and runs TerminatedSet, and TerminatedSet runs outside the
        // lock.
        if (ctl_->terminated) return;
        ctl_->terminated = true;
    }
    ctl_->changed.notify_all();
    TerminatedSet();
}

bool TBaseThreadDevClass::Terminated() const {
    std::lock_guard g(ctl_->lock);
    return ctl_->terminated;
}

bool TBaseThreadDevClass::Started() const {
    std::lock_guard g(ctl_->lock);
    return ctl_->started;
}

void TBaseThreadDevClass::WaitFor() {
    std::unique_lock g(ctl_->lock);
    // Waiting from the body's own thread could never see finished, so it returns at once.
    if (!ctl_->started || ctl_->threadId == std::this_thread::get_id()) return;
    ctl_->changed.wait(g, [this] { return ctl_->finished; });
    // The first waiter joins; the thread has nothing left to do but return.
    if (ctl_->thread.joinable()) {
        std::thread t = std::move(ctl_->thread);
        g.unlock();
        t.join();
    }
}

bool TBaseThreadDevClass::WaitFor(int ms) {
    std::unique_lock g(ctl_->lock);
    if (!ctl_->started || ctl_->threadId == std::this_thread::get_id()) return true;
    // A negative ms is treated as 0, which makes this a single check of finished.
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

std::string TBaseThreadDevClass::FatalException() const {
    std::lock_guard g(ctl_->lock);
    return ctl_->fatal;
}

bool TBaseThreadDevClass::WaitTerminated(int ms) {
    std::unique_lock g(ctl_->lock);
    // An ms of 0 or less only reads the flag, without sleeping.
    if (ms <= 0) return ctl_->terminated;
    return ctl_->changed.wait_for(g, std::chrono::milliseconds(ms),
                                  [this] { return ctl_->terminated; });
}

// Defaults for a worker that handles no configuration: -1, StartService fails, StopService
// succeeds.
int TBaseThreadDevClass::ConfigDevParams(void*, int, void*, int&) {
    return -1;
}

bool TBaseThreadDevClass::StartService() {
    return false;
}

bool TBaseThreadDevClass::StopService() {
    return true;
}

void TBaseThreadDevClass::SynDoOnCycleEvent() {}
