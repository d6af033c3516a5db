// The main window on the demo site with test modules: creation and start-up display, tree
// clicks and the module list with live texts, colours and order, adding and deleting
// modules, the menu password gates, closing, and the alarm view.

#include <thread>

#include <QAction>
#include <QComboBox>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include "common/langfunc.h"
#include "desktest.h"
#include "shell/pwdcfg.h"
#include "ui/list/modulelistview.h"
#include "ui/list/moduletypedialog.h"
#include "ui/main/mainwindow.h"
#include "ui/tree/managementtreeview.h"

using desk::answerPassword;
using desk::whenShown;

namespace {

// Sort values of modules by MAINID, for the order of the list.
std::map<int64_t, int>& sortValues() {
    // The map is shared by the whole file and cleared in TearDown, so sort values set by one test
    // do not reorder another test's list.
    static std::map<int64_t, int> v;
    return v;
}

class SortedTestModule : public TestModule {
  public:
    using TestModule::TestModule;
    // Modules missing from the map sort with 0, so only the entries a test adds move a module.
    int getGuiSortId() override {
        auto it = sortValues().find(commNodeDataInfo.mainId);
        return it == sortValues().end() ? 0 : it->second;
    }
};

// Returns one cell of the list's model as a string. role selects which data is read, with display
// text by default.
QString cell(ModuleListView* list, int row, int col, int role = Qt::DisplayRole) {
    return list->model()->index(row, col).data(role).toString();
}

// Returns column 0 of every row, top to bottom, which gives the module captions in list order.
QStringList captions(ModuleListView* list) {
    QStringList out;
    for (int r = 0; r < list->rowCount(); ++r) out << cell(list, r, 0);
    return out;
}

}  // namespace

class MainWindowTest : public desk::DeskTest {
  protected:
    void TearDown() override {
        // The window is destroyed before the base teardown runs, and the sort values are emptied
        // for the next test.
        window.reset();
        sortValues().clear();
        DeskTest::TearDown();
    }

    // Gives the demo's modules recognisable texts, then creates the window.
    void open(bool display = true) {
        // Looks up the ids of the demo's modules by their module handle.
        orvane = moduleId(QStringLiteral("MT_ORVANE"));
        didav = moduleId(QStringLiteral("MT_DIDAV"));
        gwctrl = moduleId(QStringLiteral("MT_GWCTRL"));
        // Only orvane and didav get captions, texts and an extended state; gwctrl is left out. The
        // controls are set before the window is created, because creating it builds the modules.
        for (int64_t id : {orvane, didav}) {
            TestModuleControl& c = TestModuleLog::instance().control(id);
            c.cfgText = QStringLiteral("模块%1").arg(id);
            c.rtText = QStringLiteral("实时%1").arg(id);
            c.cyText = QStringLiteral("周期%1").arg(id);
            c.hasExtState = true;
        }
        // Pass display as false to create the window without calling startupDisplay.
        window = std::make_unique<MainWindow>();
        if (display) window->startupDisplay();
        list = window->moduleList;
        tree = window->cashDbTreeView1;
    }

    // A node matches by its full path or, for a category node with mainId 0, by its name. No match
    // records a test failure and returns nullptr.
    QTreeWidgetItem* node(const QString& path) {
        for (QTreeWidgetItem* n : tree->allNodes()) {
            TTreeNodeDataClass* d = ManagementTreeViewBase::nodeData(n);
            if (d && (d->nodeDataInfo.fulltextsearch == path ||
                      (d->nodeDataInfo.mainId == 0 && d->nodeDataInfo.nodeName == path)))
                return n;
        }
        ADD_FAILURE() << "no node " << path.toStdString();
        return nullptr;
    }
    // Sets the current item and then calls orm, which fills the module list for that node.
    void click(const QString& path) {
        tree->setCurrentItem(node(path));
        window->orm();
    }
    QString tabText(QWidget* tab) { return window->pages->tabText(window->pages->indexOf(tab)); }
    // Returns nullptr when the id has no binding or when its module is not a TestModule.
    TestModule* module(int64_t id) {
        ModuleBinding* b = nullptr;
        return gModuleDist->findModule(b, id) ? dynamic_cast<TestModule*>(b->module()) : nullptr;
    }
    // Must be called before open, as every test here does, so the new window finds enpwd and
    // pwdmode in the local ini.
    void enablePassword(int pwdmode) {
        IniWriteBool(gLocalIni.get(), QStringLiteral("SerCfg"), QStringLiteral("enpwd"), true);
        IniWriteInteger(gLocalIni.get(), QStringLiteral("SerCfg"), QStringLiteral("pwdmode"),
                        pwdmode);
    }

