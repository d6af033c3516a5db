// The device text commands on an SQLite file, and the statements the MSSQL and MySQL
// dialects build: replies byte for byte, bound values, refused names and statements.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QSqlDriver>
#include <QSqlQuery>
#include <QString>

#include "gateways/sql/sqltextcommands.h"
#include "platform/db/dbconnection.h"
#include "platform/db/dbquery.h"
#include "support/tempdir.h"

namespace {

// Exercises the SQL gateway's text commands end to end against a new SQLite file, then checks the
// MSSQL and MySQL statement builders directly. Each fixture test splits a device body into items
// with SqlgwBodyItems and passes them, with the SqlCmdEnv (dialect, connection, uid, data table),
// to RunSqlTextCommand. It then compares the reply frames, result, log kind and log text, and
// reads the table back to see what was stored. A subclass builds SQL Server's parameter catalogue
// inside the same SQLite connection, so procedure loading runs its MSSQL statements unchanged. The
// plain TEST cases call the quoting, statement and value helpers with no database, and kUid is the
// id every reply echoes after "sqlgw;".
const QByteArray kUid("0123456789abcdef");

// Turns a UTF-8 literal into GBK bytes, the form in which these tests put non-ASCII text into a
// device body; ASCII text comes out as the same bytes.
QByteArray gbk(const char* utf8) {
    return SqlgwEncode(QString::fromUtf8(utf8), "GBK");
}

// Gives every test a new SQLite file with one devdata table, and an env_ that points
// RunSqlTextCommand at it in the Sqlite dialect; tests change env_ fields such as dataTable or
// dialect before calling run().
class SqlTextCmd : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::DbSettings s;
        s.protocol = QStringLiteral("sqlite");
        // The file lives in dir_, which is declared before db_ and so is destroyed after the
        // connection that TearDown closes.
        s.database = dir_.path(QStringLiteral("gw.db"));
        db_.setSettings(s);
        db_.connect();
        // Columns of integer, text, real and blob type let the tests see numbers stored with their
        // type, and text refused for the numeric columns (n=12a, f=abc).
        exec(
            "create table devdata (id integer primary key, txt varchar(80), n integer, "
            "f real, b blob)");
        env_.dialect = SqlDialect::Sqlite;
        env_.db = &db_;
        env_.uid = kUid;
        env_.dataTable = QStringLiteral("devdata");
    }
    void TearDown() override { db_.disconnect(); }

    // An ASSERT inside a void helper only returns from the helper; the failure is still recorded,
    // with the failing statement printed.
    void exec(const char* sql) {
        QSqlQuery q(db_.database());
        ASSERT_TRUE(q.exec(QString::fromUtf8(sql))) << sql;
    }
    // Returns the first column of the first row, or an invalid QVariant when the statement yields
    // no rows, which then reads as null, as 0 or as an empty string.
    QVariant scalar(const char* sql) {
        platform::DbQuery q(&db_);
        q.setSql(QString::fromUtf8(sql));
        q.exec();
        return q.rowCount() > 0 ? q.row(0).value(0) : QVariant();
    }
    // Runs against env_ as it stands at the call, so a change to env_ in a test takes effect on
    // the next run().
    SqlCmdOutcome run(const QByteArray& body) {
        return RunSqlTextCommand(SqlgwBodyItems(body), env_);
    }
    // Reduces an outcome to its single reply frame; any other reply count yields the marker
    // "<count>", so a wrong count fails the comparison instead of indexing out of range.
    static QByteArray only(const SqlCmdOutcome& o) {
        return o.replies.size() == 1 ? o.replies[0].frame : QByteArray("<count>");
    }

    TestDir dir_;
    platform::DbConnection db_;
    SqlCmdEnv env_;
};

