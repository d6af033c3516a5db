#pragma once
// The windows of the module types, reached by the module objects through the module forms
// table (ui/moduleforms.h).

// Registers every module type's windows in the table and the table as the process-wide
// ModuleForms; call with a QApplication.
void InstallWidgetModuleForms();
