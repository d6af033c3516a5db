/*
 * Tests the Modbus framing helpers and ModbusRequestReader. Fixed buffers go through the CRC,
 * ParseMbapBuffer and ParseRtuBuffer, the frame builders and the function-code classes. The span
 * scanners decide from a stream's leading bytes whether a whole request or answer is present and
 * how long it is. The reader, fed over a loopback pair, must return whole frames in order however
 * the bytes are split or joined.
 */
#include "link/modbusframe.h"

#include <gtest/gtest.h>

#include "link/modbusreader.h"
#include "linktest.h"

namespace {

using linktest::bytes;
using linktest::FrameReadTest;

// ---- CRC ----

struct CrcCase {
    QByteArray data;
    // The expected CRC bytes, in wire order with the low byte first.
    uint8_t lo, hi;
};

TEST(ModbusCrc16Test, KnownValuesLowByteFirst) {
    // "123456789" gives 0x4B37, the usual check value of this CRC. An empty input leaves the
    // initial 0xFFFF.
    const CrcCase cases[] = {
        {QByteArray("123456789"), 0x37, 0x4B},
        {bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}), 0xC5, 0xCD},
        {QByteArray(), 0xFF, 0xFF},
    };
    for (const CrcCase& c : cases) {
        EXPECT_EQ(ModbusCrc16(c.data), bytes({c.lo, c.hi})) << c.data.toHex().constData();
        // ModbusCrc16Value is the same CRC as a number, hi<<8|lo, for example 0xCD<<8|0xC5 =
        // 0xCDC5.
        EXPECT_EQ(ModbusCrc16Value(c.data), uint16_t(c.hi << 8 | c.lo));
    }
    // The QString overload gives the same bytes for ASCII text.
    EXPECT_EQ(ModbusCrc16(QStringLiteral("123456789")), bytes({0x37, 0x4B}));
}

// ---- Modbus buffers ----

QByteArray mbap(int byte5, int total) {
    // Builds transaction 0x1234, protocol 0, length high byte 0 and low byte byte5, then 0x01
    // filler up to total bytes. A total below 6 cuts into the header.
    QByteArray b = bytes({0x12, 0x34, 0, 0, 0, byte5});
    b.append(QByteArray(std::max(total - 6, 0), '\x01'));
    return b.first(total);
}

// A buffer and what the parser must return for it.
struct BufferCase {
    const char* name;
    QByteArray buffer;
    int result;  // count, -2, or 0 = throws
};

class MbapBufferTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(MbapBufferTest, Parses) {
    const BufferCase& c = GetParam();
    QByteArray payload("untouched");
    // result 0 marks a buffer that must throw "Modbus TCP DataSize error".
    if (c.result == 0) {
        try {
            ParseMbapBuffer(c.buffer, payload);
            FAIL() << "no error";
        } catch (const FrameError& e) {
            EXPECT_STREQ(e.what(), "Modbus TCP DataSize error");
        }
        return;
    }
    EXPECT_EQ(ParseMbapBuffer(c.buffer, payload), c.result);
    // On success payload is the PDU after the 6-byte header. On -2 it must not be written at all.
    if (c.result > 0)
        EXPECT_EQ(payload, c.buffer.mid(6));
    else
        EXPECT_EQ(payload, QByteArray("untouched"));
}

// The byte count must equal the length byte plus 6: 6 with 12 passes, while 7 or 5 with 12 give
// -2. A consistent 8-byte buffer still throws, 9 bytes are accepted, 4 bytes cannot hold the
// length and give -2, and 255 with 261 is the largest accepted.
INSTANTIATE_TEST_SUITE_P(Table, MbapBufferTest,
                         ::testing::Values(BufferCase{"Twelve", mbap(6, 12), 12},
                                           BufferCase{"LengthSaysMore", mbap(7, 12), -2},
                                           BufferCase{"LengthSaysLess", mbap(5, 12), -2},
                                           BufferCase{"EightConsistent", mbap(2, 8), 0},
                                           BufferCase{"Nine", mbap(3, 9), 9},
                                           BufferCase{"TooShortForLength", mbap(0, 4), -2},
                                           BufferCase{"Max", mbap(255, 261), 261}),
                         [](const auto& param) { return std::string(param.param.name); });

