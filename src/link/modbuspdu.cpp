/*
 * Checks Modbus request and answer payloads by their shape alone, reading 16-bit fields big-endian
 * through Word. ModbusReadRequestError vets a read request, and ModbusAnswerFits matches a
 * device's answer against the request it should answer. ModbusExceptionPayload builds the
 * three-byte exception answer.
 */
#include "link/modbuspdu.h"

namespace {
// Unchecked index: every caller tests the size before the byte is read.
uint8_t ByteAt(QByteArrayView b, qsizetype i) {
    return uint8_t(b[i]);
}
int Word(QByteArrayView b, qsizetype i) {
    return (ByteAt(b, i) << 8) | ByteAt(b, i + 1);
}
// A normal answer carrying `count` data bytes after its byte count.
bool CountedAnswer(QByteArrayView answer, int count) {
    // A count of at most 252 fits one byte. Ten coils, for example, need (10+7)/8 = 2 data bytes,
    // which gives a 5-byte answer whose byte 2 is 2.
    return count <= 252 && answer.size() == 3 + count && ByteAt(answer, 2) == count;
}
}  // namespace

uint8_t ModbusReadRequestError(QByteArrayView payload) {
    if (payload.size() < 2) return MbExIllegalFunction;
    const uint8_t fc = ByteAt(payload, 1);
    if (fc < 1 || fc > 4) return MbExIllegalFunction;
    if (payload.size() != 6) return MbExIllegalValue;
    const int address = Word(payload, 2);
    const int quantity = Word(payload, 4);
    const int maxQuantity = fc <= 2 ? 2000 : 125;
    if (quantity < 1 || quantity > maxQuantity) return MbExIllegalValue;
    // Address 65535 with quantity 2 reaches 65537, which gives an illegal address.
    if (address + quantity > 65536) return MbExIllegalAddress;
    return 0;
}

bool ModbusAnswerFits(QByteArrayView request, QByteArrayView answer) {
    if (request.size() < 2 || answer.size() < 2) return false;
    if (answer[0] != request[0]) return false;
    const uint8_t fc = ByteAt(request, 1);
    // An exception answer to this function is exactly unit, fc | 0x80 and a code.
    if (fc < 0x80 && ByteAt(answer, 1) == (fc | 0x80)) return answer.size() == 3;
    if (ByteAt(answer, 1) != fc) return false;
    switch (fc) {
        case 1:
        case 2:
            return request.size() == 6 && CountedAnswer(answer, (Word(request, 4) + 7) / 8);
        case 3:
        case 4:
            return request.size() == 6 && CountedAnswer(answer, 2 * Word(request, 4));
        case 5:
        case 6:
            return request.size() == 6 && answer == request;
        case 15:
        case 16:
            // A 15/16 answer echoes the address and quantity: answer bytes 2..5 equal request
            // bytes 2..5.
            return request.size() >= 6 && answer.size() == 6 &&
                   answer.sliced(2) == request.sliced(2, 4);
        case 22:
            return request.size() == 8 && answer == request;
        case 23:
            return request.size() >= 6 && CountedAnswer(answer, 2 * Word(request, 4));
        default:
            return false;
    }
}

QByteArray ModbusExceptionPayload(QByteArrayView request, uint8_t code) {
    QByteArray out(3, '\0');
    out[0] = request.isEmpty() ? '\0' : request[0];
    out[1] = char((request.size() > 1 ? ByteAt(request, 1) : 0) | 0x80);
    out[2] = char(code);
    return out;
}