    std::unique_ptr<MainWindow> window;
    ModuleListView* list = nullptr;
    ManagementTreeView* tree = nullptr;
    int64_t orvane = 0, didav = 0, gwctrl = 0;
};

TEST_F(MainWindowTest, CreationBuildsModulesFillsTheTreeAndWritesItsDefaults) {
    open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral(" 数据库网关 Ver 2.13 "));
    EXPECT_EQ(gModuleDist->moduleCount(), 3);
    EXPECT_TRUE(module(orvane)->active());

    QStringList cats;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) cats << tree->topLevelItem(i)->text(0);
    EXPECT_EQ(cats, (QStringList{QStringLiteral("供热站"), QStringLiteral("变电所"),
                                 QStringLiteral("水厂")}));
    QTreeWidgetItem* east = node(QStringLiteral("供热站|城东热源厂"));
    ASSERT_NE(east, nullptr);
    EXPECT_EQ(east->childCount(), 2);

    QStringList headers;
    // Checks the four column headers. Each width starts at 200, and that default is also written
    // to GUICfg as Colw0 to Colw3.
    for (int c = 0; c < 4; ++c) headers << list->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{QStringLiteral("名称"), QStringLiteral("配置"),
                                    QStringLiteral("数据信息"), QStringLiteral("隶属")}));
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(list->columnWidth(c), 200);
        EXPECT_EQ(iniValue(QStringLiteral("GUICfg"), QStringLiteral("Colw%1").arg(c)),
                  QStringLiteral("200"));
    }
    EXPECT_EQ(iniValue(QStringLiteral("GlobalCfg"), QStringLiteral("maxwin")), QStringLiteral("0"));
    EXPECT_EQ(iniValue(QStringLiteral("GUICfg"), QStringLiteral("StartGUIMode")),
              QStringLiteral("0"));
    // A fresh site has no remembered node yet.
    EXPECT_FALSE(iniHas(QStringLiteral("GUICfg"), QStringLiteral("LastNode")));
    // No node remembered: every category opens and the last one stays selected; the list
    // stays empty until a click.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        EXPECT_TRUE(tree->topLevelItem(i)->isExpanded());
    EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("水厂"));
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_TRUE(window->isVisible());
    // The tray icon is visible only in the hidden start mode, which is tested below.
    EXPECT_FALSE(window->coolTrayIcon1->isVisible());
    EXPECT_EQ(window->cbbShowalarmmode->count(), 3);
}

TEST_F(MainWindowTest, RemembersTheNodeAndColumnsOnCloseAndSelectsItAtTheNextStart) {
    open();
    // LastNode stores the node's mainId.
    const int64_t station = nodeId(QStringLiteral("供热站|城东热源厂|一号换热站"));
    tree->setCurrentItem(node(QStringLiteral("供热站|城东热源厂|一号换热站")));
    list->setColumnWidth(2, 321);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(iniValue(QStringLiteral("GUICfg"), QStringLiteral("LastNode")),
              QString::number(station));
    EXPECT_EQ(iniValue(QStringLiteral("GUICfg"), QStringLiteral("Colw2")), QStringLiteral("321"));
    // Destroys the window and frees every binding, so the second open starts like a new run that
    // reads the written ini.
    window.reset();
    gModuleDist->freeAllModuleBind();

    open();
    EXPECT_EQ(ManagementTreeViewBase::nodeData(tree->currentItem())->nodeDataInfo.mainId, station);
    EXPECT_TRUE(tree->currentItem()->parent()->isExpanded());
    EXPECT_EQ(list->columnWidth(2), 321);
    // Even with the remembered node selected, the list stays empty until a click.
    EXPECT_EQ(list->rowCount(), 0);
}

TEST_F(MainWindowTest, ClosingWithoutASelectedNodeWritesNeitherNodeNorWidths) {
    open();
    // With no current item, close writes neither LastNode nor the changed width. Colw1 keeps the
    // 200 written at creation.
    tree->setCurrentItem(nullptr);
    list->setColumnWidth(1, 99);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(iniHas(QStringLiteral("GUICfg"), QStringLiteral("LastNode")));
    EXPECT_EQ(iniValue(QStringLiteral("GUICfg"), QStringLiteral("Colw1")), QStringLiteral("200"));
}

