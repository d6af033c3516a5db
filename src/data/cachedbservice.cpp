/*
 * Implements the data service's reads and writes on the main connection. Row mappers turn
 * QSqlRecord columns into node, module and actdef structs. Several statements are fetched by name
 * from the sql_core table, which is read once and then served from a cached query. The base
 * class's long-lived queries are reused across calls, each under its own mutex, and run again only
 * when they are closed or a reload is asked for. A node edit updates the node, its modules' paths
 * and every descendant's path in one transaction. Module writes end by re-running the cached
 * module-handle query if it is open.
 */
#include "data/cachedbservice.h"

#include <QSqlRecord>

#include "common/commonfunc.h"

using platform::DbError;
using platform::DbQuery;

namespace {
// Doubles each single quote and wraps the text in quotes, so it can be spliced into SQL as a
// literal: it's becomes 'it''s'.
QString Quoted(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// A column the record lacks yields an invalid QVariant, so Text then returns an empty string and
// Num returns 0 instead of failing.
QVariant Field(const QSqlRecord& r, const char* name) {
    const int i = r.indexOf(QLatin1String(name));
    return i >= 0 ? r.value(i) : QVariant();
}

QString Text(const QSqlRecord& r, const char* name) {
    return Field(r, name).toString();
}
qint64 Num(const QSqlRecord& r, const char* name) {
    return Field(r, name).toLongLong();
}

// Runs a statement inside one transaction: either every row changes or none does.
template <typename F>
void InTransaction(platform::DbConnection* conn, F&& body) {
    // If the body throws, the rollback is attempted and any error from it is swallowed, so the
    // caller sees the body's original exception.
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

// Column names are fixed: NODELEVECODE fills nodeLevelCode and NODEUSER fills nodeAuth. A column
// the row lacks leaves an empty string or 0.
TNodeDataInfo CacheDbService::nodeDataFromRow(const QSqlRecord& r) {
    TNodeDataInfo n;
    n.mainId = Num(r, "MAINID");
    n.nodeName = Text(r, "NODENAME");
    n.nodeBigCat = Text(r, "NODEBIGCAT");
    n.nodeData = Text(r, "NODEDATA");
    n.nodeLevelCode = Text(r, "NODELEVECODE");
    n.parentId = Num(r, "PARENTID");
    n.sortid = Num(r, "SORTID");
    n.fulltextsearch = Text(r, "FULLTEXTSEARCH");
    n.nodeAuth = Text(r, "NODEUSER");
    n.nodePwd = Text(r, "NODEPWD");
    n.iconfile = Text(r, "ICONFILE");
    return n;
}

TModuleHandleInfo CacheDbService::moduleInfoFromRow(const QSqlRecord& r) {
    TModuleHandleInfo m;
    m.mainid = Num(r, "MAINID");
    m.modname = Text(r, "MODNAME");
    m.moduleparams = Text(r, "MODULE_PARAMS");
    // The integer columns are read as 64-bit values and narrowed to int.
    m.dpucount = int(Num(r, "DPUCOUNT"));
    m.modinfo = Text(r, "MODINFO");
    m.iconfile = Text(r, "ICONFILE");
    m.modhandle = Text(r, "MODULE_HANDLE");
    m.parentid = Num(r, "PARENTID");
    m.fulltextsearch = Text(r, "FULLTEXTSEARCH");
    m.sortid = Num(r, "SORTID");
    m.imgindex = int(Num(r, "IMGINDEX"));
    // USECOUNT is read only when the row has that column, because only some module queries select
    // it; otherwise the struct's own value stays.
    if (r.indexOf(QLatin1String("USECOUNT")) >= 0) m.usecount = int(Num(r, "USECOUNT"));
    m.displayname.clear();
    return m;
}

TACTDef CacheDbService::actDefFromRow(const QSqlRecord& r) {
    TACTDef a;
    a.mainid = Num(r, "MAINID");
    a.actname = Text(r, "ACTNAME");
    a.actdef = Text(r, "ACTDEF");
    a.parentid = Num(r, "PARENTID");
    a.frmTitle = Text(r, "FRM_TITLE");
    a.point = Text(r, "POINT");
    a.actmemo = Text(r, "ACTMEMO");
    a.params = Text(r, "PARAMS");
    a.imgindex = int(Num(r, "IMGINDEX"));
    a.datatype = int(Num(r, "DATATYPE"));
    a.enact = int(Num(r, "ENACT"));
    a.modulememo = Text(r, "MODULEMEMO");
    return a;
}

// An active query is reused with its cached rows and is not run again. reload closes it first so
// that it is executed anew. An empty sql, or one equal to the current text, keeps the query's
// existing statement.
void CacheDbService::ensureOpen(DbQuery& q, const QString& sql, bool reload) {
    if (reload) q.close();
    if (q.active()) return;
    if (!sql.isEmpty() && q.sql() != sql) q.setSql(sql);
    q.exec();
}

// A missing statement leaves the query's current text, so the caller's exec runs whatever was
// there before.
void CacheDbService::initQuery(DbQuery& query, const QString& name) {
    QString sql;
    if (getSqlFromSqlcorebyname(name, sql)) query.setSql(sql);
}

bool CacheDbService::getSqlFromSqlcorebyname(const QString& name, QString& sqlText) {
    // The whole lookup runs under the lock, because every caller shares sqlCore_ and its cached
    // rows.
    std::lock_guard<std::mutex> g(sqlCoreLock_);
    // sql_core is executed only once and then served from memory. Edits to the table are seen only
    // after the query is closed, for example by setSqlConnection.
    ensureOpen(sqlCore_, QStringLiteral("select * from sql_core order by id"), false);
    // The rows are ordered by id, so when several rows share a CAT the one with the lowest id
    // wins.
    const int i = sqlCore_.findFirst([&](const QSqlRecord& r) { return Text(r, "CAT") == name; });
    if (i < 0) return false;
    sqlText = Text(sqlCore_.row(i), "SQLDATA");
    return true;
}

void CacheDbService::getdefdataList(const QString& name, QStringList& list) {
    std::lock_guard<std::mutex> g(getDefValueQueryLock_);
    // The query is rebuilt and run on every call, so dictionary changes are always seen; the name
    // is quoted as a literal instead of bound as a parameter.
    getDefValueQuery_.setSql(
        QStringLiteral("select * from DEFVALUE where defname=%1 order by sortid,mainid")
            .arg(Quoted(name)));
    getDefValueQuery_.exec();
    for (int i = 0; i < getDefValueQuery_.rowCount(); ++i) {
        const QString v =
            getDefValueQuery_.value(i, QStringLiteral("DEFVALUE")).toString().trimmed();
        // Values are appended to whatever list already holds, and values that are empty after
        // trimming are dropped.
        if (!v.isEmpty()) list << v;
    }
}

void CacheDbService::getTableId(int64_t& id, TGetTableIDMode mode) {
    const QString name = mode == GtimUnittreeid ? QStringLiteral("GetUnitTreeMainID")
                                                : QStringLiteral("GetModMainid");
    QString sql;
    // The statement is looked up before this query's lock is taken, so the sql_core lock and this
    // lock are never held together.
    if (!getSqlFromSqlcorebyname(name, sql))
        throw DbError(QStringLiteral("sql_core has no statement %1").arg(name).toStdString());
    std::lock_guard<std::mutex> g(queryGetTableIdLock_);
    queryGetTableId_.setSql(sql);
    queryGetTableId_.exec();
    if (queryGetTableId_.rowCount() < 1)
        throw DbError(QStringLiteral("%1 returned no row").arg(name).toStdString());
    // Only the GEN_ID column of the first row counts. The query is closed afterwards, so the next
    // call runs the statement again and gets a fresh id.
    id = queryGetTableId_.value(0, QStringLiteral("GEN_ID")).toLongLong();
    queryGetTableId_.close();
}

bool CacheDbService::getUnitTreeNodeByMainid(int64_t mainid, TNodeDataInfo& node) {
    // Each call uses a new query on the main connection, so it also sees rows written inside an
    // open transaction on that connection.
    DbQuery q(mainDb_);
    initQuery(q, QStringLiteral("QueryUnitTreeNodeBymainid"));
    q.setParam(QStringLiteral("MAINID"), qlonglong(mainid));
    q.exec();
    // Only the first row is mapped; no match leaves node untouched and returns false.
    if (q.rowCount() < 1) return false;
    node = nodeDataFromRow(q.row(0));
    return true;
}

TCommNodeDataInfo CacheDbService::commGetUnitTreeNodeInfo(int64_t mainid) {
    TCommNodeDataInfo info;
    TNodeDataInfo node;
    // An unknown mainid returns a default-constructed info.
    if (getUnitTreeNodeByMainid(mainid, node)) {
        info.mainId = node.mainId;
        info.nodeName = node.nodeName;
        info.parentid = node.parentId;
        info.fulltextsearch = node.fulltextsearch;
    }
    return info;
}

QString CacheDbService::childrenSql(int64_t parentId) const {
    // For parentId 42 this gives "Select * from UNITTREE Where PARENTID=42\norder by
    // mainid,SORTID".
    return QStringLiteral("Select * from %1 Where %2=%3\norder by mainid,%4")
        .arg(QStringLiteral("UNITTREE"), QStringLiteral("PARENTID"), QString::number(parentId),
             QStringLiteral("SORTID"));
}

void CacheDbService::processUnitTree(const TNodeFormInput& form, TNodeDataInfo& newNode,
                                     TDataProcessMode mode, const TNodeDataInfo& oldNode) {
    DbQuery q(mainDb_);
    switch (mode) {
        // The insert does not run in a transaction: the id is taken first, so a failed insert
        // leaves an unused id behind.
        case DpmNew: {
            q.setSql(QStringLiteral(
                "insert into unittree (mainid, nodename,nodebigcat,nodedata,nodelevecode,parentid,"
                "sortid,fulltextsearch,nodeuser,nodepwd)  values (:mainid,:nodename,:nodebigcat,"
                ":nodedata,:nodelevecode,:parentid,:sortid,:fulltextsearch, :nodeuser,:nodepwd)"));
            int64_t id = 0;
            getTableId(id, GtimUnittreeid);
            q.setParam(QStringLiteral("nodename"), form.typedName);
            q.setParam(QStringLiteral("nodebigcat"), newNode.nodeBigCat);
            q.setParam(QStringLiteral("nodedata"), newNode.nodeData);
            q.setParam(QStringLiteral("parentid"), qlonglong(newNode.parentId));
            q.setParam(QStringLiteral("sortid"), qlonglong(newNode.sortid));
            // The stored path is the parent path plus the typed name: "Plant|Line1|" and "Pump"
            // give "Plant|Line1|Pump".
            q.setParam(QStringLiteral("fulltextsearch"), form.parentPath + form.typedName);
            // The level code drops its last character and gains "00": "0105" becomes "01000". An
            // empty code stays empty.
            if (!newNode.nodeLevelCode.isEmpty())
                q.setParam(QStringLiteral("nodelevecode"),
                           newNode.nodeLevelCode.chopped(1) + QStringLiteral("00"));
            else
                q.setParam(QStringLiteral("nodelevecode"), QString());
            q.setParam(QStringLiteral("nodeuser"), QString());
            q.setParam(QStringLiteral("nodepwd"), QString());
            q.setParam(QStringLiteral("mainid"), qlonglong(id));
            q.exec();
            // newNode is read back from the row, so the caller gets what the database holds,
            // including columns the insert did not set.
            getUnitTreeNodeByMainid(id, newNode);
            break;
        }
        case DpmEdit: {
            const int64_t id = newNode.mainId;
            const QString newPath = form.parentPath + form.typedName;
            // The update, the module paths and the descendants' paths commit or roll back
            // together, so the tree is never left half renamed.
            InTransaction(mainDb_, [&] {
                q.setSql(QStringLiteral(
                    " update unittree set nodename = :nodename, nodebigcat = :nodebigcat, nodedata "
                    "= "
                    ":nodedata, nodelevecode = :nodelevecode,  parentid = :parentid, sortid = "
                    ":sortid, "
                    "fulltextsearch = :fulltextsearch, nodeuser = :nodeuser, nodepwd = :nodepwd, "
                    "iconfile = :iconfile  where (mainid = :mainid)"));
                q.setParam(QStringLiteral("nodename"), form.typedName);
                q.setParam(QStringLiteral("nodebigcat"), newNode.nodeBigCat);
                q.setParam(QStringLiteral("nodedata"), newNode.nodeData);
                q.setParam(QStringLiteral("nodelevecode"), newNode.nodeLevelCode);
                q.setParam(QStringLiteral("parentid"), qlonglong(newNode.parentId));
                q.setParam(QStringLiteral("sortid"), qlonglong(newNode.sortid));
                q.setParam(QStringLiteral("nodeuser"), QString());
                q.setParam(QStringLiteral("nodepwd"), QString());
                // The node form has no icon; keep what the row holds.
                q.setParam(QStringLiteral("iconfile"), oldNode.iconfile);
                q.setParam(QStringLiteral("fulltextsearch"), newPath);
                q.setParam(QStringLiteral("mainid"), qlonglong(id));
                // The row must be updated before updateFtsByMainId runs, because that method reads
                // the node's new path from the database to work out the old and new prefixes.
                q.exec();
                updateModulePaths(id, newPath);
                updateFtsByMainId(id, form.typedName, SamSynfts, oldNode.nodeName);
            });
            getUnitTreeNodeByMainid(id, newNode);
            break;
        }
        case DpmDelete: {
            q.setSql(QStringLiteral("delete from unittree where mainid=:mainid"));
            // oldNode's id wins when it is 0 or more. Only this row is deleted; its child nodes
            // and modules are not touched here.
            q.setParam(QStringLiteral("mainid"),
                       qlonglong(oldNode.mainId >= 0 ? oldNode.mainId : newNode.mainId));
            q.exec();
            break;
        }
    }
}

void CacheDbService::updateModulePaths(int64_t nodeId, const QString& path) {
    DbQuery m(mainDb_);
    // Every module attached to the node gets the node's full path, overwriting its previous value.
    m.setSql(QStringLiteral(
        "  update Module set  fulltextsearch = :fulltextsearch where (PARENTID=:mainid) "));
    m.setParam(QStringLiteral("fulltextsearch"), path);
    m.setParam(QStringLiteral("mainid"), qlonglong(nodeId));
    m.exec();
}

void CacheDbService::updateFtsByMainId(int64_t mainid, const QString& newName, TSynFTSMode,
                                       const QString& oldName) {
    // The node's path now ends with the new name; the descendants still carry the old one.
    TNodeDataInfo node;
    // An unknown node returns without changing anything.
    if (!getUnitTreeNodeByMainid(mainid, node)) return;
    // Example: the node path is now "A|B|New", newName is "New" and oldName is "Old". That gives
    // newPrefix "A|B|New|" and oldPrefix "A|B|Old|".
    const QString newPrefix = node.fulltextsearch + QLatin1Char('|');
    QString oldPrefix = node.fulltextsearch;
    // If the path does not end with newName, nothing is chopped and oldName is appended to the
    // whole path, so the prefixes simply differ.
    if (oldPrefix.endsWith(newName)) oldPrefix.chop(newName.size());
    oldPrefix += oldName + QLatin1Char('|');
    // An unchanged name gives equal prefixes, and there is nothing to rewrite.
    if (oldPrefix == newPrefix) return;

    QString updateSql;
    // A missing statement throws before any descendant has changed; inside processUnitTree's
    // transaction this rolls back the node's own update too.
    if (!getSqlFromSqlcorebyname(QStringLiteral("UpdateFullTextSeach"), updateSql))
        throw DbError("sql_core has no statement UpdateFullTextSeach");

    // Depth-first walk of the subtree. Only the leading path of a descendant changes: a
    // plain replacement of the old name would also rewrite descendants and categories
    // whose names merely contain it.
    std::vector<int64_t> stack{mainid};
    while (!stack.empty()) {
        const int64_t parent = stack.back();
        stack.pop_back();
        DbQuery children(mainDb_);
        children.setSql(childrenSql(parent));
        children.exec();
        // Children are pushed in reverse, so they are popped in the query's order. Every child is
        // pushed, even one whose path does not match, so the walk still covers its whole subtree.
        for (int i = children.rowCount() - 1; i >= 0; --i) {
            const TNodeDataInfo child = nodeDataFromRow(children.row(i));
            stack.push_back(child.mainId);
            if (!child.fulltextsearch.startsWith(oldPrefix)) continue;
            // With the prefixes above, a child path "A|B|Old|C" becomes "A|B|New|C".
            const QString path = newPrefix + child.fulltextsearch.mid(oldPrefix.size());
            DbQuery upd(mainDb_);
            upd.setSql(updateSql);
            upd.setParam(QStringLiteral("MAINID"), qlonglong(child.mainId));
            upd.setParam(QStringLiteral("FULLTEXTSEARCH"), path);
            // The statement from sql_core receives the child's id, its new path and its current
            // path.
            upd.setParam(QStringLiteral("OLDFULLTEXTSEARCH"), child.fulltextsearch);
            upd.exec();
            // The child's modules take the child's new path, in the same way the node's own
            // modules did.
            updateModulePaths(child.mainId, path);
        }
    }
}

void CacheDbService::getModuleListfromDb(std::vector<std::unique_ptr<TLVNodeDataClass>>& list) {
    std::lock_guard<std::mutex> g(queryModuleListLock_);
    // The list is cached and never reloaded here, so module types added later appear only after
    // the query is closed. Items are appended to list.
    ensureOpen(queryModuleList_,
               QStringLiteral("select * from module_list where state=0 order by sortid"), false);
    for (int i = 0; i < queryModuleList_.rowCount(); ++i) {
        const QSqlRecord& r = queryModuleList_.row(i);
        auto item = std::make_unique<TLVNodeDataClass>();
        item->moduleInfo = moduleInfoFromRow(r);
        // The list-view fields are copied from the module row: resname is MODNAME, resinfo is
        // MODINFO and restype is MODULE_HANDLE.
        item->lvNodeData.mainId = item->moduleInfo.mainid;
        item->lvNodeData.resname = item->moduleInfo.modname;
        item->lvNodeData.resinfo = item->moduleInfo.modinfo;
        item->lvNodeData.restype = item->moduleInfo.modhandle;
        item->lvNodeData.iconfile = item->moduleInfo.iconfile;
        item->lvNodeData.sortid = item->moduleInfo.sortid;
        list.push_back(std::move(item));
    }
}

void CacheDbService::processModuledata(const TModuleHandleInfo& newInfo,
                                       const TModuleHandleInfo& oldInfo, TDataProcessMode mode) {
    if (mode == DpmDelete) {
        // Unlike the tree delete, oldInfo's id is used only when it is greater than 0.
        const int64_t id = oldInfo.mainid > 0 ? oldInfo.mainid : newInfo.mainid;
        // Both deletes share one transaction, so a module is never left without its actdef rows
        // being removed, or the reverse.
        InTransaction(mainDb_, [&] {
            DbQuery q(mainDb_);
            q.setSql(QStringLiteral("delete from module where mainid=:mainid"));
            q.setParam(QStringLiteral("mainid"), qlonglong(id));
            q.exec();
            q.setSql(QStringLiteral("delete from actdef where parentid=:parentid"));
            q.setParam(QStringLiteral("parentid"), qlonglong(id));
            q.exec();
        });
    } else {
        const QString name =
            mode == DpmNew ? QStringLiteral("AppendModule") : QStringLiteral("UpdateModule");
        QString sql;
        if (!getSqlFromSqlcorebyname(name, sql))
            throw DbError(QStringLiteral("sql_core has no statement %1").arg(name).toStdString());
        DbQuery q(mainDb_);
        q.setSql(sql);
        // For DpmNew the bound MAINID is newInfo.mainid, so the new module's id has to be set
        // beforehand; getTableId with GtimModid returns one.
        q.setParam(QStringLiteral("MAINID"), qlonglong(newInfo.mainid));
        q.setParam(QStringLiteral("modname"), newInfo.modname);
        q.setParam(QStringLiteral("MODULE_PARAMS"), newInfo.moduleparams);
        q.setParam(QStringLiteral("PARENTID"), qlonglong(newInfo.parentid));
        q.setParam(QStringLiteral("module_handle"), newInfo.modhandle);
        q.setParam(QStringLiteral("FULLTEXTSEARCH"), newInfo.fulltextsearch);
        q.setParam(QStringLiteral("IMGINDEX"), newInfo.imgindex);
        q.exec();
        // An update that matches no row throws. Because of that throw, reopenModuleHandles is not
        // reached.
        if (mode == DpmEdit && q.rowsAffected() == 0)
            throw DbError(
                QStringLiteral("Module %1 does not exist").arg(newInfo.mainid).toStdString());
    }
    // After any write the cached module-handle rows are refreshed, so the next doBuildAllModHandle
    // without reload sees the change.
    reopenModuleHandles();
}

void CacheDbService::reopenModuleHandles() {
    std::lock_guard<std::mutex> g(queryModuleHandleLock_);
    // The query is re-run with the statement it already holds, which doBuildAllModHandle set from
    // sql_core.
    if (!queryModuleHandle_.active()) return;  // opens lazily on the next build
    queryModuleHandle_.close();
    queryModuleHandle_.exec();
}

void CacheDbService::getActListByParentId(int64_t mainid, QStringList& list, bool reload) {
    std::lock_guard<std::mutex> g(queryActDefListLock_);
    // All actdef rows are cached once and filtered in memory on each call; reload forces a new
    // read.
    ensureOpen(queryActDefList_, QStringLiteral("select * from actdef"), reload);
    for (int i = 0; i < queryActDefList_.rowCount(); ++i) {
        const QSqlRecord& r = queryActDefList_.row(i);
        // Only rows of this module with ENACT 0 are kept, and they are appended to list.
        if (Num(r, "PARENTID") != mainid || Num(r, "ENACT") != 0) continue;
        list << Text(r, "ACTNAME") + QLatin1Char('=') + Text(r, "FRM_TITLE");
    }
}

void CacheDbService::queryUpdateModuleInfoByMainid(const TQueryLinkDBDataInfo& info) {
    QString sql;
    // The statement is fetched before this query's lock is taken, so the two locks are never held
    // at the same time.
    if (!getSqlFromSqlcorebyname(QStringLiteral("Query_UpdateModule"), sql))
        throw DbError("sql_core has no statement Query_UpdateModule");
    std::lock_guard<std::mutex> g(queryUpdateModuleLock_);
    queryUpdateModule_.setSql(sql);
    queryUpdateModule_.setParam(QStringLiteral("MAINID"), qlonglong(info.moduleHandleInfo.mainid));
    queryUpdateModule_.setParam(QStringLiteral("workstate"), info.workstate);
    queryUpdateModule_.setParam(QStringLiteral("querysortdata"), info.querysortdata);
    queryUpdateModule_.setParam(QStringLiteral("querynote"), info.querynote);
    queryUpdateModule_.exec();
}

QList<TModuleHandleInfo> CacheDbService::doBuildAllModHandle(bool reload) {
    QString sql;
    if (!getSqlFromSqlcorebyname(QStringLiteral("QueryAllModuleHandle"), sql))
        throw DbError("sql_core has no statement QueryAllModuleHandle");
    std::lock_guard<std::mutex> g(queryModuleHandleLock_);
    // Without reload the cached rows are returned as they are. A changed sql_core statement
    // replaces the query text, but it takes effect only once the query is closed or reload is
    // given.
    ensureOpen(queryModuleHandle_, sql, reload);
    QList<TModuleHandleInfo> rows;
    for (int i = 0; i < queryModuleHandle_.rowCount(); ++i)
        rows << moduleInfoFromRow(queryModuleHandle_.row(i));
    return rows;
}
