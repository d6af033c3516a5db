#pragma once
// The statement building that the SQL gateway's text and JSON commands share: identifier
// checks, field discovery, value placement by column kind, stored-procedure calls, and what
// a command hands back to the connection.
//
// Device values never become statement text: they are bound as :name parameters. Names the
// device gives (tables, procedures) must be plain identifiers; columns are matched against
// the table's own columns. A device-supplied statement runs only as exactly one statement.

#include <memory>

#include <QByteArray>
#include <QList>
#include <QSqlField>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "gateways/sql/sqldialect.h"
#include "gateways/sql/sqlgwframe.h"
#include "platform/db/dbconnection.h"

// "MSSQL", "MySQL" or "SQLite" (any case); false for anything else.
bool SqlDialectFromType(const QString& sqlType, SqlDialect& dialect);

class SqlStatementCache;

// What one command needs besides its request.
struct SqlCmdEnv {
    SqlDialect dialect = SqlDialect::MySql;
    platform::DbConnection* db = nullptr;  // used through the calling thread's handle
    QByteArray codePage = kSqlgwDefaultCodePage;
    QByteArray uid;                      // the device UID as written into replies (lower case)
    QString dataTable;                   // the device's data table (text insert, JSON insert)
    SqlStatementCache* cache = nullptr;  // the connection's own, or none
};

// One device connection's learnt table columns and prepared inserts, used on its thread
// only. A device repeats the same insert: learnt once per attachment, it costs one execute.
// Any failure, or a new attachment, forgets everything, so an altered table is learnt anew.
class SqlStatementCache {
  public:
    SqlStatementCache();
    ~SqlStatementCache();
    SqlStatementCache(const SqlStatementCache&) = delete;
    SqlStatementCache& operator=(const SqlStatementCache&) = delete;

    QSqlRecord columns(const SqlCmdEnv& env, const QString& quotedTable);
    // Drops a table's learnt columns; false when none were learnt.
    bool forget(const QString& quotedTable);
    // Runs sql (positional '?' marks) with values; throws platform::DbError.
    void exec(const SqlCmdEnv& env, const QString& sql, const QList<QVariant>& values);
    // Must run before the thread's handle closes.
    void clear();

  private:
    struct State;
    bool current(const SqlCmdEnv& env);
    std::unique_ptr<State> d_;
};

struct SqlCmdReply {
    QByteArray frame;
    bool plain = false;  // written as is even when the module enciphers
};

enum class SqlCmdLog { None, Ok, Error };

struct SqlCmdOutcome {
    int result = 0;              // > 0 success; 0 nothing done; < 0 failure
    QString command;             // the request's command word, for the figures
    QList<SqlCmdReply> replies;  // in sending order
    SqlCmdLog logKind = SqlCmdLog::None;
    QString log;                   // status text (Ok) or error message (Error)
    bool closeConnection = false;  // an unexpected error: the caller drops the connection
    bool databaseFailed = false;   // the database failed under the command (result -4)
};

// ---- shared statement building ----

// Column kinds as they decide quoting and checks; Other columns are left out. Exact are
// DECIMAL and NUMERIC columns (MONEY too on SQL Server), which the drivers describe as double.
enum class SqlColKind { String, DateTime, Number, Exact, Other };
SqlColKind SqlColumnKind(const QSqlField& field, SqlDialect dialect);

// A device-given table or procedure name: up to three dot-separated parts, each letters,
// digits and underscores, optionally in the dialect's identifier quotes. On success quoted
// is the name with every part in the dialect's quotes.
bool SqlQuoteName(SqlDialect dialect, const QString& name, QString& quoted);
// A name the database itself reported (a column), quoted for the dialect.
QString SqlQuoteColumn(SqlDialect dialect, const QString& name);

// The statement that learns a table's columns without reading its rows.
QString SqlDiscoveryStatement(SqlDialect dialect, const QString& quotedTable);

