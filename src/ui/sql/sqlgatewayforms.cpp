/*
 * Registers the SQL gateway module type's two windows. The configuration dialog edits the module's
 * lines and returns whether they were confirmed; the management window always returns true once it
 * closes.
 */
#include "ui/sql/sqlgatewayforms.h"

#include <QApplication>

#include "gateways/sql/sqlgatewaymodule.h"
#include "ui/moduleforms.h"
#include "ui/sql/sqlgatewayconfigdialog.h"
#include "ui/sql/sqlgatewaywindow.h"

void RegisterDidavModuleForms() {
    RegisterModuleForms(
        MtDidav, ModuleFormsOf<SqlGatewayModule>(
                     [](SqlGatewayModule&, QStringList& cfg) {
                         return SqlGatewayConfigDialog::execute(cfg, QApplication::activeWindow());
                     },
                     [](SqlGatewayModule& m, ModuleRegistryBase* dist, QStringList&) {
                         SqlGatewayWindow::execute(m, dist, QApplication::activeWindow());
                         return true;
                     }));
}
