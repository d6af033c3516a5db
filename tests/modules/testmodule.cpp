/*
 * Provides a scripted ModuleBase for the registry tests. TestModuleLog is a process-wide store,
 * locked by one mutex, that holds a TestModuleControl per MAINID plus every recorded call and
 * lifecycle event. Each TestModule records each call under its current mainId and answers from
 * controlOf(mainId), so a test sets ctl(mainid) before the registry calls the module. TestStopGate
 * makes two-step stops wait until enough of them run at once. RegistryHarness builds the slot
 * table, log and registry in that order and tears them down in reverse.
 */
#include "testmodule.h"

#include <algorithm>
#include <stdexcept>

#include <QCoreApplication>

#include "modules/guinotices.h"

// A function-local static, so every test shares one log; reset clears it between tests.
TestModuleLog& TestModuleLog::instance() {
    static TestModuleLog log;
    return log;
}

// serial_ and alive_ are not reset, so serials keep rising and the alive count carries across
// tests.
void TestModuleLog::reset() {
    std::lock_guard lk(lock_);
    controls_.clear();
    acts_.clear();
    events_.clear();
}

// The returned reference stays valid until reset, because std::map nodes do not move on insert.
// The lock covers only the lookup.
TestModuleControl& TestModuleLog::control(int64_t mainid) {
    std::lock_guard lk(lock_);
    return controls_[mainid];
}

// Returns a copy and inserts nothing; an unknown MAINID answers with the default control.
TestModuleControl TestModuleLog::controlOf(int64_t mainid) {
    std::lock_guard lk(lock_);
    auto it = controls_.find(mainid);
    return it == controls_.end() ? TestModuleControl{} : it->second;
}

void TestModuleLog::recordAct(const TestActRecord& r) {
    std::lock_guard lk(lock_);
    acts_.push_back(r);
}

// Events read as "what:mainid", for example "start:42"; the serial is not stored.
void TestModuleLog::recordEvent(int serial, int64_t mainid, const QString& what) {
    std::lock_guard lk(lock_);
    Q_UNUSED(serial);
    events_.append(what + QLatin1Char(':') + QString::number(mainid));
}

// Pre-increment, so the first module gets serial 1.
int TestModuleLog::nextSerial() {
    std::lock_guard lk(lock_);
    return ++serial_;
}

std::vector<TestActRecord> TestModuleLog::acts() {
    std::lock_guard lk(lock_);
    return acts_;
}

// Matches the mainId recorded when the call arrived, not the module's present one.
std::vector<ModuleCall> TestModuleLog::actsOf(int64_t mainid) {
    std::lock_guard lk(lock_);
    std::vector<ModuleCall> out;
    for (const auto& r : acts_)
        if (r.mainid == mainid) out.push_back(r.act);
    return out;
}

QStringList TestModuleLog::events() {
    std::lock_guard lk(lock_);
    return events_;
}

namespace {

// Replaces the first line starting with "NAME=", or appends one. For example,
// setLine(["MAINID=5","X=1"], "MAINID", "9") gives ["MAINID=9","X=1"].
void setLine(QStringList& lines, const QString& name, const QString& value) {
    const QString prefix = name + QLatin1Char('=');
    for (QString& l : lines) {
        if (l.startsWith(prefix)) {
            l = prefix + value;
            return;
        }
    }
    lines.append(prefix + value);
}

// Returns an empty string when no line has the prefix, which toLongLong rejects through its ok
// flag.
QString lineValue(const QStringList& lines, const QString& name) {
    const QString prefix = name + QLatin1Char('=');
    for (const QString& l : lines)
        if (l.startsWith(prefix)) return l.mid(prefix.size());
    return {};
}

}  // namespace

// The serial is taken at construction, so it reflects creation order across all modules.
TestModule::TestModule(ModuleBinding* owner)
    : ModuleBase(owner), serial_(TestModuleLog::instance().nextSerial()) {
    TestModuleLog::instance().changeAlive(1);
}

TestModule::~TestModule() {
    setActive(false);
    TestModuleLog::instance().recordEvent(serial_, commNodeDataInfo.mainId,
                                          QStringLiteral("destroy"));
    TestModuleLog::instance().changeAlive(-1);
}

// The name is the control's cfgText, "cfg" by default.
QString TestModule::getModuleName() {
    return TestModuleLog::instance().controlOf(commNodeDataInfo.mainId).cfgText;
}

// An unparsable MAINID rejects the lines and changes nothing. A missing PARENTID silently becomes
// 0.
bool TestModule::apply(const QStringList& lines) {
    bool ok = false;
    const int64_t mainid = lineValue(lines, QStringLiteral("MAINID")).toLongLong(&ok);
    if (!ok) return false;
    commNodeDataInfo.mainId = mainid;
    commNodeDataInfo.parentid = lineValue(lines, QStringLiteral("PARENTID")).toLongLong();
    moduleCfglist = lines;
    return true;
}

TestModuleControl TestModule::control() const {
    return TestModuleLog::instance().controlOf(commNodeDataInfo.mainId);
}

