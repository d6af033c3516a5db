#pragma once
// The gateway's three registries, each an in-memory pool mirrored in a table of the main
// database: registered devices (ORV_REGEDDEV), devices waiting for approval
// (ORV_UNREGEDDEV) and connected masters (ORV_MASRDEV).
//
// Lock order: a pool's lock, then an item's lock, then the registry writer's queue. A
// pool's lock covers finding and changing its list, an item's lock its state; the rows are
// written by the module's registry writer (registrywriter.h), to which a change is handed
// under the lock that ordered it, so no lock is ever held while the database works. The
// writer must be stopped before a pool it writes for is freed.

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QSqlRecord>
#include <QString>

#include "gateways/modbus/modbusgatewayconfig.h"
#include "gateways/modbus/registrywriter.h"
#include "link/iotframe.h"
#include "platform/db/dbconnection.h"

namespace platform {
class TcpConnection;
}

struct DeviceRecord {
    qint64 MAINID = 0;
    QString UID;
    int GRP = 0;
    int DEVTYPE = 0;
    int SLAVEPROT = 0;
    int DPMODE = 0;
    int SLAVEIDS = 0;
    int SLAVEIDE = 0;
    QString DEVNAME;
    QString HostName;
    QString FWVER;
    int NETSTATE = 0;
    QString NETSTATESTR;
    QDateTime LastSYNDT;
    QString Lastip;
};

struct MasterRecord {
    qint64 MAINID = 0;
    int NETSTATE = 0;
    int PARENT = 0;
    QDateTime LUDATETIME;
    QString STATESTR;
    int CLCMODE = 0;
    QString LASTIP;
    QString MASTERMEMO;
    QString NETSTATESTR;
};

// "address:port" of a connection's peer: the key of a master, the Lastip of a device.
QString PeerKey(const platform::TcpConnection& conn);

// A registered device.
class RegisteredDevice : public std::enable_shared_from_this<RegisteredDevice> {
  public:
    explicit RegisteredDevice(std::shared_ptr<RegistryRowWriter> writer);
    // Takes over an identification (group check, changed details, state) and hands the
    // ORV_REGEDDEV update to the writer.
    void updatefromrawdata(const IotFrame& frame, platform::TcpConnection& conn);
    // The serving connection closed.
    void setoffline();
    // Offline when Lastip names the peer key, checked under the same lock as the change, so
    // that a reconnect's identification cannot come in between. False when it names another.
    bool setofflineIfLinkedTo(const QString& peerKey);
    DeviceRecord info() const;

    QString UIDKey;           // the UID as loaded; never changes, read without the lock
    mutable std::mutex Lock;  // guards: GICMDevInfo, LinkIDThread, DetailsPosted, DetailsStored
    DeviceRecord GICMDevInfo;
    std::weak_ptr<platform::TcpConnection> LinkIDThread;
    // Updates of the device's details handed to the writer, and the last of them that was
    // written: while one is missing, the next identification writes the details again.
    uint64_t DetailsPosted = 0;
    uint64_t DetailsStored = 0;

  private:
    void setofflineLocked();
    void post(RegistryRowWriter::Change change);

    const std::shared_ptr<RegistryRowWriter> Writer;  // null: rows are not written
};

class DeviceRegistry {
  public:
    // The writer of the items loaded from now on.
    void setWriter(std::shared_ptr<RegistryRowWriter> writer);
    // Marks this module's rows offline, then loads them. Throws DbError, or
    // std::runtime_error("item already added.") for a MAINID loaded twice.
    void LoaddevlistfromSql(platform::DbConnection& conn, int mainid,
                            const ModbusGatewayConfig& cfg);
    int AdditemByDT(const QSqlRecord& row, const ModbusGatewayConfig& cfg);
    void FreeItem();
    // Index of the first device whose UID equals the frame's, -1 when none.
    int FindDevFromPoll(const IotFrameHead& head) const;
    int SetItemByindex(int index, const IotFrame& frame, platform::TcpConnection& conn);
    int setItemOnline(int index, platform::TcpConnection& conn);
    int SetItemOffline(int index, platform::TcpConnection& conn);
    int UpstateBySyn(int index, const IotFrameHead& head);
    void GetRegDevLstInfo(int& count, int& online) const;
    std::shared_ptr<RegisteredDevice> item(int index) const;

