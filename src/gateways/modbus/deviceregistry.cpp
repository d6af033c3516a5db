/*
 * Keeps the gateway's in-memory pools of registered devices (ORV_REGEDDEV), waiting devices
 * (ORV_UNREGEDDEV) and connected masters (ORV_MASRDEV). It turns their online, offline and detail
 * changes into statements posted to a RegistryRowWriter instead of running them inline. Each
 * pool's lock_ guards its list. Registered devices and masters also have a per-item lock, held
 * while a change is built and posted, so one item's changes reach the writer in order.
 * loaddevlistfromSql fills or resets a pool at start and freeItem empties it. Registered items and
 * masters copy the writer pointer when they are created, so setWriter must come first for them to
 * post anything.
 */
#include "gateways/modbus/deviceregistry.h"

#include <algorithm>
#include <stdexcept>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "platform/db/dbquery.h"
#include "platform/net/tcpconnection.h"

using platform::DbQuery;

namespace {

QString Lang(const char* key) {
    return GetLangMsg(QLatin1String(key));
}

// A missing column gives a null QVariant, so the toInt and toLongLong calls on it yield 0 and
// toString yields an empty text.
QVariant Field(const QSqlRecord& r, const char* name) {
    const int i = r.indexOf(QLatin1String(name));
    return i >= 0 ? r.value(i) : QVariant();
}

using Statement = RegistryRowWriter::Statement;

// A registered device's row: each of its changes sets the whole online state, so a later
// one replaces a waiting one (details a replaced change carried are posted again, see
// detailsStored).
QString RowKey(const QString& uid) {
    return QStringLiteral("ORV_REGEDDEV ") + uid;
}

// The columns both device tables share.
DeviceRecord DevInfoFromRow(const QSqlRecord& row) {
    // Leaves grp, lastip, hostName and the status text at their defaults; each caller fills them
    // from its own source.
    DeviceRecord d;
    d.mainid = Field(row, "MAINID").toLongLong();
    // This is the text later copied to uidKey and compared with a frame's uidText in
    // findDevFromPoll.
    d.uid = RemoveBlanks(Field(row, "UID").toString());
    d.devtype = Field(row, "DEVTYPE").toInt();
    d.slaveprot = Field(row, "SLAVEPROT").toInt();
    d.dpmode = Field(row, "DPMODE").toInt();
    d.slaveids = Field(row, "SLAVEIDS").toInt();
    d.slaveide = Field(row, "SLAVEIDE").toInt();
    d.devname = Field(row, "DEVNAME").toString();
    d.fwver = Field(row, "FWVER").toString();
    d.netstate = Field(row, "NETSTATE").toInt();
    return d;
}

DeviceRecord InfoFromFrame(const IotFrame& frame) {
    // The payload is the frame's rawdata over head.dataSize() bytes. The device name is derived
    // from the parsed type through DeviceTypeName rather than read from the payload. mainid,
    // netstate and lastip keep their defaults.
    const IotIdentInfo id = ParseIotIdentPayload(
        QByteArrayView(reinterpret_cast<const char*>(frame.rawdata), frame.head.dataSize()));
    DeviceRecord d;
    d.uid = frame.head.uidText();
    d.grp = frame.head.grp();
    d.devtype = id.devtype;
    d.devname = DeviceTypeName(id.devtype);
    d.slaveprot = id.slaveprot;
    d.dpmode = id.dpmode;
    d.slaveids = id.slaveids;
    d.slaveide = id.slaveide;
    d.hostName = id.hostName;
    d.fwver = id.firmware;
    return d;
}

// The device's own columns, as ORV_REGEDDEV and ORV_UNREGEDDEV both hold them; the type
// text is the device's name.
std::vector<std::pair<QString, QVariant>> DeviceColumns(const DeviceRecord& d) {
    // Gives nine named parameters, with DEVTYPESTR and DEVNAME both bound to devname. UID and the
    // state columns are appended by each caller, and binding is by name, so order does not matter.
    return {{QStringLiteral("GRP"), d.grp},
            {QStringLiteral("DEVTYPE"), d.devtype},
            {QStringLiteral("DEVTYPESTR"), d.devname},
            {QStringLiteral("DEVNAME"), d.devname},
            {QStringLiteral("SLAVEPROT"), d.slaveprot},
            {QStringLiteral("DPMODE"), d.dpmode},
            {QStringLiteral("SLAVEIDS"), d.slaveids},
            {QStringLiteral("SLAVEIDE"), d.slaveide},
            {QStringLiteral("FWVER"), d.fwver}};
}

}  // namespace

