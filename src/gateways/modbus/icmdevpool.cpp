/*
 * Keeps the in-memory pools of registered devices, devices waiting for approval and connected
 * masters. Each state change becomes SQL statements handed to the registry writer under the lock
 * that made the change. Only start-up loading runs SQL directly, on the connection it is given.
 * Connections keep indexes into the device pools, so the registered pool drops items only in
 * FreeItem. Masters are keyed by peer address and port and are removed from their pool when they
 * disconnect. Atomic counters hold the totals the status calls read.
 */
#include "gateways/modbus/icmdevpool.h"

#include <algorithm>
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

// A missing column gives an invalid QVariant, which reads as 0 or an empty string, so an absent
// column never throws.
QVariant field(const QSqlRecord& r, const char* name) {
    const int i = r.indexOf(QLatin1String(name));
    return i >= 0 ? r.value(i) : QVariant();
}

using Statement = TRegistryWriter::Statement;

// The columns both device tables share.
TICMDevInfo devInfoFromRow(const QSqlRecord& row) {
    // Blanks are removed from UID. Group, Lastip and HostName are left unset, and each caller
    // fills them from its own source.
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
    // The payload is the frame's DataSize bytes. The device's name is its type's name, not a name
    // the device sends. MAINID, NETSTATE and Lastip stay 0 or empty.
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
    // Address and port joined by a colon, so a reconnect from a new port gives a different key.
    return conn.peerAddress() + QLatin1Char(':') + QString::number(conn.peerPort());
}

// ---- registered devices ----

TICMDevItem::TICMDevItem(std::shared_ptr<TRegistryWriter> writer) : Writer(std::move(writer)) {}

void TICMDevItem::post(TRegistryWriter::Change change) {
    // Without a writer the change is dropped: memory changes but no row is written.
    if (Writer) Writer->post(std::move(change));
}

TICMDevInfo TICMDevItem::info() const {
    std::lock_guard g(Lock);
    return GICMDevInfo;
}

void TICMDevItem::updatefromrawdata(const TIotModbusProtRaw& frame, platform::TcpConnection& conn) {
    std::lock_guard g(Lock);
    TICMDevInfo& d = GICMDevInfo;
    // A device whose stored group is set and differs gets only the group-mismatch state text, with
    // no change to details, Lastip, link or row. AdditemByDT stores the configured group, so with
    // a group of 0 every group passes.
    if (d.GRP != 0 && d.GRP != frame.Head.Grp()) {
        d.NETSTATESTR = lang("msg_reggrpnotsame");
        return;
    }
    const TICMDevInfo f = infoFromFrame(frame);
    bool changed = false;
    // take copies a field only when it differs, and records that something changed.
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
    // Lastip and the link are set on every identification, so setofflineIfLinkedTo later knows
    // which peer serves the device.
    d.Lastip = PeerKey(conn);
    d.NETSTATESTR = lang("msg_regdevonline");
    LinkIDThread = conn.weak_from_this();

    // Details whose update failed (a lock time-out) are written with this one.
    changed = changed || DetailsStored < DetailsPosted;
    // Handed over under the item's lock: the writer gets this device's changes in order.
    Statement st;
    std::function<void(const QVariant&)> written;
    if (changed) {
        // Example: Posted is 3 and Stored is 2 because the write for 3 failed. An identification
        // without changes still writes the details, as number 4, and once that write succeeds
        // Stored becomes 4.
        const uint64_t mine = ++DetailsPosted;
        // The callback holds only a weak reference, so a write that finishes after the item is
        // freed changes nothing. max keeps Stored from going back when callbacks finish out of
        // order.
        written = [self = weak_from_this(), mine](const QVariant&) {
            if (auto item = self.lock()) {
                std::lock_guard l(item->Lock);
                item->DetailsStored = std::max(item->DetailsStored, mine);
            }
        };
        // The row is matched by UID, not MAINID. GRP is the group held in memory, and DEVTYPESTR
        // and DEVNAME both take the type's name.
        st.sql = QStringLiteral(
            "update ORV_REGEDDEV set GRP=:GRP, DEVTYPE=:DEVTYPE, DEVTYPESTR=:DEVTYPESTR, "
            "DEVNAME=:DEVNAME, SLAVEPROT=:SLAVEPROT, DPMODE=:DPMODE, SLAVEIDS=:SLAVEIDS, "
            "SLAVEIDE=:SLAVEIDE, FWVER=:FWVER, NETSTATE=1, LUDATETIME=:LUDATETIME, "
            "STATESTR=:STATESTR, LASTIP=:LASTIP where UID=:UID");
        st.params = {{QStringLiteral("GRP"), d.GRP},
                     {QStringLiteral("DEVTYPE"), d.DEVTYPE},
                     {QStringLiteral("DEVTYPESTR"), d.DEVNAME},
                     {QStringLiteral("DEVNAME"), d.DEVNAME},
                     {QStringLiteral("SLAVEPROT"), d.SLAVEPROT},
                     {QStringLiteral("DPMODE"), d.DPMODE},
                     {QStringLiteral("SLAVEIDS"), d.SLAVEIDS},
                     {QStringLiteral("SLAVEIDE"), d.SLAVEIDE},
                     {QStringLiteral("FWVER"), d.FWVER}};
    } else {
        st.sql = QStringLiteral(
            "update ORV_REGEDDEV set NETSTATE=1, LUDATETIME=:LUDATETIME, STATESTR=:STATESTR, "
            "LASTIP=:LASTIP where UID=:UID");
    }
    // Both statements end with the same four parameters, appended after either branch.
    st.params.emplace_back(QStringLiteral("LUDATETIME"), QDateTime::currentDateTime());
    st.params.emplace_back(QStringLiteral("STATESTR"), d.NETSTATESTR);
    st.params.emplace_back(QStringLiteral("LASTIP"), d.Lastip);
    st.params.emplace_back(QStringLiteral("UID"), d.UID);
    post({QStringLiteral("ORV_REGEDDEV online UID=%1 LASTIP=%2").arg(d.UID, d.Lastip),
          {std::move(st)},
          std::move(written)});
}

