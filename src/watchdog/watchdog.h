#pragma once
// The watchdog service QRNGUARD: starts one program from the watchdog's own folder and
// starts it again 2 s after every exit. Stopping the watchdog leaves the program running.
//
// Control, as the service manager sends it: SIGTERM or SIGINT stops, SIGTSTP pauses and
// SIGCONT continues (the watch goes on while paused; only the reported state changes).
// States reach systemd through $NOTIFY_SOCKET when it is set (Type=notify).

#include <sys/types.h>

#include <string>

class Watchdog {
  public:
    static constexpr int kRestartDelayMs = 2000;

    // path: the program folder followed by the file name of the first argument, as one
    // file name (a blank in it is part of the name).
    explicit Watchdog(std::string path) : path_(std::move(path)) {}
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Blocks the control signals, launches the program and watches it until stopped.
    // Call from the main thread before any other thread exists. Answers the exit code.
    int run();

  private:
    bool launch();
    void programEnded();

    std::string path_;
    pid_t pid_ = -1;
    int pidFd_ = -1;    // readable when the started program ends
    int timerFd_ = -1;  // the pause before the next start
    bool launchFailed_ = false;
};

// The folder of the running executable followed by "/".
std::string GuardProgramFolder();
// Sends one state line to the service manager when it listens (sd_notify's protocol).
void GuardNotify(const std::string& state);
