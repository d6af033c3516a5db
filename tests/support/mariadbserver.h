#pragma once
// A MariaDB server process of the test's own (Debian's mariadb-server): a fresh data folder
// in a private temporary folder, listening on a free loopback port and a socket in that
// folder, with a test database and a user who logs in with a password over TCP. It dies
// with the test process (parent-death signal) and is stopped by its pid when the object goes.

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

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

    // Stops the server by its pid: a clean shutdown, then a kill if it does not end.
    void stop() {
        if (proc_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(proc_.processId()), SIGTERM);
        if (!proc_.waitForFinished(60000)) {
            ::kill(pid_t(proc_.processId()), SIGKILL);
            proc_.waitForFinished(30000);
        }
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

    static void inOwnGroup(QProcess& p) {
        p.setChildProcessModifier([] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
            ::setpgid(0, 0);
        });
    }

    bool fail(const QString& text) {
        error_ = text;
        return false;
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
        {
            QTcpServer free;
            if (!free.listen(QHostAddress::LocalHost, 0))
                return fail(QStringLiteral("no free loopback port"));
            port_ = free.serverPort();
        }
        QProcess init;
        inOwnGroup(init);
        init.setProcessChannelMode(QProcess::MergedChannels);
        // Root logs in without a password, through the socket only, to set the server up.
        init.start(
            installDb,
            QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + dataDir(),
                        QStringLiteral("--auth-root-authentication-method=normal"),
                        QStringLiteral("--skip-test-db")} +
                userArgs() + sizeArgs());
        if (!init.waitForFinished(180000) || init.exitStatus() != QProcess::NormalExit ||
            init.exitCode() != 0) {
            init.kill();
            init.waitForFinished();
            return fail(QStringLiteral("mariadb-install-db failed: ") +
                        QString::fromLocal8Bit(init.readAll()));
        }
        return true;
    }

    bool start() {
        inOwnGroup(proc_);
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.start(
            server_,
            QStringList{
                QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + dataDir(),
                QStringLiteral("--socket=") + socket(),
                QStringLiteral("--pid-file=") + dir_.filePath(QStringLiteral("mariadbd.pid")),
                QStringLiteral("--port=%1").arg(port_), QStringLiteral("--bind-address=127.0.0.1"),
                QStringLiteral("--skip-name-resolve"),
                QStringLiteral("--character-set-server=utf8mb4"),
                QStringLiteral("--log-error=") + logFile()} +
                userArgs() + sizeArgs());
        if (!proc_.waitForStarted(30000)) return fail(QStringLiteral("cannot start mariadbd"));
        // Up when it accepts on its port; bounded, paced by waiting on the process itself.
        QDeadlineTimer deadline(120000);
        while (!deadline.hasExpired()) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port_));
            if (probe.waitForConnected(1000)) {
                probe.abort();
                return true;
            }
            if (proc_.waitForFinished(100)) break;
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
        const QString sql = QStringLiteral(
                                "CREATE DATABASE %1 CHARACTER SET utf8mb4;\n"
                                "CREATE USER '%2'@'127.0.0.1' IDENTIFIED BY '%3';\n"
                                "GRANT ALL ON %1.* TO '%2'@'127.0.0.1';\n")
                                .arg(QLatin1String(kDatabase), user, pwd);
        QProcess client;
        inOwnGroup(client);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(client_, {QStringLiteral("--no-defaults"),
                               QStringLiteral("--socket=") + socket(), QStringLiteral("-uroot")});
        client.write(sql.toUtf8());
        client.closeWriteChannel();
        if (!client.waitForFinished(60000) || client.exitStatus() != QProcess::NormalExit ||
            client.exitCode() != 0) {
            client.kill();
            client.waitForFinished();
            fail(QStringLiteral("cannot set up the test database: ") +
                 QString::fromLocal8Bit(client.readAll()));
            return;
        }
        ready_ = true;
    }

    QString dataDir() const { return dir_.filePath(QStringLiteral("data")); }
    QString socket() const { return dir_.filePath(QStringLiteral("mariadbd.sock")); }
    QString logFile() const { return dir_.filePath(QStringLiteral("mariadbd.err")); }

    QTemporaryDir dir_;
    QProcess proc_;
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