void TICMDevItem::setoffline() {
    std::lock_guard g(Lock);
    setofflineLocked();
}

bool TICMDevItem::setofflineIfLinkedTo(const QString& peerKey) {
    std::lock_guard g(Lock);
    // Lastip naming another peer means the device identified on a newer connection, so it is left
    // online.
    if (GICMDevInfo.Lastip != peerKey) return false;
    setofflineLocked();
    return true;
}

void TICMDevItem::setofflineLocked() {
    // Clearing the link and posting under the item's lock keeps this offline row in order with the
    // device's identification updates.
    LinkIDThread.reset();
    GICMDevInfo.NETSTATESTR = lang("msg_regdevoffline");
    Statement st;
    st.sql = QStringLiteral(
        "update ORV_REGEDDEV set NETSTATE=0, STATESTR=:STATESTR, LUDATETIME=:LUDATETIME "
        "where UID=:UID");
    st.params = {{QStringLiteral("STATESTR"), GICMDevInfo.NETSTATESTR},
                 {QStringLiteral("LUDATETIME"), QDateTime::currentDateTime()},
                 {QStringLiteral("UID"), GICMDevInfo.UID}};
    post({QStringLiteral("ORV_REGEDDEV offline UID=%1").arg(GICMDevInfo.UID), {std::move(st)}, {}});
}

void TICMDevPool::setWriter(std::shared_ptr<TRegistryWriter> writer) {
    std::lock_guard g(Lock);
    Writer = std::move(writer);
}

void TICMDevPool::LoaddevlistfromSql(platform::DbConnection& conn, int mainid,
                                     const TOrvane_Info& cfg) {
    DbQuery q(&conn);
    // Every row of the module is marked offline before the load, so no row stays online from an
    // earlier run. Ordering by MAINID makes the indexes follow MAINID.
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
    // A duplicate MAINID throws out of the loop; the rows before it stay loaded.
    for (int i = 0; i < q.rowCount(); ++i) AdditemByDT(q.row(i), cfg);
}

int TICMDevPool::AdditemByDT(const QSqlRecord& row, const TOrvane_Info& cfg) {
    std::lock_guard g(Lock);
    const qint64 mainid = field(row, "MAINID").toLongLong();
    const QString key = QString::number(mainid);
    // The key is the MAINID as text, and a repeat throws before anything is added.
    for (const auto& [k, item] : ICMDEVLst)
        if (k == key) throw std::runtime_error("item already added.");
    // The item gets the writer as it is now; a later setWriter does not reach it.
    auto item = std::make_shared<TICMDevItem>(Writer);
    TICMDevInfo& d = item->GICMDevInfo;
    d = devInfoFromRow(row);
    d.Lastip = field(row, "LASTIP").toString();
    // The group comes from the configuration, not the row. The state text is the msg_regdevwtcnt
    // message until the device identifies.
    d.GRP = cfg.SlaveGRP;
    d.NETSTATESTR = lang("msg_regdevwtcnt");
    // UIDKey is written once, here, which is why FindDevFromPoll may read it without the item's
    // lock.
    item->UIDKey = d.UID;
    ICMDEVLst.emplace_back(key, std::move(item));
    GRegDevCount = int(ICMDEVLst.size());
    return int(ICMDEVLst.size()) - 1;
}