TEST_F(MainWindowTest, HiddenStartShowsOnlyTheTrayIconUntilRestored) {
    IniWriteInteger(gLocalIni.get(), QStringLiteral("GUICfg"), QStringLiteral("StartGUIMode"), 1);
    open();
    // Where there is no notification area (as here) the window starts minimised instead.
    auto hidden = [this] {
        return QSystemTrayIcon::isSystemTrayAvailable() ? !window->isVisible()
                                                        : window->isMinimized();
    };
    EXPECT_TRUE(hidden());
    EXPECT_TRUE(window->coolTrayIcon1->isVisible());
    // Restoring shows the window and hides the tray icon; minimising to the tray reverses both.
    window->actRestoregui->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(window->coolTrayIcon1->isVisible());
    window->actMintotray->trigger();
    EXPECT_TRUE(hidden());
    EXPECT_TRUE(window->coolTrayIcon1->isVisible());
}

TEST_F(MainWindowTest, TreeClickListsTheModulesBelowTheNodeWithTheirTexts) {
    open();
    struct Case {
        const char* path;
        int rows;
    };
    // The station and its category list the same three modules, while an empty station and another
    // category list none. The list tab's caption carries the row count each time.
    for (const Case& c : {Case{"供热站|城东热源厂|一号换热站", 3}, Case{"供热站", 3},
                          Case{"供热站|城东热源厂|二号换热站", 0}, Case{"变电所", 0}}) {
        click(QString::fromUtf8(c.path));
        EXPECT_EQ(list->rowCount(), c.rows) << c.path;
        EXPECT_EQ(tabText(window->ts1), QStringLiteral("设备列表(%1)").arg(c.rows)) << c.path;
    }
    click(QStringLiteral("供热站|城东热源厂|一号换热站"));
    // Rows in SORTID order; running modules show their texts, the module without an
    // object says it is not loaded.
    EXPECT_EQ(captions(list),
              (QStringList{QStringLiteral("模块%1").arg(orvane),
                           QStringLiteral("模块%1").arg(didav), QStringLiteral("阀门组控制")}));
    // Column 1 shows a module's realtime text and column 2 its cyclic text.
    EXPECT_EQ(cell(list, 0, 1), QStringLiteral("实时%1").arg(orvane));
    EXPECT_EQ(cell(list, 0, 2), QStringLiteral("周期%1").arg(orvane));
    EXPECT_EQ(cell(list, 2, 1), GetLangMsg(QStringLiteral("msg_cantfindmodule")));
    // Each module's guiItemIndex is its row in the list.
    EXPECT_EQ(module(orvane)->guiIntfInfoCopy().guiItemIndex, 0);
    EXPECT_EQ(module(didav)->guiIntfInfoCopy().guiItemIndex, 1);
}

TEST_F(MainWindowTest, APathThatBeginsAnotherListsBoth) {
    // Nodes A1 and A10 side by side: A1's path is part of A10's.
    const int64_t parent = nodeId(QStringLiteral("供热站|城西热源厂"));
    // Each new node gets its own MT_DIDAV module, whose FULLTEXTSEARCH is the node's path.
    for (const char* name : {"A1", "A10"}) {
        sql(QStringLiteral("insert into UNITTREE (NODENAME, NODEBIGCAT, PARENTID, FULLTEXTSEARCH) "
                           "values ('%1', '供热站', %2, '供热站|城西热源厂|%1')")
                .arg(QLatin1String(name))
                .arg(parent));
        const int64_t id = nodeId(QStringLiteral("供热站|城西热源厂|%1").arg(QLatin1String(name)));
        sql(QStringLiteral("insert into MODULE (MODNAME, MODULE_HANDLE, MODULE_PARAMS, PARENTID, "
                           "FULLTEXTSEARCH, IMGINDEX) values ('M%1', 'MT_DIDAV', 'X=1', %2, "
                           "'供热站|城西热源厂|%1', 1)")
                .arg(QLatin1String(name))
                .arg(id));
    }
    open();
    click(QStringLiteral("供热站|城西热源厂|A1"));
    // A1's path is a prefix of A10's, so clicking A1 lists both modules, while clicking A10 lists
    // only its own.
    EXPECT_EQ(list->rowCount(), 2);
    click(QStringLiteral("供热站|城西热源厂|A10"));
    EXPECT_EQ(list->rowCount(), 1);
}

