#include "shell/httpserver.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <microhttpd.h>

namespace http {

// ---- routes ----

std::string Request::arg(const std::string& key, const std::string& fallback) const {
    for (const auto& [k, v] : query)
        if (k == key) return v;
    return fallback;
}

void Routes::add(const std::string& path, Handler handler) {
    byPath_[path] = std::move(handler);
}

const Handler* Routes::find(const std::string& path) const {
    const auto it = byPath_.find(path);
    return it == byPath_.end() ? nullptr : &it->second;
}

Response Routes::answer(const Request& request) const {
    const Handler* h = find(request.path);
    if (h == nullptr) return {404, "text/plain; charset=utf-8", "not found\n", {}};
    if (request.method != "GET" && request.method != "HEAD")
        return {405, "text/plain; charset=utf-8", "method not allowed\n", {{"Allow", "GET, HEAD"}}};
    try {
        return (*h)(request);
    } catch (const std::exception& e) {
        return {500, "text/plain; charset=utf-8", std::string(e.what()) + "\n", {}};
    }
}

// ---- server ----

namespace {

// Closes connections whose request has not been answered within the deadline: the
// library's own time-out counts from the last byte received, so a client that sends a
// byte now and then would otherwise hold its connection for ever. It shuts the socket
// down; the library then sees the end and frees the connection on its own thread.
class Deadlines {
  public:
    explicit Deadlines(std::chrono::milliseconds bound) : bound_(bound) {
        thread_ = std::thread([this] { run(); });
    }
    ~Deadlines() {
        {
            std::lock_guard g(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Deadlines(const Deadlines&) = delete;
    Deadlines& operator=(const Deadlines&) = delete;

    // A connection began, or answered a request and may carry another.
    void arm(MHD_Connection* c, int fd) {
        std::lock_guard g(lock_);
        due_[c] = {fd, std::chrono::steady_clock::now() + bound_};
        changed_.notify_all();
    }
    void rearm(MHD_Connection* c) {
        std::lock_guard g(lock_);
        const auto it = due_.find(c);
        if (it != due_.end()) it->second.at = std::chrono::steady_clock::now() + bound_;
    }
    // Called before the library closes the socket, so a shut-down never reaches a number
    // already given to another file.
    void forget(MHD_Connection* c) {
        std::lock_guard g(lock_);
        due_.erase(c);
    }

  private:
    struct Due {
        int fd = -1;
        std::chrono::steady_clock::time_point at;
    };

    void run() {
        std::unique_lock g(lock_);
        while (!stopping_) {
            const auto now = std::chrono::steady_clock::now();
            auto next = std::chrono::steady_clock::time_point::max();
            for (auto it = due_.begin(); it != due_.end();) {
                if (it->second.at <= now) {
                    ::shutdown(it->second.fd, SHUT_RDWR);
                    it = due_.erase(it);
                } else {
                    next = std::min(next, it->second.at);
                    ++it;
                }
            }
            // A new connection's deadline is never earlier than one already waited for.
            if (next == std::chrono::steady_clock::time_point::max())
                changed_.wait(g, [&] { return stopping_ || !due_.empty(); });
            else
                changed_.wait_until(g, next, [&] { return stopping_; });
        }
    }

    const std::chrono::milliseconds bound_;
    std::mutex lock_;  // guards due_, stopping_
    std::condition_variable changed_;
    std::unordered_map<MHD_Connection*, Due> due_;
    bool stopping_ = false;
    std::thread thread_;
};

MHD_Result CollectArg(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Request*>(cls)->query.emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// A listening socket on ip:port with SO_REUSEADDR only (SO_REUSEPORT would let a second
// program share the port instead of being told it is taken); -1 with the reason.
int ListenOn(const std::string& ip, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(ip.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = ::gai_strerror(rc);
        return -1;
    }
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
            error = std::system_category().message(errno);
            ::close(fd);
            fd = -1;
        }
    } else {
        error = std::system_category().message(errno);
    }
    ::freeaddrinfo(found);
    return fd;
}

}  // namespace

struct Server::Impl {
    Routes routes;
    MHD_Daemon* daemon = nullptr;
    std::unique_ptr<Deadlines> deadlines;
    int port = 0;

    static MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method,
                                const char* /*version*/, const char* /*upload*/, size_t* uploadSize,
                                void** requestState) {
        auto* self = static_cast<Impl*>(cls);
        const bool reads = method != nullptr &&
                           (std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0);
        // A GET is answered once its request is complete (an answer queued earlier would
        // cost the connection its keep-alive); a body it carries is read and dropped. Any
        // other method is refused at once and the connection closes after the answer.
        if (*requestState == nullptr && reads) {
            *requestState = self;
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;
            return MHD_YES;
        }
        *requestState = self;
        Request req;
        req.method = method ? method : "";
        req.path = url ? url : "";
        MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, CollectArg, &req);
        const Response res = self->routes.answer(req);
        MHD_Response* r = MHD_create_response_from_buffer(
            res.body.size(), const_cast<char*>(res.body.data()), MHD_RESPMEM_MUST_COPY);
        if (r == nullptr) return MHD_NO;
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, res.contentType.c_str());
        for (const auto& [name, value] : res.headers)
            MHD_add_response_header(r, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(c, unsigned(res.status), r);
        MHD_destroy_response(r);
        return queued;
    }

    static void onCompleted(void* cls, MHD_Connection* c, void** /*requestState*/,
                            MHD_RequestTerminationCode /*why*/) {
        static_cast<Impl*>(cls)->deadlines->rearm(c);
    }

    static void onConnection(void* cls, MHD_Connection* c, void** /*socketState*/,
                             MHD_ConnectionNotificationCode what) {
        auto* self = static_cast<Impl*>(cls);
        if (what == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info != nullptr) self->deadlines->arm(c, info->connect_fd);
        } else {
            self->deadlines->forget(c);
        }
    }
};

Server::Server() = default;

Server::~Server() {
    stop();
}

bool Server::start(const std::string& ip, int port, Routes routes, const Limits& limits,
                   std::string& error) {
    stop();
    const int fd = ListenOn(ip, port, error);
    if (fd < 0) return false;
    auto d = std::make_unique<Impl>();
    d->routes = std::move(routes);
    d->deadlines = std::make_unique<Deadlines>(limits.requestDeadline);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
        char service[16] = {};
        ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, nullptr, 0, service, sizeof service,
                      NI_NUMERICSERV);
        d->port = std::atoi(service);
    }
    Impl* self = d.get();
    d->daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD, 0, nullptr, nullptr, &Impl::onRequest, self,
        MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE, limits.threads,
        MHD_OPTION_CONNECTION_LIMIT, limits.maxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        limits.maxPerAddress, MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connectionMemory,
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(limits.idleTimeout.count()),
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, self, MHD_OPTION_NOTIFY_CONNECTION,
        &Impl::onConnection, self, MHD_OPTION_END);
    if (d->daemon == nullptr) {
        ::close(fd);
        error = "the HTTP library did not start";
        return false;
    }
    d_ = std::move(d);
    return true;
}

void Server::stop() {
    if (!d_) return;
    // Closes the listening socket and every connection, after the handlers running now.
    MHD_stop_daemon(d_->daemon);
    d_.reset();
}

bool Server::running() const {
    return d_ != nullptr;
}

int Server::port() const {
    return d_ ? d_->port : 0;
}

}  // namespace http
