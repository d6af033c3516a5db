#pragma once
// Window boxes for the message helpers, used whenever the program has a display.

void InstallWidgetMessageBoxes();
