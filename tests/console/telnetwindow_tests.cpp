// The console window against a Telnet server on loopback: greeting, terminal type, the
// received text in the memo, typed keys, connect errors, the start from the command line,
// and the program itself.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>

#include "console/telnetwindow.h"
#include "support/qtwait.h"
#include "telnettestserver.h"

extern char** environ;

namespace {

// Each text block is one line; an empty document still has one block, so a cleared memo reads as
// one empty line.
QStringList memoLines(const TelnetWindow& w) {
    QStringList lines;
    for (QTextBlock b = w.memo()->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
}

// Delivers the key press to the widget directly, regardless of focus, with the text a keyboard
// would give.
void type(QWidget* to, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
}

// A port on loopback where nobody listens.
uint16_t closedPort() {
    // Binding port 0 and closing again gives a port that was free a moment ago, so a connect there
    // is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

const QString kLoopback = QStringLiteral("127.0.0.1");

class TelnetWindowTest : public ::testing::Test {
  protected:
    TelnetTestServer server;
    TelnetWindow w;

    void SetUp() override { w.show(); }
    // Waits until the window is connected and the server has received exactly "a", the window's
    // greeting.
    void connectGreeted() {
        w.connectTo(kLoopback, server.port(), true);
        ASSERT_TRUE(WaitFor([&] { return w.isConnected() && server.data() == "a"; }));
    }
};

}  // namespace

// Before connecting the port is 23 and the memo holds one hint line; connecting clears it and the
// client reports its terminal type as "dumb".
TEST_F(TelnetWindowTest, ConnectsGreetsAndTellsItsTerminalType) {
    EXPECT_EQ(w.telnetServerPort(), 23);
    EXPECT_EQ(memoLines(w).size(), 1);  // the hint
    connectGreeted();
    EXPECT_TRUE(WaitFor([&] { return server.terminalType() == QLatin1String("dumb"); }));
    EXPECT_EQ(w.telnetServerIp(), kLoopback);
    EXPECT_EQ(w.telnetServerPort(), server.port());
    EXPECT_EQ(memoLines(w), QStringList{QString()});  // cleared
}

// Each step checks the memo after one piece. "come\r" starts an empty line; the LF arriving in the
// next event is not skipped, and shows as a line separator at the start of the line. The GBK bytes
// join the prompt line as 中.
TEST_F(TelnetWindowTest, ReceivedPiecesJoinIntoLines) {
    connectGreeted();
    // Each piece is waited for, so it arrives as an event of its own.
    const QString welcome = QStringLiteral("Welcome");
    const QString login = QChar(QChar::LineSeparator) + QStringLiteral("login: ");
    const std::pair<const char*, QStringList> steps[] = {
        {"Wel", {QStringLiteral("Wel")}},
        {"come\r", {welcome, QString()}},
        {"\nlogin: ", {welcome, login}},
        {"x\r\n> ", {welcome, login + QLatin1Char('x'), QStringLiteral("> ")}},
        {"\xD6\xD0", {welcome, login + QLatin1Char('x'), QStringLiteral("> 中")}},  // GBK
    };
    for (const auto& [piece, lines] : steps) {
        server.send(QByteArray(piece));
        EXPECT_TRUE(WaitFor([&, &lines = lines] { return memoLines(w) == lines; }))
            << piece << " -> " << memoLines(w).join(QLatin1Char('|')).toStdString();
    }
}

// The x typed before connecting never reaches the server, which sees the greeting, then l, s and
// LF from Return; Left sends nothing, and the memo stays empty because typed keys are not shown
// locally.
TEST_F(TelnetWindowTest, TypedKeysGoToThePeerNotIntoTheMemo) {
    // Not connected: dropped.
    type(w.memo(), Qt::Key_X, QStringLiteral("x"));
    connectGreeted();
    type(w.memo(), Qt::Key_L, QStringLiteral("l"));
    type(w.memo(), Qt::Key_S, QStringLiteral("s"));
    type(w.memo(), Qt::Key_Return, QStringLiteral("\r"));
    type(w.memo(), Qt::Key_Left, QString());
    EXPECT_TRUE(WaitFor([&] { return server.data() == "als\n"; })) << server.data().toStdString();
    EXPECT_EQ(memoLines(w), QStringList{QString()});
}

// After connectFinished(false) the memo holds one non-empty error line, the window is not
// connected and stays visible.
TEST_F(TelnetWindowTest, AConnectErrorIsOneLine) {
    bool finished = false, ok = true;
    QObject::connect(&w, &TelnetWindow::connectFinished, [&](bool result) {
        finished = true;
        ok = result;
    });
    w.connectTo(kLoopback, closedPort(), true);
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    EXPECT_FALSE(ok);
    const QStringList lines = memoLines(w);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_FALSE(lines[0].isEmpty());
    EXPECT_FALSE(w.isConnected());
    EXPECT_TRUE(w.isVisible());

    // A port out of range: the same.
    finished = false;
    // 70000 cannot be a TCP port, yet the outcome is the same single line.
    w.connectTo(kLoopback, 70000, true);
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    EXPECT_EQ(memoLines(w).size(), 1);
}

// A start from the command line shows a dialog naming the target, which is gone once connected.
TEST_F(TelnetWindowTest, StartsFromTheCommandLineBehindItsDialog) {
    w.connectAtStart(kLoopback, QString::number(server.port()));
    ASSERT_TRUE(w.connectingDialog());
    EXPECT_EQ(w.connectingDialog()->windowTitle(), QStringLiteral("建立连接中。。。。"));
    EXPECT_EQ(w.connectingDialog()->label()->text(),
              QStringLiteral("连接到 127.0.0.1:%1").arg(server.port()));
    ASSERT_TRUE(WaitFor([&] { return w.isConnected() && server.data() == "a"; }));
    EXPECT_EQ(w.connectingDialog(), nullptr);
}

// A non-numeric port shows a message box named starterror containing the text, and no connect
// starts; Button2 then connects to the host and port set by hand.
TEST_F(TelnetWindowTest, ANonNumericPortAtStartIsReportedAndNothingConnects) {
    w.connectAtStart(kLoopback, QStringLiteral("abc"));
    EXPECT_EQ(w.connectingDialog(), nullptr);
    auto* box = w.findChild<QMessageBox*>(QStringLiteral("starterror"));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text().contains(QStringLiteral("abc")));
    EXPECT_FALSE(w.client().isConnecting());
    EXPECT_FALSE(w.isConnected());
    // The window waits for the operator, who connects by hand.
    w.setTelnetServerIp(kLoopback);
    w.setTelnetServerPort(server.port());
    w.findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    EXPECT_TRUE(WaitFor([&] { return w.isConnected() && server.data() == "a"; }));
}

// Button2 while connected opens a second connection: the server counts two and has received the
// greeting twice. Button1 hides the window and the server sees its client gone.
TEST_F(TelnetWindowTest, ConnectAgainDropsTheOldConnection) {
    connectGreeted();
    w.findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    EXPECT_TRUE(WaitFor(
        [&] { return server.connections() == 2 && w.isConnected() && server.data() == "aa"; }));

    w.findChild<QPushButton*>(QStringLiteral("Button1"))->click();  // "关闭退出"
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(WaitFor([&] { return !server.clientConnected(); }));
}

// Runs the built program as a child with host and port as arguments; the offscreen platform needs
// no display and stderr goes to /dev/null. _exit(127) is reached only when execve fails.
TEST(TelnetProgram, ConnectsFromItsCommandLine) {
    TelnetTestServer server;
    std::string exe = PARLINO_EXE, host = "127.0.0.1", port = std::to_string(server.port());
    char* argv[] = {exe.data(), host.data(), port.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitFor(
        [&] { return server.data() == "a" && server.terminalType() == QLatin1String("dumb"); }));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}
