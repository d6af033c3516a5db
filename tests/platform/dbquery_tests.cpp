/*
 * Tests the database layer: protocol words mapped to Qt SQL driver names, settings turned into
 * driver option strings, MySQL session statements and ODBC connection strings, and queries run
 * through a DbConnection on a SQLite file in a fresh temporary directory. The SqliteQuery fixture
 * connects once per test, and its exec helper builds, binds and runs a DbQuery. The thread tests
 * compare QSqlDatabase::connectionNames() before and after, checking that each thread gets a
 * handle under its own name and that the handle is gone once the thread ends or releases it.
 * SilentServer is a loopback listener that accepts and never answers, so a MySQL open blocks
 * inside one thread while another thread carries on.
 */
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/tempdir.h"
#include "platform/db/dbquery.h"

using namespace platform;

// Each pair is a protocol word and the driver it must give: a version suffix after a dash is
// accepted ("firebird-3.0", "sqlite-3"), upper case is accepted ("MSSQL"), and "oracle" or an
// empty word give an empty driver name.
TEST(DriverForProtocol, MapsProtocolWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"firebird-3.0", "QIBASE"},
        {"interbase-6", "QIBASE"},
        {"mysql", "QMYSQL"},
        {"MSSQL", "QODBC"},
        {"odbc", "QODBC"},
        {"sqlite-3", "QSQLITE"},
        {"postgresql", "QPSQL"},
        {"oracle", ""},
        {"", ""},
    };
    // Streaming the word makes a failing case name its input.
    for (const auto& [word, driver] : cases)
        EXPECT_EQ(DriverForProtocol(QString::fromLatin1(word)), QString::fromLatin1(driver))
            << word;
}

// The three time-outs are distinct numbers so each option in the expected strings can be traced
// back to its setting.
TEST(DriverConnectOptions, TimeoutsReachEachDriverAndPropertiesWin) {
    DbSettings s;
    s.connectTimeoutSec = 5;
    s.readTimeoutSec = 20;
    s.writeTimeoutSec = 30;
    struct Case {
        const char* driver;
        QStringList properties;
        const char* options;
    };
    // MySQL gets connect, read and write in that order; a property with the same key replaces the
    // derived option and goes last (read 7, not 20), and the "lowercase=x" property does not reach
    // the result; ODBC takes the login time-out from connect (5) and the connection time-out from
    // write (30); PostgreSQL gets only the connect time-out; the Firebird property is trimmed of
    // its spaces.
    const Case cases[] = {
        {"QMYSQL",
         {},
         "MYSQL_OPT_CONNECT_TIMEOUT=5;MYSQL_OPT_READ_TIMEOUT=20;MYSQL_OPT_WRITE_TIMEOUT=30"},
        {"QMYSQL",
         {QStringLiteral("MYSQL_OPT_READ_TIMEOUT=7"), QStringLiteral("lowercase=x")},
         "MYSQL_OPT_CONNECT_TIMEOUT=5;MYSQL_OPT_WRITE_TIMEOUT=30;MYSQL_OPT_READ_TIMEOUT=7"},
        {"QODBC", {}, "SQL_ATTR_LOGIN_TIMEOUT=5;SQL_ATTR_CONNECTION_TIMEOUT=30"},
        {"QPSQL", {}, "connect_timeout=5"},
        // Firebird's connect time-out lives in firebird.conf; only properties pass.
        {"QIBASE", {QStringLiteral(" ISC_DPB_SQL_ROLE_NAME=R ")}, "ISC_DPB_SQL_ROLE_NAME=R"},
        {"QSQLITE", {QStringLiteral("QSQLITE_BUSY_TIMEOUT=100")}, "QSQLITE_BUSY_TIMEOUT=100"},
    };
    // Only the properties change from case to case, so the time-outs stay 5, 20 and 30 throughout.
    for (const Case& c : cases) {
        s.properties = c.properties;
        EXPECT_EQ(DriverConnectOptions(s, QString::fromLatin1(c.driver)),
                  QString::fromLatin1(c.options))
            << c.driver;
    }
    // With every time-out at 0 no option is written at all, not a key with "=0".
    DbSettings off;
    off.connectTimeoutSec = off.readTimeoutSec = off.writeTimeoutSec = 0;
    EXPECT_EQ(DriverConnectOptions(off, QStringLiteral("QMYSQL")), QString());
    // The default connect time-out is 5 seconds.
    EXPECT_EQ(DbSettings().connectTimeoutSec, 5);
}

