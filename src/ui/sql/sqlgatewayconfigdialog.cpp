/*
 * Edits the SQL gateway's configuration in a two-column form (gateway settings and database
 * settings) and writes it back into the caller's configuration lines. setGuiCfg parses the lines
 * into info_ on top of FormDefaults and fills the controls through cpynetinfotogui. accept and
 * getGuiCfg call cpyguitoinfo, which starts from info_ so fields without a control keep their
 * loaded values, stops at the first refused entry with a focused message, and hands the result to
 * WriteDidavCfg. The connection test reads only the database controls, runs on a pool thread and
 * reports back through testDone on the GUI thread.
 */
#include "ui/sql/sqlgatewayconfigdialog.h"

#include <climits>

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSpinBox>
#include <QThreadPool>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "gateways/sql/sqlgatewaymodule.h"
#include "gateways/sql/sqlgatewayqueries.h"
#include "gateways/sql/sqlgwframe.h"
#include "ui/formwidgets.h"
#include "link/handshake.h"

namespace {

// The shown class name stays as it was; split so identifier renames leave it.
const QString kSender = QStringLiteral(
    "T"
    "cfgtrtdbw");
// FormDefaults uses this listen address. cpynetinfotogui selects addresses with findText, so this
// one is preselected only when the address box lists it.
const QString kAnyAddress = QStringLiteral("0.0.0.0");
// These texts are the entries of cbSqlType_. sqlDbTypeCloseUp and button1Click compare the current
// text against them exactly.
const QString kMSSQL = QStringLiteral("MSSQL");
const QString kMySQL = QStringLiteral("MySQL");
const QString kSQLite = QStringLiteral("SQLite");
// Every connection attempt of the test gives up after this many seconds.
constexpr int kTestTimeoutSec = 5;

// Looks up the operator message texts by language key, for the refusals in cpyguitoinfo and
// readPort.
QString Lang(const char* key) {
    return GetLangMsg(QLatin1String(key));
}

// The dialog's lists are wide enough for its longest entry.
QComboBox* ComboBox(QWidget* parent, const char* name, const QStringList& items) {
    return FormComboBox(parent, name, items, 160);
}

// The key field passes 0 here because it then sets its own minimum width from its font.
QLineEdit* LineEdit(QWidget* parent, const char* name, int minWidth = 200) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMinimumWidth(minWidth);
    return e;
}

QFormLayout* FormLayout(QGroupBox* box) {
    auto* f = new QFormLayout(box);
    // Controls keep their hinted widths instead of stretching across the column, and labels sit
    // right-aligned against them.
    f->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    f->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    f->setHorizontalSpacing(10);
    f->setVerticalSpacing(8);
    return f;
}

// What a form shows for a configuration that lacks a value.
SqlGatewayConfig FormDefaults() {
    // These values match the initial values the constructor gives the spin boxes: 55533, 1800,
    // 1000, 1433 and 1000. A fresh dialog and a parsed short text therefore show the same numbers.
    SqlGatewayConfig c;
    c.serverListIp = kAnyAddress;
    c.serverListPort = 55533;
    c.slavetmo = 1800;
    c.slaveSershtmo = 1000;
    c.sqlType = kMSSQL;
    c.sqlServerPort = 1433;
    c.resetcntcount = 1000;
    c.slaveSerSHkey = DefaultHandshakeKey();
    return c;
}

}  // namespace

