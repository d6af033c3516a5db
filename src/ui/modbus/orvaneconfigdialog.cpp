/*
 * Edits the text configuration of one Modbus gateway module in a tabbed modal dialog. execute
 * builds the dialog, and edit parses the caller's lines into info_ and fills the controls. The
 * authentication page opens the module's records alongside. On "确定", accept reads and checks the
 * controls, posts the authentication grid, and only then writes the configuration back into the
 * same lines. readControls starts from the loaded configuration, so values without a control
 * survive. checkPorts refuses duplicate ports and ports that another listener already holds,
 * skipping those the running module owns. Every refusal goes through refuse, which brings the
 * offending control into view.
 */
#include "ui/modbus/orvaneconfigdialog.h"

#include <algorithm>
#include <climits>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "gateways/modbus/listenprobe.h"
#include "gateways/modbus/modbusgatewaymodule.h"
#include "link/handshake.h"
#include "ui/formwidgets.h"
#include "ui/modbus/orvauthpage.h"

namespace {

// The shown class name stays as it was; split so identifier renames leave it.
const QString kSender = QStringLiteral(
    "T"
    "cfgorvanew");
const QString kAnyAddress = QStringLiteral("0.0.0.0");
// Port names in the operator's messages: the captions of their controls.
const QString kSlavePortName = QStringLiteral("下位机监听端口");
const QString kMasterPortName = QStringLiteral("Modbus TCP协议监听端口");
const QString kRtuPortName = QStringLiteral("Modbus RTU协议监听端口");

// Looks up the operator message text for a key such as "msg_orvportinvalid".
QString Lang(const char* key) {
    return GetLangMsg(QLatin1String(key));
}

// Puts a right-aligned form at the top of a vertical layout owned by page and returns the form for
// the caller's rows. Fields keep their size hint instead of stretching across the tab.
QFormLayout* FormLayout(QWidget* page) {
    auto* f = new QFormLayout();
    f->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    f->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    f->setHorizontalSpacing(10);
    f->setVerticalSpacing(8);
    auto* v = new QVBoxLayout(page);
    v->addLayout(f);
    return f;
}

// The KeepALive settings: shown for the operator, neither loaded nor stored.
QGroupBox* KeepAliveGroup(QWidget* parent, const char* name) {
    // Each call builds its own group, so the slave and master communication pages get separate
    // controls under the given object name. Both spin boxes allow 0..60000 and start at 1000 and
    // 3000.
    auto* g = new QGroupBox(QStringLiteral("KeepALive"), parent);
    g->setObjectName(QLatin1String(name));
    auto* f = new QFormLayout(g);
    f->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    f->addRow(new QCheckBox(QStringLiteral("启用KeepALive"), g));
    QSpinBox* rate = FormSpinBox(g, "seKeepAliveRate", 0, 60000);
    rate->setValue(1000);
    f->addRow(QStringLiteral("发包频率（毫秒）："), rate);
    QSpinBox* tmo = FormSpinBox(g, "seKeepAliveTmo", 0, 60000);
    tmo->setValue(3000);
    f->addRow(QStringLiteral("响应超时（毫秒）："), tmo);
    return g;
}

}  // namespace

// The build order fixes the tab order: slave port, slave communication, master port, master
// communication, authentication, then the hidden serial sync tab. Tab 0 is the one shown first.
OrvaneConfigDialog::OrvaneConfigDialog(ModbusGatewayModule& module, QWidget* parent)
    : QDialog(parent), module_(module) {
    setObjectName(QStringLiteral("cfgorvanew"));
    setWindowTitle(QStringLiteral("配置数据转发模块基本参数"));
    auto* outer = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("pages"));
    outer->addWidget(pages_, 1);
    buildSlavePortPage();
    buildSlaveCommPage();
    buildMasterPortPage();
    buildMasterCommPage();
    // The page stays empty here; edit opens its records once the main id has been parsed from the
    // lines.
    authPage_ = new TOrvAuthPage(pages_);
    authPage_->setObjectName(QStringLiteral("pgAuth"));
    pages_->addTab(authPage_, QStringLiteral("主机鉴权"));
    buildSerialSyncPage();

    outer->addWidget(FormOkCancelButtons(this));
    pages_->setCurrentIndex(0);
}

