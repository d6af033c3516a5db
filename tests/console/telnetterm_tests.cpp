// The console's terminal rules with tables of cases: received text into memo lines, typed
// keys into bytes, the command line.

#include <gtest/gtest.h>

#include <vector>

#include "console/telnetterm.h"

namespace {

// Stands in for the memo: lines as a plain list, and each upArrow call counted in ups.
class LinesMemo : public TelnetMemoLines {
  public:
    QStringList lines;
    int ups = 0;
    int lineCount() const override { return int(lines.size()); }
    void appendToLastLine(const QString& text) override { lines.last() += text; }
    void addLine() override { lines << QString(); }
    void upArrow() override { ++ups; }
};

QStringList strings(const std::vector<const char*>& texts) {
    QStringList out;
    for (const char* t : texts) out << QString::fromLatin1(t);
    return out;
}

}  // namespace

// Within one event a CR starts a new line and one LF right after it is skipped; a lone LF stays in
// the text; received text joins the existing last line. An empty memo first gets a line that is
// not counted, and every later new line counts one up, so "\r\n\r\n" adds two and counts two.
TEST(TelnetReceive, PiecesJoinAndCarriageReturnsStartLines) {
    struct Case {
        std::vector<const char*> before;  // the memo's lines before
        std::vector<const char*> events;
        std::vector<const char*> lines;
        int ups;
    };
    const Case cases[] = {
        {{}, {"ab\r\ncd"}, {"ab", "cd"}, 1},
        {{}, {"ab\ncd"}, {"ab\ncd"}, 0},  // a lone line feed stays in the line
        {{}, {"a", "b", "c\r\n"}, {"abc", ""}, 1},
        {{}, {"ab\r", "\ncd"}, {"ab", "\ncd"}, 1},  // only within one event is it skipped
        {{}, {"\r\n\r\n"}, {"", "", ""}, 2},
        {{}, {"a\r\rb"}, {"a", "", "b"}, 2},
        {{}, {"a\r\n\nb"}, {"a", "\nb"}, 1},  // one line feed skipped, not two
        {{}, {""}, {""}, 0},
        {{"Connection refused"}, {"x\r\n"}, {"Connection refusedx", ""}, 1},
        {{}, {"\x1b[0m\tok\r\n"}, {"\x1b[0m\tok", ""}, 1},
    };
    for (const Case& c : cases) {
        LinesMemo memo;
        memo.lines = strings(c.before);
        for (const char* e : c.events) TelnetReceive(memo, QString::fromLatin1(e));
        EXPECT_EQ(memo.lines, strings(c.lines)) << c.events.front();
        EXPECT_EQ(memo.ups, c.ups) << c.events.front();
    }
}

// Return and Enter both send one LF; printable and control characters pass as typed; Chinese text
// goes out as GBK bytes; Delete, arrows and function keys send nothing.
TEST(TelnetKeys, EnterSendsOneLineFeed) {
    struct Case {
        int key;
        QString typed;
        QByteArray bytes;
    };
    const Case cases[] = {
        {Qt::Key_Return, QStringLiteral("\r"), "\n"},
        {Qt::Key_Enter, QStringLiteral("\r"), "\n"},
        {Qt::Key_A, QStringLiteral("a"), "a"},
        {Qt::Key_A, QStringLiteral("A"), "A"},
        {Qt::Key_Backspace, QStringLiteral("\b"), "\b"},
        {Qt::Key_Tab, QStringLiteral("\t"), "\t"},
        {Qt::Key_C, QStringLiteral("\x03"), "\x03"},  // Ctrl+C goes to the device
        {Qt::Key_Escape, QStringLiteral("\x1b"), "\x1b"},
        {0, QStringLiteral("中文"), QByteArray::fromHex("D6D0CEC4")},  // GBK
        {Qt::Key_Delete, QStringLiteral("\x7f"), ""},                  // the memo's own key
        {Qt::Key_Left, QString(), ""},
        {Qt::Key_F1, QString(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TelnetKeyBytes(c.key, c.typed).toHex(), c.bytes.toHex()) << c.key;
}

// Connecting needs at least three arguments with non-empty host and port; extras are ignored and
// the port text is not checked here.
TEST(TelnetStart, ConnectsOnlyWithHostAndPort) {
    struct Case {
        std::vector<const char*> args;
        bool connects;
    };
    const Case cases[] = {
        {{"parlino"}, false},
        {{"parlino", "192.168.1.10"}, false},
        {{"parlino", "192.168.1.10", "23"}, true},
        {{"parlino", "", "23"}, false},
        {{"parlino", "192.168.1.10", ""}, false},
        {{"parlino", "host", "abc"}, true},  // the port is converted when connecting
        {{"parlino", "192.168.1.10", "23", "more"}, true},
    };
    for (const Case& c : cases) {
        const QStringList args = strings(c.args);
        QString host, port;
        EXPECT_EQ(TelnetStartArgs(args, host, port), c.connects) << args.size();
        if (c.connects) {
            EXPECT_EQ(host, args[1]);
            EXPECT_EQ(port, args[2]);
        }
    }

    // Blanks are trimmed and any decimal integer is accepted, even 70000 and -1, outside the port
    // range.
    const std::pair<const char*, int> ports[] = {
        {"23", 23}, {" 2323 ", 2323}, {"70000", 70000}, {"-1", -1}};
    for (const auto& [text, value] : ports) {
        int port = 0;
        EXPECT_TRUE(TelnetPortFromText(QString::fromLatin1(text), port)) << text;
        EXPECT_EQ(port, value);
    }
    // On failure the port keeps its old value 5; hex, fractions, trailing letters and empty text
    // are refused.
    for (const char* text : {"abc", "23a", "", "0x17", "2.3"}) {
        int port = 5;
        EXPECT_FALSE(TelnetPortFromText(QString::fromLatin1(text), port)) << text;
        EXPECT_EQ(port, 5);
    }
}