SqlGatewayConfigDialog::SqlGatewayConfigDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("cfgtrtdbw"));
    setWindowTitle(QStringLiteral("配置SQL数据库网关参数"));
    auto* outer = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout();
    columns->setSpacing(12);
    outer->addLayout(columns, 1);

    auto* gw = new QGroupBox(QStringLiteral("网关参数"), this);
    gw->setObjectName(QStringLiteral("gbGateway"));
    QFormLayout* f = FormLayout(gw);
    cbServerListIP_ = FormAddressBox(gw, "cbServerListIP");
    f->addRow(QStringLiteral("监听IP："), cbServerListIP_);
    seServerListPort_ = FormSpinBox(gw, "seServerListPort", 1, 65536);
    seServerListPort_->setValue(55533);
    f->addRow(QStringLiteral("监听端口："), seServerListPort_);
    seSlavetmo_ = FormSpinBox(gw, "seSlavetmo", 0, 99999999);
    seSlavetmo_->setValue(1800);
    f->addRow(QStringLiteral("TCP/IP通讯超时(秒)："), seSlavetmo_);
    cbCommProt_ = ComboBox(gw, "cbCommProt", {QStringLiteral("字符串")});
    f->addRow(QStringLiteral("通讯协议："), cbCommProt_);
    cbEncrymode_ = ComboBox(gw, "cbEncrymode",
                            {QStringLiteral("不加密"), QStringLiteral("加密握手+数据加密")});
    f->addRow(QStringLiteral("加密方式："), cbEncrymode_);
    edSlaveSershKey_ = LineEdit(gw, "edSlaveSershKey", 0);
    // Only hex digits can be typed, in any number. HandshakeKeyFromFormText decides at accept time
    // whether the key has the length the label asks for.
    edSlaveSershKey_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), edSlaveSershKey_));
    // The width is measured on a run of wide hex digits so that a whole key stays visible.
    edSlaveSershKey_->setMinimumWidth(
        edSlaveSershKey_->fontMetrics().horizontalAdvance(QStringLiteral("DDDDDDDDDDDDDDDDDD")));
    f->addRow(QStringLiteral("加密密钥（8个字节）："), edSlaveSershKey_);
    seSlaveSershtmo_ = FormSpinBox(gw, "seSlaveSershtmo", 1, 65536);
    seSlaveSershtmo_->setValue(1000);
    f->addRow(QStringLiteral("加密握手超时（毫秒）："), seSlaveSershtmo_);
    edOrvaneMemo_ = LineEdit(gw, "edOrvaneMemo", 220);
    f->addRow(QStringLiteral("名称（可用于检索）："), edOrvaneMemo_);
    // One forwarding scheme and an RTU port this module type does not use: kept, not shown.
    cbTransMode_ = ComboBox(gw, "cbTransMode", {QStringLiteral("自学习多主机通讯")});
    f->addRow(QStringLiteral("转发方案："), cbTransMode_);
    // The hidden rows are still filled by cpynetinfotogui and read back by cpyguitoinfo, so their
    // loaded values pass through unchanged.
    f->setRowVisible(cbTransMode_, false);
    // The full int range means QSpinBox never clamps a stored value, so any number survives a load
    // and a save.
    seMasterRTUPort_ = FormSpinBox(gw, "seMasterRTUPort", INT_MIN, INT_MAX);
    f->addRow(QString(), seMasterRTUPort_);
    f->setRowVisible(seMasterRTUPort_, false);
    seUnregTmo_ = FormSpinBox(gw, "seUnregTmo", 1, 99999);
    seUnregTmo_->setValue(kDidavDefaultUnregTmo);
    seUnregTmo_->setToolTip(QStringLiteral("尚未确认已注册的连接在此时间内无数据即断开"));
    f->addRow(QStringLiteral("未注册连接超时(秒)："), seUnregTmo_);
    seUnregPerIp_ = FormSpinBox(gw, "seUnregPerIp", 1, 1000000);
    seUnregPerIp_->setValue(kDidavDefaultUnregPerIp);
    seUnregPerIp_->setToolTip(QStringLiteral("同一来源地址同时保持的未注册连接数，超出即拒绝"));
    f->addRow(QStringLiteral("单地址未注册连接数："), seUnregPerIp_);
    seUnregMaxRows_ = FormSpinBox(gw, "seUnregMaxRows", 1, 99999999);
    seUnregMaxRows_->setValue(kDidavDefaultUnregMaxRows);
    f->addRow(QStringLiteral("待审核下位机上限："), seUnregMaxRows_);
    // Zero is allowed here; the tooltip gives it as "no size limit".
    seTxtRotMb_ = FormSpinBox(gw, "seTxtRotMb", 0, kDidavMaxTxtRotMb);
    seTxtRotMb_->setValue(kDidavDefaultTxtRotMb);
    seTxtRotMb_->setToolTip(QStringLiteral("下位机文本文件达到此大小即另存，0为不限制"));
    f->addRow(QStringLiteral("文本文件轮换大小(MB)："), seTxtRotMb_);
    seTxtRotCnt_ = FormSpinBox(gw, "seTxtRotCnt", 1, kDidavMaxTxtRotCnt);
    seTxtRotCnt_->setValue(kDidavDefaultTxtRotCnt);
    seTxtRotCnt_->setToolTip(QStringLiteral("含当前文件在内保留的文本文件个数"));
    f->addRow(QStringLiteral("文本文件保留个数："), seTxtRotCnt_);
    columns->addWidget(gw);

    auto* db = new QGroupBox(QStringLiteral("数据库参数"), this);
    db->setObjectName(QStringLiteral("gbDatabase"));
    QFormLayout* d = FormLayout(db);
    cbSqlType_ = ComboBox(db, "cbSqlType", {kMSSQL, kMySQL, kSQLite});
    d->addRow(QStringLiteral("SQL数据库类型："), cbSqlType_);
    edSqlServerIP_ = LineEdit(db, "edSqlServerIP");
    d->addRow(QStringLiteral("数据库IP："), edSqlServerIP_);
    seSqlServerPort_ = FormSpinBox(db, "seSqlServerPort", 1, 65536);
    seSqlServerPort_->setValue(1433);
    d->addRow(QStringLiteral("数据库端口："), seSqlServerPort_);
    edSqlUser_ = LineEdit(db, "edSqlUser");
    d->addRow(QStringLiteral("用户名："), edSqlUser_);
    edSqlPwd_ = LineEdit(db, "edSqlPwd");
    edSqlPwd_->setEchoMode(QLineEdit::Password);
    d->addRow(QStringLiteral("口令："), edSqlPwd_);
    edDbName_ = LineEdit(db, "edDbName");
    d->addRow(QStringLiteral("数据库名称："), edDbName_);
    edOdbcDriver_ = LineEdit(db, "edOdbcDriver");
    edOdbcDriver_->setToolTip(QStringLiteral("MSSQL数据库经ODBC连接所用的驱动名称"));
    d->addRow(QStringLiteral("ODBC驱动："), edOdbcDriver_);
    cbCodePage_ = ComboBox(db, "cbCodePage",
                           {QStringLiteral("GBK"), QStringLiteral("GB18030"),
                            QStringLiteral("UTF-8"), QStringLiteral("BIG5")});
    // An operator can type an encoding that is not in the list. cpyguitoinfo keeps it only when
    // SqlgwCodePageKnown accepts it.
    cbCodePage_->setEditable(true);
    cbCodePage_->setToolTip(QStringLiteral("下位机发送与接收文本所用的编码"));
    d->addRow(QStringLiteral("通讯编码："), cbCodePage_);
    // The isolation level is stored as the entry's index through FormSetIndex and FormIndexOr. The
    // order of these entries is therefore the stored meaning, and the texts never reach the
    // configuration.
    cbDBIsolation_ =
        ComboBox(db, "cbDBIsolation",
                 {QStringLiteral("使用远程数据库默认设置"), QStringLiteral("DirtyRead "),
                  QStringLiteral("ReadCommitted "), QStringLiteral("RepeatableRead ")});
    d->addRow(QStringLiteral("事务隔离级别："), cbDBIsolation_);
    // Like the RTU port, this uses the full int range so a loaded threshold is never clamped.
    seResetCntCount_ = FormSpinBox(db, "seResetCntCount", INT_MIN, INT_MAX);
    seResetCntCount_->setValue(1000);
    d->addRow(QStringLiteral("重置数据库连接阀值："), seResetCntCount_);
    seSqlStmtTmo_ = FormSpinBox(db, "seSqlStmtTmo", 0, 86400);
    seSqlStmtTmo_->setValue(kDidavDefaultStmtTmo);
    seSqlStmtTmo_->setToolTip(QStringLiteral("一条语句执行或等待锁的最长时间，0为不限"));
    d->addRow(QStringLiteral("语句超时(秒)："), seSqlStmtTmo_);
    btnTest_ = new QPushButton(QStringLiteral("测试连接"), db);
    btnTest_->setObjectName(QStringLiteral("btnTest"));
    // This stops the test button from becoming the dialog's default button when it has focus, so
    // Enter does not start a connection test.
    btnTest_->setAutoDefault(false);
    // The width is measured on the busy caption, so the button keeps its size when button1Click
    // swaps the text.
    btnTest_->setMinimumWidth(
        btnTest_->fontMetrics().horizontalAdvance(QStringLiteral("正在连接…")) + 40);
    d->addRow(QString(), btnTest_);
    columns->addWidget(db, 1);

    // QComboBox::activated fires only when the user picks an entry, not on setCurrentIndex.
    // Loading a configuration therefore does not overwrite the port and database name with
    // presets.
    connect(cbSqlType_, &QComboBox::activated, this, [this] { sqlDbTypeCloseUp(); });
    connect(btnTest_, &QPushButton::clicked, this, [this] { button1Click(); });

    outer->addWidget(FormOkCancelButtons(this, QStringLiteral("取消")));
}

