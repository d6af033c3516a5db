// The Modbus gateway as an operator runs it: modules in the MODULE table started by the
// program, a simulated field device, and masters that this project did not write (mbpoll,
// over Modbus TCP and, through a pseudo terminal, over Modbus RTU).

#include <csignal>

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "gateways/modbus/peers.h"
#include "integration/programfolder.h"
#include "platform/db/dbquery.h"
#include "platform/testloopback.h"
#include "support/rowlock.h"
#include "support/testdb.h"

namespace {

using testnet::eventually;

const QByteArray kKey = QByteArray::fromHex("0102030405060708");

QString moduleParams(int devPort, int masterPort, int rtuPort, int idAuth) {
    return QStringLiteral(
               "MAINID=0\r\nPARENTID=0\r\nMasterListIP=127.0.0.1\r\nMasterListPort=%1\r\n"
               "Mastertmo=1000\r\nMasterProt=0\r\nMasterENRTU=1\r\nMasterRTUPort=%2\r\n"
               "SlaveListIP=127.0.0.1\r\nSlaveListPort=%3\r\nSlavetmo=0\r\nSlaveGRP=0\r\n"
               "SlaveResptmo=3000\r\nIDAuth=%4\r\nSlaveSershKey=0102030405060708\r\n"
               "ModMemo=现场网关\r\n")
        .arg(masterPort)
        .arg(rtuPort)
        .arg(devPort)
        .arg(idAuth);
}

class ModbusProgram : public ProgramFolder {
  protected:
    void SetUp() override {
        ProgramFolder::SetUp();
        mbpoll_ = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
        socat_ = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (mbpoll_.isEmpty() || socat_.isEmpty())
            GTEST_SKIP() << "mbpoll and socat are installed by scripts/install-deps";
        db_ = std::make_unique<TestDatabase>(true);
        conn_.setSettings(db_->settings());
        conn_.connect();
        for (int& p : ports_) p = peers::freePort();
        // The demo's gateway serves everything; a second one serves registered devices only.
        exec(QStringLiteral("delete from MODULE where MODULE_HANDLE<>'MT_ORVANE'"));
        exec(QStringLiteral("update MODULE set MODULE_PARAMS=:p"),
             moduleParams(ports_[0], ports_[1], ports_[2], 0));
        exec(QStringLiteral("insert into MODULE (MODNAME, MODULE_HANDLE, MODULE_PARAMS, PARENTID) "
                            "select first 1 MODNAME, MODULE_HANDLE, :p, PARENTID from MODULE"),
             moduleParams(ports_[3], ports_[4], ports_[5], 1));
        platform::DbQuery q(&conn_);
        q.setSql(QStringLiteral("select MAINID from MODULE order by MAINID"));
        q.exec();
        ASSERT_EQ(q.rowCount(), 2);
        openId_ = q.value(0, QStringLiteral("MAINID")).toInt();
        regId_ = q.value(1, QStringLiteral("MAINID")).toInt();
        exec(QStringLiteral("insert into ORV_REGEDDEV (UID, PARENT) values "
                            "('0102030405060708AA', :p)"),
             regId_);
        writeSettings(db_->file());
        program_.setWorkingDirectory(site.root());
        program_.start(site.path(QStringLiteral("qrnsp")), {QStringLiteral("--headless")});
        ASSERT_TRUE(program_.waitForStarted());
        ASSERT_TRUE(waitForOutput(QStringLiteral("\t运行中\n"), 2)) << out_.toStdString();
    }
    void TearDown() override {
        if (program_.state() == QProcess::Running) {
            ::kill(pid_t(program_.processId()), SIGTERM);
            EXPECT_TRUE(program_.waitForFinished(30000));
            EXPECT_EQ(program_.exitCode(), 0) << program_.readAllStandardError().toStdString();
        }
    }

    bool waitForOutput(const QString& text, int times) {
        for (int i = 0; i < 300 && out_.count(text) < times; ++i) {
            program_.waitForReadyRead(100);
            out_ += QString::fromUtf8(program_.readAllStandardOutput());
        }
        return out_.count(text) >= times;
    }
    void exec(const QString& sql, const QVariant& p = QVariant()) {
        platform::DbQuery q(&conn_);
        q.setSql(sql);
        if (p.isValid()) q.setParam(QStringLiteral("p"), p);
        q.exec();
    }
    int rows(const QString& sql, int parent) {
        platform::DbQuery q(&conn_);
        q.setSql(sql);
        q.setParam(QStringLiteral("p"), parent);
        q.exec();
        return q.rowCount();
    }

    // One mbpoll run; its output, empty when it failed.
    QString mbpoll(const QStringList& args) {
        QProcess p;
        p.start(mbpoll_, args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
    }
    // A SCADA master repeats its read until the gateway has learnt it.
    QString mbpollUntilAnswered(const QStringList& args) {
        for (int i = 0; i < 30; ++i) {
            const QString out = mbpoll(args);
            if (!out.isEmpty()) return out;
        }
        return {};
    }

    std::unique_ptr<TestDatabase> db_;
    platform::DbConnection conn_;
    int ports_[6] = {};  // device, master, RTU of the open module; the same of the other
    int openId_ = 0, regId_ = 0;
    QProcess program_;
    QString out_;
    QString mbpoll_, socat_;
};

TEST_F(ModbusProgram, MastersReadAndWriteThroughBothPortsAndAreListedWhileConnected) {
    peers::Device dev;
    ASSERT_TRUE(dev.connect(ports_[0], kKey));
    dev.serve();
    const QStringList tcp = {
        QStringLiteral("-m"),       QStringLiteral("tcp"),      QStringLiteral("-p"),
        QString::number(ports_[1]), QStringLiteral("-a"),       QStringLiteral("1"),
        QStringLiteral("-t"),       QStringLiteral("4"),        QStringLiteral("-0"),
        QStringLiteral("-r"),       QStringLiteral("10"),       QStringLiteral("-c"),
        QStringLiteral("2"),        QStringLiteral("-o"),       QStringLiteral("1"),
        QStringLiteral("-1"),       QStringLiteral("127.0.0.1")};
    const QString read = mbpollUntilAnswered(tcp);
    EXPECT_TRUE(read.contains(QStringLiteral("[10]: \t1010"))) << read.toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("[11]: \t1011"))) << read.toStdString();

