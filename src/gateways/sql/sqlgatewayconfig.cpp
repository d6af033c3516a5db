#include "gateways/sql/sqlgatewayconfig.h"

#include "common/cfgtext.h"
#include "gateways/sql/sqlgwframe.h"
#include "common/commonfunc.h"
#include "link/handshake.h"

namespace {

const QLatin1String kPwdKey("sqlpwd");

}  // namespace

bool ParseDidavCfg(const QStringList& lines, SqlGatewayConfig& info,
                   const std::array<uint8_t, 8>& defaultKey) {
    if (!CfgRequiredInt(lines, "MAINID", info.Mainid)) return false;
    if (!CfgRequiredInt(lines, "PARENTID", info.Parentid)) return false;
    info.ServerListIP = CfgText(lines, "ServerListIP");
    if (!CfgRequiredInt(lines, "ServerListPort", info.ServerListPort)) return false;
    CfgOptionalInt(lines, "CommProt", info.CommProt, 0);
    if (!CfgRequiredInt(lines, "Mastertmo", info.Mastertmo)) return false;
    CfgOptionalInt(lines, "encrymode", info.encrymode, 0);
    CfgOptionalInt(lines, "MastertmoCntDisc", info.MastertmoCntDisc, 50);
    CfgOptionalInt(lines, "MasterRTUPort", info.MasterRTUPort, 9696);
    if (!CfgRequiredInt(lines, "Slavetmo", info.Slavetmo)) return false;
    info.OrvaneMemo = CfgText(lines, "ModMemo");
    CfgOptionalInt(lines, "IMGINDEX", info.Imgindex, 1);
    info.WorkState = -1;
    CfgOptionalInt(lines, "TransMode", info.TransMode, 0);
    CfgOptionalInt(lines, "SlaveSersh", info.SlaveSersh, 1);
    CfgOptionalInt(lines, "SlaveSershtmo", info.SlaveSershtmo, 1000);

    // A text of more than 16 digits gives its first 8 bytes.
    HandshakeKeyFromCfgText(CfgText(lines, "SlaveSershKey"), info.SlaveSerSHkey, defaultKey);

    info.SqlType = CfgText(lines, "SqlType");
    info.SqlServerIP = CfgText(lines, "SqlServerIP");
    if (!CfgRequiredInt(lines, "SqlServerPort", info.SqlServerPort)) return false;
    info.sqluser = CfgText(lines, "sqluser");
    info.sqlpwd = CfgText(lines, "sqlpwd");
    info.dbname = CfgText(lines, "dbname");
    CfgOptionalInt(lines, "DBIsolation", info.DBIsolation, 0);
    if (info.DBIsolation < 0 || info.DBIsolation > 3) info.DBIsolation = 0;
    CfgOptionalInt(lines, "resetcntcount", info.resetcntcount, 1000);
    // An unknown code page would garble every value: the default stands instead.
    const QByteArray codePage = CfgText(lines, "codepage").trimmed().toLatin1();
    info.CodePage = !codePage.isEmpty() && SqlgwCodePageKnown(codePage)
                        ? codePage
                        : QByteArray(kSqlgwDefaultCodePage);
    const QString odbc = CfgText(lines, "odbcdriver").trimmed();
    info.OdbcDriver = odbc.isEmpty() ? QStringLiteral("FreeTDS") : odbc;
    // Bounds: a negative or unreadable value takes the default; 0 lifts the statement
    // bound only (a peer that is not registered is always bounded).
    auto bound = [&](const char* key, int& field, int def, int least) {
        CfgOptionalInt(lines, key, field, def);
        if (field < least) field = def;
    };
    bound("sqlstmttmo", info.sqlstmttmo, kDidavDefaultStmtTmo, 0);
    bound("unregtmo", info.unregtmo, kDidavDefaultUnregTmo, 1);
    bound("unregperip", info.unregperip, kDidavDefaultUnregPerIp, 1);
    bound("unregmaxrows", info.unregmaxrows, kDidavDefaultUnregMaxRows, 1);
    bound("txtrotmb", info.txtrotmb, kDidavDefaultTxtRotMb, 0);
    if (info.txtrotmb > kDidavMaxTxtRotMb) info.txtrotmb = kDidavDefaultTxtRotMb;
    bound("txtrotcnt", info.txtrotcnt, kDidavDefaultTxtRotCnt, 1);
    if (info.txtrotcnt > kDidavMaxTxtRotCnt) info.txtrotcnt = kDidavDefaultTxtRotCnt;
    return true;
}

