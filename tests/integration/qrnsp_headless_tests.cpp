// The main program run as an operator runs it: a program folder, a settings file, a real
// database, and a stop signal.

#include <csignal>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include "integration/programfolder.h"
#include "platform/db/dbconnection.h"
#include "platform/db/dbquery.h"
#include "platform/ini.h"
#include "support/httpclients.h"
#include "support/testdb.h"

namespace {
// The demo's last module line: every module has been listed.
const QString kValveRunning = QStringLiteral("\t阀门组控制\t运行中\n");
}  // namespace

TEST_F(ProgramFolder, EmptySettingsWritesOnlyTheGuidAndFailsOnTheDatabase) {
    site.write(QStringLiteral("ulvcfg.ini"), QByteArray());
    const Run r = run();
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("database error."))) << r.err.toStdString();
    const platform::IniFile ini(site.path(QStringLiteral("ulvcfg.ini")));
    EXPECT_EQ(ini.sections(), QStringList{QStringLiteral("GlobalCfg")});
    EXPECT_EQ(ini.sectionValues(QStringLiteral("GlobalCfg")).size(), 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\{[0-9A-F-]{36}\\}$")).match(guid()).hasMatch());
}

// The main database on the embedded engine, and shared through a Firebird server named by
// fbserver as host/port.
class ProgramOnEngine : public ProgramFolder, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Engines, ProgramOnEngine, ::testing::Values(false, true),
                         [](const auto& engine) { return engine.param ? "Server" : "Embedded"; });

TEST_P(ProgramOnEngine, DemoSiteRunsItsModulesAndStopsCleanlyOnSigterm) {
    TestDatabase db(true, GetParam());
    writeSettings(db.file(), QString(), db.fbserver(),
                  GetParam() ? QLatin1String(testdb::FirebirdServer::kPassword) : QString());
    const Run first = run(kValveRunning);
    EXPECT_EQ(first.status, QProcess::NormalExit);
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_FALSE(first.err.contains(QStringLiteral("Sanitizer"))) << first.err.toStdString();
    // A count line, then one line per demo module: MAINID, type name, state. The Modbus
    // and SQL gateways run (the demo's ports are held by one test at a time; the SQL
    // gateway opens its database only for a device's command); the valve module runs and
    // polls a gateway that is not there.
    EXPECT_TRUE(first.out.startsWith(QStringLiteral("已加载模块 3 个\n")))
        << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("\t多主机Modbus网关\t运行中\n")))
        << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("\tSQL数据库网关\t运行中\n")))
        << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(kValveRunning)) << first.out.toStdString();

    const QString id = guid();
    // JOURNAL_STREAM naming another stream than the output leaves the output as it is.
    qputenv("JOURNAL_STREAM", "1:1");
    const Run second = run(kValveRunning);
    qunsetenv("JOURNAL_STREAM");
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(guid(), id);
    EXPECT_TRUE(second.out.startsWith(QStringLiteral("已加载模块 3 个\n")))
        << second.out.toStdString();
    EXPECT_TRUE(second.out.contains(kValveRunning)) << second.out.toStdString();

    if (GetParam()) {
        // Only a server checks the password: the program did go through it.
        writeSettings(db.file(), QString(), db.fbserver(), QStringLiteral("wrong"));
        const Run refused = run();
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_TRUE(refused.err.startsWith(QStringLiteral("database error.\n")))
            << refused.err.toStdString();
    }
}

TEST_F(ProgramFolder, MissingDatabaseFileIsReportedWithTheEngineText) {
    writeSettings(site.path(QStringLiteral("none.fdb")));
    const Run r = run();
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("database error.\n"))) << r.err.toStdString();
    EXPECT_GT(r.err.size(), QStringLiteral("database error.\n").size() + 5);
}

TEST_F(ProgramFolder, MssqlConnectionIsOpenedOnlyWhenConfigured) {
    TestDatabase db(true);
    // Support on, but nothing to connect to: no connection, no error.
    writeSettings(db.file(), QStringLiteral("[GlobalCfg]\nmssqlsupport=1\n[mssql]\nmssqlpwd=x\n"));
    const Run quiet = run(kValveRunning);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err.toStdString();

    // A data source that does not exist: reported, and the program ends.
    writeSettings(db.file(),
                  QStringLiteral("[GlobalCfg]\nmssqlsupport=1\n[mssql]\nmssqlprot=mssql\n"
                                 "mssqldatabase=qrn_no_such_dsn\n"));
    const Run failed = run();
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_TRUE(failed.err.startsWith(QStringLiteral("mssql database error.\n")))
        << failed.err.toStdString();
}

