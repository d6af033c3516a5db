#pragma once
// A valve gateway for tests, served by libmodbus on 127.0.0.1: holding registers of the
// valves (units 1 to 252) and of the gateway (unit 253), parameter writes acknowledged in
// register 207 after a delay, and faults on request: exception replies, wrong byte counts,
// wrong transaction ids, silence and dropped connections.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <modbus/modbus.h>

namespace valvesim {

enum class FaultKind {
    Exception,       // exception reply (function code | 0x80, illegal data address)
    WrongByteCount,  // a read reply whose byte count is not twice the count asked for
    WrongTid,        // the right reply under another transaction id
    Silent,          // no reply at all
    Drop,            // the connection is closed instead of a reply
    Late,            // the right reply to a read, arg ms later
    LengthField,     // the right reply with arg in its length field (bytes 4 and 5)
};

// Matches requests by unit, function code and (start) register; -1 matches any. times is
// how many requests it hits, -1 for every one.
struct Fault {
    FaultKind kind;
    int unit = -1;
    int function = -1;
    int reg = -1;
    int times = -1;
    int arg = 0;
};

struct Request {
    int unit;
    int function;
    int reg;
    int value;  // the count of a read, the value of a write
};

class ValveGatewaySim {
  public:
    // Parameter codes and the register each one sets.
    static int RegisterOfCode(int code);

    ValveGatewaySim();
    ~ValveGatewaySim();
    ValveGatewaySim(const ValveGatewaySim&) = delete;
    ValveGatewaySim& operator=(const ValveGatewaySim&) = delete;

    // Listens on 127.0.0.1:port (0: a free port). False when the port cannot be had.
    bool start(int port = 0);
    // Closes the listener and every connection; registers are kept for a later start.
    void stop();
    int port() const { return port_; }

    void setReg(int unit, int reg, uint16_t value);
    uint16_t reg(int unit, int reg) const;
    // The registers the poll reads: 601 mode, 610 group, 3, 30, 209 in tenths, 201.
    void setValve(int unit, int mode, int group, int rtemp, int opening, int setrtemp,
                  int commstat);

    // A parameter write (value to 500, then code to 501) reads as pending (207 = 0) until
    // the delay has passed, then as result: 1 done (the parameter's register takes the
    // value), 2 failed, 0 never answered.
    void setAckDelayMs(int ms);
    void setAckResult(int unit, int result);

    void addFault(const Fault& f);
    void clearFaults();

    std::vector<Request> requests() const;
    int count(const std::function<bool(const Request&)>& match) const;
    void clearRequests();
    int accepted() const;
    // Connections open now.
    int open() const { return open_.load(); }

  private:
    struct Conn {
        int fd;
    };
    struct Delayed {
        int fd;
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point due;
    };
    struct Pending {
        bool active = false;
        int code = 0;
        uint16_t value = 0;
        std::chrono::steady_clock::time_point due;
    };

    void run();
    // Answers one request; false when the connection is to be closed.
    bool serve(int fd, const uint8_t* q, int len);
    // Under lock_: the reply a correct gateway gives to a read or a write.
    std::vector<uint8_t> replyTo(const std::vector<uint8_t>& q) const;
    // Sends the delayed replies that are due; the poll time-out until the next one.
    int sendDue();
    void settle(int unit);  // under lock_: a due parameter write takes effect

    mutable std::mutex lock_;  // guards: maps_, pending_, ackResult_, faults_, log_, accepted_
    std::vector<modbus_mapping_t*> maps_;  // one per unit id 0..255
    std::vector<Pending> pending_;
    std::vector<int> ackResult_;
    int ackDelayMs_ = 100;
    std::vector<Fault> faults_;
    std::vector<Request> log_;
    int accepted_ = 0;

    modbus_t* ctx_ = nullptr;  // used by the serving thread only
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    std::vector<Conn> conns_;       // serving thread only
    std::vector<Delayed> delayed_;  // serving thread only
    std::atomic<int> open_{0};
    std::thread thread_;
};

}  // namespace valvesim
