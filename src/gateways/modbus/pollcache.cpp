#include "gateways/modbus/pollcache.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/net/tcpconnection.h"

namespace {
// Consecutive failed polls after which a request leaves the poll list.
constexpr uint32_t kMaxPollFailures = 9;

// Bytes that cross to another thread are copied, not shared: Qt's implicit sharing counts
// references inside a library the thread checker cannot see into.
QByteArray Detached(const QByteArray& b) {
    return QByteArray(b.constData(), b.size());
}

}  // namespace

// ---- poll list ----

bool PollList::addRequest(const QByteArray& request) {
    return addRequest(request, 0, 0) == PollAdd::Added;
}

PollAdd PollList::addRequest(const QByteArray& request, int limit, int64_t now) {
    std::lock_guard g(lock_);
    if (auto it = index_.find(request); it != index_.end()) {
        if (const auto& stamp = queryitem_[it->second].stamp) stamp->touch(now);
        return PollAdd::Listed;
    }
    if (limit > 0 && int(queryitem_.size()) >= limit) return PollAdd::Full;
    PollEntry e;
    e.senddata = Detached(request);
    e.itemindex = int(queryitem_.size());
    e.stamp = std::make_shared<PollStamp>(now);
    index_.emplace(e.senddata, queryitem_.size());
    queryitem_.push_back(std::move(e));
    ++version_;
    return PollAdd::Added;
}

int PollList::copyTo(PollList& copy) const {
    std::scoped_lock g(lock_, copy.lock_);
    const int result = int(queryitem_.size());
    // A pass over an unchanged list needs no new copy: copying every request for every
    // pass would cost more than the pass itself on a long list.
    if (copy.source_ == this && copy.version_ == version_) return result;
    copy.queryitem_ = queryitem_;
    for (PollEntry& e : copy.queryitem_) e.senddata = Detached(e.senddata);
    copy.reindex();
    copy.source_ = this;
    copy.version_ = version_;
    return result;
}

void PollList::reindex() {
    index_.clear();
    index_.reserve(queryitem_.size());
    for (size_t i = 0; i < queryitem_.size(); ++i) index_.emplace(queryitem_[i].senddata, i);
}

void PollList::setPollStatus(int index, const QByteArray& request, const QByteArray& answer,
                             PollOutcome outcome, bool answeredElsewhere, int devices) {
    std::lock_guard g(lock_);
    if (index < 0) return;
    // The entry is found by its request: positions move when an entry is removed, so an
    // index taken earlier may name another entry by now.
    auto found = index_.find(request);
    if (found == index_.end()) return;
    PollEntry& e = queryitem_[found->second];
    if (outcome == PollOutcome::Answered) {
        e.commerr = 0;
        if (!answer.isEmpty()) e.slaveid = uint8_t(answer[0]);
        return;
    }
    const uint32_t limit = kMaxPollFailures * uint32_t(std::max(devices, 1));
    if (++e.commerr > limit && !answeredElsewhere) {
        queryitem_.erase(queryitem_.begin() + std::ptrdiff_t(found->second));
        reindex();
        ++version_;
    }
}

int PollList::expire(int64_t since) {
    std::lock_guard g(lock_);
    const auto idle = [&](const PollEntry& e) {
        return e.stamp && e.stamp->asked.load(std::memory_order_relaxed) < since;
    };
    const auto from = std::remove_if(queryitem_.begin(), queryitem_.end(), idle);
    const int removed = int(queryitem_.end() - from);
    if (removed == 0) return 0;
    queryitem_.erase(from, queryitem_.end());
    reindex();
    ++version_;
    return removed;
}

int PollList::count() const {
    std::lock_guard g(lock_);
    return int(queryitem_.size());
}

PollEntry PollList::at(int i) const {
    std::lock_guard g(lock_);
    if (i < 0 || i >= int(queryitem_.size())) return {};
    return queryitem_[size_t(i)];
}

bool PollList::contains(const QByteArray& request) const {
    std::lock_guard g(lock_);
    return index_.count(request) != 0;
}

std::shared_ptr<PollStamp> PollList::stampOf(const QByteArray& request) const {
    std::lock_guard g(lock_);
    const auto it = index_.find(request);
    return it == index_.end() ? nullptr : queryitem_[it->second].stamp;
}

