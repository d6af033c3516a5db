/*
 * Runs the valve gateway poll as a module, with configuration from text lines and one
 * ValveGatewayClient per start, stopped in two steps. releaseClient detaches the running client
 * into releasedCli_ and asks it to terminate. waitReleasedClient then waits until a deadline; if
 * the thread has not ended, it leaves the thread running and drops the module's reference.
 * pauseCount_ and valveEvent_ live on the module, so a client started later receives them too.
 */
#include "gateways/valve/valvecontrolmodule.h"

#include <algorithm>

#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "link/handshake.h"
#include "platform/db/dbquery.h"

ValveControlModule::ValveControlModule(ModuleBinding* owner) : ModuleBase(owner) {
    setModuletype(MtGwctrl);
}

ValveControlModule::~ValveControlModule() {
    releaseClient();
    // Stop order: release, wait until the stop deadline and report what is left, then drop the
    // window, then go inactive.
    reportStopLeftovers(waitReleasedClient(stopDeadline()));
    // The window may hold the client's event: it goes after the client.
    gmangwctrlw_.reset();
    setActive(false);
}

bool ValveControlModule::applyConfig(const QStringList& lines) {
    // A text that does not parse leaves the module's configuration as it was.
    ValveGatewayConfig info = gwCtrlInfo_;
    QString conversionError;
    if (!ParseValveGatewayConfig(lines, info, DefaultHandshakeKey(), &conversionError)) {
        if (!conversionError.isEmpty()) setStateText(conversionError);
        return false;
    }
    gwCtrlInfo_ = info;
    storeAppliedCfg(lines, info.mainid, info.parentid, info.imgindex);
    return true;
}

DialogResult ValveControlModule::editConfiguration(QStringList& cfg, ConfigEdit /*kind*/) {
    return editConfigInDialog(cfg, true);
}

bool ValveControlModule::setDataService(CacheDbService* svc) {
    if (!connectForDataService(svc, mainDb_)) return false;
    cacheDbService_ = svc;
    return true;
}

bool ValveControlModule::showManagementForm(ModuleRegistryBase* dist, QStringList& cfg) {
    // The form works on a copy, so its edits to the lines never reach cfg.
    QStringList copy = cfg;
    return doManagementForm(dist, copy);
}

bool ValveControlModule::onDeleted() {
    // The module's valves go with it; no other module reads them.
    return deleteOwnRows(mainDb_, QStringLiteral("delete from GWCTRL where parentid=:parentid"),
                         gwCtrlInfo_.mainid);
}

QString ValveControlModule::getModuleName() {
    return gwCtrlInfo_.description;
}

QString ValveControlModule::cyclicText() {
    QString text = QStringLiteral("单击右键，选择扩展设置，配置参数");
    if (!active()) return text;
    // Metrics are read only while the module is active.
    const metrics::ModuleMetrics& m = *metrics();
    return text + QStringLiteral("  轮询%1 超时%2 数据库错误%3")
                      .arg(m.pollPass.snapshot().count)
                      .arg(m.deviceTimeouts.get())
                      .arg(m.dbErrors.get());
}

QString ValveControlModule::realtimeText() {
    return QStringLiteral("连接IP:%1").arg(gwCtrlInfo_.gatewayHost);
}

void ValveControlModule::releaseClient() {
    if (!gwCtrlCli_) return;
    // The event is cleared first so the ending thread no longer calls back into this module.
    gwCtrlCli_->setDoUpGwcGui(nullptr, nullptr);
    gwCtrlCli_->terminate();
    releasedCli_ = std::move(gwCtrlCli_);
}

QString ValveControlModule::waitReleasedClient(std::chrono::steady_clock::time_point deadline) {
    if (!releasedCli_) return {};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline already passed gives a wait of 0 ms rather than a negative one.
    const bool ended = releasedCli_->waitFor(int(std::max<int64_t>(left.count(), 0)));
    if (!ended) releasedCli_->leaveRunning();
    releasedCli_.reset();  // a thread that did not end frees it when it does
    return ended ? QString() : stopLeftText(QStringLiteral("GWCtrlCli"));
}

void ValveControlModule::startRuntime() {
    releaseClient();
    reportStopLeftovers(waitReleasedClient(stopDeadline()));
    auto cli = std::make_shared<ValveGatewayClient>();
    // The client keeps a reference to itself so that it outlives the module's pointer while its
    // thread runs.
    cli->setLifetimeAnchor(cli);
    cli->initialize();
    cli->metrics = metrics();
    cli->setGzConnection(mainDb_.settings());
    cli->setGOrvaneInfo(gwCtrlInfo_);
    if (valveEvent_) cli->setDoUpGwcGui(valveEvent_, this);
    // A pause taken while stopped reaches the new client before its service starts.
    if (pauseCount_ > 0) cli->stopValveUpdates();
    cli->startService();
    gwCtrlCli_ = std::move(cli);
}

void ValveControlModule::abortStart() {
    releaseClient();
    reportStopLeftovers(waitReleasedClient(stopDeadline()));
}

QString ValveControlModule::finishStop(std::chrono::steady_clock::time_point deadline) {
    return waitReleasedClient(deadline);
}

void ValveControlModule::setValveEvent(TGWCUpEvent event) {
    valveEvent_ = std::move(event);
    // An empty event also removes this module as the receiver.
    if (gwCtrlCli_) gwCtrlCli_->setDoUpGwcGui(valveEvent_, valveEvent_ ? this : nullptr);
}

void ValveControlModule::pausePoll() {
    ++pauseCount_;
    if (gwCtrlCli_) gwCtrlCli_->stopValveUpdates();
}

void ValveControlModule::resumePoll() {
    // An unmatched resume is ignored, so the count never goes below zero; only the resume that
    // reaches zero restarts updates.
    if (pauseCount_ == 0) return;
    if (--pauseCount_ == 0 && gwCtrlCli_) gwCtrlCli_->startValveUpdates();
}

void ValveControlModule::requestValveListReload() {
    if (gwCtrlCli_) gwCtrlCli_->refreshValveList();
}

void RegisterGWCtrlModuleType() {
    RegisterModuleType(
        MtGwctrl, [](ModuleBinding* owner) { return std::make_unique<ValveControlModule>(owner); });
}
