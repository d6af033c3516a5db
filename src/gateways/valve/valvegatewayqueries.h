#pragma once
// The valve group control module's valve list and log as rows, for its management window.
// conn has a handle on the calling thread; throws platform::DbError.

#include <vector>

#include <QSqlRecord>

#include "platform/db/dbconnection.h"

std::vector<QSqlRecord> SelectValveList(platform::DbConnection& conn, int mainid);
std::vector<QSqlRecord> SelectValveLog(platform::DbConnection& conn, int mainid);
