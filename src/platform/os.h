#pragma once
// Operating-system services in place of the Windows calls.

#include <functional>
#include <thread>

#include <QString>

namespace platform {

// Folder of the running executable, without a trailing separator.
QString ProgramDir();
// True when a graphical display can be used (X11 or Wayland).
bool HaveDisplay();
// Clears the ARP cache ("arp -d" on the original platform); started detached, result ignored.
void FlushArpCache();

// Blocks SIGINT and SIGTERM in this thread and every thread it starts later; call first
// in main, before any library starts a thread. A stop signal then interrupts no library
// thread and is read from StopSignalFd() instead. Child programs start with the mask reset.
void BlockStopSignals();
// A descriptor that becomes readable when SIGINT or SIGTERM arrives; -1 on failure.
int StopSignalFd();

// Reads the stop signals on a thread of its own, so that they are answered also while
// the main thread is busy stopping modules: the first calls onFirst (on the watcher's
// thread), a second one calls onSecond with its signal number.
class StopSignalWatcher {
  public:
    using Handler = std::function<void(int signo)>;
    StopSignalWatcher(Handler onFirst, Handler onSecond);
    ~StopSignalWatcher();
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;
    bool ok() const { return signalFd_ >= 0 && wakeFd_ >= 0; }

  private:
    void run();

    Handler onFirst_, onSecond_;
    int signalFd_ = -1;
    int wakeFd_ = -1;  // eventfd: ends the thread
    std::thread thread_;
};

// Raises the soft limit of open descriptors to the hard limit: every connection takes
// a socket and a wake descriptor.
void RaiseOpenFileLimit();

}  // namespace platform
