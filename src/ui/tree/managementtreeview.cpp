#include "ui/tree/managementtreeview.h"

#include <QHeaderView>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "data/unittreequeries.h"
#include "ui/tree/treequerydialog.h"
#include "ui/tree/treenodedialog.h"

ManagementTreeViewBase::ManagementTreeViewBase(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem*, int) {
        QTreeWidgetItem* node = currentItem();
        if (node == nullptr || !OnClickWithData) return;
        OnClickWithData(this, node, GetFullTreeCodes(node), GetFullLevelCodes());
    });
}

TTreeNodeDataClass* ManagementTreeViewBase::NodeData(QTreeWidgetItem* node) {
    if (node == nullptr || node->type() != QTreeWidgetItem::UserType) return nullptr;
    return static_cast<TDbTreeItem*>(node)->nodeData();
}

TTreeNodeDataClass* ManagementTreeViewBase::SelectedData() const {
    return NodeData(currentItem());
}

int ManagementTreeViewBase::Level(const QTreeWidgetItem* node) {
    int level = 0;
    for (const QTreeWidgetItem* p = node ? node->parent() : nullptr; p; p = p->parent()) ++level;
    return level;
}

TDbTreeItem* ManagementTreeViewBase::makeItem(std::unique_ptr<TTreeNodeDataClass> nodeData) {
    const QString name = nodeData->NodeDataInfo.NodeName;
    auto* item = new TDbTreeItem(std::move(nodeData));
    item->setText(0, name);
    return item;
}

void ManagementTreeViewBase::FillTree(bool force) {
    if (FCacheDbService == nullptr || FCacheDbService->SqlConnection() == nullptr) return;
    if (FTreeFilled && !force) return;
    FreeAllTree();
    const UnitTreeRows rows(SelectUnitTree(*FCacheDbService->SqlConnection()));
    for (const QString& line : BigCatList) {
        auto nodeData = std::make_unique<TTreeNodeDataClass>();
        nodeData->NodeDataInfo.MainID = 0;
        nodeData->NodeDataInfo.NodeName = line;
        nodeData->NodeDataInfo.NodeBigCat = line;
        TDbTreeItem* cat = makeItem(std::move(nodeData));
        addTopLevelItem(cat);
        fillChildren(cat, rows, 0, line.trimmed());
    }
    FTreeFilled = true;
}

void ManagementTreeViewBase::fillChildren(QTreeWidgetItem* parent, const UnitTreeRows& rows,
                                          int64_t parentId, const QString& category) {
    for (const TNodeDataInfo* row : rows.children(parentId, category)) {
        auto nodeData = std::make_unique<TTreeNodeDataClass>();
        nodeData->NodeDataInfo = *row;
        nodeData->ParentNodeName = parent->text(0);
        bool add = true;
        if (OnBeforeAddTreeNodeData) OnBeforeAddTreeNodeData(this, parent, nodeData.get(), add);
        if (!add) continue;
        const int64_t id = nodeData->NodeDataInfo.MainID;
        TDbTreeItem* child = makeItem(std::move(nodeData));
        parent->addChild(child);
        fillChildren(child, rows, id, category);
    }
}

void ManagementTreeViewBase::InitFromRootList() {
    if (FCacheDbService == nullptr) return;
    QStringList cats;
    FCacheDbService->getdefdata_list(QStringLiteral("ROOTLIST"), cats);
    BigCatList = cats;
    FillTree(true);
}

void ManagementTreeViewBase::FreeAllTree() {
    clear();
    FTreeFilled = false;
}

QString ManagementTreeViewBase::GetFullTreeCodes(QTreeWidgetItem* node) {
    QString code;
    for (QTreeWidgetItem* n = node; n != nullptr; n = n->parent())
        code.prepend(n->text(0) + QLatin1Char('|'));
    return code;
}

QString ManagementTreeViewBase::GetFullLevelCodes() {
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
        if (TTreeNodeDataClass* d = NodeData(n)) code.prepend(d->NodeDataInfo.NodeLevelCode);
    return code;
}

QList<QTreeWidgetItem*> ManagementTreeViewBase::AllNodes() const {
    QList<QTreeWidgetItem*> out;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* n) {
        out << n;
        for (int i = 0; i < n->childCount(); ++i) walk(n->child(i));
    };
    for (int i = 0; i < topLevelItemCount(); ++i) walk(topLevelItem(i));
    return out;
}

