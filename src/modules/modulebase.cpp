#include "modules/modulebase.h"

#include <map>
#include <utility>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "modules/global_msgdef.h"
#include "platform/db/dbquery.h"
#include "platform/os.h"

namespace {

std::atomic<ModuleForms*> gModuleForms{nullptr};

// Guards gCreators; registration happens at start-up and in tests, lookups on the GUI thread.
std::mutex gCreatorsLock;
std::map<TModuletype, ModuleCreator> gCreators;

}  // namespace

// The module types and their keys (MODULE.MODULE_HANDLE), both ways.
constexpr std::pair<TModuletype, const char*> kModuleTypeKeys[] = {
    {mt_orvane, "MT_ORVANE"}, {mt_didav, "MT_DIDAV"}, {mt_gwctrl, "MT_GWCTRL"}};

std::optional<TModuletype> ModuleTypeFromKey(const QString& key) {
    for (const auto& [type, text] : kModuleTypeKeys)
        if (key == QLatin1String(text)) return type;
    return std::nullopt;
}

QString ModuleTypeKey(TModuletype t) {
    for (const auto& [type, text] : kModuleTypeKeys)
        if (type == t) return QLatin1String(text);
    return {};
}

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

QString ModuleCfgText(const QStringList& lines) {
    QString text;
    for (const QString& l : lines) {
        text += l;
        text += QLatin1String("\r\n");
    }
    return text;
}

ModuleBase::ModuleBase(ModuleBinding* owner) : ModuleParent(owner), FTimer(new QTimer(this)) {
    metrics::RegisterModuleMetrics(FMetrics);
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, [this] { onTimerTick(); });
}

ModuleBase::~ModuleBase() {
    FTimer->stop();
    // A module destroyed with its slot (a failed start it was not stopped after) frees it.
    ReleaseGUISlot();
    FMetrics->retire();
    FActive.store(false);
    FMsgPoolindex.store(-1);
}

void ModuleBase::initself() {
    FMsgPoolindex.store(-1);
    std::lock_guard lk(GGUIIntfInfo_Lock);
    GGUIIntfInfo.GUIItemIndex = -1;
}

void ModuleBase::freeself() {
    GModuleCfglist.clear();
}

void ModuleBase::DoNeedUpdateGUI(const TGUIIntfInfo& idata) {
    if (!FOnUpdateStateEvent || !FActive.load()) return;
    FOnUpdateStateEvent(this, idata);
}

void ModuleBase::publishText(const QString& text, int32_t msgType) {
    TGUIIntfInfo copy;
    {
        // The record keeps the text too, so that the other kind of update carries it on.
        std::lock_guard lk(GGUIIntfInfo_Lock);
        if (msgType == guimsg::Realtime)
            GGUIIntfInfo.rtmsg = text;
        else
            GGUIIntfInfo.cymsg = text;
        copy = GGUIIntfInfo;
    }
    copy.msgPoolIndex = FMsgPoolindex.load();
    copy.MsgType = msgType;
    DoNeedUpdateGUI(copy);
}

void ModuleBase::PublishRealtimeText(const QString& text) {
    publishText(text, guimsg::Realtime);
}

void ModuleBase::PublishCyclicText(const QString& text) {
    publishText(text, guimsg::Cyclic);
}

TGUIIntfInfo ModuleBase::GUIIntfInfoCopy() const {
    std::lock_guard lk(GGUIIntfInfo_Lock);
    return GGUIIntfInfo;
}

void ModuleBase::SetGUIIntfInfo(const TGUIIntfInfo& info) {
    std::lock_guard lk(GGUIIntfInfo_Lock);
    GGUIIntfInfo = info;
}

void ModuleBase::setGuiItemIndex(int32_t index) {
    std::lock_guard lk(GGUIIntfInfo_Lock);
    GGUIIntfInfo.GUIItemIndex = index;
}

