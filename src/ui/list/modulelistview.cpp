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
#include "modules/global_msgdef.h"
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
    return parent.isValid() ? 0 : int(rows_.size());
}

int TModuleListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : qMax(1, int(headers_.size()));
}

QVariant TModuleListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const TLVRow& r = rows_[size_t(index.row())];
    const int col = index.column();
    switch (role) {
        case Qt::DisplayRole:
            if (col == 0) return r.caption;
            if (col <= r.subItems.size()) return r.subItems.at(col - 1);
            return {};
        case Qt::DecorationRole:
            return col == 0 ? QVariant(ModuleImage(r.image)) : QVariant();
        case Qt::BackgroundRole:
        case Qt::ForegroundRole: {
            if (!r.data || !flagsOf_) return {};
            TMEWSFlags flags = 0;
            if (!flagsOf_(r.data->ModuleHandleInfo().mainid, flags)) return {};
            if (flags & mewsBit(mews_alarmed))
                return role == Qt::BackgroundRole ? QBrush(Qt::red) : QBrush(Qt::black);
            if (flags & mewsBit(mews_warning))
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
    beginResetModel();
    headers_ = h;
    endResetModel();
}

int TModuleListModel::insertRowAt(int pos, TLVRow&& r) {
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
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void TModuleListModel::rowChanged(int i) {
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
    model_->setFlagsOf([this](int64_t mainid, TMEWSFlags& flags) {
        return FModuleDist != nullptr && FModuleDist->GetModuleExtWorkState(flags, mainid);
    });
}

ModuleListViewBase::~ModuleListViewBase() = default;

int ModuleListViewBase::RowCount() const {
    return model_->rowCount();
}

void ModuleListViewBase::SetColumns(const QStringList& captions, const QList<int>& widths) {
    model_->setHeaders(captions);
    for (int i = 0; i < widths.size() && i < captions.size(); ++i) setColumnWidth(i, widths.at(i));
}

ModuleRowData* ModuleListViewBase::RowData(int row) const {
    if (row < 0 || row >= model_->rowCount()) return nullptr;
    return model_->row(row).data.get();
}

QList<int> ModuleListViewBase::SelectedRows() const {
    QList<int> out;
    for (const QModelIndex& i : selectionModel()->selectedRows()) out << i.row();
    std::sort(out.begin(), out.end());
    return out;
}

bool ModuleListViewBase::BindItemToModuleObj(int, const TModuleHandleInfo&) {
    return true;
}
bool ModuleListViewBase::UnbindItemFromModuleObj(int, const TModuleHandleInfo&) {
    return false;
}
bool ModuleListViewBase::LVSynGUIandObj(TSynGUIAndObj) {
    return false;
}
bool ModuleListViewBase::UpdateLVItemByMod(int) {
    return true;
}
bool ModuleListViewBase::UpdateAllModGUIitemindex() {
    return true;
}
bool ModuleListViewBase::FillListViewByMainidlist(const QStringList&) {
    return false;
}

void ModuleListViewBase::fillSortKey(TLVRow& r, int64_t mainid) const {
    // A module without an object (a type this program does not build) has no sort value.
    ModuleBinding* b = nullptr;
    r.sortKnown = FModuleDist != nullptr && mainid > 0 && FModuleDist->FindModule(b, mainid) &&
                  b->Module() != nullptr;
    r.sortKey = r.sortKnown ? b->GUIBindSortID() : 0;
}

int ModuleListViewBase::sortedPosition(const TLVRow& r) const {
    // A row moves before another only when both modules are registered and the other's
    // sort value is greater; equal values keep the order rows were added in.
    int pos = model_->rowCount();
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
    r.subItems = QStringList{kDot, kDot};
    fillSortKey(r, mainid);
    const int pos = sortedPosition(r);
    return model_->insertRowAt(pos, std::move(r));
}

bool ModuleListViewBase::DoAddLVItem(const TModuleHandleInfo& info) {
    const int row = addRow(FDBLVMode == dblvm_modtable ? info.modname : QString(),
                           FDBLVMode == dblvm_modtable ? info.imgindex : -1, info.mainid);
    try {
        if (FDBLVMode == dblvm_modtable) {
            BindItemToModuleObj(row, info);
            UpdateLVItemByMod(row);
        }
        return true;
    } catch (const std::exception&) {
        model_->removeRowAt(row);
        return false;
    }
}

// ---------------------------------------------------------------- module list

ModuleListView::ModuleListView(QWidget* parent) : ModuleListViewBase(parent) {
    setObjectName(QStringLiteral("ModuleList"));
    Gquerymodulew = new ModuleQueryDialog(this);
    pendingMask_.assign(GUISlotCount, 0);
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kCoalesceMs);
    connect(&flushTimer_, &QTimer::timeout, this, &ModuleListView::FlushPendingUpdates);
}

ModuleListView::~ModuleListView() = default;

bool ModuleListView::BindItemToModuleObj(int row, const TModuleHandleInfo& info) {
    if (row < 0 || row >= RowCount() || info.mainid <= 0) return true;
    auto bound = std::make_unique<ModuleRowData>();
    bound->setModuleHandleInfo(info);
    model_->row(row).data = std::move(bound);
    return true;
}

bool ModuleListView::UnbindItemFromModuleObj(int row, const TModuleHandleInfo& info) {
    return FModuleDist != nullptr &&
           FModuleDist->UnBindGUIItemModuleObj(reinterpret_cast<void*>(qintptr(row)), info);
}

bool ModuleListView::LVSynGUIandObj(TSynGUIAndObj mode) {
    return FModuleDist != nullptr && FModuleDist->SynAllGUIAndObj(mode);
}

void ModuleListView::CpyGUIInfoToLVItem(const TGUIIntfInfo& rec, int row) {
    if (row < 0 || row >= RowCount()) return;
    TLVRow& r = model_->row(row);
    while (r.subItems.size() < 2) r.subItems << kDot;
    bool changed = false;
    if (r.caption != rec.cfgmsg) {
        r.caption = rec.cfgmsg;
        r.image = rec.ImgIndex;
        changed = true;
    }
    if (r.subItems[1] != rec.cymsg) {
        r.subItems[1] = rec.cymsg;
        changed = true;
    }
    if (r.subItems[0] != rec.rtmsg) {
        r.subItems[0] = rec.rtmsg;
        changed = true;
    }
    if (changed) model_->rowChanged(row);
}

bool ModuleListView::UpdateLVItemByMod(int row) {
    ModuleRowData* d = RowData(row);
    if (d == nullptr || d->ModuleHandleInfo().mainid <= 0 || FModuleDist == nullptr) return true;
    const int64_t mainid = d->ModuleHandleInfo().mainid;
    TGUIIntfInfo rec;
    if (FModuleDist->GetModuleGUIInfoByMainid(mainid, rec)) {
        rec.ByNode = d->ModuleHandleInfo().ByNode;
        CpyGUIInfoToLVItem(rec, row);
        rec.GUIItemIndex = row;
        FModuleDist->SetModuleGUIItemindexByMainid(mainid, rec);
    } else {
        // Not running (a type this program does not build, or a failed build): the row
        // keeps the module's name and says why it never changes.
        TLVRow& r = model_->row(row);
        const QString why = GetLangMsg(QStringLiteral("msg_cantfindmodule"));
        if (r.subItems.value(0) != why) {
            r.subItems = QStringList{why, kDot};
            model_->rowChanged(row);
        }
    }
    int index = -1;
    FModuleDist->IndexModule(mainid, index);
    d->setModuleIndex(index);
    return true;
}

bool ModuleListView::UpdateAllModGUIitemindex() {
    for (int i = 0; i < RowCount(); ++i) UpdateLVItemByMod(i);
    return true;
}

void ModuleListView::FreeAllLVNodeAndData() {
    for (int i = 0; i < RowCount(); ++i) {
        TLVRow& r = model_->row(i);
        if (!r.data) continue;
        if (FModuleDist != nullptr)
            FModuleDist->UnBindGUIItemModuleObj(nullptr, r.data->ModuleHandleInfo());
        r.data.reset();
    }
    model_->clearRows();
}

bool ModuleListView::FillListViewFromUnitByFTS(const QString& path, const QString& nodeCaption,
                                               QStringList& out) {
    if (FCacheDbService == nullptr || FCacheDbService->SqlConnection() == nullptr) return false;
    out.clear();
    FreeAllLVNodeAndData();
    std::vector<TModuleHandleInfo> modules =
        SelectModulesUnderPath(*FCacheDbService->SqlConnection(), path);
    LVSynGUIandObj(sy_gostop);
    for (TModuleHandleInfo& info : modules) {
        info.ByNode = nodeCaption;
        DoAddLVItem(info);
        out << QString::number(info.mainid);
    }
    LVSynGUIandObj(sy_gostart);
    UpdateAllModGUIitemindex();
    return true;
}

bool ModuleListView::FillListViewByMainidlist(const QStringList& mainids) {
    if (FCacheDbService == nullptr || mainids.isEmpty() || FModuleDist == nullptr) return false;
    FreeAllLVNodeAndData();
    LVSynGUIandObj(sy_gostop);
    for (const QString& text : mainids) {
        bool ok = false;
        const int64_t id = text.trimmed().toLongLong(&ok);
        ModuleBinding* b = nullptr;
        if (ok && FModuleDist->FindModule(b, id)) DoAddLVItem(b->GModuleHandleInfo);
    }
    LVSynGUIandObj(sy_gostart);
    UpdateAllModGUIitemindex();
    return true;
}

ModuleRowData* ModuleListView::selectedData(int* rowOut) const {
    const QModelIndex cur = currentIndex();
    int row = -1;
    if (cur.isValid() && selectionModel()->isRowSelected(cur.row(), QModelIndex()))
        row = cur.row();
    else if (const QList<int> sel = SelectedRows(); !sel.isEmpty())
        row = sel.first();
    if (rowOut != nullptr) *rowOut = row;
    return RowData(row);
}

void ModuleListView::AddModNode(int64_t nodeMainId, const QString& nodeCaption) {
    if (FModuleDist == nullptr || FCacheDbService == nullptr) return;
    const TCommNodeDataInfo node = FCacheDbService->Comm_GetUnitTreeNodeInfo(nodeMainId);
    if (node.NodeName.isEmpty()) return;

    ModuleTypeDialog picker(window());
    picker.Buildintf(FCacheDbService, mnm_new);
    if (picker.exec() != QDialog::Accepted) return;
    TLVNodeDataClass type;
    if (!picker.GetSelMod(type)) return;
    TModuleHandleInfo info = type.ModuleInfo;
    info.parentid = nodeMainId;
    info.fulltextsearch = node.FULLTEXTSEARCH;
    int64_t id = 0;
    FCacheDbService->GetTableID(id, gtim_modid);
    info.mainid = id;
    info.ByNode = nodeCaption;

    if (!FModuleDist->AppendModule(info, this, true)) {
        ShowInfoMsg(info.workstate);
        return;
    }
    const int row = addRow(info.modname, type.ModuleInfo.imgindex, info.mainid);
    LVSynGUIandObj(sy_gostop);
    BindItemToModuleObj(row, info);
    UpdateLVItemByMod(row);
    LVSynGUIandObj(sy_gostart);
    FCacheDbService->processModuledata(info, TModuleHandleInfo(), dpm_new);
    UpdateAllModGUIitemindex();
}

void ModuleListView::EditModNode() {
    int row = -1;
    ModuleRowData* d = selectedData(&row);
    if (d == nullptr || FModuleDist == nullptr) return;
    const TModuleHandleInfo old = d->ModuleHandleInfo();
    TModuleHandleInfo info = old;
    if (!FModuleDist->EditModule(info, this)) return;
    info.ByNode = old.ByNode;
    d->setModuleHandleInfo(info);
    if (FCacheDbService != nullptr) FCacheDbService->processModuledata(info, old, dpm_edit);
    d->setModuleIndex(-1);
    UpdateLVItemByMod(row);
    UpdateAllModGUIitemindex();
}

void ModuleListView::ExecModeExtFunc() {
    int row = -1;
    ModuleRowData* d = selectedData(&row);
    if (d == nullptr || FModuleDist == nullptr) return;
    const TModuleHandleInfo old = d->ModuleHandleInfo();
    TModuleHandleInfo info = old;
    if (!FModuleDist->ExecModeExtfunc(info, this)) return;
    info.ByNode = old.ByNode;
    d->setModuleHandleInfo(info);
    if (FCacheDbService != nullptr) FCacheDbService->processModuledata(info, old, dpm_edit);
    d->setModuleIndex(-1);
    UpdateLVItemByMod(row);
}

void ModuleListView::DelModNode() {
    if (FModuleDist == nullptr) return;
    QList<int64_t> deleted;
    bool refused = false;
    for (int row : SelectedRows()) {
        ModuleRowData* d = RowData(row);
        if (d == nullptr) continue;
        TModuleHandleInfo info = d->ModuleHandleInfo();
        if (!FModuleDist->DeleteModule(info, this)) {
            ShowInfoMsg(info.workstate);
            refused = true;
            break;
        }
        deleted << info.mainid;
        if (FCacheDbService != nullptr) FCacheDbService->processModuledata(info, info, dpm_delete);
        QCoreApplication::processEvents();
    }
    // The rows of modules that are gone go at once, also when a later one refused: they
    // would never change again.
    Q_UNUSED(refused);
    for (int row = RowCount() - 1; row >= 0; --row) {
        ModuleRowData* d = RowData(row);
        if (d != nullptr && deleted.contains(d->ModuleHandleInfo().mainid))
            model_->removeRowAt(row);
    }
    UpdateAllModGUIitemindex();
}

void ModuleListView::QueryModeData() {
    ModuleRowData* d = selectedData();
    if (d == nullptr || FModuleDist == nullptr) return;
    TModuleHandleInfo info = d->ModuleHandleInfo();
    FModuleDist->QueryModuleData(info, this);
}

void ModuleListView::ExecModeExtCtrl() {
    ModuleRowData* d = selectedData();
    if (d == nullptr || FModuleDist == nullptr) return;
    TModuleHandleInfo info = d->ModuleHandleInfo();
    FModuleDist->ExecModeExtctrl(info, this);
}

void ModuleListView::Man_Telnet() {
    ModuleRowData* d = selectedData();
    if (d == nullptr || FModuleDist == nullptr || d->ModuleIndex() < 0) return;
    ModuleBinding* b = FModuleDist->ModuleAt(d->ModuleIndex());
    if (b == nullptr || b->Module() == nullptr) return;
    b->Module()->openConsole();
}

bool ModuleListView::QueryModule(const QString& guid) {
    if (!Gquerymodulew->inited()) Gquerymodulew->intself(FCacheDbService, FModuleDist, guid);
    Gquerymodulew->exec();
    if (OnAfterQuery) {
        QStringList result;
        Gquerymodulew->GetResList(result);
        OnAfterQuery(this, Gquerymodulew->mode(), result);
    }
    return true;
}

void ModuleListView::NoticeArrived(int msg, qint64, qint64 lParam) {
    if ((msg != wm_uprtmsg && msg != wm_upcymsg) || lParam < 0 || lParam >= GUISlotCount) return;
    uint8_t& mask = pendingMask_[size_t(lParam)];
    if (mask == 0) pendingSlots_.push_back(int(lParam));
    mask |= msg == wm_uprtmsg ? 1 : 2;
    if (!flushTimer_.isActive()) flushTimer_.start();
}

void ModuleListView::FlushPendingUpdates() {
    flushTimer_.stop();
    std::vector<int> named;
    named.swap(pendingSlots_);
    for (int slot : named) {
        const uint8_t mask = pendingMask_[size_t(slot)];
        pendingMask_[size_t(slot)] = 0;
        try {
            TGUIIntfInfo rec;
            if (!ReadGUISlot(slot, rec)) continue;
            const int row = rec.GUIItemIndex;
            ModuleRowData* d = RowData(row);
            // A record written before the list was refilled may name a row that now
            // shows another module.
            if (d == nullptr || (rec.Mainid != 0 && d->ModuleHandleInfo().mainid != rec.Mainid))
                continue;
            TLVRow& r = model_->row(row);
            while (r.subItems.size() < 2) r.subItems << kDot;
            bool changed = false;
            if ((mask & 1) && r.subItems[0] != rec.rtmsg) {
                r.subItems[0] = rec.rtmsg;
                changed = true;
            }
            if ((mask & 2) && r.subItems[1] != rec.cymsg) {
                r.subItems[1] = rec.cymsg;
                changed = true;
            }
            if (changed) model_->rowChanged(row);
        } catch (...) {
            // One bad row must not stop the others.
        }
    }
}

bool ModuleListView::event(QEvent* e) {
    if (e->type() == ModuleNoticeEvent::eventType()) {
        auto* n = static_cast<ModuleNoticeEvent*>(e);
        NoticeArrived(n->msg(), n->wParam(), n->lParam());
        return true;
    }
    return ModuleListViewBase::event(e);
}
