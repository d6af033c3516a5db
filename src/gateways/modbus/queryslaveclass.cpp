#include "gateways/modbus/queryslaveclass.h"

#include <algorithm>

#include "link/iotframe.h"
#include "platform/net/tcpconnection.h"

namespace {
// A Modbus answer is at most 260 bytes; more is not one answer.
constexpr qsizetype kMaxAnswerBuffer = 1024;
// Consecutive failed polls after which a request leaves the poll list.
constexpr uint32_t kMaxPollFailures = 9;

// Bytes that cross to another thread are copied, not shared: Qt's implicit sharing counts
// references inside a library the thread checker cannot see into.
QByteArray detached(const QByteArray& b) {
    return QByteArray(b.constData(), b.size());
}
}  // namespace

// ---- poll list ----

bool TQuerySlavePoll::addquerydata(const QByteArray& request) {
    std::lock_guard g(Lock);
    for (const TQuerySlaveItem& e : Queryitem)
        if (e.senddata == request) return false;
    TQuerySlaveItem e;
    e.senddata = detached(request);
    e.itemindex = int(Queryitem.size());
    Queryitem.push_back(std::move(e));
    return true;
}

int TQuerySlavePoll::copyto(TQuerySlavePoll& copy) const {
    std::scoped_lock g(Lock, copy.Lock);
    copy.Queryitem = Queryitem;
    for (TQuerySlaveItem& e : copy.Queryitem) e.senddata = detached(e.senddata);
    return Queryitem.empty() ? -1 : int(Queryitem.size());
}

void TQuerySlavePoll::setpicommstatue(int index, const QByteArray& request,
                                      const QByteArray& answer, int status, bool answeredElsewhere,
                                      int devices) {
    std::lock_guard g(Lock);
    if (index < 0) return;
    // The entry is found by its request: positions move when an entry is removed, so an
    // index taken earlier may name another entry by now.
    auto it = std::find_if(Queryitem.begin(), Queryitem.end(),
                           [&](const TQuerySlaveItem& e) { return e.senddata == request; });
    if (it == Queryitem.end()) return;
    if (status == 0) {
        it->commerr = 0;
        if (!answer.isEmpty()) it->slaveid = uint8_t(answer[0]);
        return;
    }
    const uint32_t limit = kMaxPollFailures * uint32_t(std::max(devices, 1));
    if (++it->commerr > limit && !answeredElsewhere) Queryitem.erase(it);
}

int TQuerySlavePoll::count() const {
    std::lock_guard g(Lock);
    return int(Queryitem.size());
}

TQuerySlaveItem TQuerySlavePoll::at(int i) const {
    std::lock_guard g(Lock);
    if (i < 0 || i >= int(Queryitem.size())) return {};
    return Queryitem[size_t(i)];
}

bool TQuerySlavePoll::contains(const QByteArray& request) const {
    std::lock_guard g(Lock);
    return std::any_of(Queryitem.begin(), Queryitem.end(),
                       [&](const TQuerySlaveItem& e) { return e.senddata == request; });
}

// ---- answer cache ----

int TQueryResList::setqres(const QByteArray& request, const QByteArray& answer,
                           const TDevConnRef& ref) {
    std::lock_guard g(Lock);
    int result = -1;
    TQueryResItemlst* lst = nullptr;
    for (size_t i = 0; i < QResitem.size(); ++i)
        if (QResitem[i]->connId == ref.connId) {
            lst = QResitem[i].get();
            result = int(i);
            break;
        }
    if (!lst) {
        QResitem.push_back(std::make_unique<TQueryResItemlst>());
        lst = QResitem.back().get();
        lst->connId = ref.connId;
    }
    std::lock_guard l(lst->Lock);
    lst->AThread = ref.conn;
    lst->dev = ref.dev;
    auto it = std::find_if(lst->QResitemLst.begin(), lst->QResitemLst.end(),
                           [&](const TQueryResItem& r) { return r.senddata == request; });
    if (it == lst->QResitemLst.end()) {
        lst->QResitemLst.emplace_back();
        it = std::prev(lst->QResitemLst.end());
    }
    it->senddata = detached(request);
    it->recdata = detached(answer);
    it->MbAddr = answer.isEmpty() ? -1 : uint8_t(answer[0]);
    return result;
}

bool TQueryResList::hasAnswer(const QByteArray& request) const {
    QByteArray unused;
    return findresbyquerydata(request, unused) >= 0;
}

void TQueryResList::setqrestoerror(const QByteArray& request, uint64_t connId) {
    std::lock_guard g(Lock);
    for (auto& lst : QResitem) {
        if (lst->connId != connId) continue;
        std::lock_guard l(lst->Lock);
        auto it = std::find_if(lst->QResitemLst.begin(), lst->QResitemLst.end(),
                               [&](const TQueryResItem& r) { return r.senddata == request; });
        if (it != lst->QResitemLst.end()) lst->QResitemLst.erase(it);
        return;
    }
}

int TQueryResList::findresbyquerydata(const QByteArray& request, QByteArray& answer) const {
    std::lock_guard g(Lock);
    for (size_t i = 0; i < QResitem.size(); ++i) {
        std::lock_guard l(QResitem[i]->Lock);
        for (const TQueryResItem& r : QResitem[i]->QResitemLst)
            if (r.senddata == request) {
                answer = detached(r.recdata);
                return int(i);
            }
    }
    return -1;
}