// A test still running reports to nobody: its result is dropped (see button1Click).
SqlGatewayConfigDialog::~SqlGatewayConfigDialog() = default;

void SqlGatewayConfigDialog::setGuiCfg(QStringList& idata) {
    // Only the pointer is kept; accept writes into this list later. The list must outlive the
    // dialog's acceptance.
    target_ = &idata;
    info_ = FormDefaults();
    // A text that stops early still sets the controls from what it holds.
    ParseDidavCfg(idata, info_, DefaultHandshakeKey());
    cpynetinfotogui();
}

void SqlGatewayConfigDialog::cpynetinfotogui() {
    const SqlGatewayConfig& c = info_;
    // findText matches exactly. An address missing from the box leaves the index at -1, and
    // cpyguitoinfo then refuses until one is picked.
    cbServerListIP_->setCurrentIndex(cbServerListIP_->findText(c.serverListIp));
    seServerListPort_->setValue(c.serverListPort);
    seSlavetmo_->setValue(c.slavetmo);
    FormSetIndex(cbCommProt_, c.commProt);
    FormSetIndex(cbEncrymode_, static_cast<int>(c.encrymode));
    edOrvaneMemo_->setText(c.orvaneMemo);
    FormSetIndex(cbTransMode_, c.transMode);
    seMasterRTUPort_->setValue(c.masterRtuPort);
    seSlaveSershtmo_->setValue(c.slaveSershtmo);
    cbSqlType_->setCurrentIndex(
        cbSqlType_->findText(c.sqlType.text().trimmed(), Qt::MatchFixedString));  // any case
    edSqlServerIP_->setText(c.sqlServerIp);
    seSqlServerPort_->setValue(c.sqlServerPort);
    edSqlUser_->setText(c.sqluser);
    edSqlPwd_->setText(c.sqlpwd);
    edDbName_->setText(c.dbname);
    edOdbcDriver_->setText(c.odbcDriver);
    // The box is editable, so a code page that is not in the list still appears as typed text.
    cbCodePage_->setCurrentText(QString::fromLatin1(c.codePage));
    FormSetIndex(cbDBIsolation_, c.dbIsolation);
    seResetCntCount_->setValue(c.resetcntcount);
    seSqlStmtTmo_->setValue(c.sqlstmttmo);
    seUnregTmo_->setValue(c.unregtmo);
    seUnregPerIp_->setValue(c.unregperip);
    seUnregMaxRows_->setValue(c.unregmaxrows);
    seTxtRotMb_->setValue(c.txtrotmb);
    seTxtRotCnt_->setValue(c.txtrotcnt);
    // The key goes out as text here and is parsed back by HandshakeKeyFromFormText in
    // cpyguitoinfo.
    edSlaveSershKey_->setText(HandshakeKeyText(c.slaveSerSHkey));
}

