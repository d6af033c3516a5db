/*
 * Checks a MODULE row and builds the module object through its type's registered creator. It hands
 * the object the data service and the row's configuration, and sends the object's display updates
 * to doUpdateGuiItem. Start and stop are passed to the module, and the stop is split into a
 * GUI-thread first step and a deadline-bounded second step.
 */
#include "modules/modulebinding.h"

#include "modules/moduleregistrybase.h"
#include "modules/guinotices.h"
#include "common/cfgtext.h"
#include "common/langfunc.h"

// With ids of -1, inited() stays false until a row is taken; workstatecode -2 differs from the -1
// that a failed build sets.
ModuleBinding::ModuleBinding() {
    moduleHandleInfo.mainid = -1;
    moduleHandleInfo.parentid = -1;
    moduleHandleInfo.workstatecode = -2;
}

ModuleBinding::~ModuleBinding() {
    // The module goes first: its destructor stops the threads that call back into us.
    moduleObj_.reset();
}

int ModuleBinding::guiBindSortId() const {
    return moduleObj_ ? moduleObj_->getGuiSortId() : -1;
}

CacheDbService* ModuleBinding::dataService() const {
    return bindParent != nullptr ? bindParent->dbService() : nullptr;
}

bool ModuleBinding::buildFromRow(TModuleHandleInfo& row) {
    if (bindParent == nullptr) return false;
    const std::optional<TModuletype> mt = ModuleTypeFromKey(row.modhandle);
    // On an unknown key, a mainid of 0 or less, or an empty name or key, the row is marked and the
    // binding keeps its old state.
    if (!mt || row.mainid <= 0 || row.modname.isEmpty() || row.modhandle.isEmpty()) {
        row.workstate = GetLangMsg(QStringLiteral("msg_modulehandinfoerror"));
        row.workstatecode = -1;
        return false;
    }
    moduleObjtype = *mt;
    moduleHandleInfo = row;
    if (buildSelfModuleObj()) return true;
    // By this point moduleHandleInfo already holds the new row; its error text is copied back to
    // the caller's row.
    row.workstate = moduleHandleInfo.workstate;
    row.workstatecode = -1;
    return false;
}

bool ModuleBinding::buildSelfModuleObj() {
    if (!HaveModuleType(moduleObjtype)) {
        // Module types this program does not build keep whatever object they have.
        return true;
    }
    // The old object goes before the new one is built, so after a failure the binding has no
    // module.
    moduleObj_.reset();
    std::unique_ptr<ModuleBase> obj = CreateModuleObject(moduleObjtype, this);
    if (!obj) {
        moduleHandleInfo.workstate = QStringLiteral("无法创建模块对象");
        return false;
    }
    obj->moduleParent = this;
    obj->setModuletype(moduleObjtype);
    obj->initialize();
    // Without a data service (headless tests) the module simply gets none.
    if (CacheDbService* db = dataService()) obj->setDataService(db);
    // Cleared first so that CfgMissingKey names only a key missing from this row.
    CfgClearMissingKey();
    // Comes after setDataService so that applying the configuration can already use the
    // connection.
    if (!obj->initFromRow(moduleHandleInfo)) {
        const QString key = CfgMissingKey();
        moduleHandleInfo.workstate = key.isEmpty()
                                         ? QStringLiteral("模块配置无法应用")
                                         : QStringLiteral("模块配置缺少必需的参数%1").arg(key);
        return false;
    }
    // The handler is set only once the configuration has been accepted.
    obj->setOnNeedUpdateGUI(
        [this](ModuleBase* sender, const TGUIIntfInfo& rec) { doUpdateGuiItem(sender, rec); });
    moduleObj_ = std::move(obj);
    return true;
}

bool ModuleBinding::startModuleObjService() {
    if (!moduleObj_) return false;
    // Only MtOrvane gets the data service again before each start.
    if (moduleObjtype == MtOrvane) {
        if (CacheDbService* db = dataService()) moduleObj_->setDataService(db);
    }
    return moduleObj_->start();
}

bool ModuleBinding::stopModuleObjService() {
    if (!beginStopModule()) return false;
    finishStopModule(ModuleBase::stopDeadline());
    return true;
}

bool ModuleBinding::beginStopModule() {
    if (!moduleObj_) return false;
    if (!moduleObj_->beginStop()) return false;
    // A module normally frees its own slot; this catches one that did not.
    if (FreeGUISlot(moduleObj_->commNodeDataInfo.mainId)) moduleObj_->setMsgPoolindex(-1);
    return true;
}

// Empty when there is no module or when everything ended.
QString ModuleBinding::finishStopModule(std::chrono::steady_clock::time_point deadline) {
    if (!moduleObj_) return {};
    return moduleObj_->reportStopLeftovers(moduleObj_->finishStop(deadline));
}

void ModuleBinding::doUpdateGuiItem(ModuleBase*, const TGUIIntfInfo&) {}
