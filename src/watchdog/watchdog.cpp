/*
 * Keeps one program running. run blocks the control signals and reads them from a signalfd, starts
 * the program and reports readiness on the NOTIFY_SOCKET datagram socket. It then polls the
 * signalfd, a restart timerfd and, when one was obtained, a pidfd of the child. When the pidfd
 * becomes readable, the child is reaped and the timer armed; when the timer fires, the program is
 * started again. SIGTERM and SIGINT end the loop without touching the child, while SIGTSTP and
 * SIGCONT only change the reported status.
 */
#include "watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

sigset_t ControlSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGTSTP, SIGCONT}) sigaddset(&set, s);
    return set;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // The folder keeps its trailing slash so a file name can be appended: "/opt/x/prog" gives
    // "/opt/x/". A path without a slash gives "." with no slash.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string GuardProgramFolder() {
    char buf[4096];
    // readlink does not terminate the buffer, so the string is built from the returned length. A
    // failure or an empty result falls back to "./".
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    return FolderOf(std::string(buf, size_t(n)));
}

void GuardNotify(const std::string& state) {
    const char* where = std::getenv("NOTIFY_SOCKET");
    if (!where || !*where) return;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const size_t len = std::strlen(where);
    // A path too long for sun_path is dropped, and nothing is sent.
    if (len >= sizeof a.sun_path) return;
    std::memcpy(a.sun_path, where, len);
    if (a.sun_path[0] == '@') a.sun_path[0] = '\0';  // abstract namespace
    // The message is one datagram with no reply awaited. Socket and send failures are ignored, so
    // notification never stops the watchdog.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
             socklen_t(offsetof(sockaddr_un, sun_path) + len));
    ::close(fd);
}

Watchdog::~Watchdog() {
    // The program keeps running; only the watch ends.
    CloseFd(pidFd_);
    CloseFd(timerFd_);
}

bool Watchdog::launch() {
    // The original ran its program only on the Windows versions it was built for; on Linux
    // this build is that branch, so it always starts it.
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // The child starts with no signals blocked and with the control signals and SIGPIPE at their
    // default action. This undoes the mask that run sets before the first launch.
    sigset_t none, defaults = ControlSignals();
    sigemptyset(&none);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A group of its own: a Ctrl-C meant for the watchdog does not reach the program.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_addchdir_np(&actions, FolderOf(path_).c_str());
    // The whole path is the program, with no arguments.
    char* argv[] = {path_.data(), nullptr};
    pid_t pid = -1;
    const int err = posix_spawn(&pid, path_.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        // Once: the watch then only answers control until the next start of the service.
        if (!launchFailed_)
            std::fprintf(stderr, "dravik: 无法启动程序 %s：%s\n", path_.c_str(),
                         std::strerror(err));
        launchFailed_ = true;
        return false;
    }
    pid_ = pid;
    // run polls pidFd_ only while it is non-negative, so a failed pidfd_open leaves just the
    // signal and timer descriptors.
    pidFd_ = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd_ < 0) {
        // Without a pidfd (kernels before 5.3) the program runs but is not watched.
        std::fprintf(stderr, "dravik: 无法监视程序 %s：%s\n", path_.c_str(), std::strerror(errno));
    }
    return true;
}

void Watchdog::programEnded() {
    siginfo_t info{};
    ::waitid(P_PID, id_t(pid_), &info, WEXITED);
    CloseFd(pidFd_);
    pid_ = -1;
    itimerspec delay{};
    // kRestartDelayMs is split into seconds and nanoseconds; for example, 2500 ms gives 2 s and
    // 500000000 ns. it_interval stays zero, so the timer fires once.
    delay.it_value.tv_sec = kRestartDelayMs / 1000;
    delay.it_value.tv_nsec = long(kRestartDelayMs % 1000) * 1000000L;
    timerfd_settime(timerFd_, 0, &delay, nullptr);
}

int Watchdog::run() {
    const sigset_t control = ControlSignals();
    // The control signals are blocked first, so they are only ever taken from the signalfd and
    // never act with their default behaviour on the watchdog.
    sigprocmask(SIG_BLOCK, &control, nullptr);
    const int sigFd = signalfd(-1, &control, SFD_CLOEXEC | SFD_NONBLOCK);
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (sigFd < 0 || timerFd_ < 0) {
        std::fprintf(stderr, "dravik: %s\n", std::strerror(errno));
        return 1;
    }

    // Started whether or not the program could be launched.
    launch();
    GuardNotify("READY=1\nSTATUS=运行中");

    for (;;) {
        pollfd p[3] = {{sigFd, POLLIN, 0}, {timerFd_, POLLIN, 0}, {pidFd_, POLLIN, 0}};
        const nfds_t n = pidFd_ >= 0 ? 3 : 2;
        if (::poll(p, n, -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "dravik: %s\n", std::strerror(errno));
            ::close(sigFd);
            return 1;
        }
        if (p[0].revents & POLLIN) {
            signalfd_siginfo si{};
            // The signalfd is non-blocking, so this loop drains every pending signal and ends when
            // read fails once none is left.
            while (::read(sigFd, &si, sizeof si) == ssize_t(sizeof si)) {
                switch (si.ssi_signo) {
                    case SIGTERM:
                    case SIGINT:
                        GuardNotify("STOPPING=1\nSTATUS=已停止");
                        ::close(sigFd);
                        return 0;
                    case SIGTSTP:
                        GuardNotify("STATUS=已暂停");
                        break;
                    case SIGCONT:
                        GuardNotify("STATUS=运行中");
                        break;
                }
            }
        }
        // programEnded closes the pidfd and arms the timer, so the next round polls only two
        // descriptors until a launch succeeds.
        if (n == 3 && (p[2].revents & POLLIN)) programEnded();
        if (p[1].revents & POLLIN) {
            uint64_t expirations = 0;
            // Reading the expiration count clears the timerfd's readiness. The count itself is
            // unused, since the timer fires once.
            [[maybe_unused]] auto r = ::read(timerFd_, &expirations, sizeof expirations);
            launch();
        }
    }
}
