/*
 * Keeps the list of module bindings: it builds one per module row read from the cache database
 * service, starts them, and carries out the GUI's add, edit, delete, query and extended-function
 * commands. Rows whose binding cannot be built go into unbuilt_, which is also published to
 * metrics; appendBinding and getErrorModuleList read it. Lookups scan the list by mainid under its
 * lock and return raw pointers. Commands that stop or rebuild a module are refused while a stop is
 * in progress. After any dialog or stop they search for the binding again, because the event loop
 * ran meanwhile and may have changed the list.
 */
#include "modules/moduleregistry.h"

#include <algorithm>
#include <exception>

#include <QtGlobal>

#include "data/cachedbservice.h"
#include "common/langfunc.h"

namespace {

// The key is Latin-1 and the localized text is what the commands put into info.workstate.
QString LangText(const char* key) {
    return GetLangMsg(QString::fromLatin1(key));
}

}  // namespace

ModuleRegistry::~ModuleRegistry() {
    // Here, not only in the base destructor, so that the stop step reaches every module.
    freeAllModuleBind();
    // Empties the unbuilt rows published to metrics, so they no longer name rows of this registry.
    metrics::SetUnbuiltModules({});
}

// Each binding gets this registry as bindParent and the message window set at this moment.
std::unique_ptr<GuiNoticeBinding> ModuleRegistry::newBinding() {
    auto bind = std::make_unique<GuiNoticeBinding>();
    bind->bindParent = this;
    bind->setMsgFrm(msgFrm_);
    return bind;
}

void ModuleRegistry::appendBinding(std::unique_ptr<ModuleBinding> bind) {
    // No check is made for an entry with the same mainid; lookups return the first one in list
    // order.
    const int64_t mainid = bind->moduleHandleInfo.mainid;
    // A row added again with a usable configuration is no longer unbuilt.
    if (std::any_of(unbuilt_.begin(), unbuilt_.end(),
                    [&](const metrics::UnbuiltModule& u) { return u.mainid == mainid; })) {
        // The rows other than mainid are collected and republished through setUnbuilt, so metrics
        // drop the row as well.
        std::vector<metrics::UnbuiltModule> rest;
        for (const metrics::UnbuiltModule& u : unbuilt_)
            if (u.mainid != mainid) rest.push_back(u);
        setUnbuilt(std::move(rest));
    }
    // Entry name is the decimal mainid, e.g. 42 gives "42".
    const QString name = QString::number(mainid);
    // The lock covers only the insertion; unbuilt_ above is not locked and is touched only from
    // the GUI thread.
    std::lock_guard lk(allModuleBindListLock_);
    allModuleBindList_.push_back(ModuleBindingEntry{name, std::move(bind)});
}

BuildResult ModuleRegistry::buildAllModule(bool reload) {
    // Refused before anything is freed: freeing would stop bindings while another stop is still
    // running.
    if (stopInProgress()) return BuildResult::StopInProgress;
    lastBuildError_.clear();
    // Everything is stopped and freed before the rows are read, so when reading fails no module is
    // left running, as RowsUnreadable promises.
    freeAllModuleBind();
    setUnbuilt({});
    QList<TModuleHandleInfo> rows;
    // Without a cache service, rows stays empty and the result is Built with no modules.
    if (cacheDbService_ != nullptr) {
        try {
            rows = cacheDbService_->doBuildAllModHandle(reload);
        } catch (const std::exception& e) {
            // Kept for lastBuildError(); the list stays empty and the unbuilt list stays cleared.
            lastBuildError_ = QString::fromLocal8Bit(e.what());
            qWarning("module rows could not be read: %s", e.what());
            return BuildResult::RowsUnreadable;
        }
    }
    std::vector<metrics::UnbuiltModule> unbuilt;
    for (TModuleHandleInfo& row : rows) {
        std::unique_ptr<GuiNoticeBinding> bind = newBinding();
        if (!bind->buildFromRow(row)) {
            // Not skipped silently: the row is configured, so the plant expects it to run.
            unbuilt.push_back({row.mainid, row.modhandle, row.modname, row.workstate});
            continue;
        }
        // unbuilt_ was cleared above, so appendBinding finds nothing to remove here.
        appendBinding(std::move(bind));
    }
    // Each unbuilt row is reported once, after all rows are tried, and only when a reporter is
    // set; the text carries mainid, then name and reason.
    for (const metrics::UnbuiltModule& u : unbuilt)
        if (buildReporter_)
            buildReporter_(u, QStringLiteral("模块%1(%2)无法建立，没有启动: %3")
                                  .arg(u.mainid)
                                  .arg(u.name, u.reason));
    setUnbuilt(std::move(unbuilt));
    // A module that does not start stays registered, unstarted.
    for (ModuleBinding* b : snapshotBindings()) b->startModuleObjService();
    return BuildResult::Built;
}

