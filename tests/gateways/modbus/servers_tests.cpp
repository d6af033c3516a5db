// The gateway module end to end: real field devices and masters on loopback, the
// registries on a real main database.

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "data/cachedbservice.h"
#include "gateways/modbus/modbusgatewaymodule.h"
#include "modules/guinotices.h"
#include "platform/db/dbquery.h"
#include "platform/testloopback.h"
#include "support/logcapture.h"
#include "support/rowlock.h"
#include "support/testdb.h"
#include "gateways/modbus/peers.h"

namespace {

using namespace std::chrono_literals;
using testnet::eventually;

const QByteArray kKey = QByteArray::fromHex("0102030405060708");

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

class GatewayTest : public DatabaseSuite<false, ServerEngine> {
  protected:
    void SetUp() override {
        DatabaseSuite<false, ServerEngine>::SetUp();
        baseline_ = threadCount();
        InitGUISlotTable();
        devPort_ = peers::freePort();
        masterPort_ = peers::freePort();
        rtuPort_ = peers::freePort();
        svc_.setSqlConnection(conn_);
        mainid_ = ++nextMainid_;
    }
    void TearDown() override {
        stopModule();
        FreeGUISlotTable();
        EXPECT_TRUE(eventually([&] { return threadCount() <= baseline_; }))
            << threadCount() - baseline_ << " threads left";
    }

    QStringList config(const QString& more = QString()) const {
        QStringList lines = {
            QStringLiteral("MAINID=%1").arg(mainid_),
            QStringLiteral("PARENTID=1"),
            QStringLiteral("MasterListIP=127.0.0.1"),
            QStringLiteral("MasterListPort=%1").arg(masterPort_),
            QStringLiteral("Mastertmo=200"),
            QStringLiteral("MasterProt=0"),
            QStringLiteral("MasterENRTU=1"),
            QStringLiteral("MasterRTUPort=%1").arg(rtuPort_),
            QStringLiteral("SlaveListIP=127.0.0.1"),
            QStringLiteral("SlaveListPort=%1").arg(devPort_),
            QStringLiteral("Slavetmo=0"),
            QStringLiteral("SlaveGRP=0"),
            QStringLiteral("SlaveResptmo=200"),
            QStringLiteral("SlaveWFidResptmo=300"),
            QStringLiteral("SlaveSershKey=0102030405060708"),
            QStringLiteral("ModMemo=测试网关"),
        };
        for (const QString& l : more.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString name = l.section(QLatin1Char('='), 0, 0);
            lines.removeIf([&](const QString& x) { return x.startsWith(name + QLatin1Char('=')); });
            lines << l;
        }
        return lines;
    }

    void startModule(const QString& more = QString()) {
        module_ = std::make_unique<ModbusGatewayModule>();
        QStringList lines = config(more);
        ASSERT_TRUE(module_->applyConfig(lines));
        ASSERT_TRUE(module_->setDataService(&svc_));
        ASSERT_TRUE(module_->start()) << module_->serviceStateText().toStdString();
    }
    void stopModule() {
        if (!module_) return;
        module_->stop();
        module_.reset();
    }

    int rows(const QString& sql) {
        platform::DbQuery q(conn_);
        q.setSql(sql);
        q.setParam(QStringLiteral("p"), mainid_);
        q.exec();
        return q.rowCount();
    }
    void exec(const QString& sql) {
        platform::DbQuery q(conn_);
        q.setSql(sql);
        q.setParam(QStringLiteral("p"), mainid_);
        q.exec();
    }

    std::unique_ptr<peers::Device> servedDevice() {
        auto d = std::make_unique<peers::Device>();
        EXPECT_TRUE(d->connect(devPort_, kKey));
        d->serve();
        return d;
    }

