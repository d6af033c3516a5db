/*
 * Shows a modal form to register or edit one device. UID, reported name and last IP are read-only;
 * loadregdevfromdt fills them from a waiting row, and loadForEdit fills them from a database
 * record. Description, model, storage table and text-file options are edited by the operator.
 * entry gathers the edited fields into a TDidavRegEntry, and the register button checks that entry
 * and accepts only when it passes, so after an accepted exec the description is never empty. The
 * text folder field is read-only and changes only through a folder dialog opened from the field or
 * its button.
 */
#include "ui/sql/registerdevicedialog.h"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/langfunc.h"

namespace {

// Passed as the last argument of ShowErrorMsg for this dialog's messages.
const QString kSender = QStringLiteral("T注册下位机");
// The first and preselected table choice; the combo is editable, so any name can be typed.
const QString kDefaultTable = QStringLiteral("DataNODE1");

// The fixed minimum width keeps the form from shrinking to fit the text.
QLineEdit* LineEdit(QWidget* parent, const char* name, bool readOnly) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(readOnly);
    e->setMinimumWidth(300);
    return e;
}

}  // namespace

RegisterDeviceDialog::RegisterDeviceDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("regdevw"));
    setWindowTitle(QStringLiteral("注册下位机"));
    auto* outer = new QVBoxLayout(this);
    auto* f = new QFormLayout();
    f->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    f->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    f->setHorizontalSpacing(10);
    f->setVerticalSpacing(8);
    outer->addLayout(f);

    edUID_ = LineEdit(this, "edUID", true);
    f->addRow(QStringLiteral("唯一标识码(UID)："), edUID_);
    edUpDevName_ = LineEdit(this, "edUpDevName", true);
    f->addRow(QStringLiteral("设备上报名称："), edUpDevName_);
    edLastIP_ = LineEdit(this, "edLastIP", true);
    f->addRow(QStringLiteral("最后一次连接IP："), edLastIP_);
    edUidMemo_ = LineEdit(this, "edUidMemo", false);
    edUidMemo_->setMaxLength(256);  // REROR_UID.UIDMEMO
    f->addRow(QStringLiteral("此设备的描述（必填）："), edUidMemo_);
    edDevType_ = LineEdit(this, "edDevType", false);
    edDevType_->setMaxLength(256);
    f->addRow(QStringLiteral("设备型号："), edDevType_);
    cbDbTable_ = new QComboBox(this);
    cbDbTable_->setObjectName(QStringLiteral("cbDbTable"));
    cbDbTable_->setEditable(true);
    cbDbTable_->addItem(kDefaultTable);
    cbDbTable_->setCurrentIndex(0);
    // Caps typed table names at 256 characters, like the other text fields.
    cbDbTable_->lineEdit()->setMaxLength(256);
    cbDbTable_->setMinimumWidth(200);
    f->addRow(QStringLiteral("存储数据表(Table)："), cbDbTable_);
    cbWrTxt_ = new QComboBox(this);
    cbWrTxt_->setObjectName(QStringLiteral("cbWrTxt"));
    // Index 1 means store text files; entry and loadForEdit map it to wrtxt 1 and any other value
    // to 0.
    cbWrTxt_->addItems({QStringLiteral("不存储"), QStringLiteral("以UID为文件名存储数据")});
    cbWrTxt_->setMinimumWidth(200);
    f->addRow(QStringLiteral("存储为文本文件："), cbWrTxt_);
    // The folder is only ever chosen in the dialog: a click on the field (or the button).
    edTxtDir_ = LineEdit(this, "edTxtDir", true);
    edTxtDir_->setMaxLength(512);
    edTxtDir_->setCursor(Qt::PointingHandCursor);
    // The dialog filters the field's events so that a click opens the folder picker; see
    // eventFilter.
    edTxtDir_->installEventFilter(this);
    auto* pick = new QToolButton(this);
    pick->setObjectName(QStringLiteral("btnTxtDir"));
    pick->setText(QStringLiteral("…"));
    connect(pick, &QToolButton::clicked, this, [this] { txtFolderClick(); });
    auto* dirRow = new QHBoxLayout();
    dirRow->addWidget(edTxtDir_, 1);
    dirRow->addWidget(pick);
    f->addRow(QStringLiteral("单击选择TXT文件的文件夹："), dirRow);
    seSplTxtLine_ = new QSpinBox(this);
    seSplTxtLine_->setObjectName(QStringLiteral("seSplTxtLine"));
    // Range 100 to 9999999, starting at 3000. The row is hidden right away, but entry still
    // returns this value.
    seSplTxtLine_->setRange(100, 9999999);
    seSplTxtLine_->setValue(3000);
    f->addRow(QStringLiteral("单个文件最大行数："), seSplTxtLine_);
    f->setRowVisible(seSplTxtLine_, false);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("确认注册此设备，允许通讯。"), this);
    ok->setObjectName(QStringLiteral("btnRegister"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setAutoDefault(false);
    for (QPushButton* b : {ok, cancel})
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 32);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    outer->addSpacing(6);
    outer->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { bitBtn2Click(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

RegisterDeviceDialog::~RegisterDeviceDialog() = default;

// Fills only the three read-only identity fields; the edited fields keep their defaults.
void RegisterDeviceDialog::loadregdevfromdt(const TDidavWaitingRow& idata) {
    edUID_->setText(idata.uid);
    edUpDevName_->setText(idata.updevname);
    edLastIP_->setText(idata.lastip);
}

void RegisterDeviceDialog::loadForEdit(const QSqlRecord& idata) {
    auto text = [&](const char* field) { return idata.value(QLatin1String(field)).toString(); };
    edUidMemo_->setText(text("UIDMEMO"));
    edDevType_->setText(text("DEVTYPE"));
    edUID_->setText(text("UID"));
    edUpDevName_->setText(text("UPDEVNAME"));
    edLastIP_->setText(text("LASTIP"));
    cbDbTable_->setEditText(text("DBTABLE"));
    // WRTXT 1 selects storing; any other value, or a null one, selects not storing.
    cbWrTxt_->setCurrentIndex(idata.value(QStringLiteral("WRTXT")).toInt() == 1 ? 1 : 0);
    const QVariant lines = idata.value(QStringLiteral("SPLTXTLINE"));
    // A null SPLTXTLINE gives 3000. Other values are clamped to the spin box's range, e.g. 50
    // shows as 100.
    seSplTxtLine_->setValue(lines.isNull() ? 3000 : lines.toInt());
    edTxtDir_->setText(text("TXTDIR"));
}

// Trims description, model and table; the folder is kept as chosen.
TDidavRegEntry RegisterDeviceDialog::entry() const {
    TDidavRegEntry e;
    e.uidmemo = edUidMemo_->text().trimmed();
    e.devtype = edDevType_->text().trimmed();
    e.dbtable = cbDbTable_->currentText().trimmed();
    e.wrtxt = cbWrTxt_->currentIndex() == 1 ? 1 : 0;
    e.spltxtline = seSplTxtLine_->value();
    e.txtdir = edTxtDir_->text();
    return e;
}

void RegisterDeviceDialog::bitBtn2Click() {
    const TDidavRegEntry e = entry();
    // The checks run in order and focus the first bad field: an empty description first, then text
    // storage with a blank folder.
    if (e.uidmemo.isEmpty()) {
        edUidMemo_->setFocus();
        ShowErrorMsg(GetLangMsg(QStringLiteral("msg_devnoteisnull")), QString(), kSender);
        return;
    }
    if (e.wrtxt == 1 && e.txtdir.trimmed().isEmpty()) {
        cbWrTxt_->setFocus();
        ShowErrorMsg(QStringLiteral("请选择正确的存储文件夹."), QString(), kSender);
        return;
    }
    accept();
}

void RegisterDeviceDialog::txtFolderClick() {
    const QString dir = QFileDialog::getExistingDirectory(
        this, QStringLiteral("请选择文件保存的路径"), edTxtDir_->text());
    // Cancel returns an empty string and keeps the previous folder.
    if (!dir.isEmpty()) edTxtDir_->setText(dir);
}

bool RegisterDeviceDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edTxtDir_ && event->type() == QEvent::MouseButtonRelease) {
        txtFolderClick();
        // The release is consumed after the picker opens, so the field sees no click of its own;
        // all other events go on to QDialog.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
