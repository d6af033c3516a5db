/*
 * Tests the gateway frame layer: a 24-byte head with little-endian fields and a Modbus CRC-16 over
 * its first 22 bytes, the checks CheckIotHead applies and their order, the reply head built from a
 * request, parsing of the identification payload, device type names, and ReadIotFrame reading head
 * and payload from a loopback socket. validHead gives each field distinct bytes, so a wrong offset
 * shows up as a mismatch.
 */
#include "link/iotframe.h"
#include "link/modbusframe.h"

#include <gtest/gtest.h>

#include "linktest.h"

namespace {

using linktest::bytes;
using linktest::FrameReadTest;

IotFrameHead validHead(uint8_t fid, uint16_t datasize) {
    IotFrameHead h;
    for (int i = 0; i < 9; ++i) h.uid[i] = uint8_t(0xA0 + i);
    h.setGrp(0x1234);
    h.setSid(0xBEEF);
    h.fid = fid;
    for (int i = 0; i < 6; ++i) h.param[i] = uint8_t(i + 1);
    h.setDataSize(datasize);
    // The CRC covers bytes 0–21, so it must be set after every other field, and any later change
    // to the head needs SetIotHeadCrc again.
    SetIotHeadCrc(h);
    return h;
}

// ---- gateway head ----

TEST(IotHeadTest, FieldsAreLittleEndianAtTheirOffsets) {
    const IotFrameHead h = validHead(1, 0x0312);
    const QByteArray raw = h.toBytes();
    // The layout is uid 0–8, grp 9–10, sid 11–12, fid 13, param 14–19, data size 20–21 and CRC
    // 22–23. 0x0312 is stored as 12 03.
    ASSERT_EQ(raw.size(), 24);
    EXPECT_EQ(raw.mid(0, 9), bytes({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}));
    EXPECT_EQ(raw.mid(9, 2), bytes({0x34, 0x12}));
    EXPECT_EQ(raw.mid(11, 2), bytes({0xEF, 0xBE}));
    EXPECT_EQ(uint8_t(raw[13]), 1);
    EXPECT_EQ(raw.mid(14, 6), bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(raw.mid(20, 2), bytes({0x12, 0x03}));
    EXPECT_EQ(raw.mid(22, 2), ModbusCrc16(raw.first(22)));
    EXPECT_EQ(h.uidText(), QStringLiteral("A0A1A2A3A4A5A6A7A8"));

    const IotFrameHead back = IotFrameHead::fromBytes(raw);
    EXPECT_EQ(back.grp(), 0x1234);
    EXPECT_EQ(back.sid(), 0xBEEF);
    EXPECT_EQ(back.dataSize(), 0x0312);
    EXPECT_TRUE(IotHeadCrcOk(back));
}

// Each case builds a valid head, optionally flips one CRC bit, and names the FrameError message
// expected, or nullptr for acceptance.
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
    IotFrameHead h = validHead(c.fid, c.datasize);
    if (c.breakCrc) h.crcHigh ^= 0x01;
    if (!c.error) {
        EXPECT_NO_THROW(CheckIotHead(h));
        return;
    }
    try {
        CheckIotHead(h);
        FAIL() << "accepted";
    } catch (const FrameError& e) {
        EXPECT_STREQ(e.what(), c.error);
    }
}

// The rows fix the order of the checks. A data size over 1000 is reported first, even with fid 4
// and a bad CRC. The fid comes next (1, 2, 3 and 5 pass; 0, 4 and 0x80 fail) even with a bad CRC,
// and the CRC is checked last.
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
    [](const auto& param) { return std::string(param.param.name); });

// The reply to a fid 1 request with IotfidGrpdiffer has fid 0x83, size 0 and a new CRC. uid, grp
// and sid (bytes 0–12) and the params (14–19) are copied unchanged.
TEST(IotReplyTest, ReplyKeepsHeadButFidSizeAndCrc) {
    const IotFrameHead req = validHead(1, 36);
    const QByteArray reply = BuildIotReply(req, IotfidGrpdiffer);
    ASSERT_EQ(reply.size(), 24);
    const IotFrameHead h = IotFrameHead::fromBytes(reply);
    EXPECT_EQ(h.fid, 0x83);
    EXPECT_EQ(h.dataSize(), 0);
    EXPECT_TRUE(IotHeadCrcOk(h));
    EXPECT_EQ(reply.first(13), req.toBytes().first(13));
    EXPECT_EQ(reply.mid(14, 6), req.toBytes().mid(14, 6));
}

// Bytes 0–4 are devtype, slaveprot, dpmode, slaveids and slaveide. The host name is read from byte
// 5 and the firmware from byte 21, and the zero padding after each is not part of the string.
TEST(IotIdentTest, FullPayload) {
    QByteArray p(36, '\0');
    p[0] = char(50), p[1] = char(2), p[2] = char(3), p[3] = char(1), p[4] = char(20);
    p.replace(5, 4, "host");
    p.replace(21, 6, "V1.2.3");
    const IotIdentInfo i = ParseIotIdentPayload(p);
    EXPECT_EQ(i.devtype, 50);
    EXPECT_EQ(i.slaveprot, 2);
    EXPECT_EQ(i.dpmode, 3);
    EXPECT_EQ(i.slaveids, 1);
    EXPECT_EQ(i.slaveide, 20);
    EXPECT_EQ(i.hostName, QStringLiteral("host"));
    EXPECT_EQ(i.firmware, QStringLiteral("V1.2.3"));
}

