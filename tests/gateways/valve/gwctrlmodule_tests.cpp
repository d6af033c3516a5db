// The valve module end to end: its poll thread against the libmodbus gateway simulator and
// a real main database, its acts, and the operations behind its windows.

#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "data/cachedbservice.h"
#include "gateways/valve/valvegatewayops.h"
#include "gateways/valve/valvecontrolmodule.h"
#include "gateways/valve/valvegwsim.h"
#include "modules/guinotices.h"
#include "platform/db/dbquery.h"
#include "platform/testloopback.h"
#include "support/testdb.h"

namespace {

using testnet::eventually;
using valvesim::Fault;
using valvesim::FaultKind;
using valvesim::Request;

// Drives a ValveControlModule against the valve gateway simulator and the suite's main database.
// The module's poll thread reads each valve's registers and writes them into the GWCTRL rows whose
// PARENTID equals the configured MAINID. The window operations (add, delete, edit, modes and
// parameters) are called directly with a parsed ValveGatewayConfig, and tests add rows under a
// second id to show those rows are left alone. The simulator records each request with its unit,
// function and register, takes faults for a unit, function and register, and is what reads() and
// writes() count. Threads are counted from /proc/self/task, and TearDown waits for the count to
// return to the one taken in SetUp.
int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The mode text that SetAllValvesMode's log lines carry for mode index 2.
const QString kSingleMode = QStringLiteral("自动单控回水温度模式");

// Runs this thread's events (the module's, the valve events) until cond holds; at most 10 s.
template <class F>
bool pumpUntil(F cond) {
    // 1000 rounds of 10 ms bound the wait at about 10 s; the result is cond() checked once more,
    // so a condition met during the last round still passes.
    for (int i = 0; i < 1000 && !cond(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// Each test gets a simulator on its own port with a 30 ms acknowledge delay, a CacheDbService on
// the suite's conn_, and two new ids; module_ is set only by makeModule.
class ValveModule : public DatabaseSuite<false, ServerEngine> {
  protected:
    void SetUp() override {
        DatabaseSuite<false, ServerEngine>::SetUp();
        testdb::ensureApp();
        InitGUISlotTable();
        // The simulator starts before any config() call, since config() reads its port.
        ASSERT_TRUE(sim.start());
        sim.setAckDelayMs(30);
        svc_.setSqlConnection(conn_);
        // Ids come from one counter for the whole test program (501 and 502, then 503 and 504, and
        // so on), so rows from other tests never share a test's PARENTID.
        mainid_ = ++nextMainid_;
        otherid_ = ++nextMainid_;
        // Taken after the fixture's own setup, so TearDown compares only threads that the test
        // started.
        baseline_ = threadCount();
    }
    void TearDown() override {
        // The module is stopped and destroyed before the simulator stops, and the count must fall
        // back to the baseline, so a poll thread that outlives its module fails the test.
        if (module_) module_->stop();
        module_.reset();
        sim.stop();
        FreeGUISlotTable();
        EXPECT_TRUE(eventually([&] { return threadCount() <= baseline_; }))
            << threadCount() - baseline_ << " threads left";
    }

    // Defaults of 5000, 200 and 50; tests pass 3600000 where a wait must not end by itself. Host
    // and port point at the simulator.
    QStringList config(int slavetmo = 5000, int recntinv = 200, int queryinv = 50) const {
        return {QStringLiteral("MAINID=%1").arg(mainid_),
                QStringLiteral("PARENTID=1"),
                QStringLiteral("ServerListPort=0"),
                QStringLiteral("Mastertmo=0"),
                QStringLiteral("Slavetmo=%1").arg(slavetmo),
                QStringLiteral("Recntinv=%1").arg(recntinv),
                QStringLiteral("queryinv=%1").arg(queryinv),
                QStringLiteral("ModMemo=东区阀门"),
                QStringLiteral("Cli_ConnectHost=127.0.0.1"),
                QStringLiteral("Cli_ConnectPort=%1").arg(sim.port())};
    }
    ValveGatewayConfig info() const {
        ValveGatewayConfig i;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value; a parse failure is reported and the unfilled config returned.
        EXPECT_TRUE(ParseValveGatewayConfig(config(), i, {}));
        return i;
    }

    ValveControlModule& makeModule(const QStringList& lines) {
        // Replaces any earlier module, keeps the order initialize, applyConfig, setDataService,
        // and does not start it.
        module_ = std::make_unique<ValveControlModule>();
        module_->initialize();
        QStringList cfg = lines;
        EXPECT_TRUE(module_->applyConfig(cfg));
        EXPECT_TRUE(module_->setDataService(&svc_));
        return *module_;
    }
    ValveControlModule& startModule(const QStringList& lines) {
        ValveControlModule& m = makeModule(lines);
        // The state text is printed when start fails.
        EXPECT_TRUE(m.start()) << m.serviceStateText().toStdString();
        return m;
    }

    // New rows get COMMSTAT 2 and no reading columns, so value() reports -1 for them until the
    // poll has written.
    static void addValve(int parent, int gwsid, const QString& name = QString()) {
        platform::DbQuery q(conn_);
        q.setSql(
            QStringLiteral("insert into GWCTRL (PARENTID, GWSID, GWNAME, COMMSTAT) values "
                           "(:p, :s, :n, 2)"));
        q.setParam(QStringLiteral("p"), parent);
        q.setParam(QStringLiteral("s"), gwsid);
        q.setParam(QStringLiteral("n"), name);
        q.exec();
    }
    // The valve's row; an empty record when there is none.
    static QSqlRecord row(int parent, int gwsid) {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral("select * from GWCTRL where PARENTID=:p and GWSID=:s"));
        q.setParam(QStringLiteral("p"), parent);
        q.setParam(QStringLiteral("s"), gwsid);
        q.exec();
        // More than one matching row also gives an empty record.
        return q.rowCount() == 1 ? q.row(0) : QSqlRecord();
    }
    static int rows(int parent) {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral("select * from GWCTRL where PARENTID=:p"));
        q.setParam(QStringLiteral("p"), parent);
        q.exec();
        return q.rowCount();
    }
    static double value(int parent, int gwsid, const char* column) {
        const QSqlRecord r = row(parent, gwsid);
        // -1 stands for no row or a NULL column, which the waits on value(...) >= 0 treat as not
        // yet polled.
        return r.isEmpty() || r.isNull(QLatin1String(column))
                   ? -1
                   : r.value(QLatin1String(column)).toDouble();
    }

    int reads(int unit, int reg) const {
        // Function 3 is the Modbus read of holding registers and 6 the write of a single register,
        // so these count the reads and writes of one register of one unit.
        return sim.count(
            [&](const Request& r) { return r.unit == unit && r.function == 3 && r.reg == reg; });
    }
    int writes(int unit, int reg) const {
        return sim.count(
            [&](const Request& r) { return r.unit == unit && r.function == 6 && r.reg == reg; });
    }

    // static inline: one counter shared by every test in the program.
    static inline int nextMainid_ = 500;
    int mainid_ = 0, otherid_ = 0;
    int baseline_ = 0;
    CacheDbService svc_;
    valvesim::ValveGatewaySim sim;
    std::unique_ptr<ValveControlModule> module_;
};

}  // namespace

// ---------------------------------------------------------------- the poll

TEST_F(ValveModule, PollFillsTheRowsAndResumesWhenTheGatewayIsBack) {
    addValve(mainid_, 1);
    addValve(mainid_, 2);
    addValve(otherid_, 1);
    // The expectations read setValve's arguments this way: the fourth to sixth are tenths (0xFFFF
    // = 65535 gives RTEMP 6553.5, 355 gives 35.5, 450 gives 45.0), the second and third make
    // GRCTRL as 2 * 100 + 4 = 204, and the last is COMMSTAT.
    sim.setValve(1, 2, 4, 0xFFFF, 355, 450, 1);
    sim.setValve(2, 1, 0, 215, 1000, 400, 0);
    startModule(config());
    ASSERT_TRUE(eventually([&] { return value(mainid_, 2, "RTEMP") >= 0; }));

    const QSqlRecord one = row(mainid_, 1), two = row(mainid_, 2);
    EXPECT_DOUBLE_EQ(one.value(QStringLiteral("RTEMP")).toDouble(), 6553.5);
    EXPECT_DOUBLE_EQ(one.value(QStringLiteral("OPENING")).toDouble(), 35.5);
    EXPECT_DOUBLE_EQ(one.value(QStringLiteral("SETRTEMP")).toDouble(), 45.0);
    EXPECT_EQ(one.value(QStringLiteral("GRCTRL")).toInt(), 204);
    EXPECT_EQ(one.value(QStringLiteral("COMMSTAT")).toInt(), 1);
    EXPECT_FALSE(one.isNull(QStringLiteral("LASTUPDATE")));
    EXPECT_DOUBLE_EQ(two.value(QStringLiteral("RTEMP")).toDouble(), 21.5);
    EXPECT_DOUBLE_EQ(two.value(QStringLiteral("OPENING")).toDouble(), 100.0);
    EXPECT_DOUBLE_EQ(two.value(QStringLiteral("SETRTEMP")).toDouble(), 40.0);
    EXPECT_EQ(two.value(QStringLiteral("GRCTRL")).toInt(), 100);
    EXPECT_EQ(two.value(QStringLiteral("COMMSTAT")).toInt(), 0);
    // Another module's valve of the same station is not this module's.
    EXPECT_TRUE(row(otherid_, 1).isNull(QStringLiteral("RTEMP")));

    // The gateway goes away and comes back with new values.
    const int port = sim.port();
    // Restarted on the same port so the configured address reaches it again; the new values 301, 3
    // and 6, and 10 become 30.1, 306 and 10 once the client has reconnected.
    sim.stop();
    sim.setValve(1, 3, 6, 301, 0, 0, 10);
    ASSERT_TRUE(sim.start(port));
    EXPECT_TRUE(eventually([&] { return value(mainid_, 1, "RTEMP") == 30.1; }));
    EXPECT_EQ(value(mainid_, 1, "GRCTRL"), 306);
    EXPECT_EQ(value(mainid_, 1, "COMMSTAT"), 10);
}

TEST_F(ValveModule, RefusedReadsStoreZerosAndTheRowIsStillUpdated) {
    addValve(mainid_, 3);
    sim.setValve(3, 1, 2, 250, 500, 300, 4);
    // Unit 3's read of register 30 gets an exception and its read of register 209 a reply with a
    // wrong byte count; OPENING and SETRTEMP are expected as 0, while RTEMP 25.0 and GRCTRL 102
    // are still stored.
    sim.addFault({FaultKind::Exception, 3, 3, 30});
    sim.addFault({FaultKind::WrongByteCount, 3, 3, 209});
    startModule(config());
    ASSERT_TRUE(eventually([&] { return value(mainid_, 3, "RTEMP") >= 0; }));
    EXPECT_EQ(value(mainid_, 3, "RTEMP"), 25.0);
    EXPECT_EQ(value(mainid_, 3, "OPENING"), 0);
    EXPECT_EQ(value(mainid_, 3, "SETRTEMP"), 0);
    EXPECT_EQ(value(mainid_, 3, "GRCTRL"), 102);
}

TEST_F(ValveModule, ABadLengthFieldStoresZerosAndThePassGoesOn) {
    addValve(mainid_, 3);
    addValve(mainid_, 5);
    sim.setValve(3, 1, 2, 250, 500, 300, 4);
    sim.setValve(5, 2, 1, 111, 222, 333, 6);
    // With bad length fields on registers 3 and 209 of unit 3, only RTEMP of that unit reads 0,
    // and unit 5 is still read with its own values.
    sim.addFault({FaultKind::LengthField, 3, 3, 3, -1, 0});         // announces nothing
    sim.addFault({FaultKind::LengthField, 3, 3, 209, -1, 0xA005});  // junk in the high byte
    startModule(config());
    ASSERT_TRUE(eventually(
        [&] { return value(mainid_, 3, "RTEMP") >= 0 && value(mainid_, 5, "RTEMP") >= 0; }));
    EXPECT_EQ(value(mainid_, 3, "RTEMP"), 0);
    EXPECT_EQ(value(mainid_, 3, "OPENING"), 50.0);
    EXPECT_EQ(value(mainid_, 3, "SETRTEMP"), 30.0);
    EXPECT_EQ(value(mainid_, 3, "GRCTRL"), 102);
    EXPECT_EQ(value(mainid_, 3, "COMMSTAT"), 4);
    EXPECT_EQ(value(mainid_, 5, "RTEMP"), 11.1);
    EXPECT_EQ(value(mainid_, 5, "GRCTRL"), 201);
    // The malformed replies closed nothing.
    EXPECT_EQ(sim.accepted(), 1);
}

TEST_F(ValveModule, AValveListChangeIsSeenAtTheNextPass) {
    startModule(config());
    // No valves yet: the client connects and waits.
    ASSERT_TRUE(eventually([&] { return sim.open() == 1; }));
    addValve(mainid_, 9);
    sim.setValve(9, 1, 1, 100, 0, 0, 0);
    // The new row is polled only after requestValveListReload(); 100 tenths show up as 10.0.
    module_->requestValveListReload();
    EXPECT_TRUE(eventually([&] { return value(mainid_, 9, "RTEMP") == 10.0; }));
}

TEST_F(ValveModule, PauseLetsThePassFinishAndResumeStartsTheNext) {
    addValve(mainid_, 1);
    addValve(mainid_, 2);
    ValveControlModule& m = startModule(config());
    // Paused as soon as the first valve of a pass has been read.
    ASSERT_TRUE(eventually([&] { return reads(1, 201) >= 1; }));
    {
        // ValvePollPause holds the pause for its scope: stopQuerygw() reads 1 inside it and 0
        // after, and a new pass starts once the pause is released.
        ValvePollPause pause(&m);
        ASSERT_TRUE(eventually([&] { return m.gwCtrlCli()->idlePaused(); }));
        // The pass under way ran to its end.
        EXPECT_GE(reads(2, 201), 1);
        EXPECT_GE(m.gwCtrlCli()->passes(), 1u);
        EXPECT_EQ(m.gwCtrlCli()->stopQuerygw(), 1);
    }
    EXPECT_EQ(m.gwCtrlCli()->stopQuerygw(), 0);
    const uint64_t passes = m.gwCtrlCli()->passes();
    EXPECT_TRUE(eventually([&] { return m.gwCtrlCli()->passes() > passes; }));

    // A client started while a dialog holds the pause starts paused.
    m.pausePoll();
    m.stop();
    ASSERT_TRUE(m.start());
    EXPECT_TRUE(eventually([&] { return m.gwCtrlCli()->idlePaused(); }));
    m.resumePoll();
    EXPECT_EQ(m.gwCtrlCli()->stopQuerygw(), 0);
}

TEST_F(ValveModule, StopEndsAnExchangeThatWaitsAndAPauseBeforeReconnecting) {
    addValve(mainid_, 1);
    // An hour's time-out: only cutting the exchange lets the stop return.
    sim.addFault({FaultKind::Silent, 1, 3, 600});
    ValveControlModule& m = startModule(config(3600000, 3600000, 3600000));
    ASSERT_TRUE(eventually([&] { return reads(1, 600) == 1; }));
    EXPECT_TRUE(m.stop());
    EXPECT_EQ(m.gwCtrlCli(), nullptr);

    // No gateway: the client waits an hour before its next connect.
    sim.stop();
    ASSERT_TRUE(m.start());
    // A non-empty lastError() shows the failed connect has happened; the stop that follows must
    // end the hour's wait.
    ASSERT_TRUE(eventually([&] { return !m.gwCtrlCli()->lastError().isEmpty(); }));
    EXPECT_TRUE(m.stop());
}

TEST_F(ValveModule, AStopBoundsItsWaitForAPollThreadStuckInTheDatabase) {
    addValve(mainid_, 1);
    sim.setValve(1, 1, 1, 100, 0, 0, 0);
    // Another attachment holds the valve's row: the poll thread's update waits for it.
    platform::DbConnection holder;
    holder.setSettings(conn_->settings());
    holder.connect();
    holder.startTransaction();
    {
        platform::DbQuery q(&holder);
        q.setSql(QStringLiteral("update GWCTRL set GWNAME='held' where PARENTID=:p"));
        q.setParam(QStringLiteral("p"), mainid_);
        q.exec();
    }
    ValveControlModule& m = startModule(config());
    // The poll thread's statement is running (waiting for the row) in the engine.
    auto waitingUpdates = [] {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral(
            "select count(*) from MON$STATEMENTS where MON$STATE > 0 and MON$ATTACHMENT_ID <> "
            "CURRENT_CONNECTION and MON$SQL_TEXT containing 'GWCTRL' and MON$SQL_TEXT "
            "containing 'update'"));
        q.exec();
        return q.rowCount() == 1 ? q.row(0).value(0).toInt() : 0;
    };
    ASSERT_TRUE(eventually([&] { return waitingUpdates() >= 1; }));
    // A weak lease on the client: it expires only once the poll thread, its last owner, lets go.
    const std::weak_ptr<void> client = m.gwCtrlCli()->lifetimeLease();

