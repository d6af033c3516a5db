#include "data/dbservicebase.h"

DbServiceBase::DbServiceBase() = default;
DbServiceBase::~DbServiceBase() = default;

void DbServiceBase::setSqlConnection(platform::DbConnection* c) {
    FZConnection = c;
    for (platform::DbQuery* q : {&SQL_CORE, &GetDefValueQuery, &Query_GetTableID, &Query_ModuleList,
                                 &Query_ModuleHandle, &Query_ActDefList, &Query_UpdateModule}) {
        q->close();
        q->setConnection(c);
    }
}
