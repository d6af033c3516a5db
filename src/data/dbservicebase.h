#pragma once
// Base of the data service: the main connection, the optional MSSQL connection and one
// cached query with its own lock for each purpose.

#include <mutex>

#include <QString>

#include "platform/db/dbconnection.h"
#include "platform/db/dbquery.h"

class DbServiceBase {
  public:
    DbServiceBase();
    virtual ~DbServiceBase();

    platform::DbConnection* sqlConnection() const { return mainDb_; }
    void setSqlConnection(platform::DbConnection* c);
    platform::DbConnection* mssqlConnection() const { return mssqlDb_; }
    void setMSSQLConnection(platform::DbConnection* c) { mssqlDb_ = c; }
    bool haveMssql() const { return mssqlDb_ != nullptr; }

    virtual void initialize() {}
    virtual bool checkNodeNameIsUsed(const QString&) { return false; }
    virtual bool checkLevelCodeIsUsed(const QString&) { return false; }
    virtual bool getUnitNameByLevelCode(const QString&, QString&) { return false; }

  protected:
    platform::DbConnection* mainDb_ = nullptr;
    platform::DbConnection* mssqlDb_ = nullptr;

    // Each cached query is guarded by its own lock for the whole lookup.
    platform::DbQuery sqlCore_;
    std::mutex sqlCoreLock_;
    platform::DbQuery getDefValueQuery_;
    std::mutex getDefValueQueryLock_;
    platform::DbQuery queryGetTableId_;
    std::mutex queryGetTableIdLock_;
    platform::DbQuery queryModuleList_;
    std::mutex queryModuleListLock_;
    platform::DbQuery queryModuleHandle_;
    std::mutex queryModuleHandleLock_;
    platform::DbQuery queryActDefList_;
    std::mutex queryActDefListLock_;
    platform::DbQuery queryUpdateModule_;
    std::mutex queryUpdateModuleLock_;
};
