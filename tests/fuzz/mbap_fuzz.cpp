// Modbus TCP frames as the master servers parse a request cut from the stream.
#include <cstdint>

#include "fuzzcheck.h"
#include "link/iotframe.h"
#include "link/modbusframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool consistent = buffer.size() >= 6 && buffer.size() == uint8_t(buffer[5]) + 6;
    const QByteArray untouched("untouched");
    QByteArray payload = untouched;
    int r = 0;
    try {
        r = ParseMbapBuffer(buffer, payload);
    } catch (const FrameError&) {
        FUZZ_CHECK(consistent && buffer.size() < 9);
        FUZZ_CHECK(payload == untouched);
        return 0;
    }
    if (r == -2) {
        FUZZ_CHECK(!consistent);
        FUZZ_CHECK(payload == untouched);
        return 0;
    }
    FUZZ_CHECK(consistent && r == buffer.size() && r >= 9 && r <= 261);
    FUZZ_CHECK(payload == buffer.mid(6));
    FunctionCodeClass(payload);
    // With protocol id 0 the frame is rebuilt byte for byte from its payload.
    if (buffer[2] == 0 && buffer[3] == 0 && buffer[4] == 0)
        FUZZ_CHECK(BuildMbapFrame(payload, uint8_t(buffer[0]), uint8_t(buffer[1])) == buffer);
    return 0;
}
