// The metrics and health endpoint: the exposition text, a scrape of a running Modbus
// gateway driven by a libmodbus master, /health against a Firebird server that goes away,
// and the settings that leave it off.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <QFile>

#include "common/inifilefuncv2.h"
#include "data/cachedbservice.h"
#include "gateways/modbus/modbusgatewaymodule.h"
#include "gateways/modbus/peers.h"
#include "modules/guinotices.h"
#include "platform/testloopback.h"
#include "shell/metricsendpoint.h"
#include "support/httpclients.h"
#include "support/tempdir.h"
#include "support/testdb.h"

namespace {

using testnet::eventually;

// Must be the same key that startModule writes as SlaveSershKey, because peers::Device connects
// with it.
const QByteArray kKey = QByteArray::fromHex("0102030405060708");

// One GET on 127.0.0.1 with Connection: close; status 0 when nothing came.
httpclients::Answer httpGet(int port, const std::string& path) {
    // The 10 s limit stops a hung endpoint from stalling the whole test.
    return httpclients::fetch(port, path, std::chrono::seconds(10));
}

// The value of the sample `name{labels...}` whose labels contain every part; -1 when none.
double sample(const std::string& text, const std::string& name,
              const std::vector<std::string>& parts) {
    // Splits the exposition text into lines and returns the first matching sample.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The name must be followed by '{' or a space, so asking for name does not also match
        // name_sum or name_bucket.
        if (line.rfind(name + "{", 0) != 0 && line.rfind(name + " ", 0) != 0) continue;
        bool all = true;
        // Label parts are matched as substrings anywhere in the line. With no parts, the first
        // sample of that name wins.
        for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
        // The value is the text after the last space, so spaces inside a label value do no harm.
        // For example, x{name="a b"} 40 gives 40.
        if (all) return std::stod(line.substr(line.rfind(' ') + 1));
    }
    return -1;
}

// Ports this process listens on (TCP over IPv4 and IPv6).
std::set<int> listeningPorts() {
    std::set<std::string> inodes;
    // Each fd link that names a socket reads like socket:[12345]. substr(8, size - 9) drops the
    // eight-character prefix and the closing bracket, which leaves 12345.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<int> ports;
    // These tables list every socket the process can see, not only its own, so a row counts only
    // when its inode belongs to one of this process's fds.
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream f(table);
        std::string line;
        // Skips the column header line.
        std::getline(f, line);
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
            in >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
                inode;
            // State 0A is a listening TCP socket. The local field is a hex address, then ':' and a
            // hex port, so a port part of 24F8 gives 9464.
            if (state == "0A" && inodes.count(inode))
                ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
        }
    }
    return ports;
}

// ---- exposition ----

TEST(MetricsText, LabelValuesAreEscaped) {
    // Each input goes in as the name label of one module. Backslash, double quote and newline are
    // escaped, wide characters and spaces pass unchanged, and a null QString becomes empty.
    const struct {
        QString in;
        std::string out;
    } cases[] = {
        {QStringLiteral("plain"), "plain"},
        {QStringLiteral("现场网关   TCP/IP云端网关"), "现场网关   TCP/IP云端网关"},
        {QStringLiteral("a\"b"), "a\\\"b"},
        {QStringLiteral("a\\b"), "a\\\\b"},
        {QStringLiteral("a\nb"), "a\\nb"},
        {QStringLiteral("\\\"\n"), "\\\\\\\"\\n"},
        {QString(), ""},
    };
    for (const auto& c : cases) {
        metrics::ModuleSample m;
        m.labels = {5, QStringLiteral("MT_ORVANE"), c.in};
        const std::string text = metrics::WriteExposition({m}, {});
        // A ModuleSample that has had no state set is written with state 0.
        EXPECT_NE(text.find("qrnsp_module_state{mainid=\"5\",type=\"MT_ORVANE\",name=\"" + c.out +
                            "\"} 0\n"),
                  std::string::npos)
            << c.in.toStdString() << "\n"
            << text;
    }
}

