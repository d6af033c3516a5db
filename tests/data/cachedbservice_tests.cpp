#include <thread>

#include <gtest/gtest.h>

#include "support/testdb.h"
#include "data/cachedbservice.h"

using platform::DbQuery;

namespace {
// Every case runs on the embedded engine and through a Firebird server.
template <typename Engine>
class DataService : public DatabaseSuite<true, Engine> {
  protected:
    using Suite = DatabaseSuite<true, Engine>;
    void SetUp() override {
        Suite::SetUp();
        if (!this->HasFatalFailure()) svc.setSqlConnection(Suite::conn_);
    }
    static platform::DbQuery run(const QString& sql) { return Suite::run(sql); }

    static QVariant scalar(const QString& sql) {
        DbQuery q = run(sql);
        return q.rowCount() ? q.row(0).value(0) : QVariant();
    }
    TNodeDataInfo addNode(const QString& name, const QString& category, const QString& parentPath,
                          int64_t parentId) {
        TNodeDataInfo n;
        n.NodeBigCat = category;
        n.ParentID = parentId;
        n.NodeLevelCode = QStringLiteral("1000");
        svc.processUnitTree({name, parentPath}, n, dpm_new, TNodeDataInfo{});
        return n;
    }
    TModuleHandleInfo addModule(int64_t parentId, const QString& path) {
        TModuleHandleInfo m;
        svc.GetTableID(m.mainid, gtim_modid);
        m.modname = QStringLiteral("测试模块");
        m.modhandle = QStringLiteral("MT_DIDAV");
        m.moduleparams = QStringLiteral("ModMemo=甲\r\n");
        m.parentid = parentId;
        m.fulltextsearch = path;
        m.imgindex = 3;
        svc.processModuledata(m, TModuleHandleInfo{}, dpm_new);
        return m;
    }

    CacheDbService svc;
};
using Engines = ::testing::Types<EmbeddedEngine, ServerEngine>;
class EngineNames {
  public:
    template <typename T>
    static std::string GetName(int) {
        return T::kServer ? "Server" : "Embedded";
    }
};
TYPED_TEST_SUITE(DataService, Engines, EngineNames);
}  // namespace

