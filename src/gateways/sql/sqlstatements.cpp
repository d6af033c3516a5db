/*
 * Builds and runs the SQL gateway's statements for three dialects. It checks and quotes
 * device-given names, reduces a device statement to exactly one, turns value text into bound
 * QVariants by column or parameter kind, and formats fields for replies. Inserts go through
 * SqlStatementCache when the environment has one; the cache keeps learnt columns and prepared
 * queries per database attachment and drops them all on any failure or new attachment. Stored
 * procedures take three steps: SqlLoadProc reads the parameter list from the server's catalogue,
 * SqlProcValue converts each value, and SqlCallProc runs the call. Database errors surface as
 * thrown platform::DbError.
 */
#include "gateways/sql/sqlstatements.h"

#include <cmath>
#include <unordered_map>

#include <QDateTime>
#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>

#include "platform/db/dbquery.h"

using platform::DbError;
using platform::DbQuery;

// The text is trimmed and compared case-insensitively, so " mysql " gives MySql. On false, dialect
// is left untouched.
bool SqlDialectFromType(const QString& sqlType, SqlDialect& dialect) {
    const QString t = sqlType.trimmed();
    if (t.compare(QLatin1String("MySQL"), Qt::CaseInsensitive) == 0)
        dialect = SqlDialect::MySql;
    else if (t.compare(QLatin1String("MSSQL"), Qt::CaseInsensitive) == 0)
        dialect = SqlDialect::MsSql;
    else if (t.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0)
        dialect = SqlDialect::Sqlite;
    else
        return false;
    return true;
}

// ---- names ----

