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

    CacheDbService* DbService() const { return FCacheDbService; }
    void setCacheDbService(CacheDbService* s) { FCacheDbService = s; }
    ModuleFormData* ModFrmObj() const { return FModFrmObj; }
    void setModFrmObj(ModuleFormData* o) { FModFrmObj = o; }
    // The window object that receives module notices.
    QObject* MsgFrm() const { return FMsgFrm; }
    void setMsgFrm(QObject* w) { FMsgFrm = w; }

    virtual bool BindGUIItemModuleObj(void* /*AGUIItem*/, const TModuleHandleInfo& /*info*/) {
        return false;
    }
    virtual bool UnBindGUIItemModuleObj(void* /*AGUIItem*/, const TModuleHandleInfo& /*info*/) {
        return false;
    }
    virtual bool SynAllGUIAndObj(TSynGUIAndObj /*mode*/) { return false; }
    virtual void initself() {}

    // Stops and frees every binding (and its module).
    virtual void FreeAllModuleBind();

    // Stops the modules of binds: the first step on this (GUI) thread, then the second for
    // all of them at once off it, through RunBlocking; each module's stop is bounded as a
    // whole. What could not be ended is reported once through the stop reporter. The lines
    // reported (empty when everything ended).
    QStringList StopBindings(const std::vector<ModuleBinding*>& binds);
    // True while StopBindings runs: the registry refuses operations that would touch a
    // binding being stopped (the window's event loop keeps running meanwhile).
    bool StopInProgress() const { return FStopDepth > 0; }
    using TStopReporter = std::function<void(const QString& text)>;
    void setStopReporter(TStopReporter r) { FStopReporter = std::move(r); }

    // Number of bindings and the binding at a list position (null when out of range).
    int ModuleCount();
    ModuleBinding* ModuleAt(int index);

  protected:
    // Bindings in list order (GUI thread only; the lock covers each search or change).
    std::vector<ModuleBinding*> snapshotBindings();

    CacheDbService* FCacheDbService = nullptr;
    TStopReporter FStopReporter;
    int FStopDepth = 0;  // GUI thread
    ModuleFormData* FModFrmObj = nullptr;
    QObject* FMsgFrm = nullptr;

    // Order = build order, then additions appended.
    std::vector<ModuleBindingEntry> GAllModuleBindList;
    // Guards GAllModuleBindList for one search, insertion or removal at a time; never held
    // across a call into a binding or module.
    std::mutex GAllModuleBindList_lock;
    // MAINIDs; only ever removed from.
    QStringList GNowModuleHandleList;
    // Guards GNowModuleHandleList.
    std::mutex GNowModuleHandleList_lock;
};
