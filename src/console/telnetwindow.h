#pragma once
// The Telnet console's window TelnetWindow and its connecting dialog TelnetConnectingDialog.

#include <QDialog>
#include <QPlainTextEdit>
#include <QWidget>

#include "console/telnetclient.h"
#include "platform/codepage.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStatusBar;
class TelnetMemo;

// "建立连接中。。。。": shown while the command line's connection is being made.
class TelnetConnectingDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TelnetConnectingDialog(QWidget* parent = nullptr);
    QLabel* label() const { return label1_; }
    // The label's design text is the format of host and port.
    void setTarget(const QString& host, const QString& port);

  private:
    QLabel* label1_;
};

class TelnetWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kConnectTimeoutMs = 1000;

    explicit TelnetWindow(QWidget* parent = nullptr);
    ~TelnetWindow() override;

    QString telnetServerIp() const;
    void setTelnetServerIp(const QString& ip);
    int telnetServerPort() const;
    void setTelnetServerPort(int port);

    // Clears the memo and connects; with greet the byte 'a' is sent once connected, then
    // the host and port fields take the values. A failure is one line in the memo.
    // Ends with connectFinished.
    void connectTo(const QString& host, int port, bool greet);
    // The command line's connection: the dialog shows while it is being made. A port that
    // is no integer is reported by the error box and nothing is connected.
    void connectAtStart(const QString& host, const QString& portText);
    bool isConnected() const { return client_.isConnected(); }

    // "连接" and "关闭退出".
    void reconnect();
    void closeAndExit();

    QPlainTextEdit* memo() const;
    TelnetClient& client() { return client_; }
    TelnetConnectingDialog* connectingDialog() const { return dialog_; }

  signals:
    void connectFinished(bool ok);

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    friend class TelnetMemo;
    void typed(const QString& text, int key);
    void received(const QByteArray& bytes);
    void appendLine(const QString& line);
    void finishConnect(bool ok);
    void showStartError(const QString& text);

    TelnetClient client_;
    platform::AnsiStreamDecoder decoder_;
    QLabel* label1_;
    QLineEdit* labeledEdit1_;
    QSpinBox* spinEdit1_;
    QPushButton* button2_;
    QPushButton* button1_;
    TelnetMemo* memo1_;
    QStatusBar* statusBar1_;
    TelnetConnectingDialog* dialog_ = nullptr;
    QString pendingHost_;
    int pendingPort_ = 0;
    bool pendingGreet_ = false;
    bool connectRunning_ = false;
};
