#pragma once
// The module object contract: what every module class provides, the act codes the
// framework sends through ConfigModuleObject, the form interface that windows implement,
// and the table of module-type creators.

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

#include "common/moduleinfo.h"

class TBaseModulesBindClass;
class TBaseModuleDist_class;
class CacheDbService;
namespace platform {
class DbConnection;
}

// Act codes of ConfigModuleObject / ConfigModBindObject, their dialog answers and the
// message types of a display update.
namespace modact {
constexpr int ApplyConfig = 202;       // QStringList* / line count
constexpr int DialogAccepted = 204;    // answer of a dialog act
constexpr int DialogCancelled = 205;   // answer of a dialog act
constexpr int InitFromRow = 206;       // TModuleHandleInfo* / actsize::ModuleHandleInfo
constexpr int ConfigDialogAdd = 207;   // QStringList* / line count
constexpr int ConfigDialogEdit = 208;  // QStringList* / actsize::Pointer
constexpr int TelnetConsole = 209;     // the binding / 1
constexpr int BindBuild = 300;         // TModuleHandleInfo* / actsize::ModuleHandleInfo
constexpr int BindStart = 301;         // -
constexpr int WorkState = 302;         // TModuleObjWorkStateInfo* / actsize::ModuleObjWorkStateInfo
constexpr int QueryData = 303;         // CacheDbService* / actsize::Pointer
constexpr int DataService = 304;       // CacheDbService* / actsize::Pointer
constexpr int ManagementForm = 307;    // TModuleFormPair* / actsize::Pair
constexpr int ExtControlForm = 309;    // TModuleCtrlPair* / actsize::Pair
constexpr int ModuleDeleted = 332;     // - / 0
constexpr int RebuildNeeded = 333;     // bool* preset true / actsize::Boolean
constexpr int CyclicTick = 400;        // CyEvent act of the module's own timer
constexpr int NeedUpdateGUI = 403;     // OnNeedUpdateGUI: TGUIIntfInfo* / actsize::GUIIntfInfo
constexpr int GUIInfo = 405;           // TGUIIntfInfo* / actsize::GUIIntfInfo
constexpr int CyclicText = 406;        // QString* / actsize::Pointer
constexpr int ConfigText = 407;        // QString* / actsize::Pointer
constexpr int RealtimeText = 408;      // QString* / actsize::Pointer
constexpr int SynGUI = 410;            // uint8_t step (0 or 1) / actsize::SynGUIAndObj
constexpr int SortValue = 412;         // int32_t* / actsize::Integer
constexpr int MsgTypeCyclic = 415;     // TGUIIntfInfo::MsgType of a cyclic text
constexpr int MsgTypeRealtime = 416;   // TGUIIntfInfo::MsgType of a real-time text
constexpr int SetGUIItemIndex = 417;   // TGUIIntfInfo* / actsize::GUIIntfInfo
constexpr int ExtWorkState = 421;      // TMEWSFlags* preset 0 / actsize::MEWSFlags
constexpr int PostMainFrm = 423;       // OnPostMsgToMainFrm: TGUIIntfInfo* / GUIIntfInfo
constexpr int ActList = 3008;          // QStringList* of ACTNAME=FRM_TITLE / actsize::Pointer
}  // namespace modact

// Data of act 307: the registry (whose data service a form may use) and the configuration.
struct TModuleFormPair {
    TBaseModuleDist_class* Dist = nullptr;
    QStringList* CfgList = nullptr;
};

// Data of act 309: the registry and the data service.
struct TModuleCtrlPair {
    TBaseModuleDist_class* Dist = nullptr;
    CacheDbService* DbService = nullptr;
};

// Module type key (MODULE_HANDLE) to type; nullopt when the text is not a module type.
std::optional<TModuletype> ModuleTypeFromKey(const QString& key);

// A configuration text (name=value lines) as a list and back; the text form ends every
// line with CR LF, a trailing line break does not make an empty line.
QStringList ModuleCfgLines(const QString& text);
QString ModuleCfgText(const QStringList& lines);

class TBaseModulesObjClass;

// Holds the data service for the module forms; created once at start-up.
class TModFrmObj {
  public:
    CacheDbService* DbService() const { return FCacheDbService; }
    void setCacheDbService(CacheDbService* s) { FCacheDbService = s; }

  private:
    CacheDbService* FCacheDbService = nullptr;
};

class TBaseModulesObjClass : public QObject {
    Q_OBJECT
  public:
    // Event of a module: (sender, act, withdata, withdatasize). Members of the class, as the
    // device threads' callbacks have the same names with another sender.
    using TOnUpdateStateEvent = std::function<void(TBaseModulesObjClass*, int, void*, int)>;
    using TPostMsgToMainFrmEvent = std::function<void(TBaseModulesObjClass*, int, void*, int)>;

    explicit TBaseModulesObjClass(TBaseModulesBindClass* owner = nullptr);
    ~TBaseModulesObjClass() override;

    TModuletype Moduletype() const { return FModuletype; }
    void setModuletype(TModuletype t) { FModuletype = t; }

