/*
 * Holds the shared base of module objects and the registries around it: a lock-guarded map from
 * module type to creator, the form-provider pointer, and the global stop bound. Each object keeps
 * its display record under GGUIIntfInfo_Lock. publishText updates that record and passes a copy to
 * the bound callback, but only while the object is active. DoStdModuleAct answers the acts every
 * module shares and returns kNotStdAct for the rest, so a derived ConfigModuleObject can try it
 * first. Stopping runs BeginStopService, then FinishStopService against a deadline, then
 * ReportStopLeftovers.
 */
#include "modules/basemoduleobjc.h"

#include <map>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "modules/global_msgdef.h"
#include "platform/db/dbquery.h"
#include "platform/os.h"

namespace {

// Null until SetModuleForms is called; while it is null the dialog and form methods answer
// DialogCancelled or -1.
std::atomic<ModuleForms*> gModuleForms{nullptr};

// Guards gCreators; registration happens at start-up and in tests, lookups on the GUI thread.
std::mutex gCreatorsLock;
std::map<TModuletype, TModuleCreator> gCreators;

}  // namespace

// Any key other than these three gives nullopt, and buildFromRecord then rejects the row.
std::optional<TModuletype> ModuleTypeFromKey(const QString& key) {
    if (key == QLatin1String("MT_ORVANE")) return mt_orvane;
    if (key == QLatin1String("MT_DIDAV")) return mt_didav;
    if (key == QLatin1String("MT_GWCTRL")) return mt_gwctrl;
    return std::nullopt;
}

// Splits on CR, LF or a CRLF pair. For example "a\r\nb\n" gives a and b, because a trailing break
// adds no empty last line, while "a\n\nb" keeps the empty middle line. Empty text gives an empty
// list, which makes InitFromRow fail.
QStringList ModuleCfgLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start));
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
            start = i + 1;
        }
        ++i;
    }
    if (start < n) lines.append(text.mid(start));
    return lines;
}

// Every line, the last one included, is followed by CRLF, so for lines without breaks of their own
// ModuleCfgLines gives the same list back.
QString ModuleCfgText(const QStringList& lines) {
    QString text;
    for (const QString& l : lines) {
        text += l;
        text += QLatin1String("\r\n");
    }
    return text;
}

TBaseModulesObjClass::TBaseModulesObjClass(TBaseModulesBindClass* owner) : ModuleParent(owner) {}

TBaseModulesObjClass::~TBaseModulesObjClass() {
    FActive.store(false);
    FMsgPoolindex.store(-1);
}

// -1 means no pool slot and no list row; CyEvent publishes nothing while GUIItemIndex is negative.
void TBaseModulesObjClass::initself() {
    FMsgPoolindex.store(-1);
    std::lock_guard lk(GGUIIntfInfo_Lock);
    GGUIIntfInfo.GUIItemIndex = -1;
}

void TBaseModulesObjClass::freeself() {
    GModuleCfglist.clear();
}

int TBaseModulesObjClass::ConfigModuleObject(void*, int, void*, int&) {
    return -1;
}

// The callback gets its own copy, so it cannot change the caller's record; nothing is sent once
// the object is inactive.
void TBaseModulesObjClass::DoNeedUpdateGUI(const TGUIIntfInfo& idata) {
    if (!FOnUpdateStateEvent || !FActive.load()) return;
    TGUIIntfInfo copy = idata;
    FOnUpdateStateEvent(this, modact::NeedUpdateGUI, &copy, actsize::GUIIntfInfo);
}

void TBaseModulesObjClass::DoPostMainFrmMsg(const TGUIIntfInfo& idata) {
    if (!FOnPostMsgToMainFrm || !FActive.load()) return;
    TGUIIntfInfo copy = idata;
    FOnPostMsgToMainFrm(this, modact::PostMainFrm, &copy, actsize::GUIIntfInfo);
}

// The lock is held only while the record is updated and copied, and the callback runs outside it.
// A realtime type writes rtmsg and any other type writes cymsg.
void TBaseModulesObjClass::publishText(const QString& text, int msgType) {
    TGUIIntfInfo copy;
    {
        // The record keeps the text too, so that the other kind of update carries it on.
        std::lock_guard lk(GGUIIntfInfo_Lock);
        if (msgType == modact::MsgTypeRealtime)
            GGUIIntfInfo.rtmsg = text;
        else
            GGUIIntfInfo.cymsg = text;
        copy = GGUIIntfInfo;
    }
    copy.msgPoolIndex = FMsgPoolindex.load();
    copy.MsgType = msgType;
    DoNeedUpdateGUI(copy);
}

