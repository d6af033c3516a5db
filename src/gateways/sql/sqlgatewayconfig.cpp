#include "gateways/sql/sqlgatewayconfig.h"

#include "common/cfgtable.h"
#include "gateways/sql/sqlgwframe.h"
#include "gateways/sql/sqlstatements.h"

namespace {

const QLatin1String kPwdKey("sqlpwd");

}  // namespace

SqlDatabaseType::SqlDatabaseType(const QString& text) : text_(text) {
    SqlDialect dialect = SqlDialect::MySql;
    if (SqlDialectFromType(text, dialect)) dialect_ = dialect;
}

namespace {

using C = SqlGatewayConfig;

bool ReadSqlType(const QStringList& lines, const CfgRow<C>& row, C& info,
                 const CfgReadContext& /*context*/) {
    info.sqlType = CfgText(lines, row.key);
    return true;
}

void WriteSqlType(const C& info, const CfgRow<C>& row, QStringList& lines) {
    CfgSetText(lines, row.key, info.sqlType.text());
}

// An unknown code page would garble every value: the default stands instead.
bool ReadCodePage(const QStringList& lines, const CfgRow<C>& row, C& info,
                  const CfgReadContext& /*context*/) {
    const QByteArray codePage = CfgText(lines, row.key).trimmed().toLatin1();
    info.codePage = !codePage.isEmpty() && SqlgwCodePageKnown(codePage)
                        ? codePage
                        : QByteArray(kSqlgwDefaultCodePage);
    return true;
}

// Written only when set or already there, so that a default text stays as it was.
void WriteCodePage(const C& info, const CfgRow<C>& row, QStringList& lines) {
    if (info.codePage != kSqlgwDefaultCodePage || !CfgText(lines, row.key).isEmpty())
        CfgSetText(lines, row.key, QString::fromLatin1(info.codePage));
}

bool ReadOdbcDriver(const QStringList& lines, const CfgRow<C>& row, C& info,
                    const CfgReadContext& /*context*/) {
    const QString odbc = CfgText(lines, row.key).trimmed();
    info.odbcDriver = odbc.isEmpty() ? QStringLiteral("FreeTDS") : odbc;
    return true;
}

void WriteOdbcDriver(const C& info, const CfgRow<C>& row, QStringList& lines) {
    if (info.odbcDriver != QLatin1String("FreeTDS") || !CfgText(lines, row.key).isEmpty())
        CfgSetText(lines, row.key, info.odbcDriver);
}

// In the order the keys are written; a missing required key stops the read. The bounds of
// this port take their default when negative, unreadable or too large; 0 lifts the
// statement bound only (a peer that is not registered is always bounded).
constexpr CfgRow<C> kRows[] = {
    CfgRequired<C, &C::mainid>("MAINID"),
    CfgRequired<C, &C::parentid>("PARENTID"),
    CfgString<C, &C::serverListIp>("ServerListIP"),
    CfgRequired<C, &C::serverListPort>("ServerListPort"),
    CfgNumber<C, &C::commProt>("CommProt", 0),
    CfgRequired<C, &C::mastertmo>("Mastertmo"),
    CfgNumber<C, &C::mastertmoCntDisc>("MastertmoCntDisc", 50),
    CfgNumber<C, &C::encrymode>("encrymode", 0),
    CfgNumber<C, &C::masterRtuPort>("MasterRTUPort", 9696),
    CfgRequired<C, &C::slavetmo>("Slavetmo", "s"),
    CfgString<C, &C::orvaneMemo>("ModMemo"),
    CfgNumber<C, &C::imgindex>("IMGINDEX", 1).notWritten(),
    CfgNumber<C, &C::transMode>("TransMode", 0),
    CfgNumber<C, &C::slaveSersh>("SlaveSersh", 1),
    CfgNumber<C, &C::slaveSershtmo>("SlaveSershtmo", 1000, "ms"),
    CfgHandshakeKey<C>(),
    {"SqlType", &ReadSqlType, &WriteSqlType},
    CfgString<C, &C::sqlServerIp>("SqlServerIP"),
    CfgRequired<C, &C::sqlServerPort>("SqlServerPort"),
    CfgString<C, &C::sqluser>("sqluser"),
    // The stored text carries the password as it is: the module table's format has no other
    // form, and other readers of the table expect it so.
    CfgString<C, &C::sqlpwd>("sqlpwd"),
    CfgString<C, &C::dbname>("dbname"),
    CfgNumber<C, &C::dbIsolation>("DBIsolation", 0).within(0, 3),
    CfgNumber<C, &C::resetcntcount>("resetcntcount", 1000),
    {"codepage", &ReadCodePage, &WriteCodePage},
    {"odbcdriver", &ReadOdbcDriver, &WriteOdbcDriver},
    CfgNumber<C, &C::sqlstmttmo>("sqlstmttmo", kDidavDefaultStmtTmo, "s")
        .within(0)
        .writtenWhenChanged(),
    CfgNumber<C, &C::unregtmo>("unregtmo", kDidavDefaultUnregTmo, "s")
        .within(1)
        .writtenWhenChanged(),
    CfgNumber<C, &C::unregperip>("unregperip", kDidavDefaultUnregPerIp)
        .within(1)
        .writtenWhenChanged(),
    CfgNumber<C, &C::unregmaxrows>("unregmaxrows", kDidavDefaultUnregMaxRows)
        .within(1)
        .writtenWhenChanged(),
    CfgNumber<C, &C::txtrotmb>("txtrotmb", kDidavDefaultTxtRotMb, "MB")
        .within(0, kDidavMaxTxtRotMb)
        .writtenWhenChanged(),
    CfgNumber<C, &C::txtrotcnt>("txtrotcnt", kDidavDefaultTxtRotCnt)
        .within(1, kDidavMaxTxtRotCnt)
        .writtenWhenChanged(),
};

}  // namespace

