#pragma once
// The poll list and the answer cache of the self-learning multi-master scheme: masters'
// read requests are remembered in one poll list, every served device connection polls
// them, answers are cached per device connection and masters are answered from the cache;
// writes go to the device connection that has answered for the same unit identifier.
//
// Requests and answers are Modbus payloads (unit identifier + PDU), compared byte for byte.
//
// Lock order: the poll list and the cache lock themselves and are never held together; a
// device's Lock is taken by write forwarding after the cache lock is released.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include "gateways/modbus/deviceexchange.h"

namespace platform {
class TcpConnection;
}

// Request bytes as a hash key.
struct RequestHash {
    size_t operator()(const QByteArray& b) const noexcept { return qHash(b); }
};

// When a master last asked for a request, in whole seconds of the service's clock; shared by
// the poll entry and the answers cached for it, so that a read served from the cache counts
// without touching the poll list.
struct PollStamp {
    explicit PollStamp(int64_t now) : asked(now) {}
    std::atomic<int64_t> asked;
    void touch(int64_t now) {
        if (asked.load(std::memory_order_relaxed) != now)
            asked.store(now, std::memory_order_relaxed);
    }
};

// One poll entry.
struct PollEntry {
    int itemindex = -1;  // position in the module's poll list when it was added
    QByteArray senddata;
    uint32_t commerr = 0;  // consecutive failed polls, over all device connections
    int slaveid = -1;      // unit identifier of the last answer
    std::shared_ptr<PollStamp> stamp;
};

// What adding a request to a bounded poll list did.
enum class PollAdd { Added, Listed, Full };

// How one poll of a listed request went.
enum class PollOutcome { Answered, Failed };

// The poll list of a module, or a device connection's private copy of it. Entries are kept
// in order of addition and found by their request bytes through a hash index.
class PollList {
  public:
    // Appends the request unless a byte-identical one is listed; true when appended.
    bool addRequest(const QByteArray& request);
    // The same with a bound (0 = none) and the asking time, which a listed entry takes too.
    PollAdd addRequest(const QByteArray& request, int limit, int64_t now);
    // Makes copy equal to this list; the count (0 when this list is empty). A copy that
    // already holds this list's current state is left alone.
    int copyTo(PollList& copy) const;
    // A request that failed more than 9 times in a row per polling device (devices, at
    // least 1) is removed, unless answeredElsewhere: a device still holds an answer to it.
    void setPollStatus(int index, const QByteArray& request, const QByteArray& answer,
                       PollOutcome outcome, bool answeredElsewhere = false, int devices = 1);
    // Removes the entries no master asked for since before `since`; how many went.
    int expire(int64_t since);
    int count() const;
    // Copy of the entry at a position; an empty entry when out of range.
    PollEntry at(int i) const;
    bool contains(const QByteArray& request) const;
    // The asking time of a listed request; null when it is not listed.
    std::shared_ptr<PollStamp> stampOf(const QByteArray& request) const;
    // Approximate bytes held, for measurements.
    size_t memoryBytes() const;

  private:
    void reindex();  // after a removal; Lock held

    mutable std::mutex lock_;  // guards: Queryitem, index_, version_, source_
    std::vector<PollEntry> queryitem_;
    std::unordered_map<QByteArray, size_t, RequestHash> index_;  // request -> position
    uint64_t version_ = 0;              // changes with every addition and removal
    const PollList* source_ = nullptr;  // of a copy: the list it was copied from
};

// How a served device connection came to be served.
enum class ServeMode {
    Unidentified,  // the module does not ask for identification
    Registered,    // identified as a registered device
};

// The device item of a served device connection; shared, so that a master forwarding a
// write keeps it alive while the device's connection ends.
struct ServedDevice {
    std::mutex lock;  // serialises the requests sent to the device: one request and answer
    ServeMode devMode = ServeMode::Unidentified;
    int regDevIndex = -1;
    int nodataCount = 0;
    PollList aPoll;           // private copy of the poll list (device thread only)
    DeviceExchange exchange;  // guarded by Lock
    // Set by the thread that found the device's answers unattributable and closed it.
    std::atomic<bool> unattributable{false};
};

