#pragma once
// The valve group control module: one poll thread that keeps table GWCTRL current from a
// valve gateway, and what its windows need from it.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include <QObject>

#include "gateways/valve/valvegatewayconfig.h"
#include "gateways/valve/valvegatewayclient.h"
#include "modules/modulebase.h"
#include "platform/db/dbconnection.h"

class ValveControlModule : public ModuleBase {
    Q_OBJECT
  public:
    explicit ValveControlModule(ModuleBinding* owner = nullptr);
    ~ValveControlModule() override;

    bool applyConfig(const QStringList& lines) override;
    DialogResult editConfiguration(QStringList& cfg, ConfigEdit kind) override;
    bool setDataService(CacheDbService* svc) override;
    bool showManagementForm(ModuleRegistryBase* dist, QStringList& cfg) override;
    bool onDeleted() override;
    QString cyclicText() override;
    QString realtimeText() override;
    QString getModuleName() override;
    int getGuiSortId() override { return 0; }
    TModuleWorkState getModuleWorkState() override { return MwsOk; }
    QString finishStop(std::chrono::steady_clock::time_point deadline) override;

    const ValveGatewayConfig& gwCtrlInfo() const { return gwCtrlInfo_; }
    platform::DbConnection& moduleConnection() { return mainDb_; }
    // The data service it was given; not owned.
    CacheDbService* dbService() const { return cacheDbService_; }

    // ---- for the windows; GUI thread ----
    // The running poll client, null while the service is stopped.
    ValveGatewayClient* gwCtrlCli() const { return gwCtrlCli_.get(); }
    // The per-valve event of the poll client (the management window's list refresh): runs
    // on the GUI thread after each polled valve, for this and every later start.
    void setValveEvent(TGWCUpEvent event);
    // Pauses the poll around the valve dialogs; pauses nest, the last resume lets it run.
    void pausePoll();
    void resumePoll();
    // The poll reloads its valve list before its next pass.
    void requestValveListReload();
    // The management window, created by the windows on first use and owned from then on.
    QObject* managementWindow() const { return gmangwctrlw_.get(); }
    void setManagementWindow(std::unique_ptr<QObject> window) { gmangwctrlw_ = std::move(window); }

  protected:
    // One poll thread at a time: a second start replaces the first client.
    void startRuntime() override;
    void abortStart() override;
    void releaseRuntime() override { releaseClient(); }

  private:
    // Detaches the poll thread and asks it to end (GUI thread; does not wait).
    void releaseClient();
    // Waits for a released poll thread until the deadline: what did not end, or empty.
    QString waitReleasedClient(std::chrono::steady_clock::time_point deadline);

    ValveGatewayConfig gwCtrlInfo_;
    platform::DbConnection mainDb_;
    CacheDbService* cacheDbService_ = nullptr;
    // Shared with its own thread (the lifetime anchor): a thread still inside a database call
    // when the stop gives up keeps its object until it ends.
    std::shared_ptr<ValveGatewayClient> gwCtrlCli_;
    std::shared_ptr<ValveGatewayClient> releasedCli_;  // between the two steps of a stop
    std::unique_ptr<QObject> gmangwctrlw_;
    TGWCUpEvent valveEvent_;
    int pauseCount_ = 0;
};

// Pauses a module's poll for its lifetime (the valve dialogs); a null module does nothing.
class ValvePollPause {
  public:
    explicit ValvePollPause(ValveControlModule* module) : module_(module) {
        if (module_) module_->pausePoll();
    }
    ~ValvePollPause() {
        if (module_) module_->resumePoll();
    }
    ValvePollPause(const ValvePollPause&) = delete;
    ValvePollPause& operator=(const ValvePollPause&) = delete;

  private:
    ValveControlModule* module_;
};

// Fills the module-type table with this type.
void RegisterGWCtrlModuleType();