    static inline int nextMainid_ = 100;
    int mainid_ = 0;
    int baseline_ = 0;
    int devPort_ = 0, masterPort_ = 0, rtuPort_ = 0;
    CacheDbService svc_;
    std::unique_ptr<ModbusGatewayModule> module_;
};

TEST_F(GatewayTest, AReadIsLearntPolledAndThenAnsweredFromTheCache) {
    startModule(QStringLiteral("MasterMissWait=0"));
    auto dev = servedDevice();
    peers::Master m(masterPort_);
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(eventually(
        [&] { return rows(QStringLiteral("select * from ORV_MASRDEV where PARENT=:p")) == 1; }));
    uint16_t regs[4] = {};
    // The first read is not cached: no answer; a repetition is answered with the device's
    // registers under the master's own transaction id (libmodbus checks it).
    const int attempt = m.readUntilAnswered(10, 4, regs);
    EXPECT_GT(attempt, 1);
    EXPECT_EQ(regs[0], 1010);
    EXPECT_EQ(regs[3], 1013);
    EXPECT_EQ(module_->querySlaveService().pollList().count(), 1);
    // The request is remembered: the next read is answered at once.
    EXPECT_EQ(m.readUntilAnswered(10, 4, regs, 1), 1);
}

// A Modbus TCP read frame of count registers at addr under transaction id tid, unit 1.
std::array<uint8_t, 12> mbapRead(int tid, int addr, int count) {
    return {uint8_t(tid >> 8), uint8_t(tid), 0, 0, 0, 6, 1, 3, uint8_t(addr >> 8), uint8_t(addr), 0,
            uint8_t(count)};
}

// With MasterMissWait on (the default) a read not cached yet waits for the device: the
// master's first ask is answered with the device's registers, on both master servers.
TEST_F(GatewayTest, ANewReadIsAnsweredOnTheFirstAsk) {
    startModule(QStringLiteral("Mastertmo=3000;SlaveResptmo=1000"));
    auto dev = servedDevice();
    PollCache& qss = module_->querySlaveService();
    ASSERT_TRUE(eventually([&] { return qss.servedCount() == 1; }));
    peers::Master m(masterPort_);
    ASSERT_TRUE(m.ok());
    for (int addr : {10, 40, 70}) {
        uint16_t regs[4] = {};
        EXPECT_EQ(m.readUntilAnswered(addr, 4, regs, 1), 1) << addr;
        EXPECT_EQ(regs[0], 1000 + addr);
        EXPECT_EQ(regs[3], 1003 + addr);
    }
    const int fd = peers::connectTo(rtuPort_);
    ASSERT_GE(fd, 0);
    const auto request = peers::withCrc({1, 3, 0, 100, 0, 2});
    ASSERT_TRUE(peers::writeAll(fd, request.data(), request.size()));
    std::vector<uint8_t> answer(9);
    ASSERT_TRUE(peers::readAll(fd, answer.data(), answer.size()));
    EXPECT_EQ(answer, peers::withCrc({1, 3, 4, 0x04, 0x4C, 0x04, 0x4D}));  // 1100, 1101
    ::close(fd);
    EXPECT_EQ(qss.pollList().count(), 4);
    EXPECT_EQ(qss.waitingMasters(), 0);
}

// Masters asking for the same new read at once wait for one exchange with the device and
// all get its answer (the device stamps each answer with its request count).
TEST_F(GatewayTest, MastersWaitingForTheSameNewReadShareOneExchange) {
    startModule(QStringLiteral("Mastertmo=20000;SlaveResptmo=20000"));
    auto dev = servedDevice();
    dev->stampRegister = 0;
    PollCache& qss = module_->querySlaveService();
    ASSERT_TRUE(eventually([&] { return qss.servedCount() == 1; }));
    dev->hold();
    constexpr int kMasters = 4;
    std::vector<int> fds;
    for (int i = 0; i < kMasters; ++i) {
        fds.push_back(peers::connectTo(masterPort_));
        ASSERT_GE(fds.back(), 0);
        const auto req = mbapRead(i, 0, 4);
        ASSERT_TRUE(peers::writeAll(fds.back(), req.data(), req.size()));
    }
    ASSERT_TRUE(eventually([&] { return qss.waitingMasters() == kMasters; }));
    // The device's thread may not have read the request yet; while it holds the answer no
    // second one can come.
    ASSERT_TRUE(eventually([&] { return dev->requests() >= 1; }));
    EXPECT_EQ(dev->requests(), 1);
    dev->release();
    for (int i = 0; i < kMasters; ++i) {
        uint8_t ans[9 + 8] = {};
        ASSERT_TRUE(peers::readAll(fds[size_t(i)], ans, sizeof ans)) << i;
        EXPECT_EQ(ans[1], i);
        EXPECT_EQ(ans[7], 3);
        EXPECT_EQ(ans[8], 8);
        EXPECT_EQ((ans[9] << 8) | ans[10], 1) << i;  // the first exchange's answer
        EXPECT_EQ((ans[11] << 8) | ans[12], 1001);
        ::close(fds[size_t(i)]);
    }
}

// A stop while masters wait for a device that holds its answer ends them all within the
// module's stop bound, without an answer.
TEST_F(GatewayTest, AStopEndsMastersWaitingForANewRead) {
    startModule(QStringLiteral("Mastertmo=60000;SlaveResptmo=60000"));
    auto dev = servedDevice();
    PollCache& qss = module_->querySlaveService();
    ASSERT_TRUE(eventually([&] { return qss.servedCount() == 1; }));
    dev->hold();
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
        fds.push_back(peers::connectTo(masterPort_));
        ASSERT_GE(fds.back(), 0);
        const auto req = mbapRead(i, 8, 2);
        ASSERT_TRUE(peers::writeAll(fds.back(), req.data(), req.size()));
    }
    ASSERT_TRUE(eventually([&] { return qss.waitingMasters() == 3; }));
    ASSERT_TRUE(module_->beginStop());
    EXPECT_EQ(module_->finishStop(ModuleBase::stopDeadline()).toStdString(), "");
    for (int fd : fds) {
        EXPECT_TRUE(peers::closedByPeer(fd));
        ::close(fd);
    }
    dev->release();
    module_.reset();
}

TEST_F(GatewayTest, TwoMastersShareOnePollEntryAndUnknownUnitsGetNoAnswer) {
    startModule();
    auto dev = servedDevice();
    peers::Master a(masterPort_), b(masterPort_);
    uint16_t ra[2] = {}, rb[2] = {};
    EXPECT_GT(a.readUntilAnswered(0, 2, ra), 0);
    EXPECT_GT(b.readUntilAnswered(0, 2, rb), 0);
    EXPECT_EQ(module_->querySlaveService().pollList().count(), 1);
    EXPECT_EQ(ra[1], rb[1]);
    // No device serves unit 9: never answered; the entry leaves the list after ten failures.
    peers::Master c(masterPort_, 9);
    EXPECT_EQ(c.readUntilAnswered(0, 2, rb, 5), 0);
    EXPECT_TRUE(eventually([&] { return module_->querySlaveService().pollList().count() == 1; }));
}

TEST_F(GatewayTest, AWriteGoesToTheDeviceThatAnswersForTheUnit) {
    startModule();
    auto dev = servedDevice();
    peers::Master m(masterPort_);
    uint16_t regs[1] = {};
    ASSERT_GT(m.readUntilAnswered(5, 1, regs), 0);  // the device has answered for unit 1
    ASSERT_EQ(modbus_write_register(m.ctx(), 5, 4242), 1);
    EXPECT_EQ(dev->reg(5), 4242);
    const uint16_t values[3] = {7, 8, 9};
    ASSERT_EQ(modbus_write_registers(m.ctx(), 20, 3, values), 3);
    EXPECT_EQ(dev->reg(21), 8);
    // Unit 7 has answered nothing anywhere: the write is not forwarded, no answer.
    m.setUnit(7);
    EXPECT_EQ(modbus_write_register(m.ctx(), 5, 1), -1);
    EXPECT_EQ(dev->reg(5), 4242);
}

TEST_F(GatewayTest, RtuMastersAreAnsweredWithACrcAndBadFramesAreDropped) {
    startModule();
    auto dev = servedDevice();
    const int fd = peers::connectTo(rtuPort_);
    ASSERT_GE(fd, 0);
    const auto request = peers::withCrc({1, 3, 0, 2, 0, 2});
    std::vector<uint8_t> answer(9);
    bool answered = false;
    for (int i = 1; i <= 100 && !answered; ++i) {
        ASSERT_TRUE(peers::writeAll(fd, request.data(), request.size()));
        pollfd p{fd, POLLIN, 0};
        answered = ::poll(&p, 1, std::min(2000, 150 * i)) == 1 &&
                   peers::readAll(fd, answer.data(), answer.size());
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer, peers::withCrc({1, 3, 4, 0x03, 0xEA, 0x03, 0xEB}));  // 1002, 1003
    // Answers to the earlier repetitions may still come: wait until the line is quiet.
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 300) == 1 && peers::readAll(fd, answer.data(), answer.size())) {
    }
    // A bad CRC: dropped without answer, the connection stays.
    auto bad = request;
    bad.back() ^= 0xFF;
    ASSERT_TRUE(peers::writeAll(fd, bad.data(), bad.size()));
    EXPECT_EQ(::poll(&p, 1, 300), 0);
    ASSERT_TRUE(peers::writeAll(fd, request.data(), request.size()));
    EXPECT_TRUE(peers::readAll(fd, answer.data(), answer.size()));
    ::close(fd);
}

