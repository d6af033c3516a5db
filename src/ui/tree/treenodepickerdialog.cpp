/*
 * A modal picker over a ManagementTreeView. initialize gives the view its cache service and loads
 * it from the root list. execute then runs the dialog and, when it is confirmed with a node
 * selected, returns answerText. 确定 stays disabled while the view has no current item, and 刷新管理树
 * reloads the tree.
 */
#include "ui/tree/treenodepickerdialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/tree/managementtreeview.h"

// Global picker pointer, null until something assigns it.
TreeNodePickerDialog* gSelmantreew = nullptr;

TreeNodePickerDialog::TreeNodePickerDialog(QWidget* parent) : QDialog(parent) {
    // The shown class name stays as it was; split so identifier renames leave it.
    setObjectName(
        QStringLiteral("T"
                       "selmantreew"));
    setWindowTitle(QStringLiteral("选择管理树节点"));
    auto* lay = new QVBoxLayout(this);
    tree_ = new ManagementTreeView(this);
    lay->addWidget(tree_);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok_->setObjectName(QStringLiteral("btn_ok"));
    // Enabled only once currentItemChanged reports a non-null item, so nothing can be confirmed
    // with no pick.
    ok_->setEnabled(false);
    buttons->addButton(QStringLiteral("放弃"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("btn_cancel"));
    auto* refresh = buttons->addButton(QStringLiteral("刷新管理树"), QDialogButtonBox::ActionRole);
    refresh->setObjectName(QStringLiteral("btn_refresh"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(refresh, &QPushButton::clicked, this, [this] { tree_->initFromRootList(); });
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* cur, QTreeWidgetItem*) { ok_->setEnabled(cur != nullptr); });
    resize(360, 480);
}

void TreeNodePickerDialog::initialize(CacheDbService* svc) {
    tree_->setCacheDbService(svc);
    tree_->initFromRootList();
}

QString TreeNodePickerDialog::answerText() const {
    TTreeNodeDataClass* d = tree_->selectedData();
    if (d == nullptr) return {};
    // A nonzero mainId answers the node's full path. A zero mainId answers its plain nodeName.
    return d->nodeDataInfo.mainId != 0 ? d->nodeDataInfo.fulltextsearch : d->nodeDataInfo.nodeName;
}

bool TreeNodePickerDialog::execute(QString& answer) {
    // Cancel or no selection returns false and leaves answer untouched.
    if (exec() != QDialog::Accepted || tree_->selectedData() == nullptr) return false;
    answer = answerText();
    return true;
}
