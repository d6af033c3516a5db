/*
 * Rebinds the base class's seven cached queries to a new main connection, closing each one first;
 * the MSSQL connection is left as it is.
 */
#include "data/dbservicebase.h"

DbServiceBase::DbServiceBase() = default;
DbServiceBase::~DbServiceBase() = default;

void DbServiceBase::setSqlConnection(platform::DbConnection* c) {
    mainDb_ = c;
    for (platform::DbQuery* q :
         {&sqlCore_, &getDefValueQuery_, &queryGetTableId_, &queryModuleList_, &queryModuleHandle_,
          &queryActDefList_, &queryUpdateModule_}) {
        q->close();
        q->setConnection(c);
    }
}
