// The SQL gateway module end to end: field devices over loopback (plain and enciphered),
// the registry on a real main database and the module's SQL database on MariaDB.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "data/cachedbservice.h"
#include "gateways/sql/sqlgatewaymodule.h"
#include "modules/guinotices.h"
#include "platform/db/dbquery.h"
#include "platform/net/tcpconnection.h"
#include "platform/testloopback.h"
#include "support/mariadbserver.h"
#include "gateways/sql/sqldevice.h"
#include "support/testdb.h"

namespace {

using sqldev::Device;
using sqldev::freePort;
using testnet::eventually;

const SqlgwKey kKey{1, 2, 3, 4, 5, 6, 7, 8};

QByteArray okReply(const QByteArray& uid) {
    return SqlgwReplyOk(uid.toLower());
}

class SqlGatewayTest : public DatabaseSuite<false, ServerEngine> {
  protected:
    static void SetUpTestSuite() {
        DatabaseSuite<false, ServerEngine>::SetUpTestSuite();
        testdb::MariaDbServer& m = testdb::sharedMariaDbServer();
        if (!m.ready()) return;
        platform::DbConnection c;
        c.setSettings(DidavDbSettings(sqlInfo()));
        c.connect();
        {
            QSqlQuery q(c.database());
            q.exec(
                QStringLiteral("CREATE TABLE IF NOT EXISTS received (uid VARCHAR(32), "
                               "body VARCHAR(200)) CHARACTER SET utf8mb4"));
        }
        c.disconnect();
    }
    static SqlGatewayConfig sqlInfo() {
        SqlGatewayConfig info;
        info.sqlType = QStringLiteral("MySQL");
        info.sqlServerIp = QStringLiteral("127.0.0.1");
        info.sqlServerPort = testdb::sharedMariaDbServer().port();
        info.sqluser = QLatin1String(testdb::MariaDbServer::kUser);
        info.sqlpwd = QLatin1String(testdb::MariaDbServer::kPassword);
        info.dbname = QLatin1String(testdb::MariaDbServer::kDatabase);
        return info;
    }

    void SetUp() override {
        DatabaseSuite<false, ServerEngine>::SetUp();
        ASSERT_TRUE(testdb::sharedMariaDbServer().ready())
            << testdb::sharedMariaDbServer().error().toStdString();
        InitGUISlotTable();
        port_ = freePort();
        svc_.setSqlConnection(conn_);
        mainid_ = ++nextMainid_;
    }
    void TearDown() override {
        if (module_) {
            module_->stop();
            module_.reset();
        }
        FreeGUISlotTable();
    }

