/*
 * Runs one device text command, picked by the "&&sqlcmd" item, against the SQL database and
 * collects its replies and log line in an SqlCmdOutcome. RunSqlTextCommand builds a TextRun over
 * the items and environment and calls run. run dispatches to insert, update, select, execSql or
 * execProc, and each of these returns a Step whose result run turns into a log kind, a log text
 * and, for -1 and -2, an error reply. Item names and values are bytes, decoded and encoded with
 * the environment's code page. An exception that a command does not catch itself ends the run with
 * result -4, a generic error reply and flags to close the connection and mark the database failed.
 */
#include "gateways/sql/sqltextcommands.h"

#include <QSqlQuery>

#include "platform/db/dbquery.h"

using platform::DbError;
using platform::DbQuery;

namespace {

// Letters, digits and underscore make up a name, so "where" followed by one of them is a longer
// word, not the keyword.
bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

const QString kNoColumn = QStringLiteral("传入的列与数据表列名称[%1]不匹配");
const QString kBadValue = QStringLiteral("传入的数据与列类型[%1]不兼容");
const QString kNoParam = QStringLiteral("传入的参数\"%1\"与存储过程不匹配");
const QString kBadParam = QStringLiteral("传入的参数\"%1\"与存储过程参数不兼容");
const QString kBadRequest = QStringLiteral("传入数据不正确");

// What a command hands back to the dispatcher.
struct Step {
    // Above zero is a success count, zero means nothing was done, -1 an unmatched name, -2 an
    // incompatible value and -3 an error with its own message.
    int result = 0;
    QString listText;  // the name a -1 or -2 result refers to
    QString message;   // the message of a -3 result
};

// Keeps references to the caller's items and environment, so it must not outlive the call that
// creates it; out_ gathers replies as a command proceeds.
class TextRun {
  public:
    TextRun(const QList<SqlgwItem>& items, const SqlCmdEnv& env) : items_(items), env_(env) {}

    SqlCmdOutcome run();

  private:
    QString text(const QByteArray& bytes) const { return SqlgwDecode(bytes, env_.codePage); }
    QByteArray bytes(const QString& s) const { return SqlgwEncode(s, env_.codePage); }
    void reply(const QByteArray& frame, bool plain = false) { out_.replies.append({frame, plain}); }
    QString requestText() const;
    bool value(const char* name, QString& v) const;

    Step insert();
    Step update();
    Step select();
    Step execSql(bool withRows);
    Step execProc(bool withRows);
    // Column items of an insert or update bound as :v<i>; -1/-2 on a mismatch.
    Step columns(const QSqlRecord& cols, QStringList& names, QStringList& marks,
                 QList<QVariant>& values, int& count) const;
    QByteArray rowText(const QSqlRecord& row, bool skipEmpty) const;

