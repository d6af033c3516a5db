#include "gateways/modbus/registrywriter.h"

#include <algorithm>
#include <chrono>
#include <list>

#include <QHash>

#include "platform/db/dbquery.h"
#include "platform/stragglers.h"

using Clock = std::chrono::steady_clock;
using ChangeList = std::list<RegistryRowWriter::Change>;

struct RegistryRowWriter::Shared {
    QString name;
    size_t capacity;
    platform::DbSettings db;
    std::shared_ptr<metrics::ModuleMetrics> figures;  // written before the thread starts

    mutable std::mutex lock;  // guards everything below; never held across a database call
    std::condition_variable changed;
    ChangeList queue;                                 // in the order posted
    ChangeList aside;                                 // met a locked row
    QHash<QString, ChangeList::iterator> queuedRows;  // row -> its change in queue
    QHash<QString, ChangeList::iterator> asideRows;   // row -> its change in aside
    Clock::time_point retryAt;                        // when aside is tried next
    int retryMs = kRetryFirstMs;
    std::vector<QString> inFlight;  // what the thread is writing now, for the stop's report
    size_t retrying = 0;            // of them, set-aside changes tried again
    uint64_t posted = 0;            // changes accepted so far
    uint64_t tried = 0;             // of them, written, failed, replaced or set aside
    Stats stats;
    bool started = false;
    bool stopping = false;
    bool abandoned = false;  // the stop gave up waiting: the thread ends after its call
    bool finished = false;
    bool inCallback = false;
    bool fullLogged = false;
    std::unique_ptr<platform::StragglerMark> straggler;  // while abandoned and running

    // A change met a locked row (under lock). A later change of the row already queued
    // joins it instead, so the row's changes stay in order.
    void setAsideLocked(Change c) {
        if (!c.row.isEmpty()) {
            if (auto q = queuedRows.find(c.row); q != queuedRows.end()) {
                c = std::move(*q.value());
                queue.erase(q.value());
                queuedRows.erase(q);
                ++stats.replaced;
                ++tried;
            }
            if (asideRows.contains(c.row)) {
                ++stats.replaced;  // a later one is set aside already
                return;
            }
        }
        if (aside.empty()) {
            retryMs = kRetryFirstMs;
            retryAt = Clock::now() + std::chrono::milliseconds(retryMs);
        }
        aside.push_back(std::move(c));
        if (!aside.back().row.isEmpty()) asideRows.insert(aside.back().row, std::prev(aside.end()));
    }
};

RegistryRowWriter::RegistryRowWriter(QString name, size_t capacity)
    : s_(std::make_shared<Shared>()) {
    s_->name = std::move(name);
    s_->capacity = capacity > 0 ? capacity : kDefaultCapacity;
}

RegistryRowWriter::~RegistryRowWriter() {
    stop(kStopMs);
}

void RegistryRowWriter::start(const platform::DbSettings& db,
                              std::shared_ptr<metrics::ModuleMetrics> figures) {
    if (thread_.joinable()) return;
    {
        std::lock_guard g(s_->lock);
        s_->db = db;
        s_->figures = std::move(figures);
        s_->started = true;
    }
    thread_ = std::thread(&RegistryRowWriter::run, s_);
}

