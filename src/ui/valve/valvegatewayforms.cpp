/*
 * Registers the valve gateway module type's two forms in the module forms table. The configuration
 * form runs ValveGatewayConfigDialog on the module's lines over the active window. The management
 * form opens ValveGatewayWindow for the module with its registry.
 */
#include "ui/valve/valvegatewayforms.h"

#include <QApplication>

#include "gateways/valve/valvecontrolmodule.h"
#include "ui/moduleforms.h"
#include "ui/valve/valvegatewayconfigdialog.h"
#include "ui/valve/valvegatewaywindow.h"

void RegisterGWCtrlModuleForms() {
    RegisterModuleForms(MtGwctrl,
                        ModuleFormsOf<ValveControlModule>(
                            [](ValveControlModule&, QStringList& cfg) {
                                // Returns whether the dialog was confirmed, which is when the
                                // lines have been rewritten.
                                return ValveGatewayConfigDialog::execute(
                                    cfg, QApplication::activeWindow());
                            },
                            [](ValveControlModule& m, ModuleRegistryBase* dist, QStringList&) {
                                // The window's result is ignored, and the form reports success
                                // however the window closes.
                                ValveGatewayWindow::execute(m, dist);
                                return true;
                            }));
}
