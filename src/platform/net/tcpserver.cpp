/*
 * Implements the server: listen() binds the socket, builds a Shared state holding copies of the
 * handlers and limits, publishes it, and starts an accepting thread that polls the listening
 * socket and an eventfd. Each accepted socket that passes the limit and lease checks becomes a
 * TcpConnection with its own thread, recorded as an Entry in Shared. A thread that ends marks its
 * Entry done and wakes the acceptor, which joins it. stopLocked() sets stopping, joins the
 * acceptor, closes every connection and waits for the running count to reach zero;
 * abandonStragglers() detaches whatever is still running. controlLock_ serialises listen() and
 * stop(); Shared::lock guards the entries and counters.
 */
#include "platform/net/tcpserver.h"
#include "platform/errnotext.h"
#include "platform/stragglers.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The eventfd is non-blocking, so the loop ends when read() fails with EAGAIN; one read already
// returns and clears the whole counter.
void DrainEventFd(int fd) {
    uint64_t v;
    while (::read(fd, &v, sizeof v) > 0) {
    }
}

// Fields of zero or less keep the system's value, and setsockopt() failures are ignored, so a
// setting the kernel rejects still lets the connection be accepted.
void ApplyKeepAlive(int fd, const KeepAliveSettings& k) {
    if (!k.enabled) return;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    if (k.idleSec > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &k.idleSec, sizeof k.idleSec);
    if (k.intervalSec > 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &k.intervalSec, sizeof k.intervalSec);
    if (k.probes > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &k.probes, sizeof k.probes);
    if (k.userTimeoutMs > 0) {
        // TCP_USER_TIMEOUT takes an unsigned int in milliseconds, not the int the settings hold.
        const unsigned int ms = unsigned(k.userTimeoutMs);
        ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
    }
}

// The address of an accepted peer as TcpConnection::peerAddress() gives it.
QString PeerAddressText(const sockaddr_storage& sa) {
    // Zero-filled, so a family other than IPv4 or IPv6 yields an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr, text,
                    sizeof text);
    else if (sa.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_addr, text,
                    sizeof text);
    return QString::fromLatin1(text);
}

// A handler that returned without touching its connection waits at most this long for a
// wake before it runs again, so that it cannot make the execute loop spin.
constexpr int kIdleHandlerWaitMs = 1000;

}  // namespace

// Owned through shared_ptr by the server and by every accepting and connection thread, so it
// outlives a server whose threads are still running.
struct TcpServer::Shared {
    struct Entry {
        std::shared_ptr<TcpConnection> conn;
        std::thread thread;
        bool done = false;                         // guarded by lock
        std::unique_ptr<StragglerMark> straggler;  // guarded by lock: left running by a stop
    };

    // Copies taken by listen(); read-only while the threads run.
    Handler onConnect, onExecute, onDisconnect;
    ExceptionHandler onException;
    Lease lease;
    RefusedHandler onRefused;
    int maxConnections = kDefaultMaxConnections;
    int writeTimeout = TcpConnection::kDefaultWriteTimeout;
    KeepAliveSettings keepAlive;

    std::atomic<bool> active{false};
    int wakeFd = -1;  // eventfd: wakes the accepting thread (stop, a finished connection)

    mutable std::mutex lock;  // guards: entries, Entry::done, running, stopping, refused
    std::condition_variable threadEnded;
    // A std::list, because a node never moves: the Entry* each connection thread holds stays valid
    // while other entries are added, spliced out or destroyed.
    std::list<Entry> entries;
    // Connection threads started and not yet ended, including those still in the disconnect
    // handler; compared with maxConnections and awaited by stop.
    int running = 0;
    bool stopping = false;
    int refused = 0;

