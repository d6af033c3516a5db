#pragma once
// ValveModeDialog: the control mode of every valve of the module, set one valve after the
// other off the GUI thread, each step in the record below the page.

#include <QDialog>

#include "gateways/valve/valvegatewayconfig.h"
#include "gateways/valve/valvegatewayops.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;
class ValveGatewayOpRunner;

class ValveModeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ValveModeDialog(const ValveGatewayConfig& info, QWidget* parent = nullptr);
    ~ValveModeDialog() override;

    // The main database, where the module's valves are listed.
    void setDbSettings(const platform::DbSettings& settings) { db_ = settings; }
    // The valve of the window's selected row and its mode as read (index = mode - 1).
    void setValve(int station, const QString& name, const QString& category);
    void setModeIndex(int index);
    int station() const { return station_; }

    // "设置所有阀门控制模式".
    void setAllValvesModeClick();

    QStringList record() const;
    ValveGatewayOpRunner* runner() const { return runner_; }

    // Closing cancels the sequence under way.
    void done(int r) override;

  private:
    void append(const QString& line);

    ValveGatewayConfig gwCtrlInfol_;
    uint16_t station_ = 0;
    platform::DbSettings db_;
    ValveGatewayOpRunner* runner_ = nullptr;

    QLabel* lbValveTitle_ = nullptr;
    QWidget* page_ = nullptr;
    QComboBox* cbValveMode_ = nullptr;
    QLineEdit* leWriteTimeout_ = nullptr;
    QLineEdit* leWriteInterval_ = nullptr;
    QPlainTextEdit* setLog_ = nullptr;
};