    const int bound = ModuleBase::stopBoundMs();
    // The 200 ms bound makes finishStop give up on the blocked thread; the old bound is put back
    // right after, before any expectation can fail.
    ModuleBase::setStopBoundMs(200);
    ASSERT_TRUE(m.beginStop());
    const QString left = m.finishStop(ModuleBase::stopDeadline());
    ModuleBase::setStopBoundMs(bound);
    // The stop reports the client it left running, and the module has dropped its pointer to it.
    EXPECT_EQ(left, ModuleBase::stopLeftText(QStringLiteral("GWCtrlCli")));
    EXPECT_EQ(m.gwCtrlCli(), nullptr);
    module_.reset();  // the thread still runs and keeps its client alive

    // Rolling back frees the rows, so the blocked update returns.
    holder.rollback();
    holder.releaseThisThread();
    // The thread ends on its own once its statement returns, its database handle released
    // before it lets go of the client.
    EXPECT_TRUE(eventually([&] { return client.expired(); }));
}

TEST_F(ValveModule, StartingAgainKeepsOnePollThread) {
    addValve(mainid_, 1);
    ValveControlModule& m = startModule(config());
    // start() on a running module, then stop and start, twice over: the simulator must end with
    // one open connection and no thread beyond those counted after the first start.
    ASSERT_TRUE(eventually([&] { return sim.open() == 1; }));
    const int running = threadCount();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(m.start());
        m.stop();
        ASSERT_TRUE(m.start());
    }
    EXPECT_TRUE(eventually([&] { return sim.open() == 1 && threadCount() <= running; }))
        << sim.open() << " connections, " << threadCount() - running << " threads more";
}

