// The device lock pool and the text-file path of a device.

#include <limits>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "gateways/sql/deviceconnection.h"
#include "gateways/sql/sqlgatewayserver.h"
#include "gateways/sql/uidlockpool.h"

namespace {

TEST(uidLocks, EntriesAreFoundByUidAndPortAndAddedOnce) {
    UidLockPool pool;
    pool.initULLockList();
    UidLock a, b, c;
    EXPECT_EQ(pool.findEntry(QStringLiteral("abc"), 1, a), -1);
    EXPECT_EQ(pool.addEntry(QStringLiteral("abc"), 1, a), 1);
    EXPECT_EQ(pool.addEntry(QStringLiteral("abc"), 1, b), 1);
    // a and b compare equal, so a repeat add of the same UID and port hands back the lock the
    // first add made.
    EXPECT_EQ(a, b);
    EXPECT_EQ(pool.addEntry(QStringLiteral("abc"), 2, c), 1);
    EXPECT_NE(a, c);
    EXPECT_EQ(pool.findEntry(QStringLiteral("abc"), 2, b), 2);
    EXPECT_EQ(b, c);
    // Two entries, not three: the repeated UID and port pair was not stored again, while port 2
    // made its own entry with a lock unequal to a.
    EXPECT_EQ(pool.count(), 2);
}

TEST(uidLocks, ARemovedEntrysLockStaysUsableAndANewEntryGetsANewLock) {
    UidLockPool pool;
    UidLock held, again;
    pool.addEntry(QStringLiteral("dev"), 7, held);
    pool.removeEntry(QStringLiteral("DEV"), 7);  // removal lower-cases the UID
    EXPECT_EQ(pool.findEntry(QStringLiteral("dev"), 7, again), -1);
    { std::lock_guard g(*held); }  // still a live lock
    // The removed entry's lock still locks and unlocks, and adding the same key again makes a new
    // lock that compares unequal to the one still held.
    pool.addEntry(QStringLiteral("dev"), 7, again);
    EXPECT_NE(held, again);
}

TEST(uidLocks, AnAddAfterARemovalSinceTheCheckIsRefused) {
    UidLockPool pool;
    UidLock lock;
    // removals() is read before the check. Any removal after it, even of an unrelated UID, makes
    // addEntryIfUnchanged refuse with -1 and add nothing.
    const uint64_t since = pool.removals();
    pool.removeEntry(QStringLiteral("other"), 1);
    EXPECT_EQ(pool.addEntryIfUnchanged(QStringLiteral("dev"), 1, since, lock), -1);
    EXPECT_EQ(pool.count(), 0);
    // With the current removal count the add goes through and returns 1, as addEntry does.
    EXPECT_EQ(pool.addEntryIfUnchanged(QStringLiteral("dev"), 1, pool.removals(), lock), 1);
    EXPECT_EQ(pool.count(), 1);
}

TEST(DevTextFile, APlainUidNamesAFileDirectlyInTheFolder) {
    QTemporaryDir dir;
    // A UID of plain hex characters becomes <uid>.txt, as an absolute path inside the folder.
    const QString p = DevTextFilePath(dir.path(), QStringLiteral("0123456789abcdef"));
    EXPECT_EQ(p, QDir(dir.path()).absoluteFilePath(QStringLiteral("0123456789abcdef.txt")));
}

TEST(DevTextFile, UidsThatCouldLeaveTheFolderGetNoFile) {
    QTemporaryDir dir;
    // Every one of these gives an empty path: parent-directory parts, a forward or back slash, a
    // bare "..", a colon, an embedded NUL character and an empty UID.
    for (const QString& uid : {QStringLiteral("../../../evil123"), QStringLiteral("a/b"),
                               QStringLiteral("a\\b"), QStringLiteral(".."), QStringLiteral("x:y"),
                               QString(QStringLiteral("ab")) + QChar(0), QString()})
        EXPECT_TRUE(DevTextFilePath(dir.path(), uid).isEmpty()) << uid.toStdString();
    // An empty folder also yields an empty path, even for a UID that is otherwise accepted.
    EXPECT_TRUE(DevTextFilePath(QString(), QStringLiteral("0123456789abcdef")).isEmpty());
}

// The form allows up to 99,999,999 s: in ms that is past a 32-bit integer.
TEST(SqlgwReadTimeout, SecondsBecomeMsWithoutOverflow) {
    // Negative seconds clamp to 0. 2147483 s is 2147483000 ms, still under INT_MAX (2147483647).
    // 2147484 s would be 2147484000 ms, so it is clamped to INT_MAX, as the form's maximum is.
    const std::pair<qint64, int> cases[] = {{0, 0},
                                            {-5, 0},
                                            {1800, 1800000},
                                            {2147483, 2147483000},
                                            {2147484, std::numeric_limits<int>::max()},
                                            {99999999, std::numeric_limits<int>::max()}};
    for (const auto& [seconds, ms] : cases) EXPECT_EQ(SqlgwReadTimeoutMs(seconds), ms) << seconds;
}

}  // namespace
