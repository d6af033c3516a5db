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
    std::condition_variable changed;
    bool done = false;
    bool stop = false;
    bool abandoned = false;
};

int ReadValve(const ValveGatewayConfig& info, int station, ValveGatewayLink& link,
              ValveReading& out) {
    out = ValveReading{};
    std::vector<int16_t> w;
    const int r = wgw_readregs(info, station, gwreg::ParamBlock, 16, link, w);
    if (r == gwres::LinkFailure) return r;
    if (r > 0) {
        out.mode = uint16_t(w[1]);
        out.group = uint16_t(w[10]);
    }
    const auto one = [&](int unit, int reg, uint16_t* field) {
        std::vector<int16_t> v;
        const int res = wgw_readregs(info, unit, reg, 1, link, v);
        if (res > 0 && field) *field = uint16_t(v[0]);
        return res;
    };
    constexpr int kFailed = gwres::LinkFailure;
    if (one(station, gwreg::ReturnTemp, &out.rtemp) == kFailed) return kFailed;
    if (one(station, gwreg::Opening, &out.opening) == kFailed) return kFailed;
    if (one(station, gwreg::TargetTemp, &out.setrtemp) == kFailed) return kFailed;
    if (one(station, gwreg::Unused204, nullptr) == kFailed) return kFailed;
    // The group's register of the gateway; its value is not used.
    if (one(gwreg::GatewayUnit, uint16_t(gwreg::GroupBase + out.group), nullptr) == kFailed)
        return kFailed;
    if (one(station, gwreg::CommState, &out.commstat) == kFailed) return kFailed;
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
    q.setParam(QStringLiteral("rtemp"), reading.RTEMP());
    q.setParam(QStringLiteral("opening"), reading.OPENING());
    q.setParam(QStringLiteral("SETRTEMP"), reading.SETRTEMP());
    q.setParam(QStringLiteral("GRCTRL"), reading.GRCTRL());
    q.setParam(QStringLiteral("commstat"), reading.COMMSTAT());
    q.exec();
}

int wgw_pollvalve(const ValveGatewayConfig& info, int station, platform::DbConnection& conn,
                  ValveGatewayLink& link) {
    ValveReading reading;
    if (ReadValve(info, station, link, reading) == gwres::LinkFailure) return gwres::LinkFailure;
    // A thread left running when the program ends makes no further database call.
    if (platform::ProcessGone()) platform::AwaitProcessEnd();
    UpdateValveRow(conn, info.Mainid, station, reading, QDateTime::currentDateTime());
    return 1;
}

// ---------------------------------------------------------------- ValveGatewayClient

ValveGatewayClient::ValveGatewayClient() = default;

ValveGatewayClient::~ValveGatewayClient() {
    // Execute uses this class's members: it must end before they go.
    Terminate();
    WaitFor();
}

void ValveGatewayClient::initself() {
    WorkerThread::initself();
    GTCPIPClient = std::make_unique<ValveGatewayLink>();
    GGWLstQuery = std::make_unique<platform::DbQuery>(&FGZConnection);
    FStopQuerygw.store(0);
}

bool ValveGatewayClient::StartService() {
    Start();
    return true;
}

bool ValveGatewayClient::StopService() {
    Terminate();
    WaitFor();
    return true;
}

void ValveGatewayClient::TerminatedSet() {
    std::shared_ptr<EventCall> call;
    {
        std::lock_guard g(FStateLock);
        FTerminated = true;
        call = FPendingCall;
        FWake.notify_all();
    }
    // Cuts a connect or read under way; the link is not used again.
    if (GTCPIPClient) GTCPIPClient->Abort();
    if (call) {
        std::lock_guard g(call->lock);
        call->stop = true;
        call->changed.notify_all();
    }
}

bool ValveGatewayClient::IsTerminated() const {
    std::lock_guard g(FStateLock);
    return FTerminated;
}

void ValveGatewayClient::SetGZConnection(const platform::DbSettings& settings) {
    FGZConnection.setSettings(settings);
}

void ValveGatewayClient::SetGOrvane_Info(const ValveGatewayConfig& info) {
    FGOrvane_Info = info;
}

void ValveGatewayClient::SetDoUpGWCGui(TGWCUpEvent event, QObject* context) {
    std::lock_guard g(FStateLock);
    FOnGWCUpEvent = std::move(event);
    FEventContext = FOnGWCUpEvent ? context : nullptr;
}

void ValveGatewayClient::RefreshValveList() {
    std::lock_guard g(FStateLock);
    FReload = true;
    FWake.notify_all();
}

void ValveGatewayClient::StopValveUpdates() {
    std::lock_guard g(FStateLock);
    FStopQuerygw.store(1);
}

void ValveGatewayClient::StartValveUpdates() {
    std::lock_guard g(FStateLock);
    FStopQuerygw.store(0);
    FWake.notify_all();
}

QString ValveGatewayClient::LastError() const {
    std::lock_guard g(FStateLock);
    return FLastError;
}

