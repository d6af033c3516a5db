#pragma once
// One Modbus request and its answer on a served device connection: the socket side of the
// poll pass and of write forwarding.

#include <chrono>

#include <QByteArray>

namespace platform {
class TcpConnection;
}

// A request that a device did not answer in time: its answer may still come until `until`.
struct LateAnswer {
    QByteArray request;  // empty: none pending
    std::chrono::steady_clock::time_point until{};
};

// How an exchange with a device ended.
enum class ExchangeStatus {
    Answered,   // an answer that fits the request
    NoAnswer,   // nothing that fits in time
    Malformed,  // bytes that are not Modbus TCP frames (the rest of the input is discarded)
};

struct ExchangeResult {
    ExchangeStatus status = ExchangeStatus::NoAnswer;
    int length = 0;  // bytes of the answer frame when Answered
    bool answered() const { return status == ExchangeStatus::Answered; }
};

// One request and its answer on a device connection, as the poll pass and write forwarding
// send them: the request framed as Modbus TCP with transaction id 0; the answer is the
// first frame within tmo ms whose shape fits the request (ModbusAnswerFits), frames that
// do not fit are skipped. When none came in time, the device may still answer, and that
// answer must not pass for a later request's: without `late`, up to tmo ms more are spent
// waiting for it now and it is dropped; with `late`, the request is remembered there, and
// a later request that such an answer would fit (same unit, function and answer length)
// first waits out the rest of those tmo ms, dropping what comes; other requests go at once
// and skip it by its shape. The caller holds the device's Lock (which guards `late`).
ExchangeResult ExchangeWithDevice(platform::TcpConnection& conn, const QByteArray& request,
                                  QByteArray& answer, int tmo, LateAnswer* late = nullptr);
