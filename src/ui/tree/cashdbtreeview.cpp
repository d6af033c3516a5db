/*
 * Builds and edits a single-column tree of unit nodes from the UNITTREE table: one top item per
 * entry of BigCatList, and under each item the rows whose PARENTID is that item's MainID within
 * the same category. TBaseDbTreeView fills the tree, finds items and builds paths. TCashDbTreeView
 * adds dialog-driven append, edit, delete and query; each change is written through FCashDbserivce
 * and then applied to the tree in place, without a refill. Every item made here is a UserType
 * TDbTreeItem carrying its node data, and NodeData gets that data back. Callers set FCashDbserivce
 * to a service with a connection, and set BigCatList or call InitFromRootList, before filling; the
 * On... hooks are optional.
 */
#include "ui/tree/cashdbtreeview.h"

#include <QHeaderView>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cashdbservice.h"
#include "platform/db/dbquery.h"
#include "ui/tree/queryuntitreew.h"
#include "ui/tree/tree_mannodew.h"

namespace {
// Makes an SQL string literal by doubling each single quote, so O'Neil becomes 'O''Neil'.
QString quoted(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}
}  // namespace

// The tree allows one selected item and no in-place editing. A click reports the current item with
// both its path and its level codes.
TBaseDbTreeView::TBaseDbTreeView(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem*, int) {
        // The current item is reported, not the clicked one. The null check keeps GetFullLeveCodes
        // from showing its no-selection error box.
        QTreeWidgetItem* node = currentItem();
        if (node == nullptr || !OnClickWithData) return;
        OnClickWithData(this, node, GetFullTreeCodes(node), GetFullLeveCodes());
    });
}

// Only UserType items are cast, and makeItem builds exactly those; any other item, or null, gives
// null. Categories are made by makeItem too, so they also have data, with MainID 0.
TTreeNodeDataClass* TBaseDbTreeView::NodeData(QTreeWidgetItem* node) {
    if (node == nullptr || node->type() != QTreeWidgetItem::UserType) return nullptr;
    return static_cast<TDbTreeItem*>(node)->data();
}

TTreeNodeDataClass* TBaseDbTreeView::SelectedData() const {
    return NodeData(currentItem());
}

// Counts ancestors: a top-level category is 0, its direct child 1, and null is 0.
int TBaseDbTreeView::Level(const QTreeWidgetItem* node) {
    int level = 0;
    for (const QTreeWidgetItem* p = node ? node->parent() : nullptr; p; p = p->parent()) ++level;
    return level;
}

// The name is read before the move, because nodeData is empty afterwards.
TDbTreeItem* TBaseDbTreeView::makeItem(std::unique_ptr<TTreeNodeDataClass> nodeData) {
    const QString name = nodeData->NodeDataInfo.NodeName;
    auto* item = new TDbTreeItem(std::move(nodeData));
    item->setText(0, name);
    return item;
}

// Does nothing without a service or connection, or when already filled unless force is set. Each
// category gets MainID 0, so its first level is the rows with PARENTID 0. The category is matched
// trimmed but shown as written.
void TBaseDbTreeView::FillTree(bool force) {
    if (FCashDbserivce == nullptr || FCashDbserivce->SqlConnection() == nullptr) return;
    if (FTreeFilled && !force) return;
    FreeAllTree();
    for (const QString& line : BigCatList) {
        auto nodeData = std::make_unique<TTreeNodeDataClass>();
        nodeData->NodeDataInfo.MainID = 0;
        nodeData->NodeDataInfo.NodeName = line;
        nodeData->NodeDataInfo.NodeBigCat = line;
        TDbTreeItem* cat = makeItem(std::move(nodeData));
        addTopLevelItem(cat);
        fillChildren(cat, 0, line.trimmed());
    }
    FTreeFilled = true;
}

// Runs one query per category and per added node, recursing depth first. For example, parentId 0
// and category Dept give "Select * from UNITTREE Where PARENTID=0 and NODEBIGCAT='Dept'" ordered
// by mainid, then SORTID descending.
void TBaseDbTreeView::fillChildren(QTreeWidgetItem* parent, int64_t parentId,
                                   const QString& category) {
    platform::DbQuery q(FCashDbserivce->SqlConnection());
    q.setSql(QStringLiteral("Select * from %1 Where %2=%3 and %4=%5\norder by mainid,%6 desc")
                 .arg(QStringLiteral("UNITTREE"), QStringLiteral("PARENTID"),
                      QString::number(parentId), QStringLiteral("NODEBIGCAT"), quoted(category),
                      QStringLiteral("SORTID")));
    q.exec();
    for (int i = 0; i < q.rowCount(); ++i) {
        auto nodeData = std::make_unique<TTreeNodeDataClass>();
        nodeData->NodeDataInfo = TCashDbserivce::NodeDataFromRow(q.row(i));
        nodeData->ParentNodeName = parent->text(0);
        bool add = true;
        // The hook may change the data or clear add. A rejected row is skipped together with its
        // whole subtree, because the recursion runs only after the add.
        if (OnBeforeAddTreeNodeData) OnBeforeAddTreeNodeData(this, parent, nodeData.get(), add);
        if (!add) continue;
        // The id is read after the hook, so a hook's change to MainID decides which children are
        // queried.
        const int64_t id = nodeData->NodeDataInfo.MainID;
        TDbTreeItem* child = makeItem(std::move(nodeData));
        parent->addChild(child);
        fillChildren(child, id, category);
    }
}

