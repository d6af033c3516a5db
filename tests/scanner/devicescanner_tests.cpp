// The scanner's socket against the device simulator on the far side of a veth pair, in a
// network namespace of the test's own.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "devsimproc.h"
#include "platform/net/udpserver.h"
#include "scanner/scannerdatagram.h"
#include "scanner/devicescanner.h"
#include "support/privatenet.h"

namespace {

// Collects the posted replies on the test's thread.
class Collector : public QObject {
  public:
    // Replies in the order their events were delivered; only the test's thread touches it, through
    // event().
    std::vector<QByteArray> got;

    // Returns at once if pred already holds; otherwise a nested event loop delivers posted replies
    // until event() sees pred turn true or the timer quits the loop, and the final pred() is the
    // result.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 20000) {
        if (pred()) return true;
        QEventLoop loop;
        pred_ = pred;
        loop_ = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        // Cleared so that a reply delivered later does not quit a loop that no longer exists.
        loop_ = nullptr;
        return pred();
    }

  protected:
    bool event(QEvent* e) override {
        // Other event types go to QObject; returning true marks a reply as handled.
        if (e->type() != DeviceScannerReplyEvent::eventType()) return QObject::event(e);
        got.push_back(static_cast<DeviceScannerReplyEvent*>(e)->datagram());
        if (loop_ && pred_()) loop_->quit();
        return true;
    }

  private:
    std::function<bool()> pred_;
    QEventLoop* loop_ = nullptr;
};

const QStringList kLocal = {QStringLiteral("127.0.0.1"), QStringLiteral("10.1.2.3"),
                            QStringLiteral("192.168.5.7")};

class MusterNet : public ::testing::Test {
  protected:
    privatenet::FarSide far;
    DevSim sim;

    void SetUp() override {
        if (!privatenet::Entered()) GTEST_SKIP() << "no private network namespace (needs root)";
        if (!far.Create({QStringLiteral("10.1.2.3/8"), QStringLiteral("192.168.5.7/24")},
                        {QStringLiteral("10.1.2.4/8"), QStringLiteral("192.168.5.8/24")}))
            GTEST_SKIP() << "no veth pair into a second namespace (ip, veth support)";
    }
};

}  // namespace

TEST(MusterGate, OneNoticeWaitsPerMacAndNoneBeyondTheCapOrAFullList) {
    // Traced through the table: 1 admitted, rejected, released, admitted again; 2 and 3 fill the
    // cap of 3; 4 is rejected until 2 is released; releasing 3 and marking the list full rejects 5
    // until reopen.
    DeviceScannerGate gate(3);
    struct Step {
        const char* what;
        std::function<void()> act;  // before the admission
        uint64_t mac;
        bool admitted;
    } steps[] = {
        {"first", [] {}, 1, true},
        {"same MAC while waiting", [] {}, 1, false},
        {"after its notice went", [&] { gate.done(1); }, 1, true},
        {"second", [] {}, 2, true},
        {"third", [] {}, 3, true},
        {"beyond the cap", [] {}, 4, false},
        {"room again", [&] { gate.done(2); }, 4, true},
        {"list full",
         [&] {
             gate.done(3);
             gate.setFull();
         },
         5, false},
        {"new search", [&] { gate.reopen(); }, 5, true},
    };
    for (const Step& s : steps) {
        // Labels any failed expectation with the step's name.
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(gate.admit(s.mac), s.admitted);
    }
    // Waiting MACs after the table: 1, 4 and 5.
    EXPECT_EQ(gate.waiting(), 3);

    // A notice lets its MAC go when it is gone, handled or not.
    auto shared = std::make_shared<DeviceScannerGate>(1);
    // An all-zero datagram of the scanner's size with the reply type in byte 4 and the MAC in
    // bytes 18 to 23; macKey packs those six bytes first byte highest.
    QByteArray reply(kScannerDatagramSize, '\0');
    reply[4] = char(MmtReply);
    reply.replace(18, 6, QByteArray::fromHex("0A0B0C0D0E0F"));
    const uint64_t mac = DeviceScannerGate::macKey(reply);
    EXPECT_EQ(mac, 0x0A0B0C0D0E0FULL);
    ASSERT_TRUE(shared->admit(mac));
    // The event is destroyed without being delivered, and that alone releases its MAC.
    delete new DeviceScannerReplyEvent(reply, shared, mac);
    EXPECT_EQ(shared->waiting(), 0);
}

TEST_F(MusterNet, SearchReachesEveryBroadcastAndOnlyRepliesArePosted) {
    // For each search the simulator sends a 343-byte, a 345-byte and a 344-byte search datagram,
    // then the reply twice.
    ASSERT_TRUE(sim.start(far.nsFd(), {QStringLiteral("--noise"), QStringLiteral("--twice")}));
    Collector c;
    DeviceScanner listener(&c);
    QString error;
    ASSERT_TRUE(listener.start(kScannerDefaultListenPort, &error)) << error.toStdString();

    ASSERT_TRUE(listener.search(kLocal));
    // Three search lines: one directed broadcast per non-loopback address and one limited
    // broadcast; sorting makes the comparison independent of arrival order.
    QStringList searches = sim.Lines(QStringLiteral("search "), 3);
    searches.sort();
    EXPECT_EQ(searches, (QStringList{QStringLiteral("search 10.255.255.255 10.1.2.3:6799"),
                                     QStringLiteral("search 192.168.5.255 192.168.5.7:6799"),
                                     QStringLiteral("search 255.255.255.255 10.1.2.3:6799")}));

    // Each search: noise first, then the reply twice; what is posted is replies only, and
    // a reply whose notice is still waiting is not posted again.
    ASSERT_TRUE(c.WaitFor([&] { return !c.got.empty(); }));
    // Delivers replies already posted so the checks below see them.
    QCoreApplication::sendPostedEvents(&c);
    // Three searches with two replies each give at most 6; a repeated reply whose MAC still waits
    // in the gate is dropped, so fewer is allowed.
    EXPECT_LE(c.got.size(), 6u);
    for (const QByteArray& d : c.got) {
        ScannerDatagram info;
        ASSERT_TRUE(MusterFromBytes(d, info));
        EXPECT_EQ(info.msgType, MmtReply);
        // Every posted datagram carries the simulator's default MAC; none of the noise is posted.
        EXPECT_EQ(MusterRowTexts(info)[6], QStringLiteral("00-11-22-33-44-AA"));
    }
}

