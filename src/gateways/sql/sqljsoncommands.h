#pragma once
// The SQL gateway's JSON database commands ("dbgw" frames) as an executor independent of
// sockets. Shares the statement building of the text commands; device values are bound as
// parameters, device-given table and procedure names must be plain identifiers.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include "gateways/sql/sqlstatements.h"

// The largest reply JSON text that may carry a dataset.
constexpr int kSqlJsonMaxDataset = 999983;

// Its implicit move goes through nlohmann::json's invariant assertions, which the exception
// check counts as throwing.
struct SqlJsonRequest {          // NOLINT(bugprone-exception-escape)
    nlohmann::ordered_json doc;  // the body's object
    QString uid;                 // lower case
    QString sqlcmd;
};

enum class SqlJsonParse { Ok, NotJson, NotObject, MissingKeys };

// Reads a body (text in the wire's code page). Ok only for an object with "uid" and
// "sqlcmd".
SqlJsonParse SqlJsonParseRequest(QByteArrayView body, const QByteArray& codePage,
                                 SqlJsonRequest& request);
// A member read as its JSON text: a string's content, other kinds their JSON text.
QString SqlJsonText(const nlohmann::ordered_json& value);
// The reply frame: "dbgw;len=" NNNNNN and the object {uid, exeres[, dataset]} in the wire's
// code page; empty when it does not fit.
QByteArray SqlJsonReplyFrame(const QString& uid, const char* exeres,
                             const nlohmann::ordered_json* dataset, const QByteArray& codePage);

// Runs one JSON request. env.uid is not used: replies carry the body's "uid". env.dataTable
// is the target of "insert".
SqlCmdOutcome RunSqlJsonCommand(QByteArrayView body, const SqlCmdEnv& env);
