/*
 * Runs each listed type registrar, then hands SetModuleForms a function-local static
 * ModuleFormTable, so the pointer outlives every caller.
 */
#include "ui/moduleformsw.h"

#include "ui/modbus/orvaneforms.h"
#include "ui/moduleforms.h"
#include "ui/sql/sqlgatewayforms.h"
#include "ui/valve/valvegatewayforms.h"

void InstallWidgetModuleForms() {
    RegisterOrvaneModuleForms();
    RegisterDidavModuleForms();
    RegisterGWCtrlModuleForms();
    static ModuleFormTable forms;
    SetModuleForms(&forms);
}
