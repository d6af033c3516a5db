/*
 * Builds the desktop's module search: the chosen conditions become a WHERE clause and the matching
 * MODULE rows are returned. It also looks up modules whose path contains a given text, and reads
 * MODULE_QUERYSTATE joined to each module's name and path. Search texts are quoted into the SQL as
 * literals rather than bound as parameters.
 */
#include "data/modulequeries.h"

#include <QStringList>

#include "data/cachedbservice.h"
#include "platform/db/dbquery.h"

namespace {
// Doubles single quotes and wraps the text, so a search text cannot end the literal early.
QString Quoted(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}
}  // namespace

QString ModuleSearchWhere(const ModuleSearch& search) {
    QStringList conds;
    if (search.byPath)
        conds << QStringLiteral("FULLTEXTSEARCH CONTAINING(%1)").arg(Quoted(search.path));
    if (search.byParams)
        conds << QStringLiteral("MODULE_PARAMS CONTAINING(%1)").arg(Quoted(search.params));
    if (search.byType)
        conds << QStringLiteral("module_handle Like %1")
                     .arg(Quoted(QLatin1Char('%') + search.type + QLatin1Char('%')));
    // With byPath "Line1" and byType "Pump", this gives "FULLTEXTSEARCH CONTAINING('Line1')\n and
    // \nmodule_handle Like '%Pump%'". With no condition on, the result is empty.
    return conds.join(QStringLiteral("\n and \n"));
}

std::vector<QSqlRecord> SelectModulesWhere(platform::DbConnection& conn, const QString& where) {
    platform::DbQuery q(&conn);
    // where is inserted verbatim, so it must already be valid SQL, as ModuleSearchWhere produces.
    q.setSql(QStringLiteral("select * from module where %1 order by %2")
                 .arg(where, QStringLiteral("mainid,fulltextsearch,sortid")));
    q.exec();
    std::vector<QSqlRecord> rows;
    rows.reserve(size_t(q.rowCount()));
    for (int r = 0; r < q.rowCount(); ++r) rows.push_back(q.row(r));
    return rows;
}

std::vector<TModuleHandleInfo> SelectModulesUnderPath(platform::DbConnection& conn,
                                                      const QString& path) {
    platform::DbQuery q(&conn);
    q.setSql(QStringLiteral("select * from  MODULE where FULLTEXTSEARCH Like %1 order by SORTID")
                 .arg(Quoted(QLatin1Char('%') + path + QLatin1Char('%'))));
    q.exec();
    std::vector<TModuleHandleInfo> rows;
    rows.reserve(size_t(q.rowCount()));
    for (int i = 0; i < q.rowCount(); ++i)
        rows.push_back(CacheDbService::moduleInfoFromRow(q.row(i)));
    return rows;
}

std::vector<ModuleQueryState> SelectModuleQueryStates(platform::DbConnection& conn) {
    platform::DbQuery q(&conn);
    q.setSql(QStringLiteral(
        "select q.MAINID, q.WORKSTATE, q.QUERYSORTDATA, q.QUERYNOTE, q.LASTUPDATE, m.MODNAME, "
        "m.FULLTEXTSEARCH from MODULE_QUERYSTATE q left join MODULE m on m.MAINID = q.MAINID"));
    q.exec();
    std::vector<ModuleQueryState> rows;
    rows.reserve(size_t(q.rowCount()));
    for (int i = 0; i < q.rowCount(); ++i) {
        ModuleQueryState r;
        r.mainid = q.value(i, QStringLiteral("MAINID")).toLongLong();
        r.workstate = q.value(i, QStringLiteral("WORKSTATE")).toInt();
        r.sortdata = q.value(i, QStringLiteral("QUERYSORTDATA")).toInt();
        r.note = q.value(i, QStringLiteral("QUERYNOTE")).toString();
        r.at = q.value(i, QStringLiteral("LASTUPDATE")).toDateTime();
        r.modname = q.value(i, QStringLiteral("MODNAME")).toString();
        r.path = q.value(i, QStringLiteral("FULLTEXTSEARCH")).toString();
        rows.push_back(r);
    }
    return rows;
}
