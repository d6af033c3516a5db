#pragma once
// Operating-system services in place of the Windows calls.

#include <QString>

namespace platform {

// Folder of the running executable, without a trailing separator.
QString ProgramDir();
// True when a graphical display can be used (X11 or Wayland).
bool HaveDisplay();
// Clears the ARP cache ("arp -d" on the original platform); started detached, result ignored.
void FlushArpCache();

// Blocks SIGINT and SIGTERM in this thread and every thread it starts later; call first
// in main, before any library starts a thread. A stop signal then interrupts no library
// thread and is read from StopSignalFd() instead. Child programs start with the mask reset.
void BlockStopSignals();
// A descriptor that becomes readable when SIGINT or SIGTERM arrives; -1 on failure.
int StopSignalFd();

}  // namespace platform
