#pragma once
// Per-module figures for the metrics endpoint: counters and a fixed-bucket histogram of
// atomics that the connection threads bump without a lock or an allocation, labels and
// gauges read when the endpoint is scraped. A module owns its object in shared ownership
// with its runtime, so threads that outlive a stop still count into a live object.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>
#include <QStringView>

namespace metrics {

class Counter {
  public:
    void inc(uint64_t n = 1) { v_.fetch_add(n, std::memory_order_relaxed); }
    uint64_t get() const { return v_.load(std::memory_order_relaxed); }

  private:
    std::atomic<uint64_t> v_{0};
};

// Upper bounds of the histogram's buckets, in seconds (the +Inf bucket follows).
inline constexpr std::array<double, 12> kDurationBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                           0.1,   0.25,   0.5,   1.0,  2.5,   5.0};

class DurationHistogram {
  public:
    struct Snapshot {
        std::array<uint64_t, kDurationBounds.size() + 1> buckets{};  // per bucket, not cumulative
        uint64_t count = 0;                                          // sum of the buckets
        double sumSeconds = 0;
    };
    void observe(std::chrono::steady_clock::duration d);
    Snapshot snapshot() const;

  private:
    std::array<std::atomic<uint64_t>, kDurationBounds.size() + 1> buckets_{};
    std::atomic<uint64_t> sumNs_{0};
};

// Commands of the SQL gateway (text and JSON command sets); anything else counts as other.
inline constexpr std::array<const char*, 9> kSqlCommands = {
    "insert",      "inserttotable", "update",       "select", "execsql",
    "execsql_res", "execproc",      "execproc_res", "other"};
// Result codes -9..-1 keep their number, 0 is "nothing done", every success counts as 1.
inline constexpr int kSqlResultMin = -9;
inline constexpr int kSqlResultMax = 1;
inline constexpr size_t kSqlResults = kSqlResultMax - kSqlResultMin + 1;

size_t SqlCommandIndex(QStringView command);
int SqlResultCode(int result);

// Where a module stands, as the endpoint shows it.
enum class ModuleState : int {
    Stopped = 0,  // not started, or stopped
    Running = 1,
    Failed = 2,  // the last start failed
};
const char* ModuleStateName(ModuleState s);

// Figures a module reads from its running parts when scraped.
struct ModuleGauges {
    int64_t devicesConnected = 0;
    int64_t mastersConnected = 0;
    int64_t pollListSize = 0;
    uint64_t refusedAtLimit = 0;  // refusals counted by the module's servers themselves
};

// A registered device's last keep-alive, which only the module's memory holds.
struct DeviceKeepAlive {
    QString uid;
    int64_t atMsecs = 0;  // local wall clock, milliseconds since the epoch
};

struct ModuleLabels {
    int64_t mainid = 0;
    QString type;  // module type key, e.g. MT_ORVANE
    QString name;
};

class ModuleMetrics {
  public:
    // Counters; threads of the module bump them.
    Counter connRegistered;    // device connections identified as registered
    Counter connHeld;          // device connections held waiting for approval
    Counter connRefused;       // connections refused (handshake, identification)
    Counter connLimitRefused;  // connections refused because a limit was reached
    Counter masterCacheReads;  // master reads answered from the cache
    Counter masterCacheMisses;
    Counter writesForwarded;
    Counter writeFailures;
    Counter deviceTimeouts;      // requests a device did not answer in time
    Counter deviceUnattributed;  // device answers matching no request (the connection closes)
    Counter dbErrors;
    Counter dbTimeouts;
    DurationHistogram pollPass;

    void countSqlCommand(QStringView command, int result);
    uint64_t sqlCommands(size_t command, int code) const;
    uint64_t sqlCommandsTotal() const;  // every command and result
    // A database failure: counted as an error, and as a time-out when its text says so.
    void countDbError(const std::string& text);

    void setState(ModuleState s) { state_.store(int(s), std::memory_order_relaxed); }
    ModuleState state() const { return ModuleState(state_.load(std::memory_order_relaxed)); }

    void setLabels(const ModuleLabels& l);
    ModuleLabels labels() const;
    // The module's gauge reader; it must not block and must be safe on any thread.
    void setGaugeReader(std::function<ModuleGauges()> reader);
    ModuleGauges gauges() const;
    // The module's keep-alive reader, as the gauge reader: bounded, safe on any thread.
    void setKeepAliveReader(std::function<std::vector<DeviceKeepAlive>()> reader);
    std::vector<DeviceKeepAlive> keepAlives() const;
    // The module object has gone; its threads may still count.
    void retire() { retired_.store(true); }
    bool retired() const { return retired_.load(); }

  private:
    std::array<std::array<Counter, kSqlResults>, kSqlCommands.size()> sql_{};
    std::atomic<int> state_{0};
    std::atomic<bool> retired_{false};
    mutable std::mutex lock_;  // guards: labels_, gaugeReader_, keepAliveReader_
    ModuleLabels labels_;
    std::function<ModuleGauges()> gaugeReader_;
    std::function<std::vector<DeviceKeepAlive>()> keepAliveReader_;
};

// Whether a database error's text reports a time-out (statement, lock wait, connect).
bool IsDbTimeoutText(const std::string& text);

// A MODULE row the last rebuild could not build: it has no module object and no figures.
struct UnbuiltModule {
    int64_t mainid = 0;
    QString type;  // module type key as stored
    QString name;  // MODNAME
    QString reason;
};
// Replaced by every rebuild (the rows of one rebuild at most).
void SetUnbuiltModules(std::vector<UnbuiltModule> rows);
std::vector<UnbuiltModule> UnbuiltModules();

// The process-wide list of module metrics, for the endpoint.
void RegisterModuleMetrics(const std::shared_ptr<ModuleMetrics>& m);
// The live, not retired module metrics in order of registration.
std::vector<std::shared_ptr<ModuleMetrics>> LiveModuleMetrics();

}  // namespace metrics
