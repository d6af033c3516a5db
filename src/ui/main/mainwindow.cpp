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
#include "modules/global_msgdef.h"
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
const QString kGUICfg = QStringLiteral("GUICfg");

TScannerHook& scannerHook() {
    static TScannerHook hook;
    return hook;
}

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

void SetScannerHook(TScannerHook hook) {
    scannerHook() = std::move(hook);
}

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
    CoolTrayIcon1 = new QSystemTrayIcon(ProgramIcon(), this);
    CoolTrayIcon1->setToolTip(QStringLiteral(" 数据库网关 Ver 2.13 "));
    CoolTrayIcon1->setContextMenu(pm_gui_);
    connect(CoolTrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                // The left button opens the same menu as the right one.
                if (why == QSystemTrayIcon::Trigger) pm_gui_->popup(QCursor::pos());
            });
    resize(1071, 692);
    if (QScreen* s = QApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    creationSteps();
}

MainWindow::~MainWindow() {
    tmr_showalarm.stop();
    tmrautorest_.reset();
}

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
    auto make = [this](QAction*& a, const char* name, const char* text, std::function<void()> fn) {
        a = new QAction(QString::fromUtf8(text), this);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, [this, fn = std::move(fn)] { guarded(fn); });
    };
    make(act_addnode, "act_addnode", "添加管理结点", [this] { CashDbTreeView1->AppendNode(); });
    make(act_editnode, "act_editnode", "编辑管理结点", [this] { CashDbTreeView1->EditSelNode(); });
    make(act_delnode, "act_delnode", "删除管理结点", [this] { CashDbTreeView1->DelSelNode(); });
    make(act_addmod, "act_addmod", "添加模块", [this] { addModule(); });
    make(act_configmod, "act_configmod", "设置模块参数", [this] { ModuleList->EditModNode(); });
    make(act_delmod, "act_delmod", "删除模块", [this] { ModuleList->DelModNode(); });
    make(act_exemodeextctrl, "act_exemodeextctrl", "扩展控制",
         [this] { ModuleList->ExecModeExtCtrl(); });
    make(act_exemodeextfunc, "act_exemodeextfunc", "扩展设置",
         [this] { ModuleList->ExecModeExtFunc(); });
    make(act_querymodule, "act_querymodule", "查询模块",
         [this] { ModuleList->QueryModule(GInstallGuid); });
    make(act_queryuntitree, "act_queryuntitree", "查询管理结点(&Y)",
         [this] { CashDbTreeView1->QueryUnitTree(); });
    make(act_querydata, "act_querydata", "查询数据(&X)", [this] { ModuleList->QueryModeData(); });
    make(act_manbytelnet, "act_manbytelnet", "使用Telnet管理此设备",
         [this] { ModuleList->Man_Telnet(); });
    make(act_scaner, "act_scaner", "扫描应用可识别设备", [this] { showScanner(); });
    make(act_setlocalparam, "act_setlocalparam", "设置全局参数(&Z)", [this] { showSettings(); });
    make(act_mintotray, "act_mintotray", "最小化到托盘(&Z)", [this] { minToTray(); });
    make(act_restoregui, "act_restoregui", "恢复界面(&Y)", [this] { restoreGui(); });
    make(act_close, "act_close", "退出(&Z)", [this] { close(); });
    make(act_updatenowalarm, "act_updatenowalarm", "刷新报警记录", [this] { RefreshAlarms(); });
    make(actinitunittree, "actinitunittree", "初始化管理树",
         [this] { CashDbTreeView1->InitFromRootList(); });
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
    const MenuDef defs[] = {
        {"管理树", "act_domantree", {act_addnode, act_editnode, act_delnode}},
        {"模块管理",
         "mnu_module",
         {act_addmod, act_configmod, act_delmod, act_exemodeextctrl, act_exemodeextfunc}},
        {"查询", "act_doquerydata", {act_querymodule, act_queryuntitree, act_querydata}},
        {"扫描可识别网络设备", "act_doscannetdev", {act_scaner}},
        {"全局设置", "mnu_setting", {act_setlocalparam}},
        {"界面", "mnu_gui", {act_mintotray, act_restoregui}},
        {"退出", "mnu_close", {act_close}},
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
        connect(mainMenus[tag], &QMenu::aboutToShow, this, [this, tag] { RunMenuGate(tag); });

    pm3_ = new QMenu(this);
    pm3_->setObjectName(QStringLiteral("pm3"));
    pm3_->addActions({act_configmod, act_exemodeextctrl, act_exemodeextfunc, act_querydata,
                      act_addmod, act_delmod, act_manbytelnet});
    pm_gui_ = new QMenu(this);
    pm_gui_->setObjectName(QStringLiteral("pm_gui"));
    pm_gui_->addActions({act_mintotray, act_restoregui});
}

