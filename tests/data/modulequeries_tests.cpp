/*
 * Integration tests for the module queries, run against a test database. The suite setup inserts
 * three MODULE rows with '|'-separated paths. It also inserts two MODULE_QUERYSTATE rows, one of
 * them for a mainid that has no module. Each test calls a query from data/modulequeries.h or
 * data/alarmqueries.h and keeps only the ids from 8000 up, so rows already in the database do not
 * disturb the expected lists. The alarm test adds two ACTREC rows of its own before querying.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "data/alarmqueries.h"
#include "data/modulequeries.h"
#include "support/testdb.h"

namespace {
class ModuleRows : public DatabaseSuite<false> {
  protected:
    static void SetUpTestSuite() {
        DatabaseSuite::SetUpTestSuite();
        // With no connection there is nowhere to insert the rows, so setup stops here.
        if (!conn_) return;
        const QString module = QStringLiteral(
            "insert into MODULE (MAINID, MODNAME, MODULE_HANDLE, MODULE_PARAMS, FULLTEXTSEARCH, "
            "SORTID) values (%1, '%2', '%3', '%4', '%5', %6)");
        const struct {
            int id;
            const char *name, *handle, *params, *path;
            int sort;
        } rows[] = {
            {8003, "一号泵", "PUMP_A", "ZUVMemo=一号\r\n", "供热站|东站", 2},
            {8001, "二号泵", "PUMP_B", "ZUVMemo=O''Brien\r\n", "供热站|东站|泵房", 3},
            {8002, "阀门", "VALVE_A", "ZUVMemo=阀\r\n", "换热站|西站", 1},
        };
        // Each QString::arg fills the lowest-numbered placeholder left: the id goes to %1, the
        // four texts to %2 to %5 in one call, and the sort to %6. The SQL literal O''Brien stores
        // O'Brien, which the quote case below searches for.
        for (const auto& r : rows)
            run(module.arg(r.id)
                    .arg(QString::fromUtf8(r.name), QString::fromUtf8(r.handle),
                         QString::fromUtf8(r.params), QString::fromUtf8(r.path))
                    .arg(r.sort));
        const QString state = QStringLiteral(
            "insert into MODULE_QUERYSTATE (MAINID, WORKSTATE, QUERYSORTDATA, QUERYNOTE, "
            "LASTUPDATE) values (%1, %2, %3, '%4', timestamp '2024-06-08 10:00:00')");
        // Module 8001 gets a state, and 8999 gets one with no MODULE row, so the state query must
        // cope with a missing module.
        run(state.arg(8001).arg(4).arg(7).arg(QStringLiteral("超温")));
        run(state.arg(8999).arg(0).arg(1).arg(QStringLiteral("模块已删除")));
    }

    // Takes any row type and an id getter, and keeps the ids from 8000 up in the rows' own order,
    // so the compare checks both which modules came back and in what order.
    template <typename Rows, typename Id>
    static QList<qint64> ids(const Rows& rows, Id id) {
        QList<qint64> l;
        for (const auto& r : rows)
            if (const qint64 i = id(r); i >= 8000) l << i;
        return l;
    }
};

qint64 recordId(const QSqlRecord& r) {
    return r.value(QStringLiteral("MAINID")).toLongLong();
}
}  // namespace

TEST_F(ModuleRows, SearchConditionsMakeTheWhereAndFindTheModules) {
    struct Case {
        ModuleSearch search;
        QList<qint64> ids;
    };
    ModuleSearch byPath;
    byPath.byPath = true;
    byPath.path = QStringLiteral("东站");
    ModuleSearch byQuote;
    byQuote.byParams = true;
    byQuote.params = QStringLiteral("O'Brien");
    ModuleSearch byBoth = byPath;
    byBoth.byType = true;
    byBoth.type = QStringLiteral("_A");
    ModuleSearch offText;  // a text of a condition that is off is no condition
    offText.byType = true;
    offText.type = QStringLiteral("PUMP");
    offText.path = QStringLiteral("西站");
    // 东站 is in the paths of 8003 and 8001 but not 8002, and the lists are in mainid order, not
    // SORTID order, which would put 8003 first. The quote in O'Brien must reach the database as
    // text to find 8001. Type _A together with the path leaves only PUMP_A. For offText, PUMP
    // keeps both pumps while 西站 would have kept only 8002, so the result shows the path was
    // ignored.
    const Case cases[] = {
        {byPath, {8001, 8003}},
        {byQuote, {8001}},
        {byBoth, {8003}},
        {offText, {8001, 8003}},
    };
    for (const Case& c : cases) {
        const QString where = ModuleSearchWhere(c.search);
        ASSERT_FALSE(where.isEmpty());
        // The where text is printed on failure to show which condition went wrong.
        EXPECT_EQ(ids(SelectModulesWhere(*conn_, where), recordId), c.ids) << where.toStdString();
    }
    // With no condition switched on there is no where text at all.
    EXPECT_EQ(ModuleSearchWhere(ModuleSearch()), QString());
}

TEST_F(ModuleRows, ModulesUnderAPathBySortid) {
    const auto id = [](const TModuleHandleInfo& m) { return qint64(m.mainid); };
    // 站| occurs in every setup path, so all three modules come back by SORTID: 8002 (1), 8003 (2),
    // 8001 (3).
    EXPECT_EQ(ids(SelectModulesUnderPath(*conn_, QStringLiteral("站|")), id),
              (QList<qint64>{8002, 8003, 8001}));
    // Only 8001 matches, since 8003's path ends at 东站 without the bar.
    EXPECT_EQ(ids(SelectModulesUnderPath(*conn_, QStringLiteral("供热站|东站|")), id),
              (QList<qint64>{8001}));
    // A lone quote finds nothing instead of breaking the statement.
    EXPECT_EQ(ids(SelectModulesUnderPath(*conn_, QStringLiteral("'")), id), QList<qint64>{});
    const std::vector<TModuleHandleInfo> one =
        SelectModulesUnderPath(*conn_, QStringLiteral("换热站"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].modname, QStringLiteral("阀门"));
    EXPECT_EQ(one[0].modhandle, QStringLiteral("VALVE_A"));
}

TEST_F(ModuleRows, QueryStatesWithTheirModulesNameAndPath) {
    std::vector<ModuleQueryState> states = SelectModuleQueryStates(*conn_);
    // States from other tests are dropped and the rest are sorted by mainid, because the query's
    // own order is not what is checked here.
    std::erase_if(states, [](const ModuleQueryState& s) { return s.mainid < 8000; });
    ASSERT_EQ(states.size(), 2u);
    std::sort(states.begin(), states.end(),
              [](const auto& a, const auto& b) { return a.mainid < b.mainid; });
    EXPECT_EQ(states[0].mainid, 8001);
    EXPECT_EQ(states[0].workstate, 4);
    EXPECT_EQ(states[0].sortdata, 7);
    EXPECT_EQ(states[0].note, QStringLiteral("超温"));
    EXPECT_EQ(states[0].at, QDateTime(QDate(2024, 6, 8), QTime(10, 0)));
    EXPECT_EQ(states[0].modname, QStringLiteral("二号泵"));
    EXPECT_EQ(states[0].path, QStringLiteral("供热站|东站|泵房"));
    // A state whose module is gone has no name and path.
    EXPECT_EQ(states[1].mainid, 8999);
    EXPECT_TRUE(states[1].modname.isEmpty());
    EXPECT_TRUE(states[1].path.isEmpty());
}

TEST_F(ModuleRows, AlarmRecordsAsRowsAreTheQuerysRows) {
    // Two alarm records of module 8001 one day apart, both inside the range queried below.
    run(QStringLiteral(
        "insert into ACTREC (MAINID, MODULEID, RECDATETIME, FRM_TITLE, MODNAME, MODULE_PARAMS, "
        "FULLTEXTSEARCH) values (9101, 8001, timestamp '2024-06-09 08:00:00', 'one', '二号泵', "
        "'ZUVMemo=1\r\n', '供热站|东站|泵房')"));
    run(QStringLiteral(
        "insert into ACTREC (MAINID, MODULEID, RECDATETIME, FRM_TITLE, MODNAME, MODULE_PARAMS, "
        "FULLTEXTSEARCH) values (9102, 8001, timestamp '2024-06-10 08:00:00', 'two', '二号泵', "
        "'ZUVMemo=1\r\n', '供热站|东站|泵房')"));
    // The same range is read twice, once through SelectAlarmRecords into a DbQuery and once
    // through AlarmRecords into a vector, and both must give the same records in the same order.
    platform::DbQuery q(conn_);
    SelectAlarmRecords(q, QDate(2024, 6, 9), QDate(2024, 6, 11), false);
    const std::vector<QSqlRecord> rows =
        AlarmRecords(*conn_, QDate(2024, 6, 9), QDate(2024, 6, 11), false);
    ASSERT_EQ(int(rows.size()), q.rowCount());
    ASSERT_EQ(rows.size(), 2u);
    for (int i = 0; i < q.rowCount(); ++i) EXPECT_EQ(rows[size_t(i)], q.row(i));
    // The later record comes first, so the rows are newest first.
    EXPECT_EQ(rows[0].value(QStringLiteral("FRM_TITLE")).toString(), QStringLiteral("two"));
}
