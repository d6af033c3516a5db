#pragma once
// The auto-restart timer: every 500 ms it checks the jobs of section [autorest] (clear the
// ARP cache, rebuild all modules three times a day) against the time of day. A rebuild that
// fails (every module stopped, the module rows unreadable) is tried again until it succeeds.

#include <array>
#include <functional>

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QTimer>

#include "common/inifilefuncv2.h"

class TAutoRestartTimer : public QObject {
    Q_OBJECT
  public:
    struct Actions {
        std::function<void()> flushArp;
        std::function<bool()> rebuildModules;        // false = failed, tried again
        std::function<void(const QString&)> report;  // a bad configured time, a job's error
    };

    TAutoRestartTimer(TMemIniFile* ini, Actions actions, QObject* parent = nullptr);
    void start() { timer_.start(); }
    void stop() { timer_.stop(); }

    // A failed rebuild is tried again this long after it failed (0 = at the next check).
    void setRetryIntervalMs(int ms) { retryIntervalMs_ = ms; }
    // A rebuild that failed elsewhere (at start-up) is tried again like one of ours.
    void requestRetry(const QDateTime& now);
    bool retryPending() const { return retryPending_; }

    // One check at the given moment. A job runs at most once in its matching second,
    // although the check runs twice a second.
    void check(const QDateTime& now);

  private:
    struct Job {
        const char* enableKey;
        const char* timeKey;
        const char* defaultTime;
    };
    static const std::array<Job, 4> kJobs;

    TMemIniFile* ini_;
    Actions actions_;
    QTimer timer_;
    std::array<QDateTime, 4> lastRun_;
    QSet<QString> reported_;  // bad time texts already reported
    int retryIntervalMs_ = 0;
    bool retryPending_ = false;
    QDateTime retryAt_;

    void rebuild(const QDateTime& now);
};
