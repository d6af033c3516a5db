/*
 * Checks the valve list and log queries against a test database that the suite seeds once: four
 * valves and three log rows spread over modules 1 and 2, with each test comparing the MAINID order
 * a query returns for a module.
 */
#include <gtest/gtest.h>

#include "gateways/valve/valvegatewayqueries.h"
#include "support/testdb.h"

namespace {
class ValveRows : public DatabaseSuite<false> {
  protected:
    static void SetUpTestSuite() {
        DatabaseSuite::SetUpTestSuite();
        // Without a database connection nothing is seeded.
        if (!conn_) return;
        const QString valve = QStringLiteral(
            "insert into GWCTRL (MAINID, PARENTID, GWSID, GWNAME, GWCAT) values (%1, %2, %3, "
            "'%4', '%5')");
        // Module 1 gets valves 41, 42 and 43, whose names and categories differ so both sort keys
        // matter; 44 sits under module 2, so the list must filter by PARENTID.
        run(valve.arg(41).arg(1).arg(3).arg(QStringLiteral("b阀"), QStringLiteral("东")));
        run(valve.arg(42).arg(1).arg(1).arg(QStringLiteral("a阀"), QStringLiteral("西")));
        run(valve.arg(43).arg(1).arg(2).arg(QStringLiteral("a阀"), QStringLiteral("东")));
        run(valve.arg(44).arg(2).arg(1).arg(QStringLiteral("a阀"), QStringLiteral("东")));
        const QString log = QStringLiteral(
            "insert into REROR_LOG (MAINID, PARENTID, UID, MSGDATA) values (%1, %2, 'V', 'x')");
        // Each pair is a MAINID and a PARENTID: module 1 gets logs 51 and 53, module 2 gets 52.
        const int logs[][2] = {{51, 1}, {53, 1}, {52, 2}};
        for (const auto& l : logs) run(log.arg(l[0]).arg(l[1]));
    }

    // Reduces the rows to their MAINID values so that order can be compared.
    static QList<qint64> ids(const std::vector<QSqlRecord>& rows) {
        QList<qint64> l;
        for (const QSqlRecord& r : rows) l << r.value(QStringLiteral("MAINID")).toLongLong();
        return l;
    }
};
}  // namespace

TEST_F(ValveRows, ValveListOfTheModuleByNameThenCategory) {
    // 43 and 42 share the name a阀 and are told apart by category, and b阀 (41) comes last; module 3
    // has no rows.
    EXPECT_EQ(ids(SelectValveList(*conn_, 1)), (QList<qint64>{43, 42, 41}));
    EXPECT_EQ(ids(SelectValveList(*conn_, 2)), (QList<qint64>{44}));
    EXPECT_TRUE(SelectValveList(*conn_, 3).empty());
}

TEST_F(ValveRows, LogOfTheModuleNewestFirst) {
    EXPECT_EQ(ids(SelectValveLog(*conn_, 1)), (QList<qint64>{53, 51}));
    EXPECT_EQ(ids(SelectValveLog(*conn_, 2)), (QList<qint64>{52}));
}
