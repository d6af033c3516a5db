// The management tree and its dialogs on the demo site: filling, adding, renaming and
// deleting nodes with their rows, locating, the tree query and the node-selection dialog.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "common/langfunc.h"
#include "desktest.h"
#include "ui/tree/managementtreeview.h"
#include "ui/tree/treequerydialog.h"
#include "ui/tree/treenodepickerdialog.h"
#include "ui/tree/treenodedialog.h"

using desk::child;
using desk::whenShown;

namespace {
// Answers the node dialog: checks its label, types name (when not null) and confirms.
void answerNodeDialog(const QString& label, const QString& name, bool confirm = true) {
    // whenShown arms the answer for the next TreeNodeDialog, so it must be called before the tree
    // method that opens the dialog.
    whenShown<TreeNodeDialog>([label, name, confirm](TreeNodeDialog& d) {
        EXPECT_EQ(child<QLabel>(d, "ShowMnm")->text(), label);
        // A null name leaves the field as the dialog filled it; an empty but non-null name would
        // clear it.
        if (!name.isNull()) child<QLineEdit>(d, "nodename")->setText(name);
        if (confirm)
            d.accept();
        else
            d.reject();
    });
}
}  // namespace

// Each test gets a fresh tree over the demo database, filled from its root list.
class Tree : public desk::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        tree = std::make_unique<ManagementTreeView>();
        tree->setCacheDbService(gCacheDbService.get());
        tree->initFromRootList();
    }
    void TearDown() override {
        // The tree goes first, because DeskTest::TearDown destroys the cache service it was given.
        tree.reset();
        DeskTest::TearDown();
    }
    // The argument is the path without its final bar: "供热站|城东热源厂" matches a node whose full codes
    // are "供热站|城东热源厂|". The result is nullptr when no node matches.
    QTreeWidgetItem* node(const QString& path) {
        for (QTreeWidgetItem* n : tree->allNodes())
            if (ManagementTreeViewBase::getFullTreeCodes(n) == path + QLatin1Char('|')) return n;
        return nullptr;
    }
    void select(const QString& path) {
        QTreeWidgetItem* n = node(path);
        // A failed ASSERT only leaves this helper, so the test goes on with the previous current
        // item.
        ASSERT_NE(n, nullptr) << path.toStdString();
        tree->setCurrentItem(n);
    }
    platform::DbQuery rowOf(const QString& path) {
        // Rows are matched on FULLTEXTSEARCH, which holds the path without the trailing bar.
        return sql(QStringLiteral("select * from UNITTREE where FULLTEXTSEARCH='%1'").arg(path));
    }

    std::unique_ptr<ManagementTreeView> tree;
};

TEST_F(Tree, FillsCategoriesAndTheirNodesDepthFirst) {
    QStringList codes;
    for (QTreeWidgetItem* n : tree->allNodes())
        codes << ManagementTreeViewBase::getFullTreeCodes(n);
    // Each category is followed by its whole subtree before the next category starts. 水厂 has no
    // nodes and closes the list.
    EXPECT_EQ(codes, (QStringList{QStringLiteral("供热站|"), QStringLiteral("供热站|城东热源厂|"),
                                  QStringLiteral("供热站|城东热源厂|一号换热站|"),
                                  QStringLiteral("供热站|城东热源厂|二号换热站|"),
                                  QStringLiteral("供热站|城西热源厂|"), QStringLiteral("变电所|"),
                                  QStringLiteral("变电所|110kV南郊变电所|"),
                                  QStringLiteral("变电所|110kV南郊变电所|1号主变|"),
                                  QStringLiteral("水厂|")}));
    TTreeNodeDataClass* cat = ManagementTreeViewBase::nodeData(node(QStringLiteral("水厂")));
    // Categories are not UNITTREE rows: their mainId is 0 and their big category is their own
    // name.
    EXPECT_EQ(cat->nodeDataInfo.mainId, 0);
    EXPECT_EQ(cat->nodeDataInfo.nodeBigCat, QStringLiteral("水厂"));
    select(QStringLiteral("供热站|城东热源厂|一号换热站"));
    EXPECT_EQ(tree->getFullLevelCodes(), QStringLiteral("1001000"));
}

TEST_F(Tree, ExpandByIdZeroOpensEveryCategoryAndSelectsTheLast) {
    // With TenitMainId and id 0, every category opens and the current item ends on the last
    // top-level item.
    tree->expandNodeByNameAndId(TenitMainId, QString(), 0);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        EXPECT_TRUE(tree->topLevelItem(i)->isExpanded());
    EXPECT_EQ(tree->currentItem(), node(QStringLiteral("水厂")));
    const int64_t east = nodeId(QStringLiteral("供热站|城东热源厂"));
    // With TenitParentId, the current item becomes the given node's last child: 二号换热站 rather than
    // 一号换热站.
    tree->expandNodeByNameAndId(TenitParentId, QString(), east);
    EXPECT_EQ(tree->currentItem(), node(QStringLiteral("供热站|城东热源厂|二号换热站")));
}