// The statement bound: a busy time-out for SQLite (a property of the settings wins), the
// session statements for MySQL and MariaDB, nothing when it is 0.
TEST(StatementTimeout, ReachesSqliteAndTheMySqlSession) {
    // Zeroing the other time-outs leaves the statement bound as the only source of options.
    DbSettings s;
    s.connectTimeoutSec = s.readTimeoutSec = s.writeTimeoutSec = 0;
    s.statementTimeoutSec = 7;
    // Seconds become milliseconds: 7 gives a busy time-out of 7000.
    EXPECT_EQ(DriverConnectOptions(s, QStringLiteral("QSQLITE")),
              QStringLiteral("QSQLITE_BUSY_TIMEOUT=7000"));
    // An explicit property wins even though it is smaller than the derived 7000.
    s.properties = {QStringLiteral("QSQLITE_BUSY_TIMEOUT=5")};
    EXPECT_EQ(DriverConnectOptions(s, QStringLiteral("QSQLITE")),
              QStringLiteral("QSQLITE_BUSY_TIMEOUT=5"));
    // A server version containing "MariaDB" selects max_statement_time in seconds (7); the plain
    // version below selects max_execution_time in milliseconds (7000); both set the two lock waits
    // in seconds, all in one statement.
    EXPECT_EQ(
        MySqlSessionBounds(QStringLiteral("10.11.6-MariaDB-0+deb12u1"), 7),
        QStringList{QStringLiteral(
            "SET SESSION innodb_lock_wait_timeout=7, lock_wait_timeout=7, max_statement_time=7")});
    EXPECT_EQ(MySqlSessionBounds(QStringLiteral("8.0.36"), 7),
              QStringList{QStringLiteral("SET SESSION innodb_lock_wait_timeout=7, "
                                         "lock_wait_timeout=7, max_execution_time=7000")});
    // A bound of 0 gives no statements at all.
    EXPECT_TRUE(MySqlSessionBounds(QStringLiteral("8.0.36"), 0).isEmpty());
    s.statementTimeoutSec = 0;
    s.properties.clear();
    EXPECT_EQ(DriverConnectOptions(s, QStringLiteral("QSQLITE")), QString());
}