    QStringList config(int encrymode) const {
        const SqlGatewayConfig s = sqlInfo();
        QStringList lines{QStringLiteral("MAINID=%1").arg(mainid_),
                          QStringLiteral("PARENTID=1"),
                          QStringLiteral("ServerListIP=127.0.0.1"),
                          QStringLiteral("ServerListPort=%1").arg(port_),
                          QStringLiteral("Slavetmo=0"),
                          QStringLiteral("Mastertmo=0"),
                          QStringLiteral("encrymode=%1").arg(encrymode),
                          QStringLiteral("SlaveSershKey=0102030405060708"),
                          QStringLiteral("ModMemo=测试"),
                          QStringLiteral("SqlType=MySQL"),
                          QStringLiteral("SqlServerIP=127.0.0.1"),
                          QStringLiteral("SqlServerPort=%1").arg(s.sqlServerPort),
                          QStringLiteral("sqluser=") + s.sqluser,
                          QStringLiteral("sqlpwd=") + s.sqlpwd,
                          QStringLiteral("dbname=") + s.dbname};
        // A test's own settings replace the line of their key.
        for (const QString& line : extra_) {
            const QString key = line.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [&](const QString& l) { return l.startsWith(key); }),
                        lines.end());
            lines << line;
        }
        return lines;
    }

    // The module with a command set that stores the body in the SQL database through the
    // connection's own handle and answers ok.
    void startModule(int encrymode = 0, bool realCommands = false, SqlCommandExecutor own = {}) {
        module_ = std::make_unique<SqlGatewayModule>();
        QStringList lines = config(encrymode);
        ASSERT_TRUE(module_->applyConfig(lines));
        ASSERT_TRUE(module_->setDataService(&svc_));
        if (own)
            module_->sqlGwServer().setCommandExecutor(std::move(own));
        else if (!realCommands)
            module_->sqlGwServer().setCommandExecutor(
                [](DeviceConnection& item, platform::TcpConnection& conn, SqlgwKind,
                   const QString& uid, const QByteArray& body) {
                    OpenOnThisThread(item.insConn);
                    QSqlQuery q(item.insConn.database());
                    q.prepare(QStringLiteral("INSERT INTO received (uid, body) VALUES (?, ?)"));
                    q.addBindValue(uid);
                    q.addBindValue(QString::fromLatin1(body));
                    if (!q.exec()) return -1;
                    item.logOk(uid, QStringLiteral("写入成功"));
                    item.send(conn, SqlgwReplyOk(uid.toLatin1()));
                    return 1;
                });
        ASSERT_TRUE(module_->start()) << module_->serviceStateText().toStdString();
    }

    void registerDevice(const QString& uid, int wrtxt = 0, const QString& txtdir = QString()) {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral(
            "insert into REROR_UID (PARENTID, UID, STATE, CTRL, WRTXT, TXTDIR, ATSRVPORT, "
            "DBTABLE) values (:p, :uid, 'ok', 'ok', :w, :d, :port, 'received')"));
        q.setParam(QStringLiteral("p"), mainid_);
        q.setParam(QStringLiteral("uid"), uid.toLower());
        q.setParam(QStringLiteral("w"), wrtxt);
        q.setParam(QStringLiteral("d"), txtdir);
        q.setParam(QStringLiteral("port"), port_);
        q.exec();
    }
    QVariant value(const QString& sql, const QString& uid) {
        platform::DbQuery q(conn_);
        q.setSql(sql);
        q.setParam(QStringLiteral("p"), mainid_);
        q.setParam(QStringLiteral("uid"), uid.toLower());
        q.exec();
        return q.rowCount() > 0 ? q.row(0).value(0) : QVariant();
    }
    int connCount(const QString& uid) {
        return value(QStringLiteral("select CONNCNT from REROR_UID where PARENTID=:p and UID=:uid"),
                     uid)
            .toInt();
    }
    int waitingRows(const QString& uid) {
        return value(QStringLiteral("select count(*) from REROR_UNREGUID where PARENTID=:p and "
                                    "UID=:uid"),
                     uid)
            .toInt();
    }
    int received(const QString& uid) {
        platform::DbConnection c;
        c.setSettings(DidavDbSettings(sqlInfo()));
        c.connect();
        int n = -1;
        {
            QSqlQuery q(c.database());
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM received WHERE uid = ?"));
            q.addBindValue(uid.toLower());
            if (q.exec() && q.next()) n = q.value(0).toInt();
        }
        c.disconnect();
        return n;
    }

    int waitingRowsOfModule() {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral("select count(*) from REROR_UNREGUID where PARENTID=:p"));
        q.setParam(QStringLiteral("p"), mainid_);
        q.exec();
        return q.row(0).value(0).toInt();
    }
    QStringList logOf(const QString& uid) {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral("select MSGDATA from REROR_LOG where PARENTID=:p and UID=:uid"));
        q.setParam(QStringLiteral("p"), mainid_);
        q.setParam(QStringLiteral("uid"), uid.toLower());
        q.exec();
        QStringList out;
        for (int i = 0; i < q.rowCount(); ++i) out << q.row(i).value(0).toString();
        return out;
    }
    // The module's SQL database through a connection of the test's own.
    void execSql(platform::DbConnection& c, const QString& sql) {
        QSqlQuery q(c.database());
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << q.lastError().text().toStdString();
    }

    static inline int nextMainid_ = 500;
    QStringList extra_;  // configuration lines of the test
    int mainid_ = 0;
    int port_ = 0;
    CacheDbService svc_;
    std::unique_ptr<SqlGatewayModule> module_;
};

TEST_F(SqlGatewayTest, ARegisteredDeviceIsServedCountedAndUncountedWhenItLeaves) {
    const QByteArray uid = "ABCDEF0123456789";
    registerDevice(QString::fromLatin1(uid));
    startModule();
    Device d;
    ASSERT_TRUE(d.connect(port_));
    ASSERT_TRUE(d.send(SqlgwKind::Text, uid, "&&sqlcmd=insert;a=1;"));
    EXPECT_EQ(d.reply(okReply(uid).size()), okReply(uid));
    EXPECT_EQ(received(QString::fromLatin1(uid)), 1);
    EXPECT_EQ(connCount(QString::fromLatin1(uid)), 1);
    EXPECT_EQ(value(QStringLiteral("select WRDBSTATE from REROR_UID where PARENTID=:p and "
                                   "UID=:uid"),
                    QString::fromLatin1(uid))
                  .toString(),
              QStringLiteral("写入成功"));
    EXPECT_EQ(module_->uidLocks().count(), 1);
    d.close();
    EXPECT_TRUE(eventually([&] { return connCount(QString::fromLatin1(uid)) == 0; }));
    EXPECT_TRUE(eventually([&] { return module_->uidLocks().count() == 0; }));
    EXPECT_TRUE(eventually([&] { return module_->sqlGwServer().clientCount() == 0; }));
}

TEST_F(SqlGatewayTest, ARegisteredDevicesInsertReachesTheDatabaseUnchanged) {
    const QByteArray uid = "00000000beef0001";
    registerDevice(QString::fromLatin1(uid));
    startModule(0, true);
    Device d;
    ASSERT_TRUE(d.connect(port_));
    QByteArray body = "&&sqlcmd=insert;uid=" + uid + ";body=";
    body += SqlgwEncode(QStringLiteral("中文 it's \\ x"));
    ASSERT_TRUE(d.send(SqlgwKind::Text, uid, body));
    EXPECT_EQ(d.reply(okReply(uid).size()), okReply(uid));
    EXPECT_EQ(received(QString::fromLatin1(uid)), 1);
    platform::DbConnection c;
    c.setSettings(DidavDbSettings(sqlInfo()));
    c.connect();
    {
        QSqlQuery q(c.database());
        q.prepare(QStringLiteral("SELECT body FROM received WHERE uid = ?"));
        q.addBindValue(QString::fromLatin1(uid));
        ASSERT_TRUE(q.exec() && q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("中文 it's \\ x"));
    }
    c.disconnect();
}

