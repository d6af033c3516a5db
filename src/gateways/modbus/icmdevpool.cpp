#include "gateways/modbus/icmdevpool.h"

#include <stdexcept>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "platform/db/dbquery.h"
#include "platform/net/tcpconnection.h"

using platform::DbQuery;

namespace {

QString lang(const char* key) {
    return GetLangMsg(QLatin1String(key));
}

QVariant field(const QSqlRecord& r, const char* name) {
    const int i = r.indexOf(QLatin1String(name));
    return i >= 0 ? r.value(i) : QVariant();
}

// The item's own connection: opened for one write on the calling thread and closed after
// it, so that no handle outlives the write on a connection thread.
class WriteOnThisThread {
  public:
    explicit WriteOnThisThread(platform::DbConnection& c) : c_(c) { c_.connect(); }
    ~WriteOnThisThread() { c_.releaseThisThread(); }
    platform::DbConnection* operator->() { return &c_; }
    platform::DbConnection* get() { return &c_; }

  private:
    platform::DbConnection& c_;
};

// The columns both device tables share.
TICMDevInfo devInfoFromRow(const QSqlRecord& row) {
    TICMDevInfo d;
    d.MAINID = field(row, "MAINID").toLongLong();
    d.UID = RemoveBlanks(field(row, "UID").toString());
    d.DEVTYPE = field(row, "DEVTYPE").toInt();
    d.SLAVEPROT = field(row, "SLAVEPROT").toInt();
    d.DPMODE = field(row, "DPMODE").toInt();
    d.SLAVEIDS = field(row, "SLAVEIDS").toInt();
    d.SLAVEIDE = field(row, "SLAVEIDE").toInt();
    d.DEVNAME = field(row, "DEVNAME").toString();
    d.FWVER = field(row, "FWVER").toString();
    d.NETSTATE = field(row, "NETSTATE").toInt();
    return d;
}

TICMDevInfo infoFromFrame(const TIotModbusProtRaw& frame) {
    const TIotIdentInfo id = ParseIotIdentPayload(
        QByteArrayView(reinterpret_cast<const char*>(frame.rawdata), frame.Head.DataSize()));
    TICMDevInfo d;
    d.UID = frame.Head.UIDText();
    d.GRP = frame.Head.Grp();
    d.DEVTYPE = id.DEVTYPE;
    d.DEVNAME = DeviceTypeName(id.DEVTYPE);
    d.SLAVEPROT = id.SLAVEPROT;
    d.DPMODE = id.DPMODE;
    d.SLAVEIDS = id.SLAVEIDS;
    d.SLAVEIDE = id.SLAVEIDE;
    d.HostName = id.HostName;
    d.FWVER = id.Firmware;
    return d;
}

}  // namespace

QString PeerKey(const platform::TcpConnection& conn) {
    return conn.peerAddress() + QLatin1Char(':') + QString::number(conn.peerPort());
}

// ---- registered devices ----

TICMDevItem::TICMDevItem(const platform::DbSettings& db) {
    FGZConnection.setSettings(db);
}

TICMDevInfo TICMDevItem::info() const {
    std::lock_guard g(Lock);
    return GICMDevInfo;
}

