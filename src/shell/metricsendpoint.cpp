#include "shell/metricsendpoint.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <QDir>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/inifilefuncv2.h"
#include "platform/db/dbquery.h"

namespace metrics {

std::string EscapeLabelValue(const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    std::string out;
    out.reserve(size_t(utf8.size()));
    for (const char c : utf8) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

ModuleSample SampleModule(const ModuleMetrics& m) {
    ModuleSample s;
    s.labels = m.labels();
    s.state = m.state();
    s.gauges = m.gauges();
    s.connRegistered = m.connRegistered.get();
    s.connHeld = m.connHeld.get();
    s.connRefused = m.connRefused.get();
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
    for (size_t c = 0; c < kSqlCommands.size(); ++c)
        for (int r = kSqlResultMin; r <= kSqlResultMax; ++r)
            s.sql[c][size_t(r - kSqlResultMin)] = m.sqlCommands(c, r);
    return s;
}

namespace {

// A /proc/self/status line's number ("Threads:", "VmRSS:"); -1 when missing.
int64_t statusField(const std::string& status, const char* name) {
    const size_t at = status.find(std::string("\n") + name);
    if (at == std::string::npos) return -1;
    std::istringstream in(status.substr(at + 1 + std::char_traits<char>::length(name)));
    int64_t v = -1;
    in >> v;
    return v;
}

std::string readFile(const char* path) {
    std::ifstream f(path);
    std::ostringstream out;
    out << f.rdbuf();
    return out.str();
}

// Seconds since the process started: its start in clock ticks after boot against the
// system's uptime.
double processUptime() {
    const std::string stat = readFile("/proc/self/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    // Fields after the command: state is field 3, starttime is field 22.
    for (int i = 3; i < 22 && in >> field; ++i) {
    }
    long long startTicks = 0;
    if (!(in >> startTicks)) return 0;
    double bootUptime = 0;
    std::istringstream(readFile("/proc/uptime")) >> bootUptime;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return 0;
    return std::max(0.0, bootUptime - double(startTicks) / double(ticks));
}

std::string labelSet(const ModuleLabels& l) {
    return "mainid=\"" + std::to_string(l.mainid) + "\",type=\"" + EscapeLabelValue(l.type) +
           "\",name=\"" + EscapeLabelValue(l.name) + "\"";
}

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Writes one metric family: HELP, TYPE and a sample per module.
class Writer {
  public:
    explicit Writer(const std::vector<ModuleSample>& modules) : modules_(modules) {
        for (const ModuleSample& m : modules) labels_.push_back(labelSet(m.labels));
    }
    template <class F>
    void family(const char* name, const char* type, const char* help, F value) {
        head(name, type, help);
        for (size_t i = 0; i < modules_.size(); ++i)
            out_ << name << '{' << labels_[i] << "} " << value(modules_[i]) << '\n';
    }
    void head(const char* name, const char* type, const char* help) {
        out_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    }
    std::ostringstream& out() { return out_; }
    const std::vector<ModuleSample>& modules() const { return modules_; }
    const std::string& labels(size_t i) const { return labels_[i]; }

  private:
    const std::vector<ModuleSample>& modules_;
    std::vector<std::string> labels_;
    std::ostringstream out_;
};

}  // namespace

ProcessSample SampleProcess() {
    ProcessSample p;
    const std::string status = readFile("/proc/self/status");
    p.threads = statusField(status, "Threads:");
    const int64_t rssKb = statusField(status, "VmRSS:");
    p.residentBytes = rssKb < 0 ? 0 : rssKb * 1024;
    p.openFiles = QDir(QStringLiteral("/proc/self/fd"))
                      .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                      .size();
    p.uptimeSeconds = processUptime();
    return p;
}

std::string WriteExposition(const std::vector<ModuleSample>& modules,
                            const ProcessSample& process) {
    Writer w(modules);
    using S = const ModuleSample&;
    w.family("qrnsp_module_state", "gauge", "Module state: 0 stopped, 1 running, 2 start failed.",
             [](S m) { return int(m.state); });
    w.family("qrnsp_module_devices_connected", "gauge", "Device connections open now.",
             [](S m) { return m.gauges.devicesConnected; });
    w.family("qrnsp_module_masters_connected", "gauge", "Master connections open now.",
             [](S m) { return m.gauges.mastersConnected; });
    w.head("qrnsp_module_connections_total", "counter",
           "Device connections by outcome: registered, held waiting for approval, refused.");
    for (size_t i = 0; i < modules.size(); ++i) {
        const ModuleSample& m = modules[i];
        const std::pair<const char*, uint64_t> kinds[] = {
            {"registered", m.connRegistered}, {"held", m.connHeld}, {"refused", m.connRefused}};
        for (const auto& [kind, v] : kinds)
            w.out() << "qrnsp_module_connections_total{" << w.labels(i) << ",kind=\"" << kind
                    << "\"} " << v << '\n';
    }
    w.family("qrnsp_module_connections_refused_at_limit_total", "counter",
             "Connections refused because a limit was reached.",
             [](S m) { return m.connLimitRefused; });
    w.family("qrnsp_module_master_cache_reads_total", "counter",
             "Master reads answered from the answer cache.",
             [](S m) { return m.masterCacheReads; });
    w.family("qrnsp_module_master_cache_misses_total", "counter",
             "Master reads not in the answer cache.", [](S m) { return m.masterCacheMisses; });
    w.family("qrnsp_module_writes_forwarded_total", "counter",
             "Master writes forwarded to a device and answered.",
             [](S m) { return m.writesForwarded; });
    w.family("qrnsp_module_write_failures_total", "counter", "Master writes no device answered.",
             [](S m) { return m.writeFailures; });
    w.family("qrnsp_module_poll_list_size", "gauge", "Requests in the module's poll list.",
             [](S m) { return m.gauges.pollListSize; });
    w.family("qrnsp_module_device_timeouts_total", "counter",
             "Requests a device did not answer in time.", [](S m) { return m.deviceTimeouts; });
    w.family("qrnsp_module_device_unattributed_answers_total", "counter",
             "Device connections closed for an answer that fitted no open request.",
             [](S m) { return m.deviceUnattributed; });
    w.family("qrnsp_module_db_errors_total", "counter", "Failed database operations.",
             [](S m) { return m.dbErrors; });
    w.family("qrnsp_module_db_timeouts_total", "counter",
             "Failed database operations that timed out.", [](S m) { return m.dbTimeouts; });

    w.head("qrnsp_module_poll_pass_seconds", "histogram",
           "Duration of one poll pass over the poll list.");
    for (size_t i = 0; i < modules.size(); ++i) {
        const DurationHistogram::Snapshot& h = modules[i].pollPass;
        uint64_t cumulative = 0;
        for (size_t b = 0; b < h.buckets.size(); ++b) {
            cumulative += h.buckets[b];
            const std::string le = b < kDurationBounds.size() ? number(kDurationBounds[b]) : "+Inf";
            w.out() << "qrnsp_module_poll_pass_seconds_bucket{" << w.labels(i) << ",le=\"" << le
                    << "\"} " << cumulative << '\n';
        }
        w.out() << "qrnsp_module_poll_pass_seconds_sum{" << w.labels(i) << "} "
                << number(h.sumSeconds) << '\n'
                << "qrnsp_module_poll_pass_seconds_count{" << w.labels(i) << "} " << h.count
                << '\n';
    }

    w.head("qrnsp_module_sql_commands_total", "counter",
           "SQL gateway commands by command and result code (1 success, 0 nothing done, "
           "negative failure).");
    for (size_t i = 0; i < modules.size(); ++i)
        for (size_t c = 0; c < kSqlCommands.size(); ++c)
            for (int r = kSqlResultMin; r <= kSqlResultMax; ++r)
                if (const uint64_t v = modules[i].sql[c][size_t(r - kSqlResultMin)])
                    w.out() << "qrnsp_module_sql_commands_total{" << w.labels(i) << ",command=\""
                            << kSqlCommands[c] << "\",result=\"" << r << "\"} " << v << '\n';

    w.head("qrnsp_process_uptime_seconds", "gauge", "Seconds since the process started.");
    w.out() << "qrnsp_process_uptime_seconds " << number(process.uptimeSeconds) << '\n';
    w.head("qrnsp_process_threads", "gauge", "Threads of the process.");
    w.out() << "qrnsp_process_threads " << process.threads << '\n';
    w.head("qrnsp_process_open_fds", "gauge", "Open file descriptors of the process.");
    w.out() << "qrnsp_process_open_fds " << process.openFiles << '\n';
    w.head("qrnsp_process_resident_memory_bytes", "gauge", "Resident memory of the process.");
    w.out() << "qrnsp_process_resident_memory_bytes " << process.residentBytes << '\n';
    return w.out().str();
}

HealthReport BuildHealth(const std::vector<ModuleSample>& modules, bool dbUp,
                         const QString& dbError) {
    using Json = nlohmann::ordered_json;
    Json problems = Json::array();
    if (!dbUp) problems.push_back((QStringLiteral("主数据库没有回答: ") + dbError).toStdString());
    Json list = Json::array();
    for (const ModuleSample& m : modules) {
        list.push_back({{"mainid", m.labels.mainid},
                        {"type", m.labels.type.toStdString()},
                        {"name", m.labels.name.toStdString()},
                        {"state", ModuleStateName(m.state)}});
        if (m.state == ModuleState::Failed)
            problems.push_back(QStringLiteral("模块%1(%2)启动失败")
                                   .arg(m.labels.mainid)
                                   .arg(m.labels.name)
                                   .toStdString());
    }
    HealthReport r;
    r.ok = problems.empty();
    const Json doc = {{"status", r.ok ? "ok" : "fail"},
                      {"database", dbUp ? "up" : "down"},
                      {"modules", list},
                      {"problems", problems}};
    r.json = doc.dump();
    return r;
}

// ---- main database probe ----

struct MainDbProbe::State {
    platform::DbSettings settings;
    std::mutex lock;  // guards everything below
    std::condition_variable changed;
    bool stopping = false;
    bool ended = false;
    bool wanted = false;                         // a probe was asked for
    uint64_t answers = 0;                        // probes finished
    bool up = false;                             // result of the last probe
    QString error;                               // its error
    std::chrono::steady_clock::time_point at{};  // when it finished
};

namespace {
constexpr auto kProbeFresh = std::chrono::seconds(1);
constexpr auto kProbeStopWait = std::chrono::seconds(2);

void probeLoop(MainDbProbe::State* s, platform::DbConnection& conn) {
    for (;;) {
        {
            std::unique_lock g(s->lock);
            s->changed.wait(g, [&] { return s->wanted || s->stopping; });
            if (s->stopping) break;
        }
        bool up = false;
        QString error;
        try {
            // A fresh attachment each time: one kept open would go on answering for an
            // embedded database file that was moved or deleted under it.
            conn.connect();
            platform::DbQuery q(&conn);
            q.setSql(QStringLiteral("select 1 from rdb$database"));
            q.exec();
            up = q.rowCount() == 1;
            if (!up) error = QStringLiteral("rdb$database 没有行");
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        conn.releaseThisThread();
        std::lock_guard g(s->lock);
        s->wanted = false;
        s->up = up;
        s->error = error;
        s->at = std::chrono::steady_clock::now();
        ++s->answers;
        s->changed.notify_all();
    }
}

void runProbe(const std::shared_ptr<MainDbProbe::State>& s) {
    {
        // The handle is opened, used and closed on this thread.
        platform::DbConnection conn;
        conn.setSettings(s->settings);
        probeLoop(s.get(), conn);
    }
    std::lock_guard g(s->lock);
    s->ended = true;
    s->changed.notify_all();
}
}  // namespace

MainDbProbe::MainDbProbe(const platform::DbSettings& settings) : s_(std::make_shared<State>()) {
    s_->settings = settings;
    // The connect and statement bounds stay short: a probe is a yes or no.
    s_->settings.connectTimeoutSec = 3;
    s_->settings.readTimeoutSec = 3;
    s_->settings.writeTimeoutSec = 3;
    s_->settings.lockTimeoutSec = 3;
    thread_ = std::thread(runProbe, s_);
}

MainDbProbe::~MainDbProbe() {
    bool ended = false;
    {
        std::unique_lock g(s_->lock);
        s_->stopping = true;
        s_->changed.notify_all();
        ended = s_->changed.wait_for(g, kProbeStopWait, [&] { return s_->ended; });
    }
    // The thread holds the state: one still inside the database ends by itself.
    if (ended)
        thread_.join();
    else
        thread_.detach();
}

bool MainDbProbe::check(std::chrono::milliseconds wait, QString& error) {
    std::unique_lock g(s_->lock);
    const auto now = std::chrono::steady_clock::now();
    if (s_->answers > 0 && now - s_->at < kProbeFresh) {
        error = s_->error;
        return s_->up;
    }
    const uint64_t before = s_->answers;
    s_->wanted = true;
    s_->changed.notify_all();
    if (!s_->changed.wait_for(g, wait, [&] { return s_->answers != before || s_->stopping; }) ||
        s_->answers == before) {
        error = QStringLiteral("%1毫秒内没有回答").arg(wait.count());
        return false;
    }
    error = s_->error;
    return s_->up;
}

// ---- settings ----

EndpointSettings ReadEndpointSettings(TMemIniFile* ini) {
    EndpointSettings e;
    if (!ini) return e;
    const QString section = QStringLiteral("GlobalCfg");
    // Optional keys: not written into the file when absent.
    IniReadInteger(ini, section, QStringLiteral("metricsport"), false, 0, e.port);
    QString ip;
    IniReadString(ini, section, QStringLiteral("metricsip"), false, QString(), ip);
    if (!ip.trimmed().isEmpty()) e.ip = ip.trimmed();
    return e;
}

// ---- HTTP server ----

namespace {
constexpr auto kProbeWait = std::chrono::milliseconds(2000);
constexpr auto kStopBound = std::chrono::seconds(5);

std::vector<ModuleSample> sampleModules() {
    std::vector<ModuleSample> out;
    // A module object without a configuration has nothing to show.
    for (const auto& m : LiveModuleMetrics())
        if (m->labels().mainid > 0) out.push_back(SampleModule(*m));
    return out;
}
}  // namespace

struct MetricsServer::Impl {
    httplib::Server http;
    std::unique_ptr<MainDbProbe> probe;
    int port = 0;
    std::mutex lock;  // guards ended
    std::condition_variable changed;
    bool ended = false;  // the listener has returned
};

MetricsServer::MetricsServer() = default;

MetricsServer::~MetricsServer() {
    stop();
}

bool MetricsServer::start(const EndpointSettings& where, const platform::DbSettings& mainDb,
                          QString& error) {
    stop();
    auto d = std::make_shared<Impl>();
    // Only SO_REUSEADDR: with the library's SO_REUSEPORT a second program could share the
    // port instead of being told it is taken.
    d->http.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    d->http.new_task_queue = [] { return new httplib::ThreadPool(2); };
    d->http.set_keep_alive_max_count(20);
    d->http.set_keep_alive_timeout(1);
    d->http.set_read_timeout(2, 0);
    d->http.set_write_timeout(2, 0);
    d->http.set_payload_max_length(4096);
    d->probe = std::make_unique<MainDbProbe>(mainDb);
    MainDbProbe* probe = d->probe.get();
    d->http.Get("/metrics", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(WriteExposition(sampleModules(), SampleProcess()),
                        "text/plain; version=0.0.4; charset=utf-8");
    });
    d->http.Get("/health", [probe](const httplib::Request&, httplib::Response& res) {
        QString dbError;
        const bool up = probe->check(kProbeWait, dbError);
        const HealthReport r = BuildHealth(sampleModules(), up, dbError);
        res.status = r.ok ? 200 : 503;
        res.set_content(r.json, "application/json; charset=utf-8");
    });
    const std::string host = where.ip.toStdString();
    if (where.port <= 0 || where.port > 65535 || !d->http.bind_to_port(host, where.port)) {
        error = QStringLiteral(
                    "监控接口无法在%1:%2监听(端口已被占用或地址无效)，程序继续运行但不提供监控数据")
                    .arg(where.ip)
                    .arg(where.port);
        return false;
    }
    d->port = where.port;
    listener_ = std::thread([d] {
        d->http.listen_after_bind();
        std::lock_guard g(d->lock);
        d->ended = true;
        d->changed.notify_all();
    });
    d_ = std::move(d);
    return true;
}

void MetricsServer::stop() {
    if (!d_) return;
    // The library ignores a stop before its loop has begun: asked again until it ends.
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        d_->http.stop();
        std::unique_lock g(d_->lock);
        ended = d_->changed.wait_for(g, std::chrono::milliseconds(50), [&] { return d_->ended; });
    }
    if (ended)
        listener_.join();
    else
        listener_.detach();  // it holds what it uses and ends by itself
    d_.reset();
}

bool MetricsServer::running() const {
    return d_ != nullptr;
}

int MetricsServer::port() const {
    return d_ ? d_->port : 0;
}

}  // namespace metrics

namespace {
std::unique_ptr<metrics::MetricsServer> gEndpoint;
}

void StartMetricsEndpoint(TMemIniFile* ini, const platform::DbSettings& mainDb,
                          void (*report)(const QString&)) {
    const metrics::EndpointSettings where = metrics::ReadEndpointSettings(ini);
    if (where.port == 0) return;
    auto server = std::make_unique<metrics::MetricsServer>();
    QString error;
    if (!server->start(where, mainDb, error)) {
        if (report) report(error);
        return;
    }
    gEndpoint = std::move(server);
}

void StopMetricsEndpoint() {
    gEndpoint.reset();
}
