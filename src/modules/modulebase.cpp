/*
 * Implements the behaviour shared by all module objects. A process-wide table maps each module
 * type to a creator that builds its object, and a MODULE row's configuration text is split into
 * lines and applied. start and stop manage the active flag, the metrics state, a GUI slot and a
 * once-a-second timer. Display updates go from publishText through doNeedUpdateGui to the handler
 * the binding set, each one a copy of guiIntfInfo taken under guiIntfInfoLock. Stopping is split
 * into a non-blocking beginStop and a deadline-bounded finishStop, and whatever finishStop could
 * not end is logged.
 */
#include "modules/modulebase.h"

#include <map>
#include <utility>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "modules/guinotices.h"
#include "platform/db/dbquery.h"
#include "platform/os.h"

namespace {

// Atomic so any thread can read it; while it is null the dialog helpers answer Cancelled or false.
std::atomic<ModuleForms*> gModuleForms{nullptr};

// Guards gCreators; registration happens at start-up and in tests, lookups on the GUI thread.
std::mutex gCreatorsLock;
// Holds no empty creators, because RegisterModuleType erases an empty one, so having an entry
// means having a creator.
std::map<TModuletype, ModuleCreator> gCreators;

}  // namespace

// The module types and their keys (MODULE.MODULE_HANDLE), both ways.
constexpr std::pair<TModuletype, const char*> kModuleTypeKeys[] = {
    {MtOrvane, "MT_ORVANE"}, {MtDidav, "MT_DIDAV"}, {MtGwctrl, "MT_GWCTRL"}};

// Exact, case-sensitive match against kModuleTypeKeys, so "mt_orvane" gives nullopt.
std::optional<TModuletype> ModuleTypeFromKey(const QString& key) {
    for (const auto& [type, text] : kModuleTypeKeys)
        if (key == QLatin1String(text)) return type;
    return std::nullopt;
}

// A type missing from kModuleTypeKeys, such as MtNone, gives an empty string.
QString ModuleTypeKey(TModuletype t) {
    for (const auto& [type, text] : kModuleTypeKeys)
        if (type == t) return QLatin1String(text);
    return {};
}

// CR, LF and CR LF each end one line. "A=1\r\nB=2\n" gives ["A=1","B=2"], with no empty last entry
// because start reaches n. "A\r\rB" gives ["A","","B"], since each lone CR ends a line.
QStringList ModuleCfgLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start));
            // Skips the LF of a CR LF pair so the pair counts as a single break.
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
            start = i + 1;
        }
        ++i;
    }
    // Keeps a last line that has no line break after it.
    if (start < n) lines.append(text.mid(start));
    return lines;
}

// Every line, the last one too, gets CR LF, and an empty list gives an empty text. ModuleCfgLines
// on the result gives back the same list as long as no line holds a break itself.
QString ModuleCfgText(const QStringList& lines) {
    QString text;
    for (const QString& l : lines) {
        text += l;
        text += QLatin1String("\r\n");
    }
    return text;
}

// The timer is a QObject child, so it is deleted with the module. Only start() starts it, and each
// tick goes to the virtual onTimerTick.
ModuleBase::ModuleBase(ModuleBinding* owner) : moduleParent(owner), timer_(new QTimer(this)) {
    metrics::RegisterModuleMetrics(metrics_);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] { onTimerTick(); });
}

// The timer is stopped first so that no tick runs while the module is being torn down.
ModuleBase::~ModuleBase() {
    timer_->stop();
    // A module destroyed with its slot (a failed start it was not stopped after) frees it.
    releaseGuiSlot();
    metrics_->retire();
    active_.store(false);
    msgPoolindex_.store(-1);
}

// Resets the slot index and the list row to -1, meaning none.
void ModuleBase::initialize() {
    msgPoolindex_.store(-1);
    std::lock_guard lk(guiIntfInfoLock);
    guiIntfInfo.guiItemIndex = -1;
}

void ModuleBase::freeResources() {
    moduleCfglist.clear();
}

void ModuleBase::doNeedUpdateGui(const TGUIIntfInfo& idata) {
    // A module without a handler, or one that is not active, publishes nothing.
    if (!onUpdateStateEvent_ || !active_.load()) return;
    onUpdateStateEvent_(this, idata);
}

// The copy is taken under the lock and handed on after unlocking, so the handler never runs while
// guiIntfInfoLock is held. Any msgType other than kRealtime stores the text as the cyclic text.
void ModuleBase::publishText(const QString& text, int32_t msgType) {
    TGUIIntfInfo copy;
    {
        // The record keeps the text too, so that the other kind of update carries it on.
        std::lock_guard lk(guiIntfInfoLock);
        if (msgType == guimsg::kRealtime)
            guiIntfInfo.realtimeText = text;
        else
            guiIntfInfo.cyclicText = text;
        copy = guiIntfInfo;
    }
    // The slot and the message type are stamped on the copy only, never on the stored record.
    copy.msgPoolIndex = msgPoolindex_.load();
    copy.msgType = msgType;
    doNeedUpdateGui(copy);
}

