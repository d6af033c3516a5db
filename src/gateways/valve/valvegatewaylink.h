#pragma once
// Modbus TCP exchanges with the valve gateway: the fixed 12-byte requests, the replies, the
// register map and the parameter-write protocol, over a link that another thread can cut.
//
// Results of the exchanges: a positive number on success, gwres::kFuncMismatch when the
// reply's function code differs from the request's, gwres::kLinkFailure on a connect error,
// a closed connection or a read time-out, gwres::kMalformed on a reply of the wrong shape.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QString>

#include "gateways/valve/valvegatewayconfig.h"
#include "platform/net/tcpclient.h"

namespace gwres {
constexpr int kFuncMismatch = -1;
constexpr int kLinkFailure = -2;
constexpr int kMalformed = -3;
}  // namespace gwres

// Register map of the valve gateway. Valve registers are at the valve's station number
// (1 to 252), the gateway's own at unit 253.
namespace gwreg {
constexpr int kGatewayUnit = 253;
constexpr int kMaxStation = 252;
constexpr int kReturnTemp = 3;      // tenths of °C
constexpr int kOpening = 30;        // tenths of %
constexpr int kRegistration = 200;  // 1 registers the station, 0 cancels it
constexpr int kCommState = 201;
constexpr int kUnused204 = 204;
constexpr int kWriteResult = 207;  // 1 done, 2 failed, else pending
constexpr int kTargetTemp = 209;   // tenths of °C
constexpr int kParamValue = 500;
constexpr int kParamCode = 501;
constexpr int kParamBlock = 600;  // 601 mode, 602..606, 608, 609, 610 group
constexpr int kGatewayBlock = 295;
constexpr int kGatewayBlockCount = 13;
constexpr int kGroupBase = 400;  // unit 253: 400 + group
}  // namespace gwreg

// Parameter codes written to register 501.
namespace gwparam {
constexpr int kValveMode = 15;
constexpr int kStepOpening = 16;
constexpr int kAdjustInterval = 17;
constexpr int kOpenLimit = 18;
constexpr int kCloseLimit = 19;
constexpr int kCompensation = 20;
constexpr int kDeviation = 22;
constexpr int kDeadZone = 23;
constexpr int kGroup = 24;
constexpr int kOpening = 30;
constexpr int kAllValvesMode = 300;
}  // namespace gwparam

// A failure raised by an exchange whose caller sees errors rather than result codes.
class ValveGatewayError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ValveGatewayLink;

// Cuts an operation short from another thread: closes the links it uses and ends its
// pauses. Once cancelled it stays so.
class ValveGatewayCancel {
  public:
    ValveGatewayCancel() = default;
    ValveGatewayCancel(const ValveGatewayCancel&) = delete;
    ValveGatewayCancel& operator=(const ValveGatewayCancel&) = delete;

    void cancel();
    bool cancelled() const;
    // Waits ms or until Cancel; false when cancelled.
    bool sleep(int ms);

  private:
    friend class ValveGatewayLink;
    void attach(ValveGatewayLink* link);
    void detach(ValveGatewayLink* link);

    mutable std::mutex lock_;  // guards: cancelled_, links_
    std::condition_variable changed_;
    bool cancelled_ = false;
    std::vector<ValveGatewayLink*> links_;
};

// One connection to the valve gateway (what the exchanges call their connection). Used by
// one thread at a time; Abort may come from any thread.
class ValveGatewayLink {
  public:
    explicit ValveGatewayLink(ValveGatewayCancel* cancel = nullptr);
    ~ValveGatewayLink();
    ValveGatewayLink(const ValveGatewayLink&) = delete;
    ValveGatewayLink& operator=(const ValveGatewayLink&) = delete;

    // Open, and not closed by the peer (a close that is waiting to be read counts as closed).
    bool connected() const;
    // Connects to host:port within the connect time-out unless connected; false with the
    // reason in error.
    bool connect(const QString& host, int port, QString* error = nullptr);
    void disconnect();

