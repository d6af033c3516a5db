/*
 * Runs the server side of field-device connections. onConnect gives each connection a
 * DeviceConnItem with a fresh id, does the gateway handshake, and then either identifies the
 * device or serves it at once, depending on idAuth. Identification reads one gateway frame and
 * looks its UID up first in the registered pool, then in the waiting pool. Only a registered
 * device of the configured group gets a ServedDevice and is added to the poll cache. onExecute
 * then runs one poll pass per call, or identifies again while no ServedDevice is set. onDisconnect
 * marks a registered device offline and drops the connection from the poll cache.
 */
#include "gateways/modbus/deviceserver.h"

#include <algorithm>

#include "common/peerloglimiter.h"
#include "link/connectionend.h"
#include "link/handshake.h"
#include "link/iotframe.h"
#include "platform/net/tcpconnection.h"

namespace {
// Connection ids start at 1 and only grow, so the 0 a DeviceConnItem starts with never names a
// connection.
std::atomic<uint64_t> gNextConnId{1};
}  // namespace

DeviceServer::DeviceServer() = default;

DeviceServer::~DeviceServer() {
    shutdownServer();
}

void DeviceServer::initialize() {
    TcpServerBase::initialize();
    // The count of open device connections starts again from 0; onConnect and onDisconnect each
    // change it by one.
    slaveCliCnt = 0;
}

void DeviceServer::connectGZConnection() {
    // Proves the settings on this thread; connection threads open handles of their own.
    mainDb_.connect();
    mainDb_.releaseThisThread();
}

bool DeviceServer::startServer(const ModbusGatewayConfig& cfg) {
    restartWithHandshake(config_, cfg, cfg.slaveListIp, cfg.slaveListPort);
    return true;
}

void DeviceServer::freeResources() {
    deactivateServer();
}

void DeviceServer::onConnect(platform::TcpConnection& conn) {
    ++slaveCliCnt;
    auto item = std::make_unique<DeviceConnItem>();
    item->connId = gNextConnId.fetch_add(1);
    DeviceConnItem& it = *item;
    // The item is attached before the handshake, so it already exists when any step below throws.
    conn.setItem(std::move(item));
    const ModbusGatewayConfig& cfg = config_;
    try {
        // The handshake key is the first 8 bytes of slaveSerSHkey. A ConnectionEnd from the
        // handshake is counted as a refused connection and passed on, which ends the connection.
        ServerHandshake(conn, cfg.slaveSershtmo,
                        QByteArrayView(reinterpret_cast<const char*>(cfg.slaveSerSHkey.data()), 8));
    } catch (const ConnectionEnd&) {
        metrics->connRefused.inc();
        throw;
    }
    // With RegistrationRequired, the first frame must come within slaveResptmo. Otherwise the
    // device is polled at once as Unidentified with index -1, and onDisconnect then touches no
    // registry.
    if (cfg.idAuth == DeviceIdentityCheck::RegistrationRequired)
        identify(conn, it, cfg.slaveResptmo);
    else
        serve(conn, it, ServeMode::Unidentified, -1);
}

void DeviceServer::serve(platform::TcpConnection& conn, DeviceConnItem& item, ServeMode devMode,
                         int regIndex) {
    // An existing ServedDevice is kept, so a connection identified again reuses its exchange
    // state; only the mode and the index are set anew.
    if (!item.dev) item.dev = std::make_shared<ServedDevice>();
    item.dev->devMode = devMode;
    item.dev->regDevIndex = regIndex;
    // From here the poll cache may route requests to this connection id. It holds only a weak
    // reference, so it does not keep a closed connection alive.
    pollCache->addServedConnection(item.connId, conn.weak_from_this());
}

