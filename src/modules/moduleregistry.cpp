#include "modules/moduleregistry.h"

#include <algorithm>
#include <exception>

#include <QtGlobal>

#include "data/cachedbservice.h"
#include "common/langfunc.h"

namespace {

QString langText(const char* key) {
    return GetLangMsg(QString::fromLatin1(key));
}

}  // namespace

ModuleRegistry::~ModuleRegistry() {
    // Here, not only in the base destructor, so that the stop step reaches every module.
    FreeAllModuleBind();
    metrics::SetUnbuiltModules({});
}

std::unique_ptr<GuiNoticeBinding> ModuleRegistry::newBinding() {
    auto bind = std::make_unique<GuiNoticeBinding>();
    bind->BindParent = this;
    bind->setMsgFrm(FMsgFrm);
    return bind;
}

void ModuleRegistry::appendBinding(std::unique_ptr<ModuleBinding> bind) {
    const int64_t mainid = bind->GModuleHandleInfo.mainid;
    // A row added again with a usable configuration is no longer unbuilt.
    if (std::any_of(FUnbuilt.begin(), FUnbuilt.end(),
                    [&](const metrics::UnbuiltModule& u) { return u.mainid == mainid; })) {
        std::vector<metrics::UnbuiltModule> rest;
        for (const metrics::UnbuiltModule& u : FUnbuilt)
            if (u.mainid != mainid) rest.push_back(u);
        setUnbuilt(std::move(rest));
    }
    const QString name = QString::number(mainid);
    std::lock_guard lk(GAllModuleBindList_lock);
    GAllModuleBindList.push_back(ModuleBindingEntry{name, std::move(bind)});
}

BuildResult ModuleRegistry::BuildAllModule(bool reload) {
    if (StopInProgress()) return BuildResult::StopInProgress;
    FLastBuildError.clear();
    FreeAllModuleBind();
    setUnbuilt({});
    QList<TModuleHandleInfo> rows;
    if (FCacheDbService != nullptr) {
        try {
            rows = FCacheDbService->DoBuildAllModHandle(reload);
        } catch (const std::exception& e) {
            FLastBuildError = QString::fromLocal8Bit(e.what());
            qWarning("module rows could not be read: %s", e.what());
            return BuildResult::RowsUnreadable;
        }
    }
    std::vector<metrics::UnbuiltModule> unbuilt;
    for (TModuleHandleInfo& row : rows) {
        std::unique_ptr<GuiNoticeBinding> bind = newBinding();
        if (!bind->BuildFromRow(row)) {
            // Not skipped silently: the row is configured, so the plant expects it to run.
            unbuilt.push_back({row.mainid, row.modhandle, row.modname, row.workstate});
            continue;
        }
        appendBinding(std::move(bind));
    }
    for (const metrics::UnbuiltModule& u : unbuilt)
        if (FBuildReporter)
            FBuildReporter(u, QStringLiteral("模块%1(%2)无法建立，没有启动: %3")
                                  .arg(u.mainid)
                                  .arg(u.name, u.reason));
    setUnbuilt(std::move(unbuilt));
    // A module that does not start stays registered, unstarted.
    for (ModuleBinding* b : snapshotBindings()) b->StartModuleObjService();
    return BuildResult::Built;
}

void ModuleRegistry::setUnbuilt(std::vector<metrics::UnbuiltModule> rows) {
    FUnbuilt = rows;
    metrics::SetUnbuiltModules(std::move(rows));
}

bool ModuleRegistry::FindModule(ModuleBinding*& bind, int64_t mainid) {
    std::lock_guard lk(GAllModuleBindList_lock);
    for (auto& e : GAllModuleBindList) {
        if (e.bind->GModuleHandleInfo.mainid == mainid) {
            bind = e.bind.get();
            return true;
        }
    }
    return false;
}

bool ModuleRegistry::IndexModule(int64_t mainid, int& index) {
    std::lock_guard lk(GAllModuleBindList_lock);
    for (size_t i = 0; i < GAllModuleBindList.size(); ++i) {
        if (GAllModuleBindList[i].bind->GModuleHandleInfo.mainid == mainid) {
            index = int(i);
            return true;
        }
    }
    index = -1;
    return false;
}

ModuleBase* ModuleRegistry::findModuleObj(int64_t mainid, ModuleBinding** bind) {
    ModuleBinding* b = nullptr;
    if (!FindModule(b, mainid)) return nullptr;
    if (bind != nullptr) *bind = b;
    return b->Module();
}

bool ModuleRegistry::GetModuleExtWorkState(TMEWSFlags& flags, int64_t mainid) {
    flags = 0;
    ModuleBase* m = findModuleObj(mainid);
    if (m == nullptr) return false;
    const std::optional<TMEWSFlags> ext = m->extWorkState();
    if (ext) flags = *ext;
    return ext.has_value();
}

