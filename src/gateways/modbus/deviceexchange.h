#pragma once
// Requests and answers on a served device connection: the socket side of the poll pass and
// of write forwarding.
//
// Each request carries its own transaction id. An answer is a request's only when it proves
// it: a device that echoes ids (every standard Modbus TCP server) is matched by id, and an
// answer with another id is dropped. A device that answers every request with id 0 is matched
// by unit and function, and an answer is taken only while no other request of that unit and
// function is unanswered on the connection: after a time-out nothing of the same unit and
// function goes out until the late answer came and was dropped or the device was quiet long
// enough, and an answer that could be either the late one or the current one, or that fits
// no request at all, cannot be attributed - the connection must be closed.

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include <QByteArray>

#include "link/modbusframe.h"

namespace platform {
class TcpConnection;
}

// How an exchange with a device ended.
enum class ExchangeStatus {
    Answered,        // the answer to this request
    NoAnswer,        // none in time
    Malformed,       // bytes that are not Modbus TCP frames
    Unattributable,  // an answer that fits no open request: the device's answers cannot be
                     // told apart any more
};

struct ExchangeResult {
    ExchangeStatus status = ExchangeStatus::NoAnswer;
    int length = 0;  // bytes of the answer frame when Answered
    bool answered() const { return status == ExchangeStatus::Answered; }
    // The connection must close: what the device sends next could not be trusted.
    bool broken() const {
        return status == ExchangeStatus::Malformed || status == ExchangeStatus::Unattributable;
    }
};

// What a device connection was seen to do with transaction ids.
enum class TransactionIds {
    Unknown,   // no answer yet
    Echoed,    // answers carry the request's id
    ZeroOnly,  // answers carry id 0
};

// The exchanges of one device connection. Not thread-safe: the device's Lock guards it.
class DeviceExchange {
  public:
    using Clock = std::chrono::steady_clock;

    // Sends the request and reads its answer within tmo ms (0 = no limit).
    ExchangeResult exchange(platform::TcpConnection& conn, const QByteArray& request,
                            QByteArray& answer, int tmo);
    // Takes what the device sent while nothing was asked: late answers, which are dropped.
    // NoAnswer when all was fine, else why the connection must close.
    ExchangeStatus absorb(platform::TcpConnection& conn);

    TransactionIds ids() const { return ids_; }
    // Requests that timed out and whose answers may still come (devices answering id 0).
    int unansweredCount() const;

    // Units and functions with unanswered requests at most; beyond, the connection's answers
    // cannot be kept apart.
    static constexpr size_t kMaxUnanswered = 256;
    // How long a device answering id 0 must be quiet before a request of a unit and function
    // that timed out is sent again: the time-out, or twice the slowest late answer seen on
    // the connection, at most this.
    static constexpr std::chrono::milliseconds kMaxQuiet{30000};

  private:
    // Requests of one unit and function that timed out and whose answers may still come.
    struct Unanswered {
        uint8_t unit = 0;
        uint8_t function = 0;
        int count = 0;
        Clock::time_point oldestSent;  // of the first of them
        Clock::time_point quietUntil;  // nothing of this shape is sent before, unless answered
    };
    // What handling one received frame did.
    enum class Frame { Dropped, Current, Unattributable };
    Frame classify(QByteArrayView frame, const QByteArray* current, uint16_t currentId);
    Unanswered* unansweredFor(QByteArrayView payload);
    // Waits for data until the deadline and receives it into the buffer; false on time-out.
    bool receive(platform::TcpConnection& conn, Clock::time_point deadline);
    // Handles every whole frame in the buffer; Current copies the payload to answer.
    ExchangeStatus drain(const QByteArray* current, uint16_t currentId, QByteArray* answer,
                         int* length);
    Clock::duration quietFor(int tmo) const;

    uint16_t nextId_ = 0;
    TransactionIds ids_ = TransactionIds::Unknown;
    std::vector<Unanswered> unanswered_;  // empty once ids are echoed
    Clock::duration slowest_{};           // of the late answers seen
    std::array<char, 2 * kMaxModbusFrame> buf_{};
    qsizetype size_ = 0;
};
