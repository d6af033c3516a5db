/*
 * Shows modules as a flat, multi-column list. TModuleListModel owns the rows: caption, image, two
 * text columns, a sort key and optionally a ModuleRowData binding. ModuleListViewBase inserts rows
 * in sort order and supplies no-op defaults. ModuleListView binds rows to modules through
 * moduleDist_ and records changes through cacheDbService_. It fills the list between
 * lvSyncGuiAndObj stop and start calls, and writes each row number back as the module's GUI item
 * index. Slot notices for the realtime and cyclic texts are collected per slot and applied
 * together on a 100 ms single-shot timer.
 */
#include "ui/list/modulelistview.h"

#include <algorithm>
#include <exception>

#include <QApplication>
#include <QBrush>
#include <QHeaderView>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "data/modulequeries.h"
#include "modules/guinotices.h"
#include "modules/moduleregistry.h"
#include "ui/list/moduletypedialog.h"
#include "ui/list/moduleimages.h"
#include "ui/query/modulequerydialog.h"

namespace {
// Long enough to gather the notices of many modules, short enough to look immediate.
constexpr int kCoalesceMs = 100;

const QString kDot = QStringLiteral(".");
}  // namespace

// ---------------------------------------------------------------- model

int TModuleListModel::rowCount(const QModelIndex& parent) const {
    // A flat list, so a valid parent has no child rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TModuleListModel::columnCount(const QModelIndex& parent) const {
    // At least one column, so rows still show before any headers are set.
    return parent.isValid() ? 0 : qMax(1, int(headers_.size()));
}

QVariant TModuleListModel::data(const QModelIndex& index, int role) const {
    // Only the row is checked here. Columns are checked for each role below.
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const TLVRow& r = rows_[size_t(index.row())];
    const int col = index.column();
    switch (role) {
        case Qt::DisplayRole:
            if (col == 0) return r.caption;
            // Column c shows subItems[c-1]. For example, column 2 shows subItems[1], and a column
            // past the list shows nothing.
            if (col <= r.subItems.size()) return r.subItems.at(col - 1);
            return {};
        case Qt::DecorationRole:
            // Only the first column has an icon. ModuleImage gives an empty icon for an unknown
            // index.
            return col == 0 ? QVariant(ModuleImage(r.image)) : QVariant();
        case Qt::BackgroundRole:
        case Qt::ForegroundRole: {
            // Colours come from the module's extended work state through flagsOf_. Unbound rows,
            // or a missing callback or state, keep the default colours.
            if (!r.data || !flagsOf_) return {};
            TMEWSFlags flags = 0;
            if (!flagsOf_(r.data->moduleHandleInfo().mainid, flags)) return {};
            // Alarmed is tested first, so a module both alarmed and warned shows red on black.
            if (flags & MewsBit(MewsAlarmed))
                return role == Qt::BackgroundRole ? QBrush(Qt::red) : QBrush(Qt::black);
            if (flags & MewsBit(MewsWarning))
                return role == Qt::BackgroundRole ? QBrush(Qt::blue) : QBrush(Qt::white);
            return {};
        }
        default:
            return {};
    }
}

QVariant TModuleListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section < headers_.size() ? QVariant(headers_.at(section)) : QVariant();
}

void TModuleListModel::setHeaders(const QStringList& h) {
    // A full reset, since the number of columns may change.
    beginResetModel();
    headers_ = h;
    endResetModel();
}

int TModuleListModel::insertRowAt(int pos, TLVRow&& r) {
    // Out-of-range positions are clamped, so with 3 rows pos 9 appends at 3 and pos -2 prepends at
    // 0. The position actually used is returned.
    pos = std::clamp(pos, 0, int(rows_.size()));
    beginInsertRows(QModelIndex(), pos, pos);
    rows_.insert(rows_.begin() + pos, std::move(r));
    endInsertRows();
    return pos;
}

