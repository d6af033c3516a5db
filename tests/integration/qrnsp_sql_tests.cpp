// The SQL gateway as an operator runs it: a module in the MODULE table started by the
// program, pointed at a MariaDB server, and field devices over loopback.

#include <csignal>

#include <gtest/gtest.h>

#include <QProcess>
#include <QSqlQuery>

#include "gateways/sql/sqlgatewayconfig.h"
#include "gateways/sql/sqldevice.h"
#include "integration/programfolder.h"
#include "platform/db/dbquery.h"
#include "platform/testloopback.h"
#include "support/mariadbserver.h"
#include "support/testdb.h"

namespace {

using sqldev::Device;
using testnet::eventually;

// Sent by the device in upper case; REROR_UID holds the lower-case form, and every reply names the
// device in lower case.
const QByteArray kUid = "00C0FFEE5A1E0001";  // registered
const QByteArray kUidLower = kUid.toLower();

// Runs the program with one SQL gateway module pointed at the shared MariaDB server and talks to
// it as devices on its loopback port.
class SqlProgram : public ProgramFolder {
  protected:
    // datanode1 is dropped and created again for each test, so row counts start at zero; only the
    // MT_DIDAV module is kept, and the registered uid is bound to port_ and to datanode1.
    void SetUp() override {
        ProgramFolder::SetUp();
        testdb::MariaDbServer& m = testdb::sharedMariaDbServer();
        ASSERT_TRUE(m.ready()) << m.error().toStdString();
        sql(QStringLiteral("DROP TABLE IF EXISTS datanode1"));
        // utf8mb4 lets the Chinese text be stored and read back unchanged.
        sql(
            QStringLiteral("CREATE TABLE datanode1 (id INT AUTO_INCREMENT PRIMARY KEY, "
                           "txt VARCHAR(100), n INT, f DOUBLE) CHARACTER SET utf8mb4"));
        db_ = std::make_unique<TestDatabase>(true);
        conn_.setSettings(db_->settings());
        conn_.connect();
        port_ = sqldev::freePort();
        // Deleting the other modules leaves the single row the next query asserts.
        exec(QStringLiteral("delete from MODULE where MODULE_HANDLE<>'MT_DIDAV'"));
        exec(QStringLiteral("update MODULE set MODULE_PARAMS=:p"), params());
        platform::DbQuery q(&conn_);
        q.setSql(QStringLiteral("select MAINID from MODULE"));
        q.exec();
        ASSERT_EQ(q.rowCount(), 1);
        mainid_ = q.value(0, QStringLiteral("MAINID")).toInt();
        // The same query object is reused with new SQL, so it needs fresh parameters.
        q.setSql(QStringLiteral(
            "insert into REROR_UID (PARENTID, UID, STATE, CTRL, ATSRVPORT, DBTABLE) values "
            "(:p, :uid, 'ok', 'ok', :port, 'datanode1')"));
        q.setParam(QStringLiteral("p"), mainid_);
        q.setParam(QStringLiteral("uid"), QString::fromLatin1(kUidLower));
        q.setParam(QStringLiteral("port"), port_);
        q.exec();
        writeSettings(db_->file());
        program_.setWorkingDirectory(site.root());
        program_.start(site.path(QStringLiteral("qrnsp")), {QStringLiteral("--headless")});
        ASSERT_TRUE(program_.waitForStarted());
        // Up to 300 polls of 100 ms, about 30 s; stderr is shown too on failure.
        ASSERT_TRUE(waitForOutput(QStringLiteral("\t运行中\n")))
            << out_.toStdString() << program_.readAllStandardError().toStdString();
    }
    void TearDown() override {
        if (program_.state() == QProcess::Running) {
            ::kill(pid_t(program_.processId()), SIGTERM);
            EXPECT_TRUE(program_.waitForFinished(30000));
            EXPECT_EQ(program_.exitCode(), 0) << program_.readAllStandardError().toStdString();
        }
    }

    // port_ is where the gateway listens for devices; the rest points it at the shared MariaDB
    // server with its user, password and database.
    QString params() const {
        const testdb::MariaDbServer& m = testdb::sharedMariaDbServer();
        return QStringLiteral(
                   "MAINID=0\r\nPARENTID=0\r\nServerListIP=127.0.0.1\r\nServerListPort=%1\r\n"
                   "CommProt=0\r\nMastertmo=1800\r\nSlavetmo=0\r\nencrymode=0\r\nModMemo="
                   "现场SQL网关\r\n"
                   "SqlType=MySQL\r\nSqlServerIP=127.0.0.1\r\nSqlServerPort=%2\r\n"
                   "sqluser=%3\r\nsqlpwd=%4\r\ndbname=%5\r\n")
            .arg(port_)
            .arg(m.port())
            .arg(QLatin1String(testdb::MariaDbServer::kUser),
                 QLatin1String(testdb::MariaDbServer::kPassword),
                 QLatin1String(testdb::MariaDbServer::kDatabase));
    }