namespace {

bool IsNameChar(QChar c) {
    // isLetterOrNumber accepts any Unicode letter or digit, not only ASCII ones.
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

bool PlainName(QStringView s) {
    // An empty part, as in "a..b", fails here.
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (!IsNameChar(c)) return false;
    return true;
}

// The opening quote characters a dialect accepts around an identifier, with their closers.
bool ClosingQuote(SqlDialect d, QChar open, QChar& close) {
    // A character outside Latin-1 gives 0 here and so counts as no opening quote. MySQL accepts
    // only backticks, SQL Server brackets and double quotes, and SQLite all three.
    const char o = open.toLatin1();
    switch (o) {
        case '`':
            if (d == SqlDialect::MsSql) return false;
            close = QLatin1Char('`');
            return true;
        case '[':
            if (d == SqlDialect::MySql) return false;
            close = QLatin1Char(']');
            return true;
        case '"':
            // MySQL reads "..." as a string unless ANSI_QUOTES is set.
            if (d == SqlDialect::MySql) return false;
            close = QLatin1Char('"');
            return true;
        default:
            return false;
    }
}

// Wraps one part in the dialect's quotes and doubles any closer inside it; for example, SQLite's
// a"b becomes "a""b". SQLite leaves the switch and takes the double-quote form below.
QString QuotePart(SqlDialect d, const QString& part) {
    switch (d) {
        case SqlDialect::MySql: {
            QString p = part;
            return QLatin1Char('`') + p.replace(QLatin1Char('`'), QLatin1String("``")) +
                   QLatin1Char('`');
        }
        case SqlDialect::MsSql: {
            QString p = part;
            return QLatin1Char('[') + p.replace(QLatin1Char(']'), QLatin1String("]]")) +
                   QLatin1Char(']');
        }
        case SqlDialect::Sqlite:
            break;
    }
    QString p = part;
    return QLatin1Char('"') + p.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

}  // namespace

// Walks the name part by part. A part that opens with an accepted quote runs to its closer; any
// other part runs to the next '.'. Each part must be a plain name, and only the end or a '.' may
// follow it. Example on MSSQL: "[dbo].orders" gives the parts dbo and orders and the result
// [dbo].[orders].
bool SqlQuoteName(SqlDialect dialect, const QString& name, QString& quoted) {
    const QString s = name.trimmed();
    QStringList parts;
    qsizetype i = 0;
    while (true) {
        // Reached at the start and after every '.', so an empty name and a name ending in '.' both
        // fail.
        if (i >= s.size()) return false;
        QString part;
        QChar close;
        if (ClosingQuote(dialect, s.at(i), close)) {
            const qsizetype end = s.indexOf(close, i + 1);
            if (end < 0) return false;
            part = s.mid(i + 1, end - i - 1);
            i = end + 1;
        } else {
            qsizetype end = i;
            while (end < s.size() && s.at(end) != QLatin1Char('.')) ++end;
            part = s.mid(i, end - i);
            i = end;
        }
        // Because every part must be a plain name, a quoted part cannot hide a '.', a quote or a
        // blank; BareLastPart relies on this.
        if (!PlainName(part)) return false;
        parts << QuotePart(dialect, part);
        if (i == s.size()) break;
        // Refuses a fourth part, so "a.b.c.d" fails once three parts are taken.
        if (s.at(i) != QLatin1Char('.') || parts.size() == 3) return false;
        ++i;
    }
    quoted = parts.join(QLatin1Char('.'));
    return true;
}

QString SqlQuoteColumn(SqlDialect dialect, const QString& name) {
    // Column names come from the database rather than from a check, so any character may appear,
    // and closing quotes inside are doubled.
    return QuotePart(dialect, name);
}

// Each form returns at most one row, because the caller needs only the column record. MySQL's
// "limit 0,1" means offset 0, count 1.
QString SqlDiscoveryStatement(SqlDialect dialect, const QString& quotedTable) {
    switch (dialect) {
        case SqlDialect::MsSql:
            return QLatin1String("select top 1 * from ") + quotedTable;
        case SqlDialect::MySql:
            return QLatin1String("select * from ") + quotedTable + QLatin1String(" limit 0,1");
        case SqlDialect::Sqlite:
            break;
    }
    return QLatin1String("select * from ") + quotedTable + QLatin1String(" limit 1");
}

// ---- one statement ----

namespace {

// Index of the first ';' outside quotes and comments, -1 when there is none. Sets rest to
// whether anything but blanks, comments and ';' follows it.
qsizetype FirstTerminator(SqlDialect d, const QString& sql, bool backslashEscapes, bool& rest) {
    // Scans once, skipping comments and quoted runs so that a ';' inside them is not a terminator.
    // A later ';' never replaces the first one's index.
    const qsizetype n = sql.size();
    qsizetype term = -1;
    rest = false;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql.at(i);
        const QChar next = i + 1 < n ? sql.at(i + 1) : QChar();
        // A line comment skips to its newline, or to the end; the loop's ++i then steps past the
        // newline.
        if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            const qsizetype e = sql.indexOf(QLatin1Char('\n'), i);
            i = e < 0 ? n : e;
            continue;
        }
        if (c == QLatin1Char('#') && d == SqlDialect::MySql) {
            const qsizetype e = sql.indexOf(QLatin1Char('\n'), i);
            i = e < 0 ? n : e;
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype e = sql.indexOf(QLatin1String("*/"), i + 2);
            i = e < 0 ? n : e + 1;
            continue;
        }
        QChar close;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`'))
            close = c;
        else if (c == QLatin1Char('[') && d != SqlDialect::MySql)
            close = QLatin1Char(']');
        if (!close.isNull()) {
            // A quoted run after the terminator is content, so it marks a second statement.
            if (term >= 0) rest = true;
            qsizetype j = i + 1;
            for (; j < n; ++j) {
                const QChar q = sql.at(j);
                // With backslash escapes on, a backslash hides the next character, so \' does not
                // close a string. Backticked names take no escapes.
                if (backslashEscapes && q == QLatin1Char('\\') && close != QLatin1Char('`')) {
                    ++j;
                    continue;
                }
                if (q == close) {
                    // A doubled closer, as in 'it''s', stays inside the run.
                    if (j + 1 < n && sql.at(j + 1) == close) {
                        ++j;
                        continue;
                    }
                    break;
                }
            }
            // i is now the closer, or n for an unclosed run, which ends the scan.
            i = j;
            continue;
        }
        if (c == QLatin1Char(';')) {
            if (term < 0) term = i;
            continue;
        }
        // Any non-blank character after the first ';', other than a further ';', counts as a
        // second statement.
        if (term >= 0 && !c.isSpace()) rest = true;
    }
    return term;
}

}  // namespace

