// A byte stream as the gateway's readers cut it into Modbus frames: the first byte picks the
// framing (0: a master's Modbus TCP requests, 1: a device's Modbus TCP answers, 2: a master's
// RTU requests), the rest is what arrived. Checked for every frame found one after the other:
// its length is within the framing's bounds and the stream; it is decided by its own bytes
// (the frame alone is complete, one byte less is not); a Modbus TCP frame parses to its payload.
#include <cstdint>

#include "fuzzcheck.h"
#include "link/iotframe.h"
#include "link/modbusframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FrameSpan (*const scanners[])(QByteArrayView) = {MbapRequestSpan, MbapAnswerSpan,
                                                     RtuRequestSpan};
    const uint8_t kind = data[0] % 3;
    const auto scan = scanners[kind];
    QByteArrayView stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    for (;;) {
        const FrameSpan span = scan(stream);
        if (span.status != FrameSpan::Status::Complete) break;
        const qsizetype n = span.length;
        FUZZ_CHECK(n <= stream.size());
        FUZZ_CHECK(n >= (kind == 2 ? 4 : 9) && n <= (kind == 2 ? 256 : kMaxModbusFrame));
        const FrameSpan alone = scan(stream.first(n));
        FUZZ_CHECK(alone.status == FrameSpan::Status::Complete && alone.length == n);
        FUZZ_CHECK(scan(stream.first(n - 1)).status == FrameSpan::Status::Incomplete);
        if (kind != 2) {
            FUZZ_CHECK(stream[2] == 0 && stream[3] == 0);
            QByteArray frame = stream.first(n).toByteArray();
            frame[4] = 0;  // the answer's high length byte is junk to the gateway
            QByteArray payload;
            FUZZ_CHECK(ParseMbapBuffer(frame, payload) == n && payload == frame.mid(6));
            FUZZ_CHECK(MbapTransactionId(frame) == ((uint8_t(frame[0]) << 8) | uint8_t(frame[1])));
        }
        stream = stream.sliced(n);
    }
    return 0;
}
