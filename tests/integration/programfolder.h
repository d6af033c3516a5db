/*
 * Builds a gtest fixture around a program folder in a temporary directory: an executable copy of
 * the program, the language file, a link to the database tools and the defaults file.
 * writeSettings then writes ulvcfg.ini with a firebird section plus any extra text. run starts the
 * program headless in that folder and collects its output and exit. guid reads back what the
 * program left in the settings, so tests call it after a run.
 */
#pragma once
// A program folder with the program, its language file, its database tools and defaults,
// and runs of the program in it as an operator starts it.

#include <csignal>
#include <functional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "platform/ini.h"
#include "support/tempdir.h"

class ProgramFolder : public ::testing::Test {
  protected:
    TestDir site;

    void SetUp() override {
        ASSERT_TRUE(QFile::copy(QStringLiteral(QRNSP_EXE), site.path(QStringLiteral("qrnsp"))));
        QFile::setPermissions(site.path(QStringLiteral("qrnsp")),
                              QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        QDir().mkpath(site.path(QStringLiteral("Language")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QRN_SOURCE_DIR "/lang/CH_PRC_GB2312.INI"),
                                site.path(QStringLiteral("Language/CH_PRC_GB2312.INI"))));
        // A symbolic link, not a copy: the program reaches the source tree's db folder through it.
        ASSERT_TRUE(
            QFile::link(QStringLiteral(QRN_SOURCE_DIR "/db"), site.path(QStringLiteral("db"))));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QRN_SOURCE_DIR "/config/ulvdefaults.ini"),
                                site.path(QStringLiteral("ulvdefaults.ini"))));
    }

    void writeSettings(const QString& dbFile, const QString& more = QString(),
                       const QString& fbserver = QString(), const QString& password = QString()) {
        // Without password or fbserver, fbpwd and fbserver are written empty; more comes after the
        // section, so it can add further sections.
        const QString main = QStringLiteral(
                                 "[firebird]\nfdbfilename=%1\nfbdbprot=firebird\nfbusername="
                                 "SYSDBA\nfbpwd=%2\nfbserver=%3\n")
                                 .arg(dbFile, password, fbserver);
        site.write(QStringLiteral("ulvcfg.ini"), (main + more).toUtf8());
    }

    // Starts the program; stops it with SIGTERM once `until` shows on standard output
    // (after calling whileRunning, when given).
    struct Run {
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::CrashExit;
        QString out, err;
    };
    Run run(const QString& until = QString(), const std::function<void()>& whileRunning = {}) {
        QProcess p;
        p.setWorkingDirectory(site.root());
        p.start(site.path(QStringLiteral("qrnsp")), {QStringLiteral("--headless")});
        EXPECT_TRUE(p.waitForStarted());
        Run r;
        if (!until.isEmpty()) {
            QElapsedTimer t;
            t.start();
            // Polls every 200 ms until `until` appears, the program ends or 60 s pass; SIGTERM is
            // sent in all three cases, whileRunning only in the first.
            while (!r.out.contains(until) && p.state() == QProcess::Running &&
                   t.elapsed() < 60000) {
                p.waitForReadyRead(200);
                r.out += QString::fromUtf8(p.readAllStandardOutput());
            }
            if (whileRunning && r.out.contains(until)) whileRunning();
            ::kill(pid_t(p.processId()), SIGTERM);
        }
        // Without `until`, the program runs to its own end; after 60 s it is killed, and exitCode
        // and status then report that kill.
        if (!p.waitForFinished(60000)) p.kill();
        r.out += QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        r.exitCode = p.exitCode();
        r.status = p.exitStatus();
        return r;
    }
    QString guid() const {
        return platform::IniFile(site.path(QStringLiteral("ulvcfg.ini")))
            .readString(QStringLiteral("GlobalCfg"), QStringLiteral("guid"));
    }
};
