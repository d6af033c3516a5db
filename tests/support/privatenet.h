#pragma once
// A network of the test's own: the test process moves into a private network namespace
// where only loopback exists, and a second namespace (a "far machine") can be joined to it
// by a veth pair. Nothing sent in there leaves the machine. Needs root (or CAP_SYS_ADMIN);
// without it Entered() is false and the tests that send skip.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

extern char** environ;

namespace privatenet {

namespace detail {
// Runs a program to its end (at most timeoutMs), in the namespace nsFd when it is >= 0.
inline bool run(const QStringList& argv, int nsFd = -1, int timeoutMs = 20000) {
    std::vector<std::string> args;
    for (const QString& a : argv) args.push_back(a.toStdString());
    std::vector<char*> p;
    for (std::string& a : args) p.push_back(a.data());
    p.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execvpe(p[0], p.data(), environ);
        ::_exit(127);
    }
    const int pfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pfd >= 0) {
        pollfd w{pfd, POLLIN, 0};
        if (::poll(&w, 1, timeoutMs) <= 0) ::kill(pid, SIGKILL);
        ::close(pfd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool& entered() {
    static bool on = false;
    return on;
}
}  // namespace detail

// Call once from a static initialiser of the test program, before any thread starts.
inline bool Enter() {
    if (detail::entered()) return true;
    if (::unshare(CLONE_NEWNET) != 0) return false;
    detail::entered() =
        detail::run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                     QStringLiteral("lo"), QStringLiteral("up")});
    return detail::entered();
}
inline bool Entered() {
    return detail::entered();
}

// A second namespace joined to this one by the veth pair qv0 (here) and qv1 (there).
class FarSide {
  public:
    FarSide() = default;
    ~FarSide() { Remove(); }
    FarSide(const FarSide&) = delete;
    FarSide& operator=(const FarSide&) = delete;

    // Addresses in CIDR form ("10.1.2.3/8") for each side; here also a default route out
    // of qv0, so that the limited broadcast has a way.
    bool Create(const QStringList& here, const QStringList& there) {
        if (!Entered()) return false;
        Remove();
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return false;
        if (::pipe2(hold_, O_CLOEXEC) != 0) return false;
        holder_ = ::fork();
        if (holder_ == 0) {
            // Holds the far namespace until the test closes its pipe.
            ::close(hold_[1]);
            ::close(ready[0]);
            const char ok = ::unshare(CLONE_NEWNET) == 0 ? '1' : '0';
            [[maybe_unused]] auto w = ::write(ready[1], &ok, 1);
            char c;
            [[maybe_unused]] auto r = ::read(hold_[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold_[0]);
        hold_[0] = -1;
        char ok = '0';
        pollfd p{ready[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) == 1 && ::read(ready[0], &ok, 1) != 1) ok = '0';
        ::close(ready[0]);
        if (ok != '1') return false;
        const QString nsPath = QStringLiteral("/proc/%1/ns/net").arg(holder_);
        nsFd_ = ::open(nsPath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (nsFd_ < 0) return false;
        auto ip = [](const QString& line, int ns = -1) {
            return detail::run(QStringList{QStringLiteral("ip")} + line.split(QLatin1Char(' ')),
                               ns);
        };
        if (!ip(QStringLiteral("link add qv0 type veth peer name qv1"))) return false;
        created_ = true;
        if (!ip(QStringLiteral("link set qv1 netns ") + nsPath)) return false;
        for (const QString& a : here)
            if (!ip(QStringLiteral("addr add %1 dev qv0").arg(a))) return false;
        for (const QString& a : there)
            if (!ip(QStringLiteral("addr add %1 dev qv1").arg(a), nsFd_)) return false;
        return ip(QStringLiteral("link set lo up"), nsFd_) &&
               ip(QStringLiteral("link set qv1 up"), nsFd_) &&
               ip(QStringLiteral("link set qv0 up")) &&
               ip(QStringLiteral("route add default dev qv0"));
    }

    // The namespace, for programs started in it (setns in the child before exec).
    int nsFd() const { return nsFd_; }

    void Remove() {
        if (created_)
            detail::run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("del"),
                         QStringLiteral("qv0")});
        created_ = false;
        if (hold_[1] >= 0) ::close(hold_[1]);
        hold_[1] = -1;
        if (holder_ > 0) {
            int status = 0;
            ::waitpid(holder_, &status, 0);
        }
        holder_ = -1;
        if (nsFd_ >= 0) ::close(nsFd_);
        nsFd_ = -1;
    }

  private:
    pid_t holder_ = -1;
    int hold_[2] = {-1, -1};
    int nsFd_ = -1;
    bool created_ = false;
};

}  // namespace privatenet
