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

TcpServerBase::TcpServerBase() {
    FTCPServer.setOnConnect([this](platform::TcpConnection& c) { OnConnect(c); });
    FTCPServer.setOnExecute([this](platform::TcpConnection& c) { OnExecute(c); });
    FTCPServer.setOnDisconnect([this](platform::TcpConnection& c) { OnDisconnect(c); });
    FTCPServer.setOnException(
        [this](platform::TcpConnection& c, const std::exception& e) { OnException(c, e); });
    FTCPServer.setOnRefused([this](const QString& address, int limit) {
        PeerLogLimiter::Process().warn(QStringLiteral("tcp-refused-at-limit"), address,
                                       QStringLiteral("端口%1的连接数已达上限%2，拒绝来自%3的连接")
                                           .arg(FTCPServer.localPort())
                                           .arg(limit)
                                           .arg(address));
    });
}

TcpServerBase::~TcpServerBase() {
    // The hooks are virtual: a server still running here would call into a derived
    // object that is already gone.
    assert(!FTCPServer.isActive() && FTCPServer.connectionCount() == 0 &&
           "stop a server (StopService or ShutdownServer) before destroying it");
    ShutdownServer();
}

void TcpServerBase::initself() {
    NTOCount = 0;
    OTNCount = 0;
    GTCPIPServer_WorkInfo.ListIP.clear();
    GTCPIPServer_WorkInfo.ListPort = 0;
    GTCPIPServer_WorkInfo.ServerActive = false;
    FTCPServer.setListenQueue(kListenQueue);
    FTCPServer.setTerminateWaitTime(kTerminateWaitTime);
    FTCPServer.setMaxConnections(platform::TcpServer::kDefaultMaxConnections);
}

bool TcpServerBase::StartService() {
    try {
        ActivateServer(GTCPIPServer_WorkInfo.ListIP, GTCPIPServer_WorkInfo.ListPort);
    } catch (const std::exception& e) {
        SetStateText(QString::fromStdString(e.what()));
        return false;
    }
    SetStateText(GetLangMsg(QStringLiteral("msg_srv_waitforclient")));
    return true;
}

bool TcpServerBase::StopService() {
    if (!DeactivateServer()) SetStateText(QStringLiteral("Terminate Thread Timeout"));
    return true;
}

void TcpServerBase::ReportServerEvent(int idata, const QString& msg) {
    QString text = GetLangMsg(QStringLiteral("msg_svr_") + QString::number(idata));
    if (idata == 2604 || idata == 2605) text = FormatText(text, {msg});
    SetStateText(text);
}

QString TcpServerBase::StateText() const {
    std::lock_guard g(StateLock);
    return StateStr;
}

void TcpServerBase::SetStateText(const QString& text) {
    std::lock_guard g(StateLock);
    StateStr = text;
}

void TcpServerBase::OnConnect(platform::TcpConnection&) {}

void TcpServerBase::OnExecute(platform::TcpConnection& conn) {
    conn.waitAndTakeAll(0);
}

void TcpServerBase::OnDisconnect(platform::TcpConnection&) {}

void TcpServerBase::OnException(platform::TcpConnection& conn, const std::exception& error) {
    // A peer's malformed frames are its own fault, but an operator needs to see them: once a
    // minute per address at most, however fast the peer reconnects.
    if (!dynamic_cast<const FrameError*>(&error)) return;
    PeerLogLimiter::Process().warn(QStringLiteral("malformed-frame"), conn.peerAddress(),
                                   QStringLiteral("端口%1：来自%2:%3的数据帧有误（%4），已断开连接")
                                       .arg(FTCPServer.localPort())
                                       .arg(conn.peerAddress())
                                       .arg(conn.peerPort())
                                       .arg(QString::fromUtf8(error.what())));
}

void TcpServerBase::ActivateServer(const QString& ip, int port) {
    if (FHasLifetimeAnchor) FTCPServer.setLease([this] { return LifetimeLease(); });
    const QString error = FTCPServer.listen(ip, port);
    if (!error.isEmpty()) {
        GTCPIPServer_WorkInfo.ServerActive = false;
        throw std::runtime_error(error.toStdString());
    }
    GTCPIPServer_WorkInfo.ServerActive = true;
}

bool TcpServerBase::DeactivateServer() {
    GTCPIPServer_WorkInfo.ServerActive = false;
    return FTCPServer.stop();
}

bool TcpServerBase::DeactivateServer(int waitMs) {
    GTCPIPServer_WorkInfo.ServerActive = false;
    return FTCPServer.stop(waitMs);
}

int TcpServerBase::StopServiceUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    DeactivateServer(int(std::max<int64_t>(left.count(), 0)));
    return FTCPServer.connectionCount();
}

void TcpServerBase::ShutdownServer() {
    GTCPIPServer_WorkInfo.ServerActive = false;
    if (!FTCPServer.stop()) FTCPServer.stop();  // a second, bounded wait for slow threads
}
