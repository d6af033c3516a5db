/*
 * Tests TcpServer, which accepts connections and runs each on a thread of its own. That thread
 * calls the connect handler once and the execute handler in rounds while the connection is open,
 * then the disconnect handler. Exceptions go to the exception handler and close only their own
 * connection. EchoServerTest installs an echo execute handler and collects exception texts. In
 * TearDown it destroys the server and checks through /proc that the thread count is back to its
 * value at SetUp. The tests cover limits and refusals, stop and restart, thread reaping, socket
 * options and handlers that outlive the server's bounded waits.
 */
#include "platform/net/tcpserver.h"
#include "platform/stragglers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QStringList>

#include "platform/testloopback.h"

using platform::TcpConnection;
using platform::TcpServer;

namespace {

using namespace std::chrono_literals;

// Counts this process's threads as the entries of /proc/self/task, one per thread.
int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

using testnet::eventually;

// A blocking client over a raw socket.
class Client {
  public:
    // A negative descriptor marks a failed connect, which ok() reports.
    explicit Client(uint16_t port) : fd_(testnet::connectTo(port)) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const QByteArray& b) const {
        // MSG_NOSIGNAL makes a send to a closed server fail with an error instead of raising
        // SIGPIPE.
        ASSERT_EQ(::send(fd_, b.constData(), size_t(b.size()), MSG_NOSIGNAL), b.size());
    }
    // Reads n bytes; fewer when the server closes (or after 10 s).
    QByteArray recvN(qsizetype n) const {
        timeval tv{10, 0};
        // A 10 s receive time-out keeps a test from hanging when the server never answers.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        QByteArray out;
        char buf[4096];
        while (out.size() < n) {
            const ssize_t r =
                ::recv(fd_, buf, size_t(std::min<qsizetype>(sizeof buf, n - out.size())), 0);
            // Zero is the end of the stream and a negative value an error or the time-out; both
            // end the read short.
            if (r <= 0) break;
            out.append(buf, r);
        }
        return out;
    }
    // True when the server has closed the connection (EOF or reset).
    bool closedByServer() const {
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        const ssize_t r = ::recv(fd_, &c, 1, 0);
        // A reset counts too, since a socket closed with received data still unread sends a reset
        // instead of an end of stream.
        return r == 0 || (r < 0 && errno == ECONNRESET);
    }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Echo server: every execute reads what is buffered and writes it back; "boom" throws.
class EchoServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The count taken before the server exists is the one TearDown waits to see again.
        baseline_ = threadCount();
        server_ = std::make_unique<TcpServer>();
        server_->setOnExecute([](TcpConnection& c) {
            // Waits up to a second for input; an empty result just ends this round.
            const QByteArray in = c.waitAndTakeAll(1000);
            // Input holding "boom" throws, so tests can watch the exception handler and the
            // closing of that one connection.
            if (in.contains("boom")) throw std::runtime_error("boom raised");
            if (!in.isEmpty()) c.write(in);
        });
        server_->setOnException([this](TcpConnection&, const std::exception& e) {
            std::lock_guard g(lock_);
            errors_.push_back(QString::fromUtf8(e.what()));
        });
    }
    void listen() {
        // Port 0 lets the system choose a free port, read back through localPort; an empty string
        // means success.
        ASSERT_EQ(server_->listen(QStringLiteral("127.0.0.1"), 0), QString());
        port_ = server_->localPort();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        // Destroys the server, and with it its threads, before the thread count is checked.
        server_.reset();
        // A joined thread leaves /proc a moment after its join returns.
        EXPECT_TRUE(eventually([&] { return threadCount() == baseline_; }))
            << "a server thread outlived the server";
    }

  public:
    // State the handlers touch lives here: it outlives the server (reset in TearDown).
    std::mutex logLock_;  // guards: log_
    QStringList log_;
    // Set from server threads and read by the test thread, hence atomic.
    std::atomic<int> executes_{0}, disconnects_{0};
    std::atomic<bool> release_{false}, inside_{false};

    std::unique_ptr<TcpServer> server_;
    uint16_t port_ = 0;
    int baseline_ = 0;
    // Guards errors_, which the exception handler appends to from connection threads.
    std::mutex lock_;
    QStringList errors_;
};

