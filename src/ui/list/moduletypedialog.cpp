/*
 * Shows a dialog listing the module types that the cache database service returns, with the
 * highlighted type's description below and the OK button enabled only while a row is current.
 * buildintf empties both the tree widget and types_, then refills them in the same order with no
 * sorting. That keeps each top-level row index equal to its index in types_, and the current-item
 * handler and getSelMod both rely on this to map a row back to its record. getSelMod copies the
 * picked record into the caller's object.
 */
#include "ui/list/moduletypedialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "data/cachedbservice.h"
#include "ui/list/moduleimages.h"

ModuleTypeDialog::ModuleTypeDialog(QWidget* parent) : QDialog(parent) {
    // The shown class name stays as it was; split so identifier renames leave it.
    setObjectName(
        QStringLiteral("T"
                       "manmodw"));
    setWindowTitle(QStringLiteral("管理接口"));
    auto* lay = new QVBoxLayout(this);
    showmanresmsg_ = new QLabel(this);
    showmanresmsg_->setObjectName(QStringLiteral("showmanresmsg"));
    showmanresmsg_->setAlignment(Qt::AlignCenter);
    QFont big = showmanresmsg_->font();
    big.setPointSize(big.pointSize() + 2);
    big.setBold(true);
    showmanresmsg_->setFont(big);
    lay->addWidget(showmanresmsg_);

    auto* tabs = new QTabWidget(this);
    auto* page = new QWidget(tabs);
    auto* pageLay = new QVBoxLayout(page);
    list_ = new QTreeWidget(page);
    list_->setObjectName(QStringLiteral("lv_modlist"));
    list_->setColumnCount(1);
    list_->setHeaderLabels({QStringLiteral("名称")});
    list_->setRootIsDecorated(false);
    list_->setIconSize(QSize(32, 32));
    pageLay->addWidget(list_, 3);
    auto* info = new QGroupBox(QStringLiteral("接口介绍"), page);
    auto* infoLay = new QVBoxLayout(info);
    memo_ = new QPlainTextEdit(info);
    memo_->setObjectName(QStringLiteral("mm_modinfo"));
    memo_->setReadOnly(true);
    infoLay->addWidget(memo_);
    pageLay->addWidget(info, 1);
    tabs->addTab(page, QStringLiteral("接口列表"));
    lay->addWidget(tabs);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok_->setObjectName(QStringLiteral("btn_ok"));
    ok_->setEnabled(false);
    buttons->addButton(QStringLiteral("放弃"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("btn_cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
    // A null current item, as after list_->clear() in buildintf, gives index -1, which disables OK
    // and empties the description.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur) {
        const int i = cur ? list_->indexOfTopLevelItem(cur) : -1;
        ok_->setEnabled(i >= 0);
        // The row index is used directly as the index into types_, which holds only because rows
        // are created one per record in types_ order.
        memo_->setPlainText(i >= 0 ? types_[size_t(i)]->lvNodeData.resinfo : QString());
    });
    resize(440, 420);
}

ModuleTypeDialog::~ModuleTypeDialog() = default;

void ModuleTypeDialog::buildintf(CacheDbService* svc, TManNodeMode mode) {
    // mode picks one caption by its value, so it must be 0, 1 or 2.
    static const char* const kCaptions[] = {"正在新建结点", "正在修改结点", "确认删除此结点吗？"};
    showmanresmsg_->setText(QString::fromUtf8(kCaptions[mode]));
    // Everything is reset before the database is asked, so a null service leaves an empty list
    // with OK disabled.
    list_->clear();
    types_.clear();
    ok_->setEnabled(false);
    memo_->clear();
    if (svc == nullptr) return;
    svc->getModuleListfromDb(types_);
    for (const auto& t : types_) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, t->lvNodeData.resname);
        item->setIcon(0, ModuleImage(t->moduleInfo.imgindex));
    }
}

int ModuleTypeDialog::selectedIndex() const {
    QTreeWidgetItem* cur = list_->currentItem();
    return cur ? list_->indexOfTopLevelItem(cur) : -1;
}

bool ModuleTypeDialog::getSelMod(TLVNodeDataClass& out) const {
    const int i = selectedIndex();
    // The bounds check also covers a current row that no longer has a matching record, returning
    // false as when nothing is picked.
    if (i < 0 || i >= int(types_.size())) return false;
    out.lvNodeData = types_[size_t(i)]->lvNodeData;
    // The node data is assigned first; the module info part is then taken from the same record.
    out.loadFromOtherLvNodeDataModInfo(*types_[size_t(i)]);
    return true;
}
