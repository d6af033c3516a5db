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

    bool setDoEventing() const { return setDoEventing_.load(); }
    void setSetDoEventing(bool v) { setDoEventing_.store(v); }
    // Set before the module starts; read from module threads.
    QObject* msgFrm() const { return msgFrm_.load(); }
    void setMsgFrm(QObject* w) { msgFrm_.store(w); }
    bool inited() const { return moduleHandleInfo.mainid > 0; }

    // The module object's sort value; -1 without one.
    int guiBindSortId() const;

    // The module object, or null (other module types, failed build).
    ModuleBase* module() const { return moduleObj_.get(); }
    // Hands the module object over (the caller takes ownership).
    std::unique_ptr<ModuleBase> releaseModule() { return std::move(moduleObj_); }

    // Takes a MODULE row and builds its module object (replacing the one it had). False
    // without a registry, for a row that is not a module (row.workstate and workstatecode
    // say so then) or when the module refused the row.
    bool buildFromRow(TModuleHandleInfo& row);
    virtual bool startModuleObjService();
    // Both steps of the module's stop on this thread (see beginStopModule).
    virtual bool stopModuleObjService();
    // The module's stop in two steps: beginStopModule on the GUI thread (false = refused or
    // no module), finishStopModule on any thread afterwards, bounded by the deadline; it
    // answers the logged line about what could not be ended, empty when everything ended.
    bool beginStopModule();
    QString finishStopModule(std::chrono::steady_clock::time_point deadline);
    // The module's display updates; may run on any thread.
    virtual void doUpdateGuiItem(ModuleBase* sender, const TGUIIntfInfo& rec);
    virtual bool doBindGuiToObj() { return false; }

    TModuleHandleInfo moduleHandleInfo;
    TModuletype moduleObjtype = MtNone;
    ModuleRegistryBase* bindParent = nullptr;

  protected:
    // Replaces the module object by one built from moduleHandleInfo; true also for a type
    // that builds no object.
    bool buildSelfModuleObj();
    CacheDbService* dataService() const;

    std::unique_ptr<ModuleBase> moduleObj_;

  private:
    std::atomic<bool> setDoEventing_{false};
    std::atomic<QObject*> msgFrm_{nullptr};
};