void ModuleRegistry::setUnbuilt(std::vector<metrics::UnbuiltModule> rows) {
    // One copy stays here for appendBinding and getErrorModuleList; the other is moved to metrics.
    unbuilt_ = rows;
    metrics::SetUnbuiltModules(std::move(rows));
}

// On a miss bind is left unchanged. The pointer stays valid only until the binding is removed or
// freed.
bool ModuleRegistry::findModule(ModuleBinding*& bind, int64_t mainid) {
    std::lock_guard lk(allModuleBindListLock_);
    for (auto& e : allModuleBindList_) {
        if (e.bind->moduleHandleInfo.mainid == mainid) {
            bind = e.bind.get();
            return true;
        }
    }
    return false;
}

// The index is the list position that moduleAt accepts; -1 on a miss.
bool ModuleRegistry::indexModule(int64_t mainid, int& index) {
    std::lock_guard lk(allModuleBindListLock_);
    for (size_t i = 0; i < allModuleBindList_.size(); ++i) {
        if (allModuleBindList_[i].bind->moduleHandleInfo.mainid == mainid) {
            index = int(i);
            return true;
        }
    }
    index = -1;
    return false;
}

// Null both for an unknown mainid and for a binding without a module object; the binding is
// written only when found.
ModuleBase* ModuleRegistry::findModuleObj(int64_t mainid, ModuleBinding** bind) {
    ModuleBinding* b = nullptr;
    if (!findModule(b, mainid)) return nullptr;
    if (bind != nullptr) *bind = b;
    return b->module();
}

bool ModuleRegistry::getModuleExtWorkState(TMEWSFlags& flags, int64_t mainid) {
    // Zeroed first, so every false answer leaves flags at 0.
    flags = 0;
    ModuleBase* m = findModuleObj(mainid);
    if (m == nullptr) return false;
    const std::optional<TMEWSFlags> ext = m->extWorkState();
    if (ext) flags = *ext;
    // False also when the module exists but reports no extended state.
    return ext.has_value();
}

bool ModuleRegistry::getModuleGuiInfoByMainid(int64_t mainid, TGUIIntfInfo& info) {
    ModuleBase* m = findModuleObj(mainid);
    if (m == nullptr) return false;
    m->fillGuiInfo(info);
    return true;
}

bool ModuleRegistry::setModuleGuiItemindexByMainid(int64_t mainid, const TGUIIntfInfo& info) {
    ModuleBase* m = findModuleObj(mainid);
    if (m == nullptr) return false;
    m->setGuiItemIndex(info.guiItemIndex);
    return true;
}

bool ModuleRegistry::getModuleCfgstrByMainid(QString& text, int64_t mainid) {
    ModuleBase* m = findModuleObj(mainid);
    if (m == nullptr) return false;
    TGUIIntfInfo info;
    m->fillGuiInfo(info);
    text = info.cfgmsg;
    return true;
}

// Example: {" 7", "x", "9"}. "x" does not parse and is skipped. 7 is in unbuilt_ and gives "name
// reason". 9 with the warning bit gives "cfgmsg realtimeText". The answer is 2.
int ModuleRegistry::getErrorModuleList(const QStringList& mainids, QStringList& out) {
    out.clear();
    const TMEWSFlags errorFlags =
        MewsBit(MewsWarning) | MewsBit(MewsAlarmed) | MewsBit(MewsModStopped);
    for (const QString& text : mainids) {
        bool ok = false;
        const int64_t mainid = text.trimmed().toLongLong(&ok);
        if (!ok) continue;
        // Unbuilt rows are checked first: such a row has no binding whose flags could be read.
        const auto unbuilt =
            std::find_if(unbuilt_.begin(), unbuilt_.end(),
                         [&](const metrics::UnbuiltModule& u) { return u.mainid == mainid; });
        if (unbuilt != unbuilt_.end()) {
            out.append(unbuilt->name + QLatin1Char(' ') + unbuilt->reason);
            continue;
        }
        TMEWSFlags flags = 0;
        // A mainid with no binding leaves flags at 0 and is skipped below.
        getModuleExtWorkState(flags, mainid);
        if ((flags & errorFlags) == 0) continue;
        TGUIIntfInfo info;
        getModuleGuiInfoByMainid(mainid, info);
        out.append(info.cfgmsg + QLatin1Char(' ') + info.realtimeText);
    }
    return int(out.size());
}

