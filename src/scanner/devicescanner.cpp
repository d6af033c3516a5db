/*
 * Runs the scanner on a UdpServer bound to every local address. The listener thread filters
 * datagrams with isReply, keys each reply by its MAC and asks the shared gate before posting a
 * DeviceScannerReplyEvent to the receiver. The event's destructor releases the MAC, so the gate
 * counts only undelivered notices. start and search reopen the gate; setListFull closes it.
 */
#include "scanner/devicescanner.h"

#include <QCoreApplication>

#include "scanner/scannerdatagram.h"

QEvent::Type DeviceScannerReplyEvent::eventType() {
    // Registered once, on first use; the same type is returned afterwards.
    static const auto kType = QEvent::Type(QEvent::registerEventType());
    return kType;
}

// Reads bytes 18 to 23 high byte first: MAC 00-11-22-33-44-55 gives 0x001122334455. A shorter
// datagram yields only the bytes present.
uint64_t DeviceScannerGate::macKey(const QByteArray& datagram) {
    constexpr int kMacAt = 18;
    uint64_t key = 0;
    for (int i = 0; i < 6 && kMacAt + i < datagram.size(); ++i)
        key = (key << 8) | uint8_t(datagram[kMacAt + i]);
    return key;
}

bool DeviceScannerGate::admit(uint64_t mac) {
    std::lock_guard g(lock_);
    // Refused when the list is full or cap MACs are already waiting; insert also refuses a MAC
    // that already has a notice waiting.
    if (full_ || int(waiting_.size()) >= cap_) return false;
    return waiting_.insert(mac).second;
}

void DeviceScannerGate::done(uint64_t mac) {
    std::lock_guard g(lock_);
    waiting_.erase(mac);
}

void DeviceScannerGate::setFull() {
    std::lock_guard g(lock_);
    full_ = true;
}

void DeviceScannerGate::reopen() {
    std::lock_guard g(lock_);
    full_ = false;
}

int DeviceScannerGate::waiting() const {
    std::lock_guard g(lock_);
    return int(waiting_.size());
}

bool DeviceScanner::isReply(const platform::UdpDatagram& d, uint32_t bindingIp) {
    if (d.senderIp == bindingIp) return false;
    // The length on the wire must be exactly the datagram size, not only the copied bytes.
    if (d.size != kScannerDatagramSize || d.bytes.size() != kScannerDatagramSize) return false;
    return uint8_t(d.bytes[4]) == MmtReply;
}

bool DeviceScanner::start(int port, QString* error) {
    if (port < 0 || port > 65535) {
        if (error) *error = QStringLiteral("invalid port %1").arg(port);
        return false;
    }
    // The lambda runs on the listener thread and captures copies of receiver and gate, never this.
    QObject* receiver = receiver_;
    // Reopening here lets replies through after an earlier list filled up.
    gate_->reopen();
    return server_.open(
        QStringLiteral("0.0.0.0"), uint16_t(port), kReceiveBuffer,
        [receiver, gate = gate_](const platform::UdpDatagram& d) {
            // Binding address 0.0.0.0: the check is kept for a binding to one address.
            if (!isReply(d, 0)) return;
            const uint64_t mac = DeviceScannerGate::macKey(d.bytes);
            if (!gate->admit(mac)) return;
            // postEvent takes ownership of the event; the gate copy it carries keeps the gate
            // alive until the event is deleted.
            QCoreApplication::postEvent(receiver, new DeviceScannerReplyEvent(d.bytes, gate, mac));
        },
        error);
}

bool DeviceScanner::search(const QStringList& localIps) {
    gate_->reopen();
    const QByteArray request = MusterSearchRequest();
    // Stops at the first failed send, leaving the later broadcast addresses and the limited
    // broadcast unsent.
    for (const QString& to : MusterBroadcastList(localIps))
        if (!server_.sendTo(request, to, kScannerPort)) return false;
    return server_.sendTo(request, QStringLiteral("255.255.255.255"), kScannerPort);
}

bool DeviceScanner::sendToBroadcasts(const QByteArray& datagram, const QStringList& localIps,
                                     QString* error, bool* noAddress) {
    const QStringList targets = MusterBroadcastList(localIps);
    if (noAddress) *noAddress = targets.isEmpty();
    if (targets.isEmpty()) return false;
    bool ok = true;
    for (const QString& to : targets) {
        QString why;
        // Every target is tried; error keeps only the first failure, as "address: reason".
        if (server_.sendTo(datagram, to, kScannerPort, &why)) continue;
        if (ok && error) *error = QStringLiteral("%1: %2").arg(to, why);
        ok = false;
    }
    return ok;
}
