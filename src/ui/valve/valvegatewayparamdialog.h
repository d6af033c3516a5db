#pragma once
// ValveGatewayParamDialog: the valve gateway's own parameters (unit 253), their current values
// and the operator's new ones. Reads and writes run off the GUI thread.

#include <array>

#include <QDialog>
#include <QStringList>

#include "gateways/valve/valvegatewayconfig.h"
#include "gateways/valve/valvegatewayops.h"

class QLabel;
class QPushButton;
class QWidget;
class ValveGatewayOpRunner;

class ValveGatewayParamDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ValveGatewayParamDialog(const ValveGatewayConfig& info, QWidget* parent = nullptr);
    ~ValveGatewayParamDialog() override;

    // A read's texts into both columns.
    void setParams(const ValveGatewayParamTexts& texts);
    ValveGatewayParamTexts currentTexts() const;
    ValveGatewayParamTexts inputTexts() const;

    // "设置参数": writes the rows whose new value differs; each written row is reported,
    // the first failure ends it.
    void writeParamsClick();
    // "重读参数": reads the gateway block again; a failed read keeps the values.
    void rereadParamsClick();

    ValveGatewayOpRunner* runner() const { return runner_; }
    QString statusText() const;

    // Closing cancels an exchange under way.
    void done(int r) override;

  private:
    void setBusy(bool busy);
    void setStatus(const QString& text);

    ValveGatewayConfig gwCtrlInfol_;
    ValveGatewayOpRunner* runner_ = nullptr;
    QStringList written_;  // progress of the write under way
    std::array<QWidget*, 6> current_{};
    std::array<QWidget*, 6> input_{};
    QWidget* page_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* btnWrite_ = nullptr;
    QPushButton* btnRead_ = nullptr;
};
