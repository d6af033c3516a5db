// The valve group control module as an operator runs it: a module in the MODULE table
// started by the program, valves in GWCTRL, and a valve gateway simulator in a process of
// its own that is killed and started again.

#include <csignal>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "integration/programfolder.h"
#include "platform/db/dbquery.h"
#include "platform/testloopback.h"
#include "support/spawn.h"
#include "support/testdb.h"

namespace {

using testnet::eventually;

// Builds the MODULE_PARAMS text as CRLF-separated key=value pairs. Only Cli_ConnectPort varies, so
// the module connects on the loopback address to whatever port the simulator reported.
QString moduleParams(int port) {
    return QStringLiteral(
               "MAINID=0\r\nPARENTID=0\r\nServerListIP=\r\nServerListPort=0\r\nMastertmo=0\r\n"
               "Slavetmo=1000\r\nRecntinv=300\r\nqueryinv=100\r\nModMemo=东区换热站阀门\r\n"
               "Cli_ConnectHost=127.0.0.1\r\nCli_ConnectPort=%1\r\n")
        .arg(port);
}

// Runs the real program against a test database and a separately spawned gateway simulator. SetUp
// must start the simulator before it writes MODULE, because the module parameters carry the
// simulator's port.
class ValveProgram : public ProgramFolder {
  protected:
    void SetUp() override {
        ProgramFolder::SetUp();
        db_ = std::make_unique<TestDatabase>(true);
        conn_.setSettings(db_->settings());
        conn_.connect();
        // Each valve is a comma-separated field list. The expectations below tie
        // "1,2,4,65535,355,450,1" to GRCTRL 2·100+4 = 204, RTEMP 65535/10 = 6553.5, OPENING 35.5,
        // SETRTEMP 45.0 and COMMSTAT 1.
        ASSERT_TRUE(startGateway(
            0, {QStringLiteral("1,2,4,65535,355,450,1"), QStringLiteral("2,1,0,215,1000,400,0")}));
        // Only the MT_GWCTRL row is kept, and the assert below demands exactly one row, so the
        // MAINID read from it is the parent of the valves inserted next.
        exec(QStringLiteral("delete from MODULE where MODULE_HANDLE<>'MT_GWCTRL'"));
        exec(QStringLiteral("update MODULE set MODULE_PARAMS=:p"), moduleParams(port_));
        platform::DbQuery q(&conn_);
        q.setSql(QStringLiteral("select MAINID from MODULE"));
        q.exec();
        ASSERT_EQ(q.rowCount(), 1);
        mainid_ = q.value(0, QStringLiteral("MAINID")).toInt();
        // Valves start with COMMSTAT 2 and null readings, so the test can tell that a poll has
        // landed when RTEMP turns non-null.
        for (int s : {1, 2})
            exec(QStringLiteral("insert into GWCTRL (PARENTID, GWSID, GWNAME, COMMSTAT) values "
                                "(:p, %1, '阀门', 2)")
                     .arg(s),
                 mainid_);
        // A valve of a module this program does not run.
        exec(QStringLiteral("insert into GWCTRL (PARENTID, GWSID, COMMSTAT) values (:p, 1, 2)"),
             mainid_ + 1000);
        writeSettings(db_->file());
        program_.setWorkingDirectory(site.root());
        program_.start(site.path(QStringLiteral("qrnsp")), {QStringLiteral("--headless")});
        ASSERT_TRUE(program_.waitForStarted());
        // The module counts as running only once this text shows on stdout, and waitForOutput
        // allows about 30 s for it.
        ASSERT_TRUE(waitForOutput(QStringLiteral("\t运行中\n"))) << out_.toStdString();
    }
    void TearDown() override {
        // Stops the program with SIGTERM so it shuts down on its own terminate path. It then
        // expects exit code 0 within 30 s and prints stderr if the code differs.
        if (program_.state() == QProcess::Running) {
            ::kill(pid_t(program_.processId()), SIGTERM);
            EXPECT_TRUE(program_.waitForFinished(30000));
            EXPECT_EQ(program_.exitCode(), 0) << program_.readAllStandardError().toStdString();
        }
    }

