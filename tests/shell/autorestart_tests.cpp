/*
 * Drives TAutoRestartTimer with chosen wall-clock instants instead of real time, and counts the
 * calls it makes to its three callbacks. Each test writes keys under the autorest section of the
 * fixture's ini file, calls check with made-up times, and then reads the counters. The cases are
 * once-per-day firing, disabled jobs and the defaults they write, a malformed time text, and
 * retries after a failed or requested rebuild.
 */
#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "shell/autorestart.h"

namespace {
struct AutoRestart : ::testing::Test {
    TestDir dir;
    TMemIniFile ini{dir.path(QStringLiteral("ulvcfg.ini"))};
    int arp = 0, rebuilds = 0;
    bool rowsReadable = true;  // what the next rebuild answers
    QStringList reports;
    // The first callback counts ARP runs. The second counts rebuilds and returns rowsReadable as
    // its success. The third collects report texts.
    TAutoRestartTimer timer{&ini,
                            {[this] { ++arp; },
                             [this] {
                                 ++rebuilds;
                                 return rowsReadable;
                             },
                             [this](const QString& t) { reports << t; }}};
    void set(const char* key, const char* value) {
        ini.writeString(QStringLiteral("autorest"), QLatin1String(key), QLatin1String(value));
    }
    // The time text must carry milliseconds, as in 08:00:00.100.
    static QDateTime at(int day, const char* time) {
        return QDateTime(QDate(2026, 12, day),
                         QTime::fromString(QLatin1String(time), QStringLiteral("hh:mm:ss.zzz")));
    }
};
}  // namespace

TEST_F(AutoRestart, JobRunsOnceInItsSecondEveryDay) {
    set("autorestmodsupport2", "1");
    // Three of these checks fall at or after 08:00, yet only one rebuild follows. The check on the
    // next day fires again.
    for (const char* t : {"07:59:59.900", "08:00:00.100", "08:00:00.600", "08:00:01.100"})
        timer.check(at(1, t));
    EXPECT_EQ(rebuilds, 1);
    timer.check(at(2, "08:00:00.300"));
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(arp, 0);
}

TEST_F(AutoRestart, DisabledJobsNeverRunAndDefaultsAreWritten) {
    for (const char* t : {"00:00:00.000", "08:00:00.000", "12:00:00.000", "16:00:00.000"})
        timer.check(at(1, t));
    EXPECT_EQ(rebuilds + arp, 0);
    set("runarpsupport", "1");
    timer.check(at(1, "12:00:00.000"));
    EXPECT_EQ(arp, 1);
    TMemIniFile saved(ini.fileName());
    EXPECT_EQ(saved.readString(QStringLiteral("autorest"), QStringLiteral("runarptm1")),
              QStringLiteral("12:00:00"));
}

TEST_F(AutoRestart, BadTimeIsReportedOnceAndOtherJobsGoOn) {
    set("autorestmodsupport1", "1");
    set("autorestmodtm1", "25:61");
    set("autorestmodsupport3", "1");
    set("autorestmodtm3", "16:30:00");
    // Five checks fall in the same second: job 1's bad text is reported once, and job 3 still
    // rebuilds once.
    for (int i = 0; i < 5; ++i) timer.check(at(1, "16:30:00.000"));
    EXPECT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.value(0).contains(QStringLiteral("autorestmodtm1=25:61")));
    EXPECT_EQ(rebuilds, 1);
    // A corrected and then broken again text is reported anew.
    set("autorestmodtm1", "x");
    timer.check(at(1, "16:31:00.000"));
    EXPECT_EQ(reports.size(), 2);
}

TEST_F(AutoRestart, AFailedRebuildIsTriedAgainAfterTheIntervalUntilItSucceeds) {
    set("autorestmodsupport1", "1");
    timer.setRetryIntervalMs(30000);
    rowsReadable = false;
    // With a 30 s interval, the rebuild that fails at 00:00:00 is retried at 00:00:30. It fails
    // again, so it is retried at 00:01:00, where its success clears the pending retry.
    timer.check(at(1, "00:00:00.000"));
    EXPECT_EQ(rebuilds, 1);
    EXPECT_TRUE(timer.retryPending());
    timer.check(at(1, "00:00:29.000"));
    EXPECT_EQ(rebuilds, 1);
    timer.check(at(1, "00:00:30.000"));
    EXPECT_EQ(rebuilds, 2);  // still failing: again 30 s later
    rowsReadable = true;
    timer.check(at(1, "00:00:59.999"));
    EXPECT_EQ(rebuilds, 2);
    timer.check(at(1, "00:01:00.000"));
    EXPECT_EQ(rebuilds, 3);
    EXPECT_FALSE(timer.retryPending());
    timer.check(at(1, "00:05:00.000"));
    EXPECT_EQ(rebuilds, 3);
}

TEST_F(AutoRestart, AStartUpFailureIsRetriedAtTheNextCheckWithoutInterval) {
    // No job is enabled here, so the rebuild at the next check comes from the request alone.
    timer.requestRetry(at(1, "10:00:00.000"));
    timer.check(at(1, "10:00:00.500"));
    EXPECT_EQ(rebuilds, 1);
    EXPECT_FALSE(timer.retryPending());
}
