#pragma once
// The program with windows: after InitAppGlobals, the main window until it closes, then
// the close sequence. Answers the exit code.

int RunDesktop();
