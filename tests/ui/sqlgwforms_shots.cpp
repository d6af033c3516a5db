// sqlgwforms_shots OUTDIR: shows the SQL gateway's configuration dialog, the register dialog
// (approval and edit) and every page of the management form on a fresh main database with
// a few devices, and writes each as a PNG file, to look at the windows as an operator does.

#include <cstdio>

#include <QApplication>
#include <QSqlRecord>
#include <QTabWidget>

#include "support/shots.h"
#include "common/commonfunc.h"
#include "gateways/sql/sqlgatewaymodule.h"
#include "link/handshake.h"
#include "platform/db/dbquery.h"
#include "support/maindbfile.h"
#include "ui/sql/sqlgatewayconfigdialog.h"
#include "ui/sql/sqlgatewaywindow.h"
#include "ui/sql/registerdevicedialog.h"

// Writes one PNG per window or page into OUTDIR. It returns 2 when shots::begin gives no
// directory, 1 when the database cannot be made or any picture fails, and 0 otherwise. Failures
// are counted rather than returned early, so every picture is still attempted.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = shots::begin(argc, argv, "sqlgwforms_shots");
    if (out.isEmpty()) return 2;
    int failed = 0;

    // One configuration text serves twice: the configuration dialog loads it directly, and the
    // management form gets it parsed, so both pictures show the same module. Its MAINID of 21 is
    // the parentid of every row inserted below.
    QStringList lines = TextToLines(QStringLiteral(
        "MAINID=21\nPARENTID=3\nServerListIP=0.0.0.0\nServerListPort=55533\nCommProt=0\n"
        "Mastertmo=1000\nMastertmoCntDisc=50\nencrymode=1\nMasterRTUPort=9696\nSlavetmo=1800\n"
        "ModMemo=一号水厂SQL网关\nTransMode=0\nSlaveSersh=1\nSlaveSershtmo=1000\n"
        "SlaveSershKey=5A3C96E147B82D7F\nSqlType=MySQL\nSqlServerIP=127.0.0.1\n"
        "SqlServerPort=3306\nsqluser=gateway\nsqlpwd=secret\ndbname=mysqldb\nDBIsolation=0\n"
        "resetcntcount=1000\n"));
    {
        // The dialog lives in its own block, so it is gone before the database and the later
        // windows are made.
        SqlGatewayConfigDialog dlg;
        dlg.setGuiCfg(lines);
        dlg.show();
        if (!shots::save(dlg, out + QStringLiteral("/cfgtrtdb.png"))) ++failed;
    }

    // On failure the tool's output is printed and no further picture is taken.
    testdb::MainDbFile file(false);
    if (!file.ok()) {
        std::fprintf(stderr, "initdb: %s\n", qPrintable(file.output()));
        return 1;
    }
    const platform::DbSettings db = file.settings();
    platform::DbConnection conn;
    conn.setSettings(db);
    conn.connect();
    platform::DbQuery q(&conn);
    // The rows are two registered devices, two waiting ones (the second has an empty name) and a
    // log line for each registered device. All are under parent 21 and port 55533, the text's
    // ServerListPort, so the form lists every one of them.
    for (const char* sql :
         {"insert into reror_uid (parentid, uid, state, lastupdate, ctrl, uidmemo, lastip, "
          "updevname, devtype, wrdbstate, dbtable, wrtxt, SPLTXTLINE, TXTDIR, CONNCNT, "
          "ATSRVPORT) values (21, '3f2a9c0b7d1e4a56', '正常', current_timestamp, '正常', "
          "'一号泵站出水流量计', '192.168.10.21:50412', 'PUMP-01', 'PLC-200', "
          "'写入成功：insert 1 行', 'DataNODE1', 0, 3000, '', 1, 55533)",
          "insert into reror_uid (parentid, uid, state, lastupdate, ctrl, uidmemo, lastip, "
          "updevname, devtype, wrdbstate, dbtable, wrtxt, SPLTXTLINE, TXTDIR, CONNCNT, "
          "ATSRVPORT) values (21, '88c0ffee12345678', '正常', current_timestamp, '正常', "
          "'二号加药间', '192.168.10.37:50999', 'DOSE-02', 'RTU-5', '等待数据', "
          "'DoseData', 1, 3000, '/var/lib/qrn/txt', 0, 55533)",
          "insert into reror_unreguid (parentid, uid, lastupdate, lastip, updevname, "
          "ATSRVPORT) values (21, 'a1b2c3d4e5f60718', current_timestamp, "
          "'192.168.10.50:40001', '新设备-03', 55533)",
          "insert into reror_unreguid (parentid, uid, lastupdate, lastip, updevname, "
          "ATSRVPORT) values (21, '0011223344556677', current_timestamp, "
          "'192.168.10.51:40002', '', 55533)",
          "insert into reror_log (uid, uploaddatetime, msgdata, parentid) values "
          "('3f2a9c0b7d1e4a56', current_timestamp, 'Table ''plant.DataNODE1'' doesn''t "
          "exist', 21)",
          "insert into reror_log (uid, uploaddatetime, msgdata, parentid) values "
          "('88c0ffee12345678', current_timestamp, '数据库连接失败：Can''t connect to "
          "MySQL server on ''127.0.0.1'' (111)', 21)"}) {
        q.setSql(QString::fromUtf8(sql));
        q.exec();
    }

    {
        RegisterDeviceDialog reg;
        // The approval dialog is filled from a waiting row built by hand with the same values as
        // the first reror_unreguid insert.
        TDidavWaitingRow row;
        row.uid = QStringLiteral("a1b2c3d4e5f60718");
        row.updevname = QStringLiteral("新设备-03");
        row.lastip = QStringLiteral("192.168.10.50:40001");
        reg.loadregdevfromdt(row);
        reg.show();
        if (!shots::save(reg, out + QStringLiteral("/regdev_approve.png"))) ++failed;
    }
    {
        // The edit dialog is loaded from the stored row of the second registered device. That uid
        // was inserted once, so row 0 is that device.
        q.setSql(QStringLiteral("select * from reror_uid where uid='88c0ffee12345678'"));
        q.exec();
        RegisterDeviceDialog reg;
        reg.loadForEdit(q.row(0));
        reg.show();
        if (!shots::save(reg, out + QStringLiteral("/regdev_edit.png"))) ++failed;
    }

    SqlGatewayConfig info;
    // Parses the same text with the default handshake key, giving the form the module that the
    // configuration picture showed.
    ParseDidavCfg(lines, info, DefaultHandshakeKey());
    SqlGatewayWindow form;
    form.setDbSettings(db);
    form.setDidavInfo(info);
    form.show();
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("pages"));
    // The log is refreshed before any shot, so the log page shows the two inserted messages.
    form.actRefreshLogExecute();
    // Each tab is made current and shot in turn, as mantdtdb_page0.png, mantdtdb_page1.png and so
    // on up to the last page.
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        if (!shots::save(form, QStringLiteral("%1/mantdtdb_page%2.png").arg(out).arg(i))) ++failed;
    }
    // Tab 1 is the waiting list. A heading click on column 0 re-sorts it by UID before the extra
    // shot.
    pages->setCurrentIndex(1);
    form.dbGrid2TitleClick(0);
    if (!shots::save(form, out + QStringLiteral("/mantdtdb_sorted.png"))) ++failed;
    // Hiding the form stops its refresh timer before main returns.
    form.hide();
    return failed == 0 ? 0 : 1;
}