TYPED_TEST(DataService, NamedStatementsComeFromSqlCore) {
    DbQuery q(TestFixture::conn_);
    q.setSql(QStringLiteral("select 1 from rdb$database"));
    this->svc.initQuery(q, QStringLiteral("NoSuchStatement"));
    EXPECT_EQ(q.sql(), QStringLiteral("select 1 from rdb$database"));
    this->svc.initQuery(q, QStringLiteral("GetModMainid"));
    EXPECT_TRUE(q.sql().contains(QStringLiteral("GEN_ID"), Qt::CaseInsensitive));

    int64_t a = 0, b = 0, c = 0;
    this->svc.GetTableID(a, gtim_modid);
    this->svc.GetTableID(b, gtim_modid);
    this->svc.GetTableID(c, gtim_unittreeid);
    EXPECT_GT(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_GT(c, 0);
}

TYPED_TEST(DataService, DictionaryListsValuesInOrderSkippingBlanks) {
    TestFixture::run(QStringLiteral(
        "insert into DEFVALUE (DEFNAME, DEFVALUE, SORTID) values ('T_LIST', 'b', 2)"));
    TestFixture::run(QStringLiteral(
        "insert into DEFVALUE (DEFNAME, DEFVALUE, SORTID) values ('T_LIST', '  ', 1)"));
    TestFixture::run(QStringLiteral(
        "insert into DEFVALUE (DEFNAME, DEFVALUE, SORTID) values ('T_LIST', 'a', 1)"));
    QStringList l{QStringLiteral("keep")};
    this->svc.getdefdata_list(QStringLiteral("T_LIST"), l);
    EXPECT_EQ(l, (QStringList{QStringLiteral("keep"), QStringLiteral("a"), QStringLiteral("b")}));
    QStringList roots;
    this->svc.getdefdata_list(QStringLiteral("ROOTLIST"), roots);
    EXPECT_GE(roots.size(), 2);
    // A name with a quote is a value, never SQL.
    QStringList none;
    this->svc.getdefdata_list(QStringLiteral("x' or '1'='1"), none);
    EXPECT_TRUE(none.isEmpty());
}

TYPED_TEST(DataService, NewNodeGetsPathLevelCodeAndId) {
    const TNodeDataInfo n = this->addNode(QStringLiteral("新站"), QStringLiteral("供热站"),
                                          QStringLiteral("供热站|"), 0);
    EXPECT_GT(n.MainID, 0);
    EXPECT_EQ(n.NodeName, QStringLiteral("新站"));
    EXPECT_EQ(n.Fulltextsearch, QStringLiteral("供热站|新站"));
    EXPECT_EQ(n.NodeLevelCode, QStringLiteral("10000"));
    const TCommNodeDataInfo c = this->svc.Comm_GetUnitTreeNodeInfo(n.MainID);
    EXPECT_EQ(c.NodeName, QStringLiteral("新站"));
    EXPECT_TRUE(this->svc.Comm_GetUnitTreeNodeInfo(987654).NodeName.isEmpty());
}

TYPED_TEST(DataService, RenameCarriesNewPathToDescendantsAndTheirModules) {
    const QString C = QStringLiteral("RC");
    const TNodeDataInfo a = this->addNode(QStringLiteral("A"), C, C + QStringLiteral("|"), 0);
    const TNodeDataInfo ax =
        this->addNode(QStringLiteral("AX"), C, QStringLiteral("RC|A|"), a.MainID);
    const TNodeDataInfo g =
        this->addNode(QStringLiteral("A"), C, QStringLiteral("RC|A|AX|"), ax.MainID);
    const TNodeDataInfo other = this->addNode(QStringLiteral("AB"), C, C + QStringLiteral("|"), 0);
    const TModuleHandleInfo ma = this->addModule(a.MainID, a.Fulltextsearch);
    const TModuleHandleInfo mg = this->addModule(g.MainID, g.Fulltextsearch);
    const TModuleHandleInfo mo = this->addModule(other.MainID, other.Fulltextsearch);

    TNodeDataInfo renamed = a;
    this->svc.processUnitTree({QStringLiteral("B"), C + QStringLiteral("|")}, renamed, dpm_edit, a);
    EXPECT_EQ(renamed.NodeName, QStringLiteral("B"));
    EXPECT_EQ(renamed.Fulltextsearch, QStringLiteral("RC|B"));

    auto path = [](int64_t id, const char* table) {
        return TestFixture::scalar(QStringLiteral("select FULLTEXTSEARCH from %1 where MAINID=%2")
                                       .arg(QLatin1String(table))
                                       .arg(id))
            .toString();
    };
    // Only the leading path changes: names that merely contain "A" stay as they are.
    EXPECT_EQ(path(ax.MainID, "UNITTREE"), QStringLiteral("RC|B|AX"));
    EXPECT_EQ(path(g.MainID, "UNITTREE"), QStringLiteral("RC|B|AX|A"));
    EXPECT_EQ(path(other.MainID, "UNITTREE"), QStringLiteral("RC|AB"));
    EXPECT_EQ(path(ma.mainid, "MODULE"), QStringLiteral("RC|B"));
    EXPECT_EQ(path(mg.mainid, "MODULE"), QStringLiteral("RC|B|AX|A"));
    EXPECT_EQ(path(mo.mainid, "MODULE"), QStringLiteral("RC|AB"));

    TNodeDataInfo gone = other;
    this->svc.processUnitTree({}, gone, dpm_delete, other);
    TNodeDataInfo probe;
    EXPECT_FALSE(this->svc.GetUnitTreeNodeByMainid(other.MainID, probe));
}

TYPED_TEST(DataService, ModuleRowsFollowInsertEditDeleteInTheBuildList) {
    const int before = this->svc.DoBuildAllModHandle(true).size();
    TModuleHandleInfo m = this->addModule(0, QStringLiteral("X|Y"));
    TestFixture::run(
        QStringLiteral(
            "insert into ACTDEF (ACTNAME, FRM_TITLE, PARENTID, ENACT) values ('a1', '标题', %1, 0)")
            .arg(m.mainid));
    TestFixture::run(
        QStringLiteral(
            "insert into ACTDEF (ACTNAME, FRM_TITLE, PARENTID, ENACT) values ('a2', 'off', %1, 1)")
            .arg(m.mainid));

    QList<TModuleHandleInfo> rows = this->svc.DoBuildAllModHandle(false);
    ASSERT_EQ(rows.size(), before + 1);
    auto found =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.mainid == m.mainid; });
    ASSERT_NE(found, rows.end());
    EXPECT_EQ(found->moduleparams, QStringLiteral("ModMemo=甲\r\n"));
    EXPECT_EQ(found->modhandle, QStringLiteral("MT_DIDAV"));
    EXPECT_EQ(found->imgindex, 3);

    QStringList acts;
    this->svc.GetActListByParentID(m.mainid, acts, true);
    EXPECT_EQ(acts, QStringList{QStringLiteral("a1=标题")});

    TModuleHandleInfo edited = m;
    edited.moduleparams = QStringLiteral("ModMemo=乙\r\n");
    this->svc.processModuledata(edited, m, dpm_edit);
    rows = this->svc.DoBuildAllModHandle(false);
    found =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.mainid == m.mainid; });
    ASSERT_NE(found, rows.end());
    EXPECT_EQ(found->moduleparams, QStringLiteral("ModMemo=乙\r\n"));

    TModuleHandleInfo missing = m;
    missing.mainid = 99999999;
    EXPECT_THROW(this->svc.processModuledata(missing, m, dpm_edit), platform::DbError);

    this->svc.processModuledata(m, m, dpm_delete);
    EXPECT_EQ(this->svc.DoBuildAllModHandle(false).size(), before);
    EXPECT_EQ(TestFixture::scalar(
                  QStringLiteral("select count(*) from ACTDEF where PARENTID=%1").arg(m.mainid))
                  .toInt(),
              0);
}

