/*
 * Runs the timed jobs of section [autorest]. A 500 ms QTimer calls check, which reads each job's
 * enable flag and time from the settings on every tick and runs a job whose time equals the
 * current second. Job 0 flushes the ARP cache and the others call rebuild. A failed or throwing
 * rebuild arms a retry, which a later check performs once retryAt_ has passed.
 */
#include "shell/autorestart.h"

#include <exception>

#include "common/langfunc.h"

namespace {
const QString kSection = QStringLiteral("autorest");
const QString kTimeFormat = QStringLiteral("hh:mm:ss");
}  // namespace

// Index 0 is the ARP job and check treats every other index as a rebuild, so the order of these
// rows matters.
const std::array<TAutoRestartTimer::Job, 4> TAutoRestartTimer::kJobs = {{
    {"runarpsupport", "runarptm1", "12:00:00"},
    {"autorestmodsupport1", "autorestmodtm1", "00:00:00"},
    {"autorestmodsupport2", "autorestmodtm2", "08:00:00"},
    {"autorestmodsupport3", "autorestmodtm3", "16:00:00"},
}};

TAutoRestartTimer::TAutoRestartTimer(TMemIniFile* ini, Actions actions, QObject* parent)
    : QObject(parent), ini_(ini), actions_(std::move(actions)) {
    timer_.setInterval(500);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Off while a job runs (a rebuild can take a while), on again afterwards.
        timer_.stop();
        // An exception from check is reported here, so the timer is started again either way.
        try {
            check(QDateTime::currentDateTime());
        } catch (const std::exception& e) {
            if (actions_.report) actions_.report(QString::fromLocal8Bit(e.what()));
        }
        timer_.start();
    });
}

void TAutoRestartTimer::requestRetry(const QDateTime& now) {
    retryPending_ = true;
    // With the default interval of 0, retryAt_ equals now, so the next check runs the retry.
    retryAt_ = now.addMSecs(retryIntervalMs_);
}

void TAutoRestartTimer::rebuild(const QDateTime& now) {
    if (!actions_.rebuildModules) return;
    bool ok = false;
    try {
        ok = actions_.rebuildModules();
    } catch (const std::exception& e) {
        if (actions_.report) actions_.report(QString::fromLocal8Bit(e.what()));
    }
    // An exception leaves ok false, so it schedules a retry just like a false return.
    if (ok)
        retryPending_ = false;
    else
        requestRetry(now);
}

void TAutoRestartTimer::check(const QDateTime& now) {
    if (retryPending_ && now >= retryAt_) rebuild(now);
    // Drops the milliseconds: 12:00:00.730 becomes 12:00:00.000, the same value for both checks in
    // that second.
    const QDateTime second = now.addMSecs(-now.time().msec());
    const QTime timeOfDay = QTime::fromString(second.time().toString(kTimeFormat), kTimeFormat);
    for (size_t i = 0; i < kJobs.size(); ++i) {
        const Job& job = kJobs[i];
        bool enabled = false;
        IniReadBool(ini_, kSection, QLatin1String(job.enableKey), true, false, enabled);
        if (!enabled) continue;
        QString text;
        IniReadString(ini_, kSection, QLatin1String(job.timeKey), true,
                      QLatin1String(job.defaultTime), text);
        const QTime at = QTime::fromString(text.trimmed(), kTimeFormat);
        if (!at.isValid()) {
            const QString id = QLatin1String(job.timeKey) + QLatin1Char('=') + text;
            // Each bad key=text pair is reported only once, not on every tick.
            if (!reported_.contains(id)) {
                reported_.insert(id);
                QString msg = FormatText(GetLangMsg(QStringLiteral("msg_autoresttimeerror")), {id});
                if (msg.isEmpty()) msg = id;  // no language file
                if (actions_.report) actions_.report(msg);
            }
            continue;
        }
        // lastRun_ holds the second in which a job last ran, so the second check in that second
        // skips it.
        if (at != timeOfDay || lastRun_[i] == second) continue;
        lastRun_[i] = second;
        if (i == 0) {
            if (actions_.flushArp) actions_.flushArp();
        } else {
            rebuild(now);
        }
    }
}