void TModuleListModel::removeRowAt(int i) {
    if (i < 0 || i >= int(rows_.size())) return;
    beginRemoveRows(QModelIndex(), i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
}

void TModuleListModel::clearRows() {
    // An empty list is left alone, to spare the views a reset.
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void TModuleListModel::rowChanged(int i) {
    // One signal covers every column of the row.
    emit dataChanged(index(i, 0), index(i, columnCount() - 1));
}

// ---------------------------------------------------------------- base list

ModuleListViewBase::ModuleListViewBase(QWidget* parent) : QTreeView(parent) {
    model_ = new TModuleListModel(this);
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(32, 32));
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    // The callback reads moduleDist_ at each call, so a dispatcher set after construction is used,
    // and a null one gives no colours.
    model_->setFlagsOf([this](int64_t mainid, TMEWSFlags& flags) {
        return moduleDist_ != nullptr && moduleDist_->getModuleExtWorkState(flags, mainid);
    });
}

ModuleListViewBase::~ModuleListViewBase() = default;

int ModuleListViewBase::rowCount() const {
    return model_->rowCount();
}

void ModuleListViewBase::setColumns(const QStringList& captions, const QList<int>& widths) {
    model_->setHeaders(captions);
    // Widths beyond the number of captions are ignored.
    for (int i = 0; i < widths.size() && i < captions.size(); ++i) setColumnWidth(i, widths.at(i));
}

ModuleRowData* ModuleListViewBase::rowData(int row) const {
    if (row < 0 || row >= model_->rowCount()) return nullptr;
    // An out-of-range or unbound row yields nullptr.
    return model_->row(row).data.get();
}

QList<int> ModuleListViewBase::selectedRows() const {
    QList<int> out;
    for (const QModelIndex& i : selectionModel()->selectedRows()) out << i.row();
    // The selection model returns rows in selection order; sorting makes callers walk them top to
    // bottom.
    std::sort(out.begin(), out.end());
    return out;
}

// Base defaults: binding and the updates report success without doing anything, while unbinding,
// sync and fill report false. ModuleListView overrides them.
bool ModuleListViewBase::bindItemToModuleObj(int, const TModuleHandleInfo&) {
    return true;
}
bool ModuleListViewBase::unbindItemFromModuleObj(int, const TModuleHandleInfo&) {
    return false;
}
bool ModuleListViewBase::lvSyncGuiAndObj(TSynGUIAndObj) {
    return false;
}
bool ModuleListViewBase::updateLvItemByMod(int) {
    return true;
}
bool ModuleListViewBase::updateAllModGuiItemIndex() {
    return true;
}
bool ModuleListViewBase::fillListViewByMainidlist(const QStringList&) {
    return false;
}

void ModuleListViewBase::fillSortKey(TLVRow& r, int64_t mainid) const {
    // A module without an object (a type this program does not build) has no sort value.
    ModuleBinding* b = nullptr;
    // The key is unknown when there is no dispatcher, the mainid is not positive, the module is
    // not found or it has no object.
    r.sortKnown = moduleDist_ != nullptr && mainid > 0 && moduleDist_->findModule(b, mainid) &&
                  b->module() != nullptr;
    r.sortKey = r.sortKnown ? b->guiBindSortId() : 0;
}

int ModuleListViewBase::sortedPosition(const TLVRow& r) const {
    // A row moves before another only when both modules are registered and the other's
    // sort value is greater; equal values keep the order rows were added in.
    int pos = model_->rowCount();
    // Walks back from the end. With keys 1, 5, 7 and a new key 3, it steps past 7 and 5 and stops
    // after 1, at position 1. An unknown key on either side stops the walk.
    while (pos > 0) {
        const TLVRow& prev = model_->row(pos - 1);
        if (!(r.sortKnown && prev.sortKnown && prev.sortKey > r.sortKey)) break;
        --pos;
    }
    return pos;
}

int ModuleListViewBase::addRow(const QString& caption, int image, int64_t mainid) {
    TLVRow r;
    r.caption = caption;
    r.image = image;
    // Two dots hold the realtime and cyclic columns until real text arrives.
    r.subItems = QStringList{kDot, kDot};
    fillSortKey(r, mainid);
    const int pos = sortedPosition(r);
    return model_->insertRowAt(pos, std::move(r));
}

bool ModuleListViewBase::doAddLvItem(const TModuleHandleInfo& info) {
    // Only in modtable mode does the row get the module's name and image and get bound; otherwise
    // it is an empty, unbound row.
    const int row = addRow(dblvMode_ == DblvmModtable ? info.modname : QString(),
                           dblvMode_ == DblvmModtable ? info.imgindex : -1, info.mainid);
    try {
        if (dblvMode_ == DblvmModtable) {
            bindItemToModuleObj(row, info);
            updateLvItemByMod(row);
        }
        return true;
    } catch (const std::exception&) {
        // A failed bind or update removes the row again, so no half-bound row stays.
        model_->removeRowAt(row);
        return false;
    }
}

// ---------------------------------------------------------------- module list

ModuleListView::ModuleListView(QWidget* parent) : ModuleListViewBase(parent) {
    setObjectName(QStringLiteral("ModuleList"));
    gquerymodulew_ = new ModuleQueryDialog(this);
    // One mask byte per GUI slot. pendingSlots_ keeps the order in which slots first arrived.
    pendingMask_.assign(kGuiSlotCount, 0);
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kCoalesceMs);
    connect(&flushTimer_, &QTimer::timeout, this, &ModuleListView::flushPendingUpdates);
}

