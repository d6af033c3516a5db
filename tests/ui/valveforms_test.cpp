// The valve group control module's windows against the libmodbus valve gateway simulator
// and a real main database: the configuration dialog, the gateway parameter, valve
// parameter and mode dialogs, and the management window with its valve dialog; acts
// 207/208 and 307 through the registered forms.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "gateways/valve/valvegatewayops.h"
#include "gateways/valve/valvecontrolmodule.h"
#include "gateways/valve/valvegwsim.h"
#include "link/handshake.h"
#include "modules/moduleregistrybase.h"
#include "modules/guinotices.h"
#include "support/reservedport.h"
#include "support/testdb.h"
#include "ui/moduleformsw.h"
#include "ui/valve/valvemodedialog.h"
#include "ui/valve/valveparamdialog.h"
#include "ui/valve/valvegatewayparamdialog.h"
#include "ui/valve/valvegatewayconfigdialog.h"
#include "ui/valve/valvegatewayoprunner.h"
#include "ui/valve/valvegatewaywindow.h"
#include "ui/valve/valveinfodialog.h"
#include "formtest.h"

namespace {

using formtest::child;
using formtest::joined;
using formtest::MessageBoxes;
using valvesim::Fault;
using valvesim::FaultKind;
using valvesim::Request;

// Reads a field by object name, first as a line edit's text and then as a spin box value in
// decimal. If no such widget exists, it records a non-fatal failure and returns an empty string so
// the test goes on.
QString text(QWidget& w, const char* name) {
    if (auto* e = w.findChild<QLineEdit*>(QString::fromUtf8(name))) return e->text();
    if (auto* s = w.findChild<QSpinBox*>(QString::fromUtf8(name)))
        return QString::number(s->value());
    ADD_FAILURE() << name;
    return {};
}

// Writes a field by object name. A spin box gets value.toInt(), so text that is not a number sets
// it to 0. A missing widget records a non-fatal failure.
void setText(QWidget& w, const char* name, const QString& value) {
    if (auto* e = w.findChild<QLineEdit*>(QString::fromUtf8(name)))
        e->setText(value);
    else if (auto* s = w.findChild<QSpinBox*>(QString::fromUtf8(name)))
        s->setValue(value.toInt());
    else
        ADD_FAILURE() << name;
}

// Runs fn on the first dialog of type D shown from now on, inside its modal loop.
template <typename D>
class OnShown : public QObject {
  public:
    // Installs the filter on the application, so it sees the Show event of every object, including
    // dialogs created later inside modal calls.
    explicit OnShown(std::function<void(D&)> fn) : fn_(std::move(fn)) {
        qApp->installEventFilter(this);
    }
    // Removing the filter when the scope ends stops it from acting on dialogs opened by later
    // steps.
    ~OnShown() override { qApp->removeEventFilter(this); }
    bool fired() const { return fired_; }

  protected:
    // On the first Show of an object of type D, fn is queued with a zero timer, so it runs inside
    // the modal loop that exec enters after showing. Clicking a button there ends that loop. The
    // QPointer skips fn if the dialog is gone first. Returning false lets the event reach the
    // dialog. With D = QDialog, any dialog matches.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!fired_ && e->type() == QEvent::Show) {
            if (auto* d = qobject_cast<D*>(o)) {
                fired_ = true;
                QTimer::singleShot(0, this, [this, p = QPointer<D>(d)] {
                    if (p) fn_(*p);
                });
            }
        }
        return false;
    }

  private:
    std::function<void(D&)> fn_;
    // Once set, later Show events are ignored, so fn runs at most once per instance.
    bool fired_ = false;
};

// Runs the event loop until the runner's operation has ended and its outcome was handled.
bool waitIdle(ValveGatewayOpRunner* runner) {
    // Quits on stopped as well as finished, so a cut operation also ends the wait. It returns
    // false when the 60 second bound ran out with the runner still busy.
    if (!runner->busy()) return true;
    QEventLoop loop;
    QObject::connect(runner, &ValveGatewayOpRunner::finished, &loop, &QEventLoop::quit);
    QObject::connect(runner, &ValveGatewayOpRunner::stopped, &loop, &QEventLoop::quit);
    // A bound for a broken run only: every exchange ends by its own time-outs.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return !runner->busy();
}

