#pragma once
// The gateway's three registries, each an in-memory pool mirrored in a table of the main
// database: registered devices (ORV_REGEDDEV), devices waiting for approval
// (ORV_UNREGEDDEV) and connected masters (ORV_MASRDEV).
//
// Lock order: a pool's lock, then an item's lock. A pool's lock covers finding and
// changing its list; the database writes of an item run under the item's lock only, so one
// slow database write does not hold every connection of the module.

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QSqlRecord>
#include <QString>

#include "gateways/modbus/orvaneinfo.h"
#include "link/iotframe.h"
#include "platform/db/dbconnection.h"

namespace platform {
class TcpConnection;
}

struct TICMDevInfo {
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

struct TMasterDevInfo {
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
class TICMDevItem {
  public:
    explicit TICMDevItem(const platform::DbSettings& db);
    // Takes over an identification (group check, changed details, state) and writes it to
    // ORV_REGEDDEV; the item's database handle on this thread is closed afterwards.
    void updatefromrawdata(const TIotModbusProtRaw& frame, platform::TcpConnection& conn);
    // The serving connection closed.
    void setoffline();
    // Offline when Lastip names the peer key, checked under the same lock as the change, so
    // that a reconnect's identification cannot come in between. False when it names another.
    bool setofflineIfLinkedTo(const QString& peerKey);
    TICMDevInfo info() const;

    QString UIDKey;           // the UID as loaded; never changes, read without the lock
    mutable std::mutex Lock;  // guards: GICMDevInfo, LinkIDThread
    TICMDevInfo GICMDevInfo;
    std::weak_ptr<platform::TcpConnection> LinkIDThread;

  private:
    void setofflineLocked();

    platform::DbConnection FGZConnection;  // the item's own connection
};

class TICMDevPool {
  public:
    // Marks this module's rows offline, then loads them. Throws DbError, or
    // std::runtime_error("item already added.") for a MAINID loaded twice.
    void LoaddevlistfromSql(platform::DbConnection& conn, int mainid, const TOrvane_Info& cfg);
    int AdditemByDT(const QSqlRecord& row, const platform::DbSettings& db, const TOrvane_Info& cfg);
    void FreeItem();
    // Index of the first device whose UID equals the frame's, -1 when none.
    int FindDevFromPoll(const TIotModbusHead& head) const;
    int SetItemByindex(int index, const TIotModbusProtRaw& frame, platform::TcpConnection& conn);
    int setItemOnline(int index, platform::TcpConnection& conn);
    int SetItemOffline(int index, platform::TcpConnection& conn);
    int UpstateBySyn(int index, const TIotModbusHead& head);
    void GetRegDevLstInfo(int& count, int& online) const;
    std::shared_ptr<TICMDevItem> item(int index) const;

  private:
    mutable std::mutex Lock;  // guards: ICMDEVLst
    std::vector<std::pair<QString, std::shared_ptr<TICMDevItem>>> ICMDEVLst;
    std::atomic<int> GRegDevCount{0};
    std::atomic<int> GOnlineRegDevCount{0};
};

// A device waiting for approval.
struct TICMUnDevItem {
    TICMDevInfo GICMDevInfo;
};

class TICMUnDevPool {
  public:
    void LoaddevlistfromSql(platform::DbConnection& conn, int mainid);
    int AdditemByDT(const QSqlRecord& row);
    void FreeItem();
    int FindDevFromPoll(const TIotModbusHead& head) const;
    // Finds the device or records it as new (a row in ORV_UNREGEDDEV); its index.
    int FindOrAddByRAWData(const TIotModbusProtRaw& frame, platform::TcpConnection& conn,
                           int parentid, platform::DbConnection& db);
    int AdditemByRAWData(const TIotModbusProtRaw& frame, platform::TcpConnection& conn,
                         int parentid, platform::DbConnection& db);
    int setItemOnline(int index);
    void GetUnRegDevLstInfo(int& count, int& online) const;

  private:
    int addLocked(const TIotModbusProtRaw& frame, platform::TcpConnection& conn, int parentid,
                  platform::DbConnection& db);

    mutable std::mutex Lock;  // guards: ICMDEVLst
    std::vector<std::pair<QString, std::unique_ptr<TICMUnDevItem>>> ICMDEVLst;
    std::atomic<int> GUnRegDevCount{0};
    std::atomic<int> GOnlineUnRegDevCount{0};
};

// A connected master.
class TMasterDevitem {
  public:
    TMasterDevitem(const platform::DbSettings& db, const TOrvane_Info& cfg);
    void setonline(const QString& key);
    void setoffline();

    std::mutex Lock;  // guards: GMasterDevInfo
    TMasterDevInfo GMasterDevInfo;
    TOrvane_Info GOrvane_Info;

  private:
    platform::DbConnection FGZConnection;
};

class TMasterDevPool {
  public:
    // Deletes this module's rows; loads nothing.
    void LoaddevlistfromSql(platform::DbConnection& conn, int mainid, const TOrvane_Info& cfg);
    void FreeItem();
    // The master of this connection goes online: a row in ORV_MASRDEV.
    void setItemOnline(platform::TcpConnection& conn, const platform::DbSettings& db);
    // Its row is deleted and the item dropped.
    void SetItemOffline(platform::TcpConnection& conn);
    int onlineCount() const { return GOnlineRegDevCount.load(); }
    void setConfig(const TOrvane_Info& cfg);

  private:
    mutable std::mutex Lock;  // guards: MasterDevPool, GOrvane_Info
    std::vector<std::pair<QString, std::shared_ptr<TMasterDevitem>>> MasterDevPool;
    std::atomic<int> GOnlineRegDevCount{0};
    TOrvane_Info GOrvane_Info;
};
