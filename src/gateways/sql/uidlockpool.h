#pragma once
// The pool of per-device locks: one entry per device (UID, listen port) found registered
// while one of its connections is open. Connections of the device hold the entry's token
// (UidLock) while the device counts as registered for them; nothing holds it locked across
// a database call.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

using UidLock = std::shared_ptr<std::mutex>;

struct UidLockEntry {
    QString devUid;
    int serverPort = 0;
    // Shared: a removed entry's lock stays valid for the items that obtained it earlier.
    UidLock lock;
    int usecount = 0;
};

class UidLockPool {
  public:
    void initULLockList();
    // Position (from 1) of the entry for uid and srvport, its lock in odata; -1 when absent.
    int findEntry(const QString& uid, int srvport, UidLock& odata) const;
    // The entry's lock, a new entry when there is none; 1.
    int addEntry(const QString& uid, int serverport, UidLock& odata);
    // As addEntry, but only when no entry was removed since removals() returned `since`;
    // -1 otherwise (the registration seen before may be stale).
    int addEntryIfUnchanged(const QString& uid, int serverport, uint64_t since, UidLock& odata);
    // Removes the first entry of the lower-cased uid and srvport.
    void removeEntry(const QString& uid, int srvport);
    void clearUlList();
    void freeUlList();

    int count() const;
    // Counts every removal; a registration check reads it before it asks the database.
    uint64_t removals() const;

  private:
    int findLocked(const QString& uid, int srvport) const;
    int addLocked(const QString& uid, int serverport, UidLock& odata);

    mutable std::mutex uidlockLock_;  // guards: uidlock_, removals_
    std::vector<UidLockEntry> uidlock_;
    uint64_t removals_ = 0;
};