size_t PollList::memoryBytes() const {
    std::lock_guard g(lock_);
    // Entry, request bytes with their header, stamp with its control block, index node.
    size_t bytes = queryitem_.capacity() * sizeof(PollEntry);
    for (const PollEntry& e : queryitem_) bytes += size_t(e.senddata.capacity()) + 32 + 32;
    bytes += index_.size() * (sizeof(QByteArray) + 2 * sizeof(void*) + sizeof(size_t)) +
             index_.bucket_count() * sizeof(void*);
    return bytes;
}

// ---- answer cache ----

int AnswerCache::storeAnswer(const QByteArray& request, const QByteArray& answer,
                             const DeviceConnRef& ref, std::shared_ptr<PollStamp> stamp) {
    std::lock_guard g(lock_);
    int result = -1;
    ConnectionAnswers* lst = nullptr;
    for (size_t i = 0; i < qResitem_.size(); ++i)
        if (qResitem_[i]->connId == ref.connId) {
            lst = qResitem_[i].get();
            result = int(i);
            break;
        }
    if (!lst) {
        qResitem_.push_back(std::make_unique<ConnectionAnswers>());
        lst = qResitem_.back().get();
        lst->connId = ref.connId;
        lst->order = nextOrder_++;
    }
    lst->aThread = ref.conn;
    lst->dev = ref.dev;
    std::vector<CachedAnswer>& answers = byRequest_[request];
    auto it = std::find_if(answers.begin(), answers.end(),
                           [&](const CachedAnswer& r) { return r.lst == lst; });
    if (it == answers.end()) {
        // Kept in the order of the lists' creation: the first one serves the masters.
        it = std::find_if(answers.begin(), answers.end(),
                          [&](const CachedAnswer& r) { return r.lst->order > lst->order; });
        it = answers.insert(it, CachedAnswer{});
        it->lst = lst;
        ++answers_;
    } else if (it->mbAddr >= 0) {
        --lst->unitAnswers[size_t(it->mbAddr)];
    }
    it->recdata = Detached(answer);
    it->mbAddr = answer.isEmpty() ? -1 : uint8_t(answer[0]);
    if (it->mbAddr >= 0) ++lst->unitAnswers[size_t(it->mbAddr)];
    if (stamp) it->stamp = std::move(stamp);
    return result;
}

void AnswerCache::dropAnswer(std::vector<CachedAnswer>& answers, size_t i) {
    const CachedAnswer& r = answers[i];
    if (r.mbAddr >= 0) --r.lst->unitAnswers[size_t(r.mbAddr)];
    answers.erase(answers.begin() + std::ptrdiff_t(i));
    --answers_;
}

bool AnswerCache::hasAnswer(const QByteArray& request) const {
    std::lock_guard g(lock_);
    const auto it = byRequest_.find(request);
    return it != byRequest_.end() && !it->second.empty();
}

void AnswerCache::forgetAnswer(const QByteArray& request, uint64_t connId) {
    std::lock_guard g(lock_);
    const auto it = byRequest_.find(request);
    if (it == byRequest_.end()) return;
    auto& answers = it->second;
    for (size_t i = 0; i < answers.size(); ++i)
        if (answers[i].lst->connId == connId) {
            dropAnswer(answers, i);
            break;
        }
    if (answers.empty()) byRequest_.erase(it);
}

int AnswerCache::findAnswer(const QByteArray& request, QByteArray& answer) const {
    std::lock_guard g(lock_);
    const auto it = byRequest_.find(request);
    if (it == byRequest_.end() || it->second.empty()) return -1;
    const CachedAnswer& first = it->second.front();
    answer = Detached(first.recdata);
    for (size_t i = 0; i < qResitem_.size(); ++i)
        if (qResitem_[i].get() == first.lst) return int(i);
    return -1;
}

std::optional<int> AnswerCache::copyAnswer(const QByteArray& request, char* out, int cap,
                                           int64_t now) const {
    std::lock_guard g(lock_);
    const auto it = byRequest_.find(request);
    if (it == byRequest_.end() || it->second.empty()) return std::nullopt;
    const CachedAnswer& first = it->second.front();
    const int n = int(first.recdata.size());
    if (n > cap) return std::nullopt;
    std::memcpy(out, first.recdata.constData(), size_t(n));
    if (first.stamp) first.stamp->touch(now);
    return n;
}