OrvaneConfigDialog::~OrvaneConfigDialog() = default;

void OrvaneConfigDialog::buildSlavePortPage() {
    auto* page = new QWidget(pages_);
    page->setObjectName(QStringLiteral("pgSlavePort"));
    QFormLayout* f = FormLayout(page);
    cbSlaveListIP_ = FormAddressBox(page, "cbSlaveListIP");
    f->addRow(QStringLiteral("下位机监听IP："), cbSlaveListIP_);
    // The spin box accepts up to 65536. readPort refuses that value when the dialog is confirmed,
    // because it only passes 1..65535.
    seSlaveListPort_ = FormSpinBox(page, "seSlaveListPort", 1, 65536);
    f->addRow(QStringLiteral("下位机监听端口："), seSlaveListPort_);
    cbIDAuth_ =
        FormComboBox(page, "cbIDAuth", {QStringLiteral("不做限制"), QStringLiteral("需要注册")});
    f->addRow(QStringLiteral("下位机身份认证："), cbIDAuth_);
    // Any non-negative int is accepted; the label beside it says 0 means no limit.
    seSlaveGRP_ = FormSpinBox(page, "seSlaveGRP", 0, INT_MAX);
    auto* grp = new QHBoxLayout();
    grp->setSpacing(10);
    grp->addWidget(seSlaveGRP_);
    grp->addWidget(new QLabel(QStringLiteral("0为无限制"), page));
    grp->addStretch(1);
    f->addRow(QStringLiteral("业务组编号："), grp);
    cbSlaveSersh_ = FormComboBox(
        page, "cbSlaveSersh", {QStringLiteral("禁用"), QStringLiteral("启用，两端密钥必须相同。")});
    f->addRow(QStringLiteral("下位机加密握手："), cbSlaveSersh_);
    edSlaveSershKey_ = new QLineEdit(page);
    edSlaveSershKey_->setObjectName(QStringLiteral("edSlaveSershKey"));
    // At most 16 hexadecimal digits, two per byte for the 8 bytes of the caption. The validator
    // blocks other characters while typing. HandshakeKeyFromFormText decides on confirmation
    // whether the text makes a key.
    edSlaveSershKey_->setMaxLength(16);
    edSlaveSershKey_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,16}")), edSlaveSershKey_));
    // Wide enough for 18 'D' characters, two more than the longest key.
    edSlaveSershKey_->setMinimumWidth(
        edSlaveSershKey_->fontMetrics().horizontalAdvance(QStringLiteral("DDDDDDDDDDDDDDDDDD")));
    f->addRow(QStringLiteral("加密密钥（8个字节）："), edSlaveSershKey_);
    seSlaveSershtmo_ = FormSpinBox(page, "seSlaveSershtmo", 1, 65536);
    f->addRow(QStringLiteral("加密握手超时（毫秒）："), seSlaveSershtmo_);
    pages_->addTab(page, QStringLiteral("下位机口参数"));
}

void OrvaneConfigDialog::buildSlaveCommPage() {
    auto* page = new QWidget(pages_);
    page->setObjectName(QStringLiteral("pgSlaveComm"));
    QFormLayout* f = FormLayout(page);
    seSlavetmo_ = FormSpinBox(page, "seSlavetmo", 0, 60000);
    f->addRow(QStringLiteral("在下位机无应答达到此次数时，中断连接："), seSlavetmo_);
    seSlaveResptmo_ = FormSpinBox(page, "seSlaveResptmo", 0, 60000);
    f->addRow(QStringLiteral("下位机读功能码应答超时（毫秒）："), seSlaveResptmo_);
    seSlaveWFidResptmo_ = FormSpinBox(page, "seSlaveWFidResptmo", 0, 60000);
    f->addRow(QStringLiteral("下位机写功能码应答超时（毫秒）："), seSlaveWFidResptmo_);
    seSlavePollMax_ = FormSpinBox(page, "seSlavePollMax", 1, 100000);
    f->addRow(QStringLiteral("轮询列表最多读请求数："), seSlavePollMax_);
    seSlavePollIdle_ = FormSpinBox(page, "seSlavePollIdle", 0, 86400);
    f->addRow(QStringLiteral("读请求无主机读取时移出（秒，0为不移出）："), seSlavePollIdle_);
    f->addRow(KeepAliveGroup(page, "gbSlaveKeepAlive"));
    pages_->addTab(page, QStringLiteral("下位机通讯参数"));
}