TEST_F(SqlTextCmd, InsertPlacesWordsAndNumbers) {
    const SqlCmdOutcome o = run("&&sqlcmd=insert;devid=d1;txt=hello;n=42;f=2.5");
    EXPECT_EQ(only(o), QByteArray("sqlgw;0123456789abcdef;ok;"));
    EXPECT_FALSE(o.replies[0].plain);
    EXPECT_EQ(o.result, 3);
    EXPECT_EQ(o.logKind, SqlCmdLog::Ok);
    EXPECT_EQ(o.log, QStringLiteral("写入成功"));
    EXPECT_EQ(scalar("select txt from devdata").toString(), QStringLiteral("hello"));
    // typeof() shows that n=42 was stored as an integer, not as the text "42", and f reads back as
    // the real 2.5.
    EXPECT_EQ(scalar("select typeof(n) || ':' || n from devdata").toString(),
              QStringLiteral("integer:42"));
    EXPECT_DOUBLE_EQ(scalar("select f from devdata").toDouble(), 2.5);
}

// The values mix quotes, backslashes, SQL fragments and GBK text; a byte-exact round trip shows
// they reach the table as data and none of them runs as SQL.
TEST_F(SqlTextCmd, ValuesRoundTripUnchanged) {
    const char* values[] = {"it's",         "a\\b\\\\c",
                            "中文数据",     "'); drop table devdata; --",
                            "x' or '1'='1", "\"dq\" `bt` [br]"};
    for (const char* v : values) {
        // The table is emptied each round, so scalar() reads this value's row.
        exec("delete from devdata");
        // A value with ';' needs quotes to stay one item; quotes stay in the value.
        const SqlCmdOutcome o = run("&&sqlcmd=insert;txt=" + gbk(v));
        ASSERT_EQ(only(o), QByteArray("sqlgw;0123456789abcdef;ok;")) << v;
        QByteArray stored;
        // The expected text comes from the same item parser, so whatever quoting it strips or
        // keeps from the body applies equally to the expectation.
        SqlgwItemValue(SqlgwBodyItems("txt=" + gbk(v)), "txt", stored);
        EXPECT_EQ(scalar("select txt from devdata").toString(), SqlgwDecode(stored)) << v;
    }
    // devdata still exists after the drop-table fragment was inserted as a value.
    EXPECT_EQ(scalar("select count(*) from sqlite_master where name='devdata'").toInt(), 1);
}

// Each bad body gets one framed error reply: e1 for a name that is not a devdata column or a table
// or where tail that fails the check, e2 for a value that is not a number for an integer or real
// column, and e3 for an unknown command word, matched case-sensitively as INSERT shows.
TEST_F(SqlTextCmd, ColumnErrors) {
    struct Case {
        QByteArray body;
        QByteArray reply;
        QString log;
    };
    // A column name carrying SQL is refused as an unknown column, an item without '=' shows an
    // empty name, and select without a command puts a fixed text inside the brackets; a tail such
    // as " or 1=1" is refused while " where id=2" in UpdateWithWhereTail is run.
    const Case cases[] = {
        {"&&sqlcmd=insert;nosuch=1", "sqlgw;0123456789abcdef;e1;",
         QStringLiteral("传入的列与数据表列名称[nosuch]不匹配")},
        {"&&sqlcmd=insert;txt=a;n=12a", "sqlgw;0123456789abcdef;e2;",
         QStringLiteral("传入的数据与列类型[n]不兼容")},
        {"&&sqlcmd=insert;f=abc", "sqlgw;0123456789abcdef;e2;",
         QStringLiteral("传入的数据与列类型[f]不兼容")},
        {"&&sqlcmd=insert;n) values (1) --=1", "sqlgw;0123456789abcdef;e1;",
         QStringLiteral("传入的列与数据表列名称[n) values (1) --]不匹配")},
        {"&&sqlcmd=insert;novalue", "sqlgw;0123456789abcdef;e1;",
         QStringLiteral("传入的列与数据表列名称[]不匹配")},
        {"&&sqlcmd=update;updatetable=devdata x;n=1", "sqlgw;0123456789abcdef;e1;",
         QStringLiteral("传入的列与数据表列名称[devdata x]不匹配")},
        {"&&sqlcmd=update;updatetable=devdata;updatewhere= or 1=1;n=1",
         "sqlgw;0123456789abcdef;e1;", QStringLiteral("传入的列与数据表列名称[ or 1=1]不匹配")},
        {"&&sqlcmd=update;updatetable=devdata;updatewhere=' where 1=1; delete from devdata';n=1",
         "sqlgw;0123456789abcdef;e1;",
         QStringLiteral("传入的列与数据表列名称[' where 1=1; delete from devdata']不匹配")},
        {"&&sqlcmd=select", "sqlgw;0123456789abcdef;e1;",
         QStringLiteral("传入的列与数据表列名称[传入数据不正确]不匹配")},
        {"&&sqlcmd=INSERT;txt=a", "sqlgw;0123456789abcdef;e3;",
         QStringLiteral("传入的数据没有可识别命令")},
        {"&&sqlcmd=drop;txt=a", "sqlgw;0123456789abcdef;e3;",
         QStringLiteral("传入的数据没有可识别命令")},
    };
    for (const Case& c : cases) {
        const SqlCmdOutcome o = run(c.body);
        EXPECT_EQ(only(o), c.reply) << c.body.constData();
        EXPECT_LT(o.result, 0) << c.body.constData();
        EXPECT_EQ(o.logKind, SqlCmdLog::Error);
        EXPECT_EQ(o.log, c.log) << c.body.constData();
        EXPECT_FALSE(o.closeConnection);
    }
    // None of the refused inserts or updates wrote a row.
    EXPECT_EQ(scalar("select count(*) from devdata").toInt(), 0);
}

