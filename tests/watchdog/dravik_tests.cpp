// The watchdog program in a folder of its own with a watched test program: restarts after
// every exit, leaves the program running when stopped, reports a missing program once,
// passes a file name with a blank as one name, and tells the service manager its state.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "support/tempdir.h"

extern char** environ;

namespace {

// A datagram socket of the test's own; the other side writes to its path.
class Inbox {
  public:
    explicit Inbox(const QString& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(a.sun_path, p.constData(), std::min<size_t>(p.size(), sizeof a.sun_path - 1));
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Inbox() { ::close(fd_); }
    const QString& path() const { return path_; }
    // The next datagram within timeoutMs; empty when none came.
    QString Next(int timeoutMs = 20000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return QString();
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? QString::fromUtf8(buf, n) : QString();
    }
    // The next datagram that contains text (others skipped).
    QString NextWith(const QString& text, int timeoutMs = 20000) {
        for (QString m = Next(timeoutMs); !m.isEmpty(); m = Next(timeoutMs))
            if (m.contains(text)) return m;
        return QString();
    }
    bool Empty() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

  private:
    QString path_;
    int fd_ = -1;
};

// One run of the watchdog; standard error is read back.
class Guard {
  public:
    ~Guard() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait(20000);
        }
    }
    bool start(const QString& exe, const QStringList& args, const QStringList& env) {
        std::vector<std::string> argv{exe.toStdString()}, envv;
        for (const QString& a : args) argv.push_back(a.toStdString());
        for (char** e = environ; *e; ++e) envv.emplace_back(*e);
        for (const QString& e : env) envv.push_back(e.toStdString());
        std::vector<char*> ap, ep;
        for (auto& a : argv) ap.push_back(a.data());
        for (auto& e : envv) ep.push_back(e.data());
        ap.push_back(nullptr);
        ep.push_back(nullptr);
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(err[1], 2);
            ::execve(ap[0], ap.data(), ep.data());
            ::_exit(127);
        }
        ::close(err[1]);
        err_ = err[0];
        return pid_ > 0;
    }
    pid_t pid() const { return pid_; }
    // Waits for the watchdog's end; its exit code, or -1 when it did not end in time.
    int Wait(int timeoutMs) {
        const int fd = int(::syscall(SYS_pidfd_open, pid_, 0));
        pollfd p{fd, POLLIN, 0};
        const bool ended = ::poll(&p, 1, timeoutMs) == 1;
        ::close(fd);
        if (!ended) return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Everything it wrote to standard error (call after it ended).
    QString Errors() {
        QByteArray all;
        char buf[4096];
        for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) all.append(buf, n);
        ::close(err_);
        err_ = -1;
        return QString::fromUtf8(all);
    }
    // The first line of standard error, within timeoutMs.
    QString FirstErrorLine(int timeoutMs = 20000) {
        QByteArray line;
        pollfd p{err_, POLLIN, 0};
        char c;
        while (!line.endsWith('\n') && ::poll(&p, 1, timeoutMs) == 1 && ::read(err_, &c, 1) == 1)
            line.append(c);
        return QString::fromUtf8(line).trimmed();
    }

  private:
    pid_t pid_ = -1;
    int err_ = -1;
};

bool alive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && s.mid(close + 2, 1) != "Z";
}

class Dravik : public ::testing::Test {
  protected:
    TestDir site;
    Inbox reports{site.path(QStringLiteral("reports"))};
    Inbox notices{site.path(QStringLiteral("notify"))};

    void SetUp() override {
        // Programs the watchdog leaves behind become the test's children, ended by pid.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ASSERT_TRUE(QFile::copy(QStringLiteral(DRAVIK_EXE), dravik()));
        QFile::setPermissions(dravik(), QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    }
    QString dravik() const { return site.path(QStringLiteral("dravik")); }
    void addProgram(const QString& name) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(WATCHED_EXE), site.path(name)));
        QFile::setPermissions(site.path(name), QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    }
    QStringList env(const char* mode) const {
        return {QStringLiteral("WATCHED_REPORT=") + reports.path(),
                QStringLiteral("WATCHED_MODE=") + QString::fromLatin1(mode),
                QStringLiteral("NOTIFY_SOCKET=") + notices.path()};
    }
    // "started PID CWD ARGC ARG..." as fields.
    QStringList nextStart() { return reports.Next().split(QLatin1Char('\t')); }
    void endProgram(pid_t pid) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

}  // namespace