void TICMDevItem::updatefromrawdata(const TIotModbusProtRaw& frame, platform::TcpConnection& conn) {
    std::lock_guard g(Lock);
    TICMDevInfo& d = GICMDevInfo;
    if (d.GRP != 0 && d.GRP != frame.Head.Grp()) {
        d.NETSTATESTR = lang("msg_reggrpnotsame");
        return;
    }
    const TICMDevInfo f = infoFromFrame(frame);
    bool changed = false;
    auto take = [&changed](auto& mine, const auto& theirs) {
        if (mine != theirs) {
            mine = theirs;
            changed = true;
        }
    };
    take(d.DEVTYPE, f.DEVTYPE);
    take(d.DEVNAME, f.DEVNAME);
    take(d.SLAVEPROT, f.SLAVEPROT);
    take(d.DPMODE, f.DPMODE);
    take(d.SLAVEIDS, f.SLAVEIDS);
    take(d.SLAVEIDE, f.SLAVEIDE);
    take(d.HostName, f.HostName);
    take(d.FWVER, f.FWVER);
    d.Lastip = PeerKey(conn);
    d.NETSTATESTR = lang("msg_regdevonline");
    LinkIDThread = conn.weak_from_this();

    WriteOnThisThread db(FGZConnection);
    DbQuery q(db.get());
    if (changed) {
        q.setSql(QStringLiteral(
            "update ORV_REGEDDEV set GRP=:GRP, DEVTYPE=:DEVTYPE, DEVTYPESTR=:DEVTYPESTR, "
            "DEVNAME=:DEVNAME, SLAVEPROT=:SLAVEPROT, DPMODE=:DPMODE, SLAVEIDS=:SLAVEIDS, "
            "SLAVEIDE=:SLAVEIDE, FWVER=:FWVER, NETSTATE=1, LUDATETIME=:LUDATETIME, "
            "STATESTR=:STATESTR, LASTIP=:LASTIP where UID=:UID"));
        q.setParam(QStringLiteral("GRP"), d.GRP);
        q.setParam(QStringLiteral("DEVTYPE"), d.DEVTYPE);
        q.setParam(QStringLiteral("DEVTYPESTR"), d.DEVNAME);
        q.setParam(QStringLiteral("DEVNAME"), d.DEVNAME);
        q.setParam(QStringLiteral("SLAVEPROT"), d.SLAVEPROT);
        q.setParam(QStringLiteral("DPMODE"), d.DPMODE);
        q.setParam(QStringLiteral("SLAVEIDS"), d.SLAVEIDS);
        q.setParam(QStringLiteral("SLAVEIDE"), d.SLAVEIDE);
        q.setParam(QStringLiteral("FWVER"), d.FWVER);
    } else {
        q.setSql(QStringLiteral(
            "update ORV_REGEDDEV set NETSTATE=1, LUDATETIME=:LUDATETIME, STATESTR=:STATESTR, "
            "LASTIP=:LASTIP where UID=:UID"));
    }
    q.setParam(QStringLiteral("LUDATETIME"), QDateTime::currentDateTime());
    q.setParam(QStringLiteral("STATESTR"), d.NETSTATESTR);
    q.setParam(QStringLiteral("LASTIP"), d.Lastip);
    q.setParam(QStringLiteral("UID"), d.UID);
    q.exec();
}

void TICMDevItem::setoffline() {
    std::lock_guard g(Lock);
    setofflineLocked();
}

bool TICMDevItem::setofflineIfLinkedTo(const QString& peerKey) {
    std::lock_guard g(Lock);
    if (GICMDevInfo.Lastip != peerKey) return false;
    setofflineLocked();
    return true;
}

void TICMDevItem::setofflineLocked() {
    LinkIDThread.reset();
    GICMDevInfo.NETSTATESTR = lang("msg_regdevoffline");
    WriteOnThisThread db(FGZConnection);
    DbQuery q(db.get());
    q.setSql(
        QStringLiteral("update ORV_REGEDDEV set NETSTATE=0, STATESTR=:STATESTR, "
                       "LUDATETIME=:LUDATETIME where UID=:UID"));
    q.setParam(QStringLiteral("STATESTR"), GICMDevInfo.NETSTATESTR);
    q.setParam(QStringLiteral("LUDATETIME"), QDateTime::currentDateTime());
    q.setParam(QStringLiteral("UID"), GICMDevInfo.UID);
    q.exec();
}

void TICMDevPool::LoaddevlistfromSql(platform::DbConnection& conn, int mainid,
                                     const TOrvane_Info& cfg) {
    DbQuery q(&conn);
    q.setSql(
        QStringLiteral("update ORV_REGEDDEV set NETSTATE=0, STATESTR=:STATESTR, "
                       "LUDATETIME=:LUDATETIME where PARENT=:PARENT"));
    q.setParam(QStringLiteral("STATESTR"), lang("msg_regdevoffline"));
    q.setParam(QStringLiteral("LUDATETIME"), QDateTime::currentDateTime());
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
    q.setSql(QStringLiteral("select * from ORV_REGEDDEV where PARENT=:PARENT order by MAINID"));
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
    const platform::DbSettings db = conn.settings();
    for (int i = 0; i < q.rowCount(); ++i) AdditemByDT(q.row(i), db, cfg);
}

