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

}  // namespace platform
