#include "modules/modulebinding.h"

#include "modules/moduleregistrybase.h"
#include "modules/global_msgdef.h"
#include "common/cfgtext.h"
#include "common/langfunc.h"

ModuleBinding::ModuleBinding() {
    GModuleHandleInfo.mainid = -1;
    GModuleHandleInfo.parentid = -1;
    GModuleHandleInfo.workstatecode = -2;
}

ModuleBinding::~ModuleBinding() {
    // The module goes first: its destructor stops the threads that call back into us.
    ModuleObj.reset();
}

int ModuleBinding::GUIBindSortID() const {
    return ModuleObj ? ModuleObj->GetGUISortID() : -1;
}

CacheDbService* ModuleBinding::DataService() const {
    return BindParent != nullptr ? BindParent->DbService() : nullptr;
}

bool ModuleBinding::BuildFromRow(TModuleHandleInfo& row) {
    if (BindParent == nullptr) return false;
    const std::optional<TModuletype> mt = ModuleTypeFromKey(row.modhandle);
    if (!mt || row.mainid <= 0 || row.modname.isEmpty() || row.modhandle.isEmpty()) {
        row.workstate = GetLangMsg(QStringLiteral("msg_modulehandinfoerror"));
        row.workstatecode = -1;
        return false;
    }
    GModuleObjtype = *mt;
    GModuleHandleInfo = row;
    if (BuildSelfModuleObj()) return true;
    row.workstate = GModuleHandleInfo.workstate;
    row.workstatecode = -1;
    return false;
}

bool ModuleBinding::BuildSelfModuleObj() {
    if (!HaveModuleType(GModuleObjtype)) {
        // Module types this program does not build keep whatever object they have.
        return true;
    }
    ModuleObj.reset();
    std::unique_ptr<ModuleBase> obj = CreateModuleObject(GModuleObjtype, this);
    if (!obj) {
        GModuleHandleInfo.workstate = QStringLiteral("无法创建模块对象");
        return false;
    }
    obj->ModuleParent = this;
    obj->setModuletype(GModuleObjtype);
    obj->initself();
    // Without a data service (headless tests) the module simply gets none.
    if (CacheDbService* db = DataService()) obj->setDataService(db);
    CfgClearMissingKey();
    if (!obj->initFromRow(GModuleHandleInfo)) {
        const QString key = CfgMissingKey();
        GModuleHandleInfo.workstate = key.isEmpty()
                                          ? QStringLiteral("模块配置无法应用")
                                          : QStringLiteral("模块配置缺少必需的参数%1").arg(key);
        return false;
    }
    obj->setOnNeedUpdateGUI(
        [this](ModuleBase* sender, const TGUIIntfInfo& rec) { DoUpdateGUIItem(sender, rec); });
    ModuleObj = std::move(obj);
    return true;
}

bool ModuleBinding::StartModuleObjService() {
    if (!ModuleObj) return false;
    if (GModuleObjtype == mt_orvane) {
        if (CacheDbService* db = DataService()) ModuleObj->setDataService(db);
    }
    return ModuleObj->start();
}

bool ModuleBinding::StopModuleObjService() {
    if (!BeginStopModule()) return false;
    FinishStopModule(ModuleBase::StopDeadline());
    return true;
}

bool ModuleBinding::BeginStopModule() {
    if (!ModuleObj) return false;
    if (!ModuleObj->beginStop()) return false;
    // A module normally frees its own slot; this catches one that did not.
    if (FreeGUISlot(ModuleObj->GCommNodeDataInfo.MainID)) ModuleObj->SetMsgPoolindex(-1);
    return true;
}

QString ModuleBinding::FinishStopModule(std::chrono::steady_clock::time_point deadline) {
    if (!ModuleObj) return {};
    return ModuleObj->ReportStopLeftovers(ModuleObj->finishStop(deadline));
}

void ModuleBinding::DoUpdateGUIItem(ModuleBase*, const TGUIIntfInfo&) {}