void OrvaneConfigDialog::buildMasterPortPage() {
    auto* page = new QWidget(pages_);
    page->setObjectName(QStringLiteral("pgMasterPort"));
    QFormLayout* f = FormLayout(page);
    cbMasterListIP_ = FormAddressBox(page, "cbMasterListIP");
    f->addRow(QStringLiteral("监听IP："), cbMasterListIP_);
    seMasterListPort_ = FormSpinBox(page, "seMasterListPort", 1, 65536);
    f->addRow(QStringLiteral("Modbus TCP协议监听端口："), seMasterListPort_);
    cbMasterAuth_ =
        FormComboBox(page, "cbMasterAuth",
                     {QStringLiteral("不鉴权"), QStringLiteral("对每个TCP/IP连接进行鉴权")});
    f->addRow(QStringLiteral("主机鉴权方式："), cbMasterAuth_);
    cbMasterENRTU_ =
        FormComboBox(page, "cbMasterENRTU", {QStringLiteral("禁用"), QStringLiteral("启用")});
    f->addRow(QStringLiteral("是否启用Modbus RTU协议："), cbMasterENRTU_);
    seMasterRTUPort_ = FormSpinBox(page, "seMasterRTUPort", 1, 65536);
    f->addRow(QStringLiteral("Modbus RTU协议监听端口："), seMasterRTUPort_);
    edOrvaneMemo_ = new QLineEdit(page);
    edOrvaneMemo_->setObjectName(QStringLiteral("edOrvaneMemo"));
    edOrvaneMemo_->setMinimumWidth(260);
    f->addRow(QStringLiteral("名称（可用于检索）："), edOrvaneMemo_);
    // One forwarding scheme and a stored-only protocol selector: kept, not shown.
    cbTransMode_ = FormComboBox(page, "cbTransMode", {QStringLiteral("自学习多主机通讯")});
    f->addRow(QStringLiteral("转发方案："), cbTransMode_);
    // Hidden rows still round-trip: loadControls sets them and readControls reads them back, so
    // stored transMode and masterProt pass through unchanged.
    f->setRowVisible(cbTransMode_, false);
    cbMasterProt_ = FormComboBox(page, "cbMasterProt",
                                 {QStringLiteral("Modbus TCP"), QStringLiteral("Modbus RTU")});
    f->addRow(QString(), cbMasterProt_);
    f->setRowVisible(cbMasterProt_, false);
    // The RTU port only matters while the RTU server is enabled.
    connect(cbMasterENRTU_, &QComboBox::currentIndexChanged, this,
            [this](int i) { seMasterRTUPort_->setEnabled(i == 1); });
    pages_->addTab(page, QStringLiteral("主机端口参数"));
}

