/*
 * Tests CacheDbService against a live main database, once on the embedded engine and once through
 * a server. The typed fixture takes its connection from DatabaseSuite in SetUp and hands it to the
 * service. Its helpers create tree nodes and modules through the service itself, so later steps
 * work on rows the service wrote. Each test then drives one area of the service and reads results
 * back either through the service or with raw SQL through scalar: named statements and id
 * generators, dictionary lists, path rewriting on rename, module insert, edit and delete, and the
 * report state table. The last test needs no database and checks how module info is copied between
 * TLVNodeDataClass objects.
 */
#include <thread>

#include <gtest/gtest.h>

#include "support/testdb.h"
#include "data/cachedbservice.h"

using platform::DbQuery;

namespace {
// Every case runs on the embedded engine and through a Firebird server.
template <typename Engine>
class dataService : public DatabaseSuite<true, Engine> {
  protected:
    using Suite = DatabaseSuite<true, Engine>;
    // Suite::SetUp has to run first because it provides conn_. If it failed fatally, the service
    // gets no connection and the test body is skipped.
    void SetUp() override {
        Suite::SetUp();
        if (!this->HasFatalFailure()) svc.setSqlConnection(Suite::conn_);
    }
    // Forwards to the suite's static run, so lambdas inside tests can reach it as
    // TestFixture::run.
    static platform::DbQuery run(const QString& sql) { return Suite::run(sql); }

    // Answers the first column of the first row, or an invalid QVariant when the query returns no
    // rows. Callers then see 0 from toInt and an empty string from toString.
    static QVariant scalar(const QString& sql) {
        DbQuery q = run(sql);
        return q.rowCount() ? q.row(0).value(0) : QVariant();
    }
    // Sets only category, parent id and level code "1000" and leaves the rest to processUnitTree
    // in DpmNew mode. The service fills in name, path, id and level code;
    // NewNodeGetsPathLevelCodeAndId shows "1000" coming back as "10000". parentPath must end with
    // "|".
    TNodeDataInfo addNode(const QString& name, const QString& category, const QString& parentPath,
                          int64_t parentId) {
        TNodeDataInfo n;
        n.nodeBigCat = category;
        n.parentId = parentId;
        n.nodeLevelCode = QStringLiteral("1000");
        // The last argument is an empty node standing for the old state, since a new node has
        // none.
        svc.processUnitTree({name, parentPath}, n, DpmNew, TNodeDataInfo{});
        return n;
    }
    // Draws the id from the module generator before inserting, so the row is stored under m.mainid
    // and tests can find it by that id.
    TModuleHandleInfo addModule(int64_t parentId, const QString& path) {
        TModuleHandleInfo m;
        svc.getTableId(m.mainid, GtimModid);
        m.modname = QStringLiteral("测试模块");
        m.modhandle = QStringLiteral("MT_DIDAV");
        // Parameters are CRLF-terminated key=value lines; the build-list test compares this exact
        // text after the round trip.
        m.moduleparams = QStringLiteral("ModMemo=甲\r\n");
        m.parentid = parentId;
        // The module's path is its owner node's path, which lets the rename test check that
        // modules are rewritten too.
        m.fulltextsearch = path;
        m.imgindex = 3;
        svc.processModuledata(m, TModuleHandleInfo{}, DpmNew);
        return m;
    }

    // A fresh service per test; it has no connection until SetUp hands one over.
    CacheDbService svc;
};
using Engines = ::testing::Types<EmbeddedEngine, ServerEngine>;
// Names each typed instance "Embedded" or "Server" from T::kServer, so test names carry the engine
// instead of an index.
class EngineNames {
  public:
    template <typename T>
    static std::string GetName(int) {
        return T::kServer ? "Server" : "Embedded";
    }
};
TYPED_TEST_SUITE(dataService, Engines, EngineNames);
}  // namespace

