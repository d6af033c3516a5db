#pragma once
// Shape rules of Modbus requests and answers (payload = unit identifier + PDU), as a
// standard Modbus server and a careful master apply them. Pure functions.

#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>

// Modbus exception codes the gateway answers with itself.
enum : uint8_t {
    MbExIllegalFunction = 0x01,
    MbExIllegalAddress = 0x02,
    MbExIllegalValue = 0x03,
    MbExServerBusy = 0x06,
};

// 0 when the payload is a well-formed read (function 1-4, 6 bytes, quantity 1-2000 coils or
// 1-125 registers, address + quantity within 65536); otherwise the exception code a
// standard server answers with: 01 another function, 03 a wrong length or quantity, 02 a
// range past the last address.
uint8_t ModbusReadRequestError(QByteArrayView payload);

// True when answer can be the device's answer to request: same unit identifier, and either
// an exception answer of the request's function or a normal answer whose shape fits it
// (byte count 2 x quantity for 3/4 and for the read part of 23, ceil(quantity / 8) for 1/2,
// the echo for 5/6/22, address and quantity for 15/16).
bool ModbusAnswerFits(QByteArrayView request, QByteArrayView answer);

// The exception answer {unit, function | 0x80, code} to a request payload.
QByteArray ModbusExceptionPayload(QByteArrayView request, uint8_t code);
