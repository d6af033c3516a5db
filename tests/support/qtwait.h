#pragma once
// Waits in the Qt event loop until a condition holds: the condition is checked each time
// the loop has handled its events and is about to block, so it sees every change made by
// an event. Another thread that changes what the condition reads wakes the loop with
// WakeEventLoop().

#include <functional>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 20000) {
    if (pred()) return true;
    QEventLoop loop;
    const auto c = QObject::connect(QAbstractEventDispatcher::instance(),
                                    &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
                                        if (pred()) loop.quit();
                                    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(c);
    return pred();
}

// From any thread: the main thread's loop runs once more.
inline void WakeEventLoop() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}
