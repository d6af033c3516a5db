/*
 * Provides process-level services on Linux: the executable's folder, a display check, an ARP-cache
 * flush, the open-file limit and stop-signal handling. BlockStopSignals must run before threads
 * start, so that SIGINT and SIGTERM stay pending for a signalfd. StopSignalWatcher reads that
 * signalfd on its own thread and is ended through an eventfd.
 */
#include "platform/os.h"

#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace platform {

QString ProgramDir() {
    // /proc/self/exe is a link to the running executable's file; the folder of its target is the
    // result.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.symLinkTarget()).absolutePath();
}

bool HaveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void FlushArpCache() {
    // Runs "ip neigh flush all" detached; its success or failure is not checked.
    QProcess::startDetached(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("flush"),
                                                   QStringLiteral("all")});
}

namespace {
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void BlockStopSignals() {
    const sigset_t set = StopSignals();
    // The mask is inherited by threads created afterwards, not by ones already running.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int StopSignalFd() {
    const sigset_t set = StopSignals();
    // A signalfd receives only signals that are blocked, so BlockStopSignals has to run first.
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

StopSignalWatcher::StopSignalWatcher(Handler onFirst, Handler onSecond)
    : onFirst_(std::move(onFirst)), onSecond_(std::move(onSecond)) {
    signalFd_ = StopSignalFd();
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread starts only when both descriptors exist; otherwise no signal is read.
    if (ok()) thread_ = std::thread(&StopSignalWatcher::run, this);
}

StopSignalWatcher::~StopSignalWatcher() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void StopSignalWatcher::run() {
    int seen = 0;
    pollfd p[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        signalfd_siginfo info{};
        // Reads every pending signal record before polling again.
        while (::read(signalFd_, &info, sizeof info) == ssize_t(sizeof info)) {
            const int signo = int(info.ssi_signo);
            // Only the very first signal goes to onFirst; every later one, not just the second,
            // goes to onSecond.
            if (seen++ == 0) {
                if (onFirst_) onFirst_(signo);
            } else if (onSecond_) {
                onSecond_(signo);
            }
        }
    }
}

void RaiseOpenFileLimit() {
    rlimit lim{};
    // Nothing happens when the limits cannot be read or the soft limit already equals the hard
    // one.
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace platform
