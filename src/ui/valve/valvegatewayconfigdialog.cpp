/*
 * A modal configuration dialog for the valve group control module that edits its configuration
 * lines in place. setGuiCfg remembers the list, parses it over the dialog defaults into loaded_,
 * and shows the values through ValveGatewayDialogLoad. accept checks the port, builds the record
 * through ValveGatewayDialogSave from loaded_ and inputs, and writes it back into the same list
 * before closing. The database fields and the test button exist only as hidden rows, so their
 * values pass from load to save unedited. execute runs the whole sequence on a stack dialog.
 */
#include "ui/valve/valvegatewayconfigdialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "gateways/valve/valvecontrolmodule.h"
#include "link/handshake.h"
#include "ui/formwidgets.h"

namespace {

// The shown class name stays as it was; split so identifier renames leave it.
const QString kSender = QStringLiteral(
    "T"
    "cfggwctrlw");
// Eight nines: the top of each millisecond range, matching the "99999999" sample used to size the
// boxes.
constexpr int kMaxMs = 99999999;

// The widget object names are the Chinese field names, while the members have English names.
// Lookups by object name must use the former.
QSpinBox* SpinBox(QWidget* parent, const char* name, int min, int max, int value) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromUtf8(name));
    s->setRange(min, max);
    // setValue after setRange clamps an out-of-range default to the range instead of failing.
    s->setValue(value);
    s->setMinimumWidth(s->fontMetrics().horizontalAdvance(QStringLiteral("99999999")) + 40);
    return s;
}

QLineEdit* LineEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromUtf8(name));
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("阀门群控网关说明文字")) +
                       24);
    return e;
}

}  // namespace

ValveGatewayConfigDialog::ValveGatewayConfigDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("cfggwctrlw"));
    setWindowTitle(QStringLiteral("配置数据转发模块基本参数"));
    auto* outer = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    outer->addWidget(pages, 1);

    auto* page = new QWidget(pages);
    auto* f = new QFormLayout(page);
    f->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    f->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    f->setHorizontalSpacing(10);
    f->setVerticalSpacing(8);
    // Defaults from a fresh inputs record fill the controls at construction. setGuiCfg replaces
    // them later.
    const ValveGatewayDialogInputs d;
    gatewayHost_ = LineEdit(page, "网关IP");
    f->addRow(QStringLiteral("网关IP："), gatewayHost_);
    // The spin box allows 65536, and accept rejects it.
    gatewayListenPort_ = SpinBox(page, "网关监听端口", 1, 65536, d.gatewayPort);
    f->addRow(QStringLiteral("网关监听端口："), gatewayListenPort_);
    commTimeout_ = SpinBox(page, "TCPIP通讯超时", 0, kMaxMs, d.commTimeoutMs);
    f->addRow(QStringLiteral("通讯超时(毫秒)："), commTimeout_);
    seRetryInterval_ = SpinBox(page, "se重试连接间隔", 0, kMaxMs, d.retryIntervalMs);
    f->addRow(QStringLiteral("重试连接间隔(毫秒)："), seRetryInterval_);
    sePollInterval_ = SpinBox(page, "se轮询间隔", 0, kMaxMs, d.pollIntervalMs);
    f->addRow(QStringLiteral("轮询间隔(毫秒)："), sePollInterval_);
    description_ = LineEdit(page, "群控网关说明");
    description_->setMinimumWidth(description_->fontMetrics().horizontalAdvance(
                                      QStringLiteral("东区一号换热站阀门群控网关说明")) +
                                  24);
    description_->setText(d.description);
    // The row has no label, so only the description text shows.
    f->addRow(QString(), description_);
    // The module keeps no database of its own: these are carried, not shown.
    dbUser_ = LineEdit(page, "数据库用户名");
    f->addRow(QString(), dbUser_);
    // The row is hidden, but its text still goes through setGuiCfg and savedInfo.
    f->setRowVisible(dbUser_, false);
    dbPassword_ = LineEdit(page, "数据库口令");
    dbPassword_->setEchoMode(QLineEdit::Password);
    f->addRow(QString(), dbPassword_);
    f->setRowVisible(dbPassword_, false);
    dbName_ = LineEdit(page, "数据库名称");
    f->addRow(QString(), dbName_);
    f->setRowVisible(dbName_, false);
    btnTest_ = new QPushButton(QStringLiteral("测试连接"), page);
    btnTest_->setObjectName(QStringLiteral("btnTest"));
    // Kept from being the default button, so Enter cannot reach it.
    btnTest_->setAutoDefault(false);
    f->addRow(QString(), btnTest_);
    f->setRowVisible(btnTest_, false);
    pages->addTab(page, QStringLiteral("数据库服务器参数"));

    outer->addWidget(FormOkCancelButtons(this));
}