void ValveGatewayClient::SetLastError(const QString& text) {
    std::lock_guard g(FStateLock);
    FLastError = text;
}

bool ValveGatewayClient::Pause(int ms, bool endOnReload) {
    std::unique_lock g(FStateLock);
    if (ms > 0)
        FWake.wait_for(g, std::chrono::milliseconds(ms),
                       [&] { return FTerminated || (endOnReload && FReload); });
    return !FTerminated;
}

void ValveGatewayClient::WaitWhilePaused() {
    std::unique_lock g(FStateLock);
    FIdlePaused.store(true);
    // Bounded like every wait, though resume and termination end it at once.
    FWake.wait_for(g, std::chrono::seconds(1),
                   [&] { return FTerminated || FStopQuerygw.load() == 0; });
    FIdlePaused.store(false);
}

int ValveGatewayClient::getwgwlst(platform::DbQuery& query) {
    {
        std::lock_guard g(FStateLock);
        FReload = false;
    }
    // Every pass starts from a fresh handle: a database that went away is reached again.
    FGZConnection.releaseThisThread();
    query.setSql(QStringLiteral("select * from GWCTRL where parentid=:parentid"));
    query.setParam(QStringLiteral("PARENTID"), FGOrvane_Info.Mainid);
    FGZConnection.connect();
    query.exec();
    return query.rowCount();
}

void ValveGatewayClient::FireValveEvent() {
    TGWCUpEvent handler;
    QObject* context = nullptr;
    auto call = std::make_shared<EventCall>();
    {
        std::lock_guard g(FStateLock);
        if (!FOnGWCUpEvent || FTerminated) return;
        handler = FOnGWCUpEvent;
        context = FEventContext;
        if (context) FPendingCall = call;
    }
    if (!context) {
        handler(nullptr);
        return;
    }
    QMetaObject::invokeMethod(
        context,
        [call, handler] {
            {
                std::lock_guard g(call->lock);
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
        call->changed.wait_for(g, std::chrono::milliseconds(kEventWaitMs),
                               [&] { return call->done || call->stop; });
        call->abandoned = !call->done;
    }
    std::lock_guard g(FStateLock);
    FPendingCall.reset();
}

void ValveGatewayClient::RunPass(const std::vector<int>& stations) {
    std::lock_guard pass(GThlock);
    const auto started = std::chrono::steady_clock::now();
    for (const int station : stations) {
        if (IsTerminated()) return;
        int r = 0;
        try {
            r = wgw_pollvalve(FGOrvane_Info, station, FGZConnection, *GTCPIPClient);
        } catch (const std::exception& e) {
            // The database failed: the pass ends and the next one opens a fresh handle.
            Metrics->countDbError(e.what());
            SetLastError(QString::fromUtf8(e.what()));
            FGZConnection.releaseThisThread();
            return;
        }
        if (r == gwres::LinkFailure) {
            Metrics->deviceTimeouts.inc();
            SetLastError(QStringLiteral("阀门:%1通讯失败").arg(station));
            return;
        }
        FireValveEvent();
        if (!Pause(kValveGapMs)) return;
    }
    Metrics->pollPass.observe(std::chrono::steady_clock::now() - started);
    FPasses.fetch_add(1);
}

void ValveGatewayClient::Execute() {
    // The thread's database handle is opened and closed on this thread.
    struct HandleRelease {
        platform::DbConnection& conn;
        ~HandleRelease() {
            if (platform::ProcessGone()) platform::AwaitProcessEnd();
            conn.releaseThisThread();
        }
    } release{FGZConnection};
    const ValveGatewayConfig& info = FGOrvane_Info;
    platform::DbQuery& list = *GGWLstQuery;
    try {
        getwgwlst(list);
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
    }
    while (!IsTerminated()) {
        if (FStopQuerygw.load() == 1) {
            WaitWhilePaused();
            continue;
        }
        if (!GTCPIPClient->Connected()) {
            GTCPIPClient->Disconnect();
            GTCPIPClient->SetConnectTimeout(ValveGatewayCommTimeout(info));
            QString error;
            if (!GTCPIPClient->Connect(info.GatewayHost, info.GatewayPort, &error)) {
                SetLastError(error);
                Pause(ValveGatewayRetryInterval(info));
                continue;
            }
        }
        int rows = 0;
        try {
            rows = getwgwlst(list);
        } catch (const std::exception& e) {
            Metrics->countDbError(e.what());
            SetLastError(QString::fromUtf8(e.what()));
            FGZConnection.releaseThisThread();
            Pause(ValveGatewayRetryInterval(info));
            continue;
        }
        if (rows == 0) {
            Pause(ValveGatewayRetryInterval(info), true);
            continue;
        }
        std::vector<int> stations;
        stations.reserve(size_t(rows));
        for (int i = 0; i < rows; ++i)
            stations.push_back(list.value(i, QStringLiteral("GWSID")).toInt());
        RunPass(stations);
        Pause(info.PollIntervalMs, true);
    }
}
