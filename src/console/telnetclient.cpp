/*
 * Wraps a QTcpSocket with a libtelnet tracker that exists only while the socket is connected.
 * connectToHost starts the socket and a single-shot time-out; onConnected creates the tracker and
 * emits connected; fail ends a pending attempt with connectFailed. Received bytes go through
 * telnet_recv, whose events come back through onEvent to handleEvent, which writes protocol output
 * to the socket, emits data and answers terminal-type requests. The inRecv_ and freePending_ flags
 * hold off freeing the tracker while telnet_recv is running, so a slot that disconnects during
 * dataAvailable cannot free it under libtelnet.
 */
#include "console/telnetclient.h"

#include <libtelnet.h>

namespace {
// What the console agrees to: it reports its terminal type and lets the server echo and
// suppress go-ahead; everything else is refused by libtelnet.
const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};
// Sent as the answer when the server asks for the terminal type.
constexpr char kTerminalType[] = "dumb";
}  // namespace

TelnetClient::TelnetClient(QObject* parent) : QObject(parent) {
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("连接超时（%1毫秒）").arg(connectTimeoutMs_)); });
    connect(&socket_, &QTcpSocket::connected, this, &TelnetClient::onConnected);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &TelnetClient::onError);
    connect(&socket_, &QTcpSocket::readyRead, this, &TelnetClient::onReadyRead);
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        freeTelnet();
        emit disconnected();
    });
}

TelnetClient::~TelnetClient() {
    // Cutting the socket's signals first keeps abort from running the disconnected handler and
    // emitting disconnected while this object is being destroyed.
    socket_.disconnect(this);
    socket_.abort();
    freeTelnet();
}

void TelnetClient::connectToHost(const QString& host, int port) {
    // On this path connecting_ stays false and any existing connection is left untouched.
    if (port < 0 || port > 65535) {
        // Reported like any other connect error, after the caller has set up.
        QTimer::singleShot(0, this, [this, port] {
            emit connectFailed(QStringLiteral("无效的端口号：%1").arg(port));
        });
        return;
    }
    socket_.abort();
    freeTelnet();
    connecting_ = true;
    // The timer starts before the socket does, so an attempt that never reports is still ended by
    // fail after connectTimeoutMs_.
    connectTimer_.start(connectTimeoutMs_);
    socket_.connectToHost(host, quint16(port));
}

bool TelnetClient::isConnected() const {
    // False between the TCP connect and onConnected, and also false as soon as a data handler
    // disconnects, even though the tracker is only freed later.
    return telnet_ != nullptr && !freePending_ &&
           socket_.state() == QAbstractSocket::ConnectedState;
}

bool TelnetClient::isConnecting() const {
    return connecting_;
}

void TelnetClient::disconnectFromHost(bool notifyPeer) {
    connectTimer_.stop();
    connecting_ = false;
    if (notifyPeer)
        socket_.disconnectFromHost();
    else
        socket_.abort();
    freeTelnet();
}

bool TelnetClient::send(const QByteArray& bytes, QString* error) {
    if (!isConnected()) {
        if (error) *error = QStringLiteral("未连接");
        return false;
    }
    // telnet_send raises TELNET_EV_SEND synchronously, and handleEvent records any write failure
    // in writeError_ before telnet_send returns.
    writeError_.clear();
    telnet_send(telnet_, bytes.constData(), size_t(bytes.size()));
    if (writeError_.isEmpty()) return true;
    if (error) *error = writeError_;
    return false;
}

void TelnetClient::onConnected() {
    connectTimer_.stop();
    connecting_ = false;
    // The tracker is created only once TCP is up, with this object as the user data that onEvent
    // casts back.
    telnet_ = telnet_init(kTelopts, &TelnetClient::onEvent, 0, this);
    if (!telnet_) {
        fail(QStringLiteral("Telnet初始化失败"));
        return;
    }
    emit connected();
}

void TelnetClient::onError() {
    // Errors after the connection is up are not reported here; the socket's disconnected signal
    // covers them.
    if (connecting_) fail(socket_.errorString());
}

void TelnetClient::fail(const QString& reason) {
    // The time-out and errorOccurred can both fire for one attempt; only the first one emits
    // connectFailed.
    if (!connecting_) return;
    connectTimer_.stop();
    connecting_ = false;
    socket_.abort();
    freeTelnet();
    emit connectFailed(reason);
}

void TelnetClient::onReadyRead() {
    // The bytes are read before the tracker check, so data that arrives with no tracker is dropped
    // rather than left queued in the socket.
    const QByteArray bytes = socket_.readAll();
    if (!telnet_) return;
    // A handler of the data may disconnect; the tracker is freed once libtelnet returns.
    inRecv_ = true;
    telnet_recv(telnet_, bytes.constData(), size_t(bytes.size()));
    inRecv_ = false;
    if (freePending_) freeTelnet();
}

void TelnetClient::freeTelnet() {
    if (inRecv_) {
        freePending_ = true;
        return;
    }
    freePending_ = false;
    if (telnet_) telnet_free(telnet_);
    telnet_ = nullptr;
}

void TelnetClient::onEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetClient*>(self)->handleEvent(event);
}

void TelnetClient::handleEvent(telnet_event_t* ev) {
    switch (ev->type) {
        case TELNET_EV_SEND:
            if (socket_.write(ev->data.buffer, qint64(ev->data.size)) < 0)
                writeError_ = socket_.errorString();
            break;
        case TELNET_EV_DATA:
            // Data still in the same receive call after a handler has disconnected is not emitted.
            if (freePending_) break;
            emit dataAvailable(QByteArray(ev->data.buffer, qsizetype(ev->data.size)));
            break;
        case TELNET_EV_TTYPE:
            if (ev->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_, kTerminalType);
            break;
        default:
            // Negotiation answers come from the option table; protocol errors in what the
            // server sends are skipped by libtelnet.
            break;
    }
}