// The wire's code page is a setting: a module set to UTF-8 stores UTF-8 text unchanged.
TEST_F(SqlGatewayTest, TheCodePageSettingDecidesHowTextIsRead) {
    const QByteArray uid = "00000000beef0c0d";
    registerDevice(QString::fromLatin1(uid));
    module_ = std::make_unique<SqlGatewayModule>();
    QStringList lines = config(0);
    lines << QStringLiteral("codepage=UTF-8");
    ASSERT_TRUE(module_->applyConfig(lines));
    ASSERT_TRUE(module_->setDataService(&svc_));
    ASSERT_TRUE(module_->start());
    Device d;
    ASSERT_TRUE(d.connect(port_));
    ASSERT_TRUE(d.send(SqlgwKind::Text, uid,
                       "&&sqlcmd=insert;uid=" + uid + ";body=" + QStringLiteral("供热").toUtf8()));
    EXPECT_EQ(d.reply(okReply(uid).size()), okReply(uid));
    platform::DbConnection c;
    c.setSettings(DidavDbSettings(sqlInfo()));
    c.connect();
    {
        QSqlQuery q(c.database());
        q.prepare(QStringLiteral("SELECT body FROM received WHERE uid = ?"));
        q.addBindValue(QString::fromLatin1(uid));
        ASSERT_TRUE(q.exec() && q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("供热"));
    }
    c.disconnect();
}

TEST_F(SqlGatewayTest, AnEncipheredDeviceIsServedAndAWrongHandshakeIsClosed) {
    const QByteArray uid = "00000000cafe0001";
    registerDevice(QString::fromLatin1(uid));
    startModule(1);
    Device d;
    ASSERT_TRUE(d.connect(port_, &kKey));
    ASSERT_TRUE(d.send(SqlgwKind::Text, uid, "&&sqlcmd=insert;b=2;"));
    EXPECT_EQ(d.reply(okReply(uid).size()), okReply(uid));
    EXPECT_EQ(received(QString::fromLatin1(uid)), 1);

    // An answer made with another key: closed, nothing recorded (the cipher uses only the
    // XOR of the key bytes).
    const SqlgwKey other{0, 0, 0, 0, 0, 0, 0, 1};  // another XOR of the bytes
    Device bad;
    EXPECT_FALSE(bad.connect(port_, &other));
    EXPECT_TRUE(bad.closedByGateway());
    // The good device goes on being served.
    ASSERT_TRUE(d.send(SqlgwKind::Text, uid, "&&sqlcmd=insert;b=3;"));
    EXPECT_EQ(d.reply(okReply(uid).size()), okReply(uid));
    EXPECT_EQ(connCount(QString::fromLatin1(uid)), 1);
}

TEST_F(SqlGatewayTest, AnUnregisteredDeviceGetsNoReplyAndOneWaitingRow) {
    const QByteArray uid = "FFFF0000FFFF0000";
    startModule();
    Device d;
    ASSERT_TRUE(d.connect(port_));
    ASSERT_TRUE(d.send(SqlgwKind::Text, uid, "&&sqlcmd=insert;devid=pump7;x=1;"));
    ASSERT_TRUE(eventually([&] { return waitingRows(QString::fromLatin1(uid)) == 1; }));
    EXPECT_EQ(value(QStringLiteral("select UPDEVNAME from REROR_UNREGUID where PARENTID=:p and "
                                   "UID=:uid"),
                    QString::fromLatin1(uid))
                  .toString(),
              QStringLiteral("pump7"));
    // A head-only frame is handled after the first: once the name changed, both are done.
    ASSERT_TRUE(d.send(SqlgwKind::Text, uid, "devid=pump8;"));
    ASSERT_TRUE(eventually([&] {
        return value(QStringLiteral("select UPDEVNAME from REROR_UNREGUID where PARENTID=:p "
                                    "and UID=:uid"),
                     QString::fromLatin1(uid))
                   .toString() == QStringLiteral("pump8");
    }));
    EXPECT_EQ(waitingRows(QString::fromLatin1(uid)), 1);
    EXPECT_TRUE(d.nothingPending());
    EXPECT_EQ(received(QString::fromLatin1(uid)), 0);
}

TEST_F(SqlGatewayTest, ConnCntFollowsTheConnectionsOfADevice) {
    const QByteArray uid = "1111222233334444";
    registerDevice(QString::fromLatin1(uid));
    startModule();
    Device a, b;
    ASSERT_TRUE(a.connect(port_));
    ASSERT_TRUE(b.connect(port_));
    // Length 0: looked up and counted, no reply.
    ASSERT_TRUE(a.send(SqlgwKind::Text, uid, QByteArray()));
    ASSERT_TRUE(b.send(SqlgwKind::Text, uid, QByteArray()));
    EXPECT_TRUE(eventually([&] { return connCount(QString::fromLatin1(uid)) == 2; }));
    a.close();
    EXPECT_TRUE(eventually([&] { return connCount(QString::fromLatin1(uid)) == 1; }));
    EXPECT_TRUE(eventually([&] { return module_->uidLocks().count() == 0; }));
    // The other connection's next frame puts the entry back without another count.
    ASSERT_TRUE(b.send(SqlgwKind::Text, uid, "&&sqlcmd=insert;c=1;"));
    EXPECT_EQ(b.reply(okReply(uid).size()), okReply(uid));
    EXPECT_EQ(module_->uidLocks().count(), 1);
    EXPECT_EQ(connCount(QString::fromLatin1(uid)), 1);
    b.close();
    EXPECT_TRUE(eventually([&] { return connCount(QString::fromLatin1(uid)) == 0; }));
}