bool RegistryRowWriter::post(Change change) {
    // Texts get storage of their own: the writer's thread frees them, and a text shared
    // with a connection's records would be released through Qt's reference count, which
    // the thread checker cannot follow into the uninstrumented library.
    for (Statement& st : change.statements)
        for (auto& [name, value] : st.params)
            if (value.typeId() == QMetaType::QString) {
                const QString text = value.toString();
                value = QVariant(QString(text.constData(), text.size()));
            }
    change.what = QString(change.what.constData(), change.what.size());
    std::lock_guard g(s_->lock);
    if (s_->stopping || !s_->started) {
        ++s_->stats.dropped;
        qWarning("%s: registry change not written, the writer is stopped: %s", qPrintable(s_->name),
                 qPrintable(change.what));
        return false;
    }
    if (!change.row.isEmpty()) {
        // Only the row's latest state matters: it takes the place of the one waiting.
        auto* waiting = s_->asideRows.contains(change.row)    ? &s_->asideRows
                        : s_->queuedRows.contains(change.row) ? &s_->queuedRows
                                                              : nullptr;
        if (waiting) {
            *waiting->value(change.row) = std::move(change);
            ++s_->posted;
            ++s_->tried;
            ++s_->stats.replaced;
            s_->changed.notify_all();
            return true;
        }
    }
    if (s_->queue.size() + s_->aside.size() >= s_->capacity) {
        ++s_->stats.dropped;
        if (!s_->fullLogged)
            qWarning("%s: registry queue full (%zu changes), changes are dropped: %s",
                     qPrintable(s_->name), s_->capacity, qPrintable(change.what));
        s_->fullLogged = true;
        return false;
    }
    s_->queue.push_back(std::move(change));
    if (!s_->queue.back().row.isEmpty())
        s_->queuedRows.insert(s_->queue.back().row, std::prev(s_->queue.end()));
    ++s_->posted;
    s_->changed.notify_all();
    return true;
}

bool RegistryRowWriter::flush(int ms) {
    std::unique_lock g(s_->lock);
    const uint64_t target = s_->posted;
    return s_->changed.wait_for(g, std::chrono::milliseconds(ms), [&] {
        return s_->tried >= target || s_->finished || s_->abandoned;
    }) && s_->tried >= target;
}

size_t RegistryRowWriter::stop(int ms) {
    if (!thread_.joinable()) return 0;
    std::unique_lock g(s_->lock);
    s_->stopping = true;
    s_->changed.notify_all();
    const bool ended =
        s_->changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return s_->finished; });
    size_t left = 0;
    if (!ended) {
        s_->abandoned = true;
        s_->straggler = platform::MarkStraggler();
        left = s_->queue.size() + s_->aside.size() + s_->inFlight.size();
        QStringList what;
        for (const QString& w : s_->inFlight) what << w;
        for (const Change& c : s_->queue) what << c.what;
        for (const Change& c : s_->aside) what << c.what;
        s_->stats.failed += s_->queue.size() + s_->aside.size();
        s_->queue.clear();
        s_->aside.clear();
        s_->queuedRows.clear();
        s_->asideRows.clear();
        qWarning("%s: registry writer stopped after %d ms with %zu changes not written: %s",
                 qPrintable(s_->name), ms, left, qPrintable(what.join(QStringLiteral("; "))));
        // A callback touches the pools: it ends before the owner may free them.
        s_->changed.wait(g, [&] { return !s_->inCallback; });
    }
    g.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach();  // it holds the shared state and ends after its current statement
    return left;
}

RegistryRowWriter::Stats RegistryRowWriter::stats() const {
    std::lock_guard g(s_->lock);
    return s_->stats;
}

size_t RegistryRowWriter::queued() const {
    std::lock_guard g(s_->lock);
    return s_->queue.size() + s_->aside.size();
}

size_t RegistryRowWriter::setAside() const {
    std::lock_guard g(s_->lock);
    return s_->aside.size() + s_->retrying;
}

bool RegistryRowWriter::threadEnded() const {
    std::lock_guard g(s_->lock);
    return s_->finished;
}

