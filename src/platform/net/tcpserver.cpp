#include "platform/net/tcpserver.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

QString errnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

void drainEventFd(int fd) {
    uint64_t v;
    while (::read(fd, &v, sizeof v) > 0) {
    }
}

}  // namespace

TcpServer::TcpServer() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TcpServer::~TcpServer() {
    stopAndWait();
    ::close(wakeFd_);
}

void TcpServer::stopAndWait() {
    std::lock_guard ctl(controlLock_);
    if (stopLocked()) return;
    // Threads that outlived the terminate wait: wait for them without limit, so that
    // none can touch this object afterwards.
    std::list<Entry> rest;
    {
        std::lock_guard g(lock_);
        rest.splice(rest.end(), entries_);
    }
    for (Entry& e : rest)
        if (e.thread.joinable()) e.thread.join();
}

QString TcpServer::listen(const QString& ip, int port) {
    std::lock_guard ctl(controlLock_);
    stopLocked();

    if (port < 0 || port > 65535) return QStringLiteral("Invalid port number: %1").arg(port);
    sockaddr_storage sa{};
    socklen_t saLen = 0;
    const QByteArray host = ip.trimmed().toLatin1();
    auto* in4 = reinterpret_cast<sockaddr_in*>(&sa);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
    if (host.isEmpty() || inet_pton(AF_INET, host.constData(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(uint16_t(port));
        if (host.isEmpty()) in4->sin_addr.s_addr = htonl(INADDR_ANY);
        saLen = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.constData(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(uint16_t(port));
        saLen = sizeof(sockaddr_in6);
    } else {
        return QStringLiteral("Invalid listen address: %1").arg(ip);
    }

    const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errnoText(errno);
    const int one = 1;
    const int queue = listenQueue_.load();
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), saLen) != 0 ||
        ::listen(fd, queue > 0 ? queue : SOMAXCONN) != 0) {
        const int err = errno;
        ::close(fd);
        return errnoText(err);
    }
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    localPort_ =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                          : reinterpret_cast<sockaddr_in&>(bound).sin_port);

    drainEventFd(wakeFd_);
    {
        std::lock_guard g(lock_);
        stopping_ = false;
    }
    listenFd_ = fd;
    active_ = true;
    try {
        acceptThread_ = std::thread(&TcpServer::acceptLoop, this, fd);
    } catch (const std::system_error& e) {
        active_ = false;
        ::close(listenFd_);
        listenFd_ = -1;
        localPort_ = 0;
        return QString::fromLocal8Bit(e.what());
    }
    return QString();
}

bool TcpServer::stop() {
    std::lock_guard ctl(controlLock_);
    return stopLocked();
}

bool TcpServer::stopLocked() {
    active_ = false;
    {
        std::lock_guard g(lock_);
        stopping_ = true;
    }
    wake();
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    localPort_ = 0;
    {
        std::lock_guard g(lock_);
        for (Entry& e : entries_)
            if (!e.done) e.conn->close();
    }
    const bool allEnded = waitThreads(terminateWaitTime_);
    reapFinished();
    return allEnded;
}

int TcpServer::connectionCount() const {
    std::lock_guard g(lock_);
    int n = 0;
    for (const Entry& e : entries_) n += e.done ? 0 : 1;
    return n;
}

void TcpServer::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
}

bool TcpServer::waitThreads(int ms) {
    std::unique_lock g(lock_);
    auto allDone = [this] {
        for (const Entry& e : entries_)
            if (!e.done) return false;
        return true;
    };
    return threadEnded_.wait_for(g, std::chrono::milliseconds(ms > 0 ? ms : 0), allDone);
}

void TcpServer::reapFinished() {
    std::list<Entry> finished;
    {
        std::lock_guard g(lock_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), entries_, it);
            it = next;
        }
    }
    for (Entry& e : finished)
        if (e.thread.joinable()) e.thread.join();
}

void TcpServer::acceptLoop(int listenFd) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) {
            drainEventFd(wakeFd_);
            reapFinished();
            std::lock_guard g(lock_);
            if (stopping_) return;
        }
        if ((fds[0].revents & POLLIN) == 0) continue;

        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: back off briefly instead of spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::poll(&fds[1], 1, 100);
            continue;
        }
        auto conn = std::make_shared<TcpConnection>(fd);
        std::lock_guard g(lock_);
        if (stopping_) return;  // conn closes its descriptor
        if (const int max = maxConnections_.load(); max > 0) {
            int running = 0;
            for (const Entry& e : entries_) running += e.done ? 0 : 1;
            if (running >= max) continue;
        }
        Entry& e = entries_.emplace_back();
        e.conn = std::move(conn);
        try {
            e.thread = std::thread(&TcpServer::runConnection, this, &e);
        } catch (const std::system_error&) {
            entries_.pop_back();
        }
    }
}

void TcpServer::runConnection(Entry* e) {
    TcpConnection& c = *e->conn;
    auto report = [&](const std::exception& ex) {
        if (!onException_) return;
        try {
            onException_(c, ex);
        } catch (...) {
        }
    };
    try {
        if (onConnect_) onConnect_(c);
        while (c.isOpen() && active_.load()) {
            if (onExecute_)
                onExecute_(c);
            else
                c.waitAndTakeAll(1000);  // nothing to do with the data: drop it
        }
    } catch (const std::exception& ex) {
        report(ex);
    } catch (...) {
        report(std::runtime_error("Unknown error in a connection handler"));
    }
    c.close();
    try {
        if (onDisconnect_) onDisconnect_(c);
    } catch (const std::exception& ex) {
        report(ex);
    } catch (...) {
    }
    // The per-connection item is freed on this thread, before it counts as ended.
    c.takeItem().reset();
    {
        std::lock_guard g(lock_);
        e->done = true;
    }
    threadEnded_.notify_all();
    wake();
}

}  // namespace platform
