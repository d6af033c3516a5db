/*
 * Runs one Modbus gateway module: the constructor builds the query service, the device and auth
 * pools and three servers, and points every server at the same query service. ApplyModuleCfg
 * parses configuration lines into GOrvane_Info. StartObjService calls startServers, which starts a
 * registry writer, attaches it to the pools, reloads the pools from the database, and then starts
 * the slave server and the master servers. Stopping and destruction end the servers before the
 * writer, so the servers' last changes can still be written. A one-second timer raises a cyclic
 * tick whether or not the service runs.
 */
#include "gateways/modbus/module_orvane.h"

#include <stdexcept>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cashdbservice.h"
#include "link/iotframe.h"
#include "platform/os.h"

namespace {
// Looks up the message for an ASCII key.
QString lang(const char* key) {
    return GetLangMsg(QLatin1String(key));
}
}  // namespace

TModule_orvane::TModule_orvane(TBaseModulesBindClass* owner)
    : TBaseModulesObjClass(owner),
      GQSS(std::make_unique<TQuerySlaveService>()),
      REGEDDevPool(std::make_unique<TICMDevPool>()),
      UnREGEDDevPool(std::make_unique<TICMUnDevPool>()),
      MasterDevPool(std::make_unique<TMasterDevPool>()),
      GMAuthPool(std::make_unique<TMAuthPool>()),
      GServer_Slave(std::make_unique<TServer_Slave>()),
      GServer_Master(std::make_unique<TServer_Master>()),
      GServer_Master_RTU(std::make_unique<TServer_Master_RTU>()) {
    setModuletype(mt_orvane);
    // Each server gets the shared service before initself, so all three work on one poll list and
    // answer cache.
    GServer_Slave->SlaveQSS = GQSS.get();
    GServer_Slave->initself();
    GServer_Master->SlaveQSS = GQSS.get();
    GServer_Master->initself();
    GServer_Master_RTU->SlaveQSS = GQSS.get();
    GServer_Master_RTU->initself();
    GTimer.setInterval(1000);
    connect(&GTimer, &QTimer::timeout, this, [this] { OnUpguiTimer(); });
    GTimer.start();
}

TModule_orvane::~TModule_orvane() {
    // Stopped first so no tick event reaches a module that is being torn down.
    GTimer.stop();
    // Servers first: their connection threads use the pools and the service.
    GServer_Master->freeself();
    GServer_Master_RTU->freeself();
    GServer_Slave->freeself();
    GServer_Master.reset();
    GServer_Master_RTU.reset();
    GServer_Slave.reset();
    // Runs after the servers are gone, so nothing queues writes while the writer is being stopped.
    stopRegistryWriter();
    setActive(false);
}

void TModule_orvane::stopRegistryWriter() {
    // Does nothing before the first start. GRegWriter itself stays set, so RegistryWriter() still
    // returns the stopped writer.
    if (!GRegWriter) return;
    GRegWriter->stop(TRegistryWriter::kStopMs);
    REGEDDevPool->setWriter(nullptr);
    UnREGEDDevPool->setWriter(nullptr);
    MasterDevPool->setWriter(nullptr);
}

int TModule_orvane::ApplyModuleCfg(const QStringList& lines) {
    // Parses into a copy: when a required key is missing, -1 comes back and the running
    // configuration stays unchanged.
    TOrvane_Info info = GOrvane_Info;
    if (!ParseOrvaneCfg(lines, info, DefaultHandshakeKey())) return -1;
    GOrvane_Info = info;
    StoreAppliedCfg(lines, info.Mainid, info.Parentid, info.Imgindex);
    // Only the master pool takes the new values at once; the servers see them at the next start.
    MasterDevPool->setConfig(GOrvane_Info);
    return 0;
}

int TModule_orvane::ConfigModuleObject(void*, int act, void* withdata, int& withdatasize) {
    // Standard acts are answered first, and the switch runs only on kNotStdAct. Any unlisted act
    // gives -1.
    if (const int r = DoStdModuleAct(act, withdata, withdatasize); r != kNotStdAct) return r;
    switch (act) {
        case modact::ConfigDialogAdd:
        case modact::ConfigDialogEdit:
            return DoConfigDialogAct(withdata, false);
        case modact::ManagementForm:
        case modact::SortValue:
            return 0;
        case modact::DataService:
            return ConnectForDataService(withdata, withdatasize, GZConnection, GServicestatestr);
        default:
            return -1;
    }
}

QString TModule_orvane::GetModuleName() {
    return GOrvane_Info.OrvaneMemo + QStringLiteral("   TCP/IP云端网关");
}

QString TModule_orvane::CyclicTextNow() {
    // While inactive, GServicestatestr shows the exception text of a failed start, or nothing.
    if (!Active()) return FormatText(lang("msg_starticgfalse"), {GServicestatestr});
    int regs = 0, online = 0, waiting = 0, waitingOnline = 0;
    REGEDDevPool->GetRegDevLstInfo(regs, online);
    UnREGEDDevPool->GetUnRegDevLstInfo(waiting, waitingOnline);
    return FormatText(lang("msg_regdevinfo"), {regs, GServer_Slave->SlaveCliCnt.load()}) +
           QStringLiteral("  ") + FormatText(lang("msg_unregdevinfo"), {waiting});
}

