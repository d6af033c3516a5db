/*
 * Runs a worker thread that keeps a connection to the valve gateway, reloads the module's valve
 * list from GWCTRL each cycle and, for every listed station, reads its registers and updates its
 * row, raising the per-valve event after each one. ReadValve, UpdateValveRow and WgwPollvalve form
 * one valve's step; runPass walks a list with that step, and execute loops connect, reload list,
 * pass, pause. Other threads steer it through stateLock_ and wake_: termination, reload and resume
 * requests end the current wait early. initialize must run before start, since execute
 * dereferences the link and list query it creates.
 */
#include "gateways/valve/valvegatewayclient.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include <QMetaObject>

#include "platform/stragglers.h"

// A per-valve event posted to the context's thread. The client gives up waiting for it
// when it is stopped; a call that has not started by then does nothing.
struct ValveGatewayClient::EventCall {
    std::mutex lock;  // guards: the flags
    // Signalled when done or stop becomes true; fireValveEvent waits on it.
    std::condition_variable changed;
    // Set by the posted call after the handler returns; stop is set by terminatedSet.
    bool done = false;
    bool stop = false;
    bool abandoned = false;
};

int ReadValve(const ValveGatewayConfig& info, int station, ValveGatewayLink& link,
              ValveReading& out) {
    // Resetting first means every read that fails below leaves its fields at 0, not at an earlier
    // valve's values.
    out = ValveReading{};
    std::vector<int16_t> w;
    // One block read of 16 words from the parameter block; only word 1 (mode) and word 10 (group)
    // are kept, and a failure other than the link's is ignored so the reads go on.
    const int r = WgwReadregs(info, station, gwreg::kParamBlock, 16, link, w);
    if (r == gwres::kLinkFailure) return r;
    if (r > 0) {
        out.mode = uint16_t(w[1]);
        out.group = uint16_t(w[10]);
    }
    // Reads one register of unit into field when the read succeeds; a null field discards the
    // value. The raw result is returned so each caller can stop on a link failure.
    const auto one = [&](int unit, int reg, uint16_t* field) {
        std::vector<int16_t> v;
        const int res = WgwReadregs(info, unit, reg, 1, link, v);
        if (res > 0 && field) *field = uint16_t(v[0]);
        return res;
    };
    constexpr int kFailed = gwres::kLinkFailure;
    // The first link failure ends the valve here, so WgwPollvalve returns before any row update.
    if (one(station, gwreg::kReturnTemp, &out.rtemp) == kFailed) return kFailed;
    if (one(station, gwreg::kOpening, &out.opening) == kFailed) return kFailed;
    if (one(station, gwreg::kTargetTemp, &out.setrtemp) == kFailed) return kFailed;
    // Only the outcome of this read matters: its value is discarded.
    if (one(station, gwreg::kUnused204, nullptr) == kFailed) return kFailed;
    // The group's register of the gateway; its value is not used.
    if (one(gwreg::kGatewayUnit, uint16_t(gwreg::kGroupBase + out.group), nullptr) == kFailed)
        return kFailed;
    if (one(station, gwreg::kCommState, &out.commstat) == kFailed) return kFailed;
    // Any outcome other than a link failure counts as success, even when every read was malformed
    // and all fields are 0.
    return 1;
}

void UpdateValveRow(platform::DbConnection& conn, int mainid, int station,
                    const ValveReading& reading, const QDateTime& when) {
    platform::DbQuery q(&conn);
    q.setSql(QStringLiteral(
        "update GWCTRL set lastupdate = :lastupdate,rtemp = :rtemp,opening=:opening,"
        "commstat=:commstat,SETRTEMP=:SETRTEMP,GRCTRL=:GRCTRL where parentid=:parentid and "
        "gwsid=:gwsid "));
    q.setParam(QStringLiteral("parentid"), mainid);
    q.setParam(QStringLiteral("gwsid"), station);
    q.setParam(QStringLiteral("lastupdate"), when);
    // Example: register values 253, mode 2 and group 5 store rtemp 25.3 and GRCTRL 205.
    q.setParam(QStringLiteral("rtemp"), reading.rtempValue());
    q.setParam(QStringLiteral("opening"), reading.openingValue());
    q.setParam(QStringLiteral("SETRTEMP"), reading.setrtempValue());
    q.setParam(QStringLiteral("GRCTRL"), reading.grctrlValue());
    q.setParam(QStringLiteral("commstat"), reading.commstatValue());
    // A failure here comes out as an exception; runPass catches it and ends the pass.
    q.exec();
}