namespace {

// Thrown when the program ends under an abandoned thread: no further database call.
struct ProcessGoneSignal {};

void CheckGone() {
    if (platform::ProcessGone()) throw ProcessGoneSignal{};
}

// A statement that failed on a row another attachment holds (Firebird, MySQL/MariaDB).
bool IsLockText(const char* text) {
    const QString t = QString::fromUtf8(text).toLower();
    for (const char* word : {"lock time-out", "lock conflict", "deadlock", "update conflict",
                             "concurrent update", "lock wait timeout"})
        if (t.contains(QLatin1String(word))) return true;
    return false;
}

// Runs a change's statements on the current transaction; the last statement's first value.
QVariant RunChange(platform::DbConnection& conn, const RegistryRowWriter::Change& c) {
    QVariant last;
    for (const RegistryRowWriter::Statement& st : c.statements) {
        CheckGone();
        platform::DbQuery q(&conn);
        q.setSql(st.sql);
        for (const auto& [name, value] : st.params) q.setParam(name, value);
        q.exec();
        last = q.rowCount() > 0 ? q.row(0).value(0) : QVariant();
    }
    return last;
}

void RollbackQuietly(platform::DbConnection& conn) {
    CheckGone();
    try {
        conn.rollback();
    } catch (const platform::DbError&) {
    }
}

enum class Outcome { Written, Locked, Failed };

struct Result {
    Outcome outcome = Outcome::Failed;
    QVariant value;
};

void ConnectOnThisThread(platform::DbConnection& conn) {
    CheckGone();
    if (!conn.connected() || !conn.hasHandleOnThisThread()) conn.connect();
}

// Writes the changes in one transaction; one whose statement fails is left out and the
// rest is written again without it.
std::vector<Result> WriteBatch(platform::DbConnection& conn,
                               const std::vector<RegistryRowWriter::Change>& batch,
                               const std::shared_ptr<metrics::ModuleMetrics>& figures,
                               const QString& name) {
    std::vector<Result> results(batch.size());
    std::vector<size_t> pending(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) pending[i] = i;
    std::vector<std::pair<size_t, QVariant>> done;  // index in batch, result
    while (!pending.empty()) {
        size_t at = 0;
        bool begun = false;
        try {
            ConnectOnThisThread(conn);
            CheckGone();
            conn.startTransaction();
            begun = true;
            done.clear();
            for (at = 0; at < pending.size(); ++at)
                done.emplace_back(pending[at], RunChange(conn, batch[pending[at]]));
            at = pending.size();
            CheckGone();
            conn.commit();
            for (auto& [i, value] : done) results[i] = {Outcome::Written, std::move(value)};
            pending.clear();
        } catch (const std::exception& e) {
            done.clear();
            if (figures) figures->countDbError(e.what());
            if (begun) RollbackQuietly(conn);
            if (!begun || at >= pending.size()) {
                // No database, or the commit failed: the whole rest is lost.
                qWarning("%s: %zu registry changes not written: %s", qPrintable(name),
                         pending.size(), e.what());
                pending.clear();
            } else {
                results[pending[at]].outcome =
                    IsLockText(e.what()) ? Outcome::Locked : Outcome::Failed;
                if (results[pending[at]].outcome == Outcome::Failed)
                    qWarning("%s: registry change not written (%s): %s", qPrintable(name),
                             qPrintable(batch[pending[at]].what), e.what());
                pending.erase(pending.begin() + ptrdiff_t(at));
            }
        }
    }
    return results;
}

}  // namespace

void RegistryRowWriter::run(const std::shared_ptr<Shared>& s) {
    // The handles live and die on this thread. Set-aside changes are tried again on a
    // second attachment that waits only briefly for a row.
    platform::DbConnection conn;
    platform::DbConnection retryConn;
    try {
        work(s, conn, retryConn);
        CheckGone();
        conn.disconnect();  // closes this thread's handles
        retryConn.disconnect();
    } catch (const ProcessGoneSignal&) {
        // The program ends under this thread: no further call into the database client,
        // not even the close of the handles.
        platform::AwaitProcessEnd();
    }
    std::lock_guard g(s->lock);
    s->finished = true;
    s->straggler.reset();
    s->changed.notify_all();
}

