#pragma once
// The alarm records the desktop shows: ACTREC through VIEW_ACTRECMOD (records of modules that
// still exist) or VIEW_ACTRECMOD_ALLDATA (every record).

#include <vector>

#include <QDate>
#include <QSqlRecord>

#include "platform/db/dbquery.h"

// The period of an alarm view mode (0 today, 1 since the Saturday before, 2 since the last
// day of the month before) on a given day: [start, end) as dates; false for an unknown mode.
bool AlarmPeriod(int mode, const QDate& today, QDate& start, QDate& end);

// Reads the records of [start, end) into query on its connection, newest first; withDeleted
// also lists the records of modules that no longer exist. Throws platform::DbError (the query
// is then closed).
void SelectAlarmRecords(platform::DbQuery& query, const QDate& start, const QDate& end,
                        bool withDeleted);

// The same records as rows, read on conn. Throws platform::DbError.
std::vector<QSqlRecord> AlarmRecords(platform::DbConnection& conn, const QDate& start,
                                     const QDate& end, bool withDeleted);
