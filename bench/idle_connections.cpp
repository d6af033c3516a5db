// Idle cost and stop time of a server with many open connections.
//
//   idle_connections [connections=1000] [seconds=3]
//
// Opens the connections to a server whose handler waits for data (as an idle device or
// master loop does), then prints the processor time the process used per second while
// they sat idle, and how long stop() took.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/net/tcpserver.h"
#include "platform/os.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    platform::RaiseOpenFileLimit();

    std::atomic<int> waiting{0};
    platform::TcpServer server;
    server.setListenQueue(count);
    server.setOnConnect([&](platform::TcpConnection&) { ++waiting; });
    server.setOnExecute([](platform::TcpConnection& c) { c.waitAndTakeAll(0); });
    if (!server.listen(QStringLiteral("127.0.0.1"), 0).isEmpty()) return 1;

    std::vector<int> clients;
    for (int i = 0; i < count; ++i) {
        const int fd = connectTo(server.localPort());
        if (fd < 0) {
            std::fprintf(stderr, "connect %d failed\n", i);
            break;
        }
        clients.push_back(fd);
    }
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (waiting < int(clients.size()) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;

    const auto s0 = Clock::now();
    const bool allEnded = server.stop();
    const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - s0).count();
    for (int fd : clients) ::close(fd);

    std::printf("connections=%zu idle_cpu_ms_per_s=%.3f stop_ms=%.1f all_ended=%d\n",
                clients.size(), cpu * 1000.0 / wall, stopMs, allEnded ? 1 : 0);
    return allEnded ? 0 : 2;
}
