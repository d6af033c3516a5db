/*
 * Manages the valves behind one valve gateway in a window of three tabs: a live valve grid with a
 * partition filter and action buttons, the run log, and help text. Adding and deleting valves, and
 * reading gateway or valve parameters before their dialogs open, go through a ValveGatewayOpRunner
 * on a thread of its own, each with its own database connection; editing a valve and the log
 * actions run on the GUI thread over zConnection1_. execute creates the window once, stores it in
 * the module, rewires the module's valve event to refreshValveList on every call and runs the
 * window modally. done and the destructor stop the runner and release the poll pause, and the
 * destructor also clears the module's valve event.
 */
#include "ui/valve/valvegatewaywindow.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/inifilefuncv2.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "data/formdb.h"
#include "gateways/valve/valvegatewayops.h"
#include "gateways/valve/valvecontrolmodule.h"
#include "modules/moduleregistrybase.h"
#include "shell/appglobals.h"
#include "ui/formwidgets.h"
#include "ui/valve/valvemodedialog.h"
#include "ui/valve/valveparamdialog.h"
#include "ui/valve/valvegatewayparamdialog.h"
#include "ui/valve/valvegatewayoprunner.h"
#include "ui/valve/valveinfodialog.h"

namespace {

// The shown class name stays as it was; split so identifier renames leave it.
const QString kSender = QStringLiteral(
    "T"
    "mangwctrlw");
// Partitions are numbered 0 to 5; the filter row has one button per partition after "全部显示".
constexpr int kPartitions = 6;
// The button group's id of "全部显示" (an id of -1 would be replaced by one of Qt's own).
constexpr int kShowAllId = 100;

QPushButton* Button(QWidget* parent, QBoxLayout* row, const QString& text, const QString& name) {
    QPushButton* b = FormButton(parent, text, name, 28);
    row->addWidget(b);
    return b;
}

// Returns the sample text paired with a grid field, or an empty string for a field not listed; the
// constructor passes it as each valve column's third value.
QString ValveSample(const QString& field) {
    static const std::pair<const char*, const char*> kSamples[] = {
        {"GWNAME", "一号换热站东区三单元"},
        {"GWSID", "252"},
        {"RTEMP", "-3276.8"},
        {"OPENING", "100.0"},
        {"SETRTEMP", "-3276.8"},
        {"GRCTRL", "306"},
        {"COMMSTAT", "11"},
        {"GWCAT", "东区一号楼"},
        {"LASTUPDATE", "0000-00-00 00:00:00"}};
    for (const auto& [f, s] : kSamples)
        if (field == QLatin1String(f)) return QString::fromUtf8(s);
    return QString();
}

}  // namespace

