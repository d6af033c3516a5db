/* Catalogue of the three module types. MODULE_PARAMS is the default configuration of a new
   module of that type: every key its writer writes, in the writer's order, as name=value
   lines separated by CR LF. The texts below are written with LF line ends and turned into
   CR LF by REPLACE. 5A3C96E147B82D7F is the built-in handshake key. */

INSERT INTO MODULE_LIST (MODNAME, MODULE_HANDLE, MODINFO, IMGINDEX, SORTID, STATE, DPUCOUNT,
                         MODULE_PARAMS)
VALUES ('多主机Modbus网关', 'MT_ORVANE',
        '现场设备经TCP接入，多个Modbus主机共享轮询数据（自学习多主机通讯）', 1, 1, 0, 0,
        REPLACE('MAINID=0
PARENTID=0
MasterListIP=0.0.0.0
MasterListPort=5020
Mastertmo=1000
MastertmoCntDisc=50
MasterProt=0
MasterAuth=0
MasterENRTU=0
MasterRTUPort=9696
SlaveListIP=0.0.0.0
SlaveListPort=6020
Slavetmo=60
SlaveGRP=0
SlaveResptmo=500
SlaveWFidResptmo=1000
ModMemo=新建Modbus网关
TransMode=0
IDAuth=0
SlaveSersh=1
SlaveSershtmo=1000
SlaveSershKey=5A3C96E147B82D7F', ASCII_CHAR(10), ASCII_CHAR(13) || ASCII_CHAR(10)));

INSERT INTO MODULE_LIST (MODNAME, MODULE_HANDLE, MODINFO, IMGINDEX, SORTID, STATE, DPUCOUNT,
                         MODULE_PARAMS)
VALUES ('SQL数据库网关', 'MT_DIDAV',
        '现场设备经TCP发送文本或JSON命令，网关写入SQL Server或MySQL数据库', 1, 2, 0, 0,
        REPLACE('MAINID=0
PARENTID=0
ServerListIP=0.0.0.0
ServerListPort=55533
CommProt=0
Mastertmo=1000
MastertmoCntDisc=50
encrymode=0
MasterRTUPort=9696
Slavetmo=1800
ModMemo=新建SQL网关
TransMode=0
SlaveSersh=1
SlaveSershtmo=1000
SlaveSershKey=5A3C96E147B82D7F
SqlType=MSSQL
SqlServerIP=127.0.0.1
SqlServerPort=1433
sqluser=sa
sqlpwd=
dbname=mssqldb
DBIsolation=0
resetcntcount=1000', ASCII_CHAR(10), ASCII_CHAR(13) || ASCII_CHAR(10)));

INSERT INTO MODULE_LIST (MODNAME, MODULE_HANDLE, MODINFO, IMGINDEX, SORTID, STATE, DPUCOUNT,
                         MODULE_PARAMS)
VALUES ('阀门组控制', 'MT_GWCTRL',
        '经Modbus TCP轮询阀门群控网关，设置阀门参数与控制模式', 1, 3, 0, 0,
        REPLACE('MAINID=0
PARENTID=0
ServerListIP=
ServerListPort=0
CommProt=0
Mastertmo=0
MastertmoCntDisc=50
encrymode=0
MasterRTUPort=9696
Slavetmo=1000
Recntinv=1000
queryinv=1000
ModMemo=阀门群控网关说明
TransMode=0
SlaveSersh=1
SlaveSershtmo=1000
SlaveSershKey=5A3C96E147B82D7F
SqlType=
Cli_ConnectHost=127.0.0.1
Cli_ConnectPort=502
sqluser=
sqlpwd=
dbname=
DBIsolation=0
resetcntcount=1000', ASCII_CHAR(10), ASCII_CHAR(13) || ASCII_CHAR(10)));

COMMIT;
