/*
 * Manages one SQL gateway module in three tabs: registered devices, waiting devices and the device
 * log, each a Grid filled by queries on conn_. execute chooses the connection settings (the
 * registry's data service, otherwise the module's own connection), the server and the module
 * record before running the window modally. While the window is shown, a one-second timer
 * refreshes both device lists and backs off after failures; the log reloads only on show and on
 * request. Approving, editing, deleting and clearing go through database queries and then refresh
 * the lists at once.
 */
#include "ui/sql/sqlgatewaywindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "data/formdb.h"
#include "gateways/sql/deviceconnection.h"
#include "gateways/sql/sqlgatewaymodule.h"
#include "gateways/sql/sqlgatewayqueries.h"
#include "gateways/sql/sqlgatewayserver.h"
#include "modules/moduleregistrybase.h"
#include "ui/formwidgets.h"
#include "ui/sql/registerdevicedialog.h"

namespace {

// The shown class name stays as it was; split so identifier renames leave it.
const QString kSender = QStringLiteral(
    "T"
    "mantdtdbw");
// With the 1000 ms timer, skipping four ticks after a failure retries an unreachable database
// about every fifth second.
constexpr int kTicksAfterFailure = 4;

QPushButton* Button(QWidget* parent, QHBoxLayout* row, const QString& text, const char* name) {
    QPushButton* b = FormButton(parent, text, QLatin1String(name));
    row->addWidget(b);
    return b;
}

}  // namespace

