// The discovery datagram, the broadcast-address rule and the input checks, byte by byte.

#include <gtest/gtest.h>

#include "scanner/scannerdatagram.h"
#include "scanner/devicescanner.h"

namespace {

QByteArray hex(const char* h) {
    return QByteArray::fromHex(h);
}

// Every field is nonzero, including the first and last bytes of mapip and mapport, so a field at
// the wrong place shows up as a wrong byte at its offset.
ScannerDatagram everyFieldSet() {
    ScannerDatagram i;
    i.xid = 0x01020304;
    i.msgType = 2;
    i.musterVer = 7;
    i.netHostname = {'A', 'B', 'C'};
    i.netMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
    i.netIpAddr = {192, 168, 1, 10};
    i.netIpMask = {255, 255, 255, 0};
    i.netGateway = {192, 168, 1, 1};
    i.devmodel = 0x1234;
    i.workmodel = 3;
    // -1 checks that the signed field survives the round trip; it is written as four FF bytes.
    i.portnum = -1;
    // Only the top byte is nonzero, so the little-endian order puts its one set byte last, at
    // offset 51.
    i.firstport = 0x01000000;
    i.firmware = {'V', '2'};
    i.cfgpwd = {'p', 'w'};
    i.mapip[0] = 10;
    i.mapip[127] = 0xEE;
    i.mapport[0] = 0x50;
    i.mapport[127] = 0xFF;
    return i;
}

}  // namespace

TEST(MusterDatagram, FieldsSitAtTheirOffsetsInWireOrder) {
    const QByteArray b = MusterToBytes(everyFieldSet());
    ASSERT_EQ(b.size(), 344);
    struct Field {
        int offset;
        QByteArray bytes;
    };
    // The host name at 6 is zero-padded up to the MAC at 18, which gives 12 bytes. mapip runs from
    // 88 to 215, one byte per entry (88 + 127 = 215), and mapport from 216 to 343, the last byte
    // of the datagram.
    const Field fields[] = {
        {0, hex("04030201")},  // xid, little-endian
        {4, hex("0207")},      // type, version
        {6, hex("414243000000000000000000")},
        {18, hex("0011223344AA")},  // MAC
        {24, hex("C0A8010A")},      // 192.168.1.10, first octet first
        {28, hex("FFFFFF00")},
        {32, hex("C0A80101")},
        {36, hex("34120000")},  // devmodel
        {40, hex("03000000")},  // workmodel
        {44, hex("FFFFFFFF")},  // portnum -1
        {48, hex("00000001")},  // firstport
        {52, hex("5632")},
        {76, hex("7077")},
        {88, hex("0A")},
        {215, hex("EE")},
        {216, hex("50")},
        {343, hex("FF")},
    };
    for (const Field& f : fields)
        EXPECT_EQ(b.mid(f.offset, f.bytes.size()).toHex(), f.bytes.toHex())
            << "offset " << f.offset;

    // Decoding and then encoding again must give the same bytes, signed and top-byte values
    // included.
    ScannerDatagram back;
    ASSERT_TRUE(MusterFromBytes(b, back));
    EXPECT_EQ(MusterToBytes(back), b);
    EXPECT_EQ(back.portnum, -1);
    EXPECT_EQ(back.firstport, 0x01000000);
}

TEST(MusterDatagram, OnlyExactly344BytesAreADatagram) {
    ScannerDatagram info;
    // Filled with byte 2 so that each size would otherwise look like a reply; only the length
    // decides the rejection.
    for (int size : {0, 1, 343, 345, 16384}) {
        EXPECT_FALSE(MusterFromBytes(QByteArray(size, '\2'), info)) << size;
    }
    // All zeros are accepted, and the search request is exactly that: type 0 with every field
    // empty.
    EXPECT_TRUE(MusterFromBytes(QByteArray(344, '\0'), info));
    EXPECT_EQ(MusterSearchRequest(), QByteArray(344, '\0'));
}

