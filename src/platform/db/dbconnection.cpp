#include "platform/db/dbconnection.h"

#include <atomic>

#include <QSqlError>
#include <QSqlQuery>

namespace platform {

namespace {
std::atomic<int> gConnectionCounter{0};

bool startsWith(const QString& word, const char* prefix) {
    return word.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

QString idText(std::thread::id id) {
    return QString::number(qulonglong(std::hash<std::thread::id>{}(id)), 16);
}
}  // namespace

QString DriverForProtocol(const QString& protocol) {
    const QString p = protocol.trimmed();
    if (startsWith(p, "firebird") || startsWith(p, "interbase")) return QStringLiteral("QIBASE");
    if (startsWith(p, "mysql") || startsWith(p, "mariadb")) return QStringLiteral("QMYSQL");
    if (p.compare(QLatin1String("mssql"), Qt::CaseInsensitive) == 0 ||
        p.compare(QLatin1String("odbc"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("QODBC");
    if (startsWith(p, "sqlite")) return QStringLiteral("QSQLITE");
    if (startsWith(p, "postgresql") || startsWith(p, "pg")) return QStringLiteral("QPSQL");
    return QString();
}

DbConnection::DbConnection()
    : baseName_(QStringLiteral("qrn_conn_%1").arg(gConnectionCounter.fetch_add(1))) {}

DbConnection::~DbConnection() {
    disconnect();
}

QString DbConnection::openOn(std::thread::id tid) {
    const QString driver = DriverForProtocol(settings_.protocol);
    if (driver.isEmpty())
        throw DbError(QStringLiteral("Unknown database protocol \"%1\"")
                          .arg(settings_.protocol)
                          .toStdString());
    const QString name = baseName_ + QLatin1Char('_') + idText(tid);
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(driver, name);
    if (!db.isValid())
        throw DbError(
            QStringLiteral("Database driver %1 is not available").arg(driver).toStdString());
    db.setHostName(settings_.host);
    if (settings_.port > 0) db.setPort(settings_.port);
    db.setDatabaseName(settings_.database);
    db.setUserName(settings_.user);
    db.setPassword(settings_.password);
    QStringList options;
    bool haveCharset = false;
    for (const QString& line : settings_.properties) {
        if (line.trimmed().isEmpty()) continue;
        // Only driver options (written in upper case by convention) reach the driver.
        const QString name = line.section(QLatin1Char('='), 0, 0).trimmed();
        if (!name.startsWith(QLatin1String("ISC_")) && !name.startsWith(QLatin1String("MYSQL_")) &&
            !name.startsWith(QLatin1String("SQL_")) &&
            !name.startsWith(QLatin1String("QSQLITE_")) &&
            !name.startsWith(QLatin1String("CLIENT_")))
            continue;
        if (name == QLatin1String("ISC_DPB_LC_CTYPE")) haveCharset = true;
        options << line.trimmed();
    }
    if (driver == QLatin1String("QIBASE") && !haveCharset)
        options << QStringLiteral("ISC_DPB_LC_CTYPE=UTF8");
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open()) {
        const QString err = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw DbError(err.toStdString());
    }
    names_[tid] = name;
    return name;
}

void DbConnection::connect() {
    std::lock_guard<std::mutex> g(lock_);
    const auto tid = std::this_thread::get_id();
    auto it = names_.find(tid);
    if (it == names_.end() || !QSqlDatabase::database(it->second, false).isOpen()) openOn(tid);
    connected_ = true;
}

void DbConnection::disconnect() {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [tid, name] : names_) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid()) db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    names_.clear();
    connected_ = false;
}

bool DbConnection::connected() const {
    std::lock_guard<std::mutex> g(lock_);
    return connected_;
}

QSqlDatabase DbConnection::database() {
    std::lock_guard<std::mutex> g(lock_);
    if (!connected_) throw DbError("Database not connected.");
    const auto tid = std::this_thread::get_id();
    auto it = names_.find(tid);
    const QString name = it != names_.end() ? it->second : openOn(tid);
    return QSqlDatabase::database(name, false);
}

void DbConnection::releaseThisThread() {
    std::lock_guard<std::mutex> g(lock_);
    auto it = names_.find(std::this_thread::get_id());
    if (it == names_.end()) return;
    {
        QSqlDatabase db = QSqlDatabase::database(it->second, false);
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(it->second);
    names_.erase(it);
}

void DbConnection::startTransaction() {
    QSqlDatabase db = database();
    if (!db.transaction()) throw DbError(db.lastError().text().toStdString());
}

void DbConnection::commit() {
    QSqlDatabase db = database();
    if (!db.commit()) throw DbError(db.lastError().text().toStdString());
}

void DbConnection::rollback() {
    QSqlDatabase db = database();
    if (!db.rollback()) throw DbError(db.lastError().text().toStdString());
}

}  // namespace platform
