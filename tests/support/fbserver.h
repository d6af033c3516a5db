#pragma once
// A Firebird server process of the test's own, for tests of a main database shared through a
// server: a private root (firebird.conf, a security database with SYSDBA), its own lock
// folder, listening on a free loopback port. It dies with the test process (parent-death
// signal) and is ended by its pid when the object goes.

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/prctl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "support/maindbfile.h"
#include "support/reservedport.h"

namespace testdb {

// The server binary of Debian's firebird3.0-server.
inline QString firebirdServerBinary() {
    for (const char* p : {"/usr/sbin/firebird", "/opt/firebird/bin/firebird"})
        if (QFileInfo(QLatin1String(p)).isExecutable()) return QLatin1String(p);
    return QString();
}

// The system's Firebird 3 folder with intl/, plugins/ and firebird.msg.
inline QString firebirdSystemRoot() {
    const QStringList arches =
        QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*")}, QDir::Dirs);
    for (const QString& arch : arches + QStringList{QString()}) {
        const QString sys = QStringLiteral("/usr/lib/%1/firebird/3.0").arg(arch);
        if (QFileInfo::exists(sys + QStringLiteral("/plugins/libEngine12.so"))) return sys;
    }
    return QString();
}

class FirebirdServer {
  public:
    static constexpr const char* kUser = "SYSDBA";
    static constexpr const char* kPassword = "masterkey";

    FirebirdServer() {
        ensureApp();
        prepared_ = prepare();
        if (prepared_) start();
    }
    ~FirebirdServer() { stop(); }
    FirebirdServer(const FirebirdServer&) = delete;
    FirebirdServer& operator=(const FirebirdServer&) = delete;

    int port() const { return port_; }
    const QString& error() const { return error_; }
    bool running() { return proc_.running(); }
    pid_t pid() const { return proc_.pid(); }

    // Starts the server on its port; false (and error()) when it does not come up.
    bool start() {
        if (running()) return true;
        if (!prepared_) return false;
        testproc::Options o;
        o.env = {QStringLiteral("FIREBIRD=") + dir_.filePath(QStringLiteral("root")),
                 QStringLiteral("FIREBIRD_LOCK=") + dir_.filePath(QStringLiteral("lock"))};
        o.logFile = dir_.filePath(QStringLiteral("server.log"));
        o.dieWithParent = true;  // never outlives the test
        if (!proc_.start(firebirdServerBinary(), {}, o)) {
            error_ = QStringLiteral("cannot start %1").arg(firebirdServerBinary());
            return false;
        }
        // Up when it accepts on its port; bounded, paced by waiting on the process itself.
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port_));
            if (probe.waitForConnected(1000)) {
                probe.abort();
                error_.clear();
                return true;
            }
            if (!proc_.running()) break;
            std::this_thread::sleep_for(
                std::chrono::milliseconds(100));  // a refused probe is quick
        }
        QFile log(dir_.filePath(QStringLiteral("server.log")));
        log.open(QIODevice::ReadOnly);
        error_ = QStringLiteral("Firebird server did not come up: ") +
                 QString::fromLocal8Bit(log.readAll());
        stop();
        return false;
    }

    // Ends the server at once (as a crash or a power cut would); its port stays its own.
    void stop() { proc_.stop(); }

  private:
    bool prepare() {
        if (firebirdServerBinary().isEmpty()) {
            error_ =
                QStringLiteral("no Firebird server binary (Debian package firebird3.0-server)");
            return false;
        }
        const QString sys = firebirdSystemRoot();
        const QString root = dir_.filePath(QStringLiteral("root"));
        QDir().mkpath(root);
        QDir().mkpath(dir_.filePath(QStringLiteral("lock")));
        for (const char* part : {"intl", "plugins", "firebird.msg"})
            QFile::link(sys + QLatin1Char('/') + QLatin1String(part),
                        root + QLatin1Char('/') + QLatin1String(part));
        port_ = reserved_.port();
        if (port_ == 0) {
            error_ = QStringLiteral("no free loopback port");
            return false;
        }
        const QString security = dir_.filePath(QStringLiteral("security3.fdb"));
        QFile conf(root + QStringLiteral("/firebird.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("ServerMode = SuperClassic\n"
                                  "Providers = Engine12\n"
                                  "RemoteServicePort = %1\n"
                                  "RemoteBindAddress = 127.0.0.1\n"
                                  "SecurityDatabase = %2\n"
                                  "UdfAccess = None\n")
                       .arg(port_)
                       .arg(security)
                       .toLocal8Bit());
        conf.close();
        // The security database with SYSDBA, made by the embedded engine of this root.
        testproc::Options o;
        o.env = {QStringLiteral("FIREBIRD=") + root,
                 QStringLiteral("FIREBIRD_LOCK=") + dir_.filePath(QStringLiteral("lock"))};
        o.input = QStringLiteral("create database '%1'; create user %2 password '%3'; commit;\n")
                      .arg(security, QLatin1String(kUser), QLatin1String(kPassword))
                      .toLocal8Bit();
        const testproc::Result isql = testproc::run(
            QStringLiteral("isql-fb"),
            {QStringLiteral("-q"), QStringLiteral("-user"), QLatin1String(kUser)}, o, 60000);
        if (!isql.finished || isql.exitCode != 0 || !QFile::exists(security)) {
            error_ = QStringLiteral("cannot make the security database: ") +
                     QString::fromLocal8Bit(isql.output);
            return false;
        }
        return true;
    }

    QTemporaryDir dir_;
    // Held for the server's lifetime: a restart finds its port free.
    testnet::ReservedPort reserved_;
    testproc::Background proc_;
    int port_ = 0;
    bool prepared_ = false;
    QString error_;
};

// One server for the whole test program, started on first use.
inline FirebirdServer& sharedFirebirdServer() {
    static FirebirdServer server;
    return server;
}

}  // namespace testdb
