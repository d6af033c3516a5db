#pragma once
// LocalSettingsDialog: the global settings dialog (start-up display, start with the system,
// bound applications, operator password, MSSQL connection, auto-restart times), and the
// program's three password checks.

#include <cstdint>

#include <QDialog>
#include <QStringList>

#include "common/inifilefuncv2.h"
#include "platform/autostart.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTimeEdit;

class LocalSettingsDialog : public QDialog {
    Q_OBJECT
  public:
    LocalSettingsDialog(TMemIniFile* ini, const QString& programDir, uint8_t osVersionCode,
                        QWidget* parent = nullptr);

    // Asks for the password when it is on (false, and nothing loaded, when it is wrong or
    // cancelled); otherwise loads every setting into the controls.
    bool loadFrominifileToGui();
    void savetoInifile();
    // Start with the system as chosen, then "msg_restapply".
    void applyCfg();
    // Starts every bound application; one message per application that does not start.
    bool runBindApp();

    // Mode 0 (start-up) always passes; mode 1 (close) asks when the password is on and
    // its mode protects closing.
    bool checkExitPwd(uint8_t mode);
    // Asks when the password is on.
    bool checkMenuPwd();

    // Where start with the system writes its entries (tests use a folder of their own).
    void setSystemStartPlaces(const platform::SystemStartPlaces& p) { places_ = p; }
    // The program the autostart entry starts.
    void setProgramFile(const QString& file) { programFile_ = file; }

    QTabWidget* pages() const { return pages_; }

  private:
    void buildCommonPage();
    void buildBindPage();
    void buildSecurityPage();
    void buildMssqlPage();
    void buildAutoRestartPage();
    void updatePwdControls();
    bool askPassword();
    void addBindApp();
    void deleteBindApp();
    void saveBindApps();
    void changePassword();
    QString mssqlDefaultPassword() const;
    // The watchdog service's unit: the program folder's template (systemd/QRNGUARD.service)
    // filled in, or one of our own when the folder has none.
    QString watchdogUnitText(const QString& guardProgram) const;

    TMemIniFile* ini_;
    QString programDir_;
    uint8_t osCode_;
    QString programFile_;
    platform::SystemStartPlaces places_;

    QTabWidget* pages_ = nullptr;
    QComboBox* cbbStartGuiMode_ = nullptr;
    QComboBox* cbbBootWithWindows_ = nullptr;
    QListWidget* lstBindApp_ = nullptr;
    QCheckBox* chkEnPwd_ = nullptr;
    QComboBox* cbbPwdMode_ = nullptr;
    QLineEdit* edtNewPwd_ = nullptr;
    QPushButton* btnChangePwd_ = nullptr;
    QCheckBox* chkMssql_ = nullptr;
    QLineEdit* edtMssqlServer_ = nullptr;
    QLineEdit* edtMssqlDatabase_ = nullptr;
    QLineEdit* edtMssqlUser_ = nullptr;
    QLineEdit* edtMssqlPwd_ = nullptr;
    QCheckBox* chkRunArp_ = nullptr;
    QTimeEdit* tmRunArp_ = nullptr;
    QCheckBox* chkRunArpWhenRecnt_ = nullptr;
    QCheckBox* chkAutoRest_[3] = {};
    QTimeEdit* tmAutoRest_[3] = {};
};