TEST_F(SqlGatewayTest, DelclientCutsTheDeviceOffAndDisallclientClosesEveryConnection) {
    const QByteArray uid = "DE1E7ED000000001";
    registerDevice(QString::fromLatin1(uid));
    startModule();
    Device d;
    ASSERT_TRUE(d.connect(port_));
    ASSERT_TRUE(d.send(SqlgwKind::Text, uid, "&&sqlcmd=insert;a=1;"));
    ASSERT_EQ(d.reply(okReply(uid).size()), okReply(uid));
    const qint64 row =
        value(QStringLiteral("select MAINID from REROR_UID where PARENTID=:p and UID=:uid"),
              QString::fromLatin1(uid))
            .toLongLong();
    // The operator deletes the device: the row goes, then the connections are cancelled.
    value(QStringLiteral("delete from REROR_UID where PARENTID=:p and UID=:uid"),
          QString::fromLatin1(uid));
    module_->sqlGwServer().delclient(row);
    EXPECT_EQ(module_->uidLocks().count(), 0);
    ASSERT_TRUE(d.send(SqlgwKind::Text, uid, "&&sqlcmd=insert;a=2;devid=x;"));
    ASSERT_TRUE(eventually([&] { return waitingRows(QString::fromLatin1(uid)) == 1; }));
    EXPECT_TRUE(d.nothingPending());
    EXPECT_EQ(received(QString::fromLatin1(uid)), 1);

    Device other;
    ASSERT_TRUE(other.connect(port_));
    ASSERT_TRUE(eventually([&] { return module_->sqlGwServer().clientCount() == 2; }));
    module_->sqlGwServer().disallclient();
    EXPECT_TRUE(d.closedByGateway());
    EXPECT_TRUE(other.closedByGateway());
    EXPECT_TRUE(eventually([&] { return module_->sqlGwServer().clientCount() == 0; }));
}

TEST_F(SqlGatewayTest, BadHeadsCloseOnlyTheirConnection) {
    const QByteArray uid = "0badbead00000000";
    registerDevice(QString::fromLatin1(uid));
    startModule();
    Device good;
    ASSERT_TRUE(good.connect(port_));
    const QByteArray heads[] = {
        QByteArray("sqlgw;0123456789abcde;len=00000").leftJustified(32, ';'),   // 15
        QByteArray("sqlgw;0123456789abcdef0;len=0000").leftJustified(32, ';'),  // 17
        QByteArray("sqlgw;0123456789abcdef;size=0000").leftJustified(32, ';'),
        QByteArray("sqlgw;0123456789abcdef;len=-0001").leftJustified(32, ';'),
        QByteArray("xxxxx;0123456789abcdef;len=00000").leftJustified(32, ';'),
    };
    for (const QByteArray& head : heads) {
        Device bad;
        ASSERT_TRUE(bad.connect(port_));
        ASSERT_TRUE(bad.write(head));
        EXPECT_TRUE(bad.closedByGateway()) << head.toStdString();
    }
    ASSERT_TRUE(good.send(SqlgwKind::Text, uid, "&&sqlcmd=insert;a=1;"));
    EXPECT_EQ(good.reply(okReply(uid).size()), okReply(uid));
}

TEST_F(SqlGatewayTest, TheTextFileStaysInItsFolderWhateverTheUid) {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("a/b/c"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray plain = "7e57000000000001";
    const QByteArray escaping = "../../../evil123";
    registerDevice(QString::fromLatin1(plain), 1, folder);
    registerDevice(QString::fromLatin1(escaping), 1, folder);
    startModule();
    Device p, e;
    ASSERT_TRUE(p.connect(port_));
    ASSERT_TRUE(e.connect(port_));
    ASSERT_TRUE(p.send(SqlgwKind::Text, plain, "&&sqlcmd=insert;a=1;"));
    ASSERT_TRUE(e.send(SqlgwKind::Text, escaping, "&&sqlcmd=insert;a=1;"));
    EXPECT_EQ(p.reply(okReply(plain).size()), okReply(plain));
    // The escaping device is served; only its text file is refused.
    EXPECT_EQ(e.reply(okReply(escaping).size()), okReply(escaping));
    p.close();
    e.close();
    ASSERT_TRUE(eventually([&] { return module_->sqlGwServer().clientCount() == 0; }));
    QFile f(QDir(folder).filePath(QString::fromLatin1(plain) + QStringLiteral(".txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().endsWith("&&sqlcmd=insert;a=1;\r\n"));
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("evil123.txt"))));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              QStringList{QString::fromLatin1(plain) + QStringLiteral(".txt")});
}

