#pragma once
// The module registry: builds every module from the MODULE table, and carries out the
// module list's add, edit, delete, query and extended-function commands. GUI thread only.

#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "common/modulemetrics.h"
#include "modules/moduleregistrybase.h"
#include "modules/guinoticebinding.h"

// How a rebuild of every module ended.
enum class BuildResult {
    Built,           // every row read; the rows that could be built are started
    RowsUnreadable,  // the rows could not be read: every module is stopped
    StopInProgress,  // a stop is in progress: nothing changed
};

class ModuleRegistry : public ModuleRegistryBase {
  public:
    ModuleRegistry() = default;
    ~ModuleRegistry() override;

    // Frees every binding, builds one per MODULE row and starts them in query order. A row
    // that cannot be built is kept in unbuiltModules (and for /health) and reported once
    // through the build reporter. When the rows cannot be read, the error is in
    // lastBuildError.
    BuildResult buildAllModule(bool reload);
    QString lastBuildError() const { return lastBuildError_; }
    // The rows the last rebuild could not build, with the reason.
    const std::vector<metrics::UnbuiltModule>& unbuiltModules() const { return unbuilt_; }
    // Told each row the rebuild could not build, with a Chinese line naming it.
    using TBuildReporter =
        std::function<void(const metrics::UnbuiltModule& row, const QString& text)>;
    void setBuildReporter(TBuildReporter r) { buildReporter_ = std::move(r); }

    bool findModule(ModuleBinding*& bind, int64_t mainid);
    bool indexModule(int64_t mainid, int& index);

    bool getModuleExtWorkState(TMEWSFlags& flags, int64_t mainid);
    bool getModuleGuiInfoByMainid(int64_t mainid, TGUIIntfInfo& info);
    bool setModuleGuiItemindexByMainid(int64_t mainid, const TGUIIntfInfo& info);
    bool getModuleCfgstrByMainid(QString& text, int64_t mainid);
    // For each MAINID (decimal) whose module reports a warning, alarm or stop, or whose row
    // could not be built: a line "cfgmsg rtmsg" ("MODNAME reason"). Answers the number of
    // lines.
    int getErrorModuleList(const QStringList& mainids, QStringList& out);
    bool getModuleStateByMainid(int64_t mainid, TQueryLinkDBDataInfo& info);

    // On failure info.workstate holds the reason text.
    bool appendModule(TModuleHandleInfo& info, QObject* guiParent, bool openConfig);
    bool editModule(TModuleHandleInfo& info, QObject* guiParent);
    bool queryModuleData(TModuleHandleInfo& info, QObject* guiParent);
    bool execModeExtfunc(TModuleHandleInfo& info, QObject* guiParent);
    bool execModeExtctrl(TModuleHandleInfo& info, QObject* guiParent);
    bool deleteModule(TModuleHandleInfo& info, QObject* guiParent);

    // Takes the binding of mainid out of the list without freeing it; true when found.
    bool delModuleFromList(std::unique_ptr<ModuleBinding>& bind, int64_t mainid);

    bool bindGuiItemModuleObj(void* guiItem, const TModuleHandleInfo& info) override;
    bool unBindGuiItemModuleObj(void* guiItem, const TModuleHandleInfo& info) override;
    bool synAllGuiAndObj(TSynGUIAndObj mode) override;

  private:
    // True (with the reason in info) while a stop is in progress.
    bool refuseWhileStopping(TModuleHandleInfo& info);
    std::unique_ptr<GuiNoticeBinding> newBinding();
    void appendBinding(std::unique_ptr<ModuleBinding> bind);
    // The module object of a binding found by mainid, or null.
    ModuleBase* findModuleObj(int64_t mainid, ModuleBinding** bind = nullptr);

    void setUnbuilt(std::vector<metrics::UnbuiltModule> rows);

    QString lastBuildError_;
    std::vector<metrics::UnbuiltModule> unbuilt_;
    TBuildReporter buildReporter_;
};
