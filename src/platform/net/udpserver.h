#pragma once
// A UDP socket bound to one local address and port with a thread of its own that hands every
// datagram to a handler (in place of Indy's UDP server with a threaded receive event).
// Open, Close and sendTo are called from one thread; the handler runs on the listener thread.

#include <cstdint>
#include <functional>
#include <thread>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {

struct UdpDatagram {
    QByteArray bytes;       // at most the buffer size
    qsizetype size = 0;     // the datagram's real size, also when it was longer than the buffer
    uint32_t senderIp = 0;  // host order: first octet in the high byte
    uint16_t senderPort = 0;
};

class UdpServer {
  public:
    using Handler = std::function<void(const UdpDatagram&)>;

    UdpServer() = default;
    ~UdpServer();
    UdpServer(const UdpServer&) = delete;
    UdpServer& operator=(const UdpServer&) = delete;

    // Binds ip:port (IPv4 text), allows broadcast and starts the listener thread; datagrams
    // are read whole up to bufferSize bytes. False, with the reason, when it cannot.
    bool open(const QString& ip, uint16_t port, int bufferSize, Handler handler,
              QString* error = nullptr);
    // Stops the listener thread and closes the socket; returns once the handler has ended.
    void close();
    bool active() const { return fd_ >= 0; }
    uint32_t localIp() const { return localIp_; }
    uint16_t localPort() const { return localPort_; }

    // Sends one datagram from the bound socket without waiting; false when the server is not
    // open or the system refuses the datagram.
    bool sendTo(QByteArrayView bytes, const QString& ip, uint16_t port, QString* error = nullptr);

  private:
    void run();

    int fd_ = -1;
    int wakeFd_ = -1;  // eventfd: ends the listener thread
    int bufferSize_ = 0;
    uint32_t localIp_ = 0;
    uint16_t localPort_ = 0;
    Handler handler_;
    std::thread thread_;
};

// The IPv4 address of a dotted text (first four parts); false when it is none.
bool ParseIPv4(const QString& text, uint32_t& ip);
QString IPv4Text(uint32_t ip);

}  // namespace platform
