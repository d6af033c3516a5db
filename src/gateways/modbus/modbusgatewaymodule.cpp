#include "gateways/modbus/modbusgatewaymodule.h"

#include <algorithm>
#include <stdexcept>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "link/handshake.h"
#include "platform/os.h"

namespace {
QString lang(const char* key) {
    return GetLangMsg(QLatin1String(key));
}
}  // namespace

ModbusGatewayModule::ModbusGatewayModule(ModuleBinding* owner) : ModuleBase(owner) {
    setModuletype(mt_orvane);
    for (TcpServerBase* s : servers()) {
        s->SetLifetimeAnchor(GRuntime);
        s->Metrics = Metrics();
    }
    // Read by the metrics endpoint on its own thread: only atomics and self-locking counts.
    Metrics()->setGaugeReader([weak = std::weak_ptr<ModbusGatewayRuntime>(GRuntime)] {
        metrics::ModuleGauges g;
        const auto rt = weak.lock();
        if (!rt) return g;
        g.devicesConnected = rt->Slave->SlaveCliCnt.load();
        g.mastersConnected = rt->Master->TCPServer().connectionCount() +
                             rt->MasterRTU->TCPServer().connectionCount();
        g.pollListSize = rt->QSS->QSSPoll.count();
        for (TcpServerBase* s : {static_cast<TcpServerBase*>(rt->Slave.get()),
                                 static_cast<TcpServerBase*>(rt->Master.get()),
                                 static_cast<TcpServerBase*>(rt->MasterRTU.get())})
            g.refusedAtLimit += uint64_t(s->TCPServer().refusedCount());
        return g;
    });
    // The operator's view shows the registered devices' last keep-alives, kept only here.
    Metrics()->setKeepAliveReader([weak = std::weak_ptr<ModbusGatewayRuntime>(GRuntime)] {
        constexpr int kMaxDevices = 5000;
        std::vector<metrics::DeviceKeepAlive> out;
        const auto rt = weak.lock();
        if (!rt) return out;
        int count = 0, online = 0;
        rt->REGEDDevPool->GetRegDevLstInfo(count, online);
        for (int i = 0; i < count && i < kMaxDevices; ++i)
            if (const auto dev = rt->REGEDDevPool->item(i)) {
                const DeviceRecord r = dev->info();
                if (r.LastSYNDT.isValid()) out.push_back({r.UID, r.LastSYNDT.toMSecsSinceEpoch()});
            }
        return out;
    });
    GRuntime->Slave->SlaveQSS = GRuntime->QSS.get();
    GRuntime->Slave->initself();
    GRuntime->Master->SlaveQSS = GRuntime->QSS.get();
    GRuntime->Master->initself();
    GRuntime->MasterRTU->SlaveQSS = GRuntime->QSS.get();
    GRuntime->MasterRTU->initself();
}

ModbusGatewayModule::~ModbusGatewayModule() {
    // A module destroyed while running stops here; after a stop nothing is waited for again.
    // Connection threads that outlive this keep the runtime (servers, pools) alive.
    bool running = GRegWriter != nullptr;
    for (TcpServerBase* s : servers()) running = running || s->TCPServer().isActive();
    ReportStopLeftovers(finishStop(running ? StopDeadline() : std::chrono::steady_clock::now()));
    setActive(false);
}

std::array<TcpServerBase*, 3> ModbusGatewayModule::servers() const {
    return {GRuntime->Slave.get(), GRuntime->Master.get(), GRuntime->MasterRTU.get()};
}

QString ModbusGatewayModule::stopRegistryWriter(std::chrono::steady_clock::time_point deadline) {
    if (!GRegWriter) return {};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The servers' last offline changes are written within what is left of the bound.
    const size_t unwritten = GRegWriter->stop(int(std::max<int64_t>(left.count(), 0)));
    const bool ended = GRegWriter->threadEnded();
    GRuntime->REGEDDevPool->setWriter(nullptr);
    GRuntime->UnREGEDDevPool->setWriter(nullptr);
    GRuntime->MasterDevPool->setWriter(nullptr);
    GRegWriter.reset();
    if (unwritten == 0 && ended) return {};
    return StopLeftText(QStringLiteral("Registry writer"), int(std::max<size_t>(unwritten, 1)));
}

bool ModbusGatewayModule::applyConfig(const QStringList& lines) {
    ModbusGatewayConfig info = GOrvane_Info;
    if (!ParseOrvaneCfg(lines, info, DefaultHandshakeKey())) return false;
    GOrvane_Info = info;
    StoreAppliedCfg(lines, info.Mainid, info.Parentid, info.Imgindex);
    GRuntime->MasterDevPool->setConfig(GOrvane_Info);
    return true;
}

DialogResult ModbusGatewayModule::editConfiguration(QStringList& cfg, ConfigEdit /*kind*/) {
    return EditConfigInDialog(cfg, false);
}

bool ModbusGatewayModule::setDataService(CacheDbService* svc) {
    return ConnectForDataService(svc, GZConnection);
}

bool ModbusGatewayModule::showManagementForm(ModuleRegistryBase* /*dist*/, QStringList& /*cfg*/) {
    // The gateway is managed in its own windows: nothing to show, nothing to rebuild.
    return true;
}

QString ModbusGatewayModule::GetModuleName() {
    return GOrvane_Info.OrvaneMemo + QStringLiteral("   TCP/IP云端网关");
}