    QStringList write = tcp;
    write.removeAt(write.indexOf(QStringLiteral("-c")) + 1);
    write.removeAt(write.indexOf(QStringLiteral("-c")));
    write << QStringLiteral("4242");
    // A write may be repeated: a master retries one that was not answered in time.
    EXPECT_FALSE(mbpollUntilAnswered(write).isEmpty());
    EXPECT_EQ(dev.reg(10), 4242);

    // RTU over TCP: mbpoll speaks RTU on a serial port; socat makes one of the TCP port.
    const QString tty = site.path(QStringLiteral("ttyV0"));
    QProcess bridge;
    bridge.start(socat_, {QStringLiteral("pty,link=%1,raw,echo=0").arg(tty),
                          QStringLiteral("tcp:127.0.0.1:%1").arg(ports_[2])});
    ASSERT_TRUE(eventually([&] { return QFile::exists(tty); }));
    const QString rtu = mbpollUntilAnswered(
        {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-b"), QStringLiteral("9600"),
         QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-a"), QStringLiteral("1"),
         QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-0"), QStringLiteral("-r"),
         QStringLiteral("10"), QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-o"),
         QStringLiteral("1"), QStringLiteral("-1"), tty});
    EXPECT_TRUE(rtu.contains(QStringLiteral("[10]: \t4242"))) << rtu.toStdString();
    bridge.terminate();
    bridge.waitForFinished();

    // A master that stays connected has its row, and only while it is connected.
    EXPECT_TRUE(eventually([&] {
        return rows(QStringLiteral("select * from ORV_MASRDEV where PARENT=:p"), openId_) == 0;
    }));
    QProcess polling;
    QStringList pollingArgs = tcp;
    pollingArgs.removeAll(QStringLiteral("-1"));
    polling.start(mbpoll_, pollingArgs);
    EXPECT_TRUE(eventually([&] {
        return rows(QStringLiteral("select * from ORV_MASRDEV where PARENT=:p"), openId_) == 1;
    }));
    ::kill(pid_t(polling.processId()), SIGINT);
    polling.waitForFinished();
    EXPECT_TRUE(eventually([&] {
        return rows(QStringLiteral("select * from ORV_MASRDEV where PARENT=:p"), openId_) == 0;
    }));
}

TEST_F(ModbusProgram, ARegistrationOnlyModuleAcceptsRegisteredDevicesAndHoldsNewOnes) {
    peers::DeviceIdent known;
    known.uid = {1, 2, 3, 4, 5, 6, 7, 8, 0xAA};
    peers::Device registered;
    ASSERT_TRUE(registered.connect(ports_[3], kKey));
    EXPECT_EQ(registered.sendFrame(known, IotfidIdent), IotfidAccepted);
    // The rows are written by the module's registry writer, after the reply.
    EXPECT_TRUE(eventually([&] {
        return rows(QStringLiteral("select * from ORV_REGEDDEV where PARENT=:p and NETSTATE=1"),
                    regId_) == 1;
    }));
    peers::DeviceIdent stranger;
    stranger.uid = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    peers::Device held;
    ASSERT_TRUE(held.connect(ports_[3], kKey));
    EXPECT_EQ(held.sendFrame(stranger, IotfidIdent), IotfidUnreged);
    EXPECT_TRUE(eventually([&] {
        return rows(QStringLiteral("select * from ORV_UNREGEDDEV where PARENT=:p and "
                                   "UID='090807060504030201'"),
                    regId_) == 1;
    }));
}

// SIGTERM while another session holds a registered device's row and the device's changes
// wait for it: the module's stop gives up on the registry writer within its bound, and the
// program ends with code 0, not a crash in the database client's exit handlers under it.
TEST_F(ModbusProgram, AStopWhileARegistryRowIsLockedEndsWithCodeZero) {
    peers::DeviceIdent known;
    known.uid = {1, 2, 3, 4, 5, 6, 7, 8, 0xAA};
    {
        peers::Device first;
        ASSERT_TRUE(first.connect(ports_[3], kKey));
        EXPECT_EQ(first.sendFrame(known, IotfidIdent), IotfidAccepted);
        ASSERT_TRUE(eventually([&] {
            return rows(QStringLiteral("select * from ORV_REGEDDEV where PARENT=:p and "
                                       "NETSTATE=1"),
                        regId_) == 1;
        }));
    }
    RowLock held(db_->settings(),
                 QStringLiteral("update ORV_REGEDDEV set STATESTR='held' where PARENT=:p"),
                 QStringLiteral("p"), regId_);
    for (int i = 0; i < 3; ++i) {  // reconnects queue changes behind the locked one
        peers::Device again;
        ASSERT_TRUE(again.connect(ports_[3], kKey));
        EXPECT_EQ(again.sendFrame(known, IotfidIdent), IotfidAccepted);
    }
    ::kill(pid_t(program_.processId()), SIGTERM);
    ASSERT_TRUE(program_.waitForFinished(60000));
    const QString err = QString::fromUtf8(program_.readAllStandardError());
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(program_.exitCode(), 0) << err.toStdString();
    held.release();
}

}  // namespace
