#pragma once
// The windows of the SQL gateway module type (mt_didav).

// Its entry in the module forms table: the configuration dialog and the management form.
void RegisterDidavModuleForms();
