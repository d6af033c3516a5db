#include "ui/scanner/scannerwindow.h"

#include <algorithm>
#include <exception>

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/inifilefuncv2.h"
#include "common/langfunc.h"
#include "modules/global_msgdef.h"
#include "platform/codepage.h"
#include "scanner/devicescanner.h"
#include "shell/appglobals.h"

namespace {
// The shown class name stays as it was; split so identifier renames leave it.
const QString kClassName = QStringLiteral(
    "T"
    "musterw");
const QString kSection = QStringLiteral("ScanerCfg");
constexpr int kDatagramRole = Qt::UserRole;
constexpr int kTelnetPort = 23;

QString langText(const char* key) {
    return GetLangMsg(QString::fromLatin1(key));
}
}  // namespace

ScannerWindow::ScannerWindow(QWidget* parent)
    : QMainWindow(parent), listener_(std::make_unique<DeviceScanner>(this)) {
    setObjectName(QStringLiteral("musterw"));
    setWindowTitle(QStringLiteral("设备探测器"));
    buildMenus();

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    UI_ShowMusterDev = new QTreeWidget(central);
    UI_ShowMusterDev->setObjectName(QStringLiteral("UI_ShowMusterDev"));
    UI_ShowMusterDev->setRootIsDecorated(false);
    UI_ShowMusterDev->setSelectionMode(QAbstractItemView::ExtendedSelection);
    UI_ShowMusterDev->setSelectionBehavior(QAbstractItemView::SelectRows);
    UI_ShowMusterDev->setEditTriggers(QAbstractItemView::NoEditTriggers);
    UI_ShowMusterDev->setHeaderLabels({QStringLiteral("主机名"), QStringLiteral("IP地址"),
                                       QStringLiteral("子网掩码"), QStringLiteral("工作模式"),
                                       QStringLiteral("端口数量"), QStringLiteral("固件版本"),
                                       QStringLiteral("物理地址")});
    const int widths[] = {110, 110, 110, 80, 70, 150, 130};
    for (int i = 0; i < 7; ++i) UI_ShowMusterDev->setColumnWidth(i, widths[i]);
    layout->addWidget(UI_ShowMusterDev, 1);
    layout->addWidget(buildPanel());
    setCentralWidget(central);

    FRowTimer.setSingleShot(true);
    FRowTimer.setInterval(0);
    connect(&FRowTimer, &QTimer::timeout, this, [this] { insertWaitingRows(); });

    UI_Showmuststate = new QLabel(this);
    UI_Showmuststate->setObjectName(QStringLiteral("UI_Showmuststate"));
    statusBar()->addWidget(UI_Showmuststate, 1);
    resize(860, 560);
}

ScannerWindow::~ScannerWindow() {
    // Before the list goes: no notice may arrive for a half-destroyed window.
    listener_->Stop();
}

void ScannerWindow::buildMenus() {
    act_search = new QAction(QStringLiteral("搜索设备"), this);
    act_search->setShortcut(QKeySequence(Qt::Key_F5));
    connect(act_search, &QAction::triggered, this, [this] { SearchDev(); });
    auto* actExit = new QAction(QStringLiteral("退出"), this);
    connect(actExit, &QAction::triggered, this, [this] { close(); });
    auto* actTelnet = new QAction(QStringLiteral("使用Telnet管理此设备"), this);
    connect(actTelnet, &QAction::triggered, this, [this] { ManByTelnet(); });
    auto* actApply = new QAction(QStringLiteral("应用选择的设备"), this);
    connect(actApply, &QAction::triggered, this, [this] { ApplySelectedDev(); });

    QMenu* search = menuBar()->addMenu(QStringLiteral("搜索设备"));
    search->addAction(act_search);
    search->addSeparator();
    search->addAction(actExit);
    QMenu* manage = menuBar()->addMenu(QStringLiteral("管理"));
    manage->addAction(actTelnet);
    menuBar()->addAction(actApply);
}

