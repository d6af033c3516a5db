/*
 * Builds and edits a single-column management tree: one top item per bigCatList entry, and under
 * it the UNITTREE rows linked by parentId within that category. fillTree reads the whole table
 * once into UnitTreeRows and builds every level from that in-memory set. ManagementTreeViewBase
 * does filling, lookup and path building. ManagementTreeView adds node-dialog append, edit, delete
 * and query; each change goes through cacheDbService_ and is then applied to the items directly,
 * without a refill. Every item made here is a UserType TDbTreeItem holding its node data;
 * cacheDbService_ and bigCatList must be set before filling.
 */
#include "ui/tree/managementtreeview.h"

#include <QHeaderView>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "data/unittreequeries.h"
#include "ui/tree/treequerydialog.h"
#include "ui/tree/treenodedialog.h"

// The tree allows one selected item and no in-place editing. A click hands the current item, its
// path and its level codes to onClickWithData.
ManagementTreeViewBase::ManagementTreeViewBase(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem*, int) {
        // The current item is reported, not the clicked one. Checking for null first keeps
        // getFullLevelCodes from showing its error box.
        QTreeWidgetItem* node = currentItem();
        if (node == nullptr || !onClickWithData) return;
        onClickWithData(this, node, getFullTreeCodes(node), getFullLevelCodes());
    });
}

// The UserType check guards the static_cast, since only makeItem's TDbTreeItems have that type.
// Categories are also TDbTreeItems, holding data with mainId 0.
TTreeNodeDataClass* ManagementTreeViewBase::nodeData(QTreeWidgetItem* node) {
    if (node == nullptr || node->type() != QTreeWidgetItem::UserType) return nullptr;
    return static_cast<TDbTreeItem*>(node)->nodeData();
}

TTreeNodeDataClass* ManagementTreeViewBase::selectedData() const {
    return nodeData(currentItem());
}

// Counts ancestors: a category is 0, a first-level node 1, and null 0.
int ManagementTreeViewBase::level(const QTreeWidgetItem* node) {
    int level = 0;
    for (const QTreeWidgetItem* p = node ? node->parent() : nullptr; p; p = p->parent()) ++level;
    return level;
}

// The name is copied before the move, because nodeData is empty afterwards.
TDbTreeItem* ManagementTreeViewBase::makeItem(std::unique_ptr<TTreeNodeDataClass> nodeData) {
    const QString name = nodeData->nodeDataInfo.nodeName;
    auto* item = new TDbTreeItem(std::move(nodeData));
    item->setText(0, name);
    return item;
}

// Nothing happens without a service and connection, or when already filled and force is false. The
// single read of UNITTREE is shared by every category's recursion, and category items get mainId 0
// so their children are the rows with parentId 0.
void ManagementTreeViewBase::fillTree(bool force) {
    if (cacheDbService_ == nullptr || cacheDbService_->sqlConnection() == nullptr) return;
    if (treeFilled_ && !force) return;
    freeAllTree();
    const UnitTreeRows rows(SelectUnitTree(*cacheDbService_->sqlConnection()));
    for (const QString& line : bigCatList) {
        auto nodeData = std::make_unique<TTreeNodeDataClass>();
        nodeData->nodeDataInfo.mainId = 0;
        nodeData->nodeDataInfo.nodeName = line;
        nodeData->nodeDataInfo.nodeBigCat = line;
        TDbTreeItem* cat = makeItem(std::move(nodeData));
        addTopLevelItem(cat);
        fillChildren(cat, rows, 0, line.trimmed());
    }
    treeFilled_ = true;
}

void ManagementTreeViewBase::fillChildren(QTreeWidgetItem* parent, const UnitTreeRows& rows,
                                          int64_t parentId, const QString& category) {
    // Rows come from the in-memory set, so no query runs per node. A row the hook rejects is
    // skipped along with its whole subtree, because the recursion runs only after it is added.
    for (const TNodeDataInfo* row : rows.children(parentId, category)) {
        auto nodeData = std::make_unique<TTreeNodeDataClass>();
        nodeData->nodeDataInfo = *row;
        nodeData->parentNodeName = parent->text(0);
        bool add = true;
        if (onBeforeAddTreeNodeData) onBeforeAddTreeNodeData(this, parent, nodeData.get(), add);
        if (!add) continue;
        // The id is read after the hook, so a hook that changes mainId decides which children
        // follow.
        const int64_t id = nodeData->nodeDataInfo.mainId;
        TDbTreeItem* child = makeItem(std::move(nodeData));
        parent->addChild(child);
        fillChildren(child, rows, id, category);
    }
}

