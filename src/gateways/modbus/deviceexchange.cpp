#include "gateways/modbus/deviceexchange.h"

#include <algorithm>
#include <cstring>

#include "link/modbuspdu.h"
#include "platform/net/tcpconnection.h"

namespace {
// Rounds of reading what a device sent unasked, at most, before the poll goes on.
constexpr int kMaxAbsorbRounds = 16;

// Bytes that cross to another thread are copied, not shared: Qt's implicit sharing counts
// references inside a library the thread checker cannot see into.
QByteArray Detached(QByteArrayView b) {
    return QByteArray(b.data(), b.size());
}

// The function a request or answer is of (an exception answer's too).
uint8_t FunctionOf(QByteArrayView payload) {
    return uint8_t(payload[1]) & 0x7F;
}
}  // namespace

int DeviceExchange::unansweredCount() const {
    int n = 0;
    for (const Unanswered& u : unanswered_) n += u.count;
    return n;
}

DeviceExchange::Clock::duration DeviceExchange::quietFor(int tmo) const {
    const Clock::duration quiet =
        std::max<Clock::duration>(std::chrono::milliseconds(std::max(tmo, 0)), 2 * slowest_);
    return std::min<Clock::duration>(quiet, kMaxQuiet);
}

DeviceExchange::Unanswered* DeviceExchange::unansweredFor(QByteArrayView payload) {
    const uint8_t unit = uint8_t(payload[0]), function = FunctionOf(payload);
    for (Unanswered& u : unanswered_)
        if (u.unit == unit && u.function == function) return &u;
    return nullptr;
}

bool DeviceExchange::receive(platform::TcpConnection& conn, Clock::time_point deadline) {
    if (!conn.waitForData(deadline)) return false;
    size_ += conn.receiveSome(buf_.data() + size_, qsizetype(buf_.size()) - size_);
    return true;
}

DeviceExchange::Frame DeviceExchange::classify(QByteArrayView frame, const QByteArray* current,
                                               uint16_t currentId) {
    const uint16_t id = MbapTransactionId(frame);
    const QByteArrayView payload = frame.sliced(6);
    if (id != 0) {
        // Ids are echoed: every answer says whose it is.
        if (ids_ != TransactionIds::Echoed) {
            ids_ = TransactionIds::Echoed;
            unanswered_.clear();
        }
        if (current && id == currentId && ModbusAnswerFits(*current, payload))
            return Frame::Current;
        return Frame::Dropped;  // an earlier request's late answer
    }
    if (ids_ == TransactionIds::Echoed) return Frame::Dropped;  // no request went out with 0
    ids_ = TransactionIds::ZeroOnly;
    Unanswered* late = unansweredFor(payload);
    if (current && ModbusAnswerFits(*current, payload)) {
        // Taken only when no other request it could answer is open.
        return late ? Frame::Unattributable : Frame::Current;
    }
    if (!late) return Frame::Unattributable;  // answers nothing that was asked
    // One of the late answers of its unit and function.
    slowest_ = std::max(slowest_, Clock::now() - late->oldestSent);
    if (--late->count == 0) unanswered_.erase(unanswered_.begin() + (late - unanswered_.data()));
    return Frame::Dropped;
}

ExchangeStatus DeviceExchange::drain(const QByteArray* current, uint16_t currentId,
                                     QByteArray* answer, int* length) {
    for (;;) {
        const QByteArrayView bytes(buf_.data(), size_);
        const FrameSpan span = MbapAnswerSpan(bytes);
        if (span.status == FrameSpan::Status::Bad) {
            size_ = 0;
            return ExchangeStatus::Malformed;
        }
        if (span.status == FrameSpan::Status::Incomplete) return ExchangeStatus::NoAnswer;
        const Frame kind = classify(bytes.first(span.length), current, currentId);
        if (kind == Frame::Current) {
            *answer = Detached(bytes.sliced(6, span.length - 6));
            *length = int(span.length);
        }
        size_ -= span.length;
        std::memmove(buf_.data(), buf_.data() + span.length, size_t(size_));
        if (kind == Frame::Current) return ExchangeStatus::Answered;
        if (kind == Frame::Unattributable) return ExchangeStatus::Unattributable;
    }
}

ExchangeStatus DeviceExchange::absorb(platform::TcpConnection& conn) {
    for (int round = 0; round < kMaxAbsorbRounds; ++round) {
        const qsizetype n = conn.receiveSome(buf_.data() + size_, qsizetype(buf_.size()) - size_);
        size_ += n;
        const ExchangeStatus s = drain(nullptr, 0, nullptr, nullptr);
        if (s != ExchangeStatus::NoAnswer) return s;
        if (n == 0) break;  // nothing more came
    }
    return ExchangeStatus::NoAnswer;
}

ExchangeResult DeviceExchange::exchange(platform::TcpConnection& conn, const QByteArray& request,
                                        QByteArray& answer, int tmo) {
    if (!conn.isOpen()) throw platform::ConnectionClosed();
    if (const ExchangeStatus s = absorb(conn); s != ExchangeStatus::NoAnswer) return {s};
    // A late answer of the same unit and function would make this request's answer
    // unattributable: give it until the device has been quiet long enough.
    for (const Unanswered* late = unansweredFor(request); late && Clock::now() < late->quietUntil;
         late = unansweredFor(request)) {
        if (!receive(conn, late->quietUntil)) break;
        if (const ExchangeStatus s = drain(nullptr, 0, nullptr, nullptr);
            s != ExchangeStatus::NoAnswer)
            return {s};
    }
    if (++nextId_ == 0) ++nextId_;  // 0 is what a device that does not echo ids answers with
    const uint16_t id = nextId_;
    const auto sent = Clock::now();
    conn.write(BuildMbapFrame(request, id));
    const auto deadline =
        tmo > 0 ? sent + std::chrono::milliseconds(tmo) : Clock::time_point::max();
    for (;;) {
        int length = 0;
        const ExchangeStatus s = drain(&request, id, &answer, &length);
        if (s == ExchangeStatus::Answered) return {s, length};
        if (s != ExchangeStatus::NoAnswer) return {s};
        if (!receive(conn, deadline)) break;
    }
    if (ids_ == TransactionIds::Echoed) return {ExchangeStatus::NoAnswer};
    // The answer may still come with id 0: it is counted, so that it is recognised.
    Unanswered* late = unansweredFor(request);
    if (!late) {
        if (unanswered_.size() >= kMaxUnanswered) return {ExchangeStatus::Unattributable};
        unanswered_.push_back({uint8_t(request[0]), FunctionOf(request), 0, sent, {}});
        late = &unanswered_.back();
    }
    ++late->count;
    late->quietUntil = Clock::now() + quietFor(tmo);
    return {ExchangeStatus::NoAnswer};
}
