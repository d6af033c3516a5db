/*
 * Listens on one UDP port through a UdpServer and posts a TMusterDevEvent to the receiver,
 * carrying a copy of each datagram that IsReply accepts. Search and SendToBroadcasts send through
 * the same socket to the addresses from MusterBroadcastList. No gate limits the posting, so every
 * accepted reply is posted.
 */
#include "scanner/musterlisten.h"

#include <QCoreApplication>

#include "scanner/musterdefc.h"

QEvent::Type TMusterDevEvent::eventType() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

bool TMusterListener::IsReply(const platform::UdpDatagram& d, uint32_t bindingIp) {
    if (d.senderIp == bindingIp) return false;
    if (d.size != kMusterCmdSize || d.bytes.size() != kMusterCmdSize) return false;
    // Byte 4 is the message type field.
    return uint8_t(d.bytes[4]) == mmt_reply;
}

bool TMusterListener::Start(int port, QString* error) {
    if (port < 0 || port > 65535) {
        if (error) *error = QStringLiteral("invalid port %1").arg(port);
        return false;
    }
    QObject* receiver = receiver_;
    return server_.Open(
        QStringLiteral("0.0.0.0"), uint16_t(port), kReceiveBuffer,
        [receiver](const platform::UdpDatagram& d) {
            // Binding address 0.0.0.0: the check is kept for a binding to one address.
            if (!IsReply(d, 0)) return;
            // postEvent takes ownership of the event and queues it for the receiver's thread.
            QCoreApplication::postEvent(receiver, new TMusterDevEvent(d.bytes));
        },
        error);
}

bool TMusterListener::Search(const QStringList& localIps) {
    const QByteArray request = MusterSearchRequest();
    for (const QString& to : MusterBroadcastList(localIps))
        if (!server_.SendTo(request, to, kMusterPort)) return false;
    return server_.SendTo(request, QStringLiteral("255.255.255.255"), kMusterPort);
}

bool TMusterListener::SendToBroadcasts(const QByteArray& datagram, const QStringList& localIps) {
    bool ok = true;
    for (const QString& to : MusterBroadcastList(localIps))
        if (!server_.SendTo(datagram, to, kMusterPort)) ok = false;
    return ok;
}
