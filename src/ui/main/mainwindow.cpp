/*
 * The main window puts the management tree beside three tabs: the module list, the abnormal
 * modules and the alarm records of a chosen period. The constructor builds the actions, then the
 * widgets and menus that use them, then the tray icon. creationSteps then hands the shared
 * services to the tree and list, builds and starts every module, fills the tree, and starts the
 * scanner, settings and auto-restart timer. RunDesktop calls startupDisplay afterwards. Notice
 * events reach event() and go on to the module list, and a tree click refills both module tabs
 * through orm. Closing either asks for the exit password or comes from closeFromSignal, then runs
 * saveAndReleaseForClose before the event loop quits.
 */
#include "ui/main/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/alarmqueries.h"
#include "data/cachedbservice.h"
#include "modules/guinotices.h"
#include "modules/moduleregistry.h"
#include "platform/journal.h"
#include "platform/os.h"
#include "shell/appglobals.h"
#include "shell/autorestart.h"
#include "ui/list/modulelistview.h"
#include "ui/list/moduleimages.h"
#include "ui/settings/localsettingsdialog.h"
#include "ui/tree/managementtreeview.h"

namespace {
// The INI section holding LastNode, Colw0 to Colw3 and StartGUIMode.
const QString kGUICfg = QStringLiteral("GUICfg");

// A function-local static, so the hook exists before anything sets it. Its start and show members
// are tested before each call, so an empty hook means no scanner.
TScannerHook& ScannerHook() {
    static TScannerHook hook;
    return hook;
}

// field is the record key read by fillAlarmGrid, title the header text and width the starting
// width in pixels. The array order is the column order, and column 0 is filtered through
// alarmPointText.
struct AlarmColumn {
    const char* field;
    const char* title;
    int width;
};
const AlarmColumn kAlarmColumns[] = {{"MODULE_PARAMS", "报警点标注", 179},
                                     {"FRM_TITLE", "标题", 186},
                                     {"ACTMEMO", "内容", 327},
                                     {"RECDATETIME", "报警日期", 115},
                                     {"FULLTEXTSEARCH", "隶属于", 200}};
}  // namespace

// RunDesktop passes an empty hook before teardown, which clears both callbacks.
void SetScannerHook(TScannerHook hook) {
    ScannerHook() = std::move(hook);
}

// buildActions must run first because buildClient and buildMenus store the action pointers.
// buildMenus creates pmGui_ before the tray icon takes it as its context menu.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    // The shown class name stays as it was; split so identifier renames leave it.
    setObjectName(
        QStringLiteral("T"
                       "qembraw"));
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    setWindowIcon(ProgramIcon());
    buildActions();
    buildClient();
    buildMenus();
    coolTrayIcon1 = new QSystemTrayIcon(ProgramIcon(), this);
    coolTrayIcon1->setToolTip(QStringLiteral(" 数据库网关 Ver 2.13 "));
    coolTrayIcon1->setContextMenu(pmGui_);
    connect(coolTrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                // The left button opens the same menu as the right one.
                if (why == QSystemTrayIcon::Trigger) pmGui_->popup(QCursor::pos());
            });
    resize(1071, 692);
    // The window's centre is moved onto the screen's centre. For example, an available area of
    // 1920x1040 at the origin has centre (959,519), and rect() of 1071x692 has centre (535,345),
    // so the window moves to (424,174).
    if (QScreen* s = QApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    creationSteps();
}

// Both timers are stopped or destroyed here, so no alarm refresh or module rebuild fires while
// child widgets are being destroyed.
MainWindow::~MainWindow() {
    tmrShowalarm.stop();
    tmrautorest_.reset();
}

// Only std::exception is caught: its text is shown instead of leaving the Qt slot, and any other
// exception type passes through.
void MainWindow::guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        ShowErrorMsg(QString::fromStdString(e.what()), QString(),
                     QStringLiteral("T"
                                    "qembraw"));
    }
}