TYPED_TEST(dataService, NamedStatementsComeFromSqlCore) {
    DbQuery q(TestFixture::conn_);
    q.setSql(QStringLiteral("select 1 from rdb$database"));
    // An unknown statement name leaves the SQL already set on the query untouched.
    this->svc.initQuery(q, QStringLiteral("NoSuchStatement"));
    EXPECT_EQ(q.sql(), QStringLiteral("select 1 from rdb$database"));
    // A known name replaces the SQL with the text stored in sql_core for it.
    this->svc.initQuery(q, QStringLiteral("GetModMainid"));
    EXPECT_TRUE(q.sql().contains(QStringLiteral("GEN_ID"), Qt::CaseInsensitive));

    int64_t a = 0, b = 0, c = 0;
    this->svc.getTableId(a, GtimModid);
    this->svc.getTableId(b, GtimModid);
    this->svc.getTableId(c, GtimUnittreeid);
    EXPECT_GT(a, 0);
    // b == a + 1 holds only because nothing else draws from the module generator between the two
    // calls.
    EXPECT_EQ(b, a + 1);
    EXPECT_GT(c, 0);
}

TYPED_TEST(dataService, DictionaryListsValuesInOrderSkippingBlanks) {
    // The blank value shares SORTID 1 with 'a'. It must be dropped, leaving "a" (sort 1) before
    // "b" (sort 2), appended after the entry the list already held.
    TestFixture::run(QStringLiteral(
        "insert into DEFVALUE (DEFNAME, DEFVALUE, SORTID) values ('T_LIST', 'b', 2)"));
    TestFixture::run(QStringLiteral(
        "insert into DEFVALUE (DEFNAME, DEFVALUE, SORTID) values ('T_LIST', '  ', 1)"));
    TestFixture::run(QStringLiteral(
        "insert into DEFVALUE (DEFNAME, DEFVALUE, SORTID) values ('T_LIST', 'a', 1)"));
    QStringList l{QStringLiteral("keep")};
    this->svc.getdefdataList(QStringLiteral("T_LIST"), l);
    EXPECT_EQ(l, (QStringList{QStringLiteral("keep"), QStringLiteral("a"), QStringLiteral("b")}));
    QStringList roots;
    // ROOTLIST is seeded by the database set-up, with at least two root categories.
    this->svc.getdefdataList(QStringLiteral("ROOTLIST"), roots);
    EXPECT_GE(roots.size(), 2);
    // A name with a quote is a value, never SQL.
    QStringList none;
    // The quote stays part of the name, so the lookup matches nothing and the list stays empty.
    this->svc.getdefdataList(QStringLiteral("x' or '1'='1"), none);
    EXPECT_TRUE(none.isEmpty());
}

TYPED_TEST(dataService, NewNodeGetsPathLevelCodeAndId) {
    const TNodeDataInfo n = this->addNode(QStringLiteral("新站"), QStringLiteral("供热站"),
                                          QStringLiteral("供热站|"), 0);
    // The path is the parent path plus the name: "供热站|" + "新站" gives "供热站|新站", and the given level
    // code "1000" comes back as "10000".
    EXPECT_GT(n.mainId, 0);
    EXPECT_EQ(n.nodeName, QStringLiteral("新站"));
    EXPECT_EQ(n.fulltextsearch, QStringLiteral("供热站|新站"));
    EXPECT_EQ(n.nodeLevelCode, QStringLiteral("10000"));
    const TCommNodeDataInfo c = this->svc.commGetUnitTreeNodeInfo(n.mainId);
    EXPECT_EQ(c.nodeName, QStringLiteral("新站"));
    // An id with no row yields a default node with an empty name rather than an exception.
    EXPECT_TRUE(this->svc.commGetUnitTreeNodeInfo(987654).nodeName.isEmpty());
}

