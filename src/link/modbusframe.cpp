#include "link/modbusframe.h"

#include "platform/net/tcpconnection.h"

namespace {
// Bytes one Modbus frame read takes at most; a valid frame is far smaller.
constexpr qsizetype kMaxModbusBuffer = 1024;
}  // namespace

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
    if (buffer.size() < 9) throw FrameError("Modbus TCP DataSize error");
    payload = buffer.mid(6);
    return int(buffer.size());
}

int ParseRtuBuffer(const QByteArray& buffer, QByteArray& payload) {
    if (buffer.size() <= 7 || buffer.size() > 256 || !RtuCrcOk(buffer)) return -2;
    payload = buffer.first(buffer.size() - 2);
    return int(buffer.size());
}

int ReadMbapFrame(platform::TcpConnection& conn, QByteArray& payload, QByteArray& frame,
                  int timeoutMs) {
    const QByteArray buffer = conn.waitAndTakeAll(timeoutMs, kMaxModbusBuffer);
    if (buffer.isEmpty()) return -1;
    const int r = ParseMbapBuffer(buffer, payload);
    if (r == -2) {
        conn.discardInput();
        return -2;
    }
    frame = buffer;
    return r;
}

int ReadRtuFrame(platform::TcpConnection& conn, QByteArray& payload, QByteArray& frame,
                 int timeoutMs) {
    const QByteArray buffer = conn.waitAndTakeAll(timeoutMs, kMaxModbusBuffer);
    if (buffer.isEmpty()) return -1;
    const int r = ParseRtuBuffer(buffer, payload);
    if (r == -2) {
        conn.discardInput();
        return -2;
    }
    frame = buffer;
    return r;
}

QByteArray BuildMbapFailureFrame(QByteArrayView request) {
    QByteArray out = request.toByteArray();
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
    out.append(char(trans0)).append(char(trans1)).append(3, '\0');
    out.append(char(payload.size() & 0xFF));
    out.append(payload);
    return out;
}

QByteArray AppendRtuCrc(QByteArrayView payload) {
    QByteArray out = payload.toByteArray();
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