// The new node goes in as child 0, ahead of the siblings already there.
TEST_F(Tree, AppendAddsAFirstChildAndItsRow) {
    int appended = 0;
    tree->onAfterAppendNode = [&](ManagementTreeViewBase*, QTreeWidgetItem*, const QString&,
                                  const QString&) { ++appended; };
    select(QStringLiteral("供热站|城东热源厂"));
    answerNodeDialog(QStringLiteral("正在新建结点"), QStringLiteral("三号换热站"));
    tree->appendNode();
    QTreeWidgetItem* east = node(QStringLiteral("供热站|城东热源厂"));
    EXPECT_EQ(east->child(0)->text(0), QStringLiteral("三号换热站"));
    EXPECT_EQ(appended, 1);
    const auto row = rowOf(QStringLiteral("供热站|城东热源厂|三号换热站"));
    ASSERT_EQ(row.rowCount(), 1);
    EXPECT_EQ(row.value(0, QStringLiteral("PARENTID")).toLongLong(),
              nodeId(QStringLiteral("供热站|城东热源厂")));
    EXPECT_EQ(row.value(0, QStringLiteral("NODEBIGCAT")).toString(), QStringLiteral("供热站"));
    EXPECT_EQ(row.value(0, QStringLiteral("NODELEVECODE")).toString(), QStringLiteral("1000"));
    // The item's node data takes the MAINID the database gave the new row, so it works without a
    // refill.
    EXPECT_EQ(ManagementTreeViewBase::nodeData(east->child(0))->nodeDataInfo.mainId,
              row.value(0, QStringLiteral("MAINID")).toLongLong());

    // Below a category: parent 0.
    select(QStringLiteral("水厂"));
    answerNodeDialog(QStringLiteral("正在新建结点"), QStringLiteral("北郊水厂"));
    // A node under a category gets parent 0, the same id the categories carry.
    tree->appendNode();
    EXPECT_EQ(
        rowOf(QStringLiteral("水厂|北郊水厂")).value(0, QStringLiteral("PARENTID")).toLongLong(),
        0);

    // Cancelled: nothing.
    const int64_t before = scalar(QStringLiteral("select count(*) from UNITTREE"));
    // Rejecting the dialog adds neither an item nor a UNITTREE row.
    answerNodeDialog(QStringLiteral("正在新建结点"), QStringLiteral("不要"), false);
    tree->appendNode();
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from UNITTREE")), before);
}

TEST_F(Tree, ANodeNameMustBeGivenAndHoldNoBar) {
    select(QStringLiteral("水厂"));
    // Both a blank-only name and a name with a bar are refused, each with its own info message, in
    // this order.
    for (const char* bad : {"  ", "甲|乙"}) {
        whenShown<TreeNodeDialog>([bad](TreeNodeDialog& d) {
            child<QLineEdit>(d, "nodename")->setText(QString::fromUtf8(bad));
            d.accept();
            // On a refused name accept leaves the dialog open, so reject has to close it for
            // appendNode to return.
            EXPECT_TRUE(d.isVisible());  // refused: the dialog stays open
            d.reject();
        });
        tree->appendNode();
    }
    EXPECT_EQ(infos, (QStringList{GetLangMsg(QStringLiteral("msg_nodenameempty")),
                                  GetLangMsg(QStringLiteral("msg_nodenamebar"))}));
    EXPECT_EQ(node(QStringLiteral("水厂"))->childCount(), 0);
}

// Renaming rewrites FULLTEXTSEARCH on the node, on its descendants and on the modules below them
// (three under 一号换热站).
TEST_F(Tree, RenameCarriesTheNewPathBelowTheNode) {
    QString edited;
    tree->onAfterEditNode = [&](ManagementTreeViewBase*, QTreeWidgetItem* n, const QString&,
                                const QString&) { edited = n->text(0); };
    select(QStringLiteral("供热站|城东热源厂"));
    answerNodeDialog(QStringLiteral("正在修改结点"), QStringLiteral("城东热源总厂"));
    tree->editSelNode();
    EXPECT_EQ(edited, QStringLiteral("城东热源总厂"));
    EXPECT_EQ(rowOf(QStringLiteral("供热站|城东热源总厂")).rowCount(), 1);
    EXPECT_EQ(rowOf(QStringLiteral("供热站|城东热源总厂|一号换热站")).rowCount(), 1);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from MODULE where FULLTEXTSEARCH="
                                    "'供热站|城东热源总厂|一号换热站'")),
              3);
    // The tree's own node data follows without a refill.
    QTreeWidgetItem* renamed = node(QStringLiteral("供热站|城东热源总厂"));
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(ManagementTreeViewBase::nodeData(renamed->child(0))->nodeDataInfo.fulltextsearch,
              QStringLiteral("供热站|城东热源总厂|一号换热站"));

    // A category is not renamed.
    select(QStringLiteral("供热站"));
    // No dialog answer is armed here: a category is left as it is.
    tree->editSelNode();
    EXPECT_EQ(node(QStringLiteral("供热站"))->text(0), QStringLiteral("供热站"));
}

