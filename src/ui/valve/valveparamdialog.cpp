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
const QString kSender = QStringLiteral("T" "cfgfmparamw");

// The inputs' names, in the order of the page.
struct InputName {
    ValveParam param;
    const char* name;
};
constexpr InputName kInputs[] = {
    {ValveParam::阀门开度, "sse阀门开度"},
    {ValveParam::温度偏离值, "sse温度偏离值"},
    {ValveParam::温度死区值, "sse温度死区值"},
    {ValveParam::单次步进调整开度, "sse单次步进调整开度"},
    {ValveParam::调整间隔时间, "sse调整间隔时间"},
    {ValveParam::开阀限制角度, "sse开阀限制角度"},
    {ValveParam::关阀限制角度, "sse关阀限制角度"},
    {ValveParam::回水控温补偿值, "sss回水控温补偿值"},
};

}  // namespace

ValveParamDialog::ValveParamDialog(const ValveGatewayConfig& info, QWidget* parent)
    : QDialog(parent), GGWCtrl_Infol(info) {
    setObjectName(QStringLiteral("cfgfmparamw"));
    setWindowTitle(QStringLiteral("配置阀门参数"));
    runner_ = new ValveGatewayOpRunner(this);
    auto* outer = new QVBoxLayout(this);
    lb阀门定义 = new QLabel(this);
    lb阀门定义->setObjectName(QStringLiteral("lb阀门定义"));
    QFont bold = lb阀门定义->font();
    bold.setBold(true);
    lb阀门定义->setFont(bold);
    outer->addWidget(lb阀门定义);
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    outer->addWidget(pages, 1);

    page_ = new QWidget(pages);
    auto* grid = new QGridLayout(page_);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    const int editWidth = fontMetrics().horizontalAdvance(QStringLiteral("-3276.80")) + 40;
    int row = 0;
    for (const InputName& in : kInputs) {
        const ValveParamSpec& d = ValveParamDef(in.param);
        grid->addWidget(new QLabel(QString::fromUtf8(d.label), page_), row, 0,
                        Qt::AlignRight | Qt::AlignVCenter);
        auto* e = new QLineEdit(QStringLiteral("0"), page_);
        e->setObjectName(QString::fromUtf8(in.name));
        e->setMinimumWidth(editWidth);
        inputs_[in.param] = e;
        grid->addWidget(e, row, 1);
        QPushButton* b = FormButton(page_, QString::fromUtf8(d.button),
                                    QStringLiteral("btn") + QString::fromUtf8(in.name).mid(3));
        const ValveParam p = in.param;
        connect(b, &QPushButton::clicked, this, [this, p] { setParam(p); });
        grid->addWidget(b, row, 2);
        ++row;
    }
    cb阀门控制模式 = new QComboBox(page_);
    cb阀门控制模式->setObjectName(QStringLiteral("cb阀门控制模式"));
    cb阀门控制模式->addItems(ValveModeNames(false));
    cb阀门控制模式->setCurrentIndex(0);
    grid->addWidget(cb阀门控制模式, row, 0, 1, 2);
    QPushButton* modeButton =
        FormButton(page_, QStringLiteral("设置阀门控制模式"), QStringLiteral("btn阀门控制模式"));
    connect(modeButton, &QPushButton::clicked, this, [this] { set阀门控制模式(); });
    grid->addWidget(modeButton, row++, 2);
    cb阀门分组 = new QComboBox(page_);
    cb阀门分组->setObjectName(QStringLiteral("cb阀门分组"));
    cb阀门分组->addItems(ValveGroupNames());
    cb阀门分组->setCurrentIndex(0);
    grid->addWidget(cb阀门分组, row, 0, 1, 2);
    QPushButton* groupButton =
        FormButton(page_, QStringLiteral("设置阀门分组"), QStringLiteral("btn阀门分组"));
    connect(groupButton, &QPushButton::clicked, this, [this] { set阀门分组(); });
    grid->addWidget(groupButton, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("写数据超时(毫秒)："), page_), row, 0,
                    Qt::AlignRight | Qt::AlignVCenter);
    le写超时 = new QLineEdit(QStringLiteral("15000"), page_);
    le写超时->setObjectName(QStringLiteral("le写超时"));
    le写超时->setMinimumWidth(editWidth);
    grid->addWidget(le写超时, row++, 1);
    // Present in the form but never filled or shown.
    for (const char* name : {"ose阀门开度", "ose温度偏离值", "ose温度死区值", "ose单次步进调整开度",
                             "ose调整间隔时间"}) {
        auto* s = new QSpinBox(page_);
        s->setObjectName(QString::fromUtf8(name));
        s->setReadOnly(true);
        s->hide();
    }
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
    connect(runner_, &ValveGatewayOpRunner::busyChanged, this, [this](bool busy) { setBusy(busy); });
}

