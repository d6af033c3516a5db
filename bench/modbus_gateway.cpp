// The multi-master gateway under load, against a direct libmodbus server.
//
//   modbus_gateway [reads-per-master=2000] [device-answer-delay-us=0] [part=all]
//
// part: rate, flood, idle, load, burst, first or all.
//
// Prints, in one run: cached-read round trips per second with their median and 99th
// percentile latency through the gateway (1, 8 and 64 masters) and directly from one
// libmodbus server, with the gateway/direct ratios of rate and p99; the poll list after
// 100,000 distinct reads from one master (entries, bytes, time); the processor time per
// second of 1,000 connected idle devices with an empty poll list; a bounded load run
// (64 masters x 16 devices) with lost answers and resident memory before and after; a burst
// of 64 and of 256 masters connecting together to a cached read (time from connect to first
// answer: median, p99, max); the time from sending a new read (one not cached yet) to its
// first answer, against the same reads sent directly to a libmodbus server that answers
// after the same delay, with MasterMissWait on and off.

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "data/cachedbservice.h"
#include "gateways/modbus/modbusgatewaymodule.h"
#include "gateways/modbus/peers.h"
#include "modules/guinotices.h"
#include "platform/os.h"
#include "support/maindbfile.h"

namespace {

using Clock = std::chrono::steady_clock;
const QByteArray kKey = QByteArray::fromHex("0102030405060708");

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rssKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

struct Latency {
    double perSecond = 0, medianUs = 0, p99Us = 0;
    long lost = 0;
};

// Each master reads its registers `reads` times after its first answered read; all at once.
Latency runMasters(int port, int masters, int reads, int units) {
    std::vector<std::vector<double>> lat(static_cast<size_t>(masters));
    std::atomic<long> lost{0};
    std::vector<std::thread> threads;
    std::vector<Clock::time_point> starts(static_cast<size_t>(masters)),
        ends(static_cast<size_t>(masters));
    // Timing starts once every master is connected and answered: the rate is that of
    // masters reading at once, not of masters arriving one after the other.
    std::latch ready(masters);
    for (int i = 0; i < masters; ++i)
        threads.emplace_back([&, i] {
            // Many masters at once overrun the listen queue, and a connection the server
            // dropped from it is reset on the first request: such a master connects again,
            // as a SCADA master does. Learning: a miss is never answered; the repeated
            // reads wait a growing time.
            std::unique_ptr<peers::Master> m;
            uint16_t regs[8];
            bool answered = false;
            for (int tries = 0; tries < 20 && !answered; ++tries) {
                if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                m = std::make_unique<peers::Master>(port, 1 + i % units);
                answered = m->ok() && m->readUntilAnswered(0, 8, regs, 50) > 0;
            }
            starts[size_t(i)] = ends[size_t(i)] = Clock::now();
            if (!answered) {
                std::fprintf(stderr, "a master was never answered\n");
                lost += reads;
                ready.count_down();
                return;
            }
            ready.arrive_and_wait();
            modbus_set_response_timeout(m->ctx(), 1, 0);
            lat[size_t(i)].reserve(size_t(reads));
            starts[size_t(i)] = Clock::now();
            for (int r = 0; r < reads; ++r) {
                const auto s = Clock::now();
                if (modbus_read_registers(m->ctx(), 0, 8, regs) != 8) {
                    ++lost;
                    continue;
                }
                lat[size_t(i)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - s).count());
            }
            ends[size_t(i)] = Clock::now();
        });
    for (auto& t : threads) t.join();
    const double wall =
        std::chrono::duration<double>(*std::max_element(ends.begin(), ends.end()) -
                                      *std::min_element(starts.begin(), starts.end()))
            .count();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    Latency out;
    out.lost = lost;
    if (all.empty()) return out;
    out.perSecond = double(all.size()) / wall;
    out.medianUs = all[all.size() / 2];
    out.p99Us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return out;
}

