#pragma once
// The multi-master Modbus gateway module: three servers (devices, Modbus TCP masters,
// RTU-over-TCP masters) sharing one poll list and answer cache, and the registries.

#include <array>
#include <chrono>
#include <memory>

#include "gateways/modbus/deviceregistry.h"
#include "gateways/modbus/masterauthregistry.h"
#include "gateways/modbus/modbusgatewayconfig.h"
#include "gateways/modbus/pollcache.h"
#include "gateways/modbus/masterserver.h"
#include "gateways/modbus/deviceserver.h"
#include "modules/modulebase.h"
#include "platform/db/dbconnection.h"

// Everything the servers' connection threads use, owned together: a thread that outlives a
// stop keeps it alive until it has ended. Members go in reverse order: the servers first.
struct ModbusGatewayRuntime {
    std::unique_ptr<PollCache> pollCache = std::make_unique<PollCache>();
    std::unique_ptr<DeviceRegistry> deviceRegistry = std::make_unique<DeviceRegistry>();
    std::unique_ptr<WaitingDeviceRegistry> waitingDeviceRegistry =
        std::make_unique<WaitingDeviceRegistry>();
    std::unique_ptr<MasterRegistry> masterRegistry = std::make_unique<MasterRegistry>();
    std::unique_ptr<MasterAuthRegistry> masterAuthRegistry = std::make_unique<MasterAuthRegistry>();
    std::unique_ptr<DeviceServer> slave = std::make_unique<DeviceServer>();
    std::unique_ptr<ModbusTcpMasterServer> master = std::make_unique<ModbusTcpMasterServer>();
    std::unique_ptr<ModbusRtuMasterServer> masterRtu = std::make_unique<ModbusRtuMasterServer>();
};

class ModbusGatewayModule : public ModuleBase {
    Q_OBJECT
  public:
    explicit ModbusGatewayModule(ModuleBinding* owner = nullptr);
    ~ModbusGatewayModule() override;

    bool applyConfig(const QStringList& lines) override;
    DialogResult editConfiguration(QStringList& cfg, ConfigEdit kind) override;
    bool setDataService(CacheDbService* svc) override;
    bool showManagementForm(ModuleRegistryBase* dist, QStringList& cfg) override;
    QString cyclicText() override;
    QString realtimeText() override;
    QString getModuleName() override;
    TModuleWorkState getModuleWorkState() override { return MwsOk; }
    int getGuiSortId() override { return 0; }
    QString finishStop(std::chrono::steady_clock::time_point deadline) override;

    const ModbusGatewayConfig& orvaneInfo() const { return config_; }
    platform::DbConnection& moduleConnection() { return mainDb_; }
    DeviceServer& slaveServer() { return *runtime_->slave; }
    ModbusTcpMasterServer& masterServer() { return *runtime_->master; }
    ModbusRtuMasterServer& masterServerRtu() { return *runtime_->masterRtu; }
    PollCache& querySlaveService() { return *runtime_->pollCache; }
    // The registry writer of the running servers (null before the first start).
    std::shared_ptr<RegistryRowWriter> registryWriter() const { return regWriter_; }
    WaitingDeviceRegistry& waitingDevices() { return *runtime_->waitingDeviceRegistry; }

  protected:
    void startRuntime() override;
    void abortStart() override;
    // Reads nobody asks for leave even while no device polls and no master learns.
    void onTimerTick() override;

  private:
    std::array<TcpServerBase*, 3> servers() const;
    // Stops the registry writer, waiting until the deadline at most; what it could not
    // write (or end) as text, empty when everything was written.
    QString stopRegistryWriter(std::chrono::steady_clock::time_point deadline);
    ModbusGatewayConfig config_;
    platform::DbConnection mainDb_;
    std::shared_ptr<ModbusGatewayRuntime> runtime_ = std::make_shared<ModbusGatewayRuntime>();
    // Writes the registries' rows (the pools share it); stopped after the servers.
    std::shared_ptr<RegistryRowWriter> regWriter_;
};

// Fills the module-type table with this type.
void RegisterOrvaneModuleType();