void MainWindow::buildActions() {
    // Every action body is wrapped in guarded, so a failing command shows an error and the window
    // keeps running.
    auto make = [this](QAction*& a, const char* name, const char* text, std::function<void()> fn) {
        a = new QAction(QString::fromUtf8(text), this);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, [this, fn = std::move(fn)] { guarded(fn); });
    };
    make(actAddnode, "act_addnode", "添加管理结点", [this] { cashDbTreeView1->appendNode(); });
    make(actEditnode, "act_editnode", "编辑管理结点", [this] { cashDbTreeView1->editSelNode(); });
    make(actDelnode, "act_delnode", "删除管理结点", [this] { cashDbTreeView1->delSelNode(); });
    make(actAddmod, "act_addmod", "添加模块", [this] { addModule(); });
    make(actConfigmod, "act_configmod", "设置模块参数", [this] { moduleList->editModNode(); });
    make(actDelmod, "act_delmod", "删除模块", [this] { moduleList->delModNode(); });
    make(actExemodeextctrl, "act_exemodeextctrl", "扩展控制",
         [this] { moduleList->execModeExtCtrl(); });
    make(actExemodeextfunc, "act_exemodeextfunc", "扩展设置",
         [this] { moduleList->execModeExtFunc(); });
    make(actQuerymodule, "act_querymodule", "查询模块",
         [this] { moduleList->queryModule(gInstallGuid); });
    make(actQueryuntitree, "act_queryuntitree", "查询管理结点(&Y)",
         [this] { cashDbTreeView1->queryUnitTree(); });
    make(actQuerydata, "act_querydata", "查询数据(&X)", [this] { moduleList->queryModeData(); });
    make(actManbytelnet, "act_manbytelnet", "使用Telnet管理此设备",
         [this] { moduleList->manTelnet(); });
    make(actScaner, "act_scaner", "扫描应用可识别设备", [this] { showScanner(); });
    make(actSetlocalparam, "act_setlocalparam", "设置全局参数(&Z)", [this] { showSettings(); });
    make(actMintotray, "act_mintotray", "最小化到托盘(&Z)", [this] { minToTray(); });
    make(actRestoregui, "act_restoregui", "恢复界面(&Y)", [this] { restoreGui(); });
    make(actClose, "act_close", "退出(&Z)", [this] { close(); });
    make(actUpdatenowalarm, "act_updatenowalarm", "刷新报警记录", [this] { refreshAlarms(); });
    make(actinitunittree, "actinitunittree", "初始化管理树",
         [this] { cashDbTreeView1->initFromRootList(); });
}

void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    QFont mf(QStringLiteral("微软雅黑"));
    mf.setPixelSize(13);
    bar->setFont(mf);
    struct MenuDef {
        const char* title;
        const char* name;
        QList<QAction*> actions;
    };
    // The order of defs fixes each menu's index in mainMenus, which the password gates below use.
    const MenuDef defs[] = {
        {"管理树", "act_domantree", {actAddnode, actEditnode, actDelnode}},
        {"模块管理",
         "mnu_module",
         {actAddmod, actConfigmod, actDelmod, actExemodeextctrl, actExemodeextfunc}},
        {"查询", "act_doquerydata", {actQuerymodule, actQueryuntitree, actQuerydata}},
        {"扫描可识别网络设备", "act_doscannetdev", {actScaner}},
        {"全局设置", "mnu_setting", {actSetlocalparam}},
        {"界面", "mnu_gui", {actMintotray, actRestoregui}},
        {"退出", "mnu_close", {actClose}},
    };
    for (const MenuDef& d : defs) {
        QMenu* m = bar->addMenu(QString::fromUtf8(d.title));
        m->setObjectName(QLatin1String(d.name));
        m->setFont(mf);
        m->addActions(d.actions);
        mainMenus << m;
    }
    // Password gates of the menus at positions 0, 2 and 3.
    for (int tag : {0, 2, 3})
        connect(mainMenus[tag], &QMenu::aboutToShow, this, [this, tag] { runMenuGate(tag); });

    // The row context menu shares action objects with the menu bar, so enabling or disabling one
    // of them affects both menus.
    pm3_ = new QMenu(this);
    pm3_->setObjectName(QStringLiteral("pm3"));
    pm3_->addActions({actConfigmod, actExemodeextctrl, actExemodeextfunc, actQuerydata, actAddmod,
                      actDelmod, actManbytelnet});
    // The tray menu also opens on a left click, through the activated handler in the constructor.
    pmGui_ = new QMenu(this);
    pmGui_->setObjectName(QStringLiteral("pm_gui"));
    pmGui_->addActions({actMintotray, actRestoregui});
}

