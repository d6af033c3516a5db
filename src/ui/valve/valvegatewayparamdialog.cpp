/*
 * Edits the valve gateway's own parameters in a grid of six rows, each with a read-only current
 * value and an editable new value, both seeded with ValveGatewayParamDefaults. The write and
 * reread buttons copy the configuration and the column texts on the GUI thread, hand a job to the
 * dialog's ValveGatewayOpRunner, and show the outcome from its done callback. While the runner is
 * busy the grid and both buttons are disabled. Closing the dialog stops the runner, so a pending
 * done callback, which uses the dialog, is never called.
 */
#include "ui/valve/valvegatewayparamdialog.h"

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
    "cfggwctrlparamw");

// Per row of kGWParamRows: label and the names of the two controls.
struct RowControls {
    const char* label;
    const char* current;
    const char* input;
};
// The constructor takes each row's kind from kGWParamRows and its label and object names from here
// by the same index, so both must list the rows in the same order and kGWParamRows must not have
// more rows than this array.
constexpr std::array<RowControls, 6> kRowControls = {{
    {"阀门控制周期(秒)：", "ose阀门控制周期", "sse阀门控制周期"},
    {"回水温度数据去抖数量：", "ose回水温度数据去抖数量", "sse去抖数量"},
    {"激活阀门调整水温差值(摄氏度)：", "ole激活阀门调整水温差值", "sse激活调整温差"},
    {"温度异常差值：", "ole温度异常差值", "sse异常温度差值"},
    {"与阀门通讯超时（毫秒）：", "ose与阀门通讯超时", "sse通讯超时"},
    {"异常温度值(摄氏度)：", "ole异常温度值", "sse异常温度值"},
}};

// Makes a QSpinBox for Spin rows and a QLineEdit for every other kind; TextOf and SetTextOf rely
// on a control being one of these two.
QWidget* ValueEdit(QWidget* parent, ValveGatewayParamRow::Kind kind, bool readOnly) {
    if (kind == ValveGatewayParamRow::Spin) {
        auto* s = new QSpinBox(parent);
        // A register read as signed, written up to what 16 bits hold.
        s->setRange(-32768, 65535);
        s->setReadOnly(readOnly);
        // Without arrows a read-only box shows as a plain value.
        if (readOnly) s->setButtonSymbols(QAbstractSpinBox::NoButtons);
        return s;
    }
    auto* e = new QLineEdit(parent);
    e->setReadOnly(readOnly);
    return e;
}

QWidget* ValueControl(QWidget* parent, const char* name, ValveGatewayParamRow::Kind kind,
                      bool readOnly) {
    QWidget* w = ValueEdit(parent, kind, readOnly);
    w->setObjectName(QString::fromUtf8(name));
    // Wide enough for a signed value with one decimal, such as "-32768.0", plus 48 pixels of
    // margin.
    w->setMinimumWidth(parent->fontMetrics().horizontalAdvance(QStringLiteral("-32768.0")) + 48);
    // The current values read as the gateway's, not as inputs.
    if (readOnly) w->setStyleSheet(QStringLiteral("background: palette(window);"));
    return w;
}

QString TextOf(const QWidget* w) {
    if (auto* s = qobject_cast<const QSpinBox*>(w)) return QString::number(s->value());
    // Any control that is not a spin box is taken to be a QLineEdit, as ValueEdit makes only these
    // two; the text is trimmed, so " 12 " reads as "12".
    return static_cast<const QLineEdit*>(w)->text().trimmed();
}

void SetTextOf(QWidget* w, const QString& text) {
    if (auto* s = qobject_cast<QSpinBox*>(w))
        s->setValue(text.toInt());
    else
        static_cast<QLineEdit*>(w)->setText(text);
}

}  // namespace

ValveGatewayParamDialog::ValveGatewayParamDialog(const ValveGatewayConfig& info, QWidget* parent)
    : QDialog(parent), gwCtrlInfol_(info) {
    setObjectName(QStringLiteral("cfggwctrlparamw"));
    setWindowTitle(QStringLiteral("配置网关参数"));
    // The runner is a child of the dialog, so it is destroyed with it after the destructor has
    // stopped it.
    runner_ = new ValveGatewayOpRunner(this);
    auto* outer = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    outer->addWidget(pages, 1);

    page_ = new QWidget(pages);
    auto* grid = new QGridLayout(page_);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    grid->addWidget(new QLabel(QStringLiteral("当前值"), page_), 0, 1, Qt::AlignCenter);
    grid->addWidget(new QLabel(QStringLiteral("设定值"), page_), 0, 2, Qt::AlignCenter);
    const ValveGatewayParamTexts defaults = ValveGatewayParamDefaults();
    for (size_t i = 0; i < kGWParamRows.size(); ++i) {
        // Row 0 holds the column headers, so parameter i goes into grid row i + 1.
        const int row = int(i) + 1;
        grid->addWidget(new QLabel(QString::fromUtf8(kRowControls[i].label), page_), row, 0,
                        Qt::AlignRight | Qt::AlignVCenter);
        current_[i] = ValueControl(page_, kRowControls[i].current, kGWParamRows[i].kind, true);
        input_[i] = ValueControl(page_, kRowControls[i].input, kGWParamRows[i].kind, false);
        // Both columns start at the defaults; setParams replaces them after a successful read.
        SetTextOf(current_[i], defaults[i]);
        SetTextOf(input_[i], defaults[i]);
        grid->addWidget(current_[i], row, 1);
        grid->addWidget(input_[i], row, 2);
    }
    // The stretch row after the last parameter keeps the rows packed at the top.
    grid->setRowStretch(int(kGWParamRows.size()) + 1, 1);
    pages->addTab(page_, QStringLiteral("网关参数"));

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lblStatus"));
    status_->setWordWrap(true);
    outer->addWidget(status_);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    const auto button = [&](const QString& text, const char* name) {
        QPushButton* b = FormButton(this, text, QLatin1String(name));
        bottom->addWidget(b);
        return b;
    };
    btnWrite_ = button(QStringLiteral("设置参数"), "btnWrite");
    btnRead_ = button(QStringLiteral("重读参数"), "btnRead");
    QPushButton* exit = button(QStringLiteral("退出"), "btnExit");
    outer->addLayout(bottom);

    connect(btnWrite_, &QPushButton::clicked, this, [this] { writeParamsClick(); });
    connect(btnRead_, &QPushButton::clicked, this, [this] { rereadParamsClick(); });
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
    connect(runner_, &ValveGatewayOpRunner::busyChanged, this,
            [this](bool busy) { setBusy(busy); });
    // Progress lines are collected for the write's done callback as well as shown; the reread job
    // ignores its log, so only writes add lines here.
    connect(runner_, &ValveGatewayOpRunner::progress, this, [this](const QString& line) {
        written_ << line;
        setStatus(line);
    });
}

