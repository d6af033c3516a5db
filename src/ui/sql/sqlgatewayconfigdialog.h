#pragma once
// SqlGatewayConfigDialog: the configuration dialog of the SQL gateway module.

#include <QDialog>
#include <QStringList>

#include "gateways/sql/sqlgatewayconfig.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class SqlGatewayConfigDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SqlGatewayConfigDialog(QWidget* parent = nullptr);
    ~SqlGatewayConfigDialog() override;

    // Loads the form from configuration lines; "确定" writes it back into these lines.
    void setGuiCfg(QStringList& idata);
    // Writes the form into odata; false (with an operator message, odata unchanged) when
    // something is refused.
    bool getGuiCfg(QStringList& odata);
    // The controls into info (main and parent id as loaded) after the checks.
    bool cpyguitoinfo(SqlGatewayConfig& info);
    // The form's record into the controls.
    void cpynetinfotogui();

    // A database type picked from the list: its usual port and database name.
    void sqlDbTypeCloseUp();
    // "测试连接": opens a connection with the controls' values on a pool thread and reports
    // the outcome to the operator; also signalled as connectionTested.
    void button1Click();
    bool testRunning() const { return testRunning_; }

    // Runs the dialog modally on lines; true when confirmed and lines hold the new text.
    static bool execute(QStringList& lines, QWidget* parent = nullptr);

    void accept() override;

  signals:
    void connectionTested(bool ok, const QString& text);

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    void testDone(bool ok, const QString& text);
    void refuse(QWidget* w, const QString& text);
    bool readPort(QSpinBox* spin, const QString& name, int& port);

    QStringList* target_ = nullptr;
    SqlGatewayConfig info_;  // as loaded
    bool centred_ = false;
    bool testRunning_ = false;

    // Gateway
    QComboBox* cbServerListIP_ = nullptr;
    QSpinBox* seServerListPort_ = nullptr;
    QSpinBox* seSlavetmo_ = nullptr;
    QComboBox* cbCommProt_ = nullptr;
    QComboBox* cbEncrymode_ = nullptr;
    QLineEdit* edSlaveSershKey_ = nullptr;
    QSpinBox* seSlaveSershtmo_ = nullptr;
    QLineEdit* edOrvaneMemo_ = nullptr;
    QComboBox* cbTransMode_ = nullptr;     // hidden
    QSpinBox* seMasterRTUPort_ = nullptr;  // hidden
    // Database
    QComboBox* cbSqlType_ = nullptr;
    QLineEdit* edSqlServerIP_ = nullptr;
    QSpinBox* seSqlServerPort_ = nullptr;
    QLineEdit* edSqlUser_ = nullptr;
    QLineEdit* edSqlPwd_ = nullptr;
    QLineEdit* edDbName_ = nullptr;
    QLineEdit* edOdbcDriver_ = nullptr;
    QComboBox* cbCodePage_ = nullptr;
    QComboBox* cbDBIsolation_ = nullptr;
    QSpinBox* seResetCntCount_ = nullptr;
    QSpinBox* seSqlStmtTmo_ = nullptr;
    // Bounds of connections whose device is not yet registered
    QSpinBox* seUnregTmo_ = nullptr;
    QSpinBox* seUnregPerIp_ = nullptr;
    QSpinBox* seUnregMaxRows_ = nullptr;
    QSpinBox* seTxtRotMb_ = nullptr;
    QSpinBox* seTxtRotCnt_ = nullptr;
    QPushButton* btnTest_ = nullptr;
};
