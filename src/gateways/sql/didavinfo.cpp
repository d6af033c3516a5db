/*
 * Reads the gateway's name=value configuration lines into a TDidav_Info record, writes the record
 * back into such lines, and derives the database connection settings from it. Reading goes through
 * small helpers: a required number that is missing or unreadable ends the parse with false, while
 * an optional one falls back to its default. Fields read before a failing required key are already
 * set in the record. The eight-byte handshake key passes to and from hex text, and a copy of the
 * lines can be made with the password value masked for logging.
 */
#include "gateways/sql/didavinfo.h"

#include "common/commonfunc.h"
#include "link/iotframe.h"

namespace {

const QLatin1String kPwdKey("sqlpwd");

// Value of a key: present and a whole decimal number.
bool readInt(const QStringList& lines, const char* key, int& out) {
    // The name before '=' is compared as it stands, ignoring case but not spaces, so "MAINID =5"
    // never matches "MAINID". The first matching line decides, and a later duplicate is never
    // looked at.
    const QString name = QLatin1String(key);
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).compare(name, Qt::CaseInsensitive) != 0) continue;
        return TryTextToInt(line.mid(eq + 1).trimmed(), out);
    }
    return false;
}

// Required: a missing or unreadable value fails the parse.
bool required(const QStringList& lines, const char* key, int& field) {
    int v = 0;
    if (!readInt(lines, key, v)) return false;
    field = v;
    return true;
}

// A present but unreadable value also takes the default, so "CommProt=x" gives 0.
void optional(const QStringList& lines, const char* key, int& field, int def) {
    int v = 0;
    field = readInt(lines, key, v) ? v : def;
}

QString text(const QStringList& lines, const char* key) {
    return ListValue(lines, QLatin1String(key));
}

}  // namespace

bool ParseDidavCfg(const QStringList& lines, TDidav_Info& info,
                   const std::array<uint8_t, 8>& defaultKey) {
    if (!required(lines, "MAINID", info.Mainid)) return false;
    if (!required(lines, "PARENTID", info.Parentid)) return false;
    info.ServerListIP = text(lines, "ServerListIP");
    if (!required(lines, "ServerListPort", info.ServerListPort)) return false;
    optional(lines, "CommProt", info.CommProt, 0);
    if (!required(lines, "Mastertmo", info.Mastertmo)) return false;
    optional(lines, "encrymode", info.encrymode, 0);
    optional(lines, "MastertmoCntDisc", info.MastertmoCntDisc, 50);
    optional(lines, "MasterRTUPort", info.MasterRTUPort, 9696);
    if (!required(lines, "Slavetmo", info.Slavetmo)) return false;
    info.OrvaneMemo = text(lines, "ModMemo");
    optional(lines, "IMGINDEX", info.Imgindex, 1);
    // Set on every parse whatever the lines hold, so a re-read never carries over an earlier
    // state.
    info.WorkState = -1;
    optional(lines, "TransMode", info.TransMode, 0);
    optional(lines, "SlaveSersh", info.SlaveSersh, 1);
    optional(lines, "SlaveSershtmo", info.SlaveSershtmo, 1000);

    // An empty text means the default key; an odd length or a non-hex pair too. A text of
    // more than 16 digits gives its first 8 bytes; a shorter one leaves the rest as they are.
    QByteArray key;
    const QString keyText = text(lines, "SlaveSershKey").trimmed();
    if (keyText.isEmpty() || !HexToBytes(keyText, key)) {
        info.SlaveSerSHkey = defaultKey;
    } else {
        // For example, "A1B2" sets bytes 0 and 1 to 0xA1 and 0xB2, and bytes 2 to 7 keep what info
        // already held.
        for (qsizetype i = 0; i < key.size() && i < 8; ++i)
            info.SlaveSerSHkey[size_t(i)] = uint8_t(key[i]);
    }

    info.SqlType = text(lines, "SqlType");
    info.SqlServerIP = text(lines, "SqlServerIP");
    if (!required(lines, "SqlServerPort", info.SqlServerPort)) return false;
    info.sqluser = text(lines, "sqluser");
    info.sqlpwd = text(lines, "sqlpwd");
    info.dbname = text(lines, "dbname");
    optional(lines, "DBIsolation", info.DBIsolation, 0);
    // A value outside 0..3, for example 7 or -1, is stored as 0 rather than failing the parse.
    if (info.DBIsolation < 0 || info.DBIsolation > 3) info.DBIsolation = 0;
    optional(lines, "resetcntcount", info.resetcntcount, 1000);
    return true;
}