// Runs the event loop until cond holds; false after a minute.
bool pumpUntil(const std::function<bool()>& cond) {
    // Uses at most 6000 slices of 10 ms, about a minute. The condition is checked before each
    // slice and once more at the end, so a condition that is already true costs no waiting.
    for (int i = 0; i < 6000 && !cond(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return cond();
}

// Gives a loopback port used where the window must find no gateway, as in
// WithoutTheGatewayNoSettingsDialogIsShown.
int freePort() {
    return testnet::reserveLoopbackPort();
}

}  // namespace

// ---------------------------------------------------------------- configuration dialog

class CfgGWCtrl : public ::testing::Test {
  protected:
    // Clears the module forms that ActsRunTheRegisteredDialog installs through
    // InstallWidgetModuleForms.
    void TearDown() override { SetModuleForms(nullptr); }

    // Every field away from the record's and the dialog's defaults.
    static ValveGatewayConfig sample() {
        // The values differ from the defaults the second test expects (port 502, 1000 ms
        // intervals, the default description), so a load that fell back to a default would be
        // seen.
        ValveGatewayConfig c;
        c.mainid = 41;
        c.parentid = 6;
        c.serverListIp = QStringLiteral("0.0.0.0");
        c.serverListPort = 1234;
        c.commTimeoutMs = 2500;
        c.retryIntervalMs = 7000;
        c.commProt = 1;
        c.mastertmo = 900;
        c.masterRtuPort = 9696;
        c.description = QStringLiteral("东区阀门群控");
        c.slaveSerSHkey = {1, 2, 3, 4, 5, 6, 7, 8};
        c.gatewayHost = QStringLiteral("192.168.7.20");
        c.gatewayPort = 1502;
        c.pollIntervalMs = 30000;
        c.dbUser = QStringLiteral("valve");
        c.dbPassword = QStringLiteral("s3cret");
        c.dbName = QStringLiteral("heat");
        return c;
    }
    static QStringList sampleLines() {
        // The extra key lets a test check that keys unknown to the dialog survive a save.
        QStringList lines{QStringLiteral("Extra=kept")};
        WriteValveGatewayConfig(sample(), lines);
        return lines;
    }

    MessageBoxes boxes_;
};

TEST_F(CfgGWCtrl, LoadsTheInputsAndSavesThemWithTheCarriedKeysCleared) {
    QStringList lines = sampleLines();
    // setGuiCfg takes the list the test keeps. The checks after accept read the dialog's changes
    // back from that same list.
    ValveGatewayConfigDialog dlg;
    dlg.setGuiCfg(lines);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("配置数据转发模块基本参数"));
    EXPECT_EQ(text(dlg, "网关IP"), QStringLiteral("192.168.7.20"));
    EXPECT_EQ(text(dlg, "网关监听端口"), QStringLiteral("1502"));
    EXPECT_EQ(text(dlg, "TCPIP通讯超时"), QStringLiteral("2500"));
    EXPECT_EQ(text(dlg, "se重试连接间隔"), QStringLiteral("7000"));
    EXPECT_EQ(text(dlg, "se轮询间隔"), QStringLiteral("30000"));
    EXPECT_EQ(text(dlg, "群控网关说明"), QStringLiteral("东区阀门群控"));
    auto* pwd = child<QLineEdit>(dlg, "数据库口令");
    EXPECT_EQ(pwd->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
    // The password is loaded but its field and the test button stay hidden.
    EXPECT_FALSE(pwd->isVisibleTo(&dlg));
    EXPECT_FALSE(child<QPushButton>(dlg, "btnTest")->isVisibleTo(&dlg));

    setText(dlg, "se轮询间隔", QStringLiteral("5000"));
    // The surrounding spaces must be trimmed on save: gatewayHost comes back as 10.0.0.9.
    setText(dlg, "网关IP", QStringLiteral(" 10.0.0.9 "));
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
    ValveGatewayConfig back;
    ASSERT_TRUE(ParseValveGatewayConfig(lines, back, DefaultHandshakeKey()));
    EXPECT_EQ(back.mainid, 41);
    EXPECT_EQ(back.parentid, 6);
    EXPECT_EQ(back.pollIntervalMs, 5000);
    EXPECT_EQ(back.gatewayHost, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(back.gatewayPort, 1502);
    EXPECT_EQ(back.retryIntervalMs, 7000);
    EXPECT_EQ(back.dbName, QStringLiteral("heat"));
    EXPECT_EQ(back.dbPassword, QStringLiteral("s3cret"));
    // The sample had MasterRTUPort 9696, ServerListPort 1234 and a key. After saving, the two
    // ports are 0 and the key is empty, while Extra keeps its value.
    EXPECT_EQ(ListValue(lines, QStringLiteral("MasterRTUPort")), QStringLiteral("0"));
    EXPECT_EQ(ListValue(lines, QStringLiteral("ServerListPort")), QStringLiteral("0"));
    EXPECT_EQ(ListValue(lines, QStringLiteral("SlaveSershKey")), QString());
    EXPECT_EQ(ListValue(lines, QStringLiteral("Extra")), QStringLiteral("kept"));
}

TEST_F(CfgGWCtrl, ANewModuleShowsTheDefaultsAndAPortBeyond65535IsRefused) {
    // Only the two ids are present, so the dialog has to show its own defaults for everything
    // else.
    QStringList lines{QStringLiteral("MAINID=8"), QStringLiteral("PARENTID=2")};
    ValveGatewayConfigDialog dlg;
    dlg.setGuiCfg(lines);
    EXPECT_EQ(text(dlg, "网关IP"), QString());
    EXPECT_EQ(text(dlg, "网关监听端口"), QStringLiteral("502"));
    EXPECT_EQ(text(dlg, "TCPIP通讯超时"), QStringLiteral("1000"));
    EXPECT_EQ(text(dlg, "se重试连接间隔"), QStringLiteral("1000"));
    EXPECT_EQ(text(dlg, "se轮询间隔"), QStringLiteral("1000"));
    EXPECT_EQ(text(dlg, "群控网关说明"), QStringLiteral("阀门群控网关说明"));

    // 65536 is one above the largest port. The refusal leaves the dialog unaccepted, leaves the
    // lines exactly as given, and raises one error that names the value.
    setText(dlg, "网关监听端口", QStringLiteral("65536"));
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("MAINID=8"), QStringLiteral("PARENTID=2")}));
    ASSERT_EQ(boxes_.errors.size(), 1);
    EXPECT_TRUE(boxes_.errors.first().contains(QStringLiteral("65536")));

    // With a valid port the same dialog accepts. The lines then hold every key, so the parse with
    // the handshake key succeeds.
    setText(dlg, "网关监听端口", QStringLiteral("502"));
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    ValveGatewayConfig back;
    ASSERT_TRUE(ParseValveGatewayConfig(lines, back, DefaultHandshakeKey()));  // now complete
    EXPECT_EQ(back.mainid, 8);
    EXPECT_EQ(back.gatewayPort, 502);
    EXPECT_EQ(back.description, QStringLiteral("阀门群控网关说明"));
}

TEST_F(CfgGWCtrl, ActsRunTheRegisteredDialog) {
    // Registers the widget dialogs, so editConfiguration opens a real ValveGatewayConfigDialog
    // that OnShown can drive.
    InstallWidgetModuleForms();
    ValveControlModule module;
    QStringList lines = sampleLines();
    ASSERT_TRUE(module.applyConfig(lines));
    struct Case {
        ConfigEdit kind;
        const char* button;
        DialogResult answer;
    };
    // Edit with OK must return Accepted and Add with Cancel must return Cancelled. The description
    // includes the kind's number, so each case writes a different text.
    for (const Case& c : {Case{ConfigEdit::Edit, "btnOK", DialogResult::Accepted},
                          Case{ConfigEdit::Add, "btnCancel", DialogResult::Cancelled}}) {
        SCOPED_TRACE(int(c.kind));
        // Each case edits a fresh copy of the applied lines, so the cancelled case can compare
        // against the untouched list.
        QStringList cfg = lines;
        const QString memo = QStringLiteral("阀门网关%1").arg(int(c.kind));
        OnShown<ValveGatewayConfigDialog> shown([&](ValveGatewayConfigDialog& d) {
            EXPECT_EQ(text(d, "网关IP"), QStringLiteral("192.168.7.20"));
            setText(d, "群控网关说明", memo);
            child<QPushButton>(d, c.button)->click();
        });
        EXPECT_EQ(module.editConfiguration(cfg, c.kind), c.answer);
        EXPECT_TRUE(shown.fired());
        if (c.answer == DialogResult::Accepted) {
            EXPECT_EQ(ListValue(cfg, QStringLiteral("ModMemo")), memo);
            // After an accepted edit the module reports the new description as its name, so the
            // configuration was applied and not only written.
            EXPECT_EQ(module.getModuleName(), memo);  // applied
        } else {
            EXPECT_EQ(cfg, lines);
        }
    }
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
}

// ---------------------------------------------------------------- with a gateway and a database

class ValveForms : public DatabaseSuite<false, ServerEngine> {
  protected:
    void SetUp() override {
        // Each test gets two ids from a counter that survives between tests, for example 701 and
        // 702 and then 703 and 704. Rows left under earlier ids therefore never match this module.
        DatabaseSuite<false, ServerEngine>::SetUp();
        ASSERT_TRUE(sim.start());
        sim.setAckDelayMs(20);
        static int next = 700;
        mainid_ = ++next;
        otherid_ = ++next;
    }
    // Clears the registered forms and stops the simulator, which some tests have already stopped.
    void TearDown() override {
        SetModuleForms(nullptr);
        sim.stop();
    }

