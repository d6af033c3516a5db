/*
 * Runs one JSON database command from a device and builds its reply frames. The body is decoded
 * from the wire code page to UTF-8 and parsed, with fractional numbers kept as their written text.
 * The `sqlcmd` value picks an insert, update, SQL or procedure handler inside `JsonRun`. Each
 * handler returns a `Step`, and `run` turns it into the outcome's result, log text and reply.
 * Replies are JSON objects holding uid, exeres and an optional dataset. They are encoded back to
 * the code page and framed by `SqlgwJsonReply`.
 */
#include "gateways/sql/sqljsoncommands.h"

#include <algorithm>

#include "platform/db/dbquery.h"

using platform::DbError;
using platform::DbQuery;
using Json = nlohmann::ordered_json;

namespace {
// Builds the document as the library does, but keeps a fractional number as the text the
// device wrote: a double would lose the digits of an exact decimal ("1234567890123456.7891").
struct ExactNumberParser : nlohmann::detail::json_sax_dom_parser<Json> {
    using json_sax_dom_parser::json_sax_dom_parser;
    // The SAX `string` callback takes a non-const reference, so the const text is copied first.
    // The number is then stored as a JSON string holding the device's digits.
    bool number_float(Json::number_float_t, const Json::string_t& text) {
        Json::string_t copy = text;
        return string(copy);
    }
};
}  // namespace

SqlJsonParse SqlJsonParseRequest(QByteArrayView body, const QByteArray& codePage,
                                 SqlJsonRequest& request) {
    // Bytes that do not decode in the code page become U+FFFD before parsing.
    const QByteArray utf8 = SqlgwDecode(body, codePage).toUtf8();
    Json doc;
    // The false turns off exceptions, so a syntax error makes `sax_parse` return false instead of
    // throwing.
    ExactNumberParser sax(doc, false);
    if (!Json::sax_parse(utf8.constBegin(), utf8.constEnd(), &sax)) return SqlJsonParse::NotJson;
    if (!doc.is_object()) return SqlJsonParse::NotObject;
    const auto uid = doc.find("uid");
    const auto cmd = doc.find("sqlcmd");
    // Both keys are required and are matched case-sensitively; any other members stay in `doc` for
    // the handlers.
    if (uid == doc.end() || cmd == doc.end()) return SqlJsonParse::MissingKeys;
    // A non-string uid becomes its compact JSON text. Only ASCII capitals are lowered, giving the
    // same key form as `SqlgwUidText`; for example "Ab9Z" becomes "ab9z".
    QString u = SqlJsonText(*uid);
    for (QChar& c : u)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    request.uid = u;
    request.sqlcmd = SqlJsonText(*cmd);
    request.doc = std::move(doc);
    return SqlJsonParse::Ok;
}

