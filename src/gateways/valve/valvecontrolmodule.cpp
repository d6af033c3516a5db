#include "gateways/valve/valvecontrolmodule.h"

#include <algorithm>

#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "link/handshake.h"
#include "platform/db/dbquery.h"

ValveControlModule::ValveControlModule(ModuleBinding* owner) : ModuleBase(owner) {
    setModuletype(mt_gwctrl);
}

ValveControlModule::~ValveControlModule() {
    ReleaseClient();
    ReportStopLeftovers(WaitReleasedClient(StopDeadline()));
    // The window may hold the client's event: it goes after the client.
    Gmangwctrlw.reset();
    setActive(false);
}

bool ValveControlModule::applyConfig(const QStringList& lines) {
    // A text that does not parse leaves the module's configuration as it was.
    ValveGatewayConfig info = GGWCtrl_Info;
    QString conversionError;
    if (!ParseValveGatewayConfig(lines, info, DefaultHandshakeKey(), &conversionError)) {
        if (!conversionError.isEmpty()) setStateText(conversionError);
        return false;
    }
    GGWCtrl_Info = info;
    StoreAppliedCfg(lines, info.Mainid, info.Parentid, info.Imgindex);
    return true;
}

DialogResult ValveControlModule::editConfiguration(QStringList& cfg, ConfigEdit /*kind*/) {
    return EditConfigInDialog(cfg, true);
}

bool ValveControlModule::setDataService(CacheDbService* svc) {
    if (!ConnectForDataService(svc, GZConnection)) return false;
    GCacheDbService = svc;
    return true;
}

bool ValveControlModule::showManagementForm(ModuleRegistryBase* dist, QStringList& cfg) {
    QStringList copy = cfg;
    return DoManagementForm(dist, copy);
}

bool ValveControlModule::onDeleted() {
    // The module's valves go with it; no other module reads them.
    return DeleteOwnRows(GZConnection,
                         QStringLiteral("delete from GWCTRL where parentid=:parentid"),
                         GGWCtrl_Info.Mainid);
}

QString ValveControlModule::GetModuleName() {
    return GGWCtrl_Info.Description;
}

QString ValveControlModule::cyclicText() {
    QString text = QStringLiteral("单击右键，选择扩展设置，配置参数");
    if (!Active()) return text;
    const metrics::ModuleMetrics& m = *Metrics();
    return text + QStringLiteral("  轮询%1 超时%2 数据库错误%3")
                      .arg(m.pollPass.snapshot().count)
                      .arg(m.deviceTimeouts.get())
                      .arg(m.dbErrors.get());
}

QString ValveControlModule::realtimeText() {
    return QStringLiteral("连接IP:%1").arg(GGWCtrl_Info.GatewayHost);
}

void ValveControlModule::ReleaseClient() {
    if (!GGWCtrlCli) return;
    GGWCtrlCli->SetDoUpGWCGui(nullptr, nullptr);
    GGWCtrlCli->Terminate();
    FReleasedCli = std::move(GGWCtrlCli);
}

QString ValveControlModule::WaitReleasedClient(std::chrono::steady_clock::time_point deadline) {
    if (!FReleasedCli) return {};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const bool ended = FReleasedCli->WaitFor(int(std::max<int64_t>(left.count(), 0)));
    if (!ended) FReleasedCli->LeaveRunning();
    FReleasedCli.reset();  // a thread that did not end frees it when it does
    return ended ? QString() : StopLeftText(QStringLiteral("GWCtrlCli"));
}

void ValveControlModule::startRuntime() {
    ReleaseClient();
    ReportStopLeftovers(WaitReleasedClient(StopDeadline()));
    auto cli = std::make_shared<ValveGatewayClient>();
    cli->SetLifetimeAnchor(cli);
    cli->initself();
    cli->Metrics = Metrics();
    cli->SetGZConnection(GZConnection.settings());
    cli->SetGOrvane_Info(GGWCtrl_Info);
    if (FValveEvent) cli->SetDoUpGWCGui(FValveEvent, this);
    if (FPauseCount > 0) cli->StopValveUpdates();
    cli->StartService();
    GGWCtrlCli = std::move(cli);
}

void ValveControlModule::abortStart() {
    ReleaseClient();
    ReportStopLeftovers(WaitReleasedClient(StopDeadline()));
}

QString ValveControlModule::finishStop(std::chrono::steady_clock::time_point deadline) {
    return WaitReleasedClient(deadline);
}

void ValveControlModule::SetValveEvent(TGWCUpEvent event) {
    FValveEvent = std::move(event);
    if (GGWCtrlCli) GGWCtrlCli->SetDoUpGWCGui(FValveEvent, FValveEvent ? this : nullptr);
}

void ValveControlModule::PausePoll() {
    ++FPauseCount;
    if (GGWCtrlCli) GGWCtrlCli->StopValveUpdates();
}

void ValveControlModule::ResumePoll() {
    if (FPauseCount == 0) return;
    if (--FPauseCount == 0 && GGWCtrlCli) GGWCtrlCli->StartValveUpdates();
}

void ValveControlModule::RequestValveListReload() {
    if (GGWCtrlCli) GGWCtrlCli->RefreshValveList();
}

void RegisterGWCtrlModuleType() {
    RegisterModuleType(mt_gwctrl, [](ModuleBinding* owner) {
        return std::make_unique<ValveControlModule>(owner);
    });
}
