#include "data/cachedbservice.h"

#include <QSqlRecord>

#include "common/commonfunc.h"

using platform::DbError;
using platform::DbQuery;

namespace {
QString quoted(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

QVariant field(const QSqlRecord& r, const char* name) {
    const int i = r.indexOf(QLatin1String(name));
    return i >= 0 ? r.value(i) : QVariant();
}

QString text(const QSqlRecord& r, const char* name) {
    return field(r, name).toString();
}
qint64 num(const QSqlRecord& r, const char* name) {
    return field(r, name).toLongLong();
}

// Runs a statement inside one transaction: either every row changes or none does.
template <typename F>
void inTransaction(platform::DbConnection* conn, F&& body) {
    conn->startTransaction();
    try {
        body();
        conn->commit();
    } catch (...) {
        try {
            conn->rollback();
        } catch (...) {
        }
        throw;
    }
}
}  // namespace

TNodeDataInfo CacheDbService::NodeDataFromRow(const QSqlRecord& r) {
    TNodeDataInfo n;
    n.MainID = num(r, "MAINID");
    n.NodeName = text(r, "NODENAME");
    n.NodeBigCat = text(r, "NODEBIGCAT");
    n.NodeData = text(r, "NODEDATA");
    n.NodeLevelCode = text(r, "NODELEVECODE");
    n.ParentID = num(r, "PARENTID");
    n.Sortid = num(r, "SORTID");
    n.Fulltextsearch = text(r, "FULLTEXTSEARCH");
    n.NodeAuth = text(r, "NODEUSER");
    n.NodePwd = text(r, "NODEPWD");
    n.Iconfile = text(r, "ICONFILE");
    return n;
}

TModuleHandleInfo CacheDbService::ModuleInfoFromRow(const QSqlRecord& r) {
    TModuleHandleInfo m;
    m.mainid = num(r, "MAINID");
    m.modname = text(r, "MODNAME");
    m.moduleparams = text(r, "MODULE_PARAMS");
    m.dpucount = int(num(r, "DPUCOUNT"));
    m.modinfo = text(r, "MODINFO");
    m.iconfile = text(r, "ICONFILE");
    m.modhandle = text(r, "MODULE_HANDLE");
    m.parentid = num(r, "PARENTID");
    m.fulltextsearch = text(r, "FULLTEXTSEARCH");
    m.SORTID = num(r, "SORTID");
    m.imgindex = int(num(r, "IMGINDEX"));
    if (r.indexOf(QLatin1String("USECOUNT")) >= 0) m.USECOUNT = int(num(r, "USECOUNT"));
    m.displayname.clear();
    return m;
}

TACTDef CacheDbService::ActDefFromRow(const QSqlRecord& r) {
    TACTDef a;
    a.MAINID = num(r, "MAINID");
    a.ACTNAME = text(r, "ACTNAME");
    a.ACTDEF = text(r, "ACTDEF");
    a.PARENTID = num(r, "PARENTID");
    a.FRM_TITLE = text(r, "FRM_TITLE");
    a.POINT = text(r, "POINT");
    a.ACTMEMO = text(r, "ACTMEMO");
    a.PARAMS = text(r, "PARAMS");
    a.IMGINDEX = int(num(r, "IMGINDEX"));
    a.DATATYPE = int(num(r, "DATATYPE"));
    a.ENACT = int(num(r, "ENACT"));
    a.MODULEMEMO = text(r, "MODULEMEMO");
    return a;
}

void CacheDbService::ensureOpen(DbQuery& q, const QString& sql, bool reload) {
    if (reload) q.close();
    if (q.active()) return;
    if (!sql.isEmpty() && q.sql() != sql) q.setSql(sql);
    q.exec();
}

void CacheDbService::initQuery(DbQuery& query, const QString& name) {
    QString sql;
    if (GetSqlFromSqlcorebyname(name, sql)) query.setSql(sql);
}

bool CacheDbService::GetSqlFromSqlcorebyname(const QString& name, QString& sqlText) {
    std::lock_guard<std::mutex> g(SQL_CORE_Lock);
    ensureOpen(SQL_CORE, QStringLiteral("select * from sql_core order by id"), false);
    const int i = SQL_CORE.findFirst([&](const QSqlRecord& r) { return text(r, "CAT") == name; });
    if (i < 0) return false;
    sqlText = text(SQL_CORE.row(i), "SQLDATA");
    return true;
}

void CacheDbService::getdefdata_list(const QString& name, QStringList& list) {
    std::lock_guard<std::mutex> g(GetDefValueQuery_lock);
    GetDefValueQuery.setSql(
        QStringLiteral("select * from DEFVALUE where defname=%1 order by sortid,mainid")
            .arg(quoted(name)));
    GetDefValueQuery.exec();
    for (int i = 0; i < GetDefValueQuery.rowCount(); ++i) {
        const QString v =
            GetDefValueQuery.value(i, QStringLiteral("DEFVALUE")).toString().trimmed();
        if (!v.isEmpty()) list << v;
    }
}

void CacheDbService::GetTableID(int64_t& id, TGetTableIDMode mode) {
    const QString name = mode == gtim_unittreeid ? QStringLiteral("GetUnitTreeMainID")
                                                 : QStringLiteral("GetModMainid");
    QString sql;
    if (!GetSqlFromSqlcorebyname(name, sql))
        throw DbError(QStringLiteral("sql_core has no statement %1").arg(name).toStdString());
    std::lock_guard<std::mutex> g(Query_GetTableID_Lock);
    Query_GetTableID.setSql(sql);
    Query_GetTableID.exec();
    if (Query_GetTableID.rowCount() < 1)
        throw DbError(QStringLiteral("%1 returned no row").arg(name).toStdString());
    id = Query_GetTableID.value(0, QStringLiteral("GEN_ID")).toLongLong();
    Query_GetTableID.close();
}

bool CacheDbService::GetUnitTreeNodeByMainid(int64_t mainid, TNodeDataInfo& node) {
    DbQuery q(FZConnection);
    initQuery(q, QStringLiteral("QueryUnitTreeNodeBymainid"));
    q.setParam(QStringLiteral("MAINID"), qlonglong(mainid));
    q.exec();
    if (q.rowCount() < 1) return false;
    node = NodeDataFromRow(q.row(0));
    return true;
}

TCommNodeDataInfo CacheDbService::Comm_GetUnitTreeNodeInfo(int64_t mainid) {
    TCommNodeDataInfo info;
    TNodeDataInfo node;
    if (GetUnitTreeNodeByMainid(mainid, node)) {
        info.MainID = node.MainID;
        info.NodeName = node.NodeName;
        info.PARENTID = node.ParentID;
        info.FULLTEXTSEARCH = node.Fulltextsearch;
    }
    return info;
}

QString CacheDbService::childrenSql(int64_t parentId) const {
    return QStringLiteral("Select * from %1 Where %2=%3\norder by mainid,%4")
        .arg(QStringLiteral("UNITTREE"), QStringLiteral("PARENTID"), QString::number(parentId),
             QStringLiteral("SORTID"));
}

void CacheDbService::processUnitTree(const TNodeFormInput& form, TNodeDataInfo& newNode,
                                     TDataProcessMode mode, const TNodeDataInfo& oldNode) {
    DbQuery q(FZConnection);
    switch (mode) {
        case dpm_new: {
            q.setSql(QStringLiteral(
                "insert into unittree (mainid, nodename,nodebigcat,nodedata,nodelevecode,parentid,"
                "sortid,fulltextsearch,nodeuser,nodepwd)  values (:mainid,:nodename,:nodebigcat,"
                ":nodedata,:nodelevecode,:parentid,:sortid,:fulltextsearch, :nodeuser,:nodepwd)"));
            int64_t id = 0;
            GetTableID(id, gtim_unittreeid);
            q.setParam(QStringLiteral("nodename"), form.typedName);
            q.setParam(QStringLiteral("nodebigcat"), newNode.NodeBigCat);
            q.setParam(QStringLiteral("nodedata"), newNode.NodeData);
            q.setParam(QStringLiteral("parentid"), qlonglong(newNode.ParentID));
            q.setParam(QStringLiteral("sortid"), qlonglong(newNode.Sortid));
            q.setParam(QStringLiteral("fulltextsearch"), form.parentPath + form.typedName);
            if (!newNode.NodeLevelCode.isEmpty())
                q.setParam(QStringLiteral("nodelevecode"),
                           newNode.NodeLevelCode.chopped(1) + QStringLiteral("00"));
            else
                q.setParam(QStringLiteral("nodelevecode"), QString());
            q.setParam(QStringLiteral("nodeuser"), QString());
            q.setParam(QStringLiteral("nodepwd"), QString());
            q.setParam(QStringLiteral("mainid"), qlonglong(id));
            q.exec();
            GetUnitTreeNodeByMainid(id, newNode);
            break;
        }
        case dpm_edit: {
            const int64_t id = newNode.MainID;
            const QString newPath = form.parentPath + form.typedName;
            inTransaction(FZConnection, [&] {
                q.setSql(QStringLiteral(
                    " update unittree set nodename = :nodename, nodebigcat = :nodebigcat, nodedata "
                    "= "
                    ":nodedata, nodelevecode = :nodelevecode,  parentid = :parentid, sortid = "
                    ":sortid, "
                    "fulltextsearch = :fulltextsearch, nodeuser = :nodeuser, nodepwd = :nodepwd, "
                    "iconfile = :iconfile  where (mainid = :mainid)"));
                q.setParam(QStringLiteral("nodename"), form.typedName);
                q.setParam(QStringLiteral("nodebigcat"), newNode.NodeBigCat);
                q.setParam(QStringLiteral("nodedata"), newNode.NodeData);
                q.setParam(QStringLiteral("nodelevecode"), newNode.NodeLevelCode);
                q.setParam(QStringLiteral("parentid"), qlonglong(newNode.ParentID));
                q.setParam(QStringLiteral("sortid"), qlonglong(newNode.Sortid));
                q.setParam(QStringLiteral("nodeuser"), QString());
                q.setParam(QStringLiteral("nodepwd"), QString());
                // The node form has no icon; keep what the row holds.
                q.setParam(QStringLiteral("iconfile"), oldNode.Iconfile);
                q.setParam(QStringLiteral("fulltextsearch"), newPath);
                q.setParam(QStringLiteral("mainid"), qlonglong(id));
                q.exec();
                updateModulePaths(id, newPath);
                UpdateFTSByMainID(id, form.typedName, sam_synfts, oldNode.NodeName);
            });
            GetUnitTreeNodeByMainid(id, newNode);
            break;
        }
        case dpm_delete: {
            q.setSql(QStringLiteral("delete from unittree where mainid=:mainid"));
            q.setParam(QStringLiteral("mainid"),
                       qlonglong(oldNode.MainID >= 0 ? oldNode.MainID : newNode.MainID));
            q.exec();
            break;
        }
    }
}

void CacheDbService::updateModulePaths(int64_t nodeId, const QString& path) {
    DbQuery m(FZConnection);
    m.setSql(QStringLiteral(
        "  update Module set  fulltextsearch = :fulltextsearch where (PARENTID=:mainid) "));
    m.setParam(QStringLiteral("fulltextsearch"), path);
    m.setParam(QStringLiteral("mainid"), qlonglong(nodeId));
    m.exec();
}

void CacheDbService::UpdateFTSByMainID(int64_t mainid, const QString& newName, TSynFTSMode,
                                       const QString& oldName) {
    // The node's path now ends with the new name; the descendants still carry the old one.
    TNodeDataInfo node;
    if (!GetUnitTreeNodeByMainid(mainid, node)) return;
    const QString newPrefix = node.Fulltextsearch + QLatin1Char('|');
    QString oldPrefix = node.Fulltextsearch;
    if (oldPrefix.endsWith(newName)) oldPrefix.chop(newName.size());
    oldPrefix += oldName + QLatin1Char('|');
    if (oldPrefix == newPrefix) return;

    QString updateSql;
    if (!GetSqlFromSqlcorebyname(QStringLiteral("UpdateFullTextSeach"), updateSql))
        throw DbError("sql_core has no statement UpdateFullTextSeach");

    // Depth-first walk of the subtree. Only the leading path of a descendant changes: a
    // plain replacement of the old name would also rewrite descendants and categories
    // whose names merely contain it.
    std::vector<int64_t> stack{mainid};
    while (!stack.empty()) {
        const int64_t parent = stack.back();
        stack.pop_back();
        DbQuery children(FZConnection);
        children.setSql(childrenSql(parent));
        children.exec();
        for (int i = children.rowCount() - 1; i >= 0; --i) {
            const TNodeDataInfo child = NodeDataFromRow(children.row(i));
            stack.push_back(child.MainID);
            if (!child.Fulltextsearch.startsWith(oldPrefix)) continue;
            const QString path = newPrefix + child.Fulltextsearch.mid(oldPrefix.size());
            DbQuery upd(FZConnection);
            upd.setSql(updateSql);
            upd.setParam(QStringLiteral("MAINID"), qlonglong(child.MainID));
            upd.setParam(QStringLiteral("FULLTEXTSEARCH"), path);
            upd.setParam(QStringLiteral("OLDFULLTEXTSEARCH"), child.Fulltextsearch);
            upd.exec();
            updateModulePaths(child.MainID, path);
        }
    }
}

void CacheDbService::GetModuleListfromDb(std::vector<std::unique_ptr<TLVNodeDataClass>>& list) {
    std::lock_guard<std::mutex> g(Query_ModuleList_Lock);
    ensureOpen(Query_ModuleList,
               QStringLiteral("select * from module_list where state=0 order by sortid"), false);
    for (int i = 0; i < Query_ModuleList.rowCount(); ++i) {
        const QSqlRecord& r = Query_ModuleList.row(i);
        auto item = std::make_unique<TLVNodeDataClass>();
        item->ModuleInfo = ModuleInfoFromRow(r);
        item->LVNodeData.MainID = item->ModuleInfo.mainid;
        item->LVNodeData.RESNAME = item->ModuleInfo.modname;
        item->LVNodeData.RESINFO = item->ModuleInfo.modinfo;
        item->LVNodeData.RESTYPE = item->ModuleInfo.modhandle;
        item->LVNodeData.ICONFILE = item->ModuleInfo.iconfile;
        item->LVNodeData.SORTID = item->ModuleInfo.SORTID;
        list.push_back(std::move(item));
    }
}

void CacheDbService::processModuledata(const TModuleHandleInfo& newInfo,
                                       const TModuleHandleInfo& oldInfo, TDataProcessMode mode) {
    if (mode == dpm_delete) {
        const int64_t id = oldInfo.mainid > 0 ? oldInfo.mainid : newInfo.mainid;
        inTransaction(FZConnection, [&] {
            DbQuery q(FZConnection);
            q.setSql(QStringLiteral("delete from module where mainid=:mainid"));
            q.setParam(QStringLiteral("mainid"), qlonglong(id));
            q.exec();
            q.setSql(QStringLiteral("delete from actdef where parentid=:parentid"));
            q.setParam(QStringLiteral("parentid"), qlonglong(id));
            q.exec();
        });
    } else {
        const QString name =
            mode == dpm_new ? QStringLiteral("AppendModule") : QStringLiteral("UpdateModule");
        QString sql;
        if (!GetSqlFromSqlcorebyname(name, sql))
            throw DbError(QStringLiteral("sql_core has no statement %1").arg(name).toStdString());
        DbQuery q(FZConnection);
        q.setSql(sql);
        q.setParam(QStringLiteral("MAINID"), qlonglong(newInfo.mainid));
        q.setParam(QStringLiteral("modname"), newInfo.modname);
        q.setParam(QStringLiteral("MODULE_PARAMS"), newInfo.moduleparams);
        q.setParam(QStringLiteral("PARENTID"), qlonglong(newInfo.parentid));
        q.setParam(QStringLiteral("module_handle"), newInfo.modhandle);
        q.setParam(QStringLiteral("FULLTEXTSEARCH"), newInfo.fulltextsearch);
        q.setParam(QStringLiteral("IMGINDEX"), newInfo.imgindex);
        q.exec();
        if (mode == dpm_edit && q.rowsAffected() == 0)
            throw DbError(
                QStringLiteral("Module %1 does not exist").arg(newInfo.mainid).toStdString());
    }
    reopenModuleHandles();
}

void CacheDbService::reopenModuleHandles() {
    std::lock_guard<std::mutex> g(Query_ModuleHandle_Lock);
    if (!Query_ModuleHandle.active()) return;  // opens lazily on the next build
    Query_ModuleHandle.close();
    Query_ModuleHandle.exec();
}

void CacheDbService::GetActListByParentID(int64_t mainid, QStringList& list, bool reload) {
    std::lock_guard<std::mutex> g(Query_ActDefList_Lock);
    ensureOpen(Query_ActDefList, QStringLiteral("select * from actdef"), reload);
    for (int i = 0; i < Query_ActDefList.rowCount(); ++i) {
        const QSqlRecord& r = Query_ActDefList.row(i);
        if (num(r, "PARENTID") != mainid || num(r, "ENACT") != 0) continue;
        list << text(r, "ACTNAME") + QLatin1Char('=') + text(r, "FRM_TITLE");
    }
}

void CacheDbService::Query_UpdateModuleInfoByMainid(const TQueryLinkDBDataInfo& info) {
    QString sql;
    if (!GetSqlFromSqlcorebyname(QStringLiteral("Query_UpdateModule"), sql))
        throw DbError("sql_core has no statement Query_UpdateModule");
    std::lock_guard<std::mutex> g(Query_UpdateModule_Lock);
    Query_UpdateModule.setSql(sql);
    Query_UpdateModule.setParam(QStringLiteral("MAINID"), qlonglong(info.ModuleHandleInfo.mainid));
    Query_UpdateModule.setParam(QStringLiteral("workstate"), info.WORKSTATE);
    Query_UpdateModule.setParam(QStringLiteral("querysortdata"), info.QUERYSORTDATA);
    Query_UpdateModule.setParam(QStringLiteral("querynote"), info.QUERYNOTE);
    Query_UpdateModule.exec();
}

QList<TModuleHandleInfo> CacheDbService::DoBuildAllModHandle(bool reload) {
    QString sql;
    if (!GetSqlFromSqlcorebyname(QStringLiteral("QueryAllModuleHandle"), sql))
        throw DbError("sql_core has no statement QueryAllModuleHandle");
    std::lock_guard<std::mutex> g(Query_ModuleHandle_Lock);
    ensureOpen(Query_ModuleHandle, sql, reload);
    QList<TModuleHandleInfo> rows;
    for (int i = 0; i < Query_ModuleHandle.rowCount(); ++i)
        rows << ModuleInfoFromRow(Query_ModuleHandle.row(i));
    return rows;
}
