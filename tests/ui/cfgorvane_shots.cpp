// cfgorvane_shots OUTDIR: shows the Modbus gateway's configuration dialog on a fresh main
// database and writes every page (also the hidden one) and an error box as PNG files, so
// that the layout can be looked at as an operator sees it.

#include <cstdio>

#include <QApplication>
#include <QMessageBox>
#include <QSqlTableModel>
#include <QTableView>
#include <QTabWidget>

#include "support/shots.h"
#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "gateways/modbus/modbusgatewaymodule.h"
#include "platform/db/dbquery.h"
#include "support/maindbfile.h"
#include "ui/modbus/orvaneconfigdialog.h"
#include "ui/modbus/orvauthpage.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = shots::begin(argc, argv, "cfgorvane_shots");
    // An empty output folder from shots::begin ends the program with exit code 2. Database and
    // image failures below use exit code 1 instead.
    if (out.isEmpty()) return 2;

    // false asks for the non-demo database, matching the demo flag that TestDatabase passes to
    // MainDbFile.
    testdb::MainDbFile file(false);
    if (!file.ok()) {
        std::fprintf(stderr, "initdb: %s\n", qPrintable(file.output()));
        return 1;
    }
    const platform::DbSettings db = file.settings();
    {
        // This connection exists only inside the block. It seeds the two authentication rows and
        // goes out of scope before the module and the dialog are built.
        platform::DbConnection conn;
        conn.setSettings(db);
        conn.connect();
        platform::DbQuery q(&conn);
        // PARENT 12 matches MAINID=12 in the configuration lines below, so the dialog's
        // authentication page lists these two rows.
        for (const char* sql :
             {"insert into ORV_AUTHLST (PARENT, VSLAVEID, VREGADDR, VREGCNT, VFID, OPT) "
              "values (12, 1, 100, 16, 1, '5;6;15;16')",
              "insert into ORV_AUTHLST (PARENT, VSLAVEID, VREGADDR, VREGCNT, VFID, OPT) "
              "values (12, 0, 4000, 8, 1, '6')"}) {
            q.setSql(QLatin1String(sql));
            q.exec();
        }
    }

    ModbusGatewayModule module;
    // The module gets the same database settings, so the dialog opened on it reads the rows just
    // inserted.
    module.moduleConnection().setSettings(db);
    QStringList lines = TextToLines(QStringLiteral(
        "MAINID=12\nPARENTID=3\nMasterListIP=0.0.0.0\nMasterListPort=5020\nMastertmo=1000\n"
        "MastertmoCntDisc=50\nMasterProt=0\nMasterAuth=1\nMasterENRTU=1\nMasterRTUPort=9696\n"
        "SlaveListIP=127.0.0.1\nSlaveListPort=6020\nSlavetmo=60\nSlaveGRP=0\nSlaveResptmo=500\n"
        "SlaveWFidResptmo=1000\nModMemo=新建Modbus网关\nTransMode=0\nIDAuth=1\nSlaveSersh=1\n"
        "SlaveSershtmo=1000\nSlaveSershKey=5A3C96E147B82D7F\n"));

    OrvaneConfigDialog dlg(module);
    dlg.edit(lines);
    dlg.show();
    auto* pages = dlg.findChild<QTabWidget*>(QStringLiteral("pages"));
    int failed = 0;
    // Each tab is made visible for its shot and hidden again afterwards if it was hidden. This
    // captures hidden pages without leaving the dialog's tab layout changed.
    for (int i = 0; i < pages->count(); ++i) {
        const bool hidden = !pages->isTabVisible(i);
        pages->setTabVisible(i, true);
        pages->setCurrentIndex(i);
        if (!shots::save(dlg, QStringLiteral("%1/page%2.png").arg(out).arg(i))) ++failed;
        // A page that holds a tabsAuth sub-tab widget gets a second shot of its second sub-tab,
        // saved as page<N>b.png. The first sub-tab is then selected again.
        if (auto* sub = pages->widget(i)->findChild<QTabWidget*>(QStringLiteral("tabsAuth"))) {
            sub->setCurrentIndex(1);
            if (!shots::save(dlg, QStringLiteral("%1/page%2b.png").arg(out).arg(i))) ++failed;
            sub->setCurrentIndex(0);
        }
        if (hidden) pages->setTabVisible(i, false);
    }
    // A new row with the write codes' pick list open.
    pages->setCurrentWidget(dlg.authPage());
    // The appended row is the model's last one. Editing its OPT cell opens the pick list that
    // appears in page4edit.png.
    dlg.authPage()->insert();
    QSqlTableModel* m = dlg.authPage()->model();
    dlg.authPage()->view()->edit(m->index(m->rowCount() - 1, m->fieldIndex(QStringLiteral("OPT"))));
    if (!shots::save(dlg, out + QStringLiteral("/page4edit.png"))) ++failed;

    // The error box is built here from the msg_orvportsame text, filled with the two port captions
    // and 6020, the SlaveListPort given above.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"),
                    QStringLiteral("错误:%1,%2,类:T"
                                   "cfgorvanew")
                        .arg(FormatText(GetLangMsg(QStringLiteral("msg_orvportsame")),
                                        {QStringLiteral("Modbus TCP协议监听端口"),
                                         QStringLiteral("下位机监听端口"), 6020}),
                             QString()));
    box.show();
    if (!shots::save(box, out + QStringLiteral("/errorbox.png"))) ++failed;
    // Any image that failed to save makes the exit code 1.
    return failed == 0 ? 0 : 1;
}