// Example: "select 1 ;  " gives term 9 and rest false, so one is "select 1". "select 1; select 2"
// sets rest and returns false. Text with no ';' is taken whole, with trailing blanks removed.
bool SqlOneStatement(SqlDialect dialect, const QString& sql, QString& one) {
    bool rest = false;
    qsizetype term = FirstTerminator(dialect, sql, dialect == SqlDialect::MySql, rest);
    if (rest) return false;
    // MySQL reads backslashes in strings unless NO_BACKSLASH_ESCAPES is set: both readings
    // must show one statement.
    if (dialect == SqlDialect::MySql) {
        bool rest2 = false;
        const qsizetype term2 = FirstTerminator(dialect, sql, false, rest2);
        if (rest2) return false;
        // When both readings find a terminator, the text is cut at the earlier one; each reading
        // has already shown that only blanks, comments and ';' follow its own terminator.
        if (term2 >= 0 && (term < 0 || term2 < term)) term = term2;
    }
    one = term >= 0 ? sql.left(term) : sql;
    while (!one.isEmpty() && one.back().isSpace()) one.chop(1);
    return true;
}

// ---- values ----

bool SqlNumberValue(const QString& text, QVariant& value) {
    bool ok = false;
    // Example: "42" binds qlonglong 42. "4.5" fails as an integer and binds double 4.5. A value
    // that is not finite is refused.
    const qlonglong i = text.toLongLong(&ok, 10);
    if (ok) {
        value = i;
        return true;
    }
    // QLocale::c() reads '.' as the decimal point whatever the system locale is.
    const double d = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(d)) return false;
    value = d;
    return true;
}

// Example: "-12.50" has four digits and one '.', so it binds as the text "-12.50" and keeps its
// trailing zero. "1.2.3" stops at its second '.' and "1e5" at its 'e', so both go on to
// SqlNumberValue.
bool SqlExactValue(const QString& text, QVariant& value) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-'))) ++i;
    int digits = 0, points = 0;
    for (; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            ++digits;
        else if (c == QLatin1Char('.') && ++points == 1)
            continue;
        else
            break;
    }
    // The digits > 0 test refuses "", "+" and "." as exact text.
    if (i == t.size() && digits > 0) {
        value = t;
        return true;
    }
    return SqlNumberValue(text, value);
}

namespace {
// DECIMAL and NUMERIC as each driver names them in a field's type id: MySQL's field types,
// ODBC's SQL types. SQLite keeps no exact numbers.
bool ExactNumeric(const QSqlField& field, SqlDialect dialect) {
    // Only fields the driver reports as double can be exact. The driver's type id then tells
    // DECIMAL and NUMERIC apart from real floating-point columns.
    if (field.metaType().id() != QMetaType::Double) return false;
    switch (dialect) {
        case SqlDialect::MySql:
            return field.typeID() == 0 || field.typeID() == 246;  // DECIMAL, NEWDECIMAL
        case SqlDialect::MsSql:
            return field.typeID() == 2 || field.typeID() == 3;  // SQL_NUMERIC, SQL_DECIMAL
        case SqlDialect::Sqlite:
            break;
    }
    return false;
}
}  // namespace

SqlColKind SqlColumnKind(const QSqlField& field, SqlDialect dialect) {
    if (ExactNumeric(field, dialect)) return SqlColKind::Exact;
    switch (field.metaType().id()) {
        case QMetaType::QString:
        case QMetaType::QChar:
            return SqlColKind::String;
        case QMetaType::QDateTime:
            return SqlColKind::DateTime;
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Double:
        case QMetaType::Float:
            return SqlColKind::Number;
        default:
            // Large integers, bytes, booleans, dates, times, blobs: left out.
            return SqlColKind::Other;
    }
}