TYPED_TEST(dataService, RenameCarriesNewPathToDescendantsAndTheirModules) {
    const QString C = QStringLiteral("RC");
    // This builds RC|A, its child RC|A|AX, a grandchild also named A (RC|A|AX|A) and a sibling
    // RC|AB whose name starts with A. Each of A, the grandchild and AB then gets a module.
    const TNodeDataInfo a = this->addNode(QStringLiteral("A"), C, C + QStringLiteral("|"), 0);
    const TNodeDataInfo ax =
        this->addNode(QStringLiteral("AX"), C, QStringLiteral("RC|A|"), a.mainId);
    const TNodeDataInfo g =
        this->addNode(QStringLiteral("A"), C, QStringLiteral("RC|A|AX|"), ax.mainId);
    const TNodeDataInfo other = this->addNode(QStringLiteral("AB"), C, C + QStringLiteral("|"), 0);
    const TModuleHandleInfo ma = this->addModule(a.mainId, a.fulltextsearch);
    const TModuleHandleInfo mg = this->addModule(g.mainId, g.fulltextsearch);
    const TModuleHandleInfo mo = this->addModule(other.mainId, other.fulltextsearch);

    TNodeDataInfo renamed = a;
    // DpmEdit takes the new name and parent path, the node to update and the unchanged node a as
    // the old state.
    this->svc.processUnitTree({QStringLiteral("B"), C + QStringLiteral("|")}, renamed, DpmEdit, a);
    EXPECT_EQ(renamed.nodeName, QStringLiteral("B"));
    EXPECT_EQ(renamed.fulltextsearch, QStringLiteral("RC|B"));

    // Reads the stored path of one row by id. The table name is spliced into the SQL, so it is
    // used here only with literals.
    auto path = [](int64_t id, const char* table) {
        return TestFixture::scalar(QStringLiteral("select FULLTEXTSEARCH from %1 where MAINID=%2")
                                       .arg(QLatin1String(table))
                                       .arg(id))
            .toString();
    };
    // Only the leading path changes: names that merely contain "A" stay as they are.
    EXPECT_EQ(path(ax.mainId, "UNITTREE"), QStringLiteral("RC|B|AX"));
    // "RC|A|AX|A" becomes "RC|B|AX|A": only the leading segment is replaced, not the trailing A.
    EXPECT_EQ(path(g.mainId, "UNITTREE"), QStringLiteral("RC|B|AX|A"));
    EXPECT_EQ(path(other.mainId, "UNITTREE"), QStringLiteral("RC|AB"));
    EXPECT_EQ(path(ma.mainid, "MODULE"), QStringLiteral("RC|B"));
    EXPECT_EQ(path(mg.mainid, "MODULE"), QStringLiteral("RC|B|AX|A"));
    EXPECT_EQ(path(mo.mainid, "MODULE"), QStringLiteral("RC|AB"));

    TNodeDataInfo gone = other;
    // Deleting needs no name or path; afterwards the lookup by id reports false.
    this->svc.processUnitTree({}, gone, DpmDelete, other);
    TNodeDataInfo probe;
    EXPECT_FALSE(this->svc.getUnitTreeNodeByMainid(other.mainId, probe));
}

TYPED_TEST(dataService, ModuleRowsFollowInsertEditDeleteInTheBuildList) {
    const int before = this->svc.doBuildAllModHandle(true).size();
    TModuleHandleInfo m = this->addModule(0, QStringLiteral("X|Y"));
    // Two actions belong to the new module: a1 with ENACT 0 and a2 with ENACT 1.
    TestFixture::run(
        QStringLiteral(
            "insert into ACTDEF (ACTNAME, FRM_TITLE, PARENTID, ENACT) values ('a1', '标题', %1, 0)")
            .arg(m.mainid));
    TestFixture::run(
        QStringLiteral(
            "insert into ACTDEF (ACTNAME, FRM_TITLE, PARENTID, ENACT) values ('a2', 'off', %1, 1)")
            .arg(m.mainid));

    QList<TModuleHandleInfo> rows = this->svc.doBuildAllModHandle(false);
    // Exactly one more row than before. The ASSERT stops the test here, so find_if never runs on a
    // list of the wrong size.
    ASSERT_EQ(rows.size(), before + 1);
    auto found =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.mainid == m.mainid; });
    ASSERT_NE(found, rows.end());
    EXPECT_EQ(found->moduleparams, QStringLiteral("ModMemo=甲\r\n"));
    EXPECT_EQ(found->modhandle, QStringLiteral("MT_DIDAV"));
    EXPECT_EQ(found->imgindex, 3);

    QStringList acts;
    this->svc.getActListByParentId(m.mainid, acts, true);
    // Only a1 is listed, as "ACTNAME=FRM_TITLE"; a2, with ENACT 1, is left out when the flag is
    // true.
    EXPECT_EQ(acts, QStringList{QStringLiteral("a1=标题")});

    TModuleHandleInfo edited = m;
    edited.moduleparams = QStringLiteral("ModMemo=乙\r\n");
    this->svc.processModuledata(edited, m, DpmEdit);
    rows = this->svc.doBuildAllModHandle(false);
    found =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.mainid == m.mainid; });
    ASSERT_NE(found, rows.end());
    EXPECT_EQ(found->moduleparams, QStringLiteral("ModMemo=乙\r\n"));

    TModuleHandleInfo missing = m;
    missing.mainid = 99999999;
    // An edit whose id has no row throws DbError instead of quietly changing nothing.
    EXPECT_THROW(this->svc.processModuledata(missing, m, DpmEdit), platform::DbError);

    // Deleting a module also deletes its ACTDEF rows, as the count of 0 below shows.
    this->svc.processModuledata(m, m, DpmDelete);
    EXPECT_EQ(this->svc.doBuildAllModHandle(false).size(), before);
    EXPECT_EQ(TestFixture::scalar(
                  QStringLiteral("select count(*) from ACTDEF where PARENTID=%1").arg(m.mainid))
                  .toInt(),
              0);
}