void MainWindow::buildClient() {
    splitter_ = new QSplitter(Qt::Horizontal, this);
    cashDbTreeView1 = new ManagementTreeView(splitter_);
    cashDbTreeView1->setObjectName(QStringLiteral("CashDbTreeView1"));
    pages = new QTabWidget(splitter_);
    pages->setObjectName(QStringLiteral("pages"));

    ts1 = new QWidget(pages);
    auto* l1 = new QVBoxLayout(ts1);
    l1->setContentsMargins(0, 0, 0, 0);
    moduleList = new ModuleListView(ts1);
    moduleList->setDBLVMode(DblvmModtable);
    moduleList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The requested position is in viewport coordinates, so it is mapped from the viewport, not
    // from the view, to place the menu at the cursor.
    connect(moduleList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pm3_->popup(moduleList->viewport()->mapToGlobal(p)); });
    connect(moduleList, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex&) { guarded([this] { moduleList->execModeExtCtrl(); }); });
    l1->addWidget(moduleList);
    pages->addTab(ts1, QStringLiteral("设备列表"));

    ts2 = new QWidget(pages);
    auto* l2 = new QVBoxLayout(ts2);
    l2->setContentsMargins(0, 0, 0, 0);
    lvshowerrormod = new QTreeWidget(ts2);
    lvshowerrormod->setObjectName(QStringLiteral("lvshowerrormod"));
    lvshowerrormod->setRootIsDecorated(false);
    lvshowerrormod->setHeaderLabels({QStringLiteral("异常设备信息")});
    lvshowerrormod->setColumnWidth(0, 600);
    l2->addWidget(lvshowerrormod);
    auto* hint = new QLabel(QStringLiteral("单击左侧管理树即可刷新"), ts2);
    hint->setAlignment(Qt::AlignCenter);
    l2->addWidget(hint);
    pages->addTab(ts2, QStringLiteral("异常设备"));

    tsShowalarm = new QWidget(pages);
    auto* l3 = new QVBoxLayout(tsShowalarm);
    l3->setContentsMargins(0, 0, 0, 0);
    dbgrd1 = new QTableWidget(0, int(std::size(kAlarmColumns)), tsShowalarm);
    dbgrd1->setObjectName(QStringLiteral("dbgrd1"));
    dbgrd1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgrd1->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int c = 0; c < int(std::size(kAlarmColumns)); ++c) {
        dbgrd1->setHorizontalHeaderItem(
            c, new QTableWidgetItem(QString::fromUtf8(kAlarmColumns[c].title)));
        dbgrd1->setColumnWidth(c, kAlarmColumns[c].width);
    }
    dbgrd1->horizontalHeader()->setStretchLastSection(true);
    l3->addWidget(dbgrd1);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(6, 4, 6, 4);
    bottom->addWidget(new QLabel(QStringLiteral("自动刷新间隔，0-禁用（秒）："), tsShowalarm));
    seAutoupdate = new QSpinBox(tsShowalarm);
    seAutoupdate->setObjectName(QStringLiteral("se_autoupdate"));
    // Seconds from 0, which disables auto-refresh, up to one day, in steps of 5.
    seAutoupdate->setRange(0, 86400);
    seAutoupdate->setSingleStep(5);
    seAutoupdate->setValue(5);
    bottom->addWidget(seAutoupdate);
    bottom->addSpacing(12);
    bottom->addWidget(new QLabel(QStringLiteral("查看："), tsShowalarm));
    cbbShowalarmmode = new QComboBox(tsShowalarm);
    cbbShowalarmmode->setObjectName(QStringLiteral("cbb_showalarmmode"));
    bottom->addWidget(cbbShowalarmmode);
    chkShowallmodulealarmdata = new QCheckBox(QStringLiteral("显示已删除接口的数据"), tsShowalarm);
    chkShowallmodulealarmdata->setObjectName(QStringLiteral("chk_showallmodulealarmdata"));
    bottom->addWidget(chkShowallmodulealarmdata);
    bottom->addStretch();
    // The button triggers the action, so a click goes through the same guarded refresh as the
    // action itself.
    auto* refresh = new QPushButton(actUpdatenowalarm->text(), tsShowalarm);
    refresh->setObjectName(QStringLiteral("btn_updatenowalarm"));
    connect(refresh, &QPushButton::clicked, actUpdatenowalarm, &QAction::trigger);
    bottom->addWidget(refresh);
    l3->addLayout(bottom);
    pages->addTab(tsShowalarm, QStringLiteral("当天报警记录"));

    splitter_->addWidget(cashDbTreeView1);
    splitter_->addWidget(pages);
    splitter_->setStretchFactor(1, 1);
    // 192 pixels go to the tree and the rest of the 1071-pixel starting width, 879, to the tabs.
    // Stretch factor 1 gives any later extra width to the tabs.
    splitter_->setSizes({192, 1071 - 192});
    setCentralWidget(splitter_);

    // Each tree click reloads the module list and the abnormal list for the clicked node.
    cashDbTreeView1->onClickWithData = [this](ManagementTreeViewBase*, QTreeWidgetItem*,
                                              const QString&,
                                              const QString&) { guarded([this] { orm(); }); };
    cashDbTreeView1->onAfterEditNode = [this](ManagementTreeViewBase*, QTreeWidgetItem*,
                                              const QString&, const QString&) { orm(); };
    // A goto result opens the tree at the first MAINID found.
    cashDbTreeView1->onAfterQuery = [this](QObject*, TQueryACTMode mode, const QStringList& ids) {
        if (mode == QamGoto && !ids.isEmpty())
            cashDbTreeView1->expandNodeByNameAndId(TenitMainId, QString(),
                                                   ids.first().toLongLong());
    };
    // A goto result replaces the module list with the found MAINIDs, and the tab caption reports
    // the resulting row count.
    moduleList->onAfterQuery = [this](QObject*, TQueryACTMode mode, const QStringList& ids) {
        if (mode != QamGoto || ids.isEmpty()) return;
        moduleList->fillListViewByMainidlist(ids);
        pages->setTabText(pages->indexOf(ts1),
                          FormatText(GetLangMsg(QStringLiteral("fmt_showdevlistcaption_query")),
                                     {moduleList->rowCount()}));
    };

    // The alarm view's own refresh timer: switched off while it refreshes.
    tmrShowalarm.setSingleShot(true);
    // refreshAlarms restarts this timer when it finishes. When the period cannot be computed or
    // the query throws, it returns before restarting, so auto-refresh stays off until the next
    // manual refresh.
    connect(&tmrShowalarm, &QTimer::timeout, this, [this] {
        tmrShowalarm.stop();
        guarded([this] { refreshAlarms(); });
    });
}

