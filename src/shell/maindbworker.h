#pragma once
// A thread of its own that answers requests from the main database: it opens, uses and
// closes its handle there, runs its user's work once for each request and keeps the
// answer, and callers ask and wait for an answer with a deadline. The stop is bounded: a
// thread still inside the database then is left to end by itself, holding what it uses
// through the shared state and counted as a straggler (platform/stragglers.h). A thread
// that finds the program gone does not close its handle.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/db/dbconnection.h"
#include "platform/stragglers.h"

// How long a stop waits for the thread before it leaves it running.
inline constexpr auto kMainDbWorkerStopWait = std::chrono::seconds(2);

// settings with the short bounds of a request that a caller waits for: 3 s to connect, to
// read and to write, lockTimeoutSec for a row lock.
inline platform::DbSettings ShortRequestBounds(platform::DbSettings settings, int lockTimeoutSec) {
    settings.connectTimeoutSec = 3;
    settings.readTimeoutSec = 3;
    settings.writeTimeoutSec = 3;
    settings.lockTimeoutSec = lockTimeoutSec;
    return settings;
}

template <class Answer>
class MainDbWorker {
  public:
    // One request's work, on the worker's thread with its handle and no lock held: it
    // attaches (conn.connect()) and turns a failure into its answer. It holds nothing of
    // its owner's, as the thread may outlive the owner.
    using Work = std::function<Answer(platform::DbConnection&)>;

    // What a caller does about a request that has been under way for longer than its own
    // wait: waits for it again, or answers at once that none came (each caller on a server
    // thread would otherwise be held that long).
    enum class Overdue { Wait, DoNotWait };

    struct Reply {
        bool answered = false;  // a new answer within the wait, or a fresh one
        Answer answer{};        // the last answer; as default-constructed before the first
    };

    MainDbWorker(const platform::DbSettings& settings, Work work) : s_(std::make_shared<State>()) {
        s_->settings = settings;
        s_->work = std::move(work);
        thread_ = std::thread(run, s_);
    }

    // Bounded: a thread still inside the database is left to end by itself.
    ~MainDbWorker() {
        bool ended = false;
        {
            std::unique_lock g(s_->lock);
            s_->stopping = true;
            s_->changed.notify_all();
            ended = s_->changed.wait_for(g, kMainDbWorkerStopWait, [&] { return s_->ended; });
        }
        // The thread holds the state: one still inside the database ends by itself.
        if (ended) {
            thread_.join();
            return;
        }
        {
            std::lock_guard g(s_->lock);
            if (!s_->ended) s_->mark = platform::MarkStraggler();
        }
        thread_.detach();
    }

    MainDbWorker(const MainDbWorker&) = delete;
    MainDbWorker& operator=(const MainDbWorker&) = delete;

    // The last answer when it is younger than fresh; otherwise asks for a new one and waits
    // for it at most wait.
    Reply ask(std::chrono::milliseconds wait, std::chrono::milliseconds fresh, Overdue overdue) {
        std::unique_lock g(s_->lock);
        const auto reply = [&](bool answered) { return Reply{answered, s_->answer}; };
        const auto now = std::chrono::steady_clock::now();
        if (s_->answers > 0 && now - s_->at < fresh) return reply(true);
        if (overdue == Overdue::DoNotWait && s_->wanted && now - s_->askedAt >= wait)
            return reply(false);
        if (!s_->wanted) {
            s_->wanted = true;
            s_->askedAt = now;
            s_->changed.notify_all();
        }
        const uint64_t before = s_->answers;
        const bool answered =
            s_->changed.wait_for(g, wait, [&] { return s_->answers != before || s_->stopping; });
        return reply(answered && s_->answers != before);
    }

  private:
    // Shared by the owner and the thread.
    struct State {
        platform::DbSettings settings;
        Work work;        // called on the thread only
        std::mutex lock;  // guards everything below
        std::condition_variable changed;
        bool stopping = false;
        bool ended = false;
        // Counts the thread as left running once a stop gave up on it.
        std::unique_ptr<platform::StragglerMark> mark;
        bool wanted = false;                              // a request not yet answered
        std::chrono::steady_clock::time_point askedAt{};  // when it was made
        uint64_t answers = 0;                             // requests answered
        Answer answer{};                                  // the last answer
        std::chrono::steady_clock::time_point at{};       // when it came
    };

    static void serve(State* s, platform::DbConnection& conn) {
        for (;;) {
            {
                std::unique_lock g(s->lock);
                s->changed.wait(g, [&] { return s->wanted || s->stopping; });
                if (s->stopping) break;
            }
            Answer answer = s->work(conn);
            // The next request attaches anew: an attachment kept open would go on answering
            // for an embedded database file that was moved or deleted under it.
            conn.releaseThisThread();
            std::lock_guard g(s->lock);
            s->wanted = false;
            s->answer = std::move(answer);
            s->at = std::chrono::steady_clock::now();
            ++s->answers;
            s->changed.notify_all();
        }
    }

    static void run(const std::shared_ptr<State>& s) {
        {
            // The handle is opened, used and closed on this thread.
            platform::DbConnection conn;
            conn.setSettings(s->settings);
            serve(s.get(), conn);
            // Left running past the program's end: the handle is not closed under a database
            // client that is being shut down.
            if (platform::ProcessGone()) platform::AwaitProcessEnd();
        }
        std::lock_guard g(s->lock);
        s->ended = true;
        s->mark.reset();
        s->changed.notify_all();
    }

    std::shared_ptr<State> s_;
    std::thread thread_;
};
