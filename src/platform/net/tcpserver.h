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

class TcpServer {
  public:
    using Handler = std::function<void(TcpConnection&)>;
    // Called on the connection's thread with what a handler raised (before the close).
    using ExceptionHandler = std::function<void(TcpConnection&, const std::exception&)>;

    TcpServer();
    // Stops and joins every thread, however long that takes.
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Handlers and limits are read by the server's threads: set them while stopped.
    void setOnConnect(Handler h) { onConnect_ = std::move(h); }
    void setOnExecute(Handler h) { onExecute_ = std::move(h); }
    void setOnDisconnect(Handler h) { onDisconnect_ = std::move(h); }
    void setOnException(ExceptionHandler h) { onException_ = std::move(h); }
    void setListenQueue(int n) { listenQueue_ = n; }
    int listenQueue() const { return listenQueue_; }
    // 0 = no limit; a connection over the limit is closed at once.
    void setMaxConnections(int n) { maxConnections_ = n; }
    int maxConnections() const { return maxConnections_; }
    void setTerminateWaitTime(int ms) { terminateWaitTime_ = ms; }
    int terminateWaitTime() const { return terminateWaitTime_; }

    // Binds ip:port ("" or "0.0.0.0" = every address; port 0 = any) and starts
    // accepting. A running server is stopped first. Empty on success, else the error text.
    QString listen(const QString& ip, int port);

    // Stops accepting, shuts every connection down and waits up to the terminate wait
    // time for the connection threads. False when some are still running then (they
    // are shut down and joined later, at the latest by the destructor).
    // Must not be called from a handler. listen() and stop() may be called from any
    // thread but not from the server's own.
    bool stop();
    // stop(), then waits for every connection thread without limit.
    void stopAndWait();

    bool isActive() const { return active_.load(); }
    // The bound port (useful after listening on port 0); 0 when not listening.
    uint16_t localPort() const { return localPort_.load(); }
    // Connections whose thread is still running.
    int connectionCount() const;

  private:
    struct Entry {
        std::shared_ptr<TcpConnection> conn;
        std::thread thread;
        bool done = false;  // guarded by lock_
    };

    bool stopLocked();
    void acceptLoop(int listenFd);
    void runConnection(Entry* e);
    void reapFinished();
    void wake();
    // Waits until every thread has ended or the deadline passes; true when none is left.
    bool waitThreads(int ms);

    Handler onConnect_, onExecute_, onDisconnect_;
    ExceptionHandler onException_;
    std::atomic<int> listenQueue_{15};
    std::atomic<int> maxConnections_{0};
    std::atomic<int> terminateWaitTime_{5000};

    std::mutex controlLock_;  // guards: listen() and stop() against each other
    std::atomic<bool> active_{false};
    std::atomic<uint16_t> localPort_{0};
    int wakeFd_ = -1;  // eventfd: wakes the accepting thread (stop, a finished connection)
    int listenFd_ = -1;
    std::thread acceptThread_;

    mutable std::mutex lock_;  // guards: entries_, Entry::done, stopping_
    std::condition_variable threadEnded_;
    std::list<Entry> entries_;
    bool stopping_ = false;
};

}  // namespace platform
