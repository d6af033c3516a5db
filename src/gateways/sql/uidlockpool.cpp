#include "gateways/sql/uidlockpool.h"

void UidLockPool::initULLockList() {
    std::lock_guard g(UIDLOCKLock);
    UIDLOCK.clear();
}

int UidLockPool::findLocked(const QString& uid, int srvport) const {
    for (size_t i = 0; i < UIDLOCK.size(); ++i)
        if (UIDLOCK[i].DevUID == uid && UIDLOCK[i].ServerPort == srvport) return int(i);
    return -1;
}

int UidLockPool::findEntry(const QString& uid, int srvport, UidLock& odata) const {
    std::lock_guard g(UIDLOCKLock);
    const int i = findLocked(uid, srvport);
    if (i < 0) return -1;
    odata = UIDLOCK[size_t(i)].Lock;
    return i + 1;
}

int UidLockPool::addLocked(const QString& uid, int serverport, UidLock& odata) {
    const int i = findLocked(uid, serverport);
    if (i >= 0) {
        odata = UIDLOCK[size_t(i)].Lock;
        return 1;
    }
    UidLockEntry item;
    item.DevUID = uid;
    item.ServerPort = serverport;
    item.Lock = std::make_shared<std::mutex>();
    odata = item.Lock;
    UIDLOCK.push_back(std::move(item));
    return 1;
}

int UidLockPool::addEntry(const QString& uid, int serverport, UidLock& odata) {
    std::lock_guard g(UIDLOCKLock);
    return addLocked(uid, serverport, odata);
}

int UidLockPool::addEntryIfUnchanged(const QString& uid, int serverport, uint64_t since,
                                     UidLock& odata) {
    std::lock_guard g(UIDLOCKLock);
    if (removals_ != since) return -1;
    return addLocked(uid, serverport, odata);
}

void UidLockPool::removeEntry(const QString& uid, int srvport) {
    std::lock_guard g(UIDLOCKLock);
    ++removals_;
    const int i = findLocked(uid.toLower(), srvport);
    if (i >= 0) UIDLOCK.erase(UIDLOCK.begin() + i);
}

void UidLockPool::ClearULList() {
    std::lock_guard g(UIDLOCKLock);
    ++removals_;
    UIDLOCK.clear();
}

void UidLockPool::FreeULList() {
    ClearULList();
}

int UidLockPool::count() const {
    std::lock_guard g(UIDLOCKLock);
    return int(UIDLOCK.size());
}

uint64_t UidLockPool::removals() const {
    std::lock_guard g(UIDLOCKLock);
    return removals_;
}
