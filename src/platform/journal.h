#pragma once
// Log lines on a standard stream, or in the systemd journal when that stream is connected
// to it (JOURNAL_STREAM), with a priority and the module's MAINID and name as fields.

#include <cstdint>
#include <cstdio>

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace platform {

// Syslog priorities; the numbers are what the journal stores.
enum class LogPriority : int { Crit = 2, Err = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// The module a line speaks of; mainid < 0 = none (no MAINID and MODULE_NAME fields).
struct LogOrigin {
    int64_t mainid = -1;
    QString moduleName;
};

class JournalSink {
  public:
    static constexpr const char* kDefaultSocketPath = "/run/systemd/journal/socket";

    // journalStream: the value of JOURNAL_STREAM ("device:inode"; empty or malformed = no
    // stream goes to the journal). socketPath: the journal's native socket.
    explicit JournalSink(const QByteArray& journalStream,
                         const QByteArray& socketPath = kDefaultSocketPath);
    ~JournalSink();
    JournalSink(const JournalSink&) = delete;
    JournalSink& operator=(const JournalSink&) = delete;

    // The process's sink, from JOURNAL_STREAM at first use.
    static JournalSink& process();

    // One line: on stream as "line\n" exactly as without systemd, unless stream is the one
    // JOURNAL_STREAM names; then a journal entry (MESSAGE, PRIORITY, MAINID, MODULE_NAME,
    // SYSLOG_IDENTIFIER=qrnsp), or, when that cannot be sent, the line with the "<N>" prefix
    // of the stream protocol. Any thread.
    void writeLine(FILE* stream, const QString& line, LogPriority prio,
                   const LogOrigin& origin = {});

    // Whether fd is the stream JOURNAL_STREAM names.
    bool goesToJournal(int fd) const;

    // One entry of the native protocol ("NAME=value\n"; a value with a line break in the
    // binary form: NAME, '\n', 64-bit little-endian length, value, '\n').
    static QByteArray nativeEntry(const QString& message, LogPriority prio,
                                  const LogOrigin& origin);
    // The line with "<N>" in front of each of its lines, ending with a line break.
    static QByteArray prefixedLine(const QString& line, LogPriority prio);

  private:
    bool sendNative(const QByteArray& entry) const;

    bool haveStream_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    QByteArray socketPath_;
    int sock_ = -1;  // set once in the constructor; sendto is safe from any thread
};

// Qt's messages (qWarning …) go through the process's sink when standard error goes to the
// journal, with the priority of their kind; otherwise to Qt's handler as before.
void RouteQtMessagesToJournal();

}  // namespace platform