TEST_F(SqlTextCmd, UntabledColumnLeftOutAlsoWhenLast) {
    // b is a devdata column, yet zz is not stored in it while the row is still written; the test
    // expects result 2 for the two items.
    const SqlCmdOutcome o = run("&&sqlcmd=insert;txt=a;b=zz");
    EXPECT_EQ(only(o), QByteArray("sqlgw;0123456789abcdef;ok;"));
    EXPECT_EQ(o.result, 2);
    EXPECT_TRUE(scalar("select b from devdata").isNull());
}

TEST_F(SqlTextCmd, UpdateWithWhereTail) {
    // Two rows, so it can be seen that the where tail reaches only id=2.
    exec("insert into devdata (id, txt, n) values (1, 'a', 1), (2, 'b', 2)");
    // The tail " where id=2" keeps its leading space, and txt carries GBK text.
    const SqlCmdOutcome o = run(
        "&&sqlcmd=update;updatetable=devdata;updatewhere= where id=2;txt=" + gbk("新值") + ";n=7");
    EXPECT_EQ(only(o), QByteArray("sqlgw;0123456789abcdef;ok;"));
    EXPECT_EQ(o.log, QStringLiteral("更新成功"));
    EXPECT_EQ(scalar("select txt || n from devdata where id=1").toString(), QStringLiteral("a1"));
    EXPECT_EQ(scalar("select txt || n from devdata where id=2").toString(),
              QStringLiteral("新值7"));
    // Without a tail every row changes.
    EXPECT_EQ(only(run("&&sqlcmd=update;updatetable=devdata;n=9")),
              QByteArray("sqlgw;0123456789abcdef;ok;"));
    // The update without a tail set n=9 on both rows: 9 + 9 = 18.
    EXPECT_EQ(scalar("select sum(n) from devdata").toInt(), 18);
}

TEST_F(SqlTextCmd, SelectRepliesFirstRowPlain) {
    exec("insert into devdata (id, txt, n, f) values (1, 'ab', 3, 1.5), (2, 'cd', 4, 2)");
    const SqlCmdOutcome o =
        run("&&sqlcmd=select;command=select id, txt, f from devdata order by id");
    ASSERT_EQ(o.replies.size(), 1);
    EXPECT_TRUE(o.replies[0].plain);
    // The select reply is sent plain, and f 1.5 is written with two decimals; the len field is
    // five digits holding one more than the byte count after it, so "id=1;txt=ab;f=1.50;" of 19
    // bytes gives 00020.
    EXPECT_EQ(o.replies[0].frame,
              QByteArray("sqlgw;0123456789abcdef;so;len=00020;id=1;txt=ab;f=1.50;"));
    EXPECT_EQ(o.result, 1);  // the rows read: the reply needs the first one only
    EXPECT_EQ(o.log, QStringLiteral("select命令成功"));

    // With no matching row there is no reply at all, result 0 and nothing logged.
    const SqlCmdOutcome none = run("&&sqlcmd=select;command=select * from devdata where id=9");
    EXPECT_TRUE(none.replies.isEmpty());
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.logKind, SqlCmdLog::None);
}

