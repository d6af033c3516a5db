/* A small management tree for trying the program out: nodes below two categories, and
   one module of each type.
   FULLTEXTSEARCH is the path "category|node|child"; a child's level code is its parent's
   without the last character followed by "00". Parents are found by their path so that
   the MAINIDs come from the generator. */

INSERT INTO UNITTREE (NODENAME, NODEBIGCAT, NODEDATA, NODELEVECODE, PARENTID, SORTID,
                      FULLTEXTSEARCH, NODEUSER, NODEPWD)
VALUES ('城东热源厂', '供热站', '', '100', 0, 1, '供热站|城东热源厂', '', '');

INSERT INTO UNITTREE (NODENAME, NODEBIGCAT, NODEDATA, NODELEVECODE, PARENTID, SORTID,
                      FULLTEXTSEARCH, NODEUSER, NODEPWD)
VALUES ('城西热源厂', '供热站', '', '200', 0, 2, '供热站|城西热源厂', '', '');

INSERT INTO UNITTREE (NODENAME, NODEBIGCAT, NODEDATA, NODELEVECODE, PARENTID, SORTID,
                      FULLTEXTSEARCH, NODEUSER, NODEPWD)
SELECT '一号换热站', '供热站', '', '1000', MAINID, 1, '供热站|城东热源厂|一号换热站', '', ''
FROM UNITTREE WHERE FULLTEXTSEARCH = '供热站|城东热源厂';

INSERT INTO UNITTREE (NODENAME, NODEBIGCAT, NODEDATA, NODELEVECODE, PARENTID, SORTID,
                      FULLTEXTSEARCH, NODEUSER, NODEPWD)
SELECT '二号换热站', '供热站', '', '1000', MAINID, 2, '供热站|城东热源厂|二号换热站', '', ''
FROM UNITTREE WHERE FULLTEXTSEARCH = '供热站|城东热源厂';

INSERT INTO UNITTREE (NODENAME, NODEBIGCAT, NODEDATA, NODELEVECODE, PARENTID, SORTID,
                      FULLTEXTSEARCH, NODEUSER, NODEPWD)
VALUES ('110kV南郊变电所', '变电所', '', '100', 0, 1, '变电所|110kV南郊变电所', '', '');

INSERT INTO UNITTREE (NODENAME, NODEBIGCAT, NODEDATA, NODELEVECODE, PARENTID, SORTID,
                      FULLTEXTSEARCH, NODEUSER, NODEPWD)
SELECT '1号主变', '变电所', '', '1000', MAINID, 1, '变电所|110kV南郊变电所|1号主变', '', ''
FROM UNITTREE WHERE FULLTEXTSEARCH = '变电所|110kV南郊变电所';

/* One module of each type under 一号换热站, configured with the type's default text. */
INSERT INTO MODULE (MODNAME, MODULE_HANDLE, MODULE_PARAMS, PARENTID, MODINFO, FULLTEXTSEARCH,
                    IMGINDEX, PARAMCOUNT, DPUCOUNT)
SELECT L.MODNAME, L.MODULE_HANDLE, L.MODULE_PARAMS, T.MAINID, L.MODINFO, T.FULLTEXTSEARCH,
       L.IMGINDEX, 0, 0
FROM MODULE_LIST L CROSS JOIN UNITTREE T
WHERE T.FULLTEXTSEARCH = '供热站|城东热源厂|一号换热站' AND L.STATE = 0
ORDER BY L.SORTID;

/* The demo listens on loopback only: a demo site reaches nothing but this machine. */
UPDATE MODULE SET MODULE_PARAMS = REPLACE(MODULE_PARAMS, '=0.0.0.0', '=127.0.0.1');

COMMIT;
