// The SQL gateway's insert rate against direct database clients, on MariaDB.
//
//   sql_gateway [inserts-per-device=2000]
//
// Prints, in one run: inserts per second through the gateway from 1 and from 8 field
// devices (each its own registered UID and connection, one request at a time), the same
// inserts made directly by 1 and 8 clients of the MySQL driver (one connection per thread,
// the statement the gateway runs, prepared once), and the ratios gateway/direct, with the
// database server's statements per insert. Each side runs in rounds alternating with the
// other; each round checks that the table gained exactly the inserts answered ok.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>

#include "data/cachedbservice.h"
#include "gateways/sql/sqlgatewaymodule.h"
#include "modules/guinotices.h"
#include "platform/db/dbquery.h"
#include "support/maindbfile.h"
#include "support/mariadbserver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxDevices = 8;
constexpr int kWarmUp = 50;  // inserts per device or client before each timed part
constexpr int kRounds = 4;
// A phase that has not finished by then stops; its rate counts what was done.
constexpr auto kPhaseLimit = std::chrono::seconds(30);
const QString kTable = QStringLiteral("bench_rows");
// What the gateway's insert command runs for the body below, with its :v<i> made positional.
const QString kInsert =
    QStringLiteral("INSERT INTO `bench_rows`\n (`name`,`val`,`ts`) VALUES  (?,?,?)");

// The values of insert number i of device or client d.
QString rowName(int d, int i) {
    return QStringLiteral("泵站%1号流量计读数%2").arg(d).arg(i);
}
int rowValue(int d, int i) {
    return d * 1000000 + i;
}
QString rowTime(int i) {
    return QStringLiteral("2024-05-01 %1:%2:%3")
        .arg(i / 3600 % 24, 2, 10, QLatin1Char('0'))
        .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'));
}

