#pragma once
// MainWindow: the main window. The management tree on the left; on the right the module
// list, the abnormal modules and the alarm records; the menus with their password gates,
// the tray icon and the auto-restart timer.

#include <functional>
#include <memory>
#include <vector>

#include <QDate>
#include <QMainWindow>
#include <QTimer>

#include "data/alarmqueries.h"

class QAction;
class QCheckBox;
class QComboBox;
class QMenu;
class QSpinBox;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QTableWidget;
class QTreeWidget;
class TAutoRestartTimer;
class ModuleListView;
class ManagementTreeView;
class LocalSettingsDialog;

// The network device scanner is a window of its own; the program plugs it in here.
struct TScannerHook {
    std::function<void(QObject* mainWindow)> start;  // at start-up: the first search
    std::function<bool()> show;  // "扫描应用可识别设备"; reports its own failure
};
void SetScannerHook(TScannerHook hook);

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Runs the creation steps: builds and starts every module, fills the tree, starts the
    // scanner's first search, makes the settings dialog and starts the bound applications.
    // Needs the process-wide objects of InitAppGlobals.
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // After creation: the node of the last exit, then the window (or only the tray icon
    // when StartGUIMode is 1), the alarm period selector.
    void startupDisplay();
    // Tree click: the module list and the abnormal modules of the selected node.
    void orm();
    // The menu at position tag asks for the password; its actions stay disabled when the
    // check fails. True when it passed.
    bool runMenuGate(int tag);
    // "刷新报警记录".
    void refreshAlarms();
    // Stores the selected node and the column widths and frees the list's rows (the close
    // sequence after the password check).
    void saveAndReleaseForClose();
    // A stop signal: the close sequence without the password check.
    void closeFromSignal();

    // Column "报警点标注": the ZUVMemo value of the module's configuration when it ends
    // with a line break, else the whole text.
    static QString alarmPointText(const QString& moduleParams);

    ManagementTreeView* cashDbTreeView1 = nullptr;
    ModuleListView* moduleList = nullptr;
    QTreeWidget* lvshowerrormod = nullptr;
    QTabWidget* pages = nullptr;
    QWidget* ts1 = nullptr;
    QWidget* ts2 = nullptr;
    QWidget* tsShowalarm = nullptr;
    QTableWidget* dbgrd1 = nullptr;
    QSpinBox* seAutoupdate = nullptr;
    QComboBox* cbbShowalarmmode = nullptr;
    QCheckBox* chkShowallmodulealarmdata = nullptr;
    QSystemTrayIcon* coolTrayIcon1 = nullptr;
    LocalSettingsDialog* localSettings = nullptr;
    QTimer tmrShowalarm;

    QAction *actAddnode = nullptr, *actEditnode = nullptr, *actDelnode = nullptr;
    QAction *actAddmod = nullptr, *actConfigmod = nullptr, *actDelmod = nullptr;
    QAction *actExemodeextctrl = nullptr, *actExemodeextfunc = nullptr;
    QAction *actQuerymodule = nullptr, *actQueryuntitree = nullptr, *actQuerydata = nullptr;
    QAction *actManbytelnet = nullptr, *actScaner = nullptr, *actSetlocalparam = nullptr;
    QAction *actMintotray = nullptr, *actRestoregui = nullptr, *actClose = nullptr;
    QAction *actUpdatenowalarm = nullptr, *actinitunittree = nullptr;
    // The main bar's menus in position order.
    QList<QMenu*> mainMenus;

    int alarmRecordCount() const { return alarmCount_; }

  protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    void buildActions();
    void buildMenus();
    void buildClient();
    void creationSteps();
    // Rebuilds every module; a failure to read the module rows is shown once per run of
    // failures. True when the modules were built.
    bool rebuildModules();
    void minToTray();
    void restoreGui();
    void addModule();
    void showSettings();
    void showScanner();
    void fillAlarmGrid();
    // Runs fn; a failure shows an error box instead of leaving the event loop.
    void guarded(const std::function<void()>& fn);

    QSplitter* splitter_ = nullptr;
    QMenu* pm3_ = nullptr;
    QMenu* pmGui_ = nullptr;
    std::unique_ptr<TAutoRestartTimer> tmrautorest_;
    std::unique_ptr<platform::DbConnection> zcMainGui_;
    std::vector<QSqlRecord> alarms_;  // as shown
    int alarmCount_ = 0;
    bool maximized_ = false;
    bool closeApproved_ = false;
    bool rebuildFailureShown_ = false;
};
