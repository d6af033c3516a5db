#include "platform/net/tcpserver.h"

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
#include <sys/socket.h>
#include <unistd.h>

#include <QStringList>

#include "platform/testloopback.h"

using platform::TcpConnection;
using platform::TcpServer;

namespace {

using namespace std::chrono_literals;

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
    explicit Client(uint16_t port) : fd_(testnet::connectTo(port)) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const QByteArray& b) const {
        ASSERT_EQ(::send(fd_, b.constData(), size_t(b.size()), MSG_NOSIGNAL), b.size());
    }
    // Reads n bytes; fewer when the server closes (or after 10 s).
    QByteArray recvN(qsizetype n) const {
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        QByteArray out;
        char buf[4096];
        while (out.size() < n) {
            const ssize_t r =
                ::recv(fd_, buf, size_t(std::min<qsizetype>(sizeof buf, n - out.size())), 0);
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
        baseline_ = threadCount();
        server_ = std::make_unique<TcpServer>();
        server_->setOnExecute([](TcpConnection& c) {
            const QByteArray in = c.waitAndTakeAll(1000);
            if (in.contains("boom")) throw std::runtime_error("boom raised");
            if (!in.isEmpty()) c.write(in);
        });
        server_->setOnException([this](TcpConnection&, const std::exception& e) {
            std::lock_guard g(lock_);
            errors_.push_back(QString::fromUtf8(e.what()));
        });
    }
    void listen() {
        ASSERT_EQ(server_->listen(QStringLiteral("127.0.0.1"), 0), QString());
        port_ = server_->localPort();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        server_.reset();
        EXPECT_EQ(threadCount(), baseline_) << "a server thread outlived the server";
    }

  public:
    // State the handlers touch lives here: it outlives the server (reset in TearDown).
    std::mutex logLock_;  // guards: log_
    QStringList log_;
    std::atomic<int> executes_{0}, disconnects_{0};
    std::atomic<bool> release_{false}, inside_{false};

    std::unique_ptr<TcpServer> server_;
    uint16_t port_ = 0;
    int baseline_ = 0;
    std::mutex lock_;
    QStringList errors_;
};

TEST_F(EchoServerTest, HandlersRunInOrderOnePerConnection) {
    auto add = [this](const QString& s) {
        std::lock_guard g(logLock_);
        log_ << s;
    };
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
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(logLock_);
        return log_.contains(QStringLiteral("disconnect"));
    }));
    std::lock_guard g(logLock_);
    EXPECT_EQ(log_.first(), QStringLiteral("connect"));
    EXPECT_EQ(log_.last(), QStringLiteral("disconnect"));
    EXPECT_EQ(log_.count(QStringLiteral("connect")), 1);
    EXPECT_EQ(log_.count(QStringLiteral("disconnect")), 1);
    EXPECT_GE(log_.count(QStringLiteral("execute")), 1);
}

TEST_F(EchoServerTest, ExceptionClosesOnlyItsConnection) {
    server_->setOnDisconnect([this](TcpConnection&) { ++disconnects_; });
    listen();
    Client a(port_), b(port_);
    b.send("one");
    EXPECT_EQ(b.recvN(3), QByteArray("one"));
    a.send("boom");
    EXPECT_TRUE(a.closedByServer());
    b.send("two");
    EXPECT_EQ(b.recvN(3), QByteArray("two"));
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
    EXPECT_TRUE(a.closedByServer());
    ASSERT_TRUE(eventually([&] { return disconnects_ == 1; }));
    EXPECT_EQ(executes_, 0);
}

TEST_F(EchoServerTest, ManyConcurrentConnectionsEachEcho) {
    listen();
    constexpr int kClients = 50, kRounds = 20;
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            Client c(port_);
            if (!c.ok()) return;
            for (int r = 0; r < kRounds; ++r) {
                const QByteArray msg = QByteArray::number(i) + ':' + QByteArray::number(r) + ';';
                c.send(msg);
                if (c.recvN(msg.size()) != msg) return;
            }
            ++good;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good, kClients);
    EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
}

