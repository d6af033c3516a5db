// The JSON database commands on an SQLite file: reply frames and their keys in order,
// exeres codes, datasets, bound values and refused statements.

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QString>

#include "gateways/sql/sqljsoncommands.h"
#include "platform/db/dbconnection.h"
#include "platform/db/dbquery.h"
#include "support/tempdir.h"

namespace {

// Each test gets a new SQLite file with one table, devdata, and an environment that points the
// command runner at it.
class SqlJsonCmd : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::DbSettings s;
        s.protocol = QStringLiteral("sqlite");
        // The database file lives in the test's own temporary directory, so rows never leak
        // between tests.
        s.database = dir_.path(QStringLiteral("gw.db"));
        db_.setSettings(s);
        db_.connect();
        // Four columns of different types, so type checks on bound values can be exercised.
        exec("create table devdata (id integer primary key, txt varchar(80), n integer, f real)");
        env_.dialect = SqlDialect::Sqlite;
        env_.db = &db_;
        // Replies carry the uid from the request body lowered to lower case, not this value, as
        // the reply texts show.
        env_.uid = "ignored";
        // Target of "insert", which names no table of its own.
        env_.dataTable = QStringLiteral("devdata");
    }
    void TearDown() override { db_.disconnect(); }

    // Runs setup SQL directly, bypassing the code under test; a failure ends the test.
    void exec(const char* sql) {
        QSqlQuery q(db_.database());
        ASSERT_TRUE(q.exec(QString::fromUtf8(sql))) << sql;
    }
    // Returns the first column of the first row, or a null QVariant when the query returns no
    // rows.
    QVariant scalar(const char* sql) {
        platform::DbQuery q(&db_);
        q.setSql(QString::fromUtf8(sql));
        q.exec();
        return q.rowCount() > 0 ? q.row(0).value(0) : QVariant();
    }
    SqlCmdOutcome run(const char* utf8Json) {
        // The JSON is sent as GBK bytes, the default code page, as a device would send it.
        return RunSqlJsonCommand(SqlgwEncode(QString::fromUtf8(utf8Json)), env_);
    }
    // The JSON texts of the replies, checked as frames.
    static QStringList jsons(const SqlCmdOutcome& o) {
        QStringList out;
        for (const SqlCmdReply& r : o.replies) {
            QByteArray json;
            qsizetype used = 0;
            // Each reply must be one whole JSON frame with no bytes left over.
            EXPECT_EQ(SqlgwParseJsonReply(r.frame, json, used), SqlgwParse::Ok);
            EXPECT_EQ(used, r.frame.size());
            EXPECT_FALSE(r.plain);
            out << SqlgwDecode(json);
        }
        return out;
    }
    // Expected reply text; the comparison is exact, so keys must appear in the order uid, exeres,
    // dataset.
    static QString reply(const char* exeres, const char* dataset = nullptr) {
        QString s = QStringLiteral("{\"uid\":\"abcdef0123456789\",\"exeres\":\"%1\"")
                        .arg(QLatin1String(exeres));
        if (dataset) s += QStringLiteral(",\"dataset\":") + QString::fromUtf8(dataset);
        return s + QLatin1Char('}');
    }

    TestDir dir_;
    platform::DbConnection db_;
    SqlCmdEnv env_;
};

TEST_F(SqlJsonCmd, ReplyHeadCountsBytes) {
    const QByteArray json(42, 'x');
    EXPECT_EQ(SqlgwJsonReply(json), "dbgw;len=000042" + json);
    // {"uid":"ab","exeres":"ok"} is 26 bytes, so the head reads 000026; a null dataset leaves the
    // key out.
    const QByteArray f = SqlJsonReplyFrame(QStringLiteral("ab"), "ok", nullptr, "GBK");
    EXPECT_EQ(f, QByteArray("dbgw;len=000026{\"uid\":\"ab\",\"exeres\":\"ok\"}"));
}

TEST_F(SqlJsonCmd, InsertWithNullsAndUidFromBody) {
    const SqlCmdOutcome o = run(
        R"({"uid":"ABCDEF0123456789","sqlcmd":"insert","sqldata":{"txt":null,"n":null,"f":1.5}})");
    EXPECT_EQ(jsons(o), QStringList{reply("ok")});
    // Success gives a positive result; the refusals below give negative ones.
    EXPECT_GT(o.result, 0);
    EXPECT_EQ(o.log, QStringLiteral("写入成功"));
    // JSON null reaches the varchar column as the text "null" but the integer column as SQL NULL.
    EXPECT_EQ(scalar("select txt from devdata").toString(), QStringLiteral("null"));
    EXPECT_TRUE(scalar("select n from devdata").isNull());
    EXPECT_DOUBLE_EQ(scalar("select f from devdata").toDouble(), 1.5);
}

