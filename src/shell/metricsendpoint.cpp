/*
 * Gathers module counters and process figures into Prometheus text, builds a JSON health report
 * that includes a yes-or-no probe of the main database, and serves both over the small HTTP
 * server. SampleModules snapshots live module metrics and appends rows for modules that could not
 * be built; CollectFamilies turns those samples into families in a fixed order, and BuildHealth
 * turns the same samples and the probe's answer into JSON. MetricsServer::start creates the probe
 * first, then the /metrics and /health routes and every registered provider's routes, and only
 * then binds. Its stop ends the HTTP server before the probe is freed, and StartMetricsEndpoint
 * and StopMetricsEndpoint keep the single server in gEndpoint.
 */
#include "shell/metricsendpoint.h"

#include <unistd.h>

#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>

#include <QDir>

#include <nlohmann/json.hpp>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include "common/inifilefuncv2.h"
#include "platform/db/dbquery.h"
#include "shell/httpserver.h"

namespace metrics {

ModuleSample SampleModule(const ModuleMetrics& m) {
    ModuleSample s;
    s.labels = m.labels();
    s.state = m.state();
    s.gauges = m.gauges();
    s.connRegistered = m.connRegistered.get();
    s.connHeld = m.connHeld.get();
    s.connRefused = m.connRefused.get();
    // Refusals at a limit add the module's counter and its gauges' refusedAtLimit, so both sources
    // appear in one series.
    s.connLimitRefused = m.connLimitRefused.get() + s.gauges.refusedAtLimit;
    s.masterCacheReads = m.masterCacheReads.get();
    s.masterCacheMisses = m.masterCacheMisses.get();
    s.writesForwarded = m.writesForwarded.get();
    s.writeFailures = m.writeFailures.get();
    s.deviceTimeouts = m.deviceTimeouts.get();
    s.deviceUnattributed = m.deviceUnattributed.get();
    s.dbErrors = m.dbErrors.get();
    s.dbTimeouts = m.dbTimeouts.get();
    s.pollPass = m.pollPass.snapshot();
    // The result code r is stored in column r - kSqlResultMin, so the smallest code lands in
    // column 0 and every code up to kSqlResultMax has a column.
    for (size_t c = 0; c < kSqlCommands.size(); ++c)
        for (int r = kSqlResultMin; r <= kSqlResultMax; ++r)
            s.sql[c][size_t(r - kSqlResultMin)] = m.sqlCommands(c, r);
    return s;
}

namespace {

// A /proc/self/status line's number ("Threads:", "VmRSS:"); -1 when missing.
int64_t StatusField(const std::string& status, const char* name) {
    // Searching with a leading newline matches the name only at the start of a line, so it never
    // matches inside another field's name; a field on the file's very first line would not be
    // found.
    const size_t at = status.find(std::string("\n") + name);
    if (at == std::string::npos) return -1;
    // Skips the newline and the name; the stream then skips the blanks before the number and
    // leaves the unit unread. A value that does not parse gives 0, not -1, because a failed
    // extraction stores 0.
    std::istringstream in(status.substr(at + 1 + std::char_traits<char>::length(name)));
    int64_t v = -1;
    in >> v;
    return v;
}

// Reads the whole file; a file that cannot be opened gives an empty string, and each caller then
// falls back to its missing-value result.
std::string ReadFile(const char* path) {
    std::ifstream f(path);
    std::ostringstream out;
    out << f.rdbuf();
    return out.str();
}

// Seconds since the process started: its start in clock ticks after boot against the
// system's uptime.
double ProcessUptime() {
    const std::string stat = ReadFile("/proc/self/stat");
    // The command name in parentheses may itself hold blanks or ')', so the last ')' marks its
    // end; close + 2 skips ") " to field 3.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    // Fields after the command: state is field 3, starttime is field 22.
    for (int i = 3; i < 22 && in >> field; ++i) {
    }
    // After the loop has read fields 3 through 21, the next number is field 22, the start time in
    // clock ticks after boot; a short or unreadable file gives 0.
    long long startTicks = 0;
    if (!(in >> startTicks)) return 0;
    double bootUptime = 0;
    std::istringstream(ReadFile("/proc/uptime")) >> bootUptime;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return 0;
    // For example, at 100 ticks per second a start at tick 50000 is 500 s after boot; with an
    // uptime of 800 s the result is 300. The clamp keeps rounding from going below 0.
    return std::max(0.0, bootUptime - double(startTicks) / double(ticks));
}

}  // namespace

ProcessSample SampleProcess() {
    ProcessSample p;
    const std::string status = ReadFile("/proc/self/status");
    p.threads = StatusField(status, "Threads:");
    const int64_t rssKb = StatusField(status, "VmRSS:");
    // VmRSS is in kB, so 2048 becomes 2097152 bytes; a missing field gives 0 rather than a
    // negative size.
    p.residentBytes = rssKb < 0 ? 0 : rssKb * 1024;
    // Each entry of /proc/self/fd is one open descriptor; a directory that cannot be read counts
    // 0.
    p.openFiles = QDir(QStringLiteral("/proc/self/fd"))
                      .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                      .size();
    p.uptimeSeconds = ProcessUptime();
    return p;
}

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Every module series carries these three labels in this order; the extra labels are appended
// after them.
std::vector<ClientMetric::Label> LabelsOf(const ModuleLabels& l) {
    return {{"mainid", std::to_string(l.mainid)},
            {"type", l.type.toStdString()},
            {"name", l.name.toStdString()}};
}

// Builds the families in the order they are written; each module adds its samples.
class Families {
  public:
    // The returned reference lasts only until the next family() call, which may reallocate out_;
    // each family is therefore filled completely before the next one is started.
    MetricFamily& family(const char* name, MetricType type, const char* help) {
        out_.push_back({name, help, type, {}});
        return out_.back();
    }
    // The sample goes into the counter or the gauge value by the family's type; histogram families
    // are filled directly by their caller instead.
    static void add(MetricFamily& f, std::vector<ClientMetric::Label> labels, double v) {
        ClientMetric m;
        m.label = std::move(labels);
        if (f.type == MetricType::Counter)
            m.counter.value = v;
        else
            m.gauge.value = v;
        f.metric.push_back(std::move(m));
    }
    // A family with one sample per built module.
    template <class F>
    void perModule(const std::vector<ModuleSample>& modules, const char* name, MetricType type,
                   const char* help, F value) {
        MetricFamily& f = family(name, type, help);
        // Rows that could not be built are skipped here; they appear only in the state family.
        for (const ModuleSample& m : modules)
            if (m.built) add(f, LabelsOf(m.labels), double(value(m)));
    }
    // Moves the families out, so a second take() returns nothing.
    std::vector<MetricFamily> take() { return std::move(out_); }

