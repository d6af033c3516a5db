#include "gateways/sql/sqlgatewayserver.h"

#include "gateways/sql/sqljsoncommands.h"
#include "gateways/sql/sqltextcommands.h"

#include <limits>
#include <utility>
#include <vector>

#include "common/peerloglimiter.h"
#include "link/connectionend.h"
#include "platform/db/dbquery.h"
#include "platform/net/tcpconnection.h"

namespace {
std::atomic<uint64_t> gNextClientId{1};
constexpr int kListenQueue = 1000;
constexpr int kTerminateWaitTime = 5000;  // ms
// The pool may lose the device's entry while it is checked; the check is repeated.
constexpr int kLookUpTries = 3;

struct SqlConnItem : platform::ConnectionItem {
    uint64_t id = 0;
    std::shared_ptr<DeviceConnection> item;
    QString pooledUid;         // the UID whose pool entry this connection obtained
    QString unregAddress;      // counted against this address until the device is found
    bool heldCounted = false;  // counted once as held waiting for approval
};

// The JSON e0 for a request that never reached the command set: the body's uid when it has
// one, else the head's.
QByteArray JsonError(const QString& headUid, const QByteArray& body, const QByteArray& codePage,
                     int code) {
    SqlJsonRequest req;
    const QString uid =
        SqlJsonParseRequest(body, codePage, req) == SqlJsonParse::Ok ? req.uid : headUid;
    const QByteArray exeres = "e" + QByteArray::number(code);
    return SqlJsonReplyFrame(uid, exeres.constData(), nullptr, codePage);
}
}  // namespace

int SqlgwReadTimeoutMs(qint64 seconds) {
    if (seconds <= 0) return 0;
    return int(qMin<qint64>(seconds * 1000, std::numeric_limits<int>::max()));
}

int ExecuteDeviceCommand(DeviceConnection& item, platform::TcpConnection& conn, SqlgwKind kind,
                         const QString& uid, const QByteArray& body) {
    SqlCmdEnv env;
    env.codePage = item.cliDidavInfo.codePage;
    env.uid = SqlgwEncode(uid, env.codePage);
    env.dataTable = item.dataTable;
    env.db = &item.cliSqlconnect;
    env.cache = &item.stmtCache;
    const std::optional<SqlDialect> dialect = item.cliDidavInfo.sqlType.dialect();
    const bool knownType = dialect.has_value();
    if (dialect) env.dialect = *dialect;
    SqlCmdOutcome o;
    QString failure;
    int code = 0;
    if (!knownType) {
        // No command can run: e0 and the connection closes, as for an unreachable database.
        failure = QStringLiteral("不支持的数据库类型[%1]").arg(item.cliDidavInfo.sqlType.text());
        o.closeConnection = true;
    } else {
        try {
            // The connection's own handle of the module's database, opened on this thread;
            // one that was lost reopens here on the next request.
            if (!item.cliSqlconnect.hasHandleOnThisThread()) item.cliSqlconnect.connect();
            o = kind == SqlgwKind::Text ? RunSqlTextCommand(SqlgwBodyItems(body), env)
                                        : RunSqlJsonCommand(body, env);
        } catch (const platform::DbError& e) {
            // The database cannot be reached: e0, and the connection closes; the device's
            // next connection opens a fresh handle.
            item.stmtCache.clear();
            item.cliSqlconnect.releaseThisThread();
            item.metrics->countDbError(e.what());
            failure = QString::fromStdString(e.what());
            o = SqlCmdOutcome{};
            o.closeConnection = true;
        }
    }
    if (!failure.isEmpty()) {
        if (kind == SqlgwKind::Text)
            o.replies.append({SqlgwReplyError(env.uid, code), false});
        else
            o.replies.append({JsonError(uid, body, env.codePage, code), false});
        o.logKind = SqlCmdLog::Error;
        o.log = failure;
        o.result = -1;
    }
    item.metrics->countSqlCommand(o.command, o.result);
    // The command sets' own catch of a database that failed under the command.
    if (o.databaseFailed) item.metrics->countDbError(o.log.toStdString());
    for (const SqlCmdReply& r : o.replies) {
        if (r.plain)
            conn.write(r.frame);
        else
            item.send(conn, r.frame);
    }
    try {
        if (o.logKind == SqlCmdLog::Ok) item.logOk(uid, o.log);
        if (o.logKind == SqlCmdLog::Error) item.logError(uid, o.log);
    } catch (const platform::DbError& e) {
        // The log's own database is away: the request's answer has gone out already.
        item.metrics->countDbError(e.what());
    }
    if (o.closeConnection) throw ConnectionEnd("Client Command Error");
    return o.result;
}

SqlGatewayServer::SqlGatewayServer() = default;

SqlGatewayServer::~SqlGatewayServer() {
    shutdownServer();
}

void SqlGatewayServer::initialize() {
    TcpServerBase::initialize();
    tcpServer().setListenQueue(kListenQueue);
    tcpServer().setTerminateWaitTime(kTerminateWaitTime);
    tcpServer().setMaxConnections(0);
}