QString DidavKeyText(const std::array<uint8_t, 8>& key) {
    return BytesToHex(QByteArrayView(reinterpret_cast<const char*>(key.data()), 8));
}

// Each key keeps its line if present and is otherwise added through SetListValue. IMGINDEX and
// WorkState are read but never written here.
void WriteDidavCfg(const TDidav_Info& info, QStringList& lines) {
    auto num = [&](const char* key, int v) {
        SetListValue(lines, QLatin1String(key), QString::number(v));
    };
    auto str = [&](const char* key, const QString& v) {
        SetListValue(lines, QLatin1String(key), v);
    };
    num("MAINID", info.Mainid);
    num("PARENTID", info.Parentid);
    str("ServerListIP", info.ServerListIP);
    num("ServerListPort", info.ServerListPort);
    num("CommProt", info.CommProt);
    num("Mastertmo", info.Mastertmo);
    num("MastertmoCntDisc", info.MastertmoCntDisc);
    num("encrymode", info.encrymode);
    num("MasterRTUPort", info.MasterRTUPort);
    num("Slavetmo", info.Slavetmo);
    str("ModMemo", info.OrvaneMemo);
    num("TransMode", info.TransMode);
    num("SlaveSersh", info.SlaveSersh);
    num("SlaveSershtmo", info.SlaveSershtmo);
    str("SlaveSershKey", DidavKeyText(info.SlaveSerSHkey));
    str("SqlType", info.SqlType);
    str("SqlServerIP", info.SqlServerIP);
    num("SqlServerPort", info.SqlServerPort);
    str("sqluser", info.sqluser);
    // The stored text carries the password as it is: the module table's format has no other
    // form, and other readers of the table expect it so.
    str("sqlpwd", info.sqlpwd);
    str("dbname", info.dbname);
    num("DBIsolation", info.DBIsolation);
    num("resetcntcount", info.resetcntcount);
}

bool DidavKeyFromFormText(const QString& text, std::array<uint8_t, 8>& key) {
    // Any length other than 16 leaves key untouched and returns false.
    if (text.size() != 16) return false;
    // Zeroed first, so bytes that HexToBytes does not produce stay 0 rather than keeping the old
    // key.
    key.fill(0);
    QByteArray bytes;
    HexToBytes(text, bytes);  // pairs after a bad one come back as 0
    for (qsizetype i = 0; i < bytes.size() && i < 8; ++i) key[size_t(i)] = uint8_t(bytes[i]);
    return true;
}

QStringList DidavCfgForLog(const QStringList& lines) {
    QStringList out = lines;
    for (QString& line : out) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The name is trimmed before comparing, and only a non-empty value is replaced. For
        // example, "SQLPWD = abc" becomes "SQLPWD =***", while "sqlpwd=" stays as it is.
        if (eq >= 0 && line.left(eq).trimmed().compare(kPwdKey, Qt::CaseInsensitive) == 0 &&
            eq + 1 < line.size())
            line = line.left(eq + 1) + QStringLiteral("***");
    }
    return out;
}

platform::DbSettings DidavDbSettings(const TDidav_Info& info) {
    platform::DbSettings s;
    const QString type = info.SqlType.trimmed();
    // The type is trimmed and matched ignoring case, so " mssql " gives "mssql". Any other text is
    // handed to the driver as written.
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
    s.connectTimeoutSec = 5;
    return s;
}
