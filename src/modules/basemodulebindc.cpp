/*
 * Ties one module row to its module object. buildFromRecord checks the handle record and maps its
 * key to a module type; BuildSelfModuleObj then creates the object through the registered creator,
 * gives it the data service and the row, and routes its display callback to DoUpdateGUIItem.
 * Stopping has two steps, BeginStopModule and then FinishStopModule, so a caller can finish many
 * stops together. ConfigModBindObject is the single entry for act codes: it handles build and
 * start itself and sends every other act to the module object, answering -1 when there is none.
 */
#include "modules/basemodulebindc.h"

#include "modules/basemoduledistc.h"
#include "modules/global_msgdef.h"
#include "common/langfunc.h"

// A mainid of -1 keeps inited() false until buildFromRecord stores a row whose mainid is above 0.
TBaseModulesBindClass::TBaseModulesBindClass() {
    GModuleHandleInfo.mainid = -1;
    GModuleHandleInfo.parentid = -1;
    GModuleHandleInfo.workstatecode = -2;
}

TBaseModulesBindClass::~TBaseModulesBindClass() {
    // The module goes first: its destructor stops the threads that call back into us.
    ModuleObj.reset();
}

int TBaseModulesBindClass::GUIBindSortID() const {
    return ModuleObj ? ModuleObj->GetGUISortID() : -1;
}

CacheDbService* TBaseModulesBindClass::DataService() const {
    return BindParent != nullptr ? BindParent->DbService() : nullptr;
}

// Only a record of exactly actsize::ModuleHandleInfo bytes is accepted. An unknown key, a mainid
// of 0 or less, or an empty name or handle changes nothing here: it writes the error text and code
// -1 back into the caller's record.
int TBaseModulesBindClass::buildFromRecord(void* withdata, int withdatasize) {
    if (BindParent == nullptr || withdata == nullptr || withdatasize != actsize::ModuleHandleInfo)
        return -1;
    auto* info = static_cast<TModuleHandleInfo*>(withdata);
    const std::optional<TModuletype> mt = ModuleTypeFromKey(info->modhandle);
    if (!mt || info->mainid <= 0 || info->modname.isEmpty() || info->modhandle.isEmpty()) {
        info->workstate = GetLangMsg(QStringLiteral("msg_modulehandinfoerror"));
        info->workstatecode = -1;
        return -1;
    }
    // Type and row are stored before the build, so they stay set even when the build then fails.
    GModuleObjtype = *mt;
    GModuleHandleInfo = *info;
    return BuildSelfModuleObj() ? 0 : -1;
}

bool TBaseModulesBindClass::BuildSelfModuleObj() {
    if (!HaveModuleType(GModuleObjtype)) {
        // Module types this program does not build keep whatever object they have.
        return true;
    }
    // The old object is dropped before the new one is made, so a failed creation leaves no object
    // and Module() returns null.
    ModuleObj.reset();
    std::unique_ptr<TBaseModulesObjClass> obj = CreateModuleObject(GModuleObjtype, this);
    if (!obj) return false;
    obj->ModuleParent = this;
    obj->setModuletype(GModuleObjtype);
    obj->initself();
    // Without a data service (headless tests) the module simply gets none.
    if (CacheDbService* db = DataService()) {
        int size = actsize::Pointer;
        obj->ConfigModuleObject(this, modact::DataService, db, size);
    }
    // The module gets a copy of the row, so anything it writes there never reaches
    // GModuleHandleInfo; a nonzero answer to InitFromRow discards the new object.
    TModuleHandleInfo row = GModuleHandleInfo;
    int size = actsize::ModuleHandleInfo;
    if (obj->ConfigModuleObject(this, modact::InitFromRow, &row, size) != 0) return false;
    // The lambda captures this, which stays valid because the destructor drops the module object
    // first.
    obj->setOnNeedUpdateGUI(
        [this](TBaseModulesObjClass* sender, int act, void* withdata, int withdatasize) {
            DoUpdateGUIItem(sender, act, withdata, withdatasize);
        });
    ModuleObj = std::move(obj);
    return true;
}

bool TBaseModulesBindClass::StartModuleObjService() {
    if (!ModuleObj) return false;
    // Only this type is handed the data service again at start, on top of the one it got at build.
    if (GModuleObjtype == mt_orvane) {
        if (CacheDbService* db = DataService()) {
            int size = actsize::Pointer;
            ModuleObj->ConfigModuleObject(this, modact::DataService, db, size);
        }
    }
    return ModuleObj->StartObjService();
}

bool TBaseModulesBindClass::StopModuleObjService() {
    if (!BeginStopModule()) return false;
    FinishStopModule(TBaseModulesObjClass::StopDeadline());
    return true;
}

bool TBaseModulesBindClass::BeginStopModule() {
    if (!ModuleObj) return false;
    if (!ModuleObj->BeginStopService()) return false;
    // A module normally frees its own slot; this catches one that did not.
    if (FreeGUISlot(ModuleObj->GCommNodeDataInfo.MainID)) ModuleObj->SetMsgPoolindex(-1);
    return true;
}

QString TBaseModulesBindClass::FinishStopModule(std::chrono::steady_clock::time_point deadline) {
    if (!ModuleObj) return {};
    return ModuleObj->ReportStopLeftovers(ModuleObj->FinishStopService(deadline));
}

int TBaseModulesBindClass::ConfigModBindObject(void* sender, int act, void* withdata,
                                               int& withdatasize) {
    switch (act) {
        case modact::BindBuild:
            return buildFromRecord(withdata, withdatasize);
        case modact::BindStart:
            return StartModuleObjService() ? 0 : -1;
        default:
            break;
    }
    // Build and start need no module object; every act below needs one and answers -1 without it.
    if (!ModuleObj) return -1;
    switch (act) {
        case modact::ConfigDialogAdd:
            return ModuleObj->ConfigModuleObject(sender, act, withdata, withdatasize) ==
                           modact::DialogAccepted
                       ? 0
                       : -1;
        // The edit dialog is sent the pointer size, and the caller's withdatasize is left
        // untouched.
        case modact::ConfigDialogEdit: {
            int size = actsize::Pointer;
            return ModuleObj->ConfigModuleObject(sender, act, withdata, size) ==
                           modact::DialogAccepted
                       ? 0
                       : -1;
        }
        // These acts answer 0 whatever the module returns.
        case modact::WorkState:
        case modact::GUIInfo:
        case modact::SynGUI:
            ModuleObj->ConfigModuleObject(sender, act, withdata, withdatasize);
            return 0;
        default:
            return ModuleObj->ConfigModuleObject(sender, act, withdata, withdatasize);
    }
}

void TBaseModulesBindClass::DoUpdateGUIItem(TBaseModulesObjClass*, int, void*, int) {}