    bool waitForOutput(const QString& text) {
        for (int i = 0; i < 300 && !out_.contains(text); ++i) {
            program_.waitForReadyRead(100);
            out_ += QString::fromUtf8(program_.readAllStandardOutput());
        }
        return out_.contains(text);
    }
    void exec(const QString& text, const QVariant& p = QVariant()) {
        platform::DbQuery q(&conn_);
        q.setSql(text);
        if (p.isValid()) q.setParam(QStringLiteral("p"), p);
        q.exec();
    }
    // Binds :p to this module's MAINID and :uid to the given uid; returns the first column of the
    // first row, or an invalid QVariant when no row matches.
    QVariant mainValue(const QString& text, const QString& uid) {
        platform::DbQuery q(&conn_);
        q.setSql(text);
        q.setParam(QStringLiteral("p"), mainid_);
        q.setParam(QStringLiteral("uid"), uid);
        q.exec();
        return q.rowCount() > 0 ? q.row(0).value(0) : QVariant();
    }
    // With no matching row the invalid QVariant gives 0.
    int connCount() {
        return mainValue(
                   QStringLiteral("select CONNCNT from REROR_UID where PARENTID=:p and UID=:uid"),
                   QString::fromLatin1(kUidLower))
            .toInt();
    }
    // A statement on the module's MariaDB database, outside the gateway.
    QVariant sql(const QString& text) {
        // A connection of its own for each call, built from the same DidavDbSettings a module
        // gets, and closed again before returning.
        platform::DbConnection c;
        SqlGatewayConfig info;
        info.sqlType = QStringLiteral("MySQL");
        info.sqlServerIp = QStringLiteral("127.0.0.1");
        info.sqlServerPort = testdb::sharedMariaDbServer().port();
        info.sqluser = QLatin1String(testdb::MariaDbServer::kUser);
        info.sqlpwd = QLatin1String(testdb::MariaDbServer::kPassword);
        info.dbname = QLatin1String(testdb::MariaDbServer::kDatabase);
        c.setSettings(DidavDbSettings(info));
        c.connect();
        QVariant v;
        {
            QSqlQuery q(c.database());
            // A failing statement fails the test but still returns an invalid value.
            EXPECT_TRUE(q.exec(text)) << text.toStdString();
            if (q.next()) v = q.value(0);
        }
        c.disconnect();
        return v;
    }
    // Text in the form SqlgwEncode makes of it, as a device sends it.
    static QByteArray gbk(const char* utf8) { return SqlgwEncode(QString::fromUtf8(utf8)); }
    // The expected text reply, e.g. reply("ok;") is "sqlgw;00c0ffee5a1e0001;ok;".
    static QByteArray reply(const QByteArray& tail) { return "sqlgw;" + kUidLower + ";" + tail; }
    static QByteArray json(const char* utf8) {
        return SqlgwJsonReply(SqlgwEncode(QString::fromUtf8(utf8)));
    }

