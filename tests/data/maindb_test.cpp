// Content of a database made by db/initdb: the columns every part of the program reads and
// writes, the named statements in sql_core, the module type catalogue and the demo tree.

#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include "support/maindbfile.h"

namespace {

// Each test gets a database of its own, fresh from initdb with the demo tree.
class MainDb : public ::testing::Test {
  protected:
    // Each test makes a fresh file and opens it under the fixed name kConn. A failed ASSERT here
    // skips the test body.
    void SetUp() override {
        testdb::ensureApp();
        file_ = std::make_unique<testdb::MainDbFile>(true);
        ASSERT_TRUE(file_->ok()) << file_->output().toStdString();
        QSqlDatabase d =
            QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QString::fromLatin1(kConn));
        d.setDatabaseName(file_->path());
        d.setUserName(QStringLiteral("SYSDBA"));
        d.setPassword(QStringLiteral("any"));
        ASSERT_TRUE(d.open()) << d.lastError().text().toStdString();
    }
    // Closes and removes the connection before resetting the file, so the file is no longer
    // attached when it is disposed of.
    void TearDown() override {
        QSqlDatabase::database(QString::fromLatin1(kConn), false).close();
        QSqlDatabase::removeDatabase(QString::fromLatin1(kConn));
        file_.reset();
    }

    // false means the connection is not opened again on lookup; it was opened in SetUp.
    static QSqlDatabase db() { return QSqlDatabase::database(QString::fromLatin1(kConn), false); }

    // Runs sql with the given named values; fails the test on a database error.
    static QSqlQuery run(const QString& sql, const std::map<QString, QVariant>& params = {}) {
        // Errors use EXPECT, so the test goes on after a failure. The query comes back before its
        // first row, and callers step it with next().
        QSqlQuery q(db());
        EXPECT_TRUE(q.prepare(sql))
            << sql.toStdString() << ": " << q.lastError().text().toStdString();
        for (const auto& [name, value] : params) q.bindValue(QLatin1Char(':') + name, value);
        EXPECT_TRUE(q.exec()) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return q;
    }
    // Answers the statement text stored under the name, or an empty string when there is none;
    // tests assert it is not empty.
    static QString sqlCore(const QString& name) {
        QSqlQuery q = run(QStringLiteral("select SQLDATA from sql_core where CAT = :c"),
                          {{QStringLiteral("c"), name}});
        return q.next() ? q.value(0).toString() : QString();
    }

    static constexpr const char* kConn = "maindb";
    std::unique_ptr<testdb::MainDbFile> file_;
};

// ------------------------------------------------------------------ columns

// Column kinds: 'I' 64-bit integer, 'i' integer (32 or 64 bit), 's' text of at least len
// characters, 't' date-time, 'f' floating point.
struct Col {
    const char* name;
    char kind;
    // Used only by kind 's': the least number of characters the column must hold.
    int len = 0;
};
struct TableCols {
    const char* table;
    std::vector<Col> cols;
};

