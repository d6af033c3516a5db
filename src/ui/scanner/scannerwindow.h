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

enum TActMuster { am_none, am_exit, am_mapseldev };

class ScannerWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit ScannerWindow(QWidget* parent = nullptr);
    ~ScannerWindow() override;

    void initself();

    TActMuster ActMuster() const { return FActMuster; }
    bool EnMuster() const { return FEnMuster; }
    void setEnMuster(bool on) { FEnMuster = on; }
    int Applymod() const { return FApplymod; }
    void setApplymod(int mode) { FApplymod = mode; }
    // The two receivers of notice 6026 (wm_mapseldev): 0 the main window, 1 the caller.
    QObject* MainFromHwd() const { return FMainFromHwd; }
    void setMainFromHwd(QObject* w) { FMainFromHwd = w; }
    QObject* CallFromHwd() const { return FCallFromHwd; }
    void setCallFromHwd(QObject* w) { FCallFromHwd = w; }

    bool listening() const;
    // The list reached its cap: the status bar says so and nothing more is listed until
    // the next search.
    bool listFull() const { return FListFull; }
    // Replies received but not yet in the list.
    bool rowsWaiting() const { return !FWaitingRows.empty(); }

    // The commands of the menus and buttons.
    void SearchDev();         // "搜索设备"
    void SetNetParams();      // "修改设备网络参数 "
    void ManByTelnet();       // "使用Telnet管理此设备"
    void ApplySelectedDev();  // "应用选择的设备"

    // The controls, for the tests and the main window.
    QTreeWidget* deviceList() const { return UI_ShowMusterDev; }
    QLabel* stateText() const { return UI_Showmuststate; }
    QAction* searchAction() const { return act_search; }
    QComboBox* cfgIp() const { return cfg_ip; }
    QLineEdit* cfgMask() const { return cfg_mask; }
    QLineEdit* cfgGateway() const { return cfg_gateway; }
    QLineEdit* cfgHostname() const { return cfg_hostname; }
    QLineEdit* cfgPwd() const { return cfg_cfgpwd; }

  protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    void buildMenus();
    QWidget* buildPanel();
    bool StartListen();
    bool ensureListening();
    void ClearDevices();
    void AddDevice(const QByteArray& datagram);
    void insertWaitingRows();
    void showCount();
    QTreeWidgetItem* selectedRow() const;

    TActMuster FActMuster = am_none;
    bool FEnMuster = false;
    int FApplymod = 0;
    QPointer<QObject> FMainFromHwd, FCallFromHwd;
    QByteArray FCodePage = platform::kAnsiCodePage;
    std::unique_ptr<DeviceScanner> listener_;
    // The MACs of the listed rows and of those waiting to be inserted; the waiting rows go
    // in a batch per event loop turn, so that a burst of replies never holds the window.
    std::unordered_set<uint64_t> FListedMacs;
    std::vector<QByteArray> FWaitingRows;
    QTimer FRowTimer;
    bool FListFull = false;

    QTreeWidget* UI_ShowMusterDev = nullptr;
    QLabel* UI_Showmuststate = nullptr;
    QComboBox* cfg_ip = nullptr;
    QLineEdit* cfg_mask = nullptr;
    QLineEdit* cfg_gateway = nullptr;
    QLineEdit* cfg_hostname = nullptr;
    QLineEdit* cfg_cfgpwd = nullptr;
    QAction* act_search = nullptr;
    QPushButton* btn_setparams = nullptr;
    QPushButton* btn_search = nullptr;
};

// What the main window calls (start-up, first search, its scanner action).
// The scanner window, or null when it cannot be created (the program then runs without it).
std::unique_ptr<ScannerWindow> CreateMusterw();
// Start-up: the main window receives notice 6026, searching is allowed and a first
// search runs. Nothing for a null scanner.
void StartMusterw(ScannerWindow* scanner, QObject* mainWindow);
// The action "扫描应用可识别设备": Applymod 0, shown non-modally. When it cannot be shown,
// the information box "msg_cantstartmuster" and searching is disabled; false then, and for
// a null scanner.
bool ShowMusterw(ScannerWindow* scanner);
