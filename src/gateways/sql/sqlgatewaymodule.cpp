#include "gateways/sql/sqlgatewaymodule.h"

#include <stdexcept>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "link/handshake.h"
#include "platform/db/dbquery.h"
#include "platform/os.h"

namespace {
const QString kCyclicText = QStringLiteral("单击右键，选择扩展设置，配置参数");
}  // namespace

SqlGatewayModule::SqlGatewayModule(ModuleBinding* owner) : ModuleBase(owner) {
    setModuletype(mt_didav);
    GRuntime->LockPool->initULLockList();
    GRuntime->Server->UidLocks = GRuntime->LockPool.get();
    GRuntime->Server->SetLifetimeAnchor(GRuntime);
    GRuntime->Server->Metrics = Metrics();
    // Read by the metrics endpoint on its own thread: self-locking counts only.
    Metrics()->setGaugeReader([weak = std::weak_ptr<SqlGatewayRuntime>(GRuntime)] {
        metrics::ModuleGauges g;
        if (const auto rt = weak.lock()) {
            g.devicesConnected = rt->Server->clientCount();
            g.refusedAtLimit = uint64_t(rt->Server->refusedCount()) +
                               uint64_t(rt->Server->TCPServer().refusedCount());
        }
        return g;
    });
    GRuntime->Server->initself();
}

SqlGatewayModule::~SqlGatewayModule() {
    // A module destroyed while running stops here; after a stop nothing is waited for again.
    // Connection threads that outlive this keep the runtime (server, lock pool) alive.
    const bool running = GRuntime->Server->TCPServer().isActive();
    ReportStopLeftovers(finishStop(running ? StopDeadline() : std::chrono::steady_clock::now()));
    setActive(false);
}

bool SqlGatewayModule::applyConfig(const QStringList& lines) {
    SqlGatewayConfig info = GDidav_Info;
    if (!ParseDidavCfg(lines, info, DefaultHandshakeKey())) return false;
    GDidav_Info = info;
    StoreAppliedCfg(lines, info.Mainid, info.Parentid, info.Imgindex);
    return true;
}

DialogResult SqlGatewayModule::editConfiguration(QStringList& cfg, ConfigEdit /*kind*/) {
    return EditConfigInDialog(cfg, true);
}

bool SqlGatewayModule::setDataService(CacheDbService* svc) {
    return ConnectForDataService(svc, GZConnection);
}

bool SqlGatewayModule::showManagementForm(ModuleRegistryBase* dist, QStringList& cfg) {
    QStringList copy = cfg;
    return DoManagementForm(dist, copy);
}

bool SqlGatewayModule::onDeleted() {
    return DeleteOwnRows(GZConnection,
                         QStringLiteral("delete from REROR_UID where PARENTID=:parentid"),
                         GDidav_Info.Mainid);
}

QString SqlGatewayModule::GetModuleName() {
    return GDidav_Info.OrvaneMemo + QStringLiteral("  SQL数据库网关");
}

QString SqlGatewayModule::cyclicText() {
    if (!Active()) return kCyclicText;
    const metrics::ModuleMetrics& m = *Metrics();
    return kCyclicText +
           QStringLiteral("  命令%1 数据库错误%2").arg(m.sqlCommandsTotal()).arg(m.dbErrors.get());
}

QString SqlGatewayModule::realtimeText() {
    return QStringLiteral("监听端口:%1").arg(GDidav_Info.ServerListPort);
}

void SqlGatewayModule::startRuntime() {
    GRuntime->Server->SetGZConnection(GZConnection, GDidav_Info.Mainid);
    GRuntime->Server->StartSlaveServer(GDidav_Info);
}

void SqlGatewayModule::abortStart() {
    GRuntime->Server->stopslaveserver();
}

QString SqlGatewayModule::finishStop(std::chrono::steady_clock::time_point deadline) {
    const int left = GRuntime->Server->StopServiceUntil(deadline);
    if (left == 0) return {};
    return StopLeftText(QStringLiteral("SQL"), left);
}

bool Doregdev(platform::DbConnection& conn, const TDidavWaitingRow& row,
              const TDidavRegEntry& entry, QString& error) {
    const QString uid = row.uid.toLower();
    try {
        OpenOnThisThread(conn);
        conn.startTransaction();
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
        conn.releaseThisThread();
        return false;
    }
    try {
        platform::DbQuery c(&conn);
        c.setSql(
            QStringLiteral("select count(*) from reror_uid where uid=:uid and "
                           "parentid=:parentid and ATSRVPORT=:ATSRVPORT"));
        c.setParam(QStringLiteral("uid"), uid);
        c.setParam(QStringLiteral("parentid"), row.parentid);
        c.setParam(QStringLiteral("ATSRVPORT"), row.atsrvport);
        c.exec();
        if (c.rowCount() == 1 && c.row(0).value(0).toLongLong() > 0)
            throw std::runtime_error("此设备已经注册");
        platform::DbQuery i(&conn);
        i.setSql(QStringLiteral(
            "insert into reror_uid (parentid, uid, state, lastupdate, ctrl, uidmemo, lastip, "
            "updevname,devtype,wrdbstate,dbtable,wrtxt,SPLTXTLINE,TXTDIR,ATSRVPORT)  values "
            "(:parentid, :uid, :state, :lastupdate, :ctrl, :uidmemo, :lastip, "
            ":updevname,:devtype,:wrdbstate,:dbtable,:wrtxt,:SPLTXTLINE,:TXTDIR,:ATSRVPORT)"));
        i.setParam(QStringLiteral("parentid"), row.parentid);
        i.setParam(QStringLiteral("uid"), uid);
        i.setParam(QStringLiteral("state"), QStringLiteral("正常"));
        i.setParam(QStringLiteral("lastupdate"), QDateTime::currentDateTime());
        i.setParam(QStringLiteral("ctrl"), QStringLiteral("正常"));
        i.setParam(QStringLiteral("uidmemo"), entry.uidmemo);
        i.setParam(QStringLiteral("lastip"), row.lastip);
        i.setParam(QStringLiteral("updevname"), row.updevname);
        i.setParam(QStringLiteral("devtype"), entry.devtype);
        i.setParam(QStringLiteral("wrdbstate"), QStringLiteral("等待数据"));
        i.setParam(QStringLiteral("dbtable"), entry.dbtable);
        i.setParam(QStringLiteral("wrtxt"), entry.wrtxt == 1 ? 1 : 0);
        i.setParam(QStringLiteral("SPLTXTLINE"), entry.spltxtline);
        i.setParam(QStringLiteral("TXTDIR"), entry.txtdir);
        i.setParam(QStringLiteral("ATSRVPORT"), row.atsrvport);
        i.exec();
        platform::DbQuery d(&conn);
        d.setSql(QStringLiteral("delete from reror_unreguid where mainid=:mainid"));
        d.setParam(QStringLiteral("mainid"), row.mainid);
        d.exec();
        conn.commit();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        try {
            conn.rollback();
        } catch (const std::exception&) {
        }
        return false;
    }
    return true;
}

void RegisterDidavModuleType() {
    RegisterModuleType(
        mt_didav, [](ModuleBinding* owner) { return std::make_unique<SqlGatewayModule>(owner); });
}
