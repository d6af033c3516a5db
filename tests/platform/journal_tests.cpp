/*
 * Tests JournalSink, which writes a log line as text on a stream or as an entry sent over a local
 * datagram socket. It chooses the socket only when the identifier it is given names that very
 * stream. FakeJournal binds such a socket in a temporary folder so each test can read back what
 * was sent, and parseEntry splits an entry into its fields. The identifier is the stream's
 * "device:inode", as streamId builds it. A missing, malformed or different identifier keeps plain
 * text, and an unreachable socket makes the sink prefix each line on the stream with its priority
 * in angle brackets.
 */
#include "platform/journal.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>

namespace {

using platform::JournalSink;
using platform::LogOrigin;
using platform::LogPriority;

// A datagram socket in a temporary folder standing in for the journal's.
class FakeJournal {
  public:
    FakeJournal() {
        path_ = dir_.filePath(QStringLiteral("socket")).toUtf8();
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The zero-initialised address supplies the terminating zero that this copy leaves out.
        std::memcpy(addr.sun_path, path_.constData(), size_t(path_.size()));
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~FakeJournal() { ::close(fd_); }
    bool bound() const { return bound_; }
    const QByteArray& path() const { return path_; }
    // The next datagram already queued; empty when there is none.
    QByteArray take() {
        char buf[65536];
        // MSG_DONTWAIT makes an empty queue return at once instead of blocking the test; the
        // buffer is far larger than the entries sent here.
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    }

  private:
    QTemporaryDir dir_;
    QByteArray path_;
    int fd_ = -1;
    bool bound_ = false;
};

// Reads a native entry back into its fields (both forms).
std::map<std::string, QByteArray> parseEntry(const QByteArray& d) {
    std::map<std::string, QByteArray> fields;
    int pos = 0;
    // A line holding '=' is NAME=value; otherwise the name stands alone and is followed by an
    // 8-byte length, the raw value and a closing newline.
    while (pos < d.size()) {
        const int nl = d.indexOf('\n', pos);
        if (nl < 0) break;
        const QByteArray head = d.mid(pos, nl - pos);
        const int eq = head.indexOf('=');
        if (eq >= 0) {
            fields[head.left(eq).toStdString()] = head.mid(eq + 1);
            pos = nl + 1;
            continue;
        }
        uint64_t len = 0;
        // The length is read lowest byte first: the bytes 03 00 00 00 00 00 00 00 after
        // "MESSAGE\n" give len 3, so "a\nb" is taken whole despite its newline.
        for (int i = 7; i >= 0; --i) len = (len << 8) | uint8_t(d[nl + 1 + i]);
        fields[head.toStdString()] = d.mid(nl + 9, int(len));
        // Skips the name's newline, the 8 length bytes, the value and its trailing newline: nl + 1
        // + 8 + len + 1.
        pos = nl + 9 + int(len) + 1;
    }
    return fields;
}

// Builds the "device:inode" text the sink compares with the stream it writes to, so passing
// streamId(out) makes the sink treat out as the journal's stream.
QByteArray streamId(FILE* f) {
    struct stat st {};
    ::fstat(::fileno(f), &st);
    return QByteArray::number(qulonglong(st.st_dev)) + ':' +
           QByteArray::number(qulonglong(st.st_ino));
}

QByteArray contents(FILE* f) {
    // Rewinds because the sink leaves the position at the end of what it wrote.
    std::rewind(f);
    QByteArray out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, int(n));
    return out;
}

const QString kLine = QStringLiteral("17\t网关一\t等待客户端连接");

TEST(JournalSink, WithoutAMatchingStreamTheLineIsWrittenAsBefore) {
    FakeJournal journal;
    ASSERT_TRUE(journal.bound());
    FILE* other = std::tmpfile();
    struct Case {
        const char* what;
        QByteArray env;
    } cases[] = {{"unset", {}},
                 {"malformed", "abc"},
                 {"another stream", streamId(other)},
                 {"no inode", "12:"}};
    for (const Case& c : cases) {
        FILE* out = std::tmpfile();
        JournalSink sink(c.env, journal.path());
        sink.writeLine(out, kLine, LogPriority::Err, {17, QStringLiteral("网关一")});
        // Only the UTF-8 line and a newline, with no priority prefix, and nothing reaches the
        // socket.
        EXPECT_EQ(contents(out), kLine.toUtf8() + '\n') << c.what;
        EXPECT_TRUE(journal.take().isEmpty()) << c.what;
        std::fclose(out);
    }
    std::fclose(other);
}

TEST(JournalSink, AMatchingStreamSendsNativeEntriesWithFields) {
    FakeJournal journal;
    ASSERT_TRUE(journal.bound());
    struct Case {
        QString line;
        LogPriority prio;
        LogOrigin origin;
    } cases[] = {
        {kLine, LogPriority::Info, {17, QStringLiteral("网关一")}},
        {QStringLiteral("停止失败"), LogPriority::Err, {}},
        {QStringLiteral("two\nlines"), LogPriority::Warning, {5, QStringLiteral("a\nb")}},
    };
    for (const Case& c : cases) {
        FILE* out = std::tmpfile();
        JournalSink sink(streamId(out), journal.path());
        // The match is made on the descriptor of the stream passed in.
        EXPECT_TRUE(sink.goesToJournal(::fileno(out)));
        sink.writeLine(out, c.line, c.prio, c.origin);
        EXPECT_TRUE(contents(out).isEmpty()) << "nothing on the stream besides the journal";
        auto fields = parseEntry(journal.take());
        EXPECT_EQ(fields["MESSAGE"], c.line.toUtf8());
        EXPECT_EQ(fields["PRIORITY"], QByteArray::number(int(c.prio)));
        EXPECT_EQ(fields["SYSLOG_IDENTIFIER"], "qrnsp");
        // Only an origin with a non-negative mainid adds MAINID and MODULE_NAME; otherwise neither
        // field may appear.
        if (c.origin.mainid >= 0) {
            EXPECT_EQ(fields["MAINID"], QByteArray::number(qlonglong(c.origin.mainid)));
            EXPECT_EQ(fields["MODULE_NAME"], c.origin.moduleName.toUtf8());
        } else {
            EXPECT_EQ(fields.count("MAINID"), 0u);
            EXPECT_EQ(fields.count("MODULE_NAME"), 0u);
        }
        std::fclose(out);
    }
}

TEST(JournalSink, NativeEntryUsesTheBinaryFormOnlyForLineBreaks) {
    // A value without line breaks uses plain NAME=value lines, with the priority as its number.
    const QByteArray plain = JournalSink::nativeEntry(QStringLiteral("x"), LogPriority::Notice, {});
    EXPECT_EQ(plain, "MESSAGE=x\nPRIORITY=5\nSYSLOG_IDENTIFIER=qrnsp\n");
    const QByteArray binary =
        JournalSink::nativeEntry(QStringLiteral("a\nb"), LogPriority::Info, {});
    // "a\nb" takes the binary form: name, newline, length 3 in eight bytes lowest first, the raw
    // value and a newline, 8 + 8 + 3 + 1 = 20 bytes; the explicit size keeps the zero bytes.
    EXPECT_TRUE(binary.startsWith(QByteArray("MESSAGE\n\x03\0\0\0\0\0\0\0a\nb\n", 20)));
}

TEST(JournalSink, WithoutTheJournalSocketTheStreamGetsThePriorityPrefix) {
    QTemporaryDir dir;
    // A path in the temporary folder where no socket exists, so sending fails.
    const QByteArray missing = dir.filePath(QStringLiteral("none")).toUtf8();
    struct Case {
        QString line;
        LogPriority prio;
        QByteArray expected;
    } cases[] = {
        {kLine, LogPriority::Info, "<6>" + kLine.toUtf8() + '\n'},
        {QStringLiteral("失败"), LogPriority::Err, QByteArray("<3>") + "失败" + '\n'},
        {QStringLiteral("one\ntwo"), LogPriority::Warning, "<4>one\n<4>two\n"},
    };
    for (const Case& c : cases) {
        FILE* out = std::tmpfile();
        // The identifier matches out, so only the missing socket makes the sink fall back to the
        // stream.
        JournalSink sink(streamId(out), missing);
        sink.writeLine(out, c.line, c.prio, {1, QStringLiteral("m")});
        // Each line of a message gets its own prefix, "one\ntwo" at Warning becoming
        // "<4>one\n<4>two\n", and the origin never appears in the text.
        EXPECT_EQ(contents(out), c.expected);
        std::fclose(out);
    }
}

}  // namespace
