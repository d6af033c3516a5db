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
    qint64 mainid = 0;
    QString uid;
    int grp = 0;
    int devtype = 0;
    int slaveprot = 0;
    int dpmode = 0;
    int slaveids = 0;
    int slaveide = 0;
    QString devname;
    QString hostName;
    QString fwver;
    int netstate = 0;
    QString netstatestr;
    QDateTime lastSyndt;
    QString lastip;
};

struct MasterRecord {
    qint64 mainid = 0;
    int netstate = 0;
    int parent = 0;
    QDateTime ludatetime;
    QString statestr;
    int clcmode = 0;
    QString lastip;
    QString mastermemo;
    QString netstatestr;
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

    QString uidKey;           // the UID as loaded; never changes, read without the lock
    mutable std::mutex lock;  // guards: icmDevInfo, linkIdThread, detailsPosted, detailsStored
    DeviceRecord icmDevInfo;
    std::weak_ptr<platform::TcpConnection> linkIdThread;
    // Updates of the device's details handed to the writer, and the last of them that was
    // written: while one is missing, the next identification writes the details again.
    uint64_t detailsPosted = 0;
    uint64_t detailsStored = 0;

  private:
    void setofflineLocked();
    void post(RegistryRowWriter::Change change);

    const std::shared_ptr<RegistryRowWriter> writer_;  // null: rows are not written
};

class DeviceRegistry {
  public:
    // The writer of the items loaded from now on.
    void setWriter(std::shared_ptr<RegistryRowWriter> writer);
    // Marks this module's rows offline, then loads them. Throws DbError, or
    // std::runtime_error("item already added.") for a MAINID loaded twice.
    void loaddevlistfromSql(platform::DbConnection& conn, int mainid,
                            const ModbusGatewayConfig& cfg);
    int additemByDt(const QSqlRecord& row, const ModbusGatewayConfig& cfg);
    void freeItem();
    // Index of the first device whose UID equals the frame's, -1 when none.
    int findDevFromPoll(const IotFrameHead& head) const;
    int setItemByindex(int index, const IotFrame& frame, platform::TcpConnection& conn);
    int setItemOnline(int index, platform::TcpConnection& conn);
    int setItemOffline(int index, platform::TcpConnection& conn);
    int upstateBySyn(int index, const IotFrameHead& head);
    void getRegDevLstInfo(int& count, int& online) const;
    std::shared_ptr<RegisteredDevice> item(int index) const;

  private:
    mutable std::mutex lock_;  // guards: devices_, Writer
    std::vector<std::pair<QString, std::shared_ptr<RegisteredDevice>>> devices_;
    std::shared_ptr<RegistryRowWriter> writer_;
    std::atomic<int> regDevCount_{0};
    std::atomic<int> onlineRegDevCount_{0};
};

// A device waiting for approval.
struct WaitingDevice {
    DeviceRecord icmDevInfo;
};

class WaitingDeviceRegistry {
  public:
    static constexpr int kDefaultLimit = 10000;

    void setWriter(std::shared_ptr<RegistryRowWriter> writer);
    // The most devices the pool (and so ORV_UNREGEDDEV for the module) holds; below 1 the
    // default.
    void setLimit(int rows);
    // Loads the module's rows up to the limit.
    void loaddevlistfromSql(platform::DbConnection& conn, int mainid);
    // -1 when the pool is full (logged once).
    int additemByDt(const QSqlRecord& row);
    void freeItem();
    int findDevFromPoll(const IotFrameHead& head) const;
    // Finds the device or records it as new (the ORV_UNREGEDDEV row goes to the writer, which
    // fills in MAINID once it is written); its index, -1 when the pool is full (logged once).
    int findOrAddByRawData(const IotFrame& frame, platform::TcpConnection& conn, int parentid);
    int additemByRawData(const IotFrame& frame, platform::TcpConnection& conn, int parentid);
    int setItemOnline(int index);
    void getUnRegDevLstInfo(int& count, int& online) const;
    DeviceRecord info(int index) const;

  private:
    int addLocked(const IotFrame& frame, platform::TcpConnection& conn, int parentid);
    bool fullLocked();

    mutable std::mutex lock_;  // guards: devices_, Writer, Limit, fullLogged_
    std::vector<std::pair<QString, std::unique_ptr<WaitingDevice>>> devices_;
    std::shared_ptr<RegistryRowWriter> writer_;
    size_t limit_ = kDefaultLimit;
    bool fullLogged_ = false;
    std::atomic<int> unRegDevCount_{0};
    std::atomic<int> onlineUnRegDevCount_{0};
};

// A connected master.
class ConnectedMaster {
  public:
    ConnectedMaster(std::shared_ptr<RegistryRowWriter> writer, const ModbusGatewayConfig& cfg);
    // The ORV_MASRDEV insert or delete goes to the writer.
    void setonline(const QString& key);
    void setoffline();

    std::mutex lock;  // guards: masterDevInfo
    MasterRecord masterDevInfo;
    ModbusGatewayConfig config;

  private:
    const std::shared_ptr<RegistryRowWriter> writer_;
};

class MasterRegistry {
  public:
    // Deletes this module's rows; loads nothing.
    void loaddevlistfromSql(platform::DbConnection& conn, int mainid,
                            const ModbusGatewayConfig& cfg);
    void freeItem();
    void setWriter(std::shared_ptr<RegistryRowWriter> writer);
    // The master of this connection goes online: a row in ORV_MASRDEV.
    void setItemOnline(platform::TcpConnection& conn);
    // Its row is deleted and the item dropped.
    void setItemOffline(platform::TcpConnection& conn);
    int onlineCount() const { return onlineRegDevCount_.load(); }
    void setConfig(const ModbusGatewayConfig& cfg);

  private:
    mutable std::mutex lock_;  // guards: masters_, config_, Writer
    std::vector<std::pair<QString, std::shared_ptr<ConnectedMaster>>> masters_;
    std::shared_ptr<RegistryRowWriter> writer_;
    std::atomic<int> onlineRegDevCount_{0};
    ModbusGatewayConfig config_;
};