// total counts the 2 CRC bytes: unit 1, the given function, 0x05 filler, then AppendRtuCrc.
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
    // On success payload is the frame without its 2 CRC bytes.
    if (c.result > 0)
        EXPECT_EQ(payload, c.buffer.first(c.buffer.size() - 2));
    else
        EXPECT_EQ(payload, QByteArray("untouched"));
}

// Inverts the last byte, the CRC's high byte, so the check must fail.
QByteArray badCrc() {
    QByteArray b = rtu(3, 8);
    b[7] = char(b[7] ^ 0xFF);
    return b;
}

// Functions 3, 16 and 23 pass, up to 256 bytes. Function 8, a 7-byte frame, 257 bytes or a wrong
// CRC each give -2.
INSTANTIATE_TEST_SUITE_P(
    Table, RtuBufferTest,
    ::testing::Values(BufferCase{"Fn3", rtu(3, 8), 8}, BufferCase{"Fn16", rtu(16, 13), 13},
                      BufferCase{"Fn23", rtu(23, 256), 256}, BufferCase{"Fn8", rtu(8, 8), -2},
                      BufferCase{"SevenBytes", rtu(3, 7), -2},
                      BufferCase{"TooLong", rtu(3, 257), -2}, BufferCase{"BadCrc", badCrc(), -2}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ModbusFrameTest, BuildMbapFrame) {
    const QByteArray payload = bytes({1, 3, 0, 0, 0, 10});
    const QByteArray f = BuildMbapFrame(payload, 0x12, 0x34);
    // The second and third arguments become bytes 0 and 1. Protocol is 0, and the length 6 counts
    // the payload.
    EXPECT_EQ(f, bytes({0x12, 0x34, 0, 0, 0, 6, 1, 3, 0, 0, 0, 10}));
    // Only the low 8 bits of the length are sent.
    EXPECT_EQ(uint8_t(BuildMbapFrame(QByteArray(300, 'x'), 0, 0)[5]), 300 & 0xFF);
}

TEST(ModbusFrameTest, AppendRtuCrcMakesAFrameRtuCrcOkAccepts) {
    const QByteArray f = AppendRtuCrc(bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}));
    EXPECT_EQ(f, bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
    EXPECT_TRUE(RtuCrcOk(f));
    // Two bytes cannot hold anything besides a CRC, so RtuCrcOk refuses them, as it does an empty
    // buffer.
    EXPECT_FALSE(RtuCrcOk(f.first(2)));
    EXPECT_FALSE(RtuCrcOk(QByteArray()));
}

TEST(ModbusFrameTest, FunctionCodeClass) {
    constexpr FunctionClass R = FunctionClass::Read, W = FunctionClass::Write,
                            O = FunctionClass::Other;
    const std::pair<int, FunctionClass> table[] = {
        {1, R},  {2, R},  {3, R}, {4, R}, {5, W}, {6, W},  {15, W},   {16, W},
        {22, W}, {23, W}, {0, O}, {7, O}, {8, O}, {17, O}, {0x83, O},
    };
    // The class comes from the buffer's second byte: 1–4 are Read, 5, 6, 15, 16, 22 and 23 are
    // Write, and everything else, including 0x83, is Other. A one-byte buffer has no function byte
    // and is also Other.
    for (auto [fc, cls] : table) EXPECT_EQ(FunctionCodeClass(bytes({1, fc})), cls) << fc;
    EXPECT_EQ(FunctionCodeClass(bytes({1})), FunctionClass::Other);
}

