/*
 * Builds one row per entry of kInputs (label, text input and button), plus a mode list, a group
 * list and a write timeout. Each button sends its value to the selected valve through the dialog's
 * ValveGatewayOpRunner. Every button goes through run, which copies the configuration, station and
 * timeout, shows a progress line in the status label and hands a closure to the runner. The result
 * comes back into the status label and a message box. setValve sets the station that every write
 * addresses, and setBlock then fills the remaining inputs from a read of the valve.
 */
#include "ui/valve/valveparamdialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "ui/formwidgets.h"
#include "ui/valve/valvegatewayoprunner.h"

namespace {

// The shown class name stays as it was; split so identifier renames leave it.
const QString kSender = QStringLiteral(
    "T"
    "cfgfmparamw");

// The inputs' names, in the order of the page.
struct InputName {
    ValveParam param;
    const char* name;
};
// The table's order is the order of the rows on the page. Each entry's name becomes its input's
// object name, and its button is named "btn" plus that name without its three-letter prefix, so
// "sse阀门开度" gives "btn阀门开度".
constexpr InputName kInputs[] = {
    {ValveParam::Opening, "sse阀门开度"},
    {ValveParam::TempDeviation, "sse温度偏离值"},
    {ValveParam::TempDeadZone, "sse温度死区值"},
    {ValveParam::StepOpening, "sse单次步进调整开度"},
    {ValveParam::AdjustInterval, "sse调整间隔时间"},
    {ValveParam::OpenLimit, "sse开阀限制角度"},
    {ValveParam::CloseLimit, "sse关阀限制角度"},
    {ValveParam::ReturnTempCompensation, "sss回水控温补偿值"},
};

}  // namespace

ValveParamDialog::ValveParamDialog(const ValveGatewayConfig& info, QWidget* parent)
    : QDialog(parent), gwCtrlInfol_(info) {
    setObjectName(QStringLiteral("cfgfmparamw"));
    setWindowTitle(QStringLiteral("配置阀门参数"));
    runner_ = new ValveGatewayOpRunner(this);
    auto* outer = new QVBoxLayout(this);
    lbValveTitle_ = new QLabel(this);
    lbValveTitle_->setObjectName(QStringLiteral("lb阀门定义"));
    QFont bold = lbValveTitle_->font();
    bold.setBold(true);
    lbValveTitle_->setFont(bold);
    outer->addWidget(lbValveTitle_);
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    outer->addWidget(pages, 1);

    page_ = new QWidget(pages);
    auto* grid = new QGridLayout(page_);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    // The edit width fits a sample signed value with two decimals, plus 40 pixels.
    const int editWidth = fontMetrics().horizontalAdvance(QStringLiteral("-3276.80")) + 40;
    int row = 0;
    for (const InputName& in : kInputs) {
        // The label and button text both come from the parameter's spec, so changing the spec
        // renames both without touching this loop.
        const ValveParamSpec& d = ValveParamDef(in.param);
        grid->addWidget(new QLabel(QString::fromUtf8(d.label), page_), row, 0,
                        Qt::AlignRight | Qt::AlignVCenter);
        auto* e = new QLineEdit(QStringLiteral("0"), page_);
        e->setObjectName(QString::fromUtf8(in.name));
        e->setMinimumWidth(editWidth);
        // inputs_ maps each parameter to its field. setValve, setBlock, setParam and input look
        // fields up with at(), which throws std::out_of_range for a parameter that kInputs does
        // not list.
        inputs_[in.param] = e;
        grid->addWidget(e, row, 1);
        QPushButton* b = FormButton(page_, QString::fromUtf8(d.button),
                                    QStringLiteral("btn") + QString::fromUtf8(in.name).mid(3));
        // The parameter is captured by value, so each button writes its own parameter.
        const ValveParam p = in.param;
        connect(b, &QPushButton::clicked, this, [this, p] { setParam(p); });
        grid->addWidget(b, row, 2);
        ++row;
    }
    cbValveMode_ = new QComboBox(page_);
    cbValveMode_->setObjectName(QStringLiteral("cb阀门控制模式"));
    cbValveMode_->addItems(ValveModeNames(false));
    cbValveMode_->setCurrentIndex(0);
    // The mode and group lists span the label and input columns, so their buttons line up with the
    // other buttons in column two.
    grid->addWidget(cbValveMode_, row, 0, 1, 2);
    QPushButton* modeButton =
        FormButton(page_, QStringLiteral("设置阀门控制模式"), QStringLiteral("btn阀门控制模式"));
    connect(modeButton, &QPushButton::clicked, this, [this] { setValveMode(); });
    grid->addWidget(modeButton, row++, 2);
    cbValveGroup_ = new QComboBox(page_);
    cbValveGroup_->setObjectName(QStringLiteral("cb阀门分组"));
    cbValveGroup_->addItems(ValveGroupNames());
    cbValveGroup_->setCurrentIndex(0);
    grid->addWidget(cbValveGroup_, row, 0, 1, 2);
    QPushButton* groupButton =
        FormButton(page_, QStringLiteral("设置阀门分组"), QStringLiteral("btn阀门分组"));
    connect(groupButton, &QPushButton::clicked, this, [this] { setValveGroup(); });
    grid->addWidget(groupButton, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("写数据超时(毫秒)："), page_), row, 0,
                    Qt::AlignRight | Qt::AlignVCenter);
    // This dialog's default write timeout is 15000 ms, against 2000 ms in the mode dialog.
    leWriteTimeout_ = new QLineEdit(QStringLiteral("15000"), page_);
    leWriteTimeout_->setObjectName(QStringLiteral("le写超时"));
    leWriteTimeout_->setMinimumWidth(editWidth);
    grid->addWidget(leWriteTimeout_, row++, 1);
    // Present in the form but never filled or shown.
    for (const char* name : {"ose阀门开度", "ose温度偏离值", "ose温度死区值", "ose单次步进调整开度",
                             "ose调整间隔时间"}) {
        auto* s = new QSpinBox(page_);
        s->setObjectName(QString::fromUtf8(name));
        s->setReadOnly(true);
        s->hide();
    }
    // The stretch on the row after the last one keeps the rows packed at the top when the dialog
    // grows.
    grid->setRowStretch(row, 1);
    pages->addTab(page_, QStringLiteral("网关参数"));

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lblStatus"));
    status_->setWordWrap(true);
    outer->addWidget(status_);
    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    QPushButton* exit = FormButton(this, QStringLiteral("退出"), QStringLiteral("btnExit"));
    bottom->addWidget(exit);
    outer->addLayout(bottom);
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
    connect(runner_, &ValveGatewayOpRunner::busyChanged, this,
            [this](bool busy) { setBusy(busy); });
}