// One libmodbus TCP server answering every request itself.
class DirectServer {
  public:
    explicit DirectServer(int delayUs = 0) : port_(peers::freePort()), delayUs_(delayUs) {
        map_ = modbus_mapping_new(0, 0, 256, 0);
        ctx_ = modbus_new_tcp("127.0.0.1", port_);
        listenFd_ = modbus_tcp_listen(ctx_, 16);
        thread_ = std::thread([this] {
            std::vector<std::thread> conns;
            for (;;) {
                const int fd = ::accept(listenFd_, nullptr, nullptr);
                if (fd < 0) break;
                conns.emplace_back([this, fd] {
                    modbus_t* c = modbus_new_tcp("127.0.0.1", port_);
                    modbus_set_socket(c, fd);
                    uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
                    for (;;) {
                        const int rc = modbus_receive(c, q);
                        if (rc < 0) break;
                        if (rc <= 0) continue;
                        if (delayUs_ > 0)
                            std::this_thread::sleep_for(std::chrono::microseconds(delayUs_));
                        modbus_reply(c, q, rc, map_);
                    }
                    ::close(fd);
                    modbus_set_socket(c, -1);
                    modbus_free(c);
                });
            }
            for (auto& t : conns) t.join();
        });
    }
    ~DirectServer() {
        ::shutdown(listenFd_, SHUT_RDWR);
        ::close(listenFd_);
        thread_.join();
        modbus_free(ctx_);
        modbus_mapping_free(map_);
    }
    int port() const { return port_; }

  private:
    int port_;
    int delayUs_;  // before each answer, as the devices' answerDelayUs
    int listenFd_ = -1;
    modbus_t* ctx_;
    modbus_mapping_t* map_;
    std::thread thread_;
};

class Gateway {
  public:
    Gateway(const testdb::MainDbFile& db, int mainid, int respTmo = 500,
            const QStringList& more = {}) {
        conn_.setSettings(db.settings());
        conn_.connect();
        svc_.setSqlConnection(&conn_);
        devPort = peers::freePort();
        masterPort = peers::freePort();
        QStringList lines = {QStringLiteral("MAINID=%1").arg(mainid),
                             QStringLiteral("PARENTID=1"),
                             QStringLiteral("MasterListIP=127.0.0.1"),
                             QStringLiteral("MasterListPort=%1").arg(masterPort),
                             QStringLiteral("Mastertmo=1000"),
                             QStringLiteral("MasterProt=0"),
                             QStringLiteral("SlaveListIP=127.0.0.1"),
                             QStringLiteral("SlaveListPort=%1").arg(devPort),
                             QStringLiteral("Slavetmo=0"),
                             QStringLiteral("SlaveGRP=0"),
                             QStringLiteral("SlaveResptmo=%1").arg(respTmo),
                             QStringLiteral("SlaveSershKey=0102030405060708")};
        lines << more;
        module_.applyConfig(lines);
        module_.setDataService(&svc_);
        ok = module_.start();
    }
    ~Gateway() { module_.stop(); }
    ModbusGatewayModule& module() { return module_; }

    bool ok = false;
    int devPort = 0, masterPort = 0;

  private:
    platform::DbConnection conn_;
    CacheDbService svc_;
    ModbusGatewayModule module_;
};

// Devices that serve with libmodbus (select(): descriptors below 1024 only), or that only
// connect and stay idle.
int gDeviceDelayUs = 0;

std::vector<std::unique_ptr<peers::Device>> devices(int port, int count, int units,
                                                    bool serve = true) {
    std::vector<std::unique_ptr<peers::Device>> out;
    for (int i = 0; i < count; ++i) {
        auto d = std::make_unique<peers::Device>();
        d->units = {1 + i % units};
        d->answerDelayUs = gDeviceDelayUs;
        if (!d->connect(port, kKey)) break;
        if (serve) d->serve();
        out.push_back(std::move(d));
    }
    return out;
}

// Each figure's median over the runs.
Latency median(std::vector<Latency> runs) {
    Latency out;
    const auto mid = [&](double Latency::*f) {
        std::sort(runs.begin(), runs.end(),
                  [&](const Latency& a, const Latency& b) { return a.*f < b.*f; });
        return runs[runs.size() / 2].*f;
    };
    out.perSecond = mid(&Latency::perSecond);
    out.medianUs = mid(&Latency::medianUs);
    out.p99Us = mid(&Latency::p99Us);
    for (const Latency& l : runs) out.lost += l.lost;
    return out;
}