    // A port of -1 means the simulator's port. Any other value, such as a free port, points the
    // module at a gateway that is not there.
    QStringList config(int port = -1) const {
        return {QStringLiteral("MAINID=%1").arg(mainid_),
                QStringLiteral("PARENTID=1"),
                QStringLiteral("ServerListPort=0"),
                QStringLiteral("Mastertmo=0"),
                QStringLiteral("Slavetmo=2000"),
                QStringLiteral("Recntinv=200"),
                QStringLiteral("queryinv=50"),
                QStringLiteral("ModMemo=东区阀门"),
                QStringLiteral("Cli_ConnectHost=127.0.0.1"),
                QStringLiteral("Cli_ConnectPort=%1").arg(port < 0 ? sim.port() : port)};
    }
    // Parses with an empty key; a failed parse is recorded, but the partly filled config is still
    // returned.
    ValveGatewayConfig info(int port = -1) const {
        ValveGatewayConfig i;
        EXPECT_TRUE(ParseValveGatewayConfig(config(port), i, {}));
        return i;
    }

    // Inserts one valve with a return temperature of 41.5 and communication status 2. When no
    // control state is given, the empty QVariant is bound, and the first test treats such a valve
    // as being in no partition.
    static void addRow(int parent, int gwsid, const QString& name, const QVariant& grctrl = {},
                       double opening = 0, const QString& category = QString()) {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral(
            "insert into GWCTRL (PARENTID, GWSID, GWNAME, GWCAT, GRCTRL, OPENING, RTEMP, "
            "COMMSTAT) values (:p, :s, :n, :c, :g, :o, 41.5, 2)"));
        q.setParam(QStringLiteral("p"), parent);
        q.setParam(QStringLiteral("s"), gwsid);
        q.setParam(QStringLiteral("n"), name);
        q.setParam(QStringLiteral("c"), category);
        q.setParam(QStringLiteral("g"), grctrl);
        q.setParam(QStringLiteral("o"), opening);
        q.exec();
    }
    // Returns an empty record unless exactly one row matches, so a missing row and a doubled row
    // look the same to the caller.
    static QSqlRecord row(int parent, int gwsid) {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral("select * from GWCTRL where PARENTID=:p and GWSID=:s"));
        q.setParam(QStringLiteral("p"), parent);
        q.setParam(QStringLiteral("s"), gwsid);
        q.exec();
        return q.rowCount() == 1 ? q.row(0) : QSqlRecord();
    }
    static int rows(int parent) {
        return run(QStringLiteral("select count(*) as N from GWCTRL where PARENTID=%1").arg(parent))
            .value(0, QStringLiteral("N"))
            .toInt();
    }
    // Counts single-register writes (Modbus function 6) that reached the simulator for this unit
    // and register. A negative value matches any written value.
    int writes(int unit, int reg, int value = -1) const {
        return sim.count([=](const Request& q) {
            return q.unit == unit && q.function == 6 && q.reg == reg &&
                   (value < 0 || q.value == value);
        });
    }

    void openForm(ValveGatewayWindow& form, int port = -1) {
        form.setGWCtrlInfo(info(port));
        form.setDbSettings(db_->settings());
    }
    // Collects the display text of one column of the named grid, from top to bottom, as the model
    // holds it now.
    static QStringList column(ValveGatewayWindow& form, int col,
                              const char* grid = "DBG设备实时数据") {
        auto* view = child<QTableView>(form, grid);
        QStringList out;
        for (int r = 0; r < view->model()->rowCount(); ++r)
            out << view->model()->index(r, col).data().toString();
        return out;
    }
    // Makes row r of the real-time grid current. A row of -1 from a failed indexOf gives an
    // invalid index, so nothing is selected.
    static void selectRow(ValveGatewayWindow& form, int r) {
        auto* view = child<QTableView>(form, "DBG设备实时数据");
        view->setCurrentIndex(view->model()->index(r, 0));
    }

    valvesim::ValveGatewaySim sim;
    MessageBoxes boxes_;
    int mainid_ = 0;
    int otherid_ = 0;
};

TEST_F(ValveForms, TheGridShowsTheModulesValvesAndThePartitionsFilterThem) {
    // Station 3 has 203 (partition 3), station 1 has 213, station 2 has 103 (partition 3) and
    // station 4 has no state. Station 5 belongs to the other module and must not appear.
    addRow(mainid_, 3, QStringLiteral("丙"), 203, 37.5, QStringLiteral("东区"));
    addRow(mainid_, 1, QStringLiteral("甲"), 213);
    addRow(mainid_, 2, QStringLiteral("乙"), 103);
    addRow(mainid_, 4, QStringLiteral("丁"));  // never polled: in no partition
    addRow(otherid_, 5, QStringLiteral("别的模块"), 203);
    ValveGatewayWindow form;
    openForm(form);
    auto* view = child<QTableView>(form, "DBG设备实时数据");
    QStringList titles;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        titles << view->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("名称"), QStringLiteral("阀门站号"),
                                   QStringLiteral("回水温度"), QStringLiteral("阀门开度"),
                                   QStringLiteral("目标温度"), QStringLiteral("控制状态"),
                                   QStringLiteral("通讯状态"), QStringLiteral("分类 "),
                                   QStringLiteral("更新时间")}));
    // Ordered by name as the database orders it; only this module's valves.
    ASSERT_EQ(form.valves().size(), 4u);
    EXPECT_EQ(column(form, 1).size(), 4);
    // The row order depends on how the database sorts the names, so the checks find station 3 by
    // its number instead of assuming a row.
    const int at = int(column(form, 1).indexOf(QStringLiteral("3")));
    ASSERT_GE(at, 0);
    EXPECT_EQ(column(form, 0)[at], QStringLiteral("丙"));
    EXPECT_EQ(column(form, 2)[at], QStringLiteral("41.5"));
    EXPECT_EQ(column(form, 3)[at], QStringLiteral("37.5"));
    EXPECT_EQ(column(form, 5)[at], QStringLiteral("203"));
    EXPECT_EQ(column(form, 7)[at], QStringLiteral("东区"));

    struct Case {
        const char* button;
        int partition;
        QString filter;
        QStringList stations;  // sorted
    };
    // Partition 3 must keep stations 2 and 3 and not station 1, since 213 is none of 103, 203 or
    // 303. Partition 0 matches no row, and show all lists all four.
    const Case cases[] = {
        {"btnPartition3",
         3,
         QStringLiteral("GRCTRL=103 or GRCTRL=203 or GRCTRL=303"),
         {QStringLiteral("2"), QStringLiteral("3")}},
        {"btnPartition0", 0, QStringLiteral("GRCTRL=100 or GRCTRL=200 or GRCTRL=300"), {}},
        {"btnShowAll",
         -1,
         QString(),
         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        child<QPushButton>(form, c.button)->click();
        EXPECT_EQ(form.partition(), c.partition);
        EXPECT_TRUE(child<QPushButton>(form, c.button)->isChecked());
        EXPECT_EQ(form.filterText(), c.filter);
        QStringList shown = column(form, 1);
        shown.sort();
        EXPECT_EQ(shown, c.stations);
    }
    // Leaving a partition through showPartition(-1) must check the show-all button as well.
    form.showPartition(3);
    form.showPartition(-1);
    EXPECT_TRUE(child<QPushButton>(form, "btnShowAll")->isChecked());
    // A refresh keeps the partition and the current valve.
    form.showPartition(3);
    selectRow(form, column(form, 1).indexOf(QStringLiteral("3")));
    // Station 3 moves to 303 and stays in partition 3. Station 2 moves to 105 and leaves it, so
    // the refreshed grid holds only station 3, with its new temperature of 50, still current at
    // row 0.
    run(QStringLiteral("update GWCTRL set GRCTRL=303, RTEMP=50 where PARENTID=%1 and GWSID=3")
            .arg(mainid_));
    run(QStringLiteral("update GWCTRL set GRCTRL=105 where PARENTID=%1 and GWSID=2").arg(mainid_));
    form.refreshValveList();
    EXPECT_EQ(column(form, 1), QStringList{QStringLiteral("3")});
    EXPECT_EQ(column(form, 2), QStringList{QStringLiteral("50")});
    EXPECT_EQ(view->currentIndex().row(), 0);
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
}

