// Linked into the ThreadSanitizer builds of the suites only. TSan starts a background
// thread of its own at the first thread creation; starting one thread before main lets
// that happen before any test counts the process's threads.
#include <thread>

namespace {
const bool tsanThreadStarted = [] {
    std::thread([] {}).join();
    return true;
}();
}  // namespace