  private:
    std::vector<MetricFamily> out_;
};

ClientMetric::Label Extra(const char* name, std::string value) {
    return {name, std::move(value)};
}

}  // namespace

std::vector<prometheus::MetricFamily> CollectFamilies(const std::vector<ModuleSample>& modules,
                                                      const ProcessSample& process) {
    Families fs;
    using S = const ModuleSample&;
    constexpr MetricType kCounter = MetricType::Counter, kGauge = MetricType::Gauge;
    // A row that could not be built shows here as failed, so an alert on the state sees it.
    MetricFamily& state = fs.family("qrnsp_module_state", kGauge,
                                    "Module state: 0 stopped, 1 running, 2 start failed.");
    // Unlike perModule this loop also covers unbuilt rows, whose state was set to Failed when they
    // were sampled.
    for (const ModuleSample& m : modules) Families::add(state, LabelsOf(m.labels), int(m.state));
    fs.perModule(modules, "qrnsp_module_devices_connected", kGauge, "Device connections open now.",
                 [](S m) { return m.gauges.devicesConnected; });
    fs.perModule(modules, "qrnsp_module_masters_connected", kGauge, "Master connections open now.",
                 [](S m) { return m.gauges.mastersConnected; });
    MetricFamily& conns =
        fs.family("qrnsp_module_connections_total", kCounter,
                  "Device connections by outcome: registered, held waiting for approval, refused.");
    // Three samples per built module, told apart by the extra kind label.
    for (const ModuleSample& m : modules) {
        if (!m.built) continue;
        const std::pair<const char*, uint64_t> kinds[] = {
            {"registered", m.connRegistered}, {"held", m.connHeld}, {"refused", m.connRefused}};
        for (const auto& [kind, v] : kinds) {
            auto labels = LabelsOf(m.labels);
            labels.push_back(Extra("kind", kind));
            Families::add(conns, std::move(labels), double(v));
        }
    }
    fs.perModule(modules, "qrnsp_module_connections_refused_at_limit_total", kCounter,
                 "Connections refused because a limit was reached.",
                 [](S m) { return m.connLimitRefused; });
    fs.perModule(modules, "qrnsp_module_master_cache_reads_total", kCounter,
                 "Master reads answered from the answer cache.",
                 [](S m) { return m.masterCacheReads; });
    fs.perModule(modules, "qrnsp_module_master_cache_misses_total", kCounter,
                 "Master reads not in the answer cache.", [](S m) { return m.masterCacheMisses; });
    fs.perModule(modules, "qrnsp_module_writes_forwarded_total", kCounter,
                 "Master writes forwarded to a device and answered.",
                 [](S m) { return m.writesForwarded; });
    fs.perModule(modules, "qrnsp_module_write_failures_total", kCounter,
                 "Master writes no device answered.", [](S m) { return m.writeFailures; });
    fs.perModule(modules, "qrnsp_module_poll_list_size", kGauge,
                 "Requests in the module's poll list.", [](S m) { return m.gauges.pollListSize; });
    fs.perModule(modules, "qrnsp_module_device_timeouts_total", kCounter,
                 "Requests a device did not answer in time.", [](S m) { return m.deviceTimeouts; });
    fs.perModule(modules, "qrnsp_module_device_unattributed_answers_total", kCounter,
                 "Device answers that could not be attributed to a request (each closes the "
                 "device connection).",
                 [](S m) { return m.deviceUnattributed; });
    fs.perModule(modules, "qrnsp_module_db_errors_total", kCounter, "Failed database operations.",
                 [](S m) { return m.dbErrors; });
    fs.perModule(modules, "qrnsp_module_db_timeouts_total", kCounter,
                 "Failed database operations that timed out.", [](S m) { return m.dbTimeouts; });

    MetricFamily& poll = fs.family("qrnsp_module_poll_pass_seconds", MetricType::Histogram,
                                   "Duration of one poll pass over the poll list.");
    for (const ModuleSample& m : modules) {
        if (!m.built) continue;
        const DurationHistogram::Snapshot& h = m.pollPass;
        ClientMetric c;
        c.label = LabelsOf(m.labels);
        c.histogram.sample_count = h.count;
        c.histogram.sample_sum = h.sumSeconds;
        // Prometheus buckets are cumulative: bucket counts 3, 2 and 1 are written as 3, 5 and 6.
        uint64_t cumulative = 0;
        for (size_t b = 0; b < h.buckets.size(); ++b) {
            cumulative += h.buckets[b];
            // A bucket beyond the last bound is the +Inf bucket, so its cumulative count equals
            // the total number of passes.
            const double le = b < kDurationBounds.size() ? kDurationBounds[b]
                                                         : std::numeric_limits<double>::infinity();
            c.histogram.bucket.push_back({cumulative, le});
        }
        poll.metric.push_back(std::move(c));
    }

    MetricFamily& sql =
        fs.family("qrnsp_module_sql_commands_total", kCounter,
                  "SQL gateway commands by command and result code (1 success, 0 nothing done, "
                  "negative failure).");
    // Only command and result pairs with a nonzero count are written, so a series first appears
    // with its first command.
    for (const ModuleSample& m : modules)
        for (size_t c = 0; c < kSqlCommands.size(); ++c)
            for (int r = kSqlResultMin; r <= kSqlResultMax; ++r)
                if (const uint64_t v = m.sql[c][size_t(r - kSqlResultMin)]) {
                    auto labels = LabelsOf(m.labels);
                    labels.push_back(Extra("command", kSqlCommands[c]));
                    labels.push_back(Extra("result", std::to_string(r)));
                    Families::add(sql, std::move(labels), double(v));
                }

    // Process gauges without labels; the entries of proc and procHelp are matched by index, so
    // both arrays must keep the same order.
    const std::pair<const char*, double> proc[] = {
        {"qrnsp_process_uptime_seconds", process.uptimeSeconds},
        {"qrnsp_process_threads", double(process.threads)},
        {"qrnsp_process_open_fds", double(process.openFiles)},
        {"qrnsp_process_resident_memory_bytes", double(process.residentBytes)},
    };
    const char* procHelp[] = {"Seconds since the process started.", "Threads of the process.",
                              "Open file descriptors of the process.",
                              "Resident memory of the process."};
    for (size_t i = 0; i < std::size(proc); ++i)
        Families::add(fs.family(proc[i].first, kGauge, procHelp[i]), {}, proc[i].second);
    // The serializer writes a family without samples as its HELP and TYPE lines only.
    return fs.take();
}