TEST_F(ValveModule, ValveEventRunsOnTheModulesThreadWhileTheClientWaits) {
    addValve(mainid_, 1);
    addValve(mainid_, 2);
    // Made but not started, so the handler is in place before the first pass.
    ValveControlModule& m = makeModule(config());
    std::vector<std::thread::id> seen;
    m.setValveEvent([&](void* sender) {
        EXPECT_EQ(sender, nullptr);
        seen.push_back(std::this_thread::get_id());
    });
    ASSERT_TRUE(m.start());
    // The events run on the thread that processes events, this one, so pumpUntil rather than
    // eventually gives them a chance to run.
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 3; }));
    for (const auto& id : seen) EXPECT_EQ(id, std::this_thread::get_id());

    // Stopped while the client waits for an event nobody runs: the stop returns and the
    // event is not run afterwards.
    m.stop();
    seen.clear();
    sim.clearRequests();
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(eventually([&] { return reads(1, 201) >= 1; }));
    // Stopped while the client waits for an event that nobody processes; the processEvents() after
    // stop must not run it.
    m.stop();
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.empty());
}

// ---------------------------------------------------------------- acts

TEST_F(ValveModule, TypedCallsAnswerAsTheFrameworkExpects) {
    ValveControlModule m;
    m.initialize();
    // A bare module without configuration: start() fails.
    EXPECT_FALSE(m.start());  // not configured

    TModuleHandleInfo handle;
    handle.mainid = mainid_;
    handle.parentid = 4;
    EXPECT_FALSE(m.initFromRow(handle));  // no configuration text
    handle.moduleparams = ModuleCfgText(config());
    // parentid comes from the handle (4), not from the PARENTID=1 line of the text.
    EXPECT_TRUE(m.initFromRow(handle));
    EXPECT_TRUE(m.configInited());
    EXPECT_EQ(m.gwCtrlInfo().parentid, 4);

    // A bad text leaves the configuration as it was.
    QStringList bad = config();
    bad.removeIf([](const QString& l) { return l.startsWith(QStringLiteral("queryinv")); });
    // queryinv=often fails the parse, and the host line in the same text must not be taken either.
    bad << QStringLiteral("queryinv=often") << QStringLiteral("Cli_ConnectHost=10.9.9.9");
    EXPECT_FALSE(m.applyConfig(bad));
    EXPECT_TRUE(m.serviceStateText().contains(QStringLiteral("often")));
    EXPECT_EQ(m.gwCtrlInfo().gatewayHost, QStringLiteral("127.0.0.1"));

    EXPECT_EQ(m.cyclicText(), QStringLiteral("单击右键，选择扩展设置，配置参数"));
    EXPECT_EQ(m.realtimeText(), QStringLiteral("连接IP:127.0.0.1"));
    EXPECT_EQ(m.configText(), QStringLiteral("东区阀门"));
    EXPECT_EQ(m.getModuleName(), QStringLiteral("东区阀门"));

    TGUIIntfInfo gui;
    m.fillGuiInfo(gui);
    EXPECT_EQ(gui.mainid, mainid_);
    EXPECT_EQ(gui.modulename, QStringLiteral("东区阀门"));
    EXPECT_EQ(gui.imgIndex, 1);
    EXPECT_EQ(gui.realtimeText, QStringLiteral("连接IP:127.0.0.1"));

    EXPECT_EQ(m.workState().stateCode, 0);
    EXPECT_FALSE(m.needsRebuild());
    EXPECT_EQ(m.sortValue(), std::nullopt);
    EXPECT_EQ(m.extWorkState(), std::nullopt);
    m.syncGui(GuiSyncStep::Before);
    // No windows in this process: no dialog, no management form.
    QStringList cfg = config();
    EXPECT_EQ(m.editConfiguration(cfg, ConfigEdit::Edit), DialogResult::Cancelled);
    EXPECT_FALSE(m.showManagementForm(nullptr, cfg));
}

