#pragma once
// The poll thread of a valve group control module: it walks the module's valves in table
// GWCTRL, reads each valve's values from the valve gateway and writes them into its row.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "common/modulemetrics.h"
#include "gateways/valve/valvegatewaylink.h"
#include "gateways/valve/valvegatewayconfig.h"
#include "link/workerthread.h"
#include "platform/db/dbconnection.h"
#include "platform/db/dbquery.h"

// One valve as a poll reads it: raw register values, 0 where a read failed.
struct ValveReading {
    uint16_t mode = 0;      // register 601
    uint16_t group = 0;     // register 610
    uint16_t rtemp = 0;     // register 3, tenths
    uint16_t opening = 0;   // register 30, tenths
    uint16_t setrtemp = 0;  // register 209, tenths
    uint16_t commstat = 0;  // register 201

    // The values stored: registers as unsigned tenths, GRCTRL = mode x 100 + group.
    double rtempValue() const { return rtemp / 10.0; }
    double openingValue() const { return opening / 10.0; }
    double setrtempValue() const { return setrtemp / 10.0; }
    int grctrlValue() const { return mode * 100 + group; }
    int commstatValue() const { return commstat; }
};

// The seven reads of one valve in their order; LinkFailure stops at once, any other failed
// read leaves its values 0. 1 or LinkFailure.
int ReadValve(const ValveGatewayConfig& info, int station, ValveGatewayLink& link,
              ValveReading& out);
// Writes a reading into the valve's row of the module. Throws platform::DbError.
void UpdateValveRow(platform::DbConnection& conn, int mainid, int station,
                    const ValveReading& reading, const QDateTime& when);
// Reads station and, unless the link failed, updates its row: 1 or LinkFailure.
// Throws platform::DbError.
int WgwPollvalve(const ValveGatewayConfig& info, int station, platform::DbConnection& conn,
                 ValveGatewayLink& link);

// The per-valve event: raised after each polled valve with a null sender.
using TGWCUpEvent = std::function<void(void* sender)>;

class ValveGatewayClient : public WorkerThread {
  public:
    // Pause between two valves of a pass.
    static constexpr int kValveGapMs = 1000;
    // Longest wait for the per-valve event to run on its thread.
    static constexpr int kEventWaitMs = 10000;

    ValveGatewayClient();
    ~ValveGatewayClient() override;

    void initialize() override;
    // Starts the thread: true.
    bool startService() override;
    // Ends the thread: the exchange under way is cut, pauses end at once. True.
    bool stopService() override;
    void synDoOnCycleEvent() override {}

    // Before startService: the database the client opens its own handle to, and its copy
    // of the module configuration.
    void setGzConnection(const platform::DbSettings& settings);
    void setGOrvaneInfo(const ValveGatewayConfig& info);
    const ValveGatewayConfig& config() const { return orvaneInfo_; }

    // The per-valve event (DoUpGWCGui); any thread. With a context object the event runs
    // on that object's thread (the GUI thread) while the client waits; the context must
    // outlive the client. Without one it runs on the client thread. Null clears it.
    void setDoUpGwcGui(TGWCUpEvent event, QObject* context);

    // Reloads the valve list on the calling (client) thread over a fresh database handle:
    // the row count. Throws platform::DbError.
    int getwgwlst(platform::DbQuery& query);
    // Any thread: the list is reloaded before the next pass, which starts without waiting
    // out a pause between passes. A pass under way keeps its list.
    void refreshValveList();
    // Any thread: pauses polling from the next pass on; a pass under way completes.
    void stopValveUpdates();
    // Any thread: lets polling run again.
    void startValveUpdates();
    int stopQuerygw() const { return stopQuerygw_.load(); }

    // What the thread is doing, for displays and tests.
    uint64_t passes() const { return passes_.load(); }  // passes that polled every valve
    // The module's figures; set before the thread starts, never null.
    std::shared_ptr<metrics::ModuleMetrics> metrics = std::make_shared<metrics::ModuleMetrics>();
    bool idlePaused() const { return idlePaused_.load(); }
    QString lastError() const;

  protected:
    void execute() override;
    void terminatedSet() override;

  private:
    struct EventCall;

    // Waits ms, or until termination (false) or, with reload set, a reload request.
    bool pause(int ms, bool endOnReload = false);
    void waitWhilePaused();
    void runPass(const std::vector<int>& stations);
    void fireValveEvent();
    void setLastError(const QString& text);
    bool isTerminated() const;

    ValveGatewayConfig orvaneInfo_;  // set before the thread starts, read-only afterwards
    std::unique_ptr<ValveGatewayLink> tcpipClient_;
    platform::DbConnection mainDb_;
    std::unique_ptr<platform::DbQuery> gwLstQuery_;
    std::mutex thlock_;  // held for a whole pass

    std::atomic<int> stopQuerygw_{0};
    std::atomic<uint64_t> passes_{0};
    std::atomic<bool> idlePaused_{false};

    mutable std::mutex stateLock_;  // guards: the fields below
    std::condition_variable wake_;  // termination, resume, reload
    bool terminated_ = false;
    bool reload_ = false;
    QString lastError_;
    TGWCUpEvent onGwcUpEvent_;
    QObject* eventContext_ = nullptr;
    std::shared_ptr<EventCall> pendingCall_;
};