    const QList<SqlgwItem>& items_;
    const SqlCmdEnv& env_;
    SqlCmdOutcome out_;
};

// Rebuilds the request as name=value; pairs for messages, and a nameless item adds only its value:
// items procname=p1 and x=5 give "procname=p1;x=5;".
QString TextRun::requestText() const {
    QByteArray all;
    for (const SqlgwItem& i : items_) {
        if (!i.name.isEmpty()) all += i.name + '=';
        all += i.value + ';';
    }
    return text(all);
}

// Returns false when the item is absent and leaves v untouched, so update's missing updatewhere
// stays an empty tail.
bool TextRun::value(const char* name, QString& v) const {
    QByteArray raw;
    if (!SqlgwItemValue(items_, QByteArrayView(name), raw)) return false;
    v = text(raw);
    return true;
}

// Writes one row as name=value; pairs in field order; with skipEmpty, a field whose text is empty
// is left out entirely.
QByteArray TextRun::rowText(const QSqlRecord& row, bool skipEmpty) const {
    QString t;
    for (int i = 0; i < row.count(); ++i) {
        const QString v = SqlFieldText(row.field(i), env_.dialect);
        if (skipEmpty && v.isEmpty()) continue;
        t += row.fieldName(i) + QLatin1Char('=') + v + QLatin1Char(';');
    }
    return bytes(t);
}

Step TextRun::columns(const QSqlRecord& cols, QStringList& names, QStringList& marks,
                      QList<QVariant>& values, int& count) const {
    // Every item other than the control items must name a column; an item with an empty name
    // counts as unmatched and is reported with an empty name.
    count = 0;
    for (const SqlgwItem& item : items_) {
        if (item.name == "&&sqlcmd" || item.name == "devid" || item.name == "updatetable" ||
            item.name == "updatewhere")
            continue;
        const QString name = text(item.name);
        const int c = name.isEmpty() ? -1 : cols.indexOf(name);
        if (c < 0) return {-1, name, {}};
        // count includes columns of kind Other, which match but are never bound, so the command's
        // result counts them too.
        ++count;
        const QSqlField field = cols.field(c);
        const SqlColKind kind = SqlColumnKind(field, env_.dialect);
        if (kind == SqlColKind::Other) continue;
        QVariant v = text(item.value);
        // A failed Number or Exact conversion reports -2 with the column's own name; other bound
        // kinds take the decoded text as it is.
        if (kind == SqlColKind::Number && !SqlNumberValue(v.toString(), v))
            return {-2, field.name(), {}};
        if (kind == SqlColKind::Exact && !SqlExactValue(v.toString(), v))
            return {-2, field.name(), {}};
        names << SqlQuoteColumn(env_.dialect, field.name());
        // Marks number by bound values, not by items: items a, b (Other), c give :v0 and :v1.
        marks << QStringLiteral(":v%1").arg(values.size());
        values << v;
    }
    return {};
}

Step TextRun::insert() {
    QString table;
    // A data table name that cannot be quoted is reported as an unmatched name.
    if (!SqlQuoteName(env_.dialect, env_.dataTable, table)) return {-1, env_.dataTable, {}};
    QStringList names, marks;
    QList<QVariant> values;
    int count = 0;
    Step s = columns(SqlTableColumns(env_, table, true), names, marks, values, count);
    // Only a mismatch retries, and only once, when the cache reports it forgot the table; a second
    // failure is returned as it is.
    if (s.result < 0 && env_.cache && env_.cache->forget(table)) {
        // Learnt before the table changed: match once more against its columns of now.
        names.clear();
        marks.clear();
        values.clear();
        count = 0;
        s = columns(SqlTableColumns(env_, table, true), names, marks, values, count);
    }
    if (s.result < 0) return s;
    SqlRunInsert(env_, table, names, values);
    reply(SqlgwReplyOk(env_.uid));
    return {count, {}, {}};
}

// An update tail is empty or a where clause: the device writes its blank and "where".
bool WhereTail(const QString& tail) {
    // "" and "  " pass, " where id=1" passes, "wherever" fails on the name character after
    // "where", and a bare "where" fails because the size must exceed 5.
    const QString t = tail.trimmed();
    if (t.isEmpty()) return true;
    return t.size() > 5 && t.startsWith(QLatin1String("where"), Qt::CaseInsensitive) &&
           !IsNameChar(t.at(5));
}

Step TextRun::update() {
    QString tableName, where;
    // The results are ignored: a missing item leaves the name or tail empty.
    value("updatetable", tableName);
    value("updatewhere", where);
    QString table;
    if (!SqlQuoteName(env_.dialect, tableName, table)) return {-1, tableName, {}};
    // The tail is appended verbatim after the set list, so only an empty tail or a where clause
    // may follow it.
    if (!WhereTail(where)) return {-1, where, {}};
    const QSqlRecord cols = SqlTableColumns(env_, table);
    QStringList names, marks;
    QList<QVariant> values;
    int count = 0;
    Step s = columns(cols, names, marks, values, count);
    if (s.result < 0) return s;
    QStringList sets;
    // names and marks line up one to one, giving for example a=:v0,b=:v1.
    for (qsizetype i = 0; i < names.size(); ++i) sets << names[i] + QLatin1Char('=') + marks[i];
    QString one;
    const QString sql = QLatin1String("update ") + table + QLatin1String(" set ") +
                        sets.join(QLatin1Char(',')) + where;
    // When SqlOneStatement refuses the assembled text, the where tail is reported as the unmatched
    // name.
    if (!SqlOneStatement(env_.dialect, sql, one)) return {-1, where, {}};
    DbQuery q(env_.db);
    q.setSql(one);
    // Parameter names are the marks without their colon.
    for (qsizetype i = 0; i < values.size(); ++i)
        q.setParam(QStringLiteral("v%1").arg(i), values[i]);
    q.exec();
    reply(SqlgwReplyOk(env_.uid));
    return {count, {}, {}};
}

Step TextRun::select() {
    QString command;
    // A missing or blank command is a -1 that carries kBadRequest as its name.
    if (!value("command", command) || command.trimmed().isEmpty()) return {-1, kBadRequest, {}};
    const SqlRows r = SqlRunStatement(env_, command, 1);
    // With no rows the result is 0, which run neither logs nor answers.
    if (r.rows.isEmpty()) return {0, {}, {}};
    const QByteArray frame = SqlgwReplyWithLength(env_.uid, "so", rowText(r.rows.first(), false));
    // An empty frame means the row did not fit; it is reported as -3 with its own message and no
    // reply.
    if (frame.isEmpty()) return {-3, {}, QStringLiteral("应答数据超长")};
    reply(frame, true);
    return {int(r.rows.size()), {}, {}};
}

Step TextRun::execSql(bool withRows) {
    QString command;
    if (!value("command", command) || command.trimmed().isEmpty()) return {-1, kBadRequest, {}};
    // Database errors stay inside this command: the device gets execres=1 and run logs -3 instead
    // of closing the connection.
    try {
        const SqlRows r = SqlRunStatement(env_, command, withRows ? 1 : 0);
        if (!withRows) {
            reply(SqlgwReplyWithLength(env_.uid, "qo", "execres=0;"));
        } else if (r.rows.isEmpty()) {
            reply(SqlgwReplyNoRows(env_.uid));
        } else {
            const QByteArray frame =
                SqlgwReplyWithLength(env_.uid, "qo", rowText(r.rows.first(), true) + "execres=0;");
            // An overlong row takes the same execres=1 path as a database error.
            if (frame.isEmpty()) throw DbError("The reply row is too long.");
            reply(frame);
        }
    } catch (const DbError& e) {
        reply(SqlgwReplyWithLength(env_.uid, "qo", "execres=1;"));
        return {-3, {}, QString::fromStdString(e.what())};
    }
    // Any success counts as 1, whatever the statement affected.
    return {1, {}, {}};
}

Step TextRun::execProc(bool withRows) {
    QString procName;
    if (!value("procname", procName) || procName.trimmed().isEmpty())
        return {-1, requestText(), {}};
    QString quoted;
    if (!SqlQuoteName(env_.dialect, procName, quoted)) return {-1, procName, {}};
    // Built before the try so that the catch can send it.
    const QByteArray dbFailed = SqlgwReplyWithLength(env_.uid, "po", "execres=1;");
    try {
        const SqlProcInfo proc = SqlLoadProc(env_, quoted);
        // A procedure without parameters is not run: devices take execres=10 for it.
        if (proc.params.isEmpty()) {
            reply(SqlgwReplyWithLength(env_.uid, "po", "execres=10;"), true);
            return {-3, {}, kNoParam.arg(requestText())};
        }
        // One slot per procedure parameter in the procedure's order; a parameter that no item
        // names keeps a default QVariant.
        QList<QVariant> values(proc.params.size());
        for (const SqlgwItem& item : items_) {
            if (item.name == "&&sqlcmd" || item.name == "devid" || item.name == "procname")
                continue;
            // Names match case-insensitively after SqlProcParamName adapts them to the dialect; a
            // repeated item overwrites the earlier value.
            const QString pname = SqlProcParamName(env_.dialect, text(item.name));
            qsizetype p = 0;
            while (p < proc.params.size() &&
                   proc.params[p].name.compare(pname, Qt::CaseInsensitive) != 0)
                ++p;
            if (p == proc.params.size()) {
                reply(SqlgwReplyWithLength(env_.uid, "po", "execres=10;"), true);
                return {-3, {}, kNoParam.arg(requestText())};
            }
            // execres=10 marks an unknown parameter and execres=11 a value the parameter's kind
            // cannot take.
            if (!SqlProcValue(proc.params[p].kind, text(item.value), false, values[p])) {
                reply(SqlgwReplyWithLength(env_.uid, "po", "execres=11;"), true);
                return {-3, {}, kBadParam.arg(proc.params[p].name)};
            }
        }
        const SqlProcResult r = SqlCallProc(env_, proc, values, 1);
        QByteArray part;
        if (withRows && !r.rows.rows.isEmpty()) part += rowText(r.rows.rows.first(), true);
        // With rows, result appears only when a row came back and the return value is non-empty;
        // without rows, whenever the procedure has a return value.
        const bool withResult =
            withRows ? !r.rows.rows.isEmpty() && !r.returnValue.isEmpty() : proc.hasReturnValue;
        if (withResult) part += "result=" + bytes(r.returnValue) + ';';
        part += "execres=0;";
        const QByteArray frame = SqlgwReplyWithLength(env_.uid, "po", part);
        if (frame.isEmpty()) throw DbError("The reply row is too long.");
        reply(frame, true);
    } catch (const DbError& e) {
        reply(dbFailed);
        return {-3, {}, QString::fromStdString(e.what())};
    }
    return {1, {}, {}};
}

SqlCmdOutcome TextRun::run() {
    QByteArray cmd;
    SqlgwItemValue(items_, "&&sqlcmd", cmd);
    out_.command = QString::fromLatin1(cmd);
    QString okText;
    Step s;
    try {
        // cmd is compared as raw bytes, so command names are case-sensitive.
        if (cmd == "insert") {
            okText = QStringLiteral("写入成功");
            s = insert();
        } else if (cmd == "update") {
            okText = QStringLiteral("更新成功");
            s = update();
        } else if (cmd == "select") {
            okText = QStringLiteral("select命令成功");
            s = select();
        } else if (cmd == "execsql" || cmd == "execsql_res") {
            okText = QStringLiteral("sql命令成功");
            s = execSql(cmd == "execsql_res");
        } else if (cmd == "execproc" || cmd == "execproc_res") {
            okText = QStringLiteral("存储过程命令成功");
            s = execProc(cmd == "execproc_res");
        } else {
            out_.result = -1;
            out_.logKind = SqlCmdLog::Error;
            out_.log = QStringLiteral("传入的数据没有可识别命令");
            // Error reply 3 answers an unknown command; no handler ran.
            reply(SqlgwReplyError(env_.uid, 3));
            return out_;
        }
    } catch (const std::exception& e) {
        // Database errors of insert, update and select, lost connections.
        out_.replies.clear();
        out_.result = -4;
        out_.logKind = SqlCmdLog::Error;
        out_.log = QString::fromStdString(e.what());
        out_.closeConnection = true;
        out_.databaseFailed = true;
        reply(SqlgwReplyError(env_.uid, 0));
        return out_;
    }
    out_.result = s.result;
    // Error reply codes 1 and 2 follow -1 and -2; other negative results have already queued any
    // reply they send.
    if (s.result == -1 || s.result == -2) {
        out_.logKind = SqlCmdLog::Error;
        out_.log = (s.result == -1 ? kNoColumn : kBadValue).arg(s.listText);
        reply(SqlgwReplyError(env_.uid, s.result == -1 ? 1 : 2));
    } else if (s.result < 0) {
        out_.logKind = SqlCmdLog::Error;
        out_.log = s.message;
    } else if (s.result > 0) {
        out_.logKind = SqlCmdLog::Ok;
        out_.log = okText;
    }
    return out_;
}

}  // namespace

// Each call builds a fresh TextRun, so no state carries over between commands.
SqlCmdOutcome RunSqlTextCommand(const QList<SqlgwItem>& items, const SqlCmdEnv& env) {
    return TextRun(items, env).run();
}
