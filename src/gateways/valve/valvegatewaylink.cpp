/*
 * Exchanges register requests with the valve gateway over TCP: BuildGWRequest makes a 12-byte
 * request, SendRequest sends it after dropping stale input, and ReadGWReply reads a six-byte head
 * and then the body its length byte announces. ValveGatewayLink keeps one shared TcpConnection
 * behind a lock so that abort, called from another thread, can close it while a connect or read is
 * blocked; ValveGatewayCancel aborts every link attached to it. The Wgw and Fm functions combine
 * these into register reads, single-register writes with or without a checked echo, and a two-step
 * parameter write followed by polling for its result.
 */
#include "gateways/valve/valvegatewaylink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <sys/socket.h>

namespace {

// A reply head is bytes 0 to 5; byte 5 is the low byte of the length of what follows.
constexpr int kHeadSize = 6;
// Function codes: 3 reads holding registers, 6 writes one register.
constexpr uint8_t kReadHolding = 3;
constexpr uint8_t kWriteSingle = 6;

// Blocking calls always have a deadline: a time-out of 0 or less gets this one.
int Bounded(int ms) {
    return ms > 0 ? ms : 1000;
}

bool ValidUnit(int unit) {
    // Unit addresses fit one byte, register addresses two.
    return unit >= 0 && unit <= 255;
}

bool ValidRegister(int reg) {
    return reg >= 0 && reg <= 0xFFFF;
}

// Reads one reply: the head, then the bytes its length announces. A head announcing no
// body is malformed, but the link stays: whatever else the gateway sent is dropped before
// the next request. A time-out leaves a reply that may still come, so the link is closed
// then: a late answer must not be taken for the answer to a later request.
int ReadGWReply(ValveGatewayLink& link, QByteArray& reply, QString* error = nullptr) {
    try {
        reply = link.readExact(kHeadSize);
        // Example: a one-register read reply announces 5 (unit, function, byte count, two data
        // bytes), so 11 bytes are read in all.
        const int len = GWReplyBodyLength(reply);
        if (len == 0) {
            if (error) *error = QStringLiteral("Malformed reply");
            return gwres::kMalformed;
        }
        reply += link.readExact(len);
        return 1;
    } catch (const platform::ReadTimeout& e) {
        link.disconnect();
        if (error) *error = QString::fromUtf8(e.what());
        return gwres::kLinkFailure;
    } catch (const platform::NetError& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return gwres::kLinkFailure;
    }
}

int SendRequest(ValveGatewayLink& link, const QByteArray& request) {
    try {
        // Bytes left from a malformed or unread reply are dropped, so the next read starts at this
        // request's reply.
        link.discardInput();
        link.write(request);
        // Success is the number of bytes sent, 12 for every request built here.
        return int(request.size());
    } catch (const platform::NetError&) {
        return gwres::kLinkFailure;
    }
}

// The reply to a write must repeat what identifies it: the function code, the register and
// the value. The rest of the head is not compared: gateways put junk in the length's high
// byte (the reason only its low byte is read).
int CheckWriteEcho(const QByteArray& reply, const QByteArray& request) {
    // reply[7] is the function code; a reply too short to hold it falls through to the length
    // check below.
    if (reply.size() >= 8 && reply[7] != request[7]) return gwres::kFuncMismatch;
    // Bytes 7 to 11 are function, register and value; 12 bytes is the size of a full write echo.
    if (reply.size() < 12 || reply.mid(7, 5) != request.mid(7, 5)) return gwres::kMalformed;
    return 1;
}

// Reads the reply of a parameter-write step; a reply that cannot be read is raised.
int ReadParamWriteReply(ValveGatewayLink& link, int unit, int reg, int value) {
    QByteArray reply;
    QString error;
    const int r = ReadGWReply(link, reply, &error);
    // A link failure is raised as ValveGatewayError instead of returned, so FmWriteparam's caller
    // gets an exception for it.
    if (r == gwres::kLinkFailure) throw ValveGatewayError(error.toStdString());
    if (r <= 0) return r;
    return CheckWriteEcho(
        reply, BuildGWRequest(uint8_t(unit), kWriteSingle, uint16_t(reg), uint16_t(value)));
}

}  // namespace

