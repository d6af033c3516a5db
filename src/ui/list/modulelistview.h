#pragma once
// The module list: one row per module of the selected tree node with the module's live
// texts, and the commands that add, configure, delete and drive modules.
//
// Module threads never touch the list: their text notices name a GUI slot, and
// the list reads the slot's record when it applies them. Notices are coalesced: a slot is
// read once per flush however often it was named, so a thousand modules changing every
// second cost a handful of repaints.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QBitArray>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

#include "common/moduleinfo.h"
#include "modules/guinoticebinding.h"
#include "ui/query/queryactmode.h"

class CacheDbService;
class ModuleRegistry;
class ModuleQueryDialog;
class SlotTextNotice;

enum TDBLVMode { DblvmRestable, DblvmModtable };

// One row: caption (cfgmsg) and image, sub-item 0 (rtmsg, column "配置"), sub-item 1
// (cymsg, column "数据信息"), and the row's data.
struct TLVRow {
    QString caption;
    int image = -1;
    QStringList subItems;
    std::unique_ptr<ModuleRowData> data;
    int sortKey = 0;
    bool sortKnown = false;  // the module was registered when the row was added
};

class TModuleListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // Flags of the module of a MAINID; false when the registry does not know it.
    using FlagsOf = std::function<bool(int64_t mainid, TMEWSFlags& flags)>;

    explicit TModuleListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    void setHeaders(const QStringList& h);
    void setFlagsOf(FlagsOf f) { flagsOf_ = std::move(f); }

    TLVRow& row(int i) { return rows_.at(size_t(i)); }
    const TLVRow& row(int i) const { return rows_.at(size_t(i)); }
    int insertRowAt(int pos, TLVRow&& r);
    void removeRowAt(int i);
    void clearRows();
    // Repaints the row.
    void rowChanged(int i);

  private:
    std::vector<TLVRow> rows_;
    QStringList headers_;
    FlagsOf flagsOf_;
};

class ModuleListViewBase : public QTreeView {
    Q_OBJECT
  public:
    explicit ModuleListViewBase(QWidget* parent = nullptr);
    ~ModuleListViewBase() override;

    CacheDbService* dbService() const { return cacheDbService_; }
    void setCacheDbService(CacheDbService* s) { cacheDbService_ = s; }
    TDBLVMode dblvMode() const { return dblvMode_; }
    void setDBLVMode(TDBLVMode m) { dblvMode_ = m; }
    ModuleRegistry* moduleDist() const { return moduleDist_; }
    void setModuleDist(ModuleRegistry* d) { moduleDist_ = d; }

    TModuleListModel* rows() const { return model_; }
    int rowCount() const;
    // Column captions and widths replace the current columns.
    void setColumns(const QStringList& captions, const QList<int>& widths);
    // The data of a row; null for a row without data or out of range.
    ModuleRowData* rowData(int row) const;
    // Selected rows in row order.
    QList<int> selectedRows() const;

    virtual bool bindItemToModuleObj(int row, const TModuleHandleInfo& info);
    virtual bool unbindItemFromModuleObj(int row, const TModuleHandleInfo& info);
    virtual bool lvSyncGuiAndObj(TSynGUIAndObj mode);
    // Adds a row for the module (caption modname, image imgindex), binds it and shows its
    // texts; a failure removes the row again.
    virtual bool doAddLvItem(const TModuleHandleInfo& info);
    virtual bool updateLvItemByMod(int row);
    virtual bool updateAllModGuiItemIndex();
    virtual bool fillListViewByMainidlist(const QStringList& mainids);

  protected:
    // The row position that keeps the order stable: after every row that does not sort
    // after the module's.
    int sortedPosition(const TLVRow& r) const;
    void fillSortKey(TLVRow& r, int64_t mainid) const;
    int addRow(const QString& caption, int image, int64_t mainid);

    CacheDbService* cacheDbService_ = nullptr;
    TDBLVMode dblvMode_ = DblvmModtable;
    ModuleRegistry* moduleDist_ = nullptr;
    TModuleListModel* model_ = nullptr;
};

class ModuleListView : public ModuleListViewBase {
    Q_OBJECT
  public:
    using TAfterQuery =
        std::function<void(QObject* sender, TQueryACTMode mode, const QStringList& result)>;

    explicit ModuleListView(QWidget* parent = nullptr);
    ~ModuleListView() override;

    TAfterQuery onAfterQuery;

    bool bindItemToModuleObj(int row, const TModuleHandleInfo& info) override;
    bool unbindItemFromModuleObj(int row, const TModuleHandleInfo& info) override;
    bool lvSyncGuiAndObj(TSynGUIAndObj mode) override;
    bool updateLvItemByMod(int row) override;
    bool updateAllModGuiItemIndex() override;
    bool fillListViewByMainidlist(const QStringList& mainids) override;

    // Every module whose path contains path; the MAINIDs listed go to out. Database
    // errors propagate.
    bool fillListViewFromUnitByFts(const QString& path, const QString& nodeCaption,
                                   QStringList& out);
    // Unbinds every row from its module, frees the rows' data and removes the rows.
    void freeAllLvNodeAndData();
    void cpyGuiInfoToLvItem(const TGUIIntfInfo& rec, int row);

    void addModNode(int64_t nodeMainId, const QString& nodeCaption);
    void editModNode();
    void delModNode();
    void queryModeData();
    void execModeExtFunc();
    void execModeExtCtrl();
    void manTelnet();
    bool queryModule(const QString& guid);

    // A text notice of the GUI slot table (real-time or cyclic text).
    void noticeArrived(const SlotTextNotice& notice);
    // Applies every notice that arrived since the last flush.
    void flushPendingUpdates();
    // 0: every notice is applied in the next pass of the event loop.
    void setCoalesceInterval(int ms) { flushTimer_.setInterval(ms); }
    int pendingUpdates() const { return int(pendingSlots_.size()); }

    ModuleQueryDialog* queryDialog() const { return gquerymodulew_; }

  protected:
    bool event(QEvent* e) override;

  private:
    ModuleRowData* selectedData(int* rowOut = nullptr) const;

    ModuleQueryDialog* gquerymodulew_ = nullptr;
    // Slots named since the last flush, and per slot which texts (1 real-time, 2 cyclic).
    std::vector<int> pendingSlots_;
    std::vector<uint8_t> pendingMask_;
    QTimer flushTimer_;
};
