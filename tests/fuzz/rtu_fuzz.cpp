// Modbus RTU frames as the RTU master server parses a request cut from the stream, and RTU frames
// built from a payload.
#include <cstdint>

#include "fuzzcheck.h"
#include "link/modbusframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray untouched("untouched");
    QByteArray payload = untouched;
    const int r = ParseRtuBuffer(buffer, payload);
    if (r == -2) {
        FUZZ_CHECK(payload == untouched);
    } else {
        FUZZ_CHECK(r == buffer.size() && r >= 8 && r <= 256);
        FUZZ_CHECK(RtuCrcOk(buffer));
        FUZZ_CHECK(FunctionCodeClass(payload) != FunctionClass::Other);
        FUZZ_CHECK(AppendRtuCrc(payload) == buffer);
    }

    // The input as a payload: its frame is accepted exactly when size and function fit.
    const QByteArray frame = AppendRtuCrc(buffer);
    FUZZ_CHECK(frame.size() == buffer.size() + 2 &&
               RtuCrcOk(frame) == (FunctionCodeClass(buffer) != FunctionClass::Other));
    QByteArray back;
    const bool fits = buffer.size() >= 6 && buffer.size() <= 254 &&
                      FunctionCodeClass(buffer) != FunctionClass::Other;
    FUZZ_CHECK((ParseRtuBuffer(frame, back) > 0) == fits);
    if (fits) FUZZ_CHECK(back == buffer);
    return 0;
}