void ModuleBase::publishRealtimeText(const QString& text) {
    publishText(text, guimsg::kRealtime);
}

void ModuleBase::publishCyclicText(const QString& text) {
    publishText(text, guimsg::kCyclic);
}

TGUIIntfInfo ModuleBase::guiIntfInfoCopy() const {
    std::lock_guard lk(guiIntfInfoLock);
    return guiIntfInfo;
}

void ModuleBase::setGuiIntfInfo(const TGUIIntfInfo& info) {
    std::lock_guard lk(guiIntfInfoLock);
    guiIntfInfo = info;
}

void ModuleBase::setGuiItemIndex(int32_t index) {
    std::lock_guard lk(guiIntfInfoLock);
    guiIntfInfo.guiItemIndex = index;
}

// Fields of info not set here keep the caller's values. The texts come from the virtual cyclicText
// and realtimeText, not from the stored record, and cfgmsg repeats the module name.
void ModuleBase::fillGuiInfo(TGUIIntfInfo& info) {
    const TGUIIntfInfo own = guiIntfInfoCopy();
    info.mainid = int32_t(commNodeDataInfo.mainId);
    info.modulename = getModuleName();
    info.cfgmsg = info.modulename;
    info.moduleObject = this;
    info.imgIndex = own.imgIndex;
    info.msgPoolIndex = msgPoolindex_.load();
    info.guiItemIndex = own.guiItemIndex;
    info.cyclicText = cyclicText();
    info.realtimeText = realtimeText();
}

// An empty text answers false without calling applyConfig. The row's ids are written into the
// lines with SetListValue before applyConfig runs, so they take the place of the text's own MAINID
// and PARENTID.
bool ModuleBase::initFromRow(const TModuleHandleInfo& row) {
    QStringList lines = ModuleCfgLines(row.moduleparams);
    if (lines.isEmpty()) return false;
    SetListValue(lines, QStringLiteral("MAINID"), QString::number(row.mainid));
    SetListValue(lines, QStringLiteral("PARENTID"), QString::number(row.parentid));
    return applyConfig(lines);
}

bool ModuleBase::openConsole() {
    // Answers true whatever RunProgram does.
    RunProgram(platform::ProgramDir() + QStringLiteral("/parlin/parlino"), 1, QString());
    return true;
}

DialogResult ModuleBase::doConfigDialog(QStringList& cfg) {
    ModuleForms* forms = GetModuleForms();
    // With no registered forms the dialog counts as Cancelled.
    if (forms == nullptr) return DialogResult::Cancelled;
    return forms->editConfiguration(*this, cfg) ? DialogResult::Accepted : DialogResult::Cancelled;
}

bool ModuleBase::doManagementForm(ModuleRegistryBase* dist, QStringList& cfg) {
    ModuleForms* forms = GetModuleForms();
    return forms != nullptr && forms->showManagementForm(*this, dist, cfg);
}

void ModuleBase::onCyclicTick() {
    // Publishes only when the module is active and shown in a list row. takeGuiSlot sets the row
    // to -1, so nothing is published until the GUI thread stores a row with setGuiItemIndex.
    if (!active() || guiIntfInfoCopy().guiItemIndex < 0) return;
    publishCyclicText(cyclicText());
}

namespace {
// One bound shared by all modules, 5000 ms unless set.
std::atomic<int> gStopBoundMs{5000};
}  // namespace

void ModuleBase::setStopBoundMs(int ms) {
    // Zero or a negative value falls back to 5000.
    gStopBoundMs.store(ms > 0 ? ms : 5000);
}

int ModuleBase::stopBoundMs() {
    return gStopBoundMs.load();
}

std::chrono::steady_clock::time_point ModuleBase::stopDeadline() {
    // Counted from now, so take it only when the finishing step starts.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(gStopBoundMs.load());
}

// setActive(true) comes before startRuntime so that threads started by the module find it active
// and their publishes get through. Only std::exception is caught; on one, abortStart runs and
// markStartFailed leaves the module inactive with the metrics state Failed.
bool ModuleBase::start() {
    if (!configInited()) return false;
    bool ok = false;
    try {
        setActive(true);
        startRuntime();
        // The state text is cleared only once startRuntime has returned normally.
        stateText_.clear();
        TGUIIntfInfo info = guiIntfInfoCopy();
        fillGuiInfo(info);
        setGuiIntfInfo(info);
        ok = true;
    } catch (const std::exception& e) {
        stateText_ = QString::fromUtf8(e.what());
        abortStart();
        markStartFailed();
    }
    // Runs after both outcomes, so a failed start still holds a slot until stop() or the
    // destructor frees it.
    takeGuiSlot(commNodeDataInfo.mainId);
    if (!timer_->isActive()) timer_->start();
    return ok;
}

// The timer stops first so no cyclic tick publishes while the runtime is released; the module is
// marked inactive last.
bool ModuleBase::beginStop() {
    timer_->stop();
    releaseGuiSlot();
    releaseRuntime();
    setActive(false);
    return true;
}

