// The endpoint's HTTP server against hostile local clients: idle and slowly dripping
// connections, oversized header blocks, many connections from one address; and the route
// table's answers.

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/httpserver.h"
#include "shell/metricsendpoint.h"
#include "support/httpclients.h"

namespace {

using namespace std::chrono_literals;
using namespace httpclients;

int64_t residentKb() {
    return metrics::SampleProcess().residentBytes / 1024;
}

http::Routes testRoutes() {
    http::Routes r;
    r.add("/health", [](const http::Request&) {
        return http::Response{200, "application/json", "{\"status\":\"ok\"}", {}};
    });
    r.add("/echo", [](const http::Request& q) {
        return http::Response{
            200,
            "text/plain",
            q.method + " " + q.path + " a=" + q.arg("a") + " b=" + q.arg("b", "-"),
            {{"X-Route", "echo"}}};
    });
    r.add("/throws",
          [](const http::Request&) -> http::Response { throw std::runtime_error("broken"); });
    return r;
}

class HttpServerTest : public ::testing::Test {
  protected:
    void start(const http::Limits& limits = {}) {
        std::string error;
        ASSERT_TRUE(server_.start("127.0.0.1", 0, testRoutes(), limits, error)) << error;
        port_ = server_.port();
        ASSERT_GT(port_, 0);
    }
    http::Server server_;
    int port_ = 0;
};

TEST_F(HttpServerTest, TheRouteTableAnswersEachRequest) {
    start();
    const struct {
        const char* method;
        const char* target;
        int status;
        const char* body;  // part of the body
    } cases[] = {
        {"GET", "/echo?a=1&b=x%20y", 200, "GET /echo a=1 b=x y"},
        {"GET", "/echo", 200, "a= b=-"},
        {"HEAD", "/echo", 200, ""},
        {"GET", "/nothing", 404, "not found"},
        {"POST", "/echo", 405, "method not allowed"},
        {"GET", "/throws", 500, "broken"},
    };
    for (const auto& c : cases) {
        Socket s = connectTo(port_);
        ASSERT_TRUE(sendAll(s.fd, std::string(c.method) + " " + c.target +
                                      " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                                      "Connection: close\r\n\r\n"));
        const std::string a = readUntilClosed(s.fd, 10s);
        EXPECT_EQ(statusOf(a), c.status) << c.method << " " << c.target << "\n" << a;
        EXPECT_NE(a.find(c.body), std::string::npos) << c.target << "\n" << a;
    }
    Socket s = connectTo(port_);
    ASSERT_TRUE(sendAll(s.fd, "GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const std::string a = readUntilClosed(s.fd, 10s);
    EXPECT_NE(a.find("X-Route: echo"), std::string::npos) << a;
    EXPECT_NE(a.find("Content-Type: text/plain"), std::string::npos) << a;
}

TEST_F(HttpServerTest, HealthIsAnsweredWhile64IdleAnd8SlowClientsHoldConnections) {
    http::Limits limits;
    limits.requestDeadline = 2000ms;
    start(limits);
    const std::vector<Socket> idle = connectIdle(port_, 64);
    for (const Socket& s : idle) ASSERT_GE(s.fd, 0);
    // One header line every 300 ms: each arrives well within the idle time-out.
    Slowloris slow(port_, 8, 300ms);
    std::this_thread::yield();
    for (int i = 0; i < 3; ++i) {
        std::string body;
        EXPECT_EQ(get(port_, "/health", 1000ms, &body), 200) << "ask " << i;
        EXPECT_EQ(body, "{\"status\":\"ok\"}");
    }
    // A client that keeps dripping is closed at the request deadline all the same, and an
    // idle one at the idle time-out.
    for (const Socket& s : slow.sockets()) {
        bool closed = false;
        readUntilClosed(s.fd, 20s, &closed);
        EXPECT_TRUE(closed);
    }
    bool closed = false;
    readUntilClosed(idle.front().fd, 20s, &closed);
    EXPECT_TRUE(closed);
}

TEST_F(HttpServerTest, AHeaderBlockBeyondTheCapIsAnswered431) {
    start();
    const std::string line = "X-Fill: " + std::string(1000, 'a') + "\r\n";
    const struct {
        int lines;
        int status;
    } cases[] = {{4, 200}, {20, 200}, {64, 431}, {200, 431}};
    for (const auto& c : cases) {
        std::string headers;
        for (int i = 0; i < c.lines; ++i) headers += line;
        EXPECT_EQ(get(port_, "/health", 10s, nullptr, "127.0.0.1", headers), c.status)
            << c.lines << " KB";
    }
}

TEST_F(HttpServerTest, A64MBHeaderBlockDoesNotGrowTheProgram) {
    start();
    // The first request has touched what the server needs for any request.
    ASSERT_EQ(get(port_, "/health", 10s), 200);
    const int64_t before = residentKb();
    Socket s = connectTo(port_);
    timeval tv{10, 0};
    ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const std::string line = "X-Fill: " + std::string(8184, 'a') + "\r\n";
    size_t sent = 0;
    if (sendAll(s.fd, "GET /health HTTP/1.1\r\nHost: x\r\n"))
        while (sent < (64u << 20) && sendAll(s.fd, line)) sent += line.size();
    // The server answers 431 and closes long before 64 MB: the rest is refused.
    EXPECT_LT(sent, size_t(64u << 20));
    readUntilClosed(s.fd, 10s);
    const int64_t grownKb = residentKb() - before;
    EXPECT_LT(grownKb, 16 * 1024) << "sent " << sent;
    EXPECT_EQ(get(port_, "/health", 10s), 200);
}

TEST_F(HttpServerTest, ConnectionsAreBoundedPerAddressAndInAll) {
    http::Limits limits;
    // One event thread: the library shares the bound in all among its threads.
    limits.threads = 1;
    limits.maxPerAddress = 4;
    limits.maxConnections = 6;
    limits.idleTimeout = 60s;
    limits.requestDeadline = 60s;
    start(limits);
    // A connection held open after one answered request (keep-alive): it surely counts.
    auto hold = [&](const char* from) {
        Socket s = connectTo(port_, from);
        sendAll(s.fd, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (got.find("{\"status\":\"ok\"}") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            bool closed = false;
            got += readUntilClosed(s.fd, 100ms, &closed);
            if (closed) break;
        }
        return std::make_pair(std::move(s), statusOf(got));
    };
    std::vector<Socket> held;
    for (int i = 0; i < 4; ++i) {
        auto [s, status] = hold("127.0.0.1");
        ASSERT_EQ(status, 200) << i;
        held.push_back(std::move(s));
    }
    // The address is at its bound; another one is served.
    EXPECT_EQ(get(port_, "/health", 2s, nullptr, "127.0.0.1"), 0);
    // The server frees a finished connection on its own thread: a second address's held
    // connection may be refused until it has.
    for (int i = 0; i < 50 && held.size() < 6; ++i) {
        auto [s, status] = hold("127.0.0.2");
        if (status == 200) held.push_back(std::move(s));
    }
    ASSERT_EQ(held.size(), 6u);
    // Six in all: nobody else gets in.
    EXPECT_EQ(get(port_, "/health", 2s, nullptr, "127.0.0.3"), 0);
    // One held connection closes: its address is served again.
    ::close(held.front().fd);
    held.front().fd = -1;
    int status = 0;
    for (int i = 0; i < 50 && status != 200; ++i)
        status = get(port_, "/health", 10s, nullptr, "127.0.0.1");
    EXPECT_EQ(status, 200);
}

TEST_F(HttpServerTest, StopClosesHeldConnections) {
    start();
    const std::vector<Socket> idle = connectIdle(port_, 16);
    Slowloris slow(port_, 4, 200ms);
    ASSERT_EQ(get(port_, "/health", 10s), 200);
    server_.stop();
    EXPECT_FALSE(server_.running());
    for (const Socket& s : idle) {
        bool closed = false;
        readUntilClosed(s.fd, 10s, &closed);
        EXPECT_TRUE(closed);
    }
    EXPECT_LT(connectTo(port_).fd, 0);
}

}  // namespace
