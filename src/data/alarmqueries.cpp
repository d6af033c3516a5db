/*
 * Computes the date range of an alarm view mode and reads the alarm records in that range, newest
 * first. AlarmPeriod yields a half-open [start, end) whose end is always tomorrow, so today is
 * included. SelectAlarmRecords turns both dates into midnight timestamps for the query, and
 * AlarmRecords copies the result into a vector.
 */
#include "data/alarmqueries.h"

#include <QDateTime>

bool AlarmPeriod(int mode, const QDate& today, QDate& start, QDate& end) {
    end = today.addDays(1);
    switch (mode) {
        case 0:
            start = today;
            return true;
        case 1:
            // Sunday = 1 ... Saturday = 7, so the period starts on the Saturday before.
            start = today.addDays(-(today.dayOfWeek() % 7 + 1));
            return true;
        case 2:
            // Going back day() days lands on the last day of the previous month: 5 March gives the
            // last day of February.
            start = today.addDays(-today.day());
            return true;
        default:
            return false;
    }
}

void SelectAlarmRecords(platform::DbQuery& query, const QDate& start, const QDate& end,
                        bool withDeleted) {
    const QString view =
        withDeleted ? QStringLiteral("VIEW_ACTRECMOD_ALLDATA") : QStringLiteral("VIEW_ACTRECMOD");
    query.setSql(QStringLiteral("select * from ") + view +
                 QStringLiteral(" where recdatetime>=:periodstart and recdatetime<:periodend"
                                " order by recdatetime desc"));
    // Both bounds are midnights and the upper one is exclusive, so an end of tomorrow keeps all of
    // today's records.
    query.setParam(QStringLiteral("periodstart"), start.startOfDay());
    query.setParam(QStringLiteral("periodend"), end.startOfDay());
    query.exec();
}

std::vector<QSqlRecord> AlarmRecords(platform::DbConnection& conn, const QDate& start,
                                     const QDate& end, bool withDeleted) {
    platform::DbQuery q(&conn);
    SelectAlarmRecords(q, start, end, withDeleted);
    std::vector<QSqlRecord> rows;
    // The vector is sized once from the row count, then each row is copied in query order, newest
    // first.
    rows.reserve(size_t(q.rowCount()));
    for (int i = 0; i < q.rowCount(); ++i) rows.push_back(q.row(i));
    return rows;
}
