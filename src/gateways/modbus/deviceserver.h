#pragma once
// The gateway's server for field devices: handshake, identification against the
// registries, then the gateway polls the device as its Modbus TCP client.

#include <atomic>
#include <memory>

#include "gateways/modbus/deviceregistry.h"
#include "gateways/modbus/modbusgatewayconfig.h"
#include "gateways/modbus/pollcache.h"
#include "link/tcpserverbase.h"
#include "platform/db/dbconnection.h"

// Per connection: the device item while the device is served (null while it is held for
// approval or refused for its group).
struct DeviceConnItem : platform::ConnectionItem {
    uint64_t connId = 0;
    std::shared_ptr<ServedDevice> dev;
};

class DeviceServer : public TcpServerBase {
  public:
    DeviceServer();
    ~DeviceServer() override;

    void initialize() override;
    // Binds SlaveListIP:SlaveListPort and activates; activation errors propagate.
    bool startServer(const ModbusGatewayConfig& cfg);
    void freeResources();
    // Copies host, user, password, database, protocol and properties of the module's
    // connection.
    void setGZConnection(const platform::DbSettings& s) { mainDb_.setSettings(s); }
    // Proves the settings by opening and closing a handle on the calling thread; throws
    // DbError. Connection threads open none: the registry writer writes the rows.
    void connectGZConnection();

    std::atomic<int> slaveCliCnt{0};
    DeviceRegistry* deviceRegistry = nullptr;                // not owned
    WaitingDeviceRegistry* waitingDeviceRegistry = nullptr;  // not owned
    PollCache* pollCache = nullptr;                          // not owned

  protected:
    void onConnect(platform::TcpConnection& conn) override;
    void onExecute(platform::TcpConnection& conn) override;
    void onDisconnect(platform::TcpConnection& conn) override;

  private:
    // What a gateway frame read by identify did.
    enum class Identified {
        Served,            // a registered device of the module's group, now polled
        OtherGroup,        // a registered device of another group, not served
        AwaitingApproval,  // not registered: recorded, held for approval
        DataIgnored,       // a data frame (fid 2 or 3), accepted without action
        KeepAlive,         // a registered device's keep-alive
    };
    // Reads one gateway frame within tmo ms and acts on it; throws ConnectionEnd for a
    // keep-alive of a device that is not registered, frame errors for a bad frame.
    Identified identify(platform::TcpConnection& conn, DeviceConnItem& item, int tmo);
    // Sends every request of the device's poll copy; the exchange result of the last one.
    ExchangeResult pollPass(platform::TcpConnection& conn, DeviceConnItem& item);
    void serve(platform::TcpConnection& conn, DeviceConnItem& item, ServeMode devMode,
               int regIndex);
    // Ends a connection whose answers can no longer be trusted.
    [[noreturn]] static void endBroken(ServedDevice& dev, ExchangeStatus status);
    // Counts a connection closed for an unattributable answer; logs it once a minute per
    // address at most.
    void reportUnattributable(const platform::TcpConnection& conn);

    ModbusGatewayConfig config_;  // written before the server listens, read by connections
    platform::DbConnection mainDb_;
};