TEST(OdbcConnectionString, BuildsFromSettingsAndBracesSpecialValues) {
    struct Case {
        const char* host;
        int port;
        const char* database;
        const char* user;
        const char* password;
        const char* driver;
        const char* expected;
    };
    // Port 0 and empty database, user or password leave their keys out; an empty driver becomes
    // FreeTDS; the driver is always braced; a value with ';', '}', '=' or edge spaces is braced
    // with each '}' doubled, while '{' and a backslash stay as they are.
    const Case cases[] = {
        {"db.example", 1433, "plant", "sa", "pw", "",
         "DRIVER={FreeTDS};SERVER=db.example;PORT=1433;DATABASE=plant;UID=sa;PWD=pw"},
        {"10.0.0.5", 0, "", "", "", "ODBC Driver 18 for SQL Server",
         "DRIVER={ODBC Driver 18 for SQL Server};SERVER=10.0.0.5"},
        {"h", 0, "d", "u", "a;b", "FreeTDS",
         "DRIVER={FreeTDS};SERVER=h;DATABASE=d;UID=u;PWD={a;b}"},
        {"h", 0, "d", "u", "x}y{z", "FreeTDS",
         "DRIVER={FreeTDS};SERVER=h;DATABASE=d;UID=u;PWD={x}}y{z}"},
        {"h", 0, "d", "u", " pad ", "FreeTDS",
         "DRIVER={FreeTDS};SERVER=h;DATABASE=d;UID=u;PWD={ pad }"},
        {"h", 0, "a=b", "dom\\user", "p", "Drv}x",
         "DRIVER={Drv}}x};SERVER=h;DATABASE={a=b};UID=dom\\user;PWD=p"},
    };
    for (const Case& c : cases) {
        DbSettings s;
        s.protocol = QStringLiteral("mssql");
        s.host = QString::fromUtf8(c.host);
        s.port = c.port;
        s.database = QString::fromUtf8(c.database);
        s.user = QString::fromUtf8(c.user);
        s.password = QString::fromUtf8(c.password);
        // An empty driver field leaves odbcDriver at its default.
        if (*c.driver) s.odbcDriver = QString::fromUtf8(c.driver);
        EXPECT_EQ(OdbcConnectionString(s), QString::fromUtf8(c.expected)) << c.expected;
    }
}

namespace {
// Each test gets a fresh directory, so table t starts empty every time.
struct SqliteQuery : ::testing::Test {
    TestDir dir;
    DbConnection conn;
    void SetUp() override {
        DbSettings s;
        s.protocol = QStringLiteral("sqlite");
        s.database = dir.path(QStringLiteral("t.db"));
        // Threads writing at once wait for each other's commits, on a slow disk too.
        s.properties = {QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000")};
        conn.setSettings(s);
        conn.connect();
        exec(
            QStringLiteral("create table t (id integer, name varchar(20), v double, d timestamp)"));
    }
    // Returns the query by value so its rows stay readable after the call; a DbError from exec
    // reaches the caller.
    DbQuery exec(const QString& sql,
                 std::initializer_list<std::pair<const char*, QVariant>> params = {}) {
        DbQuery q(&conn);
        q.setSql(sql);
        for (const auto& [n, v] : params) q.setParam(QString::fromLatin1(n), v);
        q.exec();
        return q;
    }
};
}  // namespace

// ":ID" is bound by "id" and ":name" by "NAME", so names ignore case; the value "a:b" is data, not
// a parameter.
TEST_F(SqliteQuery, NamedParametersRepeatIgnoreCaseAndSkipQuotedText) {
    exec(QStringLiteral("insert into t (id, name) values (:ID, :name)"),
         {{"id", 1}, {"NAME", QStringLiteral("a:b")}});
    // The ":id" inside the quoted literal stays text, so only one parameter is bound here.
    exec(QStringLiteral("insert into t (id, name) values (:id, ':id -- not a parameter')"),
         {{"id", 2}});
    // ":id" appears twice and both take 1; ":ignored" sits after "--" and needs no value.
    DbQuery q = exec(
        QStringLiteral("select * from t where id = :id or id = :id + 1 -- :ignored\norder by id"),
        {{"id", 1}});
    // Rows with id 1 and id 2 (1 + 1) both match.
    ASSERT_EQ(q.rowCount(), 2);
    // Column lookup in value() ignores case: "NAME" finds the column name.
    EXPECT_EQ(q.value(0, QStringLiteral("NAME")).toString(), QStringLiteral("a:b"));
    EXPECT_EQ(q.value(1, QStringLiteral("name")).toString(),
              QStringLiteral(":id -- not a parameter"));
    // A parameter that was never set binds NULL.
    exec(QStringLiteral("insert into t (id, name) values (:id, :unset)"), {{"id", 3}});
    EXPECT_TRUE(exec(QStringLiteral("select name from t where id = 3")).row(0).isNull(0));
}

// A bounded read takes the first rows and leaves the rest unread.
TEST_F(SqliteQuery, ExecReadsAtMostTheRowsAskedFor) {
    for (int i = 0; i < 5; ++i) exec(QStringLiteral("insert into t (id) values (:i)"), {{"i", i}});
    // Limit 0 reads nothing, 3 reads 3, 9 reads all 5 that exist, and -1 reads without bound; the
    // column list is filled even when no row was read.
    for (const auto& [limit, rows] : {std::pair{0, 0}, {3, 3}, {9, 5}, {-1, 5}}) {
        DbQuery q(&conn);
        q.setSql(QStringLiteral("select id from t order by id"));
        q.exec(limit);
        ASSERT_EQ(q.rowCount(), rows) << limit;
        EXPECT_EQ(q.columns().count(), 1);
        if (rows > 0) {
            // Ids were inserted 0 to 4 and ordered by id, so the last row read holds rows - 1.
            EXPECT_EQ(q.row(rows - 1).value(0).toInt(), rows - 1);
        }
    }
}

TEST_F(SqliteQuery, ErrorsAreThrownWithTheDriverText) {
    try {
        exec(QStringLiteral("select * from no_such_table"));
        FAIL() << "no error";
    } catch (const DbError& e) {
        // The message carries the driver's text, which names the missing table.
        EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos);
    }
    // A query without SQL and a query without a connection both throw rather than run.
    DbQuery empty(&conn);
    EXPECT_THROW(empty.exec(), DbError);
    DbQuery detached;
    detached.setSql(QStringLiteral("select 1"));
    EXPECT_THROW(detached.exec(), DbError);
}

