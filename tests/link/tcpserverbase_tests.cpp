/*
 * Runs TcpServerBase and WorkerThread over real loopback sockets. A server is reset with
 * initialize, given an address in tcpipServerWorkInfo, then started and stopped with startService
 * and stopService. While it runs, the derived onConnect, onExecute and onDisconnect hooks run for
 * each connection, and an exception from onExecute closes only that connection. State texts come
 * from a language file that a global environment writes and loads before any test. The lifetime
 * tests check that a bounded stop can abandon a stuck handler while the shared pointer given to
 * setLifetimeAnchor keeps the server alive, and that a WorkerThread body runs only after start,
 * keeps its exception and may free its own object.
 */
#include "link/tcpserverbase.h"
#include "link/workerthread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/testloopback.h"
#include "common/langfunc.h"
#include "link/connectionend.h"
#include "support/logcapture.h"

namespace {

using namespace std::chrono_literals;

using testnet::eventually;

// A small language file of our own, loaded for every test of this program.
class LanguageEnv : public ::testing::Environment {
  public:
    // Writes the ini with the message keys that state texts are looked up under, then loads it; a
    // %s in a text is replaced by the event's argument.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString path = dir_.filePath(QStringLiteral("lang.ini"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[message_string]\n"
                               "msg_srv_waitforclient=等待客户端连接\n"
                               "msg_svr_2602=服务已启动\n"
                               "msg_svr_2604=客户端已连接：%s\n"
                               "msg_svr_2605=客户端已断开：%s\n")
                    .toUtf8());
        f.close();
        ASSERT_TRUE(LoadLanguageFile(path));
    }
    void TearDown() override { FreeLanguageFile(); }

  private:
    QTemporaryDir dir_;
};

// AddGlobalTestEnvironment takes ownership, runs SetUp before the first test and TearDown after
// the last; this static initialiser registers it before the tests run.
const auto* const gLanguageEnv = ::testing::AddGlobalTestEnvironment(new LanguageEnv);

// The derived-server pattern: an echo server that counts bytes both ways.
class EchoServer : public TcpServerBase {
  public:
    // Stopping here matters because the derived hooks and counters still exist; the base
    // destructor runs after they are gone, and in debug builds destroying a running server aborts.
    ~EchoServer() override { shutdownServer(); }

    // Written by connection threads and read by the test thread, hence atomic.
    std::atomic<int> connects{0}, disconnects{0};

  protected:
    void onConnect(platform::TcpConnection&) override { ++connects; }
    // waitAndTakeAll(500) returns empty when nothing arrives, and then nothing is echoed. Incoming
    // bytes are counted before the checks, so "quit" and "junk" count too. Both exceptions end
    // only this connection; the FrameError is the one the malformed-frame log records.
    void onExecute(platform::TcpConnection& c) override {
        const QByteArray in = c.waitAndTakeAll(500);
        ntoCount += int(in.size());
        if (in == "quit") throw std::runtime_error("quit");
        if (in == "junk") throw FrameError("Junk frame");
        if (in.isEmpty()) return;
        c.write(in);
        otnCount += int(in.size());
    }
    void onDisconnect(platform::TcpConnection&) override { ++disconnects; }
};

class ServerBaseTest : public ::testing::Test {
  protected:
    // Each test starts from the defaults that initialize sets.
    void SetUp() override { srv_.initialize(); }

    void configure(const QString& ip, int port) {
        srv_.tcpipServerWorkInfo.listIp = ip;
        srv_.tcpipServerWorkInfo.listPort = port;
    }
    QString state() { return srv_.stateText(); }

    EchoServer srv_;
};

// Fields are changed first, so the checks show that initialize resets them: counters 0, empty
// address, port 0, inactive, listen queue 1024, terminate wait 5000.
TEST_F(ServerBaseTest, InitselfDefaults) {
    srv_.ntoCount = 5;
    srv_.tcpipServerWorkInfo.listIp = QStringLiteral("1.2.3.4");
    srv_.tcpipServerWorkInfo.serverActive = true;
    srv_.initialize();
    EXPECT_EQ(srv_.ntoCount, 0);
    EXPECT_EQ(srv_.otnCount, 0);
    EXPECT_TRUE(srv_.tcpipServerWorkInfo.listIp.isEmpty());
    EXPECT_EQ(srv_.tcpipServerWorkInfo.listPort, 0);
    EXPECT_FALSE(srv_.tcpipServerWorkInfo.serverActive);
    EXPECT_EQ(srv_.tcpServer().listenQueue(), 1024);
    EXPECT_EQ(srv_.tcpServer().terminateWaitTime(), 5000);
    EXPECT_EQ(srv_.tcpServer().maxConnections(), platform::TcpServer::kDefaultMaxConnections);
}

