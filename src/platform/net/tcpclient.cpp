/*
 * Connects a TCP client socket within a deadline that cancel() can cut short from another thread.
 * A numeric address resolves at once; a name is looked up on a detached thread, and the caller
 * waits for that thread's eventfd together with the connector's cancel eventfd. Each address is
 * then tried with a non-blocking connect whose completion is awaited the same way. The first
 * socket that connects is switched back to blocking and handed to a TcpConnection.
 */
#include "platform/net/tcpclient.h"
#include "platform/errnotext.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Rounded up, so 1.2 ms left becomes 2; capped at a day, and callers loop until the deadline
// itself has passed.
int PollTimeout(Deadline deadline) {
    if (deadline == Deadline::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return int(std::min<long long>(left, 24LL * 3600 * 1000));
}

// Without a deadline this is never true.
bool Passed(Deadline deadline) {
    return deadline != Deadline::max() && Clock::now() >= deadline;
}

// Frees the address list on every way out of connect(), including exceptions.
struct AddrList {
    addrinfo* head = nullptr;
    ~AddrList() {
        if (head) ::freeaddrinfo(head);
    }
};

// A name lookup on a thread of its own, so that the caller can give up on it: the thread
// keeps this alive and finishes on its own after a caller left.
struct Lookup {
    // The lookup thread writes these while the caller may be reading them.
    std::mutex lock;  // guards: result, error
    addrinfo* result = nullptr;
    int error = 0;
    // Written only after result and error are stored.
    int doneFd = -1;  // eventfd, readable once the lookup returned

    // Freed by whichever of the thread and the caller drops the last reference; a result the
    // caller never took, after a time-out or cancel, is freed here.
    ~Lookup() {
        if (result) ::freeaddrinfo(result);
        if (doneFd >= 0) ::close(doneFd);
    }
};

std::string LookupErrorText(int error) {
    if (error == EAI_SYSTEM) return ErrnoText(errno);
    return ::gai_strerror(error);
}

// Waits until fd shows events or the connector is cancelled or the deadline passes;
// 1 = fd ready, 0 = time-out. Throws ConnectCancelled.
int WaitFor(int fd, short events, int cancelFd, Deadline deadline) {
    // Cancellation is checked before readiness, so a cancel arriving in the same poll wins.
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    for (;;) {
        const int r = ::poll(p, 2, PollTimeout(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw NetError(ErrnoText(errno));
        }
        if (p[1].revents != 0) throw ConnectCancelled();
        if (p[0].revents != 0) return 1;
        // A poll that returned early, at the one-day cap, goes round again.
        if (Passed(deadline)) return 0;
    }
}

void Resolve(const QString& host, quint16 port, int cancelFd, Deadline deadline, AddrList& out) {
    const QByteArray name = host.trimmed().toUtf8();
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    // An address needs no lookup and cannot block.
    if (::getaddrinfo(name.constData(), service.c_str(), &hints, &out.head) == 0) return;
    // Nothing from the failed call is kept for AddrList to free.
    out.head = nullptr;

    auto lookup = std::make_shared<Lookup>();
    lookup->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->doneFd < 0) throw NetError(std::string("eventfd: ") + ErrnoText(errno));
    // The thread holds its own copies of name and service and a reference to the Lookup, so it
    // never touches the caller's stack after the caller gave up.
    std::thread([lookup, name, service] {
        addrinfo h{};
        h.ai_family = AF_UNSPEC;
        h.ai_socktype = SOCK_STREAM;
        h.ai_flags = AI_NUMERICSERV;
        addrinfo* res = nullptr;
        const int e = ::getaddrinfo(name.constData(), service.c_str(), &h, &res);
        // The result is stored under the lock before the eventfd is written, so the woken caller
        // finds it complete.
        std::lock_guard g(lookup->lock);
        lookup->result = res;
        lookup->error = e;
        const uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(lookup->doneFd, &one, sizeof one);
    }).detach();
    // On a time-out or cancel the thread keeps running; its result is freed with the Lookup.
    if (WaitFor(lookup->doneFd, POLLIN, cancelFd, deadline) == 0) throw ConnectTimeout();
    std::lock_guard g(lookup->lock);
    if (lookup->error != 0)
        throw NetError(host.toStdString() + ": " + LookupErrorText(lookup->error));
    // The list moves to out, so ~Lookup does not free the list connect() is walking.
    out.head = std::exchange(lookup->result, nullptr);
}

}  // namespace

TcpConnector::TcpConnector() {
    cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd_ < 0) throw NetError(std::string("eventfd: ") + ErrnoText(errno));
}

TcpConnector::~TcpConnector() {
    if (cancelFd_ >= 0) ::close(cancelFd_);
}

// The flag stops later connects; the eventfd wakes one in progress and, being left unread, keeps
// every wait failing until reset().
void TcpConnector::cancel() {
    cancelled_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(cancelFd_, &one, sizeof one);
}

void TcpConnector::reset() {
    cancelled_.store(false);
    uint64_t v;
    // Reading empties the eventfd counter; the non-blocking read fails once nothing is left.
    while (::read(cancelFd_, &v, sizeof v) > 0) {
    }
}

std::shared_ptr<TcpConnection> TcpConnector::connect(const QString& host, quint16 port,
                                                     int timeoutMs) {
    if (cancelled_.load()) throw ConnectCancelled();
    const Deadline deadline = DeadlineIn(timeoutMs);
    AddrList addrs;
    Resolve(host, port, cancelFd_, deadline, addrs);
    // The error reported when no address was tried.
    int lastError = EHOSTUNREACH;
    for (addrinfo* a = addrs.head; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int err = 0;
        // The socket is non-blocking, so a connect that does not finish at once returns
        // EINPROGRESS and is awaited below.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                int ready = 0;
                try {
                    ready = WaitFor(fd, POLLOUT, cancelFd_, deadline);
                } catch (...) {
                    ::close(fd);
                    throw;
                }
                // A time-out ends the whole connect; later addresses are not tried.
                if (ready == 0) {
                    ::close(fd);
                    throw ConnectTimeout();
                }
                socklen_t len = sizeof err;
                // SO_ERROR holds the outcome of the finished connect: 0 on success, an error such
                // as ECONNREFUSED otherwise.
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
        }
        if (err != 0) {
            ::close(fd);
            lastError = err;
            // A failed address tries the next one unless the deadline has passed by then.
            if (Passed(deadline)) throw ConnectTimeout();
            continue;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return std::make_shared<TcpConnection>(fd);
    }
    // The message is that of the last address tried.
    throw NetError(ErrnoText(lastError));
}

}  // namespace platform