TEST_F(SqliteQuery, RowsStayReadableAndFindFirstFilters) {
    for (int i = 0; i < 5; ++i)
        exec(QStringLiteral("insert into t (id, name, v) values (:i, :n, :v)"),
             {{"i", i}, {"n", QStringLiteral("n%1").arg(i)}, {"v", i / 2.0}});
    DbQuery q = exec(QStringLiteral("select id, name, v from t order by id"));
    EXPECT_EQ(q.rowCount(), 5);
    // findFirst returns the index of the first matching row: "n3" is row 3.
    EXPECT_EQ(q.findFirst([](const QSqlRecord& r) {
        return r.value(QStringLiteral("name")) == QStringLiteral("n3");
    }),
              3);
    EXPECT_EQ(q.findFirst([](const QSqlRecord&) { return false; }), -1);
    // An out-of-range row or an unknown column gives an invalid QVariant instead of throwing.
    EXPECT_FALSE(q.value(9, QStringLiteral("id")).isValid());
    EXPECT_FALSE(q.value(0, QStringLiteral("nope")).isValid());
    // close() drops the rows read: the query is inactive and reports 0 rows.
    q.close();
    EXPECT_FALSE(q.active());
    EXPECT_EQ(q.rowCount(), 0);
}

// Runs f on a thread of its own and waits for it.
template <typename F>
void onThread(F&& f) {
    std::thread t(std::forward<F>(f));
    t.join();
}

TEST_F(SqliteQuery, EachThreadHasItsOwnHandleThatEndsWithTheThread) {
    // Taken before any worker runs, so the end check shows every worker handle was removed.
    const QStringList before = QSqlDatabase::connectionNames();
    const QString mainName = conn.database().connectionName();
    // The second thread usually gets the first one's std::thread::id back.
    QString first, second, released;
    // The first database() call on a new thread opens a handle under a name other than the main
    // thread's.
    onThread([&] {
        first = conn.database().connectionName();
        exec(QStringLiteral("insert into t (id) values (1)"));
    });
    // The ended thread's handle is gone, whatever id the next thread gets.
    EXPECT_FALSE(QSqlDatabase::contains(first));
    onThread([&] {
        second = conn.database().connectionName();
        exec(QStringLiteral("insert into t (id) values (2)"));
        // releaseThisThread() removes the calling thread's handle at once, without waiting for the
        // thread to end.
        conn.releaseThisThread();
        EXPECT_FALSE(conn.hasHandleOnThisThread());
        EXPECT_FALSE(QSqlDatabase::contains(second));
        // The next use opens a fresh handle.
        released = conn.database().connectionName();
    });
    EXPECT_NE(first, mainName);
    EXPECT_NE(second, first);
    EXPECT_NE(released, second);
    // The handles of both workers, including the one reopened after the release, are gone while
    // the main thread's stays.
    EXPECT_EQ(QSqlDatabase::connectionNames(), before);
    EXPECT_TRUE(QSqlDatabase::contains(mainName));
    // Both inserts were committed to the same file and are visible to the main thread's handle.
    EXPECT_EQ(exec(QStringLiteral("select count(*) from t")).row(0).value(0).toInt(), 2);
}