// ---- frames found in a byte stream by their own length ----

struct SpanCase {
    const char* name;
    QByteArray stream;
    FrameSpan::Status status;
    qsizetype length;  // when Complete
};

void expectSpan(FrameSpan (*scan)(QByteArrayView), const SpanCase& c) {
    const FrameSpan s = scan(c.stream);
    EXPECT_EQ(s.status, c.status);
    // The length is compared only for Complete, so every other status must expect 0.
    EXPECT_EQ(s.status == FrameSpan::Status::Complete ? s.length : 0, c.length);
}

// Builds transaction 0x0009, the protocol split into high and low bytes, then the length bytes b4
// (high) and b5 (low).
QByteArray mbapHeader(int b4, int b5, int protocol = 0) {
    return bytes({0, 9, protocol >> 8, protocol & 0xFF, b4, b5});
}
QByteArray rtuStream(std::initializer_list<int> v) {
    return bytes(v);
}

class MbapRequestSpanTest : public ::testing::TestWithParam<SpanCase> {};
TEST_P(MbapRequestSpanTest, Scans) {
    expectSpan(MbapRequestSpan, GetParam());
}
const QByteArray kRead = bytes({1, 3, 0, 0, 0, 2});
// A request needs all 6 header bytes, protocol 0 and a length high byte of 0. Its frame is then 6
// + length bytes (6 → 12, 254 → 260), and only the first frame counts when two follow. Length 2 is
// Bad, and 255 is Bad from the header alone, before any body.
INSTANTIATE_TEST_SUITE_P(
    Table, MbapRequestSpanTest,
    ::testing::Values(
        SpanCase{"Empty", {}, FrameSpan::Status::Incomplete, 0},
        SpanCase{"HeaderPart", mbapHeader(0, 6).first(5), FrameSpan::Status::Incomplete, 0},
        SpanCase{"BodyPart", mbapHeader(0, 6) + kRead.first(3), FrameSpan::Status::Incomplete, 0},
        SpanCase{"One", mbapHeader(0, 6) + kRead, FrameSpan::Status::Complete, 12},
        SpanCase{"FirstOfTwo", (mbapHeader(0, 6) + kRead).repeated(2), FrameSpan::Status::Complete,
                 12},
        SpanCase{"ProtocolNotModbus", mbapHeader(0, 6, 1) + kRead, FrameSpan::Status::Bad, 0},
        SpanCase{"LengthTwo", mbapHeader(0, 2) + bytes({1, 3}), FrameSpan::Status::Bad, 0},
        SpanCase{"LengthHighByte", mbapHeader(1, 6) + kRead, FrameSpan::Status::Bad, 0},
        SpanCase{"LengthMax", mbapHeader(0, 254) + QByteArray(254, '\1'),
                 FrameSpan::Status::Complete, 260},
        SpanCase{"LengthPastMax", mbapHeader(0, 255), FrameSpan::Status::Bad, 0}),
    [](const auto& param) { return std::string(param.param.name); });

