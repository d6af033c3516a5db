// Which master reads the gateway learns, and which device answers belong to a request.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/modbuspdu.h"

namespace {

// Turns hex text into raw PDU bytes: a unit byte, the function code, then its fields, so
// "01030000000A" is unit 1, function 3, address 0, quantity 10.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// One table row: the gtest name suffix, the hex payload, and the exception code
// ModbusReadRequestError should give, where 0 means the read is accepted.
struct ReadCase {
    const char* name;
    const char* payload;
    uint8_t error;
};

class ReadRequests : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRequests, OnlyWellFormedReadsAreLearnt) {
    EXPECT_EQ(ModbusReadRequestError(hex(GetParam().payload)), GetParam().error);
}

// Quantity limits are 125 registers and 2000 bits, and every addressed item must lie in 0..65535:
// "0104FF83007D" covers 0xFF83..0xFFFF and passes, "0103FF850002" covers 0xFF85..0xFF86 and
// passes, while "0103FFFF0002" would need 0x10000 and gets the address code. A payload other than
// six bytes gets the value code. Functions other than 1 to 4 get the function code, and so does
// "01", which has no function byte.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadRequests,
    ::testing::Values(ReadCase{"holding_10", "01030000000A", 0},
                      ReadCase{"input_125", "0104FF83007D", 0},  // ends at 65535
                      ReadCase{"coils_2000", "0101000007D0", 0},
                      ReadCase{"discrete_1_at_top", "0102FFFF0001", 0},
                      ReadCase{"registers_126", "01030000007E", MbExIllegalValue},
                      ReadCase{"coils_2001", "0101000007D1", MbExIllegalValue},
                      ReadCase{"quantity_0", "010300000000", MbExIllegalValue},
                      ReadCase{"quantity_ffff", "01030000FFFF", MbExIllegalValue},
                      ReadCase{"short", "0103000000", MbExIllegalValue},
                      ReadCase{"trailing_byte", "01030000000A00", MbExIllegalValue},
                      ReadCase{"past_last_register", "0103FF850002", 0},
                      ReadCase{"past_65536", "0103FFFF0002", MbExIllegalAddress},
                      ReadCase{"coils_past_65536", "0101FFF00011", MbExIllegalAddress},
                      ReadCase{"write_single", "010600010003", MbExIllegalFunction},
                      ReadCase{"diagnostics", "010800000000", MbExIllegalFunction},
                      ReadCase{"exception_code", "018300000001", MbExIllegalFunction},
                      ReadCase{"unit_only", "01", MbExIllegalFunction}),
    [](const auto& param) { return std::string(param.param.name); });

// One table row: request and answer in hex, and whether ModbusAnswerFits should accept that answer
// for that request.
struct AnswerCase {
    const char* name;
    const char* request;
    const char* answer;
    bool fits;
};

// 250 data bytes for 2000 inputs.
const std::string kDiscrete2000Text = "0102FA" + std::string(500, '0');
// Points into a string that lives for the whole program, so the row's pointer stays valid; the
// byte count FA is 250, which is ceil(2000 / 8).
const char* const kDiscrete2000 = kDiscrete2000Text.c_str();

class DeviceAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DeviceAnswers, AnAnswerBelongsToItsRequest) {
    EXPECT_EQ(ModbusAnswerFits(hex(GetParam().request), hex(GetParam().answer)), GetParam().fits);
}

// A read answer must repeat unit and function and carry a byte count that matches both the bytes
// that follow and the request's quantity: two registers need 04 and four bytes, nine coils need
// ceil(9/8) = 2 bytes. An exception answer is exactly three bytes, with the request's function
// plus its high bit (0x83 for 0x03). Single writes must echo the whole request, multiple writes
// its first six bytes. Function 0x17 is sized by its read quantity of 2 registers, so 4 bytes.
// Function 0x08 does not fit even when echoed.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceAnswers,
    ::testing::Values(
        AnswerCase{"registers", "010300000002", "010304000A000B", true},
        AnswerCase{"registers_other_quantity", "010300000002", "0103020001", false},
        AnswerCase{"registers_count_lies", "010300000002", "010302000A000B", false},
        AnswerCase{"registers_other_unit", "010300000002", "020304000A000B", false},
        AnswerCase{"registers_other_function", "010300000002", "010404000A000B", false},
        AnswerCase{"input_registers", "010400100001", "01040200FF", true},
        AnswerCase{"exception", "010300000002", "018302", true},
        AnswerCase{"exception_too_long", "010300000002", "01830200", false},
        AnswerCase{"exception_of_other_function", "010300000002", "018402", false},
        AnswerCase{"coils_9", "010100000009", "0101020301", true},
        AnswerCase{"coils_8", "010100000008", "01010103", true},
        AnswerCase{"coils_9_one_byte", "010100000009", "01010103", false},
        AnswerCase{"discrete_2000", "0102000007D0", kDiscrete2000, true},
        AnswerCase{"write_single_echo", "010600050007", "010600050007", true},
        AnswerCase{"write_single_other_value", "010600050007", "010600050008", false},
        AnswerCase{"write_coil_echo", "01050003FF00", "01050003FF00", true},
        AnswerCase{"write_multiple", "0110000A0002040001000200", "0110000A0002", true},
        AnswerCase{"write_multiple_other_address", "0110000A0002040001000200", "0110000B0002",
                   false},
        AnswerCase{"write_coils", "010F00000003010500", "010F00000003", true},
        AnswerCase{"mask_write_echo", "011600040F0F00F0", "011600040F0F00F0", true},
        AnswerCase{"read_write_multiple", "01170000000200100001020007", "0117020001", false},
        AnswerCase{"read_write_multiple_ok", "01170000000200100001020007", "01170400010002", true},
        AnswerCase{"empty", "010300000001", "", false},
        AnswerCase{"unit_only", "010300000001", "01", false},
        AnswerCase{"unknown_function", "010800000000", "010800000000", false}),
    [](const auto& param) { return std::string(param.param.name); });

// Keeps the request's unit byte, sets the high bit of its function code and appends the code, so
// 0x03 becomes 0x83 followed by 03; two request bytes are enough.
TEST(ModbusException, CarriesUnitFunctionAndCode) {
    EXPECT_EQ(ModbusExceptionPayload(hex("07030000007E"), MbExIllegalValue), hex("078303"));
    EXPECT_EQ(ModbusExceptionPayload(hex("0108"), MbExIllegalFunction), hex("018801"));
    EXPECT_EQ(ModbusExceptionPayload(hex("0504000A0001"), MbExServerBusy), hex("058406"));
}

}  // namespace