void TBaseModulesObjClass::PublishRealtimeText(const QString& text) {
    publishText(text, modact::MsgTypeRealtime);
}

void TBaseModulesObjClass::PublishCyclicText(const QString& text) {
    publishText(text, modact::MsgTypeCyclic);
}

TGUIIntfInfo TBaseModulesObjClass::GUIIntfInfoCopy() const {
    std::lock_guard lk(GGUIIntfInfo_Lock);
    return GGUIIntfInfo;
}

void TBaseModulesObjClass::SetGUIIntfInfo(const TGUIIntfInfo& info) {
    std::lock_guard lk(GGUIIntfInfo_Lock);
    GGUIIntfInfo = info;
}

void TBaseModulesObjClass::SetGUIItemIndex(int32_t index) {
    std::lock_guard lk(GGUIIntfInfo_Lock);
    GGUIIntfInfo.GUIItemIndex = index;
}

// Only a record of exactly actsize::GUIIntfInfo bytes is accepted. GUIInfo fills the caller's
// record from the module's own state and then asks ConfigModuleObject for both texts, so a derived
// class that answers those acts decides what the window shows. If either text fails, the result is
// -1 with the record partly filled.
int TBaseModulesObjClass::DoStdGUIInfoAct(int act, void* withdata, int withdatasize) {
    if (withdata == nullptr || withdatasize != actsize::GUIIntfInfo) return -1;
    auto* info = static_cast<TGUIIntfInfo*>(withdata);
    if (act == modact::SetGUIItemIndex) {
        SetGUIItemIndex(info->GUIItemIndex);
        return 0;
    }
    if (act != modact::GUIInfo) return -1;
    const TGUIIntfInfo own = GUIIntfInfoCopy();
    info->Mainid = int32_t(GCommNodeDataInfo.MainID);
    info->modulename = GetModuleName();
    info->cfgmsg = info->modulename;
    info->ModuleObject = this;
    info->ImgIndex = own.ImgIndex;
    info->msgPoolIndex = FMsgPoolindex.load();
    info->GUIItemIndex = own.GUIItemIndex;
    QString text;
    int size = actsize::Pointer;
    if (ConfigModuleObject(this, modact::CyclicText, &text, size) != 0) return -1;
    info->cymsg = text;
    size = actsize::Pointer;
    if (ConfigModuleObject(this, modact::RealtimeText, &text, size) != 0) return -1;
    info->rtmsg = text;
    return 0;
}

int TBaseModulesObjClass::DoConfigDialog(QStringList& cfg) {
    ModuleForms* forms = GetModuleForms();
    if (forms == nullptr) return modact::DialogCancelled;
    return forms->editConfiguration(*this, cfg) ? modact::DialogAccepted : modact::DialogCancelled;
}

int TBaseModulesObjClass::DoManagementForm(TBaseModuleDist_class* dist, QStringList& cfg) {
    ModuleForms* forms = GetModuleForms();
    if (forms == nullptr) return -1;
    return forms->showManagementForm(*this, dist, cfg) ? 0 : -1;
}

int TBaseModulesObjClass::DoExtControlForm(TBaseModuleDist_class* dist, CacheDbService* db) {
    ModuleForms* forms = GetModuleForms();
    if (forms == nullptr) return -1;
    return forms->showControlForm(*this, dist, db) ? 0 : -1;
}

int TBaseModulesObjClass::DoDataQueryForm(CacheDbService* db) {
    ModuleForms* forms = GetModuleForms();
    if (forms == nullptr) return -1;
    // A successful data query answers DialogAccepted, while the other forms answer 0.
    return forms->showDataQuery(*this, db) ? modact::DialogAccepted : -1;
}

