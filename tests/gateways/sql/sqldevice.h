#pragma once
// A field device of the SQL gateway for tests: a blocking loopback socket whose reads give
// up after 10 s, speaking the gateway's frames plain or enciphered.

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

#include "support/reservedport.h"
#include "gateways/sql/sqlgwframe.h"

namespace sqldev {

// Kept bound until the test program ends, so no other test takes it before the server.
inline int freePort() {
    return testnet::reserveLoopbackPort();
}

class Device {
  public:
    ~Device() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connect(int port, const SqlgwKey* key = nullptr) {
        key_ = key;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (!key) return true;
        QByteArray challenge;
        if (SqlgwParseChallenge(read(8), challenge) != SqlgwParse::Ok) return false;
        const QByteArray answer = SqlgwHandshakeAnswer(challenge, *key);
        return write(answer) && read(8) == answer;
    }
    bool write(const QByteArray& b) {
        return ::send(fd_, b.constData(), size_t(b.size()), MSG_NOSIGNAL) == b.size();
    }
    bool send(SqlgwKind kind, const QByteArray& uid, const QByteArray& body) {
        return write(SqlgwBuildRequest(kind, uid, body, key_));
    }
    QByteArray read(int n) {
        QByteArray out(n, '\0');
        int got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd_, out.data() + got, size_t(n - got), 0);
            if (r <= 0) return out.left(got);
            got += int(r);
        }
        return out;
    }
    // A reply deciphered like the gateway enciphers it.
    QByteArray reply(int n) {
        QByteArray b = read(n);
        if (key_) SqlgwCipherInPlace(b, *key_, 0);
        return b;
    }
    // The gateway closed the connection (end of stream or reset within the read bound).
    bool closedByGateway() {
        char c;
        const ssize_t r = ::recv(fd_, &c, 1, 0);
        return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    bool nothingPending() {
        char c;
        return ::recv(fd_, &c, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    const SqlgwKey* key_ = nullptr;
};

}  // namespace sqldev