bool TQueryResList::findcntbyaddr(uint8_t unitId, std::shared_ptr<platform::TcpConnection>& conn,
                                  std::shared_ptr<TThdevItem>& dev,
                                  std::unique_lock<std::mutex>& devLock) {
    {
        std::lock_guard g(Lock);
        for (auto& lst : QResitem) {
            std::lock_guard l(lst->Lock);
            const bool answered =
                std::any_of(lst->QResitemLst.begin(), lst->QResitemLst.end(),
                            [&](const TQueryResItem& r) { return r.MbAddr == int(unitId); });
            if (!answered) continue;
            conn = lst->AThread.lock();
            dev = lst->dev.lock();
            if (conn && dev) break;
            conn.reset();
            dev.reset();
        }
    }
    if (!conn) return false;
    // Taken without the cache's lock: the device may be in the middle of a poll pass, and
    // every master's cache lookup needs that lock meanwhile.
    devLock = std::unique_lock(dev->Lock);
    if (conn->isOpen()) return true;
    devLock.unlock();
    return false;
}

void TQueryResList::clearres(uint64_t connId) {
    std::lock_guard g(Lock);
    QResitem.erase(std::remove_if(QResitem.begin(), QResitem.end(),
                                  [&](const auto& lst) { return lst->connId == connId; }),
                   QResitem.end());
}

int TQueryResList::connectionCount() const {
    std::lock_guard g(Lock);
    return int(QResitem.size());
}

// ---- service ----

void TQuerySlaveService::adddatatopoll(const QByteArray& request) {
    if (!QSSPoll.addquerydata(request)) return;
    std::vector<std::shared_ptr<platform::TcpConnection>> toWake;
    {
        std::lock_guard g(servedLock_);
        for (const auto& [id, weak] : served_)
            if (auto c = weak.lock()) toWake.push_back(std::move(c));
    }
    for (const auto& c : toWake) c->wake();
}

int TQuerySlaveService::getpolldata(TQuerySlavePoll& copy) const {
    return QSSPoll.copyto(copy);
}

void TQuerySlaveService::setresdata(const QByteArray& request, const QByteArray& answer,
                                    const TDevConnRef& ref) {
    QSRes.setqres(request, answer, ref);
}

void TQuerySlaveService::setresdataerror(const QByteArray& request, uint64_t connId) {
    QSRes.setqrestoerror(request, connId);
}

void TQuerySlaveService::setpicommok(int index, const QByteArray& request,
                                     const QByteArray& answer) {
    QSSPoll.setpicommstatue(index, request, answer, 0);
}

void TQuerySlaveService::setpicommerror(int index, const QByteArray& request,
                                        const QByteArray& answer) {
    // Failures are counted over every device connection, and with devices that serve other
    // unit ids most polls of a request fail: the limit grows with the devices polling it,
    // and a request that some device answers stays.
    QSSPoll.setpicommstatue(index, request, answer, 1, QSRes.hasAnswer(request), servedCount());
}

int TQuerySlaveService::findresbyquerydata(const QByteArray& request, QByteArray& answer) const {
    return QSRes.findresbyquerydata(request, answer);
}

int TQuerySlaveService::execwrfuncid(const QByteArray& request, QByteArray& answer, int, int tmo) {
    if (request.isEmpty()) return -1;
    std::shared_ptr<platform::TcpConnection> conn;
    std::shared_ptr<TThdevItem> dev;
    std::unique_lock<std::mutex> devLock;
    if (!QSRes.findcntbyaddr(uint8_t(request[0]), conn, dev, devLock)) return -1;
    int r = -1;
    try {
        r = ExchangeWithDevice(*conn, request, answer, tmo);
    } catch (const TIotFrameError&) {
        // A malformed answer ends the device's connection, not the master's.
        conn->close();
        return -1;
    } catch (const platform::NetError&) {
        return -1;  // the device's own thread sees the failure and ends its connection
    }
    return r > 0 ? r : -1;
}

int TQuerySlaveService::clearslavebuf(uint64_t connId) {
    removeServedConnection(connId);
    QSRes.clearres(connId);
    return 0;
}

void TQuerySlaveService::addServedConnection(uint64_t connId,
                                             std::weak_ptr<platform::TcpConnection> conn) {
    std::lock_guard g(servedLock_);
    for (auto& [id, weak] : served_)
        if (id == connId) {
            weak = std::move(conn);
            return;
        }
    served_.emplace_back(connId, std::move(conn));
}

int TQuerySlaveService::servedCount() const {
    std::lock_guard g(servedLock_);
    return int(served_.size());
}

void TQuerySlaveService::removeServedConnection(uint64_t connId) {
    std::lock_guard g(servedLock_);
    served_.erase(std::remove_if(served_.begin(), served_.end(),
                                 [&](const auto& p) { return p.first == connId; }),
                  served_.end());
}

int ExchangeWithDevice(platform::TcpConnection& conn, const QByteArray& request, QByteArray& answer,
                       int tmo) {
    if (!conn.isOpen()) throw platform::ConnectionClosed();
    // Every request goes out with transaction id 0, so a late answer to an earlier request
    // would pass for this one's: drop what arrived since, and refuse an answer of another
    // function.
    conn.discardInput();
    conn.write(BuildMbapFrame(request, 0, 0));
    const QByteArray buffer = conn.takeWithin(tmo, kMaxAnswerBuffer);
    if (buffer.isEmpty()) return -1;
    QByteArray payload;
    const int r = ParseMbapBuffer(buffer, payload);
    if (r == -2 || (request.size() > 1 && (uint8_t(payload[1]) & 0x7F) != uint8_t(request[1]))) {
        conn.discardInput();
        return -2;
    }
    answer = payload;
    return r;
}