ValveGatewayConfigDialog::~ValveGatewayConfigDialog() = default;

void ValveGatewayConfigDialog::setGuiCfg(QStringList& lines) {
    // accept writes back into this list later, so the caller's list must outlive the dialog's
    // accept.
    target_ = &lines;
    // A new module's text lacks most keys: those show the dialog's defaults.
    const ValveGatewayDialogInputs d;
    // The defaults are copied in first, so keys missing from a new module's text keep these values
    // after parsing.
    ValveGatewayConfig info;
    info.gatewayPort = d.gatewayPort;
    info.commTimeoutMs = d.commTimeoutMs;
    info.retryIntervalMs = d.retryIntervalMs;
    info.pollIntervalMs = d.pollIntervalMs;
    info.description = d.description;
    // Parsing uses DefaultHandshakeKey, and whatever the lines hold overrides the defaults set
    // above.
    ParseValveGatewayConfig(lines, info, DefaultHandshakeKey());
    // Stored so savedInfo can rebuild the record from the loaded one plus the edited inputs.
    loaded_ = info;
    const ValveGatewayDialogInputs in = ValveGatewayDialogLoad(info);
    gatewayHost_->setText(in.gatewayHost);
    gatewayListenPort_->setValue(in.gatewayPort);
    commTimeout_->setValue(in.commTimeoutMs);
    seRetryInterval_->setValue(in.retryIntervalMs);
    sePollInterval_->setValue(in.pollIntervalMs);
    description_->setText(in.description);
    dbUser_->setText(in.dbUser);
    dbPassword_->setText(in.dbPassword);
    dbName_->setText(in.dbName);
}

ValveGatewayDialogInputs ValveGatewayConfigDialog::inputs() const {
    ValveGatewayDialogInputs in;
    // The host is trimmed so stray spaces do not reach the saved address. The other text fields
    // are taken as typed.
    in.gatewayHost = gatewayHost_->text().trimmed();
    in.gatewayPort = gatewayListenPort_->value();
    in.commTimeoutMs = commTimeout_->value();
    in.retryIntervalMs = seRetryInterval_->value();
    in.pollIntervalMs = sePollInterval_->value();
    in.description = description_->text();
    in.dbUser = dbUser_->text();
    in.dbPassword = dbPassword_->text();
    in.dbName = dbName_->text();
    return in;
}

ValveGatewayConfig ValveGatewayConfigDialog::savedInfo() const {
    // Reads the controls at call time, so it reflects any edits made since setGuiCfg.
    return ValveGatewayDialogSave(loaded_, inputs());
}

void ValveGatewayConfigDialog::accept() {
    // The spin edit goes to 65536, which no TCP port is.
    if (gatewayListenPort_->value() > 65535) {
        // Focus moves to the bad box before the message shows, so the user lands on the field to
        // fix.
        gatewayListenPort_->setFocus();
        // The message names the field and repeats the entered value, for example "65536", and the
        // dialog stays open.
        ShowErrorMsg(FormatText(GetLangMsg(QStringLiteral("msg_orvportinvalid")),
                                {QStringLiteral("网关监听端口"), gatewayListenPort_->cleanText()}),
                     QString(), kSender);
        return;
    }
    // Without setGuiCfg there is no target, and the dialog closes without writing anything.
    if (target_) WriteValveGatewayDialogConfig(savedInfo(), *target_);
    QDialog::accept();
}

void ValveGatewayConfigDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Centres only on the first show, so reopening keeps any position the user chose.
    if (centred_) return;
    centred_ = true;
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

bool ValveGatewayConfigDialog::execute(QStringList& lines, QWidget* parent) {
    // Created on the stack, so target_ never outlives lines.
    ValveGatewayConfigDialog dlg(parent);
    dlg.setGuiCfg(lines);
    return dlg.exec() == QDialog::Accepted;
}