void MainWindow::buildClient() {
    splitter_ = new QSplitter(Qt::Horizontal, this);
    CashDbTreeView1 = new ManagementTreeView(splitter_);
    CashDbTreeView1->setObjectName(QStringLiteral("CashDbTreeView1"));
    pages = new QTabWidget(splitter_);
    pages->setObjectName(QStringLiteral("pages"));

    ts1 = new QWidget(pages);
    auto* l1 = new QVBoxLayout(ts1);
    l1->setContentsMargins(0, 0, 0, 0);
    ModuleList = new ModuleListView(ts1);
    ModuleList->setDBLVMode(dblvm_modtable);
    ModuleList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ModuleList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pm3_->popup(ModuleList->viewport()->mapToGlobal(p)); });
    connect(ModuleList, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex&) { guarded([this] { ModuleList->ExecModeExtCtrl(); }); });
    l1->addWidget(ModuleList);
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

    ts_showalarm = new QWidget(pages);
    auto* l3 = new QVBoxLayout(ts_showalarm);
    l3->setContentsMargins(0, 0, 0, 0);
    dbgrd1 = new QTableWidget(0, int(std::size(kAlarmColumns)), ts_showalarm);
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
    bottom->addWidget(new QLabel(QStringLiteral("自动刷新间隔，0-禁用（秒）："), ts_showalarm));
    se_autoupdate = new QSpinBox(ts_showalarm);
    se_autoupdate->setObjectName(QStringLiteral("se_autoupdate"));
    se_autoupdate->setRange(0, 86400);
    se_autoupdate->setSingleStep(5);
    se_autoupdate->setValue(5);
    bottom->addWidget(se_autoupdate);
    bottom->addSpacing(12);
    bottom->addWidget(new QLabel(QStringLiteral("查看："), ts_showalarm));
    cbb_showalarmmode = new QComboBox(ts_showalarm);
    cbb_showalarmmode->setObjectName(QStringLiteral("cbb_showalarmmode"));
    bottom->addWidget(cbb_showalarmmode);
    chk_showallmodulealarmdata =
        new QCheckBox(QStringLiteral("显示已删除接口的数据"), ts_showalarm);
    chk_showallmodulealarmdata->setObjectName(QStringLiteral("chk_showallmodulealarmdata"));
    bottom->addWidget(chk_showallmodulealarmdata);
    bottom->addStretch();
    auto* refresh = new QPushButton(act_updatenowalarm->text(), ts_showalarm);
    refresh->setObjectName(QStringLiteral("btn_updatenowalarm"));
    connect(refresh, &QPushButton::clicked, act_updatenowalarm, &QAction::trigger);
    bottom->addWidget(refresh);
    l3->addLayout(bottom);
    pages->addTab(ts_showalarm, QStringLiteral("当天报警记录"));

    splitter_->addWidget(CashDbTreeView1);
    splitter_->addWidget(pages);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({192, 1071 - 192});
    setCentralWidget(splitter_);

    CashDbTreeView1->OnClickWithData = [this](ManagementTreeViewBase*, QTreeWidgetItem*,
                                              const QString&,
                                              const QString&) { guarded([this] { orm(); }); };
    CashDbTreeView1->OnAfterEditNode = [this](ManagementTreeViewBase*, QTreeWidgetItem*,
                                              const QString&, const QString&) { orm(); };
    CashDbTreeView1->OnAfterQuery = [this](QObject*, TQueryACTMode mode, const QStringList& ids) {
        if (mode == qam_goto && !ids.isEmpty())
            CashDbTreeView1->ExpandNodeByNameAndId(tenit_MainID, QString(),
                                                   ids.first().toLongLong());
    };
    ModuleList->OnAfterQuery = [this](QObject*, TQueryACTMode mode, const QStringList& ids) {
        if (mode != qam_goto || ids.isEmpty()) return;
        ModuleList->FillListViewByMainidlist(ids);
        pages->setTabText(pages->indexOf(ts1),
                          FormatText(GetLangMsg(QStringLiteral("fmt_showdevlistcaption_query")),
                                     {ModuleList->RowCount()}));
    };

    // The alarm view's own refresh timer: switched off while it refreshes.
    tmr_showalarm.setSingleShot(true);
    connect(&tmr_showalarm, &QTimer::timeout, this, [this] {
        tmr_showalarm.stop();
        guarded([this] { RefreshAlarms(); });
    });
}

