#include "gateways/valve/valvegatewaylink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <sys/socket.h>

namespace {

constexpr int kHeadSize = 6;
constexpr uint8_t kReadHolding = 3;
constexpr uint8_t kWriteSingle = 6;

// Blocking calls always have a deadline: a time-out of 0 or less gets this one.
int Bounded(int ms) {
    return ms > 0 ? ms : 1000;
}

bool ValidUnit(int unit) {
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
        reply = link.ReadExact(kHeadSize);
        const int len = GWReplyBodyLength(reply);
        if (len == 0) {
            if (error) *error = QStringLiteral("Malformed reply");
            return gwres::Malformed;
        }
        reply += link.ReadExact(len);
        return 1;
    } catch (const platform::ReadTimeout& e) {
        link.Disconnect();
        if (error) *error = QString::fromUtf8(e.what());
        return gwres::LinkFailure;
    } catch (const platform::NetError& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return gwres::LinkFailure;
    }
}

int SendRequest(ValveGatewayLink& link, const QByteArray& request) {
    try {
        link.DiscardInput();
        link.Write(request);
        return int(request.size());
    } catch (const platform::NetError&) {
        return gwres::LinkFailure;
    }
}

// The reply to a write must repeat what identifies it: the function code, the register and
// the value. The rest of the head is not compared: gateways put junk in the length's high
// byte (the reason only its low byte is read).
int CheckWriteEcho(const QByteArray& reply, const QByteArray& request) {
    if (reply.size() >= 8 && reply[7] != request[7]) return gwres::FuncMismatch;
    if (reply.size() < 12 || reply.mid(7, 5) != request.mid(7, 5)) return gwres::Malformed;
    return 1;
}

// Reads the reply of a parameter-write step; a reply that cannot be read is raised.
int ReadParamWriteReply(ValveGatewayLink& link, int unit, int reg, int value) {
    QByteArray reply;
    QString error;
    const int r = ReadGWReply(link, reply, &error);
    if (r == gwres::LinkFailure) throw ValveGatewayError(error.toStdString());
    if (r <= 0) return r;
    return CheckWriteEcho(
        reply, BuildGWRequest(uint8_t(unit), kWriteSingle, uint16_t(reg), uint16_t(value)));
}

}  // namespace

// ---------------------------------------------------------------- ValveGatewayCancel

void ValveGatewayCancel::Cancel() {
    std::lock_guard g(lock_);
    cancelled_ = true;
    for (ValveGatewayLink* l : links_) l->Abort();
    changed_.notify_all();
}

bool ValveGatewayCancel::Cancelled() const {
    std::lock_guard g(lock_);
    return cancelled_;
}

bool ValveGatewayCancel::Sleep(int ms) {
    std::unique_lock g(lock_);
    if (ms <= 0) return !cancelled_;
    return !changed_.wait_for(g, std::chrono::milliseconds(ms), [this] { return cancelled_; });
}

void ValveGatewayCancel::attach(ValveGatewayLink* link) {
    std::lock_guard g(lock_);
    links_.push_back(link);
    if (cancelled_) link->Abort();
}

void ValveGatewayCancel::detach(ValveGatewayLink* link) {
    std::lock_guard g(lock_);
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

// ---------------------------------------------------------------- ValveGatewayLink

ValveGatewayLink::ValveGatewayLink(ValveGatewayCancel* cancel) : cancel_(cancel) {
    if (cancel_) cancel_->attach(this);
}

ValveGatewayLink::~ValveGatewayLink() {
    if (cancel_) cancel_->detach(this);
    Disconnect();
}

std::shared_ptr<platform::TcpConnection> ValveGatewayLink::current() const {
    std::lock_guard g(lock_);
    return conn_;
}

bool ValveGatewayLink::Connected() const {
    const auto c = current();
    if (!c || !c->isOpen()) return false;
    char byte;
    const ssize_t r = ::recv(c->socketDescriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0) return false;
    return r > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool ValveGatewayLink::Connect(const QString& host, int port, QString* error) {
    if (Connected()) return true;
    Disconnect();
    if (port < 1 || port > 0xFFFF) {
        if (error) *error = QStringLiteral("无效的端口:%1").arg(port);
        return false;
    }
    try {
        auto c = connector_.connect(host, quint16(port), Bounded(connectTimeout_));
        std::lock_guard g(lock_);
        if (aborted_) throw platform::ConnectCancelled();
        conn_ = std::move(c);
        return true;
    } catch (const platform::NetError& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return false;
    }
}

void ValveGatewayLink::Disconnect() {
    std::shared_ptr<platform::TcpConnection> c;
    {
        std::lock_guard g(lock_);
        c = std::move(conn_);
    }
    if (c) c->close();
}

void ValveGatewayLink::Write(const QByteArray& bytes) {
    const auto c = current();
    if (!c) throw platform::ConnectionClosed("Not Connected");
    c->setWriteTimeout(Bounded(readTimeout_));
    c->write(bytes);
}

QByteArray ValveGatewayLink::ReadExact(qsizetype n) {
    const auto c = current();
    if (!c) throw platform::ConnectionClosed("Not Connected");
    return c->readExact(n, platform::DeadlineIn(Bounded(readTimeout_)));
}

void ValveGatewayLink::DiscardInput() {
    if (const auto c = current()) c->discardInput();
}

void ValveGatewayLink::Abort() {
    connector_.cancel();
    std::lock_guard g(lock_);
    aborted_ = true;
    if (conn_) conn_->close();
    abortedCv_.notify_all();
}

bool ValveGatewayLink::Aborted() const {
    std::lock_guard g(lock_);
    return aborted_;
}

bool ValveGatewayLink::Sleep(int ms) {
    std::unique_lock g(lock_);
    if (ms <= 0) return !aborted_;
    return !abortedCv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return aborted_; });
}

