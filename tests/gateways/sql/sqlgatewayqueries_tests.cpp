/*
 * Tests the SQL gateway's row queries against a test database. SetUp empties the registered,
 * waiting and log tables and fills each with rows of two modules, told apart by PARENTID 1 and 2,
 * with the same UID "A" under both. Each test reads or changes one module and checks that the
 * other module's rows stay untouched, and that reads come back in their order rather than insert
 * order. TryConnection is checked against the suite's database settings and against a missing
 * database file.
 */
#include <gtest/gtest.h>

#include "gateways/sql/sqlgatewaymodule.h"
#include "gateways/sql/sqlgatewayqueries.h"
#include "support/testdb.h"

namespace {
// Two modules' rows side by side: every read and change keeps to its own module.
class SqlGatewayRows : public DatabaseSuite<false> {
  protected:
    void SetUp() override {
        DatabaseSuite::SetUp();
        for (const char* table : {"REROR_UID", "REROR_UNREGUID", "REROR_LOG"})
            run(QStringLiteral("delete from %1").arg(QLatin1String(table)));
        const QString uid = QStringLiteral(
            "insert into REROR_UID (MAINID, PARENTID, UID, UIDMEMO) values (%1, %2, '%3', '%4')");
        // Inserted out of MAINID order (13 before 11), so the ascending result proves the query
        // sorts.
        run(uid.arg(13).arg(1).arg(QStringLiteral("C"), QStringLiteral("三号")));
        run(uid.arg(11).arg(1).arg(QStringLiteral("A"), QStringLiteral("一号")));
        // Same UID "A" as MAINID 11 but under PARENTID 2, so an update by UID must also filter by
        // module.
        run(uid.arg(12).arg(2).arg(QStringLiteral("A"), QStringLiteral("别的模块")));
        const QString waiting = QStringLiteral(
            "insert into REROR_UNREGUID (MAINID, PARENTID, UID, ATSRVPORT, LASTUPDATE) values "
            "(%1, %2, '%3', %4, timestamp '2024-06-0%5 00:00:00')");
        run(waiting.arg(21).arg(1).arg(QStringLiteral("B")).arg(5001).arg(3));
        run(waiting.arg(22).arg(1).arg(QStringLiteral("C")).arg(5001).arg(1));
        run(waiting.arg(23).arg(1).arg(QStringLiteral("A")).arg(5002).arg(2));
        run(waiting.arg(24).arg(2).arg(QStringLiteral("D")).arg(5001).arg(2));
        const QString log = QStringLiteral(
            "insert into REROR_LOG (MAINID, PARENTID, UID, MSGDATA) values (%1, %2, 'A', '%3')");
        run(log.arg(31).arg(1).arg(QStringLiteral("上线")));
        run(log.arg(33).arg(1).arg(QStringLiteral("下线")));
        run(log.arg(32).arg(2).arg(QStringLiteral("别的模块")));
    }

    static QStringList column(const std::vector<QSqlRecord>& rows, const char* name) {
        QStringList l;
        for (const QSqlRecord& r : rows) l << r.value(QLatin1String(name)).toString();
        return l;
    }
    static QList<qint64> ids(const std::vector<QSqlRecord>& rows) {
        QList<qint64> l;
        for (const QSqlRecord& r : rows) l << r.value(QStringLiteral("MAINID")).toLongLong();
        return l;
    }
};
}  // namespace