ValveGatewayWindow::ValveGatewayWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("mangwctrlw"));
    setWindowTitle(QStringLiteral("阀门群控管理"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    // The runner is a child of the window and runs one exchange at a time; busy() is checked by
    // the actions before they start one.
    runner_ = new ValveGatewayOpRunner(this);
    // One info dialog is kept for adding valves; editing makes a fresh one per call.
    gmanwarmgww_ = new ValveInfoDialog(this);
    auto* outer = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("pages"));
    outer->addWidget(pages_, 1);

    // "下位机实时信息": the panel above the valve grid.
    auto* live = new QWidget(pages_);
    auto* liveLayout = new QVBoxLayout(live);
    auto* panel = new QWidget(live);
    panel->setObjectName(QStringLiteral("控制板"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto* actions = new QHBoxLayout();
    lblModule_ = new QLabel(QStringLiteral("配置"), panel);
    lblModule_->setObjectName(QStringLiteral("lblModule"));
    QFont bold = lblModule_->font();
    bold.setBold(true);
    lblModule_->setFont(bold);
    actions->addWidget(lblModule_, 1);
    struct Action {
        const char* text;
        const char* name;
        // Each action holds a member pointer; its click lambda calls it on this window, and the
        // buttons are kept in actionButtons_ so setBusy can disable them together.
        void (ValveGatewayWindow::*slot)();
    };
    const Action panelActions[] = {
        {"删除阀门", "btnDelete", &ValveGatewayWindow::actDeleteValveExecute},
        {"添加阀门", "btnAdd", &ValveGatewayWindow::actAddValveExecute},
        {"修改阀门", "btnEdit", &ValveGatewayWindow::actEditValveExecute},
        {"配置网关参数", "btnGatewayParams", &ValveGatewayWindow::actGatewayParamsExecute},
        {"设置阀门参数", "btnValveParams", &ValveGatewayWindow::actValveParamsExecute},
        {"设置阀门模式", "btnValveMode", &ValveGatewayWindow::actValveModeExecute},
    };
    for (const Action& a : panelActions) {
        QPushButton* b = Button(panel, actions, QString::fromUtf8(a.text), QLatin1String(a.name));
        connect(b, &QPushButton::clicked, this, [this, slot = a.slot] { (this->*slot)(); });
        actionButtons_.push_back(b);
    }
    panelLayout->addLayout(actions);
    auto* filters = new QHBoxLayout();
    partitions_ = new QButtonGroup(this);
    partitions_->setExclusive(true);
    // n = -1 makes the "全部显示" button, checked at start, under id kShowAllId; n = 0..5 make
    // partition buttons under their own number as id.
    for (int n = -1; n < kPartitions; ++n) {
        const QString text =
            n < 0 ? QStringLiteral("全部显示") : QStringLiteral("显示分区%1").arg(n);
        QPushButton* b =
            Button(panel, filters, text,
                   n < 0 ? QStringLiteral("btnShowAll") : QStringLiteral("btnPartition%1").arg(n));
        b->setCheckable(true);
        b->setChecked(n < 0);
        partitions_->addButton(b, n < 0 ? kShowAllId : n);
    }
    filters->addStretch(1);
    // Maps the show-all id back to -1, the value showPartition and showValves use for no filter.
    connect(partitions_, &QButtonGroup::idClicked, this,
            [this](int id) { showPartition(id == kShowAllId ? -1 : id); });
    panelLayout->addLayout(filters);
    liveLayout->addWidget(panel);
    std::vector<RecordGrid::Column> columns;
    // Each valve column takes its field and title from ValveGridColumns and its sample from
    // ValveSample.
    for (const auto& [field, title] : ValveGridColumns())
        columns.push_back({field, title, ValveSample(field)});
    valveGrid_.build(this, live, QStringLiteral("DBG设备实时数据"), std::move(columns));
    liveLayout->addWidget(valveGrid_.view, 1);
    pages_->addTab(live, QStringLiteral("下位机实时信息"));

    auto* logPage = new QWidget(pages_);
    auto* logLayout = new QVBoxLayout(logPage);
    auto* logTop = new QHBoxLayout();
    QPushButton* logRefresh =
        Button(logPage, logTop, QStringLiteral("刷新日志"), QStringLiteral("btnRefreshLog"));
    QPushButton* logClear =
        Button(logPage, logTop, QStringLiteral("清空日志"), QStringLiteral("btnClearLog"));
    logTop->addStretch(1);
    logLayout->addLayout(logTop);
    logGrid_.build(
        this, logPage, QStringLiteral("gridLog"),
        {{QStringLiteral("MSGDATA"), QStringLiteral("日志信息"), QString(60, QLatin1Char('0'))},
         {QStringLiteral("UID"), QStringLiteral("设备标识码"), QStringLiteral("0123456789abcdef")},
         {QStringLiteral("UPLOADDATETIME"), QStringLiteral("记录日期"),
          QStringLiteral("0000-00-00 00:00:00")}});
    logLayout->addWidget(logGrid_.view, 1);
    pages_->addTab(logPage, QStringLiteral("运行日志"));

    help_ = new QPlainTextEdit(pages_);
    help_->setObjectName(QStringLiteral("memoHelp"));
    help_->setReadOnly(true);
    help_->setPlainText(ValveHelpLines().join(QLatin1Char('\n')));
    pages_->addTab(help_, QStringLiteral("说明"));

    auto* bottom = new QHBoxLayout();
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lblStatus"));
    bottom->addWidget(status_, 1);
    QPushButton* exit = Button(this, bottom, QStringLiteral("退出"), QStringLiteral("btnExit"));
    outer->addLayout(bottom);

    connect(logRefresh, &QPushButton::clicked, this, [this] { actRefreshLogExecute(); });
    connect(logClear, &QPushButton::clicked, this, [this] { actClearLogExecute(); });
    // Exit accepts the dialog, which goes through done and so stops the runner.
    connect(exit, &QPushButton::clicked, this, &QDialog::accept);
    connect(runner_, &ValveGatewayOpRunner::busyChanged, this,
            [this](bool busy) { setBusy(busy); });
    // Progress lines go to the status label only; the window does not keep them.
    connect(runner_, &ValveGatewayOpRunner::progress, this,
            [this](const QString& line) { setStatus(line); });

    resize(1000, 560);
    // The setting is read from GlobalCfg with a default of 0; only 1 maximizes, any other value
    // keeps the 1000 by 560 size.
    int maxwin = 0;
    IniReadInteger(gLocalIni.get(), QStringLiteral("GlobalCfg"), QStringLiteral("maxwin"), true, 0,
                   maxwin);
    if (maxwin == 1) setWindowState(windowState() | Qt::WindowMaximized);
}

ValveGatewayWindow::~ValveGatewayWindow() {
    // The runner is stopped first so no done callback, which uses this window, runs later; then
    // the poll pause is released.
    runner_->stop();
    pause_.reset();
    // The module's per-valve event calls this window.
    if (module_) module_->setValveEvent(nullptr);
}

bool ValveGatewayWindow::useDataService(CacheDbService* svc) {
    // An unusable service changes nothing and returns false, leaving the caller to supply
    // settings, as execute does.
    if (!UsableDataService(svc)) return false;
    cacheDbService_ = svc;
    setDbSettings(svc->sqlConnection()->settings());
    return true;
}

void ValveGatewayWindow::setDbSettings(const platform::DbSettings& settings) {
    // Reconnecting changes where the rows come from, so the list is reloaded at once.
    ReconnectFormDb(zConnection1_, settings);
    refreshValveList();
}

void ValveGatewayWindow::setModule(ValveControlModule* module) {
    module_ = module;
}

void ValveGatewayWindow::setGWCtrlInfo(const ValveGatewayConfig& info) {
    gwCtrlInfo_ = info;
}

void ValveGatewayWindow::ensureConnected() {
    // Connects only when the connection has no handle on the calling thread; jobs on the runner's
    // thread build their own DbConnection from these settings instead.
    if (!zConnection1_.hasHandleOnThisThread()) zConnection1_.connect();
}

void ValveGatewayWindow::showError(const QString& text) {
    ShowErrorMsg(text, QString(), kSender);
}

void ValveGatewayWindow::setStatus(const QString& text) {
    status_->setText(text);
}

QString ValveGatewayWindow::statusText() const {
    return status_->text();
}

void ValveGatewayWindow::setBusy(bool busy) {
    for (QPushButton* b : actionButtons_) b->setEnabled(!busy);
}

// ---------------------------------------------------------------- valve list

void ValveGatewayWindow::refreshValveList() {
    // A message box of a refresh runs the event loop, where the next event may come.
    if (refreshing_) return;
    refreshing_ = true;
    // The selected valve's mainid, or 0 when none, is passed to showValves for the new rows.
    const qint64 keep = currentMainid();
    try {
        ensureConnected();
        // On an exception rows_ and the grid keep their last contents.
        rows_ = SelectValveList(zConnection1_, gwCtrlInfo_.mainid);
        // A success ends a run of failures, so the next failure is reported again.
        refreshFailed_ = false;
        showValves(keep);
    } catch (const std::exception& e) {
        // Once for a run of failures: the event comes after every polled valve.
        if (!refreshFailed_) {
            refreshFailed_ = true;
            showError(QString::fromUtf8(e.what()));
        }
    }
    refreshing_ = false;
}

void ValveGatewayWindow::showValves(qint64 keepMainid) {
    // shown_ holds, in order, the indices into rows_ of the rows passing the filter; e.g. four
    // rows with partition 2 accepting rows 1 and 3 give shown_ = {1, 3}, and grid row 1 then maps
    // to rows_[3].
    shown_.clear();
    for (int i = 0; i < int(rows_.size()); ++i)
        if (partition_ < 0 ||
            PartitionAccepts(partition_, rows_[size_t(i)].value(QStringLiteral("GRCTRL"))))
            shown_.push_back(i);
    std::vector<QSqlRecord> shownRows;
    for (const int i : shown_) shownRows.push_back(rows_[size_t(i)]);
    valveGrid_.show(shownRows, keepMainid);
}

int ValveGatewayWindow::shownCount() const {
    return int(shown_.size());
}

bool ValveGatewayWindow::currentValve(QSqlRecord& out) const {
    const int row = valveGrid_.currentRow(int(shown_.size()));
    // A negative row means nothing is selected; out is left unchanged and the call returns false.
    if (row < 0) return false;
    out = rows_[size_t(shown_[size_t(row)])];
    return true;
}

qint64 ValveGatewayWindow::currentMainid() const {
    QSqlRecord r;
    // 0 stands for no selection.
    return currentValve(r) ? RecordMainid(r) : 0;
}

void ValveGatewayWindow::showPartition(int n) {
    // Any n outside 0..5 means show all; e.g. showPartition(7) acts as showPartition(-1).
    partition_ = n >= 0 && n < kPartitions ? n : -1;
    // Checking the matching button keeps the button group in step when the filter is set by code
    // rather than by a click.
    if (QAbstractButton* b = partitions_->button(partition_ < 0 ? kShowAllId : partition_))
        b->setChecked(true);
    showValves(currentMainid());
}

QString ValveGatewayWindow::filterText() const {
    // Empty when all valves are shown.
    return partition_ < 0 ? QString() : PartitionFilterText(partition_);
}

// ---------------------------------------------------------------- valves

void ValveGatewayWindow::actAddValveExecute() {
    // Checked before the info dialog, so no valve is entered while another exchange runs.
    if (runner_->busy()) return;
    if (gmanwarmgww_->exec() != QDialog::Accepted) return;
    const int station = gmanwarmgww_->station();
    const QString name = gmanwarmgww_->name();
    const QString category = gmanwarmgww_->category();
    const ValveGatewayConfig info = gwCtrlInfo_;
    // A separate connection with the same settings for the job's thread, kept alive by the shared
    // pointer for as long as the job holds it.
    auto db = std::make_shared<platform::DbConnection>();
    db->setSettings(zConnection1_.settings());
    setStatus(QStringLiteral("正在向网关注册站号:%1阀门…").arg(station));
    runner_->run(
        [info, db, station, name, category](ValveGatewayCancel& cancel, const ValveGatewayOpLog&) {
            return AddValve(info, *db, station, name, category, &cancel);
        },
        [this](const ValveGatewayOpResult& r) {
            // Only a failure with a message is reported; the list is not reloaded here.
            setStatus(QString());
            if (!r.ok && !r.message.isEmpty()) ShowErrorMsg(r.message, QString(), kSender);
        });
}

void ValveGatewayWindow::actEditValveExecute() {
    QSqlRecord r;
    if (!currentValve(r)) {
        ShowErrorMsg(QStringLiteral("没有可修改的设备"), QString(), kSender);
        return;
    }
    // A dialog of its own per edit, filled from the selected row's station, name and category.
    ValveInfoDialog dlg(this);
    dlg.setValve(r.value(QStringLiteral("GWSID")).toInt(),
                 r.value(QStringLiteral("GWNAME")).toString(),
                 r.value(QStringLiteral("GWCAT")).toString(), true);
    if (dlg.exec() != QDialog::Accepted) return;
    try {
        ensureConnected();
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
        return;
    }
    // The edit runs on the GUI thread over zConnection1_, without the runner; the list is not
    // refreshed here.
    const ValveGatewayOpResult res =
        EditValve(zConnection1_, r.value(QStringLiteral("PARENTID")).toInt(),
                  r.value(QStringLiteral("GWSID")).toInt(), dlg.name(), dlg.category());
    if (!res.ok) showError(res.message);
}

void ValveGatewayWindow::actDeleteValveExecute() {
    QSqlRecord r;
    // No selection, or an exchange under way, ends the call without a message.
    if (!currentValve(r) || runner_->busy()) return;
    if (!AskYesNo(QStringLiteral("是否删除选择的阀门？"),
                  GetLangMsg(QStringLiteral("msg_warning"))))
        return;
    const int station = r.value(QStringLiteral("GWSID")).toInt();
    const ValveGatewayConfig info = gwCtrlInfo_;
    auto db = std::make_shared<platform::DbConnection>();
    db->setSettings(zConnection1_.settings());
    // The poll is told on the GUI thread, if the window is still there by then.
    const QPointer<ValveGatewayWindow> self(this);
    // Whenever DeleteValve calls it from the job's thread, it only posts the reload request,
    // queued, to the application object on the GUI thread.
    const std::function<void()> rowsGone = [self] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                // self becomes null once the window is destroyed, so a late post does nothing.
                if (self && self->module_) self->module_->requestValveListReload();
            },
            Qt::QueuedConnection);
    };
    setStatus(QStringLiteral("正在取消:%1阀门注册…").arg(station));
    runner_->run(
        [info, db, station, rowsGone](ValveGatewayCancel& cancel, const ValveGatewayOpLog&) {
            return DeleteValve(info, *db, station, rowsGone, &cancel);
        },
        [this](const ValveGatewayOpResult& done) {
            setStatus(QString());
            if (!done.ok && !done.message.isEmpty()) ShowErrorMsg(done.message, QString(), kSender);
        });
}