QByteArray deviceUid(int d) {
    return QByteArray("be0c0000000000") + QByteArray::number(d).rightJustified(2, '0');
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

SqlGatewayConfig sqlInfo(const testdb::MariaDbServer& m) {
    SqlGatewayConfig info;
    info.sqlType = QStringLiteral("MySQL");
    info.sqlServerIp = QStringLiteral("127.0.0.1");
    info.sqlServerPort = m.port();
    info.sqluser = QLatin1String(testdb::MariaDbServer::kUser);
    info.sqlpwd = QLatin1String(testdb::MariaDbServer::kPassword);
    info.dbname = QLatin1String(testdb::MariaDbServer::kDatabase);
    return info;
}

// A field device: a blocking socket whose sends and reads give up after 10 s.
class Device {
  public:
    explicit Device(QByteArray uid) : uid_(std::move(uid)), ok_(SqlgwReplyOk(uid_)) {}
    ~Device() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connect(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return true;
    }
    // One insert command and its reply; false on anything but "ok".
    bool insert(int d, int i) {
        QByteArray body = "&&sqlcmd=insert;devid=bench;name=";
        body += SqlgwEncode(rowName(d, i)) + ";val=" + QByteArray::number(rowValue(d, i)) +
                ";ts=" + rowTime(i).toLatin1() + ';';
        const QByteArray frame = SqlgwBuildRequest(SqlgwKind::Text, uid_, body);
        if (::send(fd_, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size())
            return false;
        QByteArray reply(ok_.size(), '\0');
        qsizetype got = 0;
        while (got < reply.size()) {
            const ssize_t r = ::recv(fd_, reply.data() + got, size_t(reply.size() - got), 0);
            if (r <= 0) return false;
            got += r;
        }
        return reply == ok_;
    }

  private:
    QByteArray uid_;
    QByteArray ok_;
    int fd_ = -1;
};

struct Phase {
    double wall = 0;        // seconds of the timed part
    long sent = 0, ok = 0;  // timed part
    long okAll = 0;         // warm-up included
    bool cut = false;       // stopped at the time limit
    // The server's statement counters over the phase: where the database work goes.
    long prepares = 0, executes = 0, selects = 0;

    double perSecond() const { return wall > 0 ? double(ok) / wall : 0; }
    Phase& operator+=(const Phase& o) {
        wall += o.wall;
        sent += o.sent;
        ok += o.ok;
        okAll += o.okAll;
        cut = cut || o.cut;
        prepares += o.prepares;
        executes += o.executes;
        selects += o.selects;
        return *this;
    }
};

// Runs `workers` threads: each makes `kWarmUp` then `count` inserts with insertOne(worker, i),
// the timed part started together. prepare(worker) runs first and finish(worker) last, both
// on the worker's thread.
Phase runWorkers(int workers, int count, const std::function<bool(int)>& prepare,
                 const std::function<bool(int, int)>& insertOne,
                 const std::function<void(int)>& finish) {
    const auto n = size_t(workers);
    std::vector<long> ok(n, 0), okWarm(n, 0), sent(n, 0);
    std::vector<Clock::time_point> ends(n);
    std::atomic<bool> cut{false};
    std::latch ready(workers + 1), go(1);
    Clock::time_point start;
    const auto limit = Clock::now() + kPhaseLimit;
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            const bool usable = prepare(w);
            for (int i = 0; usable && i < kWarmUp; ++i) okWarm[size_t(w)] += insertOne(w, i);
            ready.count_down();
            go.wait();
            for (int i = kWarmUp; usable && i < kWarmUp + count; ++i) {
                if (Clock::now() > limit) {
                    cut = true;
                    break;
                }
                ++sent[size_t(w)];
                // A failed insert is not counted; a gateway that closed the connection makes
                // every later one fail at once.
                if (insertOne(w, i)) ++ok[size_t(w)];
            }
            ends[size_t(w)] = Clock::now();
            finish(w);
        });
    ready.arrive_and_wait();
    start = Clock::now();
    go.count_down();
    for (auto& t : threads) t.join();
    Phase p;
    for (int w = 0; w < workers; ++w) {
        p.ok += ok[size_t(w)];
        p.sent += sent[size_t(w)];
        p.okAll += ok[size_t(w)] + okWarm[size_t(w)];
    }
    p.cut = cut;
    p.wall =
        std::chrono::duration<double>(*std::max_element(ends.begin(), ends.end()) - start).count();
    return p;
}

class Bench {
  public:
    Bench(const testdb::MainDbFile& db, const testdb::MariaDbServer& maria) : maria_(maria) {
        mainConn_.setSettings(db.settings());
        mainConn_.connect();
        svc_.setSqlConnection(&mainConn_);
        sqlConn_.setSettings(DidavDbSettings(sqlInfo(maria_)));
        sqlConn_.connect();
    }
    ~Bench() {
        if (module_) module_->stop();
    }

    bool createTable() {
        QSqlQuery q(sqlConn_.database());
        if (q.exec(QStringLiteral("CREATE TABLE %1 (id INT AUTO_INCREMENT PRIMARY KEY, "
                                  "name VARCHAR(64), val INT, ts DATETIME) CHARACTER SET utf8mb4")
                       .arg(kTable)))
            return true;
        std::fprintf(stderr, "create table: %s\n", qPrintable(q.lastError().text()));
        return false;
    }

    // The server's statement counters (every session's).
    std::map<QString, long> statements() {
        std::map<QString, long> out;
        QSqlQuery q(sqlConn_.database());
        q.exec(
            QStringLiteral("SHOW GLOBAL STATUS WHERE Variable_name IN ('Com_stmt_prepare', "
                           "'Com_stmt_execute', 'Com_select')"));
        while (q.next()) out[q.value(0).toString()] = q.value(1).toLongLong();
        return out;
    }

