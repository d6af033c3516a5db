#pragma once
// The data service: the one object through which the shell, the views and the module
// framework read and write the main database.

#include <memory>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

#include "data/dbservicebase.h"
#include "data/nodedata.h"
#include "common/moduleinfo.h"

enum TGetTableIDMode { GtimUnittreeid, GtimModid };
enum TDataProcessMode { DpmNew, DpmEdit, DpmDelete };
enum TSynFTSMode { SamSynfts };

// What the node form supplies when a node is created or edited.
struct TNodeFormInput {
    QString typedName;   // the name the operator typed
    QString parentPath;  // the ancestors' names, each followed by "|"
};

class CacheDbService : public DbServiceBase {
  public:
    // Sets the query's text to the sql_core statement of that name; no match leaves it.
    void initQuery(platform::DbQuery& query, const QString& name);
    bool getSqlFromSqlcorebyname(const QString& name, QString& text);
    // Appends the dictionary values of name (SORTID, MAINID order), skipping blank ones.
    void getdefdataList(const QString& name, QStringList& list);
    // Next MAINID of UNITTREE or MODULE. Throws platform::DbError.
    void getTableId(int64_t& id, TGetTableIDMode mode);

    bool getUnitTreeNodeByMainid(int64_t mainid, TNodeDataInfo& node);
    TCommNodeDataInfo commGetUnitTreeNodeInfo(int64_t mainid);

    // The tree's create / edit / delete of a node.
    void processUnitTree(const TNodeFormInput& form, TNodeDataInfo& newNode, TDataProcessMode mode,
                         const TNodeDataInfo& oldNode);
    // Carries a node's rename into the paths of every node and module below it.
    void updateFtsByMainId(int64_t mainid, const QString& newName, TSynFTSMode mode,
                           const QString& oldName);

    // One entry per offered module type (STATE 0, by SORTID); resname is MODNAME.
    void getModuleListfromDb(std::vector<std::unique_ptr<TLVNodeDataClass>>& list);
    // Module row insert / update / delete (delete also removes its actdef rows).
    void processModuledata(const TModuleHandleInfo& newInfo, const TModuleHandleInfo& oldInfo,
                           TDataProcessMode mode);
    // One "ACTNAME=FRM_TITLE" line per actdef row of the module (ENACT 0).
    void getActListByParentId(int64_t mainid, QStringList& list, bool reload);
    void queryUpdateModuleInfoByMainid(const TQueryLinkDBDataInfo& info);

    // The rows that become module bindings, in build order (the query side of the build).
    QList<TModuleHandleInfo> doBuildAllModHandle(bool reload);

    // Row mappers.
    static TNodeDataInfo nodeDataFromRow(const QSqlRecord& r);
    static TModuleHandleInfo moduleInfoFromRow(const QSqlRecord& r);
    static TACTDef actDefFromRow(const QSqlRecord& r);

  private:
    void ensureOpen(platform::DbQuery& q, const QString& sql, bool reload);
    void reopenModuleHandles();
    QString childrenSql(int64_t parentId) const;
    // Sets the path of every module of a tree node.
    void updateModulePaths(int64_t nodeId, const QString& path);
};