TEST_F(ValveModule, DeletingTheModuleRemovesOnlyItsValves) {
    addValve(mainid_, 1);
    addValve(mainid_, 2);
    addValve(otherid_, 1);
    ValveControlModule& m = makeModule(config());
    // onDeleted removes only the GWCTRL rows of this module's id.
    EXPECT_TRUE(m.onDeleted());
    EXPECT_EQ(rows(mainid_), 0);
    EXPECT_EQ(rows(otherid_), 1);
}

// ---------------------------------------------------------------- the windows' operations

TEST_F(ValveModule, AddingRegistersTheValveOnceAndRefusesADuplicate) {
    const ValveGatewayConfig i = info();
    // Registration writes 1 to register 200 of the new station; on success the row is added with
    // COMMSTAT 2, the name, the category and a LASTUPDATE.
    ValveGatewayOpResult r = AddValve(i, *conn_, 5, QStringLiteral("东1"), QStringLiteral("A区"));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(sim.reg(5, 200), 1);
    const QSqlRecord added = row(mainid_, 5);
    EXPECT_EQ(added.value(QStringLiteral("COMMSTAT")).toInt(), 2);
    EXPECT_EQ(added.value(QStringLiteral("GWNAME")).toString(), QStringLiteral("东1"));
    EXPECT_EQ(added.value(QStringLiteral("GWCAT")).toString(), QStringLiteral("A区"));
    EXPECT_FALSE(added.isNull(QStringLiteral("LASTUPDATE")));

    // A second add of station 5 writes register 200 again, two writes in all, but is refused with
    // the duplicate message and adds no row.
    r = AddValve(i, *conn_, 5, QStringLiteral("again"), QString());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("此阀门已经添加"));
    EXPECT_EQ(writes(5, 200), 2);
    EXPECT_EQ(rows(mainid_), 1);

    // Station 5 of another module is that module's.
    ValveGatewayConfig other = i;
    other.mainid = otherid_;
    EXPECT_TRUE(AddValve(other, *conn_, 5, QString(), QString()).ok);

    // Stations 0 and 253 are refused before any request is sent.
    for (int bad : {0, 253}) {
        r = AddValve(i, *conn_, bad, QString(), QString());
        EXPECT_EQ(r.message, QStringLiteral("参数值错误。"));
    }
    EXPECT_EQ(sim.count([](const Request& q) { return q.unit == 0 || q.unit == 253; }), 0);

    // An exception on the registration write leaves no row behind.
    sim.addFault({FaultKind::Exception, 6, 6, 200});
    r = AddValve(i, *conn_, 6, QString(), QString());
    EXPECT_EQ(r.message, QStringLiteral("向网关注册站号:6阀门失败，请重试或检查网络通讯。"));
    EXPECT_TRUE(row(mainid_, 6).isEmpty());
}

