#pragma once
// Base of the gateways' TCP servers: the listen endpoint settings, the state text, the
// common commands and one thread-per-connection server whose connection handlers are
// the virtual hooks onConnect / onExecute / onDisconnect.
//
// A server is stopped (StopService or ShutdownServer) before it is destroyed, so that no
// connection thread runs one of its hooks on a half-destroyed object; destroying a running
// server is caught by an assertion in debug builds. A server whose owner holds it (and what
// its hooks use) in shared ownership sets that as its lifetime anchor: a connection thread
// that outlives a stop then keeps it alive until it has left its hooks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include <QString>
#include <QStringList>

#include "common/modulemetrics.h"
#include "platform/net/tcpserver.h"

struct TcpServerWorkInfo {
    QString listIp;  // where startService listens
    int listPort = 0;
    bool serverActive = false;
};

class TcpServerBase {
  public:
    TcpServerBase();
    virtual ~TcpServerBase();
    TcpServerBase(const TcpServerBase&) = delete;
    TcpServerBase& operator=(const TcpServerBase&) = delete;

    // What owns this server (shared): its connection threads hold it while they run, so an
    // owner that gives up waiting for them can let go and the server lives until the last
    // of them has ended. Set before the server is activated.
    void setLifetimeAnchor(std::weak_ptr<void> anchor) {
        lifetimeAnchor_ = std::move(anchor);
        hasLifetimeAnchor_ = true;
    }
    // A hold on the owner, null without an anchor or when the owner has gone.
    std::shared_ptr<void> lifetimeLease() const { return lifetimeAnchor_.lock(); }
    // Written by the owner's thread; the state text only under the state lock
    // (stateText / setStateText).
    TcpServerWorkInfo tcpipServerWorkInfo;
    std::atomic<int> ntoCount{0};  // bytes network -> object, counted by connection threads
    std::atomic<int> otnCount{0};  // bytes object -> network
    // The owning module's figures; set before the server is activated, never null.
    std::shared_ptr<metrics::ModuleMetrics> metrics = std::make_shared<metrics::ModuleMetrics>();

    virtual void initialize();
    // Listens on listIp:listPort; false (the state text says why) when that fails.
    virtual bool startService();
    // Stops listening and closes the connections (the state text says so when connection
    // threads outlived the wait); true.
    virtual bool stopService();

    // Sets the state text to the language text "msg_svr_<idata>" (2604 and 2605 take
    // msg as their argument).
    void reportServerEvent(int idata, const QString& msg);
    QString stateText() const;

    platform::TcpServer& tcpServer() { return tcpServer_; }

    // Stops listening and closing every connection, waiting for the connection threads
    // until the deadline at most. The number of threads still running then (0 = all ended);
    // with a lifetime anchor they keep the owner alive until they end.
    int stopServiceUntil(std::chrono::steady_clock::time_point deadline);

  protected:
    // Connection hooks, on the connection's own thread. An exception closes the connection.
    virtual void onConnect(platform::TcpConnection& conn);
    virtual void onExecute(platform::TcpConnection& conn);  // base: drops what arrives
    virtual void onDisconnect(platform::TcpConnection& conn);
    virtual void onException(platform::TcpConnection& conn, const std::exception& error);

    // Replaces the binding by ip:port and activates; sets serverActive. Throws
    // std::runtime_error carrying the socket error text.
    void activateServer(const QString& ip, int port);
    // Clears serverActive and deactivates; false when a connection thread outlived the
    // terminate wait time (or waitMs).
    bool deactivateServer();
    bool deactivateServer(int waitMs);
    // Stops listening, takes cfg as held (what the connection threads read) with the
    // handshake switched on, and listens on ip:port; activation errors propagate. The
    // handshake runs on every device connection, whatever the stored switch says.
    template <class Config>
    void restartWithHandshake(Config& held, const Config& cfg, const QString& ip, int port) {
        deactivateServer();
        held = cfg;
        held.slaveSersh = 1;
        tcpipServerWorkInfo.listIp = ip;
        tcpipServerWorkInfo.listPort = port;
        activateServer(ip, port);
    }
    // Deactivates and waits for the connection threads, twice the terminate wait time at
    // most (threads left then are reported by the net layer).
    void shutdownServer();
    void setStateText(const QString& text);

  private:
    mutable std::mutex stateLock_;  // guards: stateStr_
    QString stateStr_;              // the server's current state text
    platform::TcpServer tcpServer_;
    std::weak_ptr<void> lifetimeAnchor_;
    bool hasLifetimeAnchor_ = false;
};
