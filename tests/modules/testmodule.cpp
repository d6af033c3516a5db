#include "testmodule.h"

#include <algorithm>

#include <QCoreApplication>

#include "modules/global_msgdef.h"

TestModuleLog& TestModuleLog::instance() {
    static TestModuleLog log;
    return log;
}

void TestModuleLog::reset() {
    std::lock_guard lk(lock_);
    controls_.clear();
    acts_.clear();
    events_.clear();
}

TestModuleControl& TestModuleLog::control(int64_t mainid) {
    std::lock_guard lk(lock_);
    return controls_[mainid];
}

TestModuleControl TestModuleLog::controlOf(int64_t mainid) {
    std::lock_guard lk(lock_);
    auto it = controls_.find(mainid);
    return it == controls_.end() ? TestModuleControl{} : it->second;
}

void TestModuleLog::recordAct(const TestActRecord& r) {
    std::lock_guard lk(lock_);
    acts_.push_back(r);
}

void TestModuleLog::recordEvent(int serial, int64_t mainid, const QString& what) {
    std::lock_guard lk(lock_);
    Q_UNUSED(serial);
    events_.append(what + QLatin1Char(':') + QString::number(mainid));
}

int TestModuleLog::nextSerial() {
    std::lock_guard lk(lock_);
    return ++serial_;
}

std::vector<TestActRecord> TestModuleLog::acts() {
    std::lock_guard lk(lock_);
    return acts_;
}

std::vector<int> TestModuleLog::actsOf(int64_t mainid) {
    std::lock_guard lk(lock_);
    std::vector<int> out;
    for (const auto& r : acts_)
        if (r.mainid == mainid) out.push_back(r.act);
    return out;
}

QStringList TestModuleLog::events() {
    std::lock_guard lk(lock_);
    return events_;
}

namespace {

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

QString lineValue(const QStringList& lines, const QString& name) {
    const QString prefix = name + QLatin1Char('=');
    for (const QString& l : lines)
        if (l.startsWith(prefix)) return l.mid(prefix.size());
    return {};
}

}  // namespace

TTestModule::TTestModule(TBaseModulesBindClass* owner)
    : TBaseModulesObjClass(owner), serial_(TestModuleLog::instance().nextSerial()) {
    TestModuleLog::instance().changeAlive(1);
}

TTestModule::~TTestModule() {
    setActive(false);
    TestModuleLog::instance().recordEvent(serial_, GCommNodeDataInfo.MainID,
                                          QStringLiteral("destroy"));
    TestModuleLog::instance().changeAlive(-1);
}

QString TTestModule::GetModuleName() {
    return TestModuleLog::instance().controlOf(GCommNodeDataInfo.MainID).cfgText;
}

int TTestModule::apply(const QStringList& lines) {
    bool ok = false;
    const int64_t mainid = lineValue(lines, QStringLiteral("MAINID")).toLongLong(&ok);
    if (!ok) return -1;
    GCommNodeDataInfo.MainID = mainid;
    GCommNodeDataInfo.PARENTID = lineValue(lines, QStringLiteral("PARENTID")).toLongLong();
    GModuleCfglist = lines;
    return 0;
}

