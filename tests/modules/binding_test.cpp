/*
 * Tests GuiNoticeBinding::buildFromRow, which turns a module row into a module object under a
 * ModuleRegistry parent, and the binding's start and stop of that object. The test modules record
 * each call in the TestModuleLog singleton, and its control entry for each MAINID decides what
 * they answer. Each test then reads back the call order and how many modules are alive. A GUI slot
 * table is created and freed around each test, because starting a module takes a slot. The last
 * tests cover the type-key parser and the splitter and joiner for configuration text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "data/cachedbservice.h"
#include "modules/guinotices.h"
#include "modules/moduleregistry.h"
#include "common/langfunc.h"
#include "testmodule.h"

namespace {

class BindingTest : public ::testing::Test {
  protected:
    // Order matters: the slot table exists before any module asks for a slot, and the log is
    // emptied so alive and call counts belong to this test. The registry holds the data service
    // that the binding passes on.
    void SetUp() override {
        InitGUISlotTable();
        TestModuleLog::instance().reset();
        dist.setCacheDbService(&db);
        bind.bindParent = &dist;
    }
    void TearDown() override { FreeGUISlotTable(); }

    bool build(TModuleHandleInfo& row) { return bind.buildFromRow(row); }
    // Counts calls of one kind recorded under one MAINID only.
    int count(int64_t mainid, ModuleCall act) {
        const auto acts = TestModuleLog::instance().actsOf(mainid);
        return int(std::count(acts.begin(), acts.end(), act));
    }

    TestModuleTypes types;
    CacheDbService db;  // never connected: the modules only keep the reference
    ModuleRegistry dist;
    GuiNoticeBinding bind;
};

struct BadRow {
    const char* name;
    int64_t mainid;
    QString modname;
    QString key;
};

// gtest prints the parameter through this, showing the row's name instead of its raw bytes.
void PrintTo(const BadRow& r, std::ostream* os) {
    *os << r.name;
}

class BindingBadRowTest : public BindingTest, public ::testing::WithParamInterface<BadRow> {};

// Every refused row gets the same language text in workstate and -1 in workstatecode, and leaves
// no module alive.
TEST_P(BindingBadRowTest, IsRefusedWithTheLanguageText) {
    const BadRow& p = GetParam();
    TModuleHandleInfo row = MakeRow(p.mainid, p.key);
    row.modname = p.modname;
    EXPECT_FALSE(build(row));
    const QString expected = GetLangMsg(QStringLiteral("msg_modulehandinfoerror"));
    // Guards against an empty or untranslated text, which would make the equality below prove
    // nothing about the lookup.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_FALSE(expected.contains(QStringLiteral("Untranslated")));
    EXPECT_EQ(row.workstate, expected);
    EXPECT_EQ(row.workstatecode, -1);
    EXPECT_EQ(bind.module(), nullptr);
    EXPECT_FALSE(bind.inited());
    EXPECT_EQ(TestModuleLog::instance().alive(), 0);
}

// The key must be one of the exact type keys, the MAINID may not be 0 or negative, and modname may
// not be empty; any one failure refuses the row.
INSTANTIATE_TEST_SUITE_P(
    Rows, BindingBadRowTest,
    ::testing::Values(BadRow{"unknown_key", 10, QStringLiteral("m"), QStringLiteral("MT_FOO")},
                      BadRow{"lower_case_key", 10, QStringLiteral("m"), QStringLiteral("mt_didav")},
                      BadRow{"empty_key", 10, QStringLiteral("m"), QString()},
                      BadRow{"zero_mainid", 0, QStringLiteral("m"), QStringLiteral("MT_DIDAV")},
                      BadRow{"negative_mainid", -4, QStringLiteral("m"),
                             QStringLiteral("MT_ORVANE")},
                      BadRow{"empty_modname", 10, QString(), QStringLiteral("MT_GWCTRL")}),
    [](const auto& p) { return std::string(p.param.name); });

// Without a registry the row is refused, its workstate stays empty and workstatecode is -2 rather
// than the -1 of a bad row.
TEST_F(BindingTest, MissingRegistryIsRefusedWithoutTouchingTheRecord) {
    TModuleHandleInfo row = MakeRow(10);
    GuiNoticeBinding orphan;  // no bindParent
    EXPECT_FALSE(orphan.buildFromRow(row));
    EXPECT_TRUE(row.workstate.isEmpty());
    EXPECT_EQ(row.workstatecode, -2);
    EXPECT_EQ(orphan.module(), nullptr);
    EXPECT_EQ(TestModuleLog::instance().alive(), 0);
}

// The data service reaches the module before initFromRow, which gives it the MAINID; the module
// holds no slot (-1) until it is started.
TEST_F(BindingTest, BuildHandsTheDataServiceThenTheRow) {
    TModuleHandleInfo row = MakeRow(21, QStringLiteral("MT_DIDAV"));
    ASSERT_TRUE(build(row));
    auto* m = dynamic_cast<TestModule*>(bind.module());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->moduletype(), MtDidav);
    EXPECT_EQ(m->moduleParent, &bind);
    EXPECT_EQ(m->dataService(), &db);
    EXPECT_TRUE(m->configInited());
    EXPECT_EQ(m->commNodeDataInfo.mainId, 21);
    EXPECT_EQ(m->msgPoolindex(), -1);
    EXPECT_TRUE(m->hasOnNeedUpdateGUI());
    EXPECT_EQ(bind.moduleHandleInfo.mainid, 21);
    EXPECT_EQ(bind.moduleObjtype, MtDidav);

    const auto acts = TestModuleLog::instance().acts();
    ASSERT_EQ(acts.size(), 2u);
    EXPECT_EQ(acts[0].act, ModuleCall::dataService);
    EXPECT_EQ(acts[0].data, &db);
    EXPECT_EQ(acts[1].act, ModuleCall::InitFromRow);
}

// Control 22's initOk makes the module's row setup fail; the binding then frees it, and start and
// stop answer false with no module.
TEST_F(BindingTest, FailedInitialisationLeavesNoModuleObject) {
    TestModuleLog::instance().control(22).initOk = false;
    TModuleHandleInfo row = MakeRow(22);
    EXPECT_FALSE(build(row));
    EXPECT_EQ(bind.module(), nullptr);
    EXPECT_EQ(TestModuleLog::instance().alive(), 0);
    EXPECT_FALSE(bind.startModuleObjService());
    EXPECT_FALSE(bind.stopModuleObjService());
}

// A second build on the same binding frees the first module: the serial differs and only one
// module is alive.
TEST_F(BindingTest, RebuildReplacesTheModuleObject) {
    TModuleHandleInfo row = MakeRow(23);
    ASSERT_TRUE(build(row));
    auto* first = dynamic_cast<TestModule*>(bind.module());
    ASSERT_NE(first, nullptr);
    const int firstSerial = first->serial();
    ASSERT_TRUE(build(row));
    auto* second = dynamic_cast<TestModule*>(bind.module());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->serial(), firstSerial);
    EXPECT_EQ(TestModuleLog::instance().alive(), 1);
}

// A valid type key whose type this program builds no object for.
TEST_F(BindingTest, TypeWithoutCreatorIsBoundWithoutObject) {
    // MT_GWCTRL is a valid key, so the binding is inited and typed. It still has no module object
    // and no sort id (-1), and start and stop answer false.
    TModuleHandleInfo row = MakeRow(24, QStringLiteral("MT_GWCTRL"));
    ASSERT_TRUE(build(row));
    EXPECT_TRUE(bind.inited());
    EXPECT_EQ(bind.moduleObjtype, MtGwctrl);
    EXPECT_EQ(bind.module(), nullptr);
    EXPECT_EQ(bind.guiBindSortId(), -1);
    EXPECT_FALSE(bind.startModuleObjService());
    EXPECT_FALSE(bind.stopModuleObjService());
}

// The module's typed answers reach the caller as they are.
TEST_F(BindingTest, ModuleAnswersTheTypedCalls) {
    // Answers come from control 25: each dialog result is returned as set and logged as an Add or
    // Edit call. The sort value 7 comes from the test module, and the extended state stays empty
    // until hasExtState is set.
    TModuleHandleInfo row = MakeRow(25);
    ASSERT_TRUE(build(row));
    ModuleBase* m = bind.module();
    ASSERT_NE(m, nullptr);
    TestModuleControl& c = TestModuleLog::instance().control(25);

    struct DialogCase {
        ConfigEdit kind;
        DialogResult answer;
        ModuleCall call;
    };
    for (const DialogCase& d :
         {DialogCase{ConfigEdit::Add, DialogResult::Accepted, ModuleCall::ConfigDialogAdd},
          DialogCase{ConfigEdit::Add, DialogResult::Cancelled, ModuleCall::ConfigDialogAdd},
          DialogCase{ConfigEdit::Edit, DialogResult::Cancelled, ModuleCall::ConfigDialogEdit},
          DialogCase{ConfigEdit::Edit, DialogResult::Accepted, ModuleCall::ConfigDialogEdit}}) {
        QStringList cfg{QStringLiteral("a=1")};
        c.dialogAnswer = d.answer;
        EXPECT_EQ(m->editConfiguration(cfg, d.kind), d.answer);
        EXPECT_EQ(TestModuleLog::instance().acts().back().act, d.call);
    }

    EXPECT_EQ(m->sortValue(), std::optional<int32_t>(7));
    EXPECT_EQ(m->extWorkState(), std::nullopt);
    c.hasExtState = true;
    c.extFlags = MewsBit(MewsWarning);
    EXPECT_EQ(m->extWorkState(), std::optional<TMEWSFlags>(MewsBit(MewsWarning)));
    c.stateCode = -1;
    c.stateStr = QStringLiteral("busy");
    const TModuleObjWorkStateInfo st = m->workState();
    EXPECT_EQ(st.stateCode, -1);
    EXPECT_EQ(st.stateStr, QStringLiteral("busy"));
}

// The dataService call made during build comes before initFromRow, so it is not recorded under
// MAINID 26; the one call counted is the one start sends again. The DIDAV module, built through
// another binding, gets none at start.
TEST_F(BindingTest, StartResendsTheDataServiceOnlyToTheMultiMasterGateway) {
    TModuleHandleInfo orv = MakeRow(26, QStringLiteral("MT_ORVANE"));
    ASSERT_TRUE(build(orv));
    EXPECT_TRUE(bind.startModuleObjService());
    EXPECT_EQ(count(26, ModuleCall::dataService), 1)
        << "after initFromRow the module knows its MAINID";

    GuiNoticeBinding other;
    other.bindParent = &dist;
    TModuleHandleInfo did = MakeRow(27, QStringLiteral("MT_DIDAV"));
    ASSERT_TRUE(other.buildFromRow(did));
    EXPECT_TRUE(other.startModuleObjService());
    EXPECT_EQ(count(27, ModuleCall::dataService), 0);
}

TEST_F(BindingTest, StopReleasesASlotTheModuleKept) {
    // With freeSlotOnStop false the module keeps the slot it took at start, slot 0 of the fresh
    // table. The binding's stop frees it, so the next AllocGUISlot gets 0 again.
    TestModuleLog::instance().control(28).freeSlotOnStop = false;
    TModuleHandleInfo row = MakeRow(28);
    ASSERT_TRUE(build(row));
    ASSERT_TRUE(bind.startModuleObjService());
    ModuleBase* m = bind.module();
    ASSERT_EQ(m->msgPoolindex(), 0);
    EXPECT_TRUE(bind.stopModuleObjService());
    EXPECT_EQ(m->msgPoolindex(), -1);
    int slot = -1;
    ASSERT_TRUE(AllocGUISlot(999, slot));
    EXPECT_EQ(slot, 0) << "the slot was released";
}

// The binding's destructor frees its module when the scope ends.
TEST_F(BindingTest, DestroyingTheBindingFreesItsModule) {
    {
        GuiNoticeBinding b;
        b.bindParent = &dist;
        TModuleHandleInfo row = MakeRow(29);
        ASSERT_TRUE(b.buildFromRow(row));
        EXPECT_EQ(TestModuleLog::instance().alive(), 1);
    }
    EXPECT_EQ(TestModuleLog::instance().alive(), 0);
}

// Matching is exact: other case, surrounding spaces, the bare prefix and MT_NONE all give an empty
// optional.
TEST(ModuleTypeKeys, OnlyTheThreeExactKeysAreModuleTypes) {
    EXPECT_EQ(ModuleTypeFromKey(QStringLiteral("MT_ORVANE")), MtOrvane);
    EXPECT_EQ(ModuleTypeFromKey(QStringLiteral("MT_DIDAV")), MtDidav);
    EXPECT_EQ(ModuleTypeFromKey(QStringLiteral("MT_GWCTRL")), MtGwctrl);
    for (const char* k : {"", "MT_", "mt_orvane", "MT_ORVANE ", " MT_DIDAV", "MT_NONE"})
        EXPECT_FALSE(ModuleTypeFromKey(QString::fromLatin1(k)).has_value()) << k;
}

// Lines split on CRLF or on LF. One trailing line end adds no empty line, but an empty inner line
// is kept. Joining puts CRLF after every line, including the last, so text that ends in CRLF
// round-trips.
TEST(ModuleCfgText, LinesAndTextRoundTrip) {
    EXPECT_TRUE(ModuleCfgLines(QString()).isEmpty());
    EXPECT_EQ(ModuleCfgLines(QStringLiteral("a=1\r\nb=2\r\n")),
              (QStringList{QStringLiteral("a=1"), QStringLiteral("b=2")}));
    EXPECT_EQ(ModuleCfgLines(QStringLiteral("a=1\nb=2")),
              (QStringList{QStringLiteral("a=1"), QStringLiteral("b=2")}));
    EXPECT_EQ(ModuleCfgLines(QStringLiteral("a=1\r\n\r\nb=")),
              (QStringList{QStringLiteral("a=1"), QString(), QStringLiteral("b=")}));
    EXPECT_EQ(ModuleCfgText({QStringLiteral("a=1"), QStringLiteral("名称=网关")}),
              QStringLiteral("a=1\r\n名称=网关\r\n"));
    const QString text = QStringLiteral("x=1\r\ny=\r\n");
    EXPECT_EQ(ModuleCfgText(ModuleCfgLines(text)), text);
}

}  // namespace
