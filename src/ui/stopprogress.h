#pragma once
// The windows' way to wait for work that may block for seconds (stopping modules): the work
// runs on a thread of its own while the event loop goes on behind an application-modal
// progress dialog, so the window keeps painting and answering.

// Installs the waiter for RunBlocking (GUI thread).
void InstallStopProgress();