TEST_F(SqlGatewayTest, ApprovalMovesAWaitingDeviceOnceAndItIsThenServed) {
    const QByteArray uid = "A990000000000001";
    startModule();
    Device d;
    ASSERT_TRUE(d.connect(port_));
    ASSERT_TRUE(d.send(SqlgwKind::Text, uid, "devid=meter;"));
    ASSERT_TRUE(eventually([&] { return waitingRows(QString::fromLatin1(uid)) == 1; }));
    platform::DbQuery w(conn_);
    w.setSql(QStringLiteral("select * from REROR_UNREGUID where PARENTID=:p"));
    w.setParam(QStringLiteral("p"), mainid_);
    w.exec();
    ASSERT_EQ(w.rowCount(), 1);
    TDidavWaitingRow row;
    row.mainid = w.value(0, QStringLiteral("MAINID")).toLongLong();
    row.parentid = mainid_;
    row.uid = w.value(0, QStringLiteral("UID")).toString();
    row.lastip = w.value(0, QStringLiteral("LASTIP")).toString();
    row.updevname = w.value(0, QStringLiteral("UPDEVNAME")).toString();
    row.atsrvport = w.value(0, QStringLiteral("ATSRVPORT")).toInt();
    EXPECT_EQ(row.atsrvport, port_);
    TDidavRegEntry entry;
    entry.uidmemo = QStringLiteral("水表");
    QString error;
    ASSERT_TRUE(Doregdev(*conn_, row, entry, error)) << error.toStdString();
    EXPECT_EQ(waitingRows(QString::fromLatin1(uid)), 0);
    EXPECT_EQ(value(QStringLiteral("select WRDBSTATE from REROR_UID where PARENTID=:p and "
                                   "UID=:uid"),
                    QString::fromLatin1(uid))
                  .toString(),
              QStringLiteral("等待数据"));
    EXPECT_FALSE(Doregdev(*conn_, row, entry, error));
    EXPECT_EQ(error, QStringLiteral("此设备已经注册"));

    ASSERT_TRUE(d.send(SqlgwKind::Text, uid, "&&sqlcmd=insert;a=1;"));
    EXPECT_EQ(d.reply(okReply(uid).size()), okReply(uid));
    EXPECT_EQ(connCount(QString::fromLatin1(uid)), 1);
}

// The SQL database stopped under a running gateway: an insert gets e0, is logged and its
// connection closes; once the database is back, the same module serves without a restart.
TEST_F(SqlGatewayTest, TheGatewayServesAgainOnceTheDatabaseIsBack) {
    const QByteArray uid = "00000000beef00d0";
    registerDevice(QString::fromLatin1(uid));
    startModule(0, true);
    const QByteArray insert = "&&sqlcmd=insert;uid=" + uid + ";body=x";
    Device before;
    ASSERT_TRUE(before.connect(port_));
    ASSERT_TRUE(before.send(SqlgwKind::Text, uid, insert));
    ASSERT_EQ(before.reply(okReply(uid).size()), okReply(uid));

    testdb::MariaDbServer& m = testdb::sharedMariaDbServer();
    m.stop();
    const QByteArray e0 = SqlgwReplyError(uid.toLower(), 0);
    ASSERT_TRUE(before.send(SqlgwKind::Text, uid, insert));  // on the handle that went away
    EXPECT_EQ(before.reply(e0.size()), e0);
    EXPECT_TRUE(before.closedByGateway());
    Device whileDown;  // a new connection, whose handle cannot open
    ASSERT_TRUE(whileDown.connect(port_));
    ASSERT_TRUE(whileDown.send(SqlgwKind::Text, uid, insert));
    EXPECT_EQ(whileDown.reply(e0.size()), e0);
    EXPECT_TRUE(whileDown.closedByGateway());
    EXPECT_GE(value(QStringLiteral("select count(*) from REROR_LOG where PARENTID=:p and "
                                   "UID=:uid"),
                    QString::fromLatin1(uid))
                  .toInt(),
              2);

    ASSERT_TRUE(m.restart()) << m.error().toStdString();
    Device after;
    ASSERT_TRUE(after.connect(port_));
    ASSERT_TRUE(after.send(SqlgwKind::Text, uid, insert));
    EXPECT_EQ(after.reply(okReply(uid).size()), okReply(uid));
    EXPECT_EQ(received(QString::fromLatin1(uid)), 2);
    // The figures of the metrics endpoint: two inserts done, two failed on the database.
    const metrics::ModuleMetrics& fig = *module_->metrics();
    EXPECT_EQ(fig.sqlCommands(metrics::SqlCommandIndex(u"insert"), 1), 2u);
    EXPECT_EQ(fig.dbErrors.get(), 2u);
    EXPECT_TRUE(module_->cyclicText().contains(QStringLiteral("命令4 数据库错误2")))
        << module_->cyclicText().toStdString();
}

TEST_F(SqlGatewayTest, AStartOnAPortInUseIsReportedAndTheModuleStaysStopped) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The test's port is held for it (bound, not listening): take it as a server does.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    module_ = std::make_unique<SqlGatewayModule>();
    QStringList lines = config(0);
    ASSERT_TRUE(module_->applyConfig(lines));
    ASSERT_TRUE(module_->setDataService(&svc_));
    EXPECT_FALSE(module_->start());
    EXPECT_FALSE(module_->serviceStateText().isEmpty());
    EXPECT_FALSE(module_->active());
    ::close(fd);
    EXPECT_EQ(module_->getModuleName(), QStringLiteral("测试  SQL数据库网关"));
    EXPECT_EQ(module_->realtimeText(), QStringLiteral("监听端口:%1").arg(port_));
}