void ModuleBase::fillGuiInfo(TGUIIntfInfo& info) {
    const TGUIIntfInfo own = GUIIntfInfoCopy();
    info.Mainid = int32_t(GCommNodeDataInfo.MainID);
    info.modulename = GetModuleName();
    info.cfgmsg = info.modulename;
    info.ModuleObject = this;
    info.ImgIndex = own.ImgIndex;
    info.msgPoolIndex = FMsgPoolindex.load();
    info.GUIItemIndex = own.GUIItemIndex;
    info.cymsg = cyclicText();
    info.rtmsg = realtimeText();
}

bool ModuleBase::initFromRow(const TModuleHandleInfo& row) {
    QStringList lines = ModuleCfgLines(row.moduleparams);
    if (lines.isEmpty()) return false;
    SetListValue(lines, QStringLiteral("MAINID"), QString::number(row.mainid));
    SetListValue(lines, QStringLiteral("PARENTID"), QString::number(row.parentid));
    return applyConfig(lines);
}

bool ModuleBase::openConsole() {
    RunProgram(platform::ProgramDir() + QStringLiteral("/parlin/parlino"), 1, QString());
    return true;
}

DialogResult ModuleBase::DoConfigDialog(QStringList& cfg) {
    ModuleForms* forms = GetModuleForms();
    if (forms == nullptr) return DialogResult::Cancelled;
    return forms->editConfiguration(*this, cfg) ? DialogResult::Accepted : DialogResult::Cancelled;
}

bool ModuleBase::DoManagementForm(ModuleRegistryBase* dist, QStringList& cfg) {
    ModuleForms* forms = GetModuleForms();
    return forms != nullptr && forms->showManagementForm(*this, dist, cfg);
}

bool ModuleBase::DoExtControlForm(ModuleRegistryBase* dist, CacheDbService* db) {
    ModuleForms* forms = GetModuleForms();
    return forms != nullptr && forms->showControlForm(*this, dist, db);
}

bool ModuleBase::DoDataQueryForm(CacheDbService* db) {
    ModuleForms* forms = GetModuleForms();
    return forms != nullptr && forms->showDataQuery(*this, db);
}

void ModuleBase::OnCyclicTick() {
    if (!Active() || GUIIntfInfoCopy().GUIItemIndex < 0) return;
    PublishCyclicText(cyclicText());
}

namespace {
std::atomic<int> gStopBoundMs{5000};
}  // namespace

void ModuleBase::SetStopBoundMs(int ms) {
    gStopBoundMs.store(ms > 0 ? ms : 5000);
}

int ModuleBase::StopBoundMs() {
    return gStopBoundMs.load();
}

std::chrono::steady_clock::time_point ModuleBase::StopDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(gStopBoundMs.load());
}

bool ModuleBase::start() {
    if (!ConfigInited()) return false;
    bool ok = false;
    try {
        setActive(true);
        startRuntime();
        FStateText.clear();
        TGUIIntfInfo info = GUIIntfInfoCopy();
        fillGuiInfo(info);
        SetGUIIntfInfo(info);
        ok = true;
    } catch (const std::exception& e) {
        FStateText = QString::fromUtf8(e.what());
        abortStart();
        MarkStartFailed();
    }
    TakeGUISlot(GCommNodeDataInfo.MainID);
    if (!FTimer->isActive()) FTimer->start();
    return ok;
}

bool ModuleBase::beginStop() {
    FTimer->stop();
    ReleaseGUISlot();
    releaseRuntime();
    setActive(false);
    return true;
}

bool ModuleBase::stop() {
    if (!beginStop()) return false;
    ReportStopLeftovers(finishStop(StopDeadline()));
    return true;
}

QString ModuleBase::StopLeftText(const QString& what, int count) {
    QString text = count > 0
                       ? FormatText(GetLangMsg(QStringLiteral("fmt_stopleftconn")), {what, count})
                       : FormatText(GetLangMsg(QStringLiteral("msg_stopleftthread")), {});
    if (text.isEmpty()) text = count > 0 ? QStringLiteral("%1: %2").arg(what).arg(count) : what;
    return text;
}