bool ModuleBase::stop() {
    if (!beginStop()) return false;
    // The finishing step runs on this thread with a fresh deadline, and its leftovers are logged;
    // the answer is true either way.
    reportStopLeftovers(finishStop(stopDeadline()));
    return true;
}

QString ModuleBase::stopLeftText(const QString& what, int count) {
    QString text = count > 0
                       ? FormatText(GetLangMsg(QStringLiteral("fmt_stopleftconn")), {what, count})
                       : FormatText(GetLangMsg(QStringLiteral("msg_stopleftthread")), {});
    // Fallback for when the language file gives no text: what "srv" with count 3 gives "srv: 3",
    // and count 0 gives what itself.
    if (text.isEmpty()) text = count > 0 ? QStringLiteral("%1: %2").arg(what).arg(count) : what;
    return text;
}

QString ModuleBase::reportStopLeftovers(const QString& left) {
    if (left.isEmpty()) return {};
    QString line =
        FormatText(GetLangMsg(QStringLiteral("fmt_stopleftover")),
                   {qlonglong(commNodeDataInfo.mainId), getModuleName(), stopBoundMs(), left});
    // Fallback without a language text: mainId 12 with left "srv: 3" gives "12: srv: 3".
    if (line.isEmpty()) line = QStringLiteral("%1: %2").arg(commNodeDataInfo.mainId).arg(left);
    qWarning("%s", qPrintable(line));
    return line;
}

void ModuleBase::takeGuiSlot(int64_t mainid) {
    int slot = -1;
    // If AllocGUISlot fails, msgPoolindex_ keeps its value, yet slotTaken_ below is still set.
    if (AllocGUISlot(mainid, slot)) setMsgPoolindex(slot);
    {
        // The records the module publishes name it, so the window can tell whose they are.
        std::lock_guard lk(guiIntfInfoLock);
        guiIntfInfo.mainid = int32_t(mainid);
        guiIntfInfo.guiItemIndex = -1;
    }
    slotTaken_ = true;
    slotMainId_ = mainid;
}

void ModuleBase::releaseGuiSlot() {
    // Clearing slotTaken_ means a second call frees nothing, and an index of -1 stamps later
    // records with no slot.
    if (slotTaken_) FreeGUISlot(slotMainId_);
    setMsgPoolindex(-1);
    slotTaken_ = false;
}

bool ModuleBase::connectForDataService(CacheDbService* svc, platform::DbConnection& conn) {
    // Copies the service connection's settings and connects on the calling thread; only a
    // std::exception's text is kept.
    if (svc == nullptr || !svc->sqlConnection()) return false;
    conn.setSettings(svc->sqlConnection()->settings());
    try {
        conn.connect();
    } catch (const std::exception& e) {
        stateText_ = QString::fromStdString(e.what());
        return false;
    }
    return true;
}

void ModuleBase::setActive(bool a) {
    active_.store(a);
    // The metrics state follows the flag; markStartFailed sets Failed instead.
    metrics_->setState(a ? metrics::ModuleState::Running : metrics::ModuleState::Stopped);
}

void ModuleBase::markStartFailed() {
    active_.store(false);
    metrics_->setState(metrics::ModuleState::Failed);
}

void ModuleBase::storeAppliedCfg(const QStringList& lines, int64_t mainid, int64_t parentid,
                                 int imgindex) {
    // A mainid above 0 makes configInited() true. Only the guiIntfInfo write is locked, because
    // module threads copy that record.
    metrics_->setLabels({mainid, ModuleTypeKey(moduletype()), getModuleName()});
    commNodeDataInfo.mainId = mainid;
    commNodeDataInfo.parentid = parentid;
    moduleCfglist = lines;
    std::lock_guard g(guiIntfInfoLock);
    guiIntfInfo.imgIndex = imgindex;
}

DialogResult ModuleBase::editConfigInDialog(QStringList& cfg, bool fromStored) {
    // The dialog works on a copy, so Cancel leaves both cfg and the stored lines unchanged. On
    // Accept the result of applyConfig is not checked, and Accepted is answered.
    QStringList copy = fromStored && !moduleCfglist.isEmpty() ? moduleCfglist : cfg;
    if (doConfigDialog(copy) != DialogResult::Accepted) return DialogResult::Cancelled;
    cfg = copy;
    applyConfig(cfg);
    return DialogResult::Accepted;
}

bool ModuleBase::deleteOwnRows(platform::DbConnection& conn, const QString& sql, int64_t parentid) {
    try {
        // Takes a fresh handle for the calling thread before the query; sql must bind :parentid.
        conn.releaseThisThread();
        conn.connect();
        platform::DbQuery q(&conn);
        q.setSql(sql);
        q.setParam(QStringLiteral("parentid"), qint64(parentid));
        q.exec();
    } catch (const std::exception& e) {
        stateText_ = QString::fromUtf8(e.what());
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

// Answers the previous creator, empty when there was none. Registering an empty creator removes
// the entry: RegisterModuleType(MtDidav, {}) makes HaveModuleType(MtDidav) false.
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

// The creator is copied under the lock and called after unlocking, so a creator may itself
// register types without deadlock.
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
