// The program and other processes have the same main database file open at once: the
// program's Qt connections (several threads) next to an isql-fb process holding the file.

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "support/maindbfile.h"

namespace {

// An isql-fb process attached to the database for as long as it lives.
class IsqlHolder {
  public:
    // Merged channels put errors and results into the single stream that waitFor searches. -ch
    // UTF8 matches the UTF-8 used by send and waitFor, so Chinese text compares equal. start()
    // does not wait for the process.
    explicit IsqlHolder(const QString& db) {
        p_.setProcessChannelMode(QProcess::MergedChannels);
        p_.start(QStringLiteral("isql-fb"),
                 {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8"),
                  QStringLiteral("-user"), QStringLiteral("SYSDBA"), db});
    }
    // A process still running, for example after a failed assertion, is killed so it no longer
    // holds the database file.
    ~IsqlHolder() {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished();
        }
    }

    // Each text is sent as one UTF-8 line; isql runs it once it reads the terminating semicolon.
    void send(const QString& sql) { p_.write((sql + QLatin1Char('\n')).toUtf8()); }

    // Waits (bounded) until the output contains text; false when it never comes.
    bool waitFor(const QString& text) {
        // Polls in 200 ms steps for at most 30 s. out_ keeps everything read so far across calls,
        // so a text seen earlier satisfies a later wait too; each step therefore waits for a
        // marker of its own.
        QDeadlineTimer deadline(30000);
        while (!out_.contains(text)) {
            if (deadline.hasExpired() || p_.state() == QProcess::NotRunning) return false;
            p_.waitForReadyRead(200);
            out_ += QString::fromUtf8(p_.readAll());
        }
        return true;
    }

    // Ends the session (end of input) and answers isql's exit code.
    int finish() {
        // Closing stdin ends the isql session. An exit code of -1 means it timed out or did not
        // exit normally.
        p_.closeWriteChannel();
        if (!p_.waitForFinished(30000)) return -1;
        out_ += QString::fromUtf8(p_.readAll());
        return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
    }
    const QString& output() const { return out_; }

  private:
    QProcess p_;
    QString out_;
};

// A Qt connection as the program opens it: embedded engine (no host), absolute file name.
QSqlDatabase openQibase(const QString& name, const QString& file) {
    // Only a file name is set, with no host, so the embedded engine opens the file. The result of
    // open() is not returned; callers check isOpen().
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
    db.setDatabaseName(file);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.setPassword(QStringLiteral("any"));
    db.open();
    return db;
}

QVariant scalar(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    // Answers an invalid QVariant when the statement fails or returns no row.
    if (!q.exec(sql) || !q.next()) return QVariant();
    return q.value(0);
}

class FbShare : public ::testing::Test {
  protected:
    // One database file serves the whole suite; ensureApp runs before it is made.
    static void SetUpTestSuite() {
        testdb::ensureApp();
        file_ = new testdb::MainDbFile(true);
    }
    static void TearDownTestSuite() {
        delete file_;
        file_ = nullptr;
    }
    // Checking ok() in each test makes a broken file show up as a failure in every test.
    void SetUp() override { ASSERT_TRUE(file_->ok()) << file_->output().toStdString(); }

    static testdb::MainDbFile* file_;
};
testdb::MainDbFile* FbShare::file_ = nullptr;

