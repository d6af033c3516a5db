#pragma once
// The optional metrics and health endpoint ([GlobalCfg] metricsport, metricsip): /metrics in
// the Prometheus text exposition format, /health as JSON with 200 or 503. It runs on the
// HTTP library's own threads; the modules' figures are atomics read there.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QString>

#include "common/inifilefuncv2.h"
#include "common/modulemetrics.h"
#include "platform/db/dbconnection.h"

namespace metrics {

// Escapes a label value: backslash, double quote and line feed.
std::string EscapeLabelValue(const QString& value);

// One module's figures at one moment.
struct ModuleSample {
    ModuleLabels labels;
    ModuleState state = ModuleState::Stopped;
    ModuleGauges gauges;
    uint64_t connRegistered = 0, connHeld = 0, connRefused = 0, connLimitRefused = 0;
    uint64_t masterCacheReads = 0, masterCacheMisses = 0;
    uint64_t writesForwarded = 0, writeFailures = 0;
    uint64_t deviceTimeouts = 0, deviceUnattributed = 0, dbErrors = 0, dbTimeouts = 0;
    DurationHistogram::Snapshot pollPass;
    std::array<std::array<uint64_t, kSqlResults>, kSqlCommands.size()> sql{};
};
ModuleSample SampleModule(const ModuleMetrics& m);

// The process, from /proc/self.
struct ProcessSample {
    double uptimeSeconds = 0;
    int64_t threads = 0;
    int64_t openFiles = 0;
    int64_t residentBytes = 0;
};
ProcessSample SampleProcess();

// The exposition text (text/plain; version=0.0.4).
std::string WriteExposition(const std::vector<ModuleSample>& modules, const ProcessSample& process);

// The health answer: ok when the main database answers and no started module failed; the
// JSON says what is wrong otherwise.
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
    // Bounded: a thread still inside the database is left to end by itself.
    ~MainDbProbe();
    MainDbProbe(const MainDbProbe&) = delete;
    MainDbProbe& operator=(const MainDbProbe&) = delete;

    // Whether the database answered within wait (or recently); error says why not.
    bool check(std::chrono::milliseconds wait, QString& error);

    struct State;  // shared with the probe thread

  private:
    std::shared_ptr<State> s_;
    std::thread thread_;
};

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
    // Stops within a few seconds (the library's read and keep-alive time-outs).
    void stop();
    bool running() const;
    int port() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> d_;  // shared with the listener thread
    std::thread listener_;
};

}  // namespace metrics

// The program's endpoint: started from the settings after the globals (nothing when off;
// a failure is reported through report and the program goes on), stopped before them.
void StartMetricsEndpoint(TMemIniFile* ini, const platform::DbSettings& mainDb,
                          void (*report)(const QString&));
void StopMetricsEndpoint();