int WgwPollvalve(const ValveGatewayConfig& info, int station, platform::DbConnection& conn,
                 ValveGatewayLink& link) {
    ValveReading reading;
    // A link failure leaves the row untouched, so its lastupdate keeps the time of the last good
    // poll.
    if (ReadValve(info, station, link, reading) == gwres::kLinkFailure) return gwres::kLinkFailure;
    // A thread left running when the program ends makes no further database call.
    if (platform::ProcessGone()) platform::AwaitProcessEnd();
    UpdateValveRow(conn, info.mainid, station, reading, QDateTime::currentDateTime());
    return 1;
}

// ---------------------------------------------------------------- ValveGatewayClient

ValveGatewayClient::ValveGatewayClient() = default;

ValveGatewayClient::~ValveGatewayClient() {
    // Execute uses this class's members: it must end before they go.
    terminate();
    waitFor();
}

void ValveGatewayClient::initialize() {
    WorkerThread::initialize();
    // Must run before startService: execute dereferences tcpipClient_ and gwLstQuery_ without
    // checks.
    tcpipClient_ = std::make_unique<ValveGatewayLink>();
    gwLstQuery_ = std::make_unique<platform::DbQuery>(&mainDb_);
    stopQuerygw_.store(0);
}

bool ValveGatewayClient::startService() {
    start();
    return true;
}

bool ValveGatewayClient::stopService() {
    terminate();
    waitFor();
    return true;
}

void ValveGatewayClient::terminatedSet() {
    std::shared_ptr<EventCall> call;
    {
        std::lock_guard g(stateLock_);
        // terminated_ is set before pendingCall_ is read under the same lock: a concurrent
        // fireValveEvent either sees the flag and posts nothing, or has already published its
        // call, which is stopped below.
        terminated_ = true;
        call = pendingCall_;
        // Ends any pause or waitWhilePaused at once.
        wake_.notify_all();
    }
    // Cuts a connect or read under way; the link is not used again.
    if (tcpipClient_) tcpipClient_->abort();
    // Setting stop ends the event wait in fireValveEvent without waiting out kEventWaitMs; a
    // queued call that has not started is then abandoned.
    if (call) {
        std::lock_guard g(call->lock);
        call->stop = true;
        call->changed.notify_all();
    }
}

bool ValveGatewayClient::isTerminated() const {
    std::lock_guard g(stateLock_);
    return terminated_;
}

void ValveGatewayClient::setGzConnection(const platform::DbSettings& settings) {
    mainDb_.setSettings(settings);
}

void ValveGatewayClient::setGOrvaneInfo(const ValveGatewayConfig& info) {
    orvaneInfo_ = info;
}

void ValveGatewayClient::setDoUpGwcGui(TGWCUpEvent event, QObject* context) {
    std::lock_guard g(stateLock_);
    onGwcUpEvent_ = std::move(event);
    // A context without an event is not kept: clearing the event also clears the context.
    eventContext_ = onGwcUpEvent_ ? context : nullptr;
}

void ValveGatewayClient::refreshValveList() {
    std::lock_guard g(stateLock_);
    // The flag ends a pause that passes endOnReload and is cleared by the next getwgwlst.
    reload_ = true;
    wake_.notify_all();
}