int TICMDevPool::AdditemByDT(const QSqlRecord& row, const platform::DbSettings& db,
                             const TOrvane_Info& cfg) {
    std::lock_guard g(Lock);
    const qint64 mainid = field(row, "MAINID").toLongLong();
    const QString key = QString::number(mainid);
    for (const auto& [k, item] : ICMDEVLst)
        if (k == key) throw std::runtime_error("item already added.");
    auto item = std::make_shared<TICMDevItem>(db);
    TICMDevInfo& d = item->GICMDevInfo;
    d = devInfoFromRow(row);
    d.Lastip = field(row, "LASTIP").toString();
    d.GRP = cfg.SlaveGRP;
    d.NETSTATESTR = lang("msg_regdevwtcnt");
    item->UIDKey = d.UID;
    ICMDEVLst.emplace_back(key, std::move(item));
    GRegDevCount = int(ICMDEVLst.size());
    return int(ICMDEVLst.size()) - 1;
}

void TICMDevPool::FreeItem() {
    std::lock_guard g(Lock);
    ICMDEVLst.clear();
    GRegDevCount = 0;
    GOnlineRegDevCount = 0;
}

int TICMDevPool::FindDevFromPoll(const TIotModbusHead& head) const {
    const QString uid = head.UIDText();
    std::lock_guard g(Lock);
    // By the UID as loaded: an item's lock may be held by a slow write.
    for (size_t i = 0; i < ICMDEVLst.size(); ++i)
        if (ICMDEVLst[i].second->UIDKey == uid) return int(i);
    return -1;
}

std::shared_ptr<TICMDevItem> TICMDevPool::item(int index) const {
    std::lock_guard g(Lock);
    if (index < 0 || index >= int(ICMDEVLst.size())) return nullptr;
    return ICMDEVLst[size_t(index)].second;
}

int TICMDevPool::SetItemByindex(int index, const TIotModbusProtRaw& frame,
                                platform::TcpConnection& conn) {
    {
        std::lock_guard g(Lock);
        if (index < 0 || index >= int(ICMDEVLst.size())) return 0;
        if (!ICMDEVLst[size_t(index)].second) throw std::runtime_error("ICMDevItem is NULL");
    }
    // Items stay while the servers run (the pool is reloaded only at start): the write
    // runs under the item's lock alone.
    item(index)->updatefromrawdata(frame, conn);
    return 0;
}

int TICMDevPool::setItemOnline(int index, platform::TcpConnection&) {
    auto it = item(index);
    if (!it) return 0;
    {
        std::lock_guard l(it->Lock);
        it->GICMDevInfo.NETSTATESTR = lang("msg_regdevonline");
    }
    ++GOnlineRegDevCount;
    return 0;
}

int TICMDevPool::SetItemOffline(int index, platform::TcpConnection& conn) {
    auto it = item(index);
    if (!it) return 0;
    // A device that reconnected already names its new connection: it stays online.
    it->setofflineIfLinkedTo(PeerKey(conn));
    --GOnlineRegDevCount;
    return 0;
}

int TICMDevPool::UpstateBySyn(int index, const TIotModbusHead&) {
    auto it = item(index);
    if (!it) return 0;
    std::lock_guard l(it->Lock);
    it->GICMDevInfo.LastSYNDT = QDateTime::currentDateTime();
    it->GICMDevInfo.NETSTATE = 1;
    return 0;
}

void TICMDevPool::GetRegDevLstInfo(int& count, int& online) const {
    count = GRegDevCount.load();
    online = GOnlineRegDevCount.load();
}

// ---- waiting devices ----

void TICMUnDevPool::LoaddevlistfromSql(platform::DbConnection& conn, int mainid) {
    DbQuery q(&conn);
    q.setSql(QStringLiteral("select * from ORV_UNREGEDDEV where PARENT=:PARENT order by MAINID"));
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
    for (int i = 0; i < q.rowCount(); ++i) AdditemByDT(q.row(i));
}

int TICMUnDevPool::AdditemByDT(const QSqlRecord& row) {
    std::lock_guard g(Lock);
    const QString key = QString::number(field(row, "MAINID").toLongLong());
    for (const auto& [k, item] : ICMDEVLst)
        if (k == key) throw std::runtime_error("item already added.");
    auto item = std::make_unique<TICMUnDevItem>();
    TICMDevInfo& d = item->GICMDevInfo;
    d = devInfoFromRow(row);
    d.GRP = field(row, "GRP").toInt();
    d.HostName = field(row, "HOSTNAME").toString();
    ICMDEVLst.emplace_back(key, std::move(item));
    GUnRegDevCount = int(ICMDEVLst.size());
    return int(ICMDEVLst.size()) - 1;
}