TEST_F(MainWindowTest, ModuleTextsFromOtherThreadsReachTheirRowsCoalesced) {
    open();
    click(QStringLiteral("供热站|城东热源厂|一号换热站"));
    TestModule* m = module(didav);
    // Another thread publishes fifty realtime texts and one cyclic text. join makes sure all of
    // them are published before deliver runs.
    std::thread t([m] {
        for (int i = 0; i < 50; ++i) m->publishRealtimeText(QStringLiteral("在线 %1").arg(i));
        m->publishCyclicText(QStringLiteral("计数 7"));
    });
    t.join();
    // After deliver the row still shows its old text. Only flushPendingUpdates writes the last
    // realtime value, 在线 49, and the cyclic one.
    deliver();
    // Fifty notices of one slot wait as one update.
    EXPECT_EQ(list->pendingUpdates(), 1);
    EXPECT_EQ(cell(list, 1, 1), QStringLiteral("实时%1").arg(didav));
    list->flushPendingUpdates();
    EXPECT_EQ(cell(list, 1, 1), QStringLiteral("在线 49"));
    EXPECT_EQ(cell(list, 1, 2), QStringLiteral("计数 7"));
    // The other rows did not change.
    EXPECT_EQ(cell(list, 0, 1), QStringLiteral("实时%1").arg(orvane));

    // After a refill elsewhere the module has no row: its texts change nothing visible.
    click(QStringLiteral("变电所"));
    // 变电所 has no modules, so after that click didav has no row. Its new text must leave the list
    // empty.
    m->publishRealtimeText(QStringLiteral("离线"));
    deliver();
    list->flushPendingUpdates();
    EXPECT_EQ(list->rowCount(), 0);
}

TEST_F(MainWindowTest, RowColoursFollowTheExtendedWorkState) {
    open();
    click(QStringLiteral("供热站|城东热源厂|一号换热站"));
    struct Case {
        TMEWSFlags flags;
        QVariant background, foreground;
    };
    // Alarmed wins over warning and gives red on black. Warning alone gives blue on white, and
    // MewsAllowclose sets no colour roles at all.
    const Case cases[] = {
        {MewsBit(MewsAlarmed), QColor(Qt::red), QColor(Qt::black)},
        {TMEWSFlags(MewsBit(MewsAlarmed) | MewsBit(MewsWarning)), QColor(Qt::red),
         QColor(Qt::black)},
        {MewsBit(MewsWarning), QColor(Qt::blue), QColor(Qt::white)},
        {MewsBit(MewsAllowclose), QVariant(), QVariant()},
    };
    for (const Case& c : cases) {
        // No refresh happens between cases: the colours must follow the flags as soon as the model
        // is asked for a role.
        TestModuleLog::instance().control(orvane).extFlags = c.flags;
        for (int col = 0; col < 4; ++col) {
            const QVariant bg = list->model()->index(0, col).data(Qt::BackgroundRole);
            const QVariant fg = list->model()->index(0, col).data(Qt::ForegroundRole);
            // An unset role compares as an invalid QVariant, matching the cases that have no
            // colour.
            EXPECT_EQ(bg.isValid() ? QVariant(bg.value<QBrush>().color()) : QVariant(),
                      c.background);
            EXPECT_EQ(fg.isValid() ? QVariant(fg.value<QBrush>().color()) : QVariant(),
                      c.foreground);
        }
    }
}

TEST_F(MainWindowTest, AbnormalModulesTabListsWarnedAlarmedAndStoppedModules) {
    open();
    // orvane is warned and didav is only allowed to close. The abnormal tab must list orvane
    // alone, showing its caption and realtime text joined by a space.
    TestModuleLog::instance().control(orvane).extFlags = MewsBit(MewsWarning);
    TestModuleLog::instance().control(didav).extFlags = MewsBit(MewsAllowclose);
    click(QStringLiteral("供热站|城东热源厂|一号换热站"));
    ASSERT_EQ(window->lvshowerrormod->topLevelItemCount(), 1);
    EXPECT_EQ(window->lvshowerrormod->topLevelItem(0)->text(0),
              QStringLiteral("模块%1 实时%1").arg(orvane));
    EXPECT_EQ(tabText(window->ts2), QStringLiteral("异常设备(1)"));
}