// ---------------------------------------------------------------- ValveGatewayCancel

void ValveGatewayCancel::cancel() {
    std::lock_guard g(lock_);
    cancelled_ = true;
    // Every attached link is aborted under the lock; a link attached afterwards sees cancelled_ in
    // attach instead.
    for (ValveGatewayLink* l : links_) l->abort();
    changed_.notify_all();
}

bool ValveGatewayCancel::cancelled() const {
    std::lock_guard g(lock_);
    return cancelled_;
}

bool ValveGatewayCancel::sleep(int ms) {
    std::unique_lock g(lock_);
    if (ms <= 0) return !cancelled_;
    // True when the full time passed without cancel; false as soon as cancel runs.
    return !changed_.wait_for(g, std::chrono::milliseconds(ms), [this] { return cancelled_; });
}

void ValveGatewayCancel::attach(ValveGatewayLink* link) {
    std::lock_guard g(lock_);
    links_.push_back(link);
    // A link attached after cancel is aborted at once.
    if (cancelled_) link->abort();
}

void ValveGatewayCancel::detach(ValveGatewayLink* link) {
    std::lock_guard g(lock_);
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

// ---------------------------------------------------------------- ValveGatewayLink

ValveGatewayLink::ValveGatewayLink(ValveGatewayCancel* cancel) : cancel_(cancel) {
    // With a null cancel the link can be stopped only through its own abort.
    if (cancel_) cancel_->attach(this);
}

ValveGatewayLink::~ValveGatewayLink() {
    if (cancel_) cancel_->detach(this);
    disconnect();
}

std::shared_ptr<platform::TcpConnection> ValveGatewayLink::current() const {
    std::lock_guard g(lock_);
    // Callers hold their own copy of the pointer, so a disconnect on another thread cannot destroy
    // the connection while they use it.
    return conn_;
}

bool ValveGatewayLink::connected() const {
    const auto c = current();
    if (!c || !c->isOpen()) return false;
    char byte;
    // A non-blocking peek checks the socket without consuming data: 0 means the peer closed; data,
    // EAGAIN, EWOULDBLOCK or EINTR mean open; any other error means closed.
    const ssize_t r = ::recv(c->socketDescriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0) return false;
    return r > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool ValveGatewayLink::connect(const QString& host, int port, QString* error) {
    // An open link is kept, so connect is cheap to call before each use.
    if (connected()) return true;
    disconnect();
    if (port < 1 || port > 0xFFFF) {
        if (error) *error = QStringLiteral("无效的端口:%1").arg(port);
        return false;
    }
    try {
        // The lock is not held while connecting, so abort can cancel the connector meanwhile.
        auto c = connector_.connect(host, quint16(port), Bounded(connectTimeout_));
        std::lock_guard g(lock_);
        // Checked under the lock abort sets aborted_ with: a connect that finishes after abort is
        // not stored.
        if (aborted_) throw platform::ConnectCancelled();
        conn_ = std::move(c);
        return true;
    } catch (const platform::NetError& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return false;
    }
}

void ValveGatewayLink::disconnect() {
    std::shared_ptr<platform::TcpConnection> c;
    {
        std::lock_guard g(lock_);
        // The connection is taken out under the lock and closed after it, so a slow close never
        // blocks current() or abort.
        c = std::move(conn_);
    }
    if (c) c->close();
}

void ValveGatewayLink::write(const QByteArray& bytes) {
    const auto c = current();
    if (!c) throw platform::ConnectionClosed("Not Connected");
    // Writes are bounded by the read time-out.
    c->setWriteTimeout(Bounded(readTimeout_));
    c->write(bytes);
}

QByteArray ValveGatewayLink::readExact(qsizetype n) {
    const auto c = current();
    if (!c) throw platform::ConnectionClosed("Not Connected");
    // One deadline, taken when the call starts, bounds reading all n bytes.
    return c->readExact(n, platform::DeadlineIn(Bounded(readTimeout_)));
}

void ValveGatewayLink::discardInput() {
    if (const auto c = current()) c->discardInput();
}

void ValveGatewayLink::abort() {
    // The connector is cancelled before the lock is taken, so a connect blocked in it returns and
    // reaches the aborted_ check in connect.
    connector_.cancel();
    std::lock_guard g(lock_);
    aborted_ = true;
    if (conn_) conn_->close();
    abortedCv_.notify_all();
}

bool ValveGatewayLink::aborted() const {
    std::lock_guard g(lock_);
    return aborted_;
}

bool ValveGatewayLink::sleep(int ms) {
    std::unique_lock g(lock_);
    if (ms <= 0) return !aborted_;
    // Same contract as ValveGatewayCancel::sleep, ended by abort instead of cancel.
    return !abortedCv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return aborted_; });
}