TEST_F(SqliteQuery, HandleIsUsableOnlyOnItsOwnThread) {
    DbHandle* mine = &conn.handle();
    onThread([&] {
        // A handle used from another thread reports it is not owned there, and its database()
        // throws.
        EXPECT_FALSE(mine->ownedByThisThread());
        EXPECT_THROW(mine->database(), DbError);
        // The thread gets a handle of its own instead.
        EXPECT_NE(&conn.handle(), mine);
        EXPECT_TRUE(conn.handle().ownedByThisThread());
    });
    // The main thread's handle is still open after the other thread used one of its own.
    EXPECT_TRUE(mine->database().isOpen());
}

TEST_F(SqliteQuery, DisconnectLeavesOtherThreadsHandlesToThem) {
    std::promise<QString> opened;
    std::promise<void> disconnected;
    std::atomic<bool> threwAfterDisconnect{false};
    // The worker opens a handle, reports its name, waits until the main thread has disconnected,
    // then asks for the database again.
    std::thread worker([&] {
        opened.set_value(conn.database().connectionName());
        disconnected.get_future().wait();
        try {
            conn.database();
        } catch (const DbError&) {
            threwAfterDisconnect = true;
        }
    });
    auto name = opened.get_future();
    // The bounded wait turns a worker that never opens into a failure rather than a hang.
    ASSERT_EQ(name.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const QString workerName = name.get();
    conn.disconnect();
    EXPECT_FALSE(conn.connected());
    // The worker's handle is its own: still there, closed only when the worker ends.
    EXPECT_TRUE(QSqlDatabase::contains(workerName));
    disconnected.set_value();
    worker.join();
    // After disconnect a thread's existing handle is not reusable: database() throws there too.
    EXPECT_TRUE(threwAfterDisconnect);
    EXPECT_FALSE(QSqlDatabase::contains(workerName));
    // Reconnecting works, and the count is 0 because this test inserted nothing.
    conn.connect();
    EXPECT_EQ(exec(QStringLiteral("select count(*) from t")).row(0).value(0).toInt(), 0);
}

TEST_F(SqliteQuery, ConnectionsOfAllThreadsCloseWhenTheyEnd) {
    const QStringList before = QSqlDatabase::connectionNames();
    constexpr int kThreads = 200;
    constexpr int kAtOnce = 8;
    std::atomic<int> failures{0};
    // 200 threads in batches of 8, each inserting once; concurrent writers rely on the busy
    // time-out set in SetUp.
    for (int done = 0; done < kThreads; done += kAtOnce) {
        std::vector<std::thread> batch;
        for (int i = done; i < done + kAtOnce; ++i)
            batch.emplace_back([&, i] {
                try {
                    exec(QStringLiteral("insert into t (id) values (:i)"), {{"i", i}});
                } catch (const DbError&) {
                    // Failures are counted atomically and checked on the main thread.
                    ++failures;
                }
            });
        for (auto& t : batch) t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(exec(QStringLiteral("select count(*) from t")).row(0).value(0).toInt(), kThreads);
    // No handle of the 200 ended threads is left registered.
    EXPECT_EQ(QSqlDatabase::connectionNames(), before);
}

// A loopback listener that takes connections and never answers: a server that hangs.
class SilentServer {
  public:
    // sin_port is 0, so the kernel picks a free port and getsockname reads it back; if any step
    // fails port_ stays 0, which the test rejects.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    // Closing the client first lets it see the connection end before the listener goes.
    ~SilentServer() {
        hangUp();
        ::close(fd_);
    }
    int port() const { return port_; }
    // Waits (bounded) until a client has connected.
    bool accept(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        // accept() is called only once poll reports a pending client, so it cannot block.
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        client_ = ::accept(fd_, nullptr, nullptr);
        return client_ >= 0;
    }
    // The client sees the connection end.
    void hangUp() {
        if (client_ >= 0) ::close(client_);
        client_ = -1;
    }

  private:
    int fd_ = -1;
    int client_ = -1;
    int port_ = 0;
};

// One thread opening a handle to a server that hangs holds up no other thread of the same
// connection.
TEST_F(SqliteQuery, OpeningHandleHoldsUpNoOtherThread) {
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    // Kept to switch back while the stuck thread is still opening.
    const DbSettings sqlite = conn.settings();
    DbSettings hanging;
    hanging.protocol = QStringLiteral("mysql");
    hanging.host = QStringLiteral("127.0.0.1");
    hanging.port = silent.port();
    // A 120-second read time-out outlasts the 90-second wait below, so the stuck thread cannot
    // return on its own before the check.
    hanging.connectTimeoutSec = hanging.readTimeoutSec = 120;
    conn.setSettings(hanging);

    std::atomic<bool> stuckReturned{false};
    std::atomic<bool> stuckFailed{false};
    std::thread stuck([&] {
        try {
            conn.database();
        } catch (const DbError&) {
            stuckFailed = true;
        }
        stuckReturned = true;
    });
    // Once the silent server has the connection, that thread waits inside the open.
    const bool accepted = silent.accept(60000);
    // Settings change back to SQLite while the stuck open is still running; the other thread then
    // opens its own handle with them.
    conn.setSettings(sqlite);
    std::promise<int> done;
    std::thread other([&] {
        try {
            exec(QStringLiteral("insert into t (id) values (5)"));
            done.set_value(exec(QStringLiteral("select count(*) from t")).row(0).value(0).toInt());
        } catch (const DbError&) {
            done.set_value(-1);
        }
    });
    auto result = done.get_future();
    const bool otherDone = result.wait_for(std::chrono::seconds(90)) == std::future_status::ready;
    // Sampled before hangUp, so it records that the stuck thread was still blocked when the other
    // finished.
    const bool stuckStillWaiting = !stuckReturned;
    // Hanging up ends the stuck open with an error; both threads are joined before any ASSERT can
    // return early.
    silent.hangUp();
    stuck.join();
    other.join();
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(otherDone);
    EXPECT_TRUE(stuckStillWaiting);
    // The table is fresh and holds only the row with id 5.
    EXPECT_EQ(result.get(), 1);
    EXPECT_TRUE(stuckFailed);
}

TEST_F(SqliteQuery, TransactionRollsBack) {
    // The insert runs inside the transaction, so the rollback leaves the table empty.
    conn.startTransaction();
    exec(QStringLiteral("insert into t (id) values (7)"));
    conn.rollback();
    EXPECT_EQ(exec(QStringLiteral("select count(*) from t")).row(0).value(0).toInt(), 0);
}

TEST(DbConnection, UnknownProtocolAndMissingConnection) {
    DbConnection c;
    DbSettings s;
    s.protocol = QStringLiteral("nosuch");
    c.setSettings(s);
    // An unknown protocol makes connect() throw and leaves the connection down, so database()
    // throws as well.
    EXPECT_THROW(c.connect(), DbError);
    EXPECT_FALSE(c.connected());
    EXPECT_THROW(c.database(), DbError);
}