// Port 0 lets the system pick a free port, which localPort reads back.
TEST_F(ServerBaseTest, ActivateServesClientsAndDeactivateClosesThem) {
    configure(QStringLiteral("127.0.0.1"), 0);
    EXPECT_TRUE(srv_.startService());
    EXPECT_TRUE(srv_.tcpipServerWorkInfo.serverActive);
    EXPECT_EQ(state(), QStringLiteral("等待客户端连接"));
    const uint16_t port = srv_.tcpServer().localPort();
    ASSERT_NE(port, 0);

    const int fd = testnet::connectTo(port);
    ASSERT_GE(fd, 0);
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process; MSG_WAITALL below
    // waits for all five echoed bytes.
    ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
    char buf[8] = {};
    ASSERT_EQ(::recv(fd, buf, 5, MSG_WAITALL), 5);
    EXPECT_STREQ(buf, "hello");
    // ntoCount is added before the echo is written, so once the client holds the echo the in-count
    // is already 5 and needs no waiting.
    EXPECT_EQ(srv_.ntoCount.load(), 5);
    // Counted after the write returned.
    EXPECT_TRUE(eventually([&] { return srv_.otnCount.load() == 5; }));

    EXPECT_TRUE(srv_.stopService());
    EXPECT_FALSE(srv_.tcpipServerWorkInfo.serverActive);
    // A recv of 0 is end-of-stream: stopService closed the client's connection, with onDisconnect
    // run once, before it returned.
    EXPECT_EQ(::recv(fd, buf, 1, 0), 0);  // closed by the server
    EXPECT_EQ(srv_.connects, 1);
    EXPECT_EQ(srv_.disconnects, 1);
    ::close(fd);
}

// Client a's "quit" throws in onExecute. Client a sees end-of-stream while b is still echoed, and
// onDisconnect still runs for a.
TEST_F(ServerBaseTest, ExceptionInAHookClosesOnlyThatConnection) {
    configure(QStringLiteral("127.0.0.1"), 0);
    ASSERT_TRUE(srv_.startService());
    const uint16_t port = srv_.tcpServer().localPort();
    const int a = testnet::connectTo(port), b = testnet::connectTo(port);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(::send(a, "quit", 4, MSG_NOSIGNAL), 4);
    char c;
    EXPECT_EQ(::recv(a, &c, 1, 0), 0);
    ASSERT_EQ(::send(b, "ok", 2, MSG_NOSIGNAL), 2);
    char buf[3] = {};
    EXPECT_EQ(::recv(b, buf, 2, MSG_WAITALL), 2);
    EXPECT_STREQ(buf, "ok");
    EXPECT_TRUE(eventually([&] { return srv_.disconnects == 1; }));
    EXPECT_TRUE(srv_.stopService());
    ::close(a);
    ::close(b);
}

// A peer's malformed frames are logged, once a minute per address however often it comes
// back; other reasons to close are not.
TEST_F(ServerBaseTest, MalformedFramesAreLoggedOnceAMinutePerAddress) {
    // Four connections come from the same address, three sending "junk" and one "quit". Exactly
    // one entry with the malformed-frame text and the FrameError message is expected, and the
    // runtime_error text is never logged.
    LogCapture log;
    configure(QStringLiteral("127.0.0.1"), 0);
    ASSERT_TRUE(srv_.startService());
    const uint16_t port = srv_.tcpServer().localPort();
    for (const char* what : {"junk", "junk", "quit", "junk"}) {
        const int fd = testnet::connectTo(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, what, 4, MSG_NOSIGNAL), 4);
        char c;
        EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << what;
        ::close(fd);
    }
    EXPECT_TRUE(eventually([&] { return srv_.disconnects == 4; }));
    EXPECT_EQ(log.count({QStringLiteral("数据帧有误"), QStringLiteral("Junk frame")}), 1)
        << log.all().toStdString();
    EXPECT_EQ(log.count({QStringLiteral("quit")}), 0);
    EXPECT_TRUE(srv_.stopService());
}

