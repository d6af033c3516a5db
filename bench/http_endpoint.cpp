// The metrics endpoint's HTTP server against hostile local clients.
//
//   http_endpoint                 the endpoint's server in this process (/health answers at once)
//   http_endpoint <port> <pid>    any server on 127.0.0.1:<port> that runs as <pid>
//
// Prints how long GET /health takes alone, beside 64 idle connections, beside 64 idle and
// 8 slowloris connections (one header line every 1.5 s), how the server's resident memory
// moves with a 64 MB header block, and (in this process) how long the stop takes.

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shell/httpserver.h"
#include "support/httpclients.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace httpclients;

int64_t residentKb(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

// Milliseconds of one GET /health (30 s at most) and its status.
std::pair<double, int> timedHealth(int port) {
    const auto t0 = Clock::now();
    const int status = get(port, "/health", std::chrono::seconds(30));
    return {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), status};
}

void report(const char* what, int port, int asks) {
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < asks; ++i) {
        const auto [t, status] = timedHealth(port);
        ms.push_back(t);
        if (status != 200) ++failed;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %8.1f ms  max %8.1f ms  not 200: %d of %d\n", what, ms[ms.size() / 2],
                ms.back(), failed, asks);
}

}  // namespace

int main(int argc, char** argv) {
    http::Server own;
    int port = 0;
    int pid = int(::getpid());
    if (argc >= 3) {
        port = std::atoi(argv[1]);
        pid = std::atoi(argv[2]);
    } else {
        http::Routes routes;
        routes.add("/health", [](const http::Request&) {
            return http::Response{200, "application/json", "{\"status\":\"ok\"}", {}};
        });
        std::string error;
        if (!own.start("127.0.0.1", 0, std::move(routes), http::Limits{}, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        port = own.port();
    }

    report("alone", port, 20);
    {
        const std::vector<Socket> idle = connectIdle(port, 64);
        report("64 idle", port, 3);
        Slowloris slow(port, 8, std::chrono::milliseconds(1500));
        report("64 idle + 8 slowloris", port, 3);
    }

    const int64_t before = residentKb(pid);
    Socket s = connectTo(port);
    timeval tv{30, 0};
    ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const std::string line = "X-Fill: " + std::string(4000, 'a') + "\r\n";
    size_t sent = 0;
    const auto t0 = Clock::now();
    if (sendAll(s.fd, "GET /health HTTP/1.1\r\nHost: x\r\n"))
        while (sent < (64u << 20) && sendAll(s.fd, line)) sent += line.size();
    if (sent >= (64u << 20)) sendAll(s.fd, "\r\n");
    const std::string answer = readUntilClosed(s.fd, std::chrono::seconds(30));
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const int64_t after = residentKb(pid);
    std::printf(
        "64 MB header block: %zu bytes taken, answer %d after %.2f s, resident %lld -> "
        "%lld kB (%+lld kB)\n",
        sent, statusOf(answer), took, static_cast<long long>(before), static_cast<long long>(after),
        static_cast<long long>(after - before));
    report("after it", port, 5);

    if (own.running()) {
        const std::vector<Socket> idle = connectIdle(port, 64);
        Slowloris slow(port, 8, std::chrono::milliseconds(200));
        const auto t1 = Clock::now();
        own.stop();
        std::printf("stop with 72 connections open: %.1f ms\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
    }
    return 0;
}