QString PeerKey(const platform::TcpConnection& conn) {
    // The key is the peer address, a colon, then the port number. lastip holds this key, and
    // setofflineIfLinkedTo and the master pool later match connections against it.
    return conn.peerAddress() + QLatin1Char(':') + QString::number(conn.peerPort());
}

// ---- registered devices ----

RegisteredDevice::RegisteredDevice(std::shared_ptr<RegistryRowWriter> writer)
    : writer_(std::move(writer)) {}

void RegisteredDevice::post(RegistryRowWriter::Change change) {
    // Without a writer the change is dropped, and its written callback never runs.
    if (writer_) writer_->post(std::move(change));
}

DeviceRecord RegisteredDevice::info() const {
    // Returns a copy taken under the item's lock, so the caller never reads a record that another
    // thread is changing.
    std::lock_guard g(lock);
    return icmDevInfo;
}

void RegisteredDevice::updatefromrawdata(const IotFrame& frame, platform::TcpConnection& conn) {
    std::lock_guard g(lock);
    DeviceRecord& d = icmDevInfo;
    // A group of 0 accepts any frame. On a mismatch, only the status text changes: nothing is
    // posted and the connection is not recorded.
    if (d.grp != 0 && d.grp != frame.head.grp()) {
        d.netstatestr = Lang("msg_reggrpnotsame");
        return;
    }
    const DeviceRecord f = InfoFromFrame(frame);
    bool changed = false;
    // Assigns a field and marks the record changed only when the frame's value differs.
    auto take = [&changed](auto& mine, const auto& theirs) {
        if (mine != theirs) {
            mine = theirs;
            changed = true;
        }
    };
    take(d.devtype, f.devtype);
    take(d.devname, f.devname);
    take(d.slaveprot, f.slaveprot);
    take(d.dpmode, f.dpmode);
    take(d.slaveids, f.slaveids);
    take(d.slaveide, f.slaveide);
    take(d.hostName, f.hostName);
    take(d.fwver, f.fwver);
    // lastip and the weak link to the connection are refreshed on every accepted frame, changed or
    // not. A later setofflineIfLinkedTo compares against this lastip.
    d.lastip = PeerKey(conn);
    d.netstatestr = Lang("msg_regdevonline");
    linkIdThread = conn.weak_from_this();

    // Details whose update failed (a lock time-out) are written with this one.
    changed = changed || detailsStored < detailsPosted;
    // Handed over under the item's lock: the writer gets this device's changes in order.
    Statement st;
    std::function<void(const QVariant&)> written;
    if (changed) {
        // Numbers each detail update. The callback raises detailsStored to at least that number,
        // and std::max keeps an earlier completion from lowering it. The weak pointer makes the
        // callback do nothing once the item is gone.
        const uint64_t mine = ++detailsPosted;
        written = [self = weak_from_this(), mine](const QVariant&) {
            if (auto item = self.lock()) {
                std::lock_guard l(item->lock);
                item->detailsStored = std::max(item->detailsStored, mine);
            }
        };
        st.sql = QStringLiteral(
            "update ORV_REGEDDEV set GRP=:GRP, DEVTYPE=:DEVTYPE, DEVTYPESTR=:DEVTYPESTR, "
            "DEVNAME=:DEVNAME, SLAVEPROT=:SLAVEPROT, DPMODE=:DPMODE, SLAVEIDS=:SLAVEIDS, "
            "SLAVEIDE=:SLAVEIDE, FWVER=:FWVER, NETSTATE=1, LUDATETIME=:LUDATETIME, "
            "STATESTR=:STATESTR, LASTIP=:LASTIP where UID=:UID");
        // Both branches then append the same four parameters. The short branch binds only those
        // and leaves the detail columns as they are.
        st.params = DeviceColumns(d);
    } else {
        st.sql = QStringLiteral(
            "update ORV_REGEDDEV set NETSTATE=1, LUDATETIME=:LUDATETIME, STATESTR=:STATESTR, "
            "LASTIP=:LASTIP where UID=:UID");
    }
    st.params.emplace_back(QStringLiteral("LUDATETIME"), QDateTime::currentDateTime());
    st.params.emplace_back(QStringLiteral("STATESTR"), d.netstatestr);
    st.params.emplace_back(QStringLiteral("LASTIP"), d.lastip);
    st.params.emplace_back(QStringLiteral("UID"), d.uid);
    post({QStringLiteral("ORV_REGEDDEV online UID=%1 LASTIP=%2").arg(d.uid, d.lastip),
          {std::move(st)},
          std::move(written),
          RowKey(d.uid)});
}