TEST_F(EchoServerTest, HandlersRunInOrderOnePerConnection) {
    auto add = [this](const QString& s) {
        std::lock_guard g(logLock_);
        log_ << s;
    };
    // Replaces the echo handler set in SetUp.
    server_->setOnConnect([add](TcpConnection& c) {
        add(QStringLiteral("connect"));
        EXPECT_EQ(c.peerAddress(), QStringLiteral("127.0.0.1"));
    });
    server_->setOnExecute([add](TcpConnection& c) {
        add(QStringLiteral("execute"));
        const QByteArray in = c.waitAndTakeAll(1000);
        c.write(in);
    });
    server_->setOnDisconnect([add](TcpConnection& c) {
        // The connection is already closed when the disconnect handler runs.
        EXPECT_FALSE(c.isOpen());
        add(QStringLiteral("disconnect"));
    });
    listen();
    {
        Client c(port_);
        ASSERT_TRUE(c.ok());
        c.send("ping");
        EXPECT_EQ(c.recvN(4), QByteArray("ping"));
    }
    // The client closed at the end of its scope; the disconnect is logged on a server thread a
    // little later, hence eventually.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(logLock_);
        return log_.contains(QStringLiteral("disconnect"));
    }));
    std::lock_guard g(logLock_);
    EXPECT_EQ(log_.first(), QStringLiteral("connect"));
    EXPECT_EQ(log_.last(), QStringLiteral("disconnect"));
    EXPECT_EQ(log_.count(QStringLiteral("connect")), 1);
    EXPECT_EQ(log_.count(QStringLiteral("disconnect")), 1);
    // Execute may run more than once, because each idle waitAndTakeAll ends after a second and the
    // handler is called again.
    EXPECT_GE(log_.count(QStringLiteral("execute")), 1);
}

TEST_F(EchoServerTest, ExceptionClosesOnlyItsConnection) {
    server_->setOnDisconnect([this](TcpConnection&) { ++disconnects_; });
    listen();
    Client a(port_), b(port_);
    b.send("one");
    EXPECT_EQ(b.recvN(3), QByteArray("one"));
    a.send("boom");
    // a's "boom" throws in its handler, so the server closes a.
    EXPECT_TRUE(a.closedByServer());
    b.send("two");
    // b, on its own thread, is still echoed after a was closed.
    EXPECT_EQ(b.recvN(3), QByteArray("two"));
    // Only a was disconnected; b is still open.
    ASSERT_TRUE(eventually([&] { return disconnects_ == 1; }));
    std::lock_guard g(lock_);
    EXPECT_TRUE(errors_.contains(QStringLiteral("boom raised")));
}

TEST_F(EchoServerTest, ExceptionInConnectSkipsExecuteButRunsDisconnect) {
    server_->setOnConnect([](TcpConnection&) { throw std::runtime_error("refused"); });
    server_->setOnExecute([this](TcpConnection&) { ++executes_; });
    server_->setOnDisconnect([this](TcpConnection&) { ++disconnects_; });
    listen();
    Client a(port_);
    // A throwing connect handler closes the connection without ever calling execute, yet
    // disconnect still runs once.
    EXPECT_TRUE(a.closedByServer());
    ASSERT_TRUE(eventually([&] { return disconnects_ == 1; }));
    EXPECT_EQ(executes_, 0);
}

TEST_F(EchoServerTest, ManyConcurrentConnectionsEachEcho) {
    listen();
    // 50 clients at once, each checking 20 echoed rounds; any failed round leaves good below
    // kClients.
    constexpr int kClients = 50, kRounds = 20;
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            Client c(port_);
            if (!c.ok()) return;
            for (int r = 0; r < kRounds; ++r) {
                // Messages such as "3:7;" differ per client and round, so a reply sent on the
                // wrong connection is caught.
                const QByteArray msg = QByteArray::number(i) + ':' + QByteArray::number(r) + ';';
                c.send(msg);
                if (c.recvN(msg.size()) != msg) return;
            }
            ++good;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good, kClients);
    // Every connection leaves the count once its client has gone.
    EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
}

TEST_F(EchoServerTest, FinishedConnectionThreadsAreReaped) {
    listen();
    for (int i = 0; i < 100; ++i) {
        Client c(port_);
        c.send("x");
        // Each client closes at the end of its iteration, so 100 connection threads start and end
        // in turn.
        ASSERT_EQ(c.recvN(1), QByteArray("x"));
    }
    // The server keeps its accepting thread only.
    EXPECT_TRUE(eventually([&] { return threadCount() == baseline_ + 1; }))
        << threadCount() - baseline_;
}