void SqlGatewayServer::setGzConnection(platform::DbConnection& conn, int mainid) {
    zSettings_ = conn.settings();
    OpenOnThisThread(conn);
    platform::DbQuery q(&conn);
    q.setSql(QStringLiteral("update REROR_UID set CONNCNT=0 where PARENTID=:PARENTID"));
    q.setParam(QStringLiteral("PARENTID"), mainid);
    q.exec();
}

bool SqlGatewayServer::startServer(const SqlGatewayConfig& idata) {
    restartWithHandshake(sqlGatewayInfo_, idata, idata.serverListIp, idata.serverListPort);
    return true;
}

void SqlGatewayServer::stopServer() {
    deactivateServer();
}

void SqlGatewayServer::delclient(qint64 mainid) {
    std::vector<std::shared_ptr<DeviceConnection>> hit;
    {
        std::lock_guard g(clientsLock_);
        for (const auto& [id, c] : clients_)
            if (c.item->state()->mainid == mainid) hit.push_back(c.item);
    }
    for (const auto& item : hit) {
        const QString uid = item->state()->gitemuid;
        item->cancel();
        if (uidLocks && !uid.isEmpty()) uidLocks->removeEntry(uid, item->localPort);
    }
}

void SqlGatewayServer::disallclient() {
    std::vector<std::shared_ptr<platform::TcpConnection>> open;
    {
        std::lock_guard g(clientsLock_);
        for (const auto& [id, c] : clients_)
            if (auto conn = c.conn.lock()) open.push_back(std::move(conn));
    }
    // Closing wakes the connection's thread, which then runs the disconnect path.
    for (const auto& conn : open) conn->close();
}

int SqlGatewayServer::clientCount() const {
    std::lock_guard g(clientsLock_);
    return int(clients_.size());
}

void SqlGatewayServer::handshake(platform::TcpConnection& conn, DeviceConnection& item) {
    const QByteArray challenge = SqlgwNewChallenge();
    conn.write(challenge);
    QByteArray answer;
    try {
        answer = conn.readExact(kSqlgwChallengeSize, platform::DeadlineIn(kSqlgwHandshakeMs));
    } catch (const platform::NetError&) {
        throw ConnectionEnd("Shake false");
    }
    if (SqlgwCheckHandshakeAnswer(answer, challenge, item.cliDidavInfo.slaveSerSHkey) !=
        SqlgwParse::Ok) {
        metrics->connRefused.inc();
        throw ConnectionEnd("Shake false");
    }
    conn.write(answer);
}

void SqlGatewayServer::onConnect(platform::TcpConnection& conn) {
    auto item = std::make_shared<DeviceConnection>(
        sqlGatewayInfo_, zSettings_, conn.localPort(),
        conn.peerAddress() + QLatin1Char(':') + QString::number(conn.peerPort()));
    item->metrics = metrics;
    auto slot = std::make_unique<SqlConnItem>();
    slot->id = gNextClientId.fetch_add(1);
    slot->item = item;
    {
        std::lock_guard g(clientsLock_);
        clients_.emplace(slot->id, Client{item, conn.weak_from_this()});
    }
    const QString address = conn.peerAddress();
    countUnidentified(address, slot->id, conn.shared_from_this());
    slot->unregAddress = address;
    conn.setItem(std::move(slot));
    conn.setReadTimeout(SqlgwReadTimeoutMs(sqlGatewayInfo_.slavetmo));
    if (sqlGatewayInfo_.encrymode == WireEncryption::Enciphered) handshake(conn, *item);
}

void SqlGatewayServer::countUnidentified(const QString& address, uint64_t id,
                                         const std::shared_ptr<platform::TcpConnection>& conn) {
    const int limit = sqlGatewayInfo_.unregperip;
    std::shared_ptr<platform::TcpConnection> oldest;
    {
        std::lock_guard g(unregLock_);
        auto& list = unregPerAddress_[address];
        // Devices behind one address (a NAT, a plant router) are not locked out by others
        // that never identify: the newest connection is the one given a chance.
        if (int(list.size()) >= limit) {
            oldest = list.front().second.lock();
            list.pop_front();
            ++refused_;
        }
        list.emplace_back(id, conn);
    }
    if (!oldest) return;
    oldest->close();  // its thread ends and releases the rest
    PeerLogLimiter::process().warn(
        QStringLiteral("sql-unreg-evicted"), address,
        QStringLiteral("SQL数据库网关(端口%1): 来自%2的未注册连接已达%3个，关闭其中最早的一个")
            .arg(sqlGatewayInfo_.serverListPort)
            .arg(address)
            .arg(limit));
}

void SqlGatewayServer::releaseUnregistered(const QString& address, uint64_t id) {
    std::lock_guard g(unregLock_);
    auto it = unregPerAddress_.find(address);
    if (it == unregPerAddress_.end()) return;
    it->second.remove_if([id](const auto& e) { return e.first == id; });
    if (it->second.empty()) unregPerAddress_.erase(it);
}

