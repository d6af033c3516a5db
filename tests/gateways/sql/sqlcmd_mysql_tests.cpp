// The text and JSON commands against a real MariaDB server through the MySQL driver: column
// kinds, Chinese and quoted values, stored procedures with IN and OUT parameters.

#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include "gateways/sql/didavinfo.h"
#include "gateways/sql/sqlcmdjson.h"
#include "gateways/sql/sqlcmdtext.h"
#include "platform/db/dbconnection.h"
#include "platform/db/dbquery.h"
#include "support/mariadbserver.h"

namespace {

const QByteArray kUid("0123456789abcdef");

QByteArray gbk(const char* utf8) {
    return SqlgwEncode(QString::fromUtf8(utf8), "GBK");
}

class SqlCmdMySql : public ::testing::Test {
  protected:
    void SetUp() override {
        testdb::MariaDbServer& server = testdb::sharedMariaDbServer();
        ASSERT_TRUE(server.ready()) << server.error().toStdString();
        TDidav_Info info;
        info.SqlType = QStringLiteral("MySQL");
        info.SqlServerIP = QStringLiteral("127.0.0.1");
        info.SqlServerPort = server.port();
        info.sqluser = QLatin1String(testdb::MariaDbServer::kUser);
        info.sqlpwd = QLatin1String(testdb::MariaDbServer::kPassword);
        info.dbname = QLatin1String(testdb::MariaDbServer::kDatabase);
        db_.setSettings(DidavDbSettings(info));
        ASSERT_NO_THROW(db_.connect());
        ASSERT_TRUE(SqlDialectFromType(info.SqlType, env_.dialect));
        env_.db = &db_;
        env_.uid = kUid;
        env_.dataTable = QStringLiteral("cmddata");
        exec("drop table if exists cmddata");
        exec(
            "create table cmddata (id int auto_increment primary key, txt varchar(100), "
            "n int, f double, big bigint, at datetime) character set utf8mb4");
        exec("drop procedure if exists p_add");
        exec(
            "create procedure p_add(in p_txt varchar(100), in p_n int, out p_id int, "
            "inout p_cnt int) begin insert into cmddata (txt, n) values (p_txt, p_n); "
            "set p_id = last_insert_id(); set p_cnt = coalesce(p_cnt, 0) + 1; end");
        exec("drop procedure if exists p_rows");
        exec(
            "create procedure p_rows(in p_min int) begin select id, txt, f from cmddata "
            "where n >= p_min order by id; end");
    }
    void TearDown() override { db_.disconnect(); }

    void exec(const char* sql) {
        QSqlQuery q(db_.database());
        ASSERT_TRUE(q.exec(QString::fromUtf8(sql))) << sql << q.lastError().text().toStdString();
    }
    QVariant scalar(const char* sql) {
        platform::DbQuery q(&db_);
        q.setSql(QString::fromUtf8(sql));
        q.exec();
        return q.rowCount() > 0 ? q.row(0).value(0) : QVariant();
    }
    SqlCmdOutcome text(const QByteArray& body) {
        return RunSqlTextCommand(SqlgwBodyItems(body), env_);
    }
    static QByteArray only(const SqlCmdOutcome& o) {
        return o.replies.size() == 1 ? o.replies[0].frame : QByteArray("<count>");
    }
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

TEST_F(SqlCmdMySql, TextInsertKindsAndValues) {
    const QByteArray value = gbk("中文 it's a \\ back'slash\" --");
    // An unclosed quote runs to the end of the body: the quoted value comes last.
    const SqlCmdOutcome o =
        text("&&sqlcmd=insert;devid=d;n=-7;f=3.25;at=2024-01-02 03:04:05;big=99;TXT=" + value);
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

    EXPECT_EQ(only(text("&&sqlcmd=insert;n=1x")), QByteArray("sqlgw;0123456789abcdef;e2;"));
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 1);
}

TEST_F(SqlCmdMySql, TextUpdateSelectAndExecSql) {
    exec("insert into cmddata (txt, n, f) values ('a', 1, 1.5), ('b', 2, 2)");
    EXPECT_EQ(only(text("&&sqlcmd=update;updatetable=cmddata;updatewhere= where n=2;txt=" +
                        gbk("更新'后"))),
              QByteArray("sqlgw;0123456789abcdef;ok;"));
    EXPECT_EQ(scalar("select txt from cmddata where n=2").toString(), QStringLiteral("更新'后"));

    const SqlCmdOutcome s = text("&&sqlcmd=select;command=select txt, f from cmddata where n=2");
    EXPECT_EQ(only(s), "sqlgw;0123456789abcdef;so;len=00020;txt=" + gbk("更新'后") + ";f=2.00;");

    EXPECT_EQ(only(text("&&sqlcmd=execsql;command=delete from cmddata where n=1")),
              QByteArray("sqlgw;0123456789abcdef;qo;len=00011;execres=0;"));
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 1);
    // A quoted second statement does not run: the driver prepares one statement only.
    EXPECT_EQ(only(text("&&sqlcmd=execsql;command=\"delete from cmddata; drop table cmddata\"")),
              QByteArray("sqlgw;0123456789abcdef;qo;len=00011;execres=1;"));
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 1);
}

