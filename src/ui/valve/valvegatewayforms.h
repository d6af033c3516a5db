#pragma once
// The windows of the valve group control module type (MtGwctrl).

// Its entry in the module forms table: the configuration dialog and the management form.
void RegisterGWCtrlModuleForms();