DeviceServer::Identified DeviceServer::identify(platform::TcpConnection& conn, DeviceConnItem& item,
                                                int tmo) {
    IotFrame frame;
    ReadIotFrame(conn, frame, tmo);
    switch (frame.head.fid) {
        case IotfidIdent: {
            const int i = deviceRegistry->findDevFromPoll(frame.head);
            if (i >= 0) {
                // A configured group of 0 accepts every group. For another group, the connection
                // leaves the poll cache and its ServedDevice is dropped, so onExecute identifies
                // again on the next frame. The record is still handed the frame, and
                // updatefromrawdata skips the details when its stored group differs.
                if (config_.slaveGrp != 0 && config_.slaveGrp != frame.head.grp()) {
                    pollCache->removeServedConnection(item.connId);
                    item.dev.reset();
                    deviceRegistry->setItemByindex(i, frame, conn);
                    metrics->connRefused.inc();
                    SendIotReply(conn, frame.head, IotfidGrpdiffer);
                    return Identified::OtherGroup;
                }
                metrics->connRegistered.inc();
                // The connection is in the poll cache and its record names it online before
                // IotfidAccepted is sent to the device.
                serve(conn, item, ServeMode::Registered, i);
                deviceRegistry->setItemByindex(i, frame, conn);
                deviceRegistry->setItemOnline(i, conn);
                SendIotReply(conn, frame.head, IotfidAccepted);
                return Identified::Served;
            }
            // Its row goes to the registry writer: the connection opens no database handle.
            const int w = waitingDeviceRegistry->findOrAddByRawData(frame, conn, config_.mainid);
            (w < 0 ? metrics->connLimitRefused : metrics->connHeld).inc();
            // Dropping any ServedDevice keeps onExecute identifying on this connection instead of
            // polling it.
            pollCache->removeServedConnection(item.connId);
            item.dev.reset();
            waitingDeviceRegistry->setItemOnline(w);
            SendIotReply(conn, frame.head, IotfidUnreged);
            return Identified::AwaitingApproval;
        }
        // Data frames before identification are dropped; onExecute reads the next frame on its
        // next call.
        case IotfidData2:
        case IotfidData3:
            return Identified::DataIgnored;
        case IotfidKeepalive: {
            // Before being served, only a registered device may send a keep-alive, and any other
            // device is logged (rate-limited per address) and disconnected. For a registered
            // device, only the last-sync time and the in-memory state change, and the connection
            // stays unserved.
            const int i = deviceRegistry->findDevFromPoll(frame.head);
            if (i < 0) {
                metrics->connRefused.inc();
                PeerLogLimiter::process().warn(
                    QStringLiteral("unregistered-device"), conn.peerAddress(),
                    QStringLiteral("未注册的设备%1:%2发送心跳，已断开连接")
                        .arg(conn.peerAddress())
                        .arg(conn.peerPort()));
                throw ConnectionEnd("NOT Reg Device");
            }
            deviceRegistry->upstateBySyn(i, frame.head);
            return Identified::KeepAlive;
        }
        default:
            return Identified::DataIgnored;  // CheckIotHead lets only the functions above through
    }
}

void DeviceServer::onExecute(platform::TcpConnection& conn) {
    if (!conn.isOpen()) throw platform::ConnectionClosed();
    auto* item = conn.itemAs<DeviceConnItem>();
    // A connection without a DeviceConnItem was not set up by onConnect and is ended.
    if (!item) throw ConnectionEnd("Slave Error");
    if (!item->dev) {
        // Without RegistrationRequired, every connection got its ServedDevice in onConnect, so a
        // missing one ends the connection.
        if (config_.idAuth != DeviceIdentityCheck::RegistrationRequired)
            throw ConnectionEnd("Slave Error");
        // Held or refused: the next gateway frame, for Slavetmo ms at most (0 = no limit).
        identify(conn, *item, config_.slavetmo);
        return;
    }
    ServedDevice& dev = *item->dev;
    // Copies the current poll list into dev.aPoll; a result of 0 means there is nothing to poll.
    if (pollCache->copyPollList(dev.aPoll) == 0) {
        // Nothing to poll: wait until a master adds a request (wake) or the device sends
        // something, which can only be a late answer and is dropped.
        if (conn.wait(0) == platform::WaitResult::Readable) {
            ExchangeStatus s;
            {
                std::lock_guard g(dev.lock);
                s = dev.exchange.absorb(conn);  // throws when the device has closed
            }
            // NoAnswer from absorb means the bytes were dropped as a late answer; any other status
            // ends the connection through endBroken.
            if (s != ExchangeStatus::NoAnswer) endBroken(dev, s);
        }
        return;
    }
    const ExchangeResult r = pollPass(conn, *item);
    if (!r.answered()) {
        // nodataCount counts passes in a row whose last exchange got no answer. With slavetmo 3,
        // the third such pass ends the connection, and any answered pass resets the count to 0. A
        // slavetmo of 0 disables the limit.
        if (config_.slavetmo > 0 && ++dev.nodataCount >= config_.slavetmo)
            throw ConnectionEnd("Slave Timeout");
    } else {
        dev.nodataCount = 0;
        // Only the answer length of the pass's last exchange is added.
        ntoCount += r.length;
    }
}