// The occupier's listen answers an empty string on success and keeps the port bound. Starting on
// that port gives the system's EADDRINUSE text as state, and so does a second start. Stopping a
// server that never became active still answers true.
TEST_F(ServerBaseTest, PortInUseGivesTheSocketErrorThenStopAnswersTrue) {
    platform::TcpServer occupier;
    ASSERT_EQ(occupier.listen(QStringLiteral("127.0.0.1"), 0), QString());
    configure(QStringLiteral("127.0.0.1"), occupier.localPort());
    EXPECT_FALSE(srv_.startService());
    EXPECT_EQ(state(), QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
    EXPECT_FALSE(srv_.tcpipServerWorkInfo.serverActive);
    EXPECT_FALSE(srv_.startService());
    EXPECT_TRUE(srv_.stopService());
}

// reportServerEvent looks up msg_svr_ plus the code and fills %s with the argument; the 2602 text
// has no %s, so "ignored" leaves no trace.
TEST_F(ServerBaseTest, StateEventSetsTheLanguageText) {
    srv_.reportServerEvent(2604, QStringLiteral("127.0.0.1:5000"));
    EXPECT_EQ(srv_.stateText(), QStringLiteral("客户端已连接：127.0.0.1:5000"));
    srv_.reportServerEvent(2602, QStringLiteral("ignored"));
    EXPECT_EQ(srv_.stateText(), QStringLiteral("服务已启动"));
    srv_.reportServerEvent(2605, QStringLiteral("x"));
    EXPECT_EQ(srv_.stateText(), QStringLiteral("客户端已断开：x"));

    // A key missing from the language file shows as untranslated.
    srv_.reportServerEvent(2999, QString());
    // A missing key shows as the key name followed by ",Untranslated".
    EXPECT_EQ(srv_.stateText(), QStringLiteral("msg_svr_2999,Untranslated"));
}

// ---- device thread base ----

class CountingThread : public WorkerThread {
  public:
    // Terminating and waiting here stops execute from outliving the members it increments.
    ~CountingThread() override {
        terminate();
        waitFor();
    }
    std::atomic<int> loops{0};
    std::atomic<bool> ended{false};
    bool throwInBody = false;

  protected:
    // waitTerminated(1000) answers true once terminate was called, which ends the loop. The final
    // increment makes loops at least 1 even when terminate comes before the first timeout. The
    // tests expect ended to be set once the body has finished, even after it threw.
    void execute() override {
        if (throwInBody) throw std::runtime_error("body failed");
        while (!waitTerminated(1000)) ++loops;
        ++loops;
    }
    void doTerminate() override { ended = true; }
};

// A handler that blocks past the stop's bound (a database call that does not return, say)
// and ignores the closed socket. What each hook touches is the server's own heap state.
class StuckServer : public TcpServerBase {
  public:
    // Shared with the test through a shared_ptr, so the flags stay readable after the server is
    // freed; changed is notified after every flag change.
    struct Log {
        std::mutex m;  // guards: every field
        std::condition_variable changed;
        bool entered = false, release = false, disconnected = false, destroyed = false;
        bool disconnectedWhileAlive = false;
    };
    explicit StuckServer(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    // destroyed is set only after shutdownServer returned, so a handler that reads it as false
    // knows the server object is still whole.
    ~StuckServer() override {
        shutdownServer();
        std::lock_guard g(log_->m);
        log_->destroyed = true;
        log_->changed.notify_all();
    }

  protected:
    // Blocks until the test sets release, whatever a stop or a closed socket does, so the
    // connection thread outlives the bounded stop.
    void onExecute(platform::TcpConnection&) override {
        std::unique_lock g(log_->m);
        log_->entered = true;
        log_->changed.notify_all();
        log_->changed.wait(g, [this] { return log_->release; });
    }
    void onDisconnect(platform::TcpConnection&) override {
        // state_ is freed with the server, so this write is a use after free if onDisconnect runs
        // after destruction.
        state_->assign(64, 7);  // heap state of the server: freed memory under ASan
        std::lock_guard g(log_->m);
        log_->disconnected = true;
        log_->disconnectedWhileAlive = !log_->destroyed;
        log_->changed.notify_all();
    }

  private:
    std::shared_ptr<Log> log_;
    std::unique_ptr<std::vector<int>> state_ = std::make_unique<std::vector<int>>();
};

// After the stop gives up and the test drops its reference, only the anchor holds the server. It
// must stay alive until release lets the handler return and onDisconnect runs on a live server;
// only then may the destructor run.
TEST(ServerLifetimeTest, AThreadThatOutlivesTheStopKeepsItsServerAliveUntilItLeaves) {
    auto log = std::make_shared<StuckServer::Log>();
    auto srv = std::make_shared<StuckServer>(log);
    srv->setLifetimeAnchor(srv);
    srv->initialize();
    srv->tcpipServerWorkInfo.listIp = QStringLiteral("127.0.0.1");
    srv->tcpipServerWorkInfo.listPort = 0;
    ASSERT_TRUE(srv->startService());
    const int fd = testnet::connectTo(srv->tcpServer().localPort());
    ASSERT_GE(fd, 0);
    // Waits up to 20 seconds for the Log flag given as a member pointer, so a failing server ends
    // the test instead of hanging it.
    auto waitFor = [&](bool StuckServer::Log::*flag) {
        std::unique_lock g(log->m);
        return log->changed.wait_for(g, 20s, [&] { return (*log).*flag; });
    };
    ASSERT_TRUE(waitFor(&StuckServer::Log::entered));

    // The owner's bounded stop gives up on the stuck thread and lets go of the server.
    EXPECT_EQ(srv->stopServiceUntil(std::chrono::steady_clock::now() + 100ms), 1);
    srv.reset();
    {
        std::lock_guard g(log->m);
        EXPECT_FALSE(log->destroyed);
        log->release = true;
        log->changed.notify_all();
    }
    ASSERT_TRUE(waitFor(&StuckServer::Log::destroyed));
    std::lock_guard g(log->m);
    EXPECT_TRUE(log->disconnected);
    EXPECT_TRUE(log->disconnectedWhileAlive);
    ::close(fd);
}

// A bounded waitFor answers false while the body runs; terminate wakes waitTerminated, after which
// the wait answers true.
TEST(ServerLifetimeTest, ABoundedWaitForABodyAnswersFalseWhileItRuns) {
    struct Body : WorkerThread {
        ~Body() override {
            terminate();
            waitFor();
        }
        void execute() override { waitTerminated(60000); }
    } body;
    body.start();
    EXPECT_FALSE(body.waitFor(50));
    body.terminate();
    EXPECT_TRUE(body.waitFor(20000));
}

// initialize alone does not run the body: 20 ms later loops is still 0, and a second start is
// ignored.
TEST(DevThreadTest, CreatedSuspendedAndRunsOnlyAfterStart) {
    CountingThread t;
    t.initialize();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(t.started());
    EXPECT_EQ(t.loops, 0);
    t.start();
    t.start();  // once only
    EXPECT_TRUE(t.started());
    t.terminate();
    t.waitFor();
    EXPECT_TRUE(t.terminated());
    EXPECT_TRUE(t.ended);
    EXPECT_GE(t.loops, 1);
}

// The destructor's terminate and waitFor must return for a thread whose body never ran.
TEST(DevThreadTest, DestroyingANeverStartedThreadIsValid) {
    auto t = std::make_unique<CountingThread>();
    t.reset();
    SUCCEED();
}

// The body's exception is caught on its own thread, and its what() text is kept for fatalException
// instead of reaching the test.
TEST(DevThreadTest, AnExceptionInTheBodyStaysOnItsThread) {
    CountingThread t;
    t.throwInBody = true;
    t.start();
    t.waitFor();
    EXPECT_EQ(t.fatalException(), "body failed");
    EXPECT_TRUE(t.ended);
}

// WorkerThread's own startService answers false and starts nothing, while stopService answers
// true.
TEST(DevThreadTest, BaseOperationDefaults) {
    CountingThread t;
    t.initialize();
    EXPECT_FALSE(t.startService());
    EXPECT_TRUE(t.stopService());
    EXPECT_FALSE(t.started());
}

// Frees itself from its own body, as an owner reacting to a failure might.
class SelfFreeingThread : public WorkerThread {
  public:
    // Set before start; execute copies it before deleting the object, because the member is gone
    // afterwards.
    std::atomic<bool>* done = nullptr;

  protected:
    void execute() override {
        std::atomic<bool>* d = done;
        delete this;
        *d = true;
    }
    // Aborts the test if the base calls into the object after its body freed it.
    void doTerminate() override { std::abort(); }  // the object is gone: must not run
};

TEST(DevThreadTest, AThreadObjectFreedByItsOwnBodyIsNotTouchedAgain) {
    std::atomic<bool> done{false};
    auto* t = new SelfFreeingThread;
    t->done = &done;
    t->start();
    ASSERT_TRUE(testnet::eventually([&] { return done.load(); }));
    // AddressSanitizer reports any later use of the freed object.
}

// Four threads block in waitFor at the same time, and one terminate must release them all.
TEST(DevThreadTest, SeveralWaitersAllReturnWhenTheBodyEnds) {
    CountingThread t;
    t.start();
    std::vector<std::thread> waiters;
    std::atomic<int> returned{0};
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            t.waitFor();
            ++returned;
        });
    t.terminate();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(returned, 4);
    EXPECT_TRUE(t.ended);
}

#ifndef NDEBUG
// Only in builds with assertions: destroying a started TcpServerBase without a stop ends the
// process with a message containing "stop a server".
TEST(ServerBaseDeathTest, DestroyingARunningServerIsCaught) {
    EXPECT_DEATH(
        {
            TcpServerBase srv;
            srv.initialize();
            srv.tcpipServerWorkInfo.listIp = QStringLiteral("127.0.0.1");
            srv.startService();
        },
        "stop a server");
}
#endif

}  // namespace