ValveGatewayParamDialog::~ValveGatewayParamDialog() {
    // Stops any exchange first, because the runner's done callbacks capture this dialog.
    runner_->stop();
}

void ValveGatewayParamDialog::setParams(const ValveGatewayParamTexts& texts) {
    // Fills both columns, so after a read the new values start equal to the gateway's current
    // ones.
    for (size_t i = 0; i < texts.size(); ++i) {
        SetTextOf(current_[i], texts[i]);
        SetTextOf(input_[i], texts[i]);
    }
}

ValveGatewayParamTexts ValveGatewayParamDialog::currentTexts() const {
    ValveGatewayParamTexts t;
    for (size_t i = 0; i < t.size(); ++i) t[i] = TextOf(current_[i]);
    return t;
}

ValveGatewayParamTexts ValveGatewayParamDialog::inputTexts() const {
    ValveGatewayParamTexts t;
    for (size_t i = 0; i < t.size(); ++i) t[i] = TextOf(input_[i]);
    return t;
}

QString ValveGatewayParamDialog::statusText() const {
    return status_->text();
}

void ValveGatewayParamDialog::setStatus(const QString& text) {
    status_->setText(text);
}

void ValveGatewayParamDialog::setBusy(bool busy) {
    // Exit stays enabled, so the operator can still close the dialog, which stops the exchange.
    page_->setEnabled(!busy);
    btnWrite_->setEnabled(!busy);
    btnRead_->setEnabled(!busy);
}

void ValveGatewayParamDialog::writeParamsClick() {
    // The job must not touch widgets, so the configuration and both columns are copied here and
    // captured by value.
    const ValveGatewayConfig info = gwCtrlInfol_;
    const ValveGatewayParamTexts current = currentTexts();
    const ValveGatewayParamTexts input = inputTexts();
    // Cleared before the run so the done callback sees only this write's progress lines.
    written_.clear();
    setStatus(QStringLiteral("正在写入网关参数…"));
    runner_->run(
        [info, current, input](ValveGatewayCancel& cancel, const ValveGatewayOpLog& log) {
            return WriteGatewayParams(info, current, input, log, &cancel);
        },
        [this](const ValveGatewayOpResult& r) {
            const QStringList lines = written_;
            written_.clear();
            // On success the status shows the written rows' lines joined by spaces; on failure it
            // shows the failure's message.
            setStatus(r.ok ? lines.join(QLatin1Char(' ')) : r.message);
            // Each written row is reported, then the failure that ended the writing.
            for (const QString& line : lines) ShowInfoMsg(line, kSender);
            if (!r.ok && !r.message.isEmpty()) ShowErrorMsg(r.message, QString(), kSender);
        });
}

void ValveGatewayParamDialog::rereadParamsClick() {
    const ValveGatewayConfig info = gwCtrlInfol_;
    // Filled by the job on the runner's thread and read by the done callback on the GUI thread;
    // shared ownership keeps it alive if the dialog closes and the thread is left to end on its
    // own.
    auto texts = std::make_shared<ValveGatewayParamTexts>(ValveGatewayParamDefaults());
    setStatus(QStringLiteral("正在读取网关参数…"));
    runner_->run(
        [info, texts](ValveGatewayCancel& cancel, const ValveGatewayOpLog&) {
            const ValveGatewayReadResult r = ReadGatewayParams(info, *texts, &cancel);
            // Success needs both a connection and a positive result; a connected read with result
            // 0 counts as a failure and leaves both columns unchanged.
            return ValveGatewayOpResult{r.connected && r.result > 0, r.message};
        },
        [this, texts](const ValveGatewayOpResult& r) {
            if (r.ok) {
                setParams(*texts);
                setStatus(QString());
            } else {
                setStatus(QStringLiteral("读取网关参数失败"));
                if (!r.message.isEmpty()) ShowErrorMsg(r.message, QString(), kSender);
            }
        });
}

void ValveGatewayParamDialog::done(int r) {
    // Stopping before QDialog::done cancels the exchange and drops its done callback, which would
    // otherwise update a closed dialog.
    runner_->stop();
    QDialog::done(r);
}
