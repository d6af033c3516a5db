#pragma once
// The module object contract: what every module class provides, the hook through which it
// opens its windows, and the table of module-type creators.

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <QObject>
#include <QTimer>
#include <QString>
#include <QStringList>

#include "common/moduleinfo.h"
#include "common/modulemetrics.h"

class ModuleBinding;
class ModuleRegistryBase;
class CacheDbService;
namespace platform {
class DbConnection;
}

// The answer of a configuration dialog.
enum class DialogResult { Accepted, Cancelled };

// Which command opened the configuration dialog: a new module or an existing one.
enum class ConfigEdit { Add, Edit };

// The two steps of a display synchronisation: before the rows are bound to the modules and
// after.
enum class GuiSyncStep : uint8_t { Before = 0, After = 1 };

// TGUIIntfInfo::msgType of a display update: a cyclic or a real-time text.
namespace guimsg {
constexpr int32_t kCyclic = 415;
constexpr int32_t kRealtime = 416;
}  // namespace guimsg

// Module type key (MODULE_HANDLE) to type; nullopt when the text is not a module type.
std::optional<TModuletype> ModuleTypeFromKey(const QString& key);
// Module type to its key; empty for a type without one.
QString ModuleTypeKey(TModuletype t);

// A configuration text (name=value lines) as a list and back; the text form ends every
// line with CR LF, a trailing line break does not make an empty line.
QStringList ModuleCfgLines(const QString& text);
QString ModuleCfgText(const QStringList& lines);

class ModuleBase;

// Holds the data service for the module forms; created once at start-up.
class ModuleFormData {
  public:
    CacheDbService* dbService() const { return cacheDbService_; }
    void setCacheDbService(CacheDbService* s) { cacheDbService_ = s; }

  private:
    CacheDbService* cacheDbService_ = nullptr;
};

class ModuleBase : public QObject {
    Q_OBJECT
  public:
    // Receives the module's display updates (a copy of the record); may run on any thread.
    using ModuleUpdateHandler = std::function<void(ModuleBase*, const TGUIIntfInfo&)>;

    explicit ModuleBase(ModuleBinding* owner = nullptr);
    ~ModuleBase() override;

    TModuletype moduletype() const { return moduletype_; }
    void setModuletype(TModuletype t) { moduletype_ = t; }

    // Set by the binding before the module starts; read from module threads afterwards.
    void setOnNeedUpdateGUI(ModuleUpdateHandler e) { onUpdateStateEvent_ = std::move(e); }
    bool hasOnNeedUpdateGUI() const { return bool(onUpdateStateEvent_); }

    int msgPoolindex() const { return msgPoolindex_.load(); }
    void setMsgPoolindex(int slot) { msgPoolindex_.store(slot); }
    bool active() const { return active_.load(); }
    // Also the state the metrics endpoint shows: running or stopped.
    void setActive(bool a);
    // The last start failed: shown as such until the module starts or stops.
    void markStartFailed();
    // The module's figures for the metrics endpoint, shared with its threads.
    const std::shared_ptr<metrics::ModuleMetrics>& metrics() const { return metrics_; }
    bool configInited() const { return commNodeDataInfo.mainId > 0; }

    int guiSortId() { return getGuiSortId(); }
    TModuleWorkState moduleWorkState() { return getModuleWorkState(); }
    QString moduleName() { return getModuleName(); }

    virtual int getGuiSortId() { return -1; }
    virtual TModuleWorkState getModuleWorkState() { return MwsOk; }
    virtual void initialize();
    virtual void freeResources();
    virtual QString getModuleName() { return {}; }

    // ---- configuration ----
    // Applies name=value lines; false when they do not parse (the old configuration stays).
    virtual bool applyConfig(const QStringList& /*lines*/) { return false; }
    // Applies the configuration text of a MODULE row; the row's MAINID and PARENTID win
    // over the text's. False for an empty text or one that does not parse.
    virtual bool initFromRow(const TModuleHandleInfo& row);
    // The module type's configuration dialog on cfg; on Accepted cfg holds the new lines,
    // which the module has applied.
    virtual DialogResult editConfiguration(QStringList& /*cfg*/, ConfigEdit /*kind*/) {
        return DialogResult::Cancelled;
    }
    // The data service: the module points its own connection at the service's database and
    // connects on this thread. False when the service has no database or the connection
    // failed.
    virtual bool setDataService(CacheDbService* /*svc*/) { return false; }
    // The action list (ACTNAME=FRM_TITLE lines) after a rebuild; false = not taken.
    virtual bool applyActionList(const QStringList& /*acts*/) { return false; }