TEST_F(GatewayTest, MastersMustAuthenticateAndWritePermissionsApply) {
    exec(
        QStringLiteral("insert into ORV_AUTHLST (PARENT, VSLAVEID, VREGADDR, VREGCNT, VFID, OPT) "
                       "values (:p, 1, 100, 16, 1, '5;6')"));
    startModule(QStringLiteral("MasterAuth=1"));
    auto dev = servedDevice();
    peers::Master m(masterPort_);
    // The master's row is written before its first request is read.
    ASSERT_TRUE(eventually(
        [&] { return rows(QStringLiteral("select * from ORV_MASRDEV where PARENT=:p")) == 1; }));
    uint16_t regs[1] = {};
    // Not authenticated: a read is refused with the function code's top bit set.
    EXPECT_EQ(modbus_read_registers(m.ctx(), 0, 1, regs), -1);
    EXPECT_GE(errno, MODBUS_ENOBASE);  // an exception answer, not a time-out
    // The refusal is the whole request echoed with the top bit set; libmodbus reads only
    // an exception's usual length of it.
    std::this_thread::sleep_for(50ms);
    modbus_flush(m.ctx());
    uint8_t bits[16] = {};
    ASSERT_EQ(modbus_read_bits(m.ctx(), 100, 16, bits), 16);
    EXPECT_EQ(bits[8], 1);  // answer bytes 00 01
    ASSERT_GT(m.readUntilAnswered(0, 1, regs), 0);
    // Function 6 is permitted, 16 is not.
    EXPECT_EQ(modbus_write_register(m.ctx(), 3, 33), 1);
    const uint16_t v[1] = {44};
    EXPECT_EQ(modbus_write_registers(m.ctx(), 3, 1, v), -1);
    EXPECT_GE(errno, MODBUS_ENOBASE);
    EXPECT_EQ(dev->reg(3), 33);
    exec(QStringLiteral("delete from ORV_AUTHLST where PARENT=:p"));
}

TEST_F(GatewayTest, RegisteredDevicesAreAcceptedAndOthersWaitForApproval) {
    exec(
        QStringLiteral("insert into ORV_REGEDDEV (UID, PARENT, NETSTATE) "
                       "values ('010203040506070809', :p, 0)"));
    // Time-outs no step here waits for: a busy machine must not end a handshake.
    startModule(QStringLiteral("IDAuth=1;SlaveGRP=5;SlaveResptmo=5000;SlaveSershtmo=5000"));
    peers::DeviceIdent id;
    id.uid = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    id.grp = 5;
    auto reg = std::make_unique<peers::Device>();
    ASSERT_TRUE(reg->connect(devPort_, kKey));
    EXPECT_EQ(reg->sendFrame(id, IotfidIdent), IotfidAccepted);
    // The row is written by the module's registry writer, after the reply.
    EXPECT_TRUE(eventually([&] {
        return rows(QStringLiteral("select * from ORV_REGEDDEV where PARENT=:p and NETSTATE=1 "
                                   "and LASTIP is not null and FWVER='fw-1.0'")) == 1;
    }));
    reg->serve();
    peers::Master m(masterPort_);
    uint16_t regs[1] = {};
    EXPECT_GT(m.readUntilAnswered(1, 1, regs), 0);

    // Another group: refused, connection kept, nothing written.
    peers::DeviceIdent other = id;
    other.grp = 6;
    peers::Device refused;
    ASSERT_TRUE(refused.connect(devPort_, kKey));
    EXPECT_EQ(refused.sendFrame(other, IotfidIdent), IotfidGrpdiffer);

    // Unknown: recorded once for approval, not served.
    peers::DeviceIdent unknown;
    unknown.uid = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    peers::Device waiting;
    ASSERT_TRUE(waiting.connect(devPort_, kKey));
    EXPECT_EQ(waiting.sendFrame(unknown, IotfidIdent), IotfidUnreged);
    EXPECT_EQ(waiting.sendFrame(unknown, IotfidIdent), IotfidUnreged);
    ASSERT_TRUE(module_->registryWriter()->flush(60000));
    EXPECT_EQ(rows(QStringLiteral("select * from ORV_UNREGEDDEV where PARENT=:p and "
                                  "UID='090909090909090909'")),
              1);

    // The registered device goes offline when its connection closes.
    reg->stop();
    EXPECT_TRUE(eventually([&] {
        return rows(QStringLiteral("select * from ORV_REGEDDEV where PARENT=:p and NETSTATE=0")) ==
               1;
    }));
    exec(QStringLiteral("delete from ORV_REGEDDEV where PARENT=:p"));
    exec(QStringLiteral("delete from ORV_UNREGEDDEV where PARENT=:p"));
}

TEST_F(GatewayTest, AWrongHandshakeKeyOrAMissingIdentificationCloseTheConnection) {
    startModule(QStringLiteral("IDAuth=1"));
    peers::Device wrong;
    EXPECT_FALSE(wrong.connect(devPort_, QByteArray::fromHex("FFFFFFFFFFFFFFFF")));
    peers::Device silent;
    ASSERT_TRUE(silent.connect(devPort_, kKey));
    // SlaveResptmo (200 ms) passes without an identification frame.
    EXPECT_TRUE(peers::closedByPeer(silent.fd()));
}

TEST_F(GatewayTest, ADeviceThatStopsAnsweringIsDisconnectedAfterSlavetmoPasses) {
    startModule(QStringLiteral("Slavetmo=3;SlaveResptmo=1000"));
    auto dev = servedDevice();
    peers::Master m(masterPort_);
    uint16_t regs[1] = {};
    ASSERT_GT(m.readUntilAnswered(0, 1, regs), 0);
    dev->answer = false;
    EXPECT_TRUE(eventually([&] { return module_->slaveServer().slaveCliCnt.load() == 0; }));
    // Its answers are gone with it: the read is no longer answered.
    EXPECT_EQ(m.readUntilAnswered(0, 1, regs, 3), 0);
}