    long rowCount() {
        QSqlQuery q(sqlConn_.database());
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(kTable)) || !q.next()) return -1;
        return q.value(0).toLongLong();
    }

    // The module on a loopback port with every device registered, writing into the table.
    bool startGateway() {
        port_ = freePort();
        for (int d = 0; d < kMaxDevices; ++d) {
            platform::DbQuery q(&mainConn_);
            q.setSql(
                QStringLiteral("insert into REROR_UID (PARENTID, UID, STATE, CTRL, WRTXT, "
                               "ATSRVPORT, DBTABLE) values (:p, :uid, 'ok', 'ok', 0, :port, "
                               ":t)"));
            q.setParam(QStringLiteral("p"), kMainid);
            q.setParam(QStringLiteral("uid"), QString::fromLatin1(deviceUid(d)));
            q.setParam(QStringLiteral("port"), port_);
            q.setParam(QStringLiteral("t"), kTable);
            q.exec();
        }
        const SqlGatewayConfig s = sqlInfo(maria_);
        QStringList lines = {QStringLiteral("MAINID=%1").arg(kMainid),
                             QStringLiteral("PARENTID=1"),
                             QStringLiteral("ServerListIP=127.0.0.1"),
                             QStringLiteral("ServerListPort=%1").arg(port_),
                             QStringLiteral("Slavetmo=0"),
                             QStringLiteral("Mastertmo=0"),
                             QStringLiteral("encrymode=0"),
                             QStringLiteral("ModMemo=bench"),
                             QStringLiteral("SqlType=MySQL"),
                             QStringLiteral("SqlServerIP=127.0.0.1"),
                             QStringLiteral("SqlServerPort=%1").arg(s.sqlServerPort),
                             QStringLiteral("sqluser=") + s.sqluser,
                             QStringLiteral("sqlpwd=") + s.sqlpwd,
                             QStringLiteral("dbname=") + s.dbname};
        module_ = std::make_unique<SqlGatewayModule>();
        if (!module_->applyConfig(lines) || !module_->setDataService(&svc_)) return false;
        if (module_->start()) return true;
        std::fprintf(stderr, "gateway: %s\n", qPrintable(module_->serviceStateText()));
        return false;
    }

    Phase gateway(int devices, int count) {
        std::vector<std::unique_ptr<Device>> devs;
        for (int d = 0; d < devices; ++d) devs.push_back(std::make_unique<Device>(deviceUid(d)));
        return checked(devices, [&] {
            return runWorkers(
                devices, count, [&](int d) { return devs[size_t(d)]->connect(port_); },
                [&](int d, int i) { return devs[size_t(d)]->insert(d, i); }, [](int) {});
        });
    }

    Phase direct(int clients, int count) {
        std::vector<std::unique_ptr<platform::DbConnection>> conns;
        const auto n = size_t(clients);
        std::vector<std::unique_ptr<QSqlQuery>> queries(n);
        for (int c = 0; c < clients; ++c) {
            conns.push_back(std::make_unique<platform::DbConnection>());
            conns.back()->setSettings(DidavDbSettings(sqlInfo(maria_)));
        }
        return checked(clients, [&] {
            return runWorkers(
                clients, count,
                [&](int c) {
                    try {
                        conns[size_t(c)]->connect();
                        auto q = std::make_unique<QSqlQuery>(conns[size_t(c)]->database());
                        if (!q->prepare(kInsert)) return false;
                        queries[size_t(c)] = std::move(q);
                    } catch (const platform::DbError&) {
                        return false;
                    }
                    return true;
                },
                [&](int c, int i) {
                    QSqlQuery& q = *queries[size_t(c)];
                    // Device numbers past the gateway's, so the rows tell the two apart.
                    q.addBindValue(rowName(kMaxDevices + c, i));
                    q.addBindValue(qlonglong(rowValue(kMaxDevices + c, i)));
                    q.addBindValue(rowTime(i));
                    return q.exec();
                },
                [&](int c) {
                    // The handle closes on the thread that opened it.
                    queries[size_t(c)].reset();
                    conns[size_t(c)]->releaseThisThread();
                });
        });
    }

    bool allRowsThere() const { return rowsOk_; }

  private:
    static constexpr int kMainid = 701;

    // Runs a phase and compares the table's growth with the inserts answered ok.
    Phase checked(int workers, const std::function<Phase()>& run) {
        const long before = rowCount();
        auto counters = statements();
        Phase p = run();
        const long grown = rowCount() - before;
        for (auto& [name, n] : statements()) counters[name] = n - counters[name];
        p.prepares = counters[QStringLiteral("Com_stmt_prepare")];
        p.executes = counters[QStringLiteral("Com_stmt_execute")];
        p.selects = counters[QStringLiteral("Com_select")];
        if (before < 0 || grown != p.okAll) {
            rowsOk_ = false;
            std::printf("  %d workers: %ld inserts answered ok but the table grew by %ld rows\n",
                        workers, p.okAll, grown);
        }
        return p;
    }

    const testdb::MariaDbServer& maria_;
    platform::DbConnection mainConn_;
    platform::DbConnection sqlConn_;
    CacheDbService svc_;
    std::unique_ptr<SqlGatewayModule> module_;
    int port_ = 0;
    bool rowsOk_ = true;
};

