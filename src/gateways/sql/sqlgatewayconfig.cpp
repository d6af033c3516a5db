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

bool readSqlType(const QStringList& lines, const CfgRow<C>& row, C& info,
                 const CfgReadContext& /*context*/) {
    info.SqlType = CfgText(lines, row.key);
    return true;
}

void writeSqlType(const C& info, const CfgRow<C>& row, QStringList& lines) {
    CfgSetText(lines, row.key, info.SqlType.text());
}

// An unknown code page would garble every value: the default stands instead.
bool readCodePage(const QStringList& lines, const CfgRow<C>& row, C& info,
                  const CfgReadContext& /*context*/) {
    const QByteArray codePage = CfgText(lines, row.key).trimmed().toLatin1();
    info.CodePage = !codePage.isEmpty() && SqlgwCodePageKnown(codePage)
                        ? codePage
                        : QByteArray(kSqlgwDefaultCodePage);
    return true;
}

// Written only when set or already there, so that a default text stays as it was.
void writeCodePage(const C& info, const CfgRow<C>& row, QStringList& lines) {
    if (info.CodePage != kSqlgwDefaultCodePage || !CfgText(lines, row.key).isEmpty())
        CfgSetText(lines, row.key, QString::fromLatin1(info.CodePage));
}

bool readOdbcDriver(const QStringList& lines, const CfgRow<C>& row, C& info,
                    const CfgReadContext& /*context*/) {
    const QString odbc = CfgText(lines, row.key).trimmed();
    info.OdbcDriver = odbc.isEmpty() ? QStringLiteral("FreeTDS") : odbc;
    return true;
}

void writeOdbcDriver(const C& info, const CfgRow<C>& row, QStringList& lines) {
    if (info.OdbcDriver != QLatin1String("FreeTDS") || !CfgText(lines, row.key).isEmpty())
        CfgSetText(lines, row.key, info.OdbcDriver);
}

// In the order the keys are written; a missing required key stops the read. The bounds of
// this port take their default when negative, unreadable or too large; 0 lifts the
// statement bound only (a peer that is not registered is always bounded).
constexpr CfgRow<C> kRows[] = {
    CfgRequired<C, &C::Mainid>("MAINID"),
    CfgRequired<C, &C::Parentid>("PARENTID"),
    CfgString<C, &C::ServerListIP>("ServerListIP"),
    CfgRequired<C, &C::ServerListPort>("ServerListPort"),
    CfgNumber<C, &C::CommProt>("CommProt", 0),
    CfgRequired<C, &C::Mastertmo>("Mastertmo"),
    CfgNumber<C, &C::MastertmoCntDisc>("MastertmoCntDisc", 50),
    CfgNumber<C, &C::encrymode>("encrymode", 0),
    CfgNumber<C, &C::MasterRTUPort>("MasterRTUPort", 9696),
    CfgRequired<C, &C::Slavetmo>("Slavetmo", "s"),
    CfgString<C, &C::OrvaneMemo>("ModMemo"),
    CfgNumber<C, &C::Imgindex>("IMGINDEX", 1).notWritten(),
    CfgNumber<C, &C::TransMode>("TransMode", 0),
    CfgNumber<C, &C::SlaveSersh>("SlaveSersh", 1),
    CfgNumber<C, &C::SlaveSershtmo>("SlaveSershtmo", 1000, "ms"),
    CfgHandshakeKey<C>(),
    {"SqlType", &readSqlType, &writeSqlType},
    CfgString<C, &C::SqlServerIP>("SqlServerIP"),
    CfgRequired<C, &C::SqlServerPort>("SqlServerPort"),
    CfgString<C, &C::sqluser>("sqluser"),
    // The stored text carries the password as it is: the module table's format has no other
    // form, and other readers of the table expect it so.
    CfgString<C, &C::sqlpwd>("sqlpwd"),
    CfgString<C, &C::dbname>("dbname"),
    CfgNumber<C, &C::DBIsolation>("DBIsolation", 0).within(0, 3),
    CfgNumber<C, &C::resetcntcount>("resetcntcount", 1000),
    {"codepage", &readCodePage, &writeCodePage},
    {"odbcdriver", &readOdbcDriver, &writeOdbcDriver},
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
    info.WorkState = -1;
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
    const std::optional<SqlDialect> dialect = info.SqlType.dialect();
    if (dialect == SqlDialect::MsSql)
        s.protocol = QStringLiteral("mssql");
    else if (dialect == SqlDialect::MySql)
        s.protocol = QStringLiteral("mysql");
    else
        s.protocol = info.SqlType.text().trimmed();  // unknown: the driver's text says why
    s.host = info.SqlServerIP;
    s.port = info.SqlServerPort;
    s.database = info.dbname;
    s.user = info.sqluser;
    s.password = info.sqlpwd;
    s.odbcDriver = info.OdbcDriver;
    s.connectTimeoutSec = 5;
    s.statementTimeoutSec = info.sqlstmttmo;
    // The server's own bound answers first, with its error text, before the client gives up.
    if (info.sqlstmttmo > 0)
        s.readTimeoutSec = s.writeTimeoutSec = qMax(s.readTimeoutSec, info.sqlstmttmo + 10);
    return s;
}
