/*
 * Builds the device scanner window and drives its searches. A DeviceScanner listener delivers each
 * UDP reply as a DeviceScannerReplyEvent, and event hands it to addDevice. addDevice drops
 * non-replies and repeated MACs and queues the datagram, then a zero-interval timer moves up to
 * 128 queued datagrams per turn into the list, sorted by host name. A real show starts listening
 * and a search, and a non-minimising hide stops listening. The panel's values are checked and
 * broadcast as a set-parameters request for the selected device. Each row keeps its raw datagram
 * in column 0.
 */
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
#include "modules/guinotices.h"
#include "platform/codepage.h"
#include "scanner/devicescanner.h"
#include "shell/appglobals.h"

namespace {
// The shown class name stays as it was; split so identifier renames leave it.
const QString kClassName = QStringLiteral(
    "T"
    "musterw");
// Section of the local ini file holding ScanDevPort and CodePage.
const QString kSection = QStringLiteral("ScanerCfg");
// Each row keeps its whole reply datagram under this role in column 0, so later commands parse the
// device again from it.
constexpr int kDatagramRole = Qt::UserRole;
// Port appended after the device's IP on the Telnet console's command line.
constexpr int kTelnetPort = 23;

QString LangText(const char* key) {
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
    uiShowMusterDev_ = new QTreeWidget(central);
    uiShowMusterDev_->setObjectName(QStringLiteral("UI_ShowMusterDev"));
    uiShowMusterDev_->setRootIsDecorated(false);
    uiShowMusterDev_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    uiShowMusterDev_->setSelectionBehavior(QAbstractItemView::SelectRows);
    uiShowMusterDev_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    uiShowMusterDev_->setHeaderLabels({QStringLiteral("主机名"), QStringLiteral("IP地址"),
                                       QStringLiteral("子网掩码"), QStringLiteral("工作模式"),
                                       QStringLiteral("端口数量"), QStringLiteral("固件版本"),
                                       QStringLiteral("物理地址")});
    const int widths[] = {110, 110, 110, 80, 70, 150, 130};
    for (int i = 0; i < 7; ++i) uiShowMusterDev_->setColumnWidth(i, widths[i]);
    layout->addWidget(uiShowMusterDev_, 1);
    layout->addWidget(buildPanel());
    setCentralWidget(central);

    rowTimer_.setSingleShot(true);
    // Single-shot with interval 0: the batch runs on the next event loop turn, and
    // insertWaitingRows restarts it while rows remain.
    rowTimer_.setInterval(0);
    connect(&rowTimer_, &QTimer::timeout, this, [this] { insertWaitingRows(); });

    uiShowmuststate_ = new QLabel(this);
    uiShowmuststate_->setObjectName(QStringLiteral("UI_Showmuststate"));
    statusBar()->addWidget(uiShowmuststate_, 1);
    resize(860, 560);
}

ScannerWindow::~ScannerWindow() {
    // Before the list goes: no notice may arrive for a half-destroyed window.
    listener_->stop();
}

void ScannerWindow::buildMenus() {
    actSearch_ = new QAction(QStringLiteral("搜索设备"), this);
    actSearch_->setShortcut(QKeySequence(Qt::Key_F5));
    connect(actSearch_, &QAction::triggered, this, [this] { searchDev(); });
    auto* actExit = new QAction(QStringLiteral("退出"), this);
    connect(actExit, &QAction::triggered, this, [this] { close(); });
    auto* actTelnet = new QAction(QStringLiteral("使用Telnet管理此设备"), this);
    connect(actTelnet, &QAction::triggered, this, [this] { manByTelnet(); });
    auto* actApply = new QAction(QStringLiteral("应用选择的设备"), this);
    connect(actApply, &QAction::triggered, this, [this] { applySelectedDev(); });

    QMenu* search = menuBar()->addMenu(QStringLiteral("搜索设备"));
    search->addAction(actSearch_);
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

    cfgIp_ = new QComboBox(panel);
    cfgIp_->setObjectName(QStringLiteral("cfg_ip"));
    cfgIp_->setEditable(true);
    cfgIp_->addItems({QStringLiteral("192.168.0.252"), QStringLiteral("192.168.192.100")});
    cfgIp_->setEditText(QStringLiteral("192.168.1.252"));
    cfgMask_ = new QLineEdit(QStringLiteral("255.255.255.0"), panel);
    cfgMask_->setObjectName(QStringLiteral("cfg_mask"));
    cfgGateway_ = new QLineEdit(panel);
    cfgGateway_->setObjectName(QStringLiteral("cfg_gateway"));
    cfgHostname_ = new QLineEdit(QStringLiteral("ServerID"), panel);
    cfgHostname_->setObjectName(QStringLiteral("cfg_hostname"));
    // Device name and password inputs each accept at most 8 characters.
    cfgHostname_->setMaxLength(8);
    cfgCfgpwd_ = new QLineEdit(QStringLiteral("tovex"), panel);
    cfgCfgpwd_->setObjectName(QStringLiteral("cfg_cfgpwd"));
    cfgCfgpwd_->setMaxLength(8);
    cfgCfgpwd_->setEchoMode(QLineEdit::Password);

    // Two columns of inputs, the buttons on the right.
    auto* row = new QHBoxLayout;
    auto* left = new QFormLayout;
    left->addRow(QStringLiteral("IP地址："), cfgIp_);
    left->addRow(QStringLiteral("子网掩码："), cfgMask_);
    left->addRow(QStringLiteral("网关："), cfgGateway_);
    auto* right = new QFormLayout;
    right->addRow(QStringLiteral("设备标识："), cfgHostname_);
    right->addRow(QStringLiteral("口令："), cfgCfgpwd_);
    auto* buttons = new QVBoxLayout;
    btnSetparams_ = new QPushButton(QStringLiteral("修改设备网络参数 "), panel);
    btnSetparams_->setObjectName(QStringLiteral("btn_setparams"));
    btnSearch_ = new QPushButton(QStringLiteral("搜索设备"), panel);
    btnSearch_->setObjectName(QStringLiteral("btn_search"));
    connect(btnSetparams_, &QPushButton::clicked, this, [this] { setNetParams(); });
    // The button triggers the search action and follows its enabled state, so disabling actSearch_
    // disables the button too.
    connect(btnSearch_, &QPushButton::clicked, actSearch_, &QAction::trigger);
    connect(actSearch_, &QAction::enabledChanged, btnSearch_, &QPushButton::setEnabled);
    buttons->addWidget(btnSetparams_);
    buttons->addWidget(btnSearch_);
    buttons->addStretch();
    row->addLayout(left, 3);
    row->addSpacing(12);
    row->addLayout(right, 2);
    row->addSpacing(12);
    row->addLayout(buttons);
    outer->addLayout(row);
    return panel;
}

void ScannerWindow::initialize() {
    // Back to the state before any show: no pending action, not listening, and notices routed to
    // the main window.
    actMuster_ = AmNone;
    listener_->stop();
    applymod_ = 0;
}

bool ScannerWindow::listening() const {
    return listener_->active();
}

// Already listening counts as success without rereading settings. Otherwise it needs enMuster_,
// takes the port from ScanDevPort with kScannerDefaultListenPort as default, and replaces
// codePage_ only with a non-blank CodePage value. It returns whether the listener started.
bool ScannerWindow::ensureListening() {
    if (listener_->active()) return true;
    if (!enMuster_) return false;
    int port = kScannerDefaultListenPort;
    IniReadInteger(gLocalIni.get(), kSection, QStringLiteral("ScanDevPort"), true,
                   kScannerDefaultListenPort, port);
    // Not written when missing: the texts of a Chinese Windows are GBK.
    QString codePage;
    if (IniReadString(gLocalIni.get(), kSection, QStringLiteral("CodePage"), false, QString(),
                      codePage) &&
        !codePage.trimmed().isEmpty())
        codePage_ = codePage.trimmed().toLatin1();
    return listener_->start(port);
}

bool ScannerWindow::startListen() {
    if (!enMuster_) return false;
    // Stopping first makes ensureListening start afresh with the current ini port and code page.
    listener_->stop();
    if (!ensureListening()) return false;
    searchDev();
    return true;
}

void ScannerWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (e->spontaneous()) return;  // a restore from the task bar, not a show
    // Each real show marks the exit action and starts listening if needed; the search entries are
    // enabled only while listening.
    actMuster_ = AmExit;
    if (!listener_->active()) startListen();
    actSearch_->setEnabled(listener_->active());
}

