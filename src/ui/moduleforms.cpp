#include "ui/moduleforms.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

// Guards gEntries: registration happens at start-up and in tests, lookups on the GUI thread.
std::mutex gEntriesLock;
std::map<TModuletype, ModuleFormEntry> gEntries;

// A copy, so that a window's event loop never runs under the lock.
ModuleFormEntry EntryOf(TModuletype mt) {
    std::lock_guard lk(gEntriesLock);
    const auto it = gEntries.find(mt);
    return it == gEntries.end() ? ModuleFormEntry{} : it->second;
}

}  // namespace

ModuleFormEntry RegisterModuleForms(TModuletype mt, ModuleFormEntry entry) {
    std::lock_guard lk(gEntriesLock);
    ModuleFormEntry& slot = gEntries[mt];
    return std::exchange(slot, std::move(entry));
}

bool ModuleFormTable::editConfiguration(ModuleBase& module, QStringList& cfg) {
    const ModuleFormEntry e = EntryOf(module.moduletype());
    return e.edit && e.edit(module, cfg);
}

bool ModuleFormTable::showManagementForm(ModuleBase& module, ModuleRegistryBase* dist,
                                         QStringList& cfg) {
    const ModuleFormEntry e = EntryOf(module.moduletype());
    return e.manage && e.manage(module, dist, cfg);
}