// Example: a double field holding 3.14159 gives "3.14". An exact numeric field gives the driver's
// text unchanged, because that check runs before the double case.
QString SqlFieldText(const QSqlField& field, SqlDialect dialect) {
    const QVariant v = field.value();
    if (v.isNull() || !v.isValid()) return QString();
    if (ExactNumeric(field, dialect)) return v.toString();
    switch (field.metaType().id()) {
        case QMetaType::Double:
        case QMetaType::Float:
            return QString::asprintf("%.2f", v.toDouble());
        case QMetaType::QDateTime:
            return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        case QMetaType::QDate:
            return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        case QMetaType::QTime:
            return v.toTime().toString(QStringLiteral("hh:mm:ss"));
        default:
            return v.toString();
    }
}

namespace {
// The record comes from the executed discovery query, so it names the columns even when the table
// has no rows.
QSqlRecord DiscoverColumns(const SqlCmdEnv& env, const QString& quotedTable) {
    DbQuery q(env.db);
    q.setSql(SqlDiscoveryStatement(env.dialect, quotedTable));
    q.exec();
    return q.columns();
}

// Prepared statements kept per connection; a device writing more kinds than this is rare.
constexpr size_t kMaxPrepared = 32;
}  // namespace

// handle and generation identify the attachment the learnt entries belong to. columns is keyed by
// quoted table, and prepared by the full SQL text.
struct SqlStatementCache::State {
    const platform::DbHandle* handle = nullptr;
    uint64_t generation = 0;
    std::unordered_map<QString, QSqlRecord> columns;
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> prepared;
};

SqlStatementCache::SqlStatementCache() : d_(std::make_unique<State>()) {}
SqlStatementCache::~SqlStatementCache() = default;

void SqlStatementCache::clear() {
    // The prepared queries are destroyed before the handle they were built on is forgotten.
    d_->prepared.clear();
    d_->columns.clear();
    d_->handle = nullptr;
}

// Returns true when the thread's handle and its generation still match what the cache learnt
// under. Otherwise it drops everything, records the new attachment and returns false.
bool SqlStatementCache::current(const SqlCmdEnv& env) {
    platform::DbHandle& h = env.db->handle();
    h.database();  // a lost attachment is replaced here, before the comparison
    if (d_->handle == &h && d_->generation == h.generation()) return true;
    clear();
    d_->handle = &h;
    d_->generation = h.generation();
    return false;
}

QSqlRecord SqlStatementCache::columns(const SqlCmdEnv& env, const QString& quotedTable) {
    current(env);
    auto it = d_->columns.find(quotedTable);
    if (it != d_->columns.end()) return it->second;
    QSqlRecord cols = DiscoverColumns(env, quotedTable);
    // The column map shares the prepared-statement cap; once full, it is emptied whole rather than
    // trimmed.
    if (d_->columns.size() >= kMaxPrepared) d_->columns.clear();
    d_->columns.emplace(quotedTable, cols);
    return cols;
}

bool SqlStatementCache::forget(const QString& quotedTable) {
    return d_->columns.erase(quotedTable) > 0;
}

void SqlStatementCache::exec(const SqlCmdEnv& env, const QString& sql,
                             const QList<QVariant>& values) {
    current(env);
    platform::DbHandle& h = env.db->handle();
    // Any prepare or execute failure forgets every learnt column and statement, since the table
    // may have changed. It also tells the handle before throwing the driver's message.
    auto fail = [&](const QSqlError& e) {
        clear();
        h.statementFailed();
        throw DbError(e.text().toStdString());
    };
    auto it = d_->prepared.find(sql);
    if (it == d_->prepared.end()) {
        // As with columns, reaching the cap empties the whole map before the new statement is
        // added.
        if (d_->prepared.size() >= kMaxPrepared) d_->prepared.clear();
        auto q = std::make_unique<QSqlQuery>(h.database());
        q->setForwardOnly(true);
        if (!q->prepare(sql)) fail(q->lastError());
        h.boundStatement(*q);
        it = d_->prepared.emplace(sql, std::move(q)).first;
    }
    QSqlQuery& q = *it->second;
    // Values bind by position to the '?' marks in order, so they must match the marks one for one.
    for (qsizetype i = 0; i < values.size(); ++i) q.bindValue(int(i), values[i]);
    if (!q.exec()) fail(q.lastError());
    // Tells the driver that no more rows will be read, leaving the prepared query idle until its
    // next exec.
    q.finish();
}

