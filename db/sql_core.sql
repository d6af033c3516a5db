/* Named statements the program looks up in SQL_CORE by CAT. Each uses exactly the
   :parameters the program sets for that name. */

INSERT INTO SQL_CORE (ID, CAT, SQLDATA) VALUES (1, 'GetUnitTreeMainID',
    'select gen_id(GEN_UNITTREE_ID, 1) as GEN_ID from rdb$database');

INSERT INTO SQL_CORE (ID, CAT, SQLDATA) VALUES (2, 'GetModMainid',
    'select gen_id(GEN_MODULE_ID, 1) as GEN_ID from rdb$database');

INSERT INTO SQL_CORE (ID, CAT, SQLDATA) VALUES (3, 'QueryUnitTreeNodeBymainid',
    'select * from UNITTREE where MAINID = :MAINID');

/* The old path guards against overwriting a path that changed since it was read. */
INSERT INTO SQL_CORE (ID, CAT, SQLDATA) VALUES (4, 'UpdateFullTextSeach',
    'update UNITTREE set FULLTEXTSEARCH = :FULLTEXTSEARCH where MAINID = :MAINID'
    || ' and (FULLTEXTSEARCH = :OLDFULLTEXTSEARCH or FULLTEXTSEARCH is null)');

INSERT INTO SQL_CORE (ID, CAT, SQLDATA) VALUES (5, 'QueryAllModuleHandle',
    'select MAINID, MODNAME, MODULE_HANDLE, PARENTID, MODULE_PARAMS, IMGINDEX, FULLTEXTSEARCH,'
    || ' SORTID, cast(0 as integer) as USECOUNT from MODULE order by SORTID, MAINID');

INSERT INTO SQL_CORE (ID, CAT, SQLDATA) VALUES (6, 'AppendModule',
    'insert into MODULE (MAINID, MODNAME, MODULE_PARAMS, PARENTID, MODULE_HANDLE, FULLTEXTSEARCH, IMGINDEX)'
    || ' values (:MAINID, :modname, :MODULE_PARAMS, :PARENTID, :module_handle, :FULLTEXTSEARCH, :IMGINDEX)');

INSERT INTO SQL_CORE (ID, CAT, SQLDATA) VALUES (7, 'UpdateModule',
    'update MODULE set MODNAME = :modname, MODULE_PARAMS = :MODULE_PARAMS, PARENTID = :PARENTID,'
    || ' MODULE_HANDLE = :module_handle, FULLTEXTSEARCH = :FULLTEXTSEARCH, IMGINDEX = :IMGINDEX'
    || ' where MAINID = :MAINID');

INSERT INTO SQL_CORE (ID, CAT, SQLDATA) VALUES (8, 'Query_UpdateModule',
    'update or insert into MODULE_QUERYSTATE (MAINID, WORKSTATE, QUERYSORTDATA, QUERYNOTE, LASTUPDATE)'
    || ' values (:MAINID, :workstate, :querysortdata, :querynote, current_timestamp) matching (MAINID)');

/* Keeps the generator ahead of the ids given above. */
SET GENERATOR GEN_SQL_CORE_ID TO 8;

COMMIT;
