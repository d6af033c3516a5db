// The SQL gateway's windows: the configuration dialog (load, checks, write back, "测试连接"
// against a real MariaDB server), and the management form with the register dialog on a
// real main database; acts 207/208 and 307 through the registered forms.

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "gateways/sql/sqlgatewaymodule.h"
#include "link/handshake.h"
#include "modules/moduleregistrybase.h"
#include "support/mariadbserver.h"
#include "support/reservedport.h"
#include "support/testdb.h"
#include "ui/moduleformsw.h"
#include "ui/sql/sqlgatewayconfigdialog.h"
#include "ui/sql/sqlgatewaywindow.h"
#include "ui/sql/registerdevicedialog.h"
#include "formtest.h"

namespace {

using formtest::child;
using formtest::isLangText;
using formtest::joined;
using formtest::MessageBoxes;
using formtest::whenShown;

// Every field away from the record's and the dialog's defaults.
SqlGatewayConfig sampleInfo() {
    SqlGatewayConfig c;
    c.mainid = 301;
    c.parentid = 9;
    c.serverListIp = QStringLiteral("0.0.0.0");
    c.serverListPort = 40123;
    c.slavetmo = 77;
    c.commProt = 0;
    // Shown in the encryption combo as "加密握手+数据加密", the text the first test checks.
    c.encrymode = WireEncryption::Enciphered;
    c.mastertmo = 1234;
    c.mastertmoCntDisc = 44;
    c.masterRtuPort = 9797;
    c.orvaneMemo = QStringLiteral("一号SQL网关");
    c.transMode = 0;
    c.slaveSersh = 0;
    // The dialog shows the key as hexadecimal pairs in byte order, "0123456789ABCDEF".
    c.slaveSerSHkey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    c.slaveSershtmo = 2500;
    c.sqlType = QStringLiteral("MySQL");
    c.sqlServerIp = QStringLiteral("127.0.0.1");
    c.sqlServerPort = 3307;
    c.sqluser = QStringLiteral("gw");
    c.sqlpwd = QStringLiteral("p@ss;word");
    c.dbname = QStringLiteral("plant");
    // Shows as the combo text "ReadCommitted " with its trailing space.
    c.dbIsolation = 2;
    c.resetcntcount = 500;
    return c;
}

QStringList sampleLines(const SqlGatewayConfig& c = sampleInfo()) {
    // Extra is not a field of the record. The round trip expects WriteDidavCfg and the dialog to
    // keep it as it stands.
    QStringList lines{QStringLiteral("Extra=kept")};
    // Writes the record's fields into the list beside the lines already there.
    WriteDidavCfg(c, lines);
    return lines;
}

}  // namespace

// ---------------------------------------------------------------- configuration dialog

class CfgTrtdb : public ::testing::Test {
  protected:
    // Clears the module forms after each test, so a test that installs the widget forms leaves
    // none behind for the next.
    void TearDown() override { SetModuleForms(nullptr); }
    // Built before each test body and destroyed after it, so every message box of the test is
    // collected instead of shown and none can block the run.
    MessageBoxes boxes_;
};

