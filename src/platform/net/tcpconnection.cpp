/*
 * Wraps a connected socket whose reads and writes are non-blocking calls paced by poll against a
 * deadline. A second descriptor, an eventfd, lets another thread end a wait() or waitForWake()
 * through wake(). close() only shuts the socket down, sets closed_ and wakes; the descriptors
 * themselves are closed in the destructor, and every later call sees closed_ and throws
 * ConnectionClosed. Writers are serialised by writeLock_, and activity_ is bumped by most
 * operations.
 */
#include "platform/net/tcpconnection.h"
#include "platform/errnotext.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// An unknown family leaves the text empty and the port as it was.
void AddressOf(const sockaddr_storage& sa, QString& address, quint16& port) {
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

// poll()'s time-out for a deadline: -1 for none, else the ms left (at least 0), capped
// so that a far deadline cannot overflow an int.
int PollTimeout(Deadline deadline) {
    if (deadline == Deadline::max()) return -1;
    // Rounded up, so that a wait never ends a fraction of a millisecond early and spins.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // A deadline thirty days out is waited for a day at a time by callers that loop.
    return int(std::min<long long>(left, 24LL * 3600 * 1000));
}

// The errors that mean the peer is gone become ConnectionClosed, so callers can tell a closed
// connection from other failures.
[[noreturn]] void ThrowSocketError(int err) {
    if (err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == ESHUTDOWN)
        throw ConnectionClosed(ErrnoText(err));
    throw NetError(ErrnoText(err));
}

}  // namespace

// 0 means no limit, not "do not wait": DeadlineIn(0) is Deadline::max().
Deadline DeadlineIn(int ms) {
    if (ms <= 0) return Deadline::max();
    return Clock::now() + std::chrono::milliseconds(ms);
}

TcpConnection::TcpConnection(int fd) : fd_(fd) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        const int err = errno;
        ::close(fd_);
        throw NetError(std::string("eventfd: ") + ErrnoText(err));
    }
    const int one = 1;
    // Fails harmlessly on non-TCP sockets.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        AddressOf(sa, peerAddress_, peerPort_);
    sa = {};
    len = sizeof sa;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        AddressOf(sa, localAddress_, localPort_);
}

TcpConnection::~TcpConnection() {
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TcpConnection::close() {
    // exchange() lets only the first caller shut down; shutdown makes a poll on the socket in
    // another thread return, and wake() ends a wait on the eventfd.
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
    wake();
}

void TcpConnection::wake() {
    const uint64_t one = 1;
    // The eventfd adds to a counter, so several wakes before a wait count as one.
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
}

void TcpConnection::drainWake() {
    uint64_t v;
    while (::read(wakeFd_, &v, sizeof v) > 0) {
    }
}

// Only the socket is watched, so wake() does not end this wait; readiness may also be a hang-up,
// which the following recv reports.
bool TcpConnection::waitReadable(Deadline deadline) {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        if (closed_.load()) throw ConnectionClosed();
        const int r = ::poll(&p, 1, PollTimeout(deadline));
        if (r > 0) return true;
        if (r == 0) {
            // Poll ended at the one-day cap before the deadline.
            if (deadline == Deadline::max() || Clock::now() < deadline) continue;
            return false;
        }
        if (errno != EINTR) ThrowSocketError(errno);
    }
}

WaitResult TcpConnection::wait(int ms) {
    // Relaxed: the counter only counts, it orders nothing.
    activity_.fetch_add(1, std::memory_order_relaxed);
    const Deadline deadline = DeadlineIn(ms);
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        if (closed_.load()) throw ConnectionClosed();
        const int r = ::poll(p, 2, PollTimeout(deadline));
        if (r < 0) {
            if (errno != EINTR) ThrowSocketError(errno);
            continue;
        }
        // Checked again after poll, so a close during the wait throws rather than answering Woken.
        if (closed_.load()) throw ConnectionClosed();
        // A wake wins over readable data arriving in the same poll.
        if (p[1].revents != 0) {
            drainWake();
            return WaitResult::Woken;
        }
        if (p[0].revents != 0) return WaitResult::Readable;
        if (deadline != Deadline::max() && Clock::now() >= deadline) return WaitResult::TimedOut;
    }
}

