// Building the registry from the MODULE rows of a real main database.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <QCoreApplication>

#include "support/testdb.h"
#include "data/cachedbservice.h"
#include "modules/guinotices.h"
#include "modules/moduleregistry.h"
#include "testmodule.h"

namespace {

// Uses the suite's database connection conn_ and run(), together with the harness's registry dist
// and its control, log and lookup helpers.
class RegistryDbTest : public DatabaseSuite<false>, protected RegistryHarness {
  protected:
    void SetUp() override {
        // Both tables are emptied so that each test sees only the rows it inserts itself.
        run(QStringLiteral("delete from MODULE"));
        run(QStringLiteral("delete from ACTDEF"));
        svc.setSqlConnection(conn_);
        StartRegistry();
        // Without a data service a build registers nothing, so the service is attached as soon as
        // the registry exists.
        dist->setCacheDbService(&svc);
    }
    void TearDown() override { StopRegistry(); }

    // Inserts one MODULE row under parent 1 with fixed search text and image index; the default
    // parameters are one CRLF-terminated line.
    static void insertModule(int64_t mainid, const QString& key, int64_t sortid,
                             const QString& params = QStringLiteral("ServerListPort=1000\r\n")) {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral(
            "insert into MODULE (MAINID, MODNAME, MODULE_HANDLE, MODULE_PARAMS, PARENTID, "
            "FULLTEXTSEARCH, SORTID, IMGINDEX) values (:id, :name, :key, :params, 1, "
            "'站点|', :sortid, 2)"));
        q.setParam(QStringLiteral("id"), qlonglong(mainid));
        q.setParam(QStringLiteral("name"), QStringLiteral("模块%1").arg(mainid));
        q.setParam(QStringLiteral("key"), key);
        q.setParam(QStringLiteral("params"), params);
        q.setParam(QStringLiteral("sortid"), qlonglong(sortid));
        q.exec();
    }

    // The mainids in registry order, used to compare against the order the query returns.
    std::vector<int64_t> registered() {
        std::vector<int64_t> ids;
        ids.reserve(size_t(dist->moduleCount()));
        for (int i = 0; i < dist->moduleCount(); ++i)
            ids.push_back(dist->moduleAt(i)->moduleHandleInfo.mainid);
        return ids;
    }
    CacheDbService svc;
};

// By SORTID the query yields 502, 503, 501, 504, 505, 506; dropping the unknown 503 and 505, whose
// initialisation fails, leaves 502, 501, 504, 506.
TEST_F(RegistryDbTest, BuildTwiceRebuildsEveryModuleInQueryOrder) {
    insertModule(501, QStringLiteral("MT_DIDAV"), 3);
    insertModule(502, QStringLiteral("MT_ORVANE"), 1);
    insertModule(503, QStringLiteral("MT_UNKNOWN"), 2);  // not a module type: skipped
    insertModule(504, QStringLiteral("MT_GWCTRL"), 4);   // no object here: bound, never started
    insertModule(505, QStringLiteral("MT_DIDAV"), 5);    // fails its initialisation: skipped
    insertModule(506, QStringLiteral("MT_DIDAV"), 6);    // does not start: stays registered
    ctl(505).initOk = false;
    ctl(506).startResult = false;

    // Only 502 and 501 log a start: 504 has no object to start, and 506's start fails but it stays
    // registered.
    ASSERT_EQ(dist->buildAllModule(true), BuildResult::Built);
    EXPECT_EQ(registered(), (std::vector<int64_t>{502, 501, 504, 506}));
    EXPECT_EQ(log().events(),
              (QStringList{QStringLiteral("destroy:-1"), QStringLiteral("start:502"),
                           QStringLiteral("start:501"), QStringLiteral("startfail:506")}));
    ASSERT_NE(moduleOf(501), nullptr);
    EXPECT_EQ(moduleOf(501)->dataService(), &svc);
    EXPECT_EQ(count(502, ModuleCall::dataService), 1) << "the gateway gets it again on start";
    ModuleBinding* b504 = nullptr;
    ASSERT_TRUE(dist->findModule(b504, 504));
    EXPECT_EQ(b504->module(), nullptr);
    EXPECT_EQ(b504->moduleHandleInfo.fulltextsearch, QStringLiteral("站点|"));

    TGUIIntfInfo row;
    row.guiItemIndex = 2;
    // Gives 501 a list row, so the later check can show that the rebuilt object no longer carries
    // it.
    ASSERT_TRUE(dist->setModuleGuiItemindexByMainid(501, row));
    const int firstSerial = moduleOf(501)->serial();

    // The auto-restart: the table changed meanwhile.
    run(QStringLiteral("update MODULE set SORTID=0 where MAINID=501"));
    run(QStringLiteral("update MODULE set MODULE_PARAMS='ServerListPort=2222' where MAINID=502"));
    insertModule(507, QStringLiteral("MT_DIDAV"), 7);
    ctl(506).startResult = true;
    const int eventsBefore = int(log().events().size());

    // The rebuild stops the three started modules in registry order (504 never started), destroys
    // them in that order, and then starts the new set in query order; four objects stay alive, 504
    // having none.
    ASSERT_EQ(dist->buildAllModule(true), BuildResult::Built);
    EXPECT_EQ(registered(), (std::vector<int64_t>{501, 502, 504, 506, 507}));
    const QStringList ev = log().events().mid(eventsBefore);
    EXPECT_EQ(ev, (QStringList{QStringLiteral("stop:502"), QStringLiteral("stop:501"),
                               QStringLiteral("stop:506"), QStringLiteral("destroy:502"),
                               QStringLiteral("destroy:501"), QStringLiteral("destroy:506"),
                               QStringLiteral("destroy:-1"), QStringLiteral("start:501"),
                               QStringLiteral("start:502"), QStringLiteral("start:506"),
                               QStringLiteral("start:507")}));
    EXPECT_EQ(log().alive(), 4);
    for (int64_t id : {501, 502, 506, 507}) {
        TestModule* m = moduleOf(id);
        ASSERT_NE(m, nullptr) << id;
        EXPECT_EQ(m->guiIntfInfoCopy().guiItemIndex, -1) << "new objects have no list row";
        EXPECT_TRUE(m->active()) << id;
    }
    // A different serial proves that 501 is a new object, not the old one kept.
    EXPECT_NE(moduleOf(501)->serial(), firstSerial);
    EXPECT_TRUE(moduleOf(502)->moduleCfglist.contains(QStringLiteral("ServerListPort=2222")));

    // Every old module heard the stop step before it was freed.
    for (int64_t id : {501, 502, 506}) {
        const auto acts = log().actsOf(id);
        const auto stop = std::find(acts.begin(), acts.end(), ModuleCall::SyncGui);
        EXPECT_NE(stop, acts.end()) << id;
    }
}

