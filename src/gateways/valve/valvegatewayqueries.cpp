/*
 * Runs the module's valve list and log statements through a query on the caller's connection, and
 * returns every result row as a record instead of a live query.
 */
#include "gateways/valve/valvegatewayqueries.h"

#include "gateways/valve/valvegatewayops.h"
#include "platform/db/dbquery.h"

namespace {
// Copies rows 0 to rowCount()-1 in order. A query with no rows gives an empty vector.
std::vector<QSqlRecord> RowsOf(const platform::DbQuery& q) {
    std::vector<QSqlRecord> rows;
    rows.reserve(size_t(q.rowCount()));
    for (int i = 0; i < q.rowCount(); ++i) rows.push_back(q.row(i));
    return rows;
}
}  // namespace

std::vector<QSqlRecord> SelectValveList(platform::DbConnection& conn, int mainid) {
    platform::DbQuery q(&conn);
    QueryValveList(q, mainid);
    return RowsOf(q);
}

std::vector<QSqlRecord> SelectValveLog(platform::DbConnection& conn, int mainid) {
    platform::DbQuery q(&conn);
    QueryValveLog(q, mainid);
    return RowsOf(q);
}