TEST_F(GatewayTest, StopClosesEverythingAndRemovesTheMastersRows) {
    startModule();
    auto dev = servedDevice();
    peers::Master a(masterPort_), b(masterPort_);
    ASSERT_TRUE(eventually(
        [&] { return rows(QStringLiteral("select * from ORV_MASRDEV where PARENT=:p")) == 2; }));
    stopModule();
    EXPECT_EQ(rows(QStringLiteral("select * from ORV_MASRDEV where PARENT=:p")), 0);
    EXPECT_TRUE(peers::closedByPeer(dev->fd()));
    // A new start of the same configuration gets its ports again.
    startModule();
    EXPECT_TRUE(module_->active());
}

TEST_F(GatewayTest, ADeviceThatDisconnectsMidPassLeavesTheOthersServing) {
    startModule(QStringLiteral("SlaveResptmo=100"));
    auto a = servedDevice();
    auto b = servedDevice();
    peers::Master m(masterPort_);
    uint16_t regs[2] = {};
    ASSERT_GT(m.readUntilAnswered(0, 2, regs), 0);
    // More requests, so that the passes are long and the close falls inside one.
    for (int addr = 10; addr < 60; addr += 10) ASSERT_GT(m.readUntilAnswered(addr, 2, regs), 0);
    a->stop();
    EXPECT_TRUE(eventually([&] { return module_->slaveServer().slaveCliCnt.load() == 1; }));
    EXPECT_GT(m.readUntilAnswered(0, 2, regs), 0);
    EXPECT_EQ(regs[1], 1001);
}

TEST_F(GatewayTest, AWriteThatADeviceNeverAnswersHoldsNoOtherMaster) {
    startModule(QStringLiteral("SlaveWFidResptmo=300"));
    auto mute = std::make_unique<peers::Device>();
    ASSERT_TRUE(mute->connect(devPort_, kKey));
    mute->units = {1};
    mute->serve();
    auto other = std::make_unique<peers::Device>();
    ASSERT_TRUE(other->connect(devPort_, kKey));
    other->units = {2};
    other->serve();
    peers::Master writer(masterPort_, 1), reader(masterPort_, 2);
    uint16_t regs[1] = {};
    ASSERT_GT(writer.readUntilAnswered(0, 1, regs), 0);  // unit 1 is known to be behind it
    ASSERT_GT(reader.readUntilAnswered(0, 1, regs), 0);
    mute->answerWrites = false;  // forwarded writes wait their whole time-out
    modbus_set_response_timeout(writer.ctx(), 1, 0);
    std::atomic<bool> writing{true};
    std::thread w([&] {
        for (int i = 0; i < 3; ++i) modbus_write_register(writer.ctx(), 0, uint16_t(i));
        writing = false;
    });
    // Reads of the other unit come from the cache and do not wait for the mute device.
    int answered = 0;
    while (writing) answered += modbus_read_registers(reader.ctx(), 0, 1, regs) == 1 ? 1 : 0;
    w.join();
    EXPECT_GT(answered, 3);
}

TEST_F(GatewayTest, MalformedFramesCloseOnlyTheirOwnConnection) {
    // Long enough that the bad answer below is read as the answer, also on a busy machine.
    startModule(QStringLiteral("SlaveResptmo=3000"));
    auto dev = servedDevice();
    peers::Master good(masterPort_);
    uint16_t regs[1] = {};
    ASSERT_GT(good.readUntilAnswered(0, 1, regs), 0);
    // A Modbus TCP frame whose length field says 2: too short to be a request.
    const int bad = peers::connectTo(masterPort_);
    const uint8_t shortFrame[] = {0, 1, 0, 0, 0, 2, 1, 3};
    ASSERT_TRUE(peers::writeAll(bad, shortFrame, sizeof shortFrame));
    EXPECT_TRUE(peers::closedByPeer(bad));
    ::close(bad);
    // Garbage on the RTU port is dropped; the connection stays.
    const int rtu = peers::connectTo(rtuPort_);
    const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(peers::writeAll(rtu, garbage, sizeof garbage));
    pollfd p{rtu, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0);
    ::close(rtu);
    // A device whose answer is malformed loses its own connection only.
    peers::Device liar;
    ASSERT_TRUE(liar.connect(devPort_, kKey));
    uint8_t req[12];
    ASSERT_TRUE(peers::readAll(liar.fd(), req, sizeof req));  // a poll request
    const uint8_t wrong[] = {0, 0, 0, 0, 0, 2, 1, 3};
    ASSERT_TRUE(peers::writeAll(liar.fd(), wrong, sizeof wrong));
    uint8_t rest[64];
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        const ssize_t r = ::recv(liar.fd(), rest, sizeof rest, 0);
        closed = r == 0 || (r < 0 && errno == ECONNRESET);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(good.readUntilAnswered(0, 1, regs, 1), 1);
    EXPECT_TRUE(eventually([&] { return module_->slaveServer().slaveCliCnt.load() == 1; }));
}

TEST_F(GatewayTest, HundredsOfDeviceConnectionsLeaveTheRegistriesRight) {
    exec(
        QStringLiteral("insert into ORV_REGEDDEV (UID, PARENT, NETSTATE) "
                       "values ('0A0B0C0D0E0F101112', :p, 0)"));
    startModule(QStringLiteral("IDAuth=1;SlaveResptmo=5000;SlaveSershtmo=5000"));
    peers::DeviceIdent id;
    id.uid = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12};
    peers::DeviceIdent unknown;
    unknown.uid = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    for (int i = 0; i < 200; ++i) {
        peers::Device d;
        ASSERT_TRUE(d.connect(devPort_, kKey));
        ASSERT_EQ(d.sendFrame(i % 4 == 3 ? unknown : id, IotfidIdent),
                  i % 4 == 3 ? IotfidUnreged : IotfidAccepted);
    }
    EXPECT_TRUE(eventually([&] { return module_->slaveServer().slaveCliCnt.load() == 0; }));
    EXPECT_TRUE(eventually([&] {
        return rows(QStringLiteral("select * from ORV_REGEDDEV where PARENT=:p and NETSTATE=0")) ==
               1;
    }));
    ASSERT_TRUE(module_->registryWriter()->flush(60000));
    EXPECT_EQ(rows(QStringLiteral("select * from ORV_UNREGEDDEV where PARENT=:p")), 1);
    exec(QStringLiteral("delete from ORV_REGEDDEV where PARENT=:p"));
    exec(QStringLiteral("delete from ORV_UNREGEDDEV where PARENT=:p"));
}

