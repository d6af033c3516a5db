#include "platform/db/dbconnection.h"

#include <atomic>

#include <map>

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>
#include <QtGlobal>

#include <sql.h>
#include <sqlext.h>
#include "platform/db/fbtransaction.h"

namespace platform {

namespace {
std::atomic<uint64_t> gConnectionSerial{1};
std::atomic<uint64_t> gHandleSerial{1};
std::atomic<uint64_t> gThreadSerial{1};

// A number for the calling thread that no other thread ever gets, unlike std::thread::id.
uint64_t ThreadSerial() {
    thread_local const uint64_t kMine = gThreadSerial.fetch_add(1);
    return kMine;
}

bool StartsWith(const QString& word, const char* prefix) {
    return word.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

QString OptionName(const QString& line) {
    return line.section(QLatin1Char('='), 0, 0).trimmed();
}

// An ODBC attribute value, braced when it holds a character with a meaning in the string.
QString OdbcValue(const QString& v) {
    static const QString kSpecial = QStringLiteral(";{}=");
    bool brace = v != v.trimmed();
    for (QChar c : v) brace = brace || kSpecial.contains(c);
    if (!brace) return v;
    QString inner = v;
    inner.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + inner + QLatin1Char('}');
}

// The handles of the calling thread, by connection serial. Its destructor runs when the
// thread ends, on that thread, and closes what is left there.
struct Registry {
    struct Entry {
        std::weak_ptr<const int> alive;
        std::unique_ptr<DbHandle> handle;
    };
    std::map<uint64_t, Entry> entries;
    ~Registry();

    // Handles of connections that no longer exist close here, on their own thread.
    void prune() {
        for (auto it = entries.begin(); it != entries.end();)
            it = it->second.alive.expired() ? entries.erase(it) : std::next(it);
    }
};
thread_local Registry gThreadRegistry;
// Set once the thread's registry is gone (a connection destroyed later in the thread's
// exit, such as a static one on the main thread, finds nothing to release).
thread_local bool gThreadRegistryGone = false;

Registry::~Registry() {
    entries.clear();
    gThreadRegistryGone = true;
}
}  // namespace

QString DriverForProtocol(const QString& protocol) {
    const QString p = protocol.trimmed();
    if (StartsWith(p, "firebird") || StartsWith(p, "interbase")) return QStringLiteral("QIBASE");
    if (StartsWith(p, "mysql") || StartsWith(p, "mariadb")) return QStringLiteral("QMYSQL");
    if (p.compare(QLatin1String("mssql"), Qt::CaseInsensitive) == 0 ||
        p.compare(QLatin1String("odbc"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("QODBC");
    if (StartsWith(p, "sqlite")) return QStringLiteral("QSQLITE");
    if (StartsWith(p, "postgresql") || StartsWith(p, "pg")) return QStringLiteral("QPSQL");
    return QString();
}

QString DriverConnectOptions(const DbSettings& s, const QString& driver) {
    QStringList given;
    for (const QString& line : s.properties) {
        if (line.trimmed().isEmpty()) continue;
        // Only driver options (written in upper case by convention) reach the driver.
        const QString name = OptionName(line);
        if (!name.startsWith(QLatin1String("ISC_")) && !name.startsWith(QLatin1String("MYSQL_")) &&
            !name.startsWith(QLatin1String("SQL_")) &&
            !name.startsWith(QLatin1String("QSQLITE_")) &&
            !name.startsWith(QLatin1String("CLIENT_")))
            continue;
        given << line.trimmed();
    }
    QStringList options;
    auto add = [&](const char* name, int seconds) {
        if (seconds <= 0) return;
        for (const QString& g : given)
            if (OptionName(g) == QLatin1String(name)) return;
        options << QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(seconds);
    };
    if (driver == QLatin1String("QMYSQL")) {
        add("MYSQL_OPT_CONNECT_TIMEOUT", s.connectTimeoutSec);
        add("MYSQL_OPT_READ_TIMEOUT", s.readTimeoutSec);
        add("MYSQL_OPT_WRITE_TIMEOUT", s.writeTimeoutSec);
    } else if (driver == QLatin1String("QODBC")) {
        add("SQL_ATTR_LOGIN_TIMEOUT", s.connectTimeoutSec);
        // One time-out for every request after the login.
        add("SQL_ATTR_CONNECTION_TIMEOUT", qMax(s.readTimeoutSec, s.writeTimeoutSec));
    } else if (driver == QLatin1String("QPSQL")) {
        add("connect_timeout", s.connectTimeoutSec);
    } else if (driver == QLatin1String("QSQLITE") && s.statementTimeoutSec > 0) {
        bool own = false;
        for (const QString& g : given)
            own = own || OptionName(g) == QLatin1String("QSQLITE_BUSY_TIMEOUT");
        if (!own)
            options << QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(s.statementTimeoutSec * 1000);
    }
    // QIBASE (Qt 6) passes no connect option but a role name to the client library, and the
    // Firebird 3 client has no read or write time-out. Its connect time-out is the client's
    // ConnectionTimeout in the program's own firebird.conf (db/firebird), which matches the
    // default connectTimeoutSec.
    return (options + given).join(QLatin1Char(';'));
}

QString OdbcConnectionString(const DbSettings& s) {
    QString driver = s.odbcDriver.isEmpty() ? QStringLiteral("FreeTDS") : s.odbcDriver;
    driver.replace(QLatin1Char('}'), QStringLiteral("}}"));
    QStringList parts{QStringLiteral("DRIVER={%1}").arg(driver)};
    if (!s.host.trimmed().isEmpty())
        parts << QStringLiteral("SERVER=") + OdbcValue(s.host.trimmed());
    if (s.port > 0) parts << QStringLiteral("PORT=%1").arg(s.port);
    if (!s.database.isEmpty()) parts << QStringLiteral("DATABASE=") + OdbcValue(s.database);
    if (!s.user.isEmpty()) parts << QStringLiteral("UID=") + OdbcValue(s.user);
    if (!s.password.isEmpty()) parts << QStringLiteral("PWD=") + OdbcValue(s.password);
    // No trailing ';': some drivers (MariaDB's) refuse the string with one.
    return parts.join(QLatin1Char(';'));
}

QStringList MySqlSessionBounds(const QString& version, int seconds) {
    if (seconds <= 0) return {};
    // MariaDB counts max_statement_time in seconds; MySQL's max_execution_time is in ms and
    // bounds selects only, the lock wait bounds the writes.
    const QString run = version.contains(QLatin1String("MariaDB"), Qt::CaseInsensitive)
                            ? QStringLiteral("max_statement_time=%1").arg(seconds)
                            : QStringLiteral("max_execution_time=%1").arg(qint64(seconds) * 1000);
    // lock_wait_timeout bounds waits for table locks (an ALTER or LOCK TABLES elsewhere).
    return {QStringLiteral("SET SESSION innodb_lock_wait_timeout=%1, lock_wait_timeout=%1, %2")
                .arg(seconds)
                .arg(run)};
}

QByteArray FirebirdTransactionParams(const DbSettings& s) {
    if (s.lockTimeoutSec <= 0) return QByteArray();
    // Values from the client's ibase.h (isc_tpb_*).
    enum : char {
        TpbVersion3 = 3,
        TpbConsistency = 1,
        TpbConcurrency = 2,
        TpbWait = 6,
        TpbWrite = 9,
        TpbReadCommitted = 15,
        TpbRecVersion = 17,
        TpbLockTimeout = 21,
    };
    QByteArray tpb;
    tpb.append(TpbVersion3);
    switch (s.isolation) {
        case TxIsolation::ReadCommitted:
            // Reads see the last committed version instead of waiting for a writer.
            tpb.append(TpbReadCommitted).append(TpbRecVersion);
            break;
        case TxIsolation::RepeatableRead:
            tpb.append(TpbConcurrency);
            break;
        case TxIsolation::Serializable:
            tpb.append(TpbConsistency);
            break;
    }
    tpb.append(TpbWrite).append(TpbWait).append(TpbLockTimeout).append(char(4));
    const quint32 v = quint32(s.lockTimeoutSec);
    for (int i = 0; i < 4; ++i) tpb.append(char((v >> (8 * i)) & 0xFF));  // little-endian
    return tpb;
}

// ---------------------------------------------------------------- DbHandle

DbHandle::DbHandle(const DbSettings& s)
    : settings_(s),
      driver_(DriverForProtocol(s.protocol)),
      name_(QStringLiteral("qrn_db_%1").arg(gHandleSerial.fetch_add(1))),
      owner_(ThreadSerial()) {
    if (driver_.isEmpty())
        throw DbError(QStringLiteral("Unknown database protocol \"%1\"")
                          .arg(settings_.protocol)
                          .toStdString());
    db_ = QSqlDatabase::addDatabase(driver_, name_);
    if (!db_.isValid()) {
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        throw DbError(
            QStringLiteral("Database driver %1 is not available").arg(driver_).toStdString());
    }
    if (driver_ == QLatin1String("QODBC") && !settings_.host.trimmed().isEmpty()) {
        // Qt would append UID and PWD unescaped; the string carries them itself.
        db_.setDatabaseName(OdbcConnectionString(settings_));
    } else {
        // Without a server an ODBC database is a data source name, which Qt looks up.
        db_.setHostName(settings_.host);
        if (settings_.port > 0) db_.setPort(settings_.port);
        db_.setDatabaseName(settings_.database);
        db_.setUserName(settings_.user);
        db_.setPassword(settings_.password);
    }
    db_.setConnectOptions(DriverConnectOptions(settings_, driver_));
    try {
        open();
    } catch (...) {
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        throw;
    }
}

DbHandle::~DbHandle() {
    if (!ownedByThisThread()) {
        // Closing here would use the driver on a thread it does not belong to; leaving the
        // connection open is the lesser harm of this programming error.
        qCritical("DbHandle %s destroyed on a thread that does not own it", qPrintable(name_));
        return;
    }
    close();
    db_ = QSqlDatabase();  // no QSqlDatabase of this name may be alive at removeDatabase
    QSqlDatabase::removeDatabase(name_);
}

void DbHandle::close() {
    if (fbHandle_ != 0) fbtx::Forget(fbHandle_);
    fbHandle_ = 0;
    db_.close();
}

bool DbHandle::ownedByThisThread() const {
    return owner_ == ThreadSerial();
}

void DbHandle::open() {
    if (!db_.open()) {
        check_ = true;  // the next use tries again
        throw DbError(db_.lastError().text().toStdString());
    }
    check_ = false;
    applySessionBounds();
    if (driver_ == QLatin1String("QIBASE")) {
        // The attachment's transactions get the lock time-out (see fbtransaction.h).
        const QByteArray tpb = FirebirdTransactionParams(settings_);
        const QVariant native = db_.driver()->handle();
        // Qt 6 hands the attachment handle out as its plain type (an unsigned int).
        if (!tpb.isEmpty() && native.isValid() &&
            native.metaType().sizeOf() == int(sizeof(unsigned)) &&
            (native.metaType() == QMetaType::fromType<unsigned>() ||
             qstrcmp(native.typeName(), "isc_db_handle") == 0)) {
            fbHandle_ = *static_cast<const unsigned*>(native.constData());
            fbtx::SetParams(fbHandle_, tpb);
        }
    }
    static std::atomic<uint64_t> attachments{0};
    generation_ = ++attachments;  // unique in the process, whatever handle it belongs to
}

void DbHandle::applySessionBounds() {
    if (settings_.statementTimeoutSec <= 0) return;
    if (driver_ == QLatin1String("QODBC")) {
        // A statement attribute set on the connection is every later statement's default
        // (some drivers take it only when a statement is made, not once it is prepared).
        const QVariant h = db_.driver()->handle();
        if (h.isValid() && h.metaType() == QMetaType::fromType<void*>()) {
            SQLHANDLE dbc = *static_cast<const SQLHANDLE*>(h.data());
            if (dbc)
                SQLSetConnectAttr(
                    dbc, SQL_ATTR_QUERY_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(SQLULEN(settings_.statementTimeoutSec)), 0);
        }
        return;
    }
    if (driver_ != QLatin1String("QMYSQL")) return;
    QSqlQuery q(db_);
    const QString version =
        q.exec(QStringLiteral("select version()")) && q.next() ? q.value(0).toString() : QString();
    for (const QString& sql : MySqlSessionBounds(version, settings_.statementTimeoutSec)) {
        if (!q.exec(sql)) {
            const QString err = q.lastError().text();
            db_.close();
            check_ = true;
            throw DbError(err.toStdString());
        }
    }
}

void DbHandle::boundStatement(const QSqlQuery& q) const {
    if (settings_.statementTimeoutSec <= 0 || driver_ != QLatin1String("QODBC")) return;
    // QODBC has no option for it: the attribute goes on the prepared statement's handle.
    const QVariant h = q.result() ? q.result()->handle() : QVariant();
    if (!h.isValid() ||
        (qstrcmp(h.typeName(), "SQLHANDLE") != 0 && h.metaType() != QMetaType::fromType<void*>()))
        return;
    SQLHANDLE stmt = *static_cast<const SQLHANDLE*>(h.data());
    if (stmt)
        SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(SQLULEN(settings_.statementTimeoutSec)), 0);
}

QSqlDatabase DbHandle::database() {
    if (!ownedByThisThread())
        throw DbError(QStringLiteral("Database handle %1 used on a thread that does not own it")
                          .arg(name_)
                          .toStdString());
    if (check_) {
        bool alive = db_.isOpen();
        if (alive) {
            QSqlQuery probe(db_);
            alive = probe.exec(driver_ == QLatin1String("QIBASE")
                                   ? QStringLiteral("select 1 from rdb$database")
                                   : QStringLiteral("select 1"));
        }
        if (alive) {
            check_ = false;
        } else {
            // The server went away (or restarted): a fresh attachment, no retry of the
            // statement that met the loss.
            close();
            open();
        }
    }
    return db_;
}

// ---------------------------------------------------------------- DbConnection

DbConnection::DbConnection()
    : serial_(gConnectionSerial.fetch_add(1)), alive_(std::make_shared<const int>(0)) {}

DbConnection::~DbConnection() {
    releaseThisThread();
}

DbSettings DbConnection::settings() const {
    std::lock_guard<std::mutex> g(lock_);
    return settings_;
}

void DbConnection::setSettings(const DbSettings& s) {
    std::lock_guard<std::mutex> g(lock_);
    settings_ = s;
}

DbHandle& DbConnection::handle() {
    if (gThreadRegistryGone) throw DbError("Database used while its thread ends.");
    auto it = gThreadRegistry.entries.find(serial_);
    if (it == gThreadRegistry.entries.end()) {
        if (!connected_.load()) throw DbError("Database not connected.");
        gThreadRegistry.prune();
        // Opens without any lock held: a slow server holds up only this thread.
        auto h = std::make_unique<DbHandle>(settings());
        it = gThreadRegistry.entries.emplace(serial_, Registry::Entry{alive_, std::move(h)}).first;
    } else if (!connected_.load()) {
        throw DbError("Database not connected.");
    }
    return *it->second.handle;
}

void DbConnection::connect() {
    if (gThreadRegistryGone) throw DbError("Database used while its thread ends.");
    auto it = gThreadRegistry.entries.find(serial_);
    if (it != gThreadRegistry.entries.end()) {
        it->second.handle->database();
    } else {
        gThreadRegistry.prune();
        auto h = std::make_unique<DbHandle>(settings());
        gThreadRegistry.entries.emplace(serial_, Registry::Entry{alive_, std::move(h)});
    }
    connected_.store(true);
}

void DbConnection::disconnect() {
    connected_.store(false);
    releaseThisThread();
}

void DbConnection::releaseThisThread() {
    if (gThreadRegistryGone) return;
    gThreadRegistry.entries.erase(serial_);
}

bool DbConnection::hasHandleOnThisThread() const {
    if (gThreadRegistryGone) return false;
    return gThreadRegistry.entries.count(serial_) != 0;
}

void DbConnection::startTransaction() {
    DbHandle& h = handle();
    QSqlDatabase db = h.database();
    if (!db.transaction()) {
        h.statementFailed();
        throw DbError(db.lastError().text().toStdString());
    }
}

void DbConnection::commit() {
    DbHandle& h = handle();
    QSqlDatabase db = h.database();
    if (!db.commit()) {
        h.statementFailed();
        throw DbError(db.lastError().text().toStdString());
    }
}

void DbConnection::rollback() {
    DbHandle& h = handle();
    QSqlDatabase db = h.database();
    if (!db.rollback()) {
        h.statementFailed();
        throw DbError(db.lastError().text().toStdString());
    }
}

}  // namespace platform
