#pragma once
// ValveGatewayConfigDialog: the configuration dialog of the valve group control module.

#include <QDialog>
#include <QStringList>

#include "gateways/valve/valvegatewayconfig.h"

class QLineEdit;
class QPushButton;
class QSpinBox;

class ValveGatewayConfigDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ValveGatewayConfigDialog(QWidget* parent = nullptr);
    ~ValveGatewayConfigDialog() override;

    // Loads the controls from configuration lines; a text that stops early (a new module)
    // shows the dialog's defaults for what it lacks. "确定" writes into these lines.
    void setGuiCfg(QStringList& lines);
    // What the controls hold.
    ValveGatewayDialogInputs inputs() const;
    // The record the dialog saves: ids as loaded, the inputs, every other field cleared.
    ValveGatewayConfig savedInfo() const;

    // Runs the dialog modally on lines; true when confirmed and lines hold the new text.
    static bool execute(QStringList& lines, QWidget* parent = nullptr);

    void accept() override;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    QStringList* target_ = nullptr;
    ValveGatewayConfig loaded_;
    bool centred_ = false;

    QLineEdit* gatewayHost_ = nullptr;
    QSpinBox* gatewayListenPort_ = nullptr;
    QSpinBox* commTimeout_ = nullptr;
    QSpinBox* seRetryInterval_ = nullptr;
    QSpinBox* sePollInterval_ = nullptr;
    QLineEdit* description_ = nullptr;
    // Hidden, still loaded and saved.
    QLineEdit* dbUser_ = nullptr;
    QLineEdit* dbPassword_ = nullptr;
    QLineEdit* dbName_ = nullptr;
    QPushButton* btnTest_ = nullptr;  // hidden, does nothing
};