SqlGatewayWindow::SqlGatewayWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("mantdtdbw"));
    setWindowTitle(QStringLiteral("SQL Server网关配置"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto* outer = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("pages"));
    outer->addWidget(pages_, 1);

    auto* reg = new QWidget(pages_);
    auto* regLayout = new QVBoxLayout(reg);
    auto* regTop = new QHBoxLayout();
    lblModule_ = new QLabel(reg);
    lblModule_->setObjectName(QStringLiteral("lblModule"));
    QFont bold = lblModule_->font();
    bold.setBold(true);
    lblModule_->setFont(bold);
    regTop->addWidget(lblModule_, 1);
    QPushButton* del = Button(reg, regTop, QStringLiteral("删除选择的下位机"), "btnDelete");
    QPushButton* edit = Button(reg, regTop, QStringLiteral("修改选择的下位机"), "btnEdit");
    QPushButton* reset = Button(reg, regTop, QStringLiteral("重置所有客户端连接"), "btnResetAll");
    regLayout->addLayout(regTop);
    const QString uid = QStringLiteral("0123456789abcdef");
    const QString time = QStringLiteral("0000-00-00 00:00:00");
    registered_.build(
        this, reg, QStringLiteral("gridRegistered"),
        {{QStringLiteral("UIDMEMO"), QStringLiteral("设备注释"),
          QStringLiteral("一号泵站出水流量计")},
         {QStringLiteral("UPDEVNAME"), QStringLiteral("设备名称"), QStringLiteral("PUMP-0001")},
         {QStringLiteral("DEVTYPE"), QStringLiteral("型号"), QStringLiteral("PLC-0000")},
         {QStringLiteral("UID"), QStringLiteral("唯一标识"), uid},
         {QStringLiteral("CONNCNT"), QStringLiteral("当前连接数量"), QString()},
         {QStringLiteral("LASTUPDATE"), QStringLiteral("最后更新时间"), time, true},
         {QStringLiteral("WRDBSTATE"), QStringLiteral("运行状态"), QString(30, QLatin1Char('0'))},
         {QStringLiteral("DBTABLE"), QStringLiteral("数据表"), QStringLiteral("DataNODE1")}});
    regLayout->addWidget(registered_.view, 1);
    pages_->addTab(reg, QStringLiteral("下位机实时信息"));

    auto* wait = new QWidget(pages_);
    auto* waitLayout = new QVBoxLayout(wait);
    auto* waitTop = new QHBoxLayout();
    QPushButton* approve = Button(wait, waitTop, QStringLiteral("审核此下位机"), "btnApprove");
    QPushButton* clear = Button(wait, waitTop, QStringLiteral("清空列表"), "btnClearWaiting");
    waitTop->addStretch(1);
    waitLayout->addLayout(waitTop);
    waiting_.build(
        this, wait, QStringLiteral("gridWaiting"),
        {{QStringLiteral("UID"), QStringLiteral("唯一标识码(UID)"), uid},
         {QStringLiteral("UPDEVNAME"), QStringLiteral("设备上报名称"), QStringLiteral("PUMP-0001")},
         {QStringLiteral("LASTUPDATE"), QStringLiteral("最新连接时间"), time},
         {QStringLiteral("LASTIP"), QStringLiteral("最新连接所用IP"),
          QStringLiteral("255.255.255.255:65535")}});
    waitLayout->addWidget(waiting_.view, 1);
    pages_->addTab(wait, QStringLiteral("未审核下位机列表"));
    // The list is ordered by the database: a heading click asks for a new order.
    waiting_.view->horizontalHeader()->setSectionsClickable(true);
    waiting_.view->horizontalHeader()->setSortIndicatorShown(true);
    connect(waiting_.view->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { dbGrid2TitleClick(column); });
    // With an empty order no column name matches, so no indicator is shown until the first heading
    // click.
    updateSortIndicator();

    auto* logPage = new QWidget(pages_);
    auto* logLayout = new QVBoxLayout(logPage);
    auto* logTop = new QHBoxLayout();
    QPushButton* logRefresh = Button(logPage, logTop, QStringLiteral("刷新日志"), "btnRefreshLog");
    QPushButton* logClear = Button(logPage, logTop, QStringLiteral("清空日志"), "btnClearLog");
    logTop->addStretch(1);
    logLayout->addLayout(logTop);
    log_.build(
        this, logPage, QStringLiteral("gridLog"),
        {{QStringLiteral("MSGDATA"), QStringLiteral("日志信息"), QString(60, QLatin1Char('0'))},
         {QStringLiteral("UID"), QStringLiteral("设备标识码"), uid},
         {QStringLiteral("UPLOADDATETIME"), QStringLiteral("记录日期"), time}});
    logLayout->addWidget(log_.view, 1);
    pages_->addTab(logPage, QStringLiteral("运行日志"));

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    QPushButton* exit = Button(this, bottom, QStringLiteral("退出"), "btnExit");
    outer->addLayout(bottom);

    connect(del, &QPushButton::clicked, this, [this] { actDeleteSelectedDeviceExecute(); });
    connect(edit, &QPushButton::clicked, this, [this] { actEditSelectedDeviceExecute(); });
    connect(reset, &QPushButton::clicked, this, [this] { bitBtn9Click(); });
    connect(approve, &QPushButton::clicked, this, [this] { bitBtn2Click(); });
    connect(clear, &QPushButton::clicked, this, [this] { actdelunregdevExecute(); });
    connect(logRefresh, &QPushButton::clicked, this, [this] { actRefreshLogExecute(); });
    connect(logClear, &QPushButton::clicked, this, [this] { actClearLogExecute(); });
    connect(exit, &QPushButton::clicked, this, &QDialog::accept);

    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // An unreachable database is tried every few seconds, not on every tick: each
        // attempt may wait for the connect time-out on the GUI thread.
        if (skipTicks_ > 0) {
            --skipTicks_;
            return;
        }
        timer1Timer();
        if (refreshFailed_) skipTicks_ = kTicksAfterFailure;
    });
    resize(960, 540);
}

SqlGatewayWindow::~SqlGatewayWindow() {
    timer_.stop();
}

