// The operator's view: its JSON answers against a real main database (the demo site's
// tree and modules, rows written as the gateways and an operator's tools write them), the
// database's file moved away under it, and the page and script it serves.

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

#include <nlohmann/json.hpp>

#include "common/modulemetrics.h"
#include "shell/operatorview.h"
#include "support/testdb.h"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Texts a device or a database row may carry into a browser.
const std::string kHostile = "<img src=x onerror=alert(1)>";
// Carries a double quote, a backslash, a closing script tag and a control byte, each of which the
// JSON answer must escape and hand back unchanged.
const std::string kQuoted = "a\"b\\c</script>\x01";

// Each test gets a fresh demo database and the operator view's routes. The routes are built with
// three module metrics looked up in that database, plus a health callback.
class OperatorView : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = std::make_unique<TestDatabase>(true);
        conn_.setSettings(db_->settings());
        conn_.connect();
        // Each handle must occur exactly once in MODULE or the test stops. Their order fixes
        // modules_ indices 0, 1 and 2, which id() and every test rely on.
        for (const char* type : {"MT_ORVANE", "MT_DIDAV", "MT_GWCTRL"}) {
            platform::DbQuery q(&conn_);
            q.setSql(QStringLiteral("select MAINID, MODNAME from MODULE where MODULE_HANDLE=:t"));
            q.setParam(QStringLiteral("t"), QString::fromLatin1(type));
            q.exec();
            ASSERT_EQ(q.rowCount(), 1) << type;
            auto m = std::make_shared<metrics::ModuleMetrics>();
            // The labels are the row's MAINID, the handle and MODNAME. id() later reads the mainid
            // back to match JSON answers and to set PARENT columns.
            m->setLabels({q.value(0, QStringLiteral("MAINID")).toLongLong(),
                          QString::fromLatin1(type),
                          q.value(0, QStringLiteral("MODNAME")).toString()});
            m->setState(metrics::ModuleState::Running);
            // TearDown retires each registered module again, so no test sees the modules of
            // another.
            metrics::RegisterModuleMetrics(m);
            modules_.push_back(m);
        }
        metrics::EndpointContext context;
        context.mainDb = db_->settings();
        // A fixed answer that reports the database up with no problems. /api/status can then be
        // checked without probing anything.
        context.health = [] {
            return metrics::HealthReport{
                true, R"({"status":"ok","database":"up","modules":[],"problems":[]})"};
        };
        operatorview::AddRoutes(routes_, context);
    }
    void TearDown() override {
        for (auto& m : modules_) m->retire();
        // The unbuilt list is process-wide and set by one test only; emptying it keeps it out of
        // the others.
        metrics::SetUnbuiltModules({});
    }

    // at() throws for an index past the three modules.
    qlonglong id(size_t module) const { return modules_.at(module)->labels().mainid; }

    // Runs one statement on the fixture's own connection. Each pair binds a named parameter, so
    // {"p", id(0)} fills :p.
    void exec(const QString& sql,
              const std::vector<std::pair<const char*, QVariant>>& params = {}) {
        platform::DbQuery q(&conn_);
        q.setSql(sql);
        for (const auto& [k, v] : params) q.setParam(QString::fromLatin1(k), v);
        q.exec();
    }

    // Answers through the routes table directly, with no socket in between.
    http::Response get(const std::string& path) const {
        http::Request r;
        r.method = "GET";
        r.path = path;
        return routes_.answer(r);
    }
    // Status and type are checked with EXPECT, so a wrong answer is reported and parsing still
    // runs. A body that is not JSON makes Json::parse throw.
    Json getJson(const std::string& path) const {
        const http::Response r = get(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
        return Json::parse(r.body);
    }

    std::unique_ptr<TestDatabase> db_;
    platform::DbConnection conn_;
    std::vector<std::shared_ptr<metrics::ModuleMetrics>> modules_;  // Modbus, SQL, valves
    http::Routes routes_;
};

