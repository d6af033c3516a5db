#pragma once
// The optional metrics and health endpoint ([GlobalCfg] metricsport, metricsip): /metrics in
// the Prometheus text exposition format (prometheus-cpp's model and serializer), /health as
// JSON with 200 or 503, and whatever routes other parts add (AddEndpointRoutes). It runs on
// the HTTP server's own threads; the modules' figures are atomics read there.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "common/inifilefuncv2.h"
#include "common/modulemetrics.h"
#include "platform/db/dbconnection.h"
#include "shell/httproutes.h"
#include "shell/maindbworker.h"

namespace prometheus {
struct MetricFamily;
}

namespace metrics {

// One module's figures at one moment.
struct ModuleSample {
    ModuleLabels labels;
    ModuleState state = ModuleState::Stopped;
    bool built = true;  // false: a MODULE row the last rebuild could not build
    QString reason;     // why not
    ModuleGauges gauges;
    uint64_t connRegistered = 0, connHeld = 0, connRefused = 0, connLimitRefused = 0;
    uint64_t masterCacheReads = 0, masterCacheMisses = 0;
    uint64_t writesForwarded = 0, writeFailures = 0;
    uint64_t deviceTimeouts = 0, deviceUnattributed = 0, dbErrors = 0, dbTimeouts = 0;
    DurationHistogram::Snapshot pollPass;
    std::array<std::array<uint64_t, kSqlResults>, kSqlCommands.size()> sql{};
};
ModuleSample SampleModule(const ModuleMetrics& m);
// Every live module, then every MODULE row the last rebuild could not build.
std::vector<ModuleSample> SampleModules();

// The process, from /proc/self.
struct ProcessSample {
    double uptimeSeconds = 0;
    int64_t threads = 0;
    int64_t openFiles = 0;
    int64_t residentBytes = 0;
};
ProcessSample SampleProcess();

// The metric families of the modules and of the process, as prometheus-cpp models them.
std::vector<prometheus::MetricFamily> CollectFamilies(const std::vector<ModuleSample>& modules,
                                                      const ProcessSample& process);
// The exposition text (text/plain; version=0.0.4), written by prometheus-cpp's serializer.
std::string WriteExposition(const std::vector<ModuleSample>& modules, const ProcessSample& process);

// The health answer: ok when the main database answers, no started module failed and every
// MODULE row was built; the JSON says what is wrong otherwise.
struct HealthReport {
    bool ok = false;
    std::string json;
};
HealthReport BuildHealth(const std::vector<ModuleSample>& modules, bool dbUp,
                         const QString& dbError);

// Asks the main database `select 1 from rdb$database` on a thread of its own that owns its
// handle; an answer is kept for a second, a probe that does not answer in time counts as
// down.
class MainDbProbe {
  public:
    explicit MainDbProbe(const platform::DbSettings& settings);

    // Whether the database answered within wait (or recently); error says why not.
    bool check(std::chrono::milliseconds wait, QString& error);

  private:
    struct Answer {
        bool up = false;
        QString error;
    };
    using Worker = MainDbWorker<Answer>;
    // One probe, on the worker's thread; it attaches anew each time.
    static Answer probe(platform::DbConnection& conn);

    // Its stop is bounded: a thread still inside the database is left to end by itself.
    Worker worker_;
};

// What routes added from elsewhere may use from their handlers (valid while the endpoint
// runs): the main database's settings, for a handle of their own opened and closed on the
// thread that uses it, and the health answer as /health gives it (kept for a second).
struct EndpointContext {
    platform::DbSettings mainDb;
    std::function<HealthReport()> health;
};
using RouteProvider = std::function<void(http::Routes&, const EndpointContext&)>;
// Adds a provider's routes to every endpoint started after this call (thread-safe).
void AddEndpointRoutes(RouteProvider provider);

// Where the endpoint listens; port 0 = off.
struct EndpointSettings {
    QString ip = QStringLiteral("127.0.0.1");
    int port = 0;
};
EndpointSettings ReadEndpointSettings(TMemIniFile* ini);

class MetricsServer {
  public:
    MetricsServer();
    ~MetricsServer();  // stops
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds and serves; false with a Chinese text in error (e.g. the port is in use).
    bool start(const EndpointSettings& where, const platform::DbSettings& mainDb, QString& error);
    // Stops within the longest handler running then (a health probe waits at most 2 s).
    void stop();
    bool running() const;
    int port() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace metrics

// The program's endpoint: started from the settings after the globals (nothing when off;
// a failure is reported through report and the program goes on), stopped before them.
void StartMetricsEndpoint(TMemIniFile* ini, const platform::DbSettings& mainDb,
                          void (*report)(const QString&));
void StopMetricsEndpoint();