// Masters that connect together (threads connect their share at once) and each send one
// cached read right away: milliseconds from the start of each connect to its answer.
struct Burst {
    double medianMs = 0, p99Ms = 0, maxMs = 0;
    // The same from the established connection (the request sent) to the answer: without
    // the connect's waits when the listen queue was full.
    double sentMedianMs = 0, sentP99Ms = 0, sentMaxMs = 0;
    int answered = 0;
};
Burst burst(int port, int masters, int threads) {
    std::vector<std::vector<double>> took(static_cast<size_t>(threads));
    std::vector<std::vector<double>> afterSend(static_cast<size_t>(threads));
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) std::this_thread::yield();
            struct Conn {
                int fd;
                Clock::time_point start, sent;
            };
            std::vector<Conn> conns;
            for (int i = t; i < masters; i += threads) {
                const auto start = Clock::now();
                const int fd = peers::connectTo(port);
                if (fd < 0) continue;
                const uint8_t req[12] = {uint8_t(i >> 8), uint8_t(i), 0, 0, 0, 6, 1, 3, 0, 0, 0, 8};
                if (!peers::writeAll(fd, req, sizeof req)) {
                    ::close(fd);
                    continue;
                }
                conns.push_back({fd, start, Clock::now()});
            }
            std::vector<pollfd> waiting;
            for (const Conn& c : conns) waiting.push_back({c.fd, POLLIN, 0});
            std::vector<bool> done(conns.size());
            const auto end = Clock::now() + std::chrono::seconds(60);
            size_t left = conns.size();
            while (left > 0 && Clock::now() < end) {
                if (::poll(waiting.data(), waiting.size(), 1000) <= 0) continue;
                for (size_t k = 0; k < waiting.size(); ++k) {
                    if (done[k] || waiting[k].revents == 0) continue;
                    uint8_t ans[9 + 16];
                    if (peers::readAll(waiting[k].fd, ans, sizeof ans) && ans[7] == 3) {
                        const auto now = Clock::now();
                        took[size_t(t)].push_back(
                            std::chrono::duration<double, std::milli>(now - conns[k].start)
                                .count());
                        afterSend[size_t(t)].push_back(
                            std::chrono::duration<double, std::milli>(now - conns[k].sent).count());
                    }
                    done[k] = true;
                    waiting[k].events = 0;
                    --left;
                }
            }
            for (const Conn& c : conns) ::close(c.fd);
        });
    for (auto& w : workers) w.join();
    std::vector<double> all;
    for (auto& v : took) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    Burst out;
    out.answered = int(all.size());
    if (all.empty()) return out;
    out.medianMs = all[all.size() / 2];
    out.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    out.maxMs = all.back();
    std::vector<double> sent;
    for (auto& v : afterSend) sent.insert(sent.end(), v.begin(), v.end());
    std::sort(sent.begin(), sent.end());
    out.sentMedianMs = sent[sent.size() / 2];
    out.sentP99Ms = sent[std::min(sent.size() - 1, sent.size() * 99 / 100)];
    out.sentMaxMs = sent.back();
    return out;
}

// Distinct reads from one master, one after the other: microseconds from sending each to
// its first answer (the master repeats a read after timeoutMs, up to attempts times), and
// how many were answered on the first ask. Reads differ by address and quantity, from
// `first` on.
struct FirstAnswers {
    double medianUs = 0, p99Us = 0;
    int firstAsk = 0, answered = 0, reads = 0;
};
FirstAnswers firstAnswers(int port, int reads, int first, int timeoutMs, int attempts,
                          int pauseMaxUs = 0) {
    peers::Master m(port);
    FirstAnswers out;
    out.reads = reads;
    std::vector<double> took;
    std::minstd_rand random(7);
    for (int k = first; k < first + reads; ++k) {
        // A pause of random length: the read comes at any point of the device's exchange in
        // progress, not right after the answer to the previous one.
        if (pauseMaxUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(random() % unsigned(pauseMaxUs)));
        const int addr = k % 250, count = 1 + k / 250;
        uint16_t regs[8];
        const auto s = Clock::now();
        for (int a = 1; a <= attempts; ++a) {
            modbus_set_response_timeout(m.ctx(), uint32_t(timeoutMs / 1000),
                                        uint32_t(timeoutMs % 1000) * 1000);
            modbus_flush(m.ctx());
            if (modbus_read_registers(m.ctx(), addr, count, regs) != count) continue;
            took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
            if (a == 1) ++out.firstAsk;
            break;
        }
    }
    std::sort(took.begin(), took.end());
    out.answered = int(took.size());
    if (took.empty()) return out;
    out.medianUs = took[took.size() / 2];
    out.p99Us = took[std::min(took.size() - 1, took.size() * 99 / 100)];
    return out;
}