TEST_F(ValveModule, DeletingAValveTouchesOnlyTheModulesRowAndCancelsItsRegistration) {
    addValve(mainid_, 7);
    addValve(mainid_, 8);
    addValve(otherid_, 7);
    // Register 200 is set to 1 as after a registration; the delete writes it back to 0.
    sim.setReg(7, 200, 1);
    const ValveGatewayConfig i = info();
    int reloads = 0;
    ValveGatewayOpResult r = DeleteValve(i, *conn_, 7, [&] { ++reloads; });
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    // The reload callback runs once per delete, including when the gateway fails.
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(row(mainid_, 7).isEmpty());
    EXPECT_FALSE(row(otherid_, 7).isEmpty());
    EXPECT_EQ(sim.reg(7, 200), 0);

    // The gateway is unreachable: the row is gone all the same and the error names it.
    sim.stop();
    r = DeleteValve(i, *conn_, 8, [&] { ++reloads; });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("取消:8阀门注册失败，请重试或检查网络通讯。"));
    EXPECT_TRUE(row(mainid_, 8).isEmpty());
    EXPECT_EQ(reloads, 2);
}

TEST_F(ValveModule, EditingRenamesTheModulesValveOnly) {
    addValve(mainid_, 4, QStringLiteral("旧"));
    addValve(otherid_, 4, QStringLiteral("旧"));
    // The row with the same station under the other id keeps its old name.
    ASSERT_TRUE(EditValve(*conn_, mainid_, 4, QStringLiteral("新"), QStringLiteral("B区")).ok);
    EXPECT_EQ(row(mainid_, 4).value(QStringLiteral("GWNAME")).toString(), QStringLiteral("新"));
    EXPECT_EQ(row(mainid_, 4).value(QStringLiteral("GWCAT")).toString(), QStringLiteral("B区"));
    EXPECT_EQ(row(otherid_, 4).value(QStringLiteral("GWNAME")).toString(), QStringLiteral("旧"));
}

