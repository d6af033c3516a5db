// The registry's commands on modules added by hand (no database rows involved).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <QCoreApplication>

#include "modules/blockingwait.h"
#include "modules/guinotices.h"
#include "modules/moduleregistry.h"
#include "common/langfunc.h"
#include "testmodule.h"

namespace {

// Looks a message up by key, so expectations match whatever text GetLangMsg returns for the
// current language.
QString lang(const char* key) {
    return GetLangMsg(QString::fromLatin1(key));
}

// Each test gets a fresh registry with no data service attached.
class RegistryTest : public ::testing::Test, protected RegistryHarness {
  protected:
    void SetUp() override { StartRegistry(); }
    void TearDown() override { StopRegistry(); }

    // Adds a started module without its dialog.
    void add(int64_t mainid, const QString& key = QStringLiteral("MT_DIDAV")) {
        TModuleHandleInfo row = MakeRow(mainid, key);
        // false skips the configuration dialog; on failure the reason in workstate is printed.
        ASSERT_TRUE(dist->appendModule(row, nullptr, false)) << row.workstate.toStdString();
    }
    // Null when the registry holds no binding for the mainid.
    ModuleBinding* bindingOf(int64_t mainid) {
        ModuleBinding* b = nullptr;
        return dist->findModule(b, mainid) ? b : nullptr;
    }
};

TEST_F(RegistryTest, CancelledAddRegistersNothing) {
    // A cancelled dialog fails the add with msg_cancelbygui, registers nothing, leaves no object
    // alive and never starts one.
    ctl(40).dialogAnswer = DialogResult::Cancelled;
    TModuleHandleInfo row = MakeRow(40);
    EXPECT_FALSE(dist->appendModule(row, nullptr, true));
    EXPECT_EQ(row.workstate, lang("msg_cancelbygui"));
    // Also checks that the key resolved to a real translation.
    EXPECT_FALSE(row.workstate.contains(QStringLiteral("Untranslated")));
    EXPECT_EQ(dist->moduleCount(), 0);
    EXPECT_EQ(log().alive(), 0);
    EXPECT_FALSE(log().events().contains(QStringLiteral("start:40")));
}

TEST_F(RegistryTest, AddWithoutRegisteredFormsIsCancelled) {
    // A module that edits through the form interface, with no forms installed, is treated like a
    // cancelled dialog.
    SetModuleForms(nullptr);
    ctl(41).useForms = true;
    TModuleHandleInfo row = MakeRow(41);
    EXPECT_FALSE(dist->appendModule(row, nullptr, true));
    EXPECT_EQ(row.workstate, lang("msg_cancelbygui"));
    EXPECT_EQ(dist->moduleCount(), 0);
}

// Replaces the configuration with newCfg plus a MAINID line and counts the calls; it offers no
// management form.
struct FakeForms : ModuleForms {
    QStringList newCfg;
    int calls = 0;
    bool editConfiguration(ModuleBase& module, QStringList& cfg) override {
        ++calls;
        cfg = newCfg;
        cfg << QStringLiteral("MAINID=%1").arg(module.commNodeDataInfo.mainId);
        return true;
    }
    bool showManagementForm(ModuleBase&, ModuleRegistryBase*, QStringList&) override {
        return false;
    }
};

TEST_F(RegistryTest, AcceptedAddStoresTheConfiguredTextAndStarts) {
    FakeForms forms;
    forms.newCfg = {QStringLiteral("ServerListPort=2000")};
    SetModuleForms(&forms);
    ctl(42).useForms = true;
    TModuleHandleInfo row = MakeRow(42);
    // Forms are removed before any assertion, so that a failing ASSERT cannot leave the registry
    // holding this local object.
    const bool ok = dist->appendModule(row, nullptr, true);
    SetModuleForms(nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(forms.calls, 1);
    // The lines are joined with each ending in CRLF: {"ServerListPort=2000", "MAINID=42"} gives
    // the text below, stored in both the row and the binding.
    const QString expected = QStringLiteral("ServerListPort=2000\r\nMAINID=42\r\n");
    EXPECT_EQ(row.moduleparams, expected);
    ASSERT_NE(bindingOf(42), nullptr);
    EXPECT_EQ(bindingOf(42)->moduleHandleInfo.moduleparams, expected);
    EXPECT_TRUE(log().events().contains(QStringLiteral("start:42")));
    // The -5 sentinel shows that indexModule writes its result, and a miss writes -1; moduleAt
    // past the end gives null.
    int index = -5;
    EXPECT_TRUE(dist->indexModule(42, index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(dist->indexModule(43, index));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(dist->moduleAt(0), bindingOf(42));
    EXPECT_EQ(dist->moduleAt(1), nullptr);
}

TEST_F(RegistryTest, AddFailures) {
    // Each failure leaves its own reason: a start that fails, an unknown type key, and a type with
    // no object, which cannot even open its dialog.
    ctl(44).startResult = false;
    TModuleHandleInfo notStarting = MakeRow(44);
    EXPECT_FALSE(dist->appendModule(notStarting, nullptr, false));
    EXPECT_EQ(notStarting.workstate, lang("msg_stoperrormodulefalse"));

    TModuleHandleInfo bad = MakeRow(45, QStringLiteral("MT_UNKNOWN"));
    EXPECT_FALSE(dist->appendModule(bad, nullptr, false));
    EXPECT_EQ(bad.workstate, lang("msg_modulehandinfoerror"));

    // A type without a module object can neither be configured nor started.
    TModuleHandleInfo noObject = MakeRow(46, QStringLiteral("MT_GWCTRL"));
    EXPECT_FALSE(dist->appendModule(noObject, nullptr, true));
    EXPECT_EQ(noObject.workstate, lang("msg_cancelbygui"));

    EXPECT_EQ(dist->moduleCount(), 0);
    EXPECT_EQ(log().alive(), 0);
}

TEST_F(RegistryTest, EditRebuildsTheModuleFromTheNewConfiguration) {
    add(50);
    TestModule* old = moduleOf(50);
    ASSERT_NE(old, nullptr);
    const int oldSerial = old->serial();
    TGUIIntfInfo row;
    row.guiItemIndex = 3;
    // The object has list row 3 before the edit, so the later -1 shows it was replaced, not
    // reconfigured.
    ASSERT_TRUE(dist->setModuleGuiItemindexByMainid(50, row));
    ASSERT_EQ(old->guiIntfInfoCopy().guiItemIndex, 3);

    // The dialog's lines replace the binding's text; the new object's list also ends with
    // PARENTID=1.
    ctl(50).dialogResult = {QStringLiteral("ServerListPort=3000")};
    TModuleHandleInfo info = bindingOf(50)->moduleHandleInfo;
    info.moduleparams.clear();  // the row's copy may be stale: the binding's text is edited
    ASSERT_TRUE(dist->editModule(info, nullptr));

    const QString expected = QStringLiteral("ServerListPort=3000\r\nMAINID=50\r\n");
    EXPECT_EQ(info.moduleparams, expected);
    EXPECT_EQ(bindingOf(50)->moduleHandleInfo.moduleparams, expected);
    TestModule* fresh = moduleOf(50);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh->serial(), oldSerial);
    EXPECT_EQ(log().alive(), 1);
    EXPECT_EQ(fresh->moduleCfglist,
              (QStringList{QStringLiteral("ServerListPort=3000"), QStringLiteral("MAINID=50"),
                           QStringLiteral("PARENTID=1")}));
    EXPECT_EQ(fresh->guiIntfInfoCopy().guiItemIndex, -1) << "the new object has no list row";
    EXPECT_TRUE(fresh->active());
    // The old object is stopped and freed before the new one starts, leaving one object alive.
    EXPECT_EQ(log().events(),
              (QStringList{QStringLiteral("start:50"), QStringLiteral("stop:50"),
                           QStringLiteral("destroy:50"), QStringLiteral("start:50")}));
    EXPECT_EQ(dist->moduleCount(), 1);
}

TEST_F(RegistryTest, CancelledEditChangesNothing) {
    add(51);
    TestModule* old = moduleOf(51);
    // A cancelled edit keeps the very same object, still active, and an unknown mainid is refused.
    ctl(51).dialogAnswer = DialogResult::Cancelled;
    TModuleHandleInfo info = bindingOf(51)->moduleHandleInfo;
    EXPECT_FALSE(dist->editModule(info, nullptr));
    EXPECT_EQ(info.workstate, lang("msg_cancelbygui"));
    EXPECT_EQ(moduleOf(51), old);
    EXPECT_TRUE(old->active());

    TModuleHandleInfo unknown = MakeRow(999);
    EXPECT_FALSE(dist->editModule(unknown, nullptr));
}

// The new object fails its initialisation: the binding stays without a module object and
// every later command on it answers "not supported" instead of touching a missing object.
TEST_F(RegistryTest, EditThatLosesTheModuleObjectLeavesASafeBinding) {
    add(52);
    add(53);
    ctl(52).initOk = false;
    TModuleHandleInfo info = bindingOf(52)->moduleHandleInfo;
    EXPECT_FALSE(dist->editModule(info, nullptr));
    ASSERT_NE(bindingOf(52), nullptr);
    EXPECT_EQ(bindingOf(52)->module(), nullptr);
    // Only 53's object remains alive.
    EXPECT_EQ(log().alive(), 1);

    TGUIIntfInfo gui;
    EXPECT_FALSE(dist->getModuleGuiInfoByMainid(52, gui));
    EXPECT_FALSE(dist->setModuleGuiItemindexByMainid(52, gui));
    QString cfg;
    EXPECT_FALSE(dist->getModuleCfgstrByMainid(cfg, 52));
    // The sentinel 9 shows that the failed lookup clears the flags to 0.
    TMEWSFlags flags = 9;
    EXPECT_FALSE(dist->getModuleExtWorkState(flags, 52));
    EXPECT_EQ(flags, 0);
    TQueryLinkDBDataInfo q;
    EXPECT_FALSE(dist->getModuleStateByMainid(52, q));
    QStringList lines;
    EXPECT_EQ(dist->getErrorModuleList({QStringLiteral("52")}, lines), 0);
    // The bulk operations still succeed and simply pass over the binding that has no object.
    EXPECT_TRUE(dist->synAllGuiAndObj(SyGostart));
    EXPECT_TRUE(dist->bindGuiItemModuleObj(nullptr, info));

    TModuleHandleInfo again = info;
    // Every per-module command answers false with msg_notsupport for the objectless binding.
    EXPECT_FALSE(dist->editModule(again, nullptr));
    EXPECT_EQ(again.workstate, lang("msg_notsupport"));
    TModuleHandleInfo query = info;
    EXPECT_FALSE(dist->queryModuleData(query, nullptr));
    EXPECT_EQ(query.workstate, lang("msg_notsupport"));
    TModuleHandleInfo ext = info;
    EXPECT_FALSE(dist->execModeExtfunc(ext, nullptr));
    EXPECT_EQ(ext.workstate, lang("msg_notsupport"));
    TModuleHandleInfo ctrl = info;
    EXPECT_FALSE(dist->execModeExtctrl(ctrl, nullptr));
    EXPECT_EQ(ctrl.workstate, lang("msg_notsupport"));

    TModuleHandleInfo del = info;
    // Deleting it still works and leaves the other module in place.
    EXPECT_TRUE(dist->deleteModule(del, nullptr));
    EXPECT_EQ(bindingOf(52), nullptr);
    EXPECT_NE(moduleOf(53), nullptr);
}

TEST_F(RegistryTest, RefusedDeleteKeepsTheModuleAndShowsItsReason) {
    add(60);
    // A negative state code with a text makes the module refuse deletion; its text becomes the
    // workstate, no Deleted call is made, and the module keeps running.
    ctl(60).stateCode = -1;
    ctl(60).stateStr = QStringLiteral("设备在线，不能删除");
    TModuleHandleInfo info = bindingOf(60)->moduleHandleInfo;
    EXPECT_FALSE(dist->deleteModule(info, nullptr));
    EXPECT_EQ(info.workstate, QStringLiteral("设备在线，不能删除"));
    ASSERT_NE(moduleOf(60), nullptr);
    EXPECT_TRUE(moduleOf(60)->active());
    EXPECT_EQ(count(60, ModuleCall::Deleted), 0);
    EXPECT_EQ(dist->moduleCount(), 1);
}

TEST_F(RegistryTest, DeleteRemovesRowsStopsAndFrees) {
    add(61);
    add(62);
    // The slot is noted so that its reuse after the delete can be checked.
    const int slot = moduleOf(61)->msgPoolindex();
    ASSERT_GE(slot, 0);
    TModuleHandleInfo info = bindingOf(61)->moduleHandleInfo;
    EXPECT_TRUE(dist->deleteModule(info, nullptr));
    // The delete asks the work state once and reports Deleted once, stops before it destroys, and
    // frees the slot: the next allocation gets the same one.
    EXPECT_EQ(count(61, ModuleCall::workState), 1);
    EXPECT_EQ(count(61, ModuleCall::Deleted), 1);
    EXPECT_EQ(bindingOf(61), nullptr);
    EXPECT_EQ(dist->moduleCount(), 1);
    EXPECT_EQ(log().alive(), 1);
    const QStringList ev = log().events();
    EXPECT_LT(ev.indexOf(QStringLiteral("stop:61")), ev.indexOf(QStringLiteral("destroy:61")));
    int again = -1;
    ASSERT_TRUE(AllocGUISlot(777, again));
    EXPECT_EQ(again, slot) << "the deleted module's slot is free";

    TModuleHandleInfo unknown = MakeRow(61);
    // A second delete of the same mainid finds nothing and fails.
    EXPECT_FALSE(dist->deleteModule(unknown, nullptr));
}

// Waits like the windows do: the work on a thread of its own. Records what it was asked.
struct ThreadedWaiter {
    QStringList labels;
    std::function<void()> duringWork;  // runs on the waiting thread while the work runs
    // The installed waiter runs the work on a new thread and duringWork on the calling thread at
    // the same time, then joins, so the caller stays blocked until the work is done.
    void install() {
        SetBlockingWaiter([this](const QString& label, const std::function<void()>& work) {
            labels << label;
            std::thread t(work);
            if (duringWork) duringWork();
            t.join();
        });
    }
    // Restores the default waiter so that no later test calls into this destroyed object.
    ~ThreadedWaiter() { SetBlockingWaiter(nullptr); }
};

TEST_F(RegistryTest, DeleteStopsTheModuleOffTheCallingThreadAndRefusesOtherOperationsMeanwhile) {
    add(63);
    add(64);
    // A two-step stop whose gate opens with one runner, so the delete has to wait through the
    // installed waiter.
    ctl(63).twoStepStop = true;
    TestStopGate::instance().reset(1);
    ThreadedWaiter waiter;
    TModuleHandleInfo other = bindingOf(64)->moduleHandleInfo;
    bool refused = false;
    BuildResult buildAnswer = BuildResult::Built;
    // While the stop runs, a second delete must fail with msg_stopbusy and a build must answer
    // StopInProgress.
    waiter.duringWork = [&] {
        refused = !dist->deleteModule(other, nullptr) && other.workstate == lang("msg_stopbusy");
        buildAnswer = dist->buildAllModule(true);
    };
    waiter.install();

    TModuleHandleInfo info = bindingOf(63)->moduleHandleInfo;
    ASSERT_TRUE(dist->deleteModule(info, nullptr));
    // The delete waits once, under the msg_stoppingmodules label, and the stop's second step runs
    // off the calling thread.
    EXPECT_EQ(waiter.labels, QStringList{lang("msg_stoppingmodules")});
    EXPECT_TRUE(TestStopGate::instance().offCallingThread);
    EXPECT_TRUE(refused);
    EXPECT_EQ(buildAnswer, BuildResult::StopInProgress);
    EXPECT_EQ(bindingOf(63), nullptr);
    EXPECT_NE(bindingOf(64), nullptr);
    const QStringList ev = log().events();
    // Begin, finish and destroy are logged in that order.
    EXPECT_LT(ev.indexOf(QStringLiteral("beginstop:63")),
              ev.indexOf(QStringLiteral("finishstop:63")));
    EXPECT_LT(ev.indexOf(QStringLiteral("finishstop:63")),
              ev.indexOf(QStringLiteral("destroy:63")));
}

TEST_F(RegistryTest, FreeingAllStopsModulesSideBySideEachBoundedAndReportsLeftoversOnce) {
    for (int64_t id : {71, 72, 73, 74}) {
        add(id);
        ctl(id).twoStepStop = true;
    }
    QStringList reports;
    dist->setStopReporter([&](const QString& t) { reports << t; });
    ThreadedWaiter waiter;
    waiter.install();

    // All four at once: each second step waits until the four run side by side.
    TestStopGate::instance().reset(4);
    dist->freeAllModuleBind();
    EXPECT_EQ(TestStopGate::instance().maxRunning, 4);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(log().alive(), 0);

    // Stuck stops end at their bound and are reported together, once.
    for (int64_t id : {75, 76}) {
        add(id);
        ctl(id).twoStepStop = true;
    }
    // A gate of 99 can never be reached by two stops, so each ends at the 200 ms bound; the bound
    // is restored right after, before any assertion can return.
    TestStopGate::instance().reset(99);
    const int bound = ModuleBase::stopBoundMs();
    ModuleBase::setStopBoundMs(200);
    dist->freeAllModuleBind();
    ModuleBase::setStopBoundMs(bound);
    // The two stuck modules share a single report, and their objects are still freed.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].count(QStringLiteral("stuck")), 2) << reports[0].toStdString();
    EXPECT_EQ(log().alive(), 0);
}

TEST_F(RegistryTest, ManagementFormWithoutRebuild) {
    add(70);
    TestModule* m = moduleOf(70);
    // Without rebuild the management form runs on the existing object, which stays active.
    ctl(70).rebuild = false;
    TModuleHandleInfo info = bindingOf(70)->moduleHandleInfo;
    EXPECT_TRUE(dist->execModeExtfunc(info, nullptr));
    EXPECT_EQ(moduleOf(70), m);
    EXPECT_TRUE(m->active());
    const auto acts = log().acts();
    const auto form = std::find_if(acts.begin(), acts.end(), [](const auto& r) {
        return r.act == ModuleCall::ManagementForm;
    });
    ASSERT_NE(form, acts.end());
}

TEST_F(RegistryTest, ManagementFormNotSupported) {
    add(71);
    // With no form shown the call fails with msg_notsupport and the module is never asked whether
    // it needs a rebuild.
    ctl(71).mgmtShown = false;
    TModuleHandleInfo info = bindingOf(71)->moduleHandleInfo;
    EXPECT_FALSE(dist->execModeExtfunc(info, nullptr));
    EXPECT_EQ(info.workstate, lang("msg_notsupport"));
    EXPECT_EQ(count(71, ModuleCall::NeedsRebuild), 0);

    // Through the form interface: no form for this type.
    FakeForms forms;
    SetModuleForms(&forms);
    ctl(71).useForms = true;
    // FakeForms offers no management form, which gives the same answer.
    TModuleHandleInfo viaForms = bindingOf(71)->moduleHandleInfo;
    EXPECT_FALSE(dist->execModeExtfunc(viaForms, nullptr));
    SetModuleForms(nullptr);
    EXPECT_EQ(viaForms.workstate, lang("msg_notsupport"));
}

// A module that asks for it is rebuilt from the configuration the form left, told its action
// list and restarted.
TEST_F(RegistryTest, ManagementFormWithRebuild) {
    {
        const int64_t id = 72;
        add(id);
        const int oldSerial = moduleOf(id)->serial();
        ctl(id).rebuild = true;
        // The form leaves these lines; the module is rebuilt from them, told its actions and
        // restarted.
        ctl(id).mgmtResult = {QStringLiteral("ServerListPort=4000"),
                              QStringLiteral("MAINID=%1").arg(id)};
        TModuleHandleInfo info = bindingOf(id)->moduleHandleInfo;
        EXPECT_TRUE(dist->execModeExtfunc(info, nullptr));
        TestModule* fresh = moduleOf(id);
        ASSERT_NE(fresh, nullptr);
        EXPECT_NE(fresh->serial(), oldSerial);
        EXPECT_TRUE(fresh->active());
        const QString text = QStringLiteral("ServerListPort=4000\r\nMAINID=%1\r\n").arg(id);
        EXPECT_EQ(info.moduleparams, text);
        EXPECT_EQ(bindingOf(id)->moduleHandleInfo.moduleparams, text);
        EXPECT_TRUE(fresh->moduleCfglist.contains(QStringLiteral("ServerListPort=4000")))
            << "built from the configuration the form left";
        const auto acts = log().acts();
        const auto al = std::find_if(acts.begin(), acts.end(), [&](const auto& r) {
            return r.act == ModuleCall::ActionList && r.serial == fresh->serial();
        });
        ASSERT_NE(al, acts.end());
        EXPECT_TRUE(al->list.isEmpty()) << "no data service, no action definitions";
    }
    // After the rebuild exactly one object is alive, so the old one was freed.
    EXPECT_EQ(log().alive(), 1);
}

TEST_F(RegistryTest, RebuildRefusingTheActionListStaysStopped) {
    add(74);
    ctl(74).rebuild = true;
    // Refusing the action list fails the call, and the rebuilt object stays stopped.
    ctl(74).actListTaken = false;
    TModuleHandleInfo info = bindingOf(74)->moduleHandleInfo;
    EXPECT_FALSE(dist->execModeExtfunc(info, nullptr));
    ASSERT_NE(moduleOf(74), nullptr);
    EXPECT_FALSE(moduleOf(74)->active());
}

TEST_F(RegistryTest, ExtendedControlAndDataQuery) {
    add(80);
    TModuleHandleInfo info = bindingOf(80)->moduleHandleInfo;
    // Extended control answers msg_notsupport until the module shows a control form; then it
    // succeeds and leaves the workstate empty.
    EXPECT_FALSE(dist->execModeExtctrl(info, nullptr));
    EXPECT_EQ(info.workstate, lang("msg_notsupport"));
    ctl(80).ctrlShown = true;
    info.workstate.clear();
    EXPECT_TRUE(dist->execModeExtctrl(info, nullptr));
    EXPECT_TRUE(info.workstate.isEmpty());

    // The data query returns false either way; only the workstate tells an unsupported query from
    // a shown one.
    EXPECT_FALSE(dist->queryModuleData(info, nullptr));
    EXPECT_EQ(info.workstate, lang("msg_notsupport"));
    ctl(80).queryShown = true;
    info.workstate.clear();
    EXPECT_FALSE(dist->queryModuleData(info, nullptr)) << "answers false in every case";
    EXPECT_TRUE(info.workstate.isEmpty());
}

TEST_F(RegistryTest, ErrorListAndModuleState) {
    add(90);
    add(91);
    add(92);
    add(93);
    ctl(90).hasExtState = true;
    ctl(90).extFlags = MewsBit(MewsWarning);
    ctl(91).hasExtState = true;
    ctl(91).extFlags = MewsBit(MewsAllowclose) | MewsBit(MewsAlarmnormal);
    ctl(92).hasExtState = true;
    ctl(92).extFlags = MewsBit(MewsModStopped) | MewsBit(MewsAlarmed);
    ctl(92).cfgText = QStringLiteral("网关B");
    ctl(92).rtText = QStringLiteral("已停止");
    // 93 has no extended state: no flags.

    QStringList out{QStringLiteral("old")};
    // Only 90 and 92 are listed: 91 and 93 are not, the unknown 404 and the non-number "x" are
    // skipped, and "old" is replaced. Each line joins the configuration and real-time texts with a
    // space, as "网关B" + " " + "已停止" shows.
    const int n =
        dist->getErrorModuleList({QStringLiteral("90"), QStringLiteral("91"), QStringLiteral("92"),
                                  QStringLiteral("93"), QStringLiteral("404"), QStringLiteral("x")},
                                 out);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out, (QStringList{QStringLiteral("cfg rt"), QStringLiteral("网关B 已停止")}));

    TMEWSFlags flags = 0;
    EXPECT_TRUE(dist->getModuleExtWorkState(flags, 92));
    EXPECT_EQ(flags, MewsBit(MewsModStopped) | MewsBit(MewsAlarmed));
    // A module without extended state answers false and clears the flags to 0.
    EXPECT_FALSE(dist->getModuleExtWorkState(flags, 93));
    EXPECT_EQ(flags, 0);

    TQueryLinkDBDataInfo q;
    q.querysortdata = -9;
    ASSERT_TRUE(dist->getModuleStateByMainid(92, q));
    EXPECT_EQ(q.querynote, QStringLiteral("网关B 已停止"));
    // The flags are ModStopped | Alarmed, yet the low byte equals the Alarmed bit alone, so the
    // ModStopped bit lies above the low byte.
    EXPECT_EQ(q.workstate, int(MewsBit(MewsAlarmed))) << "the low byte of the flags";
    // The sentinel -9 is overwritten with 7.
    EXPECT_EQ(q.querysortdata, 7);
    EXPECT_FALSE(dist->getModuleStateByMainid(404, q));

    QString cfg;
    ASSERT_TRUE(dist->getModuleCfgstrByMainid(cfg, 92));
    EXPECT_EQ(cfg, QStringLiteral("网关B"));
    TGUIIntfInfo gui;
    ASSERT_TRUE(dist->getModuleGuiInfoByMainid(92, gui));
    EXPECT_EQ(gui.mainid, 92);
    EXPECT_EQ(gui.moduleObject, moduleOf(92));
    EXPECT_EQ(gui.msgPoolIndex, moduleOf(92)->msgPoolindex());
}

TEST_F(RegistryTest, GUIRowBindingAndSynchronisation) {
    add(100);
    add(101, QStringLiteral("MT_ORVANE"));
    TGUIIntfInfo row;
    row.guiItemIndex = 4;
    ASSERT_TRUE(dist->setModuleGuiItemindexByMainid(100, row));
    EXPECT_EQ(moduleOf(100)->guiIntfInfoCopy().guiItemIndex, 4);
    // Unbinding puts the object's list row back to -1.
    EXPECT_TRUE(dist->unBindGuiItemModuleObj(nullptr, bindingOf(100)->moduleHandleInfo));
    EXPECT_EQ(moduleOf(100)->guiIntfInfoCopy().guiItemIndex, -1);

    auto steps = [&](int64_t id) {
        std::vector<int> v;
        for (const auto& r : log().acts())
            if (r.mainid == id && r.act == ModuleCall::SyncGui) v.push_back(r.step);
        return v;
    };
    // SyGostop logs one SyncGui step 0; SyGostart adds step 0 and then step 1, for each module,
    // whatever its type.
    EXPECT_TRUE(dist->synAllGuiAndObj(SyGostop));
    EXPECT_EQ(steps(100), (std::vector<int>{0}));
    EXPECT_TRUE(dist->synAllGuiAndObj(SyGostart));
    EXPECT_EQ(steps(100), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(steps(101), (std::vector<int>{0, 0, 1}));
}

TEST_F(RegistryTest, FreeingTheRegistryStopsSynchronisationAndFreesEveryModule) {
    add(110);
    add(111);
    // Freeing the registry frees every object; each module's last call is SyncGui, and objects are
    // destroyed in registration order.
    dist.reset();
    EXPECT_EQ(log().alive(), 0);
    const auto acts = log().acts();
    ASSERT_FALSE(acts.empty());
    EXPECT_EQ(log().actsOf(110).back(), ModuleCall::SyncGui);
    EXPECT_EQ(log().actsOf(111).back(), ModuleCall::SyncGui);
    const QStringList ev = log().events();
    EXPECT_LT(ev.indexOf(QStringLiteral("destroy:110")), ev.indexOf(QStringLiteral("destroy:111")));
}

TEST_F(RegistryTest, WithoutADataServiceBuildingRegistersNothing) {
    add(120);
    // A build without a data service also drops the module added by hand, leaving no binding and
    // no object.
    EXPECT_EQ(dist->buildAllModule(true), BuildResult::Built);
    EXPECT_EQ(dist->moduleCount(), 0);
    EXPECT_EQ(log().alive(), 0);
}

}  // namespace
