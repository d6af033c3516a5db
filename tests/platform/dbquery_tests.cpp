#include <thread>

#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "platform/db/dbquery.h"

using namespace platform;

TEST(DriverForProtocol, MapsProtocolWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"firebird-3.0", "QIBASE"},
        {"interbase-6", "QIBASE"},
        {"mysql", "QMYSQL"},
        {"MSSQL", "QODBC"},
        {"odbc", "QODBC"},
        {"sqlite-3", "QSQLITE"},
        {"postgresql", "QPSQL"},
        {"oracle", ""},
        {"", ""},
    };
    for (const auto& [word, driver] : cases)
        EXPECT_EQ(DriverForProtocol(QString::fromLatin1(word)), QString::fromLatin1(driver))
            << word;
}

namespace {
struct SqliteQuery : ::testing::Test {
    TestDir dir;
    DbConnection conn;
    void SetUp() override {
        DbSettings s;
        s.protocol = QStringLiteral("sqlite");
        s.database = dir.path(QStringLiteral("t.db"));
        conn.setSettings(s);
        conn.connect();
        exec(
            QStringLiteral("create table t (id integer, name varchar(20), v double, d timestamp)"));
    }
    DbQuery exec(const QString& sql,
                 std::initializer_list<std::pair<const char*, QVariant>> params = {}) {
        DbQuery q(&conn);
        q.setSql(sql);
        for (const auto& [n, v] : params) q.setParam(QString::fromLatin1(n), v);
        q.exec();
        return q;
    }
};
}  // namespace

TEST_F(SqliteQuery, NamedParametersRepeatIgnoreCaseAndSkipQuotedText) {
    exec(QStringLiteral("insert into t (id, name) values (:ID, :name)"),
         {{"id", 1}, {"NAME", QStringLiteral("a:b")}});
    exec(QStringLiteral("insert into t (id, name) values (:id, ':id -- not a parameter')"),
         {{"id", 2}});
    DbQuery q = exec(
        QStringLiteral("select * from t where id = :id or id = :id + 1 -- :ignored\norder by id"),
        {{"id", 1}});
    ASSERT_EQ(q.rowCount(), 2);
    EXPECT_EQ(q.value(0, QStringLiteral("NAME")).toString(), QStringLiteral("a:b"));
    EXPECT_EQ(q.value(1, QStringLiteral("name")).toString(),
              QStringLiteral(":id -- not a parameter"));
    // A parameter that was never set binds NULL.
    exec(QStringLiteral("insert into t (id, name) values (:id, :unset)"), {{"id", 3}});
    EXPECT_TRUE(exec(QStringLiteral("select name from t where id = 3")).row(0).isNull(0));
}

TEST_F(SqliteQuery, ErrorsAreThrownWithTheDriverText) {
    try {
        exec(QStringLiteral("select * from no_such_table"));
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos);
    }
    DbQuery empty(&conn);
    EXPECT_THROW(empty.exec(), DbError);
    DbQuery detached;
    detached.setSql(QStringLiteral("select 1"));
    EXPECT_THROW(detached.exec(), DbError);
}

TEST_F(SqliteQuery, RowsStayReadableAndFindFirstFilters) {
    for (int i = 0; i < 5; ++i)
        exec(QStringLiteral("insert into t (id, name, v) values (:i, :n, :v)"),
             {{"i", i}, {"n", QStringLiteral("n%1").arg(i)}, {"v", i / 2.0}});
    DbQuery q = exec(QStringLiteral("select id, name, v from t order by id"));
    EXPECT_EQ(q.rowCount(), 5);
    EXPECT_EQ(q.findFirst([](const QSqlRecord& r) {
        return r.value(QStringLiteral("name")) == QStringLiteral("n3");
    }),
              3);
    EXPECT_EQ(q.findFirst([](const QSqlRecord&) { return false; }), -1);
    EXPECT_FALSE(q.value(9, QStringLiteral("id")).isValid());
    EXPECT_FALSE(q.value(0, QStringLiteral("nope")).isValid());
    q.close();
    EXPECT_FALSE(q.active());
    EXPECT_EQ(q.rowCount(), 0);
}

TEST_F(SqliteQuery, EachThreadHasItsOwnConnectionUntilItReleasesIt) {
    QString mainName = conn.database().connectionName();
    QString threadName;
    std::thread t([&] {
        threadName = conn.database().connectionName();
        exec(QStringLiteral("insert into t (id) values (1)"));
        conn.releaseThisThread();
        EXPECT_FALSE(QSqlDatabase::contains(threadName));
    });
    t.join();
    EXPECT_NE(threadName, mainName);
    EXPECT_TRUE(QSqlDatabase::contains(mainName));
    EXPECT_EQ(exec(QStringLiteral("select count(*) from t")).row(0).value(0).toInt(), 1);
}

TEST_F(SqliteQuery, TransactionRollsBack) {
    conn.startTransaction();
    exec(QStringLiteral("insert into t (id) values (7)"));
    conn.rollback();
    EXPECT_EQ(exec(QStringLiteral("select count(*) from t")).row(0).value(0).toInt(), 0);
}

TEST(DbConnection, UnknownProtocolAndMissingConnection) {
    DbConnection c;
    DbSettings s;
    s.protocol = QStringLiteral("nosuch");
    c.setSettings(s);
    EXPECT_THROW(c.connect(), DbError);
    EXPECT_FALSE(c.connected());
    EXPECT_THROW(c.database(), DbError);
}
