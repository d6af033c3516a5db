/*
 * Tests TcpConnection over a connected loopback pair, with server() as the side under test and
 * peer() as the other end. Reads are exercised by count with readExact, under a time-out or a
 * shared deadline. They are also exercised by whatever is buffered, through waitAndTakeAll and
 * takeBuffered, and by wait, which tells data, a wake and a time-out apart. A close from another
 * thread must end a blocked read or wait with ConnectionClosed. sendLater writes parts from a
 * second thread that TearDown joins, and writes are checked for order, for their own deadline and
 * for the close that follows it.
 */
#include "platform/net/tcpconnection.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/testloopback.h"

using platform::ConnectionClosed;
using platform::ReadTimeout;
using platform::TcpConnection;

namespace {

class TcpConnectionTest : public ::testing::Test {
  protected:
    // Each test gets a fresh pair, so settings such as time-outs never carry over.
    void SetUp() override { pair_ = testnet::connectionPair(); }
    void TearDown() override {
        // Joins a writer thread even when the test failed early, since destroying a joinable
        // std::thread ends the program.
        if (writer_.joinable()) writer_.join();
    }

    // Sends the parts from another thread with a pause between them, so the reader
    // sees them arrive separately.
    void sendLater(std::vector<QByteArray> parts) {
        // parts is moved into the lambda because the caller's vector is gone by the time the
        // thread runs.
        writer_ = std::thread([this, parts = std::move(parts)] {
            for (const QByteArray& p : parts) {
                // 30 ms before each part, so "abc" and "defgh" arrive as separate reads.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                pair_.peer->write(p);
            }
        });
    }

    TcpConnection& server() { return *pair_.server; }
    TcpConnection& peer() { return *pair_.peer; }

