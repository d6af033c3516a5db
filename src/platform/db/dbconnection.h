#pragma once
// Database connections in place of the connection components the system was written for:
// settings as a value that is copied between connections, one handle per thread that is
// opened, used and closed on that thread, :name parameters, transactions and column kinds.
//
// A QSqlDatabase may only be used and closed on the thread that opened it. So a thread that
// uses a DbConnection gets a DbHandle of its own: opened on first use from that thread,
// closed when the thread calls releaseThisThread() or ends. No thread ever closes or uses
// another thread's handle, and handles are found by a per-thread registry keyed by the
// connection's serial number, never by a (reusable) thread id.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <QSqlDatabase>
#include <QSqlQuery>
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
    QString host;      // empty: a local file (embedded Firebird, SQLite) or an ODBC DSN
    int port = 0;      // 0 = the driver's default
    QString database;
    QString user;
    QString password;
    QStringList properties;  // further name=value driver properties
    bool hourGlass = false;
    TxIsolation isolation = TxIsolation::ReadCommitted;
    // Seconds; 0 leaves the driver's own default. Firebird takes its connect time-out from
    // firebird.conf (see DriverConnectOptions).
    int connectTimeoutSec = 5;
    int readTimeoutSec = 30;
    int writeTimeoutSec = 30;
    // Seconds a Firebird statement waits for a row another attachment holds before it fails
    // with a lock time-out; 0 waits without a limit.
    int lockTimeoutSec = 10;
    QString odbcDriver = QStringLiteral("FreeTDS");  // DRIVER={...} of an ODBC connection
    // Seconds one statement may run or wait for a lock; 0 = the server's own bound. MySQL
    // and MariaDB take it as session settings, ODBC as each statement's query time-out
    // (BoundStatement), SQLite as its busy time-out.
    int statementTimeoutSec = 0;
};

// Qt driver name for a protocol word; empty when the word is unknown.
QString DriverForProtocol(const QString& protocol);
// The connect options a handle passes to the Qt driver: time-outs, then the driver
// properties of the settings (which win over the time-outs).
QString DriverConnectOptions(const DbSettings& s, const QString& driver);
// ODBC connection string of a connection with a server: DRIVER={..};SERVER=..;PORT=..;
// DATABASE=..;UID=..;PWD=.. with values braced where needed. (Without a server, an ODBC
// connection's database is a data source name.)
QString OdbcConnectionString(const DbSettings& s);
// The session statements that bound a MySQL or MariaDB connection's statements and lock
// waits (version is the server's version text); empty when seconds is 0.
QStringList MySqlSessionBounds(const QString& version, int seconds);
// The transaction parameter block every Firebird transaction of a handle gets: the
// isolation, read-write, wait, and the lock time-out. Empty when lockTimeoutSec is 0 (the
// client's default: snapshot, wait without a limit).
QByteArray FirebirdTransactionParams(const DbSettings& s);

// One open Qt connection owned by the thread that created it.
class DbHandle {
  public:
    // Opens on the calling thread; throws DbError with the driver's text.
    explicit DbHandle(const DbSettings& s);
    // Closes and removes the Qt connection; must run on the owner thread.
    ~DbHandle();
    DbHandle(const DbHandle&) = delete;
    DbHandle& operator=(const DbHandle&) = delete;

    bool ownedByThisThread() const;
    const QString& name() const { return name_; }

    // The open Qt connection. Throws DbError on another thread, or when a connection that
    // was lost cannot be opened again.
    QSqlDatabase database();
    // A statement failed: the next database() checks the connection and reopens it when the
    // server went away.
    void statementFailed() { check_ = true; }
    // Identifies the current attachment (unique in the process): statements prepared on
    // an earlier one are void.
    uint64_t generation() const { return generation_; }
    // Gives a statement prepared on this handle the settings' statement time-out where the
    // driver keeps it per statement (ODBC); call between prepare() and exec().
    void boundStatement(const QSqlQuery& q) const;

  private:
    void open();
    void applySessionBounds();
    void close();

    DbSettings settings_;
    QString driver_;
    QString name_;
    uint64_t owner_;
    QSqlDatabase db_;
    bool check_ = false;
    uint64_t generation_ = 0;
    unsigned fbHandle_ = 0;  // the client's attachment handle while its parameters are registered
};

class DbConnection {
  public:
    DbConnection();
    // Drops the calling thread's handle; other threads' handles close when they end.
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    DbSettings settings() const;
    void setSettings(const DbSettings& s);

    // Opens the calling thread's handle; throws DbError with the driver's text.
    void connect();
    // Drops the calling thread's handle and marks the connection closed: other threads get
    // DbError on their next use (their handles close on their own threads).
    void disconnect();
    bool connected() const { return connected_.load(); }

    // The calling thread's handle, opened on first use from that thread. Throws DbError.
    DbHandle& handle();
    QSqlDatabase database() { return handle().database(); }
    // Closes and forgets the calling thread's handle now (a server connection's disconnect
    // handler, the end of a thread that lives on); the next use opens a fresh one.
    void releaseThisThread();
    // Whether the calling thread holds a handle of this connection.
    bool hasHandleOnThisThread() const;

    void startTransaction();
    void commit();
    void rollback();

  private:
    const uint64_t serial_;
    const std::shared_ptr<const int> alive_;  // handles of a gone connection are dropped
    mutable std::mutex lock_;                 // guards settings_ only, never held while opening
    DbSettings settings_;
    std::atomic<bool> connected_{false};
};

}  // namespace platform
