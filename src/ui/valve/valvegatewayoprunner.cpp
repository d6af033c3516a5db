#include "ui/valve/valvegatewayoprunner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QPointer>

#include "platform/stragglers.h"

// Shared by the runner and the operation's thread: the thread keeps it alive when the
// runner left it behind.
struct ValveGatewayOpRunner::State {
    ValveGatewayCancel cancel;
    std::thread thread;
    std::mutex lock;  // guards: ended, straggler
    std::condition_variable changed;
    bool ended = false;
    std::unique_ptr<platform::StragglerMark> straggler;  // left running by a stop
};

namespace {

// Calls fn on the GUI thread, unless the runner is gone or has moved on to another
// operation by then.
template <class F>
void ToGui(const QPointer<ValveGatewayOpRunner>& runner, F fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [runner, fn = std::move(fn)] {
            if (runner) fn(*runner);
        },
        Qt::QueuedConnection);
}

}  // namespace

ValveGatewayOpRunner::ValveGatewayOpRunner(QObject* parent) : QObject(parent) {}

ValveGatewayOpRunner::~ValveGatewayOpRunner() {
    stop();
}

bool ValveGatewayOpRunner::run(Job job, Done done) {
    if (current_) return false;
    auto s = std::make_shared<State>();
    current_ = s;
    done_ = std::move(done);
    const QPointer<ValveGatewayOpRunner> self(this);
    s->thread = std::thread([s, self, job = std::move(job)]() mutable {
        const ValveGatewayOpLog log = [s, self](const QString& line) {
            ToGui(self, [s, line](ValveGatewayOpRunner& r) {
                if (r.current_ == s) emit r.progress(line);
            });
        };
        ValveGatewayOpResult result;
        try {
            result = job(s->cancel, log);
        } catch (const std::exception& e) {
            result = ValveGatewayOpResult{false, QString::fromUtf8(e.what())};
        }
        // What the job holds (its database connection) goes on this thread.
        job = nullptr;
        {
            std::lock_guard g(s->lock);
            s->ended = true;
            s->straggler.reset();
        }
        s->changed.notify_all();
        ToGui(self, [s, result](ValveGatewayOpRunner& r) {
            if (r.current_ == s) r.complete(s, result);
        });
    });
    emit busyChanged(true);
    return true;
}

void ValveGatewayOpRunner::complete(const std::shared_ptr<State>& s,
                                    const ValveGatewayOpResult& result) {
    current_.reset();
    // The thread has posted its last call: it is at its end.
    if (s->thread.joinable()) s->thread.join();
    const Done done = std::move(done_);
    done_ = nullptr;
    emit busyChanged(false);
    if (done) done(result);
    emit finished();
}

bool ValveGatewayOpRunner::stop(int ms) {
    const std::shared_ptr<State> s = std::move(current_);
    current_.reset();
    done_ = nullptr;
    if (!s) return true;
    s->cancel.cancel();
    bool ended = false;
    {
        std::unique_lock l(s->lock);
        ended = s->changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return s->ended; });
        if (!ended) s->straggler = platform::MarkStraggler();
    }
    if (ended)
        s->thread.join();
    else
        s->thread.detach();  // it holds all it uses and reports to nobody
    emit busyChanged(false);
    emit stopped(ended);
    return ended;
}
