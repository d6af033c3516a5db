#pragma once
// SqlGatewayWindow: the operator's window onto one SQL gateway module: registered devices with
// their live connections and status, devices waiting for approval, and the device log.
// It reads and writes the main database on the GUI thread through a connection of its own.

#include <functional>
#include <vector>

#include <QDialog>
#include <QSqlRecord>
#include <QTimer>

#include "gateways/sql/sqlgatewayconfig.h"
#include "gateways/sql/sqlgatewayqueries.h"
#include "ui/recordgrid.h"

class QLabel;
class QTabWidget;
class ModuleRegistryBase;
class CacheDbService;
class SqlGatewayModule;
class SqlGatewayServer;

class SqlGatewayWindow : public QDialog {
    Q_OBJECT
  public:
    explicit SqlGatewayWindow(QWidget* parent = nullptr);
    ~SqlGatewayWindow() override;

    // The data service, whose connection settings the form copies and connects with; false
    // (nothing done) for a service without a database.
    bool useDataService(CacheDbService* svc);
    // The main database's settings without a data service (connects as useDataService does).
    void setDbSettings(const platform::DbSettings& settings);
    // Not owned; deletions and the reset go to it. May be null (no running module).
    void setServer(SqlGatewayServer* server) { server_ = server; }
    // A copy of the module's configuration: main id, listen port and name.
    void setDidavInfo(const SqlGatewayConfig& info);

    // Refreshes the registered and the waiting devices, keeping each list's current row.
    void timer1Timer();
    // "审核此下位机", "修改选择的下位机", "删除选择的下位机", "清空列表", "刷新日志",
    // "清空日志", "重置所有客户端连接" and a click on a heading of the waiting list.
    void bitBtn2Click();
    void actEditSelectedDeviceExecute();
    void actDeleteSelectedDeviceExecute();
    void actdelunregdevExecute();
    void actRefreshLogExecute();
    void actClearLogExecute();
    void bitBtn9Click();
    void dbGrid2TitleClick(int column);

    const QString& waitingOrder() const { return waitingOrder_; }
    bool timerActive() const { return timer_.isActive(); }

    // Shows the form modally for the module; the data service of dist (when it has one)
    // gives the main database, else the module's own connection settings.
    static void execute(SqlGatewayModule& module, ModuleRegistryBase* dist,
                        QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    struct Grid : RecordGrid {
        std::vector<QSqlRecord> rows;  // as shown
    };

    // Runs a select and shows its rows in g; false (g unchanged) when the database fails,
    // with the reason in error.
    bool reload(Grid& g, const std::function<std::vector<QSqlRecord>()>& select, QString& error);
    bool refreshRegistered(QString& error);
    bool refreshWaiting(QString& error);
    bool refreshLog(QString& error);
    // Makes one change in the database; false after showing the database's error.
    bool execute(const std::function<void()>& change);
    void showDbError(const QString& text);
    void updateSortIndicator();

    platform::DbConnection conn_;
    SqlGatewayServer* server_ = nullptr;
    SqlGatewayConfig info_;
    QString waitingOrder_ = QStringLiteral("lastupdate");
    QTimer timer_;
    bool refreshing_ = false;
    bool refreshFailed_ = false;  // a timer refresh failed and the operator was told
    int skipTicks_ = 0;           // timer ticks left out after a failed refresh

    QLabel* lblModule_ = nullptr;
    QTabWidget* pages_ = nullptr;
    Grid registered_;
    Grid waiting_;
    Grid log_;
};