TEST(MusterDatagram, SetParametersCarriesOnlyItsFields) {
    const std::array<uint8_t, 6> mac{0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
    QByteArray b;
    ASSERT_TRUE(
        MusterSetParamsRequest(mac,
                               {QStringLiteral("192.168.1.252"), QStringLiteral("255.255.255.0"),
                                QString(), QStringLiteral("ServerID"), QStringLiteral("tovex")},
                               b));
    // Built from zeros: only the type, host name, MAC, address, mask and password are set. The
    // empty gateway leaves bytes 32 to 35 zero, and the xid stays 0.
    QByteArray expected(344, '\0');
    expected[4] = 3;
    expected.replace(6, 8, "ServerID");
    expected.replace(18, 6, hex("0011223344AA"));
    expected.replace(24, 4, hex("C0A801FC"));
    expected.replace(28, 4, hex("FFFFFF00"));
    expected.replace(76, 5, "tovex");
    EXPECT_EQ(b.toHex(), expected.toHex());

    // A gateway, and an address text of more than four parts: its first four.
    ASSERT_TRUE(MusterSetParamsRequest(mac,
                                       {QStringLiteral("1.2.3.4.5"), QStringLiteral("255.0.0.0"),
                                        QStringLiteral("10.0.0.1"), QStringLiteral("x"), QString()},
                                       b));
    EXPECT_EQ(b.mid(24, 12).toHex(), hex("01020304FF0000000A000001").toHex());
}

TEST(MusterDatagram, ChineseIdentityIsCutToTwelveGbkBytes) {
    const std::array<uint8_t, 6> mac{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    QByteArray b;
    // Eight characters are 16 GBK bytes; the field takes the first 12 (six characters).
    ASSERT_TRUE(MusterSetParamsRequest(
        mac,
        {QStringLiteral("192.168.1.2"), QStringLiteral("255.255.255.0"), QString(),
         QStringLiteral("设备一号设备一号"), QStringLiteral("口令")},
        b));
    // The host name field spans bytes 6 to 17, so the cut falls on a whole character.
    EXPECT_EQ(b.mid(6, 12).toHex(), hex("C9E8B1B8D2BBBAC5C9E8B1B8").toHex());
    EXPECT_EQ(b.mid(18, 6).toHex(), hex("A1A2A3A4A5A6").toHex());
    // The password at 76 is zero-padded to 12 bytes.
    EXPECT_EQ(b.mid(76, 12).toHex(), hex("BFDAC1EE0000000000000000").toHex());
}

TEST(MusterDatagram, RowTextsOfAReply) {
    ScannerDatagram i = everyFieldSet();
    // Column order: host name, address, mask, work-mode text, port count, firmware, and the MAC in
    // uppercase with dashes.
    const QStringList row = MusterRowTexts(i);
    EXPECT_EQ(row, (QStringList{QStringLiteral("ABC"), QStringLiteral("192.168.1.10"),
                                QStringLiteral("255.255.255.0"), QStringLiteral("UDP_BC"),
                                QStringLiteral("-1"), QStringLiteral("V2"),
                                QStringLiteral("00-11-22-33-44-AA")}));

    // A name that fills its 12 bytes has no zero; a GBK name reads as Chinese.
    i.netHostname = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'a', 'b'};
    // All 12 bytes are read when none of them is zero.
    EXPECT_EQ(MusterRowTexts(i)[0], QStringLiteral("1234567890ab"));
    i.netHostname = {0xC9, 0xE8, 0xB1, 0xB8};
    EXPECT_EQ(MusterRowTexts(i)[0], QStringLiteral("设备"));

    // Modes 3 and 4 share one text, and values outside 1 to 4 give "Unknown".
    const std::pair<int, const char*> modes[] = {{1, "Server"}, {2, "Client"},  {3, "UDP_BC"},
                                                 {4, "UDP_BC"}, {0, "Unknown"}, {5, "Unknown"}};
    for (const auto& [mode, text] : modes)
        EXPECT_EQ(MusterWorkModeText(mode), QString::fromLatin1(text)) << mode;
}

TEST(MusterBroadcast, AddressByClassOfTheLocalAddress) {
    // As the cases show: first octet 1 to 126 keeps one octet, 128 to 191 keeps two, and 192 to
    // 223 keeps three, with the rest set to 255. The values 0, 127, 224 and above, and malformed
    // text give an empty string; 169.254 is treated like any other two-octet case.
    const std::pair<const char*, const char*> cases[] = {
        {"10.1.2.3", "10.255.255.255"},
        {"1.2.3.4", "1.255.255.255"},
        {"126.0.0.1", "126.255.255.255"},
        {"127.0.0.1", ""},
        {"128.1.2.3", "128.1.255.255"},
        {"169.254.1.1", "169.254.255.255"},
        {"191.9.9.9", "191.9.255.255"},
        {"192.168.5.7", "192.168.5.255"},
        {"223.1.2.3", "223.1.2.255"},
        {"224.0.0.1", ""},
        {"255.255.255.255", ""},
        {"0.1.2.3", ""},
        {"1.2.3", ""},
        {"abc", ""},
        {"", ""},
    };
    for (const auto& [ip, broadcast] : cases)
        EXPECT_EQ(MusterBroadcastAddress(QString::fromLatin1(ip)), QString::fromLatin1(broadcast))
            << ip;
    // Addresses without a broadcast are dropped, and the others keep their order.
    EXPECT_EQ(MusterBroadcastList({QStringLiteral("10.1.2.3"), QStringLiteral("127.0.0.1"),
                                   QStringLiteral("192.168.5.7")}),
              (QStringList{QStringLiteral("10.255.255.255"), QStringLiteral("192.168.5.255")}));
}

TEST(MusterInputs, EachCheckGivesItsMessage) {
    struct Case {
        const char *ip, *mask, *gateway, *hostname, *key;
    };
    const Case cases[] = {
        {"192.168.1.252", "255.255.255.0", "", "ServerID", ""},
        {"1.2.3.4.5", "255.255.255.0", "", "x", ""},  // more than four parts pass
        {"192.168.1.300", "255.255.255.0", "", "x", "msg_cfgrconfiperror"},
        {"0.1.2.3", "255.255.255.0", "", "x", "msg_cfgrconfiperror"},
        {"1.2.3", "255.255.255.0", "", "x", "msg_cfgrconfiperror"},
        {"192.168.1.2", "255.255.255.0", "192.168.1.1", "x", ""},
        {"192.168.1.2", "255.255.255.0", "gateway", "x", "msg_cfgrconfiperror"},
        {"192.168.1.2", "255.255.255.255", "", "x", "msg_cfgrconfmaskerror"},
        {"192.168.1.2", "255.255.0.255", "", "x", ""},
        {"192.168.1.2", "", "", "x", "msg_cfgrconfmaskerror"},
        {"192.168.1.2", "255.255.255.0", "", "", "msg_cfgrconfhostnameerror"},
        // The first failing check decides.
        {"bad", "bad", "bad", "", "msg_cfgrconfiperror"},
        {"192.168.1.2", "bad", "", "", "msg_cfgrconfmaskerror"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MusterCheckNetParams({QString::fromLatin1(c.ip), QString::fromLatin1(c.mask),
                                        QString::fromLatin1(c.gateway),
                                        QString::fromLatin1(c.hostname), QString()}),
                  QString::fromLatin1(c.key))
            << c.ip << " " << c.mask << " " << c.gateway << " '" << c.hostname << "'";
}

TEST(MusterListenerRule, OnlyRepliesOfTheRightSizeFromOthersArePosted) {
    QByteArray reply(344, '\0');
    reply[4] = 2;
    QByteArray search(344, '\0');
    QByteArray set(344, '\0');
    set[4] = 3;
    struct Case {
        QByteArray bytes;
        qsizetype size;
        uint32_t sender;
        bool posted;
    };
    // The binding address; the accepted sender differs from it only in the last byte.
    const uint32_t binding = 0x0A010203;
    // Only type 2, a size of exactly 344 within the bytes held, and a sender other than the
    // binding are posted.
    const Case cases[] = {
        {reply, 344, 0x0A010204, true},
        {reply, 344, binding, false},      // from the binding's own address
        {search, 344, 0x0A010204, false},  // our own search, looped back
        {set, 344, 0x0A010204, false},
        {reply.first(343), 343, 0x0A010204, false},
        {reply + '\0', 345, 0x0A010204, false},
        {reply, 400, 0x0A010204, false},  // longer than read
    };
    for (const Case& c : cases) {
        platform::UdpDatagram d;
        d.bytes = c.bytes;
        d.size = c.size;
        d.senderIp = c.sender;
        EXPECT_EQ(DeviceScanner::isReply(d, binding), c.posted) << c.size << " " << c.sender;
    }
}