void ManagementTreeViewBase::ExpandNodeByNameAndId(TExpandNodeIdType mode, const QString&,
                                                   int64_t id) {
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

void ManagementTreeViewBase::UpdateDownFTS(QTreeWidgetItem* node, const QString& newPath,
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

ManagementTreeView::ManagementTreeView(QWidget* parent) : ManagementTreeViewBase(parent) {
    TreeQuery = new TreeQueryDialog(this);
}

ManagementTreeView::~ManagementTreeView() = default;

void ManagementTreeView::callWithCodes(const TTreeNodeWithCodeEvent& ev, QTreeWidgetItem* node) {
    if (ev) ev(this, node, GetFullTreeCodes(node), QString());
}

void ManagementTreeView::AppendNode() {
    QTreeWidgetItem* sel = currentItem();
    TTreeNodeDataClass* selData = NodeData(sel);
    if (selData == nullptr || FCacheDbService == nullptr) return;
    auto nodeData = std::make_unique<TTreeNodeDataClass>();
    TNodeDataInfo& n = nodeData->NodeDataInfo;
    nodeData->ParentNodeName = selData->NodeDataInfo.NodeName;
    n.ParentID = selData->NodeDataInfo.MainID;
    n.NodeBigCat = selData->NodeDataInfo.NodeBigCat;
    n.NodeLevelCode = selData->NodeDataInfo.NodeLevelCode;
    n.Fulltextsearch = GetFullTreeCodes(sel);

    TreeNodeDialog dlg(window());
    dlg.Buildintf(*nodeData, mnm_new);
    if (dlg.exec() != QDialog::Accepted) return;
    TNodeFormInput form;
    dlg.copyguitoquery(form);
    FCacheDbService->processUnitTree(form, n, dpm_new, TNodeDataInfo());
    nodeData->ParentNodeName = sel->text(0);

    TDbTreeItem* item = makeItem(std::move(nodeData));
    sel->insertChild(0, item);
    sel->setExpanded(true);
    callWithCodes(OnAfterAppendNode, item);
}

void ManagementTreeView::EditSelNode() {
    QTreeWidgetItem* sel = currentItem();
    TTreeNodeDataClass* d = NodeData(sel);
    if (d == nullptr || Level(sel) == 0 || FCacheDbService == nullptr) return;
    TTreeNodeDataClass old;
    old.LoadFromOtherNodeData(*d);

    TTreeNodeDataClass edited;
    edited.LoadFromOtherNodeData(*d);
    edited.NodeDataInfo.Fulltextsearch = GetFullTreeCodes(sel->parent());
    edited.ParentNodeName = sel->parent()->text(0);

    TreeNodeDialog dlg(window());
    dlg.Buildintf(edited, mnm_edit);
    if (dlg.exec() != QDialog::Accepted) return;
    TNodeFormInput form;
    dlg.copyguitoquery(form);
    if (OnBeforeEditNode) OnBeforeEditNode(this, sel, edited);
    FCacheDbService->processUnitTree(form, edited.NodeDataInfo, dpm_edit, old.NodeDataInfo);

    d->LoadFromOtherNodeData(edited);
    sel->setText(0, d->NodeDataInfo.NodeName);
    UpdateDownFTS(sel, d->NodeDataInfo.Fulltextsearch, old);
    callWithCodes(OnAfterEditNode, sel);
}

void ManagementTreeView::DelSelNode() {
    QTreeWidgetItem* sel = currentItem();
    TTreeNodeDataClass* d = NodeData(sel);
    if (d == nullptr || sel->parent() == nullptr || FCacheDbService == nullptr) return;
    if (sel->childCount() > 0) {
        ShowInfoMsg(QStringLiteral("结点: %1 不为空").arg(sel->text(0)));
        return;
    }
    TreeNodeDialog dlg(window());
    dlg.Buildintf(*d, mnm_delete);
    if (dlg.exec() != QDialog::Accepted) return;
    callWithCodes(OnBeforeDelNode, sel);
    callWithCodes(OnAfterDelNode, sel);
    TNodeDataInfo none;
    FCacheDbService->processUnitTree(TNodeFormInput(), none, dpm_delete, d->NodeDataInfo);
    delete sel;
}

void ManagementTreeView::QueryUnitTree() {
    if (!TreeQuery->inited()) TreeQuery->intself(FCacheDbService);
    TreeQuery->exec();
    if (!OnAfterQuery) return;
    QStringList result;
    TreeQuery->GetResList(result);
    OnAfterQuery(this, TreeQuery->mode(), result);
}