// A device that answers a read later than SlaveResptmo: its late answer is dropped, so no
// master ever reads one block's registers as another's (every register holds 1000 + its
// address, and all blocks have the same shape).
TEST_F(GatewayTest, ALateAnswerIsNeverServedForAnotherRequest) {
    startModule(QStringLiteral("SlaveResptmo=1000"));
    auto dev = servedDevice();
    dev->lateMs = 1300;  // within the extra wait, with room for a slow machine
    constexpr int kAddresses[] = {0, 10, 20, 30};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, answered{0};
    std::vector<std::thread> masters;
    for (int t = 0; t < 3; ++t)
        masters.emplace_back([&] {
            peers::Master m(masterPort_);
            modbus_set_response_timeout(m.ctx(), 0, 300000);
            uint16_t regs[4];
            while (!stop)
                for (int addr : kAddresses) {
                    modbus_flush(m.ctx());
                    if (modbus_read_registers(m.ctx(), addr, 4, regs) != 4) continue;
                    ++answered;
                    for (int j = 0; j < 4; ++j)
                        if (regs[j] != 1000 + addr + j) ++wrong;
                }
        });
    // Every block is learnt before the device turns slow.
    ASSERT_TRUE(
        eventually([&] { return module_->querySlaveService().answerCache().answerCount() == 4; }));
    dev->lateAddress = 10;
    dev->lateTimes = 2;
    EXPECT_TRUE(eventually([&] { return dev->lateAnswers() == 2; }));
    const int before = answered;
    EXPECT_TRUE(eventually([&] { return answered > before + 40; }));
    stop = true;
    for (auto& t : masters) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Reads the gateway cannot poll in one piece, and functions it does not forward, are answered
// by the gateway itself with the standard exception; the device never sees them.
TEST_F(GatewayTest, IllegalReadsAreRefusedWithoutTouchingTheDevice) {
    struct Case {
        std::vector<uint8_t> pdu;
        uint8_t exception;
    };
    const Case cases[] = {
        {{3, 0, 0, 0, 126}, 3},         // 126 registers
        {{4, 0, 0, 0, 0}, 3},           // quantity 0
        {{1, 0, 0, 0x07, 0xD1}, 3},     // 2001 coils
        {{3, 0xFF, 0xFF, 0, 2}, 2},     // past the last address
        {{2, 0xFF, 0xF0, 0, 0x11}, 2},  // inputs past the last address
        {{3, 0, 0, 0, 1, 0}, 3},        // a byte too many
        {{8, 0, 0, 0x12, 0x34}, 1},     // diagnostics: not forwarded
        {{43, 14, 1, 0}, 1},            // device identification: not forwarded
    };
    startModule();
    auto dev = servedDevice();
    peers::Master m(masterPort_);
    ASSERT_TRUE(m.ok());
    for (const Case& c : cases) {
        std::vector<uint8_t> raw{1};
        raw.insert(raw.end(), c.pdu.begin(), c.pdu.end());
        ASSERT_EQ(modbus_send_raw_request(m.ctx(), raw.data(), int(raw.size())),
                  6 + int(raw.size()));
        uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
        const int n = modbus_receive_confirmation(m.ctx(), rsp);
        ASSERT_EQ(n, 9) << int(c.pdu[0]);
        EXPECT_EQ(rsp[7], c.pdu[0] | 0x80);
        EXPECT_EQ(rsp[8], c.exception) << int(c.pdu[0]);
    }
    EXPECT_EQ(module_->querySlaveService().pollList().count(), 0);
    EXPECT_EQ(dev->requests(), 0);
}

// A raw read of quantity 1 at addr: the exception code, 0 for a normal answer, -1 for none.
// An answer that is due is waited for generously; a miss, never answered, only briefly.
int rawRead(peers::Master& m, int addr, bool due) {
    modbus_set_response_timeout(m.ctx(), due ? 5 : 0, due ? 0 : 300000);
    modbus_flush(m.ctx());
    const uint8_t raw[] = {1, 3, uint8_t(addr >> 8), uint8_t(addr & 0xFF), 0, 1};
    modbus_send_raw_request(m.ctx(), raw, sizeof raw);
    uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
    const int n = modbus_receive_confirmation(m.ctx(), rsp);
    if (n < 0) return -1;
    return rsp[7] & 0x80 ? rsp[8] : 0;
}

// A new read the device does not answer: no answer, as without the wait, and nothing
// cached; once the device answers again, so is the read, on the first ask.
TEST_F(GatewayTest, ANewReadTheDeviceDoesNotAnswerGetsNoAnswer) {
    startModule(QStringLiteral("Mastertmo=1000;SlaveResptmo=200"));
    auto dev = servedDevice();
    PollCache& qss = module_->querySlaveService();
    ASSERT_TRUE(eventually([&] { return qss.servedCount() == 1; }));
    dev->answer = false;
    peers::Master m(masterPort_);
    EXPECT_EQ(rawRead(m, 7, true), -1);
    EXPECT_EQ(qss.answerCache().answerCount(), 0);
    // The master's thread ends its wait on its own time.
    EXPECT_TRUE(eventually([&] { return qss.waitingMasters() == 0; }));
    dev->answer = true;
    EXPECT_EQ(rawRead(m, 7, true), 0);
}

TEST_F(GatewayTest, ThePollListAndEachMastersReadsAreBounded) {
    startModule(QStringLiteral("SlavePollMax=5;MasterPollMax=3"));
    PollCache& qss = module_->querySlaveService();
    peers::Master a(masterPort_), b(masterPort_);
    // A miss is not answered: it is sent, and the next request waits until it is learnt (the
    // gateway takes what one read brings as one request).
    const auto learn = [&](peers::Master& m, int addr) {
        const uint8_t raw[] = {1, 3, 0, uint8_t(addr), 0, 1};
        modbus_send_raw_request(m.ctx(), raw, sizeof raw);
        return eventually([&] {
            return qss.pollList().contains(QByteArray(reinterpret_cast<const char*>(raw), 6));
        });
    };
    // No device: misses are learnt, up to the master's bound.
    for (int addr = 0; addr < 3; ++addr) EXPECT_TRUE(learn(a, addr)) << addr;
    EXPECT_EQ(rawRead(a, 3, true), 6);  // server busy
    // Another master fills the module's list; beyond it, busy too.
    EXPECT_TRUE(learn(b, 10));
    EXPECT_TRUE(learn(b, 11));
    EXPECT_EQ(rawRead(b, 12, true), 6);
    EXPECT_EQ(rawRead(b, 0, false), -1);  // listed already: not a new read, not refused
    EXPECT_EQ(qss.pollList().count(), 5);
    // A device answers them: cached reads are served whatever the bounds.
    auto dev = servedDevice();
    EXPECT_TRUE(eventually([&] { return qss.answerCache().answerCount() == 5; }));
    EXPECT_EQ(rawRead(a, 11, true), 0);
    EXPECT_EQ(rawRead(a, 3, true), 6);
}

TEST_F(GatewayTest, ReadsNobodyAsksForLeaveTheListAndTheCache) {
    startModule(QStringLiteral("SlavePollIdle=1;MasterPollMax=2"));
    auto dev = servedDevice();
    peers::Master m(masterPort_);
    uint16_t regs[2] = {};
    ASSERT_GT(m.readUntilAnswered(0, 2, regs), 0);
    ASSERT_GT(m.readUntilAnswered(10, 2, regs), 0);
    PollCache& qss = module_->querySlaveService();
    EXPECT_EQ(qss.pollList().count(), 2);
    // Read 0 stays while it is read; read 10 goes, with its answer.
    EXPECT_TRUE(eventually([&] {
        m.readUntilAnswered(0, 2, regs, 1);
        return qss.pollList().count() == 1 && qss.answerCache().answerCount() == 1;
    }));
    EXPECT_TRUE(qss.pollList().contains(QByteArray::fromHex("010300000002")));
    // What left no longer counts against the master: it may learn another read.
    EXPECT_GT(m.readUntilAnswered(20, 2, regs), 0);
    EXPECT_EQ(regs[0], 1020);
}

TEST_F(GatewayTest, AMasterIsClosedAfterFiveRefusedAuthentications) {
    exec(
        QStringLiteral("insert into ORV_AUTHLST (PARENT, VSLAVEID, VREGADDR, VREGCNT, VFID, OPT) "
                       "values (:p, 1, 100, 16, 1, '5;6')"));
    startModule(QStringLiteral("MasterAuth=1"));
    uint8_t bits[16] = {};
    {
        // Four refusals leave room for the right request.
        peers::Master m(masterPort_);
        for (int i = 0; i < 4; ++i) {
            modbus_flush(m.ctx());
            EXPECT_EQ(modbus_read_bits(m.ctx(), 200, 16, bits), -1);
            EXPECT_GE(errno, MODBUS_ENOBASE);
        }
        std::this_thread::sleep_for(50ms);  // the refusal echoes more than libmodbus reads
        modbus_flush(m.ctx());
        EXPECT_EQ(modbus_read_bits(m.ctx(), 100, 16, bits), 16);
    }
    peers::Master m(masterPort_);
    for (int i = 0; i < 5; ++i) {
        modbus_flush(m.ctx());
        EXPECT_EQ(modbus_read_bits(m.ctx(), 200, 16, bits), -1);
        EXPECT_GE(errno, MODBUS_ENOBASE);
    }
    // What is left of the last refusal, then the close.
    const int fd = modbus_get_socket(m.ctx());
    bool closed = false;
    for (pollfd p{fd, POLLIN, 0}; !closed && ::poll(&p, 1, 5000) == 1;) {
        char c[64];
        const ssize_t r = ::recv(fd, c, sizeof c, 0);
        closed = r == 0 || (r < 0 && errno == ECONNRESET);
        if (r < 0 && !closed) break;
    }
    EXPECT_TRUE(closed);
    exec(QStringLiteral("delete from ORV_AUTHLST where PARENT=:p"));
}

// An operator's uncommitted update holds a registered device's row while the device
// connects, is polled and disconnects: the device is accepted and polled and masters are
// served meanwhile, the writes that met the lock are logged and set aside, and once the
// lock is gone the device's changes set the row right.
TEST_F(GatewayTest, ARowLockHeldFromOutsideHoldsNoConnection) {
    exec(
        QStringLiteral("insert into ORV_REGEDDEV (UID, PARENT, NETSTATE) "
                       "values ('313233343536373839', :p, 0)"));
    const platform::DbSettings before = conn_->settings();
    platform::DbSettings shortWait = before;
    shortWait.lockTimeoutSec = 2;
    conn_->setSettings(shortWait);  // the module copies the data service's settings
    startModule(QStringLiteral("IDAuth=1;SlaveResptmo=5000;SlaveSershtmo=5000"));
    conn_->setSettings(before);
    LogCapture log;

    RowLock held(db_->settings(),
                 QStringLiteral("update ORV_REGEDDEV set STATESTR='held' where PARENT=:p"),
                 QStringLiteral("p"), mainid_);

    peers::DeviceIdent id;
    id.uid = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};
    auto dev = std::make_unique<peers::Device>();
    ASSERT_TRUE(dev->connect(devPort_, kKey));
    EXPECT_EQ(dev->sendFrame(id, IotfidIdent), IotfidAccepted);
    dev->serve();
    peers::Master a(masterPort_), b(masterPort_);
    uint16_t regs[2] = {};
    EXPECT_GT(a.readUntilAnswered(4, 2, regs), 0);
    EXPECT_EQ(regs[1], 1005);
    EXPECT_TRUE(
        log.waitFor({QStringLiteral("set aside"), QStringLiteral("ORV_REGEDDEV online")}, 60000))
        << log.all().toStdString();
    EXPECT_GT(b.readUntilAnswered(4, 2, regs), 0);
    // The masters' rows were behind the device's in the queue and are written.
    EXPECT_TRUE(module_->registryWriter()->flush(60000));
    EXPECT_EQ(rows(QStringLiteral("select * from ORV_MASRDEV where PARENT=:p")), 2);
    dev->stop();
    EXPECT_TRUE(eventually([&] { return module_->slaveServer().slaveCliCnt.load() == 0; }));
    held.release();

    auto again = std::make_unique<peers::Device>();
    ASSERT_TRUE(again->connect(devPort_, kKey));
    EXPECT_EQ(again->sendFrame(id, IotfidIdent), IotfidAccepted);
    // A change set aside is tried again on the writer's own time.
    EXPECT_TRUE(eventually(
        [&] {
            return rows(QStringLiteral("select * from ORV_REGEDDEV where PARENT=:p and NETSTATE=1 "
                                       "and FWVER='fw-1.0' and coalesce(STATESTR, '')<>'held'")) ==
                   1;
        },
        std::chrono::seconds(60)))
        << log.all().toStdString();
    again->stop();
    EXPECT_TRUE(eventually([&] { return module_->slaveServer().slaveCliCnt.load() == 0; }));
    EXPECT_TRUE(eventually(
        [&] {
            return rows(QStringLiteral(
                       "select * from ORV_REGEDDEV where PARENT=:p and NETSTATE=0")) == 1;
        },
        std::chrono::seconds(60)));
    exec(QStringLiteral("delete from ORV_REGEDDEV where PARENT=:p"));
}