// ---------------------------------------------------------------- frames

QByteArray BuildGWRequest(uint8_t unit, uint8_t function, uint16_t reg, uint16_t value) {
    // Example: unit 1, function 3, register 209, count 1 gives bytes 0 0 0 0 0 6 1 3 0 209 0 1;
    // bytes 0 to 4 stay 0.
    QByteArray f(12, '\0');
    f[5] = 6;
    f[6] = char(unit);
    f[7] = char(function);
    f[8] = char(reg >> 8);
    f[9] = char(reg & 0xFF);
    f[10] = char(value >> 8);
    f[11] = char(value & 0xFF);
    return f;
}

int GWReplyBodyLength(const QByteArray& head) {
    // Gateways are known to fill the high byte with junk; no reply is longer than 255.
    return head.size() < kHeadSize ? 0 : uint8_t(head[5]);
}

int ParseGWReadReply(const QByteArray& reply, int count, std::vector<int16_t>& words) {
    if (reply.size() < 8) return gwres::kMalformed;
    if (uint8_t(reply[7]) != kReadHolding) return gwres::kFuncMismatch;
    // Byte 8 must equal the requested byte count: count 16 needs byte 8 = 32 and a reply of at
    // least 41 bytes.
    if (reply.size() < 9 || uint8_t(reply[8]) != 2 * count || reply.size() < 9 + 2 * count)
        return gwres::kMalformed;
    words.assign(size_t(count), 0);
    for (int i = 0; i < count; ++i)
        words[size_t(i)] =
            int16_t(uint16_t((uint8_t(reply[9 + 2 * i]) << 8) | uint8_t(reply[10 + 2 * i])));
    return 1;
}

// ---------------------------------------------------------------- exchanges

int WgwReadregs(const ValveGatewayConfig& info, int unit, int first, int count,
                ValveGatewayLink& link, std::vector<int16_t>& words) {
    // At most 125 registers per request; invalid arguments give kMalformed without touching the
    // link.
    if (!ValidUnit(unit) || !ValidRegister(first) || count < 1 || count > 125)
        return gwres::kMalformed;
    link.setReadTimeout(ValveGatewayCommTimeout(info));
    // No reconnect here: a closed link fails at once, and reconnecting is left to the caller.
    if (!link.connected()) return gwres::kLinkFailure;
    const QByteArray request =
        BuildGWRequest(uint8_t(unit), kReadHolding, uint16_t(first), uint16_t(count));
    if (SendRequest(link, request) <= 0) return gwres::kLinkFailure;
    QByteArray reply;
    const int r = ReadGWReply(link, reply);
    // Link failures and malformed heads are returned as they are; only a full reply is parsed.
    if (r <= 0) return r;
    return ParseGWReadReply(reply, count, words);
}

int WgwWritereg(const ValveGatewayConfig& info, int unit, int reg, int value,
                ValveGatewayLink& link, int timeout) {
    if (!ValidUnit(unit) || !ValidRegister(reg)) return gwres::kMalformed;
    // Both time-outs take the caller's value, which stays on the link for later exchanges.
    link.setConnectTimeout(timeout);
    link.setReadTimeout(timeout);
    // Unlike WgwReadregs, a closed link is reconnected before writing.
    if (!link.connected() && !link.connect(info.gatewayHost, info.gatewayPort))
        return gwres::kLinkFailure;
    // Only the request is sent; the reply is left for the caller to read, as FmWriteparam does.
    return SendRequest(link,
                       BuildGWRequest(uint8_t(unit), kWriteSingle, uint16_t(reg), uint16_t(value)));
}