TEST_F(ValveForms, AddingRegistersTheValveAndRefusesADuplicate) {
    ValveGatewayWindow form;
    openForm(form);
    {
        // The add dialog must let the station number be edited. Values are set in the dialog, and
        // OK is clicked inside its modal loop.
        OnShown<ValveInfoDialog> shown([](ValveInfoDialog& d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("设置阀门信息"));
            EXPECT_FALSE(child<QSpinBox>(d, "se站号")->isReadOnly());
            setText(d, "se站号", QStringLiteral("5"));
            setText(d, "le阀门名称", QStringLiteral("东1"));
            setText(d, "le所属分类", QStringLiteral("A区"));
            child<QPushButton>(d, "btnOK")->click();
        });
        child<QPushButton>(form, "btnAdd")->click();
        ASSERT_TRUE(waitIdle(form.runner()));
    }
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
    // Registering station 5 writes 1 to its register 200 in the simulator.
    EXPECT_EQ(sim.reg(5, 200), 1);
    const QSqlRecord added = row(mainid_, 5);
    ASSERT_FALSE(added.isEmpty());
    EXPECT_EQ(added.value(QStringLiteral("GWNAME")).toString(), QStringLiteral("东1"));
    EXPECT_EQ(added.value(QStringLiteral("GWCAT")).toString(), QStringLiteral("A区"));
    // The new row starts with communication status 2.
    EXPECT_EQ(added.value(QStringLiteral("COMMSTAT")).toInt(), 2);
    // The grid waits for the next list refresh.
    EXPECT_TRUE(column(form, 1).isEmpty());
    form.refreshValveList();
    EXPECT_EQ(column(form, 1), QStringList{QStringLiteral("5")});

    // The dialog keeps the previous add's values; the same station again is refused after
    // it was registered again.
    {
        // The dialog keeps the previous values, so OK asks for station 5 again.
        OnShown<ValveInfoDialog> shown([](ValveInfoDialog& d) {
            EXPECT_EQ(text(d, "se站号"), QStringLiteral("5"));
            EXPECT_EQ(text(d, "le阀门名称"), QStringLiteral("东1"));
            child<QPushButton>(d, "btnOK")->click();
        });
        form.actAddValveExecute();
        ASSERT_TRUE(waitIdle(form.runner()));
    }
    EXPECT_EQ(boxes_.errors.size(), 1);
    EXPECT_TRUE(joined(boxes_.errors).contains(QStringLiteral("此阀门已经添加")));
    // A second write of 1 to register 200 shows that the duplicate is registered with the gateway
    // again before it is refused. The table still holds a single row.
    EXPECT_EQ(writes(5, 200, 1), 2);
    EXPECT_EQ(rows(mainid_), 1);

    // "放弃" adds nothing; an unreachable gateway adds nothing and says so.
    boxes_.clear();
    sim.clearRequests();
    {
        OnShown<ValveInfoDialog> shown(
            [](ValveInfoDialog& d) { child<QPushButton>(d, "btnCancel")->click(); });
        form.actAddValveExecute();
    }
    // Cancel starts no operation, so the runner is idle at once without waiting, and the simulator
    // saw no request.
    EXPECT_FALSE(form.runner()->busy());
    EXPECT_TRUE(sim.requests().empty());
    // With the simulator stopped, registering station 6 must fail with an error naming the station
    // and must insert no row.
    sim.stop();
    {
        OnShown<ValveInfoDialog> shown([](ValveInfoDialog& d) {
            setText(d, "se站号", QStringLiteral("6"));
            child<QPushButton>(d, "btnOK")->click();
        });
        form.actAddValveExecute();
        ASSERT_TRUE(waitIdle(form.runner()));
    }
    ASSERT_EQ(boxes_.errors.size(), 1);
    EXPECT_TRUE(boxes_.errors.first().contains(
        QStringLiteral("向网关注册站号:6阀门失败，请重试或检查网络通讯。")));
    EXPECT_TRUE(row(mainid_, 6).isEmpty());
}

TEST_F(ValveForms, EditRenamesTheSelectedValveOfTheModule) {
    ValveGatewayWindow form;
    openForm(form);
    // With no valves loaded, edit reports that there is nothing to edit instead of opening the
    // dialog.
    form.actEditValveExecute();
    ASSERT_EQ(boxes_.errors.size(), 1);
    EXPECT_TRUE(boxes_.errors.first().contains(QStringLiteral("没有可修改的设备")));

    boxes_.clear();
    addRow(mainid_, 4, QStringLiteral("甲"), {}, 0, QStringLiteral("旧区"));
    addRow(mainid_, 9, QStringLiteral("乙"));
    // The other module also has a station 9, so the check below can show that only this module's
    // row is renamed.
    addRow(otherid_, 9, QStringLiteral("乙"));
    form.refreshValveList();
    selectRow(form, column(form, 1).indexOf(QStringLiteral("9")));
    sim.clearRequests();
    OnShown<ValveInfoDialog> shown([](ValveInfoDialog& d) {
        // In edit mode the station number is read-only and shows the selected valve.
        auto* station = child<QSpinBox>(d, "se站号");
        EXPECT_EQ(station->value(), 9);
        EXPECT_TRUE(station->isReadOnly());
        EXPECT_EQ(text(d, "le阀门名称"), QStringLiteral("乙"));
        setText(d, "le阀门名称", QStringLiteral("乙改"));
        setText(d, "le所属分类", QStringLiteral("新区"));
        child<QPushButton>(d, "btnOK")->click();
    });
    child<QPushButton>(form, "btnEdit")->click();
    EXPECT_TRUE(shown.fired());
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
    EXPECT_EQ(row(mainid_, 9).value(QStringLiteral("GWNAME")).toString(), QStringLiteral("乙改"));
    EXPECT_EQ(row(mainid_, 9).value(QStringLiteral("GWCAT")).toString(), QStringLiteral("新区"));
    EXPECT_EQ(row(otherid_, 9).value(QStringLiteral("GWNAME")).toString(), QStringLiteral("乙"));
    EXPECT_EQ(row(mainid_, 4).value(QStringLiteral("GWNAME")).toString(), QStringLiteral("甲"));
    // Editing changes only the database row; no request reaches the gateway.
    EXPECT_TRUE(sim.requests().empty());  // the gateway is not asked
    // The add dialog of the window is another one: it is not read-only.
    EXPECT_FALSE(child<QSpinBox>(*form.addDialog(), "se站号")->isReadOnly());
}