void TestModule::record(ModuleCall call, const QStringList& list, const void* data, int step) {
    TestModuleLog::instance().recordAct(
        TestActRecord{commNodeDataInfo.mainId, serial_, call, data, list, step});
}

bool TestModule::applyConfig(const QStringList& lines) {
    // The call is recorded before apply runs, so it is logged under the old mainId, even when the
    // lines are refused.
    record(ModuleCall::ApplyConfig, lines);
    return apply(lines);
}

bool TestModule::initFromRow(const TModuleHandleInfo& row) {
    record(ModuleCall::InitFromRow);
    // Empty params fail before initOk is consulted. The row's MAINID and PARENTID overwrite any in
    // the params, and initOk is read for the row's MAINID.
    QStringList lines = ModuleCfgLines(row.moduleparams);
    if (lines.isEmpty()) return false;
    setLine(lines, QStringLiteral("MAINID"), QString::number(row.mainid));
    setLine(lines, QStringLiteral("PARENTID"), QString::number(row.parentid));
    if (!TestModuleLog::instance().controlOf(row.mainid).initOk) return false;
    return apply(lines);
}

DialogResult TestModule::editConfiguration(QStringList& cfg, ConfigEdit kind) {
    record(kind == ConfigEdit::Add ? ModuleCall::ConfigDialogAdd : ModuleCall::ConfigDialogEdit,
           cfg);
    const TestModuleControl c = control();
    // An accepted form whose lines fail apply is reported as Cancelled.
    if (c.useForms) {
        const DialogResult r = doConfigDialog(cfg);
        if (r == DialogResult::Accepted && !apply(cfg)) return DialogResult::Cancelled;
        return r;
    }
    // A non-accepted answer returns with cfg untouched. On accept, MAINID is forced back to the
    // module's own id.
    if (c.dialogAnswer != DialogResult::Accepted) return c.dialogAnswer;
    if (!c.dialogResult.isEmpty()) cfg = c.dialogResult;
    setLine(cfg, QStringLiteral("MAINID"), QString::number(commNodeDataInfo.mainId));
    return apply(cfg) ? DialogResult::Accepted : DialogResult::Cancelled;
}

bool TestModule::setDataService(CacheDbService* svc) {
    record(ModuleCall::dataService, {}, svc);
    // The pointer is stored, not owned.
    dataService_ = svc;
    return true;
}

bool TestModule::applyActionList(const QStringList& acts) {
    record(ModuleCall::ActionList, acts);
    return control().actListTaken;
}

bool TestModule::showManagementForm(ModuleRegistryBase* dist, QStringList& cfg) {
    record(ModuleCall::ManagementForm, cfg);
    const TestModuleControl c = control();
    if (c.useForms) return doManagementForm(dist, cfg);
    // The scripted lines replace cfg only when the form counts as shown and lines were given.
    if (c.mgmtShown && !c.mgmtResult.isEmpty()) cfg = c.mgmtResult;
    return c.mgmtShown;
}

bool TestModule::showControlForm(ModuleRegistryBase* /*dist*/, CacheDbService* /*db*/) {
    record(ModuleCall::ControlForm);
    return control().ctrlShown;
}

bool TestModule::queryData(CacheDbService* /*db*/) {
    record(ModuleCall::QueryData);
    return control().queryShown;
}

bool TestModule::openConsole() {
    // Recorded only: the tests start no program.
    record(ModuleCall::OpenConsole);
    // Reports that nothing was opened.
    return false;
}

bool TestModule::onDeleted() {
    record(ModuleCall::Deleted);
    return true;
}

bool TestModule::needsRebuild() {
    record(ModuleCall::NeedsRebuild);
    return control().rebuild;
}

TModuleObjWorkStateInfo TestModule::workState() {
    record(ModuleCall::workState);
    const TestModuleControl c = control();
    TModuleObjWorkStateInfo st;
    st.stateCode = c.stateCode;
    st.stateStr = c.stateStr;
    return st;
}

std::optional<TMEWSFlags> TestModule::extWorkState() {
    record(ModuleCall::ExtWorkState);
    const TestModuleControl c = control();
    // extWorkState answers only when hasExtState is set; otherwise it answers nullopt.
    if (!c.hasExtState) return std::nullopt;
    return c.extFlags;
}

std::optional<int32_t> TestModule::sortValue() {
    record(ModuleCall::SortValue);
    return control().sortValue;
}

void TestModule::fillGuiInfo(TGUIIntfInfo& info) {
    record(ModuleCall::GuiInfo);
    ModuleBase::fillGuiInfo(info);
}

void TestModule::setGuiItemIndex(int32_t index) {
    record(ModuleCall::SetGuiItemIndex);
    ModuleBase::setGuiItemIndex(index);
}

void TestModule::syncGui(GuiSyncStep step) {
    // The GuiSyncStep is stored as an int in the record's step field.
    record(ModuleCall::SyncGui, {}, nullptr, int(step));
}

QString TestModule::cyclicText() {
    return control().cyText;
}

