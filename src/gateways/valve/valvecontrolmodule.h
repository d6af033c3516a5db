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
    QString GetModuleName() override;
    int GetGUISortID() override { return 0; }
    TModuleWorkState GetModuleWorkState() override { return mws_ok; }
    QString finishStop(std::chrono::steady_clock::time_point deadline) override;

    const ValveGatewayConfig& GWCtrlInfo() const { return GGWCtrl_Info; }
    platform::DbConnection& ModuleConnection() { return GZConnection; }
    // The data service it was given; not owned.
    CacheDbService* DbService() const { return GCacheDbService; }

    // ---- for the windows; GUI thread ----
    // The running poll client, null while the service is stopped.
    ValveGatewayClient* GWCtrlCli() const { return GGWCtrlCli.get(); }
    // The per-valve event of the poll client (the management window's list refresh): runs
    // on the GUI thread after each polled valve, for this and every later start.
    void SetValveEvent(TGWCUpEvent event);
    // Pauses the poll around the valve dialogs; pauses nest, the last resume lets it run.
    void PausePoll();
    void ResumePoll();
    // The poll reloads its valve list before its next pass.
    void RequestValveListReload();
    // The management window, created by the windows on first use and owned from then on.
    QObject* ManagementWindow() const { return Gmangwctrlw.get(); }
    void SetManagementWindow(std::unique_ptr<QObject> window) { Gmangwctrlw = std::move(window); }

  protected:
    // One poll thread at a time: a second start replaces the first client.
    void startRuntime() override;
    void abortStart() override;
    void releaseRuntime() override { ReleaseClient(); }

  private:
    // Detaches the poll thread and asks it to end (GUI thread; does not wait).
    void ReleaseClient();
    // Waits for a released poll thread until the deadline: what did not end, or empty.
    QString WaitReleasedClient(std::chrono::steady_clock::time_point deadline);

    ValveGatewayConfig GGWCtrl_Info;
    platform::DbConnection GZConnection;
    CacheDbService* GCacheDbService = nullptr;
    // Shared with its own thread (the lifetime anchor): a thread still inside a database call
    // when the stop gives up keeps its object until it ends.
    std::shared_ptr<ValveGatewayClient> GGWCtrlCli;
    std::shared_ptr<ValveGatewayClient> FReleasedCli;  // between the two steps of a stop
    std::unique_ptr<QObject> Gmangwctrlw;
    TGWCUpEvent FValveEvent;
    int FPauseCount = 0;
};

// Pauses a module's poll for its lifetime (the valve dialogs); a null module does nothing.
class ValvePollPause {
  public:
    explicit ValvePollPause(ValveControlModule* module) : module_(module) {
        if (module_) module_->PausePoll();
    }
    ~ValvePollPause() {
        if (module_) module_->ResumePoll();
    }
    ValvePollPause(const ValvePollPause&) = delete;
    ValvePollPause& operator=(const ValvePollPause&) = delete;

  private:
    ValveControlModule* module_;
};

// Fills the module-type table with this type.
void RegisterGWCtrlModuleType();
