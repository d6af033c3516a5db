#pragma once
// Database connections in place of the connection components the system was written for:
// settings as a value that is copied between connections, Qt connections opened on the
// thread that uses them, :name parameters, transactions and column kinds.

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace platform {

class DbError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class TxIsolation { ReadCommitted, RepeatableRead, Serializable };

// What a connection needs to open; copied between connections as a whole.
struct DbSettings {
    QString protocol;  // firebird*, interbase*, mysql*, mssql, odbc, sqlite*, postgresql*
    QString host;
    int port = 0;  // 0 = the driver's default
    QString database;
    QString user;
    QString password;
    QStringList properties;  // further name=value driver properties
    bool hourGlass = false;
    TxIsolation isolation = TxIsolation::ReadCommitted;
};

// Qt driver name for a protocol word; empty when the word is unknown.
QString DriverForProtocol(const QString& protocol);

class DbConnection {
  public:
    DbConnection();
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    const DbSettings& settings() const { return settings_; }
    void setSettings(const DbSettings& s) { settings_ = s; }

    // Opens the connection on the calling thread; throws DbError with the driver's text.
    void connect();
    // Closes the connections of every thread (call when no query of it runs).
    void disconnect();
    bool connected() const;

    // The Qt connection of the calling thread, opened on first use from that thread.
    QSqlDatabase database();
    // Closes and forgets the calling thread's connection; a thread that used this connection
    // calls it before it ends, so that connections do not pile up.
    void releaseThisThread();

    void startTransaction();
    void commit();
    void rollback();

  private:
    QString openOn(std::thread::id tid);

    DbSettings settings_;
    QString baseName_;
    mutable std::mutex lock_;  // guards names_ and connected_
    std::map<std::thread::id, QString> names_;
    bool connected_ = false;
};

}  // namespace platform