// A row lock held from outside while a device writes: the device's statement gives up at
// the module's statement bound, the device gets its e0 and the time-out is logged, another
// device is served meanwhile, and once the lock goes the same device writes again.
TEST_F(SqlGatewayTest, ARowLockHeldOutsideCostsADeviceOnlyTheStatementBound) {
    const QByteArray blocked = "10c4000000000001";
    const QByteArray other = "10c4000000000002";
    registerDevice(QString::fromLatin1(blocked));
    registerDevice(QString::fromLatin1(other));
    extra_ << QStringLiteral("sqlstmttmo=2");
    startModule(0, true);
    platform::DbConnection holder;
    holder.setSettings(DidavDbSettings(sqlInfo()));
    holder.connect();
    execSql(holder, QStringLiteral("drop table if exists lockrow"));
    execSql(holder,
            QStringLiteral("create table lockrow (id int primary key, v int) engine=InnoDB"));
    execSql(holder, QStringLiteral("insert into lockrow values (1, 0)"));
    ASSERT_TRUE(holder.database().transaction());
    execSql(holder, QStringLiteral("update lockrow set v = 100 where id = 1"));

    const QByteArray update = "&&sqlcmd=update;updatetable=lockrow;updatewhere= where id=1;v=5";
    Device d;
    ASSERT_TRUE(d.connect(port_));
    ASSERT_TRUE(d.send(SqlgwKind::Text, blocked, update));
    Device o;
    ASSERT_TRUE(o.connect(port_));
    ASSERT_TRUE(o.send(SqlgwKind::Text, other, "&&sqlcmd=insert;uid=" + other + ";body=y"));
    EXPECT_EQ(o.reply(okReply(other).size()), okReply(other));
    // Within the device's own read bound of 10 s.
    const QByteArray e0 = SqlgwReplyError(blocked.toLower(), 0);
    EXPECT_EQ(d.reply(e0.size()), e0);
    EXPECT_TRUE(d.closedByGateway());
    EXPECT_TRUE(eventually([&] {
        const QStringList log = logOf(QString::fromLatin1(blocked));
        // Whichever bound the server meets first: the lock wait or the statement's time.
        return log.size() == 1 && (log[0].contains(QLatin1String("Lock wait timeout")) ||
                                   log[0].contains(QLatin1String("max_statement_time")));
    })) << logOf(QString::fromLatin1(blocked)).join(QLatin1Char('\n')).toStdString();

    ASSERT_TRUE(holder.database().rollback());
    Device again;
    ASSERT_TRUE(again.connect(port_));
    ASSERT_TRUE(again.send(SqlgwKind::Text, blocked, update));
    EXPECT_EQ(again.reply(okReply(blocked).size()), okReply(blocked));
    QSqlQuery q(holder.database());
    ASSERT_TRUE(q.exec(QStringLiteral("select v from lockrow where id = 1")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 5);
    q.finish();
    holder.disconnect();
}

// A module whose database type is none the gateway knows answers e0 and closes; the log
// names the type. JSON replies carry the body's uid, as every JSON reply does.
TEST_F(SqlGatewayTest, AnUnknownDatabaseTypeAnswersE0AndCloses) {
    const QByteArray uid = "0dd7ce0000000001";
    registerDevice(QString::fromLatin1(uid));
    extra_ << QStringLiteral("SqlType=Oracle");
    startModule(0, true);
    struct Case {
        SqlgwKind kind;
        QByteArray body;
        QByteArray reply;
    };
    const Case cases[] = {
        {SqlgwKind::Text, "&&sqlcmd=insert;a=1", SqlgwReplyError(uid, 0)},
        {SqlgwKind::Json, R"({"uid":"ABCDEF0123456789","sqlcmd":"insert","sqldata":{"a":1}})",
         SqlgwJsonReply(R"({"uid":"abcdef0123456789","exeres":"e0"})")},
    };
    for (const Case& c : cases) {
        Device d;
        ASSERT_TRUE(d.connect(port_));
        ASSERT_TRUE(d.send(c.kind, uid, c.body));
        EXPECT_EQ(d.reply(c.reply.size()), c.reply);
        EXPECT_TRUE(d.closedByGateway());
    }
    EXPECT_EQ(logOf(QString::fromLatin1(uid)),
              QStringList{QStringLiteral("不支持的数据库类型[Oracle]")});
}

// Before its device is found registered a connection may not announce a long body; a
// registered device may, on its first frame too.
TEST_F(SqlGatewayTest, OnlyARegisteredDeviceMaySendALongBody) {
    const QByteArray known = "b16b0d0000000001";
    const QByteArray unknown = "b16b0d00000000ff";
    registerDevice(QString::fromLatin1(known));
    startModule(0, false,
                [](DeviceConnection& item, platform::TcpConnection& conn, SqlgwKind,
                   const QString& uid, const QByteArray& body) {
                    if (body.size() != 9000) return -1;
                    item.send(conn, SqlgwReplyOk(uid.toLatin1()));
                    return 1;
                });
    Device liar;
    ASSERT_TRUE(liar.connect(port_));
    ASSERT_TRUE(liar.write(SqlgwBuildHead(SqlgwKind::Json, unknown, 999999)));
    EXPECT_TRUE(liar.closedByGateway());
    Device big;
    ASSERT_TRUE(big.connect(port_));
    ASSERT_TRUE(big.send(SqlgwKind::Text, unknown, QByteArray(9000, 'x')));
    EXPECT_TRUE(big.closedByGateway());
    EXPECT_EQ(waitingRows(QString::fromLatin1(unknown)), 0);

    Device d;
    ASSERT_TRUE(d.connect(port_));
    ASSERT_TRUE(d.send(SqlgwKind::Text, known, QByteArray(9000, 'x')));
    EXPECT_EQ(d.reply(okReply(known).size()), okReply(known));
}

// A connection without a registered device is cut after the short time-out; a registered
// device's connection keeps the module's own (none here).
TEST_F(SqlGatewayTest, AnUnregisteredConnectionHasTheShortReadTimeout) {
    const QByteArray known = "7140000000000001";
    registerDevice(QString::fromLatin1(known));
    extra_ << QStringLiteral("unregtmo=1");
    startModule();
    Device r;
    ASSERT_TRUE(r.connect(port_));
    ASSERT_TRUE(r.send(SqlgwKind::Text, known, "&&sqlcmd=insert;a=1;"));
    ASSERT_EQ(r.reply(okReply(known).size()), okReply(known));
    Device silent, waiting;
    ASSERT_TRUE(silent.connect(port_));
    ASSERT_TRUE(waiting.connect(port_));
    ASSERT_TRUE(waiting.send(SqlgwKind::Text, "71400000000000ff", "devid=w;"));
    EXPECT_TRUE(silent.closedByGateway());
    EXPECT_TRUE(waiting.closedByGateway());
    EXPECT_EQ(waitingRows(QStringLiteral("71400000000000ff")), 1);
    // Idle for longer than the short time-out, and still served.
    ASSERT_TRUE(r.send(SqlgwKind::Text, known, "&&sqlcmd=insert;a=2;"));
    EXPECT_EQ(r.reply(okReply(known).size()), okReply(known));
}

// Warnings of the gateway, caught for the test that counts them.
std::mutex gWarningsLock;
QStringList gWarnings;
void catchWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtWarningMsg) return;
    std::lock_guard g(gWarningsLock);
    gWarnings << text;
}

