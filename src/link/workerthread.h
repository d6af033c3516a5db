#pragma once
// Base of a long-lived network worker: a thread object created suspended (its body runs
// only after Start), started and stopped as a service.
//
// A derived class whose Execute uses its own members must call Terminate() and waitFor()
// in its destructor: by the time this base's destructor runs, those members are gone.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/stragglers.h"

class WorkerThread {
  public:
    WorkerThread();
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // ---- the thread object ----
    // Runs Execute on a thread of its own; only the first call starts it.
    void start();
    // Asks the body to end (Terminated becomes true and waitTerminated returns).
    void terminate();
    bool terminated() const;
    bool started() const;
    // The owner gives up waiting for the body after waitFor(ms) ran out: the thread counts
    // as left running until it ends (see platform/stragglers.h).
    void leaveRunning();
    // Waits for the body to end; returns at once when it never ran or from the body itself.
    void waitFor();
    // The same for at most ms: false when the body is still running then.
    bool waitFor(int ms);

    // What owns this object (shared): the body's thread holds it while it runs, so an owner
    // that gives up waiting for it can let go and the object lives until the body has
    // ended. Set before Start.
    void setLifetimeAnchor(std::weak_ptr<void> anchor) {
        lifetimeAnchor_ = std::move(anchor);
        hasLifetimeAnchor_ = true;
    }
    // A hold on the owner, null without an anchor or when the owner has gone.
    std::shared_ptr<void> lifetimeLease() const { return lifetimeAnchor_.lock(); }
    bool hasLifetimeAnchor() const { return hasLifetimeAnchor_; }
    // Text of an exception that ended the body; empty otherwise.
    std::string fatalException() const;

    // ---- device operations ----
    virtual void initialize() {}
    virtual bool startService();
    virtual bool stopService();
    virtual void synDoOnCycleEvent();

  protected:
    // The thread's own operations.
    virtual void doTerminate() {}    // on the thread, after the body ended
    virtual void terminatedSet() {}  // after Terminate was called
    virtual void execute() = 0;      // the body

    // Sleeps up to ms or until Terminate; true when terminated.
    bool waitTerminated(int ms);

  private:
    // What the body's thread shares with the object; the thread holds it too, so it can
    // tell that the object was destroyed from the body and must not be touched again.
    struct Control {
        std::mutex lock;                  // guards: every field
        std::condition_variable changed;  // terminated or finished
        bool terminated = false;
        bool started = false;
        bool finished = false;   // the body and doTerminate have returned
        bool destroyed = false;  // the object went away from its own body
        std::string fatal;
        std::unique_ptr<platform::StragglerMark> straggler;  // left running by its owner
        std::thread thread;
        std::thread::id threadId;
    };
    static void run(const std::shared_ptr<Control>& ctl, WorkerThread* self,
                    std::shared_ptr<void> lease);

    std::shared_ptr<Control> ctl_ = std::make_shared<Control>();
    std::weak_ptr<void> lifetimeAnchor_;
    bool hasLifetimeAnchor_ = false;
};