bool AnswerCache::findDeviceForUnit(uint8_t unitId, std::shared_ptr<platform::TcpConnection>& conn,
                                    std::shared_ptr<ServedDevice>& dev,
                                    std::unique_lock<std::mutex>& devLock) const {
    {
        std::lock_guard g(lock_);
        for (auto& lst : qResitem_) {
            if (lst->unitAnswers[unitId] == 0) continue;
            conn = lst->aThread.lock();
            dev = lst->dev.lock();
            if (conn && dev) break;
            conn.reset();
            dev.reset();
        }
    }
    if (!conn) return false;
    // Taken without the cache's lock: the device may be in the middle of a poll pass, and
    // every master's cache lookup needs that lock meanwhile.
    devLock = std::unique_lock(dev->lock);
    if (conn->isOpen()) return true;
    devLock.unlock();
    return false;
}

void AnswerCache::dropConnection(uint64_t connId) {
    std::lock_guard g(lock_);
    const auto lst = std::find_if(qResitem_.begin(), qResitem_.end(),
                                  [&](const auto& l) { return l->connId == connId; });
    if (lst == qResitem_.end()) return;
    for (auto it = byRequest_.begin(); it != byRequest_.end();) {
        auto& answers = it->second;
        for (size_t i = 0; i < answers.size(); ++i)
            if (answers[i].lst == lst->get()) {
                dropAnswer(answers, i);
                break;
            }
        it = answers.empty() ? byRequest_.erase(it) : std::next(it);
    }
    qResitem_.erase(lst);
}

void AnswerCache::expire(int64_t since) {
    std::lock_guard g(lock_);
    for (auto it = byRequest_.begin(); it != byRequest_.end();) {
        auto& answers = it->second;
        for (size_t i = answers.size(); i-- > 0;) {
            const auto& stamp = answers[i].stamp;
            if (!stamp || stamp->asked.load(std::memory_order_relaxed) < since)
                dropAnswer(answers, i);
        }
        it = answers.empty() ? byRequest_.erase(it) : std::next(it);
    }
}

int AnswerCache::connectionCount() const {
    std::lock_guard g(lock_);
    return int(qResitem_.size());
}

int AnswerCache::answerCount() const {
    std::lock_guard g(lock_);
    return answers_;
}

size_t AnswerCache::memoryBytes() const {
    std::lock_guard g(lock_);
    size_t bytes = byRequest_.bucket_count() * sizeof(void*);
    for (const auto& [key, answers] : byRequest_) {
        bytes += sizeof(QByteArray) + size_t(key.capacity()) + 32 + 3 * sizeof(void*);
        bytes += answers.capacity() * sizeof(CachedAnswer);
        for (const CachedAnswer& r : answers) bytes += size_t(r.recdata.capacity()) + 32;
    }
    return bytes + qResitem_.size() * sizeof(ConnectionAnswers);
}

// ---- service ----

void PollCache::setLimits(int pollMax, int idleSeconds) {
    pollMax_ = std::max(pollMax, 0);
    idleSeconds_ = std::max(idleSeconds, 0);
}

int64_t PollCache::now() const {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count() +
           clockOffset_.load(std::memory_order_relaxed);
}

PollAdd PollCache::addToPoll(const QByteArray& request) {
    expireIdle();
    const PollAdd r = pollList_.addRequest(request, pollMax_.load(), now());
    if (r != PollAdd::Added) return r;
    std::vector<std::shared_ptr<platform::TcpConnection>> toWake;
    {
        std::lock_guard g(servedLock_);
        for (const auto& [id, weak] : served_)
            if (auto c = weak.lock()) toWake.push_back(std::move(c));
    }
    for (const auto& c : toWake) c->wake();
    return r;
}

int PollCache::copyPollList(PollList& copy) {
    expireIdle();
    return pollList_.copyTo(copy);
}