TEST(MetricsText, AModulesCountersAreWrittenWithItsLabels) {
    metrics::ModuleMetrics m;
    m.setLabels({7, QStringLiteral("MT_ORVANE"), QStringLiteral("东区\"1\"\\网关\n")});
    m.setState(metrics::ModuleState::Running);
    // The gauge reader is called when the module is sampled. Its first three values appear as
    // devices_connected, masters_connected and poll_list_size.
    m.setGaugeReader([] { return metrics::ModuleGauges{3, 2, 5, 4}; });
    m.masterCacheReads.inc(40);
    m.masterCacheMisses.inc(2);
    m.writesForwarded.inc(3);
    m.writeFailures.inc();
    m.deviceTimeouts.inc(6);
    m.deviceUnattributed.inc(2);
    m.connRegistered.inc(2);
    m.connHeld.inc();
    m.connLimitRefused.inc();
    // Both texts count as DB errors, but only the lock time-out also counts as a DB time-out,
    // which gives 2 and 1 below.
    m.countDbError("lock time-out on wait transaction");
    m.countDbError("connection lost");
    // Commands are counted per name and result: the two insert/1 calls give 2, and the unknown
    // name is written as other.
    m.countSqlCommand(QStringLiteral("insert"), 1);
    m.countSqlCommand(QStringLiteral("insert"), 1);
    m.countSqlCommand(QStringLiteral("select"), -4);
    m.countSqlCommand(QStringLiteral("bogus"), -1);
    m.pollPass.observe(std::chrono::microseconds(800));  // <= 0.001
    m.pollPass.observe(std::chrono::milliseconds(20));   // <= 0.025
    m.pollPass.observe(std::chrono::seconds(9));         // +Inf

    // Fixed process figures, so that the process lines can be compared exactly.
    metrics::ProcessSample p;
    p.uptimeSeconds = 12.5;
    p.threads = 9;
    p.openFiles = 11;
    p.residentBytes = 4096;
    const std::string text = metrics::WriteExposition({metrics::SampleModule(m)}, p);
    // The escaped label prefix is left without its closing brace, so that kind, le or command
    // labels can follow it.
    const std::string l = "{mainid=\"7\",type=\"MT_ORVANE\",name=\"东区\\\"1\\\"\\\\网关\\n\"";
    // Bucket counts are cumulative. The 800 µs pass is counted from le=0.001 upward, the 20 ms
    // pass from le=0.025 upward, and the 9 s pass only in +Inf and in count.
    const std::string expected[] = {
        "# TYPE qrnsp_module_master_cache_reads_total counter\n",
        "qrnsp_module_state" + l + "} 1\n",
        "qrnsp_module_devices_connected" + l + "} 3\n",
        "qrnsp_module_masters_connected" + l + "} 2\n",
        "qrnsp_module_poll_list_size" + l + "} 5\n",
        "qrnsp_module_connections_total" + l + ",kind=\"registered\"} 2\n",
        "qrnsp_module_connections_total" + l + ",kind=\"held\"} 1\n",
        "qrnsp_module_connections_total" + l + ",kind=\"refused\"} 0\n",
        "qrnsp_module_connections_refused_at_limit_total" + l + "} 5\n",
        "qrnsp_module_master_cache_reads_total" + l + "} 40\n",
        "qrnsp_module_master_cache_misses_total" + l + "} 2\n",
        "qrnsp_module_writes_forwarded_total" + l + "} 3\n",
        "qrnsp_module_write_failures_total" + l + "} 1\n",
        "qrnsp_module_device_timeouts_total" + l + "} 6\n",
        "qrnsp_module_device_unattributed_answers_total" + l + "} 2\n",
        "qrnsp_module_db_errors_total" + l + "} 2\n",
        "qrnsp_module_db_timeouts_total" + l + "} 1\n",
        "# TYPE qrnsp_module_poll_pass_seconds histogram\n",
        "qrnsp_module_poll_pass_seconds_bucket" + l + ",le=\"0.001\"} 1\n",
        "qrnsp_module_poll_pass_seconds_bucket" + l + ",le=\"0.025\"} 2\n",
        "qrnsp_module_poll_pass_seconds_bucket" + l + ",le=\"5\"} 2\n",
        "qrnsp_module_poll_pass_seconds_bucket" + l + ",le=\"+Inf\"} 3\n",
        "qrnsp_module_poll_pass_seconds_count" + l + "} 3\n",
        "qrnsp_module_sql_commands_total" + l + ",command=\"insert\",result=\"1\"} 2\n",
        "qrnsp_module_sql_commands_total" + l + ",command=\"select\",result=\"-4\"} 1\n",
        "qrnsp_module_sql_commands_total" + l + ",command=\"other\",result=\"-1\"} 1\n",
        "qrnsp_process_uptime_seconds 12.5\n",
        "qrnsp_process_threads 9\n",
        "qrnsp_process_open_fds 11\n",
        "qrnsp_process_resident_memory_bytes 4096\n",
    };
    for (const std::string& e : expected) EXPECT_NE(text.find(e), std::string::npos) << e;
    // Only commands that ran are written.
    EXPECT_EQ(text.find("command=\"update\""), std::string::npos);
    // The sum is 0.0008 + 0.02 + 9 = 9.0208 seconds.
    EXPECT_NEAR(sample(text, "qrnsp_module_poll_pass_seconds_sum", {}), 9.0208, 1e-6);
}

