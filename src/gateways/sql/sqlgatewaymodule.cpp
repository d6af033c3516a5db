/*
 * Builds the SQL gateway module on ModuleBase: it wires a shared runtime (lock pool, server,
 * metrics) at construction, parses configuration into didavInfo_, and starts and stops the server
 * from that record. The runtime is held through a shared pointer that the server also anchors, so
 * connection threads can outlive the module. Doregdev moves one waiting device into the registered
 * table inside a single transaction, and RegisterDidavModuleType makes the module constructible by
 * its type.
 */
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
    setModuletype(MtDidav);
    // The lock list is initialized and handed to the server before initialize runs, so the server
    // never sees an empty pool.
    runtime_->lockPool->initULLockList();
    runtime_->server->uidLocks = runtime_->lockPool.get();
    runtime_->server->setLifetimeAnchor(runtime_);
    runtime_->server->metrics = metrics();
    // Read by the metrics endpoint on its own thread: self-locking counts only.
    metrics()->setGaugeReader([weak = std::weak_ptr<SqlGatewayRuntime>(runtime_)] {
        metrics::ModuleGauges g;
        if (const auto rt = weak.lock()) {
            g.devicesConnected = rt->server->clientCount();
            // Refusals by the server and by its TCP listener are added as 64-bit values.
            g.refusedAtLimit = uint64_t(rt->server->refusedCount()) +
                               uint64_t(rt->server->tcpServer().refusedCount());
        }
        return g;
    });
    runtime_->server->initialize();
}

SqlGatewayModule::~SqlGatewayModule() {
    // A module destroyed while running stops here; after a stop nothing is waited for again.
    // Connection threads that outlive this keep the runtime (server, lock pool) alive.
    const bool running = runtime_->server->tcpServer().isActive();
    // A running server gets until stopDeadline to finish. Otherwise the deadline is now, so
    // nothing is waited for.
    reportStopLeftovers(finishStop(running ? stopDeadline() : std::chrono::steady_clock::now()));
    setActive(false);
}

bool SqlGatewayModule::applyConfig(const QStringList& lines) {
    // Parsing works on a copy because a failed parse can leave some fields set. On false,
    // didavInfo_ keeps its previous values.
    SqlGatewayConfig info = didavInfo_;
    if (!ParseDidavCfg(lines, info, DefaultHandshakeKey())) return false;
    didavInfo_ = info;
    storeAppliedCfg(lines, info.mainid, info.parentid, info.imgindex);
    return true;
}

DialogResult SqlGatewayModule::editConfiguration(QStringList& cfg, ConfigEdit /*kind*/) {
    return editConfigInDialog(cfg, true);
}

bool SqlGatewayModule::setDataService(CacheDbService* svc) {
    return connectForDataService(svc, mainDb_);
}

bool SqlGatewayModule::showManagementForm(ModuleRegistryBase* dist, QStringList& cfg) {
    // The form works on a copy, so cfg as the caller holds it is never changed by it.
    QStringList copy = cfg;
    return doManagementForm(dist, copy);
}

bool SqlGatewayModule::onDeleted() {
    // Removes the registered devices whose PARENTID is this module's mainid.
    return deleteOwnRows(mainDb_, QStringLiteral("delete from REROR_UID where PARENTID=:parentid"),
                         didavInfo_.mainid);
}

QString SqlGatewayModule::getModuleName() {
    return didavInfo_.orvaneMemo + QStringLiteral("  SQL数据库网关");
}

QString SqlGatewayModule::cyclicText() {
    // An inactive module shows only the hint. An active one adds the command count and the
    // database error count.
    if (!active()) return kCyclicText;
    const metrics::ModuleMetrics& m = *metrics();
    return kCyclicText +
           QStringLiteral("  命令%1 数据库错误%2").arg(m.sqlCommandsTotal()).arg(m.dbErrors.get());
}

QString SqlGatewayModule::realtimeText() {
    return QStringLiteral("监听端口:%1").arg(didavInfo_.serverListPort);
}

void SqlGatewayModule::startRuntime() {
    runtime_->server->setGzConnection(mainDb_, didavInfo_.mainid);
    runtime_->server->startServer(didavInfo_);
}

void SqlGatewayModule::abortStart() {
    runtime_->server->stopServer();
}

QString SqlGatewayModule::finishStop(std::chrono::steady_clock::time_point deadline) {
    const int left = runtime_->server->stopServiceUntil(deadline);
    // Zero means everything stopped in time, and the empty text tells the caller there is nothing
    // to report.
    if (left == 0) return {};
    return stopLeftText(QStringLiteral("SQL"), left);
}

bool Doregdev(platform::DbConnection& conn, const TDidavWaitingRow& row,
              const TDidavRegEntry& entry, QString& error) {
    // Lowercased once, so the duplicate check and the insert use the same form of the uid.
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
        // A device already registered under the same uid, parent and port throws. The catch below
        // rolls back, so nothing is inserted or deleted.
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
        // Any wrtxt other than 1 is stored as 0.
        i.setParam(QStringLiteral("wrtxt"), entry.wrtxt == 1 ? 1 : 0);
        i.setParam(QStringLiteral("SPLTXTLINE"), entry.spltxtline);
        i.setParam(QStringLiteral("TXTDIR"), entry.txtdir);
        i.setParam(QStringLiteral("ATSRVPORT"), row.atsrvport);
        i.exec();
        platform::DbQuery d(&conn);
        d.setSql(QStringLiteral("delete from reror_unreguid where mainid=:mainid"));
        d.setParam(QStringLiteral("mainid"), row.mainid);
        d.exec();
        // The insert and the removal of the waiting rows commit together, so a device is never
        // both registered and still waiting.
        conn.commit();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        // A failed rollback is swallowed, so error keeps the text of the original failure.
        try {
            conn.rollback();
        } catch (const std::exception&) {
        }
        return false;
    }
    return true;
}

void RegisterDidavModuleType() {
    // The factory builds a new module for each owner it is given.
    RegisterModuleType(
        MtDidav, [](ModuleBinding* owner) { return std::make_unique<SqlGatewayModule>(owner); });
}