TEST_F(ValveForms, DeleteAsksThenRemovesTheModulesRowAndCancelsTheRegistration) {
    ValveGatewayWindow form;
    openForm(form);
    // With no valve there is no question, so the test needs no answer prepared.
    form.actDeleteValveExecute();  // nothing to delete: not even a question
    EXPECT_TRUE(boxes_.questions.isEmpty());

    addRow(mainid_, 7, QStringLiteral("七"));
    addRow(mainid_, 8, QStringLiteral("八"));
    addRow(otherid_, 7, QStringLiteral("别的七"));
    // Marks station 7 as registered, so the deletion below has a registration in register 200 to
    // cancel.
    sim.setReg(7, 200, 1);
    form.refreshValveList();
    selectRow(form, column(form, 1).indexOf(QStringLiteral("7")));
    // Answering no must leave both rows and start no operation.
    boxes_.answer = false;
    child<QPushButton>(form, "btnDelete")->click();
    EXPECT_EQ(boxes_.questions, QStringList{GetLangMsg(QStringLiteral("msg_warning")) +
                                            QStringLiteral("|是否删除选择的阀门？")});
    EXPECT_FALSE(form.runner()->busy());
    EXPECT_EQ(rows(mainid_), 2);

    boxes_.answer = true;
    form.actDeleteValveExecute();
    ASSERT_TRUE(waitIdle(form.runner()));
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
    // Only this module's station 7 goes. The other module's station 7 and this module's station 8
    // stay, and register 200 of station 7 is back to 0.
    EXPECT_TRUE(row(mainid_, 7).isEmpty());
    EXPECT_FALSE(row(otherid_, 7).isEmpty());
    EXPECT_FALSE(row(mainid_, 8).isEmpty());
    EXPECT_EQ(sim.reg(7, 200), 0);

    // The gateway unreachable: the row is gone all the same and the error names the station.
    form.refreshValveList();
    sim.stop();
    form.actDeleteValveExecute();
    ASSERT_TRUE(waitIdle(form.runner()));
    ASSERT_EQ(boxes_.errors.size(), 1);
    EXPECT_TRUE(boxes_.errors.first().contains(
        QStringLiteral("取消:8阀门注册失败，请重试或检查网络通讯。")));
    // The row is deleted although cancelling the registration failed.
    EXPECT_EQ(rows(mainid_), 0);
}

TEST_F(ValveForms, LogPageShowsAndClearsTheModulesEntries) {
    // All three entries share one uid. Two belong to this module and one to the other module.
    for (const auto& [parent, msg] : {std::pair{mainid_, "第一条"}, std::pair{mainid_, "第二条"},
                                      std::pair{otherid_, "别的"}}) {
        platform::DbQuery q(conn_);
        q.setSql(
            QStringLiteral("insert into reror_log (uid, uploaddatetime, msgdata, parentid) "
                           "values ('e000000000000001', current_timestamp, :m, :p)"));
        q.setParam(QStringLiteral("m"), QString::fromUtf8(msg));
        q.setParam(QStringLiteral("p"), parent);
        q.exec();
    }
    ValveGatewayWindow form;
    openForm(form);
    child<QPushButton>(form, "btnRefreshLog")->click();
    // The log grid is expected to show the second inserted entry above the first, with the uid in
    // column 1. The other module's entry must not be listed.
    EXPECT_EQ(column(form, 0, "gridLog"),
              (QStringList{QStringLiteral("第二条"), QStringLiteral("第一条")}));
    EXPECT_EQ(column(form, 1, "gridLog").first(), QStringLiteral("e000000000000001"));
    // Clearing asks no question and deletes only this module's entries, as the two counts below
    // show.
    child<QPushButton>(form, "btnClearLog")->click();
    EXPECT_TRUE(boxes_.questions.isEmpty());
    EXPECT_EQ(
        run(QStringLiteral("select count(*) as N from reror_log where parentid=%1").arg(mainid_))
            .value(0, QStringLiteral("N"))
            .toInt(),
        0);
    EXPECT_EQ(
        run(QStringLiteral("select count(*) as N from reror_log where parentid=%1").arg(otherid_))
            .value(0, QStringLiteral("N"))
            .toInt(),
        1);
    form.actRefreshLogExecute();
    EXPECT_TRUE(column(form, 0, "gridLog").isEmpty());
    auto* help = child<QPlainTextEdit>(form, "memoHelp");
    EXPECT_TRUE(help->isReadOnly());
    // The help page shows exactly the lines of ValveHelpLines, one per text line.
    EXPECT_EQ(help->toPlainText().split(QLatin1Char('\n')), ValveHelpLines());
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
}

