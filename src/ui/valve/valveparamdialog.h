#pragma once
// ValveParamDialog: the parameters of one valve, each written with its own button and
// acknowledged by the valve. Exchanges run off the GUI thread; the page waits meanwhile.

#include <cstdint>
#include <functional>
#include <map>

#include <QDialog>
#include <QVariant>

#include "gateways/valve/valvegatewayconfig.h"
#include "gateways/valve/valvegatewayops.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;
class ValveGatewayOpRunner;

class ValveParamDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ValveParamDialog(const ValveGatewayConfig& info, QWidget* parent = nullptr);
    ~ValveParamDialog() override;

    // The valve of the window's selected row: station, heading and its opening.
    void setValve(int station, const QString& name, const QString& category,
                  const QVariant& opening);
    // A read of the valve's parameter block into the inputs.
    void setBlock(const ValveParamBlock& block);
    int station() const { return station_; }

    // The buttons: a numeric input is checked, encoded and written; mode and group take
    // the list's entry as it is.
    void setParam(ValveParam p);
    void setValveMode();
    void setValveGroup();

    QLineEdit* input(ValveParam p) const;
    ValveGatewayOpRunner* runner() const { return runner_; }
    QString statusText() const;

    // Closing cancels an exchange under way.
    void done(int r) override;

  private:
    void run(const QString& what,
             std::function<ValveGatewayOpResult(const ValveGatewayConfig&, int, const QString&,
                                                ValveGatewayCancel&)>
                 op);
    void setBusy(bool busy);

    ValveGatewayConfig gwCtrlInfol_;
    uint16_t station_ = 0;
    ValveGatewayOpRunner* runner_ = nullptr;

    QLabel* lbValveTitle_ = nullptr;
    QWidget* page_ = nullptr;
    std::map<ValveParam, QLineEdit*> inputs_;
    QComboBox* cbValveMode_ = nullptr;
    QComboBox* cbValveGroup_ = nullptr;
    QLineEdit* leWriteTimeout_ = nullptr;
    QLabel* status_ = nullptr;
};