QString ModuleBase::ReportStopLeftovers(const QString& left) {
    if (left.isEmpty()) return {};
    QString line =
        FormatText(GetLangMsg(QStringLiteral("fmt_stopleftover")),
                   {qlonglong(GCommNodeDataInfo.MainID), GetModuleName(), StopBoundMs(), left});
    if (line.isEmpty()) line = QStringLiteral("%1: %2").arg(GCommNodeDataInfo.MainID).arg(left);
    qWarning("%s", qPrintable(line));
    return line;
}

void ModuleBase::TakeGUISlot(int64_t mainid) {
    int slot = -1;
    if (AllocGUISlot(mainid, slot)) SetMsgPoolindex(slot);
    {
        // The records the module publishes name it, so the window can tell whose they are.
        std::lock_guard lk(GGUIIntfInfo_Lock);
        GGUIIntfInfo.Mainid = int32_t(mainid);
        GGUIIntfInfo.GUIItemIndex = -1;
    }
    FSlotTaken = true;
    FSlotMainId = mainid;
}

void ModuleBase::ReleaseGUISlot() {
    if (FSlotTaken) FreeGUISlot(FSlotMainId);
    SetMsgPoolindex(-1);
    FSlotTaken = false;
}

bool ModuleBase::ConnectForDataService(CacheDbService* svc, platform::DbConnection& conn) {
    if (svc == nullptr || !svc->SqlConnection()) return false;
    conn.setSettings(svc->SqlConnection()->settings());
    try {
        conn.connect();
    } catch (const std::exception& e) {
        FStateText = QString::fromStdString(e.what());
        return false;
    }
    return true;
}

void ModuleBase::setActive(bool a) {
    FActive.store(a);
    FMetrics->setState(a ? metrics::ModuleState::Running : metrics::ModuleState::Stopped);
}

void ModuleBase::MarkStartFailed() {
    FActive.store(false);
    FMetrics->setState(metrics::ModuleState::Failed);
}

void ModuleBase::StoreAppliedCfg(const QStringList& lines, int64_t mainid, int64_t parentid,
                                 int imgindex) {
    FMetrics->setLabels({mainid, ModuleTypeKey(Moduletype()), GetModuleName()});
    GCommNodeDataInfo.MainID = mainid;
    GCommNodeDataInfo.PARENTID = parentid;
    GModuleCfglist = lines;
    std::lock_guard g(GGUIIntfInfo_Lock);
    GGUIIntfInfo.ImgIndex = imgindex;
}

DialogResult ModuleBase::EditConfigInDialog(QStringList& cfg, bool fromStored) {
    QStringList copy = fromStored && !GModuleCfglist.isEmpty() ? GModuleCfglist : cfg;
    if (DoConfigDialog(copy) != DialogResult::Accepted) return DialogResult::Cancelled;
    cfg = copy;
    applyConfig(cfg);
    return DialogResult::Accepted;
}

bool ModuleBase::DeleteOwnRows(platform::DbConnection& conn, const QString& sql, int64_t parentid) {
    try {
        conn.releaseThisThread();
        conn.connect();
        platform::DbQuery q(&conn);
        q.setSql(sql);
        q.setParam(QStringLiteral("parentid"), qint64(parentid));
        q.exec();
    } catch (const std::exception& e) {
        FStateText = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

void SetModuleForms(ModuleForms* forms) {
    gModuleForms.store(forms);
}

ModuleForms* GetModuleForms() {
    return gModuleForms.load();
}

ModuleCreator RegisterModuleType(TModuletype mt, ModuleCreator creator) {
    std::lock_guard lk(gCreatorsLock);
    ModuleCreator& slot = gCreators[mt];
    ModuleCreator old = std::move(slot);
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

std::unique_ptr<ModuleBase> CreateModuleObject(TModuletype mt, ModuleBinding* owner) {
    ModuleCreator creator;
    {
        std::lock_guard lk(gCreatorsLock);
        auto it = gCreators.find(mt);
        if (it == gCreators.end()) return nullptr;
        creator = it->second;
    }
    return creator(owner);
}