void OrvaneConfigDialog::buildMasterCommPage() {
    auto* page = new QWidget(pages_);
    page->setObjectName(QStringLiteral("pgMasterComm"));
    QFormLayout* f = FormLayout(page);
    seMastertmo_ = FormSpinBox(page, "seMastertmo", 0, 60000);
    f->addRow(QStringLiteral("接收主机数据超时（毫秒）："), seMastertmo_);
    seMastertmoCntDisc_ = FormSpinBox(page, "seMastertmoCntDisc", 0, 60000);
    f->addRow(QStringLiteral("在达到此超时次数时，中断与主机连接："), seMastertmoCntDisc_);
    seMasterPollMax_ = FormSpinBox(page, "seMasterPollMax", 0, 100000);
    f->addRow(QStringLiteral("每个主机连接最多新增读请求数（0为仅受轮询列表限制）："),
              seMasterPollMax_);
    ckMasterMissWait_ = new QCheckBox(
        QStringLiteral("未缓存的读请求等待下位机应答（最长为接收主机数据超时）"), page);
    ckMasterMissWait_->setObjectName(QStringLiteral("ckMasterMissWait"));
    f->addRow(QString(), ckMasterMissWait_);
    f->addRow(KeepAliveGroup(page, "gbMasterKeepAlive"));
    pages_->addTab(page, QStringLiteral("主机通讯参数"));
}

void OrvaneConfigDialog::buildSerialSyncPage() {
    auto* page = new QWidget(pages_);
    page->setObjectName(QStringLiteral("pgSerialSync"));
    // The tab is added and then hidden, so it takes the last index but is never shown; it holds no
    // controls.
    const int i = pages_->addTab(page, QStringLiteral("虚拟串口参数同步"));
    pages_->setTabVisible(i, false);
}

// The pointer is kept until accept writes through it, so lines must outlive the dialog's run, as
// execute guarantees.
void OrvaneConfigDialog::edit(QStringList& lines) {
    target_ = &lines;
    // Reset first so a second edit starts from defaults, not from the previous text's values.
    info_ = ModbusGatewayConfig{};
    // A text that stops early still sets the controls from what it holds.
    ParseOrvaneCfg(lines, info_, DefaultHandshakeKey());
    loadControls();
    // Records are read for the parsed main id with the module's database settings. open shows its
    // reason in place of the grid when it cannot open them.
    authPage_->open(module_.moduleConnection().settings(), info_.mainid);
}

void OrvaneConfigDialog::loadControls() {
    const ModbusGatewayConfig& c = info_;
    // findText gives -1 when the stored address is not among the choices, which clears the
    // selection. readControls then refuses confirmation until an address is picked.
    cbSlaveListIP_->setCurrentIndex(cbSlaveListIP_->findText(c.slaveListIp));
    seSlaveListPort_->setValue(c.slaveListPort);
    FormSetIndex(cbIDAuth_, static_cast<int>(c.idAuth));
    seSlaveGRP_->setValue(c.slaveGrp);
    FormSetIndex(cbSlaveSersh_, c.slaveSersh);
    edSlaveSershKey_->setText(HandshakeKeyText(c.slaveSerSHkey));
    seSlaveSershtmo_->setValue(c.slaveSershtmo);
    seSlavetmo_->setValue(c.slavetmo);
    seSlaveResptmo_->setValue(c.slaveResptmo);
    seSlaveWFidResptmo_->setValue(c.slaveWFidResptmo);
    seSlavePollMax_->setValue(c.slavePollMax);
    seSlavePollIdle_->setValue(c.slavePollIdle);
    seMasterPollMax_->setValue(c.masterPollMax);
    ckMasterMissWait_->setChecked(c.masterMissWait);
    cbMasterListIP_->setCurrentIndex(cbMasterListIP_->findText(c.masterListIp));
    seMasterListPort_->setValue(c.masterListPort);
    FormSetIndex(cbMasterAuth_, static_cast<int>(c.masterAuth));
    FormSetIndex(cbMasterENRTU_, static_cast<int>(c.masterEnrtu));
    seMasterRTUPort_->setValue(c.masterRtuPort);
    // Set directly as well, because the combo box's currentIndexChanged handler only runs when the
    // index actually changes.
    seMasterRTUPort_->setEnabled(c.masterEnrtu == RtuMasterPort::Enabled);
    edOrvaneMemo_->setText(c.orvaneMemo);
    FormSetIndex(cbTransMode_, c.transMode);
    FormSetIndex(cbMasterProt_, c.masterProt);
    seMastertmo_->setValue(c.mastertmo);
    seMastertmoCntDisc_->setValue(c.mastertmoCntDisc);
}