// ---------------------------------------------------------------- frames

QByteArray BuildGWRequest(uint8_t unit, uint8_t function, uint16_t reg, uint16_t value) {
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
    if (reply.size() < 8) return gwres::Malformed;
    if (uint8_t(reply[7]) != kReadHolding) return gwres::FuncMismatch;
    if (reply.size() < 9 || uint8_t(reply[8]) != 2 * count || reply.size() < 9 + 2 * count)
        return gwres::Malformed;
    words.assign(size_t(count), 0);
    for (int i = 0; i < count; ++i)
        words[size_t(i)] =
            int16_t(uint16_t((uint8_t(reply[9 + 2 * i]) << 8) | uint8_t(reply[10 + 2 * i])));
    return 1;
}

// ---------------------------------------------------------------- exchanges

int wgw_readregs(const ValveGatewayConfig& info, int unit, int first, int count,
                 ValveGatewayLink& link, std::vector<int16_t>& words) {
    if (!ValidUnit(unit) || !ValidRegister(first) || count < 1 || count > 125)
        return gwres::Malformed;
    link.SetReadTimeout(ValveGatewayCommTimeout(info));
    if (!link.Connected()) return gwres::LinkFailure;
    const QByteArray request =
        BuildGWRequest(uint8_t(unit), kReadHolding, uint16_t(first), uint16_t(count));
    if (SendRequest(link, request) <= 0) return gwres::LinkFailure;
    QByteArray reply;
    const int r = ReadGWReply(link, reply);
    if (r <= 0) return r;
    return ParseGWReadReply(reply, count, words);
}

int wgw_writereg(const ValveGatewayConfig& info, int unit, int reg, int value,
                 ValveGatewayLink& link, int timeout) {
    if (!ValidUnit(unit) || !ValidRegister(reg)) return gwres::Malformed;
    link.SetConnectTimeout(timeout);
    link.SetReadTimeout(timeout);
    if (!link.Connected() && !link.Connect(info.GatewayHost, info.GatewayPort))
        return gwres::LinkFailure;
    return SendRequest(link,
                       BuildGWRequest(uint8_t(unit), kWriteSingle, uint16_t(reg), uint16_t(value)));
}

int wgw_writeregchk(const ValveGatewayConfig& info, int unit, int reg, int value,
                    ValveGatewayCancel* cancel) {
    if (!ValidUnit(unit) || !ValidRegister(reg)) return gwres::Malformed;
    QString error;
    const std::unique_ptr<ValveGatewayLink> link = ConnectValveGatewayLink(info, cancel, error);
    if (!link) return gwres::LinkFailure;
    const QByteArray request =
        BuildGWRequest(uint8_t(unit), kWriteSingle, uint16_t(reg), uint16_t(value));
    if (SendRequest(*link, request) <= 0) return gwres::LinkFailure;
    QByteArray reply;
    const int r = ReadGWReply(*link, reply);
    if (r <= 0) return r;
    return reply == request ? 1 : gwres::Malformed;
}

int fm_writeparam(const ValveGatewayConfig& info, int unit, int code, int value,
                  ValveGatewayLink& link, int timeout) {
    int r = wgw_writereg(info, unit, gwreg::ParamValue, value, link, timeout);
    if (r <= 0) return r;
    // A refused value must not be followed by its code: the gateway would apply the code
    // to whatever value register 500 held before.
    const int echo = ReadParamWriteReply(link, unit, gwreg::ParamValue, value);
    if (echo <= 0) return echo;
    r = wgw_writereg(info, unit, gwreg::ParamCode, code, link, timeout);
    if (r <= 0) return r;
    const int codeEcho = ReadParamWriteReply(link, unit, gwreg::ParamCode, code);
    return codeEcho <= 0 ? codeEcho : r;
}

int fm_waitack(const ValveGatewayConfig& info, int unit, ValveGatewayLink& link, int interval) {
    for (int i = 0; i < 6; ++i) {
        std::vector<int16_t> words;
        // A slow read closed the link: the valve may still acknowledge, so the next read
        // goes over a new connection (connect time-out as the write left it).
        if (!link.Connected()) link.Connect(info.GatewayHost, info.GatewayPort);
        if (wgw_readregs(info, unit, gwreg::WriteResult, 1, link, words) > 0) {
            if (words[0] == 1) return 1;
            if (words[0] == 2) return -1;
        }
        if (!link.Sleep(interval)) return -1;
    }
    return -1;
}

int wgw_readgwparams(const ValveGatewayConfig& info, ValveGatewayLink& link,
                     std::vector<int16_t>& words) {
    return wgw_readregs(info, gwreg::GatewayUnit, gwreg::GatewayBlock, gwreg::GatewayBlockCount,
                        link, words);
}

std::unique_ptr<ValveGatewayLink> ConnectValveGatewayLink(const ValveGatewayConfig& info,
                                                          ValveGatewayCancel* cancel,
                                                          QString& error) {
    auto link = std::make_unique<ValveGatewayLink>(cancel);
    link->SetConnectTimeout(ValveGatewayCommTimeout(info));
    link->SetReadTimeout(ValveGatewayCommTimeout(info));
    if (!link->Connect(info.GatewayHost, info.GatewayPort, &error)) return nullptr;
    return link;
}