    // Set by the binding before the module starts; read from module threads afterwards.
    void setOnNeedUpdateGUI(TOnUpdateStateEvent e) { FOnUpdateStateEvent = std::move(e); }
    bool hasOnNeedUpdateGUI() const { return bool(FOnUpdateStateEvent); }
    void setOnPostMsgToMainFrm(TPostMsgToMainFrmEvent e) { FOnPostMsgToMainFrm = std::move(e); }

    int MsgPoolindex() const { return FMsgPoolindex.load(); }
    void SetMsgPoolindex(int slot) { FMsgPoolindex.store(slot); }
    bool Active() const { return FActive.load(); }
    void setActive(bool a) { FActive.store(a); }
    bool TrackdataStarted() const { return FTrackdataStarted; }
    void setTrackdataStarted(bool s) { FTrackdataStarted = s; }
    bool ConfigInited() const { return GCommNodeDataInfo.MainID > 0; }

    int GUISortID() { return GetGUISortID(); }
    TModuleWorkState ModuleWorkState() { return GetModuleWorkState(); }
    QString ModuleName() { return GetModuleName(); }

    virtual int GetGUISortID() { return -1; }
    virtual TModuleWorkState GetModuleWorkState() { return mws_ok; }
    virtual void initself();
    virtual void freeself();
    virtual QString GetModuleName() { return {}; }
    virtual TMEWSFlags GetModuleExtWorkState() { return mewsBit(mews_none); }
    virtual bool InitModuleObject(const TModuleHandleInfo& /*AModuleHandleInfo*/) { return false; }
    // The command entry: act codes in modact; 0 handled, -1 not handled.
    virtual int ConfigModuleObject(void* sender, int act, void* withdata, int& withdatasize);
    virtual bool GetWorkState(TModuleObjWorkStateInfo& /*odata*/) { return false; }
    virtual bool SetGUIObject(void* /*AGUIItem*/, TModuleGuiItemType /*ObjGuiItemType*/) {
        return false;
    }
    virtual bool UpdateGUIDisplay() { return false; }
    // While active: the real-time text (RealtimeTextNow) is published.
    virtual void RTEvent(void* Sender, int act, void* Withdata, int WithDatasize);
    // While active and shown in the list, the cyclic tick (act 400) publishes CyclicTextNow.
    virtual void CyEvent(void* Sender, int act, void* Withdata, int WithDatasize);
    virtual void PostMsgToMainFrm(void* /*Sender*/, int /*act*/, void* /*Withdata*/,
                                  int /*WithDatasize*/) {}
    virtual bool StartObjService() { return false; }
    // The stop in one step, on the GUI thread. Module types that stop in two steps answer
    // StopInSteps() here.
    virtual bool StopObjService() { return false; }
    // The stop in two steps, so that what may block runs off the GUI thread:
    // BeginStopService on the GUI thread never blocks (timers, the GUI slot; false =
    // refused); FinishStopService then runs on any thread and ends the servers and threads,
    // every wait bounded by the deadline. It answers what it could not end (those keep what
    // they use alive until they end), empty when everything ended. Module types without two
    // steps stop whole in BeginStopService.
    virtual bool BeginStopService() { return StopObjService(); }
    virtual QString FinishStopService(std::chrono::steady_clock::time_point /*deadline*/) {
        return {};
    }
    // How long one module's stop may take as a whole ([GlobalCfg] modstoptimeout).
    static void SetStopBoundMs(int ms);
    static int StopBoundMs();
    static std::chrono::steady_clock::time_point StopDeadline();
    // What a stop could not end, for FinishStopService: connections of a server, or (count
    // 0) a thread. Never empty, also without a language file.
    static QString StopLeftText(const QString& what, int count = 0);
    // One line on the log for what a stop could not end (nothing for an empty text); the
    // line, or empty.
    QString ReportStopLeftovers(const QString& left);
    // Any thread: hands a copy of idata to OnNeedUpdateGUI while Active.
    virtual void DoNeedUpdateGUI(const TGUIIntfInfo& idata);
    virtual void DoPostMainFrmMsg(const TGUIIntfInfo& idata);

    // Any thread: store a real-time / cyclic text in GGUIIntfInfo and hand a copy stamped
    // with the slot and message type 416 / 415 to DoNeedUpdateGUI.
    void PublishRealtimeText(const QString& text);
    void PublishCyclicText(const QString& text);

    // GGUIIntfInfo under its lock.
    TGUIIntfInfo GUIIntfInfoCopy() const;
    void SetGUIIntfInfo(const TGUIIntfInfo& info);
    void SetGUIItemIndex(int32_t index);

    TBaseModulesBindClass* ModuleParent = nullptr;
    void* ModuleObj = nullptr;  // free for the module's use
    TGUIIntfInfo GGUIIntfInfo;  // guarded by GGUIIntfInfo_Lock once module threads run
    TModFrmObj* Gmodfrmobj = nullptr;
    QStringList GModuleCfglist;
    QStringList GlogInfo;
    TCommNodeDataInfo GCommNodeDataInfo;
    QStringList GActMsgInfo;
    // Guards the module's tracked data (what derived classes track between threads).
    std::mutex GTrackData_Lock;
    // Guards GGUIIntfInfo: module threads copy it while the GUI thread stores a row index.
    mutable std::mutex GGUIIntfInfo_Lock;

