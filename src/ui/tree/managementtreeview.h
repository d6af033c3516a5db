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

enum TExpandNodeIdType { TenitMainId, TenitParentId };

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

    CacheDbService* dbService() const { return cacheDbService_; }
    void setCacheDbService(CacheDbService* s) { cacheDbService_ = s; }
    bool treeFilled() const { return treeFilled_; }
    // The category names, one per entry.
    QStringList bigCatList;

    TAddTreeNodeDataEvent onBeforeAddTreeNodeData;
    TTreeNodeWithCodeEvent onClickWithData;

    // Refills from the database when there is a connection and (force or not yet filled).
    void fillTree(bool force);
    // Reads the ROOTLIST values into bigCatList and refills.
    void initFromRootList();
    void freeAllTree();

    static TTreeNodeDataClass* nodeData(QTreeWidgetItem* node);
    TTreeNodeDataClass* selectedData() const;
    static int level(const QTreeWidgetItem* node);

    // "category|node|...|this|"
    static QString getFullTreeCodes(QTreeWidgetItem* node);
    // The selected node's level codes from its category down; an error box without one.
    QString getFullLevelCodes();
    // Selects (and for mainId expands) every node that matches; the last match stays selected.
    void expandNodeByNameAndId(TExpandNodeIdType mode, const QString& name, int64_t id);
    // Replaces the old path by the new one in the node data of node and everything below it.
    void updateDownFts(QTreeWidgetItem* node, const QString& newPath,
                       const TTreeNodeDataClass& old);
    // Every node, categories first, depth first.
    QList<QTreeWidgetItem*> allNodes() const;

  protected:
    void fillChildren(QTreeWidgetItem* parent, const UnitTreeRows& rows, int64_t parentId,
                      const QString& category);
    TDbTreeItem* makeItem(std::unique_ptr<TTreeNodeDataClass> nodeData);

    CacheDbService* cacheDbService_ = nullptr;
    bool treeFilled_ = false;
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

    TAfterQuery onAfterQuery;
    TTreeNodeWithCodeEvent onBeforeDelNode;
    TTreeNodeWithCodeEvent onAfterDelNode;
    TTreeNodeWithCodeEvent onAfterEditNode;
    TTreeNodeWithCodeEvent onAfterAppendNode;
    TBeforeUpdateTreeNodeEvent onBeforeEditNode;

    // The node dialog for each; database errors propagate.
    void appendNode();
    void editSelNode();
    void delSelNode();
    void queryUnitTree();

    TreeQueryDialog* queryDialog() const { return treeQuery_; }

  private:
    void callWithCodes(const TTreeNodeWithCodeEvent& ev, QTreeWidgetItem* node);

    TreeQueryDialog* treeQuery_ = nullptr;
};
