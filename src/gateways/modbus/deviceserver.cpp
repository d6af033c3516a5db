#include "gateways/modbus/deviceserver.h"

#include <algorithm>

#include "common/peerloglimiter.h"
#include "link/connectionend.h"
#include "link/handshake.h"
#include "link/iotframe.h"
#include "platform/net/tcpconnection.h"

namespace {
std::atomic<uint64_t> gNextConnId{1};
}  // namespace

DeviceServer::DeviceServer() = default;

DeviceServer::~DeviceServer() {
    ShutdownServer();
}

void DeviceServer::initself() {
    TcpServerBase::initself();
    SlaveCliCnt = 0;
}

void DeviceServer::connectGZConnection() {
    // Proves the settings on this thread; connection threads open handles of their own.
    FGZConnection.connect();
    FGZConnection.releaseThisThread();
}

bool DeviceServer::StartSlaveServer(const ModbusGatewayConfig& cfg) {
    RestartWithHandshake(GOrvane_Info, cfg, cfg.SlaveListIP, cfg.SlaveListPort);
    return true;
}

void DeviceServer::freeself() {
    DeactivateServer();
}

void DeviceServer::OnConnect(platform::TcpConnection& conn) {
    ++SlaveCliCnt;
    auto item = std::make_unique<DeviceConnItem>();
    item->connId = gNextConnId.fetch_add(1);
    DeviceConnItem& it = *item;
    conn.setItem(std::move(item));
    const ModbusGatewayConfig& cfg = GOrvane_Info;
    try {
        ServerHandshake(conn, cfg.SlaveSershtmo,
                        QByteArrayView(reinterpret_cast<const char*>(cfg.SlaveSerSHkey.data()), 8));
    } catch (const ConnectionEnd&) {
        Metrics->connRefused.inc();
        throw;
    }
    if (cfg.IDAuth == DeviceIdentityCheck::RegistrationRequired)
        identify(conn, it, cfg.SlaveResptmo);
    else
        serve(conn, it, ServeMode::Unidentified, -1);
}

void DeviceServer::serve(platform::TcpConnection& conn, DeviceConnItem& item, ServeMode devMode,
                         int regIndex) {
    if (!item.dev) item.dev = std::make_shared<ServedDevice>();
    item.dev->DevMode = devMode;
    item.dev->RegDevIndex = regIndex;
    SlaveQSS->addServedConnection(item.connId, conn.weak_from_this());
}

DeviceServer::Identified DeviceServer::identify(platform::TcpConnection& conn, DeviceConnItem& item,
                                                int tmo) {
    IotFrame frame;
    ReadIotFrame(conn, frame, tmo);
    switch (frame.Head.fid) {
        case IOTFID_IDENT: {
            const int i = REGEDDevPool->FindDevFromPoll(frame.Head);
            if (i >= 0) {
                if (GOrvane_Info.SlaveGRP != 0 && GOrvane_Info.SlaveGRP != frame.Head.Grp()) {
                    SlaveQSS->removeServedConnection(item.connId);
                    item.dev.reset();
                    REGEDDevPool->SetItemByindex(i, frame, conn);
                    Metrics->connRefused.inc();
                    SendIotReply(conn, frame.Head, IOTFID_GRPDIFFER);
                    return Identified::OtherGroup;
                }
                Metrics->connRegistered.inc();
                serve(conn, item, ServeMode::Registered, i);
                REGEDDevPool->SetItemByindex(i, frame, conn);
                REGEDDevPool->setItemOnline(i, conn);
                SendIotReply(conn, frame.Head, IOTFID_ACCEPTED);
                return Identified::Served;
            }
            // Its row goes to the registry writer: the connection opens no database handle.
            const int w = UnREGEDDevPool->FindOrAddByRAWData(frame, conn, GOrvane_Info.Mainid);
            (w < 0 ? Metrics->connLimitRefused : Metrics->connHeld).inc();
            SlaveQSS->removeServedConnection(item.connId);
            item.dev.reset();
            UnREGEDDevPool->setItemOnline(w);
            SendIotReply(conn, frame.Head, IOTFID_UNREGED);
            return Identified::AwaitingApproval;
        }
        case IOTFID_DATA2:
        case IOTFID_DATA3:
            return Identified::DataIgnored;
        case IOTFID_KEEPALIVE: {
            const int i = REGEDDevPool->FindDevFromPoll(frame.Head);
            if (i < 0) {
                Metrics->connRefused.inc();
                PeerLogLimiter::Process().warn(
                    QStringLiteral("unregistered-device"), conn.peerAddress(),
                    QStringLiteral("未注册的设备%1:%2发送心跳，已断开连接")
                        .arg(conn.peerAddress())
                        .arg(conn.peerPort()));
                throw ConnectionEnd("NOT Reg Device");
            }
            REGEDDevPool->UpstateBySyn(i, frame.Head);
            return Identified::KeepAlive;
        }
        default:
            return Identified::DataIgnored;  // CheckIotHead lets only the functions above through
    }
}