int TTestModule::ConfigModuleObject(void* sender, int act, void* withdata, int& withdatasize) {
    TestModuleLog& log = TestModuleLog::instance();
    TestActRecord rec{GCommNodeDataInfo.MainID, serial_, act, withdatasize, withdata, {}, -1};
    if ((act == modact::ApplyConfig || act == modact::ConfigDialogAdd ||
         act == modact::ConfigDialogEdit || act == modact::ActList) &&
        withdata != nullptr)
        rec.list = *static_cast<QStringList*>(withdata);
    if (act == modact::SynGUI && withdata != nullptr && withdatasize == 1)
        rec.byteValue = *static_cast<uint8_t*>(withdata);
    // Its own 405 queries (406/408) are not interesting to the tests.
    if (sender != this) log.recordAct(rec);

    const TestModuleControl c = log.controlOf(GCommNodeDataInfo.MainID);
    switch (act) {
        case modact::ApplyConfig:
            return withdata ? apply(*static_cast<QStringList*>(withdata)) : -1;
        case modact::InitFromRow: {
            if (withdata == nullptr || withdatasize != actsize::ModuleHandleInfo) return -1;
            const auto* row = static_cast<TModuleHandleInfo*>(withdata);
            const TestModuleControl rc = log.controlOf(row->mainid);
            QStringList lines = ModuleCfgLines(row->moduleparams);
            if (lines.isEmpty()) return -1;
            setLine(lines, QStringLiteral("MAINID"), QString::number(row->mainid));
            setLine(lines, QStringLiteral("PARENTID"), QString::number(row->parentid));
            if (rc.initAnswer != 0) return rc.initAnswer;
            return apply(lines);
        }
        case modact::ConfigDialogAdd:
        case modact::ConfigDialogEdit: {
            if (withdata == nullptr) return -1;
            auto* list = static_cast<QStringList*>(withdata);
            if (c.useForms) {
                const int r = DoConfigDialog(*list);
                if (r == modact::DialogAccepted && apply(*list) != 0) return -1;
                return r;
            }
            if (c.dialogAnswer != modact::DialogAccepted) return c.dialogAnswer;
            if (!c.dialogResult.isEmpty()) *list = c.dialogResult;
            setLine(*list, QStringLiteral("MAINID"), QString::number(GCommNodeDataInfo.MainID));
            return apply(*list) == 0 ? modact::DialogAccepted : -1;
        }
        case modact::WorkState: {
            if (withdata == nullptr || withdatasize != actsize::ModuleObjWorkStateInfo) return -1;
            auto* st = static_cast<TModuleObjWorkStateInfo*>(withdata);
            st->StateCode = c.stateCode;
            st->StateStr = c.stateStr;
            return 0;
        }
        case modact::QueryData:
            return c.useForms ? DoDataQueryForm(static_cast<CacheDbService*>(withdata))
                              : c.queryAnswer;
        case modact::DataService:
            if (withdatasize != actsize::Pointer) return -1;
            dataService_ = withdata;
            return 0;
        case modact::ManagementForm: {
            if (withdata == nullptr || withdatasize != actsize::Pair) return -1;
            auto* pair = static_cast<TModuleFormPair*>(withdata);
            if (c.useForms) return DoManagementForm(pair->Dist, *pair->CfgList);
            if (c.mgmtAnswer == 0 && !c.mgmtResult.isEmpty()) *pair->CfgList = c.mgmtResult;
            return c.mgmtAnswer;
        }
        case modact::ExtControlForm:
            if (withdata == nullptr || withdatasize != actsize::Pair) return -1;
            if (c.useForms) {
                auto* pair = static_cast<TModuleCtrlPair*>(withdata);
                return DoExtControlForm(pair->Dist, pair->DbService);
            }
            return c.ctrlAnswer;
        case modact::ModuleDeleted:
            return 0;
        case modact::RebuildNeeded:
            if (!c.answer333 || withdata == nullptr) return -1;
            *static_cast<bool*>(withdata) = c.rebuild;
            return 0;
        case modact::ActList:
            return c.actListAnswer;
        case modact::GUIInfo:
        case modact::SetGUIItemIndex:
            return DoStdGUIInfoAct(act, withdata, withdatasize);
        case modact::CyclicText:
        case modact::ConfigText:
        case modact::RealtimeText: {
            if (withdata == nullptr || withdatasize != actsize::Pointer) return -1;
            *static_cast<QString*>(withdata) = act == modact::CyclicText   ? c.cyText
                                               : act == modact::ConfigText ? c.cfgText
                                                                           : c.rtText;
            return 0;
        }
        case modact::SynGUI:
            return withdatasize == actsize::SynGUIAndObj ? 0 : -1;
        case modact::SortValue:
            if (withdata == nullptr || withdatasize != actsize::Integer) return -1;
            *static_cast<int32_t*>(withdata) = c.sortValue;
            return 0;
        case modact::ExtWorkState:
            if (!c.answer421 || withdata == nullptr || withdatasize != actsize::MEWSFlags)
                return -1;
            *static_cast<TMEWSFlags*>(withdata) = c.extFlags;
            return 0;
        default:
            return -1;
    }
}

