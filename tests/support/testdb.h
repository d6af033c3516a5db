#pragma once
// A real main database for a test: a copy of a file db/initdb made, opened with the
// program's own embedded engine.

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/maindbfile.h"
#include "platform/db/dbquery.h"
#include "platform/db/dbconnection.h"

class TestDatabase {
  public:
    explicit TestDatabase(bool demo = false) : file_(demo) {
        if (!file_.ok()) throw std::runtime_error("initdb failed: " + file_.output().toStdString());
    }

    const QString& file() const { return file_.path(); }

    platform::DbSettings settings() const {
        platform::DbSettings s;
        s.protocol = QStringLiteral("firebird");
        s.database = file_.path();
        s.user = QStringLiteral("SYSDBA");
        return s;
    }

  private:
    testdb::MainDbFile file_;
};

// A suite that shares one database and one connection: making a database takes a moment.
template <bool Demo>
class DatabaseSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        db_ = new TestDatabase(Demo);
        conn_ = new platform::DbConnection();
        conn_->setSettings(db_->settings());
        conn_->connect();
    }
    static void TearDownTestSuite() {
        delete conn_;
        delete db_;
        conn_ = nullptr;
        db_ = nullptr;
    }
    // Runs a statement on the shared connection.
    static platform::DbQuery run(const QString& sql) {
        platform::DbQuery q(conn_);
        q.setSql(sql);
        q.exec();
        return q;
    }

    static inline TestDatabase* db_ = nullptr;
    static inline platform::DbConnection* conn_ = nullptr;
};