void ScannerWindow::hideEvent(QHideEvent* e) {
    QMainWindow::hideEvent(e);
    if (e->spontaneous()) return;  // minimised
    // A close or programmatic hide stops listening, including the close in applySelectedDev.
    listener_->stop();
}

bool ScannerWindow::event(QEvent* e) {
    // Reply events are consumed here; every other event goes to the main window's handler.
    if (e->type() == DeviceScannerReplyEvent::eventType()) {
        addDevice(static_cast<DeviceScannerReplyEvent*>(e)->datagram());
        return true;
    }
    return QMainWindow::event(e);
}

// Clears the list, MAC set, queue and pending timer together and lifts the cap, so a search
// restarts from empty.
void ScannerWindow::clearDevices() {
    uiShowMusterDev_->clear();
    listedMacs_.clear();
    waitingRows_.clear();
    rowTimer_.stop();
    listFull_ = false;
}

void ScannerWindow::showCount() {
    // Counts only rows already in the list; queued replies are counted once inserted.
    QString text =
        FormatText(LangText("msg_musterdevnum"), {uiShowMusterDev_->topLevelItemCount()});
    if (listFull_)
        text +=
            QStringLiteral("  ") + FormatText(LangText("msg_musterlistfull"), {kScannerListCap});
    uiShowmuststate_->setText(text);
}

