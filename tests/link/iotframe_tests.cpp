#include "link/iotframe.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net/tcpconnection.h"
#include "platform/testloopback.h"

namespace {

// A handshake key as the settings give it.
const QByteArray kTestKey = QByteArray::fromHex("5A3C96E147B82D7F");

QByteArray bytes(std::initializer_list<int> v) {
    QByteArray out;
    for (int b : v) out.append(char(b));
    return out;
}

TIotModbusHead validHead(uint8_t fid, uint16_t datasize) {
    TIotModbusHead h;
    for (int i = 0; i < 9; ++i) h.UID[i] = uint8_t(0xA0 + i);
    h.SetGrp(0x1234);
    h.SetSid(0xBEEF);
    h.fid = fid;
    for (int i = 0; i < 6; ++i) h.param[i] = uint8_t(i + 1);
    h.SetDataSize(datasize);
    SetIotHeadCrc(h);
    return h;
}

// ---- CRC ----

struct CrcCase {
    QByteArray data;
    uint8_t lo, hi;
};

TEST(ModbusCrc16Test, KnownValuesLowByteFirst) {
    const CrcCase cases[] = {
        {QByteArray("123456789"), 0x37, 0x4B},
        {bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}), 0xC5, 0xCD},
        {QByteArray(), 0xFF, 0xFF},
    };
    for (const CrcCase& c : cases) {
        EXPECT_EQ(ModbusCrc16(c.data), bytes({c.lo, c.hi})) << c.data.toHex().constData();
        EXPECT_EQ(ModbusCrc16Value(c.data), uint16_t(c.hi << 8 | c.lo));
    }
    EXPECT_EQ(ModbusCrc16(QStringLiteral("123456789")), bytes({0x37, 0x4B}));
}

// ---- gateway head ----

