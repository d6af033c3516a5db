#include "link/basedevthread.h"

#include <chrono>
#include <exception>

TBaseThreadDevClass::TBaseThreadDevClass() = default;

TBaseThreadDevClass::~TBaseThreadDevClass() {
    Terminate();
    WaitFor();
    // Freed by its own body: the thread cannot join itself.
    if (thread_.joinable()) thread_.detach();
}

void TBaseThreadDevClass::Start() {
    std::lock_guard g(threadLock_);
    if (started_) return;
    started_ = true;
    thread_ = std::thread(&TBaseThreadDevClass::run, this);
}

void TBaseThreadDevClass::run() {
    try {
        Execute();
    } catch (const std::exception& e) {
        std::lock_guard g(threadLock_);
        fatal_ = e.what();
    } catch (...) {
        std::lock_guard g(threadLock_);
        fatal_ = "Unknown error";
    }
    try {
        DoTerminate();
    } catch (...) {
    }
}

void TBaseThreadDevClass::Terminate() {
    {
        std::lock_guard g(threadLock_);
        if (terminated_) return;
        terminated_ = true;
    }
    terminatedCv_.notify_all();
    TerminatedSet();
}

bool TBaseThreadDevClass::Terminated() const {
    std::lock_guard g(threadLock_);
    return terminated_;
}

bool TBaseThreadDevClass::Started() const {
    std::lock_guard g(threadLock_);
    return started_;
}

void TBaseThreadDevClass::WaitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::string TBaseThreadDevClass::FatalException() const {
    std::lock_guard g(threadLock_);
    return fatal_;
}

bool TBaseThreadDevClass::WaitTerminated(int ms) {
    std::unique_lock g(threadLock_);
    return terminatedCv_.wait_for(g, std::chrono::milliseconds(ms > 0 ? ms : 0),
                                  [this] { return terminated_; });
}

void TBaseThreadDevClass::SetLinkIOHandle(TBaseiohandle_class* Value) {
    FLinkIOHandle = Value;
}

void TBaseThreadDevClass::initself() {
    Write_SubLinkIOhandle = nullptr;
    Read_SubLinkIOhandle = nullptr;
    FEnTCPIP = false;
    FEnHaveDataEvent = false;
    FOnGetDataEvent = nullptr;
    FOnOutputDataEvent = nullptr;
    FOnCtrlEvent = nullptr;
    SetLinkIOHandle(nullptr);
}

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
