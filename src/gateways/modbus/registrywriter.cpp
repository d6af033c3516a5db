#include "gateways/modbus/registrywriter.h"

#include <chrono>

#include "platform/db/dbquery.h"

struct RegistryRowWriter::Shared {
    QString name;
    size_t capacity;
    platform::DbSettings db;
    std::shared_ptr<metrics::ModuleMetrics> figures;  // written before the thread starts

    mutable std::mutex lock;  // guards everything below; never held across a database call
    std::condition_variable changed;
    std::deque<Change> queue;
    std::vector<QString> inFlight;  // what the thread is writing now, for the stop's report
    uint64_t posted = 0;            // changes accepted so far
    uint64_t tried = 0;             // of them, written or failed
    Stats stats;
    bool started = false;
    bool stopping = false;
    bool abandoned = false;  // the stop gave up waiting: the thread ends after its call
    bool finished = false;
    bool inCallback = false;
    bool fullLogged = false;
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
    if (s_->queue.size() >= s_->capacity) {
        ++s_->stats.dropped;
        if (!s_->fullLogged)
            qWarning("%s: registry queue full (%zu changes), changes are dropped: %s",
                     qPrintable(s_->name), s_->capacity, qPrintable(change.what));
        s_->fullLogged = true;
        return false;
    }
    s_->queue.push_back(std::move(change));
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
        left = s_->queue.size() + s_->inFlight.size();
        QStringList what;
        for (const QString& w : s_->inFlight) what << w;
        for (const Change& c : s_->queue) what << c.what;
        s_->stats.failed += s_->queue.size();
        s_->queue.clear();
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
    return s_->queue.size();
}

bool RegistryRowWriter::threadEnded() const {
    std::lock_guard g(s_->lock);
    return s_->finished;
}

namespace {

// Runs a change's statements on the current transaction; the last statement's first value.
QVariant runChange(platform::DbConnection& conn, const RegistryRowWriter::Change& c) {
    QVariant last;
    for (const RegistryRowWriter::Statement& st : c.statements) {
        platform::DbQuery q(&conn);
        q.setSql(st.sql);
        for (const auto& [name, value] : st.params) q.setParam(name, value);
        q.exec();
        last = q.rowCount() > 0 ? q.row(0).value(0) : QVariant();
    }
    return last;
}

void rollbackQuietly(platform::DbConnection& conn) {
    try {
        conn.rollback();
    } catch (const platform::DbError&) {
    }
}

}  // namespace

void RegistryRowWriter::run(std::shared_ptr<Shared> s) {
    // The handle lives and dies on this thread.
    platform::DbConnection conn;
    {
        std::lock_guard g(s->lock);
        conn.setSettings(s->db);
    }
    std::vector<Change> batch;
    for (;;) {
        {
            std::unique_lock g(s->lock);
            s->changed.wait(g, [&] { return !s->queue.empty() || s->stopping; });
            if (s->abandoned || s->queue.empty()) break;
            batch.clear();
            s->inFlight.clear();
            while (!s->queue.empty() && batch.size() < kBatch) {
                batch.push_back(std::move(s->queue.front()));
                s->queue.pop_front();
                s->inFlight.push_back(batch.back().what);
            }
            s->fullLogged = s->queue.size() >= s->capacity;
        }

        // One transaction for the batch; a change whose statement fails (a lock time-out, a
        // bad value) is logged and left out, and the rest is written again without it.
        std::vector<std::pair<size_t, QVariant>> done;  // index in batch, result
        std::vector<size_t> pending(batch.size());
        for (size_t i = 0; i < batch.size(); ++i) pending[i] = i;
        uint64_t failed = 0;
        while (!pending.empty()) {
            size_t at = 0;
            bool begun = false;
            try {
                if (!conn.connected() || !conn.hasHandleOnThisThread()) conn.connect();
                conn.startTransaction();
                begun = true;
                done.clear();
                for (at = 0; at < pending.size(); ++at)
                    done.emplace_back(pending[at], runChange(conn, batch[pending[at]]));
                at = pending.size();
                conn.commit();
                pending.clear();
            } catch (const std::exception& e) {
                done.clear();
                if (s->figures) s->figures->countDbError(e.what());
                if (begun) rollbackQuietly(conn);
                if (!begun || at >= pending.size()) {
                    // No database, or the commit failed: the whole rest is lost.
                    qWarning("%s: %zu registry changes not written: %s", qPrintable(s->name),
                             pending.size(), e.what());
                    failed += pending.size();
                    pending.clear();
                } else {
                    qWarning("%s: registry change not written (%s): %s", qPrintable(s->name),
                             qPrintable(batch[pending[at]].what), e.what());
                    ++failed;
                    pending.erase(pending.begin() + ptrdiff_t(at));
                }
            }
        }

        std::unique_lock g(s->lock);
        s->inFlight.clear();
        if (s->abandoned) break;
        s->stats.written += done.size();
        s->stats.failed += failed;
        s->inCallback = true;
        g.unlock();
        for (const auto& [i, value] : done)
            if (batch[i].written) batch[i].written(value);
        g.lock();
        s->inCallback = false;
        s->tried += batch.size();
        s->changed.notify_all();
    }
    conn.disconnect();  // closes this thread's handle
    std::lock_guard g(s->lock);
    s->finished = true;
    s->changed.notify_all();
}
