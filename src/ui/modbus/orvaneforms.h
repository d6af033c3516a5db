#pragma once
// The windows of the Modbus gateway module type (mt_orvane).

// Its entry in the module forms table: the configuration dialog, no management form.
void RegisterOrvaneModuleForms();
