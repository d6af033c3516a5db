#pragma once
// A module class for the framework tests, registered for mt_orvane and mt_didav; each
// test steers its answers per MAINID and reads back what it was sent.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "modules/modulebinding.h"
#include "modules/modulebase.h"
#include "modules/moduleregistry.h"
#include "common/moduleinfo.h"

// The calls a test module records.
enum class ModuleCall {
    ApplyConfig,
    InitFromRow,
    ConfigDialogAdd,
    ConfigDialogEdit,
    OpenConsole,
    workState,
    QueryData,
    dataService,
    ManagementForm,
    ControlForm,
    Deleted,
    NeedsRebuild,
    GuiInfo,
    SyncGui,
    SortValue,
    SetGuiItemIndex,
    ExtWorkState,
    ActionList,
};

// How the module of one MAINID answers.
struct TestModuleControl {
    bool initOk = true;          // initFromRow
    bool startResult = true;     // startRuntime
    bool freeSlotOnStop = true;  // the stop leaves the slot to the binding when false
    int32_t stateCode = 0;       // workState
    QString stateStr;
    bool useForms = false;  // the dialog and forms go through the registered ModuleForms
    DialogResult dialogAnswer = DialogResult::Accepted;  // the dialog without forms
    QStringList dialogResult;  // lines written into the list on accept (empty = keep)
    bool mgmtShown = true;     // showManagementForm
    QStringList mgmtResult;    // lines written into the list by the form (empty = keep)
    bool rebuild = false;      // needsRebuild
    bool actListTaken = true;  // applyActionList
    bool queryShown = false;   // queryData
    bool ctrlShown = false;    // showControlForm
    bool hasExtState = false;  // extWorkState answers extFlags
    TMEWSFlags extFlags = 0;
    int32_t sortValue = 7;
    QString cfgText = QStringLiteral("cfg");
    QString cyText = QStringLiteral("cy");
    QString rtText = QStringLiteral("rt");
    // Stops in two steps: the second one waits for TestStopGate (or its deadline) and
    // answers "stuck" when the deadline came first.
    bool twoStepStop = false;
};

// What the two-step stops of test modules wait for: `needed` of them running at once (proof
// that they run side by side), or their deadlines.
struct TestStopGate {
    std::mutex lock;  // guards: every field
    std::condition_variable changed;
    int needed = 1;
    int running = 0;
    int maxRunning = 0;
    bool offCallingThread = true;  // every second step ran off the thread that began it
    static TestStopGate& instance();
    void reset(int neededAtOnce);
};

// One call a module received.
struct TestActRecord {
    int64_t mainid;  // the module's MAINID when the call arrived (-1 before initFromRow)
    int serial;      // which module object (creation order)
    ModuleCall act;
    const void* data = nullptr;  // the object handed over (data service)
    QStringList list;            // a copy of a string-list argument
    int step = -1;               // the step of syncGui
};

class TestModuleLog {
  public:
    static TestModuleLog& instance();

    void reset();
    TestModuleControl& control(int64_t mainid);  // creates the default entry
    TestModuleControl controlOf(int64_t mainid);

    void recordAct(const TestActRecord& r);
    void recordEvent(int serial, int64_t mainid, const QString& what);
    int nextSerial();

    std::vector<TestActRecord> acts();
    // Calls received by modules of mainid, in order.
    std::vector<ModuleCall> actsOf(int64_t mainid);
    // Events "start:<mainid>", "stop:<mainid>", "destroy:<mainid>" in order.
    QStringList events();
    int alive() const { return alive_; }
    void changeAlive(int d) { alive_ += d; }

  private:
    std::mutex lock_;  // guards everything below
    std::map<int64_t, TestModuleControl> controls_;
    std::vector<TestActRecord> acts_;
    QStringList events_;
    int serial_ = 0;
    int alive_ = 0;
};

class TestModule : public ModuleBase {
  public:
    explicit TestModule(ModuleBinding* owner);
    ~TestModule() override;

    bool applyConfig(const QStringList& lines) override;
    bool initFromRow(const TModuleHandleInfo& row) override;
    DialogResult editConfiguration(QStringList& cfg, ConfigEdit kind) override;
    bool setDataService(CacheDbService* svc) override;
    bool applyActionList(const QStringList& acts) override;
    bool showManagementForm(ModuleRegistryBase* dist, QStringList& cfg) override;
    bool showControlForm(ModuleRegistryBase* dist, CacheDbService* db) override;
    bool queryData(CacheDbService* db) override;
    bool openConsole() override;
    bool onDeleted() override;
    bool needsRebuild() override;
    TModuleObjWorkStateInfo workState() override;
    std::optional<TMEWSFlags> extWorkState() override;
    std::optional<int32_t> sortValue() override;
    void fillGuiInfo(TGUIIntfInfo& info) override;
    void setGuiItemIndex(int32_t index) override;
    void syncGui(GuiSyncStep step) override;
    QString cyclicText() override;
    QString realtimeText() override;
    QString finishStop(std::chrono::steady_clock::time_point deadline) override;
    QString getModuleName() override;
    int getGuiSortId() override { return 0; }

    int serial() const { return serial_; }
    void* dataService() const { return dataService_; }

  protected:
    void startRuntime() override;
    void releaseRuntime() override;

  private:
    bool apply(const QStringList& lines);
    TestModuleControl control() const;
    void record(ModuleCall call, const QStringList& list = {}, const void* data = nullptr,
                int step = -1);

    int serial_;
    void* dataService_ = nullptr;
    std::thread::id beganOn_;
};

// Registers TestModule for mt_orvane and mt_didav (MtGwctrl gets no creator) and puts
// the previous creators back on destruction.
class TestModuleTypes {
  public:
    TestModuleTypes();
    ~TestModuleTypes();

  private:
    std::map<TModuletype, ModuleCreator> saved_;
};

// A MODULE row for the tests.
TModuleHandleInfo MakeRow(int64_t mainid, const QString& key = QStringLiteral("MT_DIDAV"),
                          const QString& params = QStringLiteral("ServerListPort=1000\r\n"));

// A registry with the test module types, a message window and a fresh slot table, plus the
// look-ups the registry tests share. Fixtures call StartRegistry / StopRegistry.
class RegistryHarness {
  protected:
    void StartRegistry();
    void StopRegistry();

    TestModule* moduleOf(int64_t mainid);
    TestModuleControl& ctl(int64_t mainid) { return TestModuleLog::instance().control(mainid); }
    TestModuleLog& log() { return TestModuleLog::instance(); }
    // How often the module received call.
    int count(int64_t mainid, ModuleCall call);

    TestModuleTypes types;
    QObject receiver;
    std::unique_ptr<ModuleRegistry> dist;
};
