#pragma once
// A real main database for a test: db/initdb makes a Firebird file in a temporary folder,
// opened with the program's own embedded engine.

#include <stdexcept>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/db/dbconnection.h"

class TestDatabase {
  public:
    explicit TestDatabase(bool demo = false) {
        UseFirebirdRoot();
        file_ = dir_.filePath(QStringLiteral("main.fdb"));
        QStringList args{QStringLiteral(QRN_SOURCE_DIR "/db/initdb"), file_};
        if (demo) args << QStringLiteral("--demo");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), args);
        p.waitForFinished(180000);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            throw std::runtime_error("initdb failed: " + p.readAll().toStdString());
    }

    const QString& file() const { return file_; }

    platform::DbSettings settings() const {
        platform::DbSettings s;
        s.protocol = QStringLiteral("firebird");
        s.database = file_;
        s.user = QStringLiteral("SYSDBA");
        s.password = QStringLiteral("masterkey");
        return s;
    }

    // The environment db/fbenv sets up, for this process (before libfbclient is loaded).
    static void UseFirebirdRoot() {
        static const bool done = [] {
            QProcess p;
            p.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"),
                     QStringLiteral(". '" QRN_SOURCE_DIR "/db/fbenv' && printf %s \"$FIREBIRD\"")});
            p.waitForFinished(30000);
            const QByteArray root = p.readAllStandardOutput();
            if (root.isEmpty()) throw std::runtime_error("db/fbenv gave no FIREBIRD");
            qputenv("FIREBIRD", root);
            return true;
        }();
        (void)done;
    }

  private:
    QTemporaryDir dir_;
    QString file_;
};
