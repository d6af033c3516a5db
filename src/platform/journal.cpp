/*
 * Writes log lines either as plain text or, when the target stream is the one JOURNAL_STREAM
 * names, as native journal entries. Whether a descriptor is that stream is decided by comparing
 * its device and inode with the parsed variable. Entries are sent as datagrams on a socket made in
 * the constructor; when sending fails, the line goes to the stream with a "<N>" priority prefix
 * instead. One process-wide sink serves all callers, and an optional Qt message handler passes
 * Qt's messages through it.
 */
#include "platform/journal.h"

#include <cstring>

#include <QByteArrayList>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// A value with a line break is sent in the length-prefixed form, least significant byte first: a
// 300-byte value gets 0x2C, 0x01 and six zero bytes.
void AppendField(QByteArray& out, const char* name, const QByteArray& value) {
    out += name;
    if (!value.contains('\n')) {
        out += '=';
        out += value;
        out += '\n';
        return;
    }
    out += '\n';
    uint64_t len = uint64_t(value.size());
    for (int i = 0; i < 8; ++i) {
        out += char(len & 0xffu);
        len >>= 8;
    }
    out += value;
    out += '\n';
}

// Both parts must be decimal and the colon may not come first: "8:12345" gives device 8 and inode
// 12345.
bool ParseJournalStream(const QByteArray& text, dev_t& dev, ino_t& ino) {
    const int colon = text.indexOf(':');
    if (colon <= 0) return false;
    bool okDev = false, okIno = false;
    const qulonglong d = text.left(colon).toULongLong(&okDev);
    const qulonglong i = text.mid(colon + 1).toULongLong(&okIno);
    if (!okDev || !okIno) return false;
    dev = dev_t(d);
    ino = ino_t(i);
    return true;
}

void WriteBytes(FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed at once so that each line leaves the stdio buffer as it is written.
    std::fflush(stream);
}

}  // namespace

JournalSink::JournalSink(const QByteArray& journalStream, const QByteArray& socketPath)
    : socketPath_(socketPath) {
    haveStream_ = ParseJournalStream(journalStream.trimmed(), dev_, ino_);
    // The socket exists only when a stream was named; otherwise, or when socket() fails, sock_
    // stays -1 and sendNative() always fails.
    if (haveStream_) sock_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

JournalSink::~JournalSink() {
    if (sock_ >= 0) ::close(sock_);
}

JournalSink& JournalSink::process() {
    // Made on the first call (the language makes that initialisation thread-safe), so
    // JOURNAL_STREAM is read once and later changes to it are not seen.
    static JournalSink sink(qgetenv("JOURNAL_STREAM"));
    return sink;
}

bool JournalSink::goesToJournal(int fd) const {
    if (!haveStream_ || fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    // Standard error redirected to a file has another inode and so gets plain lines.
    return st.st_dev == dev_ && st.st_ino == ino_;
}

QByteArray JournalSink::nativeEntry(const QString& message, LogPriority prio,
                                    const LogOrigin& origin) {
    QByteArray out;
    AppendField(out, "MESSAGE", message.toUtf8());
    AppendField(out, "PRIORITY", QByteArray::number(int(prio)));
    // MAINID and MODULE_NAME are added only when the origin names a module.
    if (origin.mainid >= 0) {
        AppendField(out, "MAINID", QByteArray::number(qlonglong(origin.mainid)));
        AppendField(out, "MODULE_NAME", origin.moduleName.toUtf8());
    }
    AppendField(out, "SYSLOG_IDENTIFIER", QByteArrayLiteral("qrnsp"));
    return out;
}

QByteArray JournalSink::prefixedLine(const QString& line, LogPriority prio) {
    // Warning (4) and "a\nb" give "<4>a\n<4>b\n", so each line of a multi-line message keeps the
    // priority.
    const QByteArray prefix = '<' + QByteArray::number(int(prio)) + '>';
    QByteArray out;
    for (const QByteArray& part : line.toUtf8().split('\n')) out += prefix + part + '\n';
    return out;
}

bool JournalSink::sendNative(const QByteArray& entry) const {
    if (sock_ < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero that addr{} supplies, so a path that fills it
    // is refused.
    if (size_t(socketPath_.size()) >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, socketPath_.constData(), size_t(socketPath_.size()));
    // Never wait on a full journal queue: the line then goes on the stream instead.
    const ssize_t n =
        ::sendto(sock_, entry.constData(), size_t(entry.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&addr), socklen_t(sizeof addr));
    // A datagram goes whole or not at all; a short count or an error makes the caller fall back to
    // the stream.
    return n == ssize_t(entry.size());
}

void JournalSink::writeLine(FILE* stream, const QString& line, LogPriority prio,
                            const LogOrigin& origin) {
    if (!goesToJournal(::fileno(stream))) {
        WriteBytes(stream, line.toUtf8() + '\n');
        return;
    }
    if (sendNative(nativeEntry(line, prio, origin))) return;
    WriteBytes(stream, prefixedLine(line, prio));
}

namespace {

// Receives the messages this handler leaves: fatal ones, and all of them when standard error is
// not the journal's stream.
QtMessageHandler gPreviousQtHandler = nullptr;  // set once, before any thread logs

LogPriority QtPriority(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return LogPriority::Debug;
        case QtInfoMsg:
            return LogPriority::Info;
        case QtWarningMsg:
            return LogPriority::Warning;
        case QtCriticalMsg:
            return LogPriority::Err;
        case QtFatalMsg:
            return LogPriority::Crit;
    }
    // Reached only for a value outside the enum.
    return LogPriority::Warning;
}

void JournalQtHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    JournalSink& sink = JournalSink::process();
    // Fatal messages stay with the previous handler, so its handling of them is kept;
    // qFormatLogMessage applies Qt's message pattern to the rest.
    if (type != QtFatalMsg && sink.goesToJournal(STDERR_FILENO)) {
        sink.writeLine(stderr, qFormatLogMessage(type, context, text), QtPriority(type));
        return;
    }
    if (gPreviousQtHandler) gPreviousQtHandler(type, context, text);
}

}  // namespace

void RouteQtMessagesToJournal() {
    if (!JournalSink::process().goesToJournal(STDERR_FILENO)) return;
    // Installed only when standard error is the journal's stream; qInstallMessageHandler answers
    // the handler it replaces.
    gPreviousQtHandler = qInstallMessageHandler(JournalQtHandler);
}

}  // namespace platform