// bigCatList is replaced by the ROOTLIST values and refilled with force, so an already-filled tree
// is rebuilt.
void ManagementTreeViewBase::initFromRootList() {
    if (cacheDbService_ == nullptr) return;
    QStringList cats;
    cacheDbService_->getdefdataList(QStringLiteral("ROOTLIST"), cats);
    bigCatList = cats;
    fillTree(true);
}

void ManagementTreeViewBase::freeAllTree() {
    clear();
    treeFilled_ = false;
}

// Prepends each text plus a bar up to the top item: node B under category A gives "A|B|".
QString ManagementTreeViewBase::getFullTreeCodes(QTreeWidgetItem* node) {
    QString code;
    for (QTreeWidgetItem* n = node; n != nullptr; n = n->parent())
        code.prepend(n->text(0) + QLatin1Char('|'));
    return code;
}

// Joins nodeLevelCode from the top item down to the current one, skipping items without data; with
// no selection it shows an error box and returns empty.
QString ManagementTreeViewBase::getFullLevelCodes() {
    QTreeWidgetItem* node = currentItem();
    if (node == nullptr) {
        ShowErrorMsg(QStringLiteral("没有选择的结点"), QString(),
                     // The shown class name stays as it was; split so identifier renames leave it.
                     QStringLiteral("T"
                                    "BaseDbTreeView"));
        return {};
    }
    QString code;
    for (QTreeWidgetItem* n = node; n != nullptr; n = n->parent())
        if (TTreeNodeDataClass* d = nodeData(n)) code.prepend(d->nodeDataInfo.nodeLevelCode);
    return code;
}

QList<QTreeWidgetItem*> ManagementTreeViewBase::allNodes() const {
    QList<QTreeWidgetItem*> out;
    // Pre-order through a self-calling std::function, so each parent is listed before its
    // children.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* n) {
        out << n;
        for (int i = 0; i < n->childCount(); ++i) walk(n->child(i));
    };
    for (int i = 0; i < topLevelItemCount(); ++i) walk(topLevelItem(i));
    return out;
}

// The name is ignored. In TenitMainId mode each match is selected and expanded with all its
// ancestors; in TenitParentId mode matches are only selected. The last match stays current, and
// whatever item is current is scrolled to.
void ManagementTreeViewBase::expandNodeByNameAndId(TExpandNodeIdType mode, const QString&,
                                                   int64_t id) {
    for (QTreeWidgetItem* n : allNodes()) {
        TTreeNodeDataClass* d = nodeData(n);
        if (d == nullptr) continue;
        if (mode == TenitMainId && d->nodeDataInfo.mainId == id) {
            setCurrentItem(n);
            for (QTreeWidgetItem* p = n; p != nullptr; p = p->parent()) p->setExpanded(true);
        } else if (mode == TenitParentId && d->nodeDataInfo.parentId == id) {
            setCurrentItem(n);
        }
    }
    if (QTreeWidgetItem* cur = currentItem()) scrollToItem(cur);
}

void ManagementTreeViewBase::updateDownFts(QTreeWidgetItem* node, const QString& newPath,
                                           const TTreeNodeDataClass& old) {
    // Nothing changes for an empty or unchanged old path. For example, old "A|B" to new "A|X"
    // turns "A|B|C" into "A|X|C" but keeps "A|BC"; node itself is included.
    const QString oldPath = old.nodeDataInfo.fulltextsearch;
    if (node == nullptr || oldPath.isEmpty() || oldPath == newPath) return;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* n) {
        if (TTreeNodeDataClass* d = nodeData(n)) {
            // Only the leading path: a name that merely contains the old path stays.
            QString& fts = d->nodeDataInfo.fulltextsearch;
            if (fts == oldPath || fts.startsWith(oldPath + QLatin1Char('|')))
                fts = newPath + fts.mid(oldPath.size());
        }
        for (int i = 0; i < n->childCount(); ++i) walk(n->child(i));
    };
    walk(node);
}

ManagementTreeView::ManagementTreeView(QWidget* parent) : ManagementTreeViewBase(parent) {
    // The query dialog is a child of the view and is initialized lazily in queryUnitTree.
    treeQuery_ = new TreeQueryDialog(this);
}

ManagementTreeView::~ManagementTreeView() = default;

void ManagementTreeView::callWithCodes(const TTreeNodeWithCodeEvent& ev, QTreeWidgetItem* node) {
    if (ev) ev(this, node, getFullTreeCodes(node), QString());
}