TEST_F(SqlTextCmd, DatabaseErrorOfInsertClosesWithE0) {
    // A table that passes the name check but does not exist makes the insert fail in the database;
    // that failure answers e0 and asks for the connection to be closed.
    env_.dataTable = QStringLiteral("missing_table");
    const SqlCmdOutcome o = run("&&sqlcmd=insert;txt=a");
    EXPECT_EQ(only(o), QByteArray("sqlgw;0123456789abcdef;e0;"));
    EXPECT_TRUE(o.closeConnection);
    EXPECT_EQ(o.logKind, SqlCmdLog::Error);
    // A table name with ';' is refused as a name (e1), not as a database failure (e0).
    env_.dataTable = QStringLiteral("devdata; drop table devdata");
    EXPECT_EQ(only(run("&&sqlcmd=insert;txt=a")), QByteArray("sqlgw;0123456789abcdef;e1;"));
}

TEST_F(SqlTextCmd, ExecSqlReplies) {
    exec("insert into devdata (id, txt, n) values (1, 'ab', 3)");
    // execres=0 and execres=1 are both 10 bytes, so both frames carry len=00011.
    const QByteArray qo0("sqlgw;0123456789abcdef;qo;len=00011;execres=0;");
    const QByteArray qo1("sqlgw;0123456789abcdef;qo;len=00011;execres=1;");
    SqlCmdOutcome o = run("&&sqlcmd=execsql;command=update devdata set n=5");
    EXPECT_EQ(only(o), qo0);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.log, QStringLiteral("sql命令成功"));
    EXPECT_EQ(scalar("select n from devdata").toInt(), 5);

    // Fields with empty text are left out of the row.
    o = run("&&sqlcmd=execsql_res;command=select id, txt, b from devdata");
    EXPECT_EQ(only(o), QByteArray("sqlgw;0123456789abcdef;qo;len=00023;id=1;txt=ab;execres=0;"));
    // execsql_res with no row answers "qn", with no trailing ';'.
    EXPECT_EQ(only(run("&&sqlcmd=execsql_res;command=select * from devdata where id=2")),
              QByteArray("sqlgw;0123456789abcdef;qn"));

    // A statement that the database rejects still answers qo with execres=1 and result -3, and the
    // connection stays open.
    o = run("&&sqlcmd=execsql;command=select * from nowhere");
    EXPECT_EQ(only(o), qo1);
    EXPECT_EQ(o.result, -3);
    EXPECT_FALSE(o.log.isEmpty());
    EXPECT_FALSE(o.closeConnection);

    // A second statement is refused; quoted it is one item.
    o = run("&&sqlcmd=execsql;command=\"update devdata set n=6; drop table devdata\"");
    EXPECT_EQ(only(o), qo1);
    // The ';' inside the string literal does not split the statement, and the row text v=a;b is
    // sent as it is: 6 + 10 bytes gives len=00017.
    o = run("&&sqlcmd=execsql_res;command=select 'a;b' as v");
    EXPECT_EQ(only(o), QByteArray("sqlgw;0123456789abcdef;qo;len=00017;v=a;b;execres=0;"));
    EXPECT_EQ(scalar("select n from devdata").toInt(), 5);
    // execsql without a command answers e1.
    EXPECT_EQ(only(run("&&sqlcmd=execsql")), QByteArray("sqlgw;0123456789abcdef;e1;"));
}