// ---------------------------------------------------------------- settings dialogs

void ValveGatewayWindow::actGatewayParamsExecute() {
    if (runner_->busy()) return;
    const ValveGatewayConfig info = gwCtrlInfo_;
    struct Read {
        ValveGatewayParamTexts texts = ValveGatewayParamDefaults();
        ValveGatewayReadResult result;
    };
    // Shared by job and done; the job's result carries only whether the gateway answered, and done
    // reads the read's own result from here.
    auto read = std::make_shared<Read>();
    setStatus(QStringLiteral("正在读取网关参数…"));
    runner_->run(
        [info, read](ValveGatewayCancel& cancel, const ValveGatewayOpLog&) {
            read->result = ReadGatewayParams(info, read->texts, &cancel);
            // ok is the connection alone; a connected read with result 0 still opens the dialog,
            // showing defaults.
            return ValveGatewayOpResult{read->result.connected, read->result.message};
        },
        [this, info, read](const ValveGatewayOpResult&) {
            setStatus(QString());
            // Without the gateway the dialog is not shown.
            if (!read->result.connected) {
                showError(read->result.message);
                return;
            }
            // The dialog runs modally inside the done callback.
            ValveGatewayParamDialog dlg(info, this);
            // Its values are replaced only after a read with a positive result.
            if (read->result.result > 0) dlg.setParams(read->texts);
            dlg.exec();
        });
}

