// The text and JSON commands against a real MariaDB server through the MySQL driver: column
// kinds, Chinese and quoted values, stored procedures with IN and OUT parameters.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include "gateways/sql/sqlgatewayconfig.h"
#include "gateways/sql/sqljsoncommands.h"
#include "gateways/sql/sqltextcommands.h"
#include "platform/db/dbconnection.h"
#include "platform/db/dbquery.h"
#include "support/mariadbserver.h"

namespace {

// The device UID placed in env_.uid; every text reply frame carries it after the sqlgw prefix.
const QByteArray kUid("0123456789abcdef");

// Converts a UTF-8 literal to its GBK bytes through SqlgwEncode; text bodies and expected text
// replies are built from these bytes.
QByteArray gbk(const char* utf8) {
    return SqlgwEncode(QString::fromUtf8(utf8), "GBK");
}

class SqlCmdMySql : public ::testing::Test {
  protected:
    // Each test starts on the shared MariaDB server with cmddata and three procedures dropped and
    // recreated, so rows from one test never reach the next. A server that is not ready fails the
    // test here.
    void SetUp() override {
        testdb::MariaDbServer& server = testdb::sharedMariaDbServer();
        ASSERT_TRUE(server.ready()) << server.error().toStdString();
        SqlGatewayConfig info;
        info.sqlType = QStringLiteral("MySQL");
        info.sqlServerIp = QStringLiteral("127.0.0.1");
        info.sqlServerPort = server.port();
        info.sqluser = QLatin1String(testdb::MariaDbServer::kUser);
        info.sqlpwd = QLatin1String(testdb::MariaDbServer::kPassword);
        info.dbname = QLatin1String(testdb::MariaDbServer::kDatabase);
        db_.setSettings(DidavDbSettings(info));
        ASSERT_NO_THROW(db_.connect());
        // The MySQL type name must map to a dialect, and the executors read that dialect from
        // env_.
        ASSERT_TRUE(info.sqlType.dialect().has_value());
        env_.dialect = *info.sqlType.dialect();
        env_.db = &db_;
        env_.uid = kUid;
        env_.dataTable = QStringLiteral("cmddata");
        // Dropping first lets create succeed when a table is left from an earlier test or run.
        exec("drop table if exists cmddata");
        exec(
            "create table cmddata (id int auto_increment primary key, txt varchar(100), "
            "n int, f double, big bigint, at datetime) character set utf8mb4");
        exec("drop procedure if exists p_add");
        // p_add has IN, OUT and INOUT parameters. It inserts one row, sets p_id to that row's id
        // and returns p_cnt plus one, counting a null p_cnt as 0.
        exec(
            "create procedure p_add(in p_txt varchar(100), in p_n int, out p_id int, "
            "inout p_cnt int) begin insert into cmddata (txt, n) values (p_txt, p_n); "
            "set p_id = last_insert_id(); set p_cnt = coalesce(p_cnt, 0) + 1; end");
        exec("drop procedure if exists p_bare");
        // p_bare takes no parameters; the tests check that both procedure commands refuse it.
        exec("create procedure p_bare() begin insert into cmddata (txt) values ('bare'); end");
        exec("drop procedure if exists p_rows");
        // p_rows answers with a result set rather than OUT values, which is what execproc_res
        // reads.
        exec(
            "create procedure p_rows(in p_min int) begin select id, txt, f from cmddata "
            "where n >= p_min order by id; end");
    }
    void TearDown() override { db_.disconnect(); }

