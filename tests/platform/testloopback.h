#pragma once
// Connected TCP socket pairs over 127.0.0.1 for tests.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/tcpconnection.h"

namespace testnet {

// A connected socket to 127.0.0.1:port; -1 when the connect fails.
inline int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// {accepted side, connecting side} of one loopback TCP connection.
inline std::pair<int, int> socketPair() {
    const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0 ||
        ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("loopback listener failed");
    const int c = connectTo(ntohs(a.sin_port));
    const int s = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(l);
    if (c < 0 || s < 0) throw std::runtime_error("loopback connect failed");
    return {s, c};
}

// Both ends as connections: first = server side, second = peer.
struct ConnPair {
    std::shared_ptr<platform::TcpConnection> server;
    std::shared_ptr<platform::TcpConnection> peer;
};

inline ConnPair connectionPair() {
    auto [s, c] = socketPair();
    return {std::make_shared<platform::TcpConnection>(s),
            std::make_shared<platform::TcpConnection>(c)};
}

// Polls cond for up to limit (10 s); a bound on waiting, not a timing requirement.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

}  // namespace testnet