ExchangeResult DeviceServer::pollPass(platform::TcpConnection& conn, DeviceConnItem& item) {
    ServedDevice& dev = *item.dev;
    // Each stored answer carries this reference: the connection id, a weak connection and the
    // ServedDevice.
    const DeviceConnRef ref{item.connId, conn.weak_from_this(), item.dev};
    ExchangeResult result;
    const auto started = std::chrono::steady_clock::now();
    // Every exchange assigns result, so after the pass it holds the outcome of the last request
    // sent.
    const auto poll = [&](const QByteArray& request, int itemindex) {
        QByteArray answer;
        {
            std::lock_guard g(dev.lock);
            result = dev.exchange.exchange(conn, request, answer, config_.slaveResptmo);
        }
        // On a broken exchange, the cache first forgets this request for the connection; endBroken
        // then throws out of the whole pass.
        if (result.broken()) {
            pollCache->forgetAnswer(request, item.connId);
            endBroken(dev, result.status);
        }
        // The device's lock is released before the cache is touched: write forwarding takes
        // the cache's lock and then a device's.
        if (result.answered()) {
            pollCache->storeAnswer(request, answer, ref);
            pollCache->markPollAnswered(itemindex, request, answer);
        } else {
            if (result.status == ExchangeStatus::NoAnswer) metrics->deviceTimeouts.inc();
            pollCache->forgetAnswer(request, item.connId);
            pollCache->markPollFailed(itemindex, request, answer);
        }
    };
    // Reads a master waits for go before the rest of the pass, and only once in it.
    std::vector<QByteArray> awaited;
    for (int i = 0;; ++i) {
        // Awaited reads are drained before each scheduled entry, so a waiting master waits at most
        // one exchange. They are sent with item index 0.
        for (QByteArray request; pollCache->takeAwaited(item.connId, request);) {
            poll(request, 0);
            awaited.push_back(std::move(request));
        }
        if (i >= dev.aPoll.count()) break;
        const PollEntry entry = dev.aPoll.at(i);
        // Both the end of the copy and an entry with an empty request end the pass.
        if (entry.senddata.isEmpty()) break;
        // A scheduled request already sent as an awaited read in this pass is skipped, so the
        // device gets each request once per pass.
        if (std::find(awaited.begin(), awaited.end(), entry.senddata) == awaited.end())
            poll(entry.senddata, entry.itemindex);
    }
    // Only passes that end normally are timed; a throw from endBroken skips this.
    metrics->pollPass.observe(std::chrono::steady_clock::now() - started);
    return result;
}

void DeviceServer::endBroken(ServedDevice& dev, ExchangeStatus status) {
    // The flag makes onDisconnect count and log this closing. Every other broken status ends the
    // connection as a frame error.
    if (status == ExchangeStatus::Unattributable) {
        dev.unattributable = true;
        throw ConnectionEnd("Slave answer unattributable");  // reported on its own
    }
    throw FrameError("Modbus TCP DataSize error");
}

void DeviceServer::reportUnattributable(const platform::TcpConnection& conn) {
    metrics->deviceUnattributed.inc();
    PeerLogLimiter::process().warn(
        QStringLiteral("modbus-device-unattributed"), conn.peerAddress(),
        QStringLiteral("Modbus device %1:%2: an answer with transaction id 0 could be more than "
                       "one request's or none; connection closed so that no answer passes for "
                       "another request's")
            .arg(conn.peerAddress())
            .arg(conn.peerPort()));
}

void DeviceServer::onDisconnect(platform::TcpConnection& conn) {
    --slaveCliCnt;
    auto* item = conn.itemAs<DeviceConnItem>();
    if (!item) return;
    // exchange(false) reads and clears the flag in one step, so a connection is reported once.
    if (item->dev && item->dev->unattributable.exchange(false)) reportUnattributable(conn);
    // With RegistrationRequired, dev is set only for a Served device, so its index is a registry
    // index. The catch makes sure the poll cache drops the connection even when marking it offline
    // throws.
    try {
        if (config_.idAuth == DeviceIdentityCheck::RegistrationRequired && item->dev)
            deviceRegistry->setItemOffline(item->dev->regDevIndex, conn);
    } catch (...) {
        pollCache->dropConnection(item->connId);
        throw;
    }
    pollCache->dropConnection(item->connId);
}