void RegisteredDevice::setoffline() {
    std::lock_guard g(lock);
    setofflineLocked();
}

bool RegisteredDevice::setofflineIfLinkedTo(const QString& peerKey) {
    std::lock_guard g(lock);
    // The check fails when the device's last frame came over another connection, because lastip
    // then names that connection; the item is left online.
    if (icmDevInfo.lastip != peerKey) return false;
    setofflineLocked();
    return true;
}

// The caller must hold lock. The change is posted without a written callback, because it carries
// no details, and it uses the same row key as the online update.
void RegisteredDevice::setofflineLocked() {
    linkIdThread.reset();
    icmDevInfo.netstatestr = Lang("msg_regdevoffline");
    Statement st;
    st.sql = QStringLiteral(
        "update ORV_REGEDDEV set NETSTATE=0, STATESTR=:STATESTR, LUDATETIME=:LUDATETIME "
        "where UID=:UID");
    st.params = {{QStringLiteral("STATESTR"), icmDevInfo.netstatestr},
                 {QStringLiteral("LUDATETIME"), QDateTime::currentDateTime()},
                 {QStringLiteral("UID"), icmDevInfo.uid}};
    post({QStringLiteral("ORV_REGEDDEV offline UID=%1").arg(icmDevInfo.uid),
          {std::move(st)},
          {},
          RowKey(icmDevInfo.uid)});
}

// Affects only items created afterwards; existing items keep the writer they were made with.
void DeviceRegistry::setWriter(std::shared_ptr<RegistryRowWriter> writer) {
    std::lock_guard g(lock_);
    writer_ = std::move(writer);
}

void DeviceRegistry::loaddevlistfromSql(platform::DbConnection& conn, int mainid,
                                        const ModbusGatewayConfig& cfg) {
    // Runs at once on conn, not through the writer. Every row of this parent is shown offline
    // until its device sends a frame.
    DbQuery q(&conn);
    q.setSql(
        QStringLiteral("update ORV_REGEDDEV set NETSTATE=0, STATESTR=:STATESTR, "
                       "LUDATETIME=:LUDATETIME where PARENT=:PARENT"));
    q.setParam(QStringLiteral("STATESTR"), Lang("msg_regdevoffline"));
    q.setParam(QStringLiteral("LUDATETIME"), QDateTime::currentDateTime());
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
    q.setSql(QStringLiteral("select * from ORV_REGEDDEV where PARENT=:PARENT order by MAINID"));
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
    // A duplicate MAINID throws out of this loop, leaving the rows before it loaded.
    for (int i = 0; i < q.rowCount(); ++i) additemByDt(q.row(i), cfg);
}