void ScannerWindow::searchDev() {
    // The list is cleared and shows its count even when listening then fails and no search is
    // sent.
    clearDevices();
    showCount();
    // Searching before the window was first shown (at start-up) listens already, so that
    // the answers are listed when the operator opens the window.
    if (!ensureListening()) return;
    QStringList locals;
    LocalIPList(locals);
    listener_->search(locals);
}

void ScannerWindow::addDevice(const QByteArray& datagram) {
    ScannerDatagram info;
    // Datagrams that fail to parse, and any message type other than a reply, are ignored.
    if (!MusterFromBytes(datagram, info) || info.msgType != MmtReply) return;
    if (listFull_) return;
    // The key comes from the datagram's MAC, so a device answering twice is queued once.
    if (!listedMacs_.insert(DeviceScannerGate::macKey(datagram)).second) return;
    waitingRows_.push_back(datagram);
    // The cap counts queued as well as listed devices; reaching it ends listing and tells the
    // listener.
    if (int(listedMacs_.size()) >= kScannerListCap) {
        listFull_ = true;
        listener_->setListFull();
    }
    // During a burst the timer is started once, and later replies join the same queue.
    if (!rowTimer_.isActive()) rowTimer_.start();
}

void ScannerWindow::insertWaitingRows() {
    constexpr size_t kBatch = 128;
    // At most 128 rows per turn: 300 queued replies go in as 128, 128 and 44 over three turns.
    const size_t n = std::min(kBatch, waitingRows_.size());
    for (size_t i = 0; i < n; ++i) {
        ScannerDatagram info;
        MusterFromBytes(waitingRows_[i], info);
        auto* item = new QTreeWidgetItem(MusterRowTexts(info, codePage_.constData()));
        item->setData(0, kDatagramRole, waitingRows_[i]);
        // Sorted by host name: the row goes after every row whose name is not greater.
        int lo = 0, hi = uiShowMusterDev_->topLevelItemCount();
        // Upper-bound binary search on column 0 with QString <: with names A, B, B a new B gets
        // index 3, so equal names keep arrival order.
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (item->text(0) < uiShowMusterDev_->topLevelItem(mid)->text(0))
                hi = mid;
            else
                lo = mid + 1;
        }
        uiShowMusterDev_->insertTopLevelItem(lo, item);
    }
    // Only the inserted front is removed; the rest waits for the restarted timer.
    waitingRows_.erase(waitingRows_.begin(), waitingRows_.begin() + qsizetype(n));
    showCount();
    if (!waitingRows_.empty()) rowTimer_.start();
}

QTreeWidgetItem* ScannerWindow::selectedRow() const {
    // The first selected row in list order, as the list's own selection reports it.
    for (int i = 0; i < uiShowMusterDev_->topLevelItemCount(); ++i)
        if (uiShowMusterDev_->topLevelItem(i)->isSelected())
            return uiShowMusterDev_->topLevelItem(i);
    return nullptr;
}