TEST_F(EchoServerTest, StopWakesBlockedHandlersAndEndsEveryThread) {
    server_->setOnExecute([this](TcpConnection& c) {
        // No time-out, so readExact(100) blocks until stop closes the connection.
        c.setReadTimeout(0);
        ++executes_;
        c.readExact(100);  // never comes
    });
    server_->setOnDisconnect([this](TcpConnection&) { ++disconnects_; });
    listen();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(eventually([&] { return executes_ == 5; }));
    // True because every handler ended within the terminate wait.
    EXPECT_TRUE(server_->stop());
    // The close made by stop ends each blocked read, and each connection still gets its
    // disconnect.
    EXPECT_EQ(disconnects_, 5);
    EXPECT_EQ(server_->connectionCount(), 0);
    EXPECT_FALSE(server_->isActive());
    // The listening port is released; port_ keeps the old number for the refused client below.
    EXPECT_EQ(server_->localPort(), 0);
    EXPECT_TRUE(eventually([&] { return threadCount() == baseline_; }));
    for (auto& c : clients) EXPECT_TRUE(c->closedByServer());
    // A fresh client is refused now.
    EXPECT_FALSE(Client(port_).ok());
}

TEST_F(EchoServerTest, StopReportsAHandlerThatOutlivesTheWaitAndTheDestructorJoinsIt) {
    // A 50 ms terminate wait, too short for a handler that ignores its socket.
    server_->setTerminateWaitTime(50);
    server_->setOnExecute([this](TcpConnection&) {
        inside_ = true;
        while (!release_) std::this_thread::sleep_for(5ms);  // deaf to the socket
    });
    listen();
    Client c(port_);
    ASSERT_TRUE(eventually([&] { return inside_.load(); }));
    // The handler cannot end within 50 ms, so stop reports false and the connection stays counted.
    EXPECT_FALSE(server_->stop());
    EXPECT_EQ(server_->connectionCount(), 1);
    // Releases the handler 50 ms later, while the destructor below is already waiting for it.
    std::thread releaser([this] {
        std::this_thread::sleep_for(50ms);
        release_ = true;
    });
    server_.reset();  // must wait for the handler
    releaser.join();
    // TearDown checks that no thread is left.
}

TEST_F(EchoServerTest, RestartAfterStop) {
    listen();
    // After stop, listening on port 0 again gets a fresh port, which listen stores in port_.
    server_->stop();
    listen();
    Client c(port_);
    c.send("again");
    EXPECT_EQ(c.recvN(5), QByteArray("again"));
}

TEST_F(EchoServerTest, MaxConnectionCount) {
    // At most two connections at a time; a third is closed by the server.
    server_->setMaxConnections(2);
    listen();
    auto a = std::make_unique<Client>(port_);
    Client b(port_);
    a->send("a");
    b.send("b");
    ASSERT_EQ(a->recvN(1), QByteArray("a"));
    ASSERT_EQ(b.recvN(1), QByteArray("b"));
    Client c(port_);
    EXPECT_TRUE(c.closedByServer());
    a.reset();
    // Closing a frees a place once its thread has left the count.
    ASSERT_TRUE(eventually([&] { return server_->connectionCount() == 1; }));
    Client d(port_);
    d.send("d");
    EXPECT_EQ(d.recvN(1), QByteArray("d"));
}

TEST_F(EchoServerTest, ItemIsFreedOnTheConnectionThreadAfterDisconnect) {
    struct Item : platform::ConnectionItem {
        explicit Item(EchoServerTest* test) : t(test) {}
        ~Item() override {
            std::lock_guard g(t->logLock_);
            t->log_ << QStringLiteral("item freed");
        }
        EchoServerTest* t;
    };
    // The connection owns the item set in connect, and it must still be there when disconnect
    // runs.
    server_->setOnConnect([this](TcpConnection& c) { c.setItem(std::make_unique<Item>(this)); });
    server_->setOnDisconnect([this](TcpConnection& c) {
        EXPECT_NE(c.itemAs<Item>(), nullptr);
        std::lock_guard g(logLock_);
        log_ << QStringLiteral("disconnect");
    });
    listen();
    { Client c(port_); }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(logLock_);
        return log_.size() == 2;
    }));
    std::lock_guard g(logLock_);
    // The disconnect handler runs first and the item is freed after it, on the same connection
    // thread.
    EXPECT_EQ(log_, (QStringList{QStringLiteral("disconnect"), QStringLiteral("item freed")}));
}