    // Runs setup SQL directly through QSqlQuery, outside the code under test. A failure stops the
    // test and prints the statement and the server's error.
    void exec(const char* sql) {
        QSqlQuery q(db_.database());
        ASSERT_TRUE(q.exec(QString::fromUtf8(sql))) << sql << q.lastError().text().toStdString();
    }
    // Reads the first column of the first row through platform::DbQuery. An empty result gives a
    // null QVariant, which is how tests see that a column was left NULL.
    QVariant scalar(const char* sql) {
        platform::DbQuery q(&db_);
        q.setSql(QString::fromUtf8(sql));
        q.exec();
        return q.rowCount() > 0 ? q.row(0).value(0) : QVariant();
    }
    // Splits the body into items and runs them as one text command with the fixture's env_.
    SqlCmdOutcome text(const QByteArray& body) {
        return RunSqlTextCommand(SqlgwBodyItems(body), env_);
    }
    static QByteArray only(const SqlCmdOutcome& o) {
        // Returns the single reply frame. For zero or several replies it returns the marker
        // <count>, so a wrong number of replies fails the comparison instead of indexing out of
        // range.
        return o.replies.size() == 1 ? o.replies[0].frame : QByteArray("<count>");
    }
    // Runs a JSON command and decodes the JSON payload of each reply frame, keeping reply order.
    // Every frame must parse as Ok.
    QStringList json(const char* utf8Json) {
        const SqlCmdOutcome o = RunSqlJsonCommand(SqlgwEncode(QString::fromUtf8(utf8Json)), env_);
        QStringList out;
        for (const SqlCmdReply& r : o.replies) {
            QByteArray j;
            qsizetype used = 0;
            EXPECT_EQ(SqlgwParseJsonReply(r.frame, j, used), SqlgwParse::Ok);
            out << SqlgwDecode(j);
        }
        return out;
    }

    platform::DbConnection db_;
    SqlCmdEnv env_;
};

// A value holding a quote, a backslash, a double quote and a comment marker must still be stored
// exactly. Each column kind gets its parsed value, and the datetime text arrives as that date and
// time.
TEST_F(SqlCmdMySql, TextInsertKindsAndValues) {
    const QByteArray value = gbk("中文 it's a \\ back'slash\" --");
    // An unclosed quote runs to the end of the body: the quoted value comes last.
    const SqlCmdOutcome o =
        text("&&sqlcmd=insert;devid=d;n=-7;f=3.25;at=2024-01-02 03:04:05;big=99;TXT=" + value);
    // The ok reply has the sqlgw;<uid>;ok; shape, with no length field.
    EXPECT_EQ(only(o), QByteArray("sqlgw;0123456789abcdef;ok;"));
    EXPECT_EQ(o.result, 5);
    EXPECT_EQ(scalar("select txt from cmddata").toString(),
              QStringLiteral("中文 it's a \\ back'slash\" --"));
    EXPECT_EQ(scalar("select n from cmddata").toInt(), -7);
    EXPECT_DOUBLE_EQ(scalar("select f from cmddata").toDouble(), 3.25);
    EXPECT_EQ(scalar("select date_format(at, '%Y%m%d%H%i%s') from cmddata").toString(),
              QStringLiteral("20240102030405"));
    // A large-integer column is not tabled: left out.
    EXPECT_TRUE(scalar("select big from cmddata").isNull());

    // A value that does not parse for the int column (1x) gives e2 and inserts nothing; the count
    // stays at the first insert's one row.
    EXPECT_EQ(only(text("&&sqlcmd=insert;n=1x")), QByteArray("sqlgw;0123456789abcdef;e2;"));
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 1);
}

TEST_F(SqlCmdMySql, TextUpdateSelectAndExecSql) {
    // Two seed rows, so the update's condition has to pick only the n=2 row.
    exec("insert into cmddata (txt, n, f) values ('a', 1, 1.5), ('b', 2, 2)");
    // updatewhere carries its own leading where. The GBK value with a quote is stored unchanged.
    EXPECT_EQ(only(text("&&sqlcmd=update;updatetable=cmddata;updatewhere= where n=2;txt=" +
                        gbk("更新'后"))),
              QByteArray("sqlgw;0123456789abcdef;ok;"));
    EXPECT_EQ(scalar("select txt from cmddata where n=2").toString(), QStringLiteral("更新'后"));

    // A select answers so, then a five-digit len, then name=value; pairs. len is one more than the
    // bytes after it: txt= (4), the 7 GBK bytes, ; and f=2.00; (7) make 19, so len=00020. The
    // double 2 is written as 2.00.
    const SqlCmdOutcome s = text("&&sqlcmd=select;command=select txt, f from cmddata where n=2");
    EXPECT_EQ(only(s), "sqlgw;0123456789abcdef;so;len=00020;txt=" + gbk("更新'后") + ";f=2.00;");

    // execsql answers qo with execres=0 on success; the delete leaves one row.
    EXPECT_EQ(only(text("&&sqlcmd=execsql;command=delete from cmddata where n=1")),
              QByteArray("sqlgw;0123456789abcdef;qo;len=00011;execres=0;"));
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 1);
    // A quoted second statement does not run: the driver prepares one statement only.
    EXPECT_EQ(only(text("&&sqlcmd=execsql;command=\"delete from cmddata; drop table cmddata\"")),
              QByteArray("sqlgw;0123456789abcdef;qo;len=00011;execres=1;"));
    // The count is unchanged, which together with execres=1 shows the quoted text failed as a
    // whole and nothing was deleted.
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 1);
}

