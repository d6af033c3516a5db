#pragma once
// Work that may block for seconds (stopping modules) runs off the GUI thread while the
// calling thread waits through the installed waiter. The windows install one that keeps the
// event loop running behind a progress indication; without one the caller simply waits.

#include <functional>

#include <QString>

// Runs work on another thread and returns once it has ended; label says what is waited for.
using TBlockingWaiter =
    std::function<void(const QString& label, const std::function<void()>& work)>;

// Replaces the waiter (null = the plain wait). GUI thread, at start-up and shut-down.
void SetBlockingWaiter(TBlockingWaiter waiter);
// Runs work through the waiter and returns when it has ended.
void RunBlocking(const QString& label, const std::function<void()>& work);