// The answers of one device connection.
struct ConnectionAnswers {
    uint64_t connId = 0;
    uint64_t order = 0;  // creation order among the connection lists
    std::weak_ptr<platform::TcpConnection> aThread;
    std::weak_ptr<ServedDevice> dev;
    std::array<uint32_t, 256> unitAnswers{};  // cached answers per unit identifier
};

// One cached answer.
struct CachedAnswer {
    ConnectionAnswers* lst = nullptr;
    QByteArray recdata;
    int mbAddr = -1;  // unit identifier in the answer's first byte
    std::shared_ptr<PollStamp> stamp;
};

// A device connection as the cache knows it.
struct DeviceConnRef {
    uint64_t connId = 0;
    std::weak_ptr<platform::TcpConnection> conn;
    std::weak_ptr<ServedDevice> dev;
};

// The answer cache: per request, the answers of the device connections that gave one, in
// the order the connections' lists were created.
class AnswerCache {
  public:
    // Caches the answer under the connection; position of an existing list, -1 for new.
    int storeAnswer(const QByteArray& request, const QByteArray& answer, const DeviceConnRef& ref,
                    std::shared_ptr<PollStamp> stamp = nullptr);
    // Drops the connection's answer to the request.
    void forgetAnswer(const QByteArray& request, uint64_t connId);
    // The first cached answer to the request (lists in order of creation); its list's
    // position, or -1.
    int findAnswer(const QByteArray& request, QByteArray& answer) const;
    // The master's read path: the first cached answer copied into out (at most cap bytes),
    // the request marked as asked for at now. The answer's length; none when no answer fits.
    std::optional<int> copyAnswer(const QByteArray& request, char* out, int cap, int64_t now) const;
    bool hasAnswer(const QByteArray& request) const;
    // The first connection that answered for the unit identifier, with its device's Lock
    // taken (the lock is handed to the caller). False when there is none.
    bool findDeviceForUnit(uint8_t unitId, std::shared_ptr<platform::TcpConnection>& conn,
                           std::shared_ptr<ServedDevice>& dev,
                           std::unique_lock<std::mutex>& devLock) const;
    // Drops every answer of the connection.
    void dropConnection(uint64_t connId);
    // Drops the answers to requests no master asked for since before `since` (and those
    // cached for a request that was not listed).
    void expire(int64_t since);
    int connectionCount() const;
    int answerCount() const;
    size_t memoryBytes() const;

  private:
    void dropAnswer(std::vector<CachedAnswer>& answers, size_t i);  // Lock held

    mutable std::mutex lock_;                                   // guards: everything below
    std::vector<std::unique_ptr<ConnectionAnswers>> qResitem_;  // in order of creation
    std::unordered_map<QByteArray, std::vector<CachedAnswer>, RequestHash> byRequest_;
    uint64_t nextOrder_ = 0;
    int answers_ = 0;
};

// Masters waiting for a read that was not cached, one entry per request: the masters share
// the device connections' exchanges for it. Guarded by the PollCache's missLock_.
struct MissWait {
    uint64_t seq = 0;  // order of the misses: the oldest is polled first
    // Each master takes itself out before its wait returns. Only one that is about to sleep
    // or sleeping is woken when the wait ends: a wake left over would end the connection's
    // next request read early.
    struct Master {
        platform::TcpConnection* conn = nullptr;
        bool asleep = false;
    };
    std::vector<Master> masters;
    // Served device connections that have not answered or failed it yet; true once taken.
    std::vector<std::pair<uint64_t, bool>> devices;
    bool done = false;
    QByteArray answer;  // the first device answer; empty when every device failed
};

// Poll list, cache and write forwarding of one module, shared by its three servers.
class PollCache {
  public:
    // Bounds: entries of the poll list (0 = none) and seconds after which a request no
    // master asked for leaves the list and the cache (0 = never).
    void setLimits(int pollMax, int idleSeconds);
    int pollMax() const { return pollMax_.load(); }

