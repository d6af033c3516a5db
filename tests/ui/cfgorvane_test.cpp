// The Modbus gateway's configuration dialog on a real main database: load and read back,
// the operator errors that refuse "确定", the authentication grid and acts 207/208.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlTableModel>
#include <QTcpServer>
#include <QTimer>
#include <QToolButton>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "gateways/modbus/modbusgatewaymodule.h"
#include "link/handshake.h"
#include "support/reservedport.h"
#include "support/testdb.h"
#include "ui/modbus/orvaneconfigdialog.h"
#include "ui/modbus/orvauthpage.h"
#include "ui/moduleformsw.h"
#include "formtest.h"

namespace {

using formtest::child;
using formtest::isLangText;
using formtest::whenShown;

// Ports nothing listens on, distinct from each other, kept from other tests.
std::vector<int> freePorts(int n) {
    std::vector<int> ports;
    // Each port comes from its own reservation. sampleInfo takes three, so the master, RTU and
    // device ports never coincide and no port-clash check refuses the sample.
    for (int i = 0; i < n; ++i) ports.push_back(testnet::reserveLoopbackPort());
    return ports;
}

// Every field away from the dialog's and the record's defaults.
ModbusGatewayConfig sampleInfo(int mainid) {
    const std::vector<int> ports = freePorts(3);
    ModbusGatewayConfig c;
    c.mainid = mainid;
    c.parentid = 7;
    c.masterListIp = QStringLiteral("0.0.0.0");
    c.masterListPort = ports[0];
    c.mastertmo = 1500;
    c.masterProt = 1;
    c.mastertmoCntDisc = 40;
    c.masterAuth = MasterAuthMode::Required;
    c.masterEnrtu = RtuMasterPort::Enabled;
    c.masterRtuPort = ports[1];
    c.slaveListIp = QStringLiteral("0.0.0.0");
    c.slaveListPort = ports[2];
    c.slavetmo = 33;
    c.slaveResptmo = 250;
    c.slaveWFidResptmo = 700;
    c.slaveGrp = 12;
    c.orvaneMemo = QStringLiteral("一号网关");
    c.idAuth = DeviceIdentityCheck::RegistrationRequired;
    c.slaveSersh = 0;
    // These are eight key bytes. The dialog shows them as the 16 hex digits 0123456789ABCDEF, as
    // the first test checks.
    c.slaveSerSHkey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    c.slaveSershtmo = 1500;
    c.slavePollMax = 300;
    c.masterPollMax = 40;
    c.slavePollIdle = 120;
    return c;
}

QStringList sampleLines(const ModbusGatewayConfig& c) {
    // The list starts with a line that no field owns. Whole-list comparisons after the dialog
    // therefore also cover lines the dialog does not manage.
    QStringList lines{QStringLiteral("Extra=kept")};
    WriteOrvaneCfg(c, lines);
    return lines;
}

}  // namespace

class CfgOrvane : public DatabaseSuite<false> {
  protected:
    // Information and error boxes are collected into infos_ and errors_, and every yes/no question
    // is answered yes. Tests run without a modal box and can count the messages shown.
    void SetUp() override {
        DatabaseSuite::SetUp();
        MessageBoxHandler h;
        h.info = [this](const QString& text, const QString&) { infos_ << text; };
        h.error = [this](const QString& text, const QString&) { errors_ << text; };
        h.askYesNo = [](const QString&, const QString&) { return true; };
        SetMessageBoxHandler(std::move(h));
        // The dialog works through module_, so the module is given the shared suite database's
        // settings before each test.
        module_.moduleConnection().setSettings(db_->settings());
    }
    void TearDown() override {
        // The handler's lambdas capture this fixture. Clearing the handler and the module forms
        // keeps later tests from calling into a destroyed fixture.
        SetMessageBoxHandler({});
        SetModuleForms(nullptr);
    }

    // Counts the ORV_AUTHLST rows of one parent. The where text is pasted into the SQL as is, so
    // authRows(105, "VSLAVEID=1") runs "... where PARENT=105 and VSLAVEID=1".
    int authRows(int parent, const QString& where = QStringLiteral("1=1")) {
        return run(QStringLiteral("select count(*) as N from ORV_AUTHLST where PARENT=%1 and %2")
                       .arg(parent)
                       .arg(where))
            .value(0, QStringLiteral("N"))
            .toInt();
    }

    ModbusGatewayModule module_;
    QStringList errors_, infos_;
};