int TBaseModulesObjClass::DoStdModuleAct(int act, void* withdata, int withdatasize) {
    switch (act) {
        case modact::ApplyConfig:
            if (!withdata) return -1;
            return ApplyModuleCfg(*static_cast<QStringList*>(withdata));
        case modact::InitFromRow: {
            if (!withdata || withdatasize != actsize::ModuleHandleInfo) return -1;
            const auto* row = static_cast<TModuleHandleInfo*>(withdata);
            // The row's parameter text becomes the config lines, and MAINID and PARENTID are then
            // set from the row's own fields; empty parameters fail the act.
            QStringList lines = ModuleCfgLines(row->moduleparams);
            if (lines.isEmpty()) return -1;
            SetListValue(lines, QStringLiteral("MAINID"), QString::number(row->mainid));
            SetListValue(lines, QStringLiteral("PARENTID"), QString::number(row->parentid));
            return ApplyModuleCfg(lines) == 0 ? 0 : -1;
        }
        case modact::TelnetConsole:
            RunProgram(platform::ProgramDir() + QStringLiteral("/parlin/parlino"), 1, QString());
            return 0;
        case modact::WorkState:
            if (!withdata || withdatasize != actsize::ModuleObjWorkStateInfo) return -1;
            *static_cast<TModuleObjWorkStateInfo*>(withdata) = TModuleObjWorkStateInfo{};
            return 0;
        case modact::RebuildNeeded:
            if (!withdata || withdatasize != actsize::Boolean) return -1;
            *static_cast<bool*>(withdata) = false;
            return 0;
        case modact::GUIInfo:
        case modact::SetGUIItemIndex:
            return DoStdGUIInfoAct(act, withdata, withdatasize);
        case modact::CyclicText:
            if (!withdata || withdatasize != actsize::Pointer) return -1;
            *static_cast<QString*>(withdata) = CyclicTextNow();
            return 0;
        case modact::ConfigText:
            if (!withdata) return -1;
            *static_cast<QString*>(withdata) = GetModuleName();
            return 0;
        case modact::RealtimeText:
            if (!withdata || withdatasize != actsize::Pointer) return -1;
            *static_cast<QString*>(withdata) = RealtimeTextNow();
            return 0;
        case modact::SynGUI:
            return withdatasize == actsize::SynGUIAndObj ? 0 : -1;
        default:
            // kNotStdAct lets a derived class tell an act this base does not know from one that
            // failed.
            return kNotStdAct;
    }
}

void TBaseModulesObjClass::RTEvent(void*, int, void*, int) {
    if (!Active()) return;
    PublishRealtimeText(RealtimeTextNow());
}

void TBaseModulesObjClass::CyEvent(void*, int act, void*, int) {
    // Cyclic text goes out only on the cyclic tick, and only once the object has a list row.
    if (!Active() || act != modact::CyclicTick || GUIIntfInfoCopy().GUIItemIndex < 0) return;
    PublishCyclicText(CyclicTextNow());
}

namespace {
// Shared by all module objects. SetStopBoundMs turns 0 or a negative value into 5000, so the bound
// stays positive and StopDeadline always lies ahead of now.
std::atomic<int> gStopBoundMs{5000};
}  // namespace

void TBaseModulesObjClass::SetStopBoundMs(int ms) {
    gStopBoundMs.store(ms > 0 ? ms : 5000);
}

int TBaseModulesObjClass::StopBoundMs() {
    return gStopBoundMs.load();
}

std::chrono::steady_clock::time_point TBaseModulesObjClass::StopDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(gStopBoundMs.load());
}

bool TBaseModulesObjClass::StopInSteps() {
    if (!BeginStopService()) return false;
    ReportStopLeftovers(FinishStopService(StopDeadline()));
    return true;
}

// Falls back to plain text when the language message formats to nothing. For what="sockets" and
// count=2 that gives "sockets: 2"; with count 0 it gives just what.
QString TBaseModulesObjClass::StopLeftText(const QString& what, int count) {
    QString text = count > 0
                       ? FormatText(GetLangMsg(QStringLiteral("fmt_stopleftconn")), {what, count})
                       : FormatText(GetLangMsg(QStringLiteral("msg_stopleftthread")), {});
    if (text.isEmpty()) text = count > 0 ? QStringLiteral("%1: %2").arg(what).arg(count) : what;
    return text;
}

// Empty leftovers give an empty result and no warning; otherwise the line is logged and also
// returned for the caller's report.
QString TBaseModulesObjClass::ReportStopLeftovers(const QString& left) {
    if (left.isEmpty()) return {};
    QString line =
        FormatText(GetLangMsg(QStringLiteral("fmt_stopleftover")),
                   {qlonglong(GCommNodeDataInfo.MainID), GetModuleName(), StopBoundMs(), left});
    if (line.isEmpty()) line = QStringLiteral("%1: %2").arg(GCommNodeDataInfo.MainID).arg(left);
    qWarning("%s", qPrintable(line));
    return line;
}

// FSlotTaken is set even when allocation failed, and ReleaseGUISlot frees the slot by mainid only
// while it is set.
void TBaseModulesObjClass::TakeGUISlot(int64_t mainid) {
    int slot = -1;
    if (AllocGUISlot(mainid, slot)) SetMsgPoolindex(slot);
    {
        // The records the module publishes name it, so the window can tell whose they are.
        std::lock_guard lk(GGUIIntfInfo_Lock);
        GGUIIntfInfo.Mainid = int32_t(mainid);
        GGUIIntfInfo.GUIItemIndex = -1;
    }
    FSlotTaken = true;
}

