#include "ui/moduleformsw.h"

#include <QApplication>

#include "gateways/modbus/module_orvane.h"
#include "gateways/sql/module_transtodbc.h"
#include "gateways/valve/module_gwctrlc.h"
#include "ui/modbus/orvaneconfigdialog.h"
#include "ui/sql/sqlgatewayconfigdialog.h"
#include "ui/sql/sqlgatewaywindow.h"
#include "ui/valve/valvegatewayconfigdialog.h"
#include "ui/valve/valvegatewaywindow.h"

bool TWidgetModuleForms::editConfiguration(TBaseModulesObjClass& module, QStringList& cfg) {
    switch (module.Moduletype()) {
        case mt_orvane:
            if (auto* m = dynamic_cast<TModule_orvane*>(&module))
                return OrvaneConfigDialog::Execute(*m, cfg, QApplication::activeWindow());
            return false;
        case mt_didav:
            if (dynamic_cast<TModule_didav*>(&module))
                return SqlGatewayConfigDialog::Execute(cfg, QApplication::activeWindow());
            return false;
        case mt_gwctrl:
            if (dynamic_cast<TModule_gwctrl*>(&module))
                return ValveGatewayConfigDialog::Execute(cfg, QApplication::activeWindow());
            return false;
        default:
            return false;
    }
}

bool TWidgetModuleForms::showManagementForm(TBaseModulesObjClass& module,
                                            TBaseModuleDist_class* dist, QStringList&) {
    switch (module.Moduletype()) {
        case mt_didav:
            if (auto* m = dynamic_cast<TModule_didav*>(&module)) {
                SqlGatewayWindow::Execute(*m, dist, QApplication::activeWindow());
                return true;
            }
            return false;
        case mt_gwctrl:
            if (auto* m = dynamic_cast<TModule_gwctrl*>(&module)) {
                ValveGatewayWindow::Execute(*m, dist);
                return true;
            }
            return false;
        default:
            return false;
    }
}

bool TWidgetModuleForms::showControlForm(TBaseModulesObjClass&, TBaseModuleDist_class*,
                                         CacheDbService*) {
    return false;
}

bool TWidgetModuleForms::showDataQuery(TBaseModulesObjClass&, CacheDbService*) {
    return false;
}

void InstallWidgetModuleForms() {
    static TWidgetModuleForms forms;
    SetModuleForms(&forms);
}
