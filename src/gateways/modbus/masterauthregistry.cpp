/*
 * Turns each ORV_AUTHLST row into an expected Modbus read-coils request and a fixed answer, and
 * checks master requests against them. loadFromSql reads the module's rows in MAINID order, and
 * loadfromdt builds both byte arrays once, so a check only compares and copies. authMasterTcpip
 * and respAuthMaster try the records in that order and take the first match.
 * writeFunctionPermitted accepts a request when any record's OPT names its function code.
 */
#include "gateways/modbus/masterauthregistry.h"

#include "link/handshake.h"
#include "platform/db/dbquery.h"

namespace {
// A missing column gives a null QVariant, so the conversions below read it as 0 or an empty text.
QVariant Field(const QSqlRecord& r, const char* name) {
    const int i = r.indexOf(QLatin1String(name));
    return i >= 0 ? r.value(i) : QVariant();
}
}  // namespace

void MasterAuthRecord::loadfromdt(const QSqlRecord& row) {
    mainid = Field(row, "MAINID").toLongLong();
    dnsname = Field(row, "DNSNAME").toString();
    parent = Field(row, "PARENT").toInt();
    // The casts keep only the low bits: a VSLAVEID of 300 becomes 44.
    vslaveid = uint8_t(Field(row, "VSLAVEID").toUInt());
    vregaddr = uint16_t(Field(row, "VREGADDR").toUInt());
    vregcnt = uint16_t(Field(row, "VREGCNT").toUInt());
    vfid = uint8_t(Field(row, "VFID").toUInt());
    vresvalue = Field(row, "VRESVALUE").toInt();
    opt = Field(row, "OPT").toString();
    mauthdatahex.clear();
    mauthretdatahex.clear();
    // Both arrays stay empty unless VFID is 1, and then both are built, so a record that is not
    // read-coils never matches a payload.
    if (getmauthdata(mauthdatahex)) getmauthretdata(mauthdatahex, mauthretdatahex);
}

bool MasterAuthRecord::getmauthdata(QByteArray& out) const {
    if (vfid != 1) return false;
    // A Modbus request of six bytes: slave id, function code, then start address and register
    // count, each high byte first.
    out = QByteArray(6, '\0');
    out[0] = char(vslaveid);
    out[1] = char(vfid);
    out[2] = char(vregaddr >> 8);
    out[3] = char(vregaddr & 0xFF);
    out[4] = char(vregcnt >> 8);
    out[5] = char(vregcnt & 0xFF);
    return true;
}

bool MasterAuthRecord::getmauthretdata(const QByteArray& request, QByteArray& out) const {
    if (vfid != 1) return false;
    // A read-coils answer carries one byte per eight coils, at least one: a VREGCNT of 20 gives n
    // = 3 and the answer slave, 1, 3, 0, 1, 2.
    const int n = vregcnt <= 8 ? 1 : (vregcnt + 7) / 8;
    out = QByteArray(3 + n, '\0');
    out[0] = request.isEmpty() ? char(vslaveid) : request[0];
    out[1] = 1;
    out[2] = char(n);
    for (int i = 0; i < n; ++i) out[3 + i] = char(i);
    return true;
}

QString MasterAuthRecord::getmauthdataStr() const {
    return BytesToHex(mauthdatahex);
}

bool MasterAuthRecord::doauthmaster(const QByteArray& payload, QByteArray& answer) const {
    // The sizes must match exactly; an empty request array (VFID not 1) refuses every payload.
    if (payload.size() != mauthdatahex.size() || payload.isEmpty()) return false;
    // With VSLAVEID 0 the first byte, the slave id, is not compared, so any slave id is accepted.
    const qsizetype from = vslaveid == 0 ? 1 : 0;
    for (qsizetype i = from; i < payload.size(); ++i)
        if (payload[i] != mauthdatahex[i]) return false;
    // A copy of its own: the record is read by every master thread.
    answer = QByteArray(mauthretdatahex.constData(), mauthretdatahex.size());
    // The answer carries the slave id the master sent.
    answer[0] = payload[0];
    return true;
}

bool MasterAuthRecord::permitsWriteFunction(uint8_t functionCode) const {
    // For example, function code 15 is permitted by an OPT of "5,15,16".
    return opt.contains(QString::number(functionCode));
}

void MasterAuthRegistry::loadFromSql(platform::DbConnection& conn, int mainid) {
    platform::DbQuery q(&conn);
    q.setSql(QStringLiteral("select * from ORV_AUTHLST where PARENT=:PARENT order by MAINID"));
    q.setParam(QStringLiteral("PARENT"), mainid);
    q.exec();
    // Rows are added in the query's MAINID order, which decides the first record to match.
    for (int i = 0; i < q.rowCount(); ++i) additemByDt(q.row(i));
}

void MasterAuthRegistry::additemByDt(const QSqlRecord& row) {
    MasterAuthRecord item;
    item.loadfromdt(row);
    std::lock_guard g(lock_);
    // The key is the request payload as hex; the record is moved in after its arrays are built.
    records_.emplace_back(item.getmauthdataStr(), std::move(item));
}

void MasterAuthRegistry::freeItem() {
    std::lock_guard g(lock_);
    records_.clear();
}

bool MasterAuthRegistry::authMasterTcpip(const QByteArray& payload, QByteArray& answer) const {
    // The lock is held through the whole scan, so freeItem cannot clear the records while one is
    // being compared.
    std::lock_guard g(lock_);
    for (const auto& [key, item] : records_)
        if (item.doauthmaster(payload, answer)) return true;
    return false;
}

bool MasterAuthRegistry::respAuthMaster(const QByteArray& payload, QByteArray& answer) const {
    // The same check as authMasterTcpip; requestStep uses it to answer a repeated authentication
    // request from an already authenticated master.
    return authMasterTcpip(payload, answer);
}

bool MasterAuthRegistry::writeFunctionPermitted(const QByteArray& payload) const {
    // Byte 1 of the payload is the function code; a shorter payload permits nothing.
    if (payload.size() < 2) return false;
    std::lock_guard g(lock_);
    for (const auto& [key, item] : records_)
        if (item.permitsWriteFunction(uint8_t(payload[1]))) return true;
    return false;
}

int MasterAuthRegistry::count() const {
    std::lock_guard g(lock_);
    return int(records_.size());
}
