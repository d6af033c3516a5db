/*
 * Tests the alarm queries: AlarmPeriod's start and end dates for modes 0 to 2 on fixed days, and
 * SelectAlarmRecords against a test database seeded with one module and five alarm records. The
 * records straddle the period's edges and one names a module that does not exist, so the tests see
 * which rows fall inside, their order, where module names and search paths come from, and what
 * happens when the view the query reads is dropped.
 */
#include <gtest/gtest.h>

#include "data/alarmqueries.h"
#include "support/testdb.h"

using platform::DbQuery;

// Mode 0 runs from today; mode 1 from the last Saturday strictly before today, so Saturday
// 2024-06-08 gives 06-01; mode 2 from the last day of the previous month, so 2024-03-15 gives
// 02-29. In every case the end is the day after today; mode 3 fails.
TEST(AlarmPeriod, PeriodsOnFixedDates) {
    struct Case {
        int mode;
        QDate today, start, end;
    };
    const Case cases[] = {
        {0, QDate(2024, 6, 12), QDate(2024, 6, 12), QDate(2024, 6, 13)},
        {1, QDate(2024, 6, 12), QDate(2024, 6, 8), QDate(2024, 6, 13)},   // Wednesday
        {1, QDate(2024, 6, 9), QDate(2024, 6, 8), QDate(2024, 6, 10)},    // Sunday
        {1, QDate(2024, 6, 8), QDate(2024, 6, 1), QDate(2024, 6, 9)},     // Saturday
        {2, QDate(2024, 3, 15), QDate(2024, 2, 29), QDate(2024, 3, 16)},  // leap year
        {2, QDate(2025, 1, 1), QDate(2024, 12, 31), QDate(2025, 1, 2)},
    };
    for (const Case& c : cases) {
        QDate start, end;
        ASSERT_TRUE(AlarmPeriod(c.mode, c.today, start, end));
        EXPECT_EQ(start, c.start) << c.mode << " " << c.today.toString().toStdString();
        EXPECT_EQ(end, c.end) << c.mode << " " << c.today.toString().toStdString();
    }
    QDate s, e;
    EXPECT_FALSE(AlarmPeriod(3, QDate(2024, 6, 12), s, e));
}

namespace {
// Seeds the rows once for all tests of the suite; with no connection from the base setup, seeding
// is skipped.
class AlarmRecords : public DatabaseSuite<false> {
  protected:
    static void SetUpTestSuite() {
        DatabaseSuite::SetUpTestSuite();
        if (!conn_) return;
        // Module 7001's name and search path differ from the old values copied into each ACTREC
        // row, so a test can tell which source a column came from.
        run(
            QStringLiteral("insert into MODULE (MAINID, MODNAME, MODULE_PARAMS, FULLTEXTSEARCH) "
                           "values (7001, '泵站', 'ZUVMemo=1号泵\r\n', '供热站|泵站')"));
        const QString insert = QStringLiteral(
            "insert into ACTREC (MAINID, MODULEID, RECDATETIME, FRM_TITLE, MODNAME, "
            "MODULE_PARAMS, FULLTEXTSEARCH) values (%1, %2, timestamp '%3', '%4', '旧名', "
            "'ZUVMemo=旧\r\n', '旧路径')");
        // Rows 1 and 4 sit one second before and exactly at the edges of 2024-06-08 to 2024-06-13;
        // row 5's module 99999 is absent from MODULE.
        const struct {
            int id, module;
            const char* at;
            const char* title;
        } rows[] = {
            {1, 7001, "2024-06-07 23:59:59", "before"},   {2, 7001, "2024-06-08 00:00:00", "first"},
            {3, 7001, "2024-06-12 23:59:59", "last"},     {4, 7001, "2024-06-13 00:00:00", "after"},
            {5, 99999, "2024-06-10 12:00:00", "deleted"},  // its module no longer exists
        };
        for (const auto& r : rows)
            run(insert.arg(r.id).arg(r.module).arg(QLatin1String(r.at), QLatin1String(r.title)));
    }

    // FRM_TITLE of every row, in the query's order.
    static QStringList titles(const DbQuery& q) {
        QStringList l;
        for (int r = 0; r < q.rowCount(); ++r)
            l << q.value(r, QStringLiteral("FRM_TITLE")).toString();
        return l;
    }
};
}  // namespace

// The range [06-08, 06-13) keeps first and last and drops before and after; newest first puts last
// ahead. With withDeleted the record of the missing module appears too, between them by time.
TEST_F(AlarmRecords, PeriodIncludesItsStartExcludesItsEndNewestFirst) {
    struct Case {
        bool withDeleted;
        QStringList titles;
    };
    const Case cases[] = {
        {false, {QStringLiteral("last"), QStringLiteral("first")}},
        {true, {QStringLiteral("last"), QStringLiteral("deleted"), QStringLiteral("first")}},
    };
    for (const Case& c : cases) {
        DbQuery q(conn_);
        SelectAlarmRecords(q, QDate(2024, 6, 8), QDate(2024, 6, 13), c.withDeleted);
        EXPECT_EQ(titles(q), c.titles) << c.withDeleted;
        // The dates travel as parameters, never inside the statement's text.
        EXPECT_FALSE(q.sql().contains(QStringLiteral("2024"))) << q.sql().toStdString();
    }
}

// On 06-10 only the missing module's record matches and keeps the names stored with it; on 06-12
// the existing module's own MODNAME and FULLTEXTSEARCH replace the recorded ones. The same query
// object serves both selects.
TEST_F(AlarmRecords, ExistingModulesShowTheirOwnValuesDeletedOnesTheRecordedOnes) {
    DbQuery q(conn_);
    SelectAlarmRecords(q, QDate(2024, 6, 10), QDate(2024, 6, 11), true);
    ASSERT_EQ(q.rowCount(), 1);
    EXPECT_EQ(q.value(0, QStringLiteral("MODNAME")).toString(), QStringLiteral("旧名"));
    EXPECT_EQ(q.value(0, QStringLiteral("FULLTEXTSEARCH")).toString(), QStringLiteral("旧路径"));

    SelectAlarmRecords(q, QDate(2024, 6, 12), QDate(2024, 6, 13), true);
    ASSERT_EQ(q.rowCount(), 1);
    EXPECT_EQ(q.value(0, QStringLiteral("MODNAME")).toString(), QStringLiteral("泵站"));
    EXPECT_EQ(q.value(0, QStringLiteral("FULLTEXTSEARCH")).toString(),
              QStringLiteral("供热站|泵站"));
}

// After the view is dropped, the select with deleted records throws DbError, and the query that
// was active before ends closed with no rows.
TEST_F(AlarmRecords, AMissingViewThrowsAndLeavesTheQueryClosed) {
    DbQuery q(conn_);
    SelectAlarmRecords(q, QDate(2024, 6, 8), QDate(2024, 6, 13), false);
    ASSERT_TRUE(q.active());
    run(QStringLiteral("drop view VIEW_ACTRECMOD_ALLDATA"));
    EXPECT_THROW(SelectAlarmRecords(q, QDate(2024, 6, 8), QDate(2024, 6, 13), true),
                 platform::DbError);
    EXPECT_FALSE(q.active());
    EXPECT_EQ(q.rowCount(), 0);
}
