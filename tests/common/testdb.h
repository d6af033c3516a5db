#pragma once
// A real main database for a test: a copy of a file db/initdb made, opened with the
// program's own embedded engine.

#include <stdexcept>

#include "common/maindbfile.h"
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