TEST_F(CfgOrvane, LoadsEveryFieldAndReadsItBackUnchanged) {
    const ModbusGatewayConfig info = sampleInfo(101);
    const QStringList original = sampleLines(info);
    QStringList lines = original;
    OrvaneConfigDialog dlg(module_);
    dlg.edit(lines);
    EXPECT_EQ(child<QSpinBox>(dlg, "seSlaveListPort")->value(), info.slaveListPort);
    EXPECT_EQ(child<QLineEdit>(dlg, "edSlaveSershKey")->text(), QStringLiteral("0123456789ABCDEF"));
    EXPECT_EQ(child<QComboBox>(dlg, "cbMasterAuth")->currentText(),
              QStringLiteral("对每个TCP/IP连接进行鉴权"));
    // accept validates the fields and writes them back into lines. With nothing changed, the list
    // must come out equal to original, including the Extra line and the order of lines.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines, original);

    // What the operator changes is what is written; ids stay as loaded.
    OrvaneConfigDialog again(module_);
    // A second dialog opens on the written lines. Only the fields changed below may differ; MAINID
    // and PARENTID must keep 101 and 7.
    again.edit(lines);
    child<QLineEdit>(again, "edOrvaneMemo")->setText(QStringLiteral("二号网关"));
    child<QSpinBox>(again, "seSlaveGRP")->setValue(3);
    // Index 0 of cbIDAuth reads back as DeviceIdentityCheck::Unrestricted, as checked further
    // down.
    child<QComboBox>(again, "cbIDAuth")->setCurrentIndex(0);
    // Lower-case hex is accepted here and comes back upper-case from HandshakeKeyText.
    child<QLineEdit>(again, "edSlaveSershKey")->setText(QStringLiteral("00112233445566ff"));
    child<QSpinBox>(again, "seMasterPollMax")->setValue(250);
    // sampleInfo does not set masterMissWait, so the box shows the default, which this check
    // expects to be checked.
    EXPECT_TRUE(child<QCheckBox>(again, "ckMasterMissWait")->isChecked());
    child<QCheckBox>(again, "ckMasterMissWait")->setChecked(false);
    again.accept();
    ASSERT_EQ(again.result(), QDialog::Accepted);
    ModbusGatewayConfig back;
    ASSERT_TRUE(ParseOrvaneCfg(lines, back, DefaultHandshakeKey()));
    EXPECT_EQ(back.mainid, 101);
    EXPECT_EQ(back.parentid, 7);
    EXPECT_EQ(back.orvaneMemo, QStringLiteral("二号网关"));
    EXPECT_EQ(back.slaveGrp, 3);
    EXPECT_EQ(back.idAuth, DeviceIdentityCheck::Unrestricted);
    EXPECT_EQ(HandshakeKeyText(back.slaveSerSHkey), QStringLiteral("00112233445566FF"));
    EXPECT_EQ(back.masterPollMax, 250);
    EXPECT_FALSE(back.masterMissWait);
    // slavePollMax is never touched in the dialog and keeps the 300 set by sampleInfo.
    EXPECT_EQ(back.slavePollMax, 300);
    EXPECT_EQ(back.slaveListPort, info.slaveListPort);
}

