#pragma once
// A free loopback port that stays taken while a server is being started on it.
//
// Closing a probe socket and handing its port to a server that binds seconds later lets
// another test process take the port in between: its bind(0), or the local port of one
// of its outgoing connections. The reservation keeps the port bound (not listening) with
// SO_REUSEADDR, which both of those skip, while a server that binds with SO_REUSEADDR
// (MariaDB, Firebird, the program's own servers) still gets it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

namespace testnet {

class ReservedPort {
  public:
    ReservedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~ReservedPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReservedPort(ReservedPort&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)), port_(std::exchange(o.port_, 0)) {}
    ReservedPort& operator=(ReservedPort&& o) noexcept {
        std::swap(fd_, o.fd_);
        std::swap(port_, o.port_);
        return *this;
    }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    // 0 when no port could be had.
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A port reserved until the process ends, for a server a test starts on it later.
inline int reserveLoopbackPort() {
    static std::mutex lock;
    static std::vector<ReservedPort> held;
    ReservedPort r;
    const int port = r.port();
    std::lock_guard g(lock);
    held.push_back(std::move(r));
    return port;
}

}  // namespace testnet
