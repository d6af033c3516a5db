// A master's request as the gateway's master servers take it: the first byte picks the
// framing (even: Modbus TCP, odd: RTU over TCP), the rest is what arrived on the socket.
// Checked: the parse, the class of the function code, and the frames the server answers
// with (an answer carries the master's transaction id; a refusal marks the function code
// and, for RTU, carries a valid CRC).
#include <cstdint>

#include "fuzzcheck.h"
#include "link/iotframe.h"
#include "link/modbusframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool rtu = (data[0] & 1) != 0;
    const QByteArray buffer(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QByteArray payload;
    int r = 0;
    try {
        r = rtu ? ParseRtuBuffer(buffer, payload) : ParseMbapBuffer(buffer, payload);
    } catch (const FrameError&) {
        FUZZ_CHECK(!rtu);
        return 0;
    }
    if (r < 0) return 0;
    FUZZ_CHECK(r == buffer.size() && payload.size() >= 2);
    const FunctionClass cls = FunctionCodeClass(payload);
    FUZZ_CHECK(cls == FunctionClass::Read || cls == FunctionClass::Write ||
               cls == FunctionClass::Other);
    if (rtu) {
        const QByteArray refusal = BuildRtuFailureFrame(payload);
        FUZZ_CHECK(refusal.size() == payload.size() + 2);
        FUZZ_CHECK(uint8_t(refusal[1]) == (uint8_t(payload[1]) | 0x80));
        FUZZ_CHECK(refusal.last(2) == ModbusCrc16(refusal.first(refusal.size() - 2)));
        FUZZ_CHECK(AppendRtuCrc(payload) == buffer);
    } else {
        const QByteArray refusal = BuildMbapFailureFrame(buffer);
        FUZZ_CHECK(refusal.size() == buffer.size());
        FUZZ_CHECK(uint8_t(refusal[7]) == (uint8_t(buffer[7]) | 0x80));
        FUZZ_CHECK(refusal.first(7) == buffer.first(7) && refusal.mid(8) == buffer.mid(8));
        const QByteArray answer = BuildMbapFrame(payload, uint8_t(buffer[0]), uint8_t(buffer[1]));
        FUZZ_CHECK(answer.first(2) == buffer.first(2) && answer.mid(6) == payload);
    }
    return 0;
}