    // A master's read that was not cached: remembered for polling (within the bound);
    // served device connections are woken when it is new.
    PollAdd addToPoll(const QByteArray& request);
    // Waits up to ms for the answer to a read just added to the poll list (within the bounds):
    // every served device connection polls it next, and masters waiting for the same request
    // share those exchanges. The answer copied into out and its length; none when no device
    // answered in time, every device failed it or went, none is served, or the master's
    // connection closed or hung up.
    std::optional<int> awaitRead(const QByteArray& request, platform::TcpConnection& master,
                                 char* out, int cap, int ms);
    // The oldest request a master waits for that this device connection has not polled yet;
    // false when there is none.
    bool takeAwaited(uint64_t connId, QByteArray& request);
    // Masters waiting for a read now.
    int waitingMasters() const;
    // Copies the poll list into a device connection's copy; the count (0 when empty).
    int copyPollList(PollList& copy);
    void storeAnswer(const QByteArray& request, const QByteArray& answer, const DeviceConnRef& ref);
    void forgetAnswer(const QByteArray& request, uint64_t connId);
    void markPollAnswered(int index, const QByteArray& request, const QByteArray& answer);
    void markPollFailed(int index, const QByteArray& request, const QByteArray& answer);
    int findAnswer(const QByteArray& request, QByteArray& answer) const;
    // A master's cached read: the answer copied into out; its length, none when not cached.
    std::optional<int> answerRead(const QByteArray& request, char* out, int cap) const;
    // Forwards a write to the device that answered for its unit identifier and reads the
    // answer within tmo ms. False when no device serves the unit or none answered.
    bool forwardWrite(const QByteArray& request, QByteArray& answer, int matchmode, int tmo);
    // The connection closed: its answers go, it is no longer woken.
    int dropConnection(uint64_t connId);
    // Runs the idle rule now (at most once a second unless forced); entries removed.
    int expireIdle(bool force = false);

    // Served device connections, woken when the poll list gains a request.
    void addServedConnection(uint64_t connId, std::weak_ptr<platform::TcpConnection> conn);
    void removeServedConnection(uint64_t connId);
    int servedCount() const;

    // Seconds of the service's clock; tests may move it.
    int64_t now() const;
    void setClockOffset(int64_t seconds) { clockOffset_.store(seconds, std::memory_order_relaxed); }

    // The module's poll list and answer cache, to read (they change only through the calls
    // above).
    const PollList& pollList() const { return pollList_; }
    const AnswerCache& answerCache() const { return answerCache_; }

  private:
    // A device connection answered (answer) or failed (null) the request: the masters waiting
    // for it are answered, or let go when no other device is left to poll it.
    void settleWait(const QByteArray& request, uint64_t connId, const QByteArray* answer);
    using MissMap = std::unordered_map<QByteArray, std::shared_ptr<MissWait>, RequestHash>;
    void endWait(MissMap::iterator it);  // missLock_ held
    // missLock_ held: the device connection no longer counts for the wait, which ends (it is
    // erased) when no device is left.
    void dropDevice(MissMap::iterator it, uint64_t connId);

    PollList pollList_;
    AnswerCache answerCache_;
    std::atomic<int64_t> clockOffset_{0};
    std::atomic<int> pollMax_{0};
    // Lock order: missLock_ before servedLock_; neither is held with a cache or list lock.
    mutable std::mutex missLock_;  // guards: misses_, nextMissSeq_ and every MissWait
    MissMap misses_;
    uint64_t nextMissSeq_ = 0;
    std::atomic<int> missCount_{0};  // entries of misses_, read without the lock
    std::atomic<int> idleSeconds_{0};
    std::atomic<int64_t> nextSweep_{0};
    mutable std::mutex servedLock_;  // guards: served_
    std::vector<std::pair<uint64_t, std::weak_ptr<platform::TcpConnection>>> served_;
};