namespace {
// The status line and body of one GET with Connection: close.
std::pair<QByteArray, QByteArray> httpGet(int port, const char* path) {
    const httpclients::Answer a = httpclients::fetch(port, path, std::chrono::seconds(10));
    return {QByteArray::fromStdString(a.statusLine), QByteArray::fromStdString(a.body)};
}
}  // namespace

TEST_F(ProgramFolder, TheMetricsEndpointServesWhileTheProgramRuns) {
    TestDatabase db(true);
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int port = probe.serverPort();
    probe.close();
    writeSettings(db.file(), QStringLiteral("[GlobalCfg]\nmetricsport=%1\n").arg(port));
    std::pair<QByteArray, QByteArray> metricsAnswer, health;
    const Run r = run(kValveRunning, [&] {
        metricsAnswer = httpGet(port, "/metrics");
        health = httpGet(port, "/health");
    });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(metricsAnswer.first, "HTTP/1.1 200 OK");
    for (const char* type : {"MT_ORVANE", "MT_DIDAV", "MT_GWCTRL"})
        EXPECT_TRUE(metricsAnswer.second.contains(QByteArray("qrnsp_module_state{mainid=\"")) &&
                    metricsAnswer.second.contains(QByteArray("type=\"") + type + "\""))
            << type << metricsAnswer.second.toStdString();
    EXPECT_EQ(health.first, "HTTP/1.1 200 OK") << health.second.toStdString();
    EXPECT_TRUE(health.second.contains("\"database\":\"up\"")) << health.second.toStdString();
}

TEST_F(ProgramFolder, AMetricsPortInUseIsReportedAndTheModulesRunOn) {
    TestDatabase db(true);
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    writeSettings(db.file(),
                  QStringLiteral("[GlobalCfg]\nmetricsport=%1\n").arg(taken.serverPort()));
    const Run r = run(kValveRunning);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(kValveRunning)) << r.out.toStdString();
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("监控接口无法在127.0.0.1:%1监听").arg(taken.serverPort())))
        << r.err.toStdString();
}

TEST_F(ProgramFolder, AModuleRowThatCannotBeBuiltIsReportedAndMakesHealthFail) {
    TestDatabase db(true);
    {
        // A copy of the demo's Modbus gateway without its required MasterListPort.
        platform::DbConnection conn;
        conn.setSettings(db.settings());
        conn.connect();
        platform::DbQuery read(&conn);
        read.setSql(QStringLiteral(
            "select MODULE_PARAMS from MODULE where MODULE_HANDLE = 'MT_ORVANE' order by MAINID"));
        read.exec();
        ASSERT_GE(read.rowCount(), 1);
        QStringList params =
            read.value(0, QStringLiteral("MODULE_PARAMS")).toString().split(QStringLiteral("\r\n"));
        params.removeIf(
            [](const QString& l) { return l.startsWith(QStringLiteral("MasterListPort=")); });
        platform::DbQuery insert(&conn);
        insert.setSql(QStringLiteral(
            "insert into MODULE (MAINID, MODNAME, MODULE_HANDLE, MODULE_PARAMS, PARENTID, "
            "FULLTEXTSEARCH, SORTID, IMGINDEX) select first 1 9001, '缺端口网关', MODULE_HANDLE, "
            ":params, PARENTID, FULLTEXTSEARCH, 99, IMGINDEX from MODULE where MODULE_HANDLE = "
            "'MT_ORVANE'"));
        insert.setParam(QStringLiteral("params"), params.join(QStringLiteral("\r\n")));
        insert.exec();
        conn.releaseThisThread();
    }
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int port = probe.serverPort();
    probe.close();
    writeSettings(db.file(), QStringLiteral("[GlobalCfg]\nmetricsport=%1\n").arg(port));
    std::pair<QByteArray, QByteArray> health;
    const Run r = run(kValveRunning, [&] { health = httpGet(port, "/health"); });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The other modules run; the row is named once, with its reason.
    EXPECT_TRUE(r.out.contains(kValveRunning)) << r.out.toStdString();
    EXPECT_EQ(r.err.count(QStringLiteral("模块9001(缺端口网关)无法建立")), 1)
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("MasterListPort"))) << r.err.toStdString();
    EXPECT_EQ(health.first, "HTTP/1.1 503 Service Unavailable") << health.second.toStdString();
    const QString body = QString::fromUtf8(health.second);
    EXPECT_TRUE(body.contains(QStringLiteral("\"mainid\":9001"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("\"state\":\"failed\""))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("MasterListPort"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("\"database\":\"up\""))) << body.toStdString();
}