void MainWindow::creationSteps() {
    // 2. The shared objects.
    CashDbTreeView1->setCacheDbService(GCacheDbService.get());
    GModuleDist->setMsgFrm(this);
    GModuleDist->setStopReporter([](const QString& text) { ShowInfoMsg(text); });
    // A MODULE row that cannot be built: an error line (the journal under systemd), and the
    // abnormal modules list names it.
    GModuleDist->setBuildReporter([](const metrics::UnbuiltModule& row, const QString& text) {
        platform::JournalSink::Process().writeLine(stderr, text, platform::LogPriority::Err,
                                                   {row.mainid, row.name});
    });
    // 3. Every module is built and started; module threads run from here on.
    const bool built = rebuildModules();
    // 4. The module list.
    ModuleList->setCacheDbService(GCacheDbService.get());
    ModuleList->setModuleDist(GModuleDist.get());
    // 5. The tree.
    guarded([this] { CashDbTreeView1->InitFromRootList(); });
    // 6. The scanner's first search.
    if (scannerHook().start) scannerHook().start(this);
    // 7. The settings dialog, and the bound applications.
    LocalSettings = new LocalSettingsDialog(GLocalIni.get(), GProgramDir, GOSVersionCode, this);
    LocalSettings->RunBindApp();
    // 8. Maximised?
    int maxwin = 0;
    IniReadInteger(GLocalIni.get(), QStringLiteral("GlobalCfg"), QStringLiteral("maxwin"), true, 0,
                   maxwin);
    maximized_ = maxwin == 1;
    // 9. Columns, caption.
    const QStringList captions{QStringLiteral("名称"), QStringLiteral("配置"),
                               QStringLiteral("数据信息"), QStringLiteral("隶属")};
    ModuleList->SetColumns(captions, {350, 290, 120, 200});
    for (int i = 0; i < 4; ++i) {
        int w = 200;
        IniReadInteger(GLocalIni.get(), kGUICfg, QStringLiteral("Colw%1").arg(i), true, 200, w);
        ModuleList->setColumnWidth(i, w);
    }
    setWindowTitle(QStringLiteral(" 数据库网关 Ver 2.13 "));

    tmrautorest_ = std::make_unique<TAutoRestartTimer>(
        GLocalIni.get(),
        TAutoRestartTimer::Actions{[] { platform::FlushArpCache(); },
                                   [this] { return rebuildModules(); },
                                   [](const QString& text) { ShowInfoMsg(text); }},
        this);
    // A rebuild that failed is tried again at the next tick.
    if (!built) tmrautorest_->requestRetry(QDateTime::currentDateTime());
    tmrautorest_->start();
}

bool MainWindow::rebuildModules() {
    const BuildResult r = GModuleDist->BuildAllModule(true);
    if (r == BuildResult::Built) {
        rebuildFailureShown_ = false;
        return true;
    }
    if (r == BuildResult::RowsUnreadable && !rebuildFailureShown_) {
        rebuildFailureShown_ = true;
        ShowErrorMsg(GetLangMsg(QStringLiteral("msg_rebuildfailed")), GModuleDist->LastBuildError(),
                     QStringLiteral("T"
                                    "qembraw"));
    }
    return false;
}

