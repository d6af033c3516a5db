#pragma once
// The multi-master Modbus gateway module: three servers (devices, Modbus TCP masters,
// RTU-over-TCP masters) sharing one poll list and answer cache, and the registries.

#include <array>
#include <memory>

#include <QTimer>

#include "gateways/modbus/icmdevpool.h"
#include "gateways/modbus/mauthpool.h"
#include "gateways/modbus/orvaneinfo.h"
#include "gateways/modbus/queryslaveclass.h"
#include "gateways/modbus/svr_mastercv2.h"
#include "gateways/modbus/svr_slavec.h"
#include "modules/basemoduleobjc.h"
#include "platform/db/dbconnection.h"

enum TNetworkmode { nwm_none, nwm_client, nwm_server, nwm_udp };

class TModule_orvane : public TBaseModulesObjClass {
    Q_OBJECT
  public:
    explicit TModule_orvane(TBaseModulesBindClass* owner = nullptr);
    ~TModule_orvane() override;

    int ConfigModuleObject(void* sender, int act, void* withdata, int& withdatasize) override;
    QString GetModuleName() override;
    TModuleWorkState GetModuleWorkState() override { return mws_ok; }
    int GetGUISortID() override { return 0; }
    bool StartObjService() override;
    bool StopObjService() override;

    const TOrvane_Info& OrvaneInfo() const { return GOrvane_Info; }
    platform::DbConnection& ModuleConnection() { return GZConnection; }
    TServer_Slave& SlaveServer() { return *GServer_Slave; }
    TServer_Master& MasterServer() { return *GServer_Master; }
    TServer_Master_RTU& MasterServerRTU() { return *GServer_Master_RTU; }
    TQuerySlaveService& QuerySlaveService() { return *GQSS; }
    // The registry writer of the running servers (null before the first start).
    std::shared_ptr<TRegistryWriter> RegistryWriter() const { return GRegWriter; }
    TICMUnDevPool& WaitingDevices() { return *UnREGEDDevPool; }
    const QString& ServiceStateText() const { return GServicestatestr; }

    TNetworkmode Networkmode = nwm_none;

  protected:
    int ApplyModuleCfg(const QStringList& lines) override;
    QString RealtimeTextNow() override;
    QString CyclicTextNow() override;

  private:
    void startServers();
    void stopRegistryWriter();
    void OnUpguiTimer();

    QString GServicestatestr;
    TOrvane_Info GOrvane_Info;
    platform::DbConnection GZConnection;
    std::unique_ptr<TQuerySlaveService> GQSS;
    std::unique_ptr<TICMDevPool> REGEDDevPool;
    std::unique_ptr<TICMUnDevPool> UnREGEDDevPool;
    std::unique_ptr<TMasterDevPool> MasterDevPool;
    std::unique_ptr<TMAuthPool> GMAuthPool;
    std::unique_ptr<TServer_Slave> GServer_Slave;
    std::unique_ptr<TServer_Master> GServer_Master;
    std::unique_ptr<TServer_Master_RTU> GServer_Master_RTU;
    // Writes the registries' rows; stopped before the pools are emptied or freed.
    std::shared_ptr<TRegistryWriter> GRegWriter;
    QTimer GTimer;
};

// Fills the module-type table with this type.
void RegisterOrvaneModuleType();
