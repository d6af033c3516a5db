/*
 * Runs SQL with :name parameters on the calling thread's DbConnection handle and keeps the result
 * rows in memory. setSql replaces the statement and drops its parameters, and setParam stores
 * values by name, matched case-insensitively. exec rewrites the placeholders to positional ones,
 * prepares the statement and binds values in placeholder order. It then copies at most maxRows
 * rows and finishes the statement, so value, fieldKind and findFirst read only that copy.
 */
#include "platform/db/dbquery.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

namespace platform {

namespace {
bool IsNameStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Turns :name placeholders into positional ones (names compared case-insensitively, a name
// may repeat), leaving quoted texts and comments alone.
QString ToPositional(const QString& sql, QStringList& names) {
    QString out;
    out.reserve(sql.size());
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        // A doubled quote inside a quoted text is an escaped quote, not its end. An unterminated
        // quote copies the rest of the text.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            qsizetype j = i + 1;
            while (j < sql.size()) {
                if (sql.at(j) == c) {
                    if (j + 1 < sql.size() && sql.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out += sql.mid(i, j - i + 1);
            i = j;
            continue;
        }
        // A line comment is copied up to and including its newline, or to the end of the text.
        if (c == QLatin1Char('-') && i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char('-')) {
            qsizetype j = sql.indexOf(QLatin1Char('\n'), i);
            if (j < 0) j = sql.size() - 1;
            out += sql.mid(i, j - i + 1);
            i = j;
            continue;
        }
        // The check on the character before skips the second colon of a "::" cast. Example: "a=:A
        // and b=:a and c='x:y'" becomes "a=? and b=? and c='x:y'" with names A and a.
        if (c == QLatin1Char(':') && i + 1 < sql.size() && IsNameStart(sql.at(i + 1)) &&
            (i == 0 || sql.at(i - 1) != QLatin1Char(':'))) {
            qsizetype j = i + 1;
            while (j < sql.size() && IsNameChar(sql.at(j))) ++j;
            // A name that repeats is recorded once per occurrence, so each of its placeholders
            // gets its own bind.
            names << sql.mid(i + 1, j - i - 1);
            out += QLatin1Char('?');
            i = j - 1;
            continue;
        }
        out += c;
    }
    return out;
}
}  // namespace

void DbQuery::setSql(const QString& sql) {
    close();
    sql_ = sql;
    params_.clear();
}

// Setting a name again, in any letter case, replaces its value, so each name holds at most one
// entry.
void DbQuery::setParam(const QString& name, const QVariant& value) {
    for (auto& p : params_) {
        if (p.first.compare(name, Qt::CaseInsensitive) == 0) {
            p.second = value;
            return;
        }
    }
    params_.emplace_back(name, value);
}

void DbQuery::close() {
    rows_.clear();
    columns_ = QSqlRecord();
    active_ = false;
    rowsAffected_ = -1;
}

// Clearing the results first means a failed exec leaves the query inactive with no rows.
void DbQuery::exec(int maxRows) {
    close();
    if (!conn_) throw DbError("No database connection for the query.");
    if (sql_.trimmed().isEmpty()) throw DbError("Empty SQL statement.");
    // database() may reopen a connection that was lost after an earlier failure.
    DbHandle& handle = conn_->handle();
    QSqlDatabase db = handle.database();
    QStringList names;
    const QString text = ToPositional(sql_, names);
    QSqlQuery q(db);
    // The statement reports its own error; the handle checks its connection on next use.
    auto fail = [&](const QSqlError& e) {
        const QString err = e.text();
        close();
        handle.statementFailed();
        throw DbError(err.toStdString());
    };
    q.setForwardOnly(true);
    if (exact_) q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!q.prepare(text)) fail(q.lastError());
    // Must come between prepare and exec, where ODBC keeps the statement time-out.
    handle.boundStatement(q);
    for (const QString& n : names) {
        QVariant v;
        // A placeholder without a set parameter binds a null QVariant.
        for (const auto& p : params_)
            if (p.first.compare(n, Qt::CaseInsensitive) == 0) v = p.second;
        q.addBindValue(v);
    }
    if (!q.exec()) fail(q.lastError());
    if (q.isSelect()) {
        columns_ = q.record();
        // A negative maxRows fetches every row. With maxRows 0, no row is copied.
        while ((maxRows < 0 || rows_.size() < size_t(maxRows)) && q.next())
            rows_.push_back(q.record());
        // An error met while fetching fails the whole exec rather than keeping a partial result.
        if (q.lastError().isValid()) fail(q.lastError());
    }
    rowsAffected_ = q.numRowsAffected();
    q.finish();
    active_ = true;
}

QVariant DbQuery::value(int row, const QString& name) const {
    // An out-of-range row or an unknown column name gives an invalid QVariant.
    if (row < 0 || row >= rowCount()) return QVariant();
    const QSqlRecord& r = rows_[size_t(row)];
    const int i = r.indexOf(name);
    return i >= 0 ? r.value(i) : QVariant();
}

FieldKind DbQuery::fieldKind(int column) const {
    switch (columns_.field(column).metaType().id()) {
        case QMetaType::QString:
        case QMetaType::QChar:
            return FieldKind::String;
        case QMetaType::QDateTime:
        case QMetaType::QDate:
        case QMetaType::QTime:
            return FieldKind::DateTime;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Bool:
            return FieldKind::Integer;
        case QMetaType::Double:
        case QMetaType::Float:
            return FieldKind::Float;
        // Types outside these lists, and columns the result lacks, fall here.
        default:
            return FieldKind::Other;
    }
}

// Returns the index of the first copied row that match accepts, or -1.
int DbQuery::findFirst(const std::function<bool(const QSqlRecord&)>& match) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (match(rows_[i])) return int(i);
    return -1;
}

}  // namespace platform
