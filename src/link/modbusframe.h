#pragma once
// Modbus TCP and Modbus RTU-over-TCP frames on a gateway's sockets, and the Modbus CRC-16.
//
// A Modbus "payload" is the unit identifier followed by the PDU: the bytes after the
// MBAP header, or an RTU frame without its CRC.

#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "link/connectionend.h"

namespace platform {
class TcpConnection;
}

// Modbus CRC-16 (poly 0xA001, init 0xFFFF), two bytes, low byte first.
QByteArray ModbusCrc16(QByteArrayView bytes);
inline QByteArray ModbusCrc16(const QByteArray& bytes) {
    return ModbusCrc16(QByteArrayView(bytes));
}
// Same over text of single-byte characters.
QByteArray ModbusCrc16(const QString& text);
uint16_t ModbusCrc16Value(QByteArrayView bytes);

// Pure parts of the two buffer readers: a whole buffer in, the payload out.
// Result: byte count, or -2 when malformed. The MBAP check throws for a
// consistent frame shorter than 9 bytes.
int ParseMbapBuffer(const QByteArray& buffer, QByteArray& payload);
int ParseRtuBuffer(const QByteArray& buffer, QByteArray& payload);

// Waits up to timeoutMs (0 = no limit) for data or a wake, takes every buffered byte as one
// frame. -1 nothing came (or woken), -2 malformed (discarded), else the byte count.
int ReadMbapFrame(platform::TcpConnection& conn, QByteArray& payload, QByteArray& frame,
                  int timeoutMs);
int ReadRtuFrame(platform::TcpConnection& conn, QByteArray& payload, QByteArray& frame,
                 int timeoutMs);

bool RtuCrcOk(QByteArrayView frame);
QByteArray BuildMbapFrame(QByteArrayView payload, uint8_t trans0, uint8_t trans1);
QByteArray AppendRtuCrc(QByteArrayView payload);
// A master's refused request: the Modbus TCP frame unchanged but for the function code's
// top bit (request holds at least 8 bytes), or the RTU payload so marked with a new CRC
// (payload holds at least 2 bytes).
QByteArray BuildMbapFailureFrame(QByteArrayView request);
QByteArray BuildRtuFailureFrame(QByteArrayView payload);
// What a request's function code (payload byte 1) asks for. The values are those the
// gateway has always used for the classes.
enum class FunctionClass : uint8_t { Read = 0, Write = 1, Other = 255 };
FunctionClass FunctionCodeClass(QByteArrayView payload);
