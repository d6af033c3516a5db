#pragma once
// OrvaneConfigDialog: the configuration dialog of the multi-master Modbus gateway module.

#include <QDialog>
#include <QStringList>

#include "gateways/modbus/modbusgatewayconfig.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTabWidget;
class QWidget;
class ModbusGatewayModule;
class TOrvAuthPage;

class OrvaneConfigDialog : public QDialog {
    Q_OBJECT
  public:
    explicit OrvaneConfigDialog(ModbusGatewayModule& module, QWidget* parent = nullptr);
    ~OrvaneConfigDialog() override;

    // Sets every control from the configuration lines and opens the module's authentication
    // records; "确定" writes the controls back into these lines.
    void edit(QStringList& lines);

    // Reads the controls into info (main and parent id as loaded) after the checks; false
    // (and an operator message) when something is refused.
    bool readControls(ModbusGatewayConfig& info);

    // Runs the dialog modally on lines; true when confirmed and lines hold the new text.
    static bool execute(ModbusGatewayModule& module, QStringList& lines, QWidget* parent = nullptr);

    TOrvAuthPage* authPage() const { return authPage_; }

    void accept() override;
    void reject() override;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    void buildSlavePortPage();
    void buildSlaveCommPage();
    void buildMasterPortPage();
    void buildMasterCommPage();
    void buildSerialSyncPage();
    void loadControls();
    // Shows the page of w, focuses w and reports text (with an optional system detail).
    void refuse(QWidget* w, const QString& text, const QString& detail = QString());
    bool readPort(QSpinBox* spin, const QString& name, int& port);
    bool checkPorts(const ModbusGatewayConfig& info);

    ModbusGatewayModule& module_;
    QStringList* target_ = nullptr;
    ModbusGatewayConfig info_;  // as loaded
    bool centred_ = false;

    QTabWidget* pages_ = nullptr;
    // "下位机口参数"
    QComboBox* cbSlaveListIP_ = nullptr;
    QSpinBox* seSlaveListPort_ = nullptr;
    QComboBox* cbIDAuth_ = nullptr;
    QSpinBox* seSlaveGRP_ = nullptr;
    QComboBox* cbSlaveSersh_ = nullptr;
    QLineEdit* edSlaveSershKey_ = nullptr;
    QSpinBox* seSlaveSershtmo_ = nullptr;
    // "下位机通讯参数"
    QSpinBox* seSlavetmo_ = nullptr;
    QSpinBox* seSlaveResptmo_ = nullptr;
    QSpinBox* seSlaveWFidResptmo_ = nullptr;
    QSpinBox* seSlavePollMax_ = nullptr;
    QSpinBox* seSlavePollIdle_ = nullptr;
    QSpinBox* seMasterPollMax_ = nullptr;
    QCheckBox* ckMasterMissWait_ = nullptr;
    // "主机端口参数"
    QComboBox* cbMasterListIP_ = nullptr;
    QSpinBox* seMasterListPort_ = nullptr;
    QComboBox* cbMasterAuth_ = nullptr;
    QComboBox* cbMasterENRTU_ = nullptr;
    QSpinBox* seMasterRTUPort_ = nullptr;
    QLineEdit* edOrvaneMemo_ = nullptr;
    QComboBox* cbTransMode_ = nullptr;
    QComboBox* cbMasterProt_ = nullptr;
    // "主机通讯参数"
    QSpinBox* seMastertmo_ = nullptr;
    QSpinBox* seMastertmoCntDisc_ = nullptr;
    // "主机鉴权"
    TOrvAuthPage* authPage_ = nullptr;
};