int WgwWriteregchk(const ValveGatewayConfig& info, int unit, int reg, int value,
                   ValveGatewayCancel* cancel) {
    if (!ValidUnit(unit) || !ValidRegister(reg)) return gwres::kMalformed;
    QString error;
    // A link of its own, attached to cancel and destroyed on return, which detaches and
    // disconnects it.
    const std::unique_ptr<ValveGatewayLink> link = ConnectValveGatewayLink(info, cancel, error);
    if (!link) return gwres::kLinkFailure;
    const QByteArray request =
        BuildGWRequest(uint8_t(unit), kWriteSingle, uint16_t(reg), uint16_t(value));
    if (SendRequest(*link, request) <= 0) return gwres::kLinkFailure;
    QByteArray reply;
    const int r = ReadGWReply(*link, reply);
    if (r <= 0) return r;
    // The whole reply, head included, must equal the request byte for byte.
    return reply == request ? 1 : gwres::kMalformed;
}

int FmWriteparam(const ValveGatewayConfig& info, int unit, int code, int value,
                 ValveGatewayLink& link, int timeout) {
    int r = WgwWritereg(info, unit, gwreg::kParamValue, value, link, timeout);
    if (r <= 0) return r;
    // A refused value must not be followed by its code: the gateway would apply the code
    // to whatever value register 500 held before.
    const int echo = ReadParamWriteReply(link, unit, gwreg::kParamValue, value);
    if (echo <= 0) return echo;
    r = WgwWritereg(info, unit, gwreg::kParamCode, code, link, timeout);
    if (r <= 0) return r;
    const int codeEcho = ReadParamWriteReply(link, unit, gwreg::kParamCode, code);
    // On success the result is the byte count of the code write.
    return codeEcho <= 0 ? codeEcho : r;
}

int FmWaitack(const ValveGatewayConfig& info, int unit, ValveGatewayLink& link, int interval) {
    // Up to six reads, each followed by a sleep of interval: with 500 ms that is about 3 s plus
    // read times.
    for (int i = 0; i < 6; ++i) {
        std::vector<int16_t> words;
        // A slow read closed the link: the valve may still acknowledge, so the next read
        // goes over a new connection (connect time-out as the write left it).
        if (!link.connected()) link.connect(info.gatewayHost, info.gatewayPort);
        if (WgwReadregs(info, unit, gwreg::kWriteResult, 1, link, words) > 0) {
            // 1 acknowledges the write and 2 refuses it; any other value, or a failed read, tries
            // again.
            if (words[0] == 1) return 1;
            if (words[0] == 2) return -1;
        }
        // An abort during the sleep ends the wait as a failure.
        if (!link.sleep(interval)) return -1;
    }
    return -1;
}

int WgwReadgwparams(const ValveGatewayConfig& info, ValveGatewayLink& link,
                    std::vector<int16_t>& words) {
    // One read of the gateway unit's parameter block, with WgwReadregs' limits and results.
    return WgwReadregs(info, gwreg::kGatewayUnit, gwreg::kGatewayBlock, gwreg::kGatewayBlockCount,
                       link, words);
}

std::unique_ptr<ValveGatewayLink> ConnectValveGatewayLink(const ValveGatewayConfig& info,
                                                          ValveGatewayCancel* cancel,
                                                          QString& error) {
    auto link = std::make_unique<ValveGatewayLink>(cancel);
    link->setConnectTimeout(ValveGatewayCommTimeout(info));
    link->setReadTimeout(ValveGatewayCommTimeout(info));
    // On failure error holds the connect error and the link is destroyed, which detaches it from
    // cancel.
    if (!link->connect(info.gatewayHost, info.gatewayPort, &error)) return nullptr;
    return link;
}