    // ---- windows (GUI thread) ----
    // The management form on cfg (the form may change it); false = the type has none.
    virtual bool showManagementForm(ModuleRegistryBase* /*dist*/, QStringList& /*cfg*/) {
        return false;
    }
    // The extended control form; false = the type has none.
    virtual bool showControlForm(ModuleRegistryBase* /*dist*/, CacheDbService* /*db*/) {
        return false;
    }
    // The data query window; false = the type has none.
    virtual bool queryData(CacheDbService* /*db*/) { return false; }
    // Opens the console program.
    virtual bool openConsole();

    // ---- life cycle and state ----
    // The module was deleted from the table: it removes its own rows. False on a failure.
    virtual bool onDeleted() { return true; }
    // After the management form: whether the module must be built anew from its lines.
    virtual bool needsRebuild() { return false; }
    // Whether the module may be deleted (stateCode < 0 refuses, StateStr says why).
    virtual TModuleObjWorkStateInfo workState() { return {}; }
    // The extended work state flags; nullopt when the type has none.
    virtual std::optional<TMEWSFlags> extWorkState() { return std::nullopt; }
    // The value the module query sorts by; nullopt leaves the caller's value.
    virtual std::optional<int32_t> sortValue() { return std::nullopt; }

    // ---- display ----
    // Fills info from the module: ids, name, image, slot, row index and both texts.
    virtual void fillGuiInfo(TGUIIntfInfo& info);
    // Stores the list row the module is shown in (-1 = none).
    virtual void setGuiItemIndex(int32_t index);
    // One step of the display synchronisation.
    virtual void syncGui(GuiSyncStep /*step*/) {}
    // The texts of the module list: cyclic, configuration (the name) and real-time.
    virtual QString cyclicText() { return {}; }
    QString configText() { return getModuleName(); }
    virtual QString realtimeText() { return {}; }

    // ---- life cycle (GUI thread) ----
    // Starts the module: startRuntime(), then the display record; on a failure abortStart()
    // and the failure's text as the state text. Either way the module takes its GUI slot and
    // its timer runs. False when the module is not configured or its start failed.
    bool start();
    // Both steps of the stop on this thread, bounded by stopDeadline(); what did not end is
    // reported.
    bool stop();
    // The first step of the stop, never blocking: the timer, the GUI slot and
    // releaseRuntime(). finishStop() then runs on any thread.
    bool beginStop();
    // The second step: ends the servers and threads, every wait bounded by the deadline. It
    // answers what it could not end (those keep what they use alive until they end), empty
    // when everything ended.
    virtual QString finishStop(std::chrono::steady_clock::time_point /*deadline*/) { return {}; }
    // Why the last start or data service connection failed; empty after a start.
    const QString& serviceStateText() const { return stateText_; }
    // How long one module's stop may take as a whole ([GlobalCfg] modstoptimeout).
    static void setStopBoundMs(int ms);
    static int stopBoundMs();
    static std::chrono::steady_clock::time_point stopDeadline();
    // What a stop could not end, for finishStop: connections of a server, or (count
    // 0) a thread. Never empty, also without a language file.
    static QString stopLeftText(const QString& what, int count = 0);
    // One line on the log for what a stop could not end (nothing for an empty text); the
    // line, or empty.
    QString reportStopLeftovers(const QString& left);
    // Any thread: hands a copy of idata to OnNeedUpdateGUI while Active.
    virtual void doNeedUpdateGui(const TGUIIntfInfo& idata);

    // Any thread: store a real-time / cyclic text in guiIntfInfo and hand a copy stamped
    // with the slot and message type guimsg::kRealtime / guimsg::kCyclic to doNeedUpdateGui.
    void publishRealtimeText(const QString& text);
    void publishCyclicText(const QString& text);

    // guiIntfInfo under its lock.
    TGUIIntfInfo guiIntfInfoCopy() const;
    void setGuiIntfInfo(const TGUIIntfInfo& info);

