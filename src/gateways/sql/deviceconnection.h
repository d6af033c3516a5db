#pragma once
// One device connection of the SQL gateway: its copy of the configuration, its own
// database connections (the main database for the registry and the log, the module's SQL
// database for the commands), the device's registry state, and the text file.
//
// Every database handle of an item is opened on the connection's thread and released there
// by the disconnect handler. The registry state that the management side changes
// (delclient) is an immutable record swapped under a lock, so the connection's thread
// always sees a whole record.

#include <cstdint>
#include <memory>
#include <mutex>

#include <QByteArray>
#include <QString>

#include "common/modulemetrics.h"
#include "gateways/sql/rotatingtextfile.h"
#include "gateways/sql/sqlgatewayconfig.h"
#include "gateways/sql/sqlstatements.h"
#include "gateways/sql/sqlgwframe.h"
#include "gateways/sql/uidlockpool.h"
#include "platform/db/dbconnection.h"

namespace platform {
class TcpConnection;
class DbQuery;
}  // namespace platform

// Whether the operator has deleted the device while its connection is open.
enum class DevItemState {
    Normal,
    Deleted,  // no more writes
};

struct DeviceConnectionState {
    DevItemState itemstate = DevItemState::Normal;
    QString gitemuid;   // set once the device was accepted on this connection
    QString wrState;    // last error text written to the log
    QString wrStateOk;  // last status text written by a successful command
    qint64 mainid = 0;  // the device's REROR_UID row
    // The device's pool entry token; empty until found registered. No lock is held across a
    // database call: the device's writes are single statements or short transactions that
    // the database's own row locks order.
    UidLock dbLock;
};

class DeviceConnection {
  public:
    DeviceConnection(const SqlGatewayConfig& cfg, const platform::DbSettings& mainDb, int localPort,
                     const QString& peer);
    ~DeviceConnection();
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    const SqlGatewayConfig cliDidavInfo;
    const int localPort;
    const QString peer;  // peer IP ":" peer port
    // The module's figures; set before the connection's thread uses it, never null.
    std::shared_ptr<metrics::ModuleMetrics> metrics = std::make_shared<metrics::ModuleMetrics>();

    // --- registry state (any thread) ---
    std::shared_ptr<const DeviceConnectionState> state() const;
    template <class F>
    void updateState(F change) {
        std::lock_guard g(lock_);
        auto next = std::make_shared<DeviceConnectionState>(*state_);
        change(*next);
        state_ = std::move(next);
    }
    // delclient's change: deleted, texts and UID cleared.
    void cancel();

    // --- the connection's thread only ---
    // True when the device (uid) is registered for this module and port (exactly one row).
    bool checkRegistration(const QString& uid);
    // Loads data table, text file settings and row id of a registered device.
    void loadSettings(const QString& uid);
    // Creates or refreshes the device's waiting row; a new row only while the module has
    // fewer than unregmaxrows. Throws when the insert fails.
    void recordWaiting(const QString& uid, const QByteArray& body);
    // Closes this thread's main-database handle (a connection without a registered device
    // holds none between its frames).
    void releaseMainDb();
    void logIncConnCount(const QString& uid);
    void logDecConnCount(const QString& uid);
    void logOk(const QString& uid, const QString& msgdata);
    // Throws platform::DbError when the entry cannot be written.
    void logError(const QString& uid, const QString& msgdata);

    // Writes bytes to the device, enciphered from start 0 when the module encrypts.
    void send(platform::TcpConnection& conn, QByteArrayView bytes) const;
    // Deciphers bytes read from the device (start 0 for a head, 32 for a body).
    void decipher(QByteArray& bytes, int start) const;

    // The text file: opened once, one line appended per successful request, set aside at
    // txtrotmb (txtrotcnt files kept); file errors only mark it closed.
    void initTxtFile(const QString& uid);
    void appendTxtLine(const QByteArray& line);
    bool txtFileOpen() const { return txtFile_ && txtFile_->isOpen(); }
    const QString& txtFilePath() const { return txtFile; }

    // Releases every database handle of the calling thread and closes the text file.
    void releaseThreadResources();

    // Loaded from the device's row (connection's thread).
    QString dataTable;
    int txtStore = 0;
    int txtSplitLines = 3000;
    QString txtDir;
    QString txtFile;

    // The module's SQL database, one connection per command kind, and their locks.
    platform::DbConnection cliSqlconnect;
    SqlStatementCache stmtCache;  // on cliSqlconnect, this connection's thread only
    platform::DbConnection insConn;
    platform::DbConnection targetDb;
    platform::DbConnection esqlFDConnection;
    std::mutex insLock, updateLock, spLock, esqlLock;
    int dbOpCount = 0;
    void checkDbOpCount() { ++dbOpCount; }

  private:
    // Runs q on this thread's handle of the main database; a failure releases the handle and
    // is raised.
    void execOnLog(platform::DbQuery& q);
    // This device's REROR_UID row on this port under this gateway, columns selected.
    void selectRegistration(platform::DbQuery& q, const char* columns, const QString& uid);
    // Runs sql, one of the CONNCNT updates of this device's row (:parentid, :uid), in a
    // transaction of its own; none for a deleted item or without dbLock.
    void updateConnCount(const QString& sql, const QString& uid);

    platform::DbConnection mainDb_;  // the main database
    mutable std::mutex lock_;        // guards: state_
    std::shared_ptr<const DeviceConnectionState> state_;
    std::shared_ptr<SharedTextFile> txtFile_;  // the connection's thread only; shared per path
};

// Opens the calling thread's handle of c when it has none (connects c on first use).
// Throws platform::DbError.
void OpenOnThisThread(platform::DbConnection& c);

// The text file of a device: the folder joined with uid + ".txt"; empty when the UID could
// leave the folder (a separator, "..", NUL, a drive colon) or the folder is empty.
QString DevTextFilePath(const QString& folder, const QString& uid);