TEST_F(SqlJsonCmd, ValuesRoundTripAndNamesRefused) {
    const char* body =
        R"({"uid":"abcdef0123456789","sqlcmd":"inserttotable","tablename":"devdata",)"
        R"("sqldata":{"txt":"中文 it's \\ \"q\" '); drop table devdata; --","n":"5"}})";
    EXPECT_EQ(jsons(run(body)), QStringList{reply("ok")});
    EXPECT_EQ(scalar("select txt from devdata").toString(),
              QStringLiteral("中文 it's \\ \"q\" '); drop table devdata; --"));
    EXPECT_EQ(scalar("select n from devdata").toInt(), 5);

    struct Case {
        const char* body;
        const char* exeres;
        QString log;
    };
    // Columns, table names and where-conditions must match known names, and a value must fit its
    // column type. Missing parts, an empty statement or a procedure call without a name are
    // refused with their own log texts.
    const Case cases[] = {
        {R"({"uid":"abcdef0123456789","sqlcmd":"insert","sqldata":{"n) values (1);--":1}})", "e1",
         QStringLiteral("传入的列与数据表列名称[n) values (1);--]不匹配")},
        {R"({"uid":"abcdef0123456789","sqlcmd":"insert","sqldata":{"n":"1; drop table devdata"}})",
         "e2", QStringLiteral("传入的数据与列类型[n]不兼容")},
        {R"({"uid":"abcdef0123456789","sqlcmd":"insert"})", "e1",
         QStringLiteral("传入的列与数据表列名称[]不匹配")},
        {R"({"uid":"abcdef0123456789","sqlcmd":"inserttotable","tablename":"devdata;drop table devdata","sqldata":{"n":1}})",
         "e1", QStringLiteral("传入的列与数据表列名称[devdata;drop table devdata]不匹配")},
        {R"({"uid":"abcdef0123456789","sqlcmd":"inserttotable","sqldata":{"n":1}})", "e1",
         QStringLiteral("没有为insert table命令指定目标数据库表")},
        {R"({"uid":"abcdef0123456789","sqlcmd":"update","updatetable":"devdata"})", "e1",
         QStringLiteral("没有为udpate命令指定待更新数据")},
        {R"({"uid":"abcdef0123456789","sqlcmd":"update","sqldata":{"n":1}})", "e1",
         QStringLiteral("没有为udpate命令指定待更新的数据库表")},
        {R"({"uid":"abcdef0123456789","sqlcmd":"update","updatetable":"devdata","sqldata":{"n":1},"wherecond":"where 1=1; drop table devdata"})",
         "e1", QStringLiteral("传入的列与数据表列名称[where 1=1; drop table devdata]不匹配")},
        {R"({"uid":"abcdef0123456789","sqlcmd":"execsql","sqldata":""})", "e2",
         QStringLiteral("传入的数据与列类型[]不兼容")},
        {R"({"uid":"abcdef0123456789","sqlcmd":"execproc","sqldata":{}})", "e1",
         QStringLiteral("传入的列与数据表列名称[]不匹配")},
    };
    for (const Case& c : cases) {
        const SqlCmdOutcome o = run(c.body);
        EXPECT_EQ(jsons(o), QStringList{reply(c.exeres)}) << c.body;
        EXPECT_LT(o.result, 0) << c.body;
        EXPECT_EQ(o.log, c.log) << c.body;
        // None of these refusals ends the connection.
        EXPECT_FALSE(o.closeConnection);
    }
    // Only the row from the first insert exists, so the table survived every refused statement.
    EXPECT_EQ(scalar("select count(*) from devdata").toInt(), 1);
}

