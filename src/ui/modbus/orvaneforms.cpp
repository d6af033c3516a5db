/*
 * Registers the gateway module type's forms; its configuration callback runs the modal dialog over
 * the active window.
 */
#include "ui/modbus/orvaneforms.h"

#include <QApplication>

#include "gateways/modbus/modbusgatewaymodule.h"
#include "ui/modbus/orvaneconfigdialog.h"
#include "ui/moduleforms.h"

void RegisterOrvaneModuleForms() {
    RegisterModuleForms(
        MtOrvane, ModuleFormsOf<ModbusGatewayModule>([](ModbusGatewayModule& m, QStringList& cfg) {
            return OrvaneConfigDialog::execute(m, cfg, QApplication::activeWindow());
        }));
}
