/*
 * Integration tests for the unit tree queries. The suite setup inserts six UNITTREE nodes out of
 * mainid order: three top-level 供热站 nodes, one top-level 换热站 node and two children of 9001, each
 * with its name as FULLTEXTSEARCH. The tests check the full read by SelectUnitTree, the children
 * lookup of a UnitTreeRows built from that read, and the keyword search of SearchUnitTree. Each
 * test counts only the ids 9001 to 9021.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "data/unittreequeries.h"
#include "support/testdb.h"

namespace {
class UnitTree : public DatabaseSuite<false> {
  protected:
    static void SetUpTestSuite() {
        DatabaseSuite::SetUpTestSuite();
        if (!conn_) return;
        const QString insert = QStringLiteral(
            "insert into UNITTREE (MAINID, NODENAME, NODEBIGCAT, PARENTID, SORTID, "
            "FULLTEXTSEARCH) values (%1, '%2', '%3', %4, %5, '%6')");
        const struct {
            int id;
            const char* name;
            const char* cat;
            int parent, sort;
        } rows[] = {
            // Inserted out of mainid order; one category written with trailing blanks.
            {9003, "三号站", "供热站", 0, 1},   {9001, "一号站", "供热站", 0, 5},
            {9002, "二号站", "供热站  ", 0, 9}, {9011, "泵房", "供热站", 9001, 0},
            {9012, "阀室", "换热站", 9001, 0},  {9021, "水箱", "换热站", 0, 0},
        };
        // Placeholders fill in order: the id goes to %1, name and category to %2 and %3, parent to
        // %4, sort to %5, and the name again to %6 as FULLTEXTSEARCH.
        for (const auto& r : rows)
            run(insert.arg(r.id)
                    .arg(QString::fromUtf8(r.name), QString::fromUtf8(r.cat))
                    .arg(r.parent)
                    .arg(r.sort)
                    .arg(QString::fromUtf8(r.name)));
    }

    // Returns the mainids of the node pointers in the order children gives them.
    static QList<qint64> ids(const std::vector<const TNodeDataInfo*>& nodes) {
        QList<qint64> l;
        for (const TNodeDataInfo* n : nodes) l << n->mainId;
        return l;
    }
};
}  // namespace

TEST_F(UnitTree, OneReadHoldsEveryNodeByMainidWithItsColumns) {
    const std::vector<TNodeDataInfo> nodes = SelectUnitTree(*conn_);
    QList<qint64> mine;
    for (const TNodeDataInfo& n : nodes)
        if (n.mainId >= 9001 && n.mainId <= 9021) mine << n.mainId;
    EXPECT_EQ(mine, (QList<qint64>{9001, 9002, 9003, 9011, 9012, 9021}));
    for (size_t i = 1; i < nodes.size(); ++i) EXPECT_LT(nodes[i - 1].mainId, nodes[i].mainId);
    const auto it = std::find_if(nodes.begin(), nodes.end(),
                                 [](const TNodeDataInfo& n) { return n.mainId == 9011; });
    ASSERT_NE(it, nodes.end());
    EXPECT_EQ(it->nodeName, QStringLiteral("泵房"));
    EXPECT_EQ(it->parentId, 9001);
    EXPECT_EQ(it->fulltextsearch, QStringLiteral("泵房"));
}

TEST_F(UnitTree, ChildrenOfAParentInOneCategoryAsTheDatabaseComparesThem) {
    const UnitTreeRows rows(SelectUnitTree(*conn_));
    struct Case {
        qint64 parent;
        QString category;
        QList<qint64> ids;
    };
    const Case cases[] = {
        // Trailing blanks on either side do not matter; the order is by mainid.
        {0, QStringLiteral("供热站"), {9001, 9002, 9003}},
        {0, QStringLiteral("供热站 "), {9001, 9002, 9003}},
        {0, QStringLiteral("换热站"), {9021}},
        {9001, QStringLiteral("供热站"), {9011}},
        {9001, QStringLiteral("换热站"), {9012}},
        {9011, QStringLiteral("供热站"), {}},
        {0, QStringLiteral(" 供热站"), {}},
    };
    // Parent 9011 is a leaf, so it has no children. A leading blank in the category matches
    // nothing, unlike a trailing one.
    for (const Case& c : cases)
        EXPECT_EQ(ids(rows.children(c.parent, c.category)), c.ids)
            << c.parent << " '" << c.category.toStdString() << "'";
}

TEST_F(UnitTree, SearchMatchesAPartOfThePathByMainid) {
    struct Case {
        QString keyword;
        QList<qint64> ids;
    };
    // 站 occurs only in the three station names, not in 阀室 or 水箱, and the ids come back in mainid
    // order.
    const Case cases[] = {
        {QStringLiteral("站"), {9001, 9002, 9003}},
        {QStringLiteral("泵房"), {9011}},
        {QStringLiteral("没有'这个"), {}},  // a quote is text, not the statement's end
    };
    for (const Case& c : cases) {
        QList<qint64> ids;
        for (const QSqlRecord& r : SearchUnitTree(*conn_, c.keyword))
            if (const qint64 id = r.value(QStringLiteral("MAINID")).toLongLong(); id >= 9001)
                ids << id;
        EXPECT_EQ(ids, c.ids) << c.keyword.toStdString();
    }
}
