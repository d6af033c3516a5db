#pragma once
// The SQL gateway's device text commands ("sqlgw" frames) as an executor independent of
// sockets. Only "select", "execsql" and "execsql_res" run a device-supplied statement, and
// then exactly one.

#include <QList>

#include "gateways/sql/sqlgwframe.h"
#include "gateways/sql/sqlstatements.h"

// Runs one text command given the body's items.
SqlCmdOutcome RunSqlTextCommand(const QList<SqlgwItem>& items, const SqlCmdEnv& env);
