#pragma once
// The windows of the module types, behind the ModuleForms interface of the module objects.

#include "modules/modulebase.h"

class TWidgetModuleForms : public ModuleForms {
  public:
    // The module type's configuration dialog; types without one answer false.
    bool editConfiguration(ModuleBase& module, QStringList& cfg) override;
    // The module type's management form, shown modally; types without one answer false.
    bool showManagementForm(ModuleBase& module, ModuleRegistryBase* dist,
                            QStringList& cfg) override;
    // No module type has these yet: every call answers "not supported".
    bool showControlForm(ModuleBase& module, ModuleRegistryBase* dist, CacheDbService* db) override;
    bool showDataQuery(ModuleBase& module, CacheDbService* db) override;
};

// Registers one process-wide TWidgetModuleForms; call with a QApplication.
void InstallWidgetModuleForms();