bool TTestModule::StartObjService() {
    TestModuleLog& log = TestModuleLog::instance();
    const int64_t id = GCommNodeDataInfo.MainID;
    if (!log.controlOf(id).startResult) {
        log.recordEvent(serial_, id, QStringLiteral("startfail"));
        return false;
    }
    int slot = -1;
    if (AllocGUISlot(id, slot)) SetMsgPoolindex(slot);
    SetGUIItemIndex(-1);
    {
        std::lock_guard lk(GGUIIntfInfo_Lock);
        GGUIIntfInfo.Mainid = int32_t(id);
    }
    setActive(true);
    log.recordEvent(serial_, id, QStringLiteral("start"));
    return true;
}

bool TTestModule::StopObjService() {
    TestModuleLog& log = TestModuleLog::instance();
    const int64_t id = GCommNodeDataInfo.MainID;
    setActive(false);
    if (log.controlOf(id).freeSlotOnStop) {
        FreeGUISlot(id);
        SetMsgPoolindex(-1);
    }
    log.recordEvent(serial_, id, QStringLiteral("stop"));
    return true;
}

bool TTestModule::BeginStopService() {
    const int64_t id = GCommNodeDataInfo.MainID;
    if (!TestModuleLog::instance().controlOf(id).twoStepStop) return StopObjService();
    beganOn_ = std::this_thread::get_id();
    setActive(false);
    FreeGUISlot(id);
    SetMsgPoolindex(-1);
    TestModuleLog::instance().recordEvent(serial_, id, QStringLiteral("beginstop"));
    return true;
}

QString TTestModule::FinishStopService(std::chrono::steady_clock::time_point deadline) {
    const int64_t id = GCommNodeDataInfo.MainID;
    if (!TestModuleLog::instance().controlOf(id).twoStepStop) return {};
    TestStopGate& gate = TestStopGate::instance();
    bool met = false;
    {
        std::unique_lock g(gate.lock);
        if (std::this_thread::get_id() == beganOn_) gate.offCallingThread = false;
        ++gate.running;
        gate.maxRunning = std::max(gate.maxRunning, gate.running);
        gate.changed.notify_all();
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

void TestStopGate::reset(int neededAtOnce) {
    std::lock_guard g(lock);
    needed = neededAtOnce;
    running = maxRunning = 0;
    offCallingThread = true;
}

TestModuleTypes::TestModuleTypes() {
    auto creator = [](TBaseModulesBindClass* owner) -> std::unique_ptr<TBaseModulesObjClass> {
        return std::make_unique<TTestModule>(owner);
    };
    saved_[mt_orvane] = RegisterModuleType(mt_orvane, creator);
    saved_[mt_didav] = RegisterModuleType(mt_didav, creator);
    saved_[mt_gwctrl] = RegisterModuleType(mt_gwctrl, nullptr);
}

TestModuleTypes::~TestModuleTypes() {
    for (auto& [mt, creator] : saved_) RegisterModuleType(mt, creator);
}

TModuleHandleInfo MakeRow(int64_t mainid, const QString& key, const QString& params) {
    TModuleHandleInfo r;
    r.mainid = mainid;
    r.modname = QStringLiteral("测试模块");
    r.modhandle = key;
    r.parentid = 1;
    r.moduleparams = params;
    return r;
}

void RegistryHarness::StartRegistry() {
    InitGUISlotTable();
    TestModuleLog::instance().reset();
    dist = std::make_unique<TModuleDist>();
    dist->setMsgFrm(&receiver);
}

void RegistryHarness::StopRegistry() {
    dist.reset();
    QCoreApplication::removePostedEvents(&receiver);
    FreeGUISlotTable();
}

TTestModule* RegistryHarness::moduleOf(int64_t mainid) {
    TBaseModulesBindClass* b = nullptr;
    if (!dist->FindModule(b, mainid)) return nullptr;
    return dynamic_cast<TTestModule*>(b->Module());
}

int RegistryHarness::count(int64_t mainid, int act) {
    const auto acts = log().actsOf(mainid);
    return int(std::count(acts.begin(), acts.end(), act));
}