QSqlRecord SqlTableColumns(const SqlCmdEnv& env, const QString& quotedTable, bool cached) {
    // Without a cache, or when cached is false, every call runs the discovery statement anew.
    return cached && env.cache ? env.cache->columns(env, quotedTable)
                               : DiscoverColumns(env, quotedTable);
}

void SqlRunInsert(const SqlCmdEnv& env, const QString& quotedTable, const QStringList& names,
                  const QList<QVariant>& values) {
    // Cached inserts use positional '?' marks, bound by index in exec; uncached inserts use named
    // :v0, :v1 and so on, bound through DbQuery. Example with a cache on MySQL and names a,b:
    // "INSERT INTO `t`\n (a,b) VALUES  (?,?)". The same table and names give the same text, which
    // is the cache key, so one prepared query is reused.
    QStringList marks;
    for (qsizetype i = 0; i < values.size(); ++i)
        marks << (env.cache ? QStringLiteral("?") : QStringLiteral(":v%1").arg(i));
    const QString sql = QLatin1String("INSERT INTO ") + quotedTable + QLatin1String("\n (") +
                        names.join(QLatin1Char(',')) + QLatin1String(") VALUES  (") +
                        marks.join(QLatin1Char(',')) + QLatin1Char(')');
    if (env.cache) {
        env.cache->exec(env, sql, values);
        return;
    }
    DbQuery q(env.db);
    q.setSql(sql);
    for (qsizetype i = 0; i < values.size(); ++i)
        q.setParam(QStringLiteral("v%1").arg(i), values[i]);
    q.exec();
}

namespace {
void SetSelectLimit(const SqlCmdEnv& env, int rows) {
    DbQuery q(env.db);
    // A negative row count restores the session's default limit.
    q.setSql(rows < 0 ? QStringLiteral("SET SESSION sql_select_limit = DEFAULT")
                      : QStringLiteral("SET SESSION sql_select_limit = %1").arg(rows));
    q.exec();
}
}  // namespace

SqlRows SqlRunStatement(const SqlCmdEnv& env, const QString& sql, int maxRows) {
    QString one;
    if (!SqlOneStatement(env.dialect, sql, one))
        throw DbError("Only one SQL statement may be run per request.");
    // A negative maxRows reads no rows, just as 0 does.
    maxRows = qMax(0, maxRows);
    DbQuery q(env.db);
    q.setSql(one);
    q.setExactNumbers(true);
    if (env.dialect == SqlDialect::MySql) {
        // Its client library takes in a whole result before the first row is read.
        SetSelectLimit(env, qMax(1, maxRows));
        try {
            q.exec(maxRows);
        } catch (const DbError&) {
            SetSelectLimit(env, -1);
            throw;
        }
        SetSelectLimit(env, -1);
    } else {
        q.exec(maxRows);
    }
    SqlRows r;
    r.columns = q.columns();
    // Rows are copied out of the DbQuery, so they outlive it.
    for (int i = 0; i < q.rowCount(); ++i) r.rows << q.row(i);
    return r;
}

// ---- stored procedures ----

QString SqlProcParamName(SqlDialect dialect, const QString& itemName) {
    // Example: the item "temp" matches "@temp" on SQL Server and "temp" on MySQL.
    return dialect == SqlDialect::MsSql ? QLatin1Char('@') + itemName : itemName;
}