bool ModuleRegistry::getModuleStateByMainid(int64_t mainid, TQueryLinkDBDataInfo& info) {
    ModuleBase* m = findModuleObj(mainid);
    if (m == nullptr) return false;
    TGUIIntfInfo gui;
    m->fillGuiInfo(gui);
    info.querynote = gui.cfgmsg + QLatin1Char(' ') + gui.realtimeText;
    // Only the low byte is kept, e.g. flags 0x1234 gives 0x34; 0 when there is no extended state.
    info.workstate = int32_t(m->extWorkState().value_or(0) & 0xFF);
    // querysortdata is left as the caller set it when the module gives no sort value.
    if (const std::optional<int32_t> sort = m->sortValue()) info.querysortdata = *sort;
    return true;
}

bool ModuleRegistry::appendModule(TModuleHandleInfo& info, QObject* /*guiParent*/,
                                  bool openConfig) {
    std::unique_ptr<GuiNoticeBinding> bind = newBinding();
    if (!bind->buildFromRow(info)) return false;
    // When openConfig is false the lines only pass through ModuleCfgLines and back through
    // ModuleCfgText below.
    QStringList cfg = ModuleCfgLines(info.moduleparams);
    if (openConfig) {
        ModuleBase* m = bind->module();
        if (m == nullptr || m->editConfiguration(cfg, ConfigEdit::Add) != DialogResult::Accepted) {
            info.workstate = LangText("msg_cancelbygui");
            return false;
        }
    }
    // The binding is registered only after it started; on any false return it is destroyed here
    // and never listed.
    if (!bind->startModuleObjService()) {
        info.workstate = LangText("msg_stoperrormodulefalse");
        return false;
    }
    const QString text = ModuleCfgText(cfg);
    // The possibly edited text goes both to the binding's row and back to the caller.
    bind->moduleHandleInfo.moduleparams = text;
    info.moduleparams = text;
    appendBinding(std::move(bind));
    return true;
}

bool ModuleRegistry::refuseWhileStopping(TModuleHandleInfo& info) {
    if (!stopInProgress()) return false;
    info.workstate = LangText("msg_stopbusy");
    return true;
}

bool ModuleRegistry::editModule(TModuleHandleInfo& info, QObject* /*guiParent*/) {
    if (refuseWhileStopping(info)) return false;
    ModuleBinding* b = nullptr;
    if (!findModule(b, info.mainid)) return false;
    ModuleBase* m = b->module();
    if (m == nullptr) {
        info.workstate = LangText("msg_notsupport");
        return false;
    }
    // The dialog edits the stored configuration, not the one the caller passed.
    QStringList cfg = ModuleCfgLines(b->moduleHandleInfo.moduleparams);
    if (m->editConfiguration(cfg, ConfigEdit::Edit) != DialogResult::Accepted) {
        info.workstate = LangText("msg_cancelbygui");
        return false;
    }
    const QString text = ModuleCfgText(cfg);
    info.moduleparams = text;
    // The dialog ran an event loop: the binding may have gone meanwhile.
    if (!findModule(b, info.mainid)) return false;
    stopBindings({b});
    // stopBindings runs the event loop through RunBlocking too, so the binding is searched for
    // again.
    if (!findModule(b, info.mainid)) return false;
    // Replaces the module object; on failure the binding stays registered without one.
    if (!b->buildFromRow(info)) return false;
    // The fresh module is started without checking the answer; the stored parameters are set
    // afterwards.
    if (ModuleBase* fresh = b->module()) fresh->start();
    b->moduleHandleInfo.moduleparams = text;
    // Resets the module's GUI item index to -1 and drops the mainid from nowModuleHandleList_.
    bindGuiItemModuleObj(nullptr, info);
    // The caller gets back the row as the binding now stores it.
    info = b->moduleHandleInfo;
    return true;
}

bool ModuleRegistry::queryModuleData(TModuleHandleInfo& info, QObject* /*guiParent*/) {
    ModuleBase* m = findModuleObj(info.mainid);
    // workstate holds the not-supported text when there is no module object or queryData answers
    // false.
    if (m == nullptr || !m->queryData(cacheDbService_)) info.workstate = LangText("msg_notsupport");
    return false;
}