TEST_F(SqlCmdMySql, TextProcedures) {
    // IN values bound, OUT and INOUT parameters filled by the server; no return value.
    SqlCmdOutcome o =
        text("&&sqlcmd=execproc;procname=p_add;p_n=4;p_cnt=1;p_txt=" + gbk("过程'值\\"));
    // execproc answers po with execres=0 in a plain frame. The outcome also carries a log text.
    EXPECT_EQ(only(o), QByteArray("sqlgw;0123456789abcdef;po;len=00011;execres=0;"));
    EXPECT_TRUE(o.replies[0].plain);
    EXPECT_EQ(o.log, QStringLiteral("存储过程命令成功"));
    // The GBK value with a quote and a backslash reached p_txt intact.
    EXPECT_EQ(scalar("select txt from cmddata where n=4").toString(), QStringLiteral("过程'值\\"));

    // execproc_res returns only the row with n>=4. Its f is null and is left out of the reply.
    // id=1; (5), txt= with 8 GBK bytes and ; (13) and execres=0; (10) make 28, so len=00029.
    o = text("&&sqlcmd=execproc_res;procname=p_rows;p_min=4");
    EXPECT_EQ(only(o),
              "sqlgw;0123456789abcdef;po;len=00029;id=1;txt=" + gbk("过程'值\\") + ";execres=0;")
        << SqlgwDecode(only(o)).toStdString();

    struct Case {
        QByteArray body;
        QByteArray reply;
    };
    // Each case must fail with a negative result. An unknown parameter, an @-prefixed name or a
    // parameterless procedure gives execres=10, a value that does not fit its type gives 11 and an
    // unknown procedure gives 1. A procname that is not a bare name, or no procname at all, gives
    // e1 with no po frame.
    const Case cases[] = {
        {"&&sqlcmd=execproc;procname=p_add;nosuch=1",
         "sqlgw;0123456789abcdef;po;len=00012;execres=10;"},
        {"&&sqlcmd=execproc;procname=p_add;@p_n=1",
         "sqlgw;0123456789abcdef;po;len=00012;execres=10;"},
        {"&&sqlcmd=execproc;procname=p_add;p_n=abc",
         "sqlgw;0123456789abcdef;po;len=00012;execres=11;"},
        {"&&sqlcmd=execproc;procname=no_such_proc",
         "sqlgw;0123456789abcdef;po;len=00011;execres=1;"},
        {"&&sqlcmd=execproc;procname=p_add() --", "sqlgw;0123456789abcdef;e1;"},
        {"&&sqlcmd=execproc;p_n=1", "sqlgw;0123456789abcdef;e1;"},
        // A procedure without parameters is not run.
        {"&&sqlcmd=execproc;procname=p_bare", "sqlgw;0123456789abcdef;po;len=00012;execres=10;"},
        {"&&sqlcmd=execproc_res;procname=p_bare",
         "sqlgw;0123456789abcdef;po;len=00012;execres=10;"},
    };
    for (const Case& c : cases) {
        const SqlCmdOutcome r = text(c.body);
        EXPECT_EQ(only(r), c.reply) << c.body.constData();
        EXPECT_LT(r.result, 0);
    }
    // Still only the row p_add inserted: no failing case wrote, and p_bare never ran.
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 1);
}