// SQLite has no stored procedures: a named procedure answers po with execres=1, a body without
// procname answers e1, and an item without '=' leaves the first answer unchanged.
TEST_F(SqlTextCmd, ProceduresAreADatabaseErrorOnSqlite) {
    EXPECT_EQ(only(run("&&sqlcmd=execproc;procname=p;a=1")),
              QByteArray("sqlgw;0123456789abcdef;po;len=00011;execres=1;"));
    EXPECT_EQ(only(run("&&sqlcmd=execproc_res;a=1")), QByteArray("sqlgw;0123456789abcdef;e1;"));
    EXPECT_EQ(only(run("&&sqlcmd=execproc;procname=p;drop table devdata")),
              QByteArray("sqlgw;0123456789abcdef;po;len=00011;execres=1;"));
}

// ---- dialect statements ----

// No SQL Server runs here: an SQLite file stands in for its catalogue. The statements the
// SQL Server dialect runs (sys.parameters with type_name(), object_id()) read a fake
// description of one procedure through the same code as a real server's.
class SqlServerProcFake : public SqlTextCmd {
  protected:
    // Builds the catalogue on top of the base fixture's connection, so the SQLite file and env_ of
    // SqlTextCmd stay in use and only the dialect changes.
    void SetUp() override {
        SqlTextCmd::SetUp();
        // Attaching an in-memory database under the schema name sys lets the unchanged name
        // sys.parameters resolve in SQLite.
        exec("attach database ':memory:' as sys");
        exec(
            "create table sys.parameters (object_id int, name text, user_type_id int, "
            "is_output int, parameter_id int)");
        // Declared out of order: the description is ordered by parameter_id.
        exec(
            "insert into sys.parameters values (7, '@p_at', 61, 0, 4), (7, '@p_name', 231, 0, "
            "1), (7, '@p_value', 56, 0, 2), (7, '@p_total', 106, 1, 3), (8, '@other', 56, 0, "
            "1)");
        // The QSQLITE driver's handle QVariant holds the sqlite3* pointer; the cast reads it out,
        // so functions can be added to this very connection.
        const QVariant h = db_.database().driver()->handle();
        ASSERT_TRUE(h.isValid());
        sqlite3* handle = *static_cast<sqlite3* const*>(h.data());
        // type_name() and object_id() are registered as one-argument scalar functions, so the SQL
        // Server statements can run here.
        ASSERT_EQ(sqlite3_create_function_v2(handle, "type_name", 1, SQLITE_UTF8, nullptr,
                                             &typeName, nullptr, nullptr, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_create_function_v2(handle, "object_id", 1, SQLITE_UTF8, nullptr,
                                             &objectId, nullptr, nullptr, nullptr),
                  SQLITE_OK);
        env_.dialect = SqlDialect::MsSql;
    }
    // SQL Server's system type ids of the types used here.
    static void typeName(sqlite3_context* c, int, sqlite3_value** v) {
        // Any type id not listed below yields sql_variant.
        const char* name = "sql_variant";
        switch (sqlite3_value_int(v[0])) {
            case 56:
                name = "int";
                break;
            case 61:
                name = "datetime";
                break;
            case 106:
                name = "decimal";
                break;
            case 231:
                name = "nvarchar";
                break;
        }
        // SQLITE_TRANSIENT makes SQLite copy the name before the call returns.
        sqlite3_result_text(c, name, -1, SQLITE_TRANSIENT);
    }
    static void objectId(sqlite3_context* c, int, sqlite3_value** v) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
        // Only the two bracketed names resolve; every other name gives NULL, which is what makes
        // loading [dbo].[nosuch] throw.
        if (text && qstrcmp(text, "[dbo].[p_meter]") == 0)
            sqlite3_result_int(c, 7);
        else if (text && qstrcmp(text, "[dbo].[p_bare]") == 0)
            sqlite3_result_int(c, 9);  // a procedure without parameters
        else
            sqlite3_result_null(c);
    }
};

