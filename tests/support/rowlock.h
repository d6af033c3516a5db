#pragma once
// Rows held by an uncommitted update from a database session of the test's own, as an
// operator's open transaction would hold them: another session's write to them waits for
// its lock time-out until release(). The session's handle lives on the test's thread.

#include <QString>
#include <QVariant>

#include "platform/db/dbconnection.h"
#include "platform/db/dbquery.h"

class RowLock {
  public:
    // Runs sql, an update with the one parameter param, in a transaction left open.
    RowLock(const platform::DbSettings& settings, const QString& sql, const QString& param,
            const QVariant& value) {
        holder_.setSettings(settings);
        holder_.connect();
        holder_.startTransaction();
        platform::DbQuery hold(&holder_);
        hold.setSql(sql);
        hold.setParam(param, value);
        hold.exec();
    }
    RowLock(const RowLock&) = delete;
    RowLock& operator=(const RowLock&) = delete;

    // Rolls the update back: the rows are free.
    void release() { holder_.rollback(); }

  private:
    platform::DbConnection holder_;
};
