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

#include "modules/basemodulebindc.h"
#include "modules/basemoduleobjc.h"
#include "modules/moduledistc.h"
#include "common/moduleinfo.h"

// How the module of one MAINID answers.
struct TestModuleControl {
    int initAnswer = 0;          // 206
    bool startResult = true;     // StartObjService
    bool freeSlotOnStop = true;  // StopObjService releases its slot itself
    int32_t stateCode = 0;       // 302
    QString stateStr;
    bool useForms = false;     // 207/208 go through the registered ModuleForms
    int dialogAnswer = 204;    // 207/208 without forms
    QStringList dialogResult;  // lines written into the list on accept (empty = keep)
    int mgmtAnswer = 0;        // 307
    QStringList mgmtResult;    // lines written into the list by 307 (empty = keep)
    bool answer333 = true;     // answers 333 at all
    bool rebuild = false;      // 333 value when answered
    int actListAnswer = 0;     // 3008
    int queryAnswer = -1;      // 303
    int ctrlAnswer = -1;       // 309
    bool answer421 = false;
    TMEWSFlags extFlags = 0;
    int32_t sortValue = 7;  // 412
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

// One act a module received.
struct TestActRecord {
    int64_t mainid;  // the module's MAINID when the act arrived (-1 before 206)
    int serial;      // which module object (creation order)
    int act;
    int size;
    const void* data;
    QStringList list;    // a copy of a string-list payload
    int byteValue = -1;  // payload of 410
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
    // Acts (numbers) received by modules of mainid, in order.
    std::vector<int> actsOf(int64_t mainid);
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

class TTestModule : public TBaseModulesObjClass {
  public:
    explicit TTestModule(TBaseModulesBindClass* owner);
    ~TTestModule() override;

    int ConfigModuleObject(void* sender, int act, void* withdata, int& withdatasize) override;
    bool StartObjService() override;
    bool StopObjService() override;
    bool BeginStopService() override;
    QString FinishStopService(std::chrono::steady_clock::time_point deadline) override;
    QString GetModuleName() override;
    int GetGUISortID() override { return 0; }

    int serial() const { return serial_; }
    void* dataService() const { return dataService_; }

  private:
    int apply(const QStringList& lines);

    int serial_;
    void* dataService_ = nullptr;
    std::thread::id beganOn_;
};

// Registers TTestModule for mt_orvane and mt_didav (mt_gwctrl gets no creator) and puts
// the previous creators back on destruction.
class TestModuleTypes {
  public:
    TestModuleTypes();
    ~TestModuleTypes();

  private:
    std::map<TModuletype, TModuleCreator> saved_;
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

    TTestModule* moduleOf(int64_t mainid);
    TestModuleControl& ctl(int64_t mainid) { return TestModuleLog::instance().control(mainid); }
    TestModuleLog& log() { return TestModuleLog::instance(); }
    // How often the module was sent act.
    int count(int64_t mainid, int act);

    TestModuleTypes types;
    QObject receiver;
    std::unique_ptr<TModuleDist> dist;
};