QString TModule_orvane::RealtimeTextNow() {
    const TOrvane_Info& c = GOrvane_Info;
    return FormatText(
        lang("msg_showorvanecfg"),
        {c.MasterListPort, c.SlaveListPort,
         GetLangMsg(QStringLiteral("msg_icauthmode") + QString::number(c.IDAuth)), c.SlaveGRP,
         GetLangMsg(QStringLiteral("msg_transmode") + QString::number(c.TransMode))});
}

void TModule_orvane::startServers() {
    // Set before anything can throw; the catch in StartObjService sets it back.
    setActive(true);
    const int mainid = GOrvane_Info.Mainid;
    stopRegistryWriter();
    GRegWriter = std::make_shared<TRegistryWriter>(
        QStringLiteral("Modbus gateway %1 (%2)").arg(mainid).arg(GOrvane_Info.OrvaneMemo));
    GRegWriter->start(GZConnection.settings());
    REGEDDevPool->setWriter(GRegWriter);
    UnREGEDDevPool->setWriter(GRegWriter);
    UnREGEDDevPool->setLimit(GOrvane_Info.UnRegDevMax);
    MasterDevPool->setWriter(GRegWriter);
    // Each pool is emptied and reloaded for this mainid, with the new writer already attached.
    REGEDDevPool->FreeItem();
    REGEDDevPool->LoaddevlistfromSql(GZConnection, mainid, GOrvane_Info);
    UnREGEDDevPool->FreeItem();
    UnREGEDDevPool->LoaddevlistfromSql(GZConnection, mainid);
    MasterDevPool->FreeItem();
    MasterDevPool->LoaddevlistfromSql(GZConnection, mainid, GOrvane_Info);
    GMAuthPool->FreeItem();
    GMAuthPool->LoadmmauthfromSql(GZConnection, mainid);

    const platform::DbSettings db = GZConnection.settings();
    GServer_Slave->setGZConnection(db);
    GServer_Slave->connectGZConnection();
    GServer_Slave->REGEDDevPool = REGEDDevPool.get();
    GServer_Slave->UnREGEDDevPool = UnREGEDDevPool.get();
    GServer_Slave->StartSlaveServer(GOrvane_Info);
    for (TServer_MasterBase* m : {static_cast<TServer_MasterBase*>(GServer_Master.get()),
                                  static_cast<TServer_MasterBase*>(GServer_Master_RTU.get())}) {
        // The RTU server is configured and started only when MasterENRTU is exactly 1;
        // StopObjService uses the same test.
        if (m == GServer_Master_RTU.get() && GOrvane_Info.MasterENRTU != 1) continue;
        m->setGZConnection(db);
        m->MasterDevPool = MasterDevPool.get();
        m->MAuthPool = GMAuthPool.get();
        m->StartMasterServer(GOrvane_Info);
    }
}

bool TModule_orvane::StartObjService() {
    // Without a positive Mainid the module has no valid configuration: false comes back, and
    // neither the timer nor the GUI slot is touched.
    if (GOrvane_Info.Mainid <= 0) return false;
    bool ok = false;
    try {
        startServers();
        GServicestatestr.clear();
        TGUIIntfInfo info = GUIIntfInfoCopy();
        int size = actsize::GUIIntfInfo;
        // The GUI info is refreshed through this module's own act handler and is applied only when
        // that call returns 0.
        if (ConfigModuleObject(this, modact::GUIInfo, &info, size) == 0) SetGUIIntfInfo(info);
        ok = true;
    } catch (const std::exception& e) {
        GServicestatestr = QString::fromStdString(e.what());
        // Nothing half-started stays behind: the servers that did start are stopped.
        GServer_Master->freeself();
        GServer_Master_RTU->freeself();
        GServer_Slave->freeself();
        stopRegistryWriter();
        setActive(false);
    }
    // Runs after both success and failure, and it restarts a timer that StopObjService stopped.
    TakeGUISlot(GOrvane_Info.Mainid);
    if (!GTimer.isActive()) GTimer.start();
    return ok;
}

bool TModule_orvane::StopObjService() {
    GTimer.stop();
    // The timer and the GUI slot are released before the servers stop.
    ReleaseGUISlot(GOrvane_Info.Mainid);
    GServer_Slave->StopService();
    GServer_Master->StopService();
    if (GOrvane_Info.MasterENRTU == 1) GServer_Master_RTU->StopService();
    // The servers' last offline changes are written, within the writer's bound.
    stopRegistryWriter();
    setActive(false);
    return true;
}

void TModule_orvane::OnUpguiTimer() {
    CyEvent(this, modact::CyclicTick, nullptr, 0);
}

void RegisterOrvaneModuleType() {
    // Each instantiation of the type makes a new module for the given owner.
    RegisterModuleType(mt_orvane, [](TBaseModulesBindClass* owner) {
        return std::make_unique<TModule_orvane>(owner);
    });
}
