#pragma once
// One accepted (or connected) TCP socket and the blocking reads and writes the gateways
// run on it. The object owns the file descriptor.
//
// Time-outs in milliseconds have one meaning everywhere: a value of 0 or less is no limit.
// A loop that has nothing to do waits in wait() or waitAndTakeAll(), which return when
// data arrives, another thread calls wake(), or the connection is closed.

#include <atomic>
#include <chrono>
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

// A write did not complete within the write time-out; the connection is closed.
class WriteTimeout : public NetError {
  public:
    WriteTimeout() : NetError("Write timed out.") {}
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

// What wait() saw.
enum class WaitResult { Readable, Woken, TimedOut };

using Deadline = std::chrono::steady_clock::time_point;
// The deadline ms from now; the far future for no limit (ms <= 0).
Deadline DeadlineIn(int ms);

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
  public:
    static constexpr int kDefaultWriteTimeout = 5000;

    // Most bytes one waitAndTakeAll() returns; frames of this system are far smaller.
    static constexpr qsizetype kMaxTake = qsizetype{64} * 1024;
    // Most bytes one readExact() accepts.
    static constexpr qsizetype kMaxExact = qsizetype{1024} * 1024;

    // Takes ownership of a connected stream socket; sets TCP_NODELAY. Throws NetError when
    // no wake descriptor can be made (the socket is closed then).
    explicit TcpConnection(int fd);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Read time-out in ms; 0 = wait without limit.
    int readTimeout() const { return readTimeout_.load(); }
    void setReadTimeout(int ms) { readTimeout_.store(ms < 0 ? 0 : ms); }

    // Write time-out in ms; 0 = no limit. A write that cannot finish in time closes the
    // connection, so a peer that stops reading holds its writer only that long.
    int writeTimeout() const { return writeTimeout_.load(); }
    void setWriteTimeout(int ms) { writeTimeout_.store(ms < 0 ? 0 : ms); }

    // Reads exactly n bytes within the read time-out (a deadline for the whole read), or
    // by the given deadline. Memory grows with what has arrived, not with n.
    // Throws ReadTimeout, ConnectionClosed or NetError.
    QByteArray readExact(qsizetype n);
    QByteArray readExact(qsizetype n, Deadline deadline);

    // Returns when data can be read, wake() was called (also before this call, since the
    // last wait that reported it), or ms passed (0 = no limit). Throws ConnectionClosed
    // once the connection is closed on this side; a peer's close shows as Readable.
    WaitResult wait(int ms);
    // Wakes a wait of the connection's thread; any thread, never blocks.
    void wake();

    // wait(ms), then takes every byte buffered now, at most maxBytes. Empty when nothing
    // came or the wait was woken. Throws ConnectionClosed when the peer has closed and
    // nothing is left to take.
    QByteArray waitAndTakeAll(int ms, qsizetype maxBytes = kMaxTake);
    // Waits up to ms (0 = no limit) for data only - a wake does not end it - then takes
    // every byte buffered now. Empty on time-out. For answers read on a connection that
    // another thread may be waking.
    QByteArray takeWithin(int ms, qsizetype maxBytes = kMaxTake);
    // Takes the bytes buffered now without waiting; empty when there are none.
    QByteArray takeBuffered(qsizetype maxBytes = kMaxTake);

    // Receives what is buffered now into out, at most cap bytes, without waiting or
    // allocating; 0 when nothing is. Throws ConnectionClosed when the peer has closed.
    qsizetype receiveSome(char* out, qsizetype cap);
    // Waits for data until the deadline - a wake does not end it; false on time-out.
    // Throws ConnectionClosed once the connection is closed on this side.
    bool waitForData(Deadline deadline) { return waitReadable(deadline); }

    // Drops the bytes buffered now (bounded, so a flooding peer cannot hold the caller).
    void discardInput();

    // Writes all bytes within the write time-out; concurrent writers do not interleave.
    // Throws WriteTimeout (and closes), ConnectionClosed or NetError.
    void write(QByteArrayView bytes);

    // Shuts the socket down and wakes the connection: blocked reads, writes and waits on
    // other threads return at once. Safe from any thread; the descriptors themselves are
    // released by the destructor.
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

    // Reads, writes and waits of the connection so far; the server uses it to tell a handler that
    // returned without doing anything from one that worked.
    uint64_t activity() const { return activity_.load(std::memory_order_relaxed); }
    // Waits until wake() or close, or at most ms; for a handler that did nothing. Woken for
    // a wake or a close on this side, Readable for the peer's hang-up, else TimedOut.
    WaitResult waitForWake(int ms);

  private:
    // Waits for readability; false on time-out. Throws ConnectionClosed once closed.
    bool waitReadable(Deadline deadline);
    void drainWake();

    const int fd_;
    int wakeFd_ = -1;  // eventfd: wake() and close() make it readable
    std::atomic<bool> closed_{false};
    std::atomic<int> readTimeout_{0};
    std::atomic<int> writeTimeout_{kDefaultWriteTimeout};
    std::atomic<uint64_t> activity_{0};
    std::mutex writeLock_;  // guards: one write() at a time on the socket
    QString peerAddress_;
    quint16 peerPort_ = 0;
    QString localAddress_;
    quint16 localPort_ = 0;
    std::unique_ptr<ConnectionItem> item_;
};

}  // namespace platform
