// The exchanges with the valve gateway against the libmodbus simulator: result codes,
// failure modes, the parameter-write protocol and its acknowledge, and cancelling.

#include <thread>

#include <gtest/gtest.h>

#include "gateways/valve/valvegatewaylink.h"
#include "gateways/valve/valvegatewayops.h"
#include "gateways/valve/valvegatewayclient.h"
#include "gateways/valve/valvegwsim.h"
#include "platform/testloopback.h"

namespace {

using valvesim::Fault;
using valvesim::FaultKind;
using valvesim::Request;

class GatewayExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start());
        info.gatewayHost = QStringLiteral("127.0.0.1");
        info.gatewayPort = sim.port();
        // Generous: only the cases that wait for a time-out shorten it.
        info.commTimeoutMs = 5000;
        sim.setAckDelayMs(50);
    }

    std::unique_ptr<ValveGatewayLink> link() {
        QString error;
        auto l = ConnectValveGatewayLink(info, nullptr, error);
        EXPECT_TRUE(l) << error.toStdString();
        return l;
    }

    int writes(int unit, int reg) const {
        return sim.count(
            [&](const Request& r) { return r.unit == unit && r.function == 6 && r.reg == reg; });
    }
    int reads(int unit, int reg) const {
        return sim.count(
            [&](const Request& r) { return r.unit == unit && r.function == 3 && r.reg == reg; });
    }

    valvesim::ValveGatewaySim sim;
    ValveGatewayConfig info;
};

}  // namespace

