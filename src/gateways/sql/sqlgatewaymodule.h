#pragma once
// The SQL gateway module: one listening server for field devices, the device lock pool,
// and the approval of waiting devices.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include <QDateTime>

#include "gateways/sql/sqlgatewayconfig.h"
#include "gateways/sql/sqlgatewayserver.h"
#include "gateways/sql/uidlockpool.h"
#include "modules/modulebase.h"
#include "platform/db/dbconnection.h"

// What the server's connection threads use, owned together: a thread that outlives a stop
// keeps it alive until it has ended.
struct SqlGatewayRuntime {
    std::unique_ptr<UidLockPool> lockPool = std::make_unique<UidLockPool>();
    std::unique_ptr<SqlGatewayServer> server = std::make_unique<SqlGatewayServer>();
    ~SqlGatewayRuntime() {
        server.reset();  // first: its connection threads use the pool
        lockPool->freeUlList();
    }
};

class SqlGatewayModule : public ModuleBase {
    Q_OBJECT
  public:
    explicit SqlGatewayModule(ModuleBinding* owner = nullptr);
    ~SqlGatewayModule() override;

    bool applyConfig(const QStringList& lines) override;
    DialogResult editConfiguration(QStringList& cfg, ConfigEdit kind) override;
    bool setDataService(CacheDbService* svc) override;
    bool showManagementForm(ModuleRegistryBase* dist, QStringList& cfg) override;
    bool onDeleted() override;
    QString cyclicText() override;
    QString realtimeText() override;
    QString getModuleName() override;
    TModuleWorkState getModuleWorkState() override { return MwsOk; }
    int getGuiSortId() override { return 0; }
    QString finishStop(std::chrono::steady_clock::time_point deadline) override;

    const SqlGatewayConfig& didavInfo() const { return didavInfo_; }
    platform::DbConnection& moduleConnection() { return mainDb_; }
    SqlGatewayServer& sqlGwServer() { return *runtime_->server; }
    UidLockPool& uidLocks() { return *runtime_->lockPool; }

  protected:
    void startRuntime() override;
    void abortStart() override;

  private:
    SqlGatewayConfig didavInfo_;
    platform::DbConnection mainDb_;
    std::shared_ptr<SqlGatewayRuntime> runtime_ = std::make_shared<SqlGatewayRuntime>();
};

// A device waiting for approval (a REROR_UNREGUID row) and the operator's entries.
struct TDidavWaitingRow {
    qint64 mainid = 0;
    qint64 parentid = 0;
    QString uid;
    QString lastip;
    QString updevname;
    int atsrvport = 0;
};
struct TDidavRegEntry {
    QString uidmemo;  // required
    QString devtype;
    QString dbtable = QStringLiteral("DataNODE1");
    int wrtxt = 0;
    int spltxtline = 3000;
    QString txtdir;
};

// Approves a waiting device in one transaction on the calling thread's handle of conn:
// the registered row is written and the waiting row deleted. False with the reason in
// error ("此设备已经注册" when it is registered already); nothing changes then.
bool Doregdev(platform::DbConnection& conn, const TDidavWaitingRow& row,
              const TDidavRegEntry& entry, QString& error);

// Fills the module-type table with this type.
void RegisterDidavModuleType();