TEST(MetricsText, TheProcessFiguresComeFromProc) {
    // Only lower bounds are checked, because the figures depend on the running test process. Three
    // open descriptors are what the standard streams alone would give.
    const metrics::ProcessSample p = metrics::SampleProcess();
    EXPECT_GE(p.threads, 1);
    EXPECT_GE(p.openFiles, 3);
    EXPECT_GT(p.residentBytes, 0);
    EXPECT_GE(p.uptimeSeconds, 0);
}

// ---- settings ----

TEST(MetricsSettings, MissingOrZeroPortLeavesTheEndpointOffAndOpensNoSocket) {
    // With no metricsport or with 0, the port is 0 and the address falls back to 127.0.0.1.
    // metricsip replaces the address.
    const struct {
        const char* ini;
        int port;
        const char* ip;
    } cases[] = {
        {"[GlobalCfg]\nguid=x\n", 0, "127.0.0.1"},
        {"[GlobalCfg]\nmetricsport=0\n", 0, "127.0.0.1"},
        {"[GlobalCfg]\nmetricsport=9464\n", 9464, "127.0.0.1"},
        {"[GlobalCfg]\nmetricsport=9464\nmetricsip=0.0.0.0\n", 9464, "0.0.0.0"},
    };
    TestDir dir;
    for (const auto& c : cases) {
        // The same file is rewritten for each case, and a fresh TMemIniFile reads it.
        dir.write(QStringLiteral("ulvcfg.ini"), QByteArray(c.ini));
        TMemIniFile ini(dir.path(QStringLiteral("ulvcfg.ini")));
        const metrics::EndpointSettings s = metrics::ReadEndpointSettings(&ini);
        EXPECT_EQ(s.port, c.port) << c.ini;
        EXPECT_EQ(s.ip.toStdString(), c.ip) << c.ini;
        // Only the cases that leave the endpoint off are started, so no test here binds a fixed
        // port such as 9464.
        if (c.port != 0) continue;
        // The set of listening ports is the same before and after the start, which shows that no
        // socket was opened. The report callback is null here.
        const std::set<int> before = listeningPorts();
        StartMetricsEndpoint(&ini, platform::DbSettings{}, nullptr);
        EXPECT_EQ(listeningPorts(), before) << c.ini;
        StopMetricsEndpoint();
    }
}