TEST_F(Dravik, RestartsTheProgramAfterEveryExitFromItsFolder) {
    addProgram(QStringLiteral("watched"));
    Guard g;
    ASSERT_TRUE(g.start(dravik(), {QStringLiteral("watched")}, env("exit")));
    EXPECT_FALSE(notices.NextWith(QStringLiteral("READY=1")).isEmpty());
    const QString path = site.path(QStringLiteral("watched"));
    const QStringList first = nextStart();
    const QStringList second = nextStart();  // about 2 s after the first ended
    for (const QStringList& s : {first, second}) {
        ASSERT_EQ(s.size(), 5) << s.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(s[2], site.root());  // its own folder as the current directory
        EXPECT_EQ(s[3], QStringLiteral("1"));
        EXPECT_EQ(s[4], path);
    }
    EXPECT_NE(first[1], second[1]);
    ::kill(g.pid(), SIGTERM);
    EXPECT_EQ(g.Wait(20000), 0);
    EXPECT_EQ(g.Errors(), QString());
}

TEST_F(Dravik, StoppingLeavesTheProgramRunning) {
    addProgram(QStringLiteral("watched"));
    Guard g;
    ASSERT_TRUE(g.start(dravik(), {QStringLiteral("watched")}, env("stay")));
    const QStringList started = nextStart();
    ASSERT_EQ(started.size(), 5);
    const pid_t program = pid_t(started[1].toInt());

    // Pause and continue are answered; the program is not touched.
    ::kill(g.pid(), SIGTSTP);
    EXPECT_FALSE(notices.NextWith(QStringLiteral("STATUS=已暂停")).isEmpty());
    ::kill(g.pid(), SIGCONT);
    EXPECT_FALSE(notices.NextWith(QStringLiteral("STATUS=运行中")).isEmpty());

    ::kill(g.pid(), SIGTERM);
    EXPECT_EQ(g.Wait(20000), 0);
    EXPECT_FALSE(notices.NextWith(QStringLiteral("STOPPING=1")).isEmpty());
    EXPECT_TRUE(alive(program));
    endProgram(program);
}

TEST_F(Dravik, AMissingProgramIsReportedOnceAndTriedAgainOnTheNextStart) {
    Guard g;
    ASSERT_TRUE(g.start(dravik(), {QStringLiteral("later")}, env("stay")));
    const QString report = g.FirstErrorLine();
    EXPECT_TRUE(report.contains(site.path(QStringLiteral("later")))) << report.toStdString();
    // Started all the same, and answering.
    EXPECT_FALSE(notices.NextWith(QStringLiteral("READY=1")).isEmpty());
    addProgram(QStringLiteral("later"));
    ::kill(g.pid(), SIGTSTP);
    EXPECT_FALSE(notices.NextWith(QStringLiteral("STATUS=已暂停")).isEmpty());
    ::kill(g.pid(), SIGTERM);
    EXPECT_EQ(g.Wait(20000), 0);
    EXPECT_EQ(g.Errors(), QString());  // no second report
    EXPECT_TRUE(reports.Empty());

    Guard again;
    ASSERT_TRUE(again.start(dravik(), {QStringLiteral("later")}, env("stay")));
    const QStringList started = nextStart();
    ASSERT_EQ(started.size(), 5);
    ::kill(again.pid(), SIGTERM);
    EXPECT_EQ(again.Wait(20000), 0);
    endProgram(pid_t(started[1].toInt()));
}

TEST_F(Dravik, AFileNameWithABlankIsOneName) {
    addProgram(QStringLiteral("my prog"));
    Guard g;
    ASSERT_TRUE(g.start(dravik(), {QStringLiteral("my prog")}, env("stay")));
    const QStringList started = nextStart();
    ASSERT_EQ(started.size(), 5);
    EXPECT_EQ(started[3], QStringLiteral("1"));  // not split into arguments
    EXPECT_EQ(started[4], site.path(QStringLiteral("my prog")));
    ::kill(g.pid(), SIGTERM);
    EXPECT_EQ(g.Wait(20000), 0);
    endProgram(pid_t(started[1].toInt()));
}

TEST_F(Dravik, WithoutAnArgumentTheFolderItselfFails) {
    Guard g;
    ASSERT_TRUE(g.start(dravik(), {}, env("stay")));
    EXPECT_TRUE(g.FirstErrorLine().contains(site.root() + QLatin1Char('/')));
    EXPECT_FALSE(notices.NextWith(QStringLiteral("READY=1")).isEmpty());
    ::kill(g.pid(), SIGTERM);
    EXPECT_EQ(g.Wait(20000), 0);
}
