// The valve gateway simulator as a program of its own, for runs of the whole program:
//
//   valvegwsim [--port N] [--valve UNIT,MODE,GROUP,RTEMP,OPENING,SETRTEMP,COMMSTAT]...
//              [--reg UNIT,REG,VALUE]... [--ack-delay MS]
//
// Listens on 127.0.0.1, prints "listening PORT" and serves until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateways/valve/valvegwsim.h"

namespace {

std::vector<int> numbers(const std::string& text) {
    std::vector<int> out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        out.push_back(std::atoi(text.substr(at, comma - at).c_str()));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

int usage() {
    std::fprintf(stderr,
                 "usage: valvegwsim [--port N] [--valve UNIT,MODE,GROUP,RTEMP,OPENING,SETRTEMP,"
                 "COMMSTAT]... [--reg UNIT,REG,VALUE]... [--ack-delay MS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the serving thread starts, so that only sigwait below sees them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    valvesim::ValveGatewaySim sim;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        const std::vector<int> n = numbers(value);
        if (arg == "--port" && n.size() == 1) {
            port = n[0];
        } else if (arg == "--valve" && n.size() == 7) {
            sim.setValve(n[0], n[1], n[2], n[3], n[4], n[5], n[6]);
        } else if (arg == "--reg" && n.size() == 3) {
            sim.setReg(n[0], n[1], uint16_t(n[2]));
        } else if (arg == "--ack-delay" && n.size() == 1) {
            sim.setAckDelayMs(n[0]);
        } else {
            return usage();
        }
    }
    if (!sim.start(port)) {
        std::fprintf(stderr, "valvegwsim: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("listening %d\n", sim.port());
    std::fflush(stdout);
    int signo = 0;
    sigwait(&stop, &signo);
    sim.stop();
    return 0;
}