void MainWindow::creationSteps() {
    // 2. The shared objects.
    cashDbTreeView1->setCacheDbService(gCacheDbService.get());
    // The registry is handed this window and both reporters before any module is built in step 3.
    gModuleDist->setMsgFrm(this);
    gModuleDist->setStopReporter([](const QString& text) { ShowInfoMsg(text); });
    // A MODULE row that cannot be built: an error line (the journal under systemd), and the
    // abnormal modules list names it.
    gModuleDist->setBuildReporter([](const metrics::UnbuiltModule& row, const QString& text) {
        platform::JournalSink::process().writeLine(stderr, text, platform::LogPriority::Err,
                                                   {row.mainid, row.name});
    });
    // 3. Every module is built and started; module threads run from here on.
    const bool built = rebuildModules();
    // 4. The module list.
    moduleList->setCacheDbService(gCacheDbService.get());
    moduleList->setModuleDist(gModuleDist.get());
    // 5. The tree.
    guarded([this] { cashDbTreeView1->initFromRootList(); });
    // 6. The scanner's first search.
    if (ScannerHook().start) ScannerHook().start(this);
    // 7. The settings dialog, and the bound applications.
    localSettings = new LocalSettingsDialog(gLocalIni.get(), gProgramDir, gOsVersionCode, this);
    localSettings->runBindApp();
    // 8. Maximised?
    int maxwin = 0;
    // The window opens maximised only when the stored value is exactly 1.
    IniReadInteger(gLocalIni.get(), QStringLiteral("GlobalCfg"), QStringLiteral("maxwin"), true, 0,
                   maxwin);
    maximized_ = maxwin == 1;
    // 9. Columns, caption.
    const QStringList captions{QStringLiteral("名称"), QStringLiteral("配置"),
                               QStringLiteral("数据信息"), QStringLiteral("隶属")};
    moduleList->setColumns(captions, {350, 290, 120, 200});
    // Saved widths override those given to setColumns, and a missing key yields 200. For example,
    // without Colw0 the name column gets 200 rather than 350.
    for (int i = 0; i < 4; ++i) {
        int w = 200;
        IniReadInteger(gLocalIni.get(), kGUICfg, QStringLiteral("Colw%1").arg(i), true, 200, w);
        moduleList->setColumnWidth(i, w);
    }
    setWindowTitle(QStringLiteral(" 数据库网关 Ver 2.13 "));

    // The auto-restart timer is given three actions: flush the ARP cache, rebuild the modules
    // through rebuildModules, and show an information message.
    tmrautorest_ = std::make_unique<TAutoRestartTimer>(
        gLocalIni.get(),
        TAutoRestartTimer::Actions{[] { platform::FlushArpCache(); },
                                   [this] { return rebuildModules(); },
                                   [](const QString& text) { ShowInfoMsg(text); }},
        this);
    // A rebuild that failed is tried again at the next tick.
    if (!built) tmrautorest_->requestRetry(QDateTime::currentDateTime());
    tmrautorest_->start();
}

