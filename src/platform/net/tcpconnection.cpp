#include "platform/net/tcpconnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

void addressOf(const sockaddr_storage& sa, QString& address, quint16& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (sa.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    }
    address = QString::fromLatin1(text);
}

[[noreturn]] void throwSocketError(int err) {
    if (err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == ESHUTDOWN)
        throw ConnectionClosed(std::strerror(err));
    throw NetError(std::strerror(err));
}

}  // namespace

TcpConnection::TcpConnection(int fd) : fd_(fd) {
    const int one = 1;
    // Fails harmlessly on non-TCP sockets.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        addressOf(sa, peerAddress_, peerPort_);
    sa = {};
    len = sizeof sa;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        addressOf(sa, localAddress_, localPort_);
}

TcpConnection::~TcpConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void TcpConnection::close() {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

bool TcpConnection::waitReadable(int ms) {
    if (closed_.load()) throw ConnectionClosed();
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) throwSocketError(errno);
    }
}

QByteArray TcpConnection::readExact(qsizetype n) {
    if (n < 0 || n > kMaxExact) throw NetError("Read size out of range.");
    QByteArray out(n, Qt::Uninitialized);
    qsizetype got = 0;
    const int timeout = readTimeout_.load();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    while (got < n) {
        int wait = -1;
        if (timeout > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) throw ReadTimeout();
            wait = int(left);
        }
        if (!waitReadable(wait)) throw ReadTimeout();
        const ssize_t r = ::recv(fd_, out.data() + got, size_t(n - got), MSG_DONTWAIT);
        if (r > 0) {
            got += r;
        } else if (r == 0) {
            throw ConnectionClosed();
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            throwSocketError(errno);
        }
    }
    return out;
}

QByteArray TcpConnection::waitAndTakeAll(int ms, qsizetype maxBytes) {
    QByteArray out;
    if (!waitReadable(std::max(ms, 0))) return out;
    maxBytes = std::clamp<qsizetype>(maxBytes, 1, kMaxTake);
    char chunk[4096];
    while (out.size() < maxBytes) {
        const size_t want = size_t(std::min<qsizetype>(sizeof chunk, maxBytes - out.size()));
        const ssize_t r = ::recv(fd_, chunk, want, MSG_DONTWAIT);
        if (r > 0) {
            out.append(chunk, r);
        } else if (r == 0) {
            if (out.isEmpty()) throw ConnectionClosed();
            break;  // the next call reports the close
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            if (out.isEmpty()) throwSocketError(errno);
            break;
        }
    }
    return out;
}

void TcpConnection::discardInput() {
    if (closed_.load()) return;
    char chunk[4096];
    for (qsizetype dropped = 0; dropped < kMaxExact;) {
        const ssize_t r = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (r > 0) {
            dropped += r;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // empty, closed or failed: the next read reports it
        }
    }
}

void TcpConnection::write(QByteArrayView bytes) {
    std::lock_guard lock(writeLock_);
    if (closed_.load()) throw ConnectionClosed();
    const char* p = bytes.data();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t r = ::send(fd_, p, left, MSG_NOSIGNAL);
        if (r >= 0) {
            p += r;
            left -= size_t(r);
        } else if (errno != EINTR) {
            throwSocketError(errno);
        }
    }
}

}  // namespace platform