// With an unopenable connection the build reports RowsUnreadable, still stops and frees both
// modules, empties the registry and keeps an error text.
TEST_F(RegistryDbTest, ARebuildWhoseRowsCannotBeReadStopsEverythingAndSaysWhy) {
    insertModule(521, QStringLiteral("MT_DIDAV"), 1);
    insertModule(522, QStringLiteral("MT_DIDAV"), 2);
    ASSERT_EQ(dist->buildAllModule(true), BuildResult::Built);
    ASSERT_EQ(dist->moduleCount(), 2);

    // The database went away: a connection that cannot be opened.
    platform::DbConnection gone;
    platform::DbSettings settings = conn_->settings();
    settings.database = QStringLiteral("/nonexistent/folder/gone.fdb");
    gone.setSettings(settings);
    svc.setSqlConnection(&gone);
    EXPECT_EQ(dist->buildAllModule(true), BuildResult::RowsUnreadable);
    EXPECT_EQ(dist->moduleCount(), 0);
    EXPECT_EQ(log().alive(), 0);
    EXPECT_FALSE(dist->lastBuildError().isEmpty());
    const QStringList ev = log().events();
    EXPECT_TRUE(ev.contains(QStringLiteral("stop:521")) && ev.contains(QStringLiteral("stop:522")));

    // Back again: the next rebuild starts them.
    svc.setSqlConnection(conn_);
    gone.releaseThisThread();
    // Restoring the connection lets the next build register both again and clears the error text.
    EXPECT_EQ(dist->buildAllModule(true), BuildResult::Built);
    EXPECT_EQ(dist->moduleCount(), 2);
    EXPECT_TRUE(dist->lastBuildError().isEmpty());
}