TEST_F(SqlJsonCmd, UpdateWithWhere) {
    exec("insert into devdata (id, txt, n) values (1, 'a', 1), (2, 'b', 2)");
    const SqlCmdOutcome o =
        run(R"({"uid":"abcdef0123456789","sqlcmd":"update","updatetable":"devdata",)"
            R"("sqldata":{"txt":"x'y","n":8},"wherecond":"where id=2"})");
    EXPECT_EQ(jsons(o), QStringList{reply("ok")});
    EXPECT_EQ(o.log, QStringLiteral("更新成功"));
    // Row 1 is unchanged; row 2 keeps the quote in "x'y" and has n set to 8.
    EXPECT_EQ(scalar("select group_concat(txt || n, ',') from devdata order by id").toString(),
              QStringLiteral("a1,x'y8"));
}

TEST_F(SqlJsonCmd, QueryRowsLimitsAndErrors) {
    exec(
        "insert into devdata (id, txt, n, f) values (1,'a',1,0.5),(2,'b',2,null),(3,'c',3,1),"
        "(4,'d',4,1),(5,'e',5,1)");
    SqlCmdOutcome o = run(R"({"uid":"abcdef0123456789","sqlcmd":"execsql_res","recordlimt":0,)"
                          R"("sqldata":"select id, f from devdata order by id"})");
    // With recordlimt 0 this query returns one row; reals are formatted with two decimals and
    // integers as strings.
    EXPECT_EQ(jsons(o), QStringList{reply("ok", R"([{"id":"1","f":"0.50"}])")});
    EXPECT_EQ(o.log, QStringLiteral("SQL命令执行成功"));
    o = run(R"({"uid":"abcdef0123456789","sqlcmd":"execsql_res","recordlimt":3,)"
            R"("sqldata":"select id, f from devdata order by id"})");
    // Row 2 has a null f, so that key is left out of its object.
    EXPECT_EQ(jsons(o), QStringList{reply(
                            "ok", R"([{"id":"1","f":"0.50"},{"id":"2"},{"id":"3","f":"1.00"}])")});
    o = run(R"({"uid":"abcdef0123456789","sqlcmd":"execsql_res","recordlimt":"x","incnulldata":1,)"
            R"("sqldata":"select id, f from devdata where id=2"})");
    // With incnulldata set, the null appears as an empty string; the non-numeric limit still
    // returns the single matching row.
    EXPECT_EQ(jsons(o), QStringList{reply("ok", R"([{"id":"2","f":""}])")});
    o = run(
        R"({"uid":"abcdef0123456789","sqlcmd":"execsql_res","sqldata":"select * from devdata where id>9"})");
    // No rows give exeres "nr" and an empty array.
    EXPECT_EQ(jsons(o), QStringList{reply("nr", "[]")});

    o = run(
        R"({"uid":"abcdef0123456789","sqlcmd":"execsql_res","sqldata":"select * from nowhere"})");
    // A failed statement gives two replies, "2" and then "e3", with result -3.
    EXPECT_EQ(jsons(o), (QStringList{reply("2"), reply("e3")}));
    EXPECT_EQ(o.result, -3);
    EXPECT_FALSE(o.closeConnection);

    // A second statement never runs.
    o = run(
        R"({"uid":"abcdef0123456789","sqlcmd":"execsql","sqldata":"delete from devdata where id=1; drop table devdata"})");
    EXPECT_EQ(jsons(o), (QStringList{reply("2"), reply("e3")}));
    // The count is still 5, so the delete before the ';' did not run either.
    EXPECT_EQ(scalar("select count(*) from devdata").toInt(), 5);
    // A single trailing ';' is accepted.
    o = run(
        R"({"uid":"abcdef0123456789","sqlcmd":"execsql","sqldata":"delete from devdata where id=1;"})");
    EXPECT_EQ(jsons(o), QStringList{reply("ok")});
    EXPECT_EQ(scalar("select count(*) from devdata").toInt(), 4);
}

TEST_F(SqlJsonCmd, RequestsWithoutReply) {
    struct Case {
        const char* body;
        int result;
        bool close;
    };
    // None of these inputs gets a reply or a log entry. Only a top-level JSON array ends the
    // connection, and only the unknown command "select" gives result 1; command names are
    // case-sensitive.
    const Case cases[] = {
        {R"({"uid":"abcdef0123456789","sqlcmd":"select"})", 1, false},
        {R"({"uid":"abcdef0123456789","sqlcmd":""})", 0, false},
        {R"({"uid":"abcdef0123456789","sqlcmd":"INSERT"})", 0, false},
        {R"({"sqlcmd":"insert"})", 0, false},
        {R"({"uid":"x","sqlcmd":"insert")", 0, false},
        {R"(["uid","sqlcmd"])", 0, true},
        {"", 0, false},
    };
    for (const Case& c : cases) {
        const SqlCmdOutcome o = run(c.body);
        EXPECT_TRUE(o.replies.isEmpty()) << c.body;
        EXPECT_EQ(o.result, c.result) << c.body;
        EXPECT_EQ(o.closeConnection, c.close) << c.body;
        EXPECT_EQ(o.logKind, SqlCmdLog::None) << c.body;
    }
}

// sqldata as an array, rather than an object, is answered with e0 and ends the connection.
TEST_F(SqlJsonCmd, WrongKindOfSqldataClosesWithE0) {
    const SqlCmdOutcome o = run(R"({"uid":"abcdef0123456789","sqlcmd":"insert","sqldata":[1,2]})");
    EXPECT_EQ(jsons(o), QStringList{reply("e0")});
    EXPECT_TRUE(o.closeConnection);
}

// SQLite has no stored procedures, so the call fails like any other database error, with the "2"
// and "e3" pair.
TEST_F(SqlJsonCmd, ProceduresAreADatabaseErrorOnSqlite) {
    const SqlCmdOutcome o =
        run(R"({"uid":"abcdef0123456789","sqlcmd":"execproc","procname":"p","sqldata":{}})");
    EXPECT_EQ(jsons(o), (QStringList{reply("2"), reply("e3")}));
}

}  // namespace