TEST_F(MainWindowTest, EqualSortValuesKeepTheQueryOrderHigherOnesGoLast) {
    // before holds the previous creator, so the end of the test can register it again.
    const ModuleCreator before = RegisterModuleType(
        MtDidav, [](ModuleBinding* o) { return std::make_unique<SortedTestModule>(o); });
    const int64_t parent = nodeId(QStringLiteral("变电所|110kV南郊变电所|1号主变"));
    for (int i = 0; i < 5; ++i)
        sql(QStringLiteral("insert into MODULE (MODNAME, MODULE_HANDLE, MODULE_PARAMS, PARENTID, "
                           "FULLTEXTSEARCH, IMGINDEX) values ('S%1', 'MT_DIDAV', 'X=1', %2, "
                           "'变电所|110kV南郊变电所|1号主变', 1)")
                .arg(i)
                .arg(parent));
    // Reads back the ids of the five new modules, ordered by SORTID.
    const auto ids =
        sql(QStringLiteral("select MAINID from MODULE where MODNAME like 'S_' order by SORTID"));
    // S0 and S3 sort after the others; S1, S2 and S4 tie.
    std::vector<int64_t> id;
    for (int r = 0; r < ids.rowCount(); ++r) id.push_back(ids.row(r).value(0).toLongLong());
    // id[0] and id[3] get 5, and the rest get 0 from getGuiSortId. Ties keep query order and
    // higher values go after, which gives the order 1, 2, 4, 0, 3.
    sortValues() = {{id[0], 5}, {id[3], 5}};
    // Each caption carries the MAINID, so the expected order is built from the ids.
    for (int64_t m : id)
        TestModuleLog::instance().control(m).cfgText = QStringLiteral("S%1").arg(m);
    open();
    // 变贴所 listed no rows before this test's inserts, so the list must hold exactly these five
    // modules.
    click(QStringLiteral("变电所"));
    QStringList want;
    for (size_t i : {1, 2, 4, 0, 3}) want << QStringLiteral("S%1").arg(id[i]);
    EXPECT_EQ(captions(list), want);
    // Every module knows its final row.
    for (int r = 0; r < list->rowCount(); ++r)
        EXPECT_EQ(
            module(list->rowData(r)->moduleHandleInfo().mainid)->guiIntfInfoCopy().guiItemIndex, r);
    RegisterModuleType(MtDidav, before);
}

TEST_F(MainWindowTest, AddingAModuleNeedsANodeAndWritesItsRow) {
    open();
    // A category node counts as the root, so the add action only shows msg_notallowappendatroot.
    click(QStringLiteral("供热站"));
    window->actAddmod->trigger();
    EXPECT_EQ(infos, QStringList{GetLangMsg(QStringLiteral("msg_notallowappendatroot"))});
    infos.clear();

    click(QStringLiteral("供热站|城东热源厂|二号换热站"));
    const int64_t node2 = nodeId(QStringLiteral("供热站|城东热源厂|二号换热站"));
    // gen_id with a step of 0 reads the generator without advancing it. The new module is expected
    // to take the next value.
    const int64_t next =
        scalar(QStringLiteral("select gen_id(GEN_MODULE_ID, 0) from rdb$database")) + 1;
    // The caption is set up for the id the module will get, before that module exists.
    TestModuleLog::instance().control(next).cfgText = QStringLiteral("新模块");
    whenShown<ModuleTypeDialog>([](ModuleTypeDialog& d) {
        EXPECT_EQ(d.typeList()->topLevelItemCount(), 3);
        d.typeList()->setCurrentItem(d.typeList()->topLevelItem(1));  // the SQL gateway
        d.accept();
    });
    window->actAddmod->trigger();
    EXPECT_TRUE(infos.isEmpty()) << infos.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(cell(list, 0, 0), QStringLiteral("新模块"));
    const auto row = sql(QStringLiteral("select * from MODULE where MAINID=%1").arg(next));
    ASSERT_EQ(row.rowCount(), 1);
    EXPECT_EQ(row.value(0, QStringLiteral("MODULE_HANDLE")).toString(), QStringLiteral("MT_DIDAV"));
    EXPECT_EQ(row.value(0, QStringLiteral("PARENTID")).toLongLong(), node2);
    EXPECT_EQ(row.value(0, QStringLiteral("FULLTEXTSEARCH")).toString(),
              QStringLiteral("供热站|城东热源厂|二号换热站"));
    // IMGINDEX is also stored inside MODULE_PARAMS.
    EXPECT_TRUE(row.value(0, QStringLiteral("MODULE_PARAMS"))
                    .toString()
                    .contains(QStringLiteral("IMGINDEX=1")));
    EXPECT_TRUE(module(next)->active());
}

TEST_F(MainWindowTest, AModuleDialogCancelledAddsNothingAndUsesUpItsMainid) {
    open();
    click(QStringLiteral("供热站|城东热源厂|二号换热站"));
    // This is the id the cancelled module would have taken.
    const int64_t next =
        scalar(QStringLiteral("select gen_id(GEN_MODULE_ID, 0) from rdb$database")) + 1;
    // The type is chosen, but the module's own dialog is cancelled. That must show
    // msg_cancelbygui, write no MODULE row and leave three modules.
    TestModuleLog::instance().control(next).dialogAnswer = DialogResult::Cancelled;
    // The type dialog is answered again before each add.
    auto pick = [] {
        whenShown<ModuleTypeDialog>([](ModuleTypeDialog& d) {
            d.typeList()->setCurrentItem(d.typeList()->topLevelItem(0));
            d.accept();
        });
    };
    pick();
    window->actAddmod->trigger();
    EXPECT_EQ(infos, QStringList{GetLangMsg(QStringLiteral("msg_cancelbygui"))});
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from MODULE where MAINID=%1").arg(next)), 0);
    EXPECT_EQ(gModuleDist->moduleCount(), 3);

    pick();
    window->actAddmod->trigger();
    ASSERT_EQ(list->rowCount(), 1);
    // The second add gets an id above next, because the cancelled add used up that generator
    // value.
    EXPECT_GT(list->rowData(0)->moduleHandleInfo().mainid, next);
}

