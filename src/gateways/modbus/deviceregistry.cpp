#include "gateways/modbus/deviceregistry.h"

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

QVariant field(const QSqlRecord& r, const char* name) {
    const int i = r.indexOf(QLatin1String(name));
    return i >= 0 ? r.value(i) : QVariant();
}

using Statement = RegistryRowWriter::Statement;

// A registered device's row: each of its changes sets the whole online state, so a later
// one replaces a waiting one (details a replaced change carried are posted again, see
// DetailsStored).
QString rowKey(const QString& uid) {
    return QStringLiteral("ORV_REGEDDEV ") + uid;
}

// The columns both device tables share.
DeviceRecord devInfoFromRow(const QSqlRecord& row) {
    DeviceRecord d;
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

DeviceRecord infoFromFrame(const IotFrame& frame) {
    const IotIdentInfo id = ParseIotIdentPayload(
        QByteArrayView(reinterpret_cast<const char*>(frame.rawdata), frame.Head.DataSize()));
    DeviceRecord d;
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

// The device's own columns, as ORV_REGEDDEV and ORV_UNREGEDDEV both hold them; the type
// text is the device's name.
std::vector<std::pair<QString, QVariant>> deviceColumns(const DeviceRecord& d) {
    return {{QStringLiteral("GRP"), d.GRP},
            {QStringLiteral("DEVTYPE"), d.DEVTYPE},
            {QStringLiteral("DEVTYPESTR"), d.DEVNAME},
            {QStringLiteral("DEVNAME"), d.DEVNAME},
            {QStringLiteral("SLAVEPROT"), d.SLAVEPROT},
            {QStringLiteral("DPMODE"), d.DPMODE},
            {QStringLiteral("SLAVEIDS"), d.SLAVEIDS},
            {QStringLiteral("SLAVEIDE"), d.SLAVEIDE},
            {QStringLiteral("FWVER"), d.FWVER}};
}

}  // namespace

QString PeerKey(const platform::TcpConnection& conn) {
    return conn.peerAddress() + QLatin1Char(':') + QString::number(conn.peerPort());
}

// ---- registered devices ----

RegisteredDevice::RegisteredDevice(std::shared_ptr<RegistryRowWriter> writer)
    : Writer(std::move(writer)) {}

void RegisteredDevice::post(RegistryRowWriter::Change change) {
    if (Writer) Writer->post(std::move(change));
}

DeviceRecord RegisteredDevice::info() const {
    std::lock_guard g(Lock);
    return GICMDevInfo;
}

void RegisteredDevice::updatefromrawdata(const IotFrame& frame, platform::TcpConnection& conn) {
    std::lock_guard g(Lock);
    DeviceRecord& d = GICMDevInfo;
    if (d.GRP != 0 && d.GRP != frame.Head.Grp()) {
        d.NETSTATESTR = lang("msg_reggrpnotsame");
        return;
    }
    const DeviceRecord f = infoFromFrame(frame);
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

    // Details whose update failed (a lock time-out) are written with this one.
    changed = changed || DetailsStored < DetailsPosted;
    // Handed over under the item's lock: the writer gets this device's changes in order.
    Statement st;
    std::function<void(const QVariant&)> written;
    if (changed) {
        const uint64_t mine = ++DetailsPosted;
        written = [self = weak_from_this(), mine](const QVariant&) {
            if (auto item = self.lock()) {
                std::lock_guard l(item->Lock);
                item->DetailsStored = std::max(item->DetailsStored, mine);
            }
        };
        st.sql = QStringLiteral(
            "update ORV_REGEDDEV set GRP=:GRP, DEVTYPE=:DEVTYPE, DEVTYPESTR=:DEVTYPESTR, "
            "DEVNAME=:DEVNAME, SLAVEPROT=:SLAVEPROT, DPMODE=:DPMODE, SLAVEIDS=:SLAVEIDS, "
            "SLAVEIDE=:SLAVEIDE, FWVER=:FWVER, NETSTATE=1, LUDATETIME=:LUDATETIME, "
            "STATESTR=:STATESTR, LASTIP=:LASTIP where UID=:UID");
        st.params = deviceColumns(d);
    } else {
        st.sql = QStringLiteral(
            "update ORV_REGEDDEV set NETSTATE=1, LUDATETIME=:LUDATETIME, STATESTR=:STATESTR, "
            "LASTIP=:LASTIP where UID=:UID");
    }
    st.params.emplace_back(QStringLiteral("LUDATETIME"), QDateTime::currentDateTime());
    st.params.emplace_back(QStringLiteral("STATESTR"), d.NETSTATESTR);
    st.params.emplace_back(QStringLiteral("LASTIP"), d.Lastip);
    st.params.emplace_back(QStringLiteral("UID"), d.UID);
    post({QStringLiteral("ORV_REGEDDEV online UID=%1 LASTIP=%2").arg(d.UID, d.Lastip),
          {std::move(st)},
          std::move(written),
          rowKey(d.UID)});
}

void RegisteredDevice::setoffline() {
    std::lock_guard g(Lock);
    setofflineLocked();
}

bool RegisteredDevice::setofflineIfLinkedTo(const QString& peerKey) {
    std::lock_guard g(Lock);
    if (GICMDevInfo.Lastip != peerKey) return false;
    setofflineLocked();
    return true;
}

void RegisteredDevice::setofflineLocked() {
    LinkIDThread.reset();
    GICMDevInfo.NETSTATESTR = lang("msg_regdevoffline");
    Statement st;
    st.sql = QStringLiteral(
        "update ORV_REGEDDEV set NETSTATE=0, STATESTR=:STATESTR, LUDATETIME=:LUDATETIME "
        "where UID=:UID");
    st.params = {{QStringLiteral("STATESTR"), GICMDevInfo.NETSTATESTR},
                 {QStringLiteral("LUDATETIME"), QDateTime::currentDateTime()},
                 {QStringLiteral("UID"), GICMDevInfo.UID}};
    post({QStringLiteral("ORV_REGEDDEV offline UID=%1").arg(GICMDevInfo.UID),
          {std::move(st)},
          {},
          rowKey(GICMDevInfo.UID)});
}

void DeviceRegistry::setWriter(std::shared_ptr<RegistryRowWriter> writer) {
    std::lock_guard g(Lock);
    Writer = std::move(writer);
}

void DeviceRegistry::LoaddevlistfromSql(platform::DbConnection& conn, int mainid,
                                        const ModbusGatewayConfig& cfg) {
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
    for (int i = 0; i < q.rowCount(); ++i) AdditemByDT(q.row(i), cfg);
}

int DeviceRegistry::AdditemByDT(const QSqlRecord& row, const ModbusGatewayConfig& cfg) {
    std::lock_guard g(Lock);
    const qint64 mainid = field(row, "MAINID").toLongLong();
    const QString key = QString::number(mainid);
    for (const auto& [k, item] : ICMDEVLst)
        if (k == key) throw std::runtime_error("item already added.");
    auto item = std::make_shared<RegisteredDevice>(Writer);
    DeviceRecord& d = item->GICMDevInfo;
    d = devInfoFromRow(row);
    d.Lastip = field(row, "LASTIP").toString();
    d.GRP = cfg.SlaveGRP;
    d.NETSTATESTR = lang("msg_regdevwtcnt");
    item->UIDKey = d.UID;
    ICMDEVLst.emplace_back(key, std::move(item));
    GRegDevCount = int(ICMDEVLst.size());
    return int(ICMDEVLst.size()) - 1;
}

void DeviceRegistry::FreeItem() {
    std::lock_guard g(Lock);
    ICMDEVLst.clear();
    GRegDevCount = 0;
    GOnlineRegDevCount = 0;
}

int DeviceRegistry::FindDevFromPoll(const IotFrameHead& head) const {
    const QString uid = head.UIDText();
    std::lock_guard g(Lock);
    // By the UID as loaded: an item's lock may be held by a slow write.
    for (size_t i = 0; i < ICMDEVLst.size(); ++i)
        if (ICMDEVLst[i].second->UIDKey == uid) return int(i);
    return -1;
}

std::shared_ptr<RegisteredDevice> DeviceRegistry::item(int index) const {
    std::lock_guard g(Lock);
    if (index < 0 || index >= int(ICMDEVLst.size())) return nullptr;
    return ICMDEVLst[size_t(index)].second;
}

int DeviceRegistry::SetItemByindex(int index, const IotFrame& frame,
                                   platform::TcpConnection& conn) {
    {
        std::lock_guard g(Lock);
        if (index < 0 || index >= int(ICMDEVLst.size())) return 0;
        if (!ICMDEVLst[size_t(index)].second) throw std::runtime_error("ICMDevItem is NULL");
    }
    // Items stay while the servers run (the pool is reloaded only at start).
    item(index)->updatefromrawdata(frame, conn);
    return 0;
}

int DeviceRegistry::setItemOnline(int index, platform::TcpConnection&) {
    auto it = item(index);
    if (!it) return 0;
    {
        std::lock_guard l(it->Lock);
        it->GICMDevInfo.NETSTATESTR = lang("msg_regdevonline");
    }
    ++GOnlineRegDevCount;
    return 0;
}

int DeviceRegistry::SetItemOffline(int index, platform::TcpConnection& conn) {
    auto it = item(index);
    if (!it) return 0;
    // A device that reconnected already names its new connection: it stays online.
    it->setofflineIfLinkedTo(PeerKey(conn));
    --GOnlineRegDevCount;
    return 0;
}

int DeviceRegistry::UpstateBySyn(int index, const IotFrameHead&) {
    auto it = item(index);
    if (!it) return 0;
    std::lock_guard l(it->Lock);
    it->GICMDevInfo.LastSYNDT = QDateTime::currentDateTime();
    it->GICMDevInfo.NETSTATE = 1;
    return 0;
}

void DeviceRegistry::GetRegDevLstInfo(int& count, int& online) const {
    count = GRegDevCount.load();
    online = GOnlineRegDevCount.load();
}

// ---- waiting devices ----

void WaitingDeviceRegistry::setWriter(std::shared_ptr<RegistryRowWriter> writer) {
    std::lock_guard g(Lock);
    Writer = std::move(writer);
}

void WaitingDeviceRegistry::setLimit(int rows) {
    std::lock_guard g(Lock);
    Limit = rows > 0 ? size_t(rows) : size_t(kDefaultLimit);
}

bool WaitingDeviceRegistry::fullLocked() {
    if (ICMDEVLst.size() < Limit) return false;
    if (!FullLogged)
        qWarning(
            "waiting devices: the pool holds its limit of %zu, further devices are not "
            "recorded",
            Limit);
    FullLogged = true;
    return true;
}

void WaitingDeviceRegistry::LoaddevlistfromSql(platform::DbConnection& conn, int mainid) {
    DbQuery q(&conn);
    q.setSql(QStringLiteral("select * from ORV_UNREGEDDEV where PARENT=:PARENT order by MAINID"));
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
    for (int i = 0; i < q.rowCount(); ++i)
        if (AdditemByDT(q.row(i)) < 0) break;
}

int WaitingDeviceRegistry::AdditemByDT(const QSqlRecord& row) {
    std::lock_guard g(Lock);
    const QString key = QString::number(field(row, "MAINID").toLongLong());
    for (const auto& [k, item] : ICMDEVLst)
        if (k == key) throw std::runtime_error("item already added.");
    if (fullLocked()) return -1;
    auto item = std::make_unique<WaitingDevice>();
    DeviceRecord& d = item->GICMDevInfo;
    d = devInfoFromRow(row);
    d.GRP = field(row, "GRP").toInt();
    d.HostName = field(row, "HOSTNAME").toString();
    ICMDEVLst.emplace_back(key, std::move(item));
    GUnRegDevCount = int(ICMDEVLst.size());
    return int(ICMDEVLst.size()) - 1;
}

void WaitingDeviceRegistry::FreeItem() {
    std::lock_guard g(Lock);
    ICMDEVLst.clear();
    FullLogged = false;
    GUnRegDevCount = 0;
    GOnlineUnRegDevCount = 0;
}

int WaitingDeviceRegistry::FindDevFromPoll(const IotFrameHead& head) const {
    const QString uid = head.UIDText();
    std::lock_guard g(Lock);
    for (size_t i = 0; i < ICMDEVLst.size(); ++i)
        if (ICMDEVLst[i].second->GICMDevInfo.UID == uid) return int(i);
    return -1;
}

DeviceRecord WaitingDeviceRegistry::info(int index) const {
    std::lock_guard g(Lock);
    if (index < 0 || index >= int(ICMDEVLst.size())) return DeviceRecord();
    return ICMDEVLst[size_t(index)].second->GICMDevInfo;
}

int WaitingDeviceRegistry::FindOrAddByRAWData(const IotFrame& frame, platform::TcpConnection& conn,
                                              int parentid) {
    const QString uid = frame.Head.UIDText();
    std::lock_guard g(Lock);
    for (size_t i = 0; i < ICMDEVLst.size(); ++i)
        if (ICMDEVLst[i].second->GICMDevInfo.UID == uid) return int(i);
    // Find and add under one lock: two connections of a new device give one row.
    return addLocked(frame, conn, parentid);
}

int WaitingDeviceRegistry::AdditemByRAWData(const IotFrame& frame, platform::TcpConnection& conn,
                                            int parentid) {
    std::lock_guard g(Lock);
    return addLocked(frame, conn, parentid);
}

int WaitingDeviceRegistry::addLocked(const IotFrame& frame, platform::TcpConnection& conn,
                                     int parentid) {
    if (fullLocked()) return -1;
    auto item = std::make_unique<WaitingDevice>();
    DeviceRecord& d = item->GICMDevInfo;
    d = infoFromFrame(frame);
    d.NETSTATE = 1;
    d.NETSTATESTR = QStringLiteral("上线");
    d.Lastip = PeerKey(conn);
    Statement insert;
    insert.sql = QStringLiteral(
        "insert into ORV_UNREGEDDEV (UID, GRP, DEVTYPE, DEVTYPESTR, DEVNAME, SLAVEPROT, DPMODE, "
        "SLAVEIDS, SLAVEIDE, FWVER, NETSTATE, PARENT, LUDATETIME, STATESTR, HOSTNAME, LASTIP) "
        "values (:UID, :GRP, :DEVTYPE, :DEVTYPESTR, :DEVNAME, :SLAVEPROT, :DPMODE, :SLAVEIDS, "
        ":SLAVEIDE, :FWVER, 1, :PARENT, :LUDATETIME, :STATESTR, :HOSTNAME, :LASTIP)");
    insert.params = {{QStringLiteral("UID"), d.UID}};
    for (auto& column : deviceColumns(d)) insert.params.push_back(std::move(column));
    insert.params.insert(insert.params.end(),
                         {{QStringLiteral("PARENT"), parentid},
                          {QStringLiteral("LUDATETIME"), QDateTime::currentDateTime()},
                          {QStringLiteral("STATESTR"), d.NETSTATESTR},
                          {QStringLiteral("HOSTNAME"), d.HostName},
                          {QStringLiteral("LASTIP"), d.Lastip}});
    Statement id;
    id.sql = QStringLiteral(
        "select MAINID from ORV_UNREGEDDEV where UID=:UID and PARENT=:PARENT order by MAINID");
    id.params = {{QStringLiteral("UID"), d.UID}, {QStringLiteral("PARENT"), parentid}};
    WaitingDevice* const added = item.get();
    const QString what = QStringLiteral("ORV_UNREGEDDEV new UID=%1").arg(d.UID);
    ICMDEVLst.emplace_back(QString(), std::move(item));
    GUnRegDevCount = int(ICMDEVLst.size());
    const int index = int(ICMDEVLst.size()) - 1;
    // The row's MAINID becomes the item's key once it is written; the writer is stopped
    // before this pool goes.
    if (Writer)
        Writer->post(
            {what, {std::move(insert), std::move(id)}, [this, added](const QVariant& mainid) {
                 std::lock_guard l(Lock);
                 for (auto& [key, it] : ICMDEVLst)
                     if (it.get() == added) {
                         it->GICMDevInfo.MAINID = mainid.toLongLong();
                         key = QString::number(it->GICMDevInfo.MAINID);
                     }
             }});
    return index;
}

int WaitingDeviceRegistry::setItemOnline(int index) {
    std::lock_guard g(Lock);
    if (index < 0 || index >= int(ICMDEVLst.size())) return 0;
    if (!ICMDEVLst[size_t(index)].second) throw std::runtime_error("ICMUnRegDevItem is NULL");
    ICMDEVLst[size_t(index)].second->GICMDevInfo.NETSTATESTR = lang("msg_regdevonline");
    ++GOnlineUnRegDevCount;
    return 0;
}

void WaitingDeviceRegistry::GetUnRegDevLstInfo(int& count, int& online) const {
    count = GUnRegDevCount.load();
    online = GOnlineUnRegDevCount.load();
}

// ---- masters ----

ConnectedMaster::ConnectedMaster(std::shared_ptr<RegistryRowWriter> writer,
                                 const ModbusGatewayConfig& cfg)
    : GOrvane_Info(cfg), Writer(std::move(writer)) {}

void ConnectedMaster::setonline(const QString& key) {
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

void ConnectedMaster::setoffline() {
    std::lock_guard g(Lock);
    GMasterDevInfo.STATESTR = lang("msg_regdevoffline");
    GMasterDevInfo.NETSTATE = 0;
    if (!Writer) return;
    Statement st;
    st.sql = QStringLiteral("delete from ORV_MASRDEV where LASTIP=:LASTIP and PARENT=:PARENT");
    st.params = {{QStringLiteral("LASTIP"), GMasterDevInfo.LASTIP},
                 {QStringLiteral("PARENT"), GOrvane_Info.Mainid}};
    Writer->post({QStringLiteral("ORV_MASRDEV offline LASTIP=%1").arg(GMasterDevInfo.LASTIP),
                  {std::move(st)},
                  {}});
}

void MasterRegistry::LoaddevlistfromSql(platform::DbConnection& conn, int mainid,
                                        const ModbusGatewayConfig& cfg) {
    setConfig(cfg);
    DbQuery q(&conn);
    q.setSql(QStringLiteral("delete from ORV_MASRDEV where PARENT=:PARENT"));
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
}

void MasterRegistry::FreeItem() {
    std::lock_guard g(Lock);
    MasterDevPool.clear();
    GOnlineRegDevCount = 0;
}

void MasterRegistry::setWriter(std::shared_ptr<RegistryRowWriter> writer) {
    std::lock_guard g(Lock);
    Writer = std::move(writer);
}

void MasterRegistry::setConfig(const ModbusGatewayConfig& cfg) {
    std::lock_guard g(Lock);
    GOrvane_Info = cfg;
}

void MasterRegistry::setItemOnline(platform::TcpConnection& conn) {
    const QString key = PeerKey(conn);
    std::shared_ptr<ConnectedMaster> item;
    {
        std::lock_guard g(Lock);
        for (const auto& [k, it] : MasterDevPool)
            if (k == key) item = it;
        if (!item) {
            item = std::make_shared<ConnectedMaster>(Writer, GOrvane_Info);
            MasterDevPool.emplace_back(key, item);
        }
        ++GOnlineRegDevCount;
    }
    item->setonline(key);
}

void MasterRegistry::SetItemOffline(platform::TcpConnection& conn) {
    const QString key = PeerKey(conn);
    std::shared_ptr<ConnectedMaster> item;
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