TYPED_TEST(dataService, CatalogueAndReportState) {
    std::vector<std::unique_ptr<TLVNodeDataClass>> types;
    // One entry per seeded module type, in catalogue order. In each entry lvNodeData.resname
    // repeats the module name.
    this->svc.getModuleListfromDb(types);
    ASSERT_EQ(types.size(), 3u);
    QStringList keys;
    for (const auto& t : types) {
        keys << t->moduleInfo.modhandle;
        EXPECT_FALSE(t->moduleInfo.moduleparams.isEmpty());
        EXPECT_EQ(t->lvNodeData.resname, t->moduleInfo.modname);
    }
    EXPECT_EQ(keys, (QStringList{QStringLiteral("MT_ORVANE"), QStringLiteral("MT_DIDAV"),
                                 QStringLiteral("MT_GWCTRL")}));

    TQueryLinkDBDataInfo st;
    st.moduleHandleInfo.mainid = 12;
    st.workstate = 2;
    st.querysortdata = 5120;
    st.querynote = QStringLiteral("网关 运行");
    // Two writes for the same module keep one MODULE_QUERYSTATE row, holding the values of the
    // later write (5121).
    this->svc.queryUpdateModuleInfoByMainid(st);
    st.querysortdata = 5121;
    this->svc.queryUpdateModuleInfoByMainid(st);
    EXPECT_EQ(TestFixture::scalar(
                  QStringLiteral("select count(*) from MODULE_QUERYSTATE where MAINID=12"))
                  .toInt(),
              1);
    EXPECT_EQ(TestFixture::scalar(
                  QStringLiteral("select QUERYSORTDATA from MODULE_QUERYSTATE where MAINID=12"))
                  .toInt(),
              5121);
}

TYPED_TEST(dataService, ConnectionServesOtherThreads) {
    QString fromThread;
    // The thread builds its own query on the shared conn_. join() finishes the thread before
    // fromThread is read, so no lock is needed.
    std::thread t([&] {
        DbQuery q(TestFixture::conn_);
        q.setSql(
            QStringLiteral("select NODENAME from UNITTREE where PARENTID = 0 order by MAINID"));
        q.exec();
        fromThread = q.value(0, QStringLiteral("NODENAME")).toString();
    });
    t.join();
    EXPECT_FALSE(fromThread.isEmpty());
}

TEST(lvNodeData, ModuleInfoPicksUpImageIndexLine) {
    TLVNodeDataClass src;
    src.moduleInfo.imgindex = 7;
    src.moduleInfo.moduleparams = QStringLiteral("A=1\r\nIMGINDEX=2\r\n");
    TLVNodeDataClass dst;
    // The IMGINDEX line is rewritten to the source's imgindex, 7, replacing the 2 in the text.
    dst.loadFromOtherLvNodeDataModInfo(src);
    EXPECT_EQ(dst.moduleInfo.moduleparams, QStringLiteral("A=1\r\nIMGINDEX=7\r\n"));
    src.moduleInfo.moduleparams = QStringLiteral("A=1");
    // Without an IMGINDEX line, one is appended. The bare "A=1" first gets its missing CRLF, so
    // the result is the same text as before.
    dst.loadFromOtherLvNodeDataModInfo(src);
    EXPECT_EQ(dst.moduleInfo.moduleparams, QStringLiteral("A=1\r\nIMGINDEX=7\r\n"));
}