    int connectTimeout() const { return connectTimeout_; }
    void setConnectTimeout(int ms) { connectTimeout_ = ms; }
    int readTimeout() const { return readTimeout_; }
    void setReadTimeout(int ms) { readTimeout_ = ms; }

    // Throw platform::NetError (ConnectionClosed when not connected, ReadTimeout).
    void write(const QByteArray& bytes);
    QByteArray readExact(qsizetype n);
    // Drops bytes that arrived unasked (a late reply to a request that timed out).
    void discardInput();

    // Any thread: closes the connection, ends a connect in progress and refuses later ones.
    void abort();
    bool aborted() const;
    // Waits ms or until Abort; false when aborted.
    bool sleep(int ms);

  private:
    std::shared_ptr<platform::TcpConnection> current() const;

    ValveGatewayCancel* cancel_;
    platform::TcpConnector connector_;
    int connectTimeout_ = 1000;
    int readTimeout_ = 1000;
    mutable std::mutex lock_;  // guards: conn_, aborted_
    std::condition_variable abortedCv_;
    std::shared_ptr<platform::TcpConnection> conn_;
    bool aborted_ = false;
};

// ---- frames (pure) ----
// A request: transaction and protocol id 0, length 6, unit, function 3 or 6, register,
// then the count (byte 10 = 0) or the value, big-endian.
QByteArray BuildGWRequest(uint8_t unit, uint8_t function, uint16_t reg, uint16_t value);
// The reply's length from its 6-byte head: the bytes that follow it, from the low length
// byte only. 0 when the head announces no body.
int GWReplyBodyLength(const QByteArray& head);
// Checks a whole read reply (head and body) for count registers and decodes the words
// as signed 16-bit values: 1, kFuncMismatch or Malformed.
int ParseGWReadReply(const QByteArray& reply, int count, std::vector<int16_t>& words);

// ---- exchanges ----
// Reads count holding registers (1 to 125) from first at unit on a connected link.
int WgwReadregs(const ValveGatewayConfig& info, int unit, int first, int count,
                ValveGatewayLink& link, std::vector<int16_t>& words);
// Connects the link when needed (connect and read time-out = timeout) and sends a
// write-single-register request without reading the reply: 12, or kLinkFailure.
int WgwWritereg(const ValveGatewayConfig& info, int unit, int reg, int value,
                ValveGatewayLink& link, int timeout);
// A write-single-register request on a fresh connection whose reply must echo the request
// byte for byte: 1, Malformed or kLinkFailure.
int WgwWriteregchk(const ValveGatewayConfig& info, int unit, int reg, int value,
                   ValveGatewayCancel* cancel = nullptr);
// A parameter write: the value to register 500, then the code to register 501, each reply
// read and checked as an echo. The result of the second write, or the failure of the first.
// Throws ValveGatewayError when a reply cannot be read.
int FmWriteparam(const ValveGatewayConfig& info, int unit, int code, int value,
                 ValveGatewayLink& link, int timeout);
// Up to 6 reads of register 207, interval ms apart: 1 when it reports done, -1 when it
// reports failed or never answers. A failed read counts as not yet answered; a link that
// was closed is connected again before the next read.
int FmWaitack(const ValveGatewayConfig& info, int unit, ValveGatewayLink& link, int interval);
// The gateway block: 13 registers from 295 at unit 253.
int WgwReadgwparams(const ValveGatewayConfig& info, ValveGatewayLink& link,
                    std::vector<int16_t>& words);

// A fresh link to the module's gateway, connected with the communication time-out; null
// with the connect error's text in error when the gateway cannot be reached.
std::unique_ptr<ValveGatewayLink> ConnectValveGatewayLink(const ValveGatewayConfig& info,
                                                          ValveGatewayCancel* cancel,
                                                          QString& error);