QString SqlProcParamsStatement(SqlDialect dialect) {
    switch (dialect) {
        case SqlDialect::MySql:
            // ORDINAL_POSITION 0 is a function's return value, so this condition keeps only real
            // parameters, in declared order.
            return QStringLiteral(
                "select PARAMETER_NAME as param_name, PARAMETER_MODE as param_out, DATA_TYPE as "
                "param_type from "
                "information_schema.PARAMETERS where SPECIFIC_SCHEMA = database() and "
                "SPECIFIC_NAME = :proc and ROUTINE_TYPE = 'PROCEDURE' and ORDINAL_POSITION > 0 "
                "order by ORDINAL_POSITION");
        case SqlDialect::MsSql:
            return QStringLiteral(
                "select name as param_name, is_output as param_out, type_name(user_type_id) as "
                "param_type from sys.parameters "
                "where object_id = object_id(:proc) order by parameter_id");
        case SqlDialect::Sqlite:
            break;
    }
    // SQLite gets an empty statement; SqlLoadProc refuses SQLite before it would use one.
    return QString();
}

namespace {

SqlParamKind ParamKind(const QString& dataType) {
    // The type is trimmed and lower-cased, then must equal a listed name exactly. "INT" is
    // Integer, while "bigint" or "varchar(20)" falls to Other and binds as text.
    const QString t = dataType.trimmed().toLower();
    static const QStringList kStrings{
        QStringLiteral("char"),     QStringLiteral("varchar"),    QStringLiteral("nchar"),
        QStringLiteral("nvarchar"), QStringLiteral("text"),       QStringLiteral("ntext"),
        QStringLiteral("tinytext"), QStringLiteral("mediumtext"), QStringLiteral("longtext"),
        QStringLiteral("enum"),     QStringLiteral("set"),        QStringLiteral("sysname")};
    static const QStringList kIntegers{QStringLiteral("tinyint"), QStringLiteral("smallint"),
                                       QStringLiteral("mediumint"), QStringLiteral("int"),
                                       QStringLiteral("integer")};
    static const QStringList kFloats{QStringLiteral("float"), QStringLiteral("double"),
                                     QStringLiteral("real")};
    static const QStringList kExact{QStringLiteral("decimal"), QStringLiteral("numeric"),
                                    QStringLiteral("money"), QStringLiteral("smallmoney")};
    static const QStringList kDateTimes{QStringLiteral("datetime"), QStringLiteral("datetime2"),
                                        QStringLiteral("smalldatetime"),
                                        QStringLiteral("timestamp")};
    if (kStrings.contains(t)) return SqlParamKind::String;
    if (kIntegers.contains(t)) return SqlParamKind::Integer;
    if (kFloats.contains(t)) return SqlParamKind::Float;
    if (kExact.contains(t)) return SqlParamKind::Exact;
    if (kDateTimes.contains(t)) return SqlParamKind::DateTime;
    return SqlParamKind::Other;
}

// The last part of a quoted name, without its quotes.
QString BareLastPart(const QString& quotedName) {
    // Example: "`db`.`proc`" gives "proc". For a name from SqlQuoteName, parts contain no '.', so
    // the last '.' separates parts and the first and last characters are quotes.
    QString last = quotedName.section(QLatin1Char('.'), -1);
    return last.mid(1, last.size() - 2);
}

}  // namespace