class MbapAnswerSpanTest : public ::testing::TestWithParam<SpanCase> {};
TEST_P(MbapAnswerSpanTest, Scans) {
    expectSpan(MbapAnswerSpan, GetParam());
}
// Unlike requests, answers ignore the length's high byte. An exception answer of length 3 spans 6
// + 3 = 9 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, MbapAnswerSpanTest,
    ::testing::Values(
        SpanCase{"Exception", mbapHeader(0, 3) + bytes({1, 0x83, 2}), FrameSpan::Status::Complete,
                 9},
        // Some field gateways put junk into the length's high byte: only the low byte counts.
        SpanCase{"JunkHighByte", mbapHeader(0x5A, 3) + bytes({1, 0x83, 2}),
                 FrameSpan::Status::Complete, 9},
        SpanCase{"ProtocolNotModbus", mbapHeader(0, 3, 0x100) + bytes({1, 0x83, 2}),
                 FrameSpan::Status::Bad, 0},
        SpanCase{"LengthTwo", mbapHeader(0, 2) + bytes({1, 3}), FrameSpan::Status::Bad, 0},
        SpanCase{"Part", mbapHeader(0, 7) + bytes({1, 3, 4}), FrameSpan::Status::Incomplete, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// Function 16 finds its byte count at offset 6: 7 + 4 + 2 = 13. Function 23 finds it at offset 10:
// 11 + 2 + 2 = 15, while 0xFC gives 11 + 252 + 2 = 265, over the 256 limit, so Bad. Function 22 is
// 8 fixed bytes plus the CRC, 10 in all.
class RtuRequestSpanTest : public ::testing::TestWithParam<SpanCase> {};
TEST_P(RtuRequestSpanTest, Scans) {
    expectSpan(RtuRequestSpan, GetParam());
}
// Sizes as libmodbus reads an indication: unit, function, the function's fixed bytes, data
// by the byte count, CRC.
INSTANTIATE_TEST_SUITE_P(
    Table, RtuRequestSpanTest,
    ::testing::Values(
        SpanCase{"OneByte", rtuStream({1}), FrameSpan::Status::Incomplete, 0},
        SpanCase{"Read", rtu(3, 8) + rtu(3, 8), FrameSpan::Status::Complete, 8},
        SpanCase{"ReadPart", rtu(3, 8).first(7), FrameSpan::Status::Incomplete, 0},
        SpanCase{"WriteSingle", rtu(6, 8), FrameSpan::Status::Complete, 8},
        SpanCase{"WriteMultipleCountMissing", rtuStream({1, 16, 0, 0, 0, 2}),
                 FrameSpan::Status::Incomplete, 0},
        SpanCase{"WriteMultiple", rtuStream({1, 16, 0, 0, 0, 2, 4, 0, 1, 0, 2, 9, 9}),
                 FrameSpan::Status::Complete, 13},
        SpanCase{"MaskWrite", rtuStream({1, 22, 0, 0, 0, 0, 0, 0, 9, 9}),
                 FrameSpan::Status::Complete, 10},
        SpanCase{"ReadWrite", rtuStream({1, 23, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 5, 9, 9}),
                 FrameSpan::Status::Complete, 15},
        SpanCase{"ReadWritePastMax", rtuStream({1, 23, 0, 0, 0, 1, 0, 0, 0, 0x7E, 0xFC}),
                 FrameSpan::Status::Bad, 0},
        SpanCase{"UnknownFunction", rtuStream({1, 8, 0, 0}), FrameSpan::Status::Complete, 4}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ModbusFrameTest, TransactionIdRoundTrip) {
    // The 16-bit id goes into the header and MbapTransactionId reads it back. The PDU follows
    // unchanged at offset 6.
    const QByteArray f = BuildMbapFrame(kRead, uint16_t(0xA1B2));
    EXPECT_EQ(MbapTransactionId(f), 0xA1B2);
    EXPECT_EQ(f.mid(6), kRead);
}

// ---- requests read off a real socket ----

using Result = ModbusRequestReader::Result;

TEST_F(FrameReadTest, NothingArrivesOrAWakeEndsTheWait) {
    ModbusRequestReader r(ModbusRequestReader::Framing::Tcp);
    QByteArray frame;
    // With nothing sent, a 30 ms wait returns Nothing. After wake(), a read with a 3000 ms wait
    // also returns Nothing.
    EXPECT_EQ(r.read(server(), 30, 1000, frame), Result::Nothing);
    server().wake();
    EXPECT_EQ(r.read(server(), 3000, 1000, frame), Result::Nothing);
}

// Pipelined requests, several in one segment, and one split across segments: each comes out
// whole and in order.
TEST_F(FrameReadTest, TcpRequestsAsTheNetworkDeliversThem) {
    ModbusRequestReader r(ModbusRequestReader::Framing::Tcp);
    QByteArray f[3];
    for (int i = 0; i < 3; ++i) f[i] = BuildMbapFrame(bytes({1, 3, 0, i, 0, 1}), uint16_t(i + 1));
    QByteArray frame;
    // Two frames arrive in one segment, and each call must return exactly one of them.
    peer().write(f[0] + f[1]);
    EXPECT_EQ(r.read(server(), 3000, 1000, frame), Result::Frame);
    EXPECT_EQ(frame, f[0]);
    EXPECT_EQ(r.read(server(), 3000, 1000, frame), Result::Frame);
    EXPECT_EQ(frame, f[1]);
    peer().write(f[0] + f[1] + f[2]);
    for (const QByteArray& want : f) {
        EXPECT_EQ(r.read(server(), 3000, 1000, frame), Result::Frame);
        EXPECT_EQ(frame, want);
    }
    // The frame comes as 5 + 7 bytes, 30 ms apart, and must still come out whole.
    sendLater({f[2].first(5), f[2].mid(5)});
    EXPECT_EQ(r.read(server(), 3000, 3000, frame), Result::Frame);
    EXPECT_EQ(frame, f[2]);
}

TEST_F(FrameReadTest, ARequestThatNeverEndsOrLiesInItsHeader) {
    ModbusRequestReader r(ModbusRequestReader::Framing::Tcp);
    QByteArray frame;
    peer().write(BuildMbapFrame(kRead, uint16_t(1)).first(9));
    // With 9 of 12 bytes and a 50 ms limit, the result is Incomplete.
    EXPECT_EQ(r.read(server(), 3000, 50, frame), Result::Incomplete);
    ModbusRequestReader bad(ModbusRequestReader::Framing::Tcp);
    // A new reader and a new connection pair keep the 9 leftover bytes out of the malformed case.
    pair_ = testnet::connectionPair();
    peer().write(mbapHeader(0, 2) + bytes({1, 3}));
    // A header length of 2, which the span scan calls Bad, makes the reader return Malformed.
    EXPECT_EQ(bad.read(server(), 3000, 1000, frame), Result::Malformed);
}

TEST_F(FrameReadTest, RtuRequestsByFunctionAndCountsAndGarbageIsDiscarded) {
    ModbusRequestReader r(ModbusRequestReader::Framing::Rtu);
    QByteArray frame;
    const QByteArray write = AppendRtuCrc(bytes({1, 16, 0, 0, 0, 2, 4, 0, 1, 0, 2}));
    peer().write(rtu(3, 8) + write);
    EXPECT_EQ(r.read(server(), 3000, 1000, frame), Result::Frame);
    EXPECT_EQ(frame, rtu(3, 8));
    EXPECT_EQ(r.read(server(), 3000, 1000, frame), Result::Frame);
    EXPECT_EQ(frame, write);
    // A frame too long for RTU by its own count: what is on the line goes, the next one is read.
    peer().write(bytes({1, 23, 0, 0, 0, 1, 0, 0, 0, 0x7E, 0xFC, 7, 7}));
    EXPECT_EQ(r.read(server(), 3000, 1000, frame), Result::Malformed);
    // discard clears the rest of the rejected bytes, including the trailing 7, 7, so the next
    // rtu(3, 8) is read from its first byte.
    r.discard(server());
    peer().write(rtu(3, 8));
    EXPECT_EQ(r.read(server(), 3000, 1000, frame), Result::Frame);
    EXPECT_EQ(frame, rtu(3, 8));
}

TEST_F(FrameReadTest, AMasterThatClosedIsReported) {
    ModbusRequestReader r(ModbusRequestReader::Framing::Tcp);
    peer().close();
    QByteArray frame;
    // A closed peer is reported by an exception, not by a Nothing result.
    EXPECT_THROW(r.read(server(), 3000, 1000, frame), platform::ConnectionClosed);
}

}  // namespace
