// A serial device server as the scanner sees it: answers every search request on UDP port
// 6799 with a reply datagram and reports on standard output what it received:
//   ready                         once listening
//   search DST SRCIP:SRCPORT      a search request (DST: the address it was sent to)
//   set DST HEX                   a set-parameters request, all 344 bytes in hex
//   other SIZE                    anything else
// The reply is built here byte by byte, apart from the scanner's own code.
//
// devsim [--port N] [--name TEXT | --name-hex HEX] [--mac HEX12] [--ip A.B.C.D]
//        [--mask A.B.C.D] [--mode N] [--ports N] [--firmware TEXT] [--twice] [--noise]
//   --twice  every reply is sent twice
//   --noise  before each reply: a 343-byte and a 345-byte datagram and a 344-byte search
//   --marker after each reply: the reply of a second device "END" (MAC FF-EE-DD-CC-BB-AA),
//            so that a test knows when everything before it has arrived
//   --flood N --to A.B.C.D:PORT
//            once ready: N replies of N different devices (MAC 02-00-..., name "F" and a
//            number) to that address as fast as they go, then "flooded N"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

void putLE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void putAddr(std::vector<uint8_t>& b, size_t at, const std::string& text) {
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    std::memcpy(&b[at], &a, 4);  // network order: first octet first
}

}  // namespace

int main(int argc, char** argv) {
    int port = 6799, mode = 1, ports = 2;
    std::vector<uint8_t> name = {'D', 'E', 'V', '1'};
    std::vector<uint8_t> mac = fromHex("0011223344AA");
    std::string ip = "192.168.1.10", mask = "255.255.255.0", firmware = "V2.13 build 7";
    bool twice = false, noise = false, marker = false;
    long flood = 0;
    std::string floodTo;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--twice")
            twice = true;
        else if (a == "--noise")
            noise = true;
        else if (a == "--marker")
            marker = true;
        else if (a == "--port")
            port = std::atoi(v), ++i;
        else if (a == "--name")
            name.assign(v, v + std::strlen(v)), ++i;
        else if (a == "--name-hex")
            name = fromHex(v), ++i;
        else if (a == "--mac")
            mac = fromHex(v), ++i;
        else if (a == "--ip")
            ip = v, ++i;
        else if (a == "--mask")
            mask = v, ++i;
        else if (a == "--mode")
            mode = std::atoi(v), ++i;
        else if (a == "--ports")
            ports = std::atoi(v), ++i;
        else if (a == "--firmware")
            firmware = v, ++i;
        else if (a == "--flood")
            flood = std::atol(v), ++i;
        else if (a == "--to")
            floodTo = v, ++i;
    }

    std::vector<uint8_t> reply(344, 0);
    reply[4] = 2;  // search reply
    reply[5] = 1;
    std::memcpy(&reply[6], name.data(), std::min<size_t>(name.size(), 12));
    std::memcpy(&reply[18], mac.data(), std::min<size_t>(mac.size(), 6));
    putAddr(reply, 24, ip);
    putAddr(reply, 28, mask);
    putAddr(reply, 32, "192.168.1.1");
    putLE32(reply, 36, 0x1234);
    putLE32(reply, 40, uint32_t(mode));
    putLE32(reply, 44, uint32_t(ports));
    putLE32(reply, 48, 1);
    std::memcpy(&reply[52], firmware.data(), std::min<size_t>(firmware.size(), 24));
    std::memcpy(&reply[76], "secret", 6);
    std::vector<uint8_t> end(reply);
    std::memset(&end[6], 0, 12);
    std::memcpy(&end[6], "END", 3);
    const uint8_t endMac[6] = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA};
    std::memcpy(&end[18], endMac, 6);

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
        std::perror("devsim: bind");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    if (flood > 0) {
        const size_t colon = floodTo.find(':');
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(std::atoi(floodTo.substr(colon + 1).c_str())));
        inet_pton(AF_INET, floodTo.substr(0, colon).c_str(), &to.sin_addr);
        std::vector<uint8_t> d(reply);
        for (long i = 0; i < flood; ++i) {
            const uint32_t n = uint32_t(i);
            const uint8_t fmac[6] = {
                0x02, 0x00, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
            std::memcpy(&d[18], fmac, 6);
            std::memset(&d[6], 0, 12);
            const std::string floodName = "F" + std::to_string(1000000 + (flood - i) % 1000000);
            std::memcpy(&d[6], floodName.data(), std::min<size_t>(floodName.size(), 12));
            sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        std::printf("flooded %ld\n", flood);
        std::fflush(stdout);
    }

    std::vector<uint8_t> buf(65536);
    for (;;) {
        sockaddr_in from{};
        char control[256];
        iovec iov{buf.data(), buf.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &msg, 0);
        if (n < 0) return 1;
        char dst[INET_ADDRSTRLEN] = "?", src[INET_ADDRSTRLEN] = "?";
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                inet_ntop(AF_INET, &info.ipi_addr, dst, sizeof dst);
            }
        inet_ntop(AF_INET, &from.sin_addr, src, sizeof src);
        if (n == 344 && buf[4] == 0) {
            std::printf("search %s %s:%u\n", dst, src, unsigned(ntohs(from.sin_port)));
            std::fflush(stdout);
            auto send = [&](const void* p, size_t size) {
                sendto(fd, p, size, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            };
            if (noise) {
                send(reply.data(), 343);
                std::vector<uint8_t> longer(reply);
                longer.push_back(0);
                send(longer.data(), longer.size());
                std::vector<uint8_t> search(344, 0);
                search[18] = 0x77;  // another MAC, but no reply
                send(search.data(), search.size());
            }
            send(reply.data(), reply.size());
            if (twice) send(reply.data(), reply.size());
            if (marker) send(end.data(), end.size());
        } else if (n == 344 && buf[4] == 3) {
            std::printf("set %s ", dst);
            for (ssize_t i = 0; i < n; ++i) std::printf("%02X", buf[size_t(i)]);
            std::printf("\n");
            std::fflush(stdout);
        } else {
            std::printf("other %zd\n", n);
            std::fflush(stdout);
        }
    }
}
