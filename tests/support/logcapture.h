/*
 * Routes every Qt log message into one process-wide list and passes it on to the handler installed
 * before. All state lives in function-local statics guarded by one mutex: a message from any
 * thread is appended under the lock, then waiters are woken through the condition variable. count
 * and waitFor scan the list for lines containing all given words. Construction clears the list and
 * installs the handler; destruction restores the previous one.
 */
#pragma once
// Captures the program's log lines (qWarning and friends) while it lives, from any thread,
// and lets a test wait for a line.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture {
  public:
    LogCapture() {
        std::lock_guard g(lock());
        lines().clear();
        previous() = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        std::lock_guard g(lock());
        qInstallMessageHandler(previous());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines that contain every one of the words.
    int count(const QStringList& words) const {
        std::lock_guard g(lock());
        return countLocked(words);
    }
    // Waits up to ms for such a line.
    bool waitFor(const QStringList& words, int ms) const {
        std::unique_lock g(lock());
        // The predicate is checked before any waiting, so a matching line logged before this call
        // is found at once.
        return changed().wait_for(g, std::chrono::milliseconds(ms),
                                  [&] { return countLocked(words) > 0; });
    }
    QString all() const {
        std::lock_guard g(lock());
        return lines().join(QLatin1Char('\n'));
    }

  private:
    // The caller must hold lock(); an empty words list counts every line.
    static int countLocked(const QStringList& words) {
        int n = 0;
        for (const QString& l : lines()) {
            bool all = true;
            for (const QString& w : words) all = all && l.contains(w);
            n += all ? 1 : 0;
        }
        return n;
    }
    static void handle(QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
        {
            std::lock_guard g(lock());
            lines() << text;
        }
        // Notifying after the lock is released lets woken waiters take the mutex at once.
        changed().notify_all();
        if (QtMessageHandler p = previous()) p(type, ctx, text);
    }
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& changed() {
        static std::condition_variable c;
        return c;
    }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    static QtMessageHandler& previous() {
        static QtMessageHandler p = nullptr;
        return p;
    }
};