void ValveGatewayWindow::actValveParamsExecute() {
    openValveDialog(false);
}

void ValveGatewayWindow::actValveModeExecute() {
    openValveDialog(true);
}

void ValveGatewayWindow::openValveDialog(bool modeDialog) {
    QSqlRecord r;
    if (runner_->busy()) return;
    if (!currentValve(r)) {
        ShowErrorMsg(QStringLiteral("没有可设置的阀门"), QString(), kSender);
        return;
    }
    const int station = r.value(QStringLiteral("GWSID")).toInt();
    const QString name = r.value(QStringLiteral("GWNAME")).toString();
    const QString category = r.value(QStringLiteral("GWCAT")).toString();
    const QVariant opening = r.value(QStringLiteral("OPENING"));
    const ValveGatewayConfig info = gwCtrlInfo_;
    // The poll keeps off the valves from the read until the dialog is closed.
    pause_ = std::make_unique<ValvePollPause>(module_.data());
    struct Read {
        ValveParamBlock block;
        ValveGatewayReadResult result;
    };
    auto read = std::make_shared<Read>();
    setStatus(QStringLiteral("正在读取阀门参数，站号:%1…").arg(station));
    runner_->run(
        [info, station, read](ValveGatewayCancel& cancel, const ValveGatewayOpLog&) {
            read->result = ReadValveParams(info, station, read->block, &cancel);
            return ValveGatewayOpResult{read->result.connected, read->result.message};
        },
        [=, this](const ValveGatewayOpResult&) {
            setStatus(QString());
            if (!read->result.connected) {
                // Released on each path of done; if the window is closed first, done is not called
                // and done() or the destructor releases it.
                pause_.reset();
                showError(read->result.message);
                return;
            }
            if (modeDialog) {
                ValveModeDialog dlg(info, this);
                // Only the mode dialog gets the window's database settings.
                dlg.setDbSettings(zConnection1_.settings());
                dlg.setValve(station, name, category);
                // Only a read with a positive result sets the mode; otherwise the dialog keeps its
                // own initial mode.
                if (read->result.result > 0) dlg.setModeIndex(read->block.modeIndex);
                dlg.exec();
            } else {
                ValveParamDialog dlg(info, this);
                dlg.setValve(station, name, category, opening);
                if (read->result.result > 0) dlg.setBlock(read->block);
                dlg.exec();
            }
            pause_.reset();
        });
}

