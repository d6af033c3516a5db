#include "link/modbusframe.h"

#include <gtest/gtest.h>

#include "linktest.h"

namespace {

using linktest::bytes;
using linktest::FrameReadTest;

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
        } catch (const FrameError& e) {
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
                         [](const auto& param) { return std::string(param.param.name); });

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
    [](const auto& param) { return std::string(param.param.name); });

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
    constexpr FunctionClass R = FunctionClass::Read, W = FunctionClass::Write,
                            O = FunctionClass::Other;
    const std::pair<int, FunctionClass> table[] = {
        {1, R},  {2, R},  {3, R}, {4, R}, {5, W}, {6, W},  {15, W},   {16, W},
        {22, W}, {23, W}, {0, O}, {7, O}, {8, O}, {17, O}, {0x83, O},
    };
    for (auto [fc, cls] : table) EXPECT_EQ(FunctionCodeClass(bytes({1, fc})), cls) << fc;
    EXPECT_EQ(FunctionCodeClass(bytes({1})), FunctionClass::Other);
}

// ---- reads over a real socket ----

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
    EXPECT_THROW(ReadMbapFrame(server(), payload, frame, 3000), FrameError);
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

}  // namespace
