#pragma once
// The network device scanner window: finds serial device servers by UDP broadcast, lists
// them, sends one new network settings, starts the Telnet console on one, or hands one
// to the window that asked for it.

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include "scanner/scannerdatagram.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class DeviceScanner;

enum TActMuster { AmNone, AmExit, AmMapseldev };

class ScannerWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit ScannerWindow(QWidget* parent = nullptr);
    ~ScannerWindow() override;

    void initialize();

    TActMuster actMuster() const { return actMuster_; }
    bool enMuster() const { return enMuster_; }
    void setEnMuster(bool on) { enMuster_ = on; }
    int applymod() const { return applymod_; }
    void setApplymod(int mode) { applymod_ = mode; }
    // The two receivers of the notice GuiNotice::ApplySelectedDevice: 0 the main window, 1
    // the caller.
    QObject* mainFromHwd() const { return mainFromHwd_; }
    void setMainFromHwd(QObject* w) { mainFromHwd_ = w; }
    QObject* callFromHwd() const { return callFromHwd_; }
    void setCallFromHwd(QObject* w) { callFromHwd_ = w; }

    bool listening() const;
    // The list reached its cap: the status bar says so and nothing more is listed until
    // the next search.
    bool listFull() const { return listFull_; }
    // Replies received but not yet in the list.
    bool rowsWaiting() const { return !waitingRows_.empty(); }

    // The commands of the menus and buttons.
    void searchDev();         // "搜索设备"
    void setNetParams();      // "修改设备网络参数 "
    void manByTelnet();       // "使用Telnet管理此设备"
    void applySelectedDev();  // "应用选择的设备"

    // The controls, for the tests and the main window.
    QTreeWidget* deviceList() const { return uiShowMusterDev_; }
    QLabel* stateText() const { return uiShowmuststate_; }
    QAction* searchAction() const { return actSearch_; }
    QComboBox* cfgIp() const { return cfgIp_; }
    QLineEdit* cfgMask() const { return cfgMask_; }
    QLineEdit* cfgGateway() const { return cfgGateway_; }
    QLineEdit* cfgHostname() const { return cfgHostname_; }
    QLineEdit* cfgPwd() const { return cfgCfgpwd_; }

  protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    void buildMenus();
    QWidget* buildPanel();
    bool startListen();
    bool ensureListening();
    void clearDevices();
    void addDevice(const QByteArray& datagram);
    void insertWaitingRows();
    void showCount();
    QTreeWidgetItem* selectedRow() const;

    TActMuster actMuster_ = AmNone;
    bool enMuster_ = false;
    int applymod_ = 0;
    QPointer<QObject> mainFromHwd_, callFromHwd_;
    QByteArray codePage_ = platform::kAnsiCodePage;
    std::unique_ptr<DeviceScanner> listener_;
    // The MACs of the listed rows and of those waiting to be inserted; the waiting rows go
    // in a batch per event loop turn, so that a burst of replies never holds the window.
    std::unordered_set<uint64_t> listedMacs_;
    std::vector<QByteArray> waitingRows_;
    QTimer rowTimer_;
    bool listFull_ = false;

    QTreeWidget* uiShowMusterDev_ = nullptr;
    QLabel* uiShowmuststate_ = nullptr;
    QComboBox* cfgIp_ = nullptr;
    QLineEdit* cfgMask_ = nullptr;
    QLineEdit* cfgGateway_ = nullptr;
    QLineEdit* cfgHostname_ = nullptr;
    QLineEdit* cfgCfgpwd_ = nullptr;
    QAction* actSearch_ = nullptr;
    QPushButton* btnSetparams_ = nullptr;
    QPushButton* btnSearch_ = nullptr;
};

// What the main window calls (start-up, first search, its scanner action).
// The scanner window, or null when it cannot be created (the program then runs without it).
std::unique_ptr<ScannerWindow> CreateMusterw();
// Start-up: the main window receives GuiNotice::ApplySelectedDevice, searching is allowed
// and a first search runs. Nothing for a null scanner.
void StartMusterw(ScannerWindow* scanner, QObject* mainWindow);
// The action "扫描应用可识别设备": Applymod 0, shown non-modally. When it cannot be shown,
// the information box "msg_cantstartmuster" and searching is disabled; false then, and for
// a null scanner.
bool ShowMusterw(ScannerWindow* scanner);
