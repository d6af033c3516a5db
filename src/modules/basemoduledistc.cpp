/*
 * Owns the list of module bindings and stops them together. FreeAllModuleBind empties the list
 * under its lock, stops every binding through StopBindings, and only then frees them. StopBindings
 * begins each stop on the calling thread, then finishes the begun ones in parallel inside
 * RunBlocking and gathers each module's leftover line into one report.
 */
#include "modules/basemoduledistc.h"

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

TBaseModuleDist_class::TBaseModuleDist_class() = default;

TBaseModuleDist_class::~TBaseModuleDist_class() {
    TBaseModuleDist_class::FreeAllModuleBind();
}

void TBaseModuleDist_class::FreeAllModuleBind() {
    SynAllGUIAndObj(sy_gostop);
    // Main/sub module links do not exist in this system, so nothing else is stopped first.
    std::vector<TModuleBindEntry> gone;
    {
        std::lock_guard lk(GAllModuleBindList_lock);
        // The swap empties the list at once, so ModuleCount and ModuleAt see no bindings while the
        // stops run.
        gone.swap(GAllModuleBindList);
    }
    std::vector<TBaseModulesBindClass*> binds;
    binds.reserve(gone.size());
    for (auto& e : gone) binds.push_back(e.bind.get());
    StopBindings(binds);
    // Freed outside the lock, in list order; their modules have stopped.
    for (auto& e : gone) e.bind.reset();
}

QStringList TBaseModuleDist_class::StopBindings(const std::vector<TBaseModulesBindClass*>& binds) {
    if (binds.empty()) return {};
    ++FStopDepth;
    std::vector<TBaseModulesBindClass*> begun;
    for (TBaseModulesBindClass* b : binds)
        if (b->BeginStopModule()) begun.push_back(b);
    std::vector<QString> left(begun.size());
    auto finishAll = [&] {
        std::atomic<size_t> next{0};
        auto worker = [&] {
            // Each worker claims the next index atomically, so each begun binding is finished once
            // and each left[i] is written by a single thread.
            for (size_t i; (i = next.fetch_add(1)) < begun.size();) {
                try {
                    left[i] = begun[i]->FinishStopModule(TBaseModulesObjClass::StopDeadline());
                } catch (const std::exception& e) {
                    left[i] = QString::fromLocal8Bit(e.what());
                }
            }
        };
        std::vector<std::thread> pool;
        // The calling thread is itself a worker, so at most kParallelStops - 1 threads are added.
        // With 3 begun stops, n takes the values 1 and 2, which gives two threads plus this one.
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
    --FStopDepth;
    QStringList lines;
    // An empty line means the module ended everything, so only real leftovers reach the reporter,
    // joined by newlines.
    for (const QString& l : left)
        if (!l.isEmpty()) lines << l;
    if (!lines.isEmpty() && FStopReporter) FStopReporter(lines.join(QLatin1Char('\n')));
    return lines;
}

int TBaseModuleDist_class::ModuleCount() {
    std::lock_guard lk(GAllModuleBindList_lock);
    return int(GAllModuleBindList.size());
}

TBaseModulesBindClass* TBaseModuleDist_class::ModuleAt(int index) {
    std::lock_guard lk(GAllModuleBindList_lock);
    if (index < 0 || size_t(index) >= GAllModuleBindList.size()) return nullptr;
    return GAllModuleBindList[size_t(index)].bind.get();
}

std::vector<TBaseModulesBindClass*> TBaseModuleDist_class::snapshotBindings() {
    std::lock_guard lk(GAllModuleBindList_lock);
    std::vector<TBaseModulesBindClass*> out;
    out.reserve(GAllModuleBindList.size());
    for (auto& e : GAllModuleBindList) out.push_back(e.bind.get());
    return out;
}