// Checks in turn: a selected row, then the panel values, where MusterCheckNetParams returns a
// message key that is empty when valid, then the operator's confirmation. It then builds the
// request from the selected row's MAC. A failed check shows a message, while a failed request
// build just returns.
void ScannerWindow::setNetParams() {
    QTreeWidgetItem* row = selectedRow();
    if (!row) {
        ShowInfoMsg(LangText("msg_pleaseselectdev"), kClassName);
        return;
    }
    const ScannerNetParams p{cfgIp_->currentText(), cfgMask_->text(), cfgGateway_->text(),
                             cfgHostname_->text(), cfgCfgpwd_->text()};
    const QString error = MusterCheckNetParams(p);
    if (!error.isEmpty()) {
        ShowInfoMsg(GetLangMsg(error), kClassName);
        return;
    }
    if (!AskYesNo(LangText("msg_deviceneedrestyesno"), LangText("fmt_normal_title"))) return;
    ScannerDatagram device;
    MusterFromBytes(row->data(0, kDatagramRole).toByteArray(), device);
    QByteArray request;
    if (!MusterSetParamsRequest(device.netMac, p, request, codePage_.constData())) return;
    // The request goes out from the listening socket: without it nothing is sent.
    if (!ensureListening()) {
        ShowInfoMsg(LangText("msg_rconfignolisten"), kClassName);
        return;
    }
    QStringList locals;
    LocalIPList(locals);
    QString sendError;
    bool noAddress = false;
    // The request goes to the broadcast addresses of the local IPs; with no usable address the
    // no-network text replaces the send error.
    if (!listener_->sendToBroadcasts(request, locals, &sendError, &noAddress)) {
        ShowInfoMsg(FormatText(LangText("msg_rconfigsendfail"),
                               {noAddress ? LangText("msg_rconfignonet") : sendError}),
                    kClassName);
        return;
    }
    ShowInfoMsg(LangText("msg_rconfigokf5reload"), kClassName);
}

void ScannerWindow::manByTelnet() {
    QTreeWidgetItem* row = selectedRow();
    if (!row) {
        ShowInfoMsg(LangText("msg_pleaseselectdev"));
        return;
    }
    // The console gets the IP from column 1 and port 23, separated by a space.
    const QString args = QStringLiteral("%1 %2").arg(row->text(1)).arg(kTelnetPort);
    RunProgram(gProgramDirPrefix + QStringLiteral("parlin/parlino"), 1, args);
}

void ScannerWindow::applySelectedDev() {
    if (!selectedRow()) {
        ShowInfoMsg(LangText("msg_pleaseselectdev"));
        return;
    }
    actMuster_ = AmMapseldev;
    // Applymod 0 sends the notice to the main window and any other value to the caller; close then
    // hides the window and stops listening.
    PostGuiNotice(applymod_ == 0 ? mainFromHwd_.data() : callFromHwd_.data(),
                  std::make_unique<GuiNoticeEvent>(GuiNotice::ApplySelectedDevice));
    close();
}

// Any std::exception thrown during construction yields null.
std::unique_ptr<ScannerWindow> CreateMusterw() {
    try {
        return std::make_unique<ScannerWindow>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

void StartMusterw(ScannerWindow* scanner, QObject* mainWindow) {
    if (!scanner) return;
    // initialize stops the listener and resets state, and ensureListening refuses until enMuster_
    // is set, so the first search must come after both.
    scanner->setMainFromHwd(mainWindow);
    scanner->initialize();
    scanner->setEnMuster(true);
    scanner->searchDev();
}

bool ShowMusterw(ScannerWindow* scanner) {
    if (!scanner) return false;
    try {
        // Applymod 0 routes a later apply to the main window; show runs showEvent, which starts
        // listening and a search when not yet listening.
        scanner->setApplymod(0);
        scanner->show();
        scanner->raise();
        scanner->activateWindow();
        return true;
    } catch (const std::exception&) {
        ShowInfoMsg(LangText("msg_cantstartmuster"));
        scanner->setEnMuster(false);
        return false;
    }
}
