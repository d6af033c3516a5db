/*
 * Runs the gateway module's life cycle around one shared runtime. The constructor hands each
 * server the runtime, the metrics and the poll cache, then initializes it. startRuntime replaces
 * the registry writer, reloads every registry from the database, bounds the poll list, and starts
 * the device server and the enabled master servers. finishStop stops the servers before the
 * writer. The metrics readers run on another thread and hold only a weak_ptr, so they return empty
 * results once the runtime is gone.
 */
#include "gateways/modbus/modbusgatewaymodule.h"

#include <algorithm>
#include <stdexcept>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "link/handshake.h"
#include "platform/os.h"

namespace {
QString Lang(const char* key) {
    return GetLangMsg(QLatin1String(key));
}
}  // namespace

ModbusGatewayModule::ModbusGatewayModule(ModuleBinding* owner) : ModuleBase(owner) {
    setModuletype(MtOrvane);
    for (TcpServerBase* s : servers()) {
        // The runtime becomes each server's lifetime anchor, so connection threads that outlive a
        // stop keep the servers, registries and cache alive.
        s->setLifetimeAnchor(runtime_);
        s->metrics = metrics();
    }
    // Read by the metrics endpoint on its own thread: only atomics and self-locking counts.
    metrics()->setGaugeReader([weak = std::weak_ptr<ModbusGatewayRuntime>(runtime_)] {
        metrics::ModuleGauges g;
        const auto rt = weak.lock();
        // The lock fails once the module's runtime has been released; the gauges are then left at
        // their defaults instead of touching freed servers.
        if (!rt) return g;
        g.devicesConnected = rt->slave->slaveCliCnt.load();
        // Both master servers are summed, whether or not the RTU port was started.
        g.mastersConnected = rt->master->tcpServer().connectionCount() +
                             rt->masterRtu->tcpServer().connectionCount();
        g.pollListSize = rt->pollCache->pollList().count();
        for (TcpServerBase* s : {static_cast<TcpServerBase*>(rt->slave.get()),
                                 static_cast<TcpServerBase*>(rt->master.get()),
                                 static_cast<TcpServerBase*>(rt->masterRtu.get())})
            g.refusedAtLimit += uint64_t(s->tcpServer().refusedCount());
        return g;
    });
    // The operator's view shows the registered devices' last keep-alives, kept only here.
    metrics()->setKeepAliveReader([weak = std::weak_ptr<ModbusGatewayRuntime>(runtime_)] {
        // Caps the report at 5000 entries; registered devices past that index are not listed.
        constexpr int kMaxDevices = 5000;
        std::vector<metrics::DeviceKeepAlive> out;
        const auto rt = weak.lock();
        if (!rt) return out;
        int count = 0, online = 0;
        rt->deviceRegistry->getRegDevLstInfo(count, online);
        for (int i = 0; i < count && i < kMaxDevices; ++i)
            if (const auto dev = rt->deviceRegistry->item(i)) {
                const DeviceRecord r = dev->info();
                // Only devices with a valid last keep-alive are listed, as milliseconds since the
                // epoch.
                if (r.lastSyndt.isValid()) out.push_back({r.uid, r.lastSyndt.toMSecsSinceEpoch()});
            }
        return out;
    });
    // Each server's poll cache pointer is set before its initialize call; the registries and
    // database settings are attached later, in startRuntime.
    runtime_->slave->pollCache = runtime_->pollCache.get();
    runtime_->slave->initialize();
    runtime_->master->pollCache = runtime_->pollCache.get();
    runtime_->master->initialize();
    runtime_->masterRtu->pollCache = runtime_->pollCache.get();
    runtime_->masterRtu->initialize();
}

ModbusGatewayModule::~ModbusGatewayModule() {
    // A module destroyed while running stops here; after a stop nothing is waited for again.
    // Connection threads that outlive this keep the runtime (servers, pools) alive.
    bool running = regWriter_ != nullptr;
    // The module counts as running if a registry writer exists or any server is still active. Only
    // then does finishStop get a real deadline; otherwise the deadline is now, so nothing is
    // waited for.
    for (TcpServerBase* s : servers()) running = running || s->tcpServer().isActive();
    reportStopLeftovers(finishStop(running ? stopDeadline() : std::chrono::steady_clock::now()));
    setActive(false);
}