TEST_F(Tree, DeleteRefusesANodeWithChildrenAndKeepsModules) {
    select(QStringLiteral("供热站|城东热源厂"));
    // A node that still has children is refused with an info message naming it, and nothing is
    // removed.
    tree->delSelNode();
    EXPECT_EQ(infos, QStringList{QStringLiteral("结点: 城东热源厂 不为空")});

    const int64_t station = nodeId(QStringLiteral("供热站|城东热源厂|一号换热站"));
    select(QStringLiteral("供热站|城东热源厂|一号换热站"));
    // Deleting asks for confirmation through the same node dialog, with the name read-only.
    whenShown<TreeNodeDialog>([](TreeNodeDialog& d) {
        EXPECT_EQ(child<QLabel>(d, "ShowMnm")->text(), QStringLiteral("确认删除此结点吗？"));
        EXPECT_TRUE(child<QLineEdit>(d, "nodename")->isReadOnly());
        EXPECT_EQ(child<QLineEdit>(d, "nodename")->text(), QStringLiteral("一号换热站"));
        d.accept();
    });
    tree->delSelNode();
    EXPECT_EQ(node(QStringLiteral("供热站|城东热源厂|一号换热站")), nullptr);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from UNITTREE where MAINID=%1").arg(station)),
              0);
    // The node's UNITTREE row goes, but its three modules keep their PARENTID.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from MODULE where PARENTID=%1").arg(station)),
              3);

    // Categories are not deleted.
    select(QStringLiteral("水厂"));
    // Deleting a category leaves it in place.
    tree->delSelNode();
    EXPECT_NE(node(QStringLiteral("水厂")), nullptr);
}

TEST_F(Tree, QueryLocatesTheFirstFoundNodeAndKeepsItsMode) {
    std::vector<std::pair<TQueryACTMode, QStringList>> reports;
    tree->onAfterQuery = [&](QObject*, TQueryACTMode mode, const QStringList& ids) {
        reports.emplace_back(mode, ids);
    };
    // "换热站" matches two nodes, 一号 first. Going to row 1 reports the id of 二号换热站.
    whenShown<TreeQueryDialog>([](TreeQueryDialog& d) {
        d.keyword()->setText(QStringLiteral("换热站"));
        d.runQuery();
        EXPECT_EQ(d.grid()->rowCount(), 2);
        EXPECT_EQ(d.grid()->item(0, 1)->text(), QStringLiteral("一号换热站"));
        d.grid()->selectRow(1);
        child<QPushButton>(d, "btn_goto")->click();
    });
    tree->queryUnitTree();
    // Even a cancelled query calls onAfterQuery, and it reports the QamGoto mode left from the
    // first query.
    whenShown<TreeQueryDialog>([](TreeQueryDialog& d) { d.reject(); });
    tree->queryUnitTree();
    ASSERT_EQ(reports.size(), 2u);
    const QString second = QString::number(nodeId(QStringLiteral("供热站|城东热源厂|二号换热站")));
    EXPECT_EQ(reports[0], std::make_pair(QamGoto, QStringList{second}));
    EXPECT_EQ(reports[1].first, QamGoto);  // the mode is not reset
}

TEST_F(Tree, NodeSelectionAnswersAPathOrACategory) {
    TreeNodePickerDialog dlg;
    dlg.initialize(gCacheDbService.get());
    auto* ok = child<QPushButton>(dlg, "btn_ok");
    QString answer;
    whenShown<TreeNodePickerDialog>([&](TreeNodePickerDialog& d) {
        // Filling selects the last category, so OK starts enabled; with no current item it turns
        // disabled.
        EXPECT_TRUE(ok->isEnabled());  // the last category is selected after filling
        d.tree()->setCurrentItem(nullptr);
        EXPECT_FALSE(ok->isEnabled());
        for (QTreeWidgetItem* n : d.tree()->allNodes())
            if (n->text(0) == QStringLiteral("1号主变")) d.tree()->setCurrentItem(n);
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
    });
    // Every category is opened before the dialog runs.
    dlg.tree()->expandNodeByNameAndId(TenitMainId, QString(), 0);
    ASSERT_TRUE(dlg.execute(answer));
    // A node's answer is its full path without the trailing bar.
    EXPECT_EQ(answer, QStringLiteral("变电所|110kV南郊变电所|1号主变"));
    whenShown<TreeNodePickerDialog>([&](TreeNodePickerDialog& d) {
        // Top-level item 1 is 变电所 in fill order; a category answers its name alone.
        d.tree()->setCurrentItem(d.tree()->topLevelItem(1));
        ok->click();
    });
    ASSERT_TRUE(dlg.execute(answer));
    EXPECT_EQ(answer, QStringLiteral("变电所"));
}