int PollCache::expireIdle(bool force) {
    const int idle = idleSeconds_.load();
    if (idle <= 0) return 0;
    const int64_t t = now();
    int64_t due = nextSweep_.load();
    // One sweep a second, by whichever thread comes first.
    if (!force && (t < due || !nextSweep_.compare_exchange_strong(due, t + 1))) return 0;
    if (force) nextSweep_ = t + 1;
    // Asked for at second s counts as asked until s + idle has passed.
    const int64_t since = t - idle;
    const int removed = pollList_.expire(since);
    answerCache_.expire(since);
    return removed;
}

void PollCache::storeAnswer(const QByteArray& request, const QByteArray& answer,
                            const DeviceConnRef& ref) {
    answerCache_.storeAnswer(request, answer, ref, pollList_.stampOf(request));
    settleWait(request, ref.connId, &answer);
}

std::optional<int> PollCache::awaitRead(const QByteArray& request, platform::TcpConnection& master,
                                        char* out, int cap, int ms) {
    const platform::Deadline deadline = platform::DeadlineIn(std::max(ms, 1));
    std::shared_ptr<MissWait> wait;
    std::vector<std::shared_ptr<platform::TcpConnection>> devices;
    {
        std::lock_guard g(missLock_);
        auto it = misses_.find(request);
        if (it == misses_.end()) {
            auto w = std::make_shared<MissWait>();
            {
                std::lock_guard s(servedLock_);
                for (const auto& [id, weak] : served_)
                    if (auto c = weak.lock()) {
                        w->devices.emplace_back(id, false);
                        devices.push_back(std::move(c));
                    }
            }
            if (devices.empty()) return std::nullopt;  // nothing would poll it before the deadline
            w->seq = nextMissSeq_++;
            it = misses_.emplace(Detached(request), std::move(w)).first;
            missCount_.fetch_add(1);
        }
        wait = it->second;
        wait->masters.push_back({&master, false});
    }
    // A device between two exchanges takes the request at once, an idle one is woken.
    for (const auto& c : devices) c->wake();
    // Entered before this look: an answer stored since the miss is either found here or
    // settles the wait.
    std::optional<int> n = answerRead(request, out, cap);
    const auto self = [&] {
        return std::find_if(wait->masters.begin(), wait->masters.end(),
                            [&](const MissWait::Master& m) { return m.conn == &master; });
    };
    while (!n) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        {
            std::lock_guard g(missLock_);
            if (wait->done || left <= 0 || !master.isOpen()) break;
            self()->asleep = true;
        }
        // Woken by the device that settles the wait, or by the connection's close on a stop.
        const platform::WaitResult r = master.waitForWake(int(left));
        {
            std::lock_guard g(missLock_);
            self()->asleep = false;
        }
        if (r == platform::WaitResult::Readable) break;  // the master hung up
    }
    std::lock_guard g(missLock_);
    auto& masters = wait->masters;
    masters.erase(self());
    if (!wait->done && masters.empty()) {
        // Nobody waits any more: the request stays in the poll list for the usual passes.
        const auto it = misses_.find(request);
        if (it != misses_.end() && it->second == wait) {
            misses_.erase(it);
            missCount_.fetch_sub(1);
        }
    }
    if (n) return n;
    if (!wait->done || wait->answer.isEmpty() || wait->answer.size() > cap) return std::nullopt;
    // The exchange the masters shared, even when a later poll has replaced it in the cache.
    std::memcpy(out, wait->answer.constData(), size_t(wait->answer.size()));
    return int(wait->answer.size());
}

bool PollCache::takeAwaited(uint64_t connId, QByteArray& request) {
    if (missCount_.load() == 0) return false;
    std::lock_guard g(missLock_);
    const QByteArray* key = nullptr;
    std::pair<uint64_t, bool>* slot = nullptr;
    uint64_t seq = 0;
    for (auto& [req, w] : misses_)
        for (auto& d : w->devices)
            if (d.first == connId && !d.second && (!slot || w->seq < seq)) {
                key = &req;
                slot = &d;
                seq = w->seq;
            }
    if (!slot) return false;
    slot->second = true;
    request = Detached(*key);
    return true;
}

int PollCache::waitingMasters() const {
    std::lock_guard g(missLock_);
    size_t n = 0;
    for (const auto& [request, w] : misses_) n += w->masters.size();
    return int(n);
}