void RegistryRowWriter::work(const std::shared_ptr<Shared>& s, platform::DbConnection& conn,
                             platform::DbConnection& retryConn) {
    {
        std::lock_guard g(s->lock);
        conn.setSettings(s->db);
        platform::DbSettings brief = s->db;
        brief.lockTimeoutSec = kRetryLockSec;
        retryConn.setSettings(brief);
    }
    std::vector<Change> batch;
    for (;;) {
        bool retry = false;
        bool lastRound = false;
        bool yielded = false;  // a retry round left changes untried for new ones
        {
            std::unique_lock g(s->lock);
            auto ready = [&] {
                return !s->queue.empty() || s->stopping ||
                       (!s->aside.empty() && Clock::now() >= s->retryAt);
            };
            while (!ready()) {
                if (s->aside.empty())
                    s->changed.wait(g);
                else
                    s->changed.wait_until(g, s->retryAt);
            }
            if (s->abandoned) break;
            batch.clear();
            s->inFlight.clear();
            ChangeList* from = &s->queue;
            if (s->queue.empty()) {
                if (s->aside.empty()) break;  // stopping, and all is tried
                from = &s->aside;
                retry = true;
                lastRound = s->stopping;
            }
            while (!from->empty() && batch.size() < kBatch) {
                Change& c = from->front();
                if (!c.row.isEmpty()) (retry ? s->asideRows : s->queuedRows).remove(c.row);
                batch.push_back(std::move(c));
                from->pop_front();
                s->inFlight.push_back(batch.back().what);
            }
            s->retrying = retry ? batch.size() : 0;
            s->fullLogged = s->queue.size() + s->aside.size() >= s->capacity;
        }

        std::vector<Result> results;
        if (!retry) {
            results = WriteBatch(conn, batch, s->figures, s->name);
        } else {
            // One change a transaction, and new changes go first.
            results.resize(batch.size());
            for (size_t i = 0; i < batch.size(); ++i) {
                {
                    std::lock_guard g(s->lock);
                    if (s->abandoned || (!s->queue.empty() && !lastRound)) {
                        for (size_t j = i; j < batch.size(); ++j)
                            results[j].outcome = Outcome::Locked;
                        yielded = true;
                        break;
                    }
                }
                std::vector<Change> one;
                one.push_back(std::move(batch[i]));
                results[i] = WriteBatch(retryConn, one, s->figures, s->name)[0];
                batch[i] = std::move(one[0]);
            }
        }

        std::unique_lock g(s->lock);
        s->inFlight.clear();
        s->retrying = 0;
        if (s->abandoned) break;
        bool anyWritten = false;
        for (size_t i = 0; i < batch.size(); ++i) {
            switch (results[i].outcome) {
                case Outcome::Written:
                    ++s->stats.written;
                    anyWritten = true;
                    break;
                case Outcome::Failed:
                    ++s->stats.failed;
                    break;
                case Outcome::Locked:
                    if (lastRound) {
                        qWarning("%s: registry change not written, its row stays locked: %s",
                                 qPrintable(s->name), qPrintable(batch[i].what));
                        ++s->stats.failed;
                    } else {
                        if (!retry) {
                            ++s->stats.setAside;
                            qWarning(
                                "%s: registry change set aside, its row is locked; it is "
                                "tried again later: %s",
                                qPrintable(s->name), qPrintable(batch[i].what));
                        }
                        s->setAsideLocked(std::move(batch[i]));
                    }
                    break;
            }
        }
        if (retry) {
            // Nothing written: the rows are still held; wait longer before the next round.
            if (anyWritten)
                s->retryMs = kRetryFirstMs;
            else if (!yielded)
                s->retryMs = std::min(s->retryMs * 2, kRetryMostMs);
            // After new changes the untried ones go on at once.
            s->retryAt = Clock::now() + std::chrono::milliseconds(yielded ? 0 : s->retryMs);
        }
        s->inCallback = true;
        g.unlock();
        for (size_t i = 0; i < batch.size(); ++i)
            if (results[i].outcome == Outcome::Written && batch[i].written)
                batch[i].written(results[i].value);
        g.lock();
        s->inCallback = false;
        if (!retry) s->tried += batch.size();
        s->changed.notify_all();
    }
}