TEST_F(GatewayExchange, ReadsAndTheirFailures) {
    sim.setReg(5, 600, 11);
    sim.setReg(5, 601, uint16_t(-7));
    struct Case {
        const char* name;
        Fault fault;
        int result;
        bool stillConnected;
        int timeout = 5000;
    } cases[] = {
        {"answered", {FaultKind::Silent, 99}, 1, true},
        {"exception", {FaultKind::Exception, 5, 3, 600, 1}, gwres::kFuncMismatch, true},
        {"byte count", {FaultKind::WrongByteCount, 5, 3, 600, 1}, gwres::kMalformed, true},
        // A time-out leaves a reply that may still come: the link is closed.
        {"no reply", {FaultKind::Silent, 5, 3, 600, 1}, gwres::kLinkFailure, false, 300},
        {"dropped", {FaultKind::Drop, 5, 3, 600, 1}, gwres::kLinkFailure, false},
        // Only the low length byte counts; a length that leaves the reply short is malformed
        // and what the gateway sent beyond it does not spoil the next exchange.
        {"length high byte", {FaultKind::LengthField, 5, 3, 600, 1, 0xFF07}, 1, true},
        {"length zero", {FaultKind::LengthField, 5, 3, 600, 1, 0}, gwres::kMalformed, true},
        {"length short", {FaultKind::LengthField, 5, 3, 600, 1, 3}, gwres::kMalformed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        sim.addFault(c.fault);
        info.commTimeoutMs = c.timeout;
        auto l = link();
        std::vector<int16_t> words;
        EXPECT_EQ(WgwReadregs(info, 5, 600, 2, *l, words), c.result);
        if (c.result == 1) {
            EXPECT_EQ(words, (std::vector<int16_t>{11, -7}));
        }
        if (c.stillConnected) {
            // The next exchange on the same link is answered.
            EXPECT_EQ(WgwReadregs(info, 5, 600, 2, *l, words), 1);
        } else {
            EXPECT_EQ(WgwReadregs(info, 5, 600, 2, *l, words), gwres::kLinkFailure);
        }
    }
    ValveGatewayLink never;
    std::vector<int16_t> words;
    EXPECT_EQ(WgwReadregs(info, 5, 600, 1, never, words), gwres::kLinkFailure);
}

TEST_F(GatewayExchange, TheGatewayMayBeNamed) {
    // A name with addresses that refuse (::1) before the one that answers.
    info.gatewayHost = QStringLiteral("localhost");
    EXPECT_EQ(WgwWriteregchk(info, 1, 200, 1), 1);
    EXPECT_EQ(sim.reg(1, 200), 1);
}

TEST_F(GatewayExchange, CheckedWritesCompareTheWholeReply) {
    EXPECT_EQ(WgwWriteregchk(info, 7, 200, 1), 1);
    EXPECT_EQ(sim.reg(7, 200), 1);
    sim.addFault({FaultKind::WrongTid, 7, 6, 200, 1});
    EXPECT_EQ(WgwWriteregchk(info, 7, 200, 0), gwres::kMalformed);
    sim.addFault({FaultKind::Exception, 7, 6, 200, 1});
    EXPECT_EQ(WgwWriteregchk(info, 7, 200, 0), gwres::kMalformed);
    sim.addFault({FaultKind::Drop, 7, 6, 200, 1});
    EXPECT_EQ(WgwWriteregchk(info, 7, 200, 0), gwres::kLinkFailure);
    // Every refused write came through, each over a connection of its own.
    EXPECT_EQ(writes(7, 200), 4);
    EXPECT_EQ(sim.accepted(), 4);

    sim.stop();
    EXPECT_EQ(WgwWriteregchk(info, 7, 200, 1), gwres::kLinkFailure);
    info.gatewayPort = 0;
    EXPECT_EQ(WgwWriteregchk(info, 7, 200, 1), gwres::kLinkFailure);
}

TEST_F(GatewayExchange, ParameterWriteAndItsAcknowledge) {
    struct Case {
        const char* name;
        int ackResult;     // what register 207 reports for the valve
        Fault fault;       // on the way
        int writeResult;   // of FmWriteparam
        int ack;           // of FmWaitack, when written
        int ackReads;      // reads of 207 it took
        bool codeWritten;  // register 501 was written
    } cases[] = {
        {"acknowledged", 1, {FaultKind::Silent, 99}, 12, 1, -1, true},
        {"failed", 2, {FaultKind::Silent, 99}, 12, -1, -1, true},
        {"never", 0, {FaultKind::Silent, 99}, 12, -1, 6, true},
        // A refused value is not followed by its code.
        {"value refused",
         1,
         {FaultKind::Exception, 9, 6, 500, 1},
         gwres::kFuncMismatch,
         0,
         0,
         false},
        {"code refused", 1, {FaultKind::Exception, 9, 6, 501, 1}, gwres::kFuncMismatch, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        sim.clearRequests();
        sim.addFault(c.fault);
        sim.setAckResult(9, c.ackResult);
        sim.setReg(9, 30, 0);
        ValveGatewayLink l;
        EXPECT_EQ(FmWriteparam(info, 9, 30, 555, l, 5000), c.writeResult);
        EXPECT_EQ(writes(9, 500), 1);
        EXPECT_EQ(writes(9, 501), c.codeWritten ? 1 : 0);
        if (c.writeResult <= 0) continue;
        EXPECT_EQ(FmWaitack(info, 9, l, 20), c.ack);
        if (c.ackReads >= 0) {
            EXPECT_EQ(reads(9, 207), c.ackReads);
        }
        EXPECT_EQ(sim.reg(9, 30), c.ack == 1 ? 555 : 0);
    }
    // Junk in the length's high byte of both echoes: the writes are still recognised.
    sim.clearFaults();
    sim.clearRequests();
    sim.addFault({FaultKind::LengthField, 9, 6, -1, -1, 0x5A06});
    {
        ValveGatewayLink l;
        EXPECT_EQ(FmWriteparam(info, 9, 30, 777, l, 5000), 12);
        EXPECT_EQ(writes(9, 501), 1);
    }
    // A reply that never comes is raised.
    sim.clearFaults();
    sim.addFault({FaultKind::Silent, 9, 6, 500, 1});
    ValveGatewayLink l;
    EXPECT_THROW(FmWriteparam(info, 9, 30, 1, l, 200), ValveGatewayError);
}

TEST_F(GatewayExchange, AnAcknowledgeReadThatFailsOnceIsTriedAgain) {
    // The write time-out is long, the read time-out short: the first read of 207 gives up
    // before its late answer comes, which closes the link.
    info.commTimeoutMs = 300;
    struct Case {
        const char* name;
        Fault fault;
        int connections;  // the link was made again after a closing failure
    } cases[] = {
        {"late", {FaultKind::Late, 9, 3, 207, 1, 1500}, 2},
        {"dropped", {FaultKind::Drop, 9, 3, 207, 1}, 2},
        {"refused", {FaultKind::Exception, 9, 3, 207, 1}, 1},
        {"bad length", {FaultKind::LengthField, 9, 3, 207, 1, 0}, 1},
    };
    sim.setAckResult(9, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        sim.clearRequests();
        sim.addFault(c.fault);
        const int before = sim.accepted();
        ValveGatewayLink l;
        ASSERT_EQ(FmWriteparam(info, 9, 30, 321, l, 5000), 12);
        EXPECT_EQ(FmWaitack(info, 9, l, 100), 1);
        EXPECT_EQ(reads(9, 207), 2);
        EXPECT_EQ(sim.accepted() - before, c.connections);
        EXPECT_EQ(sim.reg(9, 30), 321);
    }

    // The valve dialog's whole operation reports success.
    sim.clearFaults();
    sim.addFault({FaultKind::Late, 9, 3, 207, 1, 1500});
    const ValveGatewayOpResult r = SetValveParam(info, 9, 30, 123, QStringLiteral("1000"));
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, QStringLiteral("写参数成功"));

    // A gateway that is gone for good: every try fails, the wait still ends with -1.
    sim.clearRequests();
    ValveGatewayLink l;
    ASSERT_EQ(FmWriteparam(info, 9, 30, 1, l, 5000), 12);
    sim.stop();
    EXPECT_EQ(FmWaitack(info, 9, l, 20), -1);
}

TEST_F(GatewayExchange, ValveReadsStopAtALinkFailureAndZeroOtherFailures) {
    sim.setValve(4, 2, 4, 0xFFFF, 355, 450, 1);
    auto l = link();
    ValveReading r;
    ASSERT_EQ(ReadValve(info, 4, *l, r), 1);
    EXPECT_EQ(r.grctrlValue(), 204);
    EXPECT_DOUBLE_EQ(r.rtempValue(), 6553.5);
    EXPECT_DOUBLE_EQ(r.openingValue(), 35.5);
    EXPECT_DOUBLE_EQ(r.setrtempValue(), 45.0);
    EXPECT_EQ(r.commstatValue(), 1);
    // The group's register of the gateway is read too.
    EXPECT_EQ(reads(253, 404), 1);

    sim.addFault({FaultKind::Exception, 4, 3, 30, 1});
    sim.addFault({FaultKind::WrongByteCount, 4, 3, 600, 1});
    ASSERT_EQ(ReadValve(info, 4, *l, r), 1);
    EXPECT_EQ(r.opening, 0);
    EXPECT_EQ(r.grctrlValue(), 0);
    EXPECT_EQ(r.rtemp, 0xFFFF);

    // A length field that announces nothing: that value is zero, the link and the rest stay.
    sim.clearFaults();
    sim.addFault({FaultKind::LengthField, 4, 3, 30, 1, 0});
    ASSERT_EQ(ReadValve(info, 4, *l, r), 1);
    EXPECT_EQ(r.opening, 0);
    EXPECT_EQ(r.grctrlValue(), 204);
    EXPECT_EQ(r.commstatValue(), 1);

    sim.clearRequests();
    sim.addFault({FaultKind::Drop, 4, 3, 209, 1});
    EXPECT_EQ(ReadValve(info, 4, *l, r), gwres::kLinkFailure);
    EXPECT_EQ(reads(4, 201), 0);
}

TEST_F(GatewayExchange, CancellingEndsAnOperationThatWaits) {
    // The valve never acknowledges and every pause is long: only the cancel ends it.
    sim.setAckResult(3, 0);
    ValveGatewayCancel cancel;
    ValveGatewayOpResult result;
    std::thread op(
        [&] { result = SetValveParam(info, 3, 30, 10, QStringLiteral("3600000"), &cancel); });
    ASSERT_TRUE(testnet::eventually(
        [&] { return sim.count([](const Request& r) { return r.reg == 207; }) > 0; }));
    cancel.cancel();
    op.join();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("写参数失败，请重试"));

    // A link made after the cancel does not connect.
    ValveGatewayLink late(&cancel);
    EXPECT_FALSE(late.connect(info.gatewayHost, info.gatewayPort));
}
