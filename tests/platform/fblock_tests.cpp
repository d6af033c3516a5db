// Firebird transactions of our handles wait for a row lock no longer than the lock time-out.

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/db/dbquery.h"
#include "platform/db/fbtransaction.h"
#include "support/maindbfile.h"

using namespace platform;

TEST(FirebirdTransactionParams, IsolationWaitAndLockTimeout) {
    struct Case {
        TxIsolation isolation;
        int seconds;
        QByteArray expected;
    };
    const Case cases[] = {
        {TxIsolation::ReadCommitted, 10,
         QByteArray::fromHex("030f1109061504"
                             "0a000000")},
        {TxIsolation::RepeatableRead, 300,
         QByteArray::fromHex("030209061504"
                             "2c010000")},
        {TxIsolation::Serializable, 1,
         QByteArray::fromHex("030109061504"
                             "01000000")},
        // No limit: the client's own default block.
        {TxIsolation::ReadCommitted, 0, QByteArray()},
    };
    for (const Case& c : cases) {
        DbSettings s;
        s.isolation = c.isolation;
        s.lockTimeoutSec = c.seconds;
        EXPECT_EQ(FirebirdTransactionParams(s).toHex(), c.expected.toHex()) << c.seconds;
    }
    EXPECT_EQ(DbSettings().lockTimeoutSec, 10);
}

namespace {

class FirebirdLock : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(file_.ok()) << file_.output().toStdString();
        DbSettings s = file_.settings();
        s.lockTimeoutSec = 2;
        ours_.setSettings(s);
        holder_.setSettings(file_.settings());
        holder_.connect();
        exec(holder_, QStringLiteral("insert into ORV_MASRDEV (NETSTATE, PARENT, LASTIP) "
                                     "values (0, 7, 'row')"));
    }
    void TearDown() override { holder_.disconnect(); }

    static int exec(DbConnection& c, const QString& sql) {
        DbQuery q(&c);
        q.setSql(sql);
        q.exec();
        return q.rowsAffected();
    }

    testdb::MainDbFile file_{false};
    DbConnection ours_;    // the handle under test, used on a thread of its own
    DbConnection holder_;  // another attachment, as an operator's isql session would be
};

const QString kUpdate = QStringLiteral("update ORV_MASRDEV set NETSTATE=1 where PARENT=7");

// Runs the update on a thread of ours (autocommit or inside an explicit transaction) and
// gives the error text, or "" when it succeeded.
std::future<std::string> updateOnOwnThread(DbConnection& conn, bool explicitTransaction) {
    return std::async(std::launch::async, [&conn, explicitTransaction] {
        std::string error;
        try {
            conn.connect();
            if (explicitTransaction) conn.startTransaction();
            DbQuery q(&conn);
            q.setSql(kUpdate);
            q.exec();
            if (explicitTransaction) conn.commit();
        } catch (const DbError& e) {
            error = e.what();
            if (explicitTransaction) {
                try {
                    conn.rollback();
                } catch (const DbError&) {
                }
            }
        }
        conn.releaseThisThread();
        return error;
    });
}

}  // namespace

// Another attachment's uncommitted update holds the row: ours fails with the lock time-out
// instead of waiting, both as a statement of its own and inside a transaction, and succeeds
// once the row is free.
TEST_F(FirebirdLock, AWriteToALockedRowFailsAfterTheLockTimeout) {
    const unsigned long long before = fbtx::Substituted();
    for (const bool explicitTransaction : {false, true}) {
        SCOPED_TRACE(explicitTransaction ? "explicit transaction" : "autocommit");
        holder_.startTransaction();
        ASSERT_EQ(exec(holder_, kUpdate), 1);
        const auto start = std::chrono::steady_clock::now();
        auto blocked = updateOnOwnThread(ours_, explicitTransaction);
        // Generous: the bound is 2 s; without it the statement would wait for ever.
        const bool ended = blocked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // For the record only (no assertion on time): about the 2 s bound.
        RecordProperty(explicitTransaction ? "waited_ms_explicit" : "waited_ms_autocommit",
                       int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count()));
        holder_.rollback();  // frees a statement that did hang, so the test can end
        ASSERT_TRUE(ended) << "the write waited past the lock time-out";
        const QString error = QString::fromStdString(blocked.get());
        // Firebird reports a wait that ran out as a conflict with the holder.
        EXPECT_TRUE(error.contains(QLatin1String("update conflicts with concurrent update"),
                                   Qt::CaseInsensitive))
            << error.toStdString();

        auto freed = updateOnOwnThread(ours_, explicitTransaction);
        ASSERT_EQ(freed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(freed.get(), "");
    }
    EXPECT_GT(fbtx::Substituted(), before);
}