// Every page is tested, so the tab holding w becomes current even when w sits inside a group box.
void OrvaneConfigDialog::refuse(QWidget* w, const QString& text, const QString& detail) {
    for (int i = 0; i < pages_->count(); ++i)
        if (pages_->widget(i)->isAncestorOf(w)) pages_->setCurrentIndex(i);
    w->setFocus();
    ShowErrorMsg(text, detail, kSender);
}

// The trimmed clean text is parsed and only 1..65535 passes. For example 65536, which the spin
// boxes allow, is refused with a message naming the port's caption and the text.
bool OrvaneConfigDialog::readPort(QSpinBox* spin, const QString& name, int& port) {
    const QString text = spin->cleanText().trimmed();
    bool ok = false;
    port = text.toInt(&ok);
    if (ok && port >= 1 && port <= 65535) return true;
    refuse(spin, FormatText(Lang("msg_orvportinvalid"), {name, text}));
    return false;
}

bool OrvaneConfigDialog::readControls(ModbusGatewayConfig& out) {
    // Copying the loaded configuration keeps fields without a control, such as the main and parent
    // id. It also supplies each FormIndexOr with its fallback.
    ModbusGatewayConfig c = info_;
    // Checks run in this order and stop at the first refusal: addresses, key, ports, then
    // checkPorts.
    if (cbSlaveListIP_->currentIndex() < 0) {
        refuse(cbSlaveListIP_, Lang("msg_orvselslaveip"));
        return false;
    }
    if (cbMasterListIP_->currentIndex() < 0) {
        refuse(cbMasterListIP_, Lang("msg_orvselmasterip"));
        return false;
    }
    c.slaveListIp = cbSlaveListIP_->currentText();
    c.masterListIp = cbMasterListIP_->currentText();
    if (!HandshakeKeyFromFormText(edSlaveSershKey_->text(), c.slaveSerSHkey)) {
        refuse(edSlaveSershKey_, Lang("msg_serkeymust8byte"));
        return false;
    }
    if (!readPort(seSlaveListPort_, kSlavePortName, c.slaveListPort) ||
        !readPort(seMasterListPort_, kMasterPortName, c.masterListPort))
        return false;
    c.masterEnrtu = static_cast<RtuMasterPort>(
        FormIndexOr(cbMasterENRTU_, static_cast<int>(info_.masterEnrtu)));
    // While the RTU server is disabled its port is kept as shown, without a range check, and
    // checkPorts neither compares nor probes it.
    if (c.masterEnrtu == RtuMasterPort::Enabled) {
        if (!readPort(seMasterRTUPort_, kRtuPortName, c.masterRtuPort)) return false;
    } else {
        c.masterRtuPort = seMasterRTUPort_->value();
    }
    c.idAuth =
        static_cast<DeviceIdentityCheck>(FormIndexOr(cbIDAuth_, static_cast<int>(info_.idAuth)));
    c.slaveGrp = seSlaveGRP_->value();
    c.slaveSersh = FormIndexOr(cbSlaveSersh_, info_.slaveSersh);
    c.slaveSershtmo = seSlaveSershtmo_->value();
    c.slavetmo = seSlavetmo_->value();
    c.slaveResptmo = seSlaveResptmo_->value();
    c.slaveWFidResptmo = seSlaveWFidResptmo_->value();
    c.slavePollMax = seSlavePollMax_->value();
    c.slavePollIdle = seSlavePollIdle_->value();
    c.masterPollMax = seMasterPollMax_->value();
    c.masterMissWait = ckMasterMissWait_->isChecked();
    c.masterAuth =
        static_cast<MasterAuthMode>(FormIndexOr(cbMasterAuth_, static_cast<int>(info_.masterAuth)));
    c.orvaneMemo = edOrvaneMemo_->text();
    c.transMode = FormIndexOr(cbTransMode_, info_.transMode);
    c.masterProt = FormIndexOr(cbMasterProt_, info_.masterProt);
    c.mastertmo = seMastertmo_->value();
    c.mastertmoCntDisc = seMastertmoCntDisc_->value();
    if (!checkPorts(c)) return false;
    // out is assigned only here, so a refused read leaves the caller's value unchanged.
    out = c;
    return true;
}