// Returns true only for a full build. A RowsUnreadable result shows its dialog once per run of
// failures, because the flag is cleared only by a later successful build. Any other failure
// returns false without a message.
bool MainWindow::rebuildModules() {
    const BuildResult r = gModuleDist->buildAllModule(true);
    if (r == BuildResult::Built) {
        rebuildFailureShown_ = false;
        return true;
    }
    if (r == BuildResult::RowsUnreadable && !rebuildFailureShown_) {
        rebuildFailureShown_ = true;
        ShowErrorMsg(GetLangMsg(QStringLiteral("msg_rebuildfailed")), gModuleDist->lastBuildError(),
                     QStringLiteral("T"
                                    "qembraw"));
    }
    return false;
}

void MainWindow::startupDisplay() {
    // 1. The node of the last exit (0: every category).
    int last = 0;
    if (gLocalIni->hasKey(kGUICfg, QStringLiteral("LastNode")))
        IniReadInteger(gLocalIni.get(), kGUICfg, QStringLiteral("LastNode"), false, 0, last);
    // Expands the tree at the saved node, or at MAINID 0 when no node was saved.
    cashDbTreeView1->expandNodeByNameAndId(TenitMainId, QString(), last);
    // 3. The alarm periods; 4. the refresh interval (off until the view is first refreshed).
    QStringList modes;
    GetLangMsgList(QStringLiteral("cbb_showalarmmode"), modes);
    cbbShowalarmmode->clear();
    cbbShowalarmmode->addItems(modes);
    cbbShowalarmmode->setCurrentIndex(0);
    tmrShowalarm.setInterval(seAutoupdate->value() * 1000);
    // 2. Hidden in the tray, or the window.
    int mode = 0;
    IniReadInteger(gLocalIni.get(), kGUICfg, QStringLiteral("StartGUIMode"), true, 0, mode);
    // StartGUIMode 1 starts hidden in the tray; any other value shows the window, maximised when
    // maxwin was 1.
    if (mode == 1) {
        minToTray();
    } else if (maximized_) {
        showMaximized();
    } else {
        show();
    }
}