TEST_F(MainWindowTest, DeletingStopsAtAModuleThatRefuses) {
    open();
    click(QStringLiteral("供热站|城东热源厂|一号换热站"));
    TestModuleControl& refusing = TestModuleLog::instance().control(didav);
    // A negative stateCode makes didav refuse deletion, and stateStr is the message the user sees.
    refusing.stateCode = -1;
    refusing.stateStr = QStringLiteral("设备正在通讯，不能删除");
    // All three rows are selected. Deletion goes in list order and stops at the refusing module.
    list->selectAll();
    window->actDelmod->trigger();
    EXPECT_EQ(infos, QStringList{QStringLiteral("设备正在通讯，不能删除")});
    // The first is gone from the registry, the database and the list; the refusing one
    // and the one after it stay.
    ModuleBinding* b = nullptr;
    EXPECT_FALSE(gModuleDist->findModule(b, orvane));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from MODULE where MAINID=%1").arg(orvane)), 0);
    EXPECT_TRUE(gModuleDist->findModule(b, didav));
    EXPECT_TRUE(gModuleDist->findModule(b, gwctrl));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from MODULE where MAINID in (%1, %2)")
                         .arg(didav)
                         .arg(gwctrl)),
              2);
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->rowData(0)->moduleHandleInfo().mainid, didav);
    // The remaining rows are renumbered, so didav is now row 0 with guiItemIndex 0.
    EXPECT_EQ(module(didav)->guiIntfInfoCopy().guiItemIndex, 0);

    // With the refusal lifted, both remaining modules are deleted as well, leaving MODULE empty.
    refusing.stateCode = 0;
    list->selectAll();
    window->actDelmod->trigger();
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from MODULE")), 0);
}

TEST_F(MainWindowTest, MenuGatesAskForThePasswordAndStayShutWhenItFails) {
    // pwdmode 1 guards the menus only; closing needs no password in this mode, as a later test
    // shows.
    enablePassword(1);
    open();
    int asked = 0;
    answerPassword(QStringLiteral("wrong"), &asked);
    // Gate 2 guards the query actions. A wrong answer keeps them disabled, while an action outside
    // the gate, actAddnode, stays enabled.
    EXPECT_FALSE(window->runMenuGate(2));
    EXPECT_EQ(asked, 1);
    // Shared with the list's popup menu, so shut there too.
    EXPECT_FALSE(window->actQuerydata->isEnabled());
    EXPECT_FALSE(window->actQuerymodule->isEnabled());
    EXPECT_TRUE(window->actAddnode->isEnabled());

    // An empty answer fails too. Each gate run asks once, three times in all.
    answerPassword(QString(), &asked);
    EXPECT_FALSE(window->runMenuGate(2));
    EXPECT_FALSE(window->actQuerydata->isEnabled());

    answerPassword(QStringLiteral("739"), &asked);
    EXPECT_TRUE(window->runMenuGate(2));
    EXPECT_TRUE(window->actQuerydata->isEnabled());
    EXPECT_EQ(asked, 3);
}

TEST_F(MainWindowTest, WithoutThePasswordTheGatesOpenAtOnce) {
    open();
    // Without enpwd, every tag tried here opens at once, without asking.
    for (int tag : {0, 2, 3}) EXPECT_TRUE(window->runMenuGate(tag));
}

TEST_F(MainWindowTest, ClosingAsksForThePasswordOnlyInTheModeThatProtectsIt) {
    // pwdmode 0 protects closing. Wrong and empty answers keep the window open; only the right
    // password lets it close.
    enablePassword(0);
    open();
    int asked = 0;
    answerPassword(QStringLiteral("wrong"), &asked);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    answerPassword(QString(), &asked);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked, 2);
    answerPassword(QStringLiteral("739"), &asked);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(asked, 3);
}

TEST_F(MainWindowTest, MenuOnlyPasswordModeClosesWithoutAsking) {
    enablePassword(1);
    open();
    EXPECT_TRUE(window->close());
}

