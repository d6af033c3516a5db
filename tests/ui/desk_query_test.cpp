// The module query and the report window on the demo site with test modules: conditions,
// results with the modules' live names, locating found modules in the main window, and
// the stored states the report lists and prints.

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include "common/langfunc.h"
#include "desktest.h"
#include "ui/list/modulelistview.h"
#include "ui/main/mainwindow.h"
#include "ui/query/modulequerydialog.h"
#include "ui/query/reportwindow.h"

using desk::child;
using desk::whenShown;

namespace {
// A mouse click on a row of the grid, as the operator makes it.
void clickRow(QTableWidget* grid, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // The point is the centre of the row's cell in column 0. visualRect is in viewport
    // coordinates, so the events go to the viewport. That way the view's own selection handling
    // runs, including the effect of the modifier keys.
    const QPointF at = grid->visualRect(grid->model()->index(row, 0)).center();
    const QPointF global = grid->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, mods);
    QApplication::sendEvent(grid->viewport(), &press);
    // The release keeps LeftButton as the changed button but reports NoButton as held, because
    // nothing is pressed after it.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, mods);
    QApplication::sendEvent(grid->viewport(), &release);
}
}  // namespace

// Builds every module on the demo site, then creates the query dialog and initializes it with the
// cache database service, the module distribution and the install GUID. The base SetUp runs first
// because those globals are used right after it.
class ModuleQuery : public desk::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        gModuleDist->buildAllModule(true);
        dlg = std::make_unique<ModuleQueryDialog>();
        dlg->intself(gCacheDbService.get(), gModuleDist.get(), gInstallGuid);
    }
    void TearDown() override {
        // The dialog is released before the base teardown, in the reverse order of SetUp.
        dlg.reset();
        DeskTest::TearDown();
    }
    // Only ticks and fills one condition and never clears the others. Repeated calls therefore add
    // conditions, which are joined with "and".
    void condition(const char* check, const char* edit, const QString& text) {
        child<QCheckBox>(*dlg, check)->setChecked(true);
        child<QLineEdit>(*dlg, edit)->setText(text);
    }
    // Reads the column top to bottom. Every row must have an item in that column.
    QStringList column(int col) {
        QStringList out;
        for (int r = 0; r < dlg->grid()->rowCount(); ++r) out << dlg->grid()->item(r, col)->text();
        return out;
    }

    std::unique_ptr<ModuleQueryDialog> dlg;
};

// With no box ticked the clause is empty. The path text is wrapped in FULLTEXTSEARCH CONTAINING,
// and each single quote is doubled, so O'Brien becomes O''Brien. Conditions are joined by "\n and
// \n" in the order path, parameters, type. The type becomes a LIKE with % on both sides.
TEST_F(ModuleQuery, ConditionsMakeTheWhereClause) {
    EXPECT_EQ(dlg->whereClause(), QString());
    condition("chk_bypath", "edt_path", QStringLiteral("供热站|O'Brien"));
    EXPECT_EQ(dlg->whereClause(), QStringLiteral("FULLTEXTSEARCH CONTAINING('供热站|O''Brien')"));
    condition("chk_byparams", "edt_params", QStringLiteral("Port=5"));
    condition("chk_bytype", "edt_type", QStringLiteral("MT_DIDAV"));
    EXPECT_EQ(dlg->whereClause(),
              QStringLiteral("FULLTEXTSEARCH CONTAINING('供热站|O''Brien')\n and \n"
                             "MODULE_PARAMS CONTAINING('Port=5')\n and \n"
                             "module_handle Like '%MT_DIDAV%'"));
}

// runQuery refuses and shows exactly one msg_notcond info. It leaves no result open and the report
// button disabled.
TEST_F(ModuleQuery, WithoutAConditionNothingRuns) {
    EXPECT_FALSE(dlg->runQuery());
    EXPECT_EQ(infos, QStringList{GetLangMsg(QStringLiteral("msg_notcond"))});
    EXPECT_FALSE(dlg->resultOpen());
    EXPECT_FALSE(child<QPushButton>(*dlg, "btn_report")->isEnabled());
}