// Every notice event is consumed here. Events that are not text notices are dropped rather than
// passed on to QMainWindow.
bool MainWindow::event(QEvent* e) {
    if (e->type() == GuiNoticeEvent::eventType()) {
        // Only the text notices mean something here.
        if (const SlotTextNotice* n = SlotTextNotice::from(e)) moduleList->noticeArrived(*n);
        return true;
    }
    return QMainWindow::event(e);
}

// A node with MAINID 0 searches by its name, and any other node by its full-text path. The MAINIDs
// the list loads then select which abnormal modules are listed, so the error tab always matches
// the module tab.
void MainWindow::orm() {
    TTreeNodeDataClass* d = cashDbTreeView1->selectedData();
    QTreeWidgetItem* node = cashDbTreeView1->currentItem();
    if (d == nullptr || node == nullptr) return;
    const QString path =
        d->nodeDataInfo.mainId != 0 ? d->nodeDataInfo.fulltextsearch : d->nodeDataInfo.nodeName;
    QStringList ids;
    moduleList->fillListViewFromUnitByFts(path, node->text(0), ids);
    pages->setTabText(pages->indexOf(ts1),
                      FormatText(GetLangMsg(QStringLiteral("fmt_showdevlistcaption_ut")),
                                 {moduleList->rowCount()}));
    lvshowerrormod->clear();
    QStringList lines;
    gModuleDist->getErrorModuleList(ids, lines);
    for (const QString& line : lines) new QTreeWidgetItem(lvshowerrormod, QStringList{line});
    pages->setTabText(
        pages->indexOf(ts2),
        FormatText(GetLangMsg(QStringLiteral("fmt_showerrordevlistcaption")), {int(lines.size())}));
}

// Refuses when no node is selected or the node has MAINID 0. Otherwise the tree's current item
// supplies the caption passed along with the node's MAINID.
void MainWindow::addModule() {
    TTreeNodeDataClass* d = cashDbTreeView1->selectedData();
    if (d == nullptr || d->nodeDataInfo.mainId == 0) {
        ShowInfoMsg(GetLangMsg(QStringLiteral("msg_notallowappendatroot")));
        return;
    }
    moduleList->addModNode(d->nodeDataInfo.mainId, cashDbTreeView1->currentItem()->text(0));
}

// All actions of the menu are disabled before the password is asked, so a refused password leaves
// them disabled, in the context menu too where they are shared. An index outside mainMenus returns
// false without touching any action.
bool MainWindow::runMenuGate(int tag) {
    if (tag < 0 || tag >= mainMenus.size()) return false;
    const QList<QAction*> actions = mainMenus[tag]->actions();
    for (QAction* a : actions) a->setEnabled(false);
    if (!localSettings->checkMenuPwd()) return false;
    for (QAction* a : actions) a->setEnabled(true);
    return true;
}

// Nothing is saved when loading fails or the dialog is cancelled. On OK the settings are written
// to the INI file before they are applied.
void MainWindow::showSettings() {
    if (!localSettings->loadFrominifileToGui()) return;
    if (localSettings->exec() != QDialog::Accepted) return;
    localSettings->savetoInifile();
    localSettings->applyCfg();
}

void MainWindow::showScanner() {
    if (ScannerHook().show) {
        ScannerHook().show();
        return;
    }
    ShowInfoMsg(GetLangMsg(QStringLiteral("msg_cantstartmuster")));
}

// The tray icon is shown first so that a way back exists; restoreGui hides it again.
void MainWindow::minToTray() {
    coolTrayIcon1->show();
    // Without a notification area a hidden window could never come back: minimise it.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();
}

void MainWindow::restoreGui() {
    coolTrayIcon1->hide();
    if (maximized_)
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
}

// Returns the text between "ZUVMemo=" and the next carriage return. For example,
// "A=1\rZUVMemo=Pump 3\rB=2" gives "Pump 3". When the key is missing, or no carriage return
// follows it (as in "ZUVMemo=x"), the whole string is returned.
QString MainWindow::alarmPointText(const QString& moduleParams) {
    const QString key = QStringLiteral("ZUVMemo=");
    const qsizetype at = moduleParams.indexOf(key);
    if (at < 0) return moduleParams;
    const qsizetype from = at + key.size();
    const qsizetype cr = moduleParams.indexOf(QLatin1Char('\r'), from);
    if (cr < 0) return moduleParams;
    return moduleParams.mid(from, cr - from);
}