// JSON replies use the request's uid, not env_.uid, and lower-case it. A JSON null stores SQL
// NULL, and a numeric string fills the double column.
TEST_F(SqlCmdMySql, JsonCommands) {
    const QString ok = QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"ok"})");
    EXPECT_EQ(json(R"({"uid":"ABCDEF0123456789","sqlcmd":"insert","sqldata":)"
                   R"({"txt":"中文 \" ' \\ ;","n":null,"f":"1.5"}})"),
              QStringList{ok});
    EXPECT_EQ(scalar("select txt from cmddata").toString(), QStringLiteral("中文 \" ' \\ ;"));
    EXPECT_TRUE(scalar("select n from cmddata").isNull());

    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"execproc","procname":"p_add",)"
                   R"("sqldata":{"p_txt":"j","p_n":null}})"),
              QStringList{ok});
    EXPECT_EQ(scalar("select n from cmddata where txt='j'").toInt(), 0);  // null counts as 0

    // The first row's n is null: only the procedure's row qualifies; f null is left out.
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"execproc_res","procname":"p_rows",)"
                   R"("sqldata":{"p_min":0},"recordlimt":5})"),
              QStringList{QStringLiteral(
                  R"({"uid":"abcdef0123456789","exeres":"ok","dataset":[{"id":"2","txt":"j"}]})")});
    // No row reaches p_min 100, so the reply is nr with an empty dataset rather than ok.
    EXPECT_EQ(
        json(R"({"uid":"abcdef0123456789","sqlcmd":"execproc_res","procname":"p_rows",)"
             R"("sqldata":{"p_min":100}})"),
        QStringList{QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"nr","dataset":[]})")});
    // An unknown parameter name in JSON gives the single code e1, where the text command gave po
    // with execres=10.
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"execproc","procname":"p_add",)"
                   R"("sqldata":{"nosuch":1}})"),
              QStringList{QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"e1"})")});
    // Both procedure commands refuse p_bare with e1; the count that follows confirms it never
    // inserted its row.
    for (const char* cmd : {"execproc", "execproc_res"})
        EXPECT_EQ(json((QByteArray(R"({"uid":"abcdef0123456789","sqlcmd":")") + cmd +
                        R"(","procname":"p_bare","sqldata":{}})")
                           .constData()),
                  QStringList{QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"e1"})")})
            << cmd;
    EXPECT_EQ(scalar("select count(*) from cmddata where txt='bare'").toInt(), 0);
    // A value that cannot convert for p_n gives e3.
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"execproc","procname":"p_add",)"
                   R"("sqldata":{"p_n":"x"}})"),
              QStringList{QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"e3"})")});
    // Multi-statement text is refused before the driver sees it.
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"execsql",)"
                   R"("sqldata":"delete from cmddata; drop table cmddata"})"),
              (QStringList{QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"2"})"),
                           QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"e3"})")}));
    // Two rows: the JSON insert and the p_add call. The refused execsql deleted nothing.
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 2);
}

}  // namespace

// A connection's learnt columns and prepared inserts: repeated inserts land once each, a
// column added while the device is connected is learnt anew, and one dropped fails the
// insert that meets it and is forgotten with everything learnt.
TEST_F(SqlCmdMySql, ACachedInsertFollowsTheTable) {
    // Setting env_.cache turns on the learnt columns and prepared inserts for this test.
    SqlStatementCache cache;
    env_.cache = &cache;
    // Three identical text inserts and one JSON insert all succeed, and the count of four shows
    // each landed exactly once.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(only(text("&&sqlcmd=insert;txt=" + gbk("重复") + ";n=1")),
                  QByteArray("sqlgw;0123456789abcdef;ok;"));
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"insert","sqldata":{"n":"2"}})"),
              QStringList{QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"ok"})")});
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 4);

    // The column is added outside the gateway, and the next insert that names it still succeeds.
    exec("alter table cmddata add column extra varchar(10)");
    EXPECT_EQ(only(text("&&sqlcmd=insert;n=3;extra=new")),
              QByteArray("sqlgw;0123456789abcdef;ok;"));
    EXPECT_EQ(scalar("select extra from cmddata where n=3").toString(), QStringLiteral("new"));
    // An unknown column still gives e1 while the cache is in use.
    EXPECT_EQ(only(text("&&sqlcmd=insert;n=4;nosuch=x")), QByteArray("sqlgw;0123456789abcdef;e1;"));

    exec("alter table cmddata drop column extra");
    EXPECT_EQ(only(text("&&sqlcmd=insert;n=5;extra=gone")),
              QByteArray("sqlgw;0123456789abcdef;e0;"));  // met by the statement itself
    EXPECT_EQ(only(text("&&sqlcmd=insert;n=6;extra=gone")),
              QByteArray("sqlgw;0123456789abcdef;e1;"));  // learnt anew
    // After the failure a plain insert works again. Six rows result: four from the start, then n=3
    // and n=7.
    EXPECT_EQ(only(text("&&sqlcmd=insert;n=7")), QByteArray("sqlgw;0123456789abcdef;ok;"));
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 6);
    // The cache is cleared and env_.cache reset to nullptr before the local cache goes out of
    // scope, so env_ keeps no dangling pointer.
    cache.clear();
    env_.cache = nullptr;
}