void DeviceServer::OnExecute(platform::TcpConnection& conn) {
    if (!conn.isOpen()) throw platform::ConnectionClosed();
    auto* item = conn.itemAs<DeviceConnItem>();
    if (!item) throw ConnectionEnd("Slave Error");
    if (!item->dev) {
        if (GOrvane_Info.IDAuth != DeviceIdentityCheck::RegistrationRequired)
            throw ConnectionEnd("Slave Error");
        // Held or refused: the next gateway frame, for Slavetmo ms at most (0 = no limit).
        identify(conn, *item, GOrvane_Info.Slavetmo);
        return;
    }
    ServedDevice& dev = *item->dev;
    if (SlaveQSS->copyPollList(dev.APoll) == 0) {
        // Nothing to poll: wait until a master adds a request (wake) or the device sends
        // something, which can only be a late answer and is dropped.
        if (conn.wait(0) == platform::WaitResult::Readable) {
            ExchangeStatus s;
            {
                std::lock_guard g(dev.Lock);
                s = dev.Exchange.absorb(conn);  // throws when the device has closed
            }
            if (s != ExchangeStatus::NoAnswer) endBroken(dev, s);
        }
        return;
    }
    const ExchangeResult r = pollPass(conn, *item);
    if (!r.answered()) {
        if (GOrvane_Info.Slavetmo > 0 && ++dev.NodataCount >= GOrvane_Info.Slavetmo)
            throw ConnectionEnd("Slave Timeout");
    } else {
        dev.NodataCount = 0;
        NTOCount += r.length;
    }
}

ExchangeResult DeviceServer::pollPass(platform::TcpConnection& conn, DeviceConnItem& item) {
    ServedDevice& dev = *item.dev;
    const DeviceConnRef ref{item.connId, conn.weak_from_this(), item.dev};
    ExchangeResult result;
    const auto started = std::chrono::steady_clock::now();
    const auto poll = [&](const QByteArray& request, int itemindex) {
        QByteArray answer;
        {
            std::lock_guard g(dev.Lock);
            result = dev.Exchange.exchange(conn, request, answer, GOrvane_Info.SlaveResptmo);
        }
        if (result.broken()) {
            SlaveQSS->forgetAnswer(request, item.connId);
            endBroken(dev, result.status);
        }
        // The device's lock is released before the cache is touched: write forwarding takes
        // the cache's lock and then a device's.
        if (result.answered()) {
            SlaveQSS->storeAnswer(request, answer, ref);
            SlaveQSS->markPollAnswered(itemindex, request, answer);
        } else {
            if (result.status == ExchangeStatus::NoAnswer) Metrics->deviceTimeouts.inc();
            SlaveQSS->forgetAnswer(request, item.connId);
            SlaveQSS->markPollFailed(itemindex, request, answer);
        }
    };
    // Reads a master waits for go before the rest of the pass, and only once in it.
    std::vector<QByteArray> awaited;
    for (int i = 0;; ++i) {
        for (QByteArray request; SlaveQSS->takeAwaited(item.connId, request);) {
            poll(request, 0);
            awaited.push_back(std::move(request));
        }
        if (i >= dev.APoll.count()) break;
        const PollEntry entry = dev.APoll.at(i);
        if (entry.senddata.isEmpty()) break;
        if (std::find(awaited.begin(), awaited.end(), entry.senddata) == awaited.end())
            poll(entry.senddata, entry.itemindex);
    }
    Metrics->pollPass.observe(std::chrono::steady_clock::now() - started);
    return result;
}

void DeviceServer::endBroken(ServedDevice& dev, ExchangeStatus status) {
    if (status == ExchangeStatus::Unattributable) {
        dev.unattributable = true;
        throw ConnectionEnd("Slave answer unattributable");  // reported on its own
    }
    throw FrameError("Modbus TCP DataSize error");
}

void DeviceServer::reportUnattributable(const platform::TcpConnection& conn) {
    Metrics->deviceUnattributed.inc();
    PeerLogLimiter::Process().warn(
        QStringLiteral("modbus-device-unattributed"), conn.peerAddress(),
        QStringLiteral("Modbus device %1:%2: an answer with transaction id 0 could be more than "
                       "one request's or none; connection closed so that no answer passes for "
                       "another request's")
            .arg(conn.peerAddress())
            .arg(conn.peerPort()));
}

void DeviceServer::OnDisconnect(platform::TcpConnection& conn) {
    --SlaveCliCnt;
    auto* item = conn.itemAs<DeviceConnItem>();
    if (!item) return;
    if (item->dev && item->dev->unattributable.exchange(false)) reportUnattributable(conn);
    try {
        if (GOrvane_Info.IDAuth == DeviceIdentityCheck::RegistrationRequired && item->dev)
            REGEDDevPool->SetItemOffline(item->dev->RegDevIndex, conn);
    } catch (...) {
        SlaveQSS->dropConnection(item->connId);
        throw;
    }
    SlaveQSS->dropConnection(item->connId);
}
