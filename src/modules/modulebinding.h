#pragma once
// A module's binding: builds the module object from its MODULE row, starts and stops it
// and carries its display updates to the window.

#include <atomic>
#include <chrono>
#include <memory>

#include <QObject>
#include <QString>

#include "modules/modulebase.h"
#include "common/moduleinfo.h"

class ModuleRegistryBase;

class ModuleBinding {
  public:
    ModuleBinding();
    virtual ~ModuleBinding();
    ModuleBinding(const ModuleBinding&) = delete;
    ModuleBinding& operator=(const ModuleBinding&) = delete;

    bool SetDoEventing() const { return FSetDoEventing.load(); }
    void setSetDoEventing(bool v) { FSetDoEventing.store(v); }
    // Set before the module starts; read from module threads.
    QObject* MsgFrm() const { return FMsgFrm.load(); }
    void setMsgFrm(QObject* w) { FMsgFrm.store(w); }
    bool inited() const { return GModuleHandleInfo.mainid > 0; }

    // The module object's sort value; -1 without one.
    int GUIBindSortID() const;

    // The module object, or null (other module types, failed build).
    ModuleBase* Module() const { return ModuleObj.get(); }
    // Hands the module object over (the caller takes ownership).
    std::unique_ptr<ModuleBase> ReleaseModule() { return std::move(ModuleObj); }

    // Takes a MODULE row and builds its module object (replacing the one it had). False
    // without a registry, for a row that is not a module (row.workstate and workstatecode
    // say so then) or when the module refused the row.
    bool BuildFromRow(TModuleHandleInfo& row);
    virtual bool StartModuleObjService();
    // Both steps of the module's stop on this thread (see BeginStopModule).
    virtual bool StopModuleObjService();
    // The module's stop in two steps: BeginStopModule on the GUI thread (false = refused or
    // no module), FinishStopModule on any thread afterwards, bounded by the deadline; it
    // answers the logged line about what could not be ended, empty when everything ended.
    bool BeginStopModule();
    QString FinishStopModule(std::chrono::steady_clock::time_point deadline);
    // The module's display updates; may run on any thread.
    virtual void DoUpdateGUIItem(ModuleBase* Sender, const TGUIIntfInfo& rec);
    virtual bool DoBindGUIToObj() { return false; }

    TModuleHandleInfo GModuleHandleInfo;
    TModuletype GModuleObjtype = mt_none;
    ModuleRegistryBase* BindParent = nullptr;

  protected:
    // Replaces the module object by one built from GModuleHandleInfo; true also for a type
    // that builds no object.
    bool BuildSelfModuleObj();
    CacheDbService* DataService() const;

    std::unique_ptr<ModuleBase> ModuleObj;

  private:
    std::atomic<bool> FSetDoEventing{false};
    std::atomic<QObject*> FMsgFrm{nullptr};
};
