#include "modules/basemoduledistc.h"

TBaseModuleDist_class::TBaseModuleDist_class() = default;

TBaseModuleDist_class::~TBaseModuleDist_class() {
    TBaseModuleDist_class::FreeAllModuleBind();
}

void TBaseModuleDist_class::FreeAllModuleBind() {
    SynAllGUIAndObj(sy_gostop);
    // Main/sub module links do not exist in this system, so nothing else is stopped first.
    std::vector<TModuleBindEntry> gone;
    {
        std::lock_guard lk(GAllModuleBindList_lock);
        gone.swap(GAllModuleBindList);
    }
    // Freed outside the lock, in list order: a binding frees its module, whose destructor
    // stops its services.
    for (auto& e : gone) e.bind.reset();
}

int TBaseModuleDist_class::ModuleCount() {
    std::lock_guard lk(GAllModuleBindList_lock);
    return int(GAllModuleBindList.size());
}

TBaseModulesBindClass* TBaseModuleDist_class::ModuleAt(int index) {
    std::lock_guard lk(GAllModuleBindList_lock);
    if (index < 0 || size_t(index) >= GAllModuleBindList.size()) return nullptr;
    return GAllModuleBindList[size_t(index)].bind.get();
}

std::vector<TBaseModulesBindClass*> TBaseModuleDist_class::snapshotBindings() {
    std::lock_guard lk(GAllModuleBindList_lock);
    std::vector<TBaseModulesBindClass*> out;
    out.reserve(GAllModuleBindList.size());
    for (auto& e : GAllModuleBindList) out.push_back(e.bind.get());
    return out;
}