std::string WriteExposition(const std::vector<ModuleSample>& modules,
                            const ProcessSample& process) {
    return prometheus::TextSerializer().Serialize(CollectFamilies(modules, process));
}

// Live modules with a configuration come first, followed by the rows that could not be built.
std::vector<ModuleSample> SampleModules() {
    std::vector<ModuleSample> out;
    // A module object without a configuration has nothing to show.
    for (const auto& m : LiveModuleMetrics())
        if (m->labels().mainid > 0) out.push_back(SampleModule(*m));
    for (const UnbuiltModule& u : UnbuiltModules()) {
        ModuleSample s;
        s.labels = {u.mainid, u.type, u.name};
        s.state = ModuleState::Failed;
        s.built = false;
        s.reason = u.reason;
        out.push_back(std::move(s));
    }
    return out;
}

HealthReport BuildHealth(const std::vector<ModuleSample>& modules, bool dbUp,
                         const QString& dbError) {
    using Json = nlohmann::ordered_json;
    // The report is ok only when no problem was added, whether from the database or from any
    // module.
    Json problems = Json::array();
    if (!dbUp) problems.push_back((QStringLiteral("主数据库没有回答: ") + dbError).toStdString());
    Json list = Json::array();
    for (const ModuleSample& m : modules) {
        Json entry = {{"mainid", m.labels.mainid},
                      {"type", m.labels.type.toStdString()},
                      {"name", m.labels.name.toStdString()},
                      {"state", ModuleStateName(m.state)}};
        // An unbuilt row adds its reason both to its entry and to the problems; a built module
        // adds a problem only when its start failed, and a running or stopped module adds none.
        if (!m.built) {
            entry["reason"] = m.reason.toStdString();
            problems.push_back(QStringLiteral("模块%1(%2)无法建立: %3")
                                   .arg(m.labels.mainid)
                                   .arg(m.labels.name, m.reason)
                                   .toStdString());
        } else if (m.state == ModuleState::Failed) {
            problems.push_back(QStringLiteral("模块%1(%2)启动失败")
                                   .arg(m.labels.mainid)
                                   .arg(m.labels.name)
                                   .toStdString());
        }
        list.push_back(std::move(entry));
    }
    HealthReport r;
    r.ok = problems.empty();
    // ordered_json keeps the keys in the order written here: status, database, modules, problems.
    const Json doc = {{"status", r.ok ? "ok" : "fail"},
                      {"database", dbUp ? "up" : "down"},
                      {"modules", list},
                      {"problems", problems}};
    r.json = doc.dump();
    return r;
}

