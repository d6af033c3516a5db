#pragma once
// The management tree (UNITTREE) as rows, read in one query.

#include <cstdint>
#include <map>
#include <vector>

#include <QSqlRecord>
#include <QString>

#include "data/nodedata.h"

namespace platform {
class DbConnection;
}

// Every node of the tree, by mainid. Throws platform::DbError.
std::vector<TNodeDataInfo> SelectUnitTree(platform::DbConnection& conn);

// The nodes whose path (FULLTEXTSEARCH) contains keyword, by mainid, as rows.
// Throws platform::DbError.
std::vector<QSqlRecord> SearchUnitTree(platform::DbConnection& conn, const QString& keyword);

// The nodes of one read grouped by parent, each group in the order of the read.
class UnitTreeRows {
  public:
    explicit UnitTreeRows(std::vector<TNodeDataInfo> nodes);

    // The nodes under parentId whose category is category (trailing blanks aside, as the
    // database compares them).
    std::vector<const TNodeDataInfo*> children(int64_t parentId, const QString& category) const;

  private:
    std::vector<TNodeDataInfo> nodes_;
    std::multimap<int64_t, size_t> byParent_;
};