QWidget* ScannerWindow::buildPanel() {
    auto* panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    auto* outer = new QVBoxLayout(panel);
    auto* hint =
        new QLabel(QStringLiteral("在此为设备设置一个新IP、子网掩码、网关、标识（可为中文）等内容。"
                                  "设备IP地址与电脑在同一网段才可访问。"),
                   panel);
    hint->setWordWrap(true);
    outer->addWidget(hint);

    cfg_ip = new QComboBox(panel);
    cfg_ip->setObjectName(QStringLiteral("cfg_ip"));
    cfg_ip->setEditable(true);
    cfg_ip->addItems({QStringLiteral("192.168.0.252"), QStringLiteral("192.168.192.100")});
    cfg_ip->setEditText(QStringLiteral("192.168.1.252"));
    cfg_mask = new QLineEdit(QStringLiteral("255.255.255.0"), panel);
    cfg_mask->setObjectName(QStringLiteral("cfg_mask"));
    cfg_gateway = new QLineEdit(panel);
    cfg_gateway->setObjectName(QStringLiteral("cfg_gateway"));
    cfg_hostname = new QLineEdit(QStringLiteral("ServerID"), panel);
    cfg_hostname->setObjectName(QStringLiteral("cfg_hostname"));
    cfg_hostname->setMaxLength(8);
    cfg_cfgpwd = new QLineEdit(QStringLiteral("tovex"), panel);
    cfg_cfgpwd->setObjectName(QStringLiteral("cfg_cfgpwd"));
    cfg_cfgpwd->setMaxLength(8);
    cfg_cfgpwd->setEchoMode(QLineEdit::Password);

    // Two columns of inputs, the buttons on the right.
    auto* row = new QHBoxLayout;
    auto* left = new QFormLayout;
    left->addRow(QStringLiteral("IP地址："), cfg_ip);
    left->addRow(QStringLiteral("子网掩码："), cfg_mask);
    left->addRow(QStringLiteral("网关："), cfg_gateway);
    auto* right = new QFormLayout;
    right->addRow(QStringLiteral("设备标识："), cfg_hostname);
    right->addRow(QStringLiteral("口令："), cfg_cfgpwd);
    auto* buttons = new QVBoxLayout;
    btn_setparams = new QPushButton(QStringLiteral("修改设备网络参数 "), panel);
    btn_setparams->setObjectName(QStringLiteral("btn_setparams"));
    btn_search = new QPushButton(QStringLiteral("搜索设备"), panel);
    btn_search->setObjectName(QStringLiteral("btn_search"));
    connect(btn_setparams, &QPushButton::clicked, this, [this] { SetNetParams(); });
    connect(btn_search, &QPushButton::clicked, act_search, &QAction::trigger);
    connect(act_search, &QAction::enabledChanged, btn_search, &QPushButton::setEnabled);
    buttons->addWidget(btn_setparams);
    buttons->addWidget(btn_search);
    buttons->addStretch();
    row->addLayout(left, 3);
    row->addSpacing(12);
    row->addLayout(right, 2);
    row->addSpacing(12);
    row->addLayout(buttons);
    outer->addLayout(row);
    return panel;
}

void ScannerWindow::initself() {
    FActMuster = am_none;
    listener_->Stop();
    FApplymod = 0;
}

bool ScannerWindow::listening() const {
    return listener_->active();
}

bool ScannerWindow::ensureListening() {
    if (listener_->active()) return true;
    if (!FEnMuster) return false;
    int port = kScannerDefaultListenPort;
    IniReadInteger(GLocalIni.get(), kSection, QStringLiteral("ScanDevPort"), true,
                   kScannerDefaultListenPort, port);
    // Not written when missing: the texts of a Chinese Windows are GBK.
    QString codePage;
    if (IniReadString(GLocalIni.get(), kSection, QStringLiteral("CodePage"), false, QString(),
                      codePage) &&
        !codePage.trimmed().isEmpty())
        FCodePage = codePage.trimmed().toLatin1();
    return listener_->Start(port);
}

bool ScannerWindow::StartListen() {
    if (!FEnMuster) return false;
    listener_->Stop();
    if (!ensureListening()) return false;
    SearchDev();
    return true;
}

void ScannerWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (e->spontaneous()) return;  // a restore from the task bar, not a show
    FActMuster = am_exit;
    if (!listener_->active()) StartListen();
    act_search->setEnabled(listener_->active());
}

void ScannerWindow::hideEvent(QHideEvent* e) {
    QMainWindow::hideEvent(e);
    if (e->spontaneous()) return;  // minimised
    listener_->Stop();
}

bool ScannerWindow::event(QEvent* e) {
    if (e->type() == DeviceScannerReplyEvent::eventType()) {
        AddDevice(static_cast<DeviceScannerReplyEvent*>(e)->datagram());
        return true;
    }
    return QMainWindow::event(e);
}

void ScannerWindow::ClearDevices() {
    UI_ShowMusterDev->clear();
    FListedMacs.clear();
    FWaitingRows.clear();
    FRowTimer.stop();
    FListFull = false;
}

void ScannerWindow::showCount() {
    QString text =
        FormatText(langText("msg_musterdevnum"), {UI_ShowMusterDev->topLevelItemCount()});
    if (FListFull)
        text +=
            QStringLiteral("  ") + FormatText(langText("msg_musterlistfull"), {kScannerListCap});
    UI_Showmuststate->setText(text);
}

void ScannerWindow::SearchDev() {
    ClearDevices();
    showCount();
    // Searching before the window was first shown (at start-up) listens already, so that
    // the answers are listed when the operator opens the window.
    if (!ensureListening()) return;
    QStringList locals;
    LocalIPList(locals);
    listener_->Search(locals);
}