TEST(AlarmView, PointColumnTakesTheZUVMemoLine) {
    struct Case {
        const char* params;
        const char* shown;
    };
    // The memo is taken only when ZUVMemo is followed by "=" and the value ends with CR LF.
    // Otherwise the whole params text is shown unchanged.
    const Case cases[] = {
        {"A=1\r\nZUVMemo=1号泵\r\nB=2\r\n", "1号泵"},
        {"ZUVMemo=\r\n", ""},
        {"A=1\r\nZUVMemo=末行", "A=1\r\nZUVMemo=末行"},  // no line break after it
        {"ZUVMemo 1号泵\r\n", "ZUVMemo 1号泵\r\n"},      // no "=" right after the name
        {"A=1", "A=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainWindow::alarmPointText(QString::fromUtf8(c.params)),
                  QString::fromUtf8(c.shown));
}

TEST_F(MainWindowTest, AlarmViewListsTheRecordsOfThePeriod) {
    open();
    // Every record stores its own point memo 旧 and path 旧路径, so the grid can be checked for what a
    // record of a deleted module shows.
    const QString insert = QStringLiteral(
        "insert into ACTREC (MAINID, MODULEID, RECDATETIME, FRM_TITLE, ACTMEMO, MODNAME, "
        "MODULE_PARAMS, FULLTEXTSEARCH) values (%1, %2, %3, '%4', '内容', 'X', 'ZUVMemo=旧\r\n', "
        "'旧路径')");
    // Today twice, and one record long ago; one record of a module that no longer exists.
    sql(insert.arg(1).arg(orvane).arg(QStringLiteral("current_timestamp"),
                                      QStringLiteral("今天一")));
    sql(insert.arg(2).arg(didav).arg(QStringLiteral("current_timestamp"),
                                     QStringLiteral("今天二")));
    sql(insert.arg(3).arg(didav).arg(QStringLiteral("timestamp '2001-01-01 10:00:00'"),
                                     QStringLiteral("旧")));
    sql(insert.arg(4).arg(99999).arg(QStringLiteral("current_timestamp"),
                                     QStringLiteral("已删除")));

    // With mode 0 and only existing modules, two records are listed. The record from 2001 and the
    // deleted module's record are left out.
    window->cbbShowalarmmode->setCurrentIndex(0);
    window->actUpdatenowalarm->trigger();
    EXPECT_EQ(window->alarmRecordCount(), 2);
    EXPECT_EQ(tabText(window->tsShowalarm),
              FormatText(GetLangMsg(QStringLiteral("msg_shownowalarm")),
                         {window->cbbShowalarmmode->itemText(0), 2}));
    QStringList titles;
    for (int r = 0; r < window->dbgrd1->rowCount(); ++r)
        titles << window->dbgrd1->item(r, 1)->text();
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("今天一"), QStringLiteral("今天二")}));

    // Including all modules adds the deleted module's record but still leaves out the one from
    // 2001.
    window->chkShowallmodulealarmdata->setChecked(true);
    window->actUpdatenowalarm->trigger();
    EXPECT_EQ(window->alarmRecordCount(), 3);
    // The deleted module's record shows what was recorded with it.
    for (int r = 0; r < window->dbgrd1->rowCount(); ++r) {
        if (window->dbgrd1->item(r, 1)->text() != QStringLiteral("已删除")) continue;
        EXPECT_EQ(window->dbgrd1->item(r, 0)->text(), QStringLiteral("旧"));
        EXPECT_EQ(window->dbgrd1->item(r, 4)->text(), QStringLiteral("旧路径"));
    }
}

TEST_F(MainWindowTest, AFailedAlarmRefreshEmptiesTheGridAndKeepsTheCaption) {
    open();
    sql(QStringLiteral(
            "insert into ACTREC (MAINID, MODULEID, RECDATETIME, FRM_TITLE, ACTMEMO, MODNAME, "
            "MODULE_PARAMS, FULLTEXTSEARCH) values (1, %1, current_timestamp, '今天', '内容', 'X', "
            "'', '路径')")
            .arg(orvane));
    window->cbbShowalarmmode->setCurrentIndex(0);
    window->actUpdatenowalarm->trigger();
    ASSERT_EQ(window->dbgrd1->rowCount(), 1);
    const QString caption = tabText(window->tsShowalarm);

    // The other view is gone: its query fails.
    sql(QStringLiteral("drop view VIEW_ACTRECMOD_ALLDATA"));
    window->chkShowallmodulealarmdata->setChecked(true);
    window->actUpdatenowalarm->trigger();
    // The failed query empties both the grid and the record count, while the tab caption keeps the
    // earlier count.
    EXPECT_EQ(window->dbgrd1->rowCount(), 0);
    EXPECT_EQ(window->alarmRecordCount(), 0);
    EXPECT_EQ(tabText(window->tsShowalarm), caption);
}