TEST_F(EchoServerTest, FinishedConnectionThreadsAreReaped) {
    listen();
    for (int i = 0; i < 100; ++i) {
        Client c(port_);
        c.send("x");
        ASSERT_EQ(c.recvN(1), QByteArray("x"));
    }
    // The server keeps its accepting thread only.
    EXPECT_TRUE(eventually([&] { return threadCount() == baseline_ + 1; }))
        << threadCount() - baseline_;
}

TEST_F(EchoServerTest, StopWakesBlockedHandlersAndEndsEveryThread) {
    server_->setOnExecute([this](TcpConnection& c) {
        c.setReadTimeout(0);
        ++executes_;
        c.readExact(100);  // never comes
    });
    server_->setOnDisconnect([this](TcpConnection&) { ++disconnects_; });
    listen();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(eventually([&] { return executes_ == 5; }));
    EXPECT_TRUE(server_->stop());
    EXPECT_EQ(disconnects_, 5);
    EXPECT_EQ(server_->connectionCount(), 0);
    EXPECT_FALSE(server_->isActive());
    EXPECT_EQ(server_->localPort(), 0);
    EXPECT_EQ(threadCount(), baseline_);
    for (auto& c : clients) EXPECT_TRUE(c->closedByServer());
    // A fresh client is refused now.
    EXPECT_FALSE(Client(port_).ok());
}

TEST_F(EchoServerTest, StopReportsAHandlerThatOutlivesTheWaitAndTheDestructorJoinsIt) {
    server_->setTerminateWaitTime(50);
    server_->setOnExecute([this](TcpConnection&) {
        inside_ = true;
        while (!release_) std::this_thread::sleep_for(5ms);  // deaf to the socket
    });
    listen();
    Client c(port_);
    ASSERT_TRUE(eventually([&] { return inside_.load(); }));
    EXPECT_FALSE(server_->stop());
    EXPECT_EQ(server_->connectionCount(), 1);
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
    server_->stop();
    listen();
    Client c(port_);
    c.send("again");
    EXPECT_EQ(c.recvN(5), QByteArray("again"));
}

TEST_F(EchoServerTest, MaxConnectionCount) {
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
    ASSERT_TRUE(eventually([&] { return server_->connectionCount() == 1; }));
    Client d(port_);
    d.send("d");
    EXPECT_EQ(d.recvN(1), QByteArray("d"));
}

TEST_F(EchoServerTest, ItemIsFreedOnTheConnectionThreadAfterDisconnect) {
    struct Item : platform::ConnectionItem {
        explicit Item(EchoServerTest* t) : t(t) {}
        ~Item() override {
            std::lock_guard g(t->logLock_);
            t->log_ << QStringLiteral("item freed");
        }
        EchoServerTest* t;
    };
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
    EXPECT_EQ(log_, (QStringList{QStringLiteral("disconnect"), QStringLiteral("item freed")}));
}

TEST(TcpServerListen, PortInUseAndBadAddress) {
    TcpServer first, second;
    ASSERT_EQ(first.listen(QStringLiteral("127.0.0.1"), 0), QString());
    EXPECT_EQ(second.listen(QStringLiteral("127.0.0.1"), first.localPort()),
              QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
    EXPECT_FALSE(second.isActive());
    EXPECT_FALSE(second.listen(QStringLiteral("not-an-ip"), 0).isEmpty());
    EXPECT_FALSE(second.listen(QStringLiteral("127.0.0.1"), 70000).isEmpty());
    EXPECT_TRUE(second.stop());
}

TEST(TcpServerListen, Defaults) {
    TcpServer s;
    EXPECT_EQ(s.listenQueue(), 15);
    EXPECT_EQ(s.terminateWaitTime(), 5000);
    EXPECT_EQ(s.maxConnections(), 0);
    EXPECT_FALSE(s.isActive());
    EXPECT_EQ(s.localPort(), 0);
}

}  // namespace
