#pragma once
// The main window's 32×32 image list, shared by the module list, the module-type picker
// and the tray. Negative or unknown indexes have no image.

#include <QIcon>

QIcon ModuleImage(int index);
int ModuleImageCount();
// The program's own icon (window and tray).
QIcon ProgramIcon();
