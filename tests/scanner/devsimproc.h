/*
 * Runs the device simulator as a forked child that joins the network namespace nsFd before exec,
 * with its standard output piped back to this process. start blocks in NextLine until the child
 * prints "ready". NextLine and Lines share one byte buffer, so a partial read carries over to the
 * next call. stop kills and reaps the child and closes the pipe, and the destructor calls it.
 */
#pragma once
// The device simulator as a child process in a given network namespace, read line by line.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

extern char** environ;

class DevSim {
  public:
    DevSim() = default;
    ~DevSim() { stop(); }
    // Copies are deleted, since two objects would kill the same pid and close the same descriptor.
    DevSim(const DevSim&) = delete;
    DevSim& operator=(const DevSim&) = delete;

    // Starts the simulator in the namespace nsFd and waits for its "ready".
    bool start(int nsFd, const QStringList& args) {
        std::vector<std::string> argv{DEVSIM_EXE};
        for (const QString& a : args) argv.push_back(a.toStdString());
        std::vector<char*> p;
        for (std::string& a : argv) p.push_back(a.data());
        p.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Exit code 126 marks a failed setns and 127 a failed execve; the parent sees either
            // as a missing "ready".
            if (::setns(nsFd, CLONE_NEWNET) != 0) ::_exit(126);
            ::dup2(out[1], 1);
            ::execve(p[0], p.data(), environ);
            ::_exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
        // False when fork failed (pid_ stays -1), or when no "ready" line came within 20 s, which
        // includes a child that exited first.
        return pid_ > 0 && NextLine(20000) == QLatin1String("ready");
    }

    // The next line of its output; empty when none came within timeoutMs.
    QString NextLine(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Complete lines already buffered are returned without touching the pipe: a buffer
            // "a\nb" gives "a" and keeps "b" for the next call.
            const qsizetype nl = buffer_.indexOf('\n');
            if (nl >= 0) {
                const QString line = QString::fromLatin1(buffer_.first(nl));
                buffer_.remove(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || fd_ < 0) return QString();
            pollfd p{fd_, POLLIN, 0};
            // On a poll timeout or interruption the loop goes round again, and the recomputed time
            // left then ends the call.
            if (::poll(&p, 1, int(left)) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            // End of file or a read error gives an empty string, so buffered bytes without a
            // trailing newline are never returned.
            if (n <= 0) return QString();
            buffer_.append(buf, n);
        }
    }

    // The next lines until count lines starting with prefix were read (others skipped).
    QStringList Lines(const QString& prefix, int count, int timeoutMs = 20000) {
        QStringList got;
        // Lines without the prefix are consumed and lost. An empty line ends the loop early, so
        // fewer than count lines can come back.
        while (got.size() < count) {
            const QString line = NextLine(timeoutMs);
            if (line.isEmpty()) break;
            if (line.startsWith(prefix)) got << line;
        }
        return got;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    QByteArray buffer_;
};
