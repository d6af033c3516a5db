#pragma once
// The listening side of one SQL gateway module: every device connection gets an item,
// optionally a challenge handshake, then request frames are read (head and body within one
// deadline), the device is looked up in the lock pool or the registry, counted, and its
// command handed to the command sets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "gateways/sql/deviceconnection.h"
#include "gateways/sql/sqlgatewayconfig.h"
#include "gateways/sql/sqlgwframe.h"
#include "gateways/sql/uidlockpool.h"
#include "link/tcpserverbase.h"
#include "platform/db/dbconnection.h"

// Runs one device command on the item's connection and replies; > 0 success.
using SqlCommandExecutor =
    std::function<int(DeviceConnection& item, platform::TcpConnection& conn, SqlgwKind kind,
                      const QString& uid, const QByteArray& body)>;

// The command sets' entry: text commands for "sqlgw", JSON commands for "dbgw".
int ExecuteDeviceCommand(DeviceConnection& item, platform::TcpConnection& conn, SqlgwKind kind,
                         const QString& uid, const QByteArray& body);

// How long a device has to answer the handshake challenge.
constexpr int kSqlgwHandshakeMs = 50000;
// The largest body a connection may send before its device is found registered.
constexpr int kSqlgwUnregMaxBody = 8 * 1024;
// A read time-out in seconds as ms for the connection (0 = none), computed without overflow
// and held to what the connection takes.
int SqlgwReadTimeoutMs(qint64 seconds);

class SqlGatewayServer : public TcpServerBase {
  public:
    SqlGatewayServer();
    ~SqlGatewayServer() override;

    void initialize() override;
    // Takes the main database's settings and sets every device of the module to no live
    // connection (on the calling thread's handle of conn). Throws platform::DbError.
    void setGzConnection(platform::DbConnection& conn, int mainid);
    // Binds ServerListIP:ServerListPort and activates; activation errors propagate.
    bool startServer(const SqlGatewayConfig& idata);
    void stopServer();

    // Cancels the device of every connection whose item has this row id: logging stops,
    // the pool entry goes, the next request is looked up again. The connections stay.
    void delclient(qint64 mainid);
    // Closes every device connection.
    void disallclient();
    int clientCount() const;
    // Open connections from an address whose device is not yet found registered.
    int unregisteredFrom(const QString& address) const;
    // Unidentified connections closed at the bound of their address.
    int refusedCount() const { return refused_.load(); }

    // Replaces the command sets (tests).
    void setCommandExecutor(SqlCommandExecutor e) { executor_ = std::move(e); }

    UidLockPool* uidLocks = nullptr;  // not owned

  protected:
    void onConnect(platform::TcpConnection& conn) override;
    void onExecute(platform::TcpConnection& conn) override;
    void onDisconnect(platform::TcpConnection& conn) override;

  private:
    struct Client {
        std::shared_ptr<DeviceConnection> item;
        std::weak_ptr<platform::TcpConnection> conn;
    };
    void handshake(platform::TcpConnection& conn, DeviceConnection& item);
    // The device's lock from the pool or after a registration check; empty when the device
    // is not registered.
    UidLock lookUp(DeviceConnection& item, const QString& uid);
    // Counts a new connection against its address; false when the address has too many.
    // Counts a new connection against its address until it identifies as a registered
    // device; at the address's bound the oldest such connection of the address is closed.
    void countUnidentified(const QString& address, uint64_t id,
                           const std::shared_ptr<platform::TcpConnection>& conn);
    void releaseUnregistered(const QString& address, uint64_t id);

    SqlGatewayConfig sqlGatewayInfo_;  // written before the server listens, read by connections
    platform::DbSettings zSettings_;
    SqlCommandExecutor executor_ = ExecuteDeviceCommand;
    mutable std::mutex clientsLock_;  // guards: clients_
    std::map<uint64_t, Client> clients_;
    mutable std::mutex unregLock_;  // guards: unregPerAddress_
    // Per address, its connections not yet identified, oldest first; no empty entry.
    std::map<QString, std::list<std::pair<uint64_t, std::weak_ptr<platform::TcpConnection>>>>
        unregPerAddress_;
    std::atomic<int> refused_{0};
};