void MainWindow::StartupDisplay() {
    // 1. The node of the last exit (0: every category).
    int last = 0;
    if (GLocalIni->hasKey(kGUICfg, QStringLiteral("LastNode")))
        IniReadInteger(GLocalIni.get(), kGUICfg, QStringLiteral("LastNode"), false, 0, last);
    CashDbTreeView1->ExpandNodeByNameAndId(tenit_MainID, QString(), last);
    // 3. The alarm periods; 4. the refresh interval (off until the view is first refreshed).
    QStringList modes;
    GetLangMsgList(QStringLiteral("cbb_showalarmmode"), modes);
    cbb_showalarmmode->clear();
    cbb_showalarmmode->addItems(modes);
    cbb_showalarmmode->setCurrentIndex(0);
    tmr_showalarm.setInterval(se_autoupdate->value() * 1000);
    // 2. Hidden in the tray, or the window.
    int mode = 0;
    IniReadInteger(GLocalIni.get(), kGUICfg, QStringLiteral("StartGUIMode"), true, 0, mode);
    if (mode == 1) {
        minToTray();
    } else if (maximized_) {
        showMaximized();
    } else {
        show();
    }
}

bool MainWindow::event(QEvent* e) {
    if (e->type() == ModuleNoticeEvent::eventType()) {
        auto* n = static_cast<ModuleNoticeEvent*>(e);
        // 1124 is never posted and means nothing.
        if (n->msg() == wm_uprtmsg || n->msg() == wm_upcymsg)
            ModuleList->NoticeArrived(n->msg(), n->wParam(), n->lParam());
        return true;
    }
    return QMainWindow::event(e);
}

void MainWindow::orm() {
    TTreeNodeDataClass* d = CashDbTreeView1->SelectedData();
    QTreeWidgetItem* node = CashDbTreeView1->currentItem();
    if (d == nullptr || node == nullptr) return;
    const QString path =
        d->NodeDataInfo.MainID != 0 ? d->NodeDataInfo.Fulltextsearch : d->NodeDataInfo.NodeName;
    QStringList ids;
    ModuleList->FillListViewFromUnitByFTS(path, node->text(0), ids);
    pages->setTabText(pages->indexOf(ts1),
                      FormatText(GetLangMsg(QStringLiteral("fmt_showdevlistcaption_ut")),
                                 {ModuleList->RowCount()}));
    lvshowerrormod->clear();
    QStringList lines;
    GModuleDist->GetErrorModuleList(ids, lines);
    for (const QString& line : lines) new QTreeWidgetItem(lvshowerrormod, QStringList{line});
    pages->setTabText(
        pages->indexOf(ts2),
        FormatText(GetLangMsg(QStringLiteral("fmt_showerrordevlistcaption")), {int(lines.size())}));
}

void MainWindow::addModule() {
    TTreeNodeDataClass* d = CashDbTreeView1->SelectedData();
    if (d == nullptr || d->NodeDataInfo.MainID == 0) {
        ShowInfoMsg(GetLangMsg(QStringLiteral("msg_notallowappendatroot")));
        return;
    }
    ModuleList->AddModNode(d->NodeDataInfo.MainID, CashDbTreeView1->currentItem()->text(0));
}

bool MainWindow::RunMenuGate(int tag) {
    if (tag < 0 || tag >= mainMenus.size()) return false;
    const QList<QAction*> actions = mainMenus[tag]->actions();
    for (QAction* a : actions) a->setEnabled(false);
    if (!LocalSettings->CheckMenuPwd()) return false;
    for (QAction* a : actions) a->setEnabled(true);
    return true;
}

void MainWindow::showSettings() {
    if (!LocalSettings->LoadFrominifileToGui()) return;
    if (LocalSettings->exec() != QDialog::Accepted) return;
    LocalSettings->SavetoInifile();
    LocalSettings->ApplyCfg();
}