void TICMUnDevPool::FreeItem() {
    std::lock_guard g(Lock);
    ICMDEVLst.clear();
    GUnRegDevCount = 0;
    GOnlineUnRegDevCount = 0;
}

int TICMUnDevPool::FindDevFromPoll(const TIotModbusHead& head) const {
    const QString uid = head.UIDText();
    std::lock_guard g(Lock);
    for (size_t i = 0; i < ICMDEVLst.size(); ++i)
        if (ICMDEVLst[i].second->GICMDevInfo.UID == uid) return int(i);
    return -1;
}

int TICMUnDevPool::FindOrAddByRAWData(const TIotModbusProtRaw& frame, platform::TcpConnection& conn,
                                      int parentid, platform::DbConnection& db) {
    // The handle is opened before the pool's lock is taken: an unreachable database must
    // not hold the other connections at the lock.
    db.database();
    const QString uid = frame.Head.UIDText();
    std::lock_guard g(Lock);
    for (size_t i = 0; i < ICMDEVLst.size(); ++i)
        if (ICMDEVLst[i].second->GICMDevInfo.UID == uid) return int(i);
    // Find and insert under one lock: two connections of a new device insert one row.
    return addLocked(frame, conn, parentid, db);
}

int TICMUnDevPool::AdditemByRAWData(const TIotModbusProtRaw& frame, platform::TcpConnection& conn,
                                    int parentid, platform::DbConnection& db) {
    db.database();
    std::lock_guard g(Lock);
    return addLocked(frame, conn, parentid, db);
}

int TICMUnDevPool::addLocked(const TIotModbusProtRaw& frame, platform::TcpConnection& conn,
                             int parentid, platform::DbConnection& db) {
    auto item = std::make_unique<TICMUnDevItem>();
    TICMDevInfo& d = item->GICMDevInfo;
    d = infoFromFrame(frame);
    d.NETSTATE = 1;
    d.NETSTATESTR = QStringLiteral("上线");
    d.Lastip = PeerKey(conn);
    DbQuery q(&db);
    q.setSql(QStringLiteral(
        "insert into ORV_UNREGEDDEV (UID, GRP, DEVTYPE, DEVTYPESTR, DEVNAME, SLAVEPROT, DPMODE, "
        "SLAVEIDS, SLAVEIDE, FWVER, NETSTATE, PARENT, LUDATETIME, STATESTR, HOSTNAME, LASTIP) "
        "values (:UID, :GRP, :DEVTYPE, :DEVTYPESTR, :DEVNAME, :SLAVEPROT, :DPMODE, :SLAVEIDS, "
        ":SLAVEIDE, :FWVER, 1, :PARENT, :LUDATETIME, :STATESTR, :HOSTNAME, :LASTIP)"));
    q.setParam(QStringLiteral("UID"), d.UID);
    q.setParam(QStringLiteral("GRP"), d.GRP);
    q.setParam(QStringLiteral("DEVTYPE"), d.DEVTYPE);
    q.setParam(QStringLiteral("DEVTYPESTR"), d.DEVNAME);
    q.setParam(QStringLiteral("DEVNAME"), d.DEVNAME);
    q.setParam(QStringLiteral("SLAVEPROT"), d.SLAVEPROT);
    q.setParam(QStringLiteral("DPMODE"), d.DPMODE);
    q.setParam(QStringLiteral("SLAVEIDS"), d.SLAVEIDS);
    q.setParam(QStringLiteral("SLAVEIDE"), d.SLAVEIDE);
    q.setParam(QStringLiteral("FWVER"), d.FWVER);
    q.setParam(QStringLiteral("PARENT"), parentid);
    q.setParam(QStringLiteral("LUDATETIME"), QDateTime::currentDateTime());
    q.setParam(QStringLiteral("STATESTR"), d.NETSTATESTR);
    q.setParam(QStringLiteral("HOSTNAME"), d.HostName);
    q.setParam(QStringLiteral("LASTIP"), d.Lastip);
    q.exec();
    q.setSql(
        QStringLiteral("select MAINID from ORV_UNREGEDDEV where UID=:UID and PARENT=:PARENT "
                       "order by MAINID"));
    q.setParam(QStringLiteral("UID"), d.UID);
    q.setParam(QStringLiteral("PARENT"), parentid);
    q.exec();
    d.MAINID = q.rowCount() > 0 ? q.value(0, QStringLiteral("MAINID")).toLongLong() : 0;
    ICMDEVLst.emplace_back(QString::number(d.MAINID), std::move(item));
    GUnRegDevCount = int(ICMDEVLst.size());
    return int(ICMDEVLst.size()) - 1;
}