ModuleListView::~ModuleListView() = default;

bool ModuleListView::bindItemToModuleObj(int row, const TModuleHandleInfo& info) {
    // An invalid row or a non-positive mainid leaves the row unbound, yet still counts as success.
    if (row < 0 || row >= rowCount() || info.mainid <= 0) return true;
    auto bound = std::make_unique<ModuleRowData>();
    bound->setModuleHandleInfo(info);
    // The row owns its binding and replaces any earlier one.
    model_->row(row).data = std::move(bound);
    return true;
}

bool ModuleListView::unbindItemFromModuleObj(int row, const TModuleHandleInfo& info) {
    // The row number is passed as an opaque pointer value.
    return moduleDist_ != nullptr &&
           moduleDist_->unBindGuiItemModuleObj(reinterpret_cast<void*>(qintptr(row)), info);
}

bool ModuleListView::lvSyncGuiAndObj(TSynGUIAndObj mode) {
    return moduleDist_ != nullptr && moduleDist_->synAllGuiAndObj(mode);
}

void ModuleListView::cpyGuiInfoToLvItem(const TGUIIntfInfo& rec, int row) {
    if (row < 0 || row >= rowCount()) return;
    TLVRow& r = model_->row(row);
    while (r.subItems.size() < 2) r.subItems << kDot;
    bool changed = false;
    // The image is taken only along with a changed caption.
    if (r.caption != rec.cfgmsg) {
        r.caption = rec.cfgmsg;
        r.image = rec.imgIndex;
        changed = true;
    }
    if (r.subItems[1] != rec.cyclicText) {
        r.subItems[1] = rec.cyclicText;
        changed = true;
    }
    if (r.subItems[0] != rec.realtimeText) {
        r.subItems[0] = rec.realtimeText;
        changed = true;
    }
    // One change signal for all three fields, and none when nothing differed.
    if (changed) model_->rowChanged(row);
}

bool ModuleListView::updateLvItemByMod(int row) {
    ModuleRowData* d = rowData(row);
    if (d == nullptr || d->moduleHandleInfo().mainid <= 0 || moduleDist_ == nullptr) return true;
    const int64_t mainid = d->moduleHandleInfo().mainid;
    TGUIIntfInfo rec;
    // When GUI info is found, the row number is stored as the module's guiItemIndex.
    // flushPendingUpdates uses that value to find the row for slot notices.
    if (moduleDist_->getModuleGuiInfoByMainid(mainid, rec)) {
        rec.byNode = d->moduleHandleInfo().byNode;
        cpyGuiInfoToLvItem(rec, row);
        rec.guiItemIndex = row;
        moduleDist_->setModuleGuiItemindexByMainid(mainid, rec);
    } else {
        // Not running (a type this program does not build, or a failed build): the row
        // keeps the module's name and says why it never changes.
        TLVRow& r = model_->row(row);
        const QString why = GetLangMsg(QStringLiteral("msg_cantfindmodule"));
        // Resetting only when the text differs avoids repeated change signals.
        if (r.subItems.value(0) != why) {
            r.subItems = QStringList{why, kDot};
            model_->rowChanged(row);
        }
    }
    int index = -1;
    // Stays -1 when the module is not indexed; manTelnet then does nothing.
    moduleDist_->indexModule(mainid, index);
    d->setModuleIndex(index);
    return true;
}

