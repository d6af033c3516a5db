#pragma once
// The gateway's server for field devices: handshake, identification against the
// registries, then the gateway polls the device as its Modbus TCP client.

#include <atomic>
#include <memory>

#include "gateways/modbus/icmdevpool.h"
#include "gateways/modbus/orvaneinfo.h"
#include "gateways/modbus/queryslaveclass.h"
#include "link/tcpserverbase.h"
#include "platform/db/dbconnection.h"

// Per connection: the device item while the device is served (null while it is held for
// approval or refused for its group).
struct TSlaveConnItem : platform::ConnectionItem {
    uint64_t connId = 0;
    std::shared_ptr<TThdevItem> dev;
};

class TServer_Slave : public TcpServerBase {
  public:
    TServer_Slave();
    ~TServer_Slave() override;

    void initself() override;
    // Binds SlaveListIP:SlaveListPort and activates; activation errors propagate.
    bool StartSlaveServer(const TOrvane_Info& cfg);
    void freeself();
    // Copies host, user, password, database, protocol and properties of the module's
    // connection.
    void setGZConnection(const platform::DbSettings& s) { FGZConnection.setSettings(s); }
    // Proves the settings by opening and closing a handle on the calling thread; throws
    // DbError. Connection threads open none: the registry writer writes the rows.
    void connectGZConnection();

    std::atomic<int> SlaveCliCnt{0};
    TICMDevPool* REGEDDevPool = nullptr;      // not owned
    TICMUnDevPool* UnREGEDDevPool = nullptr;  // not owned
    TQuerySlaveService* SlaveQSS = nullptr;   // not owned

  protected:
    void OnConnect(platform::TcpConnection& conn) override;
    void OnExecute(platform::TcpConnection& conn) override;
    void OnDisconnect(platform::TcpConnection& conn) override;

  private:
    // Reads one gateway frame within tmo ms and acts on it; negative fails the connection.
    int identify(platform::TcpConnection& conn, TSlaveConnItem& item, int tmo);
    // Sends every request of the device's poll copy; the read result of the last one.
    int pollPass(platform::TcpConnection& conn, TSlaveConnItem& item);
    void serve(platform::TcpConnection& conn, TSlaveConnItem& item, int devMode, int regIndex);

    TOrvane_Info GOrvane_Info;  // written before the server listens, read by connections
    platform::DbConnection FGZConnection;
};