std::span<const CfgRow<SqlGatewayConfig>> DidavCfgTable() {
    return kRows;
}

bool ParseDidavCfg(const QStringList& lines, SqlGatewayConfig& info,
                   const std::array<uint8_t, 8>& defaultKey) {
    if (CfgReadTable(DidavCfgTable(), lines, info, CfgReadContext{defaultKey})) return false;
    info.workState = -1;
    return true;
}

void WriteDidavCfg(const SqlGatewayConfig& info, QStringList& lines) {
    CfgWriteTable(DidavCfgTable(), info, lines);
}

QStringList DidavCfgForLog(const QStringList& lines) {
    QStringList out = lines;
    for (QString& line : out) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && line.left(eq).trimmed().compare(kPwdKey, Qt::CaseInsensitive) == 0 &&
            eq + 1 < line.size())
            line = line.left(eq + 1) + QStringLiteral("***");
    }
    return out;
}

platform::DbSettings DidavDbSettings(const SqlGatewayConfig& info) {
    platform::DbSettings s;
    const std::optional<SqlDialect> dialect = info.sqlType.dialect();
    if (dialect == SqlDialect::MsSql)
        s.protocol = QStringLiteral("mssql");
    else if (dialect == SqlDialect::MySql)
        s.protocol = QStringLiteral("mysql");
    else
        s.protocol = info.sqlType.text().trimmed();  // unknown: the driver's text says why
    s.host = info.sqlServerIp;
    s.port = info.sqlServerPort;
    s.database = info.dbname;
    s.user = info.sqluser;
    s.password = info.sqlpwd;
    s.odbcDriver = info.odbcDriver;
    s.connectTimeoutSec = 5;
    s.statementTimeoutSec = info.sqlstmttmo;
    // The server's own bound answers first, with its error text, before the client gives up.
    if (info.sqlstmttmo > 0)
        s.readTimeoutSec = s.writeTimeoutSec = qMax(s.readTimeoutSec, info.sqlstmttmo + 10);
    return s;
}