void SqlGatewayConfigDialog::refuse(QWidget* w, const QString& text) {
    // Focus is set before the message so that the operator lands on the refused control once the
    // message is dismissed.
    w->setFocus();
    ShowErrorMsg(text, QString(), kSender);
}

bool SqlGatewayConfigDialog::readPort(QSpinBox* spin, const QString& name, int& port) {
    // This reads the visible text rather than value(), so the number typed is the one checked.
    // With the box allowing up to 65536, "65536" is refused and named, "0" is refused, and "1433"
    // passes.
    const QString text = spin->cleanText().trimmed();
    bool ok = false;
    port = text.toInt(&ok);
    if (ok && port >= 1 && port <= 65535) return true;
    refuse(spin, FormatText(Lang("msg_orvportinvalid"), {name, text}));
    return false;
}

bool SqlGatewayConfigDialog::cpyguitoinfo(SqlGatewayConfig& out) {
    SqlGatewayConfig c = info_;  // main and parent id, and what the form does not show
    // The checks run in this order: address, key, both ports, then code page. The first one that
    // fails returns false before out is touched.
    if (cbServerListIP_->currentIndex() < 0) {
        refuse(cbServerListIP_, Lang("msg_didavselip"));
        return false;
    }
    c.serverListIp = cbServerListIP_->currentText();
    if (!HandshakeKeyFromFormText(edSlaveSershKey_->text(), c.slaveSerSHkey)) {
        refuse(edSlaveSershKey_, Lang("msg_serkeymust8byte"));
        return false;
    }
    if (!readPort(seServerListPort_, QStringLiteral("监听端口"), c.serverListPort) ||
        !readPort(seSqlServerPort_, QStringLiteral("数据库端口"), c.sqlServerPort))
        return false;
    c.slavetmo = seSlavetmo_->value();
    // The loaded value is the fallback passed to FormIndexOr.
    c.commProt = FormIndexOr(cbCommProt_, info_.commProt);
    c.encrymode =
        static_cast<WireEncryption>(FormIndexOr(cbEncrymode_, static_cast<int>(info_.encrymode)));
    c.orvaneMemo = edOrvaneMemo_->text();
    c.transMode = FormIndexOr(cbTransMode_, info_.transMode);
    c.masterRtuPort = seMasterRTUPort_->value();
    c.slaveSershtmo = seSlaveSershtmo_->value();
    // With no type selected, the loaded type is kept.
    if (cbSqlType_->currentIndex() >= 0) c.sqlType = cbSqlType_->currentText();
    c.sqlServerIp = edSqlServerIP_->text().trimmed();
    c.sqluser = edSqlUser_->text();
    c.sqlpwd = edSqlPwd_->text();
    c.dbname = edDbName_->text().trimmed();
    c.odbcDriver = edOdbcDriver_->text().trimmed();
    // An empty driver name becomes FreeTDS. button1Click applies the same rule, so a test uses the
    // driver that would be saved.
    if (c.odbcDriver.isEmpty()) c.odbcDriver = QStringLiteral("FreeTDS");
    // Encoding names are handled as Latin-1 bytes and checked with SqlgwCodePageKnown before they
    // are stored.
    const QByteArray codePage = cbCodePage_->currentText().trimmed().toLatin1();
    if (!SqlgwCodePageKnown(codePage)) {
        refuse(cbCodePage_, QStringLiteral("不支持的通讯编码：%1").arg(cbCodePage_->currentText()));
        return false;
    }
    c.codePage = codePage;
    c.dbIsolation = FormIndexOr(cbDBIsolation_, info_.dbIsolation);
    c.resetcntcount = seResetCntCount_->value();
    c.sqlstmttmo = seSqlStmtTmo_->value();
    c.unregtmo = seUnregTmo_->value();
    c.unregperip = seUnregPerIp_->value();
    c.unregmaxrows = seUnregMaxRows_->value();
    c.txtrotmb = seTxtRotMb_->value();
    c.txtrotcnt = seTxtRotCnt_->value();
    // out is assigned only here, so the caller's record is unchanged after any refusal.
    out = c;
    return true;
}