TEST(MetricsSettings, APortInUseIsReportedAndTheProgramGoesOn) {
    // The first server takes the port, so the endpoint that the ini file asks for must fail to
    // bind it.
    const int port = peers::freePort();
    metrics::MetricsServer first;
    QString error;
    ASSERT_TRUE(first.start({QStringLiteral("127.0.0.1"), port}, platform::DbSettings{}, error))
        << error.toStdString();
    EXPECT_TRUE(listeningPorts().count(port));

    TestDir dir;
    dir.write(QStringLiteral("ulvcfg.ini"),
              QStringLiteral("[GlobalCfg]\nmetricsport=%1\n").arg(port).toUtf8());
    TMemIniFile ini(dir.path(QStringLiteral("ulvcfg.ini")));
    // Static, so that the lambda can write it without a capture. It is cleared first because a
    // static keeps its value across repeated runs of the test.
    static QString reported;
    reported.clear();
    StartMetricsEndpoint(&ini, platform::DbSettings{}, [](const QString& t) { reported = t; });
    // The report names the port and carries the in-use text, and the call returns instead of
    // ending the program.
    EXPECT_TRUE(reported.contains(QString::number(port))) << reported.toStdString();
    EXPECT_TRUE(reported.contains(QStringLiteral("端口已被占用"))) << reported.toStdString();
    StopMetricsEndpoint();
    // The first server still answers.
    EXPECT_EQ(httpGet(port, "/metrics").status, 200);
    first.stop();
    // After stop, the port is no longer among this process's listeners.
    EXPECT_FALSE(listeningPorts().count(port));
}

// ---- a running gateway ----

class MetricsGatewayTest : public DatabaseSuite<false, ServerEngine> {
  protected:
    // The order is: the suite's database, the GUI slot table, the data service on the suite's
    // connection, and then a metrics server on a free port that probes the same database.
    void SetUp() override {
        DatabaseSuite<false, ServerEngine>::SetUp();
        InitGUISlotTable();
        svc_.setSqlConnection(conn_);
        metricsPort_ = peers::freePort();
        QString error;
        ASSERT_TRUE(
            server_.start({QStringLiteral("127.0.0.1"), metricsPort_}, db_->settings(), error))
            << error.toStdString();
    }
    // Modules are stopped and dropped before the GUI slot table is freed.
    void TearDown() override {
        server_.stop();
        for (auto& m : modules_) m->stop();
        modules_.clear();
        FreeGUISlotTable();
        // Other tests of this program find the server as they expect it.
        testdb::sharedFirebirdServer().start();
    }

    // Builds and starts one gateway. Devices connect to SlaveListPort with the SlaveSershKey, and
    // masters connect to MasterListPort. MasterRTUPort gets its own free port, so two modules
    // never share it.
    ModbusGatewayModule& startModule(int mainid, int devPort, int masterPort, bool expectStart) {
        auto m = std::make_unique<ModbusGatewayModule>();
        const QStringList lines = {
            QStringLiteral("MAINID=%1").arg(mainid),
            QStringLiteral("PARENTID=1"),
            QStringLiteral("MasterListIP=127.0.0.1"),
            QStringLiteral("MasterListPort=%1").arg(masterPort),
            QStringLiteral("Mastertmo=200"),
            QStringLiteral("MasterProt=0"),
            QStringLiteral("MasterENRTU=0"),
            QStringLiteral("MasterRTUPort=%1").arg(peers::freePort()),
            QStringLiteral("SlaveListIP=127.0.0.1"),
            QStringLiteral("SlaveListPort=%1").arg(devPort),
            QStringLiteral("Slavetmo=0"),
            QStringLiteral("SlaveGRP=0"),
            QStringLiteral("SlaveResptmo=200"),
            QStringLiteral("SlaveWFidResptmo=300"),
            QStringLiteral("SlaveSershKey=0102030405060708"),
            QStringLiteral("ModMemo=测试\"网关\""),
        };
        // EXPECT rather than ASSERT, because ASSERT_* cannot be used in a function that returns a
        // reference.
        EXPECT_TRUE(m->applyConfig(lines));
        EXPECT_TRUE(m->setDataService(&svc_));
        EXPECT_EQ(m->start(), expectStart) << m->serviceStateText().toStdString();
        // modules_ owns the module, so TearDown stops it. The returned reference stays valid as
        // the vector grows, because it holds unique_ptrs.
        modules_.push_back(std::move(m));
        return *modules_.back();
    }

    CacheDbService svc_;
    metrics::MetricsServer server_;
    int metricsPort_ = 0;
    std::vector<std::unique_ptr<ModbusGatewayModule>> modules_;
};