TEST_F(EchoServerTest, AHandlerThatReturnsAtOnceDoesNotSpinAndWakeRunsItAgain) {
    std::mutex connLock;
    std::shared_ptr<TcpConnection> conn;
    server_->setOnConnect([&](TcpConnection& c) {
        std::lock_guard g(connLock);
        // Keeps a shared owner of the connection so the test thread can call wake on it later.
        conn = c.shared_from_this();
    });
    server_->setOnExecute([this](TcpConnection&) { ++executes_; });  // touches nothing
    listen();
    Client c(port_);
    // Unread input must not make the server call a handler that reads nothing over and over.
    c.send("unread data must not make it spin either");
    ASSERT_TRUE(eventually([&] { return executes_ >= 1; }));
    const auto since = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);
    // A spinning loop runs the handler thousands of times in 300 ms; an idle one about once
    // a second (more if this thread was held up).
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since)
            .count();
    // With the sleep taking 300 ms, seconds is 0 and at most 3 executes are allowed.
    EXPECT_LE(executes_.load(), 3 + seconds);
    const int before = executes_;
    {
        std::lock_guard g(connLock);
        // wake ends the idle wait early, so the handler runs again before its usual round.
        conn->wake();
    }
    EXPECT_TRUE(eventually([&] { return executes_ > before; }));
    std::lock_guard g(connLock);
    // Drops the shared owner under the same lock the connect handler took.
    conn.reset();
}

TEST_F(EchoServerTest, AcceptedSocketsUseKeepAliveAndTheWriteTimeout) {
    std::atomic<int> keepAlive{-1}, userTimeout{-1}, writeTimeout{-1};
    // The write time-out set on the server is passed on to each accepted connection.
    server_->setWriteTimeout(1234);
    server_->setOnConnect([&](TcpConnection& c) {
        int v = 0;
        socklen_t len = sizeof v;
        getsockopt(c.socketDescriptor(), SOL_SOCKET, SO_KEEPALIVE, &v, &len);
        keepAlive = v;
        unsigned int u = 0;
        len = sizeof u;
        // TCP_USER_TIMEOUT is read to compare with the server's keepAlive settings.
        getsockopt(c.socketDescriptor(), IPPROTO_TCP, TCP_USER_TIMEOUT, &u, &len);
        userTimeout = int(u);
        writeTimeout = c.writeTimeout();
    });
    listen();
    Client c(port_);
    // -1 marks not yet set; writeTimeout is stored last, so once it changes the other two are
    // already in place.
    ASSERT_TRUE(eventually([&] { return writeTimeout != -1; }));
    EXPECT_EQ(keepAlive, 1);
    EXPECT_EQ(userTimeout, server_->keepAlive().userTimeoutMs);
    EXPECT_EQ(writeTimeout, 1234);
}

TEST_F(EchoServerTest, StopEndsAThousandIdleConnectionsPromptly) {
    constexpr int kClients = 1000;
    // Each connection takes a socket and a wake descriptor on this side, one on the client.
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // About three descriptors per client plus 200 spare, 1000 * 3 + 200 = 3200; skips when even
    // the hard limit is lower, otherwise raises the soft limit to it.
    if (lim.rlim_max < rlim_t(kClients * 3 + 200)) GTEST_SKIP() << "descriptor limit too low";
    lim.rlim_cur = lim.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);

    server_->setOnExecute([this](TcpConnection& c) {
        ++executes_;
        // waitAndTakeAll(0) waits without limit, so each handler stays in it until stop.
        c.waitAndTakeAll(0);  // idle: waits for data, a wake or the stop
    });
    server_->setOnDisconnect([this](TcpConnection&) { ++disconnects_; });
    server_->setListenQueue(kClients);  // the clients connect faster than threads start
    // Bounds for a loaded machine under a sanitizer, not the figure measured (bench/).
    server_->setTerminateWaitTime(60000);
    server_->setJoinBound(60000);
    listen();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(port_));
        // A failed connect would leave executes_ short of kClients.
        ASSERT_TRUE(clients.back()->ok());
    }
    // A thousand threads start slowly under ThreadSanitizer on a busy machine.
    ASSERT_TRUE(eventually([&] { return executes_ == kClients; }, std::chrono::seconds(60)));
    EXPECT_EQ(server_->connectionCount(), kClients);
    // True because the stop ends every idle wait within the terminate wait.
    EXPECT_TRUE(server_->stop());
    EXPECT_EQ(disconnects_, kClients);
    EXPECT_TRUE(eventually([&] { return threadCount() == baseline_; }, std::chrono::seconds(60)));
    // Idle threads waited without running their handler again.
    EXPECT_EQ(executes_, kClients);
}