// Built once, on first call, as a static local. Each entry lists only the columns the program
// touches, so a table may hold more. Views are included as well.
const std::vector<TableCols>& tableColumns() {
    static const std::vector<TableCols> t = {
        {"SQL_CORE", {{"ID", 'i'}, {"CAT", 's', 30}, {"SQLDATA", 's', 1000}}},
        {"DEFVALUE",
         {{"MAINID", 'I'}, {"DEFNAME", 's', 50}, {"DEFVALUE", 's', 100}, {"SORTID", 'i'}}},
        {"UNITTREE",
         {{"MAINID", 'I'},
          {"NODENAME", 's', 50},
          {"NODEBIGCAT", 's', 50},
          {"NODEDATA", 's', 50},
          {"NODELEVECODE", 's', 50},
          {"PARENTID", 'I'},
          {"SORTID", 'i'},
          {"FULLTEXTSEARCH", 's', 1024},
          {"NODEUSER", 's', 50},
          {"NODEPWD", 's', 50},
          {"ICONFILE", 's', 512}}},
        {"MODULE",
         {{"MAINID", 'I'},
          {"MODNAME", 's', 100},
          {"MODULE_HANDLE", 's', 100},
          {"MODULE_PARAMS", 's', 4096},
          {"PARAMCOUNT", 'i'},
          {"DPUCOUNT", 'i'},
          {"PARENTID", 'I'},
          {"MODINFO", 's', 100},
          {"ICONFILE", 's', 512},
          {"FULLTEXTSEARCH", 's', 1024},
          {"SORTID", 'I'},
          {"LANG", 's', 100},
          {"IMGINDEX", 'i'}}},
        {"MODULE_LIST",
         {{"MAINID", 'I'},
          {"MODNAME", 's', 100},
          {"MODULE_HANDLE", 's', 100},
          {"MODULE_PARAMS", 's', 4096},
          {"PARAMCOUNT", 'i'},
          {"DPUCOUNT", 'i'},
          {"PARENTID", 'I'},
          {"MODINFO", 's', 100},
          {"ICONFILE", 's', 512},
          {"FULLTEXTSEARCH", 's', 1024},
          {"SORTID", 'I'},
          {"LANG", 's', 100},
          {"IMGINDEX", 'i'},
          {"STATE", 'i'}}},
        {"MODULE_QUERYSTATE",
         {{"MAINID", 'I'},
          {"WORKSTATE", 'i'},
          {"QUERYSORTDATA", 'i'},
          {"QUERYNOTE", 's', 512},
          {"LASTUPDATE", 't'}}},
        {"ACTDEF",
         {{"MAINID", 'I'},
          {"ACTNAME", 's', 100},
          {"ACTDEF", 's', 100},
          {"PARENTID", 'I'},
          {"FRM_TITLE", 's', 100},
          {"POINT", 's', 512},
          {"ACTMEMO", 's', 4096},
          {"PARAMS", 's', 4096},
          {"IMGINDEX", 'i'},
          {"DATATYPE", 'i'},
          {"ENACT", 'i'},
          {"MODULEMEMO", 's', 100}}},
        {"ACTREC",
         {{"MAINID", 'I'},
          {"MODULEID", 'I'},
          {"RECDATETIME", 't'},
          {"ACTNAME", 's', 100},
          {"ACTDEF", 's', 100},
          {"FRM_TITLE", 's', 100},
          {"ACTMEMO", 's', 4096},
          {"POINT", 's', 512},
          {"PARAMS", 's', 4096},
          {"IMGINDEX", 'i'}}},
        {"VIEW_ACTRECMOD",
         {{"MAINID", 'I'},
          {"FRM_TITLE", 's', 100},
          {"ACTMEMO", 's', 4096},
          {"POINT", 's', 512},
          {"PARAMS", 's', 4096},
          {"IMGINDEX", 'i'},
          {"MODULEID", 'I'},
          {"RECDATETIME", 't'},
          {"ACTNAME", 's', 100},
          {"ACTDEF", 's', 100},
          {"MODNAME", 's', 100},
          {"MODULE_PARAMS", 's', 4096},
          {"FULLTEXTSEARCH", 's', 1024}}},
        {"VIEW_ACTRECMOD_ALLDATA",
         {{"MAINID", 'I'},
          {"FRM_TITLE", 's', 100},
          {"ACTMEMO", 's', 4096},
          {"POINT", 's', 512},
          {"PARAMS", 's', 4096},
          {"IMGINDEX", 'i'},
          {"MODULEID", 'I'},
          {"RECDATETIME", 't'},
          {"ACTNAME", 's', 100},
          {"ACTDEF", 's', 100},
          {"MODNAME", 's', 100},
          {"MODULE_PARAMS", 's', 4096},
          {"FULLTEXTSEARCH", 's', 1024}}},
        {"ORV_REGEDDEV",
         {{"MAINID", 'i'},
          {"UID", 's', 18},
          {"GRP", 'i'},
          {"DEVTYPE", 'i'},
          {"DEVTYPESTR", 's', 30},
          {"SLAVEPROT", 'i'},
          {"DPMODE", 'i'},
          {"SLAVEIDS", 'i'},
          {"SLAVEIDE", 'i'},
          {"DEVNAME", 's', 30},
          {"FWVER", 's', 15},
          {"NETSTATE", 'i'},
          {"STATESTR", 's', 100},
          {"LUDATETIME", 't'},
          {"LASTIP", 's', 50},
          {"PARENT", 'i'}}},
        {"ORV_UNREGEDDEV",
         {{"MAINID", 'i'},
          {"UID", 's', 18},
          {"GRP", 'i'},
          {"DEVTYPE", 'i'},
          {"DEVTYPESTR", 's', 30},
          {"SLAVEPROT", 'i'},
          {"DPMODE", 'i'},
          {"SLAVEIDS", 'i'},
          {"SLAVEIDE", 'i'},
          {"DEVNAME", 's', 30},
          {"FWVER", 's', 15},
          {"NETSTATE", 'i'},
          {"PARENT", 'i'},
          {"LUDATETIME", 't'},
          {"STATESTR", 's', 100},
          {"HOSTNAME", 's', 15},
          {"LASTIP", 's', 50}}},
        {"ORV_MASRDEV",
         {{"MAINID", 'i'},
          {"NETSTATE", 'i'},
          {"PARENT", 'i'},
          {"LUDATETIME", 't'},
          {"STATESTR", 's', 100},
          {"CLCMODE", 'i'},
          {"LASTIP", 's', 50},
          {"MASTERMEMO", 's', 100},
          {"NETSTATESTR", 's', 100}}},
        {"ORV_AUTHLST",
         {{"MAINID", 'I'},
          {"DNSNAME", 's', 512},
          {"PARENT", 'i'},
          {"VSLAVEID", 'i'},
          {"VREGADDR", 'i'},
          {"VREGCNT", 'i'},
          {"VFID", 'i'},
          {"VRESVALUE", 'i'},
          {"OPT", 's', 50}}},
        {"REROR_UID",
         {{"MAINID", 'I'},
          {"PARENTID", 'I'},
          {"UID", 's', 16},
          {"STATE", 's', 16},
          {"LASTUPDATE", 't'},
          {"CTRL", 's', 10},
          {"UIDMEMO", 's', 256},
          {"LASTIP", 's', 50},
          {"UPDEVNAME", 's', 50},
          {"DEVTYPE", 's', 256},
          {"WRDBSTATE", 's', 256},
          {"DBTABLE", 's', 256},
          {"WRTXT", 'i'},
          {"SPLTXTLINE", 'i'},
          {"TXTDIR", 's', 512},
          {"CONNCNT", 'i'},
          {"ATSRVPORT", 'i'}}},
        {"REROR_UNREGUID",
         {{"MAINID", 'I'},
          {"PARENTID", 'I'},
          {"UID", 's', 16},
          {"STATE", 's', 16},
          {"LASTUPDATE", 't'},
          {"CTRL", 's', 10},
          {"UIDMEMO", 's', 256},
          {"LASTIP", 's', 50},
          {"UPDEVNAME", 's', 50},
          {"ATSRVPORT", 'i'}}},
        {"REROR_LOG",
         {{"MAINID", 'I'},
          {"UID", 's', 16},
          {"UPLOADDATETIME", 't'},
          {"MSGDATA", 's', 1000},
          {"PARENTID", 'I'}}},
        {"GWCTRL",
         {{"MAINID", 'i'},
          {"PARENTID", 'i'},
          {"GWSID", 'i'},
          {"GWNAME", 's', 50},
          {"GWCAT", 's', 50},
          {"RTEMP", 'f'},
          {"OPENING", 'f'},
          {"SETRTEMP", 'f'},
          {"GRCTRL", 'i'},
          {"COMMSTAT", 'i'},
          {"LASTUPDATE", 't'}}},
    };
    return t;
}

