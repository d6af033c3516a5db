#pragma once
// Modbus TCP exchanges with the valve gateway: the fixed 12-byte requests, the replies, the
// register map and the parameter-write protocol, over a link that another thread can cut.
//
// Results of the exchanges: a positive number on success, gwres::FuncMismatch when the
// reply's function code differs from the request's, gwres::LinkFailure on a connect error,
// a closed connection or a read time-out, gwres::Malformed on a reply of the wrong shape.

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
constexpr int FuncMismatch = -1;
constexpr int LinkFailure = -2;
constexpr int Malformed = -3;
}  // namespace gwres

// Register map of the valve gateway. Valve registers are at the valve's station number
// (1 to 252), the gateway's own at unit 253.
namespace gwreg {
constexpr int GatewayUnit = 253;
constexpr int MaxStation = 252;
constexpr int ReturnTemp = 3;      // tenths of °C
constexpr int Opening = 30;        // tenths of %
constexpr int Registration = 200;  // 1 registers the station, 0 cancels it
constexpr int CommState = 201;
constexpr int Unused204 = 204;
constexpr int WriteResult = 207;  // 1 done, 2 failed, else pending
constexpr int TargetTemp = 209;   // tenths of °C
constexpr int ParamValue = 500;
constexpr int ParamCode = 501;
constexpr int ParamBlock = 600;  // 601 mode, 602..606, 608, 609, 610 group
constexpr int GatewayBlock = 295;
constexpr int GatewayBlockCount = 13;
constexpr int GroupBase = 400;  // unit 253: 400 + group
}  // namespace gwreg

// Parameter codes written to register 501.
namespace gwparam {
constexpr int ValveMode = 15;
constexpr int StepOpening = 16;
constexpr int AdjustInterval = 17;
constexpr int OpenLimit = 18;
constexpr int CloseLimit = 19;
constexpr int Compensation = 20;
constexpr int Deviation = 22;
constexpr int DeadZone = 23;
constexpr int Group = 24;
constexpr int Opening = 30;
constexpr int AllValvesMode = 300;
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

    void Cancel();
    bool Cancelled() const;
    // Waits ms or until Cancel; false when cancelled.
    bool Sleep(int ms);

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
    bool Connected() const;
    // Connects to host:port within the connect time-out unless connected; false with the
    // reason in error.
    bool Connect(const QString& host, int port, QString* error = nullptr);
    void Disconnect();

    int ConnectTimeout() const { return connectTimeout_; }
    void SetConnectTimeout(int ms) { connectTimeout_ = ms; }
    int ReadTimeout() const { return readTimeout_; }
    void SetReadTimeout(int ms) { readTimeout_ = ms; }

    // Throw platform::NetError (ConnectionClosed when not connected, ReadTimeout).
    void Write(const QByteArray& bytes);
    QByteArray ReadExact(qsizetype n);
    // Drops bytes that arrived unasked (a late reply to a request that timed out).
    void DiscardInput();

    // Any thread: closes the connection, ends a connect in progress and refuses later ones.
    void Abort();
    bool Aborted() const;
    // Waits ms or until Abort; false when aborted.
    bool Sleep(int ms);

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
// as signed 16-bit values: 1, FuncMismatch or Malformed.
int ParseGWReadReply(const QByteArray& reply, int count, std::vector<int16_t>& words);

// ---- exchanges ----
// Reads count holding registers (1 to 125) from first at unit on a connected link.
int wgw_readregs(const ValveGatewayConfig& info, int unit, int first, int count,
                 ValveGatewayLink& link, std::vector<int16_t>& words);
// Connects the link when needed (connect and read time-out = timeout) and sends a
// write-single-register request without reading the reply: 12, or LinkFailure.
int wgw_writereg(const ValveGatewayConfig& info, int unit, int reg, int value,
                 ValveGatewayLink& link, int timeout);
// A write-single-register request on a fresh connection whose reply must echo the request
// byte for byte: 1, Malformed or LinkFailure.
int wgw_writeregchk(const ValveGatewayConfig& info, int unit, int reg, int value,
                    ValveGatewayCancel* cancel = nullptr);
// A parameter write: the value to register 500, then the code to register 501, each reply
// read and checked as an echo. The result of the second write, or the failure of the first.
// Throws ValveGatewayError when a reply cannot be read.
int fm_writeparam(const ValveGatewayConfig& info, int unit, int code, int value,
                  ValveGatewayLink& link, int timeout);
// Up to 6 reads of register 207, interval ms apart: 1 when it reports done, -1 when it
// reports failed or never answers. A failed read counts as not yet answered; a link that
// was closed is connected again before the next read.
int fm_waitack(const ValveGatewayConfig& info, int unit, ValveGatewayLink& link, int interval);
// The gateway block: 13 registers from 295 at unit 253.
int wgw_readgwparams(const ValveGatewayConfig& info, ValveGatewayLink& link,
                     std::vector<int16_t>& words);

// A fresh link to the module's gateway, connected with the communication time-out; null
// with the connect error's text in error when the gateway cannot be reached.
std::unique_ptr<ValveGatewayLink> ConnectValveGatewayLink(const ValveGatewayConfig& info,
                                                          ValveGatewayCancel* cancel,
                                                          QString& error);