TEST_F(MusterNet, SetParametersGoesToTheLocalBroadcastsOnly) {
    ASSERT_TRUE(sim.start(far.nsFd(), {}));
    Collector c;
    DeviceScanner listener(&c);
    ASSERT_TRUE(listener.start(kScannerDefaultListenPort));
    QByteArray request;
    ASSERT_TRUE(MusterSetParamsRequest({1, 2, 3, 4, 5, 6},
                                       {QStringLiteral("10.1.2.50"), QStringLiteral("255.0.0.0"),
                                        QString(), QStringLiteral("dev"), QStringLiteral("pw")},
                                       request));
    ASSERT_TRUE(listener.sendToBroadcasts(request, kLocal));
    // Only addresses without a broadcast address: nothing is sent, and that is a failure.
    bool noAddress = false;
    EXPECT_FALSE(
        listener.sendToBroadcasts(request, {QStringLiteral("127.0.0.1")}, nullptr, &noAddress));
    EXPECT_TRUE(noAddress);
    // A search after it: its limited broadcast comes last, so a set-parameters request to
    // 255.255.255.255 would have shown before.
    ASSERT_TRUE(listener.search(kLocal));
    // Reads simulator lines until the limited-broadcast search line or an empty line.
    QStringList lines;
    for (QString line = sim.NextLine(20000);
         !line.isEmpty() && !line.startsWith(QStringLiteral("search 255."));
         line = sim.NextLine(20000))
        lines << line;
    // The simulator prints a set request as uppercase hex of all its bytes.
    const QString hex = QString::fromLatin1(request.toHex().toUpper());
    EXPECT_EQ(lines.filter(QStringLiteral("set ")),
              (QStringList{QStringLiteral("set 10.255.255.255 ") + hex,
                           QStringLiteral("set 192.168.5.255 ") + hex}));
}

TEST_F(MusterNet, AFloodPostsAtMostTheCapAndStoppingDoesNotWaitForIt) {
    Collector c;
    DeviceScanner listener(&c);
    // Started before the flood so the listen port is bound when the replies arrive.
    ASSERT_TRUE(listener.start(kScannerDefaultListenPort));
    // Nobody handles the notices while the flood lasts: they pile up, up to the cap.
    ASSERT_TRUE(sim.start(far.nsFd(), {QStringLiteral("--port"), QStringLiteral("0"),
                                       QStringLiteral("--flood"), QStringLiteral("100000"),
                                       QStringLiteral("--to"), QStringLiteral("10.1.2.3:6799")}));
    // Waits up to 120 s for the simulator to finish sending.
    ASSERT_EQ(sim.NextLine(120000), QStringLiteral("flooded 100000"));
    // Datagrams still on their way are not admitted after this.
    listener.stop();
    // No events were delivered during the flood, so between one and the cap of notices are still
    // waiting.
    EXPECT_GT(listener.gate().waiting(), 0);
    EXPECT_LE(listener.gate().waiting(), kScannerListCap);
    QCoreApplication::sendPostedEvents(&c);
    // Delivering the posted events releases each one's MAC.
    EXPECT_EQ(listener.gate().waiting(), 0);
    EXPECT_LE(c.got.size(), size_t(kScannerListCap));
    std::printf("[ flood    ] %zu of 100000 datagrams posted\n", c.got.size());

    // Stopping while a second flood is under way.
    ASSERT_TRUE(listener.start(kScannerDefaultListenPort));
    DevSim again;
    ASSERT_TRUE(again.start(far.nsFd(), {QStringLiteral("--port"), QStringLiteral("0"),
                                         QStringLiteral("--flood"), QStringLiteral("100000"),
                                         QStringLiteral("--to"), QStringLiteral("10.1.2.3:6799")}));
    const size_t before = c.got.size();
    // Waits until the second flood has posted something, so the stop below happens while replies
    // are still coming.
    ASSERT_TRUE(c.WaitFor([&] { return c.got.size() > before; }, 60000));
    QElapsedTimer t;
    t.start();
    listener.stop();
    const qint64 ms = t.elapsed();
    // No line within 20 ms means the simulator has not yet printed "flooded"; used only for the
    // printout.
    const bool stillFlooding = again.NextLine(20).isEmpty();
    std::printf("[ flood    ] stopped in %lld ms (flood %s)\n", static_cast<long long>(ms),
                stillFlooding ? "still running" : "over");
    EXPECT_FALSE(listener.active());
    EXPECT_LT(ms, 5000);
}

TEST_F(MusterNet, APortInUseCannotBeListenedOn) {
    platform::UdpServer other;
    // Binds a free port on all addresses, which the scanner then tries to take.
    ASSERT_TRUE(other.open(QStringLiteral("0.0.0.0"), 0, 64, nullptr));
    Collector c;
    DeviceScanner listener(&c);
    QString error;
    EXPECT_FALSE(listener.start(other.localPort(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(listener.active());
    // The failed start leaves no socket, so a search cannot be sent.
    EXPECT_FALSE(listener.search(kLocal));  // nothing to send from
}