namespace {

// Exact numbers both ways: DECIMAL values reach the table digit for digit and come back as
// the text the server stores; DOUBLE keeps its two-decimal reply. Every command that writes
// or reads values, text and JSON.
class SqlCmdMySqlDecimals : public SqlCmdMySql {
  protected:
    // Runs the base SetUp, then points the data table at dectab. It holds two DECIMAL columns of
    // different scale and a DOUBLE.
    void SetUp() override {
        SqlCmdMySql::SetUp();
        env_.dataTable = QStringLiteral("dectab");
        exec("drop table if exists dectab");
        exec(
            "create table dectab (id int auto_increment primary key, d20 decimal(20,4), "
            "d10 decimal(10,3), dbl double)");
        exec("drop procedure if exists p_dec");
        // p_dec inserts its three IN values and selects back the row it inserted, so execproc_res
        // shows what the server stored.
        exec(
            "create procedure p_dec(in p_d20 decimal(20,4), in p_d10 decimal(10,3), in p_dbl "
            "double) begin insert into dectab (d20, d10, dbl) values (p_d20, p_d10, p_dbl); "
            "select d20, d10, dbl from dectab where id = last_insert_id(); end");
    }
    // The stored values as the server writes them.
    QString stored(int id) {
        platform::DbQuery q(&db_);
        // cast as char gives the server's own text for each column, coalesce turns NULL into
        // empty, and concat_ws joins them with |. A row with a null d10 therefore reads like
        // -0.0001||1000.
        q.setSql(QStringLiteral(
            "select concat_ws('|', coalesce(cast(d20 as char), ''), coalesce(cast(d10 as char), "
            "''), coalesce(cast(dbl as char), '')) "
            "from dectab where id = :id"));
        q.setParam(QStringLiteral("id"), id);
        q.exec();
        // An id with no row gives an empty string.
        return q.rowCount() > 0 ? q.row(0).value(0).toString() : QString();
    }
    // Wraps a dataset body in the ok JSON reply for the fixed uid.
    QString jsonOk(const char* dataset) {
        return QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"ok","dataset":[%1]})")
            .arg(QString::fromUtf8(dataset));
    }
};