TEST_F(ValveModule, AllValvesModeLogsEveryStepAndGoesOnAfterAFailure) {
    addValve(mainid_, 3);
    addValve(mainid_, 1);
    addValve(mainid_, 2);
    addValve(otherid_, 4);
    // Stations were added in the order 3, 1, 2, but the log follows 1, 2, 3; unit 4 belongs to
    // otherid_ and gets no write.
    sim.setAckResult(1, 0);                              // never acknowledges
    sim.addFault({FaultKind::Exception, 2, 6, 500, 3});  // refuses every attempt
    sim.addFault({FaultKind::Silent, 3, 6, 501, 1});     // its reply is lost once
    const ValveGatewayConfig i = info();
    QStringList log;
    const ValveGatewayOpResult r =
        SetAllValvesMode(i, *conn_, 2, QStringLiteral("2000"), QStringLiteral("5"),
                         [&](const QString& l) { log << l; });
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    // By the expected log, valve 1 logs its failure three times, valve 2 logs three retries and
    // then three failures, and valve 3 ends with its read time-out; the operation still reports ok
    // and closes with the done line.
    const QString fail1 = QStringLiteral("写参数失败,阀门:1,模式:") + kSingleMode;
    const QString retry2 = QStringLiteral("设置参数失败,请重试,阀门:2,模式:") + kSingleMode;
    const QString fail2 = QStringLiteral("写参数失败,阀门:2,模式:") + kSingleMode;
    const QStringList expected = {
        fail1,
        fail1,
        fail1,
        retry2,
        retry2,
        retry2,
        fail2,
        fail2,
        fail2,
        QStringLiteral("阀门:3设置失败,模式:%1,错误:Read timed out.").arg(kSingleMode),
        QStringLiteral("设置完成")};
    EXPECT_EQ(log, expected) << log.join(u'\n').toStdString();
    // Station order, only this module's valves; mode 3 under code 300.
    EXPECT_EQ(writes(4, 501), 0);
    EXPECT_EQ(writes(1, 501), 1);
    EXPECT_EQ(sim.count([](const Request& q) { return q.reg == 501 && q.value != 300; }), 0);
    EXPECT_EQ(sim.count([](const Request& q) { return q.reg == 500 && q.value != 3; }), 0);

    // A time-out that is not a number sends nothing.
    sim.clearRequests();
    const ValveGatewayOpResult bad =
        SetAllValvesMode(i, *conn_, 0, QStringLiteral("2s"), QStringLiteral("5"), nullptr);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.message.isEmpty());
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(ValveModule, AllValvesModeSetsEachValvesMode) {
    addValve(mainid_, 1);
    addValve(mainid_, 2);
    QStringList log;
    // Mode index 1 ends as 2 in register 601 of each valve; the log holds one line per valve plus
    // the closing line.
    ASSERT_TRUE(SetAllValvesMode(info(), *conn_, 1, QStringLiteral("5000"), QStringLiteral("1"),
                                 [&](const QString& l) { log << l; })
                    .ok);
    EXPECT_EQ(log.size(), 3) << log.join(u'\n').toStdString();
    EXPECT_EQ(log.last(), QStringLiteral("设置完成"));
    EXPECT_EQ(sim.reg(1, 601), 2);
    EXPECT_EQ(sim.reg(2, 601), 2);
}