TEST_F(RegistryDbTest, RowsThatCannotBeBuiltAreReportedOncePerRebuildAndListedAsAbnormal) {
    insertModule(531, QStringLiteral("MT_DIDAV"), 1);
    insertModule(532, QStringLiteral("MT_UNKNOWN"), 2);  // not a module type
    insertModule(533, QStringLiteral("MT_DIDAV"), 3);    // refuses its configuration
    ctl(533).initOk = false;
    QStringList reported;
    // The reporter is called once per unbuilt row on each build, with the row and a text beginning
    // "mainid name(name)".
    dist->setBuildReporter([&](const metrics::UnbuiltModule& row, const QString& text) {
        reported.append(QString::number(row.mainid) + QLatin1Char(' ') + text);
    });

    for (int rebuild = 1; rebuild <= 2; ++rebuild) {
        ASSERT_EQ(dist->buildAllModule(true), BuildResult::Built);
        EXPECT_EQ(registered(), (std::vector<int64_t>{531}));
        // After rebuild n it has been called 2n times, 532 before 533, so rows are reported again
        // on every build, not only the first.
        ASSERT_EQ(reported.size(), 2 * rebuild) << reported.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(
            reported[reported.size() - 2].startsWith(QStringLiteral("532 模块532(模块532)")))
            << reported.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(reported.back().startsWith(QStringLiteral("533 模块533(模块533)")));
    }
    // The same rows reach /health through the process-wide list, with their reasons.
    const std::vector<metrics::UnbuiltModule> unbuilt = metrics::UnbuiltModules();
    ASSERT_EQ(unbuilt.size(), 2u);
    EXPECT_EQ(unbuilt[0].mainid, 532);
    EXPECT_EQ(unbuilt[0].type, QStringLiteral("MT_UNKNOWN"));
    EXPECT_EQ(unbuilt[1].mainid, 533);
    EXPECT_FALSE(unbuilt[1].reason.isEmpty());
    // The window's abnormal modules name them.
    QStringList abnormal;
    // Only the unbuilt 532 and 533 are counted; the built 531 is not. Each line is "name reason".
    EXPECT_EQ(dist->getErrorModuleList(
                  {QStringLiteral("531"), QStringLiteral("532"), QStringLiteral("533")}, abnormal),
              2);
    EXPECT_TRUE(abnormal.value(0).startsWith(QStringLiteral("模块532 ")))
        << abnormal.value(0).toStdString();
    EXPECT_EQ(abnormal.value(1), QStringLiteral("模块533 ") + unbuilt[1].reason);

    // Repaired: nothing is left unbuilt or reported.
    ctl(533).initOk = true;
    run(QStringLiteral("delete from MODULE where MAINID=532"));
    // Once repaired, the reporter is not called again (the count stays 4) and both unbuilt lists
    // are empty.
    ASSERT_EQ(dist->buildAllModule(true), BuildResult::Built);
    EXPECT_EQ(reported.size(), 4);
    EXPECT_TRUE(metrics::UnbuiltModules().empty());
    EXPECT_TRUE(dist->unbuiltModules().empty());
}

TEST_F(RegistryDbTest, ManagementRebuildHandsTheModuleItsActionDefinitions) {
    insertModule(601, QStringLiteral("MT_DIDAV"), 1);
    // Only rows with PARENTID 601 belong to the module; the expected list below holds alarm_hi
    // alone, so the ENACT 1 row and the row of parent 999 are both left out.
    run(
        QStringLiteral("insert into ACTDEF (MAINID, ACTNAME, PARENTID, FRM_TITLE, ENACT) "
                       "values (1, 'alarm_hi', 601, '高限报警', 0)"));
    run(
        QStringLiteral("insert into ACTDEF (MAINID, ACTNAME, PARENTID, FRM_TITLE, ENACT) "
                       "values (2, 'alarm_off', 601, '停用', 1)"));
    run(
        QStringLiteral("insert into ACTDEF (MAINID, ACTNAME, PARENTID, FRM_TITLE, ENACT) "
                       "values (3, 'other', 999, 'x', 0)"));
    ASSERT_EQ(dist->buildAllModule(true), BuildResult::Built);
    ASSERT_NE(moduleOf(601), nullptr);

    ctl(601).rebuild = true;
    ModuleBinding* b = nullptr;
    ASSERT_TRUE(dist->findModule(b, 601));
    TModuleHandleInfo info = b->moduleHandleInfo;
    // With rebuild set the call replaces the object; the ActionList call is looked up by the fresh
    // serial so that calls made to the old object cannot match.
    ASSERT_TRUE(dist->execModeExtfunc(info, nullptr));
    TestModule* fresh = moduleOf(601);
    ASSERT_NE(fresh, nullptr);
    const auto acts = log().acts();
    const auto al = std::find_if(acts.begin(), acts.end(), [&](const auto& r) {
        return r.act == ModuleCall::ActionList && r.serial == fresh->serial();
    });
    ASSERT_NE(al, acts.end());
    // Each action is passed as ACTNAME=FRM_TITLE.
    EXPECT_EQ(al->list, QStringList{QStringLiteral("alarm_hi=高限报警")});
    EXPECT_TRUE(fresh->active());
}

}  // namespace