int TICMUnDevPool::setItemOnline(int index) {
    std::lock_guard g(Lock);
    if (index < 0 || index >= int(ICMDEVLst.size())) return 0;
    if (!ICMDEVLst[size_t(index)].second) throw std::runtime_error("ICMUnRegDevItem is NULL");
    ICMDEVLst[size_t(index)].second->GICMDevInfo.NETSTATESTR = lang("msg_regdevonline");
    ++GOnlineUnRegDevCount;
    return 0;
}

void TICMUnDevPool::GetUnRegDevLstInfo(int& count, int& online) const {
    count = GUnRegDevCount.load();
    online = GOnlineUnRegDevCount.load();
}

// ---- masters ----

TMasterDevitem::TMasterDevitem(const platform::DbSettings& db, const TOrvane_Info& cfg)
    : GOrvane_Info(cfg) {
    FGZConnection.setSettings(db);
}

void TMasterDevitem::setonline(const QString& key) {
    std::lock_guard g(Lock);
    GMasterDevInfo.LASTIP = key;
    GMasterDevInfo.STATESTR = lang("msg_regdevonline");
    GMasterDevInfo.NETSTATE = 1;
    WriteOnThisThread db(FGZConnection);
    DbQuery q(db.get());
    q.setSql(
        QStringLiteral("insert into ORV_MASRDEV (NETSTATE, PARENT, LUDATETIME, STATESTR, "
                       "LASTIP) values (1, :PARENT, :LUDATETIME, :STATESTR, :LASTIP)"));
    q.setParam(QStringLiteral("PARENT"), GOrvane_Info.Mainid);
    q.setParam(QStringLiteral("LUDATETIME"), QDateTime::currentDateTime());
    q.setParam(QStringLiteral("STATESTR"), GMasterDevInfo.STATESTR);
    q.setParam(QStringLiteral("LASTIP"), key);
    q.exec();
}

void TMasterDevitem::setoffline() {
    std::lock_guard g(Lock);
    GMasterDevInfo.STATESTR = lang("msg_regdevoffline");
    GMasterDevInfo.NETSTATE = 0;
    WriteOnThisThread db(FGZConnection);
    DbQuery q(db.get());
    q.setSql(QStringLiteral("delete from ORV_MASRDEV where LASTIP=:LASTIP and PARENT=:PARENT"));
    q.setParam(QStringLiteral("LASTIP"), GMasterDevInfo.LASTIP);
    q.setParam(QStringLiteral("PARENT"), GOrvane_Info.Mainid);
    q.exec();
}

void TMasterDevPool::LoaddevlistfromSql(platform::DbConnection& conn, int mainid,
                                        const TOrvane_Info& cfg) {
    setConfig(cfg);
    DbQuery q(&conn);
    q.setSql(QStringLiteral("delete from ORV_MASRDEV where PARENT=:PARENT"));
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
}

void TMasterDevPool::FreeItem() {
    std::lock_guard g(Lock);
    MasterDevPool.clear();
    GOnlineRegDevCount = 0;
}

void TMasterDevPool::setConfig(const TOrvane_Info& cfg) {
    std::lock_guard g(Lock);
    GOrvane_Info = cfg;
}

void TMasterDevPool::setItemOnline(platform::TcpConnection& conn, const platform::DbSettings& db) {
    const QString key = PeerKey(conn);
    std::shared_ptr<TMasterDevitem> item;
    {
        std::lock_guard g(Lock);
        for (const auto& [k, it] : MasterDevPool)
            if (k == key) item = it;
        if (!item) {
            item = std::make_shared<TMasterDevitem>(db, GOrvane_Info);
            MasterDevPool.emplace_back(key, item);
        }
        ++GOnlineRegDevCount;
    }
    item->setonline(key);
}

void TMasterDevPool::SetItemOffline(platform::TcpConnection& conn) {
    const QString key = PeerKey(conn);
    std::shared_ptr<TMasterDevitem> item;
    {
        std::lock_guard g(Lock);
        for (auto it = MasterDevPool.begin(); it != MasterDevPool.end(); ++it)
            if (it->first == key) {
                item = it->second;
                MasterDevPool.erase(it);
                --GOnlineRegDevCount;
                break;
            }
    }
    if (item) item->setoffline();
}