    Shared() {
        // Non-blocking, so wake() never blocks and DrainEventFd() ends; a failure throws, which
        // listen() turns into error text.
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~Shared() { ::close(wakeFd); }

    void wake() const {
        const uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(wakeFd, &one, sizeof one);
    }

    // Joins the threads that have ended.
    void reapFinished() {
        // Joining happens outside the lock: a thread that has set done may still run
        // lease.reset(), which can reach the server's destructor and take this lock.
        std::list<Entry> finished;
        {
            std::lock_guard g(lock);
            for (auto it = entries.begin(); it != entries.end();) {
                auto next = std::next(it);
                if (it->done) finished.splice(finished.end(), entries, it);
                it = next;
            }
        }
        for (Entry& e : finished) {
            // Not joinable when abandonStragglers() detached the thread earlier.
            if (!e.thread.joinable()) continue;
            // The last lease may be released on a connection thread, which then stops the
            // server from its own thread: it cannot join itself and is about to return.
            if (e.thread.get_id() == std::this_thread::get_id())
                e.thread.detach();
            else
                e.thread.join();
        }
    }

    static void acceptLoop(const std::shared_ptr<Shared>& sh, int listenFd);
    static void runConnection(const std::shared_ptr<Shared>& sh, Entry* e,
                              std::shared_ptr<void> lease);
};

TcpServer::TcpServer() = default;

// Waits up to the join bound rather than the terminate wait time, then detaches what is left.
TcpServer::~TcpServer() {
    std::lock_guard ctl(controlLock_);
    stopLocked(joinBound_);
    abandonStragglers();
}

void TcpServer::abandonStragglers() {
    if (!shared_) return;
    shared_->reapFinished();
    int stuck = 0;
    {
        std::lock_guard g(shared_->lock);
        // The entries stay in the shared state: their threads still use them.
        for (Shared::Entry& e : shared_->entries)
            if (!e.done && e.thread.joinable()) {
                e.thread.detach();
                if (!e.straggler) e.straggler = MarkStraggler();
                ++stuck;
            }
    }
    if (stuck > 0)
        report(QStringLiteral("TCP server: %1 connection thread(s) did not end within %2 ms; "
                              "left to end on their own")
                   .arg(stuck)
                   .arg(joinBound_));
}

void TcpServer::report(const QString& text) const {
    if (onReport_) {
        onReport_(text);
        return;
    }
    // Without a report handler the text goes to stderr, one line per report.
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

// Copied under sharedLock_, so the caller keeps that state alive even if listen() replaces it
// meanwhile.
std::shared_ptr<TcpServer::Shared> TcpServer::current() const {
    std::lock_guard g(sharedLock_);
    return shared_;
}

bool TcpServer::isActive() const {
    const auto sh = current();
    return sh && sh->active.load();
}

QString TcpServer::listen(const QString& ip, int port) {
    std::lock_guard ctl(controlLock_);
    // Stopping comes before any argument check, so listen() with a bad port still leaves the
    // server stopped.
    stopLocked(joinBound_);
    abandonStragglers();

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
    if (fd < 0) return ErrnoQText(errno);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), saLen) != 0 ||
        ::listen(fd, listenQueue_ > 0 ? listenQueue_ : SOMAXCONN) != 0) {
        const int err = errno;
        ::close(fd);
        return ErrnoQText(err);
    }
    // Reads back the port the kernel chose when port 0 was requested.
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);

    std::shared_ptr<Shared> sh;
    try {
        sh = std::make_shared<Shared>();
    } catch (const std::system_error& e) {
        ::close(fd);
        return QString::fromLocal8Bit(e.what());
    }
    // Setters called after this point affect only the next listen().
    sh->onConnect = onConnect_;
    sh->onExecute = onExecute_;
    sh->onDisconnect = onDisconnect_;
    sh->onException = onException_;
    sh->lease = lease_;
    sh->onRefused = onRefused_;
    sh->maxConnections = maxConnections_;
    sh->writeTimeout = writeTimeout_;
    sh->keepAlive = keepAlive_;
    sh->active = true;
    // Published before the accepting thread starts, so every connection thread sees it.
    {
        std::lock_guard g(sharedLock_);
        shared_ = sh;
    }
    try {
        // std::thread copies sh, so the acceptor's reference binds to its own copy and keeps
        // Shared alive after the server drops it.
        acceptThread_ = std::thread(&Shared::acceptLoop, sh, fd);
    } catch (const std::system_error& e) {
        ::close(fd);
        std::lock_guard g(sharedLock_);
        shared_.reset();
        return QString::fromLocal8Bit(e.what());
    }
    listenFd_ = fd;
    localPort_ =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                          : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return QString();
}

bool TcpServer::stop() {
    // A terminate wait time of zero or less falls back to the join bound.
    return stop(terminateWaitTime_ > 0 ? terminateWaitTime_ : joinBound_);
}

bool TcpServer::stop(int waitMs) {
    std::lock_guard ctl(controlLock_);
    // Clamped, so stop(60000) with a 10000 ms join bound waits 10000 ms, and a negative wait
    // becomes 0.
    return stopLocked(std::clamp(waitMs, 0, joinBound_));
}

// The caller holds controlLock_. shared_ is kept, so the counts stay readable, and a later call
// finds the unfinished threads and waits for them again.
bool TcpServer::stopLocked(int waitMs) {
    if (!shared_) return true;
    Shared& sh = *shared_;
    // Cleared first, so each execute loop exits once its current handler returns.
    sh.active = false;
    {
        std::lock_guard g(sh.lock);
        sh.stopping = true;
    }
    // stopping is already set under the lock, so the acceptor's check after draining the wake sees
    // it.
    sh.wake();
    // The acceptor is joined before the listening socket is closed, so it never polls or accepts
    // on a closed descriptor.
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    localPort_ = 0;
    std::unique_lock g(sh.lock);
    for (Shared::Entry& e : sh.entries)
        if (!e.done) e.conn->close();
    // runConnection decrements running under this lock and then notifies; the predicate's result
    // at the end is the return value.
    const bool allEnded = sh.threadEnded.wait_for(g, std::chrono::milliseconds(waitMs),
                                                  [&sh] { return sh.running == 0; });
    // Threads that outlived the wait count as left running until they end.
    for (Shared::Entry& e : sh.entries)
        if (!e.done && !e.straggler) e.straggler = MarkStraggler();
    // Released because reapFinished() takes the same lock.
    g.unlock();
    sh.reapFinished();
    return allEnded;
}