bool SqlGatewayConfigDialog::getGuiCfg(QStringList& odata) {
    SqlGatewayConfig info;
    // odata is written only once every check has passed.
    if (!cpyguitoinfo(info)) return false;
    WriteDidavCfg(info, odata);
    return true;
}

// Only MSSQL and MySQL have presets, and they overwrite whatever port and database name were
// typed. Picking SQLite leaves both fields as they are.
void SqlGatewayConfigDialog::sqlDbTypeCloseUp() {
    const QString type = cbSqlType_->currentText();
    if (type == kMSSQL) {
        seSqlServerPort_->setValue(1433);
        edDbName_->setText(QStringLiteral("mssqldb"));
    } else if (type == kMySQL) {
        seSqlServerPort_->setValue(3306);
        edDbName_->setText(QStringLiteral("mysqldb"));
    }
}

void SqlGatewayConfigDialog::button1Click() {
    // Clicks during a running test are ignored until testDone clears the flag.
    if (testRunning_) return;
    // Only the database fields come from the controls; they are not run through the checks of
    // cpyguitoinfo. Everything else is the loaded configuration.
    SqlGatewayConfig c = info_;
    c.sqlType = cbSqlType_->currentText();
    c.sqlServerIp = edSqlServerIP_->text().trimmed();
    c.sqlServerPort = seSqlServerPort_->value();
    c.sqluser = edSqlUser_->text();
    c.sqlpwd = edSqlPwd_->text();
    c.dbname = edDbName_->text().trimmed();
    c.odbcDriver = edOdbcDriver_->text().trimmed();
    if (c.odbcDriver.isEmpty()) c.odbcDriver = QStringLiteral("FreeTDS");
    platform::DbSettings s = DidavDbSettings(c);
    // Connect, read and write are each limited to kTestTimeoutSec, so a test gives up after 5
    // seconds per step.
    s.connectTimeoutSec = kTestTimeoutSec;
    s.readTimeoutSec = kTestTimeoutSec;
    s.writeTimeoutSec = kTestTimeoutSec;
    // A test must not leave a new empty database file behind.
    if (c.sqlType == kSQLite) s.properties << QStringLiteral("QSQLITE_OPEN_READONLY");

    // The busy state is set before the task starts, so a second click already meets the guard
    // above.
    testRunning_ = true;
    btnTest_->setEnabled(false);
    btnTest_->setText(QStringLiteral("正在连接…"));
    // Off the GUI thread, on a connection opened and closed there. The dialog may be gone
    // when the attempt ends: the result then goes nowhere.
    QPointer<SqlGatewayConfigDialog> self(this);
    // The task captures the settings by value plus a QPointer, and touches no widget on the pool
    // thread.
    QThreadPool::globalInstance()->start([s, self] {
        QString text;
        const bool ok = TryConnection(s, text);
        // Posting to the application object with a queued connection runs the lambda on the GUI
        // thread, where the dialog is also destroyed. The QPointer check and the call cannot be
        // separated by the dialog's deletion.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ok, text] {
                if (self) self->testDone(ok, text);
            },
            Qt::QueuedConnection);
    });
}