TEST_F(MainWindowTest, ConfiguringAModuleStoresItsNewTextAndRebindsItsRow) {
    open();
    click(QStringLiteral("供热站|城东热源厂|一号换热站"));
    TestModuleControl& c = TestModuleLog::instance().control(didav);
    // A cancelled configuration dialog must leave MODULE_PARAMS as it was.
    c.dialogAnswer = DialogResult::Cancelled;
    list->setCurrentIndex(list->model()->index(1, 0));
    window->actConfigmod->trigger();
    EXPECT_TRUE(infos.isEmpty());  // a cancelled dialog says nothing
    EXPECT_FALSE(sql(QStringLiteral("select MODULE_PARAMS from MODULE where MAINID=%1").arg(didav))
                     .row(0)
                     .value(0)
                     .toString()
                     .contains(QStringLiteral("ServerListPort=7000")));

    c.dialogAnswer = DialogResult::Accepted;
    // The accepted dialog returns new params and a new caption. The module is rebuilt, so its
    // serial changes, and it stays active in row 1.
    c.dialogResult = QStringList{QStringLiteral("ServerListPort=7000")};
    c.cfgText = QStringLiteral("改过的模块");
    const int before = module(didav)->serial();
    window->actConfigmod->trigger();
    TestModule* after = module(didav);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after->serial(), before);  // rebuilt
    EXPECT_TRUE(after->active());
    EXPECT_EQ(after->guiIntfInfoCopy().guiItemIndex, 1);
    EXPECT_EQ(cell(list, 1, 0), QStringLiteral("改过的模块"));
    EXPECT_TRUE(sql(QStringLiteral("select MODULE_PARAMS from MODULE where MAINID=%1").arg(didav))
                    .row(0)
                    .value(0)
                    .toString()
                    .contains(QStringLiteral("ServerListPort=7000")));
    EXPECT_EQ(list->rowData(1)->moduleHandleInfo().byNode, QStringLiteral("一号换热站"));
}

TEST_F(MainWindowTest, ExtendedSettingsRebuildTheModuleWhenItAsks) {
    open();
    click(QStringLiteral("供热站|城东热源厂|一号换热站"));
    TestModuleControl& c = TestModuleLog::instance().control(orvane);
    // mgmtResult is what the extended settings return, and rebuild asks for a new module object.
    // The params must be stored and the row index must stay 0.
    c.mgmtResult = QStringList{QStringLiteral("MAINID=%1").arg(orvane), QStringLiteral("Groups=4")};
    c.rebuild = true;
    list->setCurrentIndex(list->model()->index(0, 0));
    const int before = module(orvane)->serial();
    window->actExemodeextfunc->trigger();
    EXPECT_NE(module(orvane)->serial(), before);
    EXPECT_TRUE(sql(QStringLiteral("select MODULE_PARAMS from MODULE where MAINID=%1").arg(orvane))
                    .row(0)
                    .value(0)
                    .toString()
                    .contains(QStringLiteral("Groups=4")));
    EXPECT_EQ(module(orvane)->guiIntfInfoCopy().guiItemIndex, 0);
}

TEST_F(MainWindowTest, ControlDataQueryAndTelnetGoToTheSelectedModuleSilently) {
    open();
    click(QStringLiteral("供热站|城东热源厂|一号换热站"));
    // Counts one kind of recorded call for a module.
    auto count = [](int64_t id, ModuleCall act) {
        const auto acts = TestModuleLog::instance().actsOf(id);
        return std::count(acts.begin(), acts.end(), act);
    };
    list->setCurrentIndex(list->model()->index(1, 0));
    window->actExemodeextctrl->trigger();
    // A double click on a row counts as a second ControlForm call for that module.
    emit list->doubleClicked(list->model()->index(1, 2));
    window->actQuerydata->trigger();
    window->actManbytelnet->trigger();
    EXPECT_EQ(count(didav, ModuleCall::ControlForm), 2);
    EXPECT_EQ(count(didav, ModuleCall::QueryData), 1);
    EXPECT_EQ(count(didav, ModuleCall::OpenConsole), 1);
    EXPECT_EQ(count(orvane, ModuleCall::ControlForm), 0);
    // The test module refuses all of them; the list shows nothing.
    EXPECT_TRUE(infos.isEmpty());
    EXPECT_TRUE(errors.isEmpty());

    // Nothing selected: nothing happens.
    list->clearSelection();
    // With no current index the action has no module to go to, so the count stays at 2.
    list->setCurrentIndex(QModelIndex());
    window->actExemodeextctrl->trigger();
    EXPECT_EQ(count(didav, ModuleCall::ControlForm), 2);
}
