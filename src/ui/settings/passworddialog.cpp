/*
 * Builds a modal password prompt with a masked field. ask creates one on the stack, optionally
 * replaces the label, runs it, and hands back the typed text only when the operator confirms.
 */
#include "ui/settings/passworddialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent) {
    // The shown class name stays as it was; split so identifier renames leave it.
    setObjectName(
        QStringLiteral("T"
                       "inputpwdw"));
    setWindowTitle(QStringLiteral("输入口令"));
    auto* lay = new QVBoxLayout(this);
    label_ = new QLabel(QStringLiteral("输入口令："), this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("edt_pwd"));
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setMinimumWidth(240);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("放弃"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(label_);
    lay->addWidget(edit_);
    lay->addWidget(buttons);
}

void PasswordDialog::setPrompt(const QString& text) {
    label_->setText(text);
}

QString PasswordDialog::typed() const {
    return edit_->text();
}

bool PasswordDialog::ask(QWidget* parent, QString& typed, const QString& label) {
    PasswordDialog dlg(parent);
    if (!label.isEmpty()) dlg.setPrompt(label);
    // Closing or cancelling leaves typed unchanged and returns false.
    if (dlg.exec() != QDialog::Accepted) return false;
    typed = dlg.typed();
    return true;
}