SqlProcInfo SqlLoadProc(const SqlCmdEnv& env, const QString& quotedName) {
    if (env.dialect == SqlDialect::Sqlite) throw DbError("SQLite has no stored procedures.");
    SqlProcInfo info;
    info.quotedName = quotedName;
    // PARAMETERS lists nothing for a procedure without parameters, so on MySQL existence is
    // checked first in ROUTINES. The check uses the current database and only the bare last part
    // of the name.
    if (env.dialect == SqlDialect::MySql) {
        DbQuery exists(env.db);
        exists.setSql(QStringLiteral(
            "select count(*) from information_schema.ROUTINES where ROUTINE_SCHEMA = "
            "database() and ROUTINE_NAME = :proc and ROUTINE_TYPE = 'PROCEDURE'"));
        exists.setParam(QStringLiteral("proc"), BareLastPart(quotedName));
        exists.exec();
        if (exists.rowCount() != 1 || exists.row(0).value(0).toInt() < 1)
            throw DbError("Stored procedure not found.");
    }
    DbQuery q(env.db);
    q.setSql(SqlProcParamsStatement(env.dialect));
    q.setParam(QStringLiteral("proc"),
               env.dialect == SqlDialect::MsSql ? quotedName : BareLastPart(quotedName));
    q.exec();
    for (int i = 0; i < q.rowCount(); ++i)
        info.params << SqlProcParamFromRow(env.dialect, q.row(i));
    if (env.dialect == SqlDialect::MsSql) {
        // Procedures always return an integer; object_id tells whether it exists.
        DbQuery exists(env.db);
        exists.setSql(QStringLiteral("select object_id(:proc)"));
        exists.setParam(QStringLiteral("proc"), quotedName);
        exists.exec();
        if (exists.rowCount() != 1 || exists.row(0).value(0).isNull())
            throw DbError("Stored procedure not found.");
        // The return value takes marker 0 in the MSSQL call statement.
        info.hasReturnValue = true;
    }
    return info;
}

SqlProcParam SqlProcParamFromRow(SqlDialect dialect, const QSqlRecord& row) {
    SqlProcParam p;
    p.name = row.value(QStringLiteral("param_name")).toString();
    p.kind = ParamKind(row.value(QStringLiteral("param_type")).toString());
    const QVariant out = row.value(QStringLiteral("param_out"));
    if (dialect == SqlDialect::MySql)
        p.output = out.toString().trimmed().toUpper() != QLatin1String("IN");
    else
        p.output = out.toBool();
    return p;
}

// Example with two parameters on MySQL: "set @qrn_p0 = :v0, @qrn_p1 = :v1", then "call
// `p`(@qrn_p0, @qrn_p1)"; with none, only "call `p`()". On SQL Server: "{? = call [dbo].[p](?,
// ?)}". SQLite gets an empty list.
QStringList SqlProcCallStatements(SqlDialect dialect, const SqlProcInfo& proc) {
    QStringList out;
    const qsizetype n = proc.params.size();
    if (dialect == SqlDialect::MySql) {
        QStringList sets, args;
        for (qsizetype i = 0; i < n; ++i) {
            sets << QStringLiteral("@qrn_p%1 = :v%1").arg(i);
            args << QStringLiteral("@qrn_p%1").arg(i);
        }
        if (n > 0) out << QLatin1String("set ") + sets.join(QLatin1String(", "));
        out << QLatin1String("call ") + proc.quotedName + QLatin1Char('(') +
                   args.join(QLatin1String(", ")) + QLatin1Char(')');
    } else if (dialect == SqlDialect::MsSql) {
        QStringList marks;
        for (qsizetype i = 0; i < n; ++i) marks << QStringLiteral("?");
        out << QLatin1String("{? = call ") + proc.quotedName + QLatin1Char('(') +
                   marks.join(QLatin1String(", ")) + QLatin1String(")}");
    }
    return out;
}

bool SqlProcValue(SqlParamKind kind, const QString& text, bool nullAsZero, QVariant& value) {
    // Only the exact text "null" counts, and only with nullAsZero. It becomes "0" for the numeric
    // kinds, while DateTime, String and Other see the text unchanged.
    const bool isNull = nullAsZero && text == QLatin1String("null");
    switch (kind) {
        case SqlParamKind::Integer: {
            bool ok = false;
            // Example: "12" binds qlonglong 12, while "1.5" does not convert, so false is
            // returned.
            const qlonglong v = (isNull ? QStringLiteral("0") : text).toLongLong(&ok, 10);
            if (!ok) return false;
            value = v;
            return true;
        }
        case SqlParamKind::Float: {
            bool ok = false;
            const double v =
                QLocale::c().toDouble((isNull ? QStringLiteral("0") : text).trimmed(), &ok);
            if (!ok || !std::isfinite(v)) return false;
            value = v;
            return true;
        }
        case SqlParamKind::Exact: {
            // Bound as text, so no digit is lost on the way to the server.
            return SqlExactValue(isNull ? QStringLiteral("0") : text, value);
        }
        case SqlParamKind::DateTime: {
            const QString t = text.trimmed();
            QDateTime dt;
            // Formats run from most to least precise, and the first that parses wins. Text with
            // seconds but no milliseconds matches the second format; text that fits none is
            // refused.
            for (const char* f : {"yyyy-MM-dd hh:mm:ss.zzz", "yyyy-MM-dd hh:mm:ss",
                                  "yyyy-MM-dd hh:mm", "yyyy-MM-dd"}) {
                dt = QDateTime::fromString(t, QLatin1String(f));
                if (dt.isValid()) break;
            }
            if (!dt.isValid()) return false;
            value = dt;
            return true;
        }
        case SqlParamKind::String:
        case SqlParamKind::Other:
            break;
    }
    // String and Other bind the text as given, without trimming.
    value = text;
    return true;
}