bool ModuleListView::updateAllModGuiItemIndex() {
    // Row numbers shift after inserts and removals, so every row's stored GUI index is rewritten.
    for (int i = 0; i < rowCount(); ++i) updateLvItemByMod(i);
    return true;
}

void ModuleListView::freeAllLvNodeAndData() {
    for (int i = 0; i < rowCount(); ++i) {
        TLVRow& r = model_->row(i);
        if (!r.data) continue;
        // Each binding is released with a null item before its data is dropped, then the rows go
        // in a single reset.
        if (moduleDist_ != nullptr)
            moduleDist_->unBindGuiItemModuleObj(nullptr, r.data->moduleHandleInfo());
        r.data.reset();
    }
    model_->clearRows();
}

bool ModuleListView::fillListViewFromUnitByFts(const QString& path, const QString& nodeCaption,
                                               QStringList& out) {
    if (cacheDbService_ == nullptr || cacheDbService_->sqlConnection() == nullptr) return false;
    out.clear();
    // The old rows are cleared before the query, so a query that throws leaves an empty list.
    freeAllLvNodeAndData();
    std::vector<TModuleHandleInfo> modules =
        SelectModulesUnderPath(*cacheDbService_->sqlConnection(), path);
    // Rows are added between stop and start; updateAllModGuiItemIndex runs after start.
    lvSyncGuiAndObj(SyGostop);
    for (TModuleHandleInfo& info : modules) {
        info.byNode = nodeCaption;
        doAddLvItem(info);
        // out returns the mainids of the modules shown, in query order.
        out << QString::number(info.mainid);
    }
    lvSyncGuiAndObj(SyGostart);
    updateAllModGuiItemIndex();
    return true;
}

bool ModuleListView::fillListViewByMainidlist(const QStringList& mainids) {
    // An empty list returns false before anything is cleared.
    if (cacheDbService_ == nullptr || mainids.isEmpty() || moduleDist_ == nullptr) return false;
    freeAllLvNodeAndData();
    lvSyncGuiAndObj(SyGostop);
    for (const QString& text : mainids) {
        bool ok = false;
        const int64_t id = text.trimmed().toLongLong(&ok);
        ModuleBinding* b = nullptr;
        // Entries that do not parse or name no known module are skipped without notice.
        if (ok && moduleDist_->findModule(b, id)) doAddLvItem(b->moduleHandleInfo);
    }
    lvSyncGuiAndObj(SyGostart);
    updateAllModGuiItemIndex();
    return true;
}

ModuleRowData* ModuleListView::selectedData(int* rowOut) const {
    const QModelIndex cur = currentIndex();
    int row = -1;
    // The current row is preferred if it is selected; otherwise the lowest selected row is used.
    // With no selection the row is -1 and the result nullptr.
    if (cur.isValid() && selectionModel()->isRowSelected(cur.row(), QModelIndex()))
        row = cur.row();
    else if (const QList<int> sel = selectedRows(); !sel.isEmpty())
        row = sel.first();
    if (rowOut != nullptr) *rowOut = row;
    return rowData(row);
}