int DeviceRegistry::additemByDt(const QSqlRecord& row, const ModbusGatewayConfig& cfg) {
    std::lock_guard g(lock_);
    const qint64 mainid = Field(row, "MAINID").toLongLong();
    const QString key = QString::number(mainid);
    // A linear scan over all keys, so each add costs time in proportion to the pool size.
    for (const auto& [k, item] : devices_)
        if (k == key) throw std::runtime_error("item already added.");
    auto item = std::make_shared<RegisteredDevice>(writer_);
    DeviceRecord& d = item->icmDevInfo;
    d = DevInfoFromRow(row);
    d.lastip = Field(row, "LASTIP").toString();
    // The group comes from the configuration, not the row. updatefromrawdata then rejects frames
    // of any other non-zero group.
    d.grp = cfg.slaveGrp;
    d.netstatestr = Lang("msg_regdevwtcnt");
    // uidKey is fixed here and never changed, so findDevFromPoll can read it under the pool lock
    // alone.
    item->uidKey = d.uid;
    devices_.emplace_back(key, std::move(item));
    regDevCount_ = int(devices_.size());
    // Returns the new item's index. Indexes stay valid because items are only appended until
    // freeItem.
    return int(devices_.size()) - 1;
}

void DeviceRegistry::freeItem() {
    std::lock_guard g(lock_);
    // Items still held through shared_ptr elsewhere live on; only the pool's references go.
    devices_.clear();
    regDevCount_ = 0;
    onlineRegDevCount_ = 0;
}

int DeviceRegistry::findDevFromPoll(const IotFrameHead& head) const {
    const QString uid = head.uidText();
    std::lock_guard g(lock_);
    // By the UID as loaded: an item's lock may be held by a slow write.
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].second->uidKey == uid) return int(i);
    return -1;
}

std::shared_ptr<RegisteredDevice> DeviceRegistry::item(int index) const {
    std::lock_guard g(lock_);
    // An out-of-range index gives null, which the per-item setters treat as nothing to do.
    if (index < 0 || index >= int(devices_.size())) return nullptr;
    return devices_[size_t(index)].second;
}

int DeviceRegistry::setItemByindex(int index, const IotFrame& frame,
                                   platform::TcpConnection& conn) {
    {
        std::lock_guard g(lock_);
        if (index < 0 || index >= int(devices_.size())) return 0;
        if (!devices_[size_t(index)].second) throw std::runtime_error("ICMDevItem is NULL");
    }
    // Items stay while the servers run (the pool is reloaded only at start).
    item(index)->updatefromrawdata(frame, conn);
    return 0;
}

int DeviceRegistry::setItemOnline(int index, platform::TcpConnection&) {
    auto it = item(index);
    if (!it) return 0;
    {
        // Only the in-memory status text changes; the table row is set online by
        // updatefromrawdata.
        std::lock_guard l(it->lock);
        it->icmDevInfo.netstatestr = Lang("msg_regdevonline");
    }
    ++onlineRegDevCount_;
    return 0;
}

int DeviceRegistry::setItemOffline(int index, platform::TcpConnection& conn) {
    auto it = item(index);
    if (!it) return 0;
    // A device that reconnected already names its new connection: it stays online.
    it->setofflineIfLinkedTo(PeerKey(conn));
    --onlineRegDevCount_;
    return 0;
}

int DeviceRegistry::upstateBySyn(int index, const IotFrameHead&) {
    auto it = item(index);
    if (!it) return 0;
    std::lock_guard l(it->lock);
    // Records the time of the last sync and marks the device up, in memory only; nothing is
    // posted.
    it->icmDevInfo.lastSyndt = QDateTime::currentDateTime();
    it->icmDevInfo.netstate = 1;
    return 0;
}

void DeviceRegistry::getRegDevLstInfo(int& count, int& online) const {
    // The two counters are read one after the other, so the pair is not taken at a single instant.
    count = regDevCount_.load();
    online = onlineRegDevCount_.load();
}

// ---- waiting devices ----

