#include "ui/moduleformsw.h"

#include <QApplication>

#include "gateways/modbus/module_orvane.h"
#include "ui/modbus/cfgorvane.h"

bool TWidgetModuleForms::editConfiguration(TBaseModulesObjClass& module, QStringList& cfg) {
    switch (module.Moduletype()) {
        case mt_orvane:
            if (auto* m = dynamic_cast<TModule_orvane*>(&module))
                return Tcfgorvanew::Execute(*m, cfg, QApplication::activeWindow());
            return false;
        default:
            return false;
    }
}

bool TWidgetModuleForms::showManagementForm(TBaseModulesObjClass&, TBaseModuleDist_class*,
                                            QStringList&) {
    return false;
}

bool TWidgetModuleForms::showControlForm(TBaseModulesObjClass&, TBaseModuleDist_class*,
                                         TCashDbserivce*) {
    return false;
}

bool TWidgetModuleForms::showDataQuery(TBaseModulesObjClass&, TCashDbserivce*) {
    return false;
}

void InstallWidgetModuleForms() {
    static TWidgetModuleForms forms;
    SetModuleForms(&forms);
}
