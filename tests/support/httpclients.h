#pragma once
// HTTP clients for endpoint tests, well-behaved and hostile: plain GETs from a chosen
// loopback address, connections that drip a header line now and then.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httpclients {

using namespace std::chrono_literals;

// A client socket, closed with the object.
struct Socket {
    int fd = -1;
    Socket() = default;
    explicit Socket(int f) : fd(f) {}
    Socket(Socket&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Socket& operator=(Socket&&) = delete;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Connected to 127.0.0.1:port from the loopback address from (127.0.0.x).
inline Socket connectTo(int port, const char* from = "127.0.0.1") {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(s.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s.fd);
        s.fd = -1;
    }
    return s;
}

// n connections that send nothing.
inline std::vector<Socket> connectIdle(int port, int n) {
    std::vector<Socket> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) out.push_back(connectTo(port));
    return out;
}

inline bool sendAll(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Everything the server sends until it closes, an error, or the wait is over; closed says
// whether it closed (or reset) within the wait.
inline std::string readUntilClosed(int fd, std::chrono::milliseconds wait, bool* closed = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string got;
    if (closed) *closed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return got;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) return got;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            return got;
        }
        got.append(buf, size_t(n));
    }
}

inline int statusOf(const std::string& answer) {
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

// What a GET got: the status (0 when nothing came), the status line and the body.
struct Answer {
    int status = 0;
    std::string statusLine;
    std::string body;
};

// One GET with Connection: close from the address from, read until the server closes or
// the wait is over.
inline Answer fetch(int port, const std::string& target, std::chrono::milliseconds wait,
                    const char* from = "127.0.0.1", const std::string& extraHeaders = {}) {
    Answer out;
    Socket s = connectTo(port, from);
    if (s.fd < 0) return out;
    if (!sendAll(s.fd, "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extraHeaders +
                           "Connection: close\r\n\r\n"))
        return out;
    const std::string a = readUntilClosed(s.fd, wait);
    out.status = statusOf(a);
    out.statusLine = a.substr(0, a.find("\r\n"));
    const size_t head = a.find("\r\n\r\n");
    if (head != std::string::npos) out.body = a.substr(head + 4);
    return out;
}

// One GET's status; 0 when nothing came within wait.
inline int get(int port, const std::string& target, std::chrono::milliseconds wait,
               std::string* body = nullptr, const char* from = "127.0.0.1",
               const std::string& extraHeaders = {}) {
    Answer a = fetch(port, target, wait, from, extraHeaders);
    if (body) *body = std::move(a.body);
    return a.status;
}

// Clients that send a header line now and then and never finish their request, each on
// its own socket, from one thread; stopped with the object.
class Slowloris {
  public:
    Slowloris(int port, int count, std::chrono::milliseconds every) {
        for (int i = 0; i < count; ++i) {
            socks_.push_back(connectTo(port));
            sendAll(socks_.back().fd, "GET /health HTTP/1.1\r\nHost: x\r\n");
        }
        thread_ = std::thread([this, every] {
            std::unique_lock g(lock_);
            for (int line = 0; !changed_.wait_for(g, every, [&] { return stop_; }); ++line)
                for (const Socket& s : socks_)
                    sendAll(s.fd, "X-Drip-" + std::to_string(line) + ": a\r\n");
        });
    }
    ~Slowloris() {
        {
            std::lock_guard g(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Slowloris(const Slowloris&) = delete;
    Slowloris& operator=(const Slowloris&) = delete;
    const std::vector<Socket>& sockets() const { return socks_; }

  private:
    std::vector<Socket> socks_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace httpclients
