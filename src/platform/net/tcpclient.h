#pragma once
// The client side of a TCP connection: resolving and connecting within a deadline that
// another thread can cut short. The connected socket is a TcpConnection, so reads, writes
// and close work as on the servers' connections.

#include <atomic>
#include <memory>

#include <QString>

#include "platform/net/tcpconnection.h"

namespace platform {

// The connect did not complete within its time-out.
class ConnectTimeout : public NetError {
  public:
    ConnectTimeout() : NetError("Connect timed out.") {}
};

// cancel() was called.
class ConnectCancelled : public NetError {
  public:
    ConnectCancelled() : NetError("Connect cancelled.") {}
};

class TcpConnector {
  public:
    // Throws NetError when no wake descriptor can be made.
    TcpConnector();
    ~TcpConnector();
    TcpConnector(const TcpConnector&) = delete;
    TcpConnector& operator=(const TcpConnector&) = delete;

    // Resolves host (an address or a name) and connects to the first of its addresses that
    // accepts, all within timeoutMs (0 or less: no limit). Throws ConnectTimeout,
    // ConnectCancelled or NetError with the system's text.
    std::shared_ptr<TcpConnection> connect(const QString& host, quint16 port, int timeoutMs);

    // Any thread, never blocks: ends a connect in progress, and makes every later one fail,
    // until reset().
    void cancel();
    void reset();
    bool cancelled() const { return cancelled_.load(); }

  private:
    int cancelFd_ = -1;  // eventfd, readable while cancelled
    std::atomic<bool> cancelled_{false};
};

}  // namespace platform
