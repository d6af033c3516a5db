#pragma once
// Starting a file as the desktop shell would: a program detached in its own folder, any
// other file with the application the desktop associates with it.

#include <QString>

// False for an empty name, a missing file or a failed start.
bool RunThroughShell(const QString& file);
