/*
 * Computes the Modbus CRC-16 and handles the two framings seen on the sockets: Modbus TCP with its
 * MBAP header, and RTU over TCP, which is a payload plus its CRC. The span functions tell a stream
 * reader how many bytes the first frame takes, that more bytes are needed, or that the bytes
 * cannot start a frame. The parse functions check one whole buffer and strip its header or CRC.
 * The builders go the other way, adding an MBAP header or a CRC, and mark a refused request by
 * setting the function code's top bit.
 */
#include "link/modbusframe.h"

// Reflected CRC: each byte is XORed into the low byte, then shifted right eight times, XORing
// 0xA001 whenever the bit shifted out was 1.
uint16_t ModbusCrc16Value(QByteArrayView bytes) {
    uint16_t crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= uint8_t(c);
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

QByteArray ModbusCrc16(QByteArrayView bytes) {
    const uint16_t crc = ModbusCrc16Value(bytes);
    QByteArray out(2, Qt::Uninitialized);
    out[0] = char(crc & 0xFF);
    out[1] = char(crc >> 8);
    return out;
}

QByteArray ModbusCrc16(const QString& text) {
    return ModbusCrc16(text.toLatin1());
}

int ParseMbapBuffer(const QByteArray& buffer, QByteArray& payload) {
    // A buffer too short to hold the length byte cannot be consistent.
    if (buffer.size() < 6 || buffer.size() != uint8_t(buffer[5]) + 6) return -2;
    // A consistent buffer of 6 to 8 bytes is too short for a request and throws instead of
    // returning -2.
    if (buffer.size() < 9) throw FrameError("Modbus TCP DataSize error");
    payload = buffer.mid(6);
    return int(buffer.size());
}

int ParseRtuBuffer(const QByteArray& buffer, QByteArray& payload) {
    // Accepts 8 to 256 bytes, and the payload drops the two trailing CRC bytes.
    if (buffer.size() <= 7 || buffer.size() > 256 || !RtuCrcOk(buffer)) return -2;
    payload = buffer.first(buffer.size() - 2);
    return int(buffer.size());
}

namespace {
constexpr qsizetype kMbapHeader = 6;  // before the unit identifier
constexpr qsizetype kMaxRtuFrame = 256;

FrameSpan MbapSpan(QByteArrayView stream, bool lowByteOnly) {
    if (stream.size() < kMbapHeader) return {};
    // Bytes 2 and 3 are the protocol id, which is 0 for Modbus.
    if (stream[2] != 0 || stream[3] != 0) return {FrameSpan::Status::Bad};  // not Modbus
    const int length =
        lowByteOnly ? uint8_t(stream[5]) : (uint8_t(stream[4]) << 8) | uint8_t(stream[5]);
    // The length counts the unit id and the PDU: at least unit, function and one byte, and at most
    // 254, so total stays within 260. For example, a length of 6 gives a 12-byte frame.
    if (length < 3 || length > kMaxModbusFrame - kMbapHeader) return {FrameSpan::Status::Bad};
    const qsizetype total = kMbapHeader + length;
    if (stream.size() < total) return {};
    return {FrameSpan::Status::Complete, total};
}
}  // namespace

FrameSpan MbapRequestSpan(QByteArrayView stream) {
    return MbapSpan(stream, false);
}

FrameSpan MbapAnswerSpan(QByteArrayView stream) {
    return MbapSpan(stream, true);
}

FrameSpan RtuRequestSpan(QByteArrayView stream) {
    if (stream.size() < 2) return {};
    const uint8_t fc = uint8_t(stream[1]);
    // Bytes after the function code before any data (libmodbus's "meta" length), and the
    // offset of the byte count that gives the data's length.
    qsizetype meta = 0, countAt = -1;
    // Function codes up to 6 carry 4 bytes after the code, an address and a quantity or value.
    if (fc <= 6) {
        meta = 4;
    } else if (fc == 15 || fc == 16) {
        meta = 5;
        countAt = 6;
    } else if (fc == 22) {
        meta = 6;
    } else if (fc == 23) {
        meta = 9;
        countAt = 10;
    }
    // Address and function, the meta bytes, then the 2 CRC bytes. Function 16 with byte count 4 at
    // offset 6 gives 2+5+2+4 = 13 bytes, while an unknown code gives 4.
    qsizetype total = 2 + meta + 2;
    if (countAt >= 0) {
        // The byte count has not arrived yet, so the size cannot be known.
        if (stream.size() <= countAt) return {};
        total += uint8_t(stream[countAt]);
    }
    if (total > kMaxRtuFrame) return {FrameSpan::Status::Bad};
    if (stream.size() < total) return {};
    return {FrameSpan::Status::Complete, total};
}

uint16_t MbapTransactionId(QByteArrayView frame) {
    return frame.size() < 2 ? 0 : uint16_t((uint8_t(frame[0]) << 8) | uint8_t(frame[1]));
}

QByteArray BuildMbapFailureFrame(QByteArrayView request) {
    QByteArray out = request.toByteArray();
    // Byte 7 is the function code, after the 6 header bytes and the unit id; a shorter request is
    // returned unchanged.
    if (out.size() > 7) out[7] = char(uint8_t(out[7]) | 0x80);
    return out;
}

QByteArray BuildRtuFailureFrame(QByteArrayView payload) {
    QByteArray out = payload.toByteArray();
    if (out.size() > 1) out[1] = char(uint8_t(out[1]) | 0x80);
    return AppendRtuCrc(out);
}

bool RtuCrcOk(QByteArrayView frame) {
    // The accepted function codes are exactly those FunctionCodeClass knows.
    if (frame.size() < 4 || FunctionCodeClass(frame) == FunctionClass::Other) return false;
    const QByteArray crc = ModbusCrc16(frame.first(frame.size() - 2));
    return frame.last(2) == QByteArrayView(crc);
}

QByteArray BuildMbapFrame(QByteArrayView payload, uint8_t trans0, uint8_t trans1) {
    QByteArray out;
    out.reserve(6 + payload.size());
    // Three zero bytes: the protocol id and the length's high byte. The length field then carries
    // only payload.size() & 0xFF.
    out.append(char(trans0)).append(char(trans1)).append(3, '\0');
    out.append(char(payload.size() & 0xFF));
    out.append(payload);
    return out;
}

QByteArray AppendRtuCrc(QByteArrayView payload) {
    QByteArray out = payload.toByteArray();
    // The CRC is appended low byte first.
    out.append(ModbusCrc16(payload));
    return out;
}

FunctionClass FunctionCodeClass(QByteArrayView payload) {
    if (payload.size() < 2) return FunctionClass::Other;
    switch (uint8_t(payload[1])) {
        case 1:
        case 2:
        case 3:
        case 4:
            return FunctionClass::Read;
        case 5:
        case 6:
        case 15:
        case 16:
        case 22:
        case 23:
            return FunctionClass::Write;
        default:
            return FunctionClass::Other;
    }
}