void WaitingDeviceRegistry::setWriter(std::shared_ptr<RegistryRowWriter> writer) {
    std::lock_guard g(lock_);
    writer_ = std::move(writer);
}

void WaitingDeviceRegistry::setLimit(int rows) {
    std::lock_guard g(lock_);
    // A value of zero or below restores kDefaultLimit.
    limit_ = rows > 0 ? size_t(rows) : size_t(kDefaultLimit);
}

// The caller must hold lock_. For example, with a limit of 100 and 100 items, this returns true.
// The warning is logged once until freeItem clears fullLogged_.
bool WaitingDeviceRegistry::fullLocked() {
    if (devices_.size() < limit_) return false;
    if (!fullLogged_)
        qWarning(
            "waiting devices: the pool holds its limit of %zu, further devices are not "
            "recorded",
            limit_);
    fullLogged_ = true;
    return true;
}

void WaitingDeviceRegistry::loaddevlistfromSql(platform::DbConnection& conn, int mainid) {
    DbQuery q(&conn);
    q.setSql(QStringLiteral("select * from ORV_UNREGEDDEV where PARENT=:PARENT order by MAINID"));
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
    for (int i = 0; i < q.rowCount(); ++i)
        if (additemByDt(q.row(i)) < 0) break;
}

int WaitingDeviceRegistry::additemByDt(const QSqlRecord& row) {
    std::lock_guard g(lock_);
    const QString key = QString::number(Field(row, "MAINID").toLongLong());
    for (const auto& [k, item] : devices_)
        if (k == key) throw std::runtime_error("item already added.");
    if (fullLocked()) return -1;
    auto item = std::make_unique<WaitingDevice>();
    DeviceRecord& d = item->icmDevInfo;
    d = DevInfoFromRow(row);
    // Unlike the registered pool, the group and host name come from the table row.
    d.grp = Field(row, "GRP").toInt();
    d.hostName = Field(row, "HOSTNAME").toString();
    devices_.emplace_back(key, std::move(item));
    unRegDevCount_ = int(devices_.size());
    return int(devices_.size()) - 1;
}

void WaitingDeviceRegistry::freeItem() {
    std::lock_guard g(lock_);
    devices_.clear();
    fullLogged_ = false;
    unRegDevCount_ = 0;
    onlineUnRegDevCount_ = 0;
}

int WaitingDeviceRegistry::findDevFromPoll(const IotFrameHead& head) const {
    const QString uid = head.uidText();
    std::lock_guard g(lock_);
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].second->icmDevInfo.uid == uid) return int(i);
    return -1;
}

DeviceRecord WaitingDeviceRegistry::info(int index) const {
    std::lock_guard g(lock_);
    if (index < 0 || index >= int(devices_.size())) return DeviceRecord();
    return devices_[size_t(index)].second->icmDevInfo;
}

int WaitingDeviceRegistry::findOrAddByRawData(const IotFrame& frame, platform::TcpConnection& conn,
                                              int parentid) {
    const QString uid = frame.head.uidText();
    std::lock_guard g(lock_);
    // Returns the existing index if the UID is already pooled; otherwise the new index, or -1 when
    // the pool is full.
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].second->icmDevInfo.uid == uid) return int(i);
    // Find and add under one lock: two connections of a new device give one row.
    return addLocked(frame, conn, parentid);
}

int WaitingDeviceRegistry::additemByRawData(const IotFrame& frame, platform::TcpConnection& conn,
                                            int parentid) {
    std::lock_guard g(lock_);
    // No lookup is done, so a UID already in the pool gets a second item and a second row.
    return addLocked(frame, conn, parentid);
}