std::array<TcpServerBase*, 3> ModbusGatewayModule::servers() const {
    // This order matches the names in finishStop: device server, Modbus TCP masters, RTU masters.
    return {runtime_->slave.get(), runtime_->master.get(), runtime_->masterRtu.get()};
}

QString ModbusGatewayModule::stopRegistryWriter(std::chrono::steady_clock::time_point deadline) {
    if (!regWriter_) return {};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The servers' last offline changes are written within what is left of the bound.
    const size_t unwritten = regWriter_->stop(int(std::max<int64_t>(left.count(), 0)));
    const bool ended = regWriter_->threadEnded();
    // The registries drop their writer before it is released here.
    runtime_->deviceRegistry->setWriter(nullptr);
    runtime_->waitingDeviceRegistry->setWriter(nullptr);
    runtime_->masterRegistry->setWriter(nullptr);
    regWriter_.reset();
    if (unwritten == 0 && ended) return {};
    // At least 1 is reported, so a writer that wrote everything but whose thread did not end still
    // shows up: unwritten 0 with ended false gives 1.
    return stopLeftText(QStringLiteral("Registry writer"), int(std::max<size_t>(unwritten, 1)));
}

bool ModbusGatewayModule::applyConfig(const QStringList& lines) {
    // Parses into a copy, so a parse that stops at a missing key leaves config_ unchanged.
    ModbusGatewayConfig info = config_;
    if (!ParseOrvaneCfg(lines, info, DefaultHandshakeKey())) return false;
    config_ = info;
    storeAppliedCfg(lines, info.mainid, info.parentid, info.imgindex);
    // The master registry gets the new values at once, even while the servers run.
    runtime_->masterRegistry->setConfig(config_);
    return true;
}

DialogResult ModbusGatewayModule::editConfiguration(QStringList& cfg, ConfigEdit /*kind*/) {
    return editConfigInDialog(cfg, false);
}

bool ModbusGatewayModule::setDataService(CacheDbService* svc) {
    return connectForDataService(svc, mainDb_);
}

bool ModbusGatewayModule::showManagementForm(ModuleRegistryBase* /*dist*/, QStringList& /*cfg*/) {
    // The gateway is managed in its own windows: nothing to show, nothing to rebuild.
    return true;
}

QString ModbusGatewayModule::getModuleName() {
    return config_.orvaneMemo + QStringLiteral("   TCP/IP云端网关");
}

QString ModbusGatewayModule::cyclicText() {
    // While inactive, only the service state is shown.
    if (!active()) return FormatText(Lang("msg_starticgfalse"), {serviceStateText()});
    int regs = 0, online = 0, waiting = 0, waitingOnline = 0;
    runtime_->deviceRegistry->getRegDevLstInfo(regs, online);
    runtime_->waitingDeviceRegistry->getUnRegDevLstInfo(waiting, waitingOnline);
    const metrics::ModuleMetrics& m = *metrics();
    // Combines the registry count and the device server's live connection count, the
    // waiting-device count, and the cache-read, miss and device-timeout counters.
    return FormatText(Lang("msg_regdevinfo"), {regs, runtime_->slave->slaveCliCnt.load()}) +
           QStringLiteral("  ") + FormatText(Lang("msg_unregdevinfo"), {waiting}) +
           QStringLiteral("  缓存读%1 未命中%2 设备超时%3")
               .arg(m.masterCacheReads.get())
               .arg(m.masterCacheMisses.get())
               .arg(m.deviceTimeouts.get());
}

QString ModbusGatewayModule::realtimeText() {
    const ModbusGatewayConfig& c = config_;
    return FormatText(
        Lang("msg_showorvanecfg"),
        {c.masterListPort, c.slaveListPort,
         GetLangMsg(QStringLiteral("msg_icauthmode") + QString::number(static_cast<int>(c.idAuth))),
         c.slaveGrp, GetLangMsg(QStringLiteral("msg_transmode") + QString::number(c.transMode))});
}

