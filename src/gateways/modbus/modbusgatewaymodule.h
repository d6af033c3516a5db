#pragma once
// The multi-master Modbus gateway module: three servers (devices, Modbus TCP masters,
// RTU-over-TCP masters) sharing one poll list and answer cache, and the registries.

#include <array>
#include <chrono>
#include <memory>

#include <QTimer>

#include "gateways/modbus/icmdevpool.h"
#include "gateways/modbus/mauthpool.h"
#include "gateways/modbus/orvaneinfo.h"
#include "gateways/modbus/queryslaveclass.h"
#include "gateways/modbus/svr_mastercv2.h"
#include "gateways/modbus/svr_slavec.h"
#include "modules/modulebase.h"
#include "platform/db/dbconnection.h"

enum TNetworkmode { nwm_none, nwm_client, nwm_server, nwm_udp };

// Everything the servers' connection threads use, owned together: a thread that outlives a
// stop keeps it alive until it has ended. Members go in reverse order: the servers first.
struct ModbusGatewayRuntime {
    std::unique_ptr<TQuerySlaveService> QSS = std::make_unique<TQuerySlaveService>();
    std::unique_ptr<TICMDevPool> REGEDDevPool = std::make_unique<TICMDevPool>();
    std::unique_ptr<TICMUnDevPool> UnREGEDDevPool = std::make_unique<TICMUnDevPool>();
    std::unique_ptr<TMasterDevPool> MasterDevPool = std::make_unique<TMasterDevPool>();
    std::unique_ptr<TMAuthPool> MAuthPool = std::make_unique<TMAuthPool>();
    std::unique_ptr<TServer_Slave> Slave = std::make_unique<TServer_Slave>();
    std::unique_ptr<TServer_Master> Master = std::make_unique<TServer_Master>();
    std::unique_ptr<TServer_Master_RTU> MasterRTU = std::make_unique<TServer_Master_RTU>();
};

class ModbusGatewayModule : public ModuleBase {
    Q_OBJECT
  public:
    explicit ModbusGatewayModule(ModuleBinding* owner = nullptr);
    ~ModbusGatewayModule() override;

    bool applyConfig(const QStringList& lines) override;
    DialogResult editConfiguration(QStringList& cfg, ConfigEdit kind) override;
    bool setDataService(TCashDbserivce* svc) override;
    bool showManagementForm(ModuleRegistryBase* dist, QStringList& cfg) override;
    QString cyclicText() override;
    QString realtimeText() override;
    QString GetModuleName() override;
    TModuleWorkState GetModuleWorkState() override { return mws_ok; }
    int GetGUISortID() override { return 0; }
    bool StartObjService() override;
    bool StopObjService() override { return StopInSteps(); }
    bool BeginStopService() override;
    QString FinishStopService(std::chrono::steady_clock::time_point deadline) override;

    const TOrvane_Info& OrvaneInfo() const { return GOrvane_Info; }
    platform::DbConnection& ModuleConnection() { return GZConnection; }
    TServer_Slave& SlaveServer() { return *GRuntime->Slave; }
    TServer_Master& MasterServer() { return *GRuntime->Master; }
    TServer_Master_RTU& MasterServerRTU() { return *GRuntime->MasterRTU; }
    TQuerySlaveService& QuerySlaveService() { return *GRuntime->QSS; }
    // The registry writer of the running servers (null before the first start).
    std::shared_ptr<TRegistryWriter> RegistryWriter() const { return GRegWriter; }
    TICMUnDevPool& WaitingDevices() { return *GRuntime->UnREGEDDevPool; }
    const QString& ServiceStateText() const { return GServicestatestr; }

    TNetworkmode Networkmode = nwm_none;

  private:
    void startServers();
    std::array<TcpServerBase*, 3> servers() const;
    // Stops the registry writer, waiting until the deadline at most; what it could not
    // write (or end) as text, empty when everything was written.
    QString stopRegistryWriter(std::chrono::steady_clock::time_point deadline);
    void OnUpguiTimer();

    QString GServicestatestr;
    TOrvane_Info GOrvane_Info;
    platform::DbConnection GZConnection;
    std::shared_ptr<ModbusGatewayRuntime> GRuntime = std::make_shared<ModbusGatewayRuntime>();
    // Writes the registries' rows (the pools share it); stopped after the servers.
    std::shared_ptr<TRegistryWriter> GRegWriter;
    QTimer GTimer;
};

// Fills the module-type table with this type.
void RegisterOrvaneModuleType();