// Many masters connecting at once to a module whose read is cached all get their first
// answer; their rows follow through the registry writer.
TEST_F(GatewayTest, ABurstOfMastersIsAnsweredFromTheCache) {
    startModule();
    auto dev = servedDevice();
    {
        peers::Master learner(masterPort_);
        uint16_t regs[4] = {};
        ASSERT_GT(learner.readUntilAnswered(0, 4, regs), 0);
    }
    const int masters = 256;
    EXPECT_EQ(peers::burstOfMasters(masterPort_, masters, 8, 0, 4, 120000), masters);
    // All closed again: their rows go, in order after their inserts.
    EXPECT_TRUE(eventually([&] {
        return module_->registryWriter()->flush(60000) &&
               rows(QStringLiteral("select * from ORV_MASRDEV where PARENT=:p")) == 0;
    }));
    EXPECT_EQ(module_->registryWriter()->stats().failed, 0u);
    EXPECT_GE(module_->registryWriter()->stats().written, uint64_t(2 * masters));
}

// A device slower than SlaveResptmo (a serial bus behind a cellular link): its answers come
// after the gateway gave up on them and are dropped by their transaction id, so no master
// reads one block's values for another's. Once it answers in time again, masters are served.
TEST_F(GatewayTest, ADeviceSlowerThanItsTimeOutNeverShiftsAnswers) {
    startModule(QStringLiteral("SlaveResptmo=100"));
    auto dev = servedDevice();
    dev->answerDelayUs = 250000;
    peers::BlockReads reads;
    peers::readBlocks(masterPort_, {0, 100}, 10, 3s, reads);
    EXPECT_EQ(reads.wrong.load(), 0) << reads.answered.load() << " answered";
    EXPECT_GE(dev->requests(), 4);  // it was polled all along
    dev->answerDelayUs = 0;
    peers::Master m(masterPort_);
    uint16_t regs[10];
    for (int addr : {0, 100}) {
        ASSERT_GT(m.readUntilAnswered(addr, 10, regs), 0);
        for (int j = 0; j < 10; ++j) EXPECT_EQ(regs[j], 1000 + addr + j);
    }
}