TEST_F(SqlServerProcFake, ParametersKeepTheirTypesAndDirections) {
    QString quoted;
    // The device's dbo.p_meter is quoted to [dbo].[p_meter], the name that objectId() resolves.
    ASSERT_TRUE(SqlQuoteName(SqlDialect::MsSql, QStringLiteral("dbo.p_meter"), quoted));
    const SqlProcInfo proc = SqlLoadProc(env_, quoted);
    struct Want {
        const char* name;
        SqlParamKind kind;
        bool output;
    };
    const Want want[] = {{"@p_name", SqlParamKind::String, false},
                         {"@p_value", SqlParamKind::Integer, false},
                         {"@p_total", SqlParamKind::Exact, true},
                         {"@p_at", SqlParamKind::DateTime, false}};
    // Parameters come back ordered by parameter_id from 1 to 4, not in insert order; nvarchar,
    // int, decimal and datetime map to String, Integer, Exact and DateTime, and is_output=1 marks
    // @p_total.
    ASSERT_EQ(proc.params.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(proc.params[i].name, QString::fromLatin1(want[i].name));
        EXPECT_EQ(proc.params[i].kind, want[i].kind) << want[i].name;
        EXPECT_EQ(proc.params[i].output, want[i].output) << want[i].name;
    }
    EXPECT_TRUE(proc.hasReturnValue);
    // The return value adds a leading "? =" to the ODBC call escape, followed by one marker for
    // each of the four parameters.
    EXPECT_EQ(SqlProcCallStatements(SqlDialect::MsSql, proc),
              QStringList{QStringLiteral("{? = call [dbo].[p_meter](?, ?, ?, ?)}")});
    EXPECT_THROW(SqlLoadProc(env_, QStringLiteral("[dbo].[nosuch]")), platform::DbError);

    // The device's items: names without "@", values checked by the parameter's type.
    struct Case {
        QByteArray body;
        QByteArray reply;
    };
    // execres=11 marks a value that its parameter's type refuses; execres=10 marks a name the
    // procedure does not have, with or without @, or a procedure with nothing to pass. Both are 11
    // bytes, hence len=00012.
    const Case cases[] = {
        {"&&sqlcmd=execproc;procname=dbo.p_meter;p_value=12x",
         "sqlgw;0123456789abcdef;po;len=00012;execres=11;"},
        {"&&sqlcmd=execproc;procname=dbo.p_meter;p_at=yesterday",
         "sqlgw;0123456789abcdef;po;len=00012;execres=11;"},
        {"&&sqlcmd=execproc;procname=dbo.p_meter;p_total=1.5.5",
         "sqlgw;0123456789abcdef;po;len=00012;execres=11;"},
        {"&&sqlcmd=execproc;procname=dbo.p_meter;p_none=1",
         "sqlgw;0123456789abcdef;po;len=00012;execres=10;"},
        {"&&sqlcmd=execproc;procname=dbo.p_meter;@p_value=1",
         "sqlgw;0123456789abcdef;po;len=00012;execres=10;"},
        // Only its return value: not run.
        {"&&sqlcmd=execproc;procname=dbo.p_bare",
         "sqlgw;0123456789abcdef;po;len=00012;execres=10;"},
        // Every value fits: the call itself is what SQLite cannot run.
        {"&&sqlcmd=execproc;procname=dbo.p_meter;p_name=" + gbk("表") +
             ";p_value=3;p_total=12345678901234.5678;p_at=2024-01-02 03:04:05",
         "sqlgw;0123456789abcdef;po;len=00011;execres=1;"},
    };
    for (const Case& c : cases) EXPECT_EQ(only(run(c.body)), c.reply) << c.body.constData();
}