void print(const char* what, const FirstAnswers& f) {
    std::printf("%-44s median %8.1f us  p99 %8.1f us  first ask %d/%d  answered %d\n", what,
                f.medianUs, f.p99Us, f.firstAsk, f.reads, f.answered);
}

void print(const char* what, const Latency& l) {
    std::printf("%-34s %9.0f reads/s  median %7.1f us  p99 %7.1f us  lost %ld\n", what, l.perSecond,
                l.medianUs, l.p99Us, l.lost);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int reads = argc > 1 ? std::atoi(argv[1]) : 2000;
    gDeviceDelayUs = argc > 2 ? std::atoi(argv[2]) : 0;
    const std::string part = argc > 3 ? argv[3] : "all";
    const auto runs = [&](const char* p) { return part == "all" || part == p; };
    std::printf("devices answer %d us after a request\n", gDeviceDelayUs);
    platform::RaiseOpenFileLimit();
    InitGUISlotTable();
    testdb::MainDbFile db(false);
    if (!db.ok()) {
        std::fprintf(stderr, "initdb failed\n");
        return 1;
    }

    if (runs("rate")) {
        DirectServer direct;
        Gateway gw(db, 501);
        if (!gw.ok) return 1;
        auto devs = devices(gw.devPort, 1, 1);
        for (int masters : {1, 8, 64}) {
            // Fewer reads each with many masters: the same total, in bounded time.
            const int each = masters == 64 ? std::max(reads / 8, 50) : reads;
            // Direct and gateway in turn, three times each; the medians are shown, so that
            // other load on the machine weighs on both alike.
            std::vector<Latency> d, g;
            for (int round = 0; round < 3; ++round) {
                d.push_back(runMasters(direct.port(), masters, each, 1));
                g.push_back(runMasters(gw.masterPort, masters, each, 1));
            }
            const Latency dm = median(d), gm = median(g);
            char what[64];
            std::snprintf(what, sizeof what, "direct libmodbus, %d master%s", masters,
                          masters > 1 ? "s" : "");
            print(what, dm);
            std::snprintf(what, sizeof what, "gateway cached read, %d master%s", masters,
                          masters > 1 ? "s" : "");
            print(what, gm);
            std::printf("  gateway/direct: rate %.2f, median %.2f, p99 %.2f\n",
                        gm.perSecond / dm.perSecond, gm.medianUs / dm.medianUs,
                        gm.p99Us / dm.p99Us);
        }
    }
    for (const char* bound : {"", "MasterPollMax=0"}) {
        if (!runs("flood")) break;
        // One master sends distinct reads that no device answers: each is a miss, answered
        // busy once a bound is reached.
        Gateway gw(db, bound[0] ? 505 : 504, 500,
                   bound[0] ? QStringList{QLatin1String(bound)} : QStringList{});
        if (!gw.ok) return 1;
        peers::Master m(gw.masterPort);
        modbus_set_response_timeout(m.ctx(), 0, 5000);
        const long rss0 = rssKb();
        const double c0 = cpuSeconds();
        const auto t0 = Clock::now();
        int busy = 0;
        constexpr int kDistinct = 100000;
        for (int i = 0; i < kDistinct; ++i) {
            // Distinct by unit, address and quantity, all well-formed.
            const uint8_t raw[] = {uint8_t(1 + i % 247),      3, uint8_t((i / 247) >> 8),
                                   uint8_t((i / 247) & 0xFF), 0, 1};
            modbus_send_raw_request(m.ctx(), raw, sizeof raw);
            uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
            if (modbus_receive_confirmation(m.ctx(), rsp) > 8 && rsp[7] == 0x83 && rsp[8] == 6)
                ++busy;
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        PollCache& qss = gw.module().querySlaveService();
        std::printf(
            "100000 distinct reads, one master%s%s: poll list %d entries, %zu kB "
            "(list) + %zu kB (cache); %d answered busy; %.1f s, %.2f s processor; "
            "resident %+ld kB\n",
            bound[0] ? ", " : "", bound, qss.pollList().count(),
            qss.pollList().memoryBytes() / 1024, qss.answerCache().memoryBytes() / 1024, busy, wall,
            cpuSeconds() - c0, rssKb() - rss0);
    }
    if (runs("idle")) {
        Gateway gw(db, 502);
        auto devs = devices(gw.devPort, 1000, 1, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double c0 = cpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("idle: %zu devices, empty poll list: %.3f%% of one core\n", devs.size(),
                    (cpuSeconds() - c0) / s * 100.0);
    }
    if (runs("load")) {
        const long before = rssKb();
        // Each device serves one unit: a pass waits out 15 requests it does not serve.
        Gateway gw(db, 503, 20);
        auto devs = devices(gw.devPort, 16, 16);
        const Latency l = runMasters(gw.masterPort, 64, reads / 10, 16);
        devs.clear();
        print("load 64 masters x 16 devices", l);
        std::printf("resident memory: %ld kB before, %ld kB after\n", before, rssKb());
    }
    if (runs("burst")) {
        // The registry rows of a burst go through the module's registry writer.
        Gateway gw(db, 504);
        auto devs = devices(gw.devPort, 1, 1);
        {
            peers::Master learner(gw.masterPort);
            uint16_t regs[8];
            learner.readUntilAnswered(0, 8, regs, 200);
        }
        for (const int n : {64, 256}) {
            const Burst b = burst(gw.masterPort, n, 16);
            std::printf(
                "burst of %3d masters, cached read: answered %d, connect to first answer "
                "median %.1f ms  p99 %.1f ms  max %.1f ms\n",
                n, b.answered, b.medianMs, b.p99Ms, b.maxMs);
            std::printf("    request sent to answer: median %.1f ms  p99 %.1f ms  max %.1f ms\n",
                        b.sentMedianMs, b.sentP99Ms, b.sentMaxMs);
            std::this_thread::sleep_for(std::chrono::seconds(1));  // the closes settle
        }
    }
    if (runs("first")) {
        // A new read waits for one device exchange: its own, after the one in progress.
        const int n = std::min(reads, 250);
        DirectServer direct(gDeviceDelayUs);
        const FirstAnswers d = firstAnswers(direct.port(), n, 0, 2000, 1);
        print("new read, direct libmodbus", d);
        Gateway gw(db, 506);
        if (!gw.ok) return 1;
        auto devs = devices(gw.devPort, 1, 1);
        const FirstAnswers g = firstAnswers(gw.masterPort, n, 0, 2000, 1);
        print("new read, gateway (MasterMissWait=1)", g);
        std::printf("  gateway - direct: median %+.1f us, p99 %+.1f us\n", g.medianUs - d.medianUs,
                    g.p99Us - d.p99Us);
        // The reads above follow an answer at once, when the device has just begun polling
        // the next request; these come at a random point of that exchange.
        const FirstAnswers p =
            firstAnswers(gw.masterPort, n, n, 2000, 1, std::max(2 * gDeviceDelayUs, 1000));
        print("new read, gateway, after a random pause", p);
        std::printf("  gateway - direct: median %+.1f us, p99 %+.1f us\n", p.medianUs - d.medianUs,
                    p.p99Us - d.p99Us);
        // Without the wait: no answer to the first ask, the master repeats after 200 ms.
        Gateway off(db, 507, 500, {QStringLiteral("MasterMissWait=0")});
        if (!off.ok) return 1;
        auto offDevs = devices(off.devPort, 1, 1);
        print("new read, gateway (MasterMissWait=0)", firstAnswers(off.masterPort, 20, 0, 200, 20));
    }
    FreeGUISlotTable();
    return 0;
}