void ScannerWindow::AddDevice(const QByteArray& datagram) {
    ScannerDatagram info;
    if (!MusterFromBytes(datagram, info) || info.msg_type != mmt_reply) return;
    if (FListFull) return;
    if (!FListedMacs.insert(DeviceScannerGate::MacKey(datagram)).second) return;
    FWaitingRows.push_back(datagram);
    if (int(FListedMacs.size()) >= kScannerListCap) {
        FListFull = true;
        listener_->SetListFull();
    }
    if (!FRowTimer.isActive()) FRowTimer.start();
}

void ScannerWindow::insertWaitingRows() {
    constexpr size_t kBatch = 128;
    const size_t n = std::min(kBatch, FWaitingRows.size());
    for (size_t i = 0; i < n; ++i) {
        ScannerDatagram info;
        MusterFromBytes(FWaitingRows[i], info);
        auto* item = new QTreeWidgetItem(MusterRowTexts(info, FCodePage.constData()));
        item->setData(0, kDatagramRole, FWaitingRows[i]);
        // Sorted by host name: the row goes after every row whose name is not greater.
        int lo = 0, hi = UI_ShowMusterDev->topLevelItemCount();
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (item->text(0) < UI_ShowMusterDev->topLevelItem(mid)->text(0))
                hi = mid;
            else
                lo = mid + 1;
        }
        UI_ShowMusterDev->insertTopLevelItem(lo, item);
    }
    FWaitingRows.erase(FWaitingRows.begin(), FWaitingRows.begin() + qsizetype(n));
    showCount();
    if (!FWaitingRows.empty()) FRowTimer.start();
}

QTreeWidgetItem* ScannerWindow::selectedRow() const {
    // The first selected row in list order, as the list's own selection reports it.
    for (int i = 0; i < UI_ShowMusterDev->topLevelItemCount(); ++i)
        if (UI_ShowMusterDev->topLevelItem(i)->isSelected())
            return UI_ShowMusterDev->topLevelItem(i);
    return nullptr;
}

void ScannerWindow::SetNetParams() {
    QTreeWidgetItem* row = selectedRow();
    if (!row) {
        ShowInfoMsg(langText("msg_pleaseselectdev"), kClassName);
        return;
    }
    const ScannerNetParams p{cfg_ip->currentText(), cfg_mask->text(), cfg_gateway->text(),
                             cfg_hostname->text(), cfg_cfgpwd->text()};
    const QString error = MusterCheckNetParams(p);
    if (!error.isEmpty()) {
        ShowInfoMsg(GetLangMsg(error), kClassName);
        return;
    }
    if (!AskYesNo(langText("msg_deviceneedrestyesno"), langText("fmt_normal_title"))) return;
    ScannerDatagram device;
    MusterFromBytes(row->data(0, kDatagramRole).toByteArray(), device);
    QByteArray request;
    if (!MusterSetParamsRequest(device.net_mac, p, request, FCodePage.constData())) return;
    // The request goes out from the listening socket: without it nothing is sent.
    if (!ensureListening()) {
        ShowInfoMsg(langText("msg_rconfignolisten"), kClassName);
        return;
    }
    QStringList locals;
    LocalIPList(locals);
    QString sendError;
    bool noAddress = false;
    if (!listener_->SendToBroadcasts(request, locals, &sendError, &noAddress)) {
        ShowInfoMsg(FormatText(langText("msg_rconfigsendfail"),
                               {noAddress ? langText("msg_rconfignonet") : sendError}),
                    kClassName);
        return;
    }
    ShowInfoMsg(langText("msg_rconfigokf5reload"), kClassName);
}

void ScannerWindow::ManByTelnet() {
    QTreeWidgetItem* row = selectedRow();
    if (!row) {
        ShowInfoMsg(langText("msg_pleaseselectdev"));
        return;
    }
    const QString args = QStringLiteral("%1 %2").arg(row->text(1)).arg(kTelnetPort);
    RunProgram(GProgramDirPrefix + QStringLiteral("parlin/parlino"), 1, args);
}

void ScannerWindow::ApplySelectedDev() {
    if (!selectedRow()) {
        ShowInfoMsg(langText("msg_pleaseselectdev"));
        return;
    }
    FActMuster = am_mapseldev;
    PostModuleNotice(FApplymod == 0 ? FMainFromHwd.data() : FCallFromHwd.data(), wm_mapseldev, 0,
                     0);
    close();
}

std::unique_ptr<ScannerWindow> CreateMusterw() {
    try {
        return std::make_unique<ScannerWindow>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

void StartMusterw(ScannerWindow* scanner, QObject* mainWindow) {
    if (!scanner) return;
    scanner->setMainFromHwd(mainWindow);
    scanner->initself();
    scanner->setEnMuster(true);
    scanner->SearchDev();
}

bool ShowMusterw(ScannerWindow* scanner) {
    if (!scanner) return false;
    try {
        scanner->setApplymod(0);
        scanner->show();
        scanner->raise();
        scanner->activateWindow();
        return true;
    } catch (const std::exception&) {
        ShowInfoMsg(langText("msg_cantstartmuster"));
        scanner->setEnMuster(false);
        return false;
    }
}