void ValveGatewayClient::stopValveUpdates() {
    std::lock_guard g(stateLock_);
    // No notify is needed: the loop checks the flag at the top of each cycle, after the current
    // pass and pause.
    stopQuerygw_.store(1);
}

void ValveGatewayClient::startValveUpdates() {
    std::lock_guard g(stateLock_);
    // A value of 0 is what waitWhilePaused waits for; the notify ends that wait at once.
    stopQuerygw_.store(0);
    wake_.notify_all();
}

QString ValveGatewayClient::lastError() const {
    std::lock_guard g(stateLock_);
    return lastError_;
}

void ValveGatewayClient::setLastError(const QString& text) {
    std::lock_guard g(stateLock_);
    lastError_ = text;
}

bool ValveGatewayClient::pause(int ms, bool endOnReload) {
    std::unique_lock g(stateLock_);
    // A zero or negative ms does not wait at all; the result still reflects termination.
    if (ms > 0)
        wake_.wait_for(g, std::chrono::milliseconds(ms),
                       [&] { return terminated_ || (endOnReload && reload_); });
    // False only on termination; a reload request and a plain time-out both give true.
    return !terminated_;
}

void ValveGatewayClient::waitWhilePaused() {
    std::unique_lock g(stateLock_);
    // idlePaused_ is true only while this wait runs; execute calls it again for as long as updates
    // stay stopped.
    idlePaused_.store(true);
    // Bounded like every wait, though resume and termination end it at once.
    wake_.wait_for(g, std::chrono::seconds(1),
                   [&] { return terminated_ || stopQuerygw_.load() == 0; });
    idlePaused_.store(false);
}

int ValveGatewayClient::getwgwlst(platform::DbQuery& query) {
    {
        std::lock_guard g(stateLock_);
        // Cleared before the query runs, so a refresh requested during the load still triggers
        // another reload.
        reload_ = false;
    }
    // Every pass starts from a fresh handle: a database that went away is reached again.
    mainDb_.releaseThisThread();
    query.setSql(QStringLiteral("select * from GWCTRL where parentid=:parentid"));
    query.setParam(QStringLiteral("PARENTID"), orvaneInfo_.mainid);
    mainDb_.connect();
    query.exec();
    // The row count drives the cycle: 0 means no valves, and execute retries after the retry
    // pause.
    return query.rowCount();
}

void ValveGatewayClient::fireValveEvent() {
    // Handler and context are copied under the lock so the handler runs without stateLock_ held,
    // and a concurrent setDoUpGwcGui does not affect this call.
    TGWCUpEvent handler;
    QObject* context = nullptr;
    auto call = std::make_shared<EventCall>();
    {
        std::lock_guard g(stateLock_);
        // No handler, or a terminated client: nothing is posted and nothing is waited for.
        if (!onGwcUpEvent_ || terminated_) return;
        handler = onGwcUpEvent_;
        context = eventContext_;
        // Only a posted call is published, so terminatedSet can end its wait.
        if (context) pendingCall_ = call;
    }
    if (!context) {
        // Without a context the handler runs here on the client thread and holds up the pass until
        // it returns.
        handler(nullptr);
        return;
    }
    QMetaObject::invokeMethod(
        context,
        [call, handler] {
            {
                std::lock_guard g(call->lock);
                // Checked under call->lock: once the client has marked the call abandoned, a late
                // run skips the handler.
                if (call->abandoned) return;
            }
            handler(nullptr);
            std::lock_guard g(call->lock);
            call->done = true;
            call->changed.notify_all();
        },
        Qt::QueuedConnection);
    {
        std::unique_lock g(call->lock);
        // Waits up to kEventWaitMs (10000 ms) for done, or for stop from terminatedSet.
        call->changed.wait_for(g, std::chrono::milliseconds(kEventWaitMs),
                               [&] { return call->done || call->stop; });
        // A handler that has started but not finished is marked abandoned yet still runs to its
        // end; only calls not yet started are skipped.
        call->abandoned = !call->done;
    }
    std::lock_guard g(stateLock_);
    pendingCall_.reset();
}