    testnet::ConnPair pair_;
    std::thread writer_;
};

TEST_F(TcpConnectionTest, ReadExactAssemblesPiecesAndLeavesTheRest) {
    server().setReadTimeout(5000);
    sendLater({QByteArray("abc"), QByteArray("defgh")});
    // Six bytes take all of the first part and three of the second; the rest, "gh", stays buffered
    // for the next read.
    EXPECT_EQ(server().readExact(6), QByteArray("abcdef"));
    EXPECT_EQ(server().readExact(2), QByteArray("gh"));
}

TEST_F(TcpConnectionTest, ReadExactWithoutTimeoutWaitsForData) {
    // Zero means no time-out, so readExact blocks until all three bytes have come.
    server().setReadTimeout(0);
    sendLater({QByteArray("x"), QByteArray("yz")});
    EXPECT_EQ(server().readExact(3), QByteArray("xyz"));
}

TEST_F(TcpConnectionTest, ReadExactTimesOutWhenPeerStaysSilent) {
    server().setReadTimeout(50);
    // Two of the four bytes arrive, so the read can only end by its time-out.
    peer().write("12");  // part of what is asked for
    try {
        server().readExact(4);
        FAIL() << "no time-out";
    } catch (const ReadTimeout& e) {
        EXPECT_STREQ(e.what(), "Read timed out.");
    }
    // The time-out stays set after it has fired.
    EXPECT_EQ(server().readTimeout(), 50);
}

TEST_F(TcpConnectionTest, PeerClosingMidReadRaisesConnectionClosed) {
    server().setReadTimeout(5000);
    peer().write("abc");
    peer().close();
    // Three of ten bytes ever arrive; the close turns the short read into ConnectionClosed instead
    // of a wait.
    EXPECT_THROW(server().readExact(10), ConnectionClosed);
}

TEST_F(TcpConnectionTest, CloseFromAnotherThreadWakesABlockedRead) {
    server().setReadTimeout(0);
    std::atomic<bool> closedSeen{false};
    std::thread reader([&] {
        try {
            server().readExact(1);
        } catch (const ConnectionClosed&) {
            closedSeen = true;
        }
    });
    // Gives the reader time to block in readExact before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server().close();
    reader.join();
    EXPECT_TRUE(closedSeen);
    EXPECT_FALSE(server().isOpen());
    // After close, writing and taking buffered data throw ConnectionClosed instead of doing
    // nothing.
    EXPECT_THROW(server().write("a"), ConnectionClosed);
    EXPECT_THROW(server().takeBuffered(), ConnectionClosed);
}

TEST_F(TcpConnectionTest, WaitAndTakeAllTakesEverythingBufferedNow) {
    // Nothing has been sent yet, so a 20 ms wait returns an empty array.
    EXPECT_TRUE(server().waitAndTakeAll(20).isEmpty());
    peer().write("first");
    peer().write("second");
    // Wait until both writes are buffered.
    QByteArray got = server().waitAndTakeAll(2000);
    while (got.size() < 11) got += server().waitAndTakeAll(2000);
    // The two writes may come in one take or two; the loop above collects all 11 bytes of "first"
    // plus "second".
    EXPECT_EQ(got, QByteArray("firstsecond"));
    EXPECT_TRUE(server().takeBuffered().isEmpty());
}

TEST_F(TcpConnectionTest, WaitAndTakeAllIsBounded) {
    peer().write(QByteArray(100, 'a'));
    // The second argument caps one take, so 100 bytes come back as 40, 40 and 20.
    QByteArray got = server().waitAndTakeAll(2000, 40);
    EXPECT_EQ(got.size(), 40);
    while (got.size() < 100) got += server().waitAndTakeAll(2000, 40);
    EXPECT_EQ(got, QByteArray(100, 'a'));
}

TEST_F(TcpConnectionTest, WaitAndTakeAllReportsPeerCloseOnlyAfterTheData) {
    peer().write("tail");
    peer().close();
    QByteArray got;
    while (got.size() < 4) got += server().waitAndTakeAll(2000);
    EXPECT_EQ(got, QByteArray("tail"));
    // Data that arrived before the close is handed out first; only the next call, with nothing
    // left, throws.
    EXPECT_THROW(server().waitAndTakeAll(2000), ConnectionClosed);
}

TEST_F(TcpConnectionTest, DiscardInputDropsBufferedBytesOnly) {
    peer().write("garbage");
    // Taking one byte proves data has come; the pause lets the rest of "garbage" arrive before
    // discardInput.
    ASSERT_FALSE(server().waitAndTakeAll(2000, 1).isEmpty());  // data has arrived
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server().discardInput();
    EXPECT_TRUE(server().takeBuffered().isEmpty());
    peer().write("ok");
    server().setReadTimeout(2000);
    // Data sent after the discard is kept and read whole.
    EXPECT_EQ(server().readExact(2), QByteArray("ok"));
}

TEST_F(TcpConnectionTest, LargeWriteArrivesWholeAndInOrder) {
    // 2 MiB of a repeating pattern from i * 7 cut to a char, so a lost or reordered chunk changes
    // the comparison.
    QByteArray big(2 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    // Written from another thread because a write this size can block until the reader drains the
    // socket.
    std::thread w([&] { peer().write(big); });
    server().setReadTimeout(10000);
    QByteArray got;
    while (got.size() < big.size())
        got += server().readExact(std::min<qsizetype>(100000, big.size() - got.size()));
    w.join();
    EXPECT_EQ(got, big);
}

TEST_F(TcpConnectionTest, AddressesAndNoDelay) {
    EXPECT_EQ(server().peerAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(server().localAddress(), QStringLiteral("127.0.0.1"));
    // Each side's peer port is the other side's local port.
    EXPECT_EQ(server().peerPort(), peer().localPort());
    EXPECT_EQ(server().localPort(), peer().peerPort());
    EXPECT_NE(server().localPort(), 0);
    int flag = 0;
    socklen_t len = sizeof flag;
    // TCP_NODELAY is read straight from the descriptor to confirm it is on for the connection.
    ASSERT_EQ(getsockopt(server().socketDescriptor(), IPPROTO_TCP, TCP_NODELAY, &flag, &len), 0);
    EXPECT_NE(flag, 0);
}

TEST_F(TcpConnectionTest, NegativeTimeoutMeansNone) {
    server().setReadTimeout(-5);
    // A negative value is stored as zero, which means no time-out.
    EXPECT_EQ(server().readTimeout(), 0);
}

TEST_F(TcpConnectionTest, WaitReturnsForDataForAWakeAndAfterItsTimeOut) {
    using platform::WaitResult;
    // With no data and no wake, a 30 ms wait ends as TimedOut.
    EXPECT_EQ(server().wait(30), WaitResult::TimedOut);
    // A wake before the wait is not lost, and it is reported once.
    server().wake();
    // The wake came before this wait yet still ends it, and wait(0) would otherwise block for
    // ever.
    EXPECT_EQ(server().wait(0), WaitResult::Woken);
    EXPECT_EQ(server().wait(30), WaitResult::TimedOut);
    // A wake from another thread ends a wait without limit.
    std::thread waker([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        server().wake();
    });
    EXPECT_EQ(server().wait(0), WaitResult::Woken);
    waker.join();
    // Confirms no data is pending, so the Readable below can only come from the "x" sent next.
    EXPECT_TRUE(server().waitAndTakeAll(30).isEmpty());
    peer().write("x");
    EXPECT_EQ(server().wait(0), WaitResult::Readable);
    EXPECT_EQ(server().takeBuffered(), QByteArray("x"));
    // A close from another thread ends it with ConnectionClosed.
    std::thread closer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        server().close();
    });
    // wait(0) has no limit, so only the close from the other thread can end it.
    EXPECT_THROW(server().wait(0), ConnectionClosed);
    closer.join();
}

TEST_F(TcpConnectionTest, AWriteToAPeerThatStopsReadingEndsAtItsDeadlineAndCloses) {
    server().setWriteTimeout(200);
    // Far more than the socket buffers of both sides hold.
    const QByteArray big(64 * 1024 * 1024, 'w');
    // 64 MiB cannot fit in the socket buffers while the peer never reads, so the write stalls
    // until its 200 ms deadline and throws WriteTimeout.
    EXPECT_THROW(server().write(big), platform::WriteTimeout);
    // The write time-out also closes the connection.
    EXPECT_FALSE(server().isOpen());
    // Another writer waiting for the write lock is not held either.
    EXPECT_THROW(server().write("more"), ConnectionClosed);
}

TEST_F(TcpConnectionTest, ReadExactByADeadlineSharedBetweenReads) {
    // Far more than the two parts need, so a busy machine still delivers both in time.
    const platform::Deadline deadline = platform::DeadlineIn(2000);
    sendLater({"ab", "cd"});  // 30 ms apart: both within the deadline
    EXPECT_EQ(server().readExact(2, deadline), QByteArray("ab"));
    EXPECT_EQ(server().readExact(2, deadline), QByteArray("cd"));
    // The deadline is a fixed point shared by all three reads; nothing more is sent, so the third
    // fails with ReadTimeout once it has passed.
    EXPECT_THROW(server().readExact(1, deadline), ReadTimeout);
}

TEST_F(TcpConnectionTest, ReadExactOfALargeCountThatNeverComesFailsOnThePeersClose) {
    peer().write("short");
    peer().close();
    server().setReadTimeout(2000);
    // kMaxExact asks for far more than "short", and the read must end with ConnectionClosed from
    // the close rather than with ReadTimeout.
    EXPECT_THROW(server().readExact(TcpConnection::kMaxExact), ConnectionClosed);
}

// Sets the referenced flag when destroyed, so the test can see when the connection frees it.
struct TrackedItem : platform::ConnectionItem {
    explicit TrackedItem(bool& gone) : gone_(gone) {}
    ~TrackedItem() override { gone_ = true; }
    bool& gone_;
};

TEST(TcpConnectionItem, ItemIsOwnedAndFreedWithTheConnection) {
    bool gone = false;
    {
        auto pair = testnet::connectionPair();
        pair.server->setItem(std::make_unique<TrackedItem>(gone));
        // itemAs finds the item only on the connection it was set on.
        EXPECT_NE(pair.server->itemAs<TrackedItem>(), nullptr);
        EXPECT_EQ(pair.peer->itemAs<TrackedItem>(), nullptr);
        EXPECT_FALSE(gone);
    }
    // The item was destroyed with the pair's connections at the end of the scope.
    EXPECT_TRUE(gone);
}

}  // namespace