void ModuleListView::addModNode(int64_t nodeMainId, const QString& nodeCaption) {
    if (moduleDist_ == nullptr || cacheDbService_ == nullptr) return;
    const TCommNodeDataInfo node = cacheDbService_->commGetUnitTreeNodeInfo(nodeMainId);
    // A node with no name is taken as not found, and nothing is added.
    if (node.nodeName.isEmpty()) return;

    ModuleTypeDialog picker(window());
    picker.buildintf(cacheDbService_, MnmNew);
    if (picker.exec() != QDialog::Accepted) return;
    TLVNodeDataClass type;
    if (!picker.getSelMod(type)) return;
    TModuleHandleInfo info = type.moduleInfo;
    info.parentid = nodeMainId;
    info.fulltextsearch = node.fulltextsearch;
    int64_t id = 0;
    // The new module's id is taken from the cache database before appendModule sees it.
    cacheDbService_->getTableId(id, GtimModid);
    info.mainid = id;
    info.byNode = nodeCaption;

    // On refusal the reason is in info.workstate, and no row or record is made.
    if (!moduleDist_->appendModule(info, this, true)) {
        ShowInfoMsg(info.workstate);
        return;
    }
    // The row is added only after the module exists. The database record is written after the row
    // is bound.
    const int row = addRow(info.modname, type.moduleInfo.imgindex, info.mainid);
    lvSyncGuiAndObj(SyGostop);
    bindItemToModuleObj(row, info);
    updateLvItemByMod(row);
    lvSyncGuiAndObj(SyGostart);
    // A default TModuleHandleInfo serves as the old value of a new module.
    cacheDbService_->processModuledata(info, TModuleHandleInfo(), DpmNew);
    updateAllModGuiItemIndex();
}

void ModuleListView::editModNode() {
    int row = -1;
    ModuleRowData* d = selectedData(&row);
    if (d == nullptr || moduleDist_ == nullptr) return;
    const TModuleHandleInfo old = d->moduleHandleInfo();
    TModuleHandleInfo info = old;
    if (!moduleDist_->editModule(info, this)) return;
    // byNode is kept from the old value, whatever editModule returned.
    info.byNode = old.byNode;
    d->setModuleHandleInfo(info);
    if (cacheDbService_ != nullptr) cacheDbService_->processModuledata(info, old, DpmEdit);
    // The module index is reset and recomputed by updateLvItemByMod.
    d->setModuleIndex(-1);
    updateLvItemByMod(row);
    updateAllModGuiItemIndex();
}

void ModuleListView::execModeExtFunc() {
    int row = -1;
    ModuleRowData* d = selectedData(&row);
    if (d == nullptr || moduleDist_ == nullptr) return;
    const TModuleHandleInfo old = d->moduleHandleInfo();
    TModuleHandleInfo info = old;
    if (!moduleDist_->execModeExtfunc(info, this)) return;
    info.byNode = old.byNode;
    d->setModuleHandleInfo(info);
    if (cacheDbService_ != nullptr) cacheDbService_->processModuledata(info, old, DpmEdit);
    // Unlike editModNode, only this row is refreshed.
    d->setModuleIndex(-1);
    updateLvItemByMod(row);
}

void ModuleListView::delModNode() {
    if (moduleDist_ == nullptr) return;
    QList<int64_t> deleted;
    bool refused = false;
    // Rows are taken top to bottom. The first refusal stops the loop, and modules already deleted
    // stay deleted.
    for (int row : selectedRows()) {
        ModuleRowData* d = rowData(row);
        if (d == nullptr) continue;
        TModuleHandleInfo info = d->moduleHandleInfo();
        if (!moduleDist_->deleteModule(info, this)) {
            ShowInfoMsg(info.workstate);
            refused = true;
            break;
        }
        deleted << info.mainid;
        if (cacheDbService_ != nullptr) cacheDbService_->processModuledata(info, info, DpmDelete);
        // Lets pending events run between deletions.
        QCoreApplication::processEvents();
    }
    // The rows of modules that are gone go at once, also when a later one refused: they
    // would never change again.
    Q_UNUSED(refused);
    // Removing from the bottom keeps the numbers of the rows still to check valid.
    for (int row = rowCount() - 1; row >= 0; --row) {
        ModuleRowData* d = rowData(row);
        if (d != nullptr && deleted.contains(d->moduleHandleInfo().mainid))
            model_->removeRowAt(row);
    }
    updateAllModGuiItemIndex();
}