// In each dialect every part of a dotted name is checked and wrapped: brackets for MSSQL with up
// to three parts, backticks for MySQL and double quotes for SQLite. Parts already in the dialect's
// quotes, or in double quotes for MSSQL, are rewrapped, while other quote styles, ';', '--', empty
// names and empty parts are refused.
TEST(SqlCmdDialect, NamesAreCheckedAndQuoted) {
    struct Case {
        SqlDialect d;
        const char* in;
        const char* out;  // nullptr: refused
    };
    const Case cases[] = {
        {SqlDialect::MsSql, "devdata", "[devdata]"},
        {SqlDialect::MsSql, "dbo.devdata", "[dbo].[devdata]"},
        {SqlDialect::MsSql, "[dbo].[dev_2]", "[dbo].[dev_2]"},
        {SqlDialect::MsSql, "\"t\"", "[t]"},
        {SqlDialect::MsSql, "db.dbo.t", "[db].[dbo].[t]"},
        {SqlDialect::MsSql, "a.b.c.d", nullptr},
        {SqlDialect::MsSql, "`t`", nullptr},
        {SqlDialect::MsSql, "[t]]; drop table x --]", nullptr},
        {SqlDialect::MsSql, "t; drop table x", nullptr},
        {SqlDialect::MySql, "设备数据", "`设备数据`"},
        {SqlDialect::MySql, "`t`", "`t`"},
        {SqlDialect::MySql, "[t]", nullptr},
        {SqlDialect::MySql, "t`", nullptr},
        {SqlDialect::MySql, "t--", nullptr},
        {SqlDialect::MySql, "", nullptr},
        {SqlDialect::MySql, "a..b", nullptr},
        {SqlDialect::Sqlite, "main.t", "\"main\".\"t\""},
        {SqlDialect::Sqlite, "t'", nullptr},
    };
    for (const Case& c : cases) {
        QString q;
        const bool ok = SqlQuoteName(c.d, QString::fromUtf8(c.in), q);
        EXPECT_EQ(ok, c.out != nullptr) << c.in;
        // The quoted text is compared only for names that the case expects to be accepted.
        if (ok && c.out) {
            EXPECT_EQ(q, QString::fromUtf8(c.out)) << c.in;
        }
    }
    // Column quoting doubles the closing quote character instead of refusing it: a]b becomes
    // [a]]b].
    EXPECT_EQ(SqlQuoteColumn(SqlDialect::MsSql, QStringLiteral("a]b")), QStringLiteral("[a]]b]"));
    EXPECT_EQ(SqlQuoteColumn(SqlDialect::MySql, QStringLiteral("a`b")), QStringLiteral("`a``b`"));
}

// Each discovery statement reads at most one row of the quoted table, in the dialect's own syntax.
TEST(SqlCmdDialect, DiscoveryStatements) {
    EXPECT_EQ(SqlDiscoveryStatement(SqlDialect::MsSql, QStringLiteral("[t]")),
              QStringLiteral("select top 1 * from [t]"));
    EXPECT_EQ(SqlDiscoveryStatement(SqlDialect::MySql, QStringLiteral("`t`")),
              QStringLiteral("select * from `t` limit 0,1"));
}

// MSSQL parameter names get an @. MySQL passes values through session variables @qrn_p0 and
// @qrn_p1, set from the binds :v0 and :v1 in a statement before the call. SQLite gets no call
// statements.
TEST(SqlCmdDialect, ProcedureNamesAndCalls) {
    EXPECT_EQ(SqlProcParamName(SqlDialect::MsSql, QStringLiteral("temp")), QStringLiteral("@temp"));
    EXPECT_EQ(SqlProcParamName(SqlDialect::MySql, QStringLiteral("temp")), QStringLiteral("temp"));
    SqlProcInfo p;
    p.quotedName = QStringLiteral("[dbo].[p_log]");
    p.params = {{QStringLiteral("@a"), SqlParamKind::Integer, false},
                {QStringLiteral("@b"), SqlParamKind::String, true}};
    p.hasReturnValue = true;
    EXPECT_EQ(SqlProcCallStatements(SqlDialect::MsSql, p),
              QStringList{QStringLiteral("{? = call [dbo].[p_log](?, ?)}")});
    p.quotedName = QStringLiteral("`p_log`");
    EXPECT_EQ(SqlProcCallStatements(SqlDialect::MySql, p),
              (QStringList{QStringLiteral("set @qrn_p0 = :v0, @qrn_p1 = :v1"),
                           QStringLiteral("call `p_log`(@qrn_p0, @qrn_p1)")}));
    EXPECT_TRUE(
        SqlProcParamsStatement(SqlDialect::MsSql).contains(QLatin1String("sys.parameters")));
    EXPECT_TRUE(SqlProcCallStatements(SqlDialect::Sqlite, p).isEmpty());
}