QString TestModule::realtimeText() {
    return control().rtText;
}

void TestModule::startRuntime() {
    TestModuleLog& log = TestModuleLog::instance();
    const int64_t id = commNodeDataInfo.mainId;
    // The "startfail" event is logged before the throw, so tests still see the attempt.
    if (!log.controlOf(id).startResult) {
        log.recordEvent(serial_, id, QStringLiteral("startfail"));
        throw std::runtime_error("start refused");
    }
    log.recordEvent(serial_, id, QStringLiteral("start"));
}

void TestModule::releaseRuntime() {
    TestModuleLog& log = TestModuleLog::instance();
    const int64_t id = commNodeDataInfo.mainId;
    const TestModuleControl c = log.controlOf(id);
    if (!c.twoStepStop) {
        // A module that keeps its slot: the binding has to free it.
        if (!c.freeSlotOnStop) {
            int slot = -1;
            if (AllocGUISlot(id, slot)) setMsgPoolindex(slot);
        }
        log.recordEvent(serial_, id, QStringLiteral("stop"));
        return;
    }
    // Remembers the thread that began the stop, so finishStop can tell whether it runs on another
    // one.
    beganOn_ = std::this_thread::get_id();
    log.recordEvent(serial_, id, QStringLiteral("beginstop"));
}

QString TestModule::finishStop(std::chrono::steady_clock::time_point deadline) {
    const int64_t id = commNodeDataInfo.mainId;
    // A one-step module has nothing left to do and reports no error.
    if (!TestModuleLog::instance().controlOf(id).twoStepStop) return {};
    TestStopGate& gate = TestStopGate::instance();
    bool met = false;
    {
        std::unique_lock g(gate.lock);
        // Running on the beginning thread clears the shared offCallingThread flag for all stops.
        if (std::this_thread::get_id() == beganOn_) gate.offCallingThread = false;
        ++gate.running;
        gate.maxRunning = std::max(gate.maxRunning, gate.running);
        gate.changed.notify_all();
        // maxRunning only grows, so once it reaches needed every later stop passes at once. With
        // needed 2, the first stop waits at maxRunning 1 until the second raises it to 2 and
        // notifies. With the default needed of 1, a stop passes immediately.
        met = gate.changed.wait_until(g, deadline, [&] { return gate.maxRunning >= gate.needed; });
        --gate.running;
    }
    TestModuleLog::instance().recordEvent(serial_, id, QStringLiteral("finishstop"));
    return met ? QString() : QStringLiteral("stuck");
}

TestStopGate& TestStopGate::instance() {
    static TestStopGate gate;
    return gate;
}

// Call this before the stops under test begin, as their counts and the thread flag start over
// here.
void TestStopGate::reset(int neededAtOnce) {
    std::lock_guard g(lock);
    needed = neededAtOnce;
    running = maxRunning = 0;
    offCallingThread = true;
}

TestModuleTypes::TestModuleTypes() {
    auto creator = [](ModuleBinding* owner) -> std::unique_ptr<ModuleBase> {
        return std::make_unique<TestModule>(owner);
    };
    // Each slot in saved_ keeps whatever RegisterModuleType returned. Registering nullptr for
    // MtGwctrl leaves that type without a creator until the destructor restores it.
    saved_[MtOrvane] = RegisterModuleType(MtOrvane, creator);
    saved_[MtDidav] = RegisterModuleType(MtDidav, creator);
    saved_[MtGwctrl] = RegisterModuleType(MtGwctrl, nullptr);
}

TestModuleTypes::~TestModuleTypes() {
    for (auto& [mt, creator] : saved_) RegisterModuleType(mt, creator);
}

TModuleHandleInfo MakeRow(int64_t mainid, const QString& key, const QString& params) {
    TModuleHandleInfo r;
    r.mainid = mainid;
    r.modname = QStringLiteral("测试模块");
    r.modhandle = key;
    // Every row gets parent 1.
    r.parentid = 1;
    r.moduleparams = params;
    return r;
}

void RegistryHarness::StartRegistry() {
    // The slot table and log are cleared before the registry exists, so its modules log into a
    // clean store.
    InitGUISlotTable();
    TestModuleLog::instance().reset();
    dist = std::make_unique<ModuleRegistry>();
    dist->setMsgFrm(&receiver);
}

void RegistryHarness::StopRegistry() {
    // The registry goes first, so module destructors run while the slot table still exists. Events
    // posted to receiver are then dropped so none reach a later test.
    dist.reset();
    QCoreApplication::removePostedEvents(&receiver);
    FreeGUISlotTable();
}

// Returns null when the registry has no binding for mainid, or when its module is not a
// TestModule.
TestModule* RegistryHarness::moduleOf(int64_t mainid) {
    ModuleBinding* b = nullptr;
    if (!dist->findModule(b, mainid)) return nullptr;
    return dynamic_cast<TestModule*>(b->module());
}

int RegistryHarness::count(int64_t mainid, ModuleCall call) {
    const auto acts = log().actsOf(mainid);
    return int(std::count(acts.begin(), acts.end(), call));
}
