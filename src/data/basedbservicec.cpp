/*
 * Binds the seven cached queries of TBasedbserivce_class to a new connection, closing each one
 * before it is moved.
 */
#include "data/basedbservicec.h"

TBasedbserivce_class::TBasedbserivce_class() = default;
TBasedbserivce_class::~TBasedbserivce_class() = default;

void TBasedbserivce_class::setSqlConnection(platform::DbConnection* c) {
    FZConnection = c;
    for (platform::DbQuery* q : {&SQL_CORE, &GetDefValueQuery, &Query_GetTableID, &Query_ModuleList,
                                 &Query_ModuleHandle, &Query_ActDefList, &Query_UpdateModule}) {
        q->close();
        q->setConnection(c);
    }
}