void MainWindow::refreshAlarms() {
    // A new connection object is made whenever there is none or the old one reports it is no
    // longer connected.
    if (!zcMainGui_ || !zcMainGui_->connected()) {
        zcMainGui_ = std::make_unique<platform::DbConnection>();
        ConnectLikeMain(*zcMainGui_);
    }
    QDate start, end;
    const int mode = cbbShowalarmmode->currentIndex();
    // The combo index and today's date give the period. When no period results, the grid, caption
    // and timer are all left as they were.
    if (!AlarmPeriod(mode, QDate::currentDate(), start, end)) return;
    try {
        alarms_ = AlarmRecords(*zcMainGui_, start, end, chkShowallmodulealarmdata->isChecked());
    } catch (const std::exception&) {
        // The grid must not go on showing the last period's rows as if they were current.
        // The caption stays.
        alarms_.clear();
        alarmCount_ = 0;
        dbgrd1->setRowCount(0);
        return;
    }
    fillAlarmGrid();
    pages->setTabText(pages->indexOf(tsShowalarm),
                      FormatText(GetLangMsg(QStringLiteral("msg_shownowalarm")),
                                 {cbbShowalarmmode->currentText(), alarmCount_}));
    // A non-zero interval refreshes the view from now on.
    if (seAutoupdate->value() > 0) tmrShowalarm.start(seAutoupdate->value() * 1000);
}

void MainWindow::fillAlarmGrid() {
    alarmCount_ = int(alarms_.size());
    // Setting the count to 0 first drops every old item before the grid is resized to the new
    // number of rows.
    dbgrd1->setRowCount(0);
    dbgrd1->setRowCount(alarmCount_);
    for (int r = 0; r < alarmCount_; ++r) {
        for (int c = 0; c < int(std::size(kAlarmColumns)); ++c) {
            const QVariant v = alarms_[size_t(r)].value(QLatin1String(kAlarmColumns[c].field));
            QString text;
            if (c == 0)
                text = alarmPointText(v.toString());
            else if (v.typeId() == QMetaType::QDateTime)
                text = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            else
                text = v.toString();
            dbgrd1->setItem(r, c, new QTableWidgetItem(text));
        }
    }
}

// The timers stop first, so no refresh or rebuild runs while the list rows are being freed.
// LastNode and the column widths are written only while a tree node is selected. The rows are
// unbound and freed last.
void MainWindow::saveAndReleaseForClose() {
    tmrShowalarm.stop();
    if (tmrautorest_) tmrautorest_->stop();
    if (TTreeNodeDataClass* d = cashDbTreeView1->selectedData()) {
        IniWriteString(gLocalIni.get(), kGUICfg, QStringLiteral("LastNode"),
                       QString::number(d->nodeDataInfo.mainId));
        for (int i = 0; i < 4; ++i)
            IniWriteString(gLocalIni.get(), kGUICfg, QStringLiteral("Colw%1").arg(i),
                           QString::number(moduleList->columnWidth(i)));
    }
    moduleList->freeAllLvNodeAndData();
}

// closeApproved_ lets a later close skip the password, for example one started by closeFromSignal.
// quit() then ends the exec() loop in RunDesktop.
void MainWindow::closeEvent(QCloseEvent* e) {
    if (!closeApproved_ && !localSettings->checkExitPwd(1)) {
        e->ignore();
        return;
    }
    closeApproved_ = true;
    saveAndReleaseForClose();
    coolTrayIcon1->hide();
    e->accept();
    QCoreApplication::quit();
}

// The flag is set before close(), so closeEvent neither asks for the password nor ignores the
// request.
void MainWindow::closeFromSignal() {
    closeApproved_ = true;
    if (!close()) {
        // A hidden window (tray) is not closed by close(); the sequence runs all the same.
        saveAndReleaseForClose();
        QCoreApplication::quit();
    }
}
