/*
 * Serves Modbus TCP on loopback for tests: one thread polls the listener, a wake eventfd and every
 * accepted connection, reads each request with libmodbus and answers from one 1024-register map
 * per unit id. Each request is first logged, then settles that unit's pending parameter write,
 * then is matched against the injected faults, which can hold back, alter or replace the reply. A
 * write of register 501 starts a pending write that, after the ack delay, stores its result in
 * 207. The setters and queries used by tests take the same mutex as the serving thread.
 */
#include "gateways/valve/valvegwsim.h"

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace valvesim {

namespace {

// replyTo answers addresses at or beyond this with zero.
constexpr int kRegisters = 1024;
// Holds 0 while a parameter write is pending and the unit's ack result once it settles.
constexpr int kWriteResult = 207;

// A partial send counts as failure; MSG_NOSIGNAL makes a send to a closed peer fail instead of
// raising SIGPIPE.
bool sendAll(int fd, const uint8_t* p, size_t n) {
    return ::send(fd, p, n, MSG_NOSIGNAL) == ssize_t(n);
}

}  // namespace

// Maps a parameter code written to 501 to the register that takes the value on success; -1 means
// settle sets only 207. Codes 15 and 300 both land in 601, and code 30 lands in register 30.
int ValveGatewaySim::RegisterOfCode(int code) {
    switch (code) {
        case 15:
        case 300:
            return 601;
        case 16:
            return 602;
        case 17:
            return 603;
        case 18:
            return 604;
        case 19:
            return 605;
        case 20:
            return 606;
        case 22:
            return 608;
        case 23:
            return 609;
        case 24:
            return 610;
        case 30:
            return 30;
        default:
            return -1;
    }
}

// A map, pending slot and ack result exist for each of the 256 possible unit bytes, so any
// request's unit indexes them; ack results start at 1, success.
ValveGatewaySim::ValveGatewaySim() : pending_(256), ackResult_(256, 1) {
    for (int i = 0; i < 256; ++i) maps_.push_back(modbus_mapping_new(0, 0, kRegisters, 0));
}

// stop comes first so the serving thread is gone before the maps it reads are freed.
ValveGatewaySim::~ValveGatewaySim() {
    stop();
    for (modbus_mapping_t* m : maps_) modbus_mapping_free(m);
}

// Stops any running server first; getsockname reads back the bound port, so a port of 0 yields one
// chosen by the system.
bool ValveGatewaySim::start(int port) {
    stop();
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(a.sin_port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // This context never connects; run points it at each accepted socket in turn for
    // modbus_receive and modbus_reply.
    ctx_ = modbus_new_tcp("127.0.0.1", port_);
    // A request that stops half-way does not hold the other connections for long.
    modbus_set_indication_timeout(ctx_, 2, 0);
    thread_ = std::thread([this] { run(); });
    return true;
}

void ValveGatewaySim::stop() {
    // A no-op when not running, so the destructor and start can call it freely.
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    // The eventfd write wakes poll with p[1] set, ending run's loop.
    [[maybe_unused]] auto w = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(wakeFd_);
    ::close(listenFd_);
    wakeFd_ = listenFd_ = -1;
    // Detaches the last served descriptor, which run has already closed.
    modbus_set_socket(ctx_, -1);
    modbus_free(ctx_);
    ctx_ = nullptr;
}

void ValveGatewaySim::run() {
    for (;;) {
        // Index 0 is the listener, 1 the wake fd, 2 onward the connections; poll sleeps until the
        // next delayed reply is due, or indefinitely when none is queued.
        std::vector<pollfd> p{{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        for (const Conn& c : conns_) p.push_back({c.fd, POLLIN, 0});
        if (::poll(p.data(), p.size(), sendDue()) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The wake is checked before serving, so nothing more is answered once stop is called.
        if (p[1].revents != 0) break;
        std::vector<int> gone;
        for (size_t i = 2; i < p.size(); ++i) {
            if (p[i].revents == 0) continue;
            const int fd = p[i].fd;
            modbus_set_socket(ctx_, fd);
            uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
            const int rc = modbus_receive(ctx_, q);
            // A receive error or a false serve closes the connection; a frame under 12 bytes is
            // left unanswered but the connection stays open.
            if (rc < 0 || (rc >= 12 && !serve(fd, q, rc))) gone.push_back(fd);
        }
        // Queued replies for a closed descriptor are dropped so they never go to a reused
        // descriptor number.
        for (const int fd : gone) {
            ::close(fd);
            delayed_.erase(std::remove_if(delayed_.begin(), delayed_.end(),
                                          [fd](const Delayed& d) { return d.fd == fd; }),
                           delayed_.end());
            conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                                        [fd](const Conn& c) { return c.fd == fd; }),
                         conns_.end());
        }
        open_.store(int(conns_.size()));
        if (p[0].revents != 0) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                conns_.push_back({fd});
                open_.store(int(conns_.size()));
                std::lock_guard g(lock_);
                ++accepted_;
            }
        }
    }
    for (const Conn& c : conns_) ::close(c.fd);
    conns_.clear();
    delayed_.clear();
    open_.store(0);
}

// Sends every delayed reply that is due and returns the milliseconds until the next one, or -1.
// The +1 stops poll waking just early: 1.4 ms left truncates to 1 and becomes 2.
int ValveGatewaySim::sendDue() {
    const auto now = std::chrono::steady_clock::now();
    int wait = -1;
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (it->due <= now) {
            sendAll(it->fd, it->bytes.data(), it->bytes.size());
            it = delayed_.erase(it);
            continue;
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count() + 1;
        wait = wait < 0 ? int(ms) : std::min(wait, int(ms));
        ++it;
    }
    return wait;
}

// Builds the normal reply by hand so faults can alter it; a write is echoed. For a read of 2
// registers the MBAP length is 3 + 4 = 7 and the byte count is 4.
std::vector<uint8_t> ValveGatewaySim::replyTo(const std::vector<uint8_t>& q) const {
    const int unit = q[6], fc = q[7];
    if (fc != 3) return q;  // a write is answered with its echo
    const int first = (q[8] << 8) | q[9];
    // Only the quantity's low byte is used, capped at 125 registers.
    const int count = std::min(q[11], uint8_t(125));
    const int len = 3 + 2 * count;
    std::vector<uint8_t> r{q[0],
                           q[1],
                           0,
                           0,
                           uint8_t(len >> 8),
                           uint8_t(len & 0xFF),
                           uint8_t(unit),
                           3,
                           uint8_t(2 * count)};
    const uint16_t* regs = maps_[size_t(unit)]->tab_registers;
    for (int i = 0; i < count; ++i) {
        const uint16_t v = first + i < kRegisters ? regs[first + i] : 0;
        r.push_back(uint8_t(v >> 8));
        r.push_back(uint8_t(v & 0xFF));
    }
    return r;
}

// Once the delay has passed, result 1 copies the value held from 500 into the code's register; any
// result, 0 or 2 included, is written to 207. Settling happens only when the unit is sent a
// request, so the outcome appears at the first request after the delay.
void ValveGatewaySim::settle(int unit) {
    Pending& p = pending_[size_t(unit)];
    if (!p.active || std::chrono::steady_clock::now() < p.due) return;
    p.active = false;
    const int result = ackResult_[size_t(unit)];
    if (result == 1) {
        const int reg = RegisterOfCode(p.code);
        if (reg >= 0) maps_[size_t(unit)]->tab_registers[reg] = p.value;
    }
    maps_[size_t(unit)]->tab_registers[kWriteResult] = uint16_t(result);
}

bool ValveGatewaySim::serve(int fd, const uint8_t* query, int len) {
    std::vector<uint8_t> q(query, query + len);
    const int unit = q[6];
    const int fc = q[7];
    const int reg = (q[8] << 8) | q[9];
    // For a read this is the register quantity; for a single write it is the value.
    const int value = (q[10] << 8) | q[11];
    std::lock_guard g(lock_);
    log_.push_back({unit, fc, reg, value});
    settle(unit);

    // The first matching fault wins; a negative unit, function or register matches any, and a
    // fault with times 0 is used up.
    const auto hit = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
        return (f.unit < 0 || f.unit == unit) && (f.function < 0 || f.function == fc) &&
               (f.reg < 0 || f.reg == reg) && f.times != 0;
    });
    if (hit != faults_.end()) {
        const FaultKind kind = hit->kind;
        const int arg = hit->arg;
        // A positive count runs down; a negative one never does.
        if (hit->times > 0) --hit->times;
        switch (kind) {
            case FaultKind::Silent:
                // Nothing is sent and the connection stays open, so the client waits.
                return true;
            case FaultKind::Drop:
                return false;
            case FaultKind::Exception: {
                // An exception reply with the top bit of the function set and exception code 2.
                const uint8_t r[] = {q[0], q[1], 0, 0, 0, 3, uint8_t(unit), uint8_t(fc | 0x80), 2};
                return sendAll(fd, r, sizeof r);
            }
            case FaultKind::WrongByteCount: {
                // Announces two bytes more than the asked quantity needs: for 1 register, byte
                // count 4 and length 7, followed by zeros.
                const int bc = 2 * value + 2;
                std::vector<uint8_t> r{q[0],
                                       q[1],
                                       0,
                                       0,
                                       uint8_t((3 + bc) >> 8),
                                       uint8_t((3 + bc) & 0xFF),
                                       uint8_t(unit),
                                       uint8_t(fc),
                                       uint8_t(bc)};
                r.resize(r.size() + size_t(bc), 0);
                return sendAll(fd, r.data(), r.size());
            }
            case FaultKind::WrongTid:
                // The transaction id's low byte is bumped, and the normal reply below then carries
                // the wrong id, while a write is still applied.
                q[1] = uint8_t(q[1] + 1);
                break;
            case FaultKind::Late:
                // The reply is queued for sendDue after arg milliseconds; a write is echoed but
                // not stored.
                delayed_.push_back(
                    {fd, replyTo(q),
                     std::chrono::steady_clock::now() + std::chrono::milliseconds(arg)});
                return true;
            case FaultKind::LengthField: {
                std::vector<uint8_t> r = replyTo(q);
                // Only the MBAP length changes: 0xFF07 keeps 7 in the low byte, 0 announces
                // nothing.
                r[4] = uint8_t(arg >> 8);
                r[5] = uint8_t(arg & 0xFF);
                return sendAll(fd, r.data(), r.size());
            }
        }
    }
    modbus_mapping_t* map = maps_[size_t(unit)];
    // libmodbus applies a write to the map and sends the reply; a failure closes the connection.
    if (modbus_reply(ctx_, q.data(), len, map) < 0) return false;
    // The code written to 501 takes the value already in 500; 207 reads 0 until settle runs.
    if (fc == 6 && reg == 501) {
        Pending& p = pending_[size_t(unit)];
        p.active = true;
        p.code = value;
        p.value = map->tab_registers[500];
        p.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ackDelayMs_);
        map->tab_registers[kWriteResult] = 0;
    }
    return true;
}

