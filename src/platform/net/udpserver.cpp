/*
 * Wraps one IPv4 datagram socket and a listener thread. open binds the socket, creates an eventfd
 * and then starts run. run waits in poll on both descriptors, drains every queued datagram into a
 * UdpDatagram and passes it to the handler on that thread. close writes to the eventfd so run
 * returns, joins the thread and only then closes both descriptors. sendTo uses the same bound
 * socket, so its datagrams leave from the listening port. ParseIPv4 and IPv4Text convert between
 * dotted text and host-order numbers.
 */
#include "platform/net/udpserver.h"
#include "platform/errnotext.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <QStringList>

namespace platform {

namespace {
// Takes ip and port in host order and converts both to network order, as bind and sendto expect.
sockaddr_in Address(uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return a;
}
}  // namespace

bool ParseIPv4(const QString& text, uint32_t& ip) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int n = parts[i].toInt(&ok);
        if (!ok || n < 0 || n > 255) return false;
        v = (v << 8) | uint32_t(n);
    }
    ip = v;
    return true;
}

QString IPv4Text(uint32_t ip) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ip >> 24)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF);
}

UdpServer::~UdpServer() {
    close();
}

bool UdpServer::open(const QString& ip, uint16_t port, int bufferSize, Handler handler,
                     QString* error) {
    // Closing first lets open be called again on a live server: the old thread is joined before
    // its descriptors are replaced.
    close();
    // On any failure, closes whatever descriptors this call has opened, so active() stays false.
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        if (fd_ >= 0) ::close(fd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        fd_ = wakeFd_ = -1;
        return false;
    };
    uint32_t bindIp = 0;
    if (!ParseIPv4(ip, bindIp)) return fail(QStringLiteral("invalid address %1").arg(ip));
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail(ErrnoQText(errno));
    const int on = 1;
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return fail(ErrnoQText(errno));
    const sockaddr_in a = Address(bindIp, port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return fail(ErrnoQText(errno));
    // With port 0 the system picks the port; getsockname reads it back so localPort() reports the
    // real one.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return fail(ErrnoQText(errno));
    localIp_ = bindIp;
    localPort_ = ntohs(bound.sin_port);
    // A buffer of at least one byte keeps the receive vector non-empty.
    bufferSize_ = bufferSize > 0 ? bufferSize : 1;
    handler_ = std::move(handler);
    // The thread starts last, after every field that run reads has been set.
    thread_ = std::thread(&UdpServer::run, this);
    return true;
}

void UdpServer::close() {
    // The eventfd write wakes the thread's poll; the descriptors are closed only after the join,
    // since run still polls them until it returns.
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    fd_ = wakeFd_ = -1;
    // Cleared after the join, when no handler call can still be running.
    handler_ = nullptr;
}

bool UdpServer::sendTo(QByteArrayView bytes, const QString& ip, uint16_t port, QString* error) {
    if (fd_ < 0) {
        if (error) *error = QStringLiteral("not open");
        return false;
    }
    uint32_t to = 0;
    if (!ParseIPv4(ip, to)) {
        if (error) *error = QStringLiteral("invalid address %1").arg(ip);
        return false;
    }
    const sockaddr_in a = Address(to, port);
    // MSG_DONTWAIT keeps the call from blocking and MSG_NOSIGNAL keeps it from raising a signal;
    // anything but the full byte count counts as a failure.
    const ssize_t n = ::sendto(fd_, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (n == ssize_t(bytes.size())) return true;
    if (error) *error = n < 0 ? ErrnoQText(errno) : QStringLiteral("short send");
    return false;
}

void UdpServer::run() {
    std::vector<char> buf(static_cast<size_t>(bufferSize_));
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        // Waits without a timeout; an interrupting signal retries, and any other poll error ends
        // the thread.
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The eventfd is never read, so once written it stays readable and every later check ends
        // the thread too.
        if (p[1].revents != 0) return;
        if (p[0].revents & (POLLERR | POLLNVAL)) {
            if (p[0].revents & POLLNVAL) return;
            // A pending error (an ICMP answer to an earlier send) is read and dropped.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        }
        // Reads until recvfrom reports no queued datagram or any other error, then goes back to
        // poll.
        for (int drained = 1;; ++drained) {
            // A flood never empties the socket: a close must be seen while draining too.
            if (drained % 64 == 0) {
                // A zero-timeout poll of the eventfd alone; since drained starts at 1, the first
                // check comes after 63 datagrams.
                pollfd wake{wakeFd_, POLLIN, 0};
                if (::poll(&wake, 1, 0) > 0) return;
            }
            sockaddr_in from{};
            socklen_t len = sizeof from;
            // MSG_TRUNC makes recvfrom return the datagram's full length even when it was cut:
            // with a 16384-byte buffer, a 20000-byte datagram gives size 20000 and 16384 copied
            // bytes.
            const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            UdpDatagram d;
            d.size = qsizetype(n);
            d.bytes = QByteArray(buf.data(), qsizetype(std::min(size_t(n), buf.size())));
            d.senderIp = ntohl(from.sin_addr.s_addr);
            d.senderPort = ntohs(from.sin_port);
            // Runs on the listener thread, so a slow handler delays the next read.
            if (handler_) handler_(d);
        }
    }
}

}  // namespace platform