int WaitingDeviceRegistry::addLocked(const IotFrame& frame, platform::TcpConnection& conn,
                                     int parentid) {
    if (fullLocked()) return -1;
    auto item = std::make_unique<WaitingDevice>();
    DeviceRecord& d = item->icmDevInfo;
    d = InfoFromFrame(frame);
    // A new waiting device is online at once, and the insert writes that state.
    d.netstate = 1;
    d.netstatestr = QStringLiteral("上线");
    d.lastip = PeerKey(conn);
    Statement insert;
    insert.sql = QStringLiteral(
        "insert into ORV_UNREGEDDEV (UID, GRP, DEVTYPE, DEVTYPESTR, DEVNAME, SLAVEPROT, DPMODE, "
        "SLAVEIDS, SLAVEIDE, FWVER, NETSTATE, PARENT, LUDATETIME, STATESTR, HOSTNAME, LASTIP) "
        "values (:UID, :GRP, :DEVTYPE, :DEVTYPESTR, :DEVNAME, :SLAVEPROT, :DPMODE, :SLAVEIDS, "
        ":SLAVEIDE, :FWVER, 1, :PARENT, :LUDATETIME, :STATESTR, :HOSTNAME, :LASTIP)");
    insert.params = {{QStringLiteral("UID"), d.uid}};
    for (auto& column : DeviceColumns(d)) insert.params.push_back(std::move(column));
    insert.params.insert(insert.params.end(),
                         {{QStringLiteral("PARENT"), parentid},
                          {QStringLiteral("LUDATETIME"), QDateTime::currentDateTime()},
                          {QStringLiteral("STATESTR"), d.netstatestr},
                          {QStringLiteral("HOSTNAME"), d.hostName},
                          {QStringLiteral("LASTIP"), d.lastip}});
    // Runs after the insert; the writer hands the callback a QVariant, which is taken as the new
    // row's MAINID.
    Statement id;
    id.sql = QStringLiteral(
        "select MAINID from ORV_UNREGEDDEV where UID=:UID and PARENT=:PARENT order by MAINID");
    id.params = {{QStringLiteral("UID"), d.uid}, {QStringLiteral("PARENT"), parentid}};
    WaitingDevice* const added = item.get();
    const QString what = QStringLiteral("ORV_UNREGEDDEV new UID=%1").arg(d.uid);
    // The key stays empty until the row is written, so additemByDt's duplicate check matches no
    // MAINID against it.
    devices_.emplace_back(QString(), std::move(item));
    unRegDevCount_ = int(devices_.size());
    const int index = int(devices_.size()) - 1;
    // The row's MAINID becomes the item's key once it is written; the writer is stopped
    // before this pool goes.
    if (writer_)
        writer_->post(
            {what, {std::move(insert), std::move(id)}, [this, added](const QVariant& mainid) {
                 // Finds the item by pointer under the pool lock. If freeItem has emptied the pool
                 // meanwhile, nothing matches and nothing changes.
                 std::lock_guard l(lock_);
                 for (auto& [key, it] : devices_)
                     if (it.get() == added) {
                         it->icmDevInfo.mainid = mainid.toLongLong();
                         key = QString::number(it->icmDevInfo.mainid);
                     }
             }});
    return index;
}

int WaitingDeviceRegistry::setItemOnline(int index) {
    std::lock_guard g(lock_);
    if (index < 0 || index >= int(devices_.size())) return 0;
    // Only the status text and the counter change; nothing is posted.
    if (!devices_[size_t(index)].second) throw std::runtime_error("ICMUnRegDevItem is NULL");
    devices_[size_t(index)].second->icmDevInfo.netstatestr = Lang("msg_regdevonline");
    ++onlineUnRegDevCount_;
    return 0;
}

void WaitingDeviceRegistry::getUnRegDevLstInfo(int& count, int& online) const {
    count = unRegDevCount_.load();
    online = onlineUnRegDevCount_.load();
}

// ---- masters ----

ConnectedMaster::ConnectedMaster(std::shared_ptr<RegistryRowWriter> writer,
                                 const ModbusGatewayConfig& cfg)
    : config(cfg), writer_(std::move(writer)) {}