int TcpServer::connectionCount() const {
    const auto sh = current();
    if (!sh) return 0;
    std::lock_guard g(sh->lock);
    return sh->running;
}

int TcpServer::refusedCount() const {
    const auto sh = current();
    if (!sh) return 0;
    std::lock_guard g(sh->lock);
    return sh->refused;
}

void TcpServer::Shared::acceptLoop(const std::shared_ptr<Shared>& sh, int listenFd) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {sh->wakeFd, POLLIN, 0}};
    for (;;) {
        // No time-out: only a new connection or a wake (from stop or an ending connection thread)
        // ends the wait.
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) {
            DrainEventFd(sh->wakeFd);
            sh->reapFinished();
            std::lock_guard g(sh->lock);
            if (sh->stopping) return;
        }
        if ((fds[0].revents & POLLIN) == 0) continue;

        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        const int fd =
            ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: back off briefly instead of spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::poll(&fds[1], 1, 100);
            continue;
        }
        bool refused = false;
        {
            std::lock_guard g(sh->lock);
            // Checked again, because stop may have begun between the poll and the accept.
            if (sh->stopping) {
                ::close(fd);
                return;
            }
            // With a limit of 2 and two threads running, a third connection is closed here and
            // counted in refused.
            refused = sh->running >= sh->maxConnections;
            if (refused) {
                ++sh->refused;
                ::close(fd);
            }
        }
        if (refused) {
            // Called outside the lock; its exceptions are swallowed so that accepting goes on.
            if (sh->onRefused) {
                try {
                    sh->onRefused(PeerAddressText(peer), sh->maxConnections);
                } catch (...) {
                }
            }
            continue;
        }
        std::shared_ptr<void> lease;
        if (sh->lease) {
            // A null lease closes the socket silently; it is not counted as refused.
            lease = sh->lease();
            if (!lease) {
                ::close(fd);
                continue;
            }
        }
        ApplyKeepAlive(fd, sh->keepAlive);
        std::shared_ptr<TcpConnection> conn;
        try {
            conn = std::make_shared<TcpConnection>(fd);
        } catch (const std::exception&) {
            continue;  // the connection closed its socket
        }
        conn->setWriteTimeout(sh->writeTimeout);
        // The Entry, the count and the thread are created under one lock, so stop never sees an
        // Entry without its thread. If thread creation fails, the popped Entry held the only
        // reference to the connection.
        std::lock_guard g(sh->lock);
        Entry& e = sh->entries.emplace_back();
        e.conn = std::move(conn);
        ++sh->running;
        try {
            e.thread = std::thread(&Shared::runConnection, sh, &e, std::move(lease));
        } catch (const std::system_error&) {
            --sh->running;
            sh->entries.pop_back();
        }
    }
}

void TcpServer::Shared::runConnection(const std::shared_ptr<Shared>& sh, Entry* e,
                                      std::shared_ptr<void> lease) {
    TcpConnection& c = *e->conn;
    auto report = [&](const std::exception& ex) {
        if (!sh->onException) return;
        try {
            sh->onException(c, ex);
        } catch (...) {
        }
    };
    try {
        if (sh->onConnect) sh->onConnect(c);
        // ProcessGone() ends the loop too, so handlers are not called again.
        while (c.isOpen() && sh->active.load() && !ProcessGone()) {
            if (!sh->onExecute) {
                // With no time-out, this waits until data comes and then drops it; a peer close
                // throws ConnectionClosed, which ends the loop through the catch.
                c.waitAndTakeAll(0);  // nothing to do with the data: drop it
                continue;
            }
            const uint64_t before = c.activity();
            sh->onExecute(c);
            // A handler that returns at once without reading, writing or waiting would spin; here
            // it runs again only after a wake, a close or at most 1000 ms.
            if (c.activity() == before) c.waitForWake(kIdleHandlerWaitMs);
        }
    } catch (const std::exception& ex) {
        report(ex);
    } catch (...) {
        report(std::runtime_error("Unknown error in a connection handler"));
    }
    // The program ends under a thread a stop left running: no further socket or database
    // call (the disconnect handler releases database handles).
    if (ProcessGone()) AwaitProcessEnd();
    // Closed before the disconnect handler, so that handler sees isOpen() false.
    c.close();
    try {
        if (sh->onDisconnect) sh->onDisconnect(c);
    } catch (const std::exception& ex) {
        report(ex);
    } catch (...) {
    }
    // The per-connection item is freed on this thread, before it counts as ended.
    try {
        c.takeItem().reset();
    } catch (...) {
    }
    {
        // done, the straggler mark and the count change together under the lock, so stopLocked's
        // predicate and reapFinished() agree.
        std::lock_guard g(sh->lock);
        e->done = true;
        e->straggler.reset();
        --sh->running;
    }
    // The notify ends stop's wait, and wake() makes the acceptor join this thread.
    sh->threadEnded.notify_all();
    sh->wake();
    // Last: this may free the owner, and with it the server (see reapFinished).
    lease.reset();
}

}  // namespace platform