  protected:
    // Both steps of the stop on this thread, bounded by StopDeadline(); what did not end is
    // reported.
    bool StopInSteps();
    // Standard answers to 405 (fill from 406/407/408 and the module's state) and 417
    // (store the row index) for module classes that want them; -1 for other acts or sizes.
    int DoStdGUIInfoAct(int act, void* withdata, int withdatasize);
    // The registered forms, or the "not supported" answers without them: a configuration
    // dialog answers 204/205, a form 0 when shown and -1 when not supported, the data query
    // 204 when shown and -1 when not supported.
    int DoConfigDialog(QStringList& cfg);
    int DoManagementForm(TBaseModuleDist_class* dist, QStringList& cfg);
    int DoExtControlForm(TBaseModuleDist_class* dist, CacheDbService* db);
    int DoDataQueryForm(CacheDbService* db);

    // The acts every module type answers alike: 202 and 206 through ApplyModuleCfg, 209,
    // 302, 333, 405/417, 406 and 408 through CyclicTextNow/RealtimeTextNow, 407, 410.
    // kNotStdAct for any other act.
    static constexpr int kNotStdAct = std::numeric_limits<int>::min();
    int DoStdModuleAct(int act, void* withdata, int withdatasize);
    virtual int ApplyModuleCfg(const QStringList& /*lines*/) { return -1; }
    // What every module keeps of a configuration it applied: its ids, lines and image.
    void StoreAppliedCfg(const QStringList& lines, int64_t mainid, int64_t parentid, int imgindex);
    virtual QString CyclicTextNow() { return {}; }
    virtual QString RealtimeTextNow() { return {}; }
    // Act 304: conn takes the data service connection's settings and connects on this thread;
    // a failure's text goes to failure.
    // The GUI slot of a started module: taken for its main id (list item index -1) and freed
    // when it stops; freeing a slot never taken does nothing.
    void TakeGUISlot(int64_t mainid);
    void ReleaseGUISlot(int64_t mainid);
    static int ConnectForDataService(void* withdata, int withdatasize, platform::DbConnection& conn,
                                     QString& failure);
    // Acts 207/208: the type's dialog on a copy of the caller's lines (or of the stored ones
    // when fromStored and there are any); accepted lines go back to the caller and are
    // applied. 205 without lines.
    int DoConfigDialogAct(void* withdata, bool fromStored);
    // Act 307: the management form on the caller's list, or on the stored lines without one.
    int DoManagementFormAct(void* withdata, int withdatasize);
    // The module's own rows when it is deleted: sql with :parentid, on a fresh handle of
    // conn on this thread. -1 with the error in failure.
    static int DeleteOwnRows(platform::DbConnection& conn, const QString& sql, int64_t parentid,
                             QString& failure);

  private:
    void publishText(const QString& text, int msgType);

    TModuletype FModuletype = mt_none;
    TOnUpdateStateEvent FOnUpdateStateEvent;
    std::atomic<int> FMsgPoolindex{-1};
    TPostMsgToMainFrmEvent FOnPostMsgToMainFrm;
    std::atomic<bool> FActive{false};
    bool FTrackdataStarted = false;
    bool FSlotTaken = false;  // TakeGUISlot ran (GUI thread)
};

// Windows of a module, implemented by the user interface and registered at start-up.
// Every call runs on the GUI thread.
class ModuleForms {
  public:
    virtual ~ModuleForms() = default;
    // Configuration dialog on cfg; true = accepted and cfg holds the new lines.
    virtual bool editConfiguration(TBaseModulesObjClass& module, QStringList& cfg) = 0;
    // The module's management form; false = the module type has none.
    virtual bool showManagementForm(TBaseModulesObjClass& module, TBaseModuleDist_class* dist,
                                    QStringList& cfg) = 0;
    // The extended control form; false = the module type has none.
    virtual bool showControlForm(TBaseModulesObjClass& module, TBaseModuleDist_class* dist,
                                 CacheDbService* db) = 0;
    // The module's data query; false = the module type has none.
    virtual bool showDataQuery(TBaseModulesObjClass& module, CacheDbService* db) = 0;
};

// Process-wide form implementation; none in a headless run. Not owned.
void SetModuleForms(ModuleForms* forms);
ModuleForms* GetModuleForms();

// Creates the module object of one module type; owner is the binding.
using TModuleCreator =
    std::function<std::unique_ptr<TBaseModulesObjClass>(TBaseModulesBindClass* owner)>;

// Module types fill the table; a type without a creator builds no module object.
// Answers the creator it replaced.
TModuleCreator RegisterModuleType(TModuletype mt, TModuleCreator creator);
void UnregisterModuleType(TModuletype mt);
bool HaveModuleType(TModuletype mt);
// A new module object of that type, or null when the type has no creator.
std::unique_ptr<TBaseModulesObjClass> CreateModuleObject(TModuletype mt,
                                                         TBaseModulesBindClass* owner);
