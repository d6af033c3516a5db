/*
 * Keeps one shared mutex per device in a vector keyed by UID and listen port, with every access
 * serialised by uidlockLock_. The public methods take that lock and then call findLocked or
 * addLocked, which assume it is held. removals_ grows on each removal or clear, so a caller can
 * read removals(), check registration elsewhere, and then call addEntryIfUnchanged, which adds
 * only if nothing was removed in between.
 */
#include "gateways/sql/uidlockpool.h"

void UidLockPool::initULLockList() {
    std::lock_guard g(uidlockLock_);
    uidlock_.clear();
}

int UidLockPool::findLocked(const QString& uid, int srvport) const {
    for (size_t i = 0; i < uidlock_.size(); ++i)
        if (uidlock_[i].devUid == uid && uidlock_[i].serverPort == srvport) return int(i);
    return -1;
}

int UidLockPool::findEntry(const QString& uid, int srvport, UidLock& odata) const {
    std::lock_guard g(uidlockLock_);
    const int i = findLocked(uid, srvport);
    if (i < 0) return -1;
    odata = uidlock_[size_t(i)].lock;
    // Positions count from 1, so index 0 returns 1 and zero never names an entry.
    return i + 1;
}

// The caller holds uidlockLock_. The result is 1 both for an existing entry and for a new one.
int UidLockPool::addLocked(const QString& uid, int serverport, UidLock& odata) {
    const int i = findLocked(uid, serverport);
    if (i >= 0) {
        odata = uidlock_[size_t(i)].lock;
        return 1;
    }
    UidLockEntry item;
    item.devUid = uid;
    item.serverPort = serverport;
    item.lock = std::make_shared<std::mutex>();
    odata = item.lock;
    uidlock_.push_back(std::move(item));
    return 1;
}

int UidLockPool::addEntry(const QString& uid, int serverport, UidLock& odata) {
    std::lock_guard g(uidlockLock_);
    return addLocked(uid, serverport, odata);
}

int UidLockPool::addEntryIfUnchanged(const QString& uid, int serverport, uint64_t since,
                                     UidLock& odata) {
    std::lock_guard g(uidlockLock_);
    if (removals_ != since) return -1;
    return addLocked(uid, serverport, odata);
}

void UidLockPool::removeEntry(const QString& uid, int srvport) {
    std::lock_guard g(uidlockLock_);
    ++removals_;
    // removals_ rises even when nothing matches; the uid is lower-cased before findLocked's exact,
    // case-sensitive comparison.
    const int i = findLocked(uid.toLower(), srvport);
    if (i >= 0) uidlock_.erase(uidlock_.begin() + i);
}

void UidLockPool::clearUlList() {
    std::lock_guard g(uidlockLock_);
    ++removals_;
    uidlock_.clear();
}

void UidLockPool::freeUlList() {
    clearUlList();
}

int UidLockPool::count() const {
    std::lock_guard g(uidlockLock_);
    return int(uidlock_.size());
}

uint64_t UidLockPool::removals() const {
    std::lock_guard g(uidlockLock_);
    return removals_;
}