// Connections that have not identified as a registered device are counted per source
// address: at the bound the oldest of them is closed (one log line per address and minute)
// and the new one is served, so a registered device behind a busy address (a NAT) gets in.
// A device found registered no longer counts.
TEST_F(SqlGatewayTest, AtTheAddressBoundTheOldestUnidentifiedConnectionMakesRoom) {
    const QByteArray known = "ad0000000000000a";
    registerDevice(QString::fromLatin1(known));
    extra_ << QStringLiteral("unregperip=2") << QStringLiteral("unregtmo=120");
    startModule();
    {
        std::lock_guard g(gWarningsLock);
        gWarnings.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(catchWarning);
    const QString here = QStringLiteral("127.0.0.1");
    Device a;
    Device b;
    ASSERT_TRUE(a.connect(port_));
    ASSERT_TRUE(eventually([&] { return module_->sqlGwServer().unregisteredFrom(here) == 1; }));
    ASSERT_TRUE(b.connect(port_));
    ASSERT_TRUE(eventually([&] { return module_->sqlGwServer().unregisteredFrom(here) == 2; }));
    // Two more unidentified ones: each closes the oldest then.
    Device c;
    ASSERT_TRUE(c.connect(port_));
    EXPECT_TRUE(a.closedByGateway());
    Device d;
    ASSERT_TRUE(d.connect(port_));
    EXPECT_TRUE(b.closedByGateway());
    EXPECT_EQ(module_->sqlGwServer().refusedCount(), 2);
    EXPECT_EQ(module_->metrics()->gauges().refusedAtLimit, 2u);

    // The registered device is served although the address is at its bound; c made room.
    Device r;
    ASSERT_TRUE(r.connect(port_));
    ASSERT_TRUE(r.send(SqlgwKind::Text, known, "&&sqlcmd=insert;a=1;"));
    EXPECT_EQ(r.reply(okReply(known).size()), okReply(known));
    EXPECT_TRUE(c.closedByGateway());
    // Identified, it no longer counts: d and one more unidentified fit.
    Device e;
    ASSERT_TRUE(e.connect(port_));
    ASSERT_TRUE(eventually([&] { return module_->sqlGwServer().unregisteredFrom(here) == 2; }));
    ASSERT_TRUE(r.send(SqlgwKind::Text, known, "&&sqlcmd=insert;a=2;"));
    EXPECT_EQ(r.reply(okReply(known).size()), okReply(known));
    qInstallMessageHandler(previous);
    std::lock_guard g(gWarningsLock);
    EXPECT_EQ(gWarnings.filter(here).size(), 1) << gWarnings.join(QLatin1Char('\n')).toStdString();
}

// Many unidentified connections from one address (a plant router, a NAT) never keep a
// registered device behind the same address out.
TEST_F(SqlGatewayTest, ARegisteredDeviceIsServedBehindAnAddressFullOfUnidentifiedOnes) {
    const QByteArray known = "ad0000000000000b";
    registerDevice(QString::fromLatin1(known));
    extra_ << QStringLiteral("unregtmo=120");  // held for the whole test
    startModule();                             // unregperip: the default 64
    const QString here = QStringLiteral("127.0.0.1");
    std::vector<std::unique_ptr<Device>> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<Device>());
        ASSERT_TRUE(held.back()->connect(port_));
    }
    ASSERT_TRUE(eventually([&] { return module_->sqlGwServer().unregisteredFrom(here) == 64; }));
    Device r;
    ASSERT_TRUE(r.connect(port_));
    ASSERT_TRUE(r.send(SqlgwKind::Text, known, "&&sqlcmd=insert;a=1;"));
    EXPECT_EQ(r.reply(okReply(known).size()), okReply(known));
    EXPECT_EQ(module_->sqlGwServer().unregisteredFrom(here), 63);
}

