// The multi-master gateway under load, against a direct libmodbus server.
//
//   modbus_gateway [reads-per-master=2000]
//
// Prints, in one run: cached-read round trips per second with their median and 99th
// percentile latency through the gateway (1 and 8 masters) and directly from one libmodbus
// server, and the ratio; the processor time per second of 1,000 connected idle devices with
// an empty poll list; a bounded load run (64 masters x 16 devices) with lost answers and
// resident memory before and after; a burst of 64 and of 256 masters connecting together to
// a cached read (time from connect to first answer: median, p99, max).

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "data/cashdbservice.h"
#include "gateways/modbus/module_orvane.h"
#include "gateways/modbus/peers.h"
#include "modules/global_msgdef.h"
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
    for (int i = 0; i < masters; ++i)
        threads.emplace_back([&, i] {
            peers::Master m(port, 1 + i % units);
            // Learning: a miss is never answered; the repeated reads wait a growing time.
            uint16_t regs[8];
            starts[size_t(i)] = ends[size_t(i)] = Clock::now();
            if (m.readUntilAnswered(0, 8, regs, 200) == 0) {
                lost += reads;
                return;
            }
            modbus_set_response_timeout(m.ctx(), 1, 0);
            lat[size_t(i)].reserve(size_t(reads));
            starts[size_t(i)] = Clock::now();
            for (int r = 0; r < reads; ++r) {
                const auto s = Clock::now();
                if (modbus_read_registers(m.ctx(), 0, 8, regs) != 8) {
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
    DirectServer() : port_(peers::freePort()) {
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
                        if (rc > 0) modbus_reply(c, q, rc, map_);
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
    int listenFd_ = -1;
    modbus_t* ctx_;
    modbus_mapping_t* map_;
    std::thread thread_;
};

class Gateway {
  public:
    Gateway(const testdb::MainDbFile& db, int mainid, int respTmo = 500) {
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
        int size = int(lines.size());
        module_.ConfigModuleObject(nullptr, modact::ApplyConfig, &lines, size);
        size = actsize::Pointer;
        module_.ConfigModuleObject(nullptr, modact::DataService, &svc_, size);
        ok = module_.StartObjService();
    }
    ~Gateway() { module_.StopObjService(); }

    bool ok = false;
    int devPort = 0, masterPort = 0;

  private:
    platform::DbConnection conn_;
    TCashDbserivce svc_;
    TModule_orvane module_;
};

// Devices that serve with libmodbus (select(): descriptors below 1024 only), or that only
// connect and stay idle.
std::vector<std::unique_ptr<peers::Device>> devices(int port, int count, int units,
                                                    bool serve = true) {
    std::vector<std::unique_ptr<peers::Device>> out;
    for (int i = 0; i < count; ++i) {
        auto d = std::make_unique<peers::Device>();
        d->units = {1 + i % units};
        if (!d->connect(port, kKey)) break;
        if (serve) d->serve();
        out.push_back(std::move(d));
    }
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

void print(const char* what, const Latency& l) {
    std::printf("%-34s %9.0f reads/s  median %7.1f us  p99 %7.1f us  lost %ld\n", what, l.perSecond,
                l.medianUs, l.p99Us, l.lost);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int reads = argc > 1 ? std::atoi(argv[1]) : 2000;
    platform::RaiseOpenFileLimit();
    InitGUISlotTable();
    testdb::MainDbFile db(false);
    if (!db.ok()) {
        std::fprintf(stderr, "initdb failed\n");
        return 1;
    }

    {
        DirectServer direct;
        const Latency d1 = runMasters(direct.port(), 1, reads, 1);
        const Latency d8 = runMasters(direct.port(), 8, reads, 1);
        Gateway gw(db, 501);
        if (!gw.ok) return 1;
        auto devs = devices(gw.devPort, 1, 1);
        const Latency g1 = runMasters(gw.masterPort, 1, reads, 1);
        const Latency g8 = runMasters(gw.masterPort, 8, reads, 1);
        print("direct libmodbus, 1 master", d1);
        print("gateway cached read, 1 master", g1);
        print("direct libmodbus, 8 masters", d8);
        print("gateway cached read, 8 masters", g8);
        std::printf("median latency ratio gateway/direct: %.2f (1 master), %.2f (8 masters)\n",
                    g1.medianUs / d1.medianUs, g8.medianUs / d8.medianUs);
    }
    {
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
    {
        const long before = rssKb();
        // Each device serves one unit: a pass waits out 15 requests it does not serve.
        Gateway gw(db, 503, 20);
        auto devs = devices(gw.devPort, 16, 16);
        const Latency l = runMasters(gw.masterPort, 64, reads / 10, 16);
        devs.clear();
        print("load 64 masters x 16 devices", l);
        std::printf("resident memory: %ld kB before, %ld kB after\n", before, rssKb());
    }
    {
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
    FreeGUISlotTable();
    return 0;
}
