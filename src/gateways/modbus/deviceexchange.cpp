#include "gateways/modbus/deviceexchange.h"

#include "link/modbusframe.h"
#include "link/modbuspdu.h"
#include "platform/net/tcpconnection.h"

namespace {
// A Modbus answer is at most 260 bytes; more is not one answer.
constexpr qsizetype kMaxAnswerBuffer = 1024;

// Bytes that cross to another thread are copied, not shared: Qt's implicit sharing counts
// references inside a library the thread checker cannot see into.
QByteArray detached(const QByteArray& b) {
    return QByteArray(b.constData(), b.size());
}

int msUntil(platform::Deadline t) {
    return int(
        std::chrono::ceil<std::chrono::milliseconds>(t - std::chrono::steady_clock::now()).count());
}

// Data bytes of a normal answer to a read; -1 for another request.
int readAnswerBytes(const QByteArray& r) {
    if (r.size() != 6 || uint8_t(r[1]) < 1 || uint8_t(r[1]) > 4) return -1;
    const int quantity = (uint8_t(r[4]) << 8) | uint8_t(r[5]);
    return uint8_t(r[1]) <= 2 ? (quantity + 7) / 8 : 2 * quantity;
}

// Whether an answer to `earlier` could fit `later`: same unit and function, and for reads
// the same data length; other requests are taken as alike.
bool answerCouldFit(const QByteArray& earlier, const QByteArray& later) {
    if (earlier.size() < 2 || later.size() < 2) return false;
    if (earlier[0] != later[0] || earlier[1] != later[1]) return false;
    const int a = readAnswerBytes(earlier), b = readAnswerBytes(later);
    return a < 0 || b < 0 || a == b;
}
}  // namespace

ExchangeResult ExchangeWithDevice(platform::TcpConnection& conn, const QByteArray& request,
                                  QByteArray& answer, int tmo, LateAnswer* late) {
    if (!conn.isOpen()) throw platform::ConnectionClosed();
    if (late && !late->request.isEmpty()) {
        const int left = msUntil(late->until);
        if (left <= 0) {
            late->request.clear();
        } else if (answerCouldFit(late->request, request)) {
            // Its answer would pass for this request's: wait it out and drop it.
            if (!conn.takeWithin(left, kMaxAnswerBuffer).isEmpty()) conn.discardInput();
            late->request.clear();
        }
    }
    // Every request goes out with transaction id 0: what a device sends is matched to the
    // request by its shape, and what arrived before the request is not its answer.
    conn.discardInput();
    conn.write(BuildMbapFrame(request, 0, 0));
    const platform::Deadline deadline = platform::DeadlineIn(tmo);
    QByteArray pending;
    bool skipped = false;
    for (;;) {
        int left = 0;
        if (tmo > 0) {
            left = msUntil(deadline);
            if (left <= 0) break;
        }
        const QByteArray more = conn.takeWithin(left, kMaxAnswerBuffer - pending.size());
        if (more.isEmpty()) break;
        pending += more;
        // Whole frames, one after the other: a late answer and this request's answer may
        // arrive in one read.
        while (pending.size() >= 6) {
            if (pending[2] != 0 || pending[3] != 0 || pending[4] != 0) {
                conn.discardInput();
                return {ExchangeStatus::Malformed};  // not Modbus TCP
            }
            const qsizetype n = 6 + uint8_t(pending[5]);
            if (pending.size() < n) break;
            QByteArray payload;
            const int r = ParseMbapBuffer(pending.first(n), payload);  // throws when too short
            pending.remove(0, n);
            if (ModbusAnswerFits(request, payload)) {
                answer = payload;
                return {ExchangeStatus::Answered, r};
            }
            skipped = true;  // another request's answer, or nothing a device should send
        }
        if (pending.size() >= kMaxAnswerBuffer) {
            conn.discardInput();
            return {ExchangeStatus::Malformed};
        }
    }
    // Nothing fitting in time. The device may still answer; that answer must not be taken for
    // a later request's (same shape, other registers).
    if (late && tmo > 0) {
        late->request = detached(request);
        late->until = platform::DeadlineIn(tmo);
    } else if (!skipped && pending.isEmpty() && tmo > 0 &&
               !conn.takeWithin(tmo, kMaxAnswerBuffer).isEmpty()) {
        // A device that sent a frame that did not fit has had its say (that frame was the
        // late answer); one that said nothing is waited for.
        conn.discardInput();
    }
    if (skipped || !pending.isEmpty()) return {ExchangeStatus::Malformed};
    return {ExchangeStatus::NoAnswer};
}