// For each relation, maps each column to its type, scale and character length from the system
// tables, then checks every listed column against its kind.
TEST_F(MainDb, EveryTableAndViewHasTheColumnsTheProgramUses) {
    // Firebird field types: 8 INTEGER, 16 BIGINT, 27 DOUBLE PRECISION, 35 TIMESTAMP, 37 VARCHAR.
    for (const TableCols& t : tableColumns()) {
        SCOPED_TRACE(t.table);
        // System names are padded, so trim() is needed before they can match the names in the
        // list.
        QSqlQuery q = run(
            QStringLiteral("select trim(rf.rdb$field_name), f.rdb$field_type, f.rdb$field_scale,"
                           " f.rdb$character_length from rdb$relation_fields rf"
                           " join rdb$fields f on f.rdb$field_name = rf.rdb$field_source"
                           " where rf.rdb$relation_name = :t"),
            {{QStringLiteral("t"), QString::fromLatin1(t.table)}});
        std::map<QString, std::tuple<int, int, int>> found;
        while (q.next())
            found[q.value(0).toString()] = {q.value(1).toInt(), q.value(2).toInt(),
                                            q.value(3).toInt()};
        // An empty map means the table or view does not exist. The ASSERT ends the whole test
        // there.
        ASSERT_FALSE(found.empty()) << "missing table or view";
        for (const Col& c : t.cols) {
            SCOPED_TRACE(c.name);
            const auto it = found.find(QString::fromLatin1(c.name));
            ASSERT_NE(it, found.end()) << "missing column";
            const auto [type, scale, len] = it->second;
            switch (c.kind) {
                case 'I':
                    EXPECT_EQ(type, 16);
                    // Firebird stores NUMERIC and DECIMAL columns as integers with a negative
                    // scale, so a scale of 0 marks a plain integer.
                    EXPECT_EQ(scale, 0);
                    break;
                case 'i':
                    EXPECT_TRUE(type == 8 || type == 16);
                    EXPECT_EQ(scale, 0);
                    break;
                case 't':
                    EXPECT_EQ(type, 35);
                    break;
                case 'f':
                    EXPECT_EQ(type, 27);
                    break;
                case 's':
                    EXPECT_EQ(type, 37);
                    // rdb$character_length counts characters, not bytes, so the check does not
                    // depend on the width of UTF8.
                    EXPECT_GE(len, c.len);
                    break;
                default:
                    // Catches a mistyped kind in the table above.
                    FAIL() << "bad kind";
            }
        }
    }
}