// A string gives its contents without quotes, so a fractional number kept by `ExactNumberParser`
// returns as its original digits. Any other value gives its compact JSON text, so null gives
// "null" and an object its serialised form. Invalid UTF-8 in a dumped value is replaced rather
// than thrown.
QString SqlJsonText(const Json& value) {
    const std::string s = value.is_string()
                              ? value.get_ref<const std::string&>()
                              : value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

namespace {

// `ordered_json` keeps insertion order, so the reply always reads uid, exeres, then dataset when
// one is given.
QByteArray ReplyJson(const QString& uid, const char* exeres, const Json* dataset,
                     const QByteArray& codePage) {
    Json reply = Json::object();
    const QByteArray u = uid.toUtf8();
    reply["uid"] = std::string(u.constData(), size_t(u.size()));
    reply["exeres"] = exeres;
    if (dataset) reply["dataset"] = *dataset;
    const std::string text = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    return SqlgwEncode(QString::fromUtf8(text.data(), qsizetype(text.size())), codePage);
}

}  // namespace

QByteArray SqlJsonReplyFrame(const QString& uid, const char* exeres, const Json* dataset,
                             const QByteArray& codePage) {
    const QByteArray json = ReplyJson(uid, exeres, dataset, codePage);
    // The size limit applies only to replies with a dataset. The empty result is what `sendRows`
    // turns into an e3 refusal.
    if (dataset && json.size() > kSqlJsonMaxDataset) return QByteArray();
    return SqlgwJsonReply(json);
}

namespace {

// Log templates: `kNoColumn` for -1 results, `kBadValue` for -2, `kBadParam` for a procedure value
// that does not convert. Each has %1 filled with the offending name.
const QString kNoColumn = QStringLiteral("传入的列与数据表列名称[%1]不匹配");
const QString kBadValue = QStringLiteral("传入的数据与列类型[%1]不兼容");
const QString kBadParam = QStringLiteral("传入的参数\"%1\"与存储过程参数不兼容");

// Result of one handler. Positive counts are successes and -1, -2 or -3 are failures. A non-null
// `exeres` takes precedence over `result` in `run`.
struct Step {
    int result = 0;
    QString name;                  // what a -1 or -2 result refers to
    QString message;               // the message of a -3 result
    const char* exeres = nullptr;  // a reply of the command's own choice (with message)
};

// An error of the request's own kind (a member of the wrong JSON kind): e0 and close.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// nlohmann strings hold UTF-8, so keys and values from Qt go through this.
std::string Utf8(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

// Handles one parsed request. `doc_` refers into `req_`, so the request must outlive the run.
// Replies accumulate in `out_` and `run` returns the outcome.
class JsonRun {
  public:
    JsonRun(SqlJsonRequest& req, const SqlCmdEnv& env) : req_(req), doc_(req.doc), env_(env) {}
    SqlCmdOutcome run();

  private:
    // Every reply, including refusals, carries the request's uid.
    void reply(const char* exeres, const Json* dataset = nullptr) {
        out_.replies.append({SqlJsonReplyFrame(req_.uid, exeres, dataset, env_.codePage), false});
    }
    // Returns false only when the key is absent; a member of any JSON kind is read as text.
    bool member(const char* key, QString& v) const {
        const auto it = doc_.find(key);
        if (it == doc_.end()) return false;
        v = SqlJsonText(*it);
        return true;
    }
    // An absent member gives null. A present non-object throws `BadRequest`, which `run` catches
    // as a failed request (e0, connection closed).
    const Json* object(const char* key) const {
        const auto it = doc_.find(key);
        if (it == doc_.end()) return nullptr;
        if (!it->is_object()) throw BadRequest("sqldata is not an object");
        return &*it;
    }

    Step insert(bool toTable);
    Step update();
    Step execSql(bool withRows);
    Step execProc(bool withRows);
    Step columns(const QSqlRecord& cols, const Json& data, QStringList& names,
                 QList<QVariant>& values) const;
    Json rowsDataset(const SqlRows& rows) const;
    int recordLimit() const;
    Step sendRows(const SqlRows& rows, const QString& returnValue);

    SqlJsonRequest& req_;
    const Json& doc_;
    const SqlCmdEnv& env_;
    SqlCmdOutcome out_;
};

// Matches each member of data to a column; Qt's field lookup ignores case. Columns of kind Other
// are skipped without a value. Number and Exact columns must parse, or be "null" for SQL null. It
// stops at the first failure with names and values partly filled, so a caller that retries must
// clear them.
Step JsonRun::columns(const QSqlRecord& cols, const Json& data, QStringList& names,
                      QList<QVariant>& values) const {
    for (auto it = data.begin(); it != data.end(); ++it) {
        const QString name = QString::fromUtf8(it.key().data(), qsizetype(it.key().size()));
        const int c = name.isEmpty() ? -1 : cols.indexOf(name);
        if (c < 0) return {-1, name, {}, nullptr};
        const QSqlField field = cols.field(c);
        const SqlColKind kind = SqlColumnKind(field, env_.dialect);
        if (kind == SqlColKind::Other) continue;
        const QString text = SqlJsonText(it.value());
        QVariant v = text;
        if (kind == SqlColKind::Number || kind == SqlColKind::Exact) {
            // "null" (also a JSON null) places SQL null.
            if (text == QLatin1String("null"))
                v = QVariant();
            else if (!(kind == SqlColKind::Exact ? SqlExactValue(text, v)
                                                 : SqlNumberValue(text, v)))
                return {-2, field.name(), {}, nullptr};
        }
        names << SqlQuoteColumn(env_.dialect, field.name());
        values << v;
    }
    return {};
}

// Plain insert writes to the environment's data table; inserttotable needs a non-empty tablename
// member.
Step JsonRun::insert(bool toTable) {
    QString tableName = env_.dataTable;
    if (toTable && (!member("tablename", tableName) || tableName.isEmpty()))
        return {0, {}, QStringLiteral("没有为insert table命令指定目标数据库表"), "e1"};
    const Json* data = object("sqldata");
    if (!data) return {-1, {}, {}, nullptr};
    QString table;
    if (!SqlQuoteName(env_.dialect, tableName, table)) return {-1, tableName, {}, nullptr};
    QStringList names;
    QList<QVariant> values;
    Step s = columns(SqlTableColumns(env_, table, true), *data, names, values);
    // A failed match against cached columns forces one reload and one more try. This happens only
    // when the cache held the table.
    if (s.result < 0 && env_.cache && env_.cache->forget(table)) {
        // Learnt before the table changed: match once more against its columns of now.
        names.clear();
        values.clear();
        s = columns(SqlTableColumns(env_, table, true), *data, names, values);
    }
    if (s.result < 0) return s;
    SqlRunInsert(env_, table, names, values);
    reply("ok");
    // Reports the member count, at least one: {"a":1,"b":2} gives 2 and {} gives 1.
    return {int(std::max<size_t>(1, data->size())), {}, {}, nullptr};
}

// Accepts an empty tail or one starting with "where" followed by a non-identifier character. "
// WHERE id=1" passes, "whereid=1" fails, and a bare "where" fails because it needs more than 5
// characters.
bool WhereClause(const QString& tail) {
    const QString t = tail.trimmed();
    if (t.isEmpty()) return true;
    return t.size() > 5 && t.startsWith(QLatin1String("where"), Qt::CaseInsensitive) &&
           !(t.at(5).isLetterOrNumber() || t.at(5) == QLatin1Char('_'));
}

// Columns become named placeholders v0, v1, … in member order. For example, members a and b give
// "update t set a=:v0,b=:v1 where …" with values bound by those names. A tail that
// `SqlOneStatement` rejects is reported as -1 with the tail as the name.
Step JsonRun::update() {
    const Json* data = object("sqldata");
    if (!data) return {0, {}, QStringLiteral("没有为udpate命令指定待更新数据"), "e1"};
    QString tableName, where;
    if (!member("updatetable", tableName))
        return {0, {}, QStringLiteral("没有为udpate命令指定待更新的数据库表"), "e1"};
    member("wherecond", where);
    QString table;
    if (!SqlQuoteName(env_.dialect, tableName, table)) return {-1, tableName, {}, nullptr};
    if (!WhereClause(where)) return {-1, where, {}, nullptr};
    const QSqlRecord cols = SqlTableColumns(env_, table);
    QStringList names;
    QList<QVariant> values;
    Step s = columns(cols, *data, names, values);
    if (s.result < 0) return s;
    QStringList sets;
    for (qsizetype i = 0; i < names.size(); ++i) sets << names[i] + QStringLiteral("=:v%1").arg(i);
    QString one;
    if (!SqlOneStatement(
            env_.dialect,
            QStringLiteral("update %1 set %2 %3").arg(table, sets.join(QLatin1Char(',')), where),
            one))
        return {-1, where, {}, nullptr};
    DbQuery q(env_.db);
    q.setSql(one);
    for (qsizetype i = 0; i < values.size(); ++i)
        q.setParam(QStringLiteral("v%1").arg(i), values[i]);
    q.exec();
    reply("ok");
    return {int(std::max<size_t>(1, data->size())), {}, {}, nullptr};
}

// Rows a reply may carry: recordlimt (10 when missing or not a number), at least one, and no
// more than the longest reply can hold (a row takes at least 3 bytes: "{}," ).
int JsonRun::recordLimit() const {
    // Example: "abc" gives 10, "0" or "-5" gives 1, and a huge number is cut to
    // `kSqlJsonMaxDataset` / 3.
    QString limitText;
    bool ok = member("recordlimt", limitText);
    int limit = ok ? limitText.toInt(&ok) : 0;
    if (!ok) limit = 10;
    return std::clamp(limit, 1, kSqlJsonMaxDataset / 3);
}

// Takes at most the record limit. Each field is sent as text, and empty texts are left out unless
// incnulldata is present and not "0".
Json JsonRun::rowsDataset(const SqlRows& rows) const {
    const int limit = recordLimit();
    QString nullText;
    const bool allFields = member("incnulldata", nullText) && nullText != QLatin1String("0");
    const qsizetype take = std::max<qsizetype>(1, std::min<qsizetype>(limit, rows.rows.size()));
    Json dataset = Json::array();
    for (qsizetype r = 0; r < take && r < rows.rows.size(); ++r) {
        const QSqlRecord& rec = rows.rows[r];
        Json row = Json::object();
        for (int i = 0; i < rec.count(); ++i) {
            const QString v = SqlFieldText(rec.field(i), env_.dialect);
            if (v.isEmpty() && !allFields) continue;
            row[Utf8(rec.fieldName(i))] = Utf8(v);
        }
        dataset.push_back(std::move(row));
    }
    return dataset;
}

// No rows gives "nr" with an empty array and still counts as success. A non-empty return value is
// appended as a final {"return_value": …} element after the rows.
Step JsonRun::sendRows(const SqlRows& rows, const QString& returnValue) {
    if (rows.rows.isEmpty()) {
        const Json empty = Json::array();
        reply("nr", &empty);
        return {1, {}, {}, nullptr};
    }
    Json dataset = rowsDataset(rows);
    if (!returnValue.isEmpty()) dataset.push_back(Json{{"return_value", Utf8(returnValue)}});
    const QByteArray frame = SqlJsonReplyFrame(req_.uid, "ok", &dataset, env_.codePage);
    if (frame.isEmpty()) return {0, {}, QStringLiteral("应答数据超过999983字节"), "e3"};
    out_.replies.append({frame, false});
    return {1, {}, {}, nullptr};
}

// A missing or blank statement is a -2 result, so it is logged with the value template and an
// empty name and answered e2.
Step JsonRun::execSql(bool withRows) {
    QString sql;
    if (!member("sqldata", sql) || sql.trimmed().isEmpty()) return {-2, {}, {}, nullptr};
    try {
        const SqlRows rows = SqlRunStatement(env_, sql, withRows ? recordLimit() : 0);
        if (!withRows) {
            reply("ok");
            return {1, {}, {}, nullptr};
        }
        return sendRows(rows, QString());
    } catch (const DbError& e) {
        // After this "2" reply, the -3 result makes `run` append an e3 reply and log the database
        // message.
        reply("2");
        return {-3, {}, QString::fromStdString(e.what()), nullptr};
    }
}

// Missing or non-object sqldata, or an empty procname, gives -1. So does any member naming no
// parameter.
Step JsonRun::execProc(bool withRows) {
    const auto data = doc_.find("sqldata");
    QString procName;
    member("procname", procName);
    if (data == doc_.end() || !data->is_object() || procName.isEmpty())
        return {-1, {}, {}, nullptr};
    QString quoted;
    if (!SqlQuoteName(env_.dialect, procName, quoted)) return {-1, procName, {}, nullptr};
    try {
        const SqlProcInfo proc = SqlLoadProc(env_, quoted);
        // A procedure without parameters is not run: devices take e1 for it.
        if (proc.params.isEmpty()) return {-1, {}, {}, nullptr};
        // One slot per parameter in declaration order. Parameters the device leaves out keep a
        // null QVariant.
        QList<QVariant> values(proc.params.size());
        for (auto it = data->begin(); it != data->end(); ++it) {
            const QString member = QString::fromUtf8(it.key().data(), qsizetype(it.key().size()));
            const QString pname = SqlProcParamName(env_.dialect, member);
            qsizetype p = 0;
            // Member names are first mapped by `SqlProcParamName` for the dialect, then compared
            // without case.
            while (p < proc.params.size() &&
                   proc.params[p].name.compare(pname, Qt::CaseInsensitive) != 0)
                ++p;
            if (p == proc.params.size()) return {-1, member, {}, nullptr};
            if (!SqlProcValue(proc.params[p].kind, SqlJsonText(it.value()), true, values[p]))
                return {-3, {}, kBadParam.arg(proc.params[p].name), nullptr};
        }
        const SqlProcResult r = SqlCallProc(env_, proc, values, withRows ? recordLimit() : 0);
        if (withRows) return sendRows(r.rows, r.returnValue);
        // Without rows, a return value still travels as a one-element dataset.
        if (r.returnValue.isEmpty()) {
            reply("ok");
        } else {
            const Json dataset = Json::array({Json{{"return_value", Utf8(r.returnValue)}}});
            reply("ok", &dataset);
        }
    } catch (const DbError& e) {
        reply("2");
        return {-3, {}, QString::fromStdString(e.what()), nullptr};
    }
    return {1, {}, {}, nullptr};
}

// Command names match exactly and case-sensitively. An unknown command yields the default outcome
// with no reply.
SqlCmdOutcome JsonRun::run() {
    const QString cmd = req_.sqlcmd;
    out_.command = cmd;
    QString okText;
    Step s;
    try {
        if (cmd == QLatin1String("insert") || cmd == QLatin1String("inserttotable")) {
            okText = QStringLiteral("写入成功");
            s = insert(cmd == QLatin1String("inserttotable"));
        } else if (cmd == QLatin1String("update")) {
            okText = QStringLiteral("更新成功");
            s = update();
        } else if (cmd == QLatin1String("execsql") || cmd == QLatin1String("execsql_res")) {
            okText = QStringLiteral("SQL命令执行成功");
            s = execSql(cmd == QLatin1String("execsql_res"));
        } else if (cmd == QLatin1String("execproc") || cmd == QLatin1String("execproc_res")) {
            okText = QStringLiteral("存储过程命令成功");
            s = execProc(cmd == QLatin1String("execproc_res"));
        } else if (cmd == QLatin1String("select")) {
            out_.result = 1;  // accepted, does nothing
            return out_;
        } else {
            return out_;  // no reply, no log
        }
    } catch (const std::exception& e) {
        // Replies queued before the exception are dropped, so the device gets only e0 and the
        // connection is closed.
        out_.replies.clear();
        out_.result = -4;
        out_.logKind = SqlCmdLog::Error;
        out_.log = QString::fromStdString(e.what());
        out_.closeConnection = true;
        out_.databaseFailed = true;
        reply("e0");
        return out_;
    }
    out_.result = s.result;
    // A command's own refusal wins over its result and is logged as -5 with its message.
    if (s.exeres) {
        // A request the command refused with a message of its own.
        out_.result = -5;
        out_.logKind = SqlCmdLog::Error;
        out_.log = s.message;
        reply(s.exeres);
    } else if (s.result == -1 || s.result == -2) {
        out_.logKind = SqlCmdLog::Error;
        out_.log = (s.result == -1 ? kNoColumn : kBadValue).arg(s.name);
        reply(s.result == -1 ? "e1" : "e2");
    } else if (s.result == -3) {
        out_.logKind = SqlCmdLog::Error;
        out_.log = s.message;
        reply("e3");
    } else {
        out_.logKind = SqlCmdLog::Ok;
        out_.log = okText;
    }
    return out_;
}

}  // namespace

// A parse failure sends no reply. Only a body that is valid JSON but not an object closes the
// connection; bad JSON and missing keys leave it open.
SqlCmdOutcome RunSqlJsonCommand(QByteArrayView body, const SqlCmdEnv& env) {
    SqlJsonRequest req;
    const SqlJsonParse p = SqlJsonParseRequest(body, env.codePage, req);
    if (p != SqlJsonParse::Ok) {
        SqlCmdOutcome out;
        out.closeConnection = p == SqlJsonParse::NotObject;
        return out;
    }
    return JsonRun(req, env).run();
}
