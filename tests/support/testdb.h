#pragma once
// A real main database for a test: a copy of a file db/initdb made, opened with the
// program's own embedded engine or through a Firebird server of the test's own.

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/fbserver.h"
#include "support/maindbfile.h"
#include "platform/db/dbquery.h"
#include "platform/db/dbconnection.h"

// How the test reaches the database: the engine in the process, or a server process.
struct EmbeddedEngine {
    static constexpr bool kServer = false;
};
struct ServerEngine {
    static constexpr bool kServer = true;
};

class TestDatabase {
  public:
    explicit TestDatabase(bool demo = false, bool server = false) : file_(demo), server_(server) {
        if (!file_.ok()) throw std::runtime_error("initdb failed: " + file_.output().toStdString());
        if (server_ && !testdb::sharedFirebirdServer().running())
            throw std::runtime_error("Firebird server: " +
                                     testdb::sharedFirebirdServer().error().toStdString());
    }

    const QString& file() const { return file_.path(); }
    bool server() const { return server_; }
    // The [firebird] fbserver text that reaches this database ("" = embedded).
    QString fbserver() const {
        return server_ ? QStringLiteral("127.0.0.1/%1").arg(testdb::sharedFirebirdServer().port())
                       : QString();
    }

    platform::DbSettings settings() const {
        platform::DbSettings s = file_.settings();
        if (server_) {
            s.host = QStringLiteral("127.0.0.1");
            s.port = testdb::sharedFirebirdServer().port();
            s.password = QLatin1String(testdb::FirebirdServer::kPassword);
        }
        return s;
    }

  private:
    testdb::MainDbFile file_;
    bool server_;
};

// A suite that shares one database and one connection: making a database takes a moment.
template <bool Demo, typename Engine = EmbeddedEngine>
class DatabaseSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        try {
            db_ = new TestDatabase(Demo, Engine::kServer);
            conn_ = new platform::DbConnection();
            conn_->setSettings(db_->settings());
            conn_->connect();
        } catch (const std::exception& e) {
            error_ = e.what();
            TearDownTestSuite();
        }
    }
    static void TearDownTestSuite() {
        delete conn_;
        delete db_;
        conn_ = nullptr;
        db_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(conn_, nullptr) << error_; }

    // Runs a statement on the shared connection.
    static platform::DbQuery run(const QString& sql) {
        platform::DbQuery q(conn_);
        q.setSql(sql);
        q.exec();
        return q;
    }

    static inline TestDatabase* db_ = nullptr;
    static inline platform::DbConnection* conn_ = nullptr;
    static inline std::string error_;
};