void MainWindow::showScanner() {
    if (scannerHook().show) {
        scannerHook().show();
        return;
    }
    ShowInfoMsg(GetLangMsg(QStringLiteral("msg_cantstartmuster")));
}

void MainWindow::minToTray() {
    CoolTrayIcon1->show();
    // Without a notification area a hidden window could never come back: minimise it.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();
}

void MainWindow::restoreGui() {
    CoolTrayIcon1->hide();
    if (maximized_)
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
}

QString MainWindow::AlarmPointText(const QString& moduleParams) {
    const QString key = QStringLiteral("ZUVMemo=");
    const qsizetype at = moduleParams.indexOf(key);
    if (at < 0) return moduleParams;
    const qsizetype from = at + key.size();
    const qsizetype cr = moduleParams.indexOf(QLatin1Char('\r'), from);
    if (cr < 0) return moduleParams;
    return moduleParams.mid(from, cr - from);
}

void MainWindow::RefreshAlarms() {
    if (!ZC_MainGui || !ZC_MainGui->connected()) {
        ZC_MainGui = std::make_unique<platform::DbConnection>();
        ConnectLikeMain(*ZC_MainGui);
    }
    QDate start, end;
    const int mode = cbb_showalarmmode->currentIndex();
    if (!AlarmPeriod(mode, QDate::currentDate(), start, end)) return;
    try {
        alarms_ = AlarmRecords(*ZC_MainGui, start, end, chk_showallmodulealarmdata->isChecked());
    } catch (const std::exception&) {
        // The grid must not go on showing the last period's rows as if they were current.
        // The caption stays.
        alarms_.clear();
        alarmCount_ = 0;
        dbgrd1->setRowCount(0);
        return;
    }
    fillAlarmGrid();
    pages->setTabText(pages->indexOf(ts_showalarm),
                      FormatText(GetLangMsg(QStringLiteral("msg_shownowalarm")),
                                 {cbb_showalarmmode->currentText(), alarmCount_}));
    // A non-zero interval refreshes the view from now on.
    if (se_autoupdate->value() > 0) tmr_showalarm.start(se_autoupdate->value() * 1000);
}

void MainWindow::fillAlarmGrid() {
    alarmCount_ = int(alarms_.size());
    dbgrd1->setRowCount(0);
    dbgrd1->setRowCount(alarmCount_);
    for (int r = 0; r < alarmCount_; ++r) {
        for (int c = 0; c < int(std::size(kAlarmColumns)); ++c) {
            const QVariant v = alarms_[size_t(r)].value(QLatin1String(kAlarmColumns[c].field));
            QString text;
            if (c == 0)
                text = AlarmPointText(v.toString());
            else if (v.typeId() == QMetaType::QDateTime)
                text = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            else
                text = v.toString();
            dbgrd1->setItem(r, c, new QTableWidgetItem(text));
        }
    }
}

void MainWindow::SaveAndReleaseForClose() {
    tmr_showalarm.stop();
    if (tmrautorest_) tmrautorest_->stop();
    if (TTreeNodeDataClass* d = CashDbTreeView1->SelectedData()) {
        IniWriteString(GLocalIni.get(), kGUICfg, QStringLiteral("LastNode"),
                       QString::number(d->NodeDataInfo.MainID));
        for (int i = 0; i < 4; ++i)
            IniWriteString(GLocalIni.get(), kGUICfg, QStringLiteral("Colw%1").arg(i),
                           QString::number(ModuleList->columnWidth(i)));
    }
    ModuleList->FreeAllLVNodeAndData();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (!closeApproved_ && !LocalSettings->CheckExitPwd(1)) {
        e->ignore();
        return;
    }
    closeApproved_ = true;
    SaveAndReleaseForClose();
    CoolTrayIcon1->hide();
    e->accept();
    QCoreApplication::quit();
}

void MainWindow::CloseFromSignal() {
    closeApproved_ = true;
    if (!close()) {
        // A hidden window (tray) is not closed by close(); the sequence runs all the same.
        SaveAndReleaseForClose();
        QCoreApplication::quit();
    }
}