int SqlGatewayServer::unregisteredFrom(const QString& address) const {
    std::lock_guard g(unregLock_);
    auto it = unregPerAddress_.find(address);
    return it == unregPerAddress_.end() ? 0 : int(it->second.size());
}

UidLock SqlGatewayServer::lookUp(DeviceConnection& item, const QString& uid) {
    UidLock lock;
    if (uidLocks->findEntry(uid, item.localPort, lock) > 0) return lock;
    for (int i = 0; i < kLookUpTries; ++i) {
        // A removal (device deleted, a connection closed) during the check makes its answer
        // stale: the entry is only added when none happened.
        const uint64_t since = uidLocks->removals();
        if (!item.checkRegistration(uid)) return {};
        if (uidLocks->addEntryIfUnchanged(uid, item.localPort, since, lock) > 0) return lock;
    }
    return {};
}

void SqlGatewayServer::onExecute(platform::TcpConnection& conn) {
    if (!conn.isOpen()) throw platform::ConnectionClosed();
    auto* slot = conn.itemAs<SqlConnItem>();
    if (!slot || !slot->item) throw ConnectionEnd("Thread Item Obj error");
    DeviceConnection& item = *slot->item;

    // Until the device is found registered the connection costs little: a short read
    // time-out, a small body, and no main-database handle kept between frames.
    const bool accepted = !item.state()->gitemuid.isEmpty();
    int timeoutMs = conn.readTimeout();
    if (!accepted) {
        const int unregMs = SqlgwReadTimeoutMs(item.cliDidavInfo.unregtmo);
        timeoutMs = timeoutMs > 0 ? qMin(timeoutMs, unregMs) : unregMs;
    }
    // Head and body share one deadline: a device cannot hold the thread by trickling.
    const platform::Deadline deadline = platform::DeadlineIn(timeoutMs);
    QByteArray headBytes = conn.readExact(kSqlgwHeadSize, deadline);
    item.decipher(headBytes, 0);
    SqlgwHead head;
    if (SqlgwParseHead(headBytes, head, nullptr, kSqlgwMaxBody) != SqlgwParse::Ok)
        throw ConnectionEnd("Head error");
    const QString uid = SqlgwUidText(head.uid, item.cliDidavInfo.codePage);
    UidLock lock;
    bool looked = false;
    if (!accepted && head.bodyLength > kSqlgwUnregMaxBody) {
        // A long body only from a device that is registered.
        lock = lookUp(item, uid);
        looked = true;
        if (!lock) {
            item.releaseMainDb();
            throw ConnectionEnd("Body too long for an unregistered device");
        }
    }
    QByteArray body;
    if (head.bodyLength > 0) {
        body = conn.readExact(head.bodyLength, deadline);
        item.decipher(body, kSqlgwHeadSize);
    }
    ntoCount += kSqlgwHeadSize + head.bodyLength;

    if (!looked) lock = lookUp(item, uid);
    if (!lock) {
        if (!std::exchange(slot->heldCounted, true)) metrics->connHeld.inc();
        try {
            item.recordWaiting(uid, body);
        } catch (...) {
            item.releaseMainDb();
            throw;
        }
        item.releaseMainDb();
        return;
    }
    if (!slot->unregAddress.isEmpty()) {
        releaseUnregistered(slot->unregAddress, slot->id);
        slot->unregAddress.clear();
    }
    slot->pooledUid = uid;
    item.updateState([&](DeviceConnectionState& s) {
        s.dbLock = lock;
        s.itemstate = DevItemState::Normal;
    });
    if (item.state()->gitemuid.isEmpty()) {
        item.loadSettings(uid);
        item.updateState([&](DeviceConnectionState& s) { s.gitemuid = uid; });
        metrics->connRegistered.inc();
        item.logIncConnCount(uid);
    }
    if (body.isEmpty()) return;

    const int r = executor_(item, conn, head.kind, uid, body);
    if (r > 0 && item.txtStore == 1) {
        item.initTxtFile(uid);
        item.appendTxtLine(headBytes + body);
    }
}

void SqlGatewayServer::onDisconnect(platform::TcpConnection& conn) {
    auto* slot = conn.itemAs<SqlConnItem>();
    if (!slot || !slot->item) return;
    DeviceConnection& item = *slot->item;
    const auto st = item.state();
    if (!st->gitemuid.isEmpty()) item.logDecConnCount(st->gitemuid);
    item.updateState([](DeviceConnectionState& s) { s.dbLock.reset(); });
    if (uidLocks && !slot->pooledUid.isEmpty())
        uidLocks->removeEntry(slot->pooledUid, item.localPort);
    if (!slot->unregAddress.isEmpty()) releaseUnregistered(slot->unregAddress, slot->id);
    // The handles were opened on this thread and close here.
    item.releaseThreadResources();
    std::lock_guard g(clientsLock_);
    clients_.erase(slot->id);
}