TEST_F(ValveForms, GatewayParametersAreReadWrittenAndReportedRowByRow) {
    // The gateway's parameters live on unit 253 in registers 296 and 301 to 305. -2 is stored as
    // its 16-bit two's complement. The last register holds tenths, so 455 is shown as 45.5.
    const int regs[] = {296, 301, 302, 303, 304, 305};
    const int values[] = {600, 3, 5, uint16_t(-2), 1500, 455};
    for (int k = 0; k < 6; ++k) sim.setReg(253, regs[k], uint16_t(values[k]));
    ValveGatewayWindow form;
    openForm(form);
    OnShown<ValveGatewayParamDialog> shown([&](ValveGatewayParamDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("配置网关参数"));
        const ValveGatewayParamTexts read = {QStringLiteral("600"),  QStringLiteral("3"),
                                             QStringLiteral("5"),    QStringLiteral("-2"),
                                             QStringLiteral("1500"), QStringLiteral("45.5")};
        // Both the current and the input columns start from the values read before the dialog
        // opens.
        EXPECT_EQ(d.currentTexts(), read);
        EXPECT_EQ(d.inputTexts(), read);
        EXPECT_EQ(text(d, "ole异常温度值"), QStringLiteral("45.5"));
        EXPECT_TRUE(child<QSpinBox>(d, "ose阀门控制周期")->isReadOnly());

        // Two changed rows: written in row order, each reported.
        setText(d, "sse阀门控制周期", QStringLiteral("900"));
        setText(d, "sse异常温度值", QStringLiteral("46"));
        // Only the two changed rows are written, in row order, each with its own success message.
        // 46 in tenths reaches register 305 as 460.
        child<QPushButton>(d, "btnWrite")->click();
        ASSERT_TRUE(waitIdle(d.runner()));
        EXPECT_EQ(boxes_.infos, (QStringList{QStringLiteral("写参数成功:阀门控制周期"),
                                             QStringLiteral("写参数成功:异常温度值")}));
        EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
        EXPECT_EQ(sim.reg(253, 296), 900);
        EXPECT_EQ(sim.reg(253, 305), 460);

        // A text that is not a number: nothing sent.
        boxes_.clear();
        sim.clearRequests();
        // 4.5 is refused for this row before anything is sent, and the error names the text.
        setText(d, "sse激活调整温差", QStringLiteral("4.5"));
        d.writeParamsClick();
        ASSERT_TRUE(waitIdle(d.runner()));
        EXPECT_TRUE(sim.requests().empty());
        ASSERT_EQ(boxes_.errors.size(), 1);
        EXPECT_TRUE(boxes_.errors.first().contains(QStringLiteral("4.5")));

        // The first failed write ends the writing: "写参数失败", later rows not written.
        boxes_.clear();
        setText(d, "sse激活调整温差", QStringLiteral("5"));
        // The simulator answers a write (function 6) to register 296 of unit 253 with a Modbus
        // exception. The run stops at that error, so register 305 is not written and no success
        // message is shown.
        sim.addFault({FaultKind::Exception, 253, 6, 296, 1});
        d.writeParamsClick();
        ASSERT_TRUE(waitIdle(d.runner()));
        EXPECT_TRUE(boxes_.infos.isEmpty()) << joined(boxes_.infos).toStdString();
        ASSERT_EQ(boxes_.errors.size(), 1);
        EXPECT_TRUE(boxes_.errors.first().contains(QStringLiteral("写参数失败")));
        EXPECT_EQ(writes(253, 305), 0);

        // "重读参数" shows what the gateway holds now.
        boxes_.clear();
        // The reread shows the values the earlier writes left in the gateway.
        child<QPushButton>(d, "btnRead")->click();
        ASSERT_TRUE(waitIdle(d.runner()));
        EXPECT_EQ(text(d, "ose阀门控制周期"), QStringLiteral("900"));
        EXPECT_EQ(text(d, "ole异常温度值"), QStringLiteral("46"));
        child<QPushButton>(d, "btnExit")->click();
    });
    // The window reads the parameters before it shows the dialog. The wait covers that read and
    // whatever the dialog left running.
    child<QPushButton>(form, "btnGatewayParams")->click();
    ASSERT_TRUE(waitIdle(form.runner()));
    EXPECT_TRUE(shown.fired());
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
}

TEST_F(ValveForms, WithoutTheGatewayNoSettingsDialogIsShown) {
    addRow(mainid_, 2, QStringLiteral("乙"));
    // The module only gives the window a poll to pause, and an unstarted module has none to stop.
    ValveControlModule module;  // not started: the pause has no poll to stop
    ValveGatewayWindow form;
    openForm(form, freePort());
    form.setModule(&module);
    for (const char* button : {"btnGatewayParams", "btnValveParams", "btnValveMode"}) {
        SCOPED_TRACE(button);
        boxes_.clear();
        // Rejects any dialog that would appear, so a wrong result fails the test instead of
        // hanging it.
        OnShown<QDialog> shown([](QDialog& d) { d.reject(); });
        child<QPushButton>(form, button)->click();
        // Each button must end in exactly one error and no dialog, because the free port has no
        // gateway.
        ASSERT_TRUE(waitIdle(form.runner()));
        EXPECT_FALSE(shown.fired());
        EXPECT_EQ(boxes_.errors.size(), 1);
    }
}