namespace {

// Tells the handle that the statement failed, then throws the driver's message as DbError; it
// never returns.
[[noreturn]] void FailQuery(const SqlCmdEnv& env, const QSqlQuery& q) {
    const QString err = q.lastError().text();
    env.db->handle().statementFailed();
    throw DbError(err.toStdString());
}

void ReadRows(QSqlQuery& q, SqlRows& out, int maxRows) {
    // A call that produced no result set leaves columns and rows empty.
    if (!q.isSelect()) return;
    // Rows beyond maxRows are not fetched from the driver.
    out.columns = q.record();
    while (out.rows.size() < maxRows && q.next()) out.rows << q.record();
}

}  // namespace

SqlProcResult SqlCallProc(const SqlCmdEnv& env, const SqlProcInfo& proc,
                          const QList<QVariant>& values, int maxRows) {
    const QStringList statements = SqlProcCallStatements(env.dialect, proc);
    // An empty list means the dialect has no procedures, as with SQLite.
    if (statements.isEmpty()) throw DbError("No stored procedures in this database.");
    SqlProcResult result;
    if (env.dialect == SqlDialect::MySql) {
        // Values reach session variables as bound parameters; the call text holds only the
        // checked procedure name and those variables.
        if (statements.size() == 2) {
            // Two statements mean there are parameters to set. values.value(i) gives an invalid
            // QVariant past the end of values, which binds null.
            DbQuery set(env.db);
            set.setSql(statements.first());
            for (qsizetype i = 0; i < proc.params.size(); ++i)
                set.setParam(QStringLiteral("v%1").arg(i), values.value(i));
            set.exec();
        }
        // The call text has no placeholders, so it runs through exec(text) without a prepare.
        QSqlQuery q(env.db->database());
        q.setForwardOnly(true);
        // HighPrecision keeps decimal results precise instead of turning them into double.
        q.setNumericalPrecisionPolicy(QSql::HighPrecision);
        if (!q.exec(statements.last())) FailQuery(env, q);
        ReadRows(q, result.rows, maxRows);
        return result;
    }
    QSqlQuery q(env.db->database());
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!q.prepare(statements.first())) FailQuery(env, q);
    env.db->handle().boundStatement(q);
    // Marker 0 is the "? =" return value, bound as an output int. Parameter i takes marker i+1,
    // and output parameters bind as InOut so they are both sent and read back.
    q.bindValue(0, QVariant(QMetaType(QMetaType::Int)), QSql::Out);
    for (qsizetype i = 0; i < proc.params.size(); ++i)
        q.bindValue(int(i + 1), values.value(i), proc.params[i].output ? QSql::InOut : QSql::In);
    if (!q.exec()) FailQuery(env, q);
    ReadRows(q, result.rows, maxRows);
    // With ODBC, output and return values are filled only after every result has been consumed, so
    // the remaining results are drained before boundValue(0) is read.
    while (q.nextResult()) {
    }
    const QVariant rv = q.boundValue(0);
    // A null return value leaves returnValue empty.
    if (!rv.isNull()) result.returnValue = rv.toString();
    return result;
}