// ---- main database probe ----

namespace {
// An answer younger than this is reused, so /health requests arriving within one second share a
// single probe query.
constexpr auto kProbeFresh = std::chrono::seconds(1);
}  // namespace

// The row lock bound is also 3 s.
MainDbProbe::MainDbProbe(const platform::DbSettings& settings)
    // The connect and statement bounds stay short: a probe is a yes or no.
    : worker_(ShortRequestBounds(settings, 3), probe) {}

// Runs on the worker's thread and attaches on every request. Any exception becomes the error text,
// and the database counts as up only when exactly one row comes back.
MainDbProbe::Answer MainDbProbe::probe(platform::DbConnection& conn) {
    Answer a;
    try {
        conn.connect();
        platform::DbQuery q(&conn);
        q.setSql(QStringLiteral("select 1 from rdb$database"));
        q.exec();
        a.up = q.rowCount() == 1;
        if (!a.up) a.error = QStringLiteral("rdb$database 没有行");
    } catch (const std::exception& e) {
        a.error = QString::fromUtf8(e.what());
    }
    return a;
}

// With Overdue::Wait each caller waits its full wait even when a probe is already overdue.
bool MainDbProbe::check(std::chrono::milliseconds wait, QString& error) {
    const auto r = worker_.ask(wait, kProbeFresh, Worker::Overdue::Wait);
    if (!r.answered) {
        error = QStringLiteral("%1毫秒内没有回答").arg(wait.count());
        return false;
    }
    // The answer's error text is passed on whether the database is up or down.
    error = r.answer.error;
    return r.answer.up;
}

// ---- settings ----

EndpointSettings ReadEndpointSettings(TMemIniFile* ini) {
    EndpointSettings e;
    // A null file gives the defaults.
    if (!ini) return e;
    const QString section = QStringLiteral("GlobalCfg");
    // Optional keys: not written into the file when absent.
    IniReadInteger(ini, section, QStringLiteral("metricsport"), false, 0, e.port);
    QString ip;
    IniReadString(ini, section, QStringLiteral("metricsip"), false, QString(), ip);
    // A blank or whitespace-only address keeps the default; any other value is stored trimmed.
    if (!ip.trimmed().isEmpty()) e.ip = ip.trimmed();
    return e;
}

