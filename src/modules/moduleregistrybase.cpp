/*
 * Frees and stops module bindings for the registry. freeAllModuleBind sends the GUI stop step,
 * empties the list under its lock, stops every binding, then frees them. stopBindings runs the
 * first stop step for each binding on the calling thread. The second step runs for the begun
 * bindings on a small pool of threads inside RunBlocking, and stopDepth_ marks the time it takes.
 * Lookups copy or read the list under the lock, one operation at a time.
 */
#include "modules/moduleregistrybase.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "common/langfunc.h"
#include "modules/blockingwait.h"

namespace {
// Modules stopped at the same time at most: each mostly waits for its threads to end.
constexpr size_t kParallelStops = 16;
}  // namespace

ModuleRegistryBase::ModuleRegistryBase() = default;

ModuleRegistryBase::~ModuleRegistryBase() {
    // Qualified so this class's own version runs here; the derived part is already gone.
    ModuleRegistryBase::freeAllModuleBind();
}

void ModuleRegistryBase::freeAllModuleBind() {
    synAllGuiAndObj(SyGostop);
    // Main/sub module links do not exist in this system, so nothing else is stopped first.
    std::vector<ModuleBindingEntry> gone;
    {
        std::lock_guard lk(allModuleBindListLock_);
        // Swapped out under the lock, so the list is empty for anyone searching while the stops
        // run.
        gone.swap(allModuleBindList_);
    }
    std::vector<ModuleBinding*> binds;
    binds.reserve(gone.size());
    for (auto& e : gone) binds.push_back(e.bind.get());
    stopBindings(binds);
    // Freed outside the lock, in list order; their modules have stopped.
    for (auto& e : gone) e.bind.reset();
}

QStringList ModuleRegistryBase::stopBindings(const std::vector<ModuleBinding*>& binds) {
    if (binds.empty()) return {};
    // stopInProgress() is true from here until the decrement, while RunBlocking keeps the event
    // loop going.
    ++stopDepth_;
    std::vector<ModuleBinding*> begun;
    for (ModuleBinding* b : binds)
        if (b->beginStopModule()) begun.push_back(b);
    std::vector<QString> left(begun.size());
    auto finishAll = [&] {
        std::atomic<size_t> next{0};
        auto worker = [&] {
            // Each thread claims the next index atomically, so every begun binding is finished
            // exactly once.
            for (size_t i; (i = next.fetch_add(1)) < begun.size();) {
                try {
                    // A non-empty answer is text about what did not end; an exception's text is
                    // kept the same way.
                    left[i] = begun[i]->finishStopModule(ModuleBase::stopDeadline());
                } catch (const std::exception& e) {
                    left[i] = QString::fromLocal8Bit(e.what());
                }
            }
        };
        std::vector<std::thread> pool;
        // Extra threads number min(n, 16) - 1, and this thread is the last worker; e.g. 40
        // bindings use 15 threads plus this one.
        for (size_t n = 1; n < std::min(begun.size(), kParallelStops); ++n) {
            try {
                pool.emplace_back(worker);
            } catch (const std::system_error&) {
                break;  // the others, and this thread, do the rest
            }
        }
        worker();
        for (std::thread& t : pool) t.join();
    };
    if (!begun.empty()) RunBlocking(GetLangMsg(QStringLiteral("msg_stoppingmodules")), finishAll);
    --stopDepth_;
    QStringList lines;
    for (const QString& l : left)
        if (!l.isEmpty()) lines << l;
    // Empty answers are dropped; the rest go to the reporter once, joined by newlines.
    if (!lines.isEmpty() && stopReporter_) stopReporter_(lines.join(QLatin1Char('\n')));
    return lines;
}

int ModuleRegistryBase::moduleCount() {
    std::lock_guard lk(allModuleBindListLock_);
    return int(allModuleBindList_.size());
}

ModuleBinding* ModuleRegistryBase::moduleAt(int index) {
    std::lock_guard lk(allModuleBindListLock_);
    if (index < 0 || size_t(index) >= allModuleBindList_.size()) return nullptr;
    return allModuleBindList_[size_t(index)].bind.get();
}

std::vector<ModuleBinding*> ModuleRegistryBase::snapshotBindings() {
    std::lock_guard lk(allModuleBindListLock_);
    std::vector<ModuleBinding*> out;
    out.reserve(allModuleBindList_.size());
    for (auto& e : allModuleBindList_) out.push_back(e.bind.get());
    return out;
}