// The list of devices waiting for approval stops growing at the module's bound; rows that
// are there go on being refreshed.
TEST_F(SqlGatewayTest, WaitingRowsAreBoundedPerModule) {
    extra_ << QStringLiteral("unregmaxrows=2");
    startModule();
    Device d;  // one connection: its frames are handled in order
    ASSERT_TRUE(d.connect(port_));
    for (const char* uid : {"ba0000000000000a", "ba0000000000000b", "ba0000000000000c"})
        ASSERT_TRUE(d.send(SqlgwKind::Text, uid, "devid=first;"));
    ASSERT_TRUE(d.send(SqlgwKind::Text, "ba0000000000000a", "devid=later;"));
    ASSERT_TRUE(eventually([&] {
        return value(QStringLiteral("select UPDEVNAME from REROR_UNREGUID where PARENTID=:p "
                                    "and UID=:uid"),
                     QStringLiteral("ba0000000000000a"))
                   .toString() == QStringLiteral("later");
    }));
    EXPECT_EQ(waitingRowsOfModule(), 2);
    EXPECT_EQ(waitingRows(QStringLiteral("ba0000000000000c")), 0);
}

// A connection whose device is not registered keeps no attachment of the main database
// between its frames.
TEST_F(SqlGatewayTest, UnregisteredConnectionsHoldNoMainDatabaseAttachment) {
    startModule();
    // Attachments made from now on (those of earlier tests may still be going away).
    platform::DbQuery now(conn_);
    now.setSql(QStringLiteral("select current_timestamp from RDB$DATABASE"));
    now.exec();
    const QVariant since = now.row(0).value(0);
    auto attachments = [&] {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral("select count(*) from MON$ATTACHMENTS where MON$TIMESTAMP >= :t"));
        q.setParam(QStringLiteral("t"), since);
        q.exec();
        return q.row(0).value(0).toInt();
    };
    const int before = 0;
    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < 4; ++i) {
        devices.push_back(std::make_unique<Device>());
        ASSERT_TRUE(devices.back()->connect(port_));
        ASSERT_TRUE(devices.back()->send(
            SqlgwKind::Text, QByteArray("aa000000000000a") + char('0' + i), "devid=x;"));
    }
    ASSERT_TRUE(eventually([&] { return waitingRowsOfModule() == 4; }));
    EXPECT_TRUE(eventually([&] { return attachments() == before; }))
        << attachments() << " attachments, " << before << " before";
    for (const auto& d : devices) EXPECT_TRUE(d->nothingPending());
}

}  // namespace

// A device whose command is stuck (a database call that does not return) while the module is
// stopped and freed: the stop ends at its bound, and the connection thread, once its call
// returns, still finds the server and the lock pool it uses.
TEST_F(SqlGatewayTest, AStopThatGivesUpOnAStuckCommandFreesNothingTheCommandStillUses) {
    const QByteArray uid = "5555000011112222";
    registerDevice(QString::fromLatin1(uid));
    startModule();
    struct Gate {
        std::mutex m;  // guards: the fields
        std::condition_variable cv;
        bool entered = false, release = false;
    };
    auto gate = std::make_shared<Gate>();
    module_->sqlGwServer().setCommandExecutor([gate](DeviceConnection& item,
                                                     platform::TcpConnection& conn, SqlgwKind,
                                                     const QString& id, const QByteArray&) {
        std::unique_lock g(gate->m);
        gate->entered = true;
        gate->cv.notify_all();
        gate->cv.wait(g, [&] { return gate->release; });
        item.logOk(id, QStringLiteral("写入成功"));
        item.send(conn, SqlgwReplyOk(id.toLatin1()));
        return 1;
    });
    Device d;
    ASSERT_TRUE(d.connect(port_));
    ASSERT_TRUE(d.send(SqlgwKind::Text, uid, "&&sqlcmd=insert;a=1;"));
    {
        std::unique_lock g(gate->m);
        ASSERT_TRUE(gate->cv.wait_for(g, std::chrono::seconds(20), [&] { return gate->entered; }));
    }

    const std::weak_ptr<void> runtime = module_->sqlGwServer().lifetimeLease();
    const int bound = ModuleBase::stopBoundMs();
    ModuleBase::setStopBoundMs(200);
    ASSERT_TRUE(module_->beginStop());
    const QString left = module_->finishStop(ModuleBase::stopDeadline());
    ModuleBase::setStopBoundMs(bound);
    EXPECT_FALSE(left.isEmpty()) << "the stuck connection is reported";
    module_.reset();  // the module goes while its connection thread is still inside the call

    {
        std::lock_guard g(gate->m);
        gate->release = true;
        gate->cv.notify_all();
    }
    // The thread finishes its command and its disconnect on state it still owns a share of.
    EXPECT_TRUE(d.closedByGateway());
    EXPECT_TRUE(eventually([&] { return connCount(QString::fromLatin1(uid)) == 0; }));
    // The last connection thread lets go of the runtime once it has ended.
    EXPECT_TRUE(eventually([&] { return runtime.expired(); }));
}