TEST(IotHeadTest, FieldsAreLittleEndianAtTheirOffsets) {
    const TIotModbusHead h = validHead(1, 0x0312);
    const QByteArray raw = h.ToBytes();
    ASSERT_EQ(raw.size(), 24);
    EXPECT_EQ(raw.mid(0, 9), bytes({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}));
    EXPECT_EQ(raw.mid(9, 2), bytes({0x34, 0x12}));
    EXPECT_EQ(raw.mid(11, 2), bytes({0xEF, 0xBE}));
    EXPECT_EQ(uint8_t(raw[13]), 1);
    EXPECT_EQ(raw.mid(14, 6), bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(raw.mid(20, 2), bytes({0x12, 0x03}));
    EXPECT_EQ(raw.mid(22, 2), ModbusCrc16(raw.first(22)));
    EXPECT_EQ(h.UIDText(), QStringLiteral("A0A1A2A3A4A5A6A7A8"));

    const TIotModbusHead back = TIotModbusHead::FromBytes(raw);
    EXPECT_EQ(back.Grp(), 0x1234);
    EXPECT_EQ(back.Sid(), 0xBEEF);
    EXPECT_EQ(back.DataSize(), 0x0312);
    EXPECT_TRUE(IotHeadCrcOk(back));
}

struct HeadCase {
    const char* name;
    uint8_t fid;
    uint16_t datasize;
    bool breakCrc;
    const char* error;  // nullptr = accepted
};

class CheckIotHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(CheckIotHeadTest, Checks) {
    const HeadCase& c = GetParam();
    TIotModbusHead h = validHead(c.fid, c.datasize);
    if (c.breakCrc) h.crc16_2 ^= 0x01;
    if (!c.error) {
        EXPECT_NO_THROW(CheckIotHead(h));
        return;
    }
    try {
        CheckIotHead(h);
        FAIL() << "accepted";
    } catch (const TIotFrameError& e) {
        EXPECT_STREQ(e.what(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckIotHeadTest,
    ::testing::Values(
        HeadCase{"Size1000", 1, 1000, false, nullptr}, HeadCase{"Fid2", 2, 0, false, nullptr},
        HeadCase{"Fid3", 3, 10, false, nullptr}, HeadCase{"Fid5", 5, 0, false, nullptr},
        HeadCase{"Size1001BeforeFidAndCrc", 4, 1001, true, "Client IMHead DataSize Error"},
        HeadCase{"Size1001", 1, 1001, false, "Client IMHead DataSize Error"},
        HeadCase{"Fid4GoodCrc", 4, 0, false, "Client IMHead FID Error"},
        HeadCase{"FidBeforeCrc", 0, 0, true, "Client IMHead FID Error"},
        HeadCase{"ReplyFidFromDevice", 0x80, 0, false, "Client IMHead FID Error"},
        HeadCase{"BadCrc", 1, 36, true, "Client IMHead CRC Error"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(IotReplyTest, ReplyKeepsHeadButFidSizeAndCrc) {
    const TIotModbusHead req = validHead(1, 36);
    const QByteArray reply = BuildIotReply(req, IOTFID_GRPDIFFER);
    ASSERT_EQ(reply.size(), 24);
    const TIotModbusHead h = TIotModbusHead::FromBytes(reply);
    EXPECT_EQ(h.fid, 0x83);
    EXPECT_EQ(h.DataSize(), 0);
    EXPECT_TRUE(IotHeadCrcOk(h));
    EXPECT_EQ(reply.first(13), req.ToBytes().first(13));
    EXPECT_EQ(reply.mid(14, 6), req.ToBytes().mid(14, 6));
}

TEST(IotIdentTest, FullPayload) {
    QByteArray p(36, '\0');
    p[0] = char(50), p[1] = char(2), p[2] = char(3), p[3] = char(1), p[4] = char(20);
    p.replace(5, 4, "host");
    p.replace(21, 6, "V1.2.3");
    const TIotIdentInfo i = ParseIotIdentPayload(p);
    EXPECT_EQ(i.DEVTYPE, 50);
    EXPECT_EQ(i.SLAVEPROT, 2);
    EXPECT_EQ(i.DPMODE, 3);
    EXPECT_EQ(i.SLAVEIDS, 1);
    EXPECT_EQ(i.SLAVEIDE, 20);
    EXPECT_EQ(i.HostName, QStringLiteral("host"));
    EXPECT_EQ(i.Firmware, QStringLiteral("V1.2.3"));
}

TEST(IotIdentTest, HostNameFillingItsFieldStopsBeforeByte20) {
    QByteArray p(36, 'F');
    p.replace(5, 15, "ABCDEFGHIJKLMNO");
    p[20] = 'Z';
    const TIotIdentInfo i = ParseIotIdentPayload(p);
    EXPECT_EQ(i.HostName, QStringLiteral("ABCDEFGHIJKLMNO"));
    EXPECT_EQ(i.Firmware, QString(15, QLatin1Char('F')));
}

TEST(IotIdentTest, ShortPayloadLeavesMissingFieldsEmpty) {
    const TIotIdentInfo i = ParseIotIdentPayload(bytes({80, 7, 'a', 'b'}));
    EXPECT_EQ(i.DEVTYPE, 80);
    EXPECT_EQ(i.SLAVEPROT, 7);
    EXPECT_EQ(i.DPMODE, 'a');
    EXPECT_EQ(i.SLAVEIDS, 'b');
    EXPECT_EQ(i.SLAVEIDE, 0);
    EXPECT_TRUE(i.HostName.isEmpty());
    EXPECT_TRUE(i.Firmware.isEmpty());
    // Cut inside the host name.
    QByteArray p = bytes({1, 0, 0, 0, 0});
    p.append("abc");
    EXPECT_EQ(ParseIotIdentPayload(p).HostName, QStringLiteral("abc"));
}

// ---- Modbus buffers ----

QByteArray mbap(int byte5, int total) {
    QByteArray b = bytes({0x12, 0x34, 0, 0, 0, byte5});
    b.append(QByteArray(std::max(total - 6, 0), '\x01'));
    return b.first(total);
}

struct BufferCase {
    const char* name;
    QByteArray buffer;
    int result;  // count, -2, or 0 = throws
};

class MbapBufferTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(MbapBufferTest, Parses) {
    const BufferCase& c = GetParam();
    QByteArray payload("untouched");
    if (c.result == 0) {
        try {
            ParseMbapBuffer(c.buffer, payload);
            FAIL() << "no error";
        } catch (const TIotFrameError& e) {
            EXPECT_STREQ(e.what(), "Modbus TCP DataSize error");
        }
        return;
    }
    EXPECT_EQ(ParseMbapBuffer(c.buffer, payload), c.result);
    if (c.result > 0)
        EXPECT_EQ(payload, c.buffer.mid(6));
    else
        EXPECT_EQ(payload, QByteArray("untouched"));
}

INSTANTIATE_TEST_SUITE_P(Table, MbapBufferTest,
                         ::testing::Values(BufferCase{"Twelve", mbap(6, 12), 12},
                                           BufferCase{"LengthSaysMore", mbap(7, 12), -2},
                                           BufferCase{"LengthSaysLess", mbap(5, 12), -2},
                                           BufferCase{"EightConsistent", mbap(2, 8), 0},
                                           BufferCase{"Nine", mbap(3, 9), 9},
                                           BufferCase{"TooShortForLength", mbap(0, 4), -2},
                                           BufferCase{"Max", mbap(255, 261), 261}),
                         [](const auto& p) { return std::string(p.param.name); });

QByteArray rtu(int fc, int total) {
    QByteArray p(total - 2, '\x05');
    p[0] = 1;
    p[1] = char(fc);
    return AppendRtuCrc(p);
}

class RtuBufferTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(RtuBufferTest, Parses) {
    const BufferCase& c = GetParam();
    QByteArray payload("untouched");
    EXPECT_EQ(ParseRtuBuffer(c.buffer, payload), c.result);
    if (c.result > 0)
        EXPECT_EQ(payload, c.buffer.first(c.buffer.size() - 2));
    else
        EXPECT_EQ(payload, QByteArray("untouched"));
}

QByteArray badCrc() {
    QByteArray b = rtu(3, 8);
    b[7] = char(b[7] ^ 0xFF);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RtuBufferTest,
    ::testing::Values(BufferCase{"Fn3", rtu(3, 8), 8}, BufferCase{"Fn16", rtu(16, 13), 13},
                      BufferCase{"Fn23", rtu(23, 256), 256}, BufferCase{"Fn8", rtu(8, 8), -2},
                      BufferCase{"SevenBytes", rtu(3, 7), -2},
                      BufferCase{"TooLong", rtu(3, 257), -2}, BufferCase{"BadCrc", badCrc(), -2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ModbusFrameTest, BuildMbapFrame) {
    const QByteArray payload = bytes({1, 3, 0, 0, 0, 10});
    const QByteArray f = BuildMbapFrame(payload, 0x12, 0x34);
    EXPECT_EQ(f, bytes({0x12, 0x34, 0, 0, 0, 6, 1, 3, 0, 0, 0, 10}));
    // Only the low 8 bits of the length are sent.
    EXPECT_EQ(uint8_t(BuildMbapFrame(QByteArray(300, 'x'), 0, 0)[5]), 300 & 0xFF);
}

TEST(ModbusFrameTest, AppendRtuCrcMakesAFrameRtuCrcOkAccepts) {
    const QByteArray f = AppendRtuCrc(bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}));
    EXPECT_EQ(f, bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
    EXPECT_TRUE(RtuCrcOk(f));
    EXPECT_FALSE(RtuCrcOk(f.first(2)));
    EXPECT_FALSE(RtuCrcOk(QByteArray()));
}

TEST(ModbusFrameTest, FunctionCodeClass) {
    const std::pair<int, int> table[] = {{1, 0},   {2, 0},   {3, 0},   {4, 0},    {5, 1},
                                         {6, 1},   {15, 1},  {16, 1},  {22, 1},   {23, 1},
                                         {0, 255}, {7, 255}, {8, 255}, {17, 255}, {0x83, 255}};
    for (auto [fc, cls] : table) EXPECT_EQ(FunctionCodeClass(bytes({1, fc})), cls) << fc;
    EXPECT_EQ(FunctionCodeClass(bytes({1})), 255);
}

TEST(DeviceTypeTest, Names) {
    const QString unknown = QStringLiteral("未能识别");
    for (int code : {1, 50, 80}) EXPECT_NE(DeviceTypeName(code), unknown) << code;
    EXPECT_NE(DeviceTypeName(1), DeviceTypeName(50));
    EXPECT_NE(DeviceTypeName(50), DeviceTypeName(80));
    for (int code : {0, 2, 49, 81, 255}) EXPECT_EQ(DeviceTypeName(code), unknown) << code;
}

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

    EXPECT_FALSE(HexToBytes(QStringLiteral("ABC"), out));
    EXPECT_TRUE(out.isEmpty());

    // The pairs before a bad pair are converted, the rest stays 0.
    EXPECT_FALSE(HexToBytes(QStringLiteral("12G45678"), out));
    EXPECT_EQ(out, bytes({0x12, 0, 0, 0}));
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
    EXPECT_EQ(XorWithKey(data, bytes({1, 2, 3, 4, 4, 8, 8, 0})), data);  // key XORs to 0
    EXPECT_EQ(XorWithKey(data, bytes({0x0F, 0, 0, 0, 0, 0, 0, 0xF0})),
              bytes({0xFF, 0xAA, 0x00, 0xEF}));
    const QByteArray key = kTestKey;
    EXPECT_EQ(XorWithKey(XorWithKey(data, key), key), data);
}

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
    EXPECT_FALSE(SameBytes(bytes({1, 2}), bytes({1, 2, 0})));
    EXPECT_FALSE(SameBytes(bytes({1, 2}), bytes({1, 3})));
}

// ---- reads over a real socket ----

class FrameReadTest : public ::testing::Test {
  protected:
    void SetUp() override { pair_ = testnet::connectionPair(); }
    void TearDown() override {
        if (peerThread_.joinable()) peerThread_.join();
    }
    platform::TcpConnection& server() { return *pair_.server; }
    platform::TcpConnection& peer() { return *pair_.peer; }

    void sendLater(std::vector<QByteArray> parts) {
        peerThread_ = std::thread([this, parts = std::move(parts)] {
            for (const QByteArray& p : parts) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                peer().write(p);
            }
        });
    }

    testnet::ConnPair pair_;
    std::thread peerThread_;
};

TEST_F(FrameReadTest, IotFramePayloadSplitAcrossWrites) {
    QByteArray payload(36, '\0');
    payload[0] = 1;
    payload.replace(5, 3, "dev");
    const QByteArray all = validHead(1, 36).ToBytes() + payload;
    sendLater({all.first(10), all.mid(10, 20), all.mid(30)});

    TIotModbusProtRaw frame;
    EXPECT_EQ(ReadIotFrame(server(), frame, 3000), 60);
    EXPECT_EQ(frame.Head.fid, 1);
    EXPECT_EQ(frame.Head.DataSize(), 36);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(frame.rawdata), 36), payload);
    EXPECT_EQ(server().readTimeout(), 3000);
}

TEST_F(FrameReadTest, IotFrameWithoutPayload) {
    peer().write(validHead(5, 0).ToBytes());
    TIotModbusProtRaw frame;
    EXPECT_EQ(ReadIotFrame(server(), frame, 3000), 24);
    EXPECT_EQ(frame.Head.fid, 5);
}

TEST_F(FrameReadTest, IotFrameTimesOut) {
    peer().write(validHead(1, 36).ToBytes());  // head only, payload never comes
    TIotModbusProtRaw frame;
    EXPECT_THROW(ReadIotFrame(server(), frame, 60), platform::ReadTimeout);
}

TEST_F(FrameReadTest, IotFramePeerClosesMidFrame) {
    peer().write(validHead(1, 36).ToBytes().first(12));
    peer().close();
    TIotModbusProtRaw frame;
    EXPECT_THROW(ReadIotFrame(server(), frame, 3000), platform::ConnectionClosed);
}

TEST_F(FrameReadTest, IotFrameBadHeadIsRefusedBeforeThePayload) {
    TIotModbusHead h = validHead(1, 4);
    h.crc16_1 ^= 0x40;
    peer().write(h.ToBytes() + QByteArray("ABCD"));
    TIotModbusProtRaw frame;
    EXPECT_THROW(ReadIotFrame(server(), frame, 3000), TIotFrameError);
    server().setReadTimeout(3000);
    EXPECT_EQ(server().readExact(4), QByteArray("ABCD"));
}

TEST_F(FrameReadTest, MbapNothingArrives) {
    QByteArray payload, frame;
    EXPECT_EQ(ReadMbapFrame(server(), payload, frame, 30), -1);
}

TEST_F(FrameReadTest, MbapGoodThenMalformedThenGood) {
    const QByteArray good = BuildMbapFrame(bytes({1, 3, 0, 0, 0, 2}), 0, 7);
    QByteArray payload, frame;
    peer().write(good);
    EXPECT_EQ(ReadMbapFrame(server(), payload, frame, 3000), 12);
    EXPECT_EQ(payload, bytes({1, 3, 0, 0, 0, 2}));
    EXPECT_EQ(frame, good);

    peer().write(mbap(7, 12));
    EXPECT_EQ(ReadMbapFrame(server(), payload, frame, 3000), -2);
    EXPECT_EQ(frame, good);  // outputs untouched on a malformed buffer

    peer().write(good);
    EXPECT_EQ(ReadMbapFrame(server(), payload, frame, 3000), 12);
}

TEST_F(FrameReadTest, MbapShortConsistentFrameRaises) {
    peer().write(mbap(2, 8));
    QByteArray payload, frame;
    EXPECT_THROW(ReadMbapFrame(server(), payload, frame, 3000), TIotFrameError);
}

TEST_F(FrameReadTest, RtuGoodAndBad) {
    QByteArray payload, frame;
    EXPECT_EQ(ReadRtuFrame(server(), payload, frame, 30), -1);
    peer().write(rtu(3, 8));
    EXPECT_EQ(ReadRtuFrame(server(), payload, frame, 3000), 8);
    EXPECT_EQ(payload, rtu(3, 8).first(6));
    EXPECT_EQ(frame, rtu(3, 8));
    peer().write(rtu(8, 8));
    EXPECT_EQ(ReadRtuFrame(server(), payload, frame, 3000), -2);
}

TEST_F(FrameReadTest, ModbusReadOnClosedPeerRaises) {
    peer().close();
    QByteArray payload, frame;
    EXPECT_THROW(ReadMbapFrame(server(), payload, frame, 3000), platform::ConnectionClosed);
}

// A device that answers the challenge with the given key and reads the echo.
void deviceAnswers(platform::TcpConnection& dev, const QByteArray& key, QByteArray* echo) {
    dev.setReadTimeout(5000);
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
    } catch (const TIotFrameError& e) {
        EXPECT_STREQ(e.what(), "Ser Sh False");
    }
    server().close();
    peerThread_.join();
    EXPECT_EQ(echo, QByteArray("closed"));
}

TEST_F(FrameReadTest, HandshakeTimesOutOnASilentPeer) {
    EXPECT_THROW(ServerHandshake(server(), 50, kTestKey), platform::ReadTimeout);
    peer().setReadTimeout(3000);
    EXPECT_EQ(peer().readExact(8).size(), 8);  // the challenge was sent
}

}  // namespace
