#pragma once
// The module list: one row per module of the selected tree node with the module's live
// texts, and the commands that add, configure, delete and drive modules.
//
// Module threads never touch the list: their notices (1125 / 1126) name a GUI slot, and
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

enum TDBLVMode { dblvm_restable, dblvm_modtable };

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

    CacheDbService* DbService() const { return FCacheDbService; }
    void setCacheDbService(CacheDbService* s) { FCacheDbService = s; }
    TDBLVMode DBLVMode() const { return FDBLVMode; }
    void setDBLVMode(TDBLVMode m) { FDBLVMode = m; }
    ModuleRegistry* ModuleDist() const { return FModuleDist; }
    void setModuleDist(ModuleRegistry* d) { FModuleDist = d; }

    TModuleListModel* rows() const { return model_; }
    int RowCount() const;
    // Column captions and widths replace the current columns.
    void SetColumns(const QStringList& captions, const QList<int>& widths);
    // The data of a row; null for a row without data or out of range.
    ModuleRowData* RowData(int row) const;
    // Selected rows in row order.
    QList<int> SelectedRows() const;

    virtual bool BindItemToModuleObj(int row, const TModuleHandleInfo& info);
    virtual bool UnbindItemFromModuleObj(int row, const TModuleHandleInfo& info);
    virtual bool LVSynGUIandObj(TSynGUIAndObj mode);
    // Adds a row for the module (caption modname, image imgindex), binds it and shows its
    // texts; a failure removes the row again.
    virtual bool DoAddLVItem(const TModuleHandleInfo& info);
    virtual bool UpdateLVItemByMod(int row);
    virtual bool UpdateAllModGUIitemindex();
    virtual bool FillListViewByMainidlist(const QStringList& mainids);

  protected:
    // The row position that keeps the order stable: after every row that does not sort
    // after the module's.
    int sortedPosition(const TLVRow& r) const;
    void fillSortKey(TLVRow& r, int64_t mainid) const;
    int addRow(const QString& caption, int image, int64_t mainid);

    CacheDbService* FCacheDbService = nullptr;
    TDBLVMode FDBLVMode = dblvm_modtable;
    ModuleRegistry* FModuleDist = nullptr;
    TModuleListModel* model_ = nullptr;
};

class ModuleListView : public ModuleListViewBase {
    Q_OBJECT
  public:
    using TAfterQuery =
        std::function<void(QObject* sender, TQueryACTMode mode, const QStringList& result)>;

    explicit ModuleListView(QWidget* parent = nullptr);
    ~ModuleListView() override;

    TAfterQuery OnAfterQuery;

    bool BindItemToModuleObj(int row, const TModuleHandleInfo& info) override;
    bool UnbindItemFromModuleObj(int row, const TModuleHandleInfo& info) override;
    bool LVSynGUIandObj(TSynGUIAndObj mode) override;
    bool UpdateLVItemByMod(int row) override;
    bool UpdateAllModGUIitemindex() override;
    bool FillListViewByMainidlist(const QStringList& mainids) override;

    // Every module whose path contains path; the MAINIDs listed go to out. Database
    // errors propagate.
    bool FillListViewFromUnitByFTS(const QString& path, const QString& nodeCaption,
                                   QStringList& out);
    // Unbinds every row from its module, frees the rows' data and removes the rows.
    void FreeAllLVNodeAndData();
    void CpyGUIInfoToLVItem(const TGUIIntfInfo& rec, int row);

    void AddModNode(int64_t nodeMainId, const QString& nodeCaption);
    void EditModNode();
    void DelModNode();
    void QueryModeData();
    void ExecModeExtFunc();
    void ExecModeExtCtrl();
    void Man_Telnet();
    bool QueryModule(const QString& guid);

    // A notice of the GUI slot table (1125 real-time text, 1126 cyclic text).
    void NoticeArrived(int msg, qint64 wParam, qint64 lParam);
    // Applies every notice that arrived since the last flush.
    void FlushPendingUpdates();
    // 0: every notice is applied in the next pass of the event loop.
    void setCoalesceInterval(int ms) { flushTimer_.setInterval(ms); }
    int PendingUpdates() const { return int(pendingSlots_.size()); }

    ModuleQueryDialog* queryDialog() const { return Gquerymodulew; }

  protected:
    bool event(QEvent* e) override;

  private:
    ModuleRowData* selectedData(int* rowOut = nullptr) const;

    ModuleQueryDialog* Gquerymodulew = nullptr;
    // Slots named since the last flush, and per slot which texts (1 real-time, 2 cyclic).
    std::vector<int> pendingSlots_;
    std::vector<uint8_t> pendingMask_;
    QTimer flushTimer_;
};
