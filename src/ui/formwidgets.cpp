/*
 * Builders for the gateway dialogs' buttons, spin boxes and combo boxes, plus a pair of helpers
 * that put an index into a combo box and read it back without losing a loaded value. Each builder
 * parents the widget, names it and sets its size.
 */
#include "ui/formwidgets.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

#include "common/commonfunc.h"

QPushButton* FormButton(QWidget* parent, const QString& text, const QString& name, int padding) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Turning off auto-default keeps Enter from pressing this button when it has focus.
    b->setAutoDefault(false);
    // The width is the text's pixel advance plus the padding, for example 40 px of text + 32 = 72.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(text) + padding);
    return b;
}

QDialogButtonBox* FormOkCancelButtons(QDialog* dialog, const QString& cancelText) {
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    // Enter therefore accepts the dialog through the OK button.
    ok->setDefault(true);
    buttons->addButton(cancelText, QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("btnCancel"));
    // accept() and reject() are virtual: a dialog's own checks run.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QSpinBox* FormSpinBox(QWidget* parent, const char* name, int min, int max) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(min, max);
    // A fixed 120 px minimum width, whatever the range.
    s->setMinimumWidth(120);
    return s;
}

QComboBox* FormComboBox(QWidget* parent, const char* name, const QStringList& items, int minWidth) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->addItems(items);
    if (minWidth > 0) c->setMinimumWidth(minWidth);
    return c;
}

QComboBox* FormAddressBox(QWidget* parent, const char* name) {
    const QString any = QStringLiteral("0.0.0.0");
    QStringList ips;
    LocalIPList(ips);
    ips.removeAll(any);
    ips.removeDuplicates();
    ips.prepend(any);
    return FormComboBox(parent, name, ips, 160);
}

void FormSetIndex(QComboBox* c, int value) {
    // Any out-of-range value, for example 5 with three entries, or a negative one, clears the
    // selection instead of picking a wrong entry.
    c->setCurrentIndex(value >= 0 && value < c->count() ? value : -1);
}

int FormIndexOr(const QComboBox* c, int loaded) {
    // Paired with FormSetIndex: a box left without a selection gives back the value that was
    // loaded, so saving does not overwrite it.
    return c->currentIndex() >= 0 ? c->currentIndex() : loaded;
}