bool ModuleRegistry::execModeExtfunc(TModuleHandleInfo& info, QObject* /*guiParent*/) {
    if (refuseWhileStopping(info)) return false;
    ModuleBinding* b = nullptr;
    if (!findModule(b, info.mainid)) return false;
    ModuleBase* m = b->module();
    QStringList cfg = ModuleCfgLines(b->moduleHandleInfo.moduleparams);
    if (m == nullptr || !m->showManagementForm(this, cfg)) {
        info.workstate = LangText("msg_notsupport");
        return false;
    }
    // When no rebuild is asked for, edits made in the form are not stored in the binding's row.
    if (!m->needsRebuild()) return true;

    // The form ran an event loop: the binding may have gone meanwhile.
    if (!findModule(b, info.mainid)) return false;
    stopBindings({b});
    if (!findModule(b, info.mainid)) return false;
    // The new object is built from the configuration the form left, which is also the one
    // stored below.
    const QString text = ModuleCfgText(cfg);
    info.moduleparams = text;
    if (!b->buildFromRow(info)) return false;
    b->moduleHandleInfo.moduleparams = text;
    QStringList acts;
    if (cacheDbService_ != nullptr) {
        try {
            // The action list is applied to the new object before it is started. An exception
            // leaves the rebuilt binding registered and unstarted.
            cacheDbService_->getActListByParentId(info.mainid, acts, true);
        } catch (const std::exception& e) {
            qWarning("action list of module %lld: %s", static_cast<long long>(info.mainid),
                     e.what());
            return false;
        }
    }
    ModuleBase* fresh = b->module();
    if (fresh == nullptr) return false;
    if (!fresh->applyActionList(acts)) return false;
    // The answer of start is the command's answer.
    return fresh->start();
}

bool ModuleRegistry::execModeExtctrl(TModuleHandleInfo& info, QObject* /*guiParent*/) {
    ModuleBase* m = findModuleObj(info.mainid);
    // Unlike edit and delete, this command is not refused while a stop is in progress.
    if (m != nullptr && m->showControlForm(this, cacheDbService_)) return true;
    info.workstate = LangText("msg_notsupport");
    return false;
}

bool ModuleRegistry::deleteModule(TModuleHandleInfo& info, QObject* /*guiParent*/) {
    if (refuseWhileStopping(info)) return false;
    ModuleBinding* b = nullptr;
    if (!findModule(b, info.mainid)) return false;
    // A binding without a module object is deleted without a state check.
    if (ModuleBase* m = b->module()) {
        const TModuleObjWorkStateInfo state = m->workState();
        // A negative state code refuses the delete and gives the module's own text to the caller.
        if (state.stateCode < 0) {
            info.workstate = state.stateStr;
            return false;
        }
        m->onDeleted();
    }
    // Out of the list first, so that nothing reaches it while it stops.
    std::unique_ptr<ModuleBinding> gone;
    // Taken out of the list before it stops, so lookups during the stop's event loop cannot find
    // it.
    if (!delModuleFromList(gone, info.mainid)) return false;
    stopBindings({gone.get()});
    gone.reset();
    return true;
}

// The two locks are taken one after the other, never together. The mainid string leaves
// nowModuleHandleList_ even when no binding is found.
bool ModuleRegistry::delModuleFromList(std::unique_ptr<ModuleBinding>& bind, int64_t mainid) {
    bool found = false;
    {
        std::lock_guard lk(allModuleBindListLock_);
        for (auto it = allModuleBindList_.begin(); it != allModuleBindList_.end(); ++it) {
            if (it->bind->moduleHandleInfo.mainid == mainid) {
                bind = std::move(it->bind);
                allModuleBindList_.erase(it);
                found = true;
                break;
            }
        }
    }
    std::lock_guard lk(nowModuleHandleListLock_);
    nowModuleHandleList_.removeAll(QString::number(mainid));
    return found;
}

// guiItem is ignored; every binding with this mainid gets GUI item index -1.
bool ModuleRegistry::bindGuiItemModuleObj(void* /*guiItem*/, const TModuleHandleInfo& info) {
    for (ModuleBinding* b : snapshotBindings()) {
        if (b->moduleHandleInfo.mainid != info.mainid) continue;
        if (ModuleBase* m = b->module()) m->setGuiItemIndex(-1);
    }
    std::lock_guard lk(nowModuleHandleListLock_);
    nowModuleHandleList_.removeAll(QString::number(info.mainid));
    return true;
}

bool ModuleRegistry::unBindGuiItemModuleObj(void* guiItem, const TModuleHandleInfo& info) {
    return bindGuiItemModuleObj(guiItem, info);
}

bool ModuleRegistry::synAllGuiAndObj(TSynGUIAndObj mode) {
    // One snapshot is used for every step, so Before and After reach the same bindings.
    const std::vector<ModuleBinding*> binds = snapshotBindings();
    auto sendStep = [&](GuiSyncStep step) {
        for (ModuleBinding* b : binds)
            if (ModuleBase* m = b->module()) m->syncGui(step);
    };
    sendStep(GuiSyncStep::Before);
    // SyGostop sends only the Before step; freeAllModuleBind uses it before stopping everything.
    if (mode == SyGostop) return true;
    for (ModuleBinding* b : binds) b->doBindGuiToObj();
    sendStep(GuiSyncStep::After);
    return true;
}
