#pragma once
// T注册下位机: the operator's entries for a device of the SQL gateway, when a waiting device
// is approved and when a registered one is edited.

#include <QDialog>
#include <QSqlRecord>

#include "gateways/sql/sqlgatewaymodule.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class RegisterDeviceDialog : public QDialog {
    Q_OBJECT
  public:
    explicit RegisterDeviceDialog(QWidget* parent = nullptr);
    ~RegisterDeviceDialog() override;

    // Approval: UID, reported name and last address of a waiting device.
    void loadregdevfromdt(const TDidavWaitingRow& idata);
    // Edit: every entry from a registered device's row (a REROR_UID record).
    void loadForEdit(const QSqlRecord& idata);

    // What the operator entered.
    TDidavRegEntry entry() const;

    // "确认注册此设备，允许通讯。": closes with "yes" unless an entry is refused.
    void bitBtn2Click();
    // The folder dialog of the text-file folder.
    void txtFolderClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLineEdit* edUID_ = nullptr;
    QLineEdit* edUpDevName_ = nullptr;
    QLineEdit* edLastIP_ = nullptr;
    QLineEdit* edUidMemo_ = nullptr;
    QLineEdit* edDevType_ = nullptr;
    QComboBox* cbDbTable_ = nullptr;
    QComboBox* cbWrTxt_ = nullptr;
    QLineEdit* edTxtDir_ = nullptr;
    QSpinBox* seSplTxtLine_ = nullptr;  // hidden
};