// A device that answers every request with transaction id 0: answers in time are served, and
// late answers never pass for a later request's. An answer that fits no request asked closes
// the connection instead: counted every time, logged once a minute per address.
TEST_F(GatewayTest, ALateDeviceAnsweringIdZeroIsResetNeverMisread) {
    startModule(QStringLiteral("SlaveResptmo=100"));
    LogCapture log;
    const QStringList resetLine = {QStringLiteral("transaction id 0")};
    auto zeroIdDevice = [&](int delayUs, int answerUnit = -1) {
        auto d = std::make_unique<peers::Device>();
        d->zeroIds = true;
        d->answerDelayUs = delayUs;
        d->answerUnit = answerUnit;
        EXPECT_TRUE(d->connect(devPort_, kKey));
        d->serve();
        return d;
    };
    const auto& metrics = *module_->metrics();
    {
        // Every answer late: whether the gateway drops a late answer or closes the connection
        // for one depends on when it comes, but no master ever reads a wrong value.
        auto slow = zeroIdDevice(250000);
        peers::BlockReads reads;
        peers::readBlocks(masterPort_, {0, 100}, 10, 2s, reads);
        EXPECT_EQ(reads.wrong.load(), 0) << reads.answered.load() << " answered";
    }
    EXPECT_TRUE(eventually([&] { return module_->slaveServer().slaveCliCnt.load() == 0; }));
    const uint64_t before = metrics.deviceUnattributed.get();
    for (int round = 1; round <= 2; ++round) {
        auto stray = zeroIdDevice(0, 9);  // answers for a unit nobody asked
        peers::Master m(masterPort_);
        uint16_t regs[10];
        EXPECT_EQ(m.readUntilAnswered(0, 10, regs, 1), 0);
        EXPECT_TRUE(eventually([&] { return metrics.deviceUnattributed.get() >= before + round; }));
        EXPECT_TRUE(eventually([&] { return module_->slaveServer().slaveCliCnt.load() == 0; }));
    }
    EXPECT_EQ(log.count(resetLine), 1) << log.all().toStdString();
    // In time, a device answering id 0 is served like any other.
    auto fast = zeroIdDevice(0);
    peers::BlockReads reads;
    peers::readBlocks(masterPort_, {0, 100}, 10, 1500ms, reads);
    EXPECT_EQ(reads.wrong.load(), 0);
    EXPECT_GT(reads.answered.load(), 0);
    EXPECT_EQ(module_->slaveServer().slaveCliCnt.load(), 1);
}