TEST_F(ValveForms, ValveParameterDialogShowsTheBlockAndWritesEachParameter) {
    addRow(mainid_, 5, QStringLiteral("阀一"), 213, 37.5, QStringLiteral("东区"));
    // Registers 601 to 610 hold the valve's block, with no value set for 607. Most hold tenths, so
    // 55 is shown as 5.50, 1500 as 150.00 and -50 as -5.00. 601 = 2 selects the second mode, and
    // 610 = 3 selects group 3.
    const std::pair<int, int> block[] = {{601, 2},    {602, 55}, {603, 120},
                                         {604, 1500}, {605, 30}, {606, uint16_t(-50)},
                                         {608, 20},   {609, 15}, {610, 3}};
    for (const auto& [reg, value] : block) sim.setReg(5, reg, uint16_t(value));
    ValveGatewayWindow form;
    openForm(form);
    OnShown<ValveParamDialog> shown([&](ValveParamDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("配置阀门参数"));
        // The opening, 37.5, comes from the grid's row and not from a register.
        EXPECT_EQ(child<QLabel>(d, "lb阀门定义")->text(), QStringLiteral("阀一 东区  站号:5"));
        EXPECT_EQ(d.station(), 5);
        const std::pair<const char*, const char*> shownTexts[] = {
            {"sse阀门开度", "37.50"},    {"sse单次步进调整开度", "5.50"},
            {"sse调整间隔时间", "120"},  {"sse开阀限制角度", "150.00"},
            {"sse关阀限制角度", "3.00"}, {"sss回水控温补偿值", "-5.00"},
            {"sse温度偏离值", "2.00"},   {"sse温度死区值", "1.50"},
            {"le写超时", "15000"}};
        for (const auto& [name, value] : shownTexts)
            EXPECT_EQ(text(d, name), QString::fromUtf8(value)) << name;
        EXPECT_EQ(child<QComboBox>(d, "cb阀门控制模式")->currentText(),
                  QStringLiteral("自动群控回水温度模式"));
        EXPECT_EQ(child<QComboBox>(d, "cb阀门分组")->currentText(), QStringLiteral("组3"));
        child<QPushButton>(d, "btnExit")->click();
    });
    child<QPushButton>(form, "btnValveParams")->click();
    ASSERT_TRUE(waitIdle(form.runner()));
    EXPECT_TRUE(shown.fired());
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();

    // Each button against the gateway: what is sent (code to 501, value to 500) and said.
    ValveParamDialog d(info());
    d.setValve(5, QStringLiteral("阀一"), QStringLiteral("东区"), 37.5);
    setText(d, "le写超时", QStringLiteral("2000"));  // acknowledge read every 400 ms
    struct Case {
        const char* name;
        std::function<void()> press;
        int code;  // -1: nothing sent
        int value;
        QString said;  // info when written, else the error's text
    };
    // Builds a step that types value into the named input and clicks the named button. The strings
    // are string literals, so copying their pointers into the closure is enough.
    const auto press = [&](const char* input, const char* value, const char* button) {
        return [&d, input, value, button] {
            setText(d, input, QString::fromUtf8(value));
            child<QPushButton>(d, button)->click();
        };
    };
    // Each write sends a parameter code to register 501 and a value to register 500. The value is
    // tenths (100 → 1000, -5 → 0xFFCE), except the interval, which is cut to a whole number (12.9
    // → 12). Above 100 or a non-number is refused before sending.
    const Case cases[] = {
        {"opening 100", press("sse阀门开度", "100", "btn阀门开度"), 30, 1000,
         QStringLiteral("写参数成功")},
        {"opening 100.01", press("sse阀门开度", "100.01", "btn阀门开度"), -1, 0,
         QStringLiteral("参数值错误。")},
        {"opening not a number", press("sse阀门开度", "七十", "btn阀门开度"), -1, 0,
         QStringLiteral("请输入有效的数值。")},
        {"interval 12.9", press("sse调整间隔时间", "12.9", "btn调整间隔时间"), 17, 12,
         QStringLiteral("写参数成功")},
        {"compensation -5", press("sss回水控温补偿值", "-5", "btn回水控温补偿值"), 20, 0xFFCE,
         QStringLiteral("写参数成功")},
        {"opening limit 150", press("sse开阀限制角度", "150", "btn开阀限制角度"), 18, 1500,
         QStringLiteral("写参数成功")},
        {"mode",
         [&] {
             child<QComboBox>(d, "cb阀门控制模式")->setCurrentIndex(0);
             child<QPushButton>(d, "btn阀门控制模式")->click();
         },
         15, 1, QStringLiteral("写参数成功")},
        {"group",
         [&] {
             child<QComboBox>(d, "cb阀门分组")->setCurrentIndex(6);
             child<QPushButton>(d, "btn阀门分组")->click();
         },
         24, 6, QStringLiteral("写参数成功")},
        {"not acknowledged",
         [&] {
             // An acknowledgement result of 2 from station 5 makes the dead-zone write fail after
             // it was sent.
             sim.setAckResult(5, 2);
             press("sse温度死区值", "3", "btn温度死区值")();
         },
         23, 30, QStringLiteral("写参数失败，请重试")},
        {"write time-out not a number",
         [&] {
             // Acknowledgement is set back to 1. The case fails before sending because the write
             // time-out 5s is not a number.
             sim.setAckResult(5, 1);
             setText(d, "le写超时", QStringLiteral("5s"));
             press("sse温度偏离值", "3", "btn温度偏离值")();
         },
         -1, 0, QStringLiteral("5s")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        sim.clearRequests();
        c.press();
        ASSERT_TRUE(waitIdle(d.runner()));
        // The buttons are enabled again after each run, whether it failed or not.
        EXPECT_TRUE(child<QPushButton>(d, "btn阀门开度")->isEnabled());
        if (c.code < 0) {
            EXPECT_TRUE(sim.requests().empty());
        } else {
            EXPECT_EQ(writes(5, 501, c.code), 1);
            EXPECT_EQ(writes(5, 500, c.value), 1);
        }
        // A success is expected as one information message and anything else as one error. The
        // ASSERT shows the errors when the count is wrong.
        const QStringList& said =
            c.said == QStringLiteral("写参数成功") ? boxes_.infos : boxes_.errors;
        ASSERT_EQ(said.size(), 1) << joined(boxes_.errors).toStdString();
        EXPECT_TRUE(said.first().contains(c.said)) << said.first().toStdString();
    }
}

TEST_F(ValveForms, ModeDialogSetsEveryValveAndKeepsTheRecord) {
    addRow(mainid_, 8, QStringLiteral("甲"));
    // Station 3 has 3 in register 601 and never acknowledges. Station 4 belongs to the other
    // module, so setting every valve must not reach it.
    addRow(mainid_, 3, QStringLiteral("乙"), {}, 0, QStringLiteral("西区"));
    addRow(otherid_, 4, QStringLiteral("别的"));
    sim.setReg(3, 601, 3);
    sim.setAckResult(3, 0);  // never acknowledges
    ValveGatewayWindow form;
    openForm(form);
    selectRow(form, column(form, 1).indexOf(QStringLiteral("3")));
    OnShown<ValveModeDialog> shown([&](ValveModeDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("配置阀门模式"));
        EXPECT_EQ(child<QLabel>(d, "lb阀门定义")->text(), QStringLiteral("乙 西区  站号:3"));
        // The mode shown comes from station 3's register 601, because station 3 is the selected
        // row.
        EXPECT_EQ(child<QComboBox>(d, "cb阀门控制模式")->currentText(),
                  QStringLiteral("自动单控回水温度模式"));
        EXPECT_EQ(text(d, "le写超时"), QStringLiteral("2000"));
        EXPECT_EQ(text(d, "le写间隔"), QStringLiteral("3000"));
        EXPECT_EQ(d.record(), QStringList{QStringLiteral("设置记录")});

        // A pause that is not a number: nothing is sent.
        setText(d, "le写间隔", QStringLiteral("1秒"));
        child<QPushButton>(d, "btnSetAll")->click();
        ASSERT_TRUE(waitIdle(d.runner()));
        ASSERT_EQ(boxes_.errors.size(), 1);
        EXPECT_TRUE(boxes_.errors.first().contains(QStringLiteral("1秒")));
        EXPECT_EQ(sim.count([](const Request& q) { return q.function == 6; }), 0);

        boxes_.clear();
        setText(d, "le写超时", QStringLiteral("2000"));
        setText(d, "le写间隔", QStringLiteral("10"));
        child<QComboBox>(d, "cb阀门控制模式")->setCurrentIndex(1);
        child<QPushButton>(d, "btnSetAll")->click();
        // The button is disabled as soon as the run starts and enabled again when it has ended.
        EXPECT_FALSE(child<QPushButton>(d, "btnSetAll")->isEnabled());
        ASSERT_TRUE(waitIdle(d.runner()));
        EXPECT_TRUE(child<QPushButton>(d, "btnSetAll")->isEnabled());
        const QString mode = QStringLiteral("自动群控回水温度模式");
        const QString fail3 = QStringLiteral("写参数失败,阀门:3,模式:") + mode;
        // The record holds three failed tries for station 3, then a success for station 8, then
        // the closing line. Register 501 of station 3 is written only once, and station 8 gets the
        // second mode's value 2 in register 500.
        EXPECT_EQ(d.record(), (QStringList{QStringLiteral("设置记录"), fail3, fail3, fail3,
                                           QStringLiteral("写参数成功,阀门:8,模式:") + mode,
                                           QStringLiteral("设置完成")}))
            << joined(d.record()).toStdString();
        EXPECT_EQ(writes(3, 501, 300), 1);
        EXPECT_EQ(writes(8, 500, 2), 1);
        EXPECT_EQ(writes(4, 501), 0);
        EXPECT_EQ(sim.reg(8, 601), 2);
        EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
        child<QPushButton>(d, "btnExit")->click();
    });
    child<QPushButton>(form, "btnValveMode")->click();
    ASSERT_TRUE(waitIdle(form.runner()));
    EXPECT_TRUE(shown.fired());
}