ValveParamDialog::~ValveParamDialog() {
    runner_->stop();
}

void ValveParamDialog::setValve(int station, const QString& name, const QString& category,
                                const QVariant& opening) {
    station_ = uint16_t(station);
    lbValveTitle_->setText(ValveHeading(name, category, station));
    // Only the opening comes from the window's row, shown with two decimals; a null or non-numeric
    // variant shows 0.00. The other inputs wait for setBlock.
    inputs_.at(ValveParam::Opening)->setText(QString::asprintf("%.2f", opening.toDouble()));
}

void ValveParamDialog::setBlock(const ValveParamBlock& b) {
    // An out-of-range index clears the list rather than leaving an old selection in place.
    const auto setIndex = [](QComboBox* c, int i) {
        c->setCurrentIndex(i >= 0 && i < c->count() ? i : -1);
    };
    setIndex(cbValveMode_, b.modeIndex);
    setIndex(cbValveGroup_, b.groupIndex);
    // The block carries no opening, so the value that setValve wrote stays in its input.
    inputs_.at(ValveParam::StepOpening)->setText(b.stepOpening);
    inputs_.at(ValveParam::AdjustInterval)->setText(b.adjustInterval);
    inputs_.at(ValveParam::OpenLimit)->setText(b.openLimit);
    inputs_.at(ValveParam::CloseLimit)->setText(b.closeLimit);
    inputs_.at(ValveParam::ReturnTempCompensation)->setText(b.returnTempCompensation);
    inputs_.at(ValveParam::TempDeviation)->setText(b.tempDeviation);
    inputs_.at(ValveParam::TempDeadZone)->setText(b.tempDeadZone);
}

QLineEdit* ValveParamDialog::input(ValveParam p) const {
    return inputs_.at(p);
}

QString ValveParamDialog::statusText() const {
    return status_->text();
}

void ValveParamDialog::setBusy(bool busy) {
    page_->setEnabled(!busy);
}

void ValveParamDialog::run(const QString& what,
                           std::function<ValveGatewayOpResult(const ValveGatewayConfig&, int,
                                                              const QString&, ValveGatewayCancel&)>
                               op) {
    // Configuration, station and timeout are copied on the GUI thread, so the closure the worker
    // runs holds only these copies and the operation.
    const ValveGatewayConfig info = gwCtrlInfol_;
    const int station = station_;
    const QString timeout = leWriteTimeout_->text().trimmed();
    // The label shows for example "正在设置阀门分组，站号:5…" until the result's message replaces it.
    status_->setText(QStringLiteral("正在%1，站号:%2…").arg(what).arg(station));
    runner_->run([info, station, timeout, op = std::move(op)](
                     ValveGatewayCancel& cancel,
                     const ValveGatewayOpLog&) { return op(info, station, timeout, cancel); },
                 [this](const ValveGatewayOpResult& r) {
                     // The result's message always replaces the progress line. A success also
                     // shows it in an info box, while a failure raises an error box only when it
                     // carries a message.
                     status_->setText(r.message);
                     if (r.ok)
                         ShowInfoMsg(r.message, kSender);
                     else if (!r.message.isEmpty())
                         ShowErrorMsg(r.message, QString(), kSender);
                 });
}

void ValveParamDialog::setParam(ValveParam p) {
    // The text is trimmed and captured at the click; SetValveParamText receives it as text on the
    // worker.
    const QString text = inputs_.at(p)->text().trimmed();
    const QString what = QString::fromUtf8(ValveParamDef(p).button);
    run(what, [p, text](const ValveGatewayConfig& info, int station, const QString& timeout,
                        ValveGatewayCancel& cancel) {
        return SetValveParamText(info, station, p, text, timeout, &cancel);
    });
}

void ValveParamDialog::setValveMode() {
    // The list index is passed on as it stands, including -1 when the list was cleared by an
    // out-of-range read.
    const int index = cbValveMode_->currentIndex();
    run(QStringLiteral("设置阀门控制模式"),
        [index](const ValveGatewayConfig& info, int station, const QString& timeout,
                ValveGatewayCancel& cancel) {
            return SetValveMode(info, station, index, timeout, &cancel);
        });
}

void ValveParamDialog::setValveGroup() {
    const int index = cbValveGroup_->currentIndex();
    run(QStringLiteral("设置阀门分组"),
        [index](const ValveGatewayConfig& info, int station, const QString& timeout,
                ValveGatewayCancel& cancel) {
            return SetValveGroup(info, station, index, timeout, &cancel);
        });
}

void ValveParamDialog::done(int r) {
    // Stopping the runner before closing cancels an exchange under way.
    runner_->stop();
    QDialog::done(r);
}