    std::unique_ptr<TestDatabase> db_;
    platform::DbConnection conn_;
    int port_ = 0;
    int mainid_ = 0;
    QProcess program_;
    QString out_;
};

TEST_F(SqlProgram, ARegisteredDevicesCommandsChangeTheDatabaseExactly) {
    Device d;
    ASSERT_TRUE(d.connect(port_));
    // Chinese text, quotes and a backslash arrive unchanged.
    const QByteArray value = gbk("中文'引号\\反斜杠') or 1=1 --");
    // Quotes, a backslash and a trailing comment must land in the row as plain text, not as SQL.
    ASSERT_TRUE(d.send(SqlgwKind::Text, kUid, "&&sqlcmd=insert;txt=" + value + ";n=7;f=1.5"));
    ASSERT_EQ(d.reply(reply("ok;").size()), reply("ok;"));
    EXPECT_EQ(sql(QStringLiteral("select txt from datanode1 where n=7")).toString(),
              QStringLiteral("中文'引号\\反斜杠') or 1=1 --"));

    ASSERT_TRUE(d.send(SqlgwKind::Text, kUid,
                       "&&sqlcmd=select;command=select txt, f from datanode1 where n=7"));
    // The select reply carries the values with f written as 1.50.
    const QByteArray so = SqlgwReplyWithLength(kUidLower, "so", "txt=" + value + ";f=1.50;");
    EXPECT_EQ(d.reply(so.size()), so);

    ASSERT_TRUE(d.send(SqlgwKind::Text, kUid,
                       "&&sqlcmd=execsql_res;command=select n, txt from datanode1 where n=7"));
    // execsql_res answers with the row's fields followed by execres=0.
    const QByteArray qo = SqlgwReplyWithLength(kUidLower, "qo", "n=7;txt=" + value + ";execres=0;");
    EXPECT_EQ(d.reply(qo.size()), qo);

    const QByteArray insert = SqlgwEncode(QString::fromUtf8(
        R"({"uid":"00C0FFEE5A1E0001","sqlcmd":"insert","sqldata":{"txt":"热力站","n":"8"}})"));
    ASSERT_TRUE(d.send(SqlgwKind::Json, kUid, insert));
    const QByteArray ok = json(R"({"uid":"00c0ffee5a1e0001","exeres":"ok"})");
    EXPECT_EQ(d.reply(ok.size()), ok);
    const QByteArray query = SqlgwEncode(QString::fromUtf8(
        R"({"uid":"00C0FFEE5A1E0001","sqlcmd":"execsql_res","sqldata":"select txt from datanode1 where n=8"})"));
    ASSERT_TRUE(d.send(SqlgwKind::Json, kUid, query));
    const QByteArray rows =
        json(R"({"uid":"00c0ffee5a1e0001","exeres":"ok","dataset":[{"txt":"热力站"}]})");
    EXPECT_EQ(d.reply(rows.size()), rows);
    // One text and one JSON insert, and nothing more.
    EXPECT_EQ(sql(QStringLiteral("select count(*) from datanode1")).toInt(), 2);
    // The status is written after the reply has gone out.
    EXPECT_TRUE(eventually([&] {
        return mainValue(
                   QStringLiteral("select WRDBSTATE from REROR_UID where PARENTID=:p and UID=:uid"),
                   QString::fromLatin1(kUidLower))
                   .toString() == QStringLiteral("SQL命令执行成功");
    }));
}

TEST_F(SqlProgram, AnUnregisteredDeviceWaitsAndConnCntFollowsTheConnections) {
    const QByteArray stranger = "5712A46E50000001";
    Device s;
    ASSERT_TRUE(s.connect(port_));
    // The uid is not in REROR_UID, so the command is held: a REROR_UNREGUID row appears and no
    // reply is sent.
    ASSERT_TRUE(s.send(SqlgwKind::Text, stranger, "&&sqlcmd=insert;txt=x;n=1"));
    ASSERT_TRUE(eventually([&] {
        return mainValue(QStringLiteral("select count(*) from REROR_UNREGUID where PARENTID=:p "
                                        "and UID=:uid"),
                         QString::fromLatin1(stranger.toLower()))
                   .toInt() == 1;
    }));
    EXPECT_TRUE(s.nothingPending());

    Device a, b;
    ASSERT_TRUE(a.connect(port_));
    ASSERT_TRUE(b.connect(port_));
    // Two connections under the same registered uid, each answered ok before CONNCNT is checked.
    for (Device* d : {&a, &b}) {
        ASSERT_TRUE(d->send(SqlgwKind::Text, kUid, "&&sqlcmd=insert;txt=y;n=2"));
        ASSERT_EQ(d->reply(reply("ok;").size()), reply("ok;"));
    }
    EXPECT_TRUE(eventually([&] { return connCount() == 2; }));
    a.close();
    EXPECT_TRUE(eventually([&] { return connCount() == 1; }));
    b.close();
    EXPECT_TRUE(eventually([&] { return connCount() == 0; }));
    // Only the two registered inserts exist; the unregistered device's insert was not executed.
    EXPECT_EQ(sql(QStringLiteral("select count(*) from datanode1")).toInt(), 2);
}

TEST_F(SqlProgram, TheGatewayServesAgainAfterTheDatabaseRestarts) {
    testdb::MariaDbServer& m = testdb::sharedMariaDbServer();
    m.stop();
    Device down;
    ASSERT_TRUE(down.connect(port_));
    ASSERT_TRUE(down.send(SqlgwKind::Text, kUid, "&&sqlcmd=insert;txt=lost;n=1"));
    // With MariaDB down the gateway answers e0 and closes the connection.
    EXPECT_EQ(down.reply(reply("e0;").size()), reply("e0;"));
    EXPECT_TRUE(down.closedByGateway());
    ASSERT_TRUE(m.restart()) << m.error().toStdString();
    Device up;
    ASSERT_TRUE(up.connect(port_));
    ASSERT_TRUE(up.send(SqlgwKind::Text, kUid, "&&sqlcmd=insert;txt=kept;n=2"));
    EXPECT_EQ(up.reply(reply("ok;").size()), reply("ok;"));
    // sql returns the first row, so "kept" here shows the insert made while the database was down
    // was not stored.
    EXPECT_EQ(sql(QStringLiteral("select txt from datanode1")).toString(), QStringLiteral("kept"));
}

}  // namespace