void WriteDidavCfg(const SqlGatewayConfig& info, QStringList& lines) {
    CfgSetInt(lines, "MAINID", info.Mainid);
    CfgSetInt(lines, "PARENTID", info.Parentid);
    CfgSetText(lines, "ServerListIP", info.ServerListIP);
    CfgSetInt(lines, "ServerListPort", info.ServerListPort);
    CfgSetInt(lines, "CommProt", info.CommProt);
    CfgSetInt(lines, "Mastertmo", info.Mastertmo);
    CfgSetInt(lines, "MastertmoCntDisc", info.MastertmoCntDisc);
    CfgSetInt(lines, "encrymode", info.encrymode);
    CfgSetInt(lines, "MasterRTUPort", info.MasterRTUPort);
    CfgSetInt(lines, "Slavetmo", info.Slavetmo);
    CfgSetText(lines, "ModMemo", info.OrvaneMemo);
    CfgSetInt(lines, "TransMode", info.TransMode);
    CfgSetInt(lines, "SlaveSersh", info.SlaveSersh);
    CfgSetInt(lines, "SlaveSershtmo", info.SlaveSershtmo);
    CfgSetText(lines, "SlaveSershKey", HandshakeKeyText(info.SlaveSerSHkey));
    CfgSetText(lines, "SqlType", info.SqlType);
    CfgSetText(lines, "SqlServerIP", info.SqlServerIP);
    CfgSetInt(lines, "SqlServerPort", info.SqlServerPort);
    CfgSetText(lines, "sqluser", info.sqluser);
    // The stored text carries the password as it is: the module table's format has no other
    // form, and other readers of the table expect it so.
    CfgSetText(lines, "sqlpwd", info.sqlpwd);
    CfgSetText(lines, "dbname", info.dbname);
    CfgSetInt(lines, "DBIsolation", info.DBIsolation);
    CfgSetInt(lines, "resetcntcount", info.resetcntcount);
    // Written only when set or already there, so that a default text stays as it was.
    if (info.CodePage != kSqlgwDefaultCodePage || !CfgText(lines, "codepage").isEmpty())
        CfgSetText(lines, "codepage", QString::fromLatin1(info.CodePage));
    if (info.OdbcDriver != QLatin1String("FreeTDS") || !CfgText(lines, "odbcdriver").isEmpty())
        CfgSetText(lines, "odbcdriver", info.OdbcDriver);
    auto bound = [&](const char* key, int value, int def) {
        if (value != def || !CfgText(lines, key).isEmpty()) CfgSetInt(lines, key, value);
    };
    bound("sqlstmttmo", info.sqlstmttmo, kDidavDefaultStmtTmo);
    bound("unregtmo", info.unregtmo, kDidavDefaultUnregTmo);
    bound("unregperip", info.unregperip, kDidavDefaultUnregPerIp);
    bound("unregmaxrows", info.unregmaxrows, kDidavDefaultUnregMaxRows);
    bound("txtrotmb", info.txtrotmb, kDidavDefaultTxtRotMb);
    bound("txtrotcnt", info.txtrotcnt, kDidavDefaultTxtRotCnt);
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
    const QString type = info.SqlType.trimmed();
    if (type.compare(QLatin1String("MSSQL"), Qt::CaseInsensitive) == 0)
        s.protocol = QStringLiteral("mssql");
    else if (type.compare(QLatin1String("MySQL"), Qt::CaseInsensitive) == 0)
        s.protocol = QStringLiteral("mysql");
    else
        s.protocol = type;  // unknown: the connection fails with the driver's text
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
