#pragma once
// The SQL gateway's configuration record and its name=value text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <QString>
#include <QStringList>

#include "gateways/sql/sqldialect.h"
#include "link/modulelinksettings.h"
#include "platform/db/dbconnection.h"

constexpr int kDidavDefaultStmtTmo = 30;
constexpr int kDidavDefaultUnregTmo = 10;
constexpr int kDidavDefaultUnregPerIp = 64;
constexpr int kDidavDefaultUnregMaxRows = 10000;
constexpr int kDidavDefaultTxtRotMb = 10;
constexpr int kDidavMaxTxtRotMb = 4096;
constexpr int kDidavDefaultTxtRotCnt = 5;
constexpr int kDidavMaxTxtRotCnt = 100;

// SqlType as stored and the dialect it names, found once when the text is set; a text that
// names none ("MSSQL", "MySQL", "SQLite", any case) is kept to be written back.
class SqlDatabaseType {
  public:
    SqlDatabaseType() = default;
    // Implicit: a record is given its type as the text the form and the stored text hold.
    SqlDatabaseType(const QString& text);
    const QString& text() const { return text_; }
    std::optional<SqlDialect> dialect() const { return dialect_; }
    friend bool operator==(const SqlDatabaseType& type, const QString& text) {
        return type.text_ == text;
    }

  private:
    QString text_;
    std::optional<SqlDialect> dialect_;
};

// encrymode: the device wire's protection; held as stored, an unknown value counts as plain.
enum class WireEncryption : int { Plain = 0, Enciphered = 1 };

struct SqlGatewayConfig : ModuleLinkSettings {
    QString serverListIp;  // "0.0.0.0" = all interfaces
    int serverListPort = 0;
    int slavetmo = 0;  // read time-out of device connections, seconds; 0 = none
    int commProt = 0;  // only 0, text
    WireEncryption encrymode = WireEncryption::Plain;  // Enciphered: handshake, then ciphered
    QString orvaneMemo;                                // module name
    SqlDatabaseType sqlType;
    QString sqlServerIp;
    int sqlServerPort = 0;
    QString sqluser;
    QString sqlpwd;
    QString dbname;
    int dbIsolation = 0;  // 0..3, kept only
    int resetcntcount = 1000;
    // Settings of this port, not in older texts: the wire's code page and the ODBC driver
    // of an "MSSQL" database.
    QByteArray codePage = "GBK";
    QString odbcDriver = QStringLiteral("FreeTDS");
    // Bounds of this port, not in older texts either (written back only when changed):
    // seconds a statement on the SQL database may run or wait for a lock (0 = none),
    int sqlstmttmo = kDidavDefaultStmtTmo;
    // the read time-out of a connection whose device is not yet found registered, seconds,
    int unregtmo = kDidavDefaultUnregTmo;
    // open connections without a registered device per source address,
    int unregperip = kDidavDefaultUnregPerIp;
    // and rows waiting for approval per module.
    int unregmaxrows = kDidavDefaultUnregMaxRows;
    // The devices' text files: MB at which one is set aside (0 = never) and files kept in
    // all, the current one included.
    int txtrotmb = kDidavDefaultTxtRotMb;
    int txtrotcnt = kDidavDefaultTxtRotCnt;
};

// The configuration's keys in the order they are written.
std::span<const CfgRow<SqlGatewayConfig>> DidavCfgTable();

// Reads the configuration lines into info; stops with false at the first required key that
// is missing or not a whole number (fields before it are already set). defaultKey is the key an
// empty or unconvertible key text gives.
bool ParseDidavCfg(const QStringList& lines, SqlGatewayConfig& info,
                   const std::array<uint8_t, 8>& defaultKey);
// Writes info into the lines in the table's order: a key present keeps its line, a
// missing one is appended, other lines stay as they are. IMGINDEX is not written.
void WriteDidavCfg(const SqlGatewayConfig& info, QStringList& lines);
// The key's text forms: HandshakeKeyText and HandshakeKeyFromFormText (link/handshake.h).
// The lines with the database password's value masked, for logs and messages.
QStringList DidavCfgForLog(const QStringList& lines);

// The connection settings of the gateway's SQL database: "MSSQL" through ODBC, "MySQL"
// through the MySQL driver; connect time-out 5 s, the driver's default isolation, statements
// bounded by sqlstmttmo.
platform::DbSettings DidavDbSettings(const SqlGatewayConfig& info);
