#pragma once
// Programs a test starts, with fork and exec. Qt's QProcess starts children in a way that
// ThreadSanitizer does not follow: after it, TSan misses the parent's own locking and
// reports races that are none.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

extern char** environ;

namespace testproc {

struct Options {
    QStringList env;   // NAME=value lines added to (or replacing in) this environment
    QByteArray input;  // written to the child's standard input, which is then closed
    QString logFile;   // a background child's output goes here (else /dev/null)
    bool dieWithParent = false;
};

struct Result {
    bool finished = false;
    int exitCode = -1;
    QByteArray output;  // standard output and error
};

namespace detail {
inline std::vector<std::string> environment(const QStringList& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string line(*e);
        const std::string name = line.substr(0, line.find('='));
        bool replaced = false;
        for (const QString& x : extra)
            if (x.section(QLatin1Char('='), 0, 0).toStdString() == name) replaced = true;
        if (!replaced) env.push_back(line);
    }
    for (const QString& x : extra) env.push_back(x.toStdString());
    return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Forks and execs; the child's stdin reads inFd, its stdout and stderr go to outFd. The
// child runs in a process group of its own, so that everything it starts can be ended.
inline pid_t spawn(const QString& program, const QStringList& args, const Options& o, int inFd,
                   int outFd) {
    std::vector<std::string> argv{program.toStdString()};
    for (const QString& a : args) argv.push_back(a.toStdString());
    std::vector<std::string> env = environment(o.env);
    std::vector<char*> argp = pointers(argv), envp = pointers(env);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Child: only async-signal-safe calls from here on.
    ::setpgid(0, 0);
    if (o.dieWithParent) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(outFd, 2);
    ::execvpe(argp[0], argp.data(), envp.data());
    ::_exit(127);
}
}  // namespace detail

// Runs a program to its end within timeoutMs; a program that does not end is killed with
// its whole group (finished stays false).
inline Result run(const QString& program, const QStringList& args, const Options& o = {},
                  int timeoutMs = 120000) {
    Result r;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return r;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return r;
    }
    const pid_t pid = detail::spawn(program, args, o, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return r;
    }
    if (!o.input.isEmpty()) {
        [[maybe_unused]] auto w = ::write(in[1], o.input.constData(), size_t(o.input.size()));
    }
    ::close(in[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) continue;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) {
            r.finished = true;  // every writer has closed: the program has ended
            break;
        }
        r.output.append(buf, n);
    }
    ::close(out[0]);
    if (!r.finished) ::kill(-pid, SIGKILL);  // SIGTERM can hang a Firebird process
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (r.finished) r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A program that runs beside the test until stop() or the test's end.
class Background {
  public:
    Background() = default;
    ~Background() { stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool start(const QString& program, const QStringList& args, const Options& o) {
        stop();
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = o.logFile.isEmpty()
                            ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                            : ::open(QFile::encodeName(o.logFile).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = detail::spawn(program, args, o, in, out);
        ::close(in);
        ::close(out);
        if (pid_ < 0) pid_ = 0;
        return pid_ > 0;
    }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = 0;
        return false;
    }
    pid_t pid() const { return pid_; }
    // Waits up to timeoutMs for it to end by itself; true when it has ended.
    bool waitForEnd(int timeoutMs) {
        if (pid_ <= 0) return true;
        const int fd = int(::syscall(SYS_pidfd_open, pid_, 0));
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, timeoutMs);
            ::close(fd);
        }
        return !running();
    }
    // Asks it to end (SIGTERM) and waits up to timeoutMs, then ends it at once.
    void terminate(int timeoutMs) {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!waitForEnd(timeoutMs)) stop();
    }
    // Ends it at once with its group (as a crash or a power cut would).
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

  private:
    pid_t pid_ = 0;
};

}  // namespace testproc
