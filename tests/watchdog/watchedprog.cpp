// The program the watchdog tests keep running. At start it reports to the datagram socket
// $WATCHED_REPORT one line: "started PID CWD ARGC ARG..." (fields separated by tabs). With
// $WATCHED_MODE=exit it then ends at once; otherwise it waits for a signal.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    char cwd[PATH_MAX] = "?";
    if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, "?");
    std::string line =
        "started\t" + std::to_string(getpid()) + "\t" + cwd + "\t" + std::to_string(argc);
    for (int i = 0; i < argc; ++i) line += std::string("\t") + argv[i];
    if (const char* to = std::getenv("WATCHED_REPORT")) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, to, sizeof a.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(fd);
    }
    const char* mode = std::getenv("WATCHED_MODE");
    if (mode && std::strcmp(mode, "exit") == 0) return 0;
    for (;;) pause();
}
