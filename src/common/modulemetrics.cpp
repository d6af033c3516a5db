/*
 * Keeps lock-free counters and a duration histogram per module, plus a process-wide registry that
 * hands out the modules still alive. Counters use relaxed atomics, so a snapshot is a set of
 * separate reads, not one instant. Labels and the two reader callbacks sit behind lock_, and each
 * reader is copied out before it is called, so a callback never runs under that lock. The registry
 * holds weak pointers and never keeps a module's metrics alive.
 */
#include "common/modulemetrics.h"

#include <algorithm>
#include <cctype>

namespace metrics {

void DurationHistogram::observe(std::chrono::steady_clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    const double s = double(ns) / 1e9;
    size_t i = 0;
    while (i < kDurationBounds.size() && s > kDurationBounds[i]) ++i;
    buckets_[i].fetch_add(1, std::memory_order_relaxed);
    // A negative duration still counts in a bucket but adds nothing to the sum.
    sumNs_.fetch_add(uint64_t(std::max<int64_t>(ns, 0)), std::memory_order_relaxed);
}

DurationHistogram::Snapshot DurationHistogram::snapshot() const {
    Snapshot s;
    for (size_t i = 0; i < buckets_.size(); ++i) {
        s.buckets[i] = buckets_[i].load(std::memory_order_relaxed);
        // count is the sum of the bucket values just read, so it matches them even while
        // observations continue.
        s.count += s.buckets[i];
    }
    s.sumSeconds = double(sumNs_.load(std::memory_order_relaxed)) / 1e9;
    return s;
}

size_t SqlCommandIndex(QStringView command) {
    // Stops before the last entry, which holds every command not listed and is never matched by
    // name.
    for (size_t i = 0; i + 1 < kSqlCommands.size(); ++i)
        if (command == QLatin1String(kSqlCommands[i])) return i;
    return kSqlCommands.size() - 1;
}

int SqlResultCode(int result) {
    // Results outside the range are folded into its ends, so every result has a counter.
    return std::clamp(result, kSqlResultMin, kSqlResultMax);
}

const char* ModuleStateName(ModuleState s) {
    switch (s) {
        case ModuleState::Running:
            return "running";
        case ModuleState::Failed:
            return "failed";
        case ModuleState::Stopped:
            break;
    }
    return "stopped";
}

void ModuleMetrics::countSqlCommand(QStringView command, int result) {
    // Subtracting kSqlResultMin from the clamped result gives the column, so the minimum maps to
    // 0.
    sql_[SqlCommandIndex(command)][size_t(SqlResultCode(result) - kSqlResultMin)].inc();
}

uint64_t ModuleMetrics::sqlCommands(size_t command, int code) const {
    // Arguments out of range give 0 instead of an index outside the table.
    if (command >= kSqlCommands.size() || code < kSqlResultMin || code > kSqlResultMax) return 0;
    return sql_[command][size_t(code - kSqlResultMin)].get();
}

uint64_t ModuleMetrics::sqlCommandsTotal() const {
    uint64_t total = 0;
    for (const auto& byResult : sql_)
        for (const Counter& c : byResult) total += c.get();
    return total;
}

void ModuleMetrics::countDbError(const std::string& text) {
    dbErrors.inc();
    // Every error counts once in dbErrors, and timeouts are counted again in dbTimeouts.
    if (IsDbTimeoutText(text)) dbTimeouts.inc();
}

void ModuleMetrics::setLabels(const ModuleLabels& l) {
    std::lock_guard g(lock_);
    labels_ = l;
}

ModuleLabels ModuleMetrics::labels() const {
    std::lock_guard g(lock_);
    return labels_;
}

void ModuleMetrics::setGaugeReader(std::function<ModuleGauges()> reader) {
    std::lock_guard g(lock_);
    gaugeReader_ = std::move(reader);
}

void ModuleMetrics::setKeepAliveReader(std::function<std::vector<DeviceKeepAlive>()> reader) {
    std::lock_guard g(lock_);
    keepAliveReader_ = std::move(reader);
}

std::vector<DeviceKeepAlive> ModuleMetrics::keepAlives() const {
    std::function<std::vector<DeviceKeepAlive>()> reader;
    {
        std::lock_guard g(lock_);
        reader = keepAliveReader_;
    }
    // The copied reader runs after the lock drops, so a slow callback never blocks the setters; no
    // reader gives an empty list.
    return reader ? reader() : std::vector<DeviceKeepAlive>{};
}

ModuleGauges ModuleMetrics::gauges() const {
    std::function<ModuleGauges()> reader;
    {
        std::lock_guard g(lock_);
        reader = gaugeReader_;
    }
    return reader ? reader() : ModuleGauges{};
}

bool IsDbTimeoutText(const std::string& text) {
    std::string t(text);
    // The text is lower-cased first, so "Query Timed Out" matches "timed out".
    std::transform(t.begin(), t.end(), t.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* word :
         {"timeout", "time-out", "timed out", "time out", "execution time exceeded"})
        if (t.find(word) != std::string::npos) return true;
    return false;
}

namespace {
std::mutex gListLock;
std::vector<std::weak_ptr<ModuleMetrics>> gList;  // guarded by gListLock
std::vector<UnbuiltModule> gUnbuilt;              // guarded by gListLock
}  // namespace

void SetUnbuiltModules(std::vector<UnbuiltModule> rows) {
    std::lock_guard g(gListLock);
    // The whole list is replaced, not extended.
    gUnbuilt = std::move(rows);
}

std::vector<UnbuiltModule> UnbuiltModules() {
    std::lock_guard g(gListLock);
    return gUnbuilt;
}

void RegisterModuleMetrics(const std::shared_ptr<ModuleMetrics>& m) {
    std::lock_guard g(gListLock);
    // Entries of modules that have gone leave here, so the list stays as long as the
    // modules that exist.
    gList.erase(std::remove_if(gList.begin(), gList.end(),
                               [](const std::weak_ptr<ModuleMetrics>& w) { return w.expired(); }),
                gList.end());
    gList.push_back(m);
}

std::vector<std::shared_ptr<ModuleMetrics>> LiveModuleMetrics() {
    std::vector<std::shared_ptr<ModuleMetrics>> out;
    std::lock_guard g(gListLock);
    for (const auto& w : gList)
        if (auto m = w.lock(); m && !m->retired()) out.push_back(std::move(m));
    return out;
}

}  // namespace metrics
