#pragma once
// The desktop's module search and the report of the modules' query states, as rows.

#include <cstdint>
#include <vector>

#include <QDateTime>
#include <QSqlRecord>
#include <QString>

#include "common/moduleinfo.h"

namespace platform {
class DbConnection;
}

// What the module search looks for: each condition that is on must hold.
struct ModuleSearch {
    bool byPath = false;
    QString path;  // part of FULLTEXTSEARCH
    bool byParams = false;
    QString params;  // part of MODULE_PARAMS
    bool byType = false;
    QString type;  // part of MODULE_HANDLE
};

// The search's conditions as a WHERE clause; empty when none is on.
QString ModuleSearchWhere(const ModuleSearch& search);

// The modules that satisfy where (from ModuleSearchWhere), by mainid. Throws platform::DbError.
std::vector<QSqlRecord> SelectModulesWhere(platform::DbConnection& conn, const QString& where);

// The modules whose path (FULLTEXTSEARCH) contains path, by SORTID. Throws platform::DbError.
std::vector<TModuleHandleInfo> SelectModulesUnderPath(platform::DbConnection& conn,
                                                      const QString& path);

// One row of MODULE_QUERYSTATE with its module's name and path (empty when the module is gone).
struct ModuleQueryState {
    int64_t mainid = 0;
    int workstate = 0;
    int sortdata = 0;
    QString note;
    QDateTime at;
    QString modname;
    QString path;
};

// Every row of MODULE_QUERYSTATE. Throws platform::DbError.
std::vector<ModuleQueryState> SelectModuleQueryStates(platform::DbConnection& conn);