TEST_F(ValveModule, AllValvesModeWaitsOutALateAcknowledge) {
    addValve(mainid_, 1);
    addValve(mainid_, 2);
    // The first read of valve 1's acknowledge takes longer than the read time-out.
    ValveGatewayConfig i = info();
    // A 300 ms read time-out against a reply 1500 ms late: the first read of register 207 times
    // out, a second read succeeds (two reads in all), and both valves log success.
    i.commTimeoutMs = 300;
    sim.addFault({FaultKind::Late, 1, 3, 207, 1, 1500});
    QStringList log;
    ASSERT_TRUE(SetAllValvesMode(i, *conn_, 1, QStringLiteral("1000"), QStringLiteral("1"),
                                 [&](const QString& l) { log << l; })
                    .ok);
    const QString mode = QStringLiteral("自动群控回水温度模式");
    const QStringList expected = {QStringLiteral("写参数成功,阀门:1,模式:") + mode,
                                  QStringLiteral("写参数成功,阀门:2,模式:") + mode,
                                  QStringLiteral("设置完成")};
    EXPECT_EQ(log, expected) << log.join(u'\n').toStdString();
    EXPECT_EQ(reads(1, 207), 2);
    EXPECT_EQ(sim.reg(1, 601), 2);
    EXPECT_EQ(sim.reg(2, 601), 2);
}