// Replaces BigCatList with the ROOTLIST values and forces a refill even when the tree is already
// filled.
void TBaseDbTreeView::InitFromRootList() {
    if (FCashDbserivce == nullptr) return;
    QStringList cats;
    FCashDbserivce->getdefdata_list(QStringLiteral("ROOTLIST"), cats);
    BigCatList = cats;
    FillTree(true);
}

void TBaseDbTreeView::FreeAllTree() {
    clear();
    FTreeFilled = false;
}

// Walks up to the top item, prepending each text plus a bar: node B under category A gives "A|B|",
// and null gives an empty string.
QString TBaseDbTreeView::GetFullTreeCodes(QTreeWidgetItem* node) {
    QString code;
    for (QTreeWidgetItem* n = node; n != nullptr; n = n->parent())
        code.prepend(n->text(0) + QLatin1Char('|'));
    return code;
}

// Joins the NodeLeveCode values from the top item down to the current one, skipping items without
// data. With no current item it shows an error box and returns empty.
QString TBaseDbTreeView::GetFullLeveCodes() {
    QTreeWidgetItem* node = currentItem();
    if (node == nullptr) {
        ShowErrorMsg(QStringLiteral("没有选择的结点"), QString(),
                     QStringLiteral("TBaseDbTreeView"));
        return {};
    }
    QString code;
    for (QTreeWidgetItem* n = node; n != nullptr; n = n->parent())
        if (TTreeNodeDataClass* d = NodeData(n)) code.prepend(d->NodeDataInfo.NodeLeveCode);
    return code;
}

QList<QTreeWidgetItem*> TBaseDbTreeView::AllNodes() const {
    QList<QTreeWidgetItem*> out;
    // A std::function lets the lambda call itself. The walk is pre-order, so each parent comes
    // before its children.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* n) {
        out << n;
        for (int i = 0; i < n->childCount(); ++i) walk(n->child(i));
    };
    for (int i = 0; i < topLevelItemCount(); ++i) walk(topLevelItem(i));
    return out;
}

// The name argument is unused. MainID mode selects each match and expands it and all its
// ancestors; ParentID mode only selects. Each match replaces the previous one, so the last in
// AllNodes order stays current, and the current item is scrolled to whether or not anything
// matched.
void TBaseDbTreeView::ExpandNodeByNameAndId(TExpandNodeIdType mode, const QString&, int64_t id) {
    for (QTreeWidgetItem* n : AllNodes()) {
        TTreeNodeDataClass* d = NodeData(n);
        if (d == nullptr) continue;
        if (mode == tenit_MainID && d->NodeDataInfo.MainID == id) {
            setCurrentItem(n);
            for (QTreeWidgetItem* p = n; p != nullptr; p = p->parent()) p->setExpanded(true);
        } else if (mode == tenit_ParentID && d->NodeDataInfo.ParentID == id) {
            setCurrentItem(n);
        }
    }
    if (QTreeWidgetItem* cur = currentItem()) scrollToItem(cur);
}

// Returns early when the old path is empty or unchanged. With oldPath "A|B" and newPath "A|X",
// "A|B" becomes "A|X" and "A|B|C" becomes "A|X|C", while "A|BC" is kept. The walk includes node
// itself.
void TBaseDbTreeView::UpdateDownFTS(QTreeWidgetItem* node, const QString& newPath,
                                    const TTreeNodeDataClass& old) {
    const QString oldPath = old.NodeDataInfo.Fulltextsearch;
    if (node == nullptr || oldPath.isEmpty() || oldPath == newPath) return;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* n) {
        if (TTreeNodeDataClass* d = NodeData(n)) {
            // Only the leading path: a name that merely contains the old path stays.
            QString& fts = d->NodeDataInfo.Fulltextsearch;
            if (fts == oldPath || fts.startsWith(oldPath + QLatin1Char('|')))
                fts = newPath + fts.mid(oldPath.size());
        }
        for (int i = 0; i < n->childCount(); ++i) walk(n->child(i));
    };
    walk(node);
}

// The query dialog is made once, as a child of the view, and QueryUnitTree initializes it on first
// use.
TCashDbTreeView::TCashDbTreeView(QWidget* parent) : TBaseDbTreeView(parent) {
    Gqueryuntitreew = new Tqueryuntitreew(this);
}

TCashDbTreeView::~TCashDbTreeView() = default;

void TCashDbTreeView::callWithCodes(const TTreeNodeWithCodeEvent& ev, QTreeWidgetItem* node) {
    if (ev) ev(this, node, GetFullTreeCodes(node), QString());
}

