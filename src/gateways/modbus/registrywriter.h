#pragma once
// The registry writer of a gateway module: the online and offline changes of devices and
// masters go to the main database from one thread with a database handle of its own, taken
// from a bounded queue in order and written in batches. Connections hand a change over and
// are served on; no pool or item lock is held while the database works.
//
// Only the latest state of a row matters: a change for a row that already has one queued
// takes its place. A change that meets a row another attachment holds is set aside and
// tried again later, after the others, with a short lock wait, so that one locked row does
// not hold up every other row. Changes of one row are written in the order they came.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QString>
#include <QVariant>

#include "common/modulemetrics.h"
#include "platform/db/dbconnection.h"

class RegistryRowWriter {
  public:
    struct Statement {
        QString sql;
        std::vector<std::pair<QString, QVariant>> params;
    };
    struct Change {
        QString what;  // for the log: the table and the row
        std::vector<Statement> statements;
        // Called on the writer's thread once the change is committed, with the first column
        // of the first row the last statement gave (invalid when none). No lock of the
        // writer is held.
        std::function<void(const QVariant&)> written;
        // The row the change sets as a whole; empty: never replaced by a later change.
        QString row = {};
    };
    struct Stats {
        uint64_t written = 0;   // changes committed
        uint64_t failed = 0;    // changes whose statements failed (logged)
        uint64_t dropped = 0;   // changes refused because the queue was full or stopped
        uint64_t replaced = 0;  // changes a later change of the same row took the place of
        uint64_t setAside = 0;  // times a change met a locked row and was set aside
    };

    static constexpr size_t kDefaultCapacity = 20000;
    static constexpr size_t kBatch = 200;

    // name: how the log names the writer (the module).
    explicit RegistryRowWriter(QString name, size_t capacity = kDefaultCapacity);
    // Stops within kStopMs.
    ~RegistryRowWriter();
    RegistryRowWriter(const RegistryRowWriter&) = delete;
    RegistryRowWriter& operator=(const RegistryRowWriter&) = delete;

    // Starts the thread; its handle is opened there on the first change. Database failures
    // count into the module's figures when given.
    void start(const platform::DbSettings& db,
               std::shared_ptr<metrics::ModuleMetrics> figures = nullptr);
    // Queues a change; false (and logged once per full spell) when the queue is full or the
    // writer stopped.
    bool post(Change change);
    // Waits up to ms for every change posted before the call to be tried (written, failed,
    // replaced or set aside); false when the time ran out.
    bool flush(int ms);
    // Stops taking changes and writes what is queued for up to ms; what is left then is
    // logged and dropped, and a thread still inside the database is left to end by itself
    // (its statement is bounded by the lock time-out). The count of changes not written.
    size_t stop(int ms = kStopMs);
    Stats stats() const;
    // Changes waiting (not yet taken by the thread), set-aside ones included.
    size_t queued() const;
    // Changes set aside after meeting a locked row.
    size_t setAside() const;
    // The thread has ended (after a stop, also one that gave up waiting for it).
    bool threadEnded() const;

    static constexpr int kStopMs = 3000;
    // Seconds a set-aside change waits for its row when tried again.
    static constexpr int kRetryLockSec = 1;
    // The pause before set-aside changes are tried again: doubled after a round in which
    // none could be written, up to the most.
    static constexpr int kRetryFirstMs = 1000;
    static constexpr int kRetryMostMs = 30000;

  private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& s);
    static void work(const std::shared_ptr<Shared>& s, platform::DbConnection& conn,
                     platform::DbConnection& retryConn);

    std::shared_ptr<Shared> s_;
    std::thread thread_;
};
