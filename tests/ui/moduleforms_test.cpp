// The module forms table: a module reaches the windows of its own type, and only when it is
// of the class those windows take.

#include <gtest/gtest.h>

#include "ui/moduleforms.h"

namespace {

// Stands for a module type's class; plain ModuleBase stands for any other class.
class FormsModule : public ModuleBase {};

// SetUp swaps an empty entry into each of the three types and keeps what each held. TearDown
// registers the kept entries again. Each test therefore starts with these types holding no
// windows, and the registrations shared by the program are left as they were found.
struct FormsTable : ::testing::Test {
    // Only these three types are emptied and restored. A test that registers any other type leaves
    // it registered after the test.
    static constexpr TModuletype kTypes[] = {MtOrvane, MtDidav, MtGwctrl};
    ModuleFormEntry saved[3];
    QStringList calls;  // "<type> edit|manage" per window opened
    // The table under test holds no entries of its own; what it opens depends only on what
    // RegisterModuleForms holds at the moment of the call.
    ModuleFormTable table;

    void SetUp() override {
        // RegisterModuleForms answers the entry it replaces. Registering an empty entry therefore
        // both clears the type and hands back its old windows for TearDown.
        for (int i = 0; i < 3; ++i) saved[i] = RegisterModuleForms(kTypes[i], {});
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) RegisterModuleForms(kTypes[i], saved[i]);
    }
    // An entry of FormsModule windows that record their call; edit writes "ok=<type>".
    ModuleFormEntry entry(TModuletype mt, bool withManage) {
        // Left empty when withManage is false, so the entry stands for a type that has only a
        // configuration window.
        std::function<bool(FormsModule&, ModuleRegistryBase*, QStringList&)> manage;
        if (withManage)
            manage = [this, mt](FormsModule&, ModuleRegistryBase*, QStringList&) {
                calls << QStringLiteral("%1 manage").arg(int(mt));
                return true;
            };
        // ModuleFormsOf binds both windows to FormsModule. The cases below expect a plain
        // ModuleBase of the same type to reach neither window.
        return ModuleFormsOf<FormsModule>(
            [this, mt](FormsModule&, QStringList& cfg) {
                calls << QStringLiteral("%1 edit").arg(int(mt));
                // Edit replaces the whole list. Seeing "ok=" followed by the type's number proves
                // that this type's window ran and wrote, not some other type's window.
                cfg = {QStringLiteral("ok=%1").arg(int(mt))};
                return true;
            },
            manage);
    }
};

TEST_F(FormsTable, EachModuleReachesTheWindowsOfItsOwnTypeAndClass) {
    RegisterModuleForms(MtOrvane, entry(MtOrvane, false));
    RegisterModuleForms(MtDidav, entry(MtDidav, true));
    struct Case {
        TModuletype type;
        bool ownClass;
        bool edited;
        bool managed;
    };
    // In order: Orvane has only an edit window, Didav has both, Gwctrl was emptied by SetUp, a
    // plain ModuleBase of type Didav must get nothing, and MtNone was never registered.
    for (const Case& c : {Case{MtOrvane, true, true, false}, Case{MtDidav, true, true, true},
                          Case{MtGwctrl, true, false, false}, Case{MtDidav, false, false, false},
                          Case{MtNone, true, false, false}}) {
        SCOPED_TRACE(
            QStringLiteral("type %1 own class %2").arg(int(c.type)).arg(c.ownClass).toStdString());
        calls.clear();
        FormsModule own;
        ModuleBase other;
        // Both objects are built on every pass; m only picks which class the table sees.
        ModuleBase& m = c.ownClass ? own : other;
        m.setModuletype(c.type);
        // A refused edit must leave cfg untouched, so cfg starts with a marker line that the check
        // can find.
        QStringList cfg = {QStringLiteral("old=1")};
        EXPECT_EQ(table.editConfiguration(m, cfg), c.edited);
        EXPECT_EQ(cfg, c.edited ? QStringList{QStringLiteral("ok=%1").arg(int(c.type))}
                                : QStringList{QStringLiteral("old=1")});
        // The management window gets whatever cfg edit left, and the null registry; the recorded
        // call is what proves it ran.
        EXPECT_EQ(table.showManagementForm(m, nullptr, cfg), c.managed);
        QStringList expected;
        if (c.edited) expected << QStringLiteral("%1 edit").arg(int(c.type));
        if (c.managed) expected << QStringLiteral("%1 manage").arg(int(c.type));
        EXPECT_EQ(calls, expected) << "no window of another type or class";
    }
}

TEST_F(FormsTable, RegisteringAnswersTheReplacedEntry) {
    RegisterModuleForms(MtDidav, entry(MtDidav, true));
    // Empties Didav and keeps its entry. The assert checks that the answer really is the full
    // entry, with both windows set, registered just before.
    const ModuleFormEntry before = RegisterModuleForms(MtDidav, {});
    ASSERT_TRUE(before.edit && before.manage);
    FormsModule m;
    m.setModuletype(MtDidav);
    QStringList cfg;
    // With the type emptied, edit answers false and no window records a call.
    EXPECT_FALSE(table.editConfiguration(m, cfg));
    EXPECT_TRUE(calls.isEmpty());
    RegisterModuleForms(MtDidav, before);
    // Registering the kept entry brings its windows back unchanged.
    EXPECT_TRUE(table.editConfiguration(m, cfg));
    EXPECT_EQ(calls, QStringList{QStringLiteral("%1 edit").arg(int(MtDidav))});
}

}  // namespace
