// A device's answer against the request it was polled with, as the gateway matches them:
// the first byte is the request's length, then the request, then the answer. Checked: an
// answer taken for a request carries its unit and function and a data length the request
// asked for; what a master read may enter the poll list only in the shape a device can
// answer.
#include <algorithm>
#include <cstdint>

#include "fuzzcheck.h"
#include "link/modbuspdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t n = std::min<size_t>(data[0], size - 1);
    const QByteArray request(reinterpret_cast<const char*>(data + 1), qsizetype(n));
    const QByteArray answer(reinterpret_cast<const char*>(data + 1 + n), qsizetype(size - 1 - n));

    const uint8_t error = ModbusReadRequestError(request);
    if (error == 0) {
        FUZZ_CHECK(request.size() == 6);
        const uint8_t fc = uint8_t(request[1]);
        const int address = (uint8_t(request[2]) << 8) | uint8_t(request[3]);
        const int quantity = (uint8_t(request[4]) << 8) | uint8_t(request[5]);
        FUZZ_CHECK(fc >= 1 && fc <= 4);
        FUZZ_CHECK(quantity >= 1 && quantity <= (fc <= 2 ? 2000 : 125));
        FUZZ_CHECK(address + quantity <= 65536);
    } else {
        FUZZ_CHECK(error == MbExIllegalFunction || error == MbExIllegalAddress ||
                   error == MbExIllegalValue);
        const QByteArray refusal = ModbusExceptionPayload(request, error);
        FUZZ_CHECK(refusal.size() == 3 && uint8_t(refusal[1]) >= 0x80 &&
                   uint8_t(refusal[2]) == error);
    }

    if (!ModbusAnswerFits(request, answer)) return 0;
    FUZZ_CHECK(request.size() >= 2 && answer.size() >= 2);
    FUZZ_CHECK(answer[0] == request[0]);
    FUZZ_CHECK((uint8_t(answer[1]) & 0x7F) == uint8_t(request[1]));
    if (uint8_t(answer[1]) & 0x80) {
        FUZZ_CHECK(answer.size() == 3);
        return 0;
    }
    // A read that may be learnt has exactly one answer length.
    if (error == 0) {
        const int quantity = (uint8_t(request[4]) << 8) | uint8_t(request[5]);
        const int bytes = uint8_t(request[1]) <= 2 ? (quantity + 7) / 8 : 2 * quantity;
        FUZZ_CHECK(answer.size() == 3 + bytes && uint8_t(answer[2]) == bytes);
    }
    return 0;
}