// A device statement as one statement: false when a second statement follows the first
// ';' outside quotes and comments; one is the text without trailing ';' and blanks.
bool SqlOneStatement(SqlDialect dialect, const QString& sql, QString& one);

// A value for a numeric column: a decimal integer, or failing that a finite decimal
// floating-point number ('.' as the decimal point).
bool SqlNumberValue(const QString& text, QVariant& value);
// A value for an exact numeric column: plain decimal text (sign, digits, one '.') is bound as
// that text, so the server stores it digit for digit; anything else as SqlNumberValue.
bool SqlExactValue(const QString& text, QVariant& value);

// A field's text in reply rows: float fields with two decimals, exact numbers as the text
// the database gave (rows read with exact numbers on), null as empty.
QString SqlFieldText(const QSqlField& field, SqlDialect dialect);

// The columns of a table, learnt by the discovery statement. Throws platform::DbError.
// cached: through env's cache when it has one (inserts, which a device repeats).
QSqlRecord SqlTableColumns(const SqlCmdEnv& env, const QString& quotedTable, bool cached = false);
// INSERT INTO quotedTable (names) VALUES (values), through the cache when env has one.
void SqlRunInsert(const SqlCmdEnv& env, const QString& quotedTable, const QStringList& names,
                  const QList<QVariant>& values);

// A device statement run as is (after the one-statement check), rows kept in memory.
struct SqlRows {
    QSqlRecord columns;
    QList<QSqlRecord> rows;
};
// Reads at most maxRows rows (0: none), forward only; on MySQL the server is told to send
// no more than that (sql_select_limit), since its client library would otherwise receive
// the whole result first. Throws platform::DbError (also for a second statement).
SqlRows SqlRunStatement(const SqlCmdEnv& env, const QString& sql, int maxRows);

// ---- stored procedures ----

// Exact: DECIMAL, NUMERIC and MONEY parameters, sent as checked decimal text.
enum class SqlParamKind { String, Integer, Float, Exact, DateTime, Other };

struct SqlProcParam {
    QString name;  // as matched: "@name" on MSSQL, the declared name on MySQL
    SqlParamKind kind = SqlParamKind::Other;
    bool output = false;  // OUT or INOUT
};

struct SqlProcInfo {
    QString quotedName;
    QList<SqlProcParam> params;   // declared order, without the return value
    bool hasReturnValue = false;  // MSSQL: "@return_value"
};

// The procedure's parameters as the server reports them. Throws platform::DbError when the
// procedure does not exist or the dialect has no procedures.
SqlProcInfo SqlLoadProc(const SqlCmdEnv& env, const QString& quotedName);
// The statement that lists a procedure's parameters (:proc bound to the bare name on MySQL,
// the quoted name on SQL Server), with the columns param_name, param_out and param_type.
QString SqlProcParamsStatement(SqlDialect dialect);
// One row of that statement as a parameter.
SqlProcParam SqlProcParamFromRow(SqlDialect dialect, const QSqlRecord& row);
// The call statements: MySQL sets session variables from bound :v<i> values, then calls
// with them; MSSQL uses the ODBC call escape with the return value as first marker.
QStringList SqlProcCallStatements(SqlDialect dialect, const SqlProcInfo& proc);
// The parameter name an item or JSON member name matches.
QString SqlProcParamName(SqlDialect dialect, const QString& itemName);

// Converts a value for its parameter; false when it does not convert. nullAsZero: the
// JSON rule that "null" counts as "0" for numeric parameters.
bool SqlProcValue(SqlParamKind kind, const QString& text, bool nullAsZero, QVariant& value);

struct SqlProcResult {
    SqlRows rows;
    QString returnValue;  // empty when there is none
};
// values[i] belongs to proc.params[i]; an invalid QVariant sends null. At most maxRows rows
// of the first result are read. Throws DbError.
SqlProcResult SqlCallProc(const SqlCmdEnv& env, const SqlProcInfo& proc,
                          const QList<QVariant>& values, int maxRows);