// reg indexes the map directly and must be below 1024.
void ValveGatewaySim::setReg(int unit, int reg, uint16_t value) {
    std::lock_guard g(lock_);
    maps_[size_t(unit)]->tab_registers[reg] = value;
}

uint16_t ValveGatewaySim::reg(int unit, int reg) const {
    std::lock_guard g(lock_);
    return maps_[size_t(unit)]->tab_registers[reg];
}

// Places each argument in a fixed register: 601, 610, 3, 30, 209 and 201 in that order.
void ValveGatewaySim::setValve(int unit, int mode, int group, int rtemp, int opening, int setrtemp,
                               int commstat) {
    std::lock_guard g(lock_);
    uint16_t* r = maps_[size_t(unit)]->tab_registers;
    r[601] = uint16_t(mode);
    r[610] = uint16_t(group);
    r[3] = uint16_t(rtemp);
    r[30] = uint16_t(opening);
    r[209] = uint16_t(setrtemp);
    r[201] = uint16_t(commstat);
}

void ValveGatewaySim::setAckDelayMs(int ms) {
    std::lock_guard g(lock_);
    ackDelayMs_ = ms;
}

void ValveGatewaySim::setAckResult(int unit, int result) {
    std::lock_guard g(lock_);
    ackResult_[size_t(unit)] = result;
}

void ValveGatewaySim::addFault(const Fault& f) {
    std::lock_guard g(lock_);
    faults_.push_back(f);
}

void ValveGatewaySim::clearFaults() {
    std::lock_guard g(lock_);
    faults_.clear();
}

std::vector<Request> ValveGatewaySim::requests() const {
    std::lock_guard g(lock_);
    return log_;
}

int ValveGatewaySim::count(const std::function<bool(const Request&)>& match) const {
    std::lock_guard g(lock_);
    return int(std::count_if(log_.begin(), log_.end(), match));
}

void ValveGatewaySim::clearRequests() {
    std::lock_guard g(lock_);
    log_.clear();
}

// Counts every connection accepted since construction; neither clearRequests nor stop resets it.
int ValveGatewaySim::accepted() const {
    std::lock_guard g(lock_);
    return accepted_;
}

}  // namespace valvesim
