/*
 * A modal dialog that edits a valve group control gateway module's configuration lines in place.
 * SetGUICfg puts dialog defaults into a record, parses the lines over them into loaded_, and fills
 * the controls through GWCtrlDialogLoad. accept checks the port, merges loaded_ with the controls
 * through GWCtrlDialogSave, and writes the result back into the same list. The database fields and
 * the test button are built but hidden, so their values still travel through load and save.
 * Execute runs the whole sequence in one call.
 */
#include "ui/valve/cfggwctrlw.h"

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
#include "link/iotframe.h"
#include "ui/formwidgets.h"

namespace {

// Passed as the sender of the port error message.
const QString kSender = QStringLiteral("Tcfggwctrlw");
// The ceiling of the millisecond boxes, eight digits, which the spin box width below is sized to
// show.
constexpr int kMaxMs = 99999999;

// The range is set before the value, so a value outside [min, max] is clamped into range and not
// refused.
QSpinBox* spinBox(QWidget* parent, const char* name, int min, int max, int value) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromUtf8(name));
    s->setRange(min, max);
    s->setValue(value);
    s->setMinimumWidth(s->fontMetrics().horizontalAdvance(QStringLiteral("99999999")) + 40);
    return s;
}

QLineEdit* lineEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromUtf8(name));
    // Sized to a sample caption plus 24 pixels of padding, so typical descriptions fit without
    // scrolling.
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("阀门群控网关说明文字")) +
                       24);
    return e;
}

}  // namespace

Tcfggwctrlw::Tcfggwctrlw(QWidget* parent) : QDialog(parent) {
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
    // A default-constructed record gives the starting values, so the controls look sensible before
    // any lines are loaded.
    const TGWCtrlDialogInputs d;
    网关IP_ = lineEdit(page, "网关IP");
    f->addRow(QStringLiteral("网关IP："), 网关IP_);
    // Port range 1 to 65536; accept stops anything above 65535.
    网关监听端口_ = spinBox(page, "网关监听端口", 1, 65536, d.网关端口);
    f->addRow(QStringLiteral("网关监听端口："), 网关监听端口_);
    TCPIP通讯超时_ = spinBox(page, "TCPIP通讯超时", 0, kMaxMs, d.TCPIP通讯超时);
    f->addRow(QStringLiteral("通讯超时(毫秒)："), TCPIP通讯超时_);
    se重试连接间隔_ = spinBox(page, "se重试连接间隔", 0, kMaxMs, d.重试连接超时);
    f->addRow(QStringLiteral("重试连接间隔(毫秒)："), se重试连接间隔_);
    se轮询间隔_ = spinBox(page, "se轮询间隔", 0, kMaxMs, d.总轮询间隔);
    f->addRow(QStringLiteral("轮询间隔(毫秒)："), se轮询间隔_);
    群控网关说明_ = lineEdit(page, "群控网关说明");
    群控网关说明_->setMinimumWidth(群控网关说明_->fontMetrics().horizontalAdvance(
                                       QStringLiteral("东区一号换热站阀门群控网关说明")) +
                                   24);
    群控网关说明_->setText(d.群控网关说明);
    // An empty label leaves the description row without a caption.
    f->addRow(QString(), 群控网关说明_);
    // The module keeps no database of its own: these are carried, not shown.
    数据库用户名_ = lineEdit(page, "数据库用户名");
    f->addRow(QString(), 数据库用户名_);
    // setRowVisible hides both the label and the field. The text is still loaded and saved.
    f->setRowVisible(数据库用户名_, false);
    数据库口令_ = lineEdit(page, "数据库口令");
    数据库口令_->setEchoMode(QLineEdit::Password);
    f->addRow(QString(), 数据库口令_);
    f->setRowVisible(数据库口令_, false);
    数据库名称_ = lineEdit(page, "数据库名称");
    f->addRow(QString(), 数据库名称_);
    f->setRowVisible(数据库名称_, false);
    btnTest_ = new QPushButton(QStringLiteral("测试连接"), page);
    btnTest_->setObjectName(QStringLiteral("btnTest"));
    btnTest_->setAutoDefault(false);
    f->addRow(QString(), btnTest_);
    f->setRowVisible(btnTest_, false);
    pages->addTab(page, QStringLiteral("数据库服务器参数"));

    outer->addWidget(FormOkCancelButtons(this));
}

