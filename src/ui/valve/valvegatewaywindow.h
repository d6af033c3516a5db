#pragma once
// ValveGatewayWindow: the operator's window onto one valve group control module: its valves as
// the poll keeps them, adding, renaming and removing valves, the three setting dialogs,
// the log and a help page. The lists are read on the GUI thread through the window's own
// connection; every exchange with the gateway runs off it, so the window stays responsive
// and can be closed while a gateway is slow.

#include <memory>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QSqlRecord>

#include "gateways/valve/valvegatewayconfig.h"
#include "gateways/valve/valvegatewayqueries.h"
#include "ui/recordgrid.h"

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class ModuleRegistryBase;
class CacheDbService;
class ValveGatewayOpRunner;
class ValvePollPause;
class ValveControlModule;
class ValveInfoDialog;

class ValveGatewayWindow : public QDialog {
    Q_OBJECT
  public:
    explicit ValveGatewayWindow(QWidget* parent = nullptr);
    ~ValveGatewayWindow() override;

    // The data service: its main-database settings, then a list refresh; false (nothing
    // done) for a service without a database.
    bool useDataService(CacheDbService* svc);
    // The main database without a data service; connects and refreshes the list.
    void setDbSettings(const platform::DbSettings& settings);
    // The module whose poll the valve dialogs pause and whose valve list a delete reloads.
    // Not owned; may be null.
    void setModule(ValveControlModule* module);
    // A copy of the module's configuration.
    void setGWCtrlInfo(const ValveGatewayConfig& info);
    const ValveGatewayConfig& gwctrlInfo() const { return gwCtrlInfo_; }

    // The valve list again, keeping the current valve and the partition shown; also the
    // handler of the module's per-valve event.
    void refreshValveList();

    // The actions of the panel.
    void actAddValveExecute();
    void actEditValveExecute();
    void actDeleteValveExecute();
    void actGatewayParamsExecute();
    void actValveParamsExecute();
    void actValveModeExecute();
    // Partition n (0 to 5) only; -1 shows every valve ("全部显示").
    void showPartition(int n);
    int partition() const { return partition_; }
    // The list's filter text, empty while every valve shows.
    QString filterText() const;
    // The log page.
    void actRefreshLogExecute();
    void actClearLogExecute();

    // The valves of the list as read, and those shown.
    const std::vector<QSqlRecord>& valves() const { return rows_; }
    int shownCount() const;
    ValveGatewayOpRunner* runner() const { return runner_; }
    ValveInfoDialog* addDialog() const { return gmanwarmgww_; }
    QString statusText() const;

    // Shows the module's window modally, created on the first call and kept by the module.
    static void execute(ValveControlModule& module, ModuleRegistryBase* dist);

    // Closing cancels an exchange under way.
    void done(int r) override;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    // Shows the rows of rows_ that pass the partition, current valve kept when it shows.
    void showValves(qint64 keepMainid);
    // The valve of the current row; false when none shows.
    bool currentValve(QSqlRecord& out) const;
    qint64 currentMainid() const;
    // Reads the selected valve's parameter block off the GUI thread, then shows the valve
    // parameter dialog or the mode dialog; the poll stays paused from the read until the
    // dialog is closed.
    void openValveDialog(bool modeDialog);
    void setStatus(const QString& text);
    void setBusy(bool busy);
    void showError(const QString& text);
    // This thread's handle of zConnection1_; throws platform::DbError.
    void ensureConnected();

    ValveGatewayConfig gwCtrlInfo_;
    CacheDbService* cacheDbService_ = nullptr;  // not owned
    QPointer<ValveControlModule> module_;
    platform::DbConnection zConnection1_;
    ValveGatewayOpRunner* runner_ = nullptr;
    ValveInfoDialog* gmanwarmgww_ = nullptr;
    std::unique_ptr<ValvePollPause> pause_;  // while a valve dialog is read or open

    std::vector<QSqlRecord> rows_;  // 查询设备实时状态
    std::vector<int> shown_;        // indexes into rows_, in list order
    int partition_ = -1;
    bool refreshing_ = false;
    bool refreshFailed_ = false;  // the operator was told; the next success clears it

    QLabel* lblModule_ = nullptr;
    QTabWidget* pages_ = nullptr;
    std::vector<QPushButton*> actionButtons_;
    QButtonGroup* partitions_ = nullptr;
    RecordGrid valveGrid_;
    RecordGrid logGrid_;
    QPlainTextEdit* help_ = nullptr;
    QLabel* status_ = nullptr;
};
