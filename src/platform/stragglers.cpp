/*
 * Counts live StragglerMark objects in an atomic. EndProcess reads that count to choose between
 * returning normally and calling _exit, and it sets the flag that ProcessGone reports.
 */
#include "platform/stragglers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <unistd.h>

namespace platform {

namespace {
std::atomic<int> gLeft{0};
std::atomic<bool> gGone{false};
std::mutex gEndLock;
std::condition_variable gEnd;  // never notified: the process ends under the waiters
}  // namespace

StragglerMark::StragglerMark() {
    gLeft.fetch_add(1);
}

StragglerMark::~StragglerMark() {
    gLeft.fetch_sub(1);
}

std::unique_ptr<StragglerMark> MarkStraggler() {
    return std::make_unique<StragglerMark>();
}

int StragglersLeft() {
    return gLeft.load();
}

bool ProcessGone() {
    return gGone.load();
}

void AwaitProcessEnd(int ms) {
    std::unique_lock g(gEndLock);
    // Nothing notifies gEnd and the predicate is always false, so this returns only once ms have
    // elapsed.
    gEnd.wait_for(g, std::chrono::milliseconds(ms), [] { return false; });
}

int EndProcess(int rc) {
    if (gLeft.load() == 0) return rc;
    gGone.store(true);
    // Flushes every open output stream, since _exit skips the flushing that exit would do.
    std::fflush(nullptr);
    ::_exit(rc);
}

}  // namespace platform
