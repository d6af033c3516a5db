#pragma once
// The table of the module types' windows: each type's folder of ui/ registers its own entry,
// and the table is what the module objects reach through SetModuleForms.

#include <functional>
#include <utility>

#include <QStringList>

#include "modules/modulebase.h"

// The windows of one module type; an empty member means the type has no such window.
// Every call runs on the GUI thread.
struct ModuleFormEntry {
    // The configuration dialog on cfg; true = accepted and cfg holds the new lines.
    std::function<bool(ModuleBase& module, QStringList& cfg)> edit;
    // The management form, shown modally (it may change cfg); true = shown.
    std::function<bool(ModuleBase& module, ModuleRegistryBase* dist, QStringList& cfg)> manage;
};

// An entry whose windows take the module class M of the type: the one cast to it is here, and
// a module of another class answers "not supported" without a window.
template <class M>
ModuleFormEntry ModuleFormsOf(
    std::function<bool(M& module, QStringList& cfg)> edit,
    std::function<bool(M& module, ModuleRegistryBase* dist, QStringList& cfg)> manage = nullptr) {
    ModuleFormEntry e;
    if (edit)
        e.edit = [edit = std::move(edit)](ModuleBase& module, QStringList& cfg) {
            M* typed = dynamic_cast<M*>(&module);
            return typed != nullptr && edit(*typed, cfg);
        };
    if (manage)
        e.manage = [manage = std::move(manage)](ModuleBase& module, ModuleRegistryBase* dist,
                                                QStringList& cfg) {
            M* typed = dynamic_cast<M*>(&module);
            return typed != nullptr && manage(*typed, dist, cfg);
        };
    return e;
}

// Fills the table; answers the entry it replaced (empty when there was none).
ModuleFormEntry RegisterModuleForms(TModuletype mt, ModuleFormEntry entry);

// The module forms looking up the table by the module's type; types without an entry, or
// without that window, answer "not supported".
class ModuleFormTable : public ModuleForms {
  public:
    bool editConfiguration(ModuleBase& module, QStringList& cfg) override;
    bool showManagementForm(ModuleBase& module, ModuleRegistryBase* dist,
                            QStringList& cfg) override;
};
