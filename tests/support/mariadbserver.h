#pragma once
// A MariaDB server process of the test's own (Debian's mariadb-server): a fresh data folder
// in a private temporary folder, listening on a free loopback port and a socket in that
// folder, with a test database and a user who logs in with a password over TCP. It dies
// with the test process (parent-death signal) and is stopped by its pid when the object goes.
// Started with fork and exec (support/spawn.h), so that ThreadSanitizer suites can use it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "support/reservedport.h"
#include "support/spawn.h"

namespace testdb {

class MariaDbServer {
  public:
    static constexpr const char* kUser = "gwtest";
    static constexpr const char* kPassword = "gw'pw\\9";  // a quote and a backslash on purpose
    static constexpr const char* kDatabase = "gwtestdb";

    MariaDbServer() {
        if (prepare() && start()) setUp();
    }
    ~MariaDbServer() { stop(); }
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    bool ready() const { return ready_; }
    int port() const { return port_; }
    const QString& error() const { return error_; }

    // A clean shutdown, then a kill if it does not end.
    void stop() { proc_.terminate(60000); }

    // Starts it again on the same data folder and port (after stop()).
    bool restart() {
        stop();
        return start();
    }

    // Runs SQL as root through the socket; empty on success, else the client's output.
    QString runAsRoot(const QString& sql) const {
        testproc::Options o;
        o.input = sql.toUtf8();
        o.dieWithParent = true;
        const testproc::Result r =
            testproc::run(client_,
                          {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + socket(),
                           QStringLiteral("-uroot")},
                          o, 60000);
        if (r.finished && r.exitCode == 0) return QString();
        return QStringLiteral("mariadb client failed: ") + QString::fromLocal8Bit(r.output);
    }

  private:
    static QString binary(const char* name) {
        for (const char* dir : {"/usr/sbin/", "/usr/bin/"}) {
            const QString p = QLatin1String(dir) + QLatin1String(name);
            if (QFileInfo(p).isExecutable()) return p;
        }
        return QString();
    }

    // Both programs refuse to run as root unless told so.
    static QStringList userArgs() {
        return ::geteuid() == 0 ? QStringList{QStringLiteral("--user=root")} : QStringList{};
    }

    // Small buffers: the test needs little and the CI runs several servers side by side.
    // Temporary tables in the private folder: servers set up side by side in a shared /tmp
    // would collide on their names.
    QStringList sizeArgs() const {
        return {QStringLiteral("--innodb-buffer-pool-size=16M"),
                QStringLiteral("--innodb-log-file-size=4M"),
                QStringLiteral("--tmpdir=") + dir_.path()};
    }

    bool fail(const QString& text) {
        error_ = text;
        return false;
    }

    bool accepts() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    bool prepare() {
        server_ = binary("mariadbd");
        const QString installDb = binary("mariadb-install-db");
        client_ = binary("mariadb");
        if (server_.isEmpty() || installDb.isEmpty() || client_.isEmpty())
            return fail(
                QStringLiteral("no MariaDB server (Debian packages mariadb-server, "
                               "mariadb-client)"));
        if (!dir_.isValid()) return fail(QStringLiteral("no temporary folder"));
        port_ = reserved_.port();
        if (port_ == 0) return fail(QStringLiteral("no free loopback port"));
        testproc::Options o;
        o.dieWithParent = true;
        // Root logs in without a password, through the socket only, to set the server up.
        const testproc::Result r = testproc::run(
            installDb,
            QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + dataDir(),
                        QStringLiteral("--auth-root-authentication-method=normal"),
                        QStringLiteral("--skip-test-db")} +
                userArgs() + sizeArgs(),
            o, 180000);
        if (!r.finished || r.exitCode != 0)
            return fail(QStringLiteral("mariadb-install-db failed: ") +
                        QString::fromLocal8Bit(r.output));
        return true;
    }

    bool start() {
        testproc::Options o;
        o.dieWithParent = true;
        o.logFile = dir_.filePath(QStringLiteral("mariadbd.out"));
        if (!proc_.start(
                server_,
                QStringList{
                    QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + dataDir(),
                    QStringLiteral("--socket=") + socket(),
                    QStringLiteral("--pid-file=") + dir_.filePath(QStringLiteral("mariadbd.pid")),
                    QStringLiteral("--port=%1").arg(port_),
                    QStringLiteral("--bind-address=127.0.0.1"),
                    QStringLiteral("--skip-name-resolve"),
                    QStringLiteral("--character-set-server=utf8mb4"),
                    QStringLiteral("--log-error=") + logFile()} +
                    userArgs() + sizeArgs(),
                o))
            return fail(QStringLiteral("cannot start mariadbd"));
        // Up when it accepts on its port; bounded, paced by waiting on the process itself.
        for (int i = 0; i < 1200; ++i) {
            if (accepts()) return true;
            if (proc_.waitForEnd(100)) break;
        }
        QFile log(logFile());
        log.open(QIODevice::ReadOnly);
        fail(QStringLiteral("mariadbd did not come up: ") + QString::fromLocal8Bit(log.readAll()));
        stop();
        return false;
    }

    // The test database and its user, made as root through the socket.
    void setUp() {
        const QString user = QLatin1String(kUser);
        QString pwd = QLatin1String(kPassword);
        pwd.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('\''), QStringLiteral("''"));
        const QString err = runAsRoot(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4;\n"
                                                     "CREATE USER '%2'@'127.0.0.1' IDENTIFIED BY "
                                                     "'%3';\n"
                                                     "GRANT ALL ON %1.* TO '%2'@'127.0.0.1';\n")
                                          .arg(QLatin1String(kDatabase), user, pwd));
        if (!err.isEmpty()) {
            fail(QStringLiteral("cannot set up the test database: ") + err);
            return;
        }
        ready_ = true;
    }

    QString dataDir() const { return dir_.filePath(QStringLiteral("data")); }
    QString socket() const { return dir_.filePath(QStringLiteral("mariadbd.sock")); }
    QString logFile() const { return dir_.filePath(QStringLiteral("mariadbd.err")); }

    QTemporaryDir dir_;
    // Held for the server's lifetime: a restart finds its port free.
    testnet::ReservedPort reserved_;
    testproc::Background proc_;
    QString server_;
    QString client_;
    int port_ = 0;
    bool ready_ = false;
    QString error_;
};

// One server for the whole test program, started on first use.
inline MariaDbServer& sharedMariaDbServer() {
    static MariaDbServer server;
    return server;
}

}  // namespace testdb