void ModbusGatewayModule::startRuntime() {
    const int mainid = config_.mainid;
    // A writer left from an earlier start is stopped within kStopMs before a new one is created,
    // so two writers never serve the registries at once.
    stopRegistryWriter(std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(RegistryRowWriter::kStopMs));
    regWriter_ = std::make_shared<RegistryRowWriter>(
        QStringLiteral("Modbus gateway %1 (%2)").arg(mainid).arg(config_.orvaneMemo));
    regWriter_->start(mainDb_.settings(), metrics());
    // The writer and the waiting-device limit are attached before the registries reload.
    runtime_->deviceRegistry->setWriter(regWriter_);
    runtime_->waitingDeviceRegistry->setWriter(regWriter_);
    runtime_->waitingDeviceRegistry->setLimit(config_.unRegDevMax);
    runtime_->masterRegistry->setWriter(regWriter_);
    // Each registry is emptied before it reloads, so a restart does not add rows twice.
    runtime_->deviceRegistry->freeItem();
    runtime_->deviceRegistry->loaddevlistfromSql(mainDb_, mainid, config_);
    runtime_->waitingDeviceRegistry->freeItem();
    runtime_->waitingDeviceRegistry->loaddevlistfromSql(mainDb_, mainid);
    runtime_->masterRegistry->freeItem();
    runtime_->masterRegistry->loaddevlistfromSql(mainDb_, mainid, config_);
    runtime_->masterAuthRegistry->freeItem();
    runtime_->masterAuthRegistry->loadFromSql(mainDb_, mainid);

    // The poll list is always bounded; an idle time of 0 keeps reads until they fail.
    runtime_->pollCache->setLimits(
        config_.slavePollMax > 0 ? config_.slavePollMax : ModbusGatewayConfig::kDefaultSlavePollMax,
        config_.slavePollIdle);

    const platform::DbSettings db = mainDb_.settings();
    runtime_->slave->setGZConnection(db);
    runtime_->slave->connectGZConnection();
    runtime_->slave->deviceRegistry = runtime_->deviceRegistry.get();
    runtime_->slave->waitingDeviceRegistry = runtime_->waitingDeviceRegistry.get();
    runtime_->slave->startServer(config_);
    for (MasterServerBase* m : {static_cast<MasterServerBase*>(runtime_->master.get()),
                                static_cast<MasterServerBase*>(runtime_->masterRtu.get())}) {
        // The RTU server is skipped unless MasterENRTU is exactly Enabled, so a stored 2 also
        // leaves that port closed.
        if (m == runtime_->masterRtu.get() && config_.masterEnrtu != RtuMasterPort::Enabled)
            continue;
        // The database settings and both registries are set before the server starts listening.
        m->setGZConnection(db);
        m->masterRegistry = runtime_->masterRegistry.get();
        m->masterAuthRegistry = runtime_->masterAuthRegistry.get();
        m->startMasterServer(config_);
    }
}

void ModbusGatewayModule::abortStart() {
    // The servers that did start are stopped.
    runtime_->master->freeResources();
    runtime_->masterRtu->freeResources();
    runtime_->slave->freeResources();
    // The registry writer is stopped last, within the module's stop deadline.
    reportStopLeftovers(stopRegistryWriter(stopDeadline()));
}

QString ModbusGatewayModule::finishStop(std::chrono::steady_clock::time_point deadline) {
    QStringList left;
    const QStringList names = {QStringLiteral("Slave"), QStringLiteral("Master"),
                               QStringLiteral("Master RTU")};
    const auto all = servers();
    for (size_t i = 0; i < all.size(); ++i)
        if (const int n = all[i]->stopServiceUntil(deadline); n > 0)
            left << stopLeftText(names[int(i)], n);
    // After the servers, so that their last offline changes are written.
    if (const QString w = stopRegistryWriter(deadline); !w.isEmpty()) left << w;
    // Empty when every server and the writer ended in time.
    return left.join(QStringLiteral("; "));
}

void ModbusGatewayModule::onTimerTick() {
    // Idle reads expire only while the module is active; the cyclic tick runs every time.
    if (active()) runtime_->pollCache->expireIdle();
    onCyclicTick();
}

void RegisterOrvaneModuleType() {
    // Each module of type MtOrvane is built with the given owner.
    RegisterModuleType(MtOrvane, [](ModuleBinding* owner) {
        return std::make_unique<ModbusGatewayModule>(owner);
    });
}
