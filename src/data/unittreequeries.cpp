/*
 * Reads the UNITTREE table in one query, either as TNodeDataInfo values built by
 * CacheDbService::nodeDataFromRow or, for a search on the path column, as raw records.
 * UnitTreeRows then indexes one such read by parentId, so the children of any node can be picked
 * out by parent and category without querying again.
 */
#include "data/unittreequeries.h"

#include "data/cachedbservice.h"
#include "platform/db/dbquery.h"

namespace {
// Drops only trailing space characters, not tabs: "Dept  " becomes "Dept", and an all-blank text
// becomes empty.
QString WithoutTrailingBlanks(const QString& text) {
    qsizetype n = text.size();
    while (n > 0 && text.at(n - 1) == QLatin1Char(' ')) --n;
    return text.left(n);
}
}  // namespace

std::vector<TNodeDataInfo> SelectUnitTree(platform::DbConnection& conn) {
    platform::DbQuery q(&conn);
    q.setSql(QStringLiteral("select * from UNITTREE order by mainid,SORTID desc"));
    q.exec();
    std::vector<TNodeDataInfo> nodes;
    nodes.reserve(size_t(q.rowCount()));
    for (int i = 0; i < q.rowCount(); ++i)
        nodes.push_back(CacheDbService::nodeDataFromRow(q.row(i)));
    return nodes;
}

std::vector<QSqlRecord> SearchUnitTree(platform::DbConnection& conn, const QString& keyword) {
    platform::DbQuery q(&conn);
    q.setSql(
        QStringLiteral("select * from unittree where fulltextsearch like :pattern order by "
                       "mainid,fulltextsearch,sortid"));
    // The keyword is wrapped in % on both ends, so it matches anywhere in the path. An empty
    // keyword gives "%%", which matches every non-null path. A % or _ inside the keyword still
    // acts as a LIKE wildcard.
    q.setParam(QStringLiteral("pattern"), QLatin1Char('%') + keyword + QLatin1Char('%'));
    q.exec();
    std::vector<QSqlRecord> rows;
    rows.reserve(size_t(q.rowCount()));
    for (int i = 0; i < q.rowCount(); ++i) rows.push_back(q.row(i));
    return rows;
}

UnitTreeRows::UnitTreeRows(std::vector<TNodeDataInfo> nodes) : nodes_(std::move(nodes)) {
    // The multimap keeps insertion order among equal keys, which gives each parent's group the
    // read order. It stores indexes into nodes_, which is never changed after construction.
    for (size_t i = 0; i < nodes_.size(); ++i) byParent_.emplace(nodes_[i].parentId, i);
}

std::vector<const TNodeDataInfo*> UnitTreeRows::children(int64_t parentId,
                                                         const QString& category) const {
    const QString wanted = WithoutTrailingBlanks(category);
    std::vector<const TNodeDataInfo*> out;
    // A parent with no rows gives an empty range and so an empty result.
    const auto [first, last] = byParent_.equal_range(parentId);
    for (auto it = first; it != last; ++it) {
        // The returned pointers point into nodes_ and stay valid only while this UnitTreeRows
        // lives.
        const TNodeDataInfo& n = nodes_[it->second];
        if (WithoutTrailingBlanks(n.nodeBigCat) == wanted) out.push_back(&n);
    }
    return out;
}