TEST_F(OperatorView, DevicesOfEachGatewayComeWithTheirStatesAndHostileTextIntact) {
    const QString hostile = QString::fromStdString(kHostile);
    const QString quoted = QString::fromStdString(kQuoted);
    const QDateTime seen(QDate(2026, 3, 4), QTime(5, 6, 7));
    // A registered Modbus device under module 0, carrying hostile host and name texts and a known
    // update time.
    exec(QStringLiteral("insert into ORV_REGEDDEV (UID, DEVNAME, HOSTNAME, NETSTATE, STATESTR, "
                        "LUDATETIME, LASTIP, PARENT) values ('0102030405060708AA', :n, :h, 1, "
                        "'在线', :t, '127.0.0.1:40001', :p)"),
         {{"n", quoted}, {"h", hostile}, {"t", seen}, {"p", id(0)}});
    // A second registered device with only uid, state and parent. It comes back offline and has no
    // keep-alive.
    exec(QStringLiteral("insert into ORV_REGEDDEV (UID, NETSTATE, PARENT) values "
                        "('0102030405060708BB', 0, :p)"),
         {{"p", id(0)}});
    // A row of another module is not listed under this one.
    exec(
        QStringLiteral("insert into ORV_REGEDDEV (UID, NETSTATE, PARENT) values "
                       "('0102030405060708CC', 1, 999999)"));
    // An unregistered device is listed under "waiting", not "registered".
    exec(QStringLiteral("insert into ORV_UNREGEDDEV (UID, HOSTNAME, FWVER, NETSTATE, STATESTR, "
                        "LASTIP, PARENT) values ('0102030405060708DD', :h, 'fw', 1, '上线', "
                        "'127.0.0.1:40002', :p)"),
         {{"h", hostile}, {"p", id(0)}});
    // A master row, reported with its LASTIP as "address".
    exec(QStringLiteral("insert into ORV_MASRDEV (NETSTATE, PARENT, LUDATETIME, STATESTR, LASTIP) "
                        "values (1, :p, :t, '在线', '127.0.0.1:50001')"),
         {{"p", id(0)}, {"t", seen}});
    // An SQL gateway device under module 1. Its UPDEVNAME and WRDBSTATE come back as name and
    // writeState.
    exec(QStringLiteral("insert into REROR_UID (PARENTID, UID, STATE, UPDEVNAME, UIDMEMO, "
                        "WRDBSTATE, LASTIP, CONNCNT, ATSRVPORT) values (:p, 'aabbccddeeff0011', "
                        "'正常', :h, '锅炉房', :e, '127.0.0.1:40003', 2, 55533)"),
         {{"p", id(1)}, {"h", hostile}, {"e", quoted}});
    exec(QStringLiteral("insert into REROR_UNREGUID (PARENTID, UID, UPDEVNAME, LASTIP, ATSRVPORT) "
                        "values (:p, 'aabbccddeeff0022', 'dev2', '127.0.0.1:40004', 55533)"),
         {{"p", id(1)}});

    // The last keep-alive is the module's own, from memory.
    modules_[0]->setKeepAliveReader([t = seen.addSecs(60).toMSecsSinceEpoch()] {
        // Only AA gets a keep-alive, set at seen + 60 s. AA's lastKeepAlive therefore reads
        // 05:07:07 against a lastUpdate of 05:06:07, and BB's stays empty.
        return std::vector<metrics::DeviceKeepAlive>{{QStringLiteral("0102030405060708AA"), t}};
    });

    const Json d = getJson("/api/devices");
    EXPECT_EQ(d["database"]["state"], "up") << d.dump();
    // A single Modbus entry: the CC row with parent 999999 belongs to no registered module.
    ASSERT_EQ(d["modbus"].size(), 1u) << d.dump();
    const Json& mb = d["modbus"][0];
    EXPECT_EQ(mb["mainid"], id(0));
    EXPECT_EQ(mb["stateText"], "运行中");
    ASSERT_EQ(mb["registered"].size(), 2u) << mb.dump();
    // AA is expected first and BB second.
    const Json& online = mb["registered"][0];
    EXPECT_EQ(online["uid"], "0102030405060708AA");
    EXPECT_EQ(online["host"], kHostile);
    EXPECT_EQ(online["name"], kQuoted);
    EXPECT_EQ(online["online"], true);
    EXPECT_EQ(online["lastAddress"], "127.0.0.1:40001");
    EXPECT_EQ(online["lastUpdate"], "2026-03-04 05:06:07");
    EXPECT_EQ(online["lastKeepAlive"], "2026-03-04 05:07:07");
    EXPECT_EQ(mb["registered"][1]["online"], false);
    EXPECT_EQ(mb["registered"][1]["lastKeepAlive"], "");
    ASSERT_EQ(mb["waiting"].size(), 1u);
    EXPECT_EQ(mb["waiting"][0]["host"], kHostile);
    EXPECT_EQ(mb["waiting"][0]["lastAddress"], "127.0.0.1:40002");
    ASSERT_EQ(mb["masters"].size(), 1u);
    EXPECT_EQ(mb["masters"][0]["address"], "127.0.0.1:50001");

    ASSERT_EQ(d["sql"].size(), 1u);
    const Json& sq = d["sql"][0];
    ASSERT_EQ(sq["devices"].size(), 1u);
    EXPECT_EQ(sq["devices"][0]["uid"], "aabbccddeeff0011");
    EXPECT_EQ(sq["devices"][0]["name"], kHostile);
    EXPECT_EQ(sq["devices"][0]["writeState"], kQuoted);
    EXPECT_EQ(sq["devices"][0]["memo"], "锅炉房");
    EXPECT_EQ(sq["devices"][0]["connections"], 2);
    ASSERT_EQ(sq["waiting"].size(), 1u);
    EXPECT_EQ(sq["waiting"][0]["lastAddress"], "127.0.0.1:40004");
    // A handful of rows is never cut short.
    EXPECT_EQ(d["truncated"], false);
}

