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

// How much of a byte stream its first frame takes. Frames are found by their own length
// (the MBAP header's length field, an RTU request's function code and counts), never as
// "whatever is buffered": a peer may send several at once or one in pieces.
struct FrameSpan {
    enum class Status { Incomplete, Complete, Bad };
    Status status = Status::Incomplete;
    qsizetype length = 0;  // bytes of the first frame when Complete
};
// Longest Modbus frame of either framing: MBAP header + unit + 253-byte PDU.
constexpr qsizetype kMaxModbusFrame = 260;
// A master's Modbus TCP request: protocol id 0 and a length field of 3..254.
FrameSpan MbapRequestSpan(QByteArrayView stream);
// A device's Modbus TCP answer: protocol id 0 and a length of at least 3, of which only the
// low byte counts (some field gateways put junk into the high byte).
FrameSpan MbapAnswerSpan(QByteArrayView stream);
// A master's RTU request, sized by its function code and byte counts as libmodbus reads an
// indication (unknown functions take no bytes after the code), CRC included. Bad only when
// that size passes the longest RTU frame (256 bytes); the CRC is ParseRtuBuffer's to check.
FrameSpan RtuRequestSpan(QByteArrayView stream);
// The MBAP header's transaction id.
uint16_t MbapTransactionId(QByteArrayView frame);

bool RtuCrcOk(QByteArrayView frame);
QByteArray BuildMbapFrame(QByteArrayView payload, uint8_t trans0, uint8_t trans1);
inline QByteArray BuildMbapFrame(QByteArrayView payload, uint16_t transactionId) {
    return BuildMbapFrame(payload, uint8_t(transactionId >> 8), uint8_t(transactionId));
}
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