// Restores the button and shows the outcome to the operator. connectionTested is emitted only
// after the message call returns.
void SqlGatewayConfigDialog::testDone(bool ok, const QString& text) {
    testRunning_ = false;
    btnTest_->setText(QStringLiteral("测试连接"));
    btnTest_->setEnabled(true);
    if (ok)
        ShowInfoMsg(QStringLiteral("数据库连接测试成功"), kSender);
    else
        ShowErrorMsg(text, QString(), kSender);
    emit connectionTested(ok, text);
}

void SqlGatewayConfigDialog::accept() {
    SqlGatewayConfig info;
    // On a refusal the dialog stays open with focus on the refused control.
    if (!cpyguitoinfo(info)) return;
    // Without setGuiCfg there is no target list, and accept only closes the dialog.
    if (target_) WriteDidavCfg(info, *target_);
    QDialog::accept();
}

void SqlGatewayConfigDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The dialog is centred once, on the first show, when its size after layout is known. Later
    // shows keep wherever the operator moved it.
    if (centred_) return;
    centred_ = true;
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

// The lines change only when the dialog is accepted. On cancel the caller's lines are left as they
// were.
bool SqlGatewayConfigDialog::execute(QStringList& lines, QWidget* parent) {
    SqlGatewayConfigDialog dlg(parent);
    dlg.setGuiCfg(lines);
    return dlg.exec() == QDialog::Accepted;
}
