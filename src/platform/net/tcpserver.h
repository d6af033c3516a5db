#pragma once
// A blocking TCP server: one accepting thread and one thread per connection. Each
// connection thread runs the connect handler once, the execute handler again and again
// while the connection is open and the server active, then the disconnect handler.
// An exception in a handler closes only that connection.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <QString>

#include "platform/net/tcpconnection.h"

namespace platform {

// TCP keepalive of accepted sockets, so that a peer that vanished ends its thread.
struct KeepAliveSettings {
    bool enabled = true;
    int idleSec = 60;           // quiet time before the first probe
    int intervalSec = 10;       // between probes
    int probes = 3;             // unanswered probes before the connection is dropped
    int userTimeoutMs = 90000;  // unacknowledged sent data is given up after this (0 = system)
};

class TcpServer {
  public:
    using Handler = std::function<void(TcpConnection&)>;
    // Called on the connection's thread with what a handler raised (before the close).
    using ExceptionHandler = std::function<void(TcpConnection&, const std::exception&)>;
    // Reports what the server cannot handle itself (threads that do not end).
    using ReportHandler = std::function<void(const QString&)>;
    // Called by the accepting thread for each new connection: what the handlers use, kept
    // alive by the connection's thread until it has ended (so a thread that outlives a stop
    // never touches freed state). Null refuses the connection (the owner is going away).
    using Lease = std::function<std::shared_ptr<void>()>;
    // Called by the accepting thread for a connection refused at the limit, with the
    // peer's address and the limit.
    using RefusedHandler = std::function<void(const QString& address, int limit)>;

    static constexpr int kDefaultMaxConnections = 10000;
    // How long stop() and the destructor wait for connection threads at most, by default.
    static constexpr int kJoinBoundMs = 10000;

    TcpServer();
    // Stops; connection threads that do not end within the join bound are reported and
    // left to end on their own.
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Handlers and limits are taken by listen(): set them while stopped.
    void setOnConnect(Handler h) { onConnect_ = std::move(h); }
    void setOnExecute(Handler h) { onExecute_ = std::move(h); }
    void setOnDisconnect(Handler h) { onDisconnect_ = std::move(h); }
    void setOnException(ExceptionHandler h) { onException_ = std::move(h); }
    void setOnReport(ReportHandler h) { onReport_ = std::move(h); }
    void setLease(Lease l) { lease_ = std::move(l); }
    void setOnRefused(RefusedHandler h) { onRefused_ = std::move(h); }
    void setListenQueue(int n) { listenQueue_ = n; }
    int listenQueue() const { return listenQueue_; }
    // 0 = the default limit; a connection over the limit is closed at once.
    void setMaxConnections(int n) { maxConnections_ = n > 0 ? n : kDefaultMaxConnections; }
    int maxConnections() const { return maxConnections_; }
    // How long stop() waits for the connection threads (at most the join bound).
    void setTerminateWaitTime(int ms) { terminateWaitTime_ = ms; }
    int terminateWaitTime() const { return terminateWaitTime_; }
    // Write time-out of every accepted connection (0 = no limit).
    void setWriteTimeout(int ms) { writeTimeout_ = ms; }
    int writeTimeout() const { return writeTimeout_; }
    void setKeepAlive(const KeepAliveSettings& k) { keepAlive_ = k; }
    void setJoinBound(int ms) { joinBound_ = ms > 0 ? ms : kJoinBoundMs; }
    int joinBound() const { return joinBound_; }
    const KeepAliveSettings& keepAlive() const { return keepAlive_; }

    // Binds ip:port ("" or "0.0.0.0" = every address; port 0 = any) and starts
    // accepting. A running server is stopped first. Empty on success, else the error text.
    QString listen(const QString& ip, int port);

    // Stops accepting, closes every connection (which wakes every wait) and waits up to
    // the terminate wait time for the connection threads. False when some are still
    // running then; they are waited for again, up to the join bound, by the next stop(),
    // listen() or the destructor. Must not be called from a handler.
    bool stop();
    // The same with a wait of its own (at most the join bound).
    bool stop(int waitMs);

    bool isActive() const;
    // The bound port (useful after listening on port 0); 0 when not listening.
    uint16_t localPort() const { return localPort_.load(); }
    // Connections whose thread is still running.
    int connectionCount() const;
    // Connections refused since listen() because the limit was reached.
    int refusedCount() const;

  private:
    struct Shared;

    bool stopLocked(int waitMs);
    // Joins the ended connection threads and detaches (and reports) the rest.
    void abandonStragglers();
    void report(const QString& text) const;

    Handler onConnect_, onExecute_, onDisconnect_;
    ExceptionHandler onException_;
    ReportHandler onReport_;
    RefusedHandler onRefused_;
    Lease lease_;
    int listenQueue_ = 15;
    int maxConnections_ = kDefaultMaxConnections;
    int terminateWaitTime_ = 5000;
    int writeTimeout_ = TcpConnection::kDefaultWriteTimeout;
    KeepAliveSettings keepAlive_;
    int joinBound_ = kJoinBoundMs;

    std::shared_ptr<Shared> current() const;

    std::mutex controlLock_;         // guards: listen() and stop() against each other
    mutable std::mutex sharedLock_;  // guards: shared_ (held only to copy or replace it)
    // What the accepting and connection threads use; they hold it too, so a thread that
    // outlives the server never touches freed memory of the server itself.
    std::shared_ptr<Shared> shared_;
    std::atomic<uint16_t> localPort_{0};
    int listenFd_ = -1;
    std::thread acceptThread_;
};

}  // namespace platform