TEST_F(SqlCmdMySqlDecimals, TextCommandsWriteAndReadExactly) {
    const QByteArray okReply("sqlgw;0123456789abcdef;ok;");
    // All 20 digits of d20 reach the column unchanged, and the DOUBLE is stored as 3.14159.
    EXPECT_EQ(only(text("&&sqlcmd=insert;d20=1234567890123456.7891;d10=1.234;dbl=3.14159")),
              okReply);
    EXPECT_EQ(stored(1), QStringLiteral("1234567890123456.7891|1.234|3.14159"));
    EXPECT_EQ(only(text("&&sqlcmd=update;updatetable=dectab;updatewhere= where id=1;"
                        "d20=-9999999999999999.9999;d10=0.001")),
              okReply);
    EXPECT_EQ(stored(1), QStringLiteral("-9999999999999999.9999|0.001|3.14159"));
    // Digits a column cannot hold are refused by the server, not rounded on the way.
    EXPECT_EQ(only(text("&&sqlcmd=insert;d10=12345678.5")),
              QByteArray("sqlgw;0123456789abcdef;e0;"));
    // A non-numeric value for a decimal column gives e2, as it does for an int column.
    EXPECT_EQ(only(text("&&sqlcmd=insert;d10=1.2x")), QByteArray("sqlgw;0123456789abcdef;e2;"));

    const QByteArray row = "d20=-9999999999999999.9999;d10=0.001;dbl=3.14;";
    // select returns DECIMAL text as stored, while the double is cut to two decimals, so 3.14159
    // shows as 3.14. The row is 46 bytes, hence len=00047.
    EXPECT_EQ(only(text("&&sqlcmd=select;command=select d20, d10, dbl from dectab where id=1")),
              "sqlgw;0123456789abcdef;so;len=00047;" + row);
    // execsql_res sends the same row plus execres=0; (10 bytes): 56 bytes, len=00057.
    EXPECT_EQ(
        only(text("&&sqlcmd=execsql_res;command=select d20, d10, dbl from dectab where id=1")),
        "sqlgw;0123456789abcdef;qo;len=00057;" + row + "execres=0;");

    // execproc binds each IN value, and stored(2) shows the full precision reached the row.
    EXPECT_EQ(only(text("&&sqlcmd=execproc;procname=p_dec;p_d20=1111111111111111.1111;"
                        "p_d10=9999999.999;p_dbl=0.125")),
              QByteArray("sqlgw;0123456789abcdef;po;len=00011;execres=0;"));
    EXPECT_EQ(stored(2), QStringLiteral("1111111111111111.1111|9999999.999|0.125"));
    // The result set pads decimals to the column scale (-0.5 as -0.500) and writes the double 2 as
    // 2.00. 11 + 11 + 9 + 10 bytes make 41, so len=00042.
    EXPECT_EQ(SqlgwDecode(only(text("&&sqlcmd=execproc_res;procname=p_dec;p_d20=0.0001;p_d10=-0.5;"
                                    "p_dbl=2")))
                  .toStdString(),
              std::string("sqlgw;0123456789abcdef;po;len=00042;d20=0.0001;d10=-0.500;dbl=2.00;"
                          "execres=0;"));
}

