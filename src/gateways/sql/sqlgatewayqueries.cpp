/*
 * Runs the management window's statements on a module's database: each helper opens conn on the
 * calling thread, binds named parameters and executes through a new platform::DbQuery. The select
 * helpers copy every row into a vector of QSqlRecord, so the result outlives the query object. The
 * update and delete helpers return nothing and report a failure only through the exception the
 * query throws. TryConnection stands apart and uses its own short-lived connection.
 */
#include "gateways/sql/sqlgatewayqueries.h"

#include <initializer_list>
#include <utility>

#include "gateways/sql/deviceconnection.h"
#include "gateways/sql/sqlgatewaymodule.h"
#include "platform/db/dbquery.h"

namespace {

using Params = std::initializer_list<std::pair<QString, QVariant>>;

// Opens conn on this thread before the statement is set, so q runs on the calling thread's handle;
// each pair binds the :name placeholder that matches its name.
void RunOn(platform::DbQuery& q, platform::DbConnection& conn, const QString& sql, Params params) {
    OpenOnThisThread(conn);
    q.setSql(sql);
    for (const auto& [name, value] : params) q.setParam(name, value);
    q.exec();
}

void Run(platform::DbConnection& conn, const QString& sql, Params params) {
    platform::DbQuery q(&conn);
    RunOn(q, conn, sql, params);
}

// Reserves rowCount slots, then copies rows 0 to rowCount-1; an empty result gives an empty
// vector.
std::vector<QSqlRecord> Rows(platform::DbConnection& conn, const QString& sql, Params params) {
    platform::DbQuery q(&conn);
    RunOn(q, conn, sql, params);
    std::vector<QSqlRecord> out;
    out.reserve(size_t(q.rowCount()));
    for (int i = 0; i < q.rowCount(); ++i) out.push_back(q.row(i));
    return out;
}

}  // namespace

// Uses a connection of its own, so testing new settings leaves every open handle alone; a failure
// in either connect or disconnect ends here with the exception's text read as UTF-8.
bool TryConnection(const platform::DbSettings& settings, QString& error) {
    try {
        platform::DbConnection conn;
        conn.setSettings(settings);
        conn.connect();
        conn.disconnect();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

std::vector<QSqlRecord> SelectRegisteredDevices(platform::DbConnection& conn, qint64 parentId) {
    return Rows(
        conn, QStringLiteral("select *   from reror_uid where parentid=:parentid order by mainid"),
        {{QStringLiteral("parentid"), parentId}});
}

// orderBy goes into the statement text through %1, while the module id and the port are bound;
// with orderBy "uid desc" the list ends with order by uid desc.
std::vector<QSqlRecord> SelectWaitingDevices(platform::DbConnection& conn, qint64 parentId,
                                             int serverPort, const QString& orderBy) {
    return Rows(
        conn,
        QStringLiteral("select *   from reror_unreguid where parentid=:parentid and "
                       "ATSRVPORT=:ATSRVPORT order by %1")
            .arg(orderBy),
        {{QStringLiteral("parentid"), parentId}, {QStringLiteral("ATSRVPORT"), serverPort}});
}

std::vector<QSqlRecord> SelectDeviceLog(platform::DbConnection& conn, qint64 parentId) {
    return Rows(
        conn,
        QStringLiteral(" select *   from reror_log where parentid=:parentid order by mainid desc"),
        {{QStringLiteral("parentid"), parentId}});
}

void UpdateRegisteredDevice(platform::DbConnection& conn, const QVariant& parentId,
                            const QVariant& uid, const TDidavRegEntry& entry) {
    Run(conn,
        QStringLiteral("update reror_uid  set uidmemo = :uidmemo, devtype = :devtype,"
                       "dbtable=:dbtable, wrtxt=:wrtxt,SPLTXTLINE=:SPLTXTLINE,TXTDIR=:TXTDIR "
                       "where parentid=:parentid and uid=:uid"),
        {{QStringLiteral("uidmemo"), entry.uidmemo},
         {QStringLiteral("devtype"), entry.devtype},
         {QStringLiteral("dbtable"), entry.dbtable},
         {QStringLiteral("wrtxt"), entry.wrtxt},
         {QStringLiteral("SPLTXTLINE"), entry.spltxtline},
         {QStringLiteral("TXTDIR"), entry.txtdir},
         {QStringLiteral("parentid"), parentId},
         {QStringLiteral("uid"), uid}});
}

void DeleteRegisteredDevice(platform::DbConnection& conn, qint64 mainid) {
    Run(conn, QStringLiteral("delete from  reror_uid  where mainid=:mainid"),
        {{QStringLiteral("mainid"), mainid}});
}

void DeleteWaitingDevices(platform::DbConnection& conn, qint64 parentId) {
    Run(conn, QStringLiteral("delete from reror_unreguid where parentid=:parentid"),
        {{QStringLiteral("parentid"), parentId}});
}

void DeleteDeviceLog(platform::DbConnection& conn, qint64 parentId) {
    Run(conn, QStringLiteral("delete from  reror_log  where parentid=:parentid"),
        {{QStringLiteral("parentid"), parentId}});
}
