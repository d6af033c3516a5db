#pragma once
// The management tree: categories from the ROOTLIST values, below them the nodes of
// UNITTREE; adding, renaming, deleting, querying and locating nodes.

#include <cstdint>
#include <functional>
#include <memory>

#include <QStringList>
#include <QTreeWidget>

#include "data/nodedata.h"
#include "ui/query/queryactmode.h"

class CacheDbService;
class TreeQueryDialog;
class UnitTreeRows;

enum TExpandNodeIdType { tenit_MainID, tenit_ParentID };

// A tree node that owns its node data.
class TDbTreeItem : public QTreeWidgetItem {
  public:
    explicit TDbTreeItem(std::unique_ptr<TTreeNodeDataClass> data)
        : QTreeWidgetItem(UserType), data_(std::move(data)) {}
    TTreeNodeDataClass* nodeData() const { return data_.get(); }

  private:
    std::unique_ptr<TTreeNodeDataClass> data_;
};

class ManagementTreeViewBase : public QTreeWidget {
    Q_OBJECT
  public:
    using TAddTreeNodeDataEvent =
        std::function<void(ManagementTreeViewBase* sender, QTreeWidgetItem* node,
                           TTreeNodeDataClass* data, bool& add)>;
    using TTreeNodeWithCodeEvent =
        std::function<void(ManagementTreeViewBase* sender, QTreeWidgetItem* node,
                           const QString& treeCode, const QString& leveCode)>;

    explicit ManagementTreeViewBase(QWidget* parent = nullptr);

    CacheDbService* DbService() const { return FCacheDbService; }
    void setCacheDbService(CacheDbService* s) { FCacheDbService = s; }
    bool TreeFilled() const { return FTreeFilled; }
    // The category names, one per entry.
    QStringList BigCatList;

    TAddTreeNodeDataEvent OnBeforeAddTreeNodeData;
    TTreeNodeWithCodeEvent OnClickWithData;

    // Refills from the database when there is a connection and (force or not yet filled).
    void FillTree(bool force);
    // Reads the ROOTLIST values into BigCatList and refills.
    void InitFromRootList();
    void FreeAllTree();

    static TTreeNodeDataClass* NodeData(QTreeWidgetItem* node);
    TTreeNodeDataClass* SelectedData() const;
    static int Level(const QTreeWidgetItem* node);

    // "category|node|...|this|"
    static QString GetFullTreeCodes(QTreeWidgetItem* node);
    // The selected node's level codes from its category down; an error box without one.
    QString GetFullLevelCodes();
    // Selects (and for MainID expands) every node that matches; the last match stays selected.
    void ExpandNodeByNameAndId(TExpandNodeIdType mode, const QString& name, int64_t id);
    // Replaces the old path by the new one in the node data of node and everything below it.
    void UpdateDownFTS(QTreeWidgetItem* node, const QString& newPath,
                       const TTreeNodeDataClass& old);
    // Every node, categories first, depth first.
    QList<QTreeWidgetItem*> AllNodes() const;

  protected:
    void fillChildren(QTreeWidgetItem* parent, const UnitTreeRows& rows, int64_t parentId,
                      const QString& category);
    TDbTreeItem* makeItem(std::unique_ptr<TTreeNodeDataClass> nodeData);

    CacheDbService* FCacheDbService = nullptr;
    bool FTreeFilled = false;
};

class ManagementTreeView : public ManagementTreeViewBase {
    Q_OBJECT
  public:
    using TAfterQuery =
        std::function<void(QObject* sender, TQueryACTMode mode, const QStringList& result)>;
    using TBeforeUpdateTreeNodeEvent = std::function<void(
        ManagementTreeViewBase* sender, QTreeWidgetItem* node, const TTreeNodeDataClass& data)>;

    explicit ManagementTreeView(QWidget* parent = nullptr);
    ~ManagementTreeView() override;

    TAfterQuery OnAfterQuery;
    TTreeNodeWithCodeEvent OnBeforeDelNode;
    TTreeNodeWithCodeEvent OnAfterDelNode;
    TTreeNodeWithCodeEvent OnAfterEditNode;
    TTreeNodeWithCodeEvent OnAfterAppendNode;
    TBeforeUpdateTreeNodeEvent OnBeforeEditNode;

    // The node dialog for each; database errors propagate.
    void AppendNode();
    void EditSelNode();
    void DelSelNode();
    void QueryUnitTree();

    TreeQueryDialog* queryDialog() const { return TreeQuery; }

  private:
    void callWithCodes(const TTreeNodeWithCodeEvent& ev, QTreeWidgetItem* node);

    TreeQueryDialog* TreeQuery = nullptr;
};
