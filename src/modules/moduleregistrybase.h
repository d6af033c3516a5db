#pragma once
// Base of the module registry: the data service, the message window and the list of
// module bindings it owns.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "modules/modulebinding.h"
#include "common/moduleinfo.h"

class CacheDbService;
class ModuleFormData;

// One entry of the binding list: name = MAINID in decimal.
struct ModuleBindingEntry {
    QString name;
    std::unique_ptr<ModuleBinding> bind;
};

class ModuleRegistryBase {
  public:
    ModuleRegistryBase();
    virtual ~ModuleRegistryBase();
    ModuleRegistryBase(const ModuleRegistryBase&) = delete;
    ModuleRegistryBase& operator=(const ModuleRegistryBase&) = delete;

    CacheDbService* dbService() const { return cacheDbService_; }
    void setCacheDbService(CacheDbService* s) { cacheDbService_ = s; }
    ModuleFormData* modFrmObj() const { return modFrmObj_; }
    void setModFrmObj(ModuleFormData* o) { modFrmObj_ = o; }
    // The window object that receives module notices.
    QObject* msgFrm() const { return msgFrm_; }
    void setMsgFrm(QObject* w) { msgFrm_ = w; }

    virtual bool bindGuiItemModuleObj(void* /*guiItem*/, const TModuleHandleInfo& /*info*/) {
        return false;
    }
    virtual bool unBindGuiItemModuleObj(void* /*guiItem*/, const TModuleHandleInfo& /*info*/) {
        return false;
    }
    virtual bool synAllGuiAndObj(TSynGUIAndObj /*mode*/) { return false; }
    virtual void initialize() {}

    // Stops and frees every binding (and its module).
    virtual void freeAllModuleBind();

    // Stops the modules of binds: the first step on this (GUI) thread, then the second for
    // all of them at once off it, through RunBlocking; each module's stop is bounded as a
    // whole. What could not be ended is reported once through the stop reporter. The lines
    // reported (empty when everything ended).
    QStringList stopBindings(const std::vector<ModuleBinding*>& binds);
    // True while stopBindings runs: the registry refuses operations that would touch a
    // binding being stopped (the window's event loop keeps running meanwhile).
    bool stopInProgress() const { return stopDepth_ > 0; }
    using TStopReporter = std::function<void(const QString& text)>;
    void setStopReporter(TStopReporter r) { stopReporter_ = std::move(r); }

    // Number of bindings and the binding at a list position (null when out of range).
    int moduleCount();
    ModuleBinding* moduleAt(int index);

  protected:
    // Bindings in list order (GUI thread only; the lock covers each search or change).
    std::vector<ModuleBinding*> snapshotBindings();

    CacheDbService* cacheDbService_ = nullptr;
    TStopReporter stopReporter_;
    int stopDepth_ = 0;  // GUI thread
    ModuleFormData* modFrmObj_ = nullptr;
    QObject* msgFrm_ = nullptr;

    // Order = build order, then additions appended.
    std::vector<ModuleBindingEntry> allModuleBindList_;
    // Guards allModuleBindList_ for one search, insertion or removal at a time; never held
    // across a call into a binding or module.
    std::mutex allModuleBindListLock_;
    // MAINIDs; only ever removed from.
    QStringList nowModuleHandleList_;
    // Guards nowModuleHandleList_.
    std::mutex nowModuleHandleListLock_;
};
