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

    platform::DbConnection* SqlConnection() const { return FZConnection; }
    void setSqlConnection(platform::DbConnection* c);
    platform::DbConnection* MSSQLConnection() const { return FMSSQLZConnection; }
    void setMSSQLConnection(platform::DbConnection* c) { FMSSQLZConnection = c; }
    bool HaveMssql() const { return FMSSQLZConnection != nullptr; }

    virtual void initself() {}
    virtual bool CheckNodeNameIsUsed(const QString&) { return false; }
    virtual bool CheckLevelCodeIsUsed(const QString&) { return false; }
    virtual bool GetUnitNameByLevelCode(const QString&, QString&) { return false; }

  protected:
    platform::DbConnection* FZConnection = nullptr;
    platform::DbConnection* FMSSQLZConnection = nullptr;

    // Each cached query is guarded by its own lock for the whole lookup.
    platform::DbQuery SQL_CORE;
    std::mutex SQL_CORE_Lock;
    platform::DbQuery GetDefValueQuery;
    std::mutex GetDefValueQuery_lock;
    platform::DbQuery Query_GetTableID;
    std::mutex Query_GetTableID_Lock;
    platform::DbQuery Query_ModuleList;
    std::mutex Query_ModuleList_Lock;
    platform::DbQuery Query_ModuleHandle;
    std::mutex Query_ModuleHandle_Lock;
    platform::DbQuery Query_ActDefList;
    std::mutex Query_ActDefList_Lock;
    platform::DbQuery Query_UpdateModule;
    std::mutex Query_UpdateModule_Lock;
};
