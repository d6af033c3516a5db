// valveforms_shots OUTDIR: shows the valve group control module's windows on a fresh main
// database with a few valves and the valve gateway simulator, and writes each as a PNG file,
// to look at the windows as an operator does.

#include <cstdio>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "support/shots.h"
#include "common/commonfunc.h"
#include "gateways/valve/valvegatewayops.h"
#include "gateways/valve/valvegwsim.h"
#include "platform/db/dbquery.h"
#include "support/maindbfile.h"
#include "ui/valve/valvemodedialog.h"
#include "ui/valve/valveparamdialog.h"
#include "ui/valve/valvegatewayparamdialog.h"
#include "ui/valve/valvegatewayconfigdialog.h"
#include "ui/valve/valvegatewayoprunner.h"
#include "ui/valve/valvegatewaywindow.h"
#include "ui/valve/valveinfodialog.h"

namespace {

// Returns at once when the runner has no operation running. Otherwise it runs a local event loop
// until the runner emits finished, or until 60 seconds pass. The result is not checked, so the
// picture is saved in either case.
void waitIdle(ValveGatewayOpRunner* runner) {
    if (!runner->busy()) return;
    QEventLoop loop;
    QObject::connect(runner, &ValveGatewayOpRunner::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop for ms milliseconds so that queued events, timers and replies from the
// simulator are handled before the next picture is taken.
void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // An empty directory ends the program with 2. This keeps it apart from 1, which is used for a
    // setup failure or for any picture that was not saved.
    const QString out = shots::begin(argc, argv, "valveforms_shots");
    if (out.isEmpty()) return 2;
    // Messages go to standard error instead of boxes nobody would close.
    SetMessageBoxHandler({});
    // Counts the pictures that could not be written; any count above zero makes the exit code 1.
    int failed = 0;

    // The simulator has to listen before the configuration text is built, because its port fills
    // Cli_ConnectPort.
    valvesim::ValveGatewaySim sim;
    if (!sim.start()) {
        std::fprintf(stderr, "the valve gateway simulator cannot listen\n");
        return 1;
    }
    // A 10 ms acknowledgement keeps the writes in the dialogs below short.
    sim.setAckDelayMs(10);
    // MAINID=31 is the parent id that the inserted GWCTRL and reror_log rows use, so the
    // management window lists them.
    QStringList lines = TextToLines(
        QStringLiteral(
            "MAINID=31\nPARENTID=3\nServerListPort=0\nMastertmo=0\nSlavetmo=1000\nRecntinv=1000\n"
            "queryinv=1000\nModMemo=东区换热站阀门群控网关\nCli_ConnectHost=127.0.0.1\n"
            "Cli_ConnectPort=%1\n")
            .arg(sim.port()));
    // The parse result is ignored. info carries the gateway host and port to every dialog and
    // window below.
    ValveGatewayConfig info;
    ParseValveGatewayConfig(lines, info, {});
    {
        // Each dialog lives in its own block, so it is destroyed before the next one is built and
        // pictured.
        ValveGatewayConfigDialog dlg;
        dlg.setGuiCfg(lines);
        dlg.show();
        if (!shots::save(dlg, out + QStringLiteral("/cfggwctrlw.png"))) ++failed;
    }
    {
        ValveGatewayParamDialog dlg(info);
        dlg.setParams({QStringLiteral("1800"), QStringLiteral("3"), QStringLiteral("5"),
                       QStringLiteral("-2"), QStringLiteral("1000"), QStringLiteral("45.5")});
        // 46 differs from the 45.5 set as the current value, so the write below has a changed row
        // to send and report.
        dlg.findChild<QLineEdit*>(QStringLiteral("sse异常温度值"))->setText(QStringLiteral("46"));
        dlg.show();
        // The picture is taken only after waitIdle, so it shows the outcome of the write rather
        // than its busy state.
        dlg.writeParamsClick();
        waitIdle(dlg.runner());
        if (!shots::save(dlg, out + QStringLiteral("/cfggwctrlparamw.png"))) ++failed;
    }
    {
        ValveParamDialog dlg(info);
        dlg.setValve(12, QStringLiteral("三号楼一单元"), QStringLiteral("东区"), 37.5);
        // Fills the block that the dialog shows as the valve's current parameters, without a read
        // from the gateway.
        ValveParamBlock b;
        b.modeIndex = 1;
        b.stepOpening = QStringLiteral("5.50");
        b.adjustInterval = QStringLiteral("120");
        b.openLimit = QStringLiteral("95.00");
        b.closeLimit = QStringLiteral("5.00");
        b.returnTempCompensation = QStringLiteral("-5.00");
        b.tempDeviation = QStringLiteral("2.00");
        b.tempDeadZone = QStringLiteral("1.50");
        b.groupIndex = 3;
        dlg.setBlock(b);
        dlg.show();
        // Starts a write of the opening, 37.5 as passed to setValve, to station 12 of the
        // simulator.
        dlg.setParam(ValveParam::Opening);
        waitIdle(dlg.runner());
        if (!shots::save(dlg, out + QStringLiteral("/cfgfmparamw.png"))) ++failed;
    }
    {
        ValveInfoDialog dlg;
        dlg.setValve(12, QStringLiteral("三号楼一单元"), QStringLiteral("东区"), false);
        dlg.show();
        if (!shots::save(dlg, out + QStringLiteral("/manwarmgww.png"))) ++failed;
    }

    // Creates a fresh main database. If that fails, its tool output is printed and the program
    // ends with 1.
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
    // Each row is under PARENTID 31. Their control state and communication status differ, and one
    // row fills only a few columns, so the grid shows a spread of cases. Statement errors are not
    // checked.
    for (const char* sql :
         {"insert into GWCTRL (PARENTID, GWSID, GWNAME, GWCAT, RTEMP, OPENING, SETRTEMP, GRCTRL, "
          "COMMSTAT, LASTUPDATE) values (31, 12, '三号楼一单元', '东区', 41.5, 37.5, 42, 203, 0, "
          "current_timestamp)",
          "insert into GWCTRL (PARENTID, GWSID, GWNAME, GWCAT, RTEMP, OPENING, SETRTEMP, GRCTRL, "
          "COMMSTAT, LASTUPDATE) values (31, 7, '一号楼二单元', '东区', 39.8, 62, 42, 103, 3, "
          "current_timestamp)",
          "insert into GWCTRL (PARENTID, GWSID, GWNAME, GWCAT, RTEMP, OPENING, SETRTEMP, GRCTRL, "
          "COMMSTAT, LASTUPDATE) values (31, 252, '锅炉房总回水', '西区', 0, 0, 0, 300, 10, "
          "current_timestamp)",
          "insert into GWCTRL (PARENTID, GWSID, GWNAME, GWCAT, COMMSTAT, LASTUPDATE) values (31, "
          "3, '新加阀门', '', 2, current_timestamp)",
          "insert into reror_log (uid, uploaddatetime, msgdata, parentid) values "
          "('3f2a9c0b7d1e4a56', current_timestamp, '数据库连接失败：网络中断', 31)"}) {
        q.setSql(QString::fromUtf8(sql));
        q.exec();
    }
    // Station 252 is one of the valves the mode dialog writes to when it sets every valve, so its
    // failed tries appear in the dialog's record.
    sim.setAckResult(252, 0);  // never acknowledges: the record shows the retries
    {
        ValveModeDialog dlg(info);
        dlg.setDbSettings(db);
        dlg.setValve(12, QStringLiteral("三号楼一单元"), QStringLiteral("东区"));
        dlg.setModeIndex(1);
        // A 100 ms write time-out and a 10 ms pause keep the run over all four valves short.
        dlg.findChild<QLineEdit*>(QStringLiteral("le写超时"))->setText(QStringLiteral("100"));
        dlg.findChild<QLineEdit*>(QStringLiteral("le写间隔"))->setText(QStringLiteral("10"));
        dlg.show();
        dlg.setAllValvesModeClick();
        waitIdle(dlg.runner());
        if (!shots::save(dlg, out + QStringLiteral("/cfgfmmodew.png"))) ++failed;
    }

    ValveGatewayWindow form;
    form.setGWCtrlInfo(info);
    form.setDbSettings(db);
    form.show();
    // Fills the log page with the reror_log row before the pages are pictured.
    form.actRefreshLogExecute();
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("pages"));
    // Saves each tab of the window as mangwctrlw_page0.png, mangwctrlw_page1.png and so on, in tab
    // order.
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        if (!shots::save(form, QStringLiteral("%1/mangwctrlw_page%2.png").arg(out).arg(i)))
            ++failed;
    }
    pages->setCurrentIndex(0);
    // Partition 3 keeps the rows whose control state ends in 3, here station 12 with 203.
    // showPartition(-1) then shows every row again.
    form.showPartition(3);
    if (!shots::save(form, out + QStringLiteral("/mangwctrlw_partition3.png"))) ++failed;
    form.showPartition(-1);
    // A gateway that does not answer: the window waits with its actions off.
    sim.addFault({valvesim::FaultKind::Silent, -1, 3});
    form.actValveParamsExecute();
    // Gives the window 200 ms to send the read and switch to its waiting state.
    pump(200);
    if (!shots::save(form, out + QStringLiteral("/mangwctrlw_busy.png"))) ++failed;
    // Closing the window ends the pending exchange before the simulator stops.
    form.reject();
    sim.stop();
    return failed == 0 ? 0 : 1;
}
