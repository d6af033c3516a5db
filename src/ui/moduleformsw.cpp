#include "ui/moduleformsw.h"

#include <QApplication>

#include "gateways/modbus/modbusgatewaymodule.h"
#include "gateways/sql/sqlgatewaymodule.h"
#include "gateways/valve/valvecontrolmodule.h"
#include "ui/modbus/orvaneconfigdialog.h"
#include "ui/sql/sqlgatewayconfigdialog.h"
#include "ui/sql/sqlgatewaywindow.h"
#include "ui/valve/valvegatewayconfigdialog.h"
#include "ui/valve/valvegatewaywindow.h"

bool TWidgetModuleForms::editConfiguration(ModuleBase& module, QStringList& cfg) {
    switch (module.Moduletype()) {
        case mt_orvane:
            if (auto* m = dynamic_cast<ModbusGatewayModule*>(&module))
                return OrvaneConfigDialog::Execute(*m, cfg, QApplication::activeWindow());
            return false;
        case mt_didav:
            if (dynamic_cast<SqlGatewayModule*>(&module))
                return SqlGatewayConfigDialog::Execute(cfg, QApplication::activeWindow());
            return false;
        case mt_gwctrl:
            if (dynamic_cast<ValveControlModule*>(&module))
                return ValveGatewayConfigDialog::Execute(cfg, QApplication::activeWindow());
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
                SqlGatewayWindow::Execute(*m, dist, QApplication::activeWindow());
                return true;
            }
            return false;
        case mt_gwctrl:
            if (auto* m = dynamic_cast<ValveControlModule*>(&module)) {
                ValveGatewayWindow::Execute(*m, dist);
                return true;
            }
            return false;
        default:
            return false;
    }
}

bool TWidgetModuleForms::showControlForm(ModuleBase&, ModuleRegistryBase*, CacheDbService*) {
    return false;
}

bool TWidgetModuleForms::showDataQuery(ModuleBase&, CacheDbService*) {
    return false;
}

void InstallWidgetModuleForms() {
    static TWidgetModuleForms forms;
    SetModuleForms(&forms);
}