// ---------------------------------------------------------------- log

void ValveGatewayWindow::actRefreshLogExecute() {
    try {
        ensureConnected();
        // Runs on the GUI thread; an error from connecting or the query is shown and the grid is
        // left as it was.
        logGrid_.fill(SelectValveLog(zConnection1_, gwCtrlInfo_.mainid));
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    }
}

void ValveGatewayWindow::actClearLogExecute() {
    try {
        ensureConnected();
        // The log grid is not refilled after clearing; 刷新日志 shows the result.
        ClearValveLog(zConnection1_, gwCtrlInfo_.mainid);
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------- showing

void ValveGatewayWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Set on every show, so the label follows the configuration execute sets before each exec.
    lblModule_->setText(gwCtrlInfo_.description);
}

void ValveGatewayWindow::done(int r) {
    // Same order as the destructor: stop the exchange so its done does not run, release the poll
    // pause, then clear the status.
    runner_->stop();
    pause_.reset();
    setStatus(QString());
    QDialog::done(r);
}

void ValveGatewayWindow::execute(ValveControlModule& module, ModuleRegistryBase* dist) {
    // The window is kept by the module and reused by later calls; the first call creates it and
    // hands ownership to the module.
    auto* w = qobject_cast<ValveGatewayWindow*>(module.managementWindow());
    const bool first = w == nullptr;
    if (first) {
        auto owned = std::make_unique<ValveGatewayWindow>();
        w = owned.get();
        module.setManagementWindow(std::move(owned));
    }
    w->setModule(&module);
    // Before the first list: the list is the module's valves.
    w->setGWCtrlInfo(module.gwCtrlInfo());
    // Database settings are applied only the first time; a usable data service is preferred and
    // the module's own connection settings are the fallback.
    if (first) {
        CacheDbService* svc = dist ? dist->dbService() : nullptr;
        if (!w->useDataService(svc)) w->setDbSettings(module.moduleConnection().settings());
    }
    // Set on each call; each event refreshes the list, and the window's destructor clears it.
    module.setValveEvent([w](void*) { w->refreshValveList(); });
    // Modal; after it returns the window stays alive in the module.
    w->exec();
}
