#pragma once
// One accepted (or connected) TCP socket and the blocking reads and writes the gateways
// run on it. The object owns the file descriptor.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {

// Base of the errors raised by a connection.
class NetError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A read did not complete within the read time-out.
class ReadTimeout : public NetError {
  public:
    ReadTimeout() : NetError("Read timed out.") {}
};

// The peer closed the connection, or it was closed on this side.
class ConnectionClosed : public NetError {
  public:
    ConnectionClosed() : NetError("Connection Closed Gracefully.") {}
    explicit ConnectionClosed(const std::string& what) : NetError(what) {}
};

// Per-connection item of a server (a device or master record); freed with the connection.
class ConnectionItem {
  public:
    virtual ~ConnectionItem() = default;
};

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
  public:
    // Most bytes one waitAndTakeAll() returns; frames of this system are far smaller.
    static constexpr qsizetype kMaxTake = 64 * 1024;
    // Most bytes one readExact() accepts.
    static constexpr qsizetype kMaxExact = 1024 * 1024;

    // Takes ownership of a connected stream socket; sets TCP_NODELAY.
    explicit TcpConnection(int fd);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Read time-out in ms; 0 = wait without limit.
    int readTimeout() const { return readTimeout_.load(); }
    void setReadTimeout(int ms) { readTimeout_.store(ms < 0 ? 0 : ms); }

    // Reads exactly n bytes within the read time-out (a deadline for the whole read).
    // Throws ReadTimeout, ConnectionClosed or NetError.
    QByteArray readExact(qsizetype n);

    // Waits up to ms (0 = only look) for data, then takes every byte buffered now,
    // at most maxBytes. Empty when nothing came. Throws ConnectionClosed when the
    // peer has closed and nothing is left to take.
    QByteArray waitAndTakeAll(int ms, qsizetype maxBytes = kMaxTake);

    // Drops the bytes buffered now (bounded, so a flooding peer cannot hold the caller).
    void discardInput();

    // Writes all bytes; concurrent writers do not interleave. Throws on failure.
    void write(QByteArrayView bytes);

    // Shuts the socket down: blocked reads and writes on other threads return at once.
    // Safe from any thread; the descriptor itself is released by the destructor.
    void close();
    bool isOpen() const { return !closed_.load(); }

    QString peerAddress() const { return peerAddress_; }
    quint16 peerPort() const { return peerPort_; }
    QString localAddress() const { return localAddress_; }
    quint16 localPort() const { return localPort_; }
    int socketDescriptor() const { return fd_; }

    // Data slot for the server's per-connection item (owned).
    ConnectionItem* item() const { return item_.get(); }
    template <class T>
    T* itemAs() const {
        return dynamic_cast<T*>(item_.get());
    }
    void setItem(std::unique_ptr<ConnectionItem> item) { item_ = std::move(item); }
    std::unique_ptr<ConnectionItem> takeItem() { return std::move(item_); }

  private:
    // Waits for readability; false on time-out. Throws ConnectionClosed once closed.
    bool waitReadable(int ms);

    const int fd_;
    std::atomic<bool> closed_{false};
    std::atomic<int> readTimeout_{0};
    std::mutex writeLock_;  // guards: one write() at a time on the socket
    QString peerAddress_;
    quint16 peerPort_ = 0;
    QString localAddress_;
    quint16 localPort_ = 0;
    std::unique_ptr<ConnectionItem> item_;
};

}  // namespace platform