void TICMDevPool::FreeItem() {
    std::lock_guard g(Lock);
    // Indexes that connections hold are out of range after this: item returns null and the
    // index-based calls do nothing.
    ICMDEVLst.clear();
    GRegDevCount = 0;
    GOnlineRegDevCount = 0;
}

int TICMDevPool::FindDevFromPoll(const TIotModbusHead& head) const {
    // The first match wins, so a UID loaded under two MAINIDs resolves to the row with the lower
    // MAINID.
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
    // The shared pointer keeps the item alive for the caller after the pool's lock is released.
    return ICMDEVLst[size_t(index)].second;
}

int TICMDevPool::SetItemByindex(int index, const TIotModbusProtRaw& frame,
                                platform::TcpConnection& conn) {
    {
        std::lock_guard g(Lock);
        // An out-of-range index is ignored and reports 0, like success.
        if (index < 0 || index >= int(ICMDEVLst.size())) return 0;
        if (!ICMDEVLst[size_t(index)].second) throw std::runtime_error("ICMDevItem is NULL");
    }
    // Items stay while the servers run (the pool is reloaded only at start).
    item(index)->updatefromrawdata(frame, conn);
    return 0;
}

// Only the state text and the counter change, and the connection is unused. Each call adds one to
// the online count.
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

// For a keep-alive, the last-sync time and NETSTATE change in memory only; no row is written.
int TICMDevPool::UpstateBySyn(int index, const TIotModbusHead&) {
    auto it = item(index);
    if (!it) return 0;
    std::lock_guard l(it->Lock);
    it->GICMDevInfo.LastSYNDT = QDateTime::currentDateTime();
    it->GICMDevInfo.NETSTATE = 1;
    return 0;
}

void TICMDevPool::GetRegDevLstInfo(int& count, int& online) const {
    // Two separate loads, so count and online may come from different moments.
    count = GRegDevCount.load();
    online = GOnlineRegDevCount.load();
}

// ---- waiting devices ----

void TICMUnDevPool::setWriter(std::shared_ptr<TRegistryWriter> writer) {
    std::lock_guard g(Lock);
    Writer = std::move(writer);
}

void TICMUnDevPool::setLimit(int rows) {
    std::lock_guard g(Lock);
    // Example: 0 or -5 gives 10000. A limit below what the pool already holds drops nothing; it
    // only stops further adds.
    Limit = rows > 0 ? size_t(rows) : size_t(kDefaultLimit);
}

bool TICMUnDevPool::fullLocked() {
    // The pool is full at Limit items or more. The warning is logged on the first refusal only,
    // until FreeItem resets FullLogged.
    if (ICMDEVLst.size() < Limit) return false;
    if (!FullLogged)
        qWarning(
            "waiting devices: the pool holds its limit of %zu, further devices are not "
            "recorded",
            Limit);
    FullLogged = true;
    return true;
}

void TICMUnDevPool::LoaddevlistfromSql(platform::DbConnection& conn, int mainid) {
    DbQuery q(&conn);
    q.setSql(QStringLiteral("select * from ORV_UNREGEDDEV where PARENT=:PARENT order by MAINID"));
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
    for (int i = 0; i < q.rowCount(); ++i)
        if (AdditemByDT(q.row(i)) < 0) break;
}

int TICMUnDevPool::AdditemByDT(const QSqlRecord& row) {
    std::lock_guard g(Lock);
    const QString key = QString::number(field(row, "MAINID").toLongLong());
    // The duplicate check comes before the limit check, so a repeated MAINID throws even when the
    // pool is full.
    for (const auto& [k, item] : ICMDEVLst)
        if (k == key) throw std::runtime_error("item already added.");
    if (fullLocked()) return -1;
    auto item = std::make_unique<TICMUnDevItem>();
    TICMDevInfo& d = item->GICMDevInfo;
    d = devInfoFromRow(row);
    // Unlike in the registered pool, the group and host name come from the row.
    d.GRP = field(row, "GRP").toInt();
    d.HostName = field(row, "HOSTNAME").toString();
    ICMDEVLst.emplace_back(key, std::move(item));
    GUnRegDevCount = int(ICMDEVLst.size());
    return int(ICMDEVLst.size()) - 1;
}