TEST_F(MetricsGatewayTest, AScrapeShowsTheReadsAMasterDrove) {
    const int devPort = peers::freePort(), masterPort = peers::freePort();
    startModule(301, devPort, masterPort, true);
    peers::Device dev;
    ASSERT_TRUE(dev.connect(devPort, kKey));
    dev.serve();
    peers::Master master(masterPort);
    ASSERT_TRUE(master.ok());

    uint16_t regs[4] = {};
    // The number of attempts the first read needed. Early reads may be refused until the device
    // has been polled and the cache holds the registers.
    const int attempts = master.readUntilAnswered(10, 4, regs);
    ASSERT_GT(attempts, 0);
    constexpr int kCachedReads = 25;
    // Each later read must be answered on its first attempt.
    for (int i = 0; i < kCachedReads; ++i) ASSERT_EQ(master.readUntilAnswered(10, 4, regs, 1), 1);

    // The name label is the ModMemo text, escaped, followed by a fixed suffix.
    const std::vector<std::string> mod = {"mainid=\"301\"", "type=\"MT_ORVANE\"",
                                          "name=\"测试\\\"网关\\\"   TCP/IP云端网关\""};
    // Every read the master sent is either a cache hit or a miss.
    const httpclients::Answer a = httpGet(metricsPort_, "/metrics");
    ASSERT_EQ(a.status, 200);
    const std::string& t = a.body;
    const double hits = sample(t, "qrnsp_module_master_cache_reads_total", mod);
    const double misses = sample(t, "qrnsp_module_master_cache_misses_total", mod);
    // Every attempt counts once, as a hit or as a miss. For example, 3 attempts and 25 cached
    // reads must give 28 in all.
    EXPECT_EQ(hits + misses, attempts + kCachedReads) << t;
    EXPECT_GE(hits, kCachedReads);
    EXPECT_GE(misses, 1);
    EXPECT_EQ(sample(t, "qrnsp_module_state", mod), 1);
    EXPECT_EQ(sample(t, "qrnsp_module_devices_connected", mod), 1);
    EXPECT_EQ(sample(t, "qrnsp_module_masters_connected", mod), 1);
    EXPECT_EQ(sample(t, "qrnsp_module_poll_list_size", mod), 1);
    EXPECT_EQ(sample(t, "qrnsp_module_writes_forwarded_total", mod), 0);
    EXPECT_GE(sample(t, "qrnsp_module_poll_pass_seconds_count", mod), 1);
    // In any histogram, the +Inf bucket equals the count.
    EXPECT_EQ(sample(t, "qrnsp_module_poll_pass_seconds_bucket", {mod[0], "le=\"+Inf\""}),
              sample(t, "qrnsp_module_poll_pass_seconds_count", mod));
    EXPECT_GE(sample(t, "qrnsp_process_threads", {}), 1);

    // A write goes to the device and counts as forwarded.
    ASSERT_EQ(modbus_write_register(master.ctx(), 20, 77), 1);
    EXPECT_EQ(
        sample(httpGet(metricsPort_, "/metrics").body, "qrnsp_module_writes_forwarded_total", mod),
        1);
    // The module list's text shows the same figures.
    EXPECT_TRUE(modules_[0]->cyclicText().contains(QStringLiteral("缓存读%1").arg(int(hits))))
        << modules_[0]->cyclicText().toStdString();
}