TEST_F(FbShare, ProgramAndIsqlWorkOnTheFileAtOnce) {
    IsqlHolder holder(file_->path());
    // "set list on" prints each column as "NAME value". The marker shows that isql is attached and
    // answering before the program opens its own connection.
    holder.send(QStringLiteral("set list on; select 'holder-ready' as M from rdb$database;"));
    ASSERT_TRUE(holder.waitFor(QStringLiteral("holder-ready"))) << holder.output().toStdString();

    {
        // The block ends the QSqlDatabase object before removeDatabase, which needs every handle
        // to that connection gone.
        QSqlDatabase db = openQibase(QStringLiteral("share"), file_->path());
        ASSERT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
        // The seed catalogue holds three module types in state 0.
        EXPECT_EQ(
            scalar(db, QStringLiteral("select count(*) from module_list where state=0")).toInt(),
            3);

        // Program writes, the other process reads (Chinese text survives both ways).
        QSqlQuery ins(db);
        ASSERT_TRUE(ins.prepare(
            QStringLiteral("insert into DEFVALUE (DEFNAME, DEFVALUE, SORTID) values (:n, :v, 1)")));
        ins.bindValue(QStringLiteral(":n"), QStringLiteral("SHARETEST"));
        ins.bindValue(QStringLiteral(":v"), QStringLiteral("程序写入"));
        ASSERT_TRUE(ins.exec()) << ins.lastError().text().toStdString();
        // isql commits first so that its next select runs in a new transaction, which can see the
        // row the program has just written.
        holder.send(QStringLiteral(
            "commit; select DEFVALUE as V from DEFVALUE where DEFNAME = 'SHARETEST';"));
        EXPECT_TRUE(holder.waitFor(QStringLiteral("程序写入"))) << holder.output().toStdString();

        // The other process writes, the program reads.
        holder.send(QStringLiteral(
            "insert into DEFVALUE (DEFNAME, DEFVALUE, SORTID) values ('SHARETEST2', '外部写入', 1);"
            " commit; select 'holder-wrote' as M from rdb$database;"));
        // The marker follows isql's commit, so the program reads only after the other process's
        // insert is committed.
        ASSERT_TRUE(holder.waitFor(QStringLiteral("holder-wrote")))
            << holder.output().toStdString();
        EXPECT_EQ(
            scalar(db, QStringLiteral("select DEFVALUE from DEFVALUE where DEFNAME = 'SHARETEST2'"))
                .toString(),
            QStringLiteral("外部写入"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("share"));

    // Exit code 0 together with no "Statement failed" in the output means every statement isql ran
    // succeeded.
    EXPECT_EQ(holder.finish(), 0) << holder.output().toStdString();
    EXPECT_FALSE(holder.output().contains(QStringLiteral("Statement failed")))
        << holder.output().toStdString();
}

// Each program thread opens a connection of its own on the same file, next to the other
// process; generator values stay unique across all of them.
TEST_F(FbShare, ConnectionsOfSeveralThreadsBesideAnotherProcess) {
    IsqlHolder holder(file_->path());
    holder.send(QStringLiteral("set list on; select 'holder-ready' as M from rdb$database;"));
    ASSERT_TRUE(holder.waitFor(QStringLiteral("holder-ready"))) << holder.output().toStdString();

    // 4 threads × 25 draws = 100 ids, plus one from isql, for 101 in all.
    constexpr int kThreads = 4;
    constexpr int kIds = 25;
    std::vector<std::vector<qlonglong>> ids(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Qt connection names are shared by the whole process, so each thread uses its own.
            const QString name = QStringLiteral("worker%1").arg(t);
            {
                QSqlDatabase db = openQibase(name, file_->path());
                if (!db.isOpen()) {
                    ++failures;
                } else {
                    for (int i = 0; i < kIds; ++i) {
                        const QVariant v = scalar(
                            db, QStringLiteral(
                                    "select gen_id(GEN_MODULE_ID, 1) as GEN_ID from rdb$database"));
                        // A failed draw is counted and its 0 is still stored, but the failures
                        // assert stops the test before the ids are compared.
                        if (!v.isValid()) ++failures;
                        ids[size_t(t)].push_back(v.toLongLong());
                    }
                    db.close();
                }
            }
            QSqlDatabase::removeDatabase(name);
        });
    }
    // isql draws from the same generator while the threads are still running.
    holder.send(QStringLiteral(
        "select gen_id(GEN_MODULE_ID, 1) as G from rdb$database; select 'holder-id' as M from "
        "rdb$database;"));
    for (auto& th : threads) th.join();
    ASSERT_EQ(failures.load(), 0);
    ASSERT_TRUE(holder.waitFor(QStringLiteral("holder-id")));
    EXPECT_EQ(holder.finish(), 0) << holder.output().toStdString();

    std::vector<qlonglong> all;
    for (const auto& v : ids) all.insert(all.end(), v.begin(), v.end());
    // Reads isql's drawn value from its list-mode line "G <number>".
    const auto m = QRegularExpression(QStringLiteral("(?m)^G\\s+(\\d+)")).match(holder.output());
    ASSERT_TRUE(m.hasMatch()) << holder.output().toStdString();
    all.push_back(m.captured(1).toLongLong());
    std::sort(all.begin(), all.end());
    // After sorting, any two equal neighbours mean a duplicate id; the size check below shows that
    // no draw is missing.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end())
        << "a MAINID was handed out twice";
    EXPECT_EQ(all.size(), size_t(kThreads * kIds + 1));
}

}  // namespace
