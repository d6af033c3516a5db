/*
 * A modal dialog that creates, renames or deletes a tree node, one mode per use. Buildintf must
 * run before the dialog is shown. It records the mode and the node data's Fulltextsearch path,
 * fills the read-only parent field, and sets the name field's text and editability for the mode.
 * Accepting checks the trimmed name, except in delete mode, and keeps the dialog open on a bad
 * name. After that, copyguitoquery hands back the trimmed name and the stored path.
 */
#include "ui/tree/tree_mannodew.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/langfunc.h"

// Builds a centred bold heading two points above the default size, a form with the name field and
// the read-only parent field, and the 确定/放弃 buttons.
Ttree_mannodew::Ttree_mannodew(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Ttree_mannodew"));
    setWindowTitle(QStringLiteral("管理结点"));
    auto* lay = new QVBoxLayout(this);
    ShowMnm_ = new QLabel(this);
    ShowMnm_->setObjectName(QStringLiteral("ShowMnm"));
    ShowMnm_->setAlignment(Qt::AlignCenter);
    QFont big = ShowMnm_->font();
    big.setPointSize(big.pointSize() + 2);
    big.setBold(true);
    ShowMnm_->setFont(big);
    lay->addWidget(ShowMnm_);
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
    // YesRole still emits accepted(), so 确定 reaches the overridden accept and its name checks run
    // before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &Ttree_mannodew::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
}

void Ttree_mannodew::Buildintf(const TTreeNodeDataClass& nodeData, TManNodeMode mode) {
    mode_ = mode;
    parentPath_ = nodeData.NodeDataInfo.Fulltextsearch;
    parentname_->setText(nodeData.ParentNodeName);
    // mnm_new clears whatever name an earlier call left, because one dialog object can be filled
    // again. mnm_delete shows the name read-only, so it can only be confirmed.
    switch (mode) {
        case mnm_new:
            ShowMnm_->setText(QStringLiteral("正在新建结点"));
            nodename_->setReadOnly(false);
            nodename_->clear();
            break;
        case mnm_edit:
            ShowMnm_->setText(QStringLiteral("正在修改结点"));
            nodename_->setReadOnly(false);
            nodename_->setText(nodeData.NodeDataInfo.NodeName);
            break;
        case mnm_delete:
            ShowMnm_->setText(QStringLiteral("确认删除此结点吗？"));
            nodename_->setReadOnly(true);
            nodename_->setText(nodeData.NodeDataInfo.NodeName);
            break;
    }
}

// Trims exactly as accept does, so the name handed on is the one that passed the checks.
void Ttree_mannodew::copyguitoquery(TNodeFormInput& form) const {
    form.typedName = nodename_->text().trimmed();
    form.parentPath = parentPath_;
}

void Ttree_mannodew::accept() {
    if (mode_ != mnm_delete) {
        // A node's name becomes part of every path below it, where "|" separates names.
        const QString name = nodename_->text().trimmed();
        // Example: "  " trims to empty and gives msg_nodenameempty, "a|b" gives msg_nodenamebar,
        // and "abc" gives null, so the dialog closes.
        const char* problem = name.isEmpty()                    ? "msg_nodenameempty"
                              : name.contains(QLatin1Char('|')) ? "msg_nodenamebar"
                                                                : nullptr;
        if (problem != nullptr) {
            ShowInfoMsg(GetLangMsg(QLatin1String(problem)));
            nodename_->setFocus();
            return;
        }
    }
    // Reached at once in delete mode: the shown name cannot be edited, so there is nothing to
    // check.
    QDialog::accept();
}