    ModuleBinding* moduleParent = nullptr;
    TGUIIntfInfo guiIntfInfo;  // guarded by guiIntfInfoLock once module threads run
    QStringList moduleCfglist;
    TCommNodeDataInfo commNodeDataInfo;
    // Guards guiIntfInfo: module threads copy it while the GUI thread stores a row index.
    mutable std::mutex guiIntfInfoLock;

  protected:
    // The module's own start; throws std::exception with the reason when it fails. Runs
    // with the module already active.
    virtual void startRuntime() {}
    // After a failed startRuntime(): stops whatever did start, so nothing half-started stays.
    virtual void abortStart() {}
    // The module's part of beginStop(); must not block.
    virtual void releaseRuntime() {}
    // Once a second while started; by default the cyclic text.
    virtual void onTimerTick() { onCyclicTick(); }
    void setStateText(const QString& text) { stateText_ = text; }
    // The module's timer tick: while active and shown in the list, publishes cyclicText().
    void onCyclicTick();
    // The registered forms, or the "not supported" answers without them.
    DialogResult doConfigDialog(QStringList& cfg);
    bool doManagementForm(ModuleRegistryBase* dist, QStringList& cfg);
    // The type's dialog on a copy of cfg (or of the stored lines when fromStored and there
    // are any); accepted lines go back to cfg and are applied.
    DialogResult editConfigInDialog(QStringList& cfg, bool fromStored);

    // What every module keeps of a configuration it applied: its ids, lines and image.
    void storeAppliedCfg(const QStringList& lines, int64_t mainid, int64_t parentid, int imgindex);
    // conn takes the data service connection's settings and connects on this thread; a
    // failure's text becomes the state text.
    bool connectForDataService(CacheDbService* svc, platform::DbConnection& conn);
    // The module's own rows when it is deleted: sql with :parentid, on a fresh handle of
    // conn on this thread. False with the error as the state text.
    bool deleteOwnRows(platform::DbConnection& conn, const QString& sql, int64_t parentid);

  private:
    void publishText(const QString& text, int32_t msgType);
    // The GUI slot of a started module: taken for its main id (list item index -1) and freed
    // when it stops; freeing a slot never taken does nothing.
    void takeGuiSlot(int64_t mainid);
    void releaseGuiSlot();

    TModuletype moduletype_ = MtNone;
    ModuleUpdateHandler onUpdateStateEvent_;
    std::atomic<int> msgPoolindex_{-1};
    std::atomic<bool> active_{false};
    std::shared_ptr<metrics::ModuleMetrics> metrics_ = std::make_shared<metrics::ModuleMetrics>();
    bool slotTaken_ = false;  // takeGuiSlot ran (GUI thread)
    int64_t slotMainId_ = 0;  // the main id the slot was taken for
    QString stateText_;
    QTimer* timer_ = nullptr;  // a child: ticks once a second from the first start
};

// Opens the windows of a module without knowing them: the user interface registers one at
// start-up, which finds the windows of the module's type. Every call runs on the GUI thread.
class ModuleForms {
  public:
    virtual ~ModuleForms() = default;
    // Configuration dialog on cfg; true = accepted and cfg holds the new lines.
    virtual bool editConfiguration(ModuleBase& module, QStringList& cfg) = 0;
    // The module's management form; false = the module type has none.
    virtual bool showManagementForm(ModuleBase& module, ModuleRegistryBase* dist,
                                    QStringList& cfg) = 0;
};

// Process-wide form implementation; none in a headless run. Not owned.
void SetModuleForms(ModuleForms* forms);
ModuleForms* GetModuleForms();

// Creates the module object of one module type; owner is the binding.
using ModuleCreator = std::function<std::unique_ptr<ModuleBase>(ModuleBinding* owner)>;

// Module types fill the table; a type without a creator builds no module object.
// Answers the creator it replaced.
ModuleCreator RegisterModuleType(TModuletype mt, ModuleCreator creator);
void UnregisterModuleType(TModuletype mt);
bool HaveModuleType(TModuletype mt);
// A new module object of that type, or null when the type has no creator.
std::unique_ptr<ModuleBase> CreateModuleObject(TModuletype mt, ModuleBinding* owner);