TEST_F(OperatorView, TodaysAlarmsAreListedNewestFirstAndBounded) {
    const QDateTime midnight = QDate::currentDate().startOfDay();
    // Rows go in at midnight + 0 … today-1 seconds. Newest first, the limit drops the three oldest
    // (0, 1, 2), so the last record listed is the one numbered 3.
    const int today = operatorview::kAlarmLimit + 3;
    for (int i = 0; i < today; ++i)
        exec(QStringLiteral("insert into ACTREC (MODULEID, RECDATETIME, FRM_TITLE, ACTMEMO) "
                            "values (:m, :t, '超温', :memo)"),
             {{"m", id(2)}, {"t", midnight.addSecs(i)}, {"memo", QStringLiteral("第%1条").arg(i)}});
    // One second before midnight falls on the previous day, so this row must be neither counted
    // nor listed.
    exec(QStringLiteral("insert into ACTREC (MODULEID, RECDATETIME, FRM_TITLE) values (:m, :t, "
                        "'昨天')"),
         {{"m", id(2)}, {"t", midnight.addSecs(-1)}});
    // The point name is taken from the ZUVMemo key. The surrounding A and B lines and the CRLF
    // endings check that it is picked out of the middle of the text.
    exec(QStringLiteral("update MODULE set MODULE_PARAMS=:p where MAINID=:m"),
         {{"p", QStringLiteral("A=1\r\nZUVMemo=二号泵\r\nB=2\r\n")}, {"m", id(2)}});

    const Json a = getJson("/api/alarms");
    // total counts all of today's rows, not only the limit that are returned.
    EXPECT_EQ(a["total"], today);
    EXPECT_EQ(a["limit"], operatorview::kAlarmLimit);
    EXPECT_EQ(a["date"], QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString());
    ASSERT_EQ(a["records"].size(), size_t(operatorview::kAlarmLimit));
    const Json& newest = a["records"][0];
    EXPECT_EQ(newest["memo"], QStringLiteral("第%1条").arg(today - 1).toStdString());
    EXPECT_EQ(newest["title"], "超温");
    EXPECT_EQ(newest["point"], "二号泵");
    // The station's place in the tree, joined by '|'.
    EXPECT_EQ(newest["path"], "供热站|城东热源厂|一号换热站");
    EXPECT_EQ(a["records"][operatorview::kAlarmLimit - 1]["memo"], "第3条");
    for (const Json& r : a["records"]) EXPECT_NE(r["title"], "昨天");
}

