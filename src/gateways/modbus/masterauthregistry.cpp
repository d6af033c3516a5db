#include "gateways/modbus/masterauthregistry.h"

#include "link/handshake.h"
#include "platform/db/dbquery.h"

namespace {
QVariant field(const QSqlRecord& r, const char* name) {
    const int i = r.indexOf(QLatin1String(name));
    return i >= 0 ? r.value(i) : QVariant();
}
}  // namespace

void MasterAuthRecord::loadfromdt(const QSqlRecord& row) {
    MAINID = field(row, "MAINID").toLongLong();
    DNSNAME = field(row, "DNSNAME").toString();
    PARENT = field(row, "PARENT").toInt();
    VSLAVEID = uint8_t(field(row, "VSLAVEID").toUInt());
    VREGADDR = uint16_t(field(row, "VREGADDR").toUInt());
    VREGCNT = uint16_t(field(row, "VREGCNT").toUInt());
    VFID = uint8_t(field(row, "VFID").toUInt());
    VRESVALUE = field(row, "VRESVALUE").toInt();
    OPT = field(row, "OPT").toString();
    mauthdatahex.clear();
    mauthretdatahex.clear();
    if (getmauthdata(mauthdatahex)) getmauthretdata(mauthdatahex, mauthretdatahex);
}

bool MasterAuthRecord::getmauthdata(QByteArray& out) const {
    if (VFID != 1) return false;
    out = QByteArray(6, '\0');
    out[0] = char(VSLAVEID);
    out[1] = char(VFID);
    out[2] = char(VREGADDR >> 8);
    out[3] = char(VREGADDR & 0xFF);
    out[4] = char(VREGCNT >> 8);
    out[5] = char(VREGCNT & 0xFF);
    return true;
}

bool MasterAuthRecord::getmauthretdata(const QByteArray& request, QByteArray& out) const {
    if (VFID != 1) return false;
    const int n = VREGCNT <= 8 ? 1 : (VREGCNT + 7) / 8;
    out = QByteArray(3 + n, '\0');
    out[0] = request.isEmpty() ? char(VSLAVEID) : request[0];
    out[1] = 1;
    out[2] = char(n);
    for (int i = 0; i < n; ++i) out[3 + i] = char(i);
    return true;
}

QString MasterAuthRecord::getmauthdata_str() const {
    return BytesToHex(mauthdatahex);
}

bool MasterAuthRecord::doauthmaster(const QByteArray& payload, QByteArray& answer) const {
    if (payload.size() != mauthdatahex.size() || payload.isEmpty()) return false;
    const qsizetype from = VSLAVEID == 0 ? 1 : 0;
    for (qsizetype i = from; i < payload.size(); ++i)
        if (payload[i] != mauthdatahex[i]) return false;
    // A copy of its own: the record is read by every master thread.
    answer = QByteArray(mauthretdatahex.constData(), mauthretdatahex.size());
    answer[0] = payload[0];
    return true;
}

bool MasterAuthRecord::PermitsWriteFunction(uint8_t functionCode) const {
    return OPT.contains(QString::number(functionCode));
}

void MasterAuthRegistry::LoadFromSql(platform::DbConnection& conn, int mainid) {
    platform::DbQuery q(&conn);
    q.setSql(QStringLiteral("select * from ORV_AUTHLST where PARENT=:PARENT order by MAINID"));
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
    for (int i = 0; i < q.rowCount(); ++i) AdditemByDT(q.row(i));
}

void MasterAuthRegistry::AdditemByDT(const QSqlRecord& row) {
    MasterAuthRecord item;
    item.loadfromdt(row);
    std::lock_guard g(Lock);
    MauthLst.emplace_back(item.getmauthdata_str(), std::move(item));
}

void MasterAuthRegistry::FreeItem() {
    std::lock_guard g(Lock);
    MauthLst.clear();
}

bool MasterAuthRegistry::AuthMaster_TCPIP(const QByteArray& payload, QByteArray& answer) const {
    std::lock_guard g(Lock);
    for (const auto& [key, item] : MauthLst)
        if (item.doauthmaster(payload, answer)) return true;
    return false;
}

bool MasterAuthRegistry::RespAuthMaster(const QByteArray& payload, QByteArray& answer) const {
    return AuthMaster_TCPIP(payload, answer);
}

bool MasterAuthRegistry::WriteFunctionPermitted(const QByteArray& payload) const {
    if (payload.size() < 2) return false;
    std::lock_guard g(Lock);
    for (const auto& [key, item] : MauthLst)
        if (item.PermitsWriteFunction(uint8_t(payload[1]))) return true;
    return false;
}

int MasterAuthRegistry::count() const {
    std::lock_guard g(Lock);
    return int(MauthLst.size());
}
