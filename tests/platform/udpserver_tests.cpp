// The UDP socket with its listener thread, on loopback.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/net/udpserver.h"

using platform::UdpDatagram;
using platform::UdpServer;

// The receiver's read buffer is 16 bytes, so the 5-byte datagram fits and the 40-byte one does
// not; the sender's local port is compared with the reported sender port.
TEST(UdpServer, DatagramsArriveWholeWithSenderAndRealSize) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<UdpDatagram> got;  // guarded by mu
    UdpServer receiver;
    QString error;
    // Port 0 lets the socket pick a free port, which localPort reports; the handler runs on the
    // listener thread, so it takes mu before appending and wakes the waiting test thread.
    ASSERT_TRUE(receiver.open(
        QStringLiteral("127.0.0.1"), 0, 16,
        [&](const UdpDatagram& d) {
            std::lock_guard lock(mu);
            got.push_back(d);
            cv.notify_all();
        },
        &error))
        << error.toStdString();
    UdpServer sender;
    ASSERT_TRUE(sender.open(QStringLiteral("127.0.0.1"), 0, 16, nullptr));

    const QByteArray small("hello"), large(40, 'x');
    ASSERT_TRUE(sender.sendTo(small, QStringLiteral("127.0.0.1"), receiver.localPort()));
    ASSERT_TRUE(sender.sendTo(large, QStringLiteral("127.0.0.1"), receiver.localPort()));
    {
        std::unique_lock lock(mu);
        // Returns false after 20 s if fewer than two datagrams came; the indexing below assumes
        // they arrive in the order sent.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() == 2; }));
        EXPECT_EQ(got[0].bytes, small);
        EXPECT_EQ(got[0].size, 5);
        EXPECT_EQ(got[0].senderIp, 0x7F000001u);
        EXPECT_EQ(got[0].senderPort, sender.localPort());
        EXPECT_EQ(got[1].bytes, large.first(16));  // cut to the buffer
        EXPECT_EQ(got[1].size, 40);                // but its real size is known
    }
    // After close there is no socket, so sending from it fails; an unparsable address fails too.
    receiver.close();
    EXPECT_FALSE(receiver.active());
    EXPECT_FALSE(receiver.sendTo(small, QStringLiteral("127.0.0.1"), sender.localPort()));
    EXPECT_FALSE(sender.sendTo(small, QStringLiteral("no address"), 1));
}