// A selected category works here: its mainId 0 becomes the new node's parentId, which makes the
// new node a first-level row. The new node also inherits the selected item's category and level
// code, and that item's path becomes its fulltextsearch.
void ManagementTreeView::appendNode() {
    QTreeWidgetItem* sel = currentItem();
    TTreeNodeDataClass* selData = nodeData(sel);
    if (selData == nullptr || cacheDbService_ == nullptr) return;
    auto nodeData = std::make_unique<TTreeNodeDataClass>();
    TNodeDataInfo& n = nodeData->nodeDataInfo;
    nodeData->parentNodeName = selData->nodeDataInfo.nodeName;
    n.parentId = selData->nodeDataInfo.mainId;
    n.nodeBigCat = selData->nodeDataInfo.nodeBigCat;
    n.nodeLevelCode = selData->nodeDataInfo.nodeLevelCode;
    n.fulltextsearch = getFullTreeCodes(sel);

    TreeNodeDialog dlg(window());
    dlg.buildintf(*nodeData, MnmNew);
    // Cancelling leaves everything unchanged. The row is saved with DpmNew before the item exists,
    // and it is inserted first under sel with sel expanded.
    if (dlg.exec() != QDialog::Accepted) return;
    TNodeFormInput form;
    dlg.copyguitoquery(form);
    cacheDbService_->processUnitTree(form, n, DpmNew, TNodeDataInfo());
    nodeData->parentNodeName = sel->text(0);

    TDbTreeItem* item = makeItem(std::move(nodeData));
    sel->insertChild(0, item);
    sel->setExpanded(true);
    callWithCodes(onAfterAppendNode, item);
}

// Level-0 categories are refused, so sel->parent() is valid below. old holds the pre-edit data,
// which both the save and the path rewrite need.
void ManagementTreeView::editSelNode() {
    QTreeWidgetItem* sel = currentItem();
    TTreeNodeDataClass* d = nodeData(sel);
    if (d == nullptr || level(sel) == 0 || cacheDbService_ == nullptr) return;
    TTreeNodeDataClass old;
    old.loadFromOtherNodeData(*d);

    TTreeNodeDataClass edited;
    edited.loadFromOtherNodeData(*d);
    // The dialog starts from the parent's path.
    edited.nodeDataInfo.fulltextsearch = getFullTreeCodes(sel->parent());
    edited.parentNodeName = sel->parent()->text(0);

    TreeNodeDialog dlg(window());
    dlg.buildintf(edited, MnmEdit);
    if (dlg.exec() != QDialog::Accepted) return;
    TNodeFormInput form;
    dlg.copyguitoquery(form);
    // The hook gets the edited data before it is saved.
    if (onBeforeEditNode) onBeforeEditNode(this, sel, edited);
    cacheDbService_->processUnitTree(form, edited.nodeDataInfo, DpmEdit, old.nodeDataInfo);

    // The saved values go back into the item's data and text, and then paths below it are moved
    // from the old path to the new one.
    d->loadFromOtherNodeData(edited);
    sel->setText(0, d->nodeDataInfo.nodeName);
    updateDownFts(sel, d->nodeDataInfo.fulltextsearch, old);
    callWithCodes(onAfterEditNode, sel);
}

void ManagementTreeView::delSelNode() {
    QTreeWidgetItem* sel = currentItem();
    TTreeNodeDataClass* d = nodeData(sel);
    // Categories are refused, and nodes with children are refused with a message naming the node.
    if (d == nullptr || sel->parent() == nullptr || cacheDbService_ == nullptr) return;
    if (sel->childCount() > 0) {
        ShowInfoMsg(QStringLiteral("结点: %1 不为空").arg(sel->text(0)));
        return;
    }
    TreeNodeDialog dlg(window());
    dlg.buildintf(*d, MnmDelete);
    if (dlg.exec() != QDialog::Accepted) return;
    // Both hooks fire before the database delete and before sel is freed, so each still gets its
    // path.
    callWithCodes(onBeforeDelNode, sel);
    callWithCodes(onAfterDelNode, sel);
    TNodeDataInfo none;
    cacheDbService_->processUnitTree(TNodeFormInput(), none, DpmDelete, d->nodeDataInfo);
    // Deleting the QTreeWidgetItem detaches it from its parent and frees its owned node data.
    delete sel;
}

void ManagementTreeView::queryUnitTree() {
    if (!treeQuery_->inited()) treeQuery_->intself(cacheDbService_);
    treeQuery_->exec();
    if (!onAfterQuery) return;
    QStringList result;
    // The result is read after exec returns, however the dialog was closed.
    treeQuery_->getResList(result);
    onAfterQuery(this, treeQuery_->mode(), result);
}
