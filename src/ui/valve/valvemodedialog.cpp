/*
 * Sets the control mode of every valve with one button. The chosen mode, the write timeout and the
 * write interval are copied from the page and handed to SetAllValvesMode on the dialog's
 * ValveGatewayOpRunner, whose progress signal appends each step to the read-only record. The
 * runner's busyChanged disables the page while a sequence runs, and both done and the destructor
 * stop the runner. setValve and setModeIndex only fill the heading and preselect a mode. The
 * sequence itself gets the database settings given to setDbSettings.
 */
#include "ui/valve/valvemodedialog.h"

#include <memory>

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "ui/formwidgets.h"
#include "ui/valve/valvegatewayoprunner.h"

namespace {

// The shown class name stays as it was; split so identifier renames leave it.
const QString kSender = QStringLiteral(
    "T"
    "cfgfmmodew");

}  // namespace

ValveModeDialog::ValveModeDialog(const ValveGatewayConfig& info, QWidget* parent)
    : QDialog(parent), gwCtrlInfol_(info) {
    setObjectName(QStringLiteral("cfgfmmodew"));
    setWindowTitle(QStringLiteral("配置阀门模式"));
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
    outer->addWidget(pages);

    page_ = new QWidget(pages);
    auto* f = new QFormLayout(page_);
    f->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    f->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    f->setHorizontalSpacing(10);
    f->setVerticalSpacing(8);
    cbValveMode_ = new QComboBox(page_);
    cbValveMode_->setObjectName(QStringLiteral("cb阀门控制模式"));
    // The index chosen in this list is what the sequence receives as the mode.
    cbValveMode_->addItems(ValveModeNames(true));
    cbValveMode_->setCurrentIndex(0);
    f->addRow(QString(), cbValveMode_);
    // The timeout and interval fields share a width fitting eight digits plus margin. They accept
    // any text, which is only trimmed before being handed on.
    const int editWidth = fontMetrics().horizontalAdvance(QStringLiteral("99999999")) + 24;
    leWriteTimeout_ = new QLineEdit(QStringLiteral("2000"), page_);
    leWriteTimeout_->setObjectName(QStringLiteral("le写超时"));
    leWriteTimeout_->setMinimumWidth(editWidth);
    f->addRow(QStringLiteral("写数据超时(毫秒)："), leWriteTimeout_);
    leWriteInterval_ = new QLineEdit(QStringLiteral("3000"), page_);
    leWriteInterval_->setObjectName(QStringLiteral("le写间隔"));
    leWriteInterval_->setMinimumWidth(editWidth);
    f->addRow(QStringLiteral("写间隔(毫秒)："), leWriteInterval_);
    QPushButton* setAll =
        FormButton(page_, QStringLiteral("设置所有阀门控制模式"), QStringLiteral("btnSetAll"));
    f->addRow(QString(), setAll);
    pages->addTab(page_, QStringLiteral("阀门参数"));

    setLog_ = new QPlainTextEdit(this);
    setLog_->setObjectName(QStringLiteral("设置记录"));
    setLog_->setReadOnly(true);
    // The record starts with its own title line, so record() returns that line as its first entry
    // before any step is logged.
    setLog_->setPlainText(QStringLiteral("设置记录"));
    setLog_->setMinimumHeight(fontMetrics().height() * 10);
    outer->addWidget(setLog_, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    QPushButton* exit = FormButton(this, QStringLiteral("退出"), QStringLiteral("btnExit"));
    bottom->addWidget(exit);
    outer->addLayout(bottom);

    connect(setAll, &QPushButton::clicked, this, [this] { setAllValvesModeClick(); });
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
    connect(runner_, &ValveGatewayOpRunner::busyChanged, this,
            [this](bool busy) { page_->setEnabled(!busy); });
    connect(runner_, &ValveGatewayOpRunner::progress, this,
            [this](const QString& line) { append(line); });
    // The width is the larger of the layout's hint and a sample failure line plus 60 pixels, so a
    // typical step line fits in one row.
    resize(qMax(sizeHint().width(), fontMetrics().horizontalAdvance(QStringLiteral(
                                        "阀门:252设置失败,模式:自动单控回水温度模式,错误:")) +
                                        60),
           sizeHint().height());
}

ValveModeDialog::~ValveModeDialog() {
    // Stopping here as well as in done covers a dialog that is destroyed without being closed
    // first.
    runner_->stop();
}

void ValveModeDialog::setValve(int station, const QString& name, const QString& category) {
    station_ = uint16_t(station);
    lbValveTitle_->setText(ValveHeading(name, category, station));
}

void ValveModeDialog::setModeIndex(int index) {
    // An index outside the list, such as -1 from a mode read as 0, clears the selection instead of
    // keeping the previous one.
    cbValveMode_->setCurrentIndex(index >= 0 && index < cbValveMode_->count() ? index : -1);
}

QStringList ValveModeDialog::record() const {
    // Splitting on newlines gives one entry per line of the record, title line first; a record
    // with no text still gives one empty entry.
    return setLog_->toPlainText().split(QLatin1Char('\n'));
}

void ValveModeDialog::append(const QString& line) {
    setLog_->appendPlainText(line);
    // Scrolling to the maximum after each append keeps the newest step in view.
    setLog_->verticalScrollBar()->setValue(setLog_->verticalScrollBar()->maximum());
}

void ValveModeDialog::setAllValvesModeClick() {
    // Everything the operation needs is copied now on the GUI thread, so the worker never reads
    // widgets or members, and edits made after the click do not affect the running sequence.
    const ValveGatewayConfig info = gwCtrlInfol_;
    const int mode = cbValveMode_->currentIndex();
    const QString timeout = leWriteTimeout_->text().trimmed();
    const QString interval = leWriteInterval_->text().trimmed();
    // The operation's own connection: it opens and closes its handle on its thread.
    auto db = std::make_shared<platform::DbConnection>();
    // The connection receives only the settings here; shared ownership keeps it alive for as long
    // as the worker's closure holds it.
    db->setSettings(db_);
    runner_->run(
        [info, mode, timeout, interval, db](ValveGatewayCancel& cancel,
                                            const ValveGatewayOpLog& log) {
            return SetAllValvesMode(info, *db, mode, timeout, interval, log, &cancel);
        },
        [](const ValveGatewayOpResult& r) {
            // The steps are in the record; what stopped the sequence before it began is not.
            if (!r.ok && !r.message.isEmpty()) ShowErrorMsg(r.message, QString(), kSender);
        });
}

void ValveModeDialog::done(int r) {
    // The runner is stopped before the dialog closes, so a sequence under way is cancelled rather
    // than left reporting into a hidden record.
    runner_->stop();
    QDialog::done(r);
}