TEST_F(EchoServerTest, ConnectionsOverTheLimitAreRefusedAndCounted) {
    // One connection at most; the refusal handler gets the refused address and the limit.
    server_->setMaxConnections(1);
    std::mutex refusedLock;
    QStringList refused;  // the address and the limit of each refusal
    server_->setOnRefused([&](const QString& address, int limit) {
        std::lock_guard g(refusedLock);
        refused << address + QLatin1Char('/') + QString::number(limit);
    });
    listen();
    Client a(port_);
    a.send("a");
    ASSERT_EQ(a.recvN(1), QByteArray("a"));
    Client b(port_);
    EXPECT_TRUE(b.closedByServer());
    // refusedCount already counts b once b has been closed; the handler's report is waited for
    // below.
    EXPECT_EQ(server_->refusedCount(), 1);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard g(refusedLock);
        return refused == QStringList{QStringLiteral("127.0.0.1/1")};
    }));
    a.send("still served");
    // The refusal does not disturb a.
    EXPECT_EQ(a.recvN(12), QByteArray("still served"));
}

TEST_F(EchoServerTest, DestructorReportsAThreadThatOutlivesTheBoundAndDoesNotWaitForIt) {
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto entered = std::make_shared<std::atomic<bool>>(false);
    QStringList reports;
    server_->setTerminateWaitTime(50);
    // The destructor waits 50 ms for handlers to end and up to 100 ms to join, then reports the
    // thread still running instead of waiting for it.
    server_->setJoinBound(100);
    server_->setOnReport([&](const QString& text) { reports << text; });
    // Owns what it touches: it runs on after the server is gone.
    server_->setOnExecute([released, ended, entered](TcpConnection&) {
        *entered = true;
        while (!*released) std::this_thread::sleep_for(5ms);  // deaf to the socket
        *ended = true;
    });
    listen();
    Client c(port_);
    // Counted at accept; the handler may not have started yet, and a stop before it
    // starts ends the thread cleanly.
    ASSERT_TRUE(eventually([&] { return entered->load(); }));
    server_.reset();
    // One report, for the one thread still running.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.first().contains(QStringLiteral("did not end")))
        << reports.first().toStdString();
    // Counted as left running, so that the program would not run its exit handlers under it.
    EXPECT_EQ(platform::StragglersLeft(), 1);
    *released = true;
    // Once released, the handler ends and its thread then leaves the straggler count and /proc.
    ASSERT_TRUE(eventually([&] { return ended->load(); }));
    EXPECT_TRUE(eventually([&] { return platform::StragglersLeft() == 0; }));
    EXPECT_TRUE(eventually([&] { return threadCount() == baseline_; }));
}

TEST(TcpServerListen, PortInUseAndBadAddress) {
    TcpServer first, second;
    ASSERT_EQ(first.listen(QStringLiteral("127.0.0.1"), 0), QString());
    // A port already bound by first gives the strerror text of EADDRINUSE, and second stays
    // inactive.
    EXPECT_EQ(second.listen(QStringLiteral("127.0.0.1"), first.localPort()),
              QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
    EXPECT_FALSE(second.isActive());
    // A host that is not an IP address and a port above 65535 both give an error text.
    EXPECT_FALSE(second.listen(QStringLiteral("not-an-ip"), 0).isEmpty());
    EXPECT_FALSE(second.listen(QStringLiteral("127.0.0.1"), 70000).isEmpty());
    // stop on a server that never listened returns true.
    EXPECT_TRUE(second.stop());
}

TEST(TcpServerListen, Defaults) {
    TcpServer s;
    // The defaults are a listen queue of 15, a 5000 ms terminate wait and write time-out, and a
    // 10000 ms join bound.
    EXPECT_EQ(s.listenQueue(), 15);
    EXPECT_EQ(s.terminateWaitTime(), 5000);
    EXPECT_EQ(s.maxConnections(), TcpServer::kDefaultMaxConnections);
    EXPECT_EQ(s.writeTimeout(), 5000);
    EXPECT_EQ(s.joinBound(), 10000);
    EXPECT_FALSE(s.isActive());
    EXPECT_EQ(s.localPort(), 0);
}

}  // namespace