TEST_F(ValveModule, GatewayParametersAreReadAndOnlyChangedRowsWritten) {
    const int regs[] = {296, 301, 302, 303, 304, 305};
    const int values[] = {1800, 3, 2, 5, 1000, 455};
    // Registers 296 and 301 to 305 of unit 253 back the six parameter rows; 455 in register 305
    // reads as the text 45.5.
    for (int k = 0; k < 6; ++k) sim.setReg(253, regs[k], uint16_t(values[k]));
    const ValveGatewayConfig i = info();
    ValveGatewayParamTexts current = ValveGatewayParamDefaults();
    const ValveGatewayReadResult read = ReadGatewayParams(i, current);
    ASSERT_TRUE(read.connected);
    ASSERT_EQ(read.result, 1);
    EXPECT_EQ(current[5], QStringLiteral("45.5"));

    // Each case changes one row of the texts just read and expects one write of the converted
    // value, or none when the text equals the current one; -3 in a 16-bit register is 65533.
    struct Case {
        const char* name;
        int row;
        const char* input;
        int written;  // -1: nothing written
    } cases[] = {
        {"same", 0, "1800", -1},           {"whole degrees", 5, "46", 460},
        {"45 against 45.5", 5, "45", 450}, {"a tenth", 5, "45.6", 456},
        {"spin row", 1, "4", 4},           {"text row", 2, "-3", uint16_t(-3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearRequests();
        ValveGatewayParamTexts input = current;
        input[size_t(c.row)] = QLatin1String(c.input);
        QStringList log;
        const ValveGatewayOpResult r =
            WriteGatewayParams(i, current, input, [&](const QString& l) { log << l; });
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        const std::vector<Request> sent = sim.requests();
        if (c.written < 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].unit, 253);
        // kGWParamRows gives each row index its register and its name.
        EXPECT_EQ(sent[0].reg, kGWParamRows[size_t(c.row)].reg);
        EXPECT_EQ(sent[0].value, c.written);
        EXPECT_EQ(log, QStringList{QStringLiteral("写参数成功:") +
                                   QString::fromUtf8(kGWParamRows[size_t(c.row)].name)});
    }

    // The first failed write ends the operation; a bad input sends nothing at all.
    ValveGatewayParamTexts input = current;
    // Rows 0 and 5 both change, but the write of register 296 fails once, so that is the only
    // request sent and row 5 is never written.
    input[0] = QStringLiteral("900");
    input[5] = QStringLiteral("50");
    sim.clearRequests();
    sim.addFault({FaultKind::Exception, 253, 6, 296, 1});
    ValveGatewayOpResult r = WriteGatewayParams(i, current, input, nullptr);
    EXPECT_EQ(r.message, QStringLiteral("写参数失败"));
    EXPECT_EQ(sim.requests().size(), 1u);
    // 4.5 in row 2 is refused before anything is sent, and the message names it; 1e300 in row 5
    // gets the general value error, again with nothing sent.
    input[2] = QStringLiteral("4.5");
    sim.clearRequests();
    r = WriteGatewayParams(i, current, input, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.contains(QStringLiteral("4.5")));
    input[2] = current[2];
    input[5] = QStringLiteral("1e300");
    r = WriteGatewayParams(i, current, input, nullptr);
    EXPECT_EQ(r.message, QStringLiteral("参数值错误。"));
    EXPECT_TRUE(sim.requests().empty());

    // With the simulator down the read reports not connected and leaves the texts as they were.
    sim.stop();
    ValveGatewayParamTexts untouched = ValveGatewayParamDefaults();
    const ValveGatewayReadResult down = ReadGatewayParams(i, untouched);
    EXPECT_FALSE(down.connected);
    EXPECT_FALSE(down.message.isEmpty());
    EXPECT_EQ(untouched, ValveGatewayParamDefaults());
}

TEST_F(ValveModule, ValveParametersAreReadAndWrittenWithTheirAcknowledge) {
    // Register 601 = 2 reads as mode index 1, 602 = 15 as "1.50", and 610 = 3 as group index 3.
    sim.setReg(5, 601, 2);
    sim.setReg(5, 602, 15);
    sim.setReg(5, 610, 3);
    const ValveGatewayConfig i = info();
    ValveParamBlock block;
    const ValveGatewayReadResult read = ReadValveParams(i, 5, block);
    ASSERT_EQ(read.result, 1);
    EXPECT_EQ(block.modeIndex, 1);
    EXPECT_EQ(block.stepOpening, QStringLiteral("1.50"));
    EXPECT_EQ(block.groupIndex, 3);

    ValveGatewayOpResult r =
        SetValveParamText(i, 5, ValveParam::Opening, QStringLiteral("100"), QStringLiteral("5000"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("写参数成功"));
    EXPECT_EQ(sim.reg(5, 30), 1000);
    EXPECT_EQ(sim.reg(5, 501), 30);

    // Mode index 0 is written as 1 to register 601, and group 6 as 6 to register 610.
    EXPECT_TRUE(SetValveMode(i, 5, 0, QStringLiteral("5000")).ok);
    EXPECT_EQ(sim.reg(5, 601), 1);
    EXPECT_TRUE(SetValveGroup(i, 5, 6, QStringLiteral("5000")).ok);
    EXPECT_EQ(sim.reg(5, 610), 6);

    sim.clearRequests();
    // 100.01 is out of range for the opening and x is no time-out; neither sends a request.
    r = SetValveParamText(i, 5, ValveParam::Opening, QStringLiteral("100.01"),
                          QStringLiteral("5000"));
    EXPECT_EQ(r.message, QStringLiteral("参数值错误。"));
    r = SetValveParamText(i, 5, ValveParam::Opening, QStringLiteral("1"), QStringLiteral("x"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(sim.requests().empty());

    // An acknowledge result of 2 gives the retry message, and with the simulator down a different
    // failure message comes back.
    sim.setAckResult(5, 2);
    r = SetValveParamText(i, 5, ValveParam::TempDeadZone, QStringLiteral("3"),
                          QStringLiteral("500"));
    EXPECT_EQ(r.message, QStringLiteral("写参数失败，请重试"));
    sim.stop();
    r = SetValveParamText(i, 5, ValveParam::TempDeadZone, QStringLiteral("3"),
                          QStringLiteral("500"));
    EXPECT_EQ(r.message, QStringLiteral("设置阀门参数失败，请重试。"));
}

TEST_F(ValveModule, OperationsOnAWorkerThreadLeaveNoDatabaseHandleBehind) {
    const ValveGatewayConfig i = info();
    ValveGatewayOpResult r;
    bool handleLeft = true;
    // AddValve runs on a worker thread; afterwards conn_ must hold no handle for that thread, and
    // the row must exist.
    std::thread worker([&] {
        r = AddValve(i, *conn_, 11, QString(), QString());
        handleLeft = conn_->hasHandleOnThisThread();
    });
    worker.join();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_FALSE(handleLeft);
    EXPECT_FALSE(row(mainid_, 11).isEmpty());
}
