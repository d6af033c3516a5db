/*
 * Wires a platform TcpServer's callbacks to virtual hooks, and keeps the listen settings, state
 * text and byte counters around it. startService and stopService turn activation errors and slow
 * thread stops into state text instead of exceptions. The owner's thread calls them, while the
 * hooks run on connection threads. With a lifetime anchor set, the server gets a lease function
 * before listening, so that a connection thread that outlives a stop keeps the owner alive.
 * Refused connections at the limit and malformed frames are logged through the per-address rate
 * limiter.
 */
#include "link/tcpserverbase.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include "common/langfunc.h"
#include "common/peerloglimiter.h"
#include "link/connectionend.h"

namespace {
// Masters and devices that connect together (a SCADA system or a carrier's network coming
// back) must not wait for the kernel's handshake retries, seconds apart, behind a full queue.
constexpr int kListenQueue = 1024;
constexpr int kTerminateWaitTime = 5000;  // ms
}  // namespace

// The lambdas capture this and dispatch virtually, which is why the destructor requires a stopped
// server.
TcpServerBase::TcpServerBase() {
    tcpServer_.setOnConnect([this](platform::TcpConnection& c) { onConnect(c); });
    tcpServer_.setOnExecute([this](platform::TcpConnection& c) { onExecute(c); });
    tcpServer_.setOnDisconnect([this](platform::TcpConnection& c) { onDisconnect(c); });
    tcpServer_.setOnException(
        [this](platform::TcpConnection& c, const std::exception& e) { onException(c, e); });
    // Refusals go through the same per-address limiter, so a peer that keeps retrying at the limit
    // does not flood the log.
    tcpServer_.setOnRefused([this](const QString& address, int limit) {
        PeerLogLimiter::process().warn(QStringLiteral("tcp-refused-at-limit"), address,
                                       QStringLiteral("端口%1的连接数已达上限%2，拒绝来自%3的连接")
                                           .arg(tcpServer_.localPort())
                                           .arg(limit)
                                           .arg(address));
    });
}

TcpServerBase::~TcpServerBase() {
    // The hooks are virtual: a server still running here would call into a derived
    // object that is already gone.
    assert(!tcpServer_.isActive() && tcpServer_.connectionCount() == 0 &&
           "stop a server (StopService or ShutdownServer) before destroying it");
    // Still stops the server when the assertion is compiled out under NDEBUG.
    shutdownServer();
}

// Resets the counters and endpoint, and sets the listen queue, terminate wait and connection limit
// before any listen.
void TcpServerBase::initialize() {
    ntoCount = 0;
    otnCount = 0;
    tcpipServerWorkInfo.listIp.clear();
    tcpipServerWorkInfo.listPort = 0;
    tcpipServerWorkInfo.serverActive = false;
    tcpServer_.setListenQueue(kListenQueue);
    tcpServer_.setTerminateWaitTime(kTerminateWaitTime);
    tcpServer_.setMaxConnections(platform::TcpServer::kDefaultMaxConnections);
}

bool TcpServerBase::startService() {
    try {
        activateServer(tcpipServerWorkInfo.listIp, tcpipServerWorkInfo.listPort);
    } catch (const std::exception& e) {
        // The exception's text becomes the state text, and false tells the caller.
        setStateText(QString::fromStdString(e.what()));
        return false;
    }
    setStateText(GetLangMsg(QStringLiteral("msg_srv_waitforclient")));
    return true;
}

bool TcpServerBase::stopService() {
    // stop gives false when a connection thread outlived the wait; the result is true either way.
    if (!deactivateServer()) setStateText(QStringLiteral("Terminate Thread Timeout"));
    return true;
}

void TcpServerBase::reportServerEvent(int idata, const QString& msg) {
    QString text = GetLangMsg(QStringLiteral("msg_svr_") + QString::number(idata));
    // Only these two event texts take msg as their argument.
    if (idata == 2604 || idata == 2605) text = FormatText(text, {msg});
    setStateText(text);
}

QString TcpServerBase::stateText() const {
    std::lock_guard g(stateLock_);
    return stateStr_;
}

void TcpServerBase::setStateText(const QString& text) {
    std::lock_guard g(stateLock_);
    stateStr_ = text;
}

void TcpServerBase::onConnect(platform::TcpConnection&) {}

void TcpServerBase::onExecute(platform::TcpConnection& conn) {
    conn.waitAndTakeAll(0);
}

void TcpServerBase::onDisconnect(platform::TcpConnection&) {}

void TcpServerBase::onException(platform::TcpConnection& conn, const std::exception& error) {
    // A peer's malformed frames are its own fault, but an operator needs to see them: once a
    // minute per address at most, however fast the peer reconnects.
    if (!dynamic_cast<const FrameError*>(&error)) return;
    PeerLogLimiter::process().warn(QStringLiteral("malformed-frame"), conn.peerAddress(),
                                   QStringLiteral("端口%1：来自%2:%3的数据帧有误（%4），已断开连接")
                                       .arg(tcpServer_.localPort())
                                       .arg(conn.peerAddress())
                                       .arg(conn.peerPort())
                                       .arg(QString::fromUtf8(error.what())));
}

void TcpServerBase::activateServer(const QString& ip, int port) {
    // The lease is installed before listen, so the first accepted connection can already use it.
    if (hasLifetimeAnchor_) tcpServer_.setLease([this] { return lifetimeLease(); });
    const QString error = tcpServer_.listen(ip, port);
    if (!error.isEmpty()) {
        // A failed listen leaves serverActive false, even if it was true before.
        tcpipServerWorkInfo.serverActive = false;
        throw std::runtime_error(error.toStdString());
    }
    tcpipServerWorkInfo.serverActive = true;
}

bool TcpServerBase::deactivateServer() {
    // serverActive is cleared before the stop, so a reader sees the server as inactive while its
    // connections close.
    tcpipServerWorkInfo.serverActive = false;
    return tcpServer_.stop();
}

bool TcpServerBase::deactivateServer(int waitMs) {
    tcpipServerWorkInfo.serverActive = false;
    return tcpServer_.stop(waitMs);
}

int TcpServerBase::stopServiceUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline that has already passed gives a wait of 0, never a negative one.
    deactivateServer(int(std::max<int64_t>(left.count(), 0)));
    // After the stop, the count is the connection threads that are still running.
    return tcpServer_.connectionCount();
}

void TcpServerBase::shutdownServer() {
    tcpipServerWorkInfo.serverActive = false;
    if (!tcpServer_.stop()) tcpServer_.stop();  // a second, bounded wait for slow threads
}