void ValveGatewayClient::runPass(const std::vector<int>& stations) {
    // thlock_ is held across every valve's reads, database writes and event waits of the pass.
    std::lock_guard pass(thlock_);
    const auto started = std::chrono::steady_clock::now();
    for (const int station : stations) {
        // Termination between valves ends the pass without counting it.
        if (isTerminated()) return;
        int r = 0;
        try {
            // The same link serves every valve; a read time-out closes it, and execute reconnects
            // before the next pass.
            r = WgwPollvalve(orvaneInfo_, station, mainDb_, *tcpipClient_);
        } catch (const std::exception& e) {
            // The database failed: the pass ends and the next one opens a fresh handle.
            metrics->countDbError(e.what());
            setLastError(QString::fromUtf8(e.what()));
            mainDb_.releaseThisThread();
            return;
        }
        // A link failure ends the pass at the failing valve; the valves after it wait for the next
        // pass.
        if (r == gwres::kLinkFailure) {
            metrics->deviceTimeouts.inc();
            setLastError(QStringLiteral("阀门:%1通讯失败").arg(station));
            return;
        }
        fireValveEvent();
        // kValveGapMs (1000 ms) follows every valve, the last one included; termination returns at
        // once.
        if (!pause(kValveGapMs)) return;
    }
    // Reached only when every station was polled, so passes_ counts complete passes and pollPass
    // their durations.
    metrics->pollPass.observe(std::chrono::steady_clock::now() - started);
    passes_.fetch_add(1);
}

void ValveGatewayClient::execute() {
    // The thread's database handle is opened and closed on this thread.
    struct HandleRelease {
        platform::DbConnection& conn;
        // Runs on every exit from execute, an exception included.
        ~HandleRelease() {
            if (platform::ProcessGone()) platform::AwaitProcessEnd();
            conn.releaseThisThread();
        }
    } release{mainDb_};
    const ValveGatewayConfig& info = orvaneInfo_;
    platform::DbQuery& list = *gwLstQuery_;
    try {
        // A failure of this first load is only recorded: the loop loads the list again before
        // every pass.
        getwgwlst(list);
    } catch (const std::exception& e) {
        setLastError(QString::fromUtf8(e.what()));
    }
    while (!isTerminated()) {
        // While updates are stopped the loop neither connects nor reads the list; each
        // waitWhilePaused lasts at most 1 s before the flags are checked again.
        if (stopQuerygw_.load() == 1) {
            waitWhilePaused();
            continue;
        }
        if (!tcpipClient_->connected()) {
            // Drops a connection that is half open before the new connect.
            tcpipClient_->disconnect();
            // Example: Slavetmo 0 gives a 1000 ms connect time-out.
            tcpipClient_->setConnectTimeout(ValveGatewayCommTimeout(info));
            QString error;
            if (!tcpipClient_->connect(info.gatewayHost, info.gatewayPort, &error)) {
                setLastError(error);
                // This pause ignores reload requests; only termination ends it early.
                pause(ValveGatewayRetryInterval(info));
                continue;
            }
        }
        int rows = 0;
        try {
            rows = getwgwlst(list);
        } catch (const std::exception& e) {
            metrics->countDbError(e.what());
            setLastError(QString::fromUtf8(e.what()));
            mainDb_.releaseThisThread();
            pause(ValveGatewayRetryInterval(info));
            continue;
        }
        if (rows == 0) {
            // An empty list is retried after the retry interval, or at once when refreshValveList
            // is called.
            pause(ValveGatewayRetryInterval(info), true);
            continue;
        }
        std::vector<int> stations;
        stations.reserve(size_t(rows));
        for (int i = 0; i < rows; ++i)
            stations.push_back(list.value(i, QStringLiteral("GWSID")).toInt());
        runPass(stations);
        // The list is reloaded after this pause; a refresh request ends it early.
        pause(info.pollIntervalMs, true);
    }
}
