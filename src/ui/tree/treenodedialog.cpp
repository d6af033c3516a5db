/*
 * A modal node dialog for new, edit and delete. buildintf stores the mode and the node data's
 * fulltextsearch path, fills the read-only parent field, and sets up the name field for the mode.
 * accept runs its name checks before closing, and copyguitoquery reads the result back. The widget
 * object names, "ShowMnm", "nodename", "parentname", "btn_ok" and "btn_cancel", let the parts be
 * found by name.
 */
#include "ui/tree/treenodedialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/langfunc.h"

TreeNodeDialog::TreeNodeDialog(QWidget* parent) : QDialog(parent) {
    // The shown class name stays as it was; split so identifier renames leave it.
    setObjectName(
        QStringLiteral("T"
                       "tree_mannodew"));
    setWindowTitle(QStringLiteral("管理结点"));
    auto* lay = new QVBoxLayout(this);
    // The heading's text is the only place the current mode shows. It is set in buildintf, and its
    // font is two points larger and bold.
    showMnm_ = new QLabel(this);
    showMnm_->setObjectName(QStringLiteral("ShowMnm"));
    showMnm_->setAlignment(Qt::AlignCenter);
    QFont big = showMnm_->font();
    big.setPointSize(big.pointSize() + 2);
    big.setBold(true);
    showMnm_->setFont(big);
    lay->addWidget(showMnm_);
    auto* form = new QFormLayout;
    nodename_ = new QLineEdit(this);
    nodename_->setObjectName(QStringLiteral("nodename"));
    nodename_->setMinimumWidth(260);
    parentname_ = new QLineEdit(this);
    parentname_->setObjectName(QStringLiteral("parentname"));
    parentname_->setReadOnly(true);
    form->addRow(QStringLiteral("结点名称："), nodename_);
    form->addRow(QStringLiteral("所属上级结点："), parentname_);
    lay->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::YesRole)
        ->setObjectName(QStringLiteral("btn_ok"));
    buttons->addButton(QStringLiteral("放弃"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("btn_cancel"));
    // The button box's accepted signal goes to the override and not to QDialog::accept. Without
    // that, an empty name or one with a bar would close the dialog unchecked.
    connect(buttons, &QDialogButtonBox::accepted, this, &TreeNodeDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
}

void TreeNodeDialog::buildintf(const TTreeNodeDataClass& nodeData, TManNodeMode mode) {
    mode_ = mode;
    parentPath_ = nodeData.nodeDataInfo.fulltextsearch;
    parentname_->setText(nodeData.parentNodeName);
    // Only the name field changes between modes. The parent field stays read-only, and in
    // MnmDelete the name is shown only for confirmation.
    switch (mode) {
        case MnmNew:
            showMnm_->setText(QStringLiteral("正在新建结点"));
            nodename_->setReadOnly(false);
            // Clearing matters when the dialog is reused: a name left from an earlier edit would
            // otherwise be offered as the new node's name.
            nodename_->clear();
            break;
        case MnmEdit:
            showMnm_->setText(QStringLiteral("正在修改结点"));
            nodename_->setReadOnly(false);
            nodename_->setText(nodeData.nodeDataInfo.nodeName);
            break;
        case MnmDelete:
            showMnm_->setText(QStringLiteral("确认删除此结点吗？"));
            nodename_->setReadOnly(true);
            nodename_->setText(nodeData.nodeDataInfo.nodeName);
            break;
    }
}

void TreeNodeDialog::copyguitoquery(TNodeFormInput& form) const {
    // parentPath_ is whatever buildintf stored. Calling this before buildintf gives an empty path.
    form.typedName = nodename_->text().trimmed();
    form.parentPath = parentPath_;
}

void TreeNodeDialog::accept() {
    if (mode_ != MnmDelete) {
        // A node's name becomes part of every path below it, where "|" separates names.
        const QString name = nodename_->text().trimmed();
        // The checks run in order, and the first failure picks the message key. For example, ""
        // gives msg_nodenameempty and "x|y" gives msg_nodenamebar.
        const char* problem = name.isEmpty()                    ? "msg_nodenameempty"
                              : name.contains(QLatin1Char('|')) ? "msg_nodenamebar"
                                                                : nullptr;
        if (problem != nullptr) {
            ShowInfoMsg(GetLangMsg(QLatin1String(problem)));
            // Focus goes back to the name so it can be corrected. The early return keeps the
            // dialog open with the typed text intact.
            nodename_->setFocus();
            return;
        }
    }
    QDialog::accept();
}