TEST_F(OperatorView, ModulesSitUnderTheirStationWithStatesFiguresAndTheAbnormalOnes) {
    // These counts appear in figuresText in a fixed order: 7 cache reads, 2 misses, 1 device
    // time-out.
    modules_[0]->masterCacheReads.inc(7);
    modules_[0]->masterCacheMisses.inc(2);
    modules_[0]->deviceTimeouts.inc(1);
    modules_[1]->setState(metrics::ModuleState::Failed);
    modules_[1]->countSqlCommand(u"insert", 1);
    modules_[1]->dbErrors.inc(4);
    modules_[2]->setState(metrics::ModuleState::Stopped);
    // An unbuilt module with mainid 424242 makes the count 3 registered + 1 = 4.
    metrics::SetUnbuiltModules({{424242, QStringLiteral("MT_NONE"), QStringLiteral("坏模块"),
                                 QStringLiteral("缺少配置项")}});

    const Json m = getJson("/api/modules");
    EXPECT_EQ(m["count"], 4);
    // The demo station holds all three registered modules; the unbuilt one goes under a second
    // station.
    ASSERT_EQ(m["stations"].size(), 2u) << m.dump();
    const Json& station = m["stations"][0];
    EXPECT_EQ(station["name"], "一号换热站");
    EXPECT_EQ(station["path"], "供热站|城东热源厂|一号换热站");
    ASSERT_EQ(station["modules"].size(), 3u);
    const Json& mb = station["modules"][0];
    EXPECT_EQ(mb["typeName"], "多主机Modbus网关");
    EXPECT_EQ(mb["stateText"], "运行中");
    EXPECT_EQ(mb["figuresText"], "缓存读7 未命中2 设备超时1");
    EXPECT_EQ(mb["figures"]["cacheReads"], 7);
    EXPECT_EQ(station["modules"][1]["stateText"], "启动失败");
    EXPECT_EQ(station["modules"][1]["figuresText"], "命令1 数据库错误4");
    EXPECT_EQ(station["modules"][2]["stateText"], "未启动");
    // A stopped module still shows its zeroed figures.
    EXPECT_EQ(station["modules"][2]["figuresText"], "轮询0 超时0 数据库错误0");
    // A row the rebuild could not build has no station the view knows of.
    EXPECT_EQ(m["stations"][1]["name"], "未知站点");
    EXPECT_EQ(m["stations"][1]["modules"][0]["reason"], "缺少配置项");

    std::vector<int64_t> abnormal;
    for (const Json& a : m["abnormal"]) abnormal.push_back(a["mainid"].get<int64_t>());
    // Failed, stopped and unbuilt modules are abnormal, in that order; the running module 0 is
    // not. An unbuilt module's text is its name followed by its reason.
    EXPECT_EQ(abnormal, (std::vector<int64_t>{id(1), id(2), 424242})) << m["abnormal"].dump();
    EXPECT_EQ(m["abnormal"][2]["text"], "坏模块 缺少配置项");
}

TEST_F(OperatorView, StatusCarriesTheVersionAndTheHealthAnswer) {
    const Json s = getJson("/api/status");
    EXPECT_EQ(s["title"], "数据库网关 Ver 2.13");
    EXPECT_EQ(s["version"], "2.13");
    EXPECT_GE(s["uptimeSeconds"].get<int64_t>(), 0);
    EXPECT_EQ(s["health"]["database"], "up");
}

TEST_F(OperatorView, AMovedDatabaseFileIsReportedUnreachableWithWhatWasReadLast) {
    operatorview::MainDbReader reader(db_->settings());
    // The first read must succeed and return data, since later failing reads are expected to hand
    // this same data back.
    const operatorview::MainDbReader::Result first = reader.read(10s, 0ms);
    ASSERT_EQ(first.state, "up") << first.error;
    ASSERT_FALSE(first.data.empty());

    // The fixture's connection is closed first, so only the reader uses the database while its
    // file is away.
    conn_.disconnect();
    const QString moved = db_->file() + QStringLiteral(".moved");
    ASSERT_TRUE(QFile::rename(db_->file(), moved));
    const operatorview::MainDbReader::Result gone = reader.read(10s, 0ms);
    EXPECT_EQ(gone.state, "down");
    // The error must name the database file.
    EXPECT_NE(gone.error.find("main.fdb"), std::string::npos) << gone.error;
    // A failed read still returns the last good data and the time it was read.
    EXPECT_EQ(gone.data, first.data);
    EXPECT_EQ(gone.readAt, first.readAt);

    // With the file back, the same reader reads successfully again without being rebuilt.
    ASSERT_TRUE(QFile::rename(moved, db_->file()));
    EXPECT_EQ(reader.read(10s, 0ms).state, "up");
}

