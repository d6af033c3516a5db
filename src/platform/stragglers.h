#pragma once
// Threads a bounded stop gave up waiting for. They hold what they use and end by
// themselves; but once the program's own close sequence is over, its exit handlers (the
// database client's shutdown among them) must not run under them. So a straggler is
// counted while it lives, and the program ends with _exit while any is left.

#include <memory>

namespace platform {

// Held by a straggler's shared state from the stop that gave up on it until the thread
// has made its last database or socket call; counts the thread meanwhile.
class StragglerMark {
  public:
    StragglerMark();
    ~StragglerMark();
    StragglerMark(const StragglerMark&) = delete;
    StragglerMark& operator=(const StragglerMark&) = delete;
};

// A mark for a thread that has just been left running.
std::unique_ptr<StragglerMark> MarkStraggler();
// Threads left running and not yet ended.
int StragglersLeft();
// The program is ending with stragglers left: they make no further database or socket
// call (the process goes at once, and its libraries with it).
bool ProcessGone();
// A straggler that finds the process gone waits here for its end (bounded: should the
// process still be there after ms, it returns and the thread goes on ending).
void AwaitProcessEnd(int ms = 10000);
// The program's last step: with stragglers left, flushes standard output and error and
// ends at once with rc (no exit handlers, no static destructors); otherwise answers rc.
int EndProcess(int rc);

}  // namespace platform