WaitResult TcpConnection::waitForWake(int ms) {
    // POLLRDHUP instead of POLLIN: unread data must not end the wait, a hang-up must.
    pollfd p[2] = {{fd_, POLLRDHUP, 0}, {wakeFd_, POLLIN, 0}};
    const Deadline deadline = DeadlineIn(ms);
    while (!closed_.load()) {
        const int r = ::poll(p, 2, PollTimeout(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r != 0) {
            // Any event on the socket, including a hang-up or an error, is answered as Readable,
            // so the caller reads and finds the close.
            if (p[1].revents == 0) return WaitResult::Readable;
            drainWake();
            return WaitResult::Woken;
        }
        if (deadline != Deadline::max() && Clock::now() >= deadline) return WaitResult::TimedOut;
    }
    // A closed connection ends the wait as Woken, without throwing.
    return WaitResult::Woken;
}

QByteArray TcpConnection::readExact(qsizetype n) {
    // The read time-out is read at each call, so a change applies to the next read.
    return readExact(n, DeadlineIn(readTimeout_.load()));
}

QByteArray TcpConnection::readExact(qsizetype n, Deadline deadline) {
    if (n < 0 || n > kMaxExact) throw NetError("Read size out of range.");
    activity_.fetch_add(1, std::memory_order_relaxed);
    QByteArray out;
    char chunk[4096];
    while (out.size() < n) {
        // One deadline covers the whole read: three bytes of ten followed by a stall time out, and
        // the three are dropped with the exception.
        if (!waitReadable(deadline)) throw ReadTimeout();
        const size_t want = size_t(std::min<qsizetype>(sizeof chunk, n - out.size()));
        // MSG_DONTWAIT because the socket is blocking: a readiness without data gives EAGAIN and
        // goes back to waiting.
        const ssize_t r = ::recv(fd_, chunk, want, MSG_DONTWAIT);
        if (r > 0) {
            out.append(chunk, r);
        } else if (r == 0) {
            // An end of stream before n bytes throws; the bytes already read are lost.
            throw ConnectionClosed();
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ThrowSocketError(errno);
        }
    }
    return out;
}

QByteArray TcpConnection::waitAndTakeAll(int ms, qsizetype maxBytes) {
    // Woken and TimedOut both give an empty array, like nothing read.
    if (wait(ms) != WaitResult::Readable) return QByteArray();
    QByteArray out = takeBuffered(maxBytes);
    // Readable with nothing to take: the peer has closed.
    if (out.isEmpty()) {
        char c;
        // The peek consumes nothing; 0 means the peer ended the stream.
        const ssize_t r = ::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK);
        if (r == 0) throw ConnectionClosed();
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            ThrowSocketError(errno);
    }
    return out;
}

QByteArray TcpConnection::takeWithin(int ms, qsizetype maxBytes) {
    activity_.fetch_add(1, std::memory_order_relaxed);
    if (!waitReadable(DeadlineIn(ms))) return QByteArray();
    return takeBuffered(maxBytes);
}

QByteArray TcpConnection::takeBuffered(qsizetype maxBytes) {
    if (closed_.load()) throw ConnectionClosed();
    activity_.fetch_add(1, std::memory_order_relaxed);
    QByteArray out;
    // At least one byte is asked for: takeBuffered(0) reads up to one byte.
    maxBytes = std::clamp<qsizetype>(maxBytes, 1, kMaxTake);
    char chunk[4096];
    while (out.size() < maxBytes) {
        const size_t want = size_t(std::min<qsizetype>(sizeof chunk, maxBytes - out.size()));
        const ssize_t r = ::recv(fd_, chunk, want, MSG_DONTWAIT);
        if (r > 0) {
            out.append(chunk, r);
            // A short read took everything there was: asking again costs a system call
            // per message and only says so.
            if (size_t(r) < want) break;
        } else if (r == 0) {
            if (out.isEmpty()) throw ConnectionClosed();
            // Bytes already taken are returned first.
            break;  // the next call reports the close
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            // An error after some bytes returns them; the next call meets the error.
            if (out.isEmpty()) ThrowSocketError(errno);
            break;
        }
    }
    return out;
}

qsizetype TcpConnection::receiveSome(char* out, qsizetype cap) {
    if (closed_.load()) throw ConnectionClosed();
    activity_.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        // With cap 0 recv returns 0, which is answered as 0 rather than as a close.
        const ssize_t r = ::recv(fd_, out, size_t(std::max<qsizetype>(cap, 0)), MSG_DONTWAIT);
        if (r > 0) return r;
        if (r == 0) {
            if (cap <= 0) return 0;
            throw ConnectionClosed();
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        ThrowSocketError(errno);
    }
}

void TcpConnection::discardInput() {
    if (closed_.load()) return;
    char chunk[4096];
    // At most about kMaxExact bytes are dropped per call, so a peer that keeps sending cannot hold
    // the caller.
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
    // Concurrent writers do not interleave their bytes.
    std::lock_guard lock(writeLock_);
    activity_.fetch_add(1, std::memory_order_relaxed);
    // One deadline covers the whole write, however many sends it takes.
    const Deadline deadline = DeadlineIn(writeTimeout_.load());
    const char* p = bytes.data();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        if (closed_.load()) throw ConnectionClosed();
        // MSG_NOSIGNAL: a peer that has gone gives EPIPE, reported as ConnectionClosed, instead of
        // a SIGPIPE.
        const ssize_t r = ::send(fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) {
            p += r;
            left -= size_t(r);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) ThrowSocketError(errno);
        pollfd pf{fd_, POLLOUT, 0};
        // Waits until the socket accepts more; an interrupted or early-ending poll goes back to
        // send.
        const int w = ::poll(&pf, 1, PollTimeout(deadline));
        if (w == 0 && deadline != Deadline::max() && Clock::now() >= deadline) {
            // The peer does not read: give up the connection rather than hold the writer.
            close();
            throw WriteTimeout();
        }
        // On EINTR the loop tries send again.
        if (w < 0 && errno != EINTR) ThrowSocketError(errno);
    }
}

}  // namespace platform
