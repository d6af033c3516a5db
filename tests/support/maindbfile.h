#pragma once
// A fresh main database file made by db/initdb, and the environment of the program's own
// embedded Firebird engine, for tests that open the main database.

#include <csignal>

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "platform/db/dbconnection.h"
#include "support/spawn.h"

namespace testdb {

inline QString dbFolder() {
    return QStringLiteral(QRN_SOURCE_DIR "/db");
}

// Points the engine at db/firebird (as db/fbenv does). Call before the first connection:
// the client library reads these once. The test's databases are its own, so the test and
// the processes it starts share a lock folder of their own too: they coordinate with each
// other and are not held up by unrelated Firebird processes on the machine.
inline void useOwnFirebird() {
    static QTemporaryDir lockDir;
    qputenv("FIREBIRD", (dbFolder() + QStringLiteral("/firebird")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("FIREBIRD_LOCK"))
        qputenv("FIREBIRD_LOCK", lockDir.path().toLocal8Bit());
}

// QProcess and the SQL drivers want an application object.
inline void ensureApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

struct InitdbResult {
    int exitCode = -1;
    QString output;
};

// Runs db/initdb FILE [--demo].
inline InitdbResult runInitdb(const QString& file, bool demo) {
    ensureApp();
    QStringList args{dbFolder() + QStringLiteral("/initdb"), file};
    if (demo) args << QStringLiteral("--demo");
    const testproc::Result r = testproc::run(QStringLiteral("bash"), args);
    InitdbResult out;
    if (!r.finished) {
        out.output = QStringLiteral("initdb did not finish");
        return out;
    }
    out.exitCode = r.exitCode;
    out.output = QString::fromUtf8(r.output);
    return out;
}

// A main database in a temporary folder, created on construction. initdb runs once per
// process and kind; later databases are copies of that first file, which nothing opens.
class MainDbFile {
  public:
    explicit MainDbFile(bool demo = true) {
        useOwnFirebird();
        static QTemporaryDir templates;
        static InitdbResult made[2];
        const QString origin =
            templates.filePath(demo ? QStringLiteral("demo.fdb") : QStringLiteral("plain.fdb"));
        InitdbResult& first = made[demo ? 1 : 0];
        if (first.exitCode != 0 && !QFile::exists(origin)) first = runInitdb(origin, demo);
        result_ = first;
        path_ = dir_.filePath(QStringLiteral("main.fdb"));
        if (result_.exitCode == 0 && !QFile::copy(origin, path_)) {
            result_.exitCode = -1;
            result_.output = QStringLiteral("cannot copy %1 to %2").arg(origin, path_);
        }
    }
    const QString& path() const { return path_; }
    // Opened by the embedded engine.
    platform::DbSettings settings() const {
        platform::DbSettings s;
        s.protocol = QStringLiteral("firebird");
        s.database = path_;
        s.user = QStringLiteral("SYSDBA");
        return s;
    }
    bool ok() const { return result_.exitCode == 0; }
    const QString& output() const { return result_.output; }

  private:
    QTemporaryDir dir_;
    QString path_;
    InitdbResult result_;
};

}  // namespace testdb