TEST_F(ValveForms, ClosingAWindowCutsAnExchangeThatWaitsOnASlowGateway) {
    addRow(mainid_, 3, QStringLiteral("乙"));
    // The gateway never answers and the windows would wait ten minutes for it.
    sim.addFault({FaultKind::Silent, -1, 3});
    sim.addFault({FaultKind::Silent, -1, 6});
    ValveGatewayConfig slow = info();
    slow.commTimeoutMs = 600000;
    // Pumps events until the simulator has seen a request of this function, that is, until the
    // exchange is really waiting.
    const auto waiting = [&](int function) {
        return pumpUntil([&] {
            return sim.count([=](const Request& q) { return q.function == function; }) > 0;
        });
    };
    const auto closeAndCheck = [&](QDialog& w, ValveGatewayOpRunner* runner) {
        bool ended = false;
        // The stopped signal carries whether the operation's work really ended.
        QObject::connect(runner, &ValveGatewayOpRunner::stopped, &w, [&](bool e) { ended = e; });
        ASSERT_TRUE(runner->busy());
        // Closing must stop the runner before reject returns, so busy is false on the next line.
        w.reject();
        EXPECT_FALSE(runner->busy());
        EXPECT_TRUE(ended);  // its thread did not have to be left behind
    };

    {
        SCOPED_TRACE("management window reading a valve's parameters");
        ValveControlModule module;
        ValveGatewayWindow form;
        form.setGWCtrlInfo(slow);
        form.setDbSettings(db_->settings());
        form.setModule(&module);
        form.show();
        child<QPushButton>(form, "btnValveParams")->click();
        ASSERT_TRUE(waiting(3));
        // While the read is pending, the window's actions are disabled and a status text is shown.
        EXPECT_FALSE(child<QPushButton>(form, "btnAdd")->isEnabled());
        EXPECT_FALSE(form.statusText().isEmpty());
        closeAndCheck(form, form.runner());
        EXPECT_TRUE(child<QPushButton>(form, "btnAdd")->isEnabled());
        // Nothing comes back later from the cut exchange.
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
    }
    {
        SCOPED_TRACE("mode dialog setting every valve");
        sim.clearRequests();
        ValveModeDialog d(slow);
        d.setDbSettings(db_->settings());
        // The dialog's own write time-out is raised to ten minutes too, so only the close can end
        // the write.
        setText(d, "le写超时", QStringLiteral("600000"));
        d.show();
        d.setAllValvesModeClick();
        ASSERT_TRUE(waiting(6));
        closeAndCheck(d, d.runner());
    }
    {
        SCOPED_TRACE("valve parameter dialog writing a parameter");
        sim.clearRequests();
        ValveParamDialog d(slow);
        d.setValve(3, QStringLiteral("乙"), QString(), 0);
        setText(d, "le写超时", QStringLiteral("600000"));
        d.show();
        d.setParam(ValveParam::TempDeadZone);
        ASSERT_TRUE(waiting(6));
        closeAndCheck(d, d.runner());
    }
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
}

TEST_F(ValveForms,
       ManagementFormShowsTheModulesWindowWithLiveRowsAndPausesThePollAroundValveDialogs) {
    InstallWidgetModuleForms();
    // Sets up the application and the GUI slot table that the module's window uses.
    // FreeGUISlotTable at the end releases the table.
    testdb::ensureApp();
    InitGUISlotTable();
    addRow(mainid_, 1, QStringLiteral("一号"));
    addRow(mainid_, 2, QStringLiteral("二号"));
    // Sets the simulator's live values for stations 1 and 2. The running poll carries them into
    // the grid, in place of the inserted 41.5.
    sim.setValve(1, 2, 4, 455, 355, 450, 1);
    sim.setValve(2, 1, 0, 215, 1000, 400, 0);
    CacheDbService svc;
    svc.setSqlConnection(conn_);
    {
        ValveControlModule module;
        module.initialize();
        QStringList lines = config();
        ASSERT_TRUE(module.applyConfig(lines));
        ASSERT_TRUE(module.setDataService(&svc));
        // The module must be started so that its poll runs and the window gets per-valve events.
        ASSERT_TRUE(module.start()) << module.serviceStateText().toStdString();
        ModuleRegistryBase dist;
        dist.setCacheDbService(&svc);

        QPointer<ValveGatewayWindow> first;
        OnShown<ValveGatewayWindow> shown([&](ValveGatewayWindow& f) {
            first = &f;
            EXPECT_EQ(f.windowTitle(), QStringLiteral("阀门群控管理"));
            EXPECT_EQ(child<QLabel>(f, "lblModule")->text(), QStringLiteral("东区阀门"));
            EXPECT_EQ(column(f, 0), (QStringList{QStringLiteral("一号"), QStringLiteral("二号")}));
            // The poll's per-valve event refreshes the grid.
            EXPECT_TRUE(pumpUntil([&] {
                return column(f, 2) == QStringList{QStringLiteral("45.5"), QStringLiteral("21.5")};
            })) << joined(column(f, 2)).toStdString();
            EXPECT_EQ(column(f, 5), (QStringList{QStringLiteral("204"), QStringLiteral("100")}));

            // The poll waits while a valve dialog is open.
            OnShown<ValveParamDialog> valve([&](ValveParamDialog& d) {
                // While the valve dialog is open, stopQuerygw reports a nonzero value; once the
                // dialog is closed it is 0 again.
                EXPECT_NE(module.gwCtrlCli()->stopQuerygw(), 0);
                d.reject();
            });
            selectRow(f, 1);
            child<QPushButton>(f, "btnValveParams")->click();
            ASSERT_TRUE(waitIdle(f.runner()));
            EXPECT_TRUE(valve.fired());
            EXPECT_EQ(module.gwCtrlCli()->stopQuerygw(), 0);
            child<QPushButton>(f, "btnExit")->click();
        });
        // showManagementForm runs the window modally. OnShown does the checks inside it and closes
        // it with btnExit.
        EXPECT_TRUE(module.showManagementForm(&dist, lines));
        EXPECT_TRUE(shown.fired());
        ASSERT_TRUE(first);
        // The module keeps the window after it is closed. A second call shows the same object
        // instead of building a new one.
        EXPECT_EQ(module.managementWindow(), first.data());

        // Shown again: the same window.
        OnShown<ValveGatewayWindow> again([&](ValveGatewayWindow& f) {
            EXPECT_EQ(&f, first.data());
            f.reject();
        });
        EXPECT_TRUE(module.showManagementForm(&dist, lines));
        EXPECT_TRUE(again.fired());
        // Stops the module's poll before the module, the registry and the service go out of scope.
        module.stop();
    }
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
    FreeGUISlotTable();
}