ValveParamDialog::~ValveParamDialog() {
    runner_->Stop();
}

void ValveParamDialog::setValve(int station, const QString& name, const QString& category,
                            const QVariant& opening) {
    G站号 = uint16_t(station);
    lb阀门定义->setText(ValveHeading(name, category, station));
    inputs_.at(ValveParam::阀门开度)->setText(QString::asprintf("%.2f", opening.toDouble()));
}

void ValveParamDialog::setBlock(const ValveParamBlock& b) {
    const auto setIndex = [](QComboBox* c, int i) {
        c->setCurrentIndex(i >= 0 && i < c->count() ? i : -1);
    };
    setIndex(cb阀门控制模式, b.modeIndex);
    setIndex(cb阀门分组, b.groupIndex);
    inputs_.at(ValveParam::单次步进调整开度)->setText(b.单次步进调整开度);
    inputs_.at(ValveParam::调整间隔时间)->setText(b.调整间隔时间);
    inputs_.at(ValveParam::开阀限制角度)->setText(b.开阀限制角度);
    inputs_.at(ValveParam::关阀限制角度)->setText(b.关阀限制角度);
    inputs_.at(ValveParam::回水控温补偿值)->setText(b.回水控温补偿值);
    inputs_.at(ValveParam::温度偏离值)->setText(b.温度偏离值);
    inputs_.at(ValveParam::温度死区值)->setText(b.温度死区值);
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

void ValveParamDialog::run(
    const QString& what,
    std::function<ValveGatewayOpResult(const ValveGatewayConfig&, int, const QString&, ValveGatewayCancel&)> op) {
    const ValveGatewayConfig info = GGWCtrl_Infol;
    const int station = G站号;
    const QString timeout = le写超时->text().trimmed();
    status_->setText(QStringLiteral("正在%1，站号:%2…").arg(what).arg(station));
    runner_->Run(
        [info, station, timeout, op = std::move(op)](ValveGatewayCancel& cancel, const TGWOpLog&) {
            return op(info, station, timeout, cancel);
        },
        [this](const ValveGatewayOpResult& r) {
            status_->setText(r.message);
            if (r.ok)
                ShowInfoMsg(r.message, kSender);
            else if (!r.message.isEmpty())
                ShowErrorMsg(r.message, QString(), kSender);
        });
}

void ValveParamDialog::setParam(ValveParam p) {
    const QString text = inputs_.at(p)->text().trimmed();
    const QString what = QString::fromUtf8(ValveParamDef(p).button);
    run(what, [p, text](const ValveGatewayConfig& info, int station, const QString& timeout,
                        ValveGatewayCancel& cancel) {
        return SetValveParamText(info, station, p, text, timeout, &cancel);
    });
}

void ValveParamDialog::set阀门控制模式() {
    const int index = cb阀门控制模式->currentIndex();
    run(QStringLiteral("设置阀门控制模式"),
        [index](const ValveGatewayConfig& info, int station, const QString& timeout, ValveGatewayCancel& cancel) {
            return SetValveMode(info, station, index, timeout, &cancel);
        });
}

void ValveParamDialog::set阀门分组() {
    const int index = cb阀门分组->currentIndex();
    run(QStringLiteral("设置阀门分组"),
        [index](const ValveGatewayConfig& info, int station, const QString& timeout, ValveGatewayCancel& cancel) {
            return SetValveGroup(info, station, index, timeout, &cancel);
        });
}

void ValveParamDialog::done(int r) {
    runner_->Stop();
    QDialog::done(r);
}