// 256 masters in a burst against a device slower than SlaveResptmo, beside three devices that
// answer their own units in time (register r of unit u holds 1000 x u + r): not one wrong value.
TEST_F(GatewayTest, ABurstAgainstASlowDeviceBesideFastOnesReadsNoWrongValue) {
    startModule(QStringLiteral("SlaveResptmo=100"));
    auto slow = servedDevice();
    slow->answerDelayUs = 250000;
    std::vector<std::unique_ptr<peers::Device>> fast;
    for (int unit = 2; unit <= 4; ++unit) {
        auto d = std::make_unique<peers::Device>(1000 * unit);
        d->units = {unit};
        ASSERT_TRUE(d->connect(devPort_, kKey));
        d->serve();
        fast.push_back(std::move(d));
    }
    std::atomic<int> wrong{0}, answered{0};
    std::vector<std::thread> bursts;
    for (int unit = 1; unit <= 4; ++unit)
        bursts.emplace_back([&, unit] {
            answered += peers::burstOfMasters(masterPort_, 64, 2, 0, 10, 20000, unit, &wrong);
        });
    for (std::thread& t : bursts) t.join();
    EXPECT_EQ(wrong.load(), 0) << answered.load() << " answered right";
    peers::Master m(masterPort_, 3);
    uint16_t regs[10];
    ASSERT_GT(m.readUntilAnswered(0, 10, regs), 0);
    EXPECT_EQ(regs[9], 3009);
}

// Requests as TCP delivers them: two and three in one segment, one split across two segments
// 50 ms apart, and two RTU requests in one segment: each is answered, in order, with its own
// transaction id and the device's values.
TEST_F(GatewayTest, PipelinedAndSplitRequestsAreAnsweredInOrder) {
    startModule();
    auto dev = servedDevice();
    {
        peers::Master learner(masterPort_);
        uint16_t regs[2];
        for (int addr : {0, 10, 20}) ASSERT_GT(learner.readUntilAnswered(addr, 2, regs), 0);
    }
    const int fd = peers::connectTo(masterPort_);
    ASSERT_GE(fd, 0);
    auto request = [](int tid, int addr) {
        return std::vector<uint8_t>{
            uint8_t(tid >> 8), uint8_t(tid), 0, 0, 0, 6, 1, 3, 0, uint8_t(addr), 0, 2};
    };
    auto send = [&](const std::vector<std::vector<uint8_t>>& frames) {
        std::vector<uint8_t> segment;
        for (const auto& f : frames) segment.insert(segment.end(), f.begin(), f.end());
        ASSERT_TRUE(peers::writeAll(fd, segment.data(), segment.size()));
    };
    auto expectAnswer = [&](int tid, int addr) {
        uint8_t a[13];
        ASSERT_TRUE(peers::readAll(fd, a, sizeof a)) << "no answer for " << tid;
        EXPECT_EQ((a[0] << 8) | a[1], tid);
        EXPECT_EQ(a[5], 7);
        EXPECT_EQ(a[7], 3);
        EXPECT_EQ((a[9] << 8) | a[10], 1000 + addr);
        EXPECT_EQ((a[11] << 8) | a[12], 1001 + addr);
    };
    send({request(0x101, 0), request(0x102, 10)});
    expectAnswer(0x101, 0);
    expectAnswer(0x102, 10);
    send({request(0x201, 20), request(0x202, 0), request(0x203, 10)});
    expectAnswer(0x201, 20);
    expectAnswer(0x202, 0);
    expectAnswer(0x203, 10);
    const auto split = request(0x301, 20);
    ASSERT_TRUE(peers::writeAll(fd, split.data(), 5));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(peers::writeAll(fd, split.data() + 5, split.size() - 5));
    expectAnswer(0x301, 20);
    ::close(fd);

    const int rtu = peers::connectTo(rtuPort_);
    ASSERT_GE(rtu, 0);
    auto both = peers::withCrc({1, 3, 0, 10, 0, 2});
    const auto second = peers::withCrc({1, 3, 0, 0, 0, 2});
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(peers::writeAll(rtu, both.data(), both.size()));
    std::vector<uint8_t> answer(9);
    ASSERT_TRUE(peers::readAll(rtu, answer.data(), answer.size()));
    EXPECT_EQ(answer, peers::withCrc({1, 3, 4, 0x03, 0xF2, 0x03, 0xF3}));  // 1010, 1011
    ASSERT_TRUE(peers::readAll(rtu, answer.data(), answer.size()));
    EXPECT_EQ(answer, peers::withCrc({1, 3, 4, 0x03, 0xE8, 0x03, 0xE9}));  // 1000, 1001
    ::close(rtu);
}

// Devices held for approval open no database handle on their connections (their rows are
// written by the registry writer), and the module records no more of them than its limit.
TEST_F(GatewayTest, HeldDevicesKeepNoDatabaseHandleAndStopAtTheLimit) {
    startModule(QStringLiteral("IDAuth=1;SlaveResptmo=5000;SlaveSershtmo=5000;UnRegDevMax=3"));
    LogCapture log;
    auto attachments = [&] {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral("select count(*) from MON$ATTACHMENTS where MON$SYSTEM_FLAG=0"));
        q.exec();
        return q.row(0).value(0).toInt();
    };
    {
        // The writer opens its handle with its first change.
        peers::Master m(masterPort_);
        ASSERT_TRUE(eventually([&] {
            return rows(QStringLiteral("select * from ORV_MASRDEV where PARENT=:p")) == 1;
        }));
    }
    ASSERT_TRUE(eventually(
        [&] { return rows(QStringLiteral("select * from ORV_MASRDEV where PARENT=:p")) == 0; }));
    const int baseline = attachments();
    std::vector<std::unique_ptr<peers::Device>> held;
    for (uint8_t u = 1; u <= 5; ++u) {
        peers::DeviceIdent id;
        id.uid = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, u};
        held.push_back(std::make_unique<peers::Device>());
        ASSERT_TRUE(held.back()->connect(devPort_, kKey));
        EXPECT_EQ(held.back()->sendFrame(id, IotfidIdent), IotfidUnreged);
    }
    ASSERT_TRUE(module_->registryWriter()->flush(60000));
    EXPECT_EQ(module_->slaveServer().slaveCliCnt.load(), 5);  // still connected, held
    EXPECT_EQ(attachments(), baseline);
    EXPECT_EQ(rows(QStringLiteral("select * from ORV_UNREGEDDEV where PARENT=:p")), 3);
    EXPECT_EQ(log.count({QStringLiteral("limit of 3")}), 1) << log.all().toStdString();
    held.clear();
    exec(QStringLiteral("delete from ORV_UNREGEDDEV where PARENT=:p"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