void print(const char* what, const Phase& p) {
    const double n = double(std::max(p.okAll, 1L));
    std::printf(
        "%-30s %6.0f inserts/s  (%ld of %ld ok%s)  server per insert: %.1f prepare, %.1f "
        "execute, %.1f select\n",
        what, p.perSecond(), p.ok, p.sent, p.cut ? ", cut at the time limit" : "",
        double(p.prepares) / n, double(p.executes) / n, double(p.selects) / n);
}

double ratio(const Phase& g, const Phase& d) {
    return d.perSecond() > 0 ? g.perSecond() / d.perSecond() : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (count < kRounds) {
        std::fprintf(stderr, "usage: sql_gateway [inserts-per-device=2000]\n");
        return 2;
    }
    InitGUISlotTable();
    int rc = 1;
    {
        testdb::MainDbFile db(false);
        testdb::MariaDbServer maria;
        if (!db.ok()) {
            std::fprintf(stderr, "initdb failed: %s\n", qPrintable(db.output()));
        } else if (!maria.ready()) {
            std::fprintf(stderr, "MariaDB: %s\n", qPrintable(maria.error()));
        } else {
            Bench b(db, maria);
            if (b.createTable() && b.startGateway()) {
                std::printf(
                    "%d inserts per device or client in %d rounds, each after %d of warm-up\n",
                    count, kRounds, kWarmUp);
                // Each count in rounds that alternate the two sides, so that drift of a shared
                // machine (and of its disk's flush times) touches both alike.
                Phase d1, g1, d8, g8;
                for (int r = 0; r < kRounds; ++r) {
                    const int part = count / kRounds + (r < count % kRounds ? 1 : 0);
                    d1 += b.direct(1, part);
                    g1 += b.gateway(1, part);
                }
                for (int r = 0; r < kRounds; ++r) {
                    const int part = count / kRounds + (r < count % kRounds ? 1 : 0);
                    d8 += b.direct(8, part);
                    g8 += b.gateway(8, part);
                }
                print("direct MySQL driver, 1 client", d1);
                print("gateway, 1 device", g1);
                print("direct MySQL driver, 8 clients", d8);
                print("gateway, 8 devices", g8);
                std::printf("ratio gateway/direct: %.2f (1), %.2f (8)\n", ratio(g1, d1),
                            ratio(g8, d8));
                std::printf("rows in the table: %s\n",
                            b.allRowsThere() ? "as answered" : "MISMATCH");
                rc = b.allRowsThere() ? 0 : 1;
            }
        }
    }
    FreeGUISlotTable();
    return rc;
}