TEST_F(SqlCmdMySql, TextProcedures) {
    // IN values bound, OUT and INOUT parameters filled by the server; no return value.
    SqlCmdOutcome o =
        text("&&sqlcmd=execproc;procname=p_add;p_n=4;p_cnt=1;p_txt=" + gbk("过程'值\\"));
    EXPECT_EQ(only(o), QByteArray("sqlgw;0123456789abcdef;po;len=00011;execres=0;"));
    EXPECT_TRUE(o.replies[0].plain);
    EXPECT_EQ(o.log, QStringLiteral("存储过程命令成功"));
    EXPECT_EQ(scalar("select txt from cmddata where n=4").toString(), QStringLiteral("过程'值\\"));

    o = text("&&sqlcmd=execproc_res;procname=p_rows;p_min=4");
    EXPECT_EQ(only(o),
              "sqlgw;0123456789abcdef;po;len=00029;id=1;txt=" + gbk("过程'值\\") + ";execres=0;")
        << SqlgwDecode(only(o)).toStdString();

    struct Case {
        QByteArray body;
        QByteArray reply;
    };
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
    };
    for (const Case& c : cases) {
        const SqlCmdOutcome r = text(c.body);
        EXPECT_EQ(only(r), c.reply) << c.body.constData();
        EXPECT_LT(r.result, 0);
    }
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 1);
}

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
    EXPECT_EQ(
        json(R"({"uid":"abcdef0123456789","sqlcmd":"execproc_res","procname":"p_rows",)"
             R"("sqldata":{"p_min":100}})"),
        QStringList{QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"nr","dataset":[]})")});
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"execproc","procname":"p_add",)"
                   R"("sqldata":{"nosuch":1}})"),
              QStringList{QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"e1"})")});
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"execproc","procname":"p_add",)"
                   R"("sqldata":{"p_n":"x"}})"),
              QStringList{QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"e3"})")});
    // Multi-statement text is refused before the driver sees it.
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"execsql",)"
                   R"("sqldata":"delete from cmddata; drop table cmddata"})"),
              (QStringList{QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"2"})"),
                           QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"e3"})")}));
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 2);
}

}  // namespace

// A connection's learnt columns and prepared inserts: repeated inserts land once each, a
// column added while the device is connected is learnt anew, and one dropped fails the
// insert that meets it and is forgotten with everything learnt.
TEST_F(SqlCmdMySql, ACachedInsertFollowsTheTable) {
    SqlStatementCache cache;
    env_.cache = &cache;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(only(text("&&sqlcmd=insert;txt=" + gbk("重复") + ";n=1")),
                  QByteArray("sqlgw;0123456789abcdef;ok;"));
    EXPECT_EQ(json(R"({"uid":"abcdef0123456789","sqlcmd":"insert","sqldata":{"n":"2"}})"),
              QStringList{QStringLiteral(R"({"uid":"abcdef0123456789","exeres":"ok"})")});
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 4);

    exec("alter table cmddata add column extra varchar(10)");
    EXPECT_EQ(only(text("&&sqlcmd=insert;n=3;extra=new")),
              QByteArray("sqlgw;0123456789abcdef;ok;"));
    EXPECT_EQ(scalar("select extra from cmddata where n=3").toString(), QStringLiteral("new"));
    EXPECT_EQ(only(text("&&sqlcmd=insert;n=4;nosuch=x")), QByteArray("sqlgw;0123456789abcdef;e1;"));

    exec("alter table cmddata drop column extra");
    EXPECT_EQ(only(text("&&sqlcmd=insert;n=5;extra=gone")),
              QByteArray("sqlgw;0123456789abcdef;e0;"));  // met by the statement itself
    EXPECT_EQ(only(text("&&sqlcmd=insert;n=6;extra=gone")),
              QByteArray("sqlgw;0123456789abcdef;e1;"));  // learnt anew
    EXPECT_EQ(only(text("&&sqlcmd=insert;n=7")), QByteArray("sqlgw;0123456789abcdef;ok;"));
    EXPECT_EQ(scalar("select count(*) from cmddata").toInt(), 6);
    cache.clear();
    env_.cache = nullptr;
}
