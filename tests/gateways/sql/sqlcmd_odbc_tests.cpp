// The command executors through ODBC for real: the MariaDB ODBC driver stands in for a SQL
// Server's (the statements are MySQL's; the connection string, binding and reading are the
// ODBC path an "MSSQL" module takes).

#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>

#include "gateways/sql/sqlgatewayconfig.h"
#include "gateways/sql/sqljsoncommands.h"
#include "gateways/sql/sqltextcommands.h"
#include "platform/db/dbquery.h"
#include "support/mariadbserver.h"

namespace {

// The ODBC driver named in the connection settings; connect only succeeds where a driver of this
// name is installed.
const char* const kOdbcDriver = "MariaDB Unicode";

class SqlCmdOdbc : public ::testing::Test {
  protected:
    // sqlType MSSQL with an odbcDriver makes the connection use Qt's QODBC driver, which is
    // checked right after connect. The dialect is then set to MySql by hand to match the server's
    // SQL.
    void SetUp() override {
        testdb::MariaDbServer& server = testdb::sharedMariaDbServer();
        ASSERT_TRUE(server.ready()) << server.error().toStdString();
        SqlGatewayConfig info;
        info.sqlType = QStringLiteral("MSSQL");
        info.odbcDriver = QLatin1String(kOdbcDriver);
        info.sqlServerIp = QStringLiteral("127.0.0.1");
        info.sqlServerPort = server.port();
        info.sqluser = QLatin1String(testdb::MariaDbServer::kUser);
        info.sqlpwd = QLatin1String(testdb::MariaDbServer::kPassword);  // quote, backslash
        info.dbname = QLatin1String(testdb::MariaDbServer::kDatabase);
        db_.setSettings(DidavDbSettings(info));
        ASSERT_NO_THROW(db_.connect());
        ASSERT_EQ(db_.database().driverName(), QStringLiteral("QODBC"));
        env_.dialect = SqlDialect::MySql;
        env_.db = &db_;
        env_.uid = "0123456789abcdef";
        env_.dataTable = QStringLiteral("odbcdata");
        exec("drop table if exists odbcdata");
        exec(
            "create table odbcdata (id int auto_increment primary key, txt varchar(100), "
            "n int, f double) character set utf8mb4");
    }
    // The member cache is cleared before the connection closes.
    void TearDown() override {
        cache_.clear();
        db_.disconnect();
    }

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
    // Returns the single reply frame, or <count> when there are zero or several replies.
    QByteArray text(const QByteArray& body) {
        const SqlCmdOutcome o = RunSqlTextCommand(SqlgwBodyItems(body), env_);
        return o.replies.size() == 1 ? o.replies[0].frame : QByteArray("<count>");
    }

    platform::DbConnection db_;
    SqlStatementCache cache_;
    SqlCmdEnv env_;
};

TEST_F(SqlCmdOdbc, TextAndJsonCommandsRunThroughTheOdbcDriver) {
    // The value mixes Chinese text, a quote, a backslash and SQL-like text, and it must be stored
    // byte for byte.
    const QByteArray value = SqlgwEncode(QStringLiteral("中文'引号\\反斜杠 or 1=1 --"));
    // The same insert runs once with no cache and once with the fixture's cache, so both paths go
    // through ODBC and two n=1 rows result.
    for (SqlStatementCache* cache : {static_cast<SqlStatementCache*>(nullptr), &cache_}) {
        env_.cache = cache;
        EXPECT_EQ(text("&&sqlcmd=insert;n=1;f=2.5;txt=" + value),
                  QByteArray("sqlgw;0123456789abcdef;ok;"));
    }
    EXPECT_EQ(scalar("select count(*) from odbcdata where n=1").toInt(), 2);
    EXPECT_EQ(scalar("select txt from odbcdata where n=1").toString(),
              QStringLiteral("中文'引号\\反斜杠 or 1=1 --"));
    // SqlgwReplyWithLength builds the expected so frame, length field included.
    EXPECT_EQ(text("&&sqlcmd=select;command=select txt, f from odbcdata where n=1"),
              SqlgwReplyWithLength("0123456789abcdef", "so", "txt=" + value + ";f=2.50;"));
    // An execsql_res that finds no rows answers qn, with no len and no trailing semicolon.
    EXPECT_EQ(text("&&sqlcmd=execsql_res;command=select n from odbcdata where n=99"),
              QByteArray("sqlgw;0123456789abcdef;qn"));
    EXPECT_EQ(text("&&sqlcmd=execsql;command=delete from odbcdata where n=1"),
              QByteArray("sqlgw;0123456789abcdef;qo;len=00011;execres=0;"));

    // The delete emptied the table, so the single-row reads below see only this JSON insert. Its
    // null n is stored as NULL.
    const SqlCmdOutcome j = RunSqlJsonCommand(
        SqlgwEncode(QString::fromUtf8(
            R"({"uid":"0123456789abcdef","sqlcmd":"insert","sqldata":{"txt":"热网","n":null}})")),
        env_);
    ASSERT_EQ(j.replies.size(), 1);
    EXPECT_EQ(j.replies[0].frame, SqlgwJsonReply(R"({"uid":"0123456789abcdef","exeres":"ok"})"));
    EXPECT_EQ(scalar("select txt from odbcdata").toString(), QStringLiteral("热网"));
    EXPECT_TRUE(scalar("select n from odbcdata").isNull());
}

}  // namespace