void TICMUnDevPool::FreeItem() {
    std::lock_guard g(Lock);
    ICMDEVLst.clear();
    FullLogged = false;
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

TICMDevInfo TICMUnDevPool::info(int index) const {
    std::lock_guard g(Lock);
    // Out of range gives an empty record with MAINID 0.
    if (index < 0 || index >= int(ICMDEVLst.size())) return TICMDevInfo();
    return ICMDEVLst[size_t(index)].second->GICMDevInfo;
}

int TICMUnDevPool::FindOrAddByRAWData(const TIotModbusProtRaw& frame, platform::TcpConnection& conn,
                                      int parentid) {
    const QString uid = frame.Head.UIDText();
    std::lock_guard g(Lock);
    for (size_t i = 0; i < ICMDEVLst.size(); ++i)
        if (ICMDEVLst[i].second->GICMDevInfo.UID == uid) return int(i);
    // Find and add under one lock: two connections of a new device give one row.
    return addLocked(frame, conn, parentid);
}

int TICMUnDevPool::AdditemByRAWData(const TIotModbusProtRaw& frame, platform::TcpConnection& conn,
                                    int parentid) {
    std::lock_guard g(Lock);
    // Adds without looking first, so a device already held gets a second item and a second row.
    return addLocked(frame, conn, parentid);
}

int TICMUnDevPool::addLocked(const TIotModbusProtRaw& frame, platform::TcpConnection& conn,
                             int parentid) {
    // The caller holds the pool's lock. A full pool returns -1 before any row is posted.
    if (fullLocked()) return -1;
    auto item = std::make_unique<TICMUnDevItem>();
    TICMDevInfo& d = item->GICMDevInfo;
    d = infoFromFrame(frame);
    // The record starts online, with the connection's peer as Lastip.
    d.NETSTATE = 1;
    d.NETSTATESTR = QStringLiteral("上线");
    d.Lastip = PeerKey(conn);
    Statement insert;
    insert.sql = QStringLiteral(
        "insert into ORV_UNREGEDDEV (UID, GRP, DEVTYPE, DEVTYPESTR, DEVNAME, SLAVEPROT, DPMODE, "
        "SLAVEIDS, SLAVEIDE, FWVER, NETSTATE, PARENT, LUDATETIME, STATESTR, HOSTNAME, LASTIP) "
        "values (:UID, :GRP, :DEVTYPE, :DEVTYPESTR, :DEVNAME, :SLAVEPROT, :DPMODE, :SLAVEIDS, "
        ":SLAVEIDE, :FWVER, 1, :PARENT, :LUDATETIME, :STATESTR, :HOSTNAME, :LASTIP)");
    insert.params = {{QStringLiteral("UID"), d.UID},
                     {QStringLiteral("GRP"), d.GRP},
                     {QStringLiteral("DEVTYPE"), d.DEVTYPE},
                     {QStringLiteral("DEVTYPESTR"), d.DEVNAME},
                     {QStringLiteral("DEVNAME"), d.DEVNAME},
                     {QStringLiteral("SLAVEPROT"), d.SLAVEPROT},
                     {QStringLiteral("DPMODE"), d.DPMODE},
                     {QStringLiteral("SLAVEIDS"), d.SLAVEIDS},
                     {QStringLiteral("SLAVEIDE"), d.SLAVEIDE},
                     {QStringLiteral("FWVER"), d.FWVER},
                     {QStringLiteral("PARENT"), parentid},
                     {QStringLiteral("LUDATETIME"), QDateTime::currentDateTime()},
                     {QStringLiteral("STATESTR"), d.NETSTATESTR},
                     {QStringLiteral("HOSTNAME"), d.HostName},
                     {QStringLiteral("LASTIP"), d.Lastip}};
    // The second statement reads back MAINID by UID and module, ordered by MAINID; the callback
    // receives the MAINID the writer reports.
    Statement id;
    id.sql = QStringLiteral(
        "select MAINID from ORV_UNREGEDDEV where UID=:UID and PARENT=:PARENT order by MAINID");
    id.params = {{QStringLiteral("UID"), d.UID}, {QStringLiteral("PARENT"), parentid}};
    TICMUnDevItem* const added = item.get();
    const QString what = QStringLiteral("ORV_UNREGEDDEV new UID=%1").arg(d.UID);
    // The key stays empty until the row is written. Several new devices may wait with empty keys
    // at once, and an empty key never equals a loaded MAINID.
    ICMDEVLst.emplace_back(QString(), std::move(item));
    GUnRegDevCount = int(ICMDEVLst.size());
    const int index = int(ICMDEVLst.size()) - 1;
    // The row's MAINID becomes the item's key once it is written; the writer is stopped
    // before this pool goes.
    if (Writer)
        Writer->post(
            {what, {std::move(insert), std::move(id)}, [this, added](const QVariant& mainid) {
                 // The callback locks the pool and finds the item by its address rather than its
                 // index.
                 std::lock_guard l(Lock);
                 for (auto& [key, it] : ICMDEVLst)
                     if (it.get() == added) {
                         it->GICMDevInfo.MAINID = mainid.toLongLong();
                         key = QString::number(it->GICMDevInfo.MAINID);
                     }
             }});
    // Without a writer, the item keeps MAINID 0 and an empty key.
    return index;
}

int TICMUnDevPool::setItemOnline(int index) {
    std::lock_guard g(Lock);
    // identify passes -1 when the pool is full, which returns here with nothing changed. Each
    // valid call adds one to the online count, also for a device already held.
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

TMasterDevitem::TMasterDevitem(std::shared_ptr<TRegistryWriter> writer, const TOrvane_Info& cfg)
    : GOrvane_Info(cfg), Writer(std::move(writer)) {}

// Memory is updated even without a writer. Each call inserts a new ORV_MASRDEV row with this peer
// key and the module's MAINID as PARENT.
void TMasterDevitem::setonline(const QString& key) {
    std::lock_guard g(Lock);
    GMasterDevInfo.LASTIP = key;
    GMasterDevInfo.STATESTR = lang("msg_regdevonline");
    GMasterDevInfo.NETSTATE = 1;
    if (!Writer) return;
    Statement st;
    st.sql = QStringLiteral(
        "insert into ORV_MASRDEV (NETSTATE, PARENT, LUDATETIME, STATESTR, LASTIP) "
        "values (1, :PARENT, :LUDATETIME, :STATESTR, :LASTIP)");
    st.params = {{QStringLiteral("PARENT"), GOrvane_Info.Mainid},
                 {QStringLiteral("LUDATETIME"), QDateTime::currentDateTime()},
                 {QStringLiteral("STATESTR"), GMasterDevInfo.STATESTR},
                 {QStringLiteral("LASTIP"), key}};
    Writer->post({QStringLiteral("ORV_MASRDEV online LASTIP=%1").arg(key), {std::move(st)}, {}});
}

void TMasterDevitem::setoffline() {
    std::lock_guard g(Lock);
    GMasterDevInfo.STATESTR = lang("msg_regdevoffline");
    GMasterDevInfo.NETSTATE = 0;
    if (!Writer) return;
    Statement st;
    // The delete matches every row of the module with this LASTIP, so all rows inserted by
    // repeated setonline calls on one key go.
    st.sql = QStringLiteral("delete from ORV_MASRDEV where LASTIP=:LASTIP and PARENT=:PARENT");
    st.params = {{QStringLiteral("LASTIP"), GMasterDevInfo.LASTIP},
                 {QStringLiteral("PARENT"), GOrvane_Info.Mainid}};
    Writer->post({QStringLiteral("ORV_MASRDEV offline LASTIP=%1").arg(GMasterDevInfo.LASTIP),
                  {std::move(st)},
                  {}});
}

void TMasterDevPool::LoaddevlistfromSql(platform::DbConnection& conn, int mainid,
                                        const TOrvane_Info& cfg) {
    // The config is set first, so masters created later copy the module's MAINID. Deleting the
    // module's rows clears those left by an earlier run.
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

void TMasterDevPool::setWriter(std::shared_ptr<TRegistryWriter> writer) {
    std::lock_guard g(Lock);
    Writer = std::move(writer);
}

void TMasterDevPool::setConfig(const TOrvane_Info& cfg) {
    std::lock_guard g(Lock);
    GOrvane_Info = cfg;
}

void TMasterDevPool::setItemOnline(platform::TcpConnection& conn) {
    const QString key = PeerKey(conn);
    std::shared_ptr<TMasterDevitem> item;
    {
        std::lock_guard g(Lock);
        // A key already in the pool reuses its item; the online count grows on every call either
        // way.
        for (const auto& [k, it] : MasterDevPool)
            if (k == key) item = it;
        if (!item) {
            // A new item copies the writer and the config as they are now.
            item = std::make_shared<TMasterDevitem>(Writer, GOrvane_Info);
            MasterDevPool.emplace_back(key, item);
        }
        ++GOnlineRegDevCount;
    }
    // setonline runs after the pool's lock is released; it takes the item's lock and then the
    // writer's queue.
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
                // The item leaves the pool first, and the local shared pointer keeps it alive for
                // setoffline, which runs without the pool's lock. A key not in the pool changes
                // nothing.
                MasterDevPool.erase(it);
                --GOnlineRegDevCount;
                break;
            }
    }
    if (item) item->setoffline();
}
