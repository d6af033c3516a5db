#pragma once
// Real peers of the gateway for tests: a field device that does the handshake and the
// identification and then serves Modbus TCP with libmodbus on the same socket, Modbus
// masters (libmodbus clients), and raw RTU-over-TCP frames.

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

#include "support/reservedport.h"
#include "link/iotframe.h"

namespace peers {

// A port free on 127.0.0.1, kept bound until the test program ends, so no other test takes it
// before the server.
inline int freePort() {
    return testnet::reserveLoopbackPort();
}

inline int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{5, 0};  // a peer never waits for ever
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

inline bool readAll(int fd, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

inline bool writeAll(int fd, const void* buf, size_t n) {
    return ::send(fd, buf, n, MSG_NOSIGNAL) == ssize_t(n);
}

// True when the other side closed (EOF or reset) within the socket's receive time-out.
inline bool closedByPeer(int fd) {
    char c;
    const ssize_t r = ::recv(fd, &c, 1, 0);
    return r == 0 || (r < 0 && errno == ECONNRESET);
}

// Standard Modbus CRC-16, written out here so that the gateway's own is not used to check
// itself.
inline uint16_t crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

inline std::vector<uint8_t> withCrc(std::vector<uint8_t> frame) {
    const uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(uint8_t(crc & 0xFF));
    frame.push_back(uint8_t(crc >> 8));
    return frame;
}

struct DeviceIdent {
    std::array<uint8_t, 9> uid{};
    uint16_t grp = 0;
    uint8_t devtype = 1;
    uint8_t slaveprot = 2;
    uint8_t dpmode = 0;
    uint8_t slaveids = 1;
    uint8_t slaveide = 10;
    std::string hostname = "dev-host";
    std::string firmware = "fw-1.0";
};

// A field device: connect, handshake, optionally identify, then answer Modbus TCP requests
// for its unit ids with libmodbus until stopped or the gateway closes.
class Device {
  public:
    // Register r holds base + r.
    explicit Device(int base = 1000) {
        map_ = modbus_mapping_new(64, 0, 256, 0);
        for (int i = 0; i < 256; ++i) map_->tab_registers[i] = uint16_t(base + i);
    }
    ~Device() {
        stop();
        modbus_mapping_free(map_);
    }

    std::set<int> units{1};
    std::atomic<bool> answer{true};        // false: receives requests but never answers
    std::atomic<bool> answerWrites{true};  // false: answers reads only
    // A slow device: the next lateTimes reads of lateAddress are answered after lateMs.
    std::atomic<int> lateAddress{-1};
    std::atomic<int> lateTimes{0};
    std::atomic<int> lateMs{0};
    // Every answer this long after its request, as a device behind a serial line (bench).
    std::atomic<int> answerDelayUs{0};
    // Answers carry transaction id 0 instead of the request's, as some field gateways do.
    std::atomic<bool> zeroIds{false};
    // Answers name this unit instead of the one asked (-1: the one asked), as a confused
    // gateway does.
    std::atomic<int> answerUnit{-1};
    // Register that each read's answer carries the number of requests received so far in,
    // so that a master can tell which exchange its answer came from; -1: none.
    std::atomic<int> stampRegister{-1};

    // While held, requests are received (and counted) but answered only after release().
    void hold() {
        std::lock_guard g(lock_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard g(lock_);
            held_ = false;
        }
        released_.notify_all();
    }

    // Connects and shakes hands with key; false when refused.
    bool connect(int port, const QByteArray& key) {
        fd_ = connectTo(port);
        if (fd_ < 0) return false;
        uint8_t challenge[8];
        if (!readAll(fd_, challenge, 8)) return false;
        uint8_t k = 0;
        for (char c : key) k ^= uint8_t(c);
        uint8_t reply[8];
        for (int i = 0; i < 8; ++i) reply[i] = challenge[i] ^ k;
        if (!writeAll(fd_, reply, 8)) return false;
        uint8_t echo[8];
        return readAll(fd_, echo, 8) && std::memcmp(echo, reply, 8) == 0;
    }

    // Sends a gateway frame (identification for fid 1) and returns the reply's fid, or -1
    // when none comes. fid 5 gets no reply: pass expectReply false.
    int sendFrame(const DeviceIdent& id, uint8_t fid, bool expectReply = true) {
        IotFrameHead h;
        std::memcpy(h.uid, id.uid.data(), 9);
        h.setGrp(id.grp);
        h.fid = fid;
        QByteArray payload;
        if (fid == IotfidIdent) {
            payload = QByteArray(36, '\0');
            payload[0] = char(id.devtype);
            payload[1] = char(id.slaveprot);
            payload[2] = char(id.dpmode);
            payload[3] = char(id.slaveids);
            payload[4] = char(id.slaveide);
            std::memcpy(payload.data() + 5, id.hostname.data(),
                        std::min<size_t>(15, id.hostname.size()));
            std::memcpy(payload.data() + 21, id.firmware.data(),
                        std::min<size_t>(15, id.firmware.size()));
        }
        h.setDataSize(uint16_t(payload.size()));
        SetIotHeadCrc(h);
        const QByteArray bytes = h.toBytes() + payload;
        if (!writeAll(fd_, bytes.constData(), size_t(bytes.size()))) return -1;
        if (!expectReply) return 0;
        uint8_t reply[kIotHeadSize];
        if (!readAll(fd_, reply, sizeof reply)) return -1;
        return reply[13];
    }

    // Serves Modbus TCP on the socket from a thread of its own.
    void serve() {
        thread_ = std::thread([this] {
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", 502);
            modbus_set_socket(ctx, fd_);
            modbus_set_indication_timeout(ctx, 10, 0);
            uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
            for (;;) {
                const int rc = modbus_receive(ctx, q);
                if (rc < 0) {
                    if (errno == ETIMEDOUT && !stopping_) continue;
                    break;
                }
                if (rc == 0) continue;
                ++requests_;
                if (!answer || units.count(q[6]) == 0) continue;  // no such slave behind it
                if (!answerWrites && q[7] != 1 && q[7] != 2 && q[7] != 3 && q[7] != 4) continue;
                if (q[7] == 3 && ((q[8] << 8) | q[9]) == lateAddress && lateTimes > 0) {
                    // The answer is due later than the gateway waits for it.
                    --lateTimes;
                    std::this_thread::sleep_for(std::chrono::milliseconds(lateMs.load()));
                    ++lateAnswers_;
                }
                if (answerDelayUs > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(answerDelayUs.load()));
                std::unique_lock g(lock_);
                released_.wait_for(g, std::chrono::seconds(30),
                                   [&] { return !held_ || stopping_; });
                if (stampRegister >= 0) map_->tab_registers[stampRegister] = uint16_t(requests_);
                if (zeroIds) q[0] = q[1] = 0;  // libmodbus answers with the request's id
                if (answerUnit >= 0) q[6] = uint8_t(answerUnit.load());
                modbus_reply(ctx, q, rc, map_);
            }
            modbus_set_socket(ctx, -1);
            modbus_free(ctx);
        });
    }

    void stop() {
        {
            std::lock_guard g(lock_);
            stopping_ = true;
        }
        released_.notify_all();
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd() const { return fd_; }
    int requests() const { return requests_.load(); }
    int lateAnswers() const { return lateAnswers_.load(); }
    uint16_t reg(int i) {
        std::lock_guard g(lock_);
        return map_->tab_registers[i];
    }

  private:
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> lateAnswers_{0};
    std::mutex lock_;  // guards: map_ values, held_
    std::condition_variable released_;
    bool held_ = false;
    modbus_mapping_t* map_;
};

// A Modbus TCP master.
class Master {
  public:
    explicit Master(int port, int unit = 1) {
        ctx_ = modbus_new_tcp("127.0.0.1", port);
        modbus_set_slave(ctx_, unit);
        // Generous for an answer that is due; the repeated reads below set their own.
        modbus_set_response_timeout(ctx_, kAnswerDueSeconds, 0);
        // The listen queue is short (15): many masters at once retry as real ones do.
        for (int i = 0; i < 50 && !ok_; ++i) ok_ = modbus_connect(ctx_) == 0;
    }
    ~Master() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    bool ok() const { return ok_; }
    modbus_t* ctx() { return ctx_; }
    void setUnit(int unit) { modbus_set_slave(ctx_, unit); }

    // Repeats the read as a SCADA master does until it is answered; the attempt that
    // succeeded (1 = the first), or 0 when none did. Unanswered reads are expected while
    // the gateway learns, so the first waits are short; they grow, so a busy machine still
    // gets its answer in time, and a single attempt waits as long as a due answer.
    int readUntilAnswered(int addr, int count, uint16_t* out, int attempts = 100) {
        int answered = 0;
        for (int i = 1; i <= attempts && answered == 0; ++i) {
            const int ms = attempts == 1 ? kAnswerDueSeconds * 1000 : std::min(2000, 150 * i);
            modbus_set_response_timeout(ctx_, uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000);
            modbus_flush(ctx_);  // a late answer to an earlier attempt
            if (modbus_read_registers(ctx_, addr, count, out) == count) {
                answered = i;
            } else if (errno == EMBBADDATA) {
                // What came was the late answer to an earlier attempt; this attempt's own is
                // still on its way. Taken off the line here, it cannot meet the next attempt
                // in turn, which would keep every attempt one answer behind.
                uint8_t late[MODBUS_TCP_MAX_ADU_LENGTH];
                modbus_receive_confirmation(ctx_, late);
            }
        }
        modbus_set_response_timeout(ctx_, kAnswerDueSeconds, 0);
        return answered;
    }

  private:
    static constexpr int kAnswerDueSeconds = 2;
    modbus_t* ctx_;
    bool ok_ = false;
};

// Masters that connect together, each sending one read of count registers from addr of unit
// at once; how many got a well-formed answer with the expected values (1000 x unit + address)
// within the deadline. Answers with other values count into wrong. Threads connect their
// share in parallel, as a plant's SCADA stations do after a network outage.
inline int burstOfMasters(int port, int masters, int threads, int addr, int count, int deadlineMs,
                          int unit = 1, std::atomic<int>* wrong = nullptr) {
    std::atomic<int> answered{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::vector<int> fds;
            for (int i = t; i < masters; i += threads) {
                const int fd = connectTo(port);
                if (fd < 0) continue;
                const uint8_t req[12] = {uint8_t(i >> 8),
                                         uint8_t(i),
                                         0,
                                         0,
                                         0,
                                         6,
                                         uint8_t(unit),
                                         3,
                                         uint8_t(addr >> 8),
                                         uint8_t(addr),
                                         0,
                                         uint8_t(count)};
                if (writeAll(fd, req, sizeof req))
                    fds.push_back(fd);
                else
                    ::close(fd);
            }
            const auto end =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
            std::vector<pollfd> waiting;
            for (int fd : fds) waiting.push_back({fd, POLLIN, 0});
            while (!waiting.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                if (left.count() <= 0 ||
                    ::poll(waiting.data(), waiting.size(), int(left.count())) <= 0)
                    break;
                for (size_t k = waiting.size(); k-- > 0;) {
                    if (waiting[k].revents == 0) continue;
                    uint8_t ans[9 + 250];
                    const size_t want = 9 + 2 * size_t(count);
                    const bool whole =
                        readAll(waiting[k].fd, ans, want) && ans[7] == 3 && ans[8] == 2 * count;
                    bool ok = whole;
                    for (int r = 0; ok && r < count; ++r)
                        ok = ((ans[9 + 2 * r] << 8) | ans[10 + 2 * r]) == 1000 * unit + addr + r;
                    if (ok) ++answered;
                    if (whole && !ok && wrong) ++*wrong;
                    waiting.erase(waiting.begin() + ptrdiff_t(k));
                }
            }
            for (int fd : fds) ::close(fd);
        });
    for (std::thread& w : workers) w.join();
    return answered.load();
}

// Masters that each read their own block of count registers of unit, again and again until
// the time is up; every register holds 1000 x unit + its address. Answers with other values
// count as wrong.
struct BlockReads {
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
};
inline void readBlocks(int port, const std::vector<int>& addresses, int count,
                       std::chrono::milliseconds duration, BlockReads& tally, int unit = 1) {
    const auto end = std::chrono::steady_clock::now() + duration;
    std::vector<std::thread> masters;
    for (int addr : addresses)
        masters.emplace_back([&, addr] {
            Master m(port, unit);
            modbus_set_response_timeout(m.ctx(), 0, 400000);
            uint16_t regs[125];
            while (std::chrono::steady_clock::now() < end) {
                modbus_flush(m.ctx());
                if (modbus_read_registers(m.ctx(), addr, count, regs) != count) continue;
                ++tally.answered;
                for (int j = 0; j < count; ++j)
                    if (regs[j] != 1000 * unit + addr + j) {
                        ++tally.wrong;
                        break;
                    }
            }
        });
    for (std::thread& t : masters) t.join();
}

}  // namespace peers
