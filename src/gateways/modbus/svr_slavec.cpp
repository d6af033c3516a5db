/*
 * Accepts field-device connections, runs the handshake, and either serves the device at once or,
 * when IDAuth is 1, first identifies it against the registered and unregistered pools. A served
 * connection is added to SlaveQSS under a process-wide connection id. Each OnExecute then fetches
 * the device's poll copy, exchanges every request with the device under its lock, and puts answers
 * or errors into the cache. A connection not yet served keeps reading gateway frames through
 * identify until it is accepted or fails. OnDisconnect marks a registered device offline and
 * clears the cache entries of the connection id on every path.
 */
#include "gateways/modbus/svr_slavec.h"

#include <stdexcept>

#include "platform/net/tcpconnection.h"

namespace {
// Starts at 1, so the default connId of 0 never names a live connection.
std::atomic<uint64_t> gNextConnId{1};

[[noreturn]] void fail(const char* text) {
    throw std::runtime_error(text);
}
}  // namespace

TServer_Slave::TServer_Slave() = default;

TServer_Slave::~TServer_Slave() {
    ShutdownServer();
}

void TServer_Slave::initself() {
    TcpServerBase::initself();
    SlaveCliCnt = 0;
}

void TServer_Slave::connectGZConnection() {
    // Proves the settings on this thread; connection threads open handles of their own.
    FGZConnection.connect();
    FGZConnection.releaseThisThread();
}

bool TServer_Slave::StartSlaveServer(const TOrvane_Info& cfg) {
    // Deactivating first lets a second start bind to the new address and port instead of staying
    // on the old ones.
    DeactivateServer();
    // The copy is made before ActivateServer because connection threads read GOrvane_Info without
    // a lock.
    GOrvane_Info = cfg;
    // The handshake runs on every connection, whatever the switch says.
    GOrvane_Info.SlaveSersh = 1;
    GTCPIPServer_WorkInfo.ListIP = cfg.SlaveListIP;
    GTCPIPServer_WorkInfo.ListPort = cfg.SlaveListPort;
    ActivateServer(cfg.SlaveListIP, cfg.SlaveListPort);
    return true;
}

void TServer_Slave::freeself() {
    DeactivateServer();
}

void TServer_Slave::OnConnect(platform::TcpConnection& conn) {
    ++SlaveCliCnt;
    auto item = std::make_unique<TSlaveConnItem>();
    item->connId = gNextConnId.fetch_add(1);
    // The reference is taken before the move: after setItem the unique_ptr is empty, but the item
    // lives on in the connection.
    TSlaveConnItem& it = *item;
    conn.setItem(std::move(item));
    const TOrvane_Info& cfg = GOrvane_Info;
    // The key view covers the first 8 bytes of SlaveSerSHkey, which must hold at least that many.
    ServerHandshake(conn, cfg.SlaveSershtmo,
                    QByteArrayView(reinterpret_cast<const char*>(cfg.SlaveSerSHkey.data()), 8));
    // With IDAuth 1 the device must identify within SlaveResptmo ms; if it is held or refused,
    // item.dev stays null and OnExecute keeps calling identify. Otherwise it is served in mode 0
    // with no registry index.
    if (cfg.IDAuth == 1) {
        if (identify(conn, it, cfg.SlaveResptmo) < 0) fail("IDAthu False");
    } else {
        serve(conn, it, 0, -1);
    }
}

void TServer_Slave::serve(platform::TcpConnection& conn, TSlaveConnItem& item, int devMode,
                          int regIndex) {
    // An existing device item is kept, so only the mode and index change on a later acceptance.
    if (!item.dev) item.dev = std::make_shared<TThdevItem>();
    item.dev->DevMode = devMode;
    item.dev->RegDevIndex = regIndex;
    // The service gets a weak pointer, so it never keeps a closed connection alive.
    SlaveQSS->addServedConnection(item.connId, conn.weak_from_this());
}