bool ModuleRegistry::GetModuleGUIInfoByMainid(int64_t mainid, TGUIIntfInfo& info) {
    ModuleBase* m = findModuleObj(mainid);
    if (m == nullptr) return false;
    m->fillGuiInfo(info);
    return true;
}

bool ModuleRegistry::SetModuleGUIItemindexByMainid(int64_t mainid, const TGUIIntfInfo& info) {
    ModuleBase* m = findModuleObj(mainid);
    if (m == nullptr) return false;
    m->setGuiItemIndex(info.GUIItemIndex);
    return true;
}

bool ModuleRegistry::GetModuleCfgstrByMainid(QString& text, int64_t mainid) {
    ModuleBase* m = findModuleObj(mainid);
    if (m == nullptr) return false;
    TGUIIntfInfo info;
    m->fillGuiInfo(info);
    text = info.cfgmsg;
    return true;
}

int ModuleRegistry::GetErrorModuleList(const QStringList& mainids, QStringList& out) {
    out.clear();
    const TMEWSFlags errorFlags =
        mewsBit(mews_warning) | mewsBit(mews_alarmed) | mewsBit(mews_modstoped);
    for (const QString& text : mainids) {
        bool ok = false;
        const int64_t mainid = text.trimmed().toLongLong(&ok);
        if (!ok) continue;
        const auto unbuilt =
            std::find_if(FUnbuilt.begin(), FUnbuilt.end(),
                         [&](const metrics::UnbuiltModule& u) { return u.mainid == mainid; });
        if (unbuilt != FUnbuilt.end()) {
            out.append(unbuilt->name + QLatin1Char(' ') + unbuilt->reason);
            continue;
        }
        TMEWSFlags flags = 0;
        GetModuleExtWorkState(flags, mainid);
        if ((flags & errorFlags) == 0) continue;
        TGUIIntfInfo info;
        GetModuleGUIInfoByMainid(mainid, info);
        out.append(info.cfgmsg + QLatin1Char(' ') + info.rtmsg);
    }
    return int(out.size());
}

bool ModuleRegistry::GetModuleStateByMainid(int64_t mainid, TQueryLinkDBDataInfo& info) {
    ModuleBase* m = findModuleObj(mainid);
    if (m == nullptr) return false;
    TGUIIntfInfo gui;
    m->fillGuiInfo(gui);
    info.QUERYNOTE = gui.cfgmsg + QLatin1Char(' ') + gui.rtmsg;
    info.WORKSTATE = int32_t(m->extWorkState().value_or(0) & 0xFF);
    if (const std::optional<int32_t> sort = m->sortValue()) info.QUERYSORTDATA = *sort;
    return true;
}

bool ModuleRegistry::AppendModule(TModuleHandleInfo& info, QObject* /*guiParent*/,
                                  bool openConfig) {
    std::unique_ptr<GuiNoticeBinding> bind = newBinding();
    if (!bind->BuildFromRow(info)) return false;
    QStringList cfg = ModuleCfgLines(info.moduleparams);
    if (openConfig) {
        ModuleBase* m = bind->Module();
        if (m == nullptr || m->editConfiguration(cfg, ConfigEdit::Add) != DialogResult::Accepted) {
            info.workstate = langText("msg_cancelbygui");
            return false;
        }
    }
    if (!bind->StartModuleObjService()) {
        info.workstate = langText("msg_stoperrormodulefalse");
        return false;
    }
    const QString text = ModuleCfgText(cfg);
    bind->GModuleHandleInfo.moduleparams = text;
    info.moduleparams = text;
    appendBinding(std::move(bind));
    return true;
}

bool ModuleRegistry::refuseWhileStopping(TModuleHandleInfo& info) {
    if (!StopInProgress()) return false;
    info.workstate = langText("msg_stopbusy");
    return true;
}

bool ModuleRegistry::EditModule(TModuleHandleInfo& info, QObject* /*guiParent*/) {
    if (refuseWhileStopping(info)) return false;
    ModuleBinding* b = nullptr;
    if (!FindModule(b, info.mainid)) return false;
    ModuleBase* m = b->Module();
    if (m == nullptr) {
        info.workstate = langText("msg_notsupport");
        return false;
    }
    QStringList cfg = ModuleCfgLines(b->GModuleHandleInfo.moduleparams);
    if (m->editConfiguration(cfg, ConfigEdit::Edit) != DialogResult::Accepted) {
        info.workstate = langText("msg_cancelbygui");
        return false;
    }
    const QString text = ModuleCfgText(cfg);
    info.moduleparams = text;
    // The dialog ran an event loop: the binding may have gone meanwhile.
    if (!FindModule(b, info.mainid)) return false;
    StopBindings({b});
    if (!FindModule(b, info.mainid)) return false;
    // Replaces the module object; on failure the binding stays registered without one.
    if (!b->BuildFromRow(info)) return false;
    if (ModuleBase* fresh = b->Module()) fresh->start();
    b->GModuleHandleInfo.moduleparams = text;
    BindGUIItemModuleObj(nullptr, info);
    info = b->GModuleHandleInfo;
    return true;
}

