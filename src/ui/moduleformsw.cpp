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
    switch (module.moduletype()) {
        case MtOrvane:
            if (auto* m = dynamic_cast<ModbusGatewayModule*>(&module))
                return OrvaneConfigDialog::execute(*m, cfg, QApplication::activeWindow());
            return false;
        case MtDidav:
            if (dynamic_cast<SqlGatewayModule*>(&module))
                return SqlGatewayConfigDialog::execute(cfg, QApplication::activeWindow());
            return false;
        case MtGwctrl:
            if (dynamic_cast<ValveControlModule*>(&module))
                return ValveGatewayConfigDialog::execute(cfg, QApplication::activeWindow());
            return false;
        default:
            return false;
    }
}

bool TWidgetModuleForms::showManagementForm(ModuleBase& module, ModuleRegistryBase* dist,
                                            QStringList&) {
    switch (module.moduletype()) {
        case MtDidav:
            if (auto* m = dynamic_cast<SqlGatewayModule*>(&module)) {
                SqlGatewayWindow::execute(*m, dist, QApplication::activeWindow());
                return true;
            }
            return false;
        case MtGwctrl:
            if (auto* m = dynamic_cast<ValveControlModule*>(&module)) {
                ValveGatewayWindow::execute(*m, dist);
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