Tcfggwctrlw::~Tcfggwctrlw() = default;

void Tcfggwctrlw::SetGUICfg(QStringList& lines) {
    // Keeps a pointer to the caller's list, which accept writes into. The list must therefore
    // outlive the dialog's use.
    target_ = &lines;
    // A new module's text lacks most keys: those show the dialog's defaults.
    const TGWCtrlDialogInputs d;
    TGWCtrl_Info info;
    info.网关端口 = d.网关端口;
    info.TCPIP通讯超时 = d.TCPIP通讯超时;
    info.重试连接超时 = d.重试连接超时;
    info.总轮询间隔 = d.总轮询间隔;
    info.群控网关说明 = d.群控网关说明;
    // Keys found in the lines overwrite the defaults just set, and absent keys keep them.
    ParseGWCtrlCfg(lines, info, DefaultHandshakeKey());
    // Kept so that savedInfo merges the edited inputs into the record as it was loaded.
    loaded_ = info;
    const TGWCtrlDialogInputs in = GWCtrlDialogLoad(info);
    网关IP_->setText(in.网关IP);
    网关监听端口_->setValue(in.网关端口);
    TCPIP通讯超时_->setValue(in.TCPIP通讯超时);
    se重试连接间隔_->setValue(in.重试连接超时);
    se轮询间隔_->setValue(in.总轮询间隔);
    群控网关说明_->setText(in.群控网关说明);
    数据库用户名_->setText(in.数据库用户名);
    数据库口令_->setText(in.数据库口令);
    数据库名称_->setText(in.数据库名称);
}

TGWCtrlDialogInputs Tcfggwctrlw::inputs() const {
    TGWCtrlDialogInputs in;
    // Only the host is trimmed; the description keeps its spaces as typed.
    in.网关IP = 网关IP_->text().trimmed();
    in.网关端口 = 网关监听端口_->value();
    in.TCPIP通讯超时 = TCPIP通讯超时_->value();
    in.重试连接超时 = se重试连接间隔_->value();
    in.总轮询间隔 = se轮询间隔_->value();
    in.群控网关说明 = 群控网关说明_->text();
    in.数据库用户名 = 数据库用户名_->text();
    in.数据库口令 = 数据库口令_->text();
    in.数据库名称 = 数据库名称_->text();
    return in;
}

TGWCtrl_Info Tcfggwctrlw::savedInfo() const {
    return GWCtrlDialogSave(loaded_, inputs());
}

void Tcfggwctrlw::accept() {
    // The spin edit goes to 65536, which no TCP port is.
    if (网关监听端口_->value() > 65535) {
        网关监听端口_->setFocus();
        ShowErrorMsg(FormatText(GetLangMsg(QStringLiteral("msg_orvportinvalid")),
                                {QStringLiteral("网关监听端口"), 网关监听端口_->cleanText()}),
                     QString(), kSender);
        return;
    }
    // With no SetGUICfg there is no target, and accepting only closes the dialog.
    if (target_) WriteGWCtrlDialogCfg(savedInfo(), *target_);
    QDialog::accept();
}

void Tcfggwctrlw::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Centres only on the first show, so a later show keeps wherever the user moved it.
    if (centred_) return;
    centred_ = true;
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

// The dialog lives on the stack, so the pointer it keeps to lines ends with this call.
bool Tcfggwctrlw::Execute(QStringList& lines, QWidget* parent) {
    Tcfggwctrlw dlg(parent);
    dlg.SetGUICfg(lines);
    return dlg.exec() == QDialog::Accepted;
}
