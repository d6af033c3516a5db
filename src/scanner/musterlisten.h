#pragma once
// The scanner's UDP side: one socket that listens on the scanner's port and sends the
// searches and set-parameters requests. The listener thread only checks and copies a
// datagram and posts the copy of a reply to the window; the window owns the device list.

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QStringList>

#include "platform/net/udpserver.h"

// Notice 6025 (wm_musterdev) with its datagram: a device answered a search.
class TMusterDevEvent : public QEvent {
  public:
    explicit TMusterDevEvent(QByteArray datagram)
        : QEvent(eventType()), datagram_(std::move(datagram)) {}
    static QEvent::Type eventType();
    const QByteArray& datagram() const { return datagram_; }

  private:
    QByteArray datagram_;
};

class TMusterListener {
  public:
    static constexpr int kReceiveBuffer = 16384;

    // receiver gets a TMusterDevEvent for every reply; it must outlive the listening.
    explicit TMusterListener(QObject* receiver) : receiver_(receiver) {}
    ~TMusterListener() { Stop(); }
    TMusterListener(const TMusterListener&) = delete;
    TMusterListener& operator=(const TMusterListener&) = delete;

    // Binds 0.0.0.0:port; false (with the reason) when the port cannot be had.
    bool Start(int port, QString* error = nullptr);
    void Stop() { server_.Close(); }
    bool active() const { return server_.active(); }
    uint16_t port() const { return server_.localPort(); }

    // A search: a request to the broadcast address of every local address that has one,
    // then to 255.255.255.255, all to port 6799 from the listening socket. The first send
    // that fails ends it (false).
    bool Search(const QStringList& localIps);
    // A set-parameters request to the broadcast address of every local address that has
    // one (not the limited broadcast); false when a send fails.
    bool SendToBroadcasts(const QByteArray& datagram, const QStringList& localIps);

    // The listener thread's rule: a datagram from the binding's own address or of another
    // size than 344 bytes is dropped; of the rest only replies (type 2) are posted.
    static bool IsReply(const platform::UdpDatagram& d, uint32_t bindingIp);

  private:
    QObject* receiver_;
    platform::UdpServer server_;
};