bool ModuleRegistry::QueryModuleData(TModuleHandleInfo& info, QObject* /*guiParent*/) {
    ModuleBase* m = findModuleObj(info.mainid);
    if (m == nullptr || !m->queryData(FCacheDbService)) info.workstate = langText("msg_notsupport");
    return false;
}

bool ModuleRegistry::ExecModeExtfunc(TModuleHandleInfo& info, QObject* /*guiParent*/) {
    if (refuseWhileStopping(info)) return false;
    ModuleBinding* b = nullptr;
    if (!FindModule(b, info.mainid)) return false;
    ModuleBase* m = b->Module();
    QStringList cfg = ModuleCfgLines(b->GModuleHandleInfo.moduleparams);
    if (m == nullptr || !m->showManagementForm(this, cfg)) {
        info.workstate = langText("msg_notsupport");
        return false;
    }
    if (!m->needsRebuild()) return true;

    // The form ran an event loop: the binding may have gone meanwhile.
    if (!FindModule(b, info.mainid)) return false;
    StopBindings({b});
    if (!FindModule(b, info.mainid)) return false;
    // The new object is built from the configuration the form left, which is also the one
    // stored below.
    const QString text = ModuleCfgText(cfg);
    info.moduleparams = text;
    if (!b->BuildFromRow(info)) return false;
    b->GModuleHandleInfo.moduleparams = text;
    QStringList acts;
    if (FCacheDbService != nullptr) {
        try {
            FCacheDbService->GetActListByParentID(info.mainid, acts, true);
        } catch (const std::exception& e) {
            qWarning("action list of module %lld: %s", static_cast<long long>(info.mainid),
                     e.what());
            return false;
        }
    }
    ModuleBase* fresh = b->Module();
    if (fresh == nullptr) return false;
    if (!fresh->applyActionList(acts)) return false;
    return fresh->start();
}

bool ModuleRegistry::ExecModeExtctrl(TModuleHandleInfo& info, QObject* /*guiParent*/) {
    ModuleBase* m = findModuleObj(info.mainid);
    if (m != nullptr && m->showControlForm(this, FCacheDbService)) return true;
    info.workstate = langText("msg_notsupport");
    return false;
}

bool ModuleRegistry::DeleteModule(TModuleHandleInfo& info, QObject* /*guiParent*/) {
    if (refuseWhileStopping(info)) return false;
    ModuleBinding* b = nullptr;
    if (!FindModule(b, info.mainid)) return false;
    if (ModuleBase* m = b->Module()) {
        const TModuleObjWorkStateInfo state = m->workState();
        if (state.StateCode < 0) {
            info.workstate = state.StateStr;
            return false;
        }
        m->onDeleted();
    }
    // Out of the list first, so that nothing reaches it while it stops.
    std::unique_ptr<ModuleBinding> gone;
    if (!DelModuleFromList(gone, info.mainid)) return false;
    StopBindings({gone.get()});
    gone.reset();
    return true;
}

bool ModuleRegistry::DelModuleFromList(std::unique_ptr<ModuleBinding>& bind, int64_t mainid) {
    bool found = false;
    {
        std::lock_guard lk(GAllModuleBindList_lock);
        for (auto it = GAllModuleBindList.begin(); it != GAllModuleBindList.end(); ++it) {
            if (it->bind->GModuleHandleInfo.mainid == mainid) {
                bind = std::move(it->bind);
                GAllModuleBindList.erase(it);
                found = true;
                break;
            }
        }
    }
    std::lock_guard lk(GNowModuleHandleList_lock);
    GNowModuleHandleList.removeAll(QString::number(mainid));
    return found;
}

bool ModuleRegistry::BindGUIItemModuleObj(void* /*AGUIItem*/, const TModuleHandleInfo& info) {
    for (ModuleBinding* b : snapshotBindings()) {
        if (b->GModuleHandleInfo.mainid != info.mainid) continue;
        if (ModuleBase* m = b->Module()) m->setGuiItemIndex(-1);
    }
    std::lock_guard lk(GNowModuleHandleList_lock);
    GNowModuleHandleList.removeAll(QString::number(info.mainid));
    return true;
}

bool ModuleRegistry::UnBindGUIItemModuleObj(void* AGUIItem, const TModuleHandleInfo& info) {
    return BindGUIItemModuleObj(AGUIItem, info);
}

bool ModuleRegistry::SynAllGUIAndObj(TSynGUIAndObj mode) {
    const std::vector<ModuleBinding*> binds = snapshotBindings();
    auto sendStep = [&](GuiSyncStep step) {
        for (ModuleBinding* b : binds)
            if (ModuleBase* m = b->Module()) m->syncGui(step);
    };
    sendStep(GuiSyncStep::Before);
    if (mode == sy_gostop) return true;
    for (ModuleBinding* b : binds) b->DoBindGUIToObj();
    sendStep(GuiSyncStep::After);
    return true;
}