TYPED_TEST(DataService, CatalogueAndReportState) {
    std::vector<std::unique_ptr<TLVNodeDataClass>> types;
    this->svc.GetModuleListfromDb(types);
    ASSERT_EQ(types.size(), 3u);
    QStringList keys;
    for (const auto& t : types) {
        keys << t->ModuleInfo.modhandle;
        EXPECT_FALSE(t->ModuleInfo.moduleparams.isEmpty());
        EXPECT_EQ(t->LVNodeData.RESNAME, t->ModuleInfo.modname);
    }
    EXPECT_EQ(keys, (QStringList{QStringLiteral("MT_ORVANE"), QStringLiteral("MT_DIDAV"),
                                 QStringLiteral("MT_GWCTRL")}));

    TQueryLinkDBDataInfo st;
    st.ModuleHandleInfo.mainid = 12;
    st.WORKSTATE = 2;
    st.QUERYSORTDATA = 5120;
    st.QUERYNOTE = QStringLiteral("网关 运行");
    this->svc.Query_UpdateModuleInfoByMainid(st);
    st.QUERYSORTDATA = 5121;
    this->svc.Query_UpdateModuleInfoByMainid(st);
    EXPECT_EQ(TestFixture::scalar(
                  QStringLiteral("select count(*) from MODULE_QUERYSTATE where MAINID=12"))
                  .toInt(),
              1);
    EXPECT_EQ(TestFixture::scalar(
                  QStringLiteral("select QUERYSORTDATA from MODULE_QUERYSTATE where MAINID=12"))
                  .toInt(),
              5121);
}

TYPED_TEST(DataService, ConnectionServesOtherThreads) {
    QString fromThread;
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

TEST(LVNodeData, ModuleInfoPicksUpImageIndexLine) {
    TLVNodeDataClass src;
    src.ModuleInfo.imgindex = 7;
    src.ModuleInfo.moduleparams = QStringLiteral("A=1\r\nIMGINDEX=2\r\n");
    TLVNodeDataClass dst;
    dst.LoadFromOtherLVNodeData_ModInfo(src);
    EXPECT_EQ(dst.ModuleInfo.moduleparams, QStringLiteral("A=1\r\nIMGINDEX=7\r\n"));
    src.ModuleInfo.moduleparams = QStringLiteral("A=1");
    dst.LoadFromOtherLVNodeData_ModInfo(src);
    EXPECT_EQ(dst.ModuleInfo.moduleparams, QStringLiteral("A=1\r\nIMGINDEX=7\r\n"));
}