int TServer_Slave::identify(platform::TcpConnection& conn, TSlaveConnItem& item, int tmo) {
    TIotModbusProtRaw frame;
    const int length = ReadIotFrame(conn, frame, tmo);
    switch (frame.Head.fid) {
        case IOTFID_IDENT: {
            const int i = REGEDDevPool->FindDevFromPoll(frame.Head);
            if (i >= 0) {
                // A nonzero SlaveGRP admits only that group. For example, SlaveGRP 3 and a device
                // of group 5 is withdrawn from SlaveQSS and gets GRPDIFFER, but its registry row
                // still takes the frame. SlaveGRP 0 admits any group. Returning 0 keeps the
                // connection open.
                if (GOrvane_Info.SlaveGRP != 0 && GOrvane_Info.SlaveGRP != frame.Head.Grp()) {
                    SlaveQSS->removeServedConnection(item.connId);
                    item.dev.reset();
                    REGEDDevPool->SetItemByindex(i, frame, conn);
                    SendIotReply(conn, frame.Head, IOTFID_GRPDIFFER);
                    return 0;
                }
                // Mode 1 with index i lets OnDisconnect mark row i offline later.
                serve(conn, item, 1, i);
                REGEDDevPool->SetItemByindex(i, frame, conn);
                REGEDDevPool->setItemOnline(i, conn);
                SendIotReply(conn, frame.Head, IOTFID_ACCEPTED);
                return 0;
            }
            // Its row goes to the registry writer: the connection opens no database handle.
            const int w = UnREGEDDevPool->FindOrAddByRAWData(frame, conn, GOrvane_Info.Mainid);
            SlaveQSS->removeServedConnection(item.connId);
            item.dev.reset();
            UnREGEDDevPool->setItemOnline(w);
            SendIotReply(conn, frame.Head, IOTFID_UNREGED);
            return 1;
        }
        case IOTFID_DATA2:
        case IOTFID_DATA3:
            // Data frames are passed over; the non-negative length keeps the connection open.
            return length;
        case IOTFID_KEEPALIVE: {
            const int i = REGEDDevPool->FindDevFromPoll(frame.Head);
            // A keepalive from an unregistered device fails the connection; a registered one
            // refreshes its row and returns its index.
            if (i < 0) fail("NOT Reg Device");
            REGEDDevPool->UpstateBySyn(i, frame.Head);
            return i;
        }
        default:
            return length;  // CheckIotHead lets only the functions above through
    }
}

void TServer_Slave::OnExecute(platform::TcpConnection& conn) {
    if (!conn.isOpen()) throw platform::ConnectionClosed();
    auto* item = conn.itemAs<TSlaveConnItem>();
    if (!item) fail("Slave Error");
    if (!item->dev) {
        // Without IDAuth every connection is served in OnConnect, so a missing device item here is
        // an error.
        if (GOrvane_Info.IDAuth != 1) fail("Slave Error");
        // Held or refused: the next gateway frame, for Slavetmo ms at most (0 = no limit).
        if (identify(conn, *item, GOrvane_Info.Slavetmo) < 0) fail("IDAthu False");
        return;
    }
    TThdevItem& dev = *item->dev;
    // getpolldata fills dev.APoll; zero or less means nothing to send this round.
    if (SlaveQSS->getpolldata(dev.APoll) <= 0) {
        // Nothing to poll: wait until a master adds a request (wake) or the device sends
        // something, which is not an answer to anything and is dropped.
        if (conn.wait(0) == platform::WaitResult::Readable) {
            std::lock_guard g(dev.Lock);
            conn.takeBuffered();  // throws when the device has closed
        }
        return;
    }
    // r is the result of the pass's last exchange only.
    const int r = pollPass(conn, *item);
    if (r < 0) {
        // NodataCount counts consecutive passes whose last exchange failed. For example, with
        // Slavetmo 3 the third failing pass in a row fails the connection; Slavetmo 0 never does.
        if (GOrvane_Info.Slavetmo > 0 && ++dev.NodataCount >= GOrvane_Info.Slavetmo)
            fail("Slave Timeout");
    } else {
        dev.NodataCount = 0;
        if (r > 0) NTOCount += r;
    }
}

int TServer_Slave::pollPass(platform::TcpConnection& conn, TSlaveConnItem& item) {
    TThdevItem& dev = *item.dev;
    // Built once per pass: the cache gets a weak connection and a shared device item with each
    // answer.
    const TDevConnRef ref{item.connId, conn.weak_from_this(), item.dev};
    int result = -1;
    for (int i = 0; i < dev.APoll.count(); ++i) {
        const TQuerySlaveItem entry = dev.APoll.at(i);
        // An entry without a request ends the pass, and later entries are not sent.
        if (entry.senddata.isEmpty()) break;
        QByteArray answer;
        {
            std::lock_guard g(dev.Lock);
            result = ExchangeWithDevice(conn, entry.senddata, answer, GOrvane_Info.SlaveResptmo,
                                        &dev.Late);
        }
        // The device's lock is released before the cache is touched: write forwarding takes
        // the cache's lock and then a device's.
        if (result >= 1) {
            SlaveQSS->setresdata(entry.senddata, answer, ref);
            SlaveQSS->setpicommok(entry.itemindex, entry.senddata, answer);
        } else {
            SlaveQSS->setresdataerror(entry.senddata, item.connId);
            SlaveQSS->setpicommerror(entry.itemindex, entry.senddata, answer);
        }
    }
    // A failure earlier in the pass is hidden when the last exchange succeeds.
    return result;
}

void TServer_Slave::OnDisconnect(platform::TcpConnection& conn) {
    --SlaveCliCnt;
    auto* item = conn.itemAs<TSlaveConnItem>();
    if (!item) return;
    try {
        // Held or refused connections have no device item, so no registry row is touched for them.
        if (GOrvane_Info.IDAuth == 1 && item->dev)
            REGEDDevPool->SetItemOffline(item->dev->RegDevIndex, conn);
    } catch (...) {
        SlaveQSS->clearslavebuf(item->connId);
        throw;
    }
    SlaveQSS->clearslavebuf(item->connId);
}