    // Starts the simulator on port (0: any) with the given valves; port_ is its port.
    bool startGateway(int port, const QStringList& valves) {
        // The simulator's first log line is "listening <port>". The poll ends at the first newline
        // or when the process has exited, so a simulator that dies early returns false without
        // waiting out the whole limit.
        const QString log = site.path(QStringLiteral("valvegwsim.log"));
        QStringList args{QStringLiteral("--port"), QString::number(port)};
        for (const QString& v : valves) args << QStringLiteral("--valve") << v;
        testproc::Options o;
        o.logFile = log;
        o.dieWithParent = true;
        if (!gateway_.start(QStringLiteral(VALVEGWSIM_EXE), args, o)) return false;
        QByteArray out;
        const bool up = eventually([&] {
            QFile f(log);
            out = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            return out.contains('\n') || !gateway_.running();
        });
        if (!up || !out.startsWith("listening ")) return false;
        // mid(10) skips the ten characters of "listening ", and port_ then holds the real port
        // even when 0 was asked for.
        port_ = out.mid(10).trimmed().toInt();
        return port_ > 0;
    }

    // Reads stdout in 100 ms steps, at most 300 times (about 30 s). out_ keeps everything read so
    // far, so text that arrived before this call still matches.
    bool waitForOutput(const QString& text) {
        for (int i = 0; i < 300 && !out_.contains(text); ++i) {
            program_.waitForReadyRead(100);
            out_ += QString::fromUtf8(program_.readAllStandardOutput());
        }
        return out_.contains(text);
    }
    void exec(const QString& sql, const QVariant& p = QVariant()) {
        platform::DbQuery q(&conn_);
        q.setSql(sql);
        // The parameter :p is bound only when a value was given, so statements without a
        // placeholder get no binding.
        if (p.isValid()) q.setParam(QStringLiteral("p"), p);
        q.exec();
    }
    // Returns an empty record unless exactly one row matches. QSqlRecord::isNull is true for a
    // field the record lacks, so a missing row reads as "not polled yet".
    QSqlRecord row(int parent, int gwsid) {
        platform::DbQuery q(&conn_);
        q.setSql(QStringLiteral("select * from GWCTRL where PARENTID=:p and GWSID=%1").arg(gwsid));
        q.setParam(QStringLiteral("p"), parent);
        q.exec();
        return q.rowCount() == 1 ? q.row(0) : QSqlRecord();
    }

    std::unique_ptr<TestDatabase> db_;
    platform::DbConnection conn_;
    testproc::Background gateway_;
    int port_ = 0;
    int mainid_ = 0;
    QProcess program_;
    QString out_;
};

}  // namespace

TEST_F(ValveProgram, PollsBothValvesAndResumesWhenTheGatewayComesBack) {
    ASSERT_TRUE(eventually([&] {
        return !row(mainid_, 1).isNull(QStringLiteral("RTEMP")) &&
               !row(mainid_, 2).isNull(QStringLiteral("RTEMP"));
    }));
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
    // The valve under MAINID+1000 must stay unpolled, which shows the module reads only valves
    // whose PARENTID is its own MAINID.
    EXPECT_TRUE(row(mainid_ + 1000, 1).isNull(QStringLiteral("RTEMP")));

    // The gateway dies (its connections reset) and comes back with other values.
    gateway_.stop();
    // The simulator restarts on the same port_, because that port is stored in the module
    // parameters. The module has to reconnect by itself and overwrite the earlier readings.
    ASSERT_TRUE(startGateway(
        port_, {QStringLiteral("1,3,6,301,0,0,10"), QStringLiteral("2,1,0,215,1000,400,0")}));
    EXPECT_TRUE(eventually([&] {
        const QSqlRecord r = row(mainid_, 1);
        // GRCTRL 3·100+6 = 306 and RTEMP 301/10 = 30.1 can only come from a poll of the restarted
        // simulator.
        return r.value(QStringLiteral("GRCTRL")).toInt() == 306 &&
               r.value(QStringLiteral("RTEMP")).toDouble() == 30.1;
    }));
    // COMMSTAT follows the last valve field, 10 here, in the same way 1 and 0 did before.
    EXPECT_EQ(row(mainid_, 1).value(QStringLiteral("COMMSTAT")).toInt(), 10);
}