// Needs a selected item with data. A category qualifies, and its MainID 0 makes the new node a
// first-level row. The new node takes the selected item's category and level code, its MainID as
// parent id, and its path as Fulltextsearch.
void TCashDbTreeView::AppendNode() {
    QTreeWidgetItem* sel = currentItem();
    TTreeNodeDataClass* selData = NodeData(sel);
    if (selData == nullptr || FCashDbserivce == nullptr) return;
    auto nodeData = std::make_unique<TTreeNodeDataClass>();
    TNodeDataInfo& n = nodeData->NodeDataInfo;
    nodeData->ParentNodeName = selData->NodeDataInfo.NodeName;
    n.ParentID = selData->NodeDataInfo.MainID;
    n.NodeBigCat = selData->NodeDataInfo.NodeBigCat;
    n.NodeLeveCode = selData->NodeDataInfo.NodeLeveCode;
    n.Fulltextsearch = GetFullTreeCodes(sel);

    // A cancelled dialog leaves both database and tree unchanged. The new row is saved with
    // dpm_new before the item is built.
    Ttree_mannodew dlg(window());
    dlg.Buildintf(*nodeData, mnm_new);
    if (dlg.exec() != QDialog::Accepted) return;
    TNodeFormInput form;
    dlg.copyguitoquery(form);
    FCashDbserivce->processUnitTree(form, n, dpm_new, TNodeDataInfo());
    nodeData->ParentNodeName = sel->text(0);

    TDbTreeItem* item = makeItem(std::move(nodeData));
    // The item goes in as the first child and the parent is expanded, so it shows without a
    // refill.
    sel->insertChild(0, item);
    sel->setExpanded(true);
    callWithCodes(OnAfterAppendNode, item);
}

// Level-0 categories are refused, so sel->parent() is non-null below. old keeps the pre-edit state
// for processUnitTree and for the path rewrite.
void TCashDbTreeView::EditSelNode() {
    QTreeWidgetItem* sel = currentItem();
    TTreeNodeDataClass* d = NodeData(sel);
    if (d == nullptr || Level(sel) == 0 || FCashDbserivce == nullptr) return;
    TTreeNodeDataClass old;
    old.LoadFromOtherNodeData(*d);

    TTreeNodeDataClass edited;
    edited.LoadFromOtherNodeData(*d);
    // The edit starts from the parent's path, not from the stored one.
    edited.NodeDataInfo.Fulltextsearch = GetFullTreeCodes(sel->parent());
    edited.ParentNodeName = sel->parent()->text(0);

    Ttree_mannodew dlg(window());
    dlg.Buildintf(edited, mnm_edit);
    if (dlg.exec() != QDialog::Accepted) return;
    TNodeFormInput form;
    dlg.copyguitoquery(form);
    // The hook sees the edited data before it is saved.
    if (OnBeforeEditNode) OnBeforeEditNode(this, sel, edited);
    FCashDbserivce->processUnitTree(form, edited.NodeDataInfo, dpm_edit, old.NodeDataInfo);

    // The saved values are copied into the item's own data and text, and then the descendants'
    // paths are moved from the old path to the new one.
    d->LoadFromOtherNodeData(edited);
    sel->setText(0, d->NodeDataInfo.NodeName);
    UpdateDownFTS(sel, d->NodeDataInfo.Fulltextsearch, old);
    callWithCodes(OnAfterEditNode, sel);
}

void TCashDbTreeView::DelSelNode() {
    QTreeWidgetItem* sel = currentItem();
    TTreeNodeDataClass* d = NodeData(sel);
    // Categories cannot be deleted, and a node that still has children is refused with a message
    // naming it.
    if (d == nullptr || sel->parent() == nullptr || FCashDbserivce == nullptr) return;
    if (sel->childCount() > 0) {
        ShowInfoMsg(QStringLiteral("结点: %1 不为空").arg(sel->text(0)));
        return;
    }
    Ttree_mannodew dlg(window());
    dlg.Buildintf(*d, mnm_delete);
    if (dlg.exec() != QDialog::Accepted) return;
    // Both hooks run before the deletion, while sel is still in the tree, so they get its full
    // path.
    callWithCodes(OnBeforeDelNode, sel);
    callWithCodes(OnAfterDelNode, sel);
    TNodeDataInfo none;
    FCashDbserivce->processUnitTree(TNodeFormInput(), none, dpm_delete, d->NodeDataInfo);
    // Deleting a QTreeWidgetItem also removes it from its parent.
    delete sel;
}

void TCashDbTreeView::QueryUnitTree() {
    if (!Gqueryuntitreew->inited()) Gqueryuntitreew->intself(FCashDbserivce);
    Gqueryuntitreew->exec();
    // The result list is read after exec returns, however the dialog was closed.
    if (!OnAtfterQuery) return;
    QStringList result;
    Gqueryuntitreew->GetResList(result);
    OnAtfterQuery(this, Gqueryuntitreew->mode(), result);
}