TEST_F(SqlCmdMySqlDecimals, JsonCommandsWriteAndReadExactly) {
    const QStringList ok{QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"ok"})")};
    // A JSON number keeps the digits the device wrote, as a string does.
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"insert","sqldata":)"
                   R"({"d20":1234567890123456.7891,"d10":"1.234","dbl":3.14159}})"),
              ok);
    // The unquoted 20-digit JSON number kept every digit, which a double could not hold.
    EXPECT_EQ(stored(1), QStringLiteral("1234567890123456.7891|1.234|3.14159"));
    // inserttotable names its table in the request. A null decimal is stored as NULL, and 1e3 is
    // stored in the double as 1000.
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"inserttotable","tablename":"dectab",)"
                   R"("sqldata":{"d20":"-0.0001","d10":null,"dbl":"1e3"}})"),
              ok);
    EXPECT_EQ(stored(2), QStringLiteral("-0.0001||1000"));
    // update takes its condition from wherecond; the trailing zero of 9876543210987654.3210
    // survives.
    EXPECT_EQ(
        json(R"({"uid":"abcdef0123456789","sqlcmd":"update","updatetable":"dectab",)"
             R"("wherecond":"where id=2","sqldata":{"d10":7.125,"d20":9876543210987654.3210}})"),
        ok);
    EXPECT_EQ(stored(2), QStringLiteral("9876543210987654.3210|7.125|1000"));

    // Dataset values in JSON are all strings. The double keeps the two-decimal form, so 1000
    // becomes 1000.00.
    EXPECT_EQ(
        json(R"({"uid":"abcdef0123456789","sqlcmd":"execsql_res","recordlimt":5,)"
             R"("sqldata":"select d20, d10, dbl from dectab order by id"})"),
        QStringList{jsonOk(R"({"d20":"1234567890123456.7891","d10":"1.234","dbl":"3.14"},)"
                           R"({"d20":"9876543210987654.3210","d10":"7.125","dbl":"1000.00"})")});
    // Here a null p_dbl reaches the row as 0, not NULL, unlike a null in a JSON insert.
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"execproc","procname":"p_dec",)"
                   R"("sqldata":{"p_d20":"5555555555555555.5555","p_d10":0.333,"p_dbl":null}})"),
              ok);
    EXPECT_EQ(stored(3), QStringLiteral("5555555555555555.5555|0.333|0"));
    // p_dec's select comes back padded to each column's scale: 1.5 as 1.5000, 2.25 as 2.250, 0.5
    // as 0.50.
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"execproc_res","procname":"p_dec",)"
                   R"("sqldata":{"p_d20":1.5,"p_d10":"2.25","p_dbl":0.5}})"),
              QStringList{jsonOk(R"({"d20":"1.5000","d10":"2.250","dbl":"0.50"})")});
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when it cannot be read.
qint64 statusBytes(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Starts the peak of resident memory afresh from now (kernel 4.0 and later).
void resetPeakResident() {
    // Writing 5 to clear_refs resets VmHWM to the current resident size. A file that cannot be
    // opened is ignored.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// A statement that yields a million rows (made by the server, nothing stored) costs the
// gateway the rows it answers with, not the rows the statement could give.
TEST_F(SqlCmdMySql, AMillionRowSelectReadsOnlyTheRowsItAnswersWith) {
    // seq_1_to_1000000 is a MariaDB sequence-engine table, so its rows are generated when read.
    const char* big = "select seq, repeat('x', 100) as pad from seq_1_to_1000000";
    {
        QSqlQuery probe(db_.database());
        // Without that engine the test is skipped, not failed.
        if (!probe.exec(QStringLiteral("select count(*) from seq_1_to_3")))
            GTEST_SKIP() << "no sequence engine: " << probe.lastError().text().toStdString();
    }
    // Warm up on a small result: the first statements allocate what every later one reuses.
    text("&&sqlcmd=select;command=select seq, repeat('x', 100) as pad from seq_1_to_3");
    // The baseline is taken after the warm-up and just before the peak is reset, so growth is
    // measured from this point.
    const qint64 before = statusBytes("VmRSS");
    ASSERT_GT(before, 0);
    resetPeakResident();
    // Each command runs twice. select answers with the first row only (6 + 105 bytes, len=00112),
    // execsql_res is checked by its head, execsql only runs the statement, and the JSON query is
    // capped at 3 rows by recordlimt.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(only(text(QByteArray("&&sqlcmd=select;command=") + big)),
                  QByteArray("sqlgw;0123456789abcdef;so;len=00112;seq=1;pad=") +
                      QByteArray(100, 'x') + ';');
        EXPECT_EQ(only(text(QByteArray("&&sqlcmd=execsql_res;command=") + big)).left(36),
                  QByteArray("sqlgw;0123456789abcdef;qo;len=00122;"));
        EXPECT_EQ(only(text(QByteArray("&&sqlcmd=execsql;command=") + big)),
                  QByteArray("sqlgw;0123456789abcdef;qo;len=00011;execres=0;"));
        const QStringList j =
            json((std::string(R"({"uid":"abcdef0123456789","sqlcmd":"execsql_res","recordlimt":3,)"
                              R"("sqldata":")") +
                  big + "\"}")
                     .c_str());
        ASSERT_EQ(j.size(), 1);
        // Three seq keys in the one reply mean exactly three rows were sent.
        EXPECT_EQ(j[0].count(QStringLiteral("\"seq\"")), 3);
    }
    // Reading the whole result takes hundreds of MB at its peak; a generous bound for
    // allocator and sanitizer noise.
    const qint64 grown = statusBytes("VmHWM") - before;
    RecordProperty("rss_growth_bytes", QByteArray::number(grown).toStdString());
    // The peak minus the baseline must stay under 48 MiB; the growth is also recorded as a test
    // property.
    EXPECT_LT(grown, 48 * 1024 * 1024) << "resident memory grew by " << grown << " bytes";
    // The session's limit is back: later statements see every row.
    EXPECT_EQ(scalar("select count(*) from (select seq from seq_1_to_50) t").toInt(), 50);
    // A raw QSqlQuery on the same connection counts all 20 fetched rows.
    QSqlQuery all(db_.database());
    ASSERT_TRUE(all.exec(QStringLiteral("select seq from seq_1_to_20")));
    int n = 0;
    while (all.next()) ++n;
    EXPECT_EQ(n, 20);
}

}  // namespace
