#pragma once
// The auto-restart timer: every 500 ms it checks the jobs of section [autorest] (clear the
// ARP cache, rebuild all modules three times a day) against the time of day.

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
        std::function<void()> rebuildModules;
        std::function<void(const QString&)> report;  // a configured time that does not parse
    };

    TAutoRestartTimer(TMemIniFile* ini, Actions actions, QObject* parent = nullptr);
    void start() { timer_.start(); }
    void stop() { timer_.stop(); }

    // One check at the given moment. A job runs at most once in its matching second,
    // although the check runs twice a second.
    void Check(const QDateTime& now);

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
};