void PollCache::settleWait(const QByteArray& request, uint64_t connId, const QByteArray* answer) {
    // Seen with the cache's lock between: a master that entered its wait after this answer
    // was stored finds it in the cache.
    if (missCount_.load() == 0) return;
    std::lock_guard g(missLock_);
    const auto it = misses_.find(request);
    if (it == misses_.end()) return;
    if (answer) {
        it->second->answer = Detached(*answer);
        endWait(it);
        return;
    }
    dropDevice(it, connId);
}

void PollCache::dropDevice(MissMap::iterator it, uint64_t connId) {
    auto& devices = it->second->devices;
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [&](const auto& d) { return d.first == connId; }),
                  devices.end());
    if (devices.empty()) endWait(it);
}

void PollCache::endWait(MissMap::iterator it) {
    MissWait& w = *it->second;
    w.done = true;
    for (const MissWait::Master& m : w.masters)
        if (m.asleep) m.conn->wake();
    misses_.erase(it);
    missCount_.fetch_sub(1);
}

void PollCache::forgetAnswer(const QByteArray& request, uint64_t connId) {
    answerCache_.forgetAnswer(request, connId);
    // Forgotten because the device did not answer it.
    settleWait(request, connId, nullptr);
}

void PollCache::markPollAnswered(int index, const QByteArray& request, const QByteArray& answer) {
    pollList_.setPollStatus(index, request, answer, PollOutcome::Answered);
}

void PollCache::markPollFailed(int index, const QByteArray& request, const QByteArray& answer) {
    // Failures are counted over every device connection, and with devices that serve other
    // unit ids most polls of a request fail: the limit grows with the devices polling it,
    // and a request that some device answers stays.
    pollList_.setPollStatus(index, request, answer, PollOutcome::Failed,
                            answerCache_.hasAnswer(request), servedCount());
}

int PollCache::findAnswer(const QByteArray& request, QByteArray& answer) const {
    return answerCache_.findAnswer(request, answer);
}

std::optional<int> PollCache::answerRead(const QByteArray& request, char* out, int cap) const {
    return answerCache_.copyAnswer(request, out, cap, now());
}

bool PollCache::forwardWrite(const QByteArray& request, QByteArray& answer, int, int tmo) {
    if (request.isEmpty()) return false;
    std::shared_ptr<platform::TcpConnection> conn;
    std::shared_ptr<ServedDevice> dev;
    std::unique_lock<std::mutex> devLock;
    if (!answerCache_.findDeviceForUnit(uint8_t(request[0]), conn, dev, devLock)) return false;
    try {
        const ExchangeResult r = dev->exchange.exchange(*conn, request, answer, tmo);
        if (r.broken()) {
            // Ends the device's connection, not the master's; the device's thread reports it.
            if (r.status == ExchangeStatus::Unattributable) dev->unattributable = true;
            conn->close();
        }
        return r.answered();
    } catch (const platform::NetError&) {
        return false;  // the device's own thread sees the failure and ends its connection
    }
}

int PollCache::dropConnection(uint64_t connId) {
    removeServedConnection(connId);
    answerCache_.dropConnection(connId);
    return 0;
}

void PollCache::addServedConnection(uint64_t connId, std::weak_ptr<platform::TcpConnection> conn) {
    std::lock_guard g(servedLock_);
    for (auto& [id, weak] : served_)
        if (id == connId) {
            weak = std::move(conn);
            return;
        }
    served_.emplace_back(connId, std::move(conn));
}

int PollCache::servedCount() const {
    std::lock_guard g(servedLock_);
    return int(served_.size());
}

void PollCache::removeServedConnection(uint64_t connId) {
    {
        std::lock_guard g(servedLock_);
        served_.erase(std::remove_if(served_.begin(), served_.end(),
                                     [&](const auto& p) { return p.first == connId; }),
                      served_.end());
    }
    // The device no longer polls: waits that only it could still settle end. No look at
    // missCount_ first: a wait entered meanwhile may have counted this device.
    std::lock_guard g(missLock_);
    for (auto it = misses_.begin(); it != misses_.end();) {
        const auto next = std::next(it);
        dropDevice(it, connId);  // may erase it
        it = next;
    }
}