// With no zero byte among its 15 bytes, the host name ends at byte 19. Byte 20 ('Z') belongs to
// neither string, and the firmware is the 15 'F's at 21–35.
TEST(IotIdentTest, HostNameFillingItsFieldStopsBeforeByte20) {
    QByteArray p(36, 'F');
    p.replace(5, 15, "ABCDEFGHIJKLMNO");
    p[20] = 'Z';
    const IotIdentInfo i = ParseIotIdentPayload(p);
    EXPECT_EQ(i.hostName, QStringLiteral("ABCDEFGHIJKLMNO"));
    EXPECT_EQ(i.firmware, QString(15, QLatin1Char('F')));
}

TEST(IotIdentTest, ShortPayloadLeavesMissingFieldsEmpty) {
    // Four bytes fill only the first four fields, so slaveide reads 0 and both strings stay empty.
    const IotIdentInfo i = ParseIotIdentPayload(bytes({80, 7, 'a', 'b'}));
    EXPECT_EQ(i.devtype, 80);
    EXPECT_EQ(i.slaveprot, 7);
    EXPECT_EQ(i.dpmode, 'a');
    EXPECT_EQ(i.slaveids, 'b');
    EXPECT_EQ(i.slaveide, 0);
    EXPECT_TRUE(i.hostName.isEmpty());
    EXPECT_TRUE(i.firmware.isEmpty());
    // Cut inside the host name.
    QByteArray p = bytes({1, 0, 0, 0, 0});
    p.append("abc");
    // A payload that ends inside the host name yields as much of the name as arrived.
    EXPECT_EQ(ParseIotIdentPayload(p).hostName, QStringLiteral("abc"));
}

TEST(DeviceTypeTest, Names) {
    const QString unknown = QStringLiteral("未能识别");
    // Codes 1, 50 and 80 get names other than the unknown text, and the pairs checked differ.
    // Every other code tried gets the unknown text.
    for (int code : {1, 50, 80}) EXPECT_NE(DeviceTypeName(code), unknown) << code;
    EXPECT_NE(DeviceTypeName(1), DeviceTypeName(50));
    EXPECT_NE(DeviceTypeName(50), DeviceTypeName(80));
    for (int code : {0, 2, 49, 81, 255}) EXPECT_EQ(DeviceTypeName(code), unknown) << code;
}

// ---- reads over a real socket ----

TEST_F(FrameReadTest, IotFramePayloadSplitAcrossWrites) {
    QByteArray payload(36, '\0');
    payload[0] = 1;
    payload.replace(5, 3, "dev");
    const QByteArray all = validHead(1, 36).toBytes() + payload;
    // The three writes come 30 ms apart, so ReadIotFrame must keep reading until 24 + 36 = 60
    // bytes are in; that total is its return value.
    sendLater({all.first(10), all.mid(10, 20), all.mid(30)});

    IotFrame frame;
    EXPECT_EQ(ReadIotFrame(server(), frame, 3000), 60);
    EXPECT_EQ(frame.head.fid, 1);
    EXPECT_EQ(frame.head.dataSize(), 36);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(frame.rawdata), 36), payload);
    // The timeout passed in stays set on the connection after the read.
    EXPECT_EQ(server().readTimeout(), 3000);
}

TEST_F(FrameReadTest, IotFrameWithoutPayload) {
    peer().write(validHead(5, 0).toBytes());
    IotFrame frame;
    EXPECT_EQ(ReadIotFrame(server(), frame, 3000), 24);
    EXPECT_EQ(frame.head.fid, 5);
}

TEST_F(FrameReadTest, IotFrameTimesOut) {
    peer().write(validHead(1, 36).toBytes());  // head only, payload never comes
    IotFrame frame;
    // With a 60 ms limit, the missing 36-byte payload ends in ReadTimeout rather than a partial
    // frame.
    EXPECT_THROW(ReadIotFrame(server(), frame, 60), platform::ReadTimeout);
}

TEST_F(FrameReadTest, IotFramePeerClosesMidFrame) {
    peer().write(validHead(1, 36).toBytes().first(12));
    peer().close();
    IotFrame frame;
    // A close after 12 of the 24 head bytes is reported as ConnectionClosed.
    EXPECT_THROW(ReadIotFrame(server(), frame, 3000), platform::ConnectionClosed);
}

TEST_F(FrameReadTest, IotFrameBadHeadIsRefusedBeforeThePayload) {
    IotFrameHead h = validHead(1, 4);
    h.crcLow ^= 0x40;
    peer().write(h.toBytes() + QByteArray("ABCD"));
    IotFrame frame;
    // The head is rejected as soon as its 24 bytes are in. The 4 payload bytes stay on the socket,
    // and the next readExact gets them.
    EXPECT_THROW(ReadIotFrame(server(), frame, 3000), FrameError);
    server().setReadTimeout(3000);
    EXPECT_EQ(server().readExact(4), QByteArray("ABCD"));
}

}  // namespace