// A database server that stops answering (stopped, as a hung host would be): the request is
// answered after its wait with what was read before, and reads resume once it answers.
TEST(OperatorViewReader, AServerThatDoesNotAnswerGivesTheLastReadMarkedSlow) {
    // The test stops the shared server's process, so the reads here must go through it.
    TestDatabase db(true, true);
    operatorview::MainDbReader reader(db.settings());
    const operatorview::MainDbReader::Result first = reader.read(30s, 0ms);
    ASSERT_EQ(first.state, "up") << first.error;

    const pid_t server = testdb::sharedFirebirdServer().pid();
    ASSERT_GT(server, 0);
    // Its destructor sends SIGCONT, so an ASSERT that leaves early never leaves the shared server
    // frozen for later tests.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    // The 300 ms wait ends while the stopped server is still silent.
    const operatorview::MainDbReader::Result slow = reader.read(300ms, 0ms);
    EXPECT_EQ(slow.state, "slow");
    EXPECT_EQ(slow.data, first.data);
    EXPECT_EQ(slow.readAt, first.readAt);
    // The read under way has outlasted the wait: it is not waited for again.
    EXPECT_EQ(reader.read(300ms, 0ms).state, "slow");
    ::kill(server, SIGCONT);
    // Once the server answers, a new read succeeds (the one under way may still fail on the
    // client's connect time-out).
    bool up = false;
    // Up to 20 reads of up to 10 s each, stopping at the first that reports up.
    for (int i = 0; i < 20 && !up; ++i) up = reader.read(10s, 0ms).state == "up";
    EXPECT_TRUE(up);
}

// Nothing was ever read, so both data and readAt stay empty.
TEST(OperatorViewReader, ADatabaseNeverReachedGivesNoDataAndSaysWhy) {
    testdb::useOwnFirebird();
    testdb::ensureApp();
    platform::DbSettings s;
    s.protocol = QStringLiteral("firebird");
    s.database = QStringLiteral("/nonexistent/qrnsp.fdb");
    s.user = QStringLiteral("SYSDBA");
    operatorview::MainDbReader reader(s);
    const operatorview::MainDbReader::Result r = reader.read(10s, 0ms);
    EXPECT_EQ(r.state, "down");
    EXPECT_TRUE(r.data.empty());
    EXPECT_TRUE(r.readAt.empty());
}

// The page must carry the view's headings, forbid inline script through its CSP, and load nothing
// from elsewhere. Its script must place text, never markup.
TEST_F(OperatorView, ThePageIsChineseAndItsScriptPutsNoTextInAsMarkup) {
    const http::Response page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    for (const char* text :
         {"设备列表", "异常设备", "当天报警记录", "Modbus网关设备", "SQL网关设备"})
        EXPECT_NE(page.body.find(text), std::string::npos) << text;
    // If there is more than one Content-Security-Policy header, the last one decides.
    bool csp = false;
    for (const auto& [name, value] : page.headers)
        if (name == "Content-Security-Policy")
            csp = value.find("script-src 'self'") != std::string::npos &&
                  value.find("unsafe-inline") == std::string::npos;
    EXPECT_TRUE(csp);
    // Nothing the page loads comes from elsewhere.
    EXPECT_EQ(page.body.find("http"), std::string::npos);

    const http::Response script = get("/view.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.contentType, "text/javascript; charset=utf-8");
    // None of these parse HTML or evaluate code. Text reaches the page through textContent
    // instead.
    for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                             "eval(", "new Function"})
        EXPECT_EQ(script.body.find(sink), std::string::npos) << sink;
    EXPECT_NE(script.body.find("textContent"), std::string::npos);
    EXPECT_EQ(get("/view.css").status, 200);
    // An unknown API path is not found.
    EXPECT_EQ(get("/api/nothing").status, 404);
}

}  // namespace
