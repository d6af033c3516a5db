// The scanner's socket against the device simulator on the far side of a veth pair, in a
// network namespace of the test's own.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "devsimproc.h"
#include "platform/net/udpserver.h"
#include "scanner/musterdefc.h"
#include "scanner/musterlisten.h"
#include "support/privatenet.h"

namespace {

// Collects the posted replies on the test's thread.
class Collector : public QObject {
  public:
    // The datagrams of the posted device events, in the order they arrived.
    std::vector<QByteArray> got;

    // Returns at once if pred already holds. Otherwise it runs a nested loop that event() quits as
    // soon as pred holds after a new datagram, or that the timer quits after timeoutMs. The last
    // pred() call decides the result.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 20000) {
        if (pred()) return true;
        QEventLoop loop;
        pred_ = pred;
        loop_ = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        // Cleared so that an event after the wait does not quit a loop that no longer exists.
        loop_ = nullptr;
        return pred();
    }

  protected:
    bool event(QEvent* e) override {
        // Any other event type goes to QObject's own handling; only the listener's device events
        // are collected and accepted.
        if (e->type() != TMusterDevEvent::eventType()) return QObject::event(e);
        got.push_back(static_cast<TMusterDevEvent*>(e)->datagram());
        // pred_ is only checked while a wait is running, that is, while loop_ is set.
        if (loop_ && pred_()) loop_->quit();
        return true;
    }

  private:
    std::function<bool()> pred_;
    QEventLoop* loop_ = nullptr;
};

// The loopback plus the two addresses that SetUp puts on this side of the veth pair.
const QStringList kLocal = {QStringLiteral("127.0.0.1"), QStringLiteral("10.1.2.3"),
                            QStringLiteral("192.168.5.7")};

class MusterNet : public ::testing::Test {
  protected:
    privatenet::FarSide far;
    DevSim sim;

    void SetUp() override {
        // Skipped rather than failed when the namespace could not be entered, for example without
        // root.
        if (!privatenet::Entered()) GTEST_SKIP() << "no private network namespace (needs root)";
        if (!far.Create({QStringLiteral("10.1.2.3/8"), QStringLiteral("192.168.5.7/24")},
                        {QStringLiteral("10.1.2.4/8"), QStringLiteral("192.168.5.8/24")}))
            GTEST_SKIP() << "no veth pair into a second namespace (ip, veth support)";
    }
};

}  // namespace

TEST_F(MusterNet, SearchReachesEveryBroadcastAndOnlyRepliesArePosted) {
    ASSERT_TRUE(sim.Start(far.nsFd(), {QStringLiteral("--noise"), QStringLiteral("--twice")}));
    Collector c;
    TMusterListener listener(&c);
    QString error;
    ASSERT_TRUE(listener.Start(kMusterDefaultListenPort, &error)) << error.toStdString();

    ASSERT_TRUE(listener.Search(kLocal));
    QStringList searches = sim.Lines(QStringLiteral("search "), 3);
    searches.sort();
    EXPECT_EQ(searches, (QStringList{QStringLiteral("search 10.255.255.255 10.1.2.3:6799"),
                                     QStringLiteral("search 192.168.5.255 192.168.5.7:6799"),
                                     QStringLiteral("search 255.255.255.255 10.1.2.3:6799")}));

    // Each search: noise first, then the reply twice; what arrives in order is all replies.
    ASSERT_TRUE(c.WaitFor([&] { return c.got.size() >= 6; }));
    for (const QByteArray& d : c.got) {
        TMusterCmdInfo info;
        ASSERT_TRUE(MusterFromBytes(d, info));
        EXPECT_EQ(info.msg_type, mmt_reply);
        // Column 6 of the row texts is the MAC, written with dashes.
        EXPECT_EQ(MusterRowTexts(info)[6], QStringLiteral("00-11-22-33-44-AA"));
    }
}

TEST_F(MusterNet, SetParametersGoesToTheLocalBroadcastsOnly) {
    ASSERT_TRUE(sim.Start(far.nsFd(), {}));
    Collector c;
    TMusterListener listener(&c);
    ASSERT_TRUE(listener.Start(kMusterDefaultListenPort));
    QByteArray request;
    ASSERT_TRUE(MusterSetParamsRequest({1, 2, 3, 4, 5, 6},
                                       {QStringLiteral("10.1.2.50"), QStringLiteral("255.0.0.0"),
                                        QString(), QStringLiteral("dev"), QStringLiteral("pw")},
                                       request));
    ASSERT_TRUE(listener.SendToBroadcasts(request, kLocal));
    // A search after it: its limited broadcast comes last, so a set-parameters request to
    // 255.255.255.255 would have shown before.
    ASSERT_TRUE(listener.Search(kLocal));
    QStringList lines;
    // Reads the simulator's lines until the search to the limited broadcast shows up, or until a
    // read times out.
    for (QString line = sim.NextLine(20000);
         !line.isEmpty() && !line.startsWith(QStringLiteral("search 255."));
         line = sim.NextLine(20000))
        lines << line;
    // The simulator prints each payload as uppercase hex.
    const QString hex = QString::fromLatin1(request.toHex().toUpper());
    // Two set lines only: none for the loopback and none for 255.255.255.255.
    EXPECT_EQ(lines.filter(QStringLiteral("set ")),
              (QStringList{QStringLiteral("set 10.255.255.255 ") + hex,
                           QStringLiteral("set 192.168.5.255 ") + hex}));
}

TEST_F(MusterNet, APortInUseCannotBeListenedOn) {
    platform::UdpServer other;
    // Port 0 lets the system pick a free port. The listener is then pointed at that same port,
    // which is already held.
    ASSERT_TRUE(other.Open(QStringLiteral("0.0.0.0"), 0, 64, nullptr));
    Collector c;
    TMusterListener listener(&c);
    QString error;
    EXPECT_FALSE(listener.Start(other.localPort(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(listener.active());
    EXPECT_FALSE(listener.Search(kLocal));  // nothing to send from
}
