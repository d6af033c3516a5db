#pragma once
// Small builders and readers shared by the gateways' configuration dialogs.

#include <QComboBox>
#include <QDialogButtonBox>
#include <QSpinBox>
#include <QStringList>

class QDialog;
class QPushButton;
class QWidget;

// A named push button that is no default button, wide enough for its text.
QPushButton* FormButton(QWidget* parent, const QString& text, const QString& name,
                        int padding = 32);
// "确定" (btnOK, the default button) and a cancel button (btnCancel) that end the dialog
// with accept() or reject().
QDialogButtonBox* FormOkCancelButtons(QDialog* dialog,
                                      const QString& cancelText = QStringLiteral("放弃"));
// A named spin box with its range and a width that shows eight digits.
QSpinBox* FormSpinBox(QWidget* parent, const char* name, int min, int max);
// A named combo box with its entries; minWidth 0 leaves the style's width.
QComboBox* FormComboBox(QWidget* parent, const char* name, const QStringList& items,
                        int minWidth = 0);
// "0.0.0.0" (every address) first, then the PC's own IPv4 addresses.
QComboBox* FormAddressBox(QWidget* parent, const char* name);
// A value the list cannot show leaves it without selection.
void FormSetIndex(QComboBox* c, int value);
// The selection, or the loaded value when there is none.
int FormIndexOr(const QComboBox* c, int loaded);