// Each call inserts a new ORV_MASRDEV row, posted without a row key. Because it is posted under
// the master's lock, it reaches the writer before that master's later delete.
void ConnectedMaster::setonline(const QString& key) {
    std::lock_guard g(lock);
    masterDevInfo.lastip = key;
    masterDevInfo.statestr = Lang("msg_regdevonline");
    masterDevInfo.netstate = 1;
    if (!writer_) return;
    Statement st;
    st.sql = QStringLiteral(
        "insert into ORV_MASRDEV (NETSTATE, PARENT, LUDATETIME, STATESTR, LASTIP) "
        "values (1, :PARENT, :LUDATETIME, :STATESTR, :LASTIP)");
    st.params = {{QStringLiteral("PARENT"), config.mainid},
                 {QStringLiteral("LUDATETIME"), QDateTime::currentDateTime()},
                 {QStringLiteral("STATESTR"), masterDevInfo.statestr},
                 {QStringLiteral("LASTIP"), key}};
    writer_->post({QStringLiteral("ORV_MASRDEV online LASTIP=%1").arg(key), {std::move(st)}, {}});
}

// Deletes by the LASTIP recorded in setonline and by this gateway's parent, so rows of other
// masters stay.
void ConnectedMaster::setoffline() {
    std::lock_guard g(lock);
    masterDevInfo.statestr = Lang("msg_regdevoffline");
    masterDevInfo.netstate = 0;
    if (!writer_) return;
    Statement st;
    st.sql = QStringLiteral("delete from ORV_MASRDEV where LASTIP=:LASTIP and PARENT=:PARENT");
    st.params = {{QStringLiteral("LASTIP"), masterDevInfo.lastip},
                 {QStringLiteral("PARENT"), config.mainid}};
    writer_->post({QStringLiteral("ORV_MASRDEV offline LASTIP=%1").arg(masterDevInfo.lastip),
                   {std::move(st)},
                   {}});
}

// Only clears this parent's master rows; no master is connected at start, so the pool loads
// nothing.
void MasterRegistry::loaddevlistfromSql(platform::DbConnection& conn, int mainid,
                                        const ModbusGatewayConfig& cfg) {
    setConfig(cfg);
    DbQuery q(&conn);
    q.setSql(QStringLiteral("delete from ORV_MASRDEV where PARENT=:PARENT"));
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
}

void MasterRegistry::freeItem() {
    std::lock_guard g(lock_);
    masters_.clear();
    onlineRegDevCount_ = 0;
}

void MasterRegistry::setWriter(std::shared_ptr<RegistryRowWriter> writer) {
    std::lock_guard g(lock_);
    writer_ = std::move(writer);
}

void MasterRegistry::setConfig(const ModbusGatewayConfig& cfg) {
    std::lock_guard g(lock_);
    config_ = cfg;
}

// Masters are keyed by PeerKey, and a reconnect from the same address and port reuses the entry.
// The counter rises on every call. setonline runs outside the pool lock, under the item's own
// lock.
void MasterRegistry::setItemOnline(platform::TcpConnection& conn) {
    const QString key = PeerKey(conn);
    std::shared_ptr<ConnectedMaster> item;
    {
        std::lock_guard g(lock_);
        for (const auto& [k, it] : masters_)
            if (k == key) item = it;
        if (!item) {
            item = std::make_shared<ConnectedMaster>(writer_, config_);
            masters_.emplace_back(key, item);
        }
        ++onlineRegDevCount_;
    }
    item->setonline(key);
}

// The entry is removed under the pool lock and the delete is posted after the lock is released. An
// unknown key changes nothing, not even the counter.
void MasterRegistry::setItemOffline(platform::TcpConnection& conn) {
    const QString key = PeerKey(conn);
    std::shared_ptr<ConnectedMaster> item;
    {
        std::lock_guard g(lock_);
        for (auto it = masters_.begin(); it != masters_.end(); ++it)
            if (it->first == key) {
                item = it->second;
                masters_.erase(it);
                --onlineRegDevCount_;
                break;
            }
    }
    if (item) item->setoffline();
}