TEST_F(ModuleQuery, ResultsShowTheRunningModulesNames) {
    // The configured text of the SQL gateway's test control is what column 0 is expected to show
    // later: the live name, not a stored one.
    TestModuleLog::instance().control(moduleId(QStringLiteral("MT_DIDAV"))).cfgText =
        QStringLiteral("库网关甲");
    struct Case {
        const char* check;
        const char* edit;
        const char* text;
        int rows;
    };
    // The path text uses '|' between levels. A type is matched as a substring, so "DIDAV" finds
    // MT_DIDAV.
    const Case cases[] = {{"chk_bypath", "edt_path", "城东热源厂|一号", 3},
                          {"chk_bypath", "edt_path", "城西", 0},
                          {"chk_byparams", "edt_params", "serverlistport=55533", 1},  // any case
                          {"chk_bytype", "edt_type", "DIDAV", 1}};
    for (const Case& c : cases) {
        // All three boxes are unticked each round, so only the current case's condition is in the
        // query.
        for (const char* box : {"chk_bypath", "chk_byparams", "chk_bytype"})
            child<QCheckBox>(*dlg, box)->setChecked(false);
        condition(c.check, c.edit, QString::fromUtf8(c.text));
        ASSERT_TRUE(dlg->runQuery());
        EXPECT_EQ(dlg->grid()->rowCount(), c.rows) << c.text;
    }
    // The grid now holds the last case's single row: the live name, the text in column 3 and the
    // handle in column 5.
    EXPECT_EQ(column(0), QStringList{QStringLiteral("库网关甲")});
    EXPECT_EQ(column(3), QStringList{QStringLiteral("SQL数据库网关")});
    EXPECT_EQ(column(5), QStringList{QStringLiteral("MT_DIDAV")});

    // The valve module has no object in this program: not registered as running.
    child<QLineEdit>(*dlg, "edt_type")->setText(QStringLiteral("GWCTRL"));
    ASSERT_TRUE(dlg->runQuery());
    EXPECT_EQ(column(0), QStringList{GetLangMsg(QStringLiteral("msg_cantfindmodule"))});
}

TEST_F(ModuleQuery, APlainClickReplacesTheSelectionAndACtrlClickAdds) {
    condition("chk_bypath", "edt_path", QStringLiteral("城东热源厂|一号"));
    ASSERT_TRUE(dlg->runQuery());
    ASSERT_EQ(dlg->grid()->rowCount(), 3);
    // The dialog is shown before clicking because the clicks aim at the cells' on-screen
    // rectangles. Column 4 holds the module IDs.
    dlg->show();
    const auto id = [&](int r) { return dlg->grid()->item(r, 4)->text(); };
    QStringList ids;
    clickRow(dlg->grid(), 0);
    // A plain click on row 1 drops row 0, which the previous click had selected.
    clickRow(dlg->grid(), 1);
    // getResList returns the IDs in the order their rows were selected, which the locating test
    // relies on too.
    ASSERT_TRUE(dlg->getResList(ids));
    EXPECT_EQ(ids, QStringList{id(1)});
    clickRow(dlg->grid(), 2, Qt::ControlModifier);
    ASSERT_TRUE(dlg->getResList(ids));
    EXPECT_EQ(ids, (QStringList{id(1), id(2)}));
    // Ctrl-clicking a selected row removes it and keeps the others.
    clickRow(dlg->grid(), 1, Qt::ControlModifier);
    ASSERT_TRUE(dlg->getResList(ids));
    EXPECT_EQ(ids, QStringList{id(2)});
}

TEST_F(ModuleQuery, LocatingShowsExactlyTheSelectedModulesInTheMainWindow) {
    MainWindow window;
    window.startupDisplay();
    const int64_t orvane = moduleId(QStringLiteral("MT_ORVANE"));
    const int64_t gwctrl = moduleId(QStringLiteral("MT_GWCTRL"));
    // whenShown must be registered before the action opens the dialog. The callback runs while the
    // dialog is shown, from inside trigger().
    whenShown<ModuleQueryDialog>([&](ModuleQueryDialog& d) {
        child<QCheckBox>(d, "chk_bypath")->setChecked(true);
        child<QLineEdit>(d, "edt_path")->setText(QStringLiteral("一号换热站"));
        ASSERT_TRUE(d.runQuery());
        // Selected in this order: the valve module, then the Modbus gateway.
        for (int64_t id : {gwctrl, orvane})
            for (int r = 0; r < d.grid()->rowCount(); ++r)
                if (d.grid()->item(r, 4)->text() == QString::number(id))
                    clickRow(d.grid(), r, Qt::ControlModifier);
        QStringList ids;
        d.getResList(ids);
        EXPECT_EQ(ids, (QStringList{QString::number(gwctrl), QString::number(orvane)}));
        child<QPushButton>(d, "btn_goto")->click();
    });
    window.actQuerymodule->trigger();
    // After "goto" the main window lists only the two selected modules. Its first tab's caption is
    // the query caption formatted with the count 2.
    EXPECT_EQ(window.moduleList->rowCount(), 2);
    EXPECT_EQ(window.pages->tabText(0),
              FormatText(GetLangMsg(QStringLiteral("fmt_showdevlistcaption_query")), {2}));
    EXPECT_EQ(window.moduleList->queryDialog()->mode(), QamGoto);

    // Closed otherwise later: still QamGoto, and the list is filled again.
    whenShown<ModuleQueryDialog>([](ModuleQueryDialog& d) { d.reject(); });
    window.actQuerymodule->trigger();
    EXPECT_EQ(window.moduleList->queryDialog()->mode(), QamGoto);
}

class Report : public ModuleQuery {
  protected:
    // The path "供热站" matches every module that the Report tests count on. An ASSERT failure here
    // leaves only this helper, and the test goes on.
    void queryAll() {
        condition("chk_bypath", "edt_path", QStringLiteral("供热站"));
        ASSERT_TRUE(dlg->runQuery());
    }
    // Ordered by MAINID, so row 0 is the module with the smaller ID.
    platform::DbQuery stored() {
        return sql(QStringLiteral("select * from MODULE_QUERYSTATE order by MAINID"));
    }
};