void TBaseModulesObjClass::ReleaseGUISlot(int64_t mainid) {
    if (FSlotTaken) FreeGUISlot(mainid);
    SetMsgPoolindex(-1);
    FSlotTaken = false;
}

// Copies the settings of the service's SQL connection into conn, then connects. A connect
// exception gives -1 with its text in failure; a service without a connection gives -1 and leaves
// failure untouched.
int TBaseModulesObjClass::ConnectForDataService(void* withdata, int withdatasize,
                                                platform::DbConnection& conn, QString& failure) {
    if (!withdata || withdatasize != actsize::Pointer) return -1;
    auto* svc = static_cast<CacheDbService*>(withdata);
    if (!svc->SqlConnection()) return -1;
    conn.setSettings(svc->SqlConnection()->settings());
    try {
        conn.connect();
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
        return -1;
    }
    return 0;
}

void TBaseModulesObjClass::StoreAppliedCfg(const QStringList& lines, int64_t mainid,
                                           int64_t parentid, int imgindex) {
    GCommNodeDataInfo.MainID = mainid;
    GCommNodeDataInfo.PARENTID = parentid;
    GModuleCfglist = lines;
    std::lock_guard g(GGUIIntfInfo_Lock);
    GGUIIntfInfo.ImgIndex = imgindex;
}

// The dialog edits a copy, taken from the stored config when fromStored is set and that config is
// not empty. Only on acceptance is the copy written back to the caller and applied.
int TBaseModulesObjClass::DoConfigDialogAct(void* withdata, bool fromStored) {
    if (!withdata) return modact::DialogCancelled;
    auto& cfg = *static_cast<QStringList*>(withdata);
    QStringList copy = fromStored && !GModuleCfglist.isEmpty() ? GModuleCfglist : cfg;
    const int r = DoConfigDialog(copy);
    if (r != modact::DialogAccepted) return r;
    cfg = copy;
    ApplyModuleCfg(cfg);
    return modact::DialogAccepted;
}

int TBaseModulesObjClass::DoManagementFormAct(void* withdata, int withdatasize) {
    if (!withdata || withdatasize != actsize::Pair) return -1;
    auto* pair = static_cast<TModuleFormPair*>(withdata);
    // Without a list in the pair, the stored config is used; either way the form works on a copy.
    QStringList cfg = pair->CfgList ? *pair->CfgList : GModuleCfglist;
    return DoManagementForm(pair->Dist, cfg);
}

int TBaseModulesObjClass::DeleteOwnRows(platform::DbConnection& conn, const QString& sql,
                                        int64_t parentid, QString& failure) {
    try {
        conn.releaseThisThread();
        conn.connect();
        platform::DbQuery q(&conn);
        q.setSql(sql);
        q.setParam(QStringLiteral("parentid"), qint64(parentid));
        q.exec();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        return -1;
    }
    return 0;
}

void SetModuleForms(ModuleForms* forms) {
    gModuleForms.store(forms);
}

ModuleForms* GetModuleForms() {
    return gModuleForms.load();
}

// Returns the creator it replaced. Registering an empty creator removes the type, and
// HaveModuleType then answers false.
TModuleCreator RegisterModuleType(TModuletype mt, TModuleCreator creator) {
    std::lock_guard lk(gCreatorsLock);
    TModuleCreator& slot = gCreators[mt];
    TModuleCreator old = std::move(slot);
    slot = std::move(creator);
    if (!slot) gCreators.erase(mt);
    return old;
}

void UnregisterModuleType(TModuletype mt) {
    std::lock_guard lk(gCreatorsLock);
    gCreators.erase(mt);
}

bool HaveModuleType(TModuletype mt) {
    std::lock_guard lk(gCreatorsLock);
    return gCreators.count(mt) != 0;
}

// The creator is copied out and called after the lock is released, so it may register or look up
// types without blocking on gCreatorsLock.
std::unique_ptr<TBaseModulesObjClass> CreateModuleObject(TModuletype mt,
                                                         TBaseModulesBindClass* owner) {
    TModuleCreator creator;
    {
        std::lock_guard lk(gCreatorsLock);
        auto it = gCreators.find(mt);
        if (it == gCreators.end()) return nullptr;
        creator = it->second;
    }
    return creator(owner);
}