void ModuleListView::queryModeData() {
    ModuleRowData* d = selectedData();
    if (d == nullptr || moduleDist_ == nullptr) return;
    TModuleHandleInfo info = d->moduleHandleInfo();
    moduleDist_->queryModuleData(info, this);
}

void ModuleListView::execModeExtCtrl() {
    ModuleRowData* d = selectedData();
    if (d == nullptr || moduleDist_ == nullptr) return;
    TModuleHandleInfo info = d->moduleHandleInfo();
    moduleDist_->execModeExtctrl(info, this);
}

void ModuleListView::manTelnet() {
    ModuleRowData* d = selectedData();
    // Needs the module index set by updateLvItemByMod; -1 means no module.
    if (d == nullptr || moduleDist_ == nullptr || d->moduleIndex() < 0) return;
    ModuleBinding* b = moduleDist_->moduleAt(d->moduleIndex());
    if (b == nullptr || b->module() == nullptr) return;
    b->module()->openConsole();
}

bool ModuleListView::queryModule(const QString& guid) {
    // The dialog is set up only once, so guid matters only on the first query.
    if (!gquerymodulew_->inited()) gquerymodulew_->intself(cacheDbService_, moduleDist_, guid);
    gquerymodulew_->exec();
    // The callback runs after the dialog closes, with its mode and result list.
    if (onAfterQuery) {
        QStringList result;
        gquerymodulew_->getResList(result);
        onAfterQuery(this, gquerymodulew_->mode(), result);
    }
    return true;
}

void ModuleListView::noticeArrived(const SlotTextNotice& notice) {
    const int slot = notice.slot();
    // Out-of-range slots are dropped.
    if (slot < 0 || slot >= kGuiSlotCount) return;
    uint8_t& mask = pendingMask_[size_t(slot)];
    // A slot is listed only on its first notice, so a realtime and then a cyclic notice for slot 4
    // give one entry with mask 3.
    if (mask == 0) pendingSlots_.push_back(slot);
    mask |= notice.kind() == GuiNotice::RealtimeText ? 1 : 2;
    // The timer is not restarted, so a steady stream is flushed at least every 100 ms.
    if (!flushTimer_.isActive()) flushTimer_.start();
}

void ModuleListView::flushPendingUpdates() {
    // Stops the timer in case of a direct call.
    flushTimer_.stop();
    std::vector<int> named;
    // Swapping hands over the batch, so notices that arrive during the flush start a new one.
    named.swap(pendingSlots_);
    for (int slot : named) {
        const uint8_t mask = pendingMask_[size_t(slot)];
        // The mask is cleared before reading, so a later notice for this slot is queued again.
        pendingMask_[size_t(slot)] = 0;
        try {
            TGUIIntfInfo rec;
            if (!ReadGUISlot(slot, rec)) continue;
            const int row = rec.guiItemIndex;
            ModuleRowData* d = rowData(row);
            // A record written before the list was refilled may name a row that now
            // shows another module.
            if (d == nullptr || (rec.mainid != 0 && d->moduleHandleInfo().mainid != rec.mainid))
                continue;
            TLVRow& r = model_->row(row);
            while (r.subItems.size() < 2) r.subItems << kDot;
            bool changed = false;
            // Only the columns a notice named are updated.
            if ((mask & 1) && r.subItems[0] != rec.realtimeText) {
                r.subItems[0] = rec.realtimeText;
                changed = true;
            }
            if ((mask & 2) && r.subItems[1] != rec.cyclicText) {
                r.subItems[1] = rec.cyclicText;
                changed = true;
            }
            if (changed) model_->rowChanged(row);
        } catch (...) {
            // One bad row must not stop the others.
        }
    }
}

bool ModuleListView::event(QEvent* e) {
    if (e->type() == GuiNoticeEvent::eventType()) {
        if (const SlotTextNotice* n = SlotTextNotice::from(e)) noticeArrived(*n);
        // A notice event is consumed even when it is not a SlotTextNotice.
        return true;
    }
    return ModuleListViewBase::event(e);
}
