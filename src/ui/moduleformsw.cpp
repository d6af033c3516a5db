#include "ui/moduleformsw.h"

#include <QApplication>

#include "gateways/modbus/modbusgatewaymodule.h"
#include "gateways/sql/sqlgatewaymodule.h"
#include "gateways/valve/valvecontrolmodule.h"
#include "ui/modbus/cfgorvane.h"
#include "ui/sql/cfgtrtdb.h"
#include "ui/sql/frm_mantdtdbc.h"
#include "ui/valve/cfggwctrlw.h"
#include "ui/valve/mangwctrlw.h"

bool TWidgetModuleForms::editConfiguration(ModuleBase& module, QStringList& cfg) {
    switch (module.Moduletype()) {
        case mt_orvane:
            if (auto* m = dynamic_cast<ModbusGatewayModule*>(&module))
                return Tcfgorvanew::Execute(*m, cfg, QApplication::activeWindow());
            return false;
        case mt_didav:
            if (dynamic_cast<SqlGatewayModule*>(&module))
                return Tcfgtrtdbw::Execute(cfg, QApplication::activeWindow());
            return false;
        case mt_gwctrl:
            if (dynamic_cast<ValveControlModule*>(&module))
                return Tcfggwctrlw::Execute(cfg, QApplication::activeWindow());
            return false;
        default:
            return false;
    }
}

bool TWidgetModuleForms::showManagementForm(ModuleBase& module, ModuleRegistryBase* dist,
                                            QStringList&) {
    switch (module.Moduletype()) {
        case mt_didav:
            if (auto* m = dynamic_cast<SqlGatewayModule*>(&module)) {
                Tmantdtdbw::Execute(*m, dist, QApplication::activeWindow());
                return true;
            }
            return false;
        case mt_gwctrl:
            if (auto* m = dynamic_cast<ValveControlModule*>(&module)) {
                Tmangwctrlw::Execute(*m, dist);
                return true;
            }
            return false;
        default:
            return false;
    }
}

bool TWidgetModuleForms::showControlForm(ModuleBase&, ModuleRegistryBase*, TCashDbserivce*) {
    return false;
}

bool TWidgetModuleForms::showDataQuery(ModuleBase&, TCashDbserivce*) {
    return false;
}

void InstallWidgetModuleForms() {
    static TWidgetModuleForms forms;
    SetModuleForms(&forms);
}