TEST_F(MainDb, DatabaseTextIsUtf8) {
    // The default character set of the whole database.
    QSqlQuery q = run(QStringLiteral("select trim(rdb$character_set_name) from rdb$database"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("UTF8"));
}

// Every statement the program issues against the main database prepares, so each column it
// names exists. Pattern statements are filled the way the program fills them.
TEST_F(MainDb, EveryFixedStatementOfTheProgramPrepares) {
    // Statements as the program issues them, with pattern parts filled by sample values.
    const char* statements[] = {
        "select * from sql_core order by id",
        "select * from DEFVALUE where defname='ROOTLIST' order by sortid,mainid",
        "select * from module_list where state=0 order by sortid",
        "select * from actdef",
        "Select * from UNITTREE Where PARENTID=0\norder by mainid,SORTID",
        "Select * from UNITTREE Where PARENTID=0 and NODEBIGCAT='供热站'\norder by mainid,SORTID "
        "desc",
        "insert into unittree (mainid, nodename,nodebigcat,nodedata,nodelevecode,parentid,sortid,"
        "fulltextsearch,nodeuser,nodepwd)  values (:mainid,:nodename,:nodebigcat,:nodedata,"
        ":nodelevecode,:parentid,:sortid,:fulltextsearch, :nodeuser,:nodepwd)",
        " update unittree set nodename = :nodename, nodebigcat = :nodebigcat, nodedata = :nodedata,"
        " nodelevecode = :nodelevecode,  parentid = :parentid, sortid = :sortid, fulltextsearch ="
        " :fulltextsearch, nodeuser = :nodeuser, nodepwd = :nodepwd, iconfile = :iconfile  where"
        " (mainid = :mainid)",
        "delete from unittree where mainid=:mainid",
        "  update Module set  fulltextsearch = :fulltextsearch where (PARENTID=:mainid) ",
        "delete from module where mainid=:mainid",
        "delete from actdef where parentid=:parentid",
        "select * from unittree where fulltextsearch like '%a%' order by "
        "mainid,fulltextsearch,sortid",
        "select * from  MODULE where FULLTEXTSEARCH Like '%供热站|%' order by SORTID",
        "select * from module where FULLTEXTSEARCH CONTAINING('a''b')\n and \nMODULE_PARAMS "
        "CONTAINING('x')\n and \nmodule_handle Like '%MT_DIDAV%' order by "
        "mainid,fulltextsearch,sortid",
        "select * from VIEW_ACTRECMOD where recdatetime>='12/12/2026' and recdatetime<'12/13/2026'"
        " order by recdatetime desc",
        "select * from VIEW_ACTRECMOD_ALLDATA where recdatetime>='11/30/2026' and "
        "recdatetime<'12/13/2026' order by recdatetime desc",
        // Multi-master gateway registries and authentication.
        "update ORV_REGEDDEV set NETSTATE=0, STATESTR=:STATESTR, LUDATETIME=:LUDATETIME where "
        "PARENT=:PARENT",
        "select * from ORV_REGEDDEV where PARENT=:PARENT",
        "update ORV_REGEDDEV set GRP=:GRP, DEVTYPE=:DEVTYPE, devtypestr=:devtypestr, "
        "DEVNAME=:DEVNAME,"
        " SLAVEPROT=:SLAVEPROT, DPMODE=:DPMODE, SLAVEIDS=:SLAVEIDS, SLAVEIDE=:SLAVEIDE, "
        "FWVER=:FWVER,"
        " NETSTATE=1, LUDATETIME=:LUDATETIME, STATESTR=:STATESTR, LASTIP=:LASTIP where UID=:UID",
        "select * from ORV_UNREGEDDEV where PARENT=:PARENT",
        "insert into ORV_UNREGEDDEV (UID, GRP, DEVTYPE, devtypestr, DEVNAME, SLAVEPROT, DPMODE,"
        " SLAVEIDS, SLAVEIDE, FWVER, NETSTATE, PARENT, LUDATETIME, STATESTR, hostname, LASTIP)"
        " values (:UID, :GRP, :DEVTYPE, :devtypestr, :DEVNAME, :SLAVEPROT, :DPMODE, :SLAVEIDS,"
        " :SLAVEIDE, :FWVER, 1, :PARENT, :LUDATETIME, :STATESTR, :hostname, :LASTIP)",
        "select * from ORV_UNREGEDDEV where UID=:UID and PARENT=:PARENT",
        "delete from ORV_MASRDEV where PARENT=:PARENT",
        "insert into ORV_MASRDEV (NETSTATE, PARENT, LUDATETIME, STATESTR, LASTIP) values (1, "
        ":PARENT,"
        " :LUDATETIME, :STATESTR, :LASTIP)",
        "delete from ORV_MASRDEV where LASTIP=:LASTIP and PARENT=:PARENT",
        "select * from ORV_AUTHLST where parent=:parent",
        "insert into ORV_AUTHLST (DNSNAME, PARENT, VSLAVEID, VREGADDR, VREGCNT, VFID, VRESVALUE, "
        "OPT)"
        " values (:DNSNAME, :PARENT, :VSLAVEID, :VREGADDR, :VREGCNT, :VFID, :VRESVALUE, :OPT)",
        // SQL gateway registry, approval and log.
        "delete from REROR_UID where PARENTID=:PARENTID",
        "update REROR_UID set CONNCNT=0 where PARENTID=:PARENTID",
        "select count(*) from REROR_UID where uid=:uid and ATSRVPORT=:ATSRVPORT and "
        "parentid=:parentid",
        "select * from REROR_UID where uid=:uid and ATSRVPORT=:ATSRVPORT and parentid=:parentid",
        "select count(*) from reror_unreguid where uid=:uid and parentid=:parentid and "
        "ATSRVPORT=:ATSRVPORT",
        " update reror_unreguid  set lastupdate = :lastupdate, lastip = :lastip, updevname = "
        ":updevname where uid=:uid",
        "insert into reror_unreguid (parentid, uid, lastupdate,lastip, updevname,ATSRVPORT) values "
        "(:parentid, :uid,:lastupdate, :lastip, :updevname,:ATSRVPORT)",
        "update reror_uid set CONNCNT = CONNCNT+1 where parentid=:parentid and uid=:uid ",
        "select CONNCNT from  reror_uid where parentid=:parentid and uid=:uid",
        "update reror_uid set CONNCNT = CONNCNT-1 where parentid=:parentid and uid=:uid ",
        "update reror_uid set lastupdate = :lastupdate,wrdbstate = :wrdbstate where "
        "parentid=:parentid and uid=:uid ",
        "delete from reror_log where uid=:uid and parentid=:parentid and msgdata=:msgdata",
        "insert into reror_log (uid, uploaddatetime, msgdata, parentid)values (:uid, "
        ":uploaddatetime, :msgdata, :parentid)",
        "select count(*) from reror_uid where uid=:uid and parentid=:parentid and "
        "ATSRVPORT=:ATSRVPORT",
        "insert into reror_uid (parentid, uid, state, lastupdate, ctrl, uidmemo, lastip, "
        "updevname,devtype,wrdbstate,dbtable,wrtxt,SPLTXTLINE,TXTDIR,ATSRVPORT)  values "
        "(:parentid, "
        ":uid, :state, :lastupdate, :ctrl, :uidmemo, :lastip, :updevname,:devtype,:wrdbstate,"
        ":dbtable,:wrtxt,:SPLTXTLINE,:TXTDIR,:ATSRVPORT)",
        "delete from reror_unreguid where mainid=:mainid",
        "select *   from reror_uid where parentid=:parentid order by mainid",
        "select *   from reror_unreguid where parentid=:parentid and ATSRVPORT=:ATSRVPORT order by "
        "lastupdate",
        "select *   from reror_unreguid where parentid=:parentid and ATSRVPORT=:ATSRVPORT order by "
        "UPDEVNAME DESC",
        " select *   from reror_log where parentid=:parentid order by mainid desc",
        "update reror_uid  set uidmemo = :uidmemo, devtype = :devtype,dbtable=:dbtable, "
        "wrtxt=:wrtxt,"
        "SPLTXTLINE=:SPLTXTLINE,TXTDIR=:TXTDIR where parentid=:parentid and uid=:uid",
        "delete from  reror_uid  where mainid=:mainid",
        "delete from reror_unreguid where parentid=:parentid",
        "delete from  reror_log  where parentid=:parentid",
        // Valve group control.
        "select * from GWCTRL where parentid=:parentid",
        "update GWCTRL set lastupdate = :lastupdate,rtemp = :rtemp,opening=:opening,"
        "commstat=:commstat,SETRTEMP=:SETRTEMP,GRCTRL=:GRCTRL where parentid=:parentid and "
        "gwsid=:gwsid ",
        "select *   from GWCTRL where parentid=:parentid order by gwsid",
        "select *   from GWCTRL where parentid=:parentid order by gwname,gwcat",
        "select count(*) from GWCTRL where gwsid=:gwsid and parentid=:parentid",
        "insert into GWCTRL (parentid,gwsid,COMMSTAT,GWNAME,GWCAT,lastupdate) values (:parentid,"
        ":gwsid,:COMMSTAT, :GWNAME,:GWCAT, :lastupdate)",
        "update GWCTRL  set GWNAME=:GWNAME,GWCAT=:GWCAT where parentid=:parentid and gwsid=:gwsid",
        "delete from  GWCTRL  where gwsid=:gwsid",
    };
    for (const char* s : statements) {
        // Prepared but never run, so nothing changes, while every table, view and column named
        // must exist.
        QSqlQuery q(db());
        EXPECT_TRUE(q.prepare(QString::fromUtf8(s))) << s << "\n"
                                                     << q.lastError().text().toStdString();
    }
}

// ------------------------------------------------------------------ sql_core

TEST_F(MainDb, SqlCoreStatementsUseExactlyTheParametersTheProgramSets) {
    // The parameter names the program binds for each sql_core statement; order and repeats are
    // ignored in the comparison.
    const std::map<QString, QStringList> expected = {
        {QStringLiteral("GetUnitTreeMainID"), {}},
        {QStringLiteral("GetModMainid"), {}},
        {QStringLiteral("QueryUnitTreeNodeBymainid"), {QStringLiteral("MAINID")}},
        {QStringLiteral("UpdateFullTextSeach"),
         {QStringLiteral("MAINID"), QStringLiteral("FULLTEXTSEARCH"),
          QStringLiteral("OLDFULLTEXTSEARCH")}},
        {QStringLiteral("QueryAllModuleHandle"), {}},
        {QStringLiteral("AppendModule"),
         {QStringLiteral("MAINID"), QStringLiteral("modname"), QStringLiteral("MODULE_PARAMS"),
          QStringLiteral("PARENTID"), QStringLiteral("module_handle"),
          QStringLiteral("FULLTEXTSEARCH"), QStringLiteral("IMGINDEX")}},
        {QStringLiteral("UpdateModule"),
         {QStringLiteral("MAINID"), QStringLiteral("modname"), QStringLiteral("MODULE_PARAMS"),
          QStringLiteral("PARENTID"), QStringLiteral("module_handle"),
          QStringLiteral("FULLTEXTSEARCH"), QStringLiteral("IMGINDEX")}},
        {QStringLiteral("Query_UpdateModule"),
         {QStringLiteral("MAINID"), QStringLiteral("workstate"), QStringLiteral("querysortdata"),
          QStringLiteral("querynote")}},
    };
    const QRegularExpression param(QStringLiteral(":([A-Za-z_][A-Za-z0-9_$]*)"));
    for (const auto& [name, params] : expected) {
        SCOPED_TRACE(name.toStdString());
        const QString sql = sqlCore(name);
        ASSERT_FALSE(sql.isEmpty()) << "not in sql_core";
        QStringList used;
        // Collects each parameter name once, then both lists are sorted, so "a b a" and "b a"
        // compare equal.
        for (auto it = param.globalMatch(sql); it.hasNext();) {
            const QString p = it.next().captured(1);
            if (!used.contains(p)) used << p;
        }
        used.sort();
        QStringList want = params;
        want.sort();
        // Comparing joined strings makes a failure print both full lists.
        EXPECT_EQ(used.join(QLatin1Char(' ')).toStdString(),
                  want.join(QLatin1Char(' ')).toStdString())
            << sql.toStdString();
        QSqlQuery q(db());
        // The stored text must also prepare as valid SQL.
        EXPECT_TRUE(q.prepare(sql)) << q.lastError().text().toStdString();
    }
}

TEST_F(MainDb, GeneratorStatementsHandOutFreshIds) {
    for (const char* name : {"GetUnitTreeMainID", "GetModMainid"}) {
        SCOPED_TRACE(name);
        const QString sql = sqlCore(QString::fromLatin1(name));
        QSqlQuery a = run(sql);
        ASSERT_TRUE(a.next());
        // The program reads the generated value by the column name GEN_ID, so the statement must
        // name its column that way.
        const int col = a.record().indexOf(QStringLiteral("GEN_ID"));
        ASSERT_GE(col, 0);
        const qlonglong first = a.value(col).toLongLong();
        QSqlQuery b = run(sql);
        ASSERT_TRUE(b.next());
        EXPECT_GT(b.value(col).toLongLong(), first);
    }
    // The tree's next id is above every id the demo tree used.
    QSqlQuery maxId = run(QStringLiteral("select max(MAINID) from UNITTREE"));
    ASSERT_TRUE(maxId.next());
    QSqlQuery next = run(sqlCore(QStringLiteral("GetUnitTreeMainID")));
    ASSERT_TRUE(next.next());
    // The next tree id is above the highest demo id, so new nodes cannot collide with seeded rows.
    EXPECT_GT(next.value(0).toLongLong(), maxId.value(0).toLongLong());
}

TEST_F(MainDb, ModuleRowsGoInUpdateAndComeBackInBuildOrder) {
    auto newModId = [&] {
        QSqlQuery q = run(sqlCore(QStringLiteral("GetModMainid")));
        // Answers -1 when the statement returns no row.
        return q.next() ? q.value(0).toLongLong() : -1;
    };
    auto params = [](qlonglong id, const QString& name) {
        // Supplies exactly the seven names both AppendModule and UpdateModule expect;
        // MODULE_PARAMS includes the id so each row's text is distinct.
        return std::map<QString, QVariant>{
            {QStringLiteral("MAINID"), id},
            {QStringLiteral("modname"), name},
            {QStringLiteral("MODULE_PARAMS"), QStringLiteral("MAINID=%1\r\nModMemo=甲").arg(id)},
            {QStringLiteral("PARENTID"), 3},
            {QStringLiteral("module_handle"), QStringLiteral("MT_DIDAV")},
            {QStringLiteral("FULLTEXTSEARCH"), QStringLiteral("供热站|城东热源厂|一号换热站")},
            {QStringLiteral("IMGINDEX"), 2}};
    };
    const qlonglong first = newModId();
    const qlonglong second = newModId();
    run(sqlCore(QStringLiteral("AppendModule")), params(first, QStringLiteral("甲")));
    run(sqlCore(QStringLiteral("AppendModule")), params(second, QStringLiteral("乙")));
    // A module gets a sort key when added; the build order follows it, then MAINID.
    QSqlQuery sorted = run(QStringLiteral("select count(*) from MODULE where SORTID is null"));
    ASSERT_TRUE(sorted.next());
    // No SORTID is bound on insert, yet no module has a null one, so the database assigns it.
    EXPECT_EQ(sorted.value(0).toInt(), 0);
    // Giving the second module SORTID 0 moves it ahead of every other module in build order.
    run(QStringLiteral("update MODULE set SORTID = 0 where MAINID = :id"),
        {{QStringLiteral("id"), second}});

    QSqlQuery upd =
        run(sqlCore(QStringLiteral("UpdateModule")), params(first, QStringLiteral("甲改")));
    // An update hits exactly one row for a known id; an unknown id hits none and raises no error.
    EXPECT_EQ(upd.numRowsAffected(), 1);
    QSqlQuery none =
        run(sqlCore(QStringLiteral("UpdateModule")), params(999999, QStringLiteral("无")));
    EXPECT_EQ(none.numRowsAffected(), 0);

    QSqlQuery all = run(sqlCore(QStringLiteral("QueryAllModuleHandle")));
    for (const char* col : {"MAINID", "MODNAME", "MODULE_HANDLE", "PARENTID", "MODULE_PARAMS",
                            "IMGINDEX", "FULLTEXTSEARCH", "SORTID", "USECOUNT"})
        EXPECT_GE(all.record().indexOf(QString::fromLatin1(col)), 0) << col;
    std::vector<qlonglong> order;
    while (all.next()) {
        order.push_back(all.value(QStringLiteral("MAINID")).toLongLong());
        // The updated row carries the new name, and the parameter text written by the update holds
        // that row's own id.
        if (order.back() == first) {
            EXPECT_EQ(all.value(QStringLiteral("MODNAME")).toString(), QStringLiteral("甲改"));
            EXPECT_EQ(all.value(QStringLiteral("MODULE_HANDLE")).toString(),
                      QStringLiteral("MT_DIDAV"));
            EXPECT_EQ(all.value(QStringLiteral("PARENTID")).toLongLong(), 3);
            EXPECT_EQ(all.value(QStringLiteral("IMGINDEX")).toInt(), 2);
            EXPECT_EQ(all.value(QStringLiteral("MODULE_PARAMS")).toString(),
                      QStringLiteral("MAINID=%1\r\nModMemo=甲").arg(first));
        }
    }
    // The demo's modules keep their places; the re-sorted one comes first.
    ASSERT_GE(order.size(), 2u);
    // The re-sorted module, with SORTID 0, comes first; the one appended first, which kept the key
    // given on insert, comes last, after the demo's modules.
    EXPECT_EQ(order.front(), second);
    EXPECT_EQ(order.back(), first);
}

TEST_F(MainDb, TreeNodeLookupAndPathUpdate) {
    QSqlQuery idq =
        run(QStringLiteral("select MAINID from UNITTREE where NODENAME = '一号换热站'"));
    ASSERT_TRUE(idq.next());
    const qlonglong id = idq.value(0).toLongLong();
    QSqlQuery node =
        run(sqlCore(QStringLiteral("QueryUnitTreeNodeBymainid")), {{QStringLiteral("MAINID"), id}});
    ASSERT_TRUE(node.next());
    EXPECT_EQ(node.value(QStringLiteral("NODENAME")).toString(), QStringLiteral("一号换热站"));
    const QString path = node.value(QStringLiteral("FULLTEXTSEARCH")).toString();
    // The lookup by id returns exactly one row.
    EXPECT_FALSE(node.next());

    // The update takes MAINID, the new path and the path read earlier. It changes the row only
    // when the stored path still equals the old one.
    const QString update = sqlCore(QStringLiteral("UpdateFullTextSeach"));
    // A path that changed since it was read is not overwritten.
    QSqlQuery stale =
        run(update, {{QStringLiteral("MAINID"), id},
                     {QStringLiteral("FULLTEXTSEARCH"), QStringLiteral("错|路径")},
                     {QStringLiteral("OLDFULLTEXTSEARCH"), QStringLiteral("旧|路径")}});
    // The old path given does not match the stored one, so no row changes.
    EXPECT_EQ(stale.numRowsAffected(), 0);
    const QString renamed = QStringLiteral("供热站|城东热源厂改|一号换热站");
    QSqlQuery ok = run(update, {{QStringLiteral("MAINID"), id},
                                {QStringLiteral("FULLTEXTSEARCH"), renamed},
                                {QStringLiteral("OLDFULLTEXTSEARCH"), path}});
    EXPECT_EQ(ok.numRowsAffected(), 1);
    QSqlQuery again =
        run(sqlCore(QStringLiteral("QueryUnitTreeNodeBymainid")), {{QStringLiteral("MAINID"), id}});
    ASSERT_TRUE(again.next());
    EXPECT_EQ(again.value(QStringLiteral("FULLTEXTSEARCH")).toString(), renamed);
}

TEST_F(MainDb, ReportStateIsStoredOncePerModule) {
    const QString sql = sqlCore(QStringLiteral("Query_UpdateModule"));
    // Two writes for module 12 must leave one row holding the second write's values, with
    // LASTUPDATE set.
    run(sql, {{QStringLiteral("MAINID"), 12},
              {QStringLiteral("workstate"), 1},
              {QStringLiteral("querysortdata"), 5120},
              {QStringLiteral("querynote"), QStringLiteral("旧")}});
    run(sql, {{QStringLiteral("MAINID"), 12},
              {QStringLiteral("workstate"), 2},
              {QStringLiteral("querysortdata"), 5120},
              {QStringLiteral("querynote"), QStringLiteral("网关 监听端口:55533")}});
    QSqlQuery q =
        run(QStringLiteral("select WORKSTATE, QUERYSORTDATA, QUERYNOTE, LASTUPDATE from "
                           "MODULE_QUERYSTATE where MAINID = 12"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 2);
    EXPECT_EQ(q.value(1).toInt(), 5120);
    EXPECT_EQ(q.value(2).toString(), QStringLiteral("网关 监听端口:55533"));
    EXPECT_TRUE(q.value(3).toDateTime().isValid());
    EXPECT_FALSE(q.next());
}

// ------------------------------------------------------------------ catalogue and dictionary

struct TypeDefaults {
    const char* handle;
    QStringList keys;     // the writer's order
    QStringList strings;  // keys whose values are text; every other value is an integer
};

// Each catalogue row must match the next entry in types: its handle, a non-blank name and info
// text, and parameter lines whose keys come in the writer's order. Values are integers, except the
// text keys and SlaveSershKey.
TEST_F(MainDb, ModuleTypesCarryTheirCompleteDefaultConfiguration) {
    // Keys whose values are text in every type.
    const QStringList common = {QStringLiteral("ModMemo"), QStringLiteral("SlaveSershKey")};
    const std::vector<TypeDefaults> types = {
        {"MT_ORVANE",
         QStringLiteral("MAINID PARENTID MasterListIP MasterListPort Mastertmo MastertmoCntDisc "
                        "MasterProt MasterAuth MasterENRTU MasterRTUPort SlaveListIP SlaveListPort "
                        "Slavetmo SlaveGRP SlaveResptmo SlaveWFidResptmo ModMemo TransMode IDAuth "
                        "SlaveSersh SlaveSershtmo SlaveSershKey")
             .split(QLatin1Char(' ')),
         common + QStringList{QStringLiteral("MasterListIP"), QStringLiteral("SlaveListIP")}},
        {"MT_DIDAV",
         QStringLiteral(
             "MAINID PARENTID ServerListIP ServerListPort CommProt Mastertmo "
             "MastertmoCntDisc encrymode MasterRTUPort Slavetmo ModMemo TransMode SlaveSersh "
             "SlaveSershtmo SlaveSershKey SqlType SqlServerIP SqlServerPort sqluser sqlpwd "
             "dbname DBIsolation resetcntcount")
             .split(QLatin1Char(' ')),
         common + QStringLiteral("ServerListIP SqlType SqlServerIP sqluser sqlpwd dbname")
                      .split(QLatin1Char(' '))},
        {"MT_GWCTRL",
         QStringLiteral(
             "MAINID PARENTID ServerListIP ServerListPort CommProt Mastertmo "
             "MastertmoCntDisc encrymode MasterRTUPort Slavetmo Recntinv queryinv ModMemo "
             "TransMode SlaveSersh SlaveSershtmo SlaveSershKey SqlType Cli_ConnectHost "
             "Cli_ConnectPort sqluser sqlpwd dbname DBIsolation resetcntcount")
             .split(QLatin1Char(' ')),
         common + QStringLiteral("ServerListIP SqlType Cli_ConnectHost sqluser sqlpwd dbname")
                      .split(QLatin1Char(' '))},
    };

    // The statement the module picker runs.
    QSqlQuery q = run(QStringLiteral("select * from module_list where state=0 order by sortid"));
    size_t i = 0;
    while (q.next()) {
        // Stops the test when the database has more types than expected, before types[i] would be
        // read past its end.
        ASSERT_LT(i, types.size());
        const TypeDefaults& t = types[i++];
        SCOPED_TRACE(t.handle);
        EXPECT_EQ(q.value(QStringLiteral("MODULE_HANDLE")).toString(),
                  QString::fromLatin1(t.handle));
        EXPECT_FALSE(q.value(QStringLiteral("MODNAME")).toString().trimmed().isEmpty());
        EXPECT_FALSE(q.value(QStringLiteral("MODINFO")).toString().trimmed().isEmpty());
        const QString text = q.value(QStringLiteral("MODULE_PARAMS")).toString();
        // Lines are split on CRLF, so the text must not end with one. "A=1\r\n" splits into "A=1"
        // and "", and the empty line has no '=', which fails below.
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        QStringList keys;
        for (const QString& line : lines) {
            SCOPED_TRACE(line.toStdString());
            // A lone CR or LF left inside a line means the line endings are mixed.
            ASSERT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')));
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            // eq > 0 requires a non-empty key before the '='.
            ASSERT_GT(eq, 0);
            const QString key = line.left(eq);
            const QString value = line.mid(eq + 1);
            keys << key;
            if (key == QStringLiteral("SlaveSershKey")) {
                // Exactly 16 characters from 0-9 and A-F; lower-case hex fails.
                EXPECT_TRUE(
                    QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(value).hasMatch());
            } else if (!t.strings.contains(key)) {
                bool ok = false;
                // toInt fails on an empty value, so every integer key needs a value.
                value.toInt(&ok);
                EXPECT_TRUE(ok) << "not a whole number";
            }
        }
        // Joining the keys makes both order and count matter.
        EXPECT_EQ(keys.join(QLatin1Char(' ')).toStdString(),
                  t.keys.join(QLatin1Char(' ')).toStdString());
    }
    // Fails when the database has fewer types than expected.
    EXPECT_EQ(i, types.size());
}

TEST_F(MainDb, RootCategoriesAndDemoTreePaths) {
    QSqlQuery roots = run(
        QStringLiteral("select * from DEFVALUE where defname='ROOTLIST' order by sortid,mainid"));
    QStringList categories;
    while (roots.next()) categories << roots.value(QStringLiteral("DEFVALUE")).toString();
    ASSERT_GE(categories.size(), 2);

    // Each node's path is its parent's path (or its category) followed by "|" and its name.
    QSqlQuery nodes = run(QStringLiteral(
        "select n.NODENAME, n.NODEBIGCAT, n.FULLTEXTSEARCH, n.PARENTID, p.FULLTEXTSEARCH,"
        " p.NODEBIGCAT from UNITTREE n left join UNITTREE p on p.MAINID = n.PARENTID"));
    int count = 0;
    std::set<QString> usedCategories;
    while (nodes.next()) {
        ++count;
        const QString name = nodes.value(0).toString();
        const QString cat = nodes.value(1).toString();
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(categories.contains(cat));
        usedCategories.insert(cat);
        // A root node of category C named X has path "C|X"; a child Y of it has "C|X|Y" and shares
        // category C.
        if (nodes.value(3).toLongLong() == 0) {
            EXPECT_EQ(nodes.value(2).toString(), cat + QLatin1Char('|') + name);
        } else {
            // The left join yields NULL parent columns when the parent row is missing.
            ASSERT_FALSE(nodes.value(4).isNull()) << "parent missing";
            EXPECT_EQ(nodes.value(2).toString(),
                      nodes.value(4).toString() + QLatin1Char('|') + name);
            EXPECT_EQ(cat, nodes.value(5).toString());
        }
    }
    // The demo tree has at least four nodes using at least two categories.
    EXPECT_GE(count, 4);
    EXPECT_GE(usedCategories.size(), size_t(2));
    // One module of each type, under a tree node, carrying its node's path.
    QSqlQuery modules = run(QStringLiteral(
        "select M.MODULE_HANDLE, M.FULLTEXTSEARCH, T.FULLTEXTSEARCH, M.MODULE_PARAMS from MODULE M "
        "join UNITTREE T on T.MAINID = M.PARENTID order by M.SORTID"));
    QStringList handles;
    while (modules.next()) {
        handles << modules.value(0).toString();
        // A module's path equals the path of the node it sits under.
        EXPECT_EQ(modules.value(1).toString(), modules.value(2).toString());
        EXPECT_FALSE(modules.value(3).toString().isEmpty());
    }
    // Exactly three modules have a tree node as parent, one of each type, in SORTID order.
    EXPECT_EQ(handles, (QStringList{QStringLiteral("MT_ORVANE"), QStringLiteral("MT_DIDAV"),
                                    QStringLiteral("MT_GWCTRL")}));
}

// ------------------------------------------------------------------ rules kept by the database

TEST_F(MainDb, RowsGetIdsAndCountersStartAtZero) {
    // An approved device as the approval inserts it (no CONNCNT): the counter must count.
    run(QStringLiteral(
            "insert into reror_uid (parentid, uid, state, lastupdate, ctrl, uidmemo, lastip, "
            "updevname,"
            "devtype,wrdbstate,dbtable,wrtxt,SPLTXTLINE,TXTDIR,ATSRVPORT) values (:parentid, :uid, "
            "'正常', current_timestamp, '正常', '注释', '127.0.0.1:4000', 'dev', '型号', "
            "'等待数据', "
            "'DataNODE1', 0, 3000, '', 55533)"),
        {{QStringLiteral("parentid"), 77},
         {QStringLiteral("uid"), QStringLiteral("0123456789abcdef")}});
    // The insert gives no CONNCNT. The counter reads 1 after one increment only if it starts at 0,
    // because NULL + 1 stays NULL.
    run(QStringLiteral(
            "update reror_uid set CONNCNT = CONNCNT+1 where parentid=:parentid and uid=:uid "),
        {{QStringLiteral("parentid"), 77},
         {QStringLiteral("uid"), QStringLiteral("0123456789abcdef")}});
    QSqlQuery c = run(QStringLiteral("select MAINID, CONNCNT from reror_uid where parentid = 77"));
    ASSERT_TRUE(c.next());
    // MAINID is filled by the database, since the insert did not give one.
    EXPECT_FALSE(c.value(0).isNull());
    EXPECT_EQ(c.value(1).toInt(), 1);

    // Tables the program fills without MAINID.
    for (const char* sql :
         {"insert into ORV_UNREGEDDEV (UID, PARENT, NETSTATE) values ('AABB', 77, 1)",
          "insert into ORV_MASRDEV (NETSTATE, PARENT, LASTIP) values (1, 77, '127.0.0.1:1')",
          "insert into ORV_AUTHLST (PARENT, VSLAVEID, VREGADDR, VREGCNT, VFID, OPT) values (77, 1, "
          "100, 16, 1, '5;6')",
          "insert into reror_unreguid (parentid, uid, ATSRVPORT) values (77, 'x', 1)",
          "insert into reror_log (uid, uploaddatetime, msgdata, parentid) values ('x', "
          "current_timestamp, 'm', 77)",
          "insert into GWCTRL (parentid, gwsid, COMMSTAT) values (77, 1, 2)",
          "insert into ACTREC (MODULEID, ACTNAME) values (77, 'a')"}) {
        SCOPED_TRACE(sql);
        // Each insert leaves out MAINID; the loop below checks that the database filled it.
        QSqlQuery q = run(QString::fromUtf8(sql));
        EXPECT_EQ(q.numRowsAffected(), 1);
    }
    for (const char* table : {"ORV_UNREGEDDEV", "ORV_MASRDEV", "ORV_AUTHLST", "REROR_UNREGUID",
                              "REROR_LOG", "GWCTRL"}) {
        QSqlQuery q = run(QStringLiteral("select count(*) from %1 where MAINID is null")
                              .arg(QString::fromLatin1(table)));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 0) << table;
    }

    // A station is added once per module; out-of-range values are refused with an error.
    for (const char* bad : {"insert into GWCTRL (parentid, gwsid, COMMSTAT) values (77, 1, 2)",
                            "insert into GWCTRL (parentid, gwsid, COMMSTAT) values (77, 253, 2)",
                            "insert into ORV_AUTHLST (PARENT, VSLAVEID) values (77, 256)"}) {
        // exec() is called directly, because run would mark the expected failure as an error. The
        // first row repeats station (77, 1), which is already stored.
        QSqlQuery q(db());
        EXPECT_FALSE(q.exec(QString::fromUtf8(bad))) << bad;
    }
}

// Alarm records stay visible in the all-data view after their module is deleted.
TEST_F(MainDb, AlarmViewsWithAndWithoutDeletedModules) {
    run(QStringLiteral(
        "insert into MODULE (MAINID, MODNAME, MODULE_PARAMS, FULLTEXTSEARCH, "
        "MODULE_HANDLE) values (500, '报警模块', 'ZUVMemo=泵房\r\n', '水厂|一号泵站', "
        "'MT_DIDAV')"));
    // No RECDATETIME is given, yet the row falls in today's range below, so the table fills in the
    // current time.
    run(QStringLiteral(
        "insert into ACTREC (MODULEID, FRM_TITLE, ACTMEMO) values (500, '超温', '温度过高')"));
    // From the start of today up to, but not including, the start of tomorrow.
    const QString day =
        QStringLiteral(" where recdatetime >= current_date and recdatetime < current_date + 1");
    auto titles = [&](const QString& view) {
        QStringList r;
        QSqlQuery q = run(QStringLiteral("select * from ") + view + day +
                          QStringLiteral(" order by recdatetime desc"));
        while (q.next())
            r << q.value(QStringLiteral("FRM_TITLE")).toString() + QLatin1Char('/') +
                     q.value(QStringLiteral("FULLTEXTSEARCH")).toString();
        return r;
    };
    const QString row = QStringLiteral("超温/水厂|一号泵站");
    EXPECT_TRUE(titles(QStringLiteral("VIEW_ACTRECMOD")).contains(row));
    EXPECT_TRUE(titles(QStringLiteral("VIEW_ACTRECMOD_ALLDATA")).contains(row));

    // After the module is deleted, VIEW_ACTRECMOD no longer shows the record, while
    // VIEW_ACTRECMOD_ALLDATA still shows it with the module's path.
    run(QStringLiteral("delete from module where mainid=500"));
    EXPECT_FALSE(titles(QStringLiteral("VIEW_ACTRECMOD")).contains(row));
    EXPECT_TRUE(titles(QStringLiteral("VIEW_ACTRECMOD_ALLDATA")).contains(row));
}

}  // namespace