  private:
    mutable std::mutex Lock;  // guards: ICMDEVLst, Writer
    std::vector<std::pair<QString, std::shared_ptr<RegisteredDevice>>> ICMDEVLst;
    std::shared_ptr<RegistryRowWriter> Writer;
    std::atomic<int> GRegDevCount{0};
    std::atomic<int> GOnlineRegDevCount{0};
};

// A device waiting for approval.
struct WaitingDevice {
    DeviceRecord GICMDevInfo;
};

class WaitingDeviceRegistry {
  public:
    static constexpr int kDefaultLimit = 10000;

    void setWriter(std::shared_ptr<RegistryRowWriter> writer);
    // The most devices the pool (and so ORV_UNREGEDDEV for the module) holds; below 1 the
    // default.
    void setLimit(int rows);
    // Loads the module's rows up to the limit.
    void LoaddevlistfromSql(platform::DbConnection& conn, int mainid);
    // -1 when the pool is full (logged once).
    int AdditemByDT(const QSqlRecord& row);
    void FreeItem();
    int FindDevFromPoll(const IotFrameHead& head) const;
    // Finds the device or records it as new (the ORV_UNREGEDDEV row goes to the writer, which
    // fills in MAINID once it is written); its index, -1 when the pool is full (logged once).
    int FindOrAddByRAWData(const IotFrame& frame, platform::TcpConnection& conn, int parentid);
    int AdditemByRAWData(const IotFrame& frame, platform::TcpConnection& conn, int parentid);
    int setItemOnline(int index);
    void GetUnRegDevLstInfo(int& count, int& online) const;
    DeviceRecord info(int index) const;

  private:
    int addLocked(const IotFrame& frame, platform::TcpConnection& conn, int parentid);
    bool fullLocked();

    mutable std::mutex Lock;  // guards: ICMDEVLst, Writer, Limit, FullLogged
    std::vector<std::pair<QString, std::unique_ptr<WaitingDevice>>> ICMDEVLst;
    std::shared_ptr<RegistryRowWriter> Writer;
    size_t Limit = kDefaultLimit;
    bool FullLogged = false;
    std::atomic<int> GUnRegDevCount{0};
    std::atomic<int> GOnlineUnRegDevCount{0};
};

// A connected master.
class ConnectedMaster {
  public:
    ConnectedMaster(std::shared_ptr<RegistryRowWriter> writer, const ModbusGatewayConfig& cfg);
    // The ORV_MASRDEV insert or delete goes to the writer.
    void setonline(const QString& key);
    void setoffline();

    std::mutex Lock;  // guards: GMasterDevInfo
    MasterRecord GMasterDevInfo;
    ModbusGatewayConfig GOrvane_Info;

  private:
    const std::shared_ptr<RegistryRowWriter> Writer;
};

class MasterRegistry {
  public:
    // Deletes this module's rows; loads nothing.
    void LoaddevlistfromSql(platform::DbConnection& conn, int mainid,
                            const ModbusGatewayConfig& cfg);
    void FreeItem();
    void setWriter(std::shared_ptr<RegistryRowWriter> writer);
    // The master of this connection goes online: a row in ORV_MASRDEV.
    void setItemOnline(platform::TcpConnection& conn);
    // Its row is deleted and the item dropped.
    void SetItemOffline(platform::TcpConnection& conn);
    int onlineCount() const { return GOnlineRegDevCount.load(); }
    void setConfig(const ModbusGatewayConfig& cfg);

  private:
    mutable std::mutex Lock;  // guards: MasterDevPool, GOrvane_Info, Writer
    std::vector<std::pair<QString, std::shared_ptr<ConnectedMaster>>> MasterDevPool;
    std::shared_ptr<RegistryRowWriter> Writer;
    std::atomic<int> GOnlineRegDevCount{0};
    ModbusGatewayConfig GOrvane_Info;
};
