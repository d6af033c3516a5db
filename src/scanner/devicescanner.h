#pragma once
// The scanner's UDP side: one socket that listens on the scanner's port and sends the
// searches and set-parameters requests. The listener thread only checks and copies a
// datagram and posts the copy of a reply to the window; the window owns the device list.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QStringList>

#include "platform/net/udpserver.h"

// At most this many devices are listed (and waiting to be) per search.
inline constexpr int kScannerListCap = 4096;

// What the listener thread lets through to the window: any host can send replies with
// made-up MACs as fast as it likes, so a MAC has at most one notice waiting, at most
// kScannerListCap notices wait at all, and none are sent once the window's list is full.
class DeviceScannerGate {
  public:
    explicit DeviceScannerGate(int cap = kScannerListCap) : cap_(cap) {}

    // The MAC of a reply datagram, as a key.
    static uint64_t macKey(const QByteArray& datagram);
    // True when a notice for this MAC may be posted; it then waits until Done.
    bool admit(uint64_t mac);
    void done(uint64_t mac);
    // The window's list is full: nothing is admitted until Reopen (a new search).
    void setFull();
    void reopen();
    int waiting() const;

  private:
    const int cap_;
    mutable std::mutex lock_;  // guards: waiting_, full_
    std::unordered_set<uint64_t> waiting_;
    bool full_ = false;
};

// A device answered a search: the notice carries its datagram. Its MAC stops
// waiting at the gate when the notice is gone, handled or not.
class DeviceScannerReplyEvent : public QEvent {
  public:
    explicit DeviceScannerReplyEvent(QByteArray datagram,
                                     std::shared_ptr<DeviceScannerGate> gate = nullptr,
                                     uint64_t mac = 0)
        : QEvent(eventType()), datagram_(std::move(datagram)), gate_(std::move(gate)), mac_(mac) {}
    ~DeviceScannerReplyEvent() override {
        if (gate_) gate_->done(mac_);
    }
    static QEvent::Type eventType();
    const QByteArray& datagram() const { return datagram_; }

  private:
    QByteArray datagram_;
    std::shared_ptr<DeviceScannerGate> gate_;
    uint64_t mac_;
};

class DeviceScanner {
  public:
    static constexpr int kReceiveBuffer = 16384;

    // receiver gets a DeviceScannerReplyEvent for every reply the gate lets through; it must
    // outlive the listening.
    explicit DeviceScanner(QObject* receiver)
        : receiver_(receiver), gate_(std::make_shared<DeviceScannerGate>()) {}
    ~DeviceScanner() { stop(); }
    DeviceScanner(const DeviceScanner&) = delete;
    DeviceScanner& operator=(const DeviceScanner&) = delete;

    // Binds 0.0.0.0:port; false (with the reason) when the port cannot be had.
    bool start(int port, QString* error = nullptr);
    void stop() { server_.close(); }
    bool active() const { return server_.active(); }
    uint16_t port() const { return server_.localPort(); }

    // A search: a request to the broadcast address of every local address that has one,
    // then to 255.255.255.255, all to port 6799 from the listening socket. The first send
    // that fails ends it (false). Replies are let through again (the list starts empty).
    bool search(const QStringList& localIps);
    // A set-parameters request to the broadcast address of every local address that has
    // one (not the limited broadcast); false with the reason when a send fails or there is
    // no such address (noAddress then true).
    bool sendToBroadcasts(const QByteArray& datagram, const QStringList& localIps,
                          QString* error = nullptr, bool* noAddress = nullptr);

    // The window's list is full: no more notices until the next search.
    void setListFull() { gate_->setFull(); }
    const DeviceScannerGate& gate() const { return *gate_; }

    // The listener thread's rule: a datagram from the binding's own address or of another
    // size than 344 bytes is dropped; of the rest only replies (type 2) are posted.
    static bool isReply(const platform::UdpDatagram& d, uint32_t bindingIp);

  private:
    QObject* receiver_;
    std::shared_ptr<DeviceScannerGate> gate_;
    platform::UdpServer server_;
};
