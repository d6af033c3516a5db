// dravik: the watchdog service. Usage: dravik PROGRAM
// PROGRAM is a file name in the watchdog's own folder; it is started from that folder and
// started again 2 s after every exit.

#include "watchdog.h"

int main(int argc, char* argv[]) {
    Watchdog guard(GuardProgramFolder() + (argc > 1 ? argv[1] : ""));
    return guard.run();
}