TEST_F(CfgOrvane, OperatorErrorsRefuseConfirmAndWriteNothing) {
    // A socket listening on a port the system chooses gives a port that is really busy, for the
    // two in-use cases.
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::AnyIPv4, 0));
    const int busyPort = busy.serverPort();
    auto spin = [](OrvaneConfigDialog& d, const char* name) { return child<QSpinBox>(d, name); };
    struct Case {
        const char* name;
        std::function<void(OrvaneConfigDialog&)> change;
        const char* key;  // nullptr: accepted
    };
    // Each case makes one change on a fresh dialog. A null key means the change must be accepted
    // with no error message.
    const Case cases[] = {
        {"key of 15 characters",
         [](OrvaneConfigDialog& d) {
             child<QLineEdit>(d, "edSlaveSershKey")->setText(QStringLiteral("0123456789ABCDE"));
         },
         "msg_serkeymust8byte"},
        {"master port equals device port",
         [&](OrvaneConfigDialog& d) {
             // Port clashes are checked against the device listening port read from the same
             // dialog.
             spin(d, "seMasterListPort")->setValue(spin(d, "seSlaveListPort")->value());
         },
         "msg_orvportsame"},
        {"RTU port equals device port",
         [&](OrvaneConfigDialog& d) {
             spin(d, "seMasterRTUPort")->setValue(spin(d, "seSlaveListPort")->value());
         },
         "msg_orvportsame"},
        {"same ports with RTU disabled",
         [&](OrvaneConfigDialog& d) {
             // Index 0 of cbMasterENRTU turns the RTU port off. With it off, the RTU port may
             // equal the device port.
             child<QComboBox>(d, "cbMasterENRTU")->setCurrentIndex(0);
             spin(d, "seMasterRTUPort")->setValue(spin(d, "seSlaveListPort")->value());
         },
         nullptr},
        {"device port in use",
         [&](OrvaneConfigDialog& d) { spin(d, "seSlaveListPort")->setValue(busyPort); },
         "msg_orvportinuse"},
        {"RTU port in use",
         [&](OrvaneConfigDialog& d) { spin(d, "seMasterRTUPort")->setValue(busyPort); },
         "msg_orvportinuse"},
        {"port that is not a number",
         [&](OrvaneConfigDialog& d) {
             // Writes straight into the spin box's own line edit instead of calling setValue, so
             // accept sees text that is not a number.
             spin(d, "seMasterListPort")->findChild<QLineEdit*>()->setText(QStringLiteral("5x"));
         },
         "msg_orvportinvalid"},
        {"port 65536", [&](OrvaneConfigDialog& d) { spin(d, "seSlaveListPort")->setValue(65536); },
         "msg_orvportinvalid"},
        {"no device address selected",
         [](OrvaneConfigDialog& d) { child<QComboBox>(d, "cbSlaveListIP")->setCurrentIndex(-1); },
         "msg_orvselslaveip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors_.clear();
        // sampleInfo reserves new ports on every call, so each case starts from its own free
        // ports.
        const QStringList original = sampleLines(sampleInfo(102));
        QStringList lines = original;
        OrvaneConfigDialog dlg(module_);
        dlg.edit(lines);
        c.change(dlg);
        dlg.accept();
        if (!c.key) {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_TRUE(errors_.isEmpty()) << errors_.join(QLatin1Char('\n')).toStdString();
            continue;
        }
        // A refused accept must leave lines exactly as loaded. It must show exactly one error,
        // taken from the case's language key.
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(lines, original);
        ASSERT_EQ(errors_.size(), 1);
        EXPECT_TRUE(isLangText(errors_.first(), c.key)) << errors_.first().toStdString();
    }
}

TEST_F(CfgOrvane, AnAddressNotInTheListLeavesNoSelection) {
    ModbusGatewayConfig info = sampleInfo(103);
    info.masterListIp = QStringLiteral("192.0.2.77");  // documentation range, never local
    QStringList lines = sampleLines(info);
    const QStringList original = lines;
    OrvaneConfigDialog dlg(module_);
    dlg.edit(lines);
    auto* box = child<QComboBox>(dlg, "cbMasterListIP");
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->itemText(0), QStringLiteral("0.0.0.0"));
    dlg.accept();
    // Because the box has no selection, accept refuses with msg_orvselmasterip and writes nothing.
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(lines, original);
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(isLangText(errors_.first(), "msg_orvselmasterip"));
}

// Once started, the module holds its own listening ports. The dialog must not report those ports
// as in use, so the unchanged configuration is accepted.
TEST_F(CfgOrvane, PortsTheRunningModuleHoldsAreNotInUse) {
    const ModbusGatewayConfig info = sampleInfo(104);
    QStringList lines = sampleLines(info);
    // The sample is applied and the module's connection opened before start. The serviceStateText
    // is printed if start fails.
    ASSERT_TRUE(module_.applyConfig(lines));
    module_.moduleConnection().connect();
    ASSERT_TRUE(module_.start()) << module_.serviceStateText().toStdString();
    const QStringList original = lines;
    {
        OrvaneConfigDialog dlg(module_);
        dlg.edit(lines);
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_TRUE(errors_.isEmpty()) << errors_.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(lines, original);
    }
    module_.stop();
}