TEST_F(Report, StoresEachRunningModulesStateWithItsSortData) {
    const int64_t orvane = moduleId(QStringLiteral("MT_ORVANE"));
    const int64_t didav = moduleId(QStringLiteral("MT_DIDAV"));
    TestModuleControl& a = TestModuleLog::instance().control(orvane);
    a.sortValue = 5;
    a.hasExtState = true;
    a.extFlags = MewsBit(MewsWarning);
    a.cfgText = QStringLiteral("甲");
    a.rtText = QStringLiteral("在线");
    TestModuleLog::instance().control(didav).sortValue = 0;
    queryAll();
    ReportWindow report(gCacheDbService.get(), gModuleDist.get(), dlg->resultRows());
    report.showReport();
    const auto q = stored();
    ASSERT_EQ(q.rowCount(), 2);  // the valve module is not running
    EXPECT_EQ(q.value(0, QStringLiteral("MAINID")).toLongLong(), orvane);
    // The sort data is the decimal text of the sort value, then the ID, then '0', read as an int.
    // With sort value 5 and ID 12 it would be 5120. With sort value 0 the leading zero drops out,
    // so ID 13 gives 130.
    EXPECT_EQ(q.value(0, QStringLiteral("QUERYSORTDATA")).toInt(),
              (QStringLiteral("5%1").arg(orvane) + QLatin1Char('0')).toInt());
    EXPECT_EQ(q.value(0, QStringLiteral("WORKSTATE")).toInt(), MewsBit(MewsWarning));
    // The note is the configured text, a space, then the runtime text.
    EXPECT_EQ(q.value(0, QStringLiteral("QUERYNOTE")).toString(), QStringLiteral("甲 在线"));
    EXPECT_EQ(q.value(1, QStringLiteral("QUERYSORTDATA")).toInt(),
              (QStringLiteral("0%1").arg(didav) + QLatin1Char('0')).toInt());

    // Listed by sort data, then MAINID: the SQL gateway's 0… before the Modbus gateway's 5….
    ASSERT_EQ(report.table()->rowCount(), 2);
    // The report is ordered by sort data, so the row starting with 0 comes first, even though that
    // module's ID is larger.
    EXPECT_EQ(report.table()->item(0, 0)->text(), QString::number(didav));
    EXPECT_EQ(report.table()->item(1, 4)->text(),
              GetLangMsg(QStringLiteral("msg_repstate_warning")));
    // The filter only takes effect on the next showReport. It keeps the module whose flags carry
    // the warning.
    child<QCheckBox>(report, "chk_onlyerror")->setChecked(true);
    report.showReport();
    ASSERT_EQ(report.table()->rowCount(), 1);
    EXPECT_EQ(report.table()->item(0, 0)->text(), QString::number(orvane));
}

TEST_F(Report, SortDataThatDoesNotFit32BitsStopsWithTheEarlierRowsStored) {
    const int64_t orvane = moduleId(QStringLiteral("MT_ORVANE"));
    const int64_t didav = moduleId(QStringLiteral("MT_DIDAV"));
    // The rows are stored in ID order, so ORVANE is written before the overflowing row.
    ASSERT_LT(orvane, didav);
    TestModuleLog::instance().control(orvane).sortValue = 5;
    // 2000000000 followed by the ID and '0' has at least 12 digits, far above the int32 maximum of
    // 2147483647. Storing it throws.
    TestModuleLog::instance().control(didav).sortValue = 2000000000;
    queryAll();
    ReportWindow report(gCacheDbService.get(), gModuleDist.get(), dlg->resultRows());
    EXPECT_THROW(report.storeStates(), std::runtime_error);
    const auto q = stored();
    // The row written before the throw stays in the table.
    ASSERT_EQ(q.rowCount(), 1);
    EXPECT_EQ(q.value(0, QStringLiteral("MAINID")).toLongLong(), orvane);
    // Through its button the failure is an error box.
    child<QPushButton>(report, "btn_view")->click();
    EXPECT_EQ(errors.size(), 1);
}

// The title comes from cbb_selrep0 and appears in the report's HTML. The saved file must start
// with the PDF magic "%PDF-" and be larger than 1000 bytes.
TEST_F(Report, PrintsToPdf) {
    queryAll();
    ReportWindow report(gCacheDbService.get(), gModuleDist.get(), dlg->resultRows());
    report.showReport();
    EXPECT_TRUE(report.reportHtml().contains(report.reportTitle()));
    EXPECT_EQ(report.reportTitle(), GetLangMsg(QStringLiteral("cbb_selrep0")));
    const QString pdf = folder_.path(QStringLiteral("report.pdf"));
    ASSERT_TRUE(report.saveAsPdf(pdf));
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(5) == "%PDF-");
    EXPECT_GT(f.size(), 1000);
}
