#pragma once
// Base of every long-lived network worker: a thread object created suspended (its body
// runs only after Start), configured through ConfigDevParams, reporting to its owner
// through callbacks.
//
// A derived class whose Execute uses its own members must call Terminate() and WaitFor()
// in its destructor: by the time this base's destructor runs, those members are gone.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/baseiohandle.h"

using TOnUpdateStateEvent =
    std::function<void(void* Sender, int act, void* Withdata, int WithDatasize)>;
using TPostMsgToMainFrmEvent = TOnUpdateStateEvent;
using TOnHaveDataEvent = std::function<void(void* Sender, void* Withdata, int WithDatasize)>;
using TOnDataIOEvent =
    std::function<void(void* Sender, int act, void* Withdata, int WithDatasize, int& ValDataSize)>;

class TBaseThreadDevClass {
  public:
    TBaseThreadDevClass();
    virtual ~TBaseThreadDevClass();
    TBaseThreadDevClass(const TBaseThreadDevClass&) = delete;
    TBaseThreadDevClass& operator=(const TBaseThreadDevClass&) = delete;

    // ---- the thread object ----
    // Runs Execute on a thread of its own; only the first call starts it.
    void Start();
    // Asks the body to end (Terminated becomes true and WaitTerminated returns).
    void Terminate();
    bool Terminated() const;
    bool Started() const;
    // Waits for the body to end; returns at once when it never ran or from the body itself.
    void WaitFor();
    // The same for at most ms: false when the body is still running then.
    bool WaitFor(int ms);

    // What owns this object (shared): the body's thread, and the connection threads of a
    // server, hold it while they run, so an owner that gives up waiting for them can let go
    // and the object lives until the last of them has ended. Set before Start.
    void SetLifetimeAnchor(std::weak_ptr<void> anchor) {
        FLifetimeAnchor = std::move(anchor);
        FHasLifetimeAnchor = true;
    }
    // A hold on the owner, null without an anchor or when the owner has gone.
    std::shared_ptr<void> LifetimeLease() const { return FLifetimeAnchor.lock(); }
    bool HasLifetimeAnchor() const { return FHasLifetimeAnchor; }
    // Text of an exception that ended the body; empty otherwise.
    std::string FatalException() const;

    // ---- callbacks: set by the owner before the service starts ----
    const TOnUpdateStateEvent& OnRTUpdateState() const { return FOnRTUpdateState; }
    void SetOnRTUpdateState(TOnUpdateStateEvent e) { FOnRTUpdateState = std::move(e); }
    const TOnUpdateStateEvent& OnCycleEvent() const { return FOnCycleEvent; }
    void SetOnCycleEvent(TOnUpdateStateEvent e) { FOnCycleEvent = std::move(e); }
    bool EnCycleEvent() const { return FEnCycleEvent; }
    void SetEnCycleEvent(bool v) { FEnCycleEvent = v; }
    bool EnTCPIP() const { return FEnTCPIP; }
    void SetEnTCPIP(bool v) { FEnTCPIP = v; }
    const TOnHaveDataEvent& OnHaveDataEvent() const { return FOnHaveDataEvent; }
    void SetOnHaveDataEvent(TOnHaveDataEvent e) { FOnHaveDataEvent = std::move(e); }
    bool EnHaveDataEvent() const { return FEnHaveDataEvent; }
    void SetEnHaveDataEvent(bool v) { FEnHaveDataEvent = v; }
    const TIOHandleCfgChangedEvent& OnHandleCfgChangedEvent() const {
        return FOnHandleCfgChangedEvent;
    }
    void SetOnHandleCfgChangedEvent(TIOHandleCfgChangedEvent e) {
        FOnHandleCfgChangedEvent = std::move(e);
    }
    const TOnDataIOEvent& OnGetDataEvent() const { return FOnGetDataEvent; }
    void SetOnGetDataEvent(TOnDataIOEvent e) { FOnGetDataEvent = std::move(e); }
    const TOnDataIOEvent& OnOutputDataEvent() const { return FOnOutputDataEvent; }
    void SetOnOutputDataEvent(TOnDataIOEvent e) { FOnOutputDataEvent = std::move(e); }
    const TOnDataIOEvent& OnCtrlEvent() const { return FOnCtrlEvent; }
    void SetOnCtrlEvent(TOnDataIOEvent e) { FOnCtrlEvent = std::move(e); }
    const TPostMsgToMainFrmEvent& OnPostMsgToMainFrmEvent() const { return FPostMsgToMainFrmEvent; }
    void SetOnPostMsgToMainFrmEvent(TPostMsgToMainFrmEvent e) {
        FPostMsgToMainFrmEvent = std::move(e);
    }
    TBaseiohandle_class* LinkIOHandle() const { return FLinkIOHandle; }

    // ---- device operations ----
    virtual void SetLinkIOHandle(TBaseiohandle_class* Value);
    virtual void initself();
    // 0 done, -1 refused or not handled.
    virtual int ConfigDevParams(void* Sender, int act, void* Withdata, int& WithDatasize);
    virtual bool StartService();
    virtual bool StopService();
    virtual void SynDoOnCycleEvent();

    // Bracket callback invocations; callbacks run without a lock in this system.
    void DoEventLock() {}
    void DoUnEventLock() {}

    std::mutex EventLock;
    TBaseiohandle_class* Write_SubLinkIOhandle = nullptr;  // not owned
    TBaseiohandle_class* Read_SubLinkIOhandle = nullptr;   // not owned

  protected:
    // The thread's own operations.
    virtual void DoTerminate() {}    // on the thread, after the body ended
    virtual void TerminatedSet() {}  // after Terminate was called
    virtual void Execute() = 0;      // the body

    // Sleeps up to ms or until Terminate; true when terminated.
    bool WaitTerminated(int ms);

    TOnUpdateStateEvent FOnRTUpdateState;
    TOnUpdateStateEvent FOnCycleEvent;
    bool FEnCycleEvent = false;
    bool FEnTCPIP = false;
    TOnHaveDataEvent FOnHaveDataEvent;
    bool FEnHaveDataEvent = false;
    TIOHandleCfgChangedEvent FOnHandleCfgChangedEvent;
    TOnDataIOEvent FOnGetDataEvent;
    TOnDataIOEvent FOnOutputDataEvent;
    TOnDataIOEvent FOnCtrlEvent;
    TPostMsgToMainFrmEvent FPostMsgToMainFrmEvent;
    TBaseiohandle_class* FLinkIOHandle = nullptr;  // not owned

  private:
    // What the body's thread shares with the object; the thread holds it too, so it can
    // tell that the object was destroyed from the body and must not be touched again.
    struct Control {
        std::mutex lock;                  // guards: every field
        std::condition_variable changed;  // terminated or finished
        bool terminated = false;
        bool started = false;
        bool finished = false;   // the body and DoTerminate have returned
        bool destroyed = false;  // the object went away from its own body
        std::string fatal;
        std::thread thread;
        std::thread::id threadId;
    };
    static void run(const std::shared_ptr<Control>& ctl, TBaseThreadDevClass* self,
                    std::shared_ptr<void> lease);

    std::shared_ptr<Control> ctl_ = std::make_shared<Control>();
    std::weak_ptr<void> FLifetimeAnchor;
    bool FHasLifetimeAnchor = false;
};