TEST_F(MetricsGatewayTest, HealthTurns503WhenTheMainDatabaseGoesAway) {
    startModule(302, peers::freePort(), peers::freePort(), true);
    httpclients::Answer a = httpGet(metricsPort_, "/health");
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_NE(a.body.find("\"status\":\"ok\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("\"state\":\"running\""), std::string::npos) << a.body;

    // Stops the database server under the running gateway. Its own attachment is not closed by the
    // test.
    testdb::sharedFirebirdServer().stop();
    // The last answer is kept for a second; the next probe finds the database gone.
    ASSERT_TRUE(eventually([&] {
        a = httpGet(metricsPort_, "/health");
        return a.status == 503;
    })) << a.status
        << " " << a.body;
    // The JSON names the database as down and carries the text for an unanswered main database.
    EXPECT_NE(a.body.find("\"database\":\"down\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("主数据库没有回答"), std::string::npos) << a.body;

    // Once the server is back, the probe must report healthy again without any restart of the
    // endpoint.
    ASSERT_TRUE(testdb::sharedFirebirdServer().start());
    EXPECT_TRUE(eventually([&] { return httpGet(metricsPort_, "/health").status == 200; }));
}

TEST_F(MetricsGatewayTest, HealthTurns503WhenAStartedModuleDoesNotRun) {
    const int taken = peers::freePort();
    startModule(303, taken, peers::freePort(), true);
    // A second module on the same device port cannot start.
    startModule(304, taken, peers::freePort(), false);
    const httpclients::Answer a = httpGet(metricsPort_, "/health");
    EXPECT_EQ(a.status, 503) << a.body;
    // The database is up, so the 503 comes from the failed module alone, and the body names it by
    // its MAINID.
    EXPECT_NE(a.body.find("\"database\":\"up\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("\"state\":\"failed\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("模块304"), std::string::npos) << a.body;
    // Stopping the failed module leaves nothing wrong.
    modules_[1]->stop();
    // A stopped module no longer counts against health.
    EXPECT_EQ(httpGet(metricsPort_, "/health").status, 200);
}

TEST_F(MetricsGatewayTest, HealthAnswersBesideIdleAndSlowClients) {
    startModule(305, peers::freePort(), peers::freePort(), true);
    // Sixty-four silent connections and eight clients that each send a header line every 1.5 s all
    // hold server slots while the requests below are made.
    const std::vector<httpclients::Socket> idle = httpclients::connectIdle(metricsPort_, 64);
    httpclients::Slowloris slow(metricsPort_, 8, std::chrono::milliseconds(1500));
    std::string body;
    // A header block of 64 KB is refused; the connections above are still open.
    const std::string fill(size_t(64) * 1024, 'a');
    // A single 64 KB header line exceeds the header cap, so it is answered 431.
    EXPECT_EQ(httpclients::get(metricsPort_, "/health", std::chrono::seconds(10), nullptr,
                               "127.0.0.1", "X-Fill: " + fill + "\r\n"),
              431);
    EXPECT_EQ(httpclients::get(metricsPort_, "/health", std::chrono::seconds(10), &body), 200)
        << body;
    EXPECT_NE(body.find("\"status\":\"ok\""), std::string::npos) << body;
    EXPECT_EQ(httpclients::get(metricsPort_, "/metrics", std::chrono::seconds(10), &body), 200);
    // A metrics scrape is answered alongside /health, and module 305's state shows as 1 or more.
    EXPECT_GE(sample(body, "qrnsp_module_state", {"mainid=\"305\""}), 1) << body;
}

// ---- the embedded engine ----

TEST(MainDbProbeTest, AnEmbeddedDatabaseFileMovedAwayIsDownWhileAnAttachmentStaysOpen) {
    TestDatabase db;
    // The program's own attachment stays open all along, as the data service's does.
    platform::DbConnection held;
    // This attachment stays open across the rename, so the probe cannot rely on the file being
    // held open.
    held.setSettings(db.settings());
    held.connect();
    // The probe is built from the same settings but makes its own attachment for each check.
    metrics::MainDbProbe probe(db.settings());
    QString error;
    EXPECT_TRUE(probe.check(std::chrono::seconds(5), error)) << error.toStdString();

    const QString moved = db.file() + QStringLiteral(".moved");
    // Renaming the file away stands for a database file that has gone missing.
    ASSERT_TRUE(QFile::rename(db.file(), moved));
    // An answer is kept for a second; the next probe attaches anew and finds no file.
    EXPECT_TRUE(eventually([&] { return !probe.check(std::chrono::seconds(5), error); }));
    // A failed check fills error with a reason.
    EXPECT_FALSE(error.isEmpty());

    // Moving the file back must make the probe succeed again.
    ASSERT_TRUE(QFile::rename(moved, db.file()));
    EXPECT_TRUE(eventually([&] { return probe.check(std::chrono::seconds(5), error); }))
        << error.toStdString();
    // Releases the held attachment on this thread before the test database is removed.
    held.releaseThisThread();
}

}  // namespace