TEST_F(CfgOrvane, GridRowsArePostedWithTheModuleAsParent) {
    const int mainid = 105;
    // One row belongs to this module and one to mainid + 1. The grid must show only the first.
    run(QStringLiteral("insert into ORV_AUTHLST (PARENT, VSLAVEID, OPT) values (%1, 9, '16')")
            .arg(mainid));
    run(QStringLiteral("insert into ORV_AUTHLST (PARENT, VSLAVEID) values (%1, 8)")
            .arg(mainid + 1));
    QStringList lines = sampleLines(sampleInfo(mainid));
    OrvaneConfigDialog dlg(module_);
    dlg.edit(lines);
    TOrvAuthPage* page = dlg.authPage();
    ASSERT_TRUE(page->isOpen());
    QSqlTableModel* m = page->model();
    ASSERT_EQ(m->rowCount(), 1);  // only this module's rows
    // ASSERT inside this void lambda returns from the lambda only, not from the test. It still
    // records the failure, with the field name.
    auto set = [&](int row, const char* field, const QVariant& v) {
        ASSERT_TRUE(m->setData(m->index(row, m->fieldIndex(QLatin1String(field))), v)) << field;
    };

    // Values the table's checks would refuse are refused with a message, not saved.
    struct Bad {
        const char* field;
        QVariant value;
    };
    // Each value is one the table's checks refuse: 256 as a slave id, 65536 as an address, -1 as a
    // count, and text where a number belongs.
    for (const Bad& b : {Bad{"VSLAVEID", 256}, Bad{"VREGADDR", 65536}, Bad{"VREGCNT", -1},
                         Bad{"VSLAVEID", QStringLiteral("x")}}) {
        SCOPED_TRACE(b.field);
        errors_.clear();
        // navInsert appends a second row at index 1, next to the one stored row.
        child<QToolButton>(dlg, "navInsert")->click();
        ASSERT_EQ(m->rowCount(), 2);
        set(1, b.field, b.value);
        // The post must fail with exactly one msg_orvauthrange message. navCancel then drops the
        // new row, leaving one row in the model and one in the table.
        child<QToolButton>(dlg, "navPost")->click();
        ASSERT_EQ(errors_.size(), 1);
        EXPECT_TRUE(isLangText(errors_.first(), "msg_orvauthrange"))
            << errors_.first().toStdString();
        child<QToolButton>(dlg, "navCancel")->click();
        EXPECT_EQ(m->rowCount(), 1);
        EXPECT_EQ(authRows(mainid), 1);
    }

    errors_.clear();
    // This valid row must post without a message and leave no rows pending.
    child<QToolButton>(dlg, "navInsert")->click();
    set(1, "VSLAVEID", 1);
    set(1, "VREGADDR", 100);
    set(1, "VREGCNT", 16);
    set(1, "OPT", QStringLiteral("5;6"));
    child<QToolButton>(dlg, "navPost")->click();
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(page->hasPendingRows());
    dlg.reject();  // posted rows stay, whatever happens to the configuration
    // VFID is never set in the grid, yet the stored row has 1 there.
    EXPECT_EQ(authRows(mainid, QStringLiteral("VSLAVEID=1 and VREGADDR=100 and VREGCNT=16 and "
                                              "VFID=1 and OPT='5;6'")),
              1);
    // This module now has two rows, and the other parent's single row is untouched.
    EXPECT_EQ(authRows(mainid), 2);
    EXPECT_EQ(authRows(mainid + 1), 1);
}

TEST_F(CfgOrvane, ActsRunTheRegisteredDialog) {
    // Registers the widget module forms so editConfiguration can reach OrvaneConfigDialog.
    // TearDown resets them with SetModuleForms(nullptr).
    InstallWidgetModuleForms();
    QStringList lines = sampleLines(sampleInfo(106));
    ASSERT_TRUE(module_.applyConfig(lines));
    struct Case {
        ConfigEdit kind;
        const char* button;
        DialogResult answer;
    };
    // Edit confirmed with OK must write the new memo and apply it. Add with Cancel must return
    // Cancelled and leave cfg as it was.
    for (const Case& c : {Case{ConfigEdit::Edit, "btnOK", DialogResult::Accepted},
                          Case{ConfigEdit::Add, "btnCancel", DialogResult::Cancelled}}) {
        SCOPED_TRACE(int(c.kind));
        QStringList cfg = lines;
        const QString memo = QStringLiteral("网关%1").arg(int(c.kind));
        // editConfiguration shows the dialog itself. The text change and the button click are
        // therefore set up to run once the dialog appears.
        whenShown<OrvaneConfigDialog>([&](OrvaneConfigDialog& d) {
            child<QLineEdit>(d, "edOrvaneMemo")->setText(memo);
            child<QPushButton>(d, c.button)->click();
        });
        EXPECT_EQ(module_.editConfiguration(cfg, c.kind), c.answer);
        EXPECT_TRUE(errors_.isEmpty()) << errors_.join(QLatin1Char('\n')).toStdString();
        if (c.answer == DialogResult::Accepted) {
            EXPECT_EQ(ListValue(cfg, QStringLiteral("ModMemo")), memo);
            EXPECT_TRUE(module_.getModuleName().startsWith(memo));  // applied
        } else {
            EXPECT_EQ(cfg, lines);
        }
    }

    // Other module types have no dialog: "not supported", nothing shown.
    ModuleBase other;
    // A plain ModuleBase of type MtGwctrl has no registered dialog. editConfiguration returns
    // false and leaves cfg unchanged.
    other.setModuletype(MtGwctrl);
    QStringList cfg = lines;
    EXPECT_FALSE(GetModuleForms()->editConfiguration(other, cfg));
    EXPECT_EQ(cfg, lines);
}