bool OrvaneConfigDialog::checkPorts(const ModbusGatewayConfig& c) {
    struct Port {
        int port;
        QSpinBox* spin;
        QString name;
        QString ip;
    };
    // The RTU listener is paired with the master address because it has no address of its own, and
    // it joins the list only while enabled.
    std::vector<Port> ports{{c.slaveListPort, seSlaveListPort_, kSlavePortName, c.slaveListIp},
                            {c.masterListPort, seMasterListPort_, kMasterPortName, c.masterListIp}};
    if (c.masterEnrtu == RtuMasterPort::Enabled)
        ports.push_back({c.masterRtuPort, seMasterRTUPort_, kRtuPortName, c.masterListIp});
    // Each port is compared with every earlier one, and the later port's control is refused. For
    // example, slave 502 and Modbus TCP 502 focus the Modbus TCP box, with a message naming both
    // ports and 502.
    for (size_t j = 1; j < ports.size(); ++j) {
        for (size_t i = 0; i < j; ++i) {
            if (ports[i].port != ports[j].port) continue;
            refuse(ports[j].spin, FormatText(Lang("msg_orvportsame"),
                                             {ports[j].name, ports[i].name, ports[j].port}));
            return false;
        }
    }
    // The module's own listeners close before it listens with the new configuration.
    std::vector<int> own;
    // Without an active module the list stays empty and every port is probed. For example, a
    // running slave port 502 lets a new master port 502 skip the probe, since duplicates within c
    // were already refused.
    if (module_.active()) {
        const ModbusGatewayConfig& run = module_.orvaneInfo();
        own = {run.slaveListPort, run.masterListPort};
        if (run.masterEnrtu == RtuMasterPort::Enabled) own.push_back(run.masterRtuPort);
    }
    for (const Port& p : ports) {
        if (std::find(own.begin(), own.end(), p.port) != own.end()) continue;
        // Bound the way the servers bind, so "free" means the module can listen there.
        const QString error = ListenProbe(p.ip, p.port);
        // ListenProbe returns an empty text when the port is free; otherwise its text becomes the
        // message's detail.
        if (!error.isEmpty()) {
            refuse(p.spin, FormatText(Lang("msg_orvportinuse"), {p.name, p.port}), error);
            return false;
        }
    }
    return true;
}

// A refused control keeps the dialog open with nothing saved. The authentication rows are
// submitted next, and the lines are written only after both succeed. A failing post therefore
// leaves the configuration text untouched and shows the authentication tab.
void OrvaneConfigDialog::accept() {
    ModbusGatewayConfig info;
    if (!readControls(info)) return;
    // Rows still being edited in the grid are saved with the configuration.
    if (!authPage_->post()) {
        pages_->setCurrentWidget(authPage_);
        return;
    }
    // target_ is null only if edit never ran; the dialog then closes without writing.
    if (target_) WriteOrvaneCfg(info, *target_);
    QDialog::accept();
}

void OrvaneConfigDialog::reject() {
    // Pending grid changes are reverted, so closing without confirming leaves the records as
    // stored.
    authPage_->cancel();
    QDialog::reject();
}

void OrvaneConfigDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Centring happens on the first show only, so later moves by the operator survive hiding and
    // showing again.
    if (centred_) return;
    centred_ = true;
    // Example: an available area centred at (960,520) and a 600x400 dialog give a top-left corner
    // at (660,320). With no screen, the position is left as it is.
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

// The dialog lives on the stack for exactly the modal run, so target_ never outlives lines.
// Returns true only for an accepted run, after which lines hold the written configuration.
bool OrvaneConfigDialog::execute(ModbusGatewayModule& module, QStringList& lines, QWidget* parent) {
    OrvaneConfigDialog dlg(module, parent);
    dlg.edit(lines);
    return dlg.exec() == QDialog::Accepted;
}