bool SqlGatewayWindow::reload(Grid& g, const std::function<std::vector<QSqlRecord>()>& select,
                              QString& error) {
    std::vector<QSqlRecord> rows;
    // A throwing query leaves the grid with its old rows and passes the exception text out.
    try {
        rows = select();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
    // The main id of the current row is remembered so that show can reselect the same record after
    // the rows are replaced or reordered; 0 means nothing to keep.
    const int cur = g.currentRow(int(g.rows.size()));
    const qint64 keepId = cur >= 0 ? RecordMainid(g.rows[size_t(cur)]) : 0;
    g.rows = std::move(rows);
    g.show(g.rows, keepId);
    return true;
}

bool SqlGatewayWindow::refreshRegistered(QString& error) {
    if (!reload(
            registered_, [this] { return SelectRegisteredDevices(conn_, info_.mainid); }, error))
        return false;
    // The tab title carries the number of registered devices, for example "(12)".
    pages_->setTabText(0, QStringLiteral("下位机实时信息(%1)").arg(registered_.rows.size()));
    return true;
}

bool SqlGatewayWindow::refreshWaiting(QString& error) {
    // waitingOrder_ holds only a column name of the list and ASC or DESC.
    if (!reload(
            waiting_,
            [this] {
                return SelectWaitingDevices(conn_, info_.mainid, info_.serverListPort,
                                            waitingOrder_);
            },
            error))
        return false;
    pages_->setTabText(1, QStringLiteral("待审核下位机实时信息(%1)").arg(waiting_.rows.size()));
    return true;
}

bool SqlGatewayWindow::refreshLog(QString& error) {
    return reload(
        log_, [this] { return SelectDeviceLog(conn_, info_.mainid); }, error);
}

void SqlGatewayWindow::showDbError(const QString& text) {
    ShowErrorMsg(text, QString(), kSender);
}

// Runs one database change and shows any exception text. It returns whether the change went
// through.
bool SqlGatewayWindow::execute(const std::function<void()>& change) {
    try {
        change();
    } catch (const std::exception& e) {
        showDbError(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

bool SqlGatewayWindow::useDataService(CacheDbService* svc) {
    // When UsableDataService refuses the service, the caller falls back to the module's own
    // connection settings.
    if (!UsableDataService(svc)) return false;
    setDbSettings(svc->sqlConnection()->settings());
    return true;
}

void SqlGatewayWindow::setDbSettings(const platform::DbSettings& settings) {
    ReconnectFormDb(conn_, settings);
}

void SqlGatewayWindow::setDidavInfo(const SqlGatewayConfig& info) {
    info_ = info;
    lblModule_->setText(info.orvaneMemo);
}

void SqlGatewayWindow::timer1Timer() {
    // A message box of a refresh runs the event loop: no refresh inside another.
    if (refreshing_) return;
    refreshing_ = true;
    QString error;
    // The waiting list is refreshed only after the registered list succeeded; either failure
    // leaves its text in error.
    if (refreshRegistered(error)) refreshWaiting(error);
    if (error.isEmpty()) {
        refreshFailed_ = false;
    } else if (!refreshFailed_) {
        // Once per run of failures, not every second.
        refreshFailed_ = true;
        showDbError(error);
    }
    refreshing_ = false;
}

void SqlGatewayWindow::bitBtn2Click() {
    // The fields of the selected waiting record are copied into TDidavWaitingRow before the dialog
    // runs.
    const int cur = waiting_.currentRow(int(waiting_.rows.size()));
    if (cur < 0) {
        ShowInfoMsg(GetLangMsg(QStringLiteral("msg_nounregdev")), kSender);
        return;
    }
    const QSqlRecord& r = waiting_.rows[size_t(cur)];
    TDidavWaitingRow row;
    row.mainid = RecordMainid(r);
    row.parentid = r.value(QStringLiteral("PARENTID")).toLongLong();
    row.uid = r.value(QStringLiteral("UID")).toString();
    row.lastip = r.value(QStringLiteral("LASTIP")).toString();
    row.updevname = r.value(QStringLiteral("UPDEVNAME")).toString();
    row.atsrvport = r.value(QStringLiteral("ATSRVPORT")).toInt();
    RegisterDeviceDialog dlg(this);
    dlg.loadregdevfromdt(row);
    if (dlg.exec() != QDialog::Accepted) return;
    QString error;
    try {
        // conn_ is opened on this thread before Doregdev uses it. A failure is reported and
        // nothing is registered.
        OpenOnThisThread(conn_);
    } catch (const std::exception& e) {
        showDbError(QString::fromUtf8(e.what()));
        return;
    }
    if (!Doregdev(conn_, row, dlg.entry(), error)) showDbError(error);
    // The lists are refreshed whether or not the registration succeeded.
    timer1Timer();
}

void SqlGatewayWindow::actEditSelectedDeviceExecute() {
    const int cur = registered_.currentRow(int(registered_.rows.size()));
    if (cur < 0) {
        ShowInfoMsg(QStringLiteral("没有可修改的设备"), kSender);
        return;
    }
    // The record is copied, not referenced, because the timer keeps refreshing during the dialog's
    // event loop and replaces registered_.rows.
    const QSqlRecord r = registered_.rows[size_t(cur)];
    RegisterDeviceDialog dlg(this);
    dlg.loadForEdit(r);
    if (dlg.exec() != QDialog::Accepted) return;
    const TDidavRegEntry e = dlg.entry();
    execute([&] {
        UpdateRegisteredDevice(conn_, r.value(QStringLiteral("PARENTID")),
                               r.value(QStringLiteral("UID")), e);
    });
    timer1Timer();
}

void SqlGatewayWindow::actDeleteSelectedDeviceExecute() {
    const int cur = registered_.currentRow(int(registered_.rows.size()));
    // With nothing selected this returns without a message.
    if (cur < 0) return;
    const qint64 mainid = RecordMainid(registered_.rows[size_t(cur)]);
    if (!AskYesNo(QStringLiteral("是否删除选择的设备？"),
                  GetLangMsg(QStringLiteral("msg_warning"))))
        return;
    // The device's connection on the server is dropped before its row is deleted.
    if (server_) server_->delclient(mainid);
    execute([&] { DeleteRegisteredDevice(conn_, mainid); });
    timer1Timer();
}

void SqlGatewayWindow::actdelunregdevExecute() {
    // The timer is stopped so that no refresh runs while the question is open. It restarts only if
    // the window is still shown, since hideEvent stops it as well.
    timer_.stop();
    if (AskYesNo(QStringLiteral("是否删除所有未审核设备列表？"), QStringLiteral("注意")))
        execute([this] { DeleteWaitingDevices(conn_, info_.mainid); });
    if (isVisible()) timer_.start();
    timer1Timer();
}

void SqlGatewayWindow::actRefreshLogExecute() {
    QString error;
    if (!refreshLog(error)) showDbError(error);
}

void SqlGatewayWindow::actClearLogExecute() {
    // The log is reloaded only after the delete succeeded.
    if (execute([this] { DeleteDeviceLog(conn_, info_.mainid); })) actRefreshLogExecute();
}

void SqlGatewayWindow::bitBtn9Click() {
    if (server_) server_->disallclient();
}

void SqlGatewayWindow::dbGrid2TitleClick(int column) {
    if (column < 0 || column >= int(waiting_.columns.size())) return;
    const QString before = waitingOrder_;
    // The direction flips from the previous order whatever its column. "UID DESC" followed by a
    // click on the LASTIP heading gives "LASTIP ASC"; the first click on an empty order gives
    // DESC.
    waitingOrder_ =
        waiting_.columns[size_t(column)].field +
        (before.contains(QLatin1String("DESC")) ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    QString error;
    if (!refreshWaiting(error)) {
        // A refused order is put back, so the next timer refresh uses the last order that worked.
        waitingOrder_ = before;
        showDbError(error);
    }
    updateSortIndicator();
}

void SqlGatewayWindow::updateSortIndicator() {
    // The order's first word is its column; it is matched against the grid's fields without case.
    const QString field = waitingOrder_.section(QLatin1Char(' '), 0, 0);
    const Qt::SortOrder order =
        waitingOrder_.contains(QLatin1String("DESC")) ? Qt::DescendingOrder : Qt::AscendingOrder;
    for (int i = 0; i < int(waiting_.columns.size()); ++i) {
        if (field.compare(waiting_.columns[size_t(i)].field, Qt::CaseInsensitive) == 0) {
            waiting_.view->horizontalHeader()->setSortIndicator(i, order);
            return;
        }
    }
}

void SqlGatewayWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The lists are filled at once instead of waiting for the first tick, then the timer starts.
    timer1Timer();
    QString error;
    refreshLog(error);  // a failure here is already reported by the device lists
    timer_.start();
}

void SqlGatewayWindow::hideEvent(QHideEvent* e) {
    timer_.stop();
    QDialog::hideEvent(e);
}

void SqlGatewayWindow::execute(SqlGatewayModule& module, ModuleRegistryBase* dist,
                               QWidget* parent) {
    SqlGatewayWindow form(parent);
    // Without a registry or a usable data service, the form uses the module's own connection
    // settings.
    CacheDbService* svc = dist ? dist->dbService() : nullptr;
    if (!form.useDataService(svc)) form.setDbSettings(module.moduleConnection().settings());
    form.setServer(&module.sqlGwServer());
    form.setDidavInfo(module.didavInfo());
    form.exec();
}
