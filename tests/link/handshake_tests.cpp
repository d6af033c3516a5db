/*
 * Tests the handshake's byte helpers and ServerHandshake over a loopback pair. The server sends an
 * 8-byte challenge, the device thread answers with the challenge XORed by the key, and on a match
 * the server writes the answer back. The tests also check that the caller's read timeout survives
 * the handshake, and that a wrong answer or a silent peer ends in an exception.
 */
#include "link/handshake.h"

#include <gtest/gtest.h>

#include "linktest.h"

namespace {

using linktest::bytes;
using linktest::FrameReadTest;

// A handshake key as the settings give it.
const QByteArray kTestKey = QByteArray::fromHex("5A3C96E147B82D7F");

// ---- helpers ----

TEST(HexTest, BytesToHex) {
    EXPECT_EQ(BytesToHex(bytes({10, 255})), QStringLiteral("0AFF"));
    EXPECT_EQ(BytesToHex(QByteArray()), QString());
}

TEST(HexTest, HexToBytes) {
    QByteArray out;
    EXPECT_TRUE(HexToBytes(QStringLiteral("0aFF10"), out));
    EXPECT_EQ(out, bytes({10, 255, 16}));
    EXPECT_TRUE(HexToBytes(QString(), out));
    EXPECT_TRUE(out.isEmpty());

    // An odd number of digits fails and leaves out empty.
    EXPECT_FALSE(HexToBytes(QStringLiteral("ABC"), out));
    EXPECT_TRUE(out.isEmpty());

    // The pairs before a bad pair are converted, the rest stays 0.
    EXPECT_FALSE(HexToBytes(QStringLiteral("12G45678"), out));
    // out is sized for the whole input (8 digits → 4 bytes) before the bad pair stops conversion,
    // so only 0x12 is filled in.
    EXPECT_EQ(out, bytes({0x12, 0, 0, 0}));
    // Signs, spaces and a 0x prefix are all refused, because only pairs of hex digits are
    // accepted.
    for (const char* bad : {"+1", " 1", "0x", "1 "}) {
        EXPECT_FALSE(HexToBytes(QString::fromLatin1(bad), out)) << bad;
    }
    EXPECT_FALSE(HexToBytes(QStringLiteral("１２"), out));  // full-width digits

    const QByteArray key = kTestKey;
    ASSERT_TRUE(HexToBytes(BytesToHex(key), out));
    EXPECT_EQ(out, key);
}

TEST(XorWithKeyTest, XorsWithTheXorOfAllKeyBytes) {
    const QByteArray data = bytes({0x00, 0x55, 0xFF, 0x10});
    // 1^2^3^4^4^8^8^0 = 0, so the data comes back unchanged. With 0x0F^0xF0 = 0xFF every byte is
    // inverted (0x10 → 0xEF), and applying the same key twice restores the input.
    EXPECT_EQ(XorWithKey(data, bytes({1, 2, 3, 4, 4, 8, 8, 0})), data);  // key XORs to 0
    EXPECT_EQ(XorWithKey(data, bytes({0x0F, 0, 0, 0, 0, 0, 0, 0xF0})),
              bytes({0xFF, 0xAA, 0x00, 0xEF}));
    const QByteArray key = kTestKey;
    EXPECT_EQ(XorWithKey(XorWithKey(data, key), key), data);
}

// With 20000 draws, missing 0 or 254 by chance is negligible if values cover 0..254. 255 must
// never appear.
TEST(RandomBytesTest, RangeIs0To254) {
    const QByteArray r = RandomBytes(20000);
    ASSERT_EQ(r.size(), 20000);
    EXPECT_FALSE(r.contains(char(0xFF)));
    EXPECT_TRUE(r.contains(char(0)));
    EXPECT_TRUE(r.contains(char(254)));
    EXPECT_NE(RandomBytes(8), RandomBytes(8));
    EXPECT_TRUE(RandomBytes(0).isEmpty());
}

TEST(SameBytesTest, LengthAndContent) {
    EXPECT_TRUE(SameBytes(bytes({1, 2}), bytes({1, 2})));
    // A trailing zero byte still makes the arrays differ, so length counts and not just the common
    // prefix.
    EXPECT_FALSE(SameBytes(bytes({1, 2}), bytes({1, 2, 0})));
    EXPECT_FALSE(SameBytes(bytes({1, 2}), bytes({1, 3})));
}

// ---- the handshake over a real socket ----

// A device that answers the challenge with the given key and reads the echo.
void deviceAnswers(platform::TcpConnection& dev, const QByteArray& key, QByteArray* echo) {
    dev.setReadTimeout(5000);
    // echo ends as the 8 bytes the server sent back, "mismatch" if they differ from the answer, or
    // "closed" if the read fails with NetError.
    const QByteArray challenge = dev.readExact(8);
    const QByteArray answer = XorWithKey(challenge, key);
    dev.write(answer);
    try {
        *echo = dev.readExact(8);
        if (*echo != answer) *echo = "mismatch";
    } catch (const platform::NetError&) {
        *echo = "closed";
    }
}

TEST_F(FrameReadTest, HandshakeWithTheRightKey) {
    const QByteArray key = kTestKey;
    QByteArray echo;
    peerThread_ = std::thread([&] { deviceAnswers(peer(), key, &echo); });
    // This 1234 ms timeout must still be set after the handshake has used its own 3000 ms.
    server().setReadTimeout(1234);
    EXPECT_EQ(ServerHandshake(server(), 3000, key), 0);
    peerThread_.join();
    EXPECT_EQ(echo.size(), 8);
    EXPECT_EQ(server().readTimeout(), 1234);
}

TEST_F(FrameReadTest, HandshakeWithAWrongKey) {
    const QByteArray key = kTestKey;
    QByteArray wrong = key;
    wrong[0] = char(wrong[0] ^ 0x01);
    QByteArray echo;
    peerThread_ = std::thread([&] { deviceAnswers(peer(), wrong, &echo); });
    try {
        ServerHandshake(server(), 3000, key);
        FAIL() << "accepted";
    } catch (const FrameError& e) {
        EXPECT_STREQ(e.what(), "Ser Sh False");
    }
    // Closing the server makes the device thread's echo read fail at once, so echo becomes
    // "closed" rather than waiting out 5 s.
    server().close();
    peerThread_.join();
    EXPECT_EQ(echo, QByteArray("closed"));
}

TEST_F(FrameReadTest, HandshakeTimesOutOnASilentPeer) {
    // The challenge is written before the wait, so even a timed-out handshake leaves 8 bytes for
    // the peer.
    EXPECT_THROW(ServerHandshake(server(), 50, kTestKey), platform::ReadTimeout);
    peer().setReadTimeout(3000);
    EXPECT_EQ(peer().readExact(8).size(), 8);  // the challenge was sent
}

}  // namespace