// Accepted input comes back without a trailing ';', whitespace or trailing -- comment, and a
// trailing newline after a # comment is dropped. A ';' inside quotes, brackets or a block comment
// does not count, and a second statement, even after an empty one, is refused.
TEST(SqlCmdDialect, OneStatement) {
    struct Case {
        SqlDialect d;
        const char* in;
        const char* out;  // nullptr: refused
    };
    const Case cases[] = {
        {SqlDialect::MySql, "select 1", "select 1"},
        {SqlDialect::MySql, "select 1 ;  ", "select 1"},
        {SqlDialect::MySql, "select 1; -- done", "select 1"},
        {SqlDialect::MySql, "select 'a;b'", "select 'a;b'"},
        {SqlDialect::MySql, "select 1; select 2", nullptr},
        {SqlDialect::MySql, "select 'a\\'; drop table t; -- '", nullptr},  // either reading
        {SqlDialect::MySql, "select 1 # ; drop\n", "select 1 # ; drop"},
        {SqlDialect::MySql, "select 1;;drop table t", nullptr},
        {SqlDialect::MsSql, "select [a;b] from t", "select [a;b] from t"},
        {SqlDialect::MsSql, "select 1; exec xp_cmdshell 'x'", nullptr},
        {SqlDialect::MsSql, "select 1 /* ; */", "select 1 /* ; */"},
        {SqlDialect::Sqlite, "select \"a;\"", "select \"a;\""},
    };
    for (const Case& c : cases) {
        QString one;
        const bool ok = SqlOneStatement(c.d, QString::fromUtf8(c.in), one);
        EXPECT_EQ(ok, c.out != nullptr) << c.in;
        if (ok && c.out) {
            EXPECT_EQ(one, QString::fromUtf8(c.out)) << c.in;
        }
    }
}

// SqlNumberValue accepts plain decimal text only, integers as LongLong and fractions as double;
// hex, infinities, commas and spaces are refused.
TEST(SqlCmdDialect, NumberAndParameterValues) {
    QVariant v;
    EXPECT_TRUE(SqlNumberValue(QStringLiteral("42"), v));
    EXPECT_EQ(v.metaType().id(), QMetaType::LongLong);
    EXPECT_TRUE(SqlNumberValue(QStringLiteral("-1.25"), v));
    EXPECT_DOUBLE_EQ(v.toDouble(), -1.25);
    for (const char* bad : {"12a", "", "1,5", "inf", "nan", "0x10", "1 2"})
        EXPECT_FALSE(SqlNumberValue(QString::fromUtf8(bad), v)) << bad;

    EXPECT_TRUE(SqlProcValue(SqlParamKind::Integer, QStringLiteral("7"), false, v));
    EXPECT_FALSE(SqlProcValue(SqlParamKind::Integer, QStringLiteral("7.5"), false, v));
    // SqlProcValue takes "null" only when its flag is true; v.toInt() then reads 0.
    EXPECT_FALSE(SqlProcValue(SqlParamKind::Integer, QStringLiteral("null"), false, v));
    EXPECT_TRUE(SqlProcValue(SqlParamKind::Integer, QStringLiteral("null"), true, v));
    EXPECT_EQ(v.toInt(), 0);
    EXPECT_TRUE(
        SqlProcValue(SqlParamKind::DateTime, QStringLiteral("2024-03-05 06:07:08.009"), false, v));
    EXPECT_EQ(v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
              QStringLiteral("2024-03-05 06:07:08.009"));
    EXPECT_FALSE(SqlProcValue(SqlParamKind::DateTime, QStringLiteral("05/03/2024"), false, v));
    EXPECT_TRUE(SqlProcValue(SqlParamKind::String, QStringLiteral("x'y"), false, v));
    EXPECT_EQ(v.toString(), QStringLiteral("x'y"));
}

}  // namespace