// ---- HTTP server ----

namespace {
// Bounds how long a /health handler waits for the probe, so that handler stays bounded on the
// server's thread.
constexpr auto kProbeWait = std::chrono::milliseconds(2000);

std::mutex gProvidersLock;
std::vector<RouteProvider> gProviders;  // guarded by gProvidersLock; a handful, added once
}  // namespace

// Providers are read at each start, so a provider added after a start takes effect only at the
// next start.
void AddEndpointRoutes(RouteProvider provider) {
    std::lock_guard g(gProvidersLock);
    gProviders.push_back(std::move(provider));
}

// Members are destroyed in reverse order, so http stops before probe is freed; the handlers hold a
// raw pointer to the probe.
struct MetricsServer::Impl {
    // The probe outlives the server: handlers use it until the server has stopped.
    std::unique_ptr<MainDbProbe> probe;
    http::Server http;
};

MetricsServer::MetricsServer() = default;

MetricsServer::~MetricsServer() {
    stop();
}

bool MetricsServer::start(const EndpointSettings& where, const platform::DbSettings& mainDb,
                          QString& error) {
    stop();
    auto d = std::make_unique<Impl>();
    // Created before the routes because the health closure captures its raw pointer.
    d->probe = std::make_unique<MainDbProbe>(mainDb);
    MainDbProbe* probe = d->probe.get();
    EndpointContext context;
    context.mainDb = mainDb;
    // The same closure serves /health and is handed to the providers through the context.
    context.health = [probe] {
        QString dbError;
        const bool up = probe->check(kProbeWait, dbError);
        return BuildHealth(SampleModules(), up, dbError);
    };
    http::Routes routes;
    // Each request takes fresh samples of modules and process.
    routes.add("/metrics", [](const http::Request&) {
        return http::Response{200,
                              "text/plain; version=0.0.4; charset=utf-8",
                              WriteExposition(SampleModules(), SampleProcess()),
                              {}};
    });
    routes.add("/health", [health = context.health](const http::Request&) {
        const HealthReport r = health();
        // 503 whenever the report lists any problem.
        return http::Response{r.ok ? 200 : 503, "application/json; charset=utf-8", r.json, {}};
    });
    {
        std::lock_guard g(gProvidersLock);
        // Providers run after the built-in routes, so a provider that adds /metrics or /health
        // replaces it.
        for (const RouteProvider& p : gProviders) p(routes, context);
    }
    std::string why;
    // The port is checked here: 0, a negative port or one above 65535 fails without a system
    // reason, so no suffix is added to the message.
    if (where.port <= 0 || where.port > 65535 ||
        !d->http.start(where.ip.toStdString(), where.port, std::move(routes), http::Limits{},
                       why)) {
        error = QStringLiteral(
                    "监控接口无法在%1:%2监听(端口已被占用或地址无效)，程序继续运行但不提供监控数据")
                    .arg(where.ip)
                    .arg(where.port);
        if (!why.empty()) error += QStringLiteral(": ") + QString::fromStdString(why);
        return false;
    }
    // Only a started server is kept; on failure d and its probe worker are destroyed on return.
    d_ = std::move(d);
    return true;
}

void MetricsServer::stop() {
    if (!d_) return;
    // Stops the HTTP server first, so no handler is still using the probe when it is freed.
    d_->http.stop();
    d_.reset();
}

bool MetricsServer::running() const {
    return d_ != nullptr;
}

int MetricsServer::port() const {
    return d_ ? d_->http.port() : 0;
}

}  // namespace metrics

namespace {
std::unique_ptr<metrics::MetricsServer> gEndpoint;
}

void StartMetricsEndpoint(TMemIniFile* ini, const platform::DbSettings& mainDb,
                          void (*report)(const QString&)) {
    const metrics::EndpointSettings where = metrics::ReadEndpointSettings(ini);
    // Port 0 means no endpoint, and nothing is reported.
    if (where.port == 0) return;
    auto server = std::make_unique<metrics::MetricsServer>();
    QString error;
    if (!server->start(where, mainDb, error)) {
        // report may be null, in which case the failure is silent.
        if (report) report(error);
        return;
    }
    // Replacing gEndpoint destroys any previous server, and its destructor stops it.
    gEndpoint = std::move(server);
}

void StopMetricsEndpoint() {
    // The destructor stops the server, waiting for running handlers and then for the probe
    // worker's bounded stop.
    gEndpoint.reset();
}