TEST_F(CfgTrtdb, LoadsEveryFieldAndWritesItBackUnchanged) {
    // The comparison below needs the text as written, so a copy is kept before the dialog can
    // change lines.
    const QStringList original = sampleLines();
    QStringList lines = original;
    SqlGatewayConfigDialog dlg;
    dlg.setGuiCfg(lines);
    // The stored address is offered as the first item of the address list.
    EXPECT_EQ(child<QComboBox>(dlg, "cbServerListIP")->itemText(0), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(child<QSpinBox>(dlg, "seServerListPort")->value(), 40123);
    EXPECT_EQ(child<QLineEdit>(dlg, "edSlaveSershKey")->text(), QStringLiteral("0123456789ABCDEF"));
    EXPECT_EQ(child<QComboBox>(dlg, "cbEncrymode")->currentText(),
              QStringLiteral("加密握手+数据加密"));
    EXPECT_EQ(child<QComboBox>(dlg, "cbSqlType")->currentText(), QStringLiteral("MySQL"));
    EXPECT_EQ(child<QComboBox>(dlg, "cbDBIsolation")->currentText(),
              QStringLiteral("ReadCommitted "));
    auto* pwd = child<QLineEdit>(dlg, "edSqlPwd");
    EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
    // The password is echoed masked, so no part of its plain text appears in what the field
    // displays.
    EXPECT_EQ(pwd->displayText().contains(QStringLiteral("word")), false);
    // Accepting without changes must write back a text equal line for line, Extra included.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
    EXPECT_EQ(lines, original);

    // What the operator changes is written; ids and the fields the form does not show stay.
    SqlGatewayConfigDialog again;
    again.setGuiCfg(lines);
    child<QLineEdit>(again, "edOrvaneMemo")->setText(QStringLiteral("二号SQL网关"));
    child<QSpinBox>(again, "seSlavetmo")->setValue(0);
    // Index 0 is plain, as the parse below checks.
    child<QComboBox>(again, "cbEncrymode")->setCurrentIndex(0);
    // Lower case is accepted and stored upper case: "…66ff" reads back as "…66FF".
    child<QLineEdit>(again, "edSlaveSershKey")->setText(QStringLiteral("00112233445566ff"));
    child<QComboBox>(again, "cbDBIsolation")->setCurrentIndex(3);
    child<QLineEdit>(again, "edSqlPwd")->setText(QStringLiteral("新口令"));
    // These three bounds are not in sampleInfo. Setting them away from their defaults makes the
    // dialog write them. Unregtmo and txtrotcnt are not touched and must stay out of the text.
    child<QSpinBox>(again, "seSqlStmtTmo")->setValue(0);
    child<QSpinBox>(again, "seUnregPerIp")->setValue(500);
    child<QSpinBox>(again, "seTxtRotMb")->setValue(0);
    again.accept();
    ASSERT_EQ(again.result(), QDialog::Accepted);
    SqlGatewayConfig back;
    // The ids are not shown by the form, so they come back only if the dialog kept them in lines.
    ASSERT_TRUE(ParseDidavCfg(lines, back, DefaultHandshakeKey()));
    EXPECT_EQ(back.mainid, 301);
    EXPECT_EQ(back.parentid, 9);
    EXPECT_EQ(back.orvaneMemo, QStringLiteral("二号SQL网关"));
    EXPECT_EQ(back.slavetmo, 0);
    EXPECT_EQ(back.encrymode, WireEncryption::Plain);
    EXPECT_EQ(HandshakeKeyText(back.slaveSerSHkey), QStringLiteral("00112233445566FF"));
    EXPECT_EQ(back.dbIsolation, 3);
    EXPECT_EQ(back.sqlpwd, QStringLiteral("新口令"));
    EXPECT_EQ(back.mastertmo, 1234);
    EXPECT_EQ(back.mastertmoCntDisc, 44);
    EXPECT_EQ(back.masterRtuPort, 9797);
    EXPECT_EQ(back.slaveSersh, 0);
    EXPECT_EQ(back.sqlstmttmo, 0);
    EXPECT_EQ(back.unregperip, 500);
    EXPECT_EQ(back.txtrotmb, 0);
    // Absent from the text, txtrotcnt parses to its default.
    EXPECT_EQ(back.txtrotcnt, kDidavDefaultTxtRotCnt);
    // Bounds left at their defaults stay out of the text.
    EXPECT_EQ(ListValue(lines, QStringLiteral("unregtmo")), QString());
    EXPECT_EQ(ListValue(lines, QStringLiteral("txtrotcnt")), QString());
    EXPECT_EQ(ListValue(lines, QStringLiteral("Extra")), QStringLiteral("kept"));
}

TEST_F(CfgTrtdb, ANewModuleGetsTheFormDefaults) {
    // The text stops being readable after the address: the rest are the form's defaults.
    QStringList lines{QStringLiteral("MAINID=0"), QStringLiteral("PARENTID=0"),
                      QStringLiteral("ServerListIP=0.0.0.0")};
    SqlGatewayConfigDialog dlg;
    dlg.setGuiCfg(lines);
    EXPECT_EQ(child<QComboBox>(dlg, "cbServerListIP")->currentText(), QStringLiteral("0.0.0.0"));
    // The defaults below are the dialog's own, since the text gives nothing after the address.
    EXPECT_EQ(child<QSpinBox>(dlg, "seServerListPort")->value(), 55533);
    EXPECT_EQ(child<QSpinBox>(dlg, "seSlavetmo")->value(), 1800);
    EXPECT_EQ(child<QSpinBox>(dlg, "seSlaveSershtmo")->value(), 1000);
    EXPECT_EQ(child<QComboBox>(dlg, "cbSqlType")->currentText(), QStringLiteral("MSSQL"));
    EXPECT_EQ(child<QSpinBox>(dlg, "seSqlServerPort")->value(), 1433);
    EXPECT_EQ(child<QSpinBox>(dlg, "seResetCntCount")->value(), 1000);
    EXPECT_EQ(child<QSpinBox>(dlg, "seSqlStmtTmo")->value(), 30);
    EXPECT_EQ(child<QSpinBox>(dlg, "seUnregTmo")->value(), 10);
    EXPECT_EQ(child<QSpinBox>(dlg, "seUnregPerIp")->value(), 64);
    EXPECT_EQ(child<QSpinBox>(dlg, "seUnregMaxRows")->value(), 10000);
    EXPECT_EQ(child<QLineEdit>(dlg, "edSlaveSershKey")->text(),
              HandshakeKeyText(DefaultHandshakeKey()));
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    SqlGatewayConfig back;
    EXPECT_TRUE(ParseDidavCfg(lines, back, DefaultHandshakeKey()));  // now complete
    EXPECT_EQ(back.serverListPort, 55533);
}

// Each case changes one field of a freshly loaded sample and accepts. A refused case must leave
// the dialog not accepted, the lines unchanged, and exactly one error matching its language key.
TEST_F(CfgTrtdb, RefusedEntriesWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(SqlGatewayConfigDialog&)> change;
        const char* key;  // the refusal's language text; nullptr: accepted
        QString keyText;  // accepted: the key as written
    };
    // Puts raw text into the key field, bypassing any formatting.
    auto keyEdit = [](SqlGatewayConfigDialog& d, const char* text) {
        child<QLineEdit>(d, "edSlaveSershKey")->setText(QLatin1String(text));
    };
    const Case cases[] = {
        {"key of 15 digits",
         [&](SqlGatewayConfigDialog& d) { keyEdit(d, "0123456789ABCDE"); },
         "msg_serkeymust8byte",
         {}},
        {"key of 17 digits",
         [&](SqlGatewayConfigDialog& d) { keyEdit(d, "0123456789ABCDEF0"); },
         "msg_serkeymust8byte",
         {}},
        {"empty key",
         [&](SqlGatewayConfigDialog& d) { keyEdit(d, ""); },
         "msg_serkeymust8byte",
         {}},
        {"no listen address",
         [](SqlGatewayConfigDialog& d) {
             // Index -1 leaves no address chosen.
             child<QComboBox>(d, "cbServerListIP")->setCurrentIndex(-1);
         },
         "msg_didavselip",
         {}},
        {"listen port 65536",
         [](SqlGatewayConfigDialog& d) { child<QSpinBox>(d, "seServerListPort")->setValue(65536); },
         "msg_orvportinvalid",
         {}},
        {"database port 65536",
         [](SqlGatewayConfigDialog& d) { child<QSpinBox>(d, "seSqlServerPort")->setValue(65536); },
         "msg_orvportinvalid",
         {}},
        // A pair that is not hexadecimal ends the key: it and the pairs after it are 0.
        {"key with a bad pair", [&](SqlGatewayConfigDialog& d) { keyEdit(d, "A1B2XX0102030405"); },
         nullptr, QStringLiteral("A1B2000000000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        const QStringList original = sampleLines();
        QStringList lines = original;
        // A new dialog over a fresh copy of the sample for each case, so no case sees another's
        // change.
        SqlGatewayConfigDialog dlg;
        dlg.setGuiCfg(lines);
        c.change(dlg);
        dlg.accept();
        // An accepted case must write the key exactly as keyText.
        if (!c.key) {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
            EXPECT_EQ(ListValue(lines, QStringLiteral("SlaveSershKey")), c.keyText);
            continue;
        }
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(lines, original);
        ASSERT_EQ(boxes_.errors.size(), 1);
        // isLangText lets placeholders such as %s be filled with any text.
        EXPECT_TRUE(isLangText(boxes_.errors.first(), c.key))
            << boxes_.errors.first().toStdString();
    }

    // A stored address that is not one of this PC's is not selected: refused until chosen.
    SqlGatewayConfig info = sampleInfo();
    info.serverListIp = QStringLiteral("192.0.2.77");  // documentation range, never local
    boxes_.clear();
    QStringList lines = sampleLines(info);
    SqlGatewayConfigDialog dlg;
    dlg.setGuiCfg(lines);
    // An address that is not in the list leaves the combo with nothing selected.
    EXPECT_EQ(child<QComboBox>(dlg, "cbServerListIP")->currentIndex(), -1);
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(boxes_.errors.size(), 1);
    EXPECT_TRUE(isLangText(boxes_.errors.first(), "msg_didavselip"));
}

// The wire's code page and the ODBC driver: shown, written back, an unknown code page refused.
TEST_F(CfgTrtdb, CodePageAndOdbcDriverAreEdited) {
    // sampleInfo leaves codePage and odbcDriver unset, so GBK and FreeTDS are their default
    // values.
    QStringList lines = sampleLines();
    SqlGatewayConfigDialog dlg;
    dlg.setGuiCfg(lines);
    EXPECT_EQ(child<QComboBox>(dlg, "cbCodePage")->currentText(), QStringLiteral("GBK"));
    EXPECT_EQ(child<QLineEdit>(dlg, "edOdbcDriver")->text(), QStringLiteral("FreeTDS"));
    child<QComboBox>(dlg, "cbCodePage")->setCurrentText(QStringLiteral("no-such-code-page"));
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(boxes_.errors.size(), 1);
    // The refusal names the code page it could not use.
    EXPECT_TRUE(boxes_.errors.first().contains(QStringLiteral("no-such-code-page")));
    // A refused accept writes nothing: lines still equal a fresh sample.
    EXPECT_EQ(lines, sampleLines());

    // The same dialog is accepted after the refusal, since a refusal leaves it open and editable.
    child<QComboBox>(dlg, "cbCodePage")->setCurrentText(QStringLiteral("UTF-8"));
    child<QLineEdit>(dlg, "edOdbcDriver")->setText(QStringLiteral("ODBC Driver 18 for SQL Server"));
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    SqlGatewayConfig back;
    ASSERT_TRUE(ParseDidavCfg(lines, back, DefaultHandshakeKey()));
    EXPECT_EQ(back.codePage, QByteArray("UTF-8"));
    EXPECT_EQ(back.odbcDriver, QStringLiteral("ODBC Driver 18 for SQL Server"));
}

// Choosing a type fills the port and database name with that type's defaults, overwriting the
// sample's 3307 and "plant".
TEST_F(CfgTrtdb, PickingADatabaseTypeSetsItsPortAndName) {
    QStringList lines = sampleLines();
    SqlGatewayConfigDialog dlg;
    dlg.setGuiCfg(lines);
    auto* type = child<QComboBox>(dlg, "cbSqlType");
    struct Case {
        const char* type;
        int port;
        const char* db;
    };
    for (const Case& c : {Case{"MSSQL", 1433, "mssqldb"}, Case{"MySQL", 3306, "mysqldb"}}) {
        type->setCurrentIndex(type->findText(QLatin1String(c.type)));
        // setCurrentIndex does not emit activated, so the test emits it itself, as an operator's
        // choice would.
        emit type->activated(type->currentIndex());
        EXPECT_EQ(child<QSpinBox>(dlg, "seSqlServerPort")->value(), c.port) << c.type;
        EXPECT_EQ(child<QLineEdit>(dlg, "edDbName")->text(), QLatin1String(c.db));
    }
}

TEST_F(CfgTrtdb, TestConnectionReportsTheOutcome) {
    // One server is shared by the tests. If it is not ready the test stops, with the server's
    // error.
    testdb::MariaDbServer& server = testdb::sharedMariaDbServer();
    ASSERT_TRUE(server.ready()) << server.error().toStdString();
    // Nothing listens there, and no other test can take it.
    const int closedPort = testnet::reserveLoopbackPort();
    ASSERT_NE(closedPort, 0);
    const QString goodPwd = QLatin1String(testdb::MariaDbServer::kPassword);
    struct Case {
        const char* name;
        int port;
        QString password;
        bool ok;
    };
    const Case cases[] = {
        {"right password", server.port(), goodPwd, true},
        {"wrong password", server.port(), QStringLiteral("Wr0ngSecret"), false},
        {"closed port", closedPort, goodPwd, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        SqlGatewayConfig info = sampleInfo();
        // The connection fields point at the test server. Everything else stays from sampleInfo.
        info.sqlServerIp = QStringLiteral("127.0.0.1");
        info.sqlServerPort = c.port;
        info.sqluser = QLatin1String(testdb::MariaDbServer::kUser);
        info.sqlpwd = c.password;
        info.dbname = QLatin1String(testdb::MariaDbServer::kDatabase);
        QStringList lines = sampleLines(info);
        SqlGatewayConfigDialog dlg;
        dlg.setGuiCfg(lines);
        bool reported = false, ok = false;
        // The attempt runs while the test waits. The local loop runs until connectionTested
        // reports, or until the bound below.
        QEventLoop loop;
        QObject::connect(&dlg, &SqlGatewayConfigDialog::connectionTested, &loop,
                         [&](bool result, const QString&) {
                             reported = true;
                             ok = result;
                             loop.quit();
                         });
        // Clicking starts the attempt. While it runs, the dialog reports testRunning and keeps the
        // button disabled.
        child<QPushButton>(dlg, "btnTest")->click();
        EXPECT_TRUE(dlg.testRunning());
        EXPECT_FALSE(child<QPushButton>(dlg, "btnTest")->isEnabled());  // no second attempt
        // A bound for a broken run only: every attempt ends by its own time-outs.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        ASSERT_TRUE(reported);
        EXPECT_EQ(ok, c.ok);
        // The button is enabled again once the outcome is reported.
        EXPECT_TRUE(child<QPushButton>(dlg, "btnTest")->isEnabled());
        if (c.ok) {
            EXPECT_EQ(boxes_.infos, QStringList{QStringLiteral("数据库连接测试成功")});
            EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
        } else {
            EXPECT_TRUE(boxes_.infos.isEmpty());
            ASSERT_EQ(boxes_.errors.size(), 1);
            // The failure text must not carry the password that was tried.
            EXPECT_FALSE(boxes_.errors.first().contains(c.password));
        }
        // Testing changes nothing in the configuration.
        EXPECT_EQ(lines, sampleLines(info));
    }
}

TEST_F(CfgTrtdb, ActsRunTheRegisteredDialog) {
    // Registers the widget dialogs, so module.editConfiguration opens SqlGatewayConfigDialog.
    InstallWidgetModuleForms();
    SqlGatewayModule module;
    QStringList lines = sampleLines();
    // applyConfig must accept the sample before editing, so that an accepted edit has a module to
    // apply to.
    ASSERT_TRUE(module.applyConfig(lines));
    struct Case {
        ConfigEdit kind;
        const char* button;
        DialogResult answer;
    };
    for (const Case& c : {Case{ConfigEdit::Edit, "btnOK", DialogResult::Accepted},
                          Case{ConfigEdit::Add, "btnCancel", DialogResult::Cancelled}}) {
        SCOPED_TRACE(int(c.kind));
        QStringList cfg = lines;
        const QString memo = QStringLiteral("网关%1").arg(int(c.kind));
        // Queued before editConfiguration, because the dialog runs modally. The zero-delay timer
        // fires inside the dialog's own event loop, and whenShown retries until the dialog is the
        // active modal widget.
        whenShown<SqlGatewayConfigDialog>([&](SqlGatewayConfigDialog& d) {
            child<QLineEdit>(d, "edOrvaneMemo")->setText(memo);
            child<QPushButton>(d, c.button)->click();
        });
        EXPECT_EQ(module.editConfiguration(cfg, c.kind), c.answer);
        EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
        if (c.answer == DialogResult::Accepted) {
            EXPECT_EQ(ListValue(cfg, QStringLiteral("ModMemo")), memo);
            // The module's name starting with the memo shows that the accepted text was applied to
            // the module, not only returned.
            EXPECT_TRUE(module.getModuleName().startsWith(memo));  // applied
        } else {
            EXPECT_EQ(cfg, lines);
        }
    }
}

// ---------------------------------------------------------------- management form

class MantTdtdb : public DatabaseSuite<false> {
  protected:
    // Clears the module forms that a test may have installed.
    void TearDown() override { SetModuleForms(nullptr); }

    // The module's listen port. Rows on kOtherPort, or under another parent, must not be listed by
    // the form.
    static constexpr int kPort = 55533;
    static constexpr int kOtherPort = 55534;

    // A module id no other test uses: the suite shares one database.
    static int newModuleId() {
        // Counts up from 501 for the whole process. Tests use id + 1000 as "another module", which
        // stays clear of ids handed out while fewer than 1000 have been taken.
        static int next = 500;
        return ++next;
    }
    // Inserts a waiting device with bound parameters. The time text is parsed with the given
    // format, and every row gets the same address.
    static void insertWaiting(int parent, const QString& uid, int port,
                              const QString& name = QStringLiteral("dev"),
                              const QString& when = QStringLiteral("2024-01-02 03:04:05")) {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral(
            "insert into reror_unreguid (parentid, uid, lastupdate, lastip, updevname, "
            "ATSRVPORT) values (:p, :uid, :t, :ip, :name, :port)"));
        q.setParam(QStringLiteral("p"), parent);
        q.setParam(QStringLiteral("uid"), uid);
        q.setParam(QStringLiteral("t"),
                   QDateTime::fromString(when, QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        q.setParam(QStringLiteral("ip"), QStringLiteral("127.0.0.1:40001"));
        q.setParam(QStringLiteral("name"), name);
        q.setParam(QStringLiteral("port"), port);
        q.exec();
    }
    // Inserts a registered device with fixed values: table DataNODE1, no text file, 3000 lines per
    // file, and port kPort.
    static void insertRegistered(int parent, const QString& uid, const QString& memo) {
        platform::DbQuery q(conn_);
        q.setSql(QStringLiteral(
            "insert into reror_uid (parentid, uid, state, ctrl, uidmemo, lastip, updevname, "
            "devtype, wrdbstate, dbtable, wrtxt, SPLTXTLINE, TXTDIR, ATSRVPORT) values (:p, "
            ":uid, '正常', '正常', :memo, '127.0.0.1:1', 'n', 't', '等待数据', 'DataNODE1', 0, "
            "3000, '', :port)"));
        q.setParam(QStringLiteral("p"), parent);
        q.setParam(QStringLiteral("uid"), uid);
        q.setParam(QStringLiteral("memo"), memo);
        q.setParam(QStringLiteral("port"), kPort);
        q.exec();
    }
    // The SQL is built from the text given. The count is read from row 0 under the alias N.
    static int count(const QString& table, const QString& where) {
        return run(QStringLiteral("select count(*) as N from %1 where %2").arg(table, where))
            .value(0, QStringLiteral("N"))
            .toInt();
    }

    SqlGatewayConfig moduleInfo(int mainid) const {
        SqlGatewayConfig info;
        info.mainid = mainid;
        info.serverListPort = kPort;
        info.orvaneMemo = QStringLiteral("测试网关");
        return info;
    }
    // Gives the form its settings and module, then runs one refresh by hand, so the lists are
    // filled without showing the form or starting its timer.
    void openForm(SqlGatewayWindow& form, int mainid) {
        form.setDbSettings(db_->settings());
        form.setDidavInfo(moduleInfo(mainid));
        form.timer1Timer();
    }
    // Reads column col of every row of the named grid's model as text, in display order.
    static QStringList column(SqlGatewayWindow& form, const char* grid, int col) {
        auto* view = child<QTableView>(form, grid);
        QStringList out;
        for (int r = 0; r < view->model()->rowCount(); ++r)
            out << view->model()->index(r, col).data().toString();
        return out;
    }
    // Setting the current index on the row's first cell makes it the device that the form's
    // actions work on.
    static void selectRow(SqlGatewayWindow& form, const char* grid, int row) {
        auto* view = child<QTableView>(form, grid);
        view->setCurrentIndex(view->model()->index(row, 0));
    }
    // The tab texts carry each list's row count in brackets.
    static QString tabText(SqlGatewayWindow& form, int i) {
        return child<QTabWidget>(form, "pages")->tabText(i);
    }

    MessageBoxes boxes_;
};

TEST_F(MantTdtdb, ApprovingAWaitingDeviceRegistersIt) {
    const int id = newModuleId();
    insertWaiting(id, QStringLiteral("AbCdEf0123456789"), kPort, QStringLiteral("泵站1"));
    // This row is on the other port, and the next is under another parent; neither may be listed.
    insertWaiting(id, QStringLiteral("0000000000000002"), kOtherPort);
    insertWaiting(id + 1000, QStringLiteral("0000000000000003"), kPort);
    SqlGatewayWindow form;
    openForm(form, id);
    EXPECT_EQ(column(form, "gridWaiting", 0), QStringList{QStringLiteral("AbCdEf0123456789")});
    // The counts: no registered device, and one waiting device on this port and parent.
    EXPECT_EQ(tabText(form, 0), QStringLiteral("下位机实时信息(0)"));
    EXPECT_EQ(tabText(form, 1), QStringLiteral("待审核下位机实时信息(1)"));

    // The register dialog refuses a missing description and a text file without folder.
    whenShown<RegisterDeviceDialog>([&](RegisterDeviceDialog& d) {
        EXPECT_EQ(child<QLineEdit>(d, "edUID")->text(), QStringLiteral("AbCdEf0123456789"));
        EXPECT_EQ(child<QLineEdit>(d, "edUpDevName")->text(), QStringLiteral("泵站1"));
        EXPECT_EQ(child<QLineEdit>(d, "edLastIP")->text(), QStringLiteral("127.0.0.1:40001"));
        EXPECT_TRUE(child<QLineEdit>(d, "edUID")->isReadOnly());
        EXPECT_EQ(child<QComboBox>(d, "cbDbTable")->currentText(), QStringLiteral("DataNODE1"));
        auto* ok = child<QPushButton>(d, "btnRegister");
        // The first click, with an empty description, is refused with the first error.
        ok->click();
        child<QLineEdit>(d, "edUidMemo")->setText(QStringLiteral("一号泵站"));
        // Index 1 asks for a text file. Without a folder the second click is refused with the
        // second error, and the dialog stays open.
        child<QComboBox>(d, "cbWrTxt")->setCurrentIndex(1);
        ok->click();
        EXPECT_TRUE(d.isVisible());
        child<QLineEdit>(d, "edTxtDir")->setText(QStringLiteral("/var/lib/qrn/txt"));
        child<QLineEdit>(d, "edDevType")->setText(QStringLiteral("PLC-200"));
        // The table combo is editable, so a name outside its list can be typed.
        child<QComboBox>(d, "cbDbTable")->setEditText(QStringLiteral("PumpData"));
        ok->click();
    });
    // The answer was queued above. The button opens the register dialog modally for the current
    // waiting row.
    child<QPushButton>(form, "btnApprove")->click();
    ASSERT_EQ(boxes_.errors.size(), 2) << joined(boxes_.errors).toStdString();
    EXPECT_TRUE(boxes_.errors[0].contains(GetLangMsg(QStringLiteral("msg_devnoteisnull"))));
    EXPECT_TRUE(boxes_.errors[1].contains(QStringLiteral("请选择正确的存储文件夹.")));

    platform::DbQuery r = run(QStringLiteral("select * from reror_uid where parentid=%1").arg(id));
    ASSERT_EQ(r.rowCount(), 1);
    // The uid is stored lower case: "AbCdEf0123456789" becomes "abcdef0123456789".
    EXPECT_EQ(r.value(0, QStringLiteral("UID")).toString(), QStringLiteral("abcdef0123456789"));
    EXPECT_EQ(r.value(0, QStringLiteral("UIDMEMO")).toString(), QStringLiteral("一号泵站"));
    EXPECT_EQ(r.value(0, QStringLiteral("DEVTYPE")).toString(), QStringLiteral("PLC-200"));
    EXPECT_EQ(r.value(0, QStringLiteral("DBTABLE")).toString(), QStringLiteral("PumpData"));
    EXPECT_EQ(r.value(0, QStringLiteral("WRTXT")).toInt(), 1);
    EXPECT_EQ(r.value(0, QStringLiteral("SPLTXTLINE")).toInt(), 3000);
    EXPECT_EQ(r.value(0, QStringLiteral("TXTDIR")).toString(), QStringLiteral("/var/lib/qrn/txt"));
    EXPECT_EQ(r.value(0, QStringLiteral("UPDEVNAME")).toString(), QStringLiteral("泵站1"));
    EXPECT_EQ(r.value(0, QStringLiteral("WRDBSTATE")).toString(), QStringLiteral("等待数据"));
    EXPECT_EQ(r.value(0, QStringLiteral("ATSRVPORT")).toInt(), kPort);
    // Only the approved row leaves the waiting table. The row on kOtherPort stays, so one is left.
    EXPECT_EQ(count(QStringLiteral("reror_unreguid"), QStringLiteral("parentid=%1").arg(id)), 1);
    EXPECT_EQ(tabText(form, 0), QStringLiteral("下位机实时信息(1)"));
    EXPECT_EQ(tabText(form, 1), QStringLiteral("待审核下位机实时信息(0)"));
    EXPECT_EQ(column(form, "gridRegistered", 0), QStringList{QStringLiteral("一号泵站")});

    // The same device waiting again on that port cannot be approved twice.
    boxes_.clear();
    // Upper case, this uid matches the registered lower-case one, so this approval must be
    // refused.
    insertWaiting(id, QStringLiteral("ABCDEF0123456789"), kPort);
    form.timer1Timer();
    whenShown<RegisterDeviceDialog>([](RegisterDeviceDialog& d) {
        child<QLineEdit>(d, "edUidMemo")->setText(QStringLiteral("再次"));
        child<QPushButton>(d, "btnRegister")->click();
    });
    // bitBtn2Click runs the same approval as the button.
    form.bitBtn2Click();
    ASSERT_EQ(boxes_.errors.size(), 1);
    EXPECT_TRUE(boxes_.errors.first().contains(QStringLiteral("此设备已经注册")));
    // The refused approval adds no registration and leaves the waiting row on kPort in place.
    EXPECT_EQ(count(QStringLiteral("reror_uid"), QStringLiteral("parentid=%1").arg(id)), 1);
    EXPECT_EQ(count(QStringLiteral("reror_unreguid"),
                    QStringLiteral("parentid=%1 and ATSRVPORT=%2").arg(id).arg(kPort)),
              1);
}

TEST_F(MantTdtdb, EmptyListsStopTheActions) {
    SqlGatewayWindow form;
    openForm(form, newModuleId());
    // With both lists empty, approve and edit each report an info message. Delete reports nothing
    // and asks no question, so the list holds two texts for three calls.
    form.bitBtn2Click();
    form.actEditSelectedDeviceExecute();
    form.actDeleteSelectedDeviceExecute();
    EXPECT_EQ(boxes_.infos, (QStringList{GetLangMsg(QStringLiteral("msg_nounregdev")),
                                         QStringLiteral("没有可修改的设备")}));
    EXPECT_TRUE(boxes_.questions.isEmpty());
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
}

TEST_F(MantTdtdb, EditWritesTheOperatorsEntries) {
    const int id = newModuleId();
    insertRegistered(id, QStringLiteral("1111222233334444"), QStringLiteral("甲"));
    insertRegistered(id, QStringLiteral("5555666677778888"), QStringLiteral("乙"));
    SqlGatewayWindow form;
    openForm(form, id);
    // The second row is selected; the dialog must be loaded from it, and only it may change.
    selectRow(form, "gridRegistered", 1);
    whenShown<RegisterDeviceDialog>([](RegisterDeviceDialog& d) {
        EXPECT_EQ(child<QLineEdit>(d, "edUidMemo")->text(), QStringLiteral("乙"));
        EXPECT_EQ(child<QLineEdit>(d, "edUID")->text(), QStringLiteral("5555666677778888"));
        EXPECT_EQ(child<QComboBox>(d, "cbWrTxt")->currentIndex(), 0);
        child<QLineEdit>(d, "edUidMemo")->setText(QStringLiteral("乙改"));
        child<QLineEdit>(d, "edDevType")->setText(QStringLiteral("新型号"));
        child<QComboBox>(d, "cbDbTable")->setEditText(QStringLiteral("T2"));
        child<QComboBox>(d, "cbWrTxt")->setCurrentIndex(1);
        child<QLineEdit>(d, "edTxtDir")->setText(QStringLiteral("/srv/txt"));
        child<QPushButton>(d, "btnRegister")->click();
    });
    child<QPushButton>(form, "btnEdit")->click();
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
    platform::DbQuery r =
        run(QStringLiteral("select * from reror_uid where parentid=%1 order by mainid").arg(id));
    ASSERT_EQ(r.rowCount(), 2);
    EXPECT_EQ(r.value(0, QStringLiteral("UIDMEMO")).toString(), QStringLiteral("甲"));
    EXPECT_EQ(r.value(1, QStringLiteral("UIDMEMO")).toString(), QStringLiteral("乙改"));
    EXPECT_EQ(r.value(1, QStringLiteral("DEVTYPE")).toString(), QStringLiteral("新型号"));
    EXPECT_EQ(r.value(1, QStringLiteral("DBTABLE")).toString(), QStringLiteral("T2"));
    EXPECT_EQ(r.value(1, QStringLiteral("WRTXT")).toInt(), 1);
    EXPECT_EQ(r.value(1, QStringLiteral("TXTDIR")).toString(), QStringLiteral("/srv/txt"));
    EXPECT_EQ(column(form, "gridRegistered", 0),
              (QStringList{QStringLiteral("甲"), QStringLiteral("乙改")}));
}

TEST_F(MantTdtdb, DeleteAsksAndRemovesOnlyTheSelectedDevice) {
    const int id = newModuleId();
    insertRegistered(id, QStringLiteral("aaaa000000000001"), QStringLiteral("一"));
    insertRegistered(id, QStringLiteral("aaaa000000000002"), QStringLiteral("二"));
    // Another module's device with the same uid must survive the delete.
    insertRegistered(id + 1000, QStringLiteral("aaaa000000000001"), QStringLiteral("别的模块"));
    SqlGatewayModule module;  // a server that has no connections of these devices
    SqlGatewayWindow form;
    form.setServer(&module.sqlGwServer());
    openForm(form, id);
    selectRow(form, "gridRegistered", 0);

    // Answering no: the question is asked once and nothing is deleted.
    boxes_.answer = false;
    form.actDeleteSelectedDeviceExecute();
    EXPECT_EQ(boxes_.questions, QStringList{GetLangMsg(QStringLiteral("msg_warning")) +
                                            QStringLiteral("|是否删除选择的设备？")});
    EXPECT_EQ(count(QStringLiteral("reror_uid"), QStringLiteral("parentid=%1").arg(id)), 2);

    boxes_.answer = true;
    // The button runs the same action. Answered yes, it removes row 0, "一", and only that row.
    child<QPushButton>(form, "btnDelete")->click();
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
    EXPECT_EQ(count(QStringLiteral("reror_uid"),
                    QStringLiteral("parentid=%1 and uid='aaaa000000000002'").arg(id)),
              1);
    EXPECT_EQ(count(QStringLiteral("reror_uid"), QStringLiteral("parentid=%1").arg(id)), 1);
    EXPECT_EQ(count(QStringLiteral("reror_uid"), QStringLiteral("parentid=%1").arg(id + 1000)), 1);
    EXPECT_EQ(column(form, "gridRegistered", 0), QStringList{QStringLiteral("二")});
    EXPECT_EQ(tabText(form, 0), QStringLiteral("下位机实时信息(1)"));
    child<QPushButton>(form, "btnResetAll")->click();  // no connections: nothing to close
}

TEST_F(MantTdtdb, ClearingTheWaitingListTakesEveryPortAndKeepsRefreshing) {
    const int id = newModuleId();
    insertWaiting(id, QStringLiteral("b000000000000001"), kPort);
    insertWaiting(id, QStringLiteral("b000000000000002"), kOtherPort);
    insertWaiting(id + 1000, QStringLiteral("b000000000000003"), kPort);
    SqlGatewayWindow form;
    form.setDbSettings(db_->settings());
    form.setDidavInfo(moduleInfo(id));
    // Showing the form starts its timer and a refresh; hiding it stops the timer.
    form.show();
    EXPECT_TRUE(form.timerActive());
    EXPECT_EQ(column(form, "gridWaiting", 0), QStringList{QStringLiteral("b000000000000001")});

    boxes_.answer = false;
    child<QPushButton>(form, "btnClearWaiting")->click();
    // Answering no keeps both rows, and the timer keeps running.
    EXPECT_EQ(boxes_.questions, QStringList{QStringLiteral("注意|是否删除所有未审核设备列表？")});
    EXPECT_TRUE(form.timerActive());
    EXPECT_EQ(count(QStringLiteral("reror_unreguid"), QStringLiteral("parentid=%1").arg(id)), 2);

    boxes_.answer = true;
    // Answered yes, it clears every port of this parent, the kOtherPort row included, but not the
    // other parent's row. The timer stays active.
    form.actdelunregdevExecute();
    EXPECT_TRUE(form.timerActive());
    EXPECT_EQ(count(QStringLiteral("reror_unreguid"), QStringLiteral("parentid=%1").arg(id)), 0);
    EXPECT_EQ(count(QStringLiteral("reror_unreguid"), QStringLiteral("parentid=%1").arg(id + 1000)),
              1);
    EXPECT_TRUE(column(form, "gridWaiting", 0).isEmpty());
    form.hide();
    EXPECT_FALSE(form.timerActive());
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
}

TEST_F(MantTdtdb, HeadingClicksToggleTheWaitingOrder) {
    // The times run out of uid order, so ordering by time and by uid give different lists.
    const int id = newModuleId();
    insertWaiting(id, QStringLiteral("c000000000000002"), kPort, QStringLiteral("x"),
                  QStringLiteral("2024-01-01 00:00:03"));
    insertWaiting(id, QStringLiteral("c000000000000003"), kPort, QStringLiteral("y"),
                  QStringLiteral("2024-01-01 00:00:01"));
    insertWaiting(id, QStringLiteral("c000000000000001"), kPort, QStringLiteral("z"),
                  QStringLiteral("2024-01-01 00:00:02"));
    SqlGatewayWindow form;
    openForm(form, id);
    const QStringList byTime{QStringLiteral("c000000000000003"), QStringLiteral("c000000000000001"),
                             QStringLiteral("c000000000000002")};
    // Oldest first: the rows are at 01, 02 and 03 seconds, giving c…3, c…1, c…2.
    EXPECT_EQ(column(form, "gridWaiting", 0), byTime);  // lastupdate at first
    QStringList byUid = byTime;
    std::sort(byUid.begin(), byUid.end());
    QStringList byUidDesc = byUid;
    std::reverse(byUidDesc.begin(), byUidDesc.end());
    QStringList byTimeDesc = byTime;
    std::reverse(byTimeDesc.begin(), byTimeDesc.end());
    QHeaderView* heading = child<QTableView>(form, "gridWaiting")->horizontalHeader();
    struct Step {
        int column;
        const char* order;
        QStringList uids;
    };
    // One direction flips on every click, whatever the column: DESC, ASC, DESC, ASC. The names x,
    // y, z sort the rows as c…2, c…3, c…1.
    for (const Step& s :
         {Step{0, "UID DESC", byUidDesc}, Step{0, "UID ASC", byUid},
          Step{2, "LASTUPDATE DESC", byTimeDesc},
          Step{1,
               "UPDEVNAME ASC",
               {QStringLiteral("c000000000000002"), QStringLiteral("c000000000000003"),
                QStringLiteral("c000000000000001")}}}) {
        SCOPED_TRACE(s.order);
        emit heading->sectionClicked(s.column);
        EXPECT_EQ(form.waitingOrder(), QLatin1String(s.order));
        EXPECT_EQ(heading->sortIndicatorSection(), s.column);
        EXPECT_EQ(column(form, "gridWaiting", 0), s.uids);
    }
    // A click beside the columns asks for nothing.
    form.dbGrid2TitleClick(9);
    EXPECT_EQ(form.waitingOrder(), QStringLiteral("UPDEVNAME ASC"));
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
}

TEST_F(MantTdtdb, RefreshKeepsTheCurrentDevice) {
    const int id = newModuleId();
    for (int i = 1; i <= 3; ++i)
        insertRegistered(id, QStringLiteral("d00000000000000%1").arg(i),
                         QStringLiteral("设备%1").arg(i));
    SqlGatewayWindow form;
    openForm(form, id);
    // Row 1 is "设备2". After "设备1" is deleted it moves to row 0, and the selection must follow the
    // device, not the row number.
    selectRow(form, "gridRegistered", 1);
    run(QStringLiteral("delete from reror_uid where uid='d000000000000001' and parentid=%1")
            .arg(id));
    form.timer1Timer();
    auto* view = child<QTableView>(form, "gridRegistered");
    EXPECT_EQ(view->model()->rowCount(), 2);
    EXPECT_EQ(view->currentIndex().row(), 0);
    EXPECT_EQ(view->model()->index(view->currentIndex().row(), 0).data().toString(),
              QStringLiteral("设备2"));
    // The current device gone: the first row.
    run(QStringLiteral("delete from reror_uid where uid='d000000000000002' and parentid=%1")
            .arg(id));
    // With the current device gone, the first row becomes current.
    form.timer1Timer();
    EXPECT_EQ(view->currentIndex().row(), 0);
    EXPECT_EQ(view->model()->index(0, 0).data().toString(), QStringLiteral("设备3"));
}

TEST_F(MantTdtdb, LogRefreshAndClear) {
    const int id = newModuleId();
    for (const auto& [parent, text] :
         {std::pair{id, "第一条"}, std::pair{id, "第二条"}, std::pair{id + 1000, "别的"}}) {
        platform::DbQuery q(conn_);
        q.setSql(
            QStringLiteral("insert into reror_log (uid, uploaddatetime, msgdata, parentid) "
                           "values ('e000000000000001', current_timestamp, :m, :p)"));
        q.setParam(QStringLiteral("m"), QString::fromUtf8(text));
        q.setParam(QStringLiteral("p"), parent);
        q.exec();
    }
    SqlGatewayWindow form;
    openForm(form, id);
    // The newest entry is listed first, and the other parent's entry is not listed.
    child<QPushButton>(form, "btnRefreshLog")->click();
    EXPECT_EQ(column(form, "gridLog", 0),
              (QStringList{QStringLiteral("第二条"), QStringLiteral("第一条")}));
    // Clearing the log asks no question and removes only this parent's entries.
    child<QPushButton>(form, "btnClearLog")->click();
    EXPECT_TRUE(boxes_.questions.isEmpty());
    EXPECT_TRUE(column(form, "gridLog", 0).isEmpty());
    EXPECT_EQ(count(QStringLiteral("reror_log"), QStringLiteral("parentid=%1").arg(id)), 0);
    EXPECT_EQ(count(QStringLiteral("reror_log"), QStringLiteral("parentid=%1").arg(id + 1000)), 1);
}

TEST_F(MantTdtdb, DatabaseErrorsAreShownAndTheListsKeepTheirRows) {
    const int id = newModuleId();
    insertRegistered(id, QStringLiteral("f000000000000001"), QStringLiteral("留下"));
    insertWaiting(id, QStringLiteral("f000000000000002"), kPort);
    SqlGatewayWindow form;
    openForm(form, id);
    platform::DbSettings gone = db_->settings();
    // Queries on this path fail, so every later refresh and action meets a database error.
    gone.database = QStringLiteral("/nonexistent/folder/main.fdb");
    form.setDbSettings(gone);

    form.timer1Timer();
    form.timer1Timer();
    EXPECT_EQ(boxes_.errors.size(), 1);  // once for a run of failing refreshes
    // A failed refresh keeps the rows and tab counts of the last good one.
    EXPECT_EQ(column(form, "gridRegistered", 0), QStringList{QStringLiteral("留下")});
    EXPECT_EQ(column(form, "gridWaiting", 0), QStringList{QStringLiteral("f000000000000002")});
    EXPECT_EQ(tabText(form, 0), QStringLiteral("下位机实时信息(1)"));

    // An order the database could not apply is not kept.
    boxes_.clear();
    // A sort the database could not run leaves the order at its starting value, "lastupdate".
    form.dbGrid2TitleClick(0);
    EXPECT_EQ(form.waitingOrder(), QStringLiteral("lastupdate"));
    boxes_.answer = true;
    form.actDeleteSelectedDeviceExecute();
    form.actClearLogExecute();
    // Unlike refreshes, each action reports its own failure: the sort, the delete and the clear
    // give three errors.
    EXPECT_EQ(boxes_.errors.size(), 3);
    EXPECT_EQ(count(QStringLiteral("reror_uid"), QStringLiteral("parentid=%1").arg(id)), 1);
    EXPECT_EQ(column(form, "gridRegistered", 0), QStringList{QStringLiteral("留下")});

    // Back again: the lists refresh and a later failure is reported anew.
    boxes_.clear();
    // A successful refresh after the settings are restored ends the failing run, so the next
    // failure is reported again.
    form.setDbSettings(db_->settings());
    form.timer1Timer();
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
    form.setDbSettings(gone);
    form.timer1Timer();
    EXPECT_EQ(boxes_.errors.size(), 1);
}

TEST_F(MantTdtdb, ManagementFormShowsTheFormOnTheDataServiceDatabase) {
    // Registers the widget forms, so showManagementForm opens SqlGatewayWindow on the database of
    // the registry's cache service, here the suite's connection.
    InstallWidgetModuleForms();
    const int id = newModuleId();
    insertWaiting(id, QStringLiteral("a307000000000001"), kPort);
    SqlGatewayModule module;
    SqlGatewayConfig info = sampleInfo();
    // The mainid and port match the waiting row inserted above, so the form must list it.
    info.mainid = id;
    info.serverListPort = kPort;
    QStringList lines = sampleLines(info);
    ASSERT_TRUE(module.applyConfig(lines));
    CacheDbService svc;
    svc.setSqlConnection(conn_);
    ModuleRegistryBase dist;
    dist.setCacheDbService(&svc);
    bool shown = false;
    // Runs inside the modal form. The label shows sampleInfo's memo, and the exit button closes
    // the form so showManagementForm can return true.
    whenShown<SqlGatewayWindow>([&](SqlGatewayWindow& f) {
        shown = true;
        EXPECT_TRUE(f.timerActive());
        EXPECT_EQ(child<QLabel>(f, "lblModule")->text(), QStringLiteral("一号SQL网关"));
        EXPECT_EQ(column(f, "gridWaiting", 0), QStringList{QStringLiteral("a307000000000001")});
        child<QPushButton>(f, "btnExit")->click();
    });
    EXPECT_TRUE(module.showManagementForm(&dist, lines));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(boxes_.errors.isEmpty()) << joined(boxes_.errors).toStdString();
}