TEST_F(SqlGatewayRows, ReadsKeepToTheModuleAndItsOrder) {
    EXPECT_EQ(ids(SelectRegisteredDevices(*conn_, 1)), (QList<qint64>{11, 13}));
    EXPECT_EQ(column(SelectRegisteredDevices(*conn_, 1), "UIDMEMO"),
              (QStringList{QStringLiteral("一号"), QStringLiteral("三号")}));
    // Log rows come back in descending order, 33 before 31, the reverse of the registered devices.
    EXPECT_EQ(ids(SelectDeviceLog(*conn_, 1)), (QList<qint64>{33, 31}));
    EXPECT_TRUE(SelectRegisteredDevices(*conn_, 3).empty());
    struct Case {
        int port;
        QString order;
        QList<qint64> ids;
    };
    // The order text reaches the database as given: "lastupdate" puts day 1 (22) before day 3
    // (21), and "UID ASC" reverses "UID DESC". An unused port returns no rows.
    const Case cases[] = {
        {5001, QStringLiteral("lastupdate"), {22, 21}},
        {5001, QStringLiteral("UID DESC"), {22, 21}},
        {5001, QStringLiteral("UID ASC"), {21, 22}},
        {5002, QStringLiteral("lastupdate"), {23}},
        {5003, QStringLiteral("lastupdate"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(SelectWaitingDevices(*conn_, 1, c.port, c.order)), c.ids)
            << c.port << " " << c.order.toStdString();
}

TEST_F(SqlGatewayRows, ChangesKeepToTheModule) {
    TDidavRegEntry e;
    e.uidmemo = QStringLiteral("改过的");
    e.devtype = QStringLiteral("表");
    e.dbtable = QStringLiteral("DataNODE2");
    e.wrtxt = 1;
    e.spltxtline = 10;
    e.txtdir = QStringLiteral("/tmp/t");
    // Updates only the row matching both module 1 and UID "A" (MAINID 11). The first check below
    // relies on that row sorting first.
    UpdateRegisteredDevice(*conn_, qint64(1), QStringLiteral("A"), e);
    const std::vector<QSqlRecord> mine = SelectRegisteredDevices(*conn_, 1);
    ASSERT_EQ(mine.size(), 2u);
    const QSqlRecord& a = mine[0];
    EXPECT_EQ(a.value(QStringLiteral("UIDMEMO")).toString(), e.uidmemo);
    EXPECT_EQ(a.value(QStringLiteral("DEVTYPE")).toString(), e.devtype);
    EXPECT_EQ(a.value(QStringLiteral("DBTABLE")).toString(), e.dbtable);
    EXPECT_EQ(a.value(QStringLiteral("WRTXT")).toInt(), 1);
    EXPECT_EQ(a.value(QStringLiteral("SPLTXTLINE")).toInt(), 10);
    EXPECT_EQ(a.value(QStringLiteral("TXTDIR")).toString(), e.txtdir);
    EXPECT_EQ(column(mine, "UIDMEMO")[1], QStringLiteral("三号"));
    EXPECT_EQ(column(SelectRegisteredDevices(*conn_, 2), "UIDMEMO"),
              (QStringList{QStringLiteral("别的模块")}));

    // Deletes by MAINID alone, so module 2's row 12 is unaffected.
    DeleteRegisteredDevice(*conn_, 11);
    EXPECT_EQ(ids(SelectRegisteredDevices(*conn_, 1)), (QList<qint64>{13}));
    EXPECT_EQ(ids(SelectRegisteredDevices(*conn_, 2)), (QList<qint64>{12}));

    // Removes every waiting row of module 1 on all ports, but keeps module 2's row 24 on port
    // 5001.
    DeleteWaitingDevices(*conn_, 1);
    EXPECT_TRUE(SelectWaitingDevices(*conn_, 1, 5001, QStringLiteral("lastupdate")).empty());
    EXPECT_TRUE(SelectWaitingDevices(*conn_, 1, 5002, QStringLiteral("lastupdate")).empty());
    EXPECT_EQ(ids(SelectWaitingDevices(*conn_, 2, 5001, QStringLiteral("lastupdate"))),
              (QList<qint64>{24}));

    DeleteDeviceLog(*conn_, 1);
    EXPECT_TRUE(SelectDeviceLog(*conn_, 1).empty());
    EXPECT_EQ(ids(SelectDeviceLog(*conn_, 2)), (QList<qint64>{32}));
}

TEST_F(SqlGatewayRows, AnUnknownOrderColumnIsTheDatabasesError) {
    // An unknown column in the order text is rejected by the database, and the call reports it by
    // throwing.
    EXPECT_THROW(SelectWaitingDevices(*conn_, 1, 5001, QStringLiteral("NOSUCHCOLUMN")),
                 std::exception);
}

TEST_F(SqlGatewayRows, TryConnectionAnswersWithTheDatabasesReason) {
    QString error;
    // On success the reason text is left empty. A database file in a folder that does not exist
    // fails with a non-empty reason.
    EXPECT_TRUE(TryConnection(db_->settings(), error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    platform::DbSettings missing = db_->settings();
    missing.database = QStringLiteral("/nonexistent/folder/none.fdb");
    EXPECT_FALSE(TryConnection(missing, error));
    EXPECT_FALSE(error.isEmpty());
}
