// Database handles of many threads on a real main database, embedded and through a server,
// and a server that goes away and comes back.

#include <atomic>
#include <chrono>
#include <iostream>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QSqlDatabase>

#include "support/fbserver.h"
#include "support/testdb.h"

using platform::DbConnection;
using platform::DbError;
using platform::DbQuery;

namespace {

template <typename Engine>
class ManyThreads : public DatabaseSuite<false, Engine> {};

using Engines = ::testing::Types<EmbeddedEngine, ServerEngine>;
class EngineNames {
  public:
    template <typename T>
    static std::string GetName(int) {
        return T::kServer ? "Server" : "Embedded";
    }
};
TYPED_TEST_SUITE(ManyThreads, Engines, EngineNames);

// Hundreds of threads that each open a handle, write and end: every write lands, every
// thread had a handle of its own (even where the system handed out an ended thread's id
// again), and no handle is left behind.
TYPED_TEST(ManyThreads, ShortLivedThreadsWriteAndLeaveNoHandle) {
    DbConnection* conn = TestFixture::conn_;
    const QStringList before = QSqlDatabase::connectionNames();
    constexpr int kThreads = 300;
    constexpr int kAtOnce = 10;
    std::vector<QString> names(kThreads);
    std::vector<std::thread::id> ids(kThreads);
    std::atomic<int> failures{0};
    std::string firstError;
    std::mutex errorLock;
    const auto start = std::chrono::steady_clock::now();
    for (int done = 0; done < kThreads; done += kAtOnce) {
        std::vector<std::thread> batch;
        for (int i = done; i < done + kAtOnce; ++i)
            batch.emplace_back([&, i] {
                try {
                    ids[size_t(i)] = std::this_thread::get_id();
                    names[size_t(i)] = conn->handle().name();
                    DbQuery q(conn);
                    q.setSql(
                        QStringLiteral("insert into DEFVALUE (DEFNAME, DEFVALUE, SORTID) "
                                       "values ('THREADS', :v, :i)"));
                    q.setParam(QStringLiteral("v"), QString::number(i));
                    q.setParam(QStringLiteral("i"), i);
                    q.exec();
                } catch (const std::exception& e) {
                    std::lock_guard<std::mutex> g(errorLock);
                    if (failures++ == 0) firstError = e.what();
                }
            });
        for (auto& t : batch) t.join();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_EQ(failures.load(), 0) << firstError;
    EXPECT_EQ(QSqlDatabase::connectionNames(), before);
    EXPECT_EQ(std::set<QString>(names.begin(), names.end()).size(), size_t(kThreads));
    DbQuery count = TestFixture::run(
        QStringLiteral("select count(distinct DEFVALUE) from DEFVALUE where DEFNAME='THREADS'"));
    EXPECT_EQ(count.row(0).value(0).toInt(), kThreads);
    const size_t distinctIds = std::set<std::thread::id>(ids.begin(), ids.end()).size();
    std::cout << kThreads << " threads (" << distinctIds << " distinct thread ids), " << ms
              << " ms\n";
}

// A thread started after another ended gets a fresh handle, never the ended one's.
TYPED_TEST(ManyThreads, LaterThreadGetsAFreshHandle) {
    DbConnection* conn = TestFixture::conn_;
    QString first, second;
    bool firstOpen = false;
    std::thread([&] {
        first = conn->handle().name();
        firstOpen = conn->database().isOpen();
    }).join();
    ASSERT_TRUE(firstOpen);
    EXPECT_FALSE(QSqlDatabase::contains(first));
    std::thread([&] { second = conn->handle().name(); }).join();
    EXPECT_NE(second, first);
    EXPECT_FALSE(QSqlDatabase::contains(second));
}

// The server restarts: the statement that meets the loss reports it, the handle opens again
// on its next use once the server is back.
TEST(ServerRestart, StatementFailsThenNextUseReopens) {
    testdb::FirebirdServer server;
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    testdb::MainDbFile file(false);
    ASSERT_TRUE(file.ok()) << file.output().toStdString();
    DbConnection conn;
    platform::DbSettings s;
    s.protocol = QStringLiteral("firebird");
    s.host = QStringLiteral("127.0.0.1");
    s.port = server.port();
    s.database = file.path();
    s.user = QLatin1String(testdb::FirebirdServer::kUser);
    s.password = QLatin1String(testdb::FirebirdServer::kPassword);
    conn.setSettings(s);
    conn.connect();
    auto insert = [&](int v) {
        DbQuery q(&conn);
        q.setSql(QStringLiteral(
            "insert into DEFVALUE (DEFNAME, DEFVALUE, SORTID) values ('RESTART', :v, 1)"));
        q.setParam(QStringLiteral("v"), QString::number(v));
        q.exec();
    };
    insert(1);
    const QString handleName = conn.handle().name();

    server.stop();
    EXPECT_THROW(insert(2), DbError);
    // Still down: the reopen fails and says so.
    EXPECT_THROW(insert(3), DbError);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    insert(4);
    EXPECT_EQ(conn.handle().name(), handleName);  // the same handle, opened again
    DbQuery q(&conn);
    q.setSql(QStringLiteral("select DEFVALUE from DEFVALUE where DEFNAME='RESTART' order by 1"));
    q.exec();
    ASSERT_EQ(q.rowCount(), 2);
    EXPECT_EQ(q.value(0, QStringLiteral("DEFVALUE")).toString(), QStringLiteral("1"));
    EXPECT_EQ(q.value(1, QStringLiteral("DEFVALUE")).toString(), QStringLiteral("4"));
}

}  // namespace