QString ModbusGatewayModule::cyclicText() {
    if (!Active()) return FormatText(lang("msg_starticgfalse"), {ServiceStateText()});
    int regs = 0, online = 0, waiting = 0, waitingOnline = 0;
    GRuntime->REGEDDevPool->GetRegDevLstInfo(regs, online);
    GRuntime->UnREGEDDevPool->GetUnRegDevLstInfo(waiting, waitingOnline);
    const metrics::ModuleMetrics& m = *Metrics();
    return FormatText(lang("msg_regdevinfo"), {regs, GRuntime->Slave->SlaveCliCnt.load()}) +
           QStringLiteral("  ") + FormatText(lang("msg_unregdevinfo"), {waiting}) +
           QStringLiteral("  缓存读%1 未命中%2 设备超时%3")
               .arg(m.masterCacheReads.get())
               .arg(m.masterCacheMisses.get())
               .arg(m.deviceTimeouts.get());
}

QString ModbusGatewayModule::realtimeText() {
    const ModbusGatewayConfig& c = GOrvane_Info;
    return FormatText(
        lang("msg_showorvanecfg"),
        {c.MasterListPort, c.SlaveListPort,
         GetLangMsg(QStringLiteral("msg_icauthmode") + QString::number(static_cast<int>(c.IDAuth))),
         c.SlaveGRP, GetLangMsg(QStringLiteral("msg_transmode") + QString::number(c.TransMode))});
}

void ModbusGatewayModule::startRuntime() {
    const int mainid = GOrvane_Info.Mainid;
    stopRegistryWriter(std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(RegistryRowWriter::kStopMs));
    GRegWriter = std::make_shared<RegistryRowWriter>(
        QStringLiteral("Modbus gateway %1 (%2)").arg(mainid).arg(GOrvane_Info.OrvaneMemo));
    GRegWriter->start(GZConnection.settings(), Metrics());
    GRuntime->REGEDDevPool->setWriter(GRegWriter);
    GRuntime->UnREGEDDevPool->setWriter(GRegWriter);
    GRuntime->UnREGEDDevPool->setLimit(GOrvane_Info.UnRegDevMax);
    GRuntime->MasterDevPool->setWriter(GRegWriter);
    GRuntime->REGEDDevPool->FreeItem();
    GRuntime->REGEDDevPool->LoaddevlistfromSql(GZConnection, mainid, GOrvane_Info);
    GRuntime->UnREGEDDevPool->FreeItem();
    GRuntime->UnREGEDDevPool->LoaddevlistfromSql(GZConnection, mainid);
    GRuntime->MasterDevPool->FreeItem();
    GRuntime->MasterDevPool->LoaddevlistfromSql(GZConnection, mainid, GOrvane_Info);
    GRuntime->MAuthPool->FreeItem();
    GRuntime->MAuthPool->LoadFromSql(GZConnection, mainid);

    // The poll list is always bounded; an idle time of 0 keeps reads until they fail.
    GRuntime->QSS->setLimits(GOrvane_Info.SlavePollMax > 0
                                 ? GOrvane_Info.SlavePollMax
                                 : ModbusGatewayConfig::kDefaultSlavePollMax,
                             GOrvane_Info.SlavePollIdle);

    const platform::DbSettings db = GZConnection.settings();
    GRuntime->Slave->setGZConnection(db);
    GRuntime->Slave->connectGZConnection();
    GRuntime->Slave->REGEDDevPool = GRuntime->REGEDDevPool.get();
    GRuntime->Slave->UnREGEDDevPool = GRuntime->UnREGEDDevPool.get();
    GRuntime->Slave->StartSlaveServer(GOrvane_Info);
    for (MasterServerBase* m : {static_cast<MasterServerBase*>(GRuntime->Master.get()),
                                static_cast<MasterServerBase*>(GRuntime->MasterRTU.get())}) {
        if (m == GRuntime->MasterRTU.get() && GOrvane_Info.MasterENRTU != RtuMasterPort::Enabled)
            continue;
        m->setGZConnection(db);
        m->MasterDevPool = GRuntime->MasterDevPool.get();
        m->MAuthPool = GRuntime->MAuthPool.get();
        m->StartMasterServer(GOrvane_Info);
    }
}

void ModbusGatewayModule::abortStart() {
    // The servers that did start are stopped.
    GRuntime->Master->freeself();
    GRuntime->MasterRTU->freeself();
    GRuntime->Slave->freeself();
    ReportStopLeftovers(stopRegistryWriter(StopDeadline()));
}

QString ModbusGatewayModule::finishStop(std::chrono::steady_clock::time_point deadline) {
    QStringList left;
    const QStringList names = {QStringLiteral("Slave"), QStringLiteral("Master"),
                               QStringLiteral("Master RTU")};
    const auto all = servers();
    for (size_t i = 0; i < all.size(); ++i)
        if (const int n = all[i]->StopServiceUntil(deadline); n > 0)
            left << StopLeftText(names[int(i)], n);
    // After the servers, so that their last offline changes are written.
    if (const QString w = stopRegistryWriter(deadline); !w.isEmpty()) left << w;
    return left.join(QStringLiteral("; "));
}

void ModbusGatewayModule::onTimerTick() {
    if (Active()) GRuntime->QSS->expireIdle();
    OnCyclicTick();
}

void RegisterOrvaneModuleType() {
    RegisterModuleType(mt_orvane, [](ModuleBinding* owner) {
        return std::make_unique<ModbusGatewayModule>(owner);
    });
}
