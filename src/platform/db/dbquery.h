#pragma once
// A statement with :name parameters whose result rows are read into memory, so that a
// cached query can be filtered and re-read without going back to the database.

#include <functional>
#include <vector>

#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "platform/db/dbconnection.h"

namespace platform {

// Column kinds in the groups the SQL gateway distinguishes.
enum class FieldKind { String, DateTime, Integer, Float, Other };

class DbQuery {
  public:
    explicit DbQuery(DbConnection* conn = nullptr) : conn_(conn) {}

    void setConnection(DbConnection* conn) { conn_ = conn; }
    DbConnection* connection() const { return conn_; }

    const QString& sql() const { return sql_; }
    // Setting the text closes the query and forgets the parameters.
    void setSql(const QString& sql);

    void setParam(const QString& name, const QVariant& value);
    void clearParams() { params_.clear(); }

    // Runs the statement; rows of a select are read into memory, at most maxRows of them
    // (-1: all), the rest left unread. Throws DbError.
    void exec(int maxRows = -1);
    // Exact numbers (DECIMAL, NUMERIC) read as the driver's text instead of a double.
    void setExactNumbers(bool on) { exact_ = on; }
    void close();
    bool active() const { return active_; }

    int rowCount() const { return int(rows_.size()); }
    const QSqlRecord& row(int i) const { return rows_.at(size_t(i)); }
    const QSqlRecord& columns() const { return columns_; }
    bool hasField(const QString& name) const { return columns_.indexOf(name) >= 0; }
    // Value of a column by name (case-insensitive); an invalid QVariant when absent.
    QVariant value(int row, const QString& name) const;
    FieldKind fieldKind(int column) const;
    int rowsAffected() const { return rowsAffected_; }

    // Index of the first row that matches, -1 when none does.
    int findFirst(const std::function<bool(const QSqlRecord&)>& match) const;

  private:
    DbConnection* conn_;
    QString sql_;
    std::vector<std::pair<QString, QVariant>> params_;
    std::vector<QSqlRecord> rows_;
    QSqlRecord columns_;
    bool active_ = false;
    bool exact_ = false;
    int rowsAffected_ = -1;
};

}  // namespace platform
