// The global settings dialog on a settings file of its own: defaults written on first
// use, save and load, start with the system in a temporary home, the password prompt and
// the three password checks.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimeEdit>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "desktest.h"
#include "platform/autostart.h"
#include "shell/pwdcfg.h"
#include "ui/settings/localsettingsdialog.h"

using desk::answerPassword;
using desk::child;

namespace {
// HOME and XDG_CONFIG_HOME point into a folder of the test while it runs.
class TempHome {
  public:
    // Saves HOME and XDG_CONFIG_HOME, then points HOME at a fresh test folder. XDG_CONFIG_HOME is
    // unset, so per-user config paths fall back to HOME/.config, which the autostart test expects.
    TempHome() : home_(qgetenv("HOME")), xdg_(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("HOME", dir_.root().toLocal8Bit());
        qunsetenv("XDG_CONFIG_HOME");
    }
    ~TempHome() {
        qputenv("HOME", home_);
        // qgetenv cannot tell unset from empty. A variable that was set but empty is therefore
        // left unset afterwards.
        if (xdg_.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", xdg_);
    }
    QString path(const QString& name) const { return dir_.path(name); }

  private:
    // The destructor body restores the environment before the folder member is destroyed.
    TestDir dir_;
    QByteArray home_, xdg_;
};
}  // namespace

class SettingsDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        // The defaults file and the watchdog service template are copied into the test folder so
        // the dialog reads them from its root rather than from the source tree.
        QFile::copy(QStringLiteral(QRN_SOURCE_DIR "/config/ulvdefaults.ini"),
                    folder.path(QStringLiteral("ulvdefaults.ini")));
        QDir().mkpath(folder.path(QStringLiteral("systemd")));
        QFile::copy(QStringLiteral(QRN_SOURCE_DIR "/systemd/QRNGUARD.service"),
                    folder.path(QStringLiteral("systemd/QRNGUARD.service")));
        ini = std::make_unique<TMemIniFile>(folder.path(QStringLiteral("ulvcfg.ini")));
        MessageBoxHandler h;
        // Info boxes are collected in infos instead of shown, so tests can compare their texts.
        // TearDown removes the handler.
        h.info = [this](const QString& text, const QString&) { infos << text; };
        SetMessageBoxHandler(std::move(h));
        // The third argument is the value the older-systems test lowers to 4 and 1.
        dlg = std::make_unique<LocalSettingsDialog>(ini.get(), folder.root(), 8);
        places = platform::DefaultSystemStartPlaces();
        // Never the machine's own service manager or system folders.
        places.unitDir = home.path(QStringLiteral("units"));
        places.systemctl.clear();
        dlg->setSystemStartPlaces(places);
        // This path is what the autostart entry's Exec line must contain.
        dlg->setProgramFile(folder.path(QStringLiteral("qrnsp")));
    }
    void TearDown() override { SetMessageBoxHandler({}); }

    // Reads a fresh TMemIniFile from disk, so it sees only what has been saved, not what sits in
    // ini's memory.
    QString fileValue(const QString& section, const QString& key) {
        return TMemIniFile(ini->fileName()).readString(section, key);
    }
    bool fileHas(const QString& section, const QString& key) {
        return TMemIniFile(ini->fileName()).hasKey(section, key);
    }
    // The password is stored encoded with a key derived from the same ini and folder root. Tests
    // must decode or compare it with that same key.
    void setPassword(bool on, int mode, const QString& plain = QStringLiteral("739")) {
        IniWriteBool(ini.get(), QStringLiteral("SerCfg"), QStringLiteral("enpwd"), on);
        IniWriteInteger(ini.get(), QStringLiteral("SerCfg"), QStringLiteral("pwdmode"), mode);
        IniWriteString(ini.get(), QStringLiteral("SerCfg"), QStringLiteral("pwd"),
                       EncodePwd(plain, PwdScrambleKey(ini.get(), folder.root())));
    }

    // home is declared first, so it is built before and destroyed after everything else. dlg is
    // declared after ini and so is destroyed before it, while its raw pointer to ini is still
    // valid.
    TempHome home;
    TestDir folder;
    std::unique_ptr<TMemIniFile> ini;
    std::unique_ptr<LocalSettingsDialog> dlg;
    platform::SystemStartPlaces places;
    QStringList infos;
};

TEST_F(SettingsDialog, FirstOpeningWritesTheDefaults) {
    // The first load writes the defaults to the file, including the encoded default password 739.
    ASSERT_TRUE(dlg->loadFrominifileToGui());
    struct Key {
        const char* section;
        const char* key;
        const char* value;
    };
    const Key written[] = {
        {"SerCfg", "pwdmode", "0"},
        {"GUICfg", "StartGUIMode", "0"},
        {"GUICfg", "bootwithwindows", "0"},
        {"mssql", "mssqlserver", "127.0.0.1"},
        {"mssql", "mssqldatabase", "efwqujfd"},
        {"mssql", "mssqlusername", "sa"},
        {"mssql", "mssqlpwd", "mhtq"},
        {"mssql", "mssqlprot", "mssql"},
        {"autorest", "runarptm1", "12:00:00"},
        {"autorest", "autorestmodtm1", "00:00:00"},
        {"autorest", "autorestmodtm2", "08:00:00"},
        {"autorest", "autorestmodtm3", "16:00:00"},
    };
    for (const Key& k : written)
        EXPECT_EQ(fileValue(QLatin1String(k.section), QLatin1String(k.key)), QLatin1String(k.value))
            << k.section << "/" << k.key;
    EXPECT_EQ(DecodePwd(fileValue(QStringLiteral("SerCfg"), QStringLiteral("pwd")),
                        PwdScrambleKey(ini.get(), folder.root())),
              QStringLiteral("739"));
    // The Boolean defaults reach the file with the next save.
    dlg->savetoInifile();
    for (const char* key : {"runarpsupport", "runarpwhenrecnt", "autorestmodsupport1"})
        EXPECT_EQ(fileValue(QStringLiteral("autorest"), QLatin1String(key)), QStringLiteral("0"));
    EXPECT_EQ(fileValue(QStringLiteral("SerCfg"), QStringLiteral("enpwd")), QStringLiteral("0"));
    EXPECT_EQ(fileValue(QStringLiteral("GlobalCfg"), QStringLiteral("mssqlsupport")),
              QStringLiteral("0"));
}

TEST_F(SettingsDialog, SavedSettingsLoadBackIntoTheControls) {
    ASSERT_TRUE(dlg->loadFrominifileToGui());
    child<QComboBox>(*dlg, "cb_startguimode")->setCurrentIndex(1);
    child<QComboBox>(*dlg, "cb_bootwithwindows")->setCurrentIndex(2);
    auto* apps = child<QListWidget>(*dlg, "lst_bindapp");
    // Saved in list order as app0, app1. The space in the path is kept as is.
    apps->addItems({QStringLiteral("/opt/a b/one"), QStringLiteral("/opt/two.sh")});
    child<QCheckBox>(*dlg, "chk_mssqlsupport")->setChecked(true);
    child<QLineEdit>(*dlg, "edt_mssqlserver")->setText(QStringLiteral("db.local"));
    child<QCheckBox>(*dlg, "chk_autorestmodsupport2")->setChecked(true);
    child<QTimeEdit>(*dlg, "tm_autorestmodtm2")->setTime(QTime(7, 30, 15));
    child<QCheckBox>(*dlg, "chk_runarpwhenrecnt")->setChecked(true);
    dlg->savetoInifile();

    EXPECT_EQ(fileValue(QStringLiteral("GUICfg"), QStringLiteral("StartGUIMode")),
              QStringLiteral("1"));
    EXPECT_EQ(fileValue(QStringLiteral("GUICfg"), QStringLiteral("bootwithwindows")),
              QStringLiteral("2"));
    EXPECT_EQ(fileValue(QStringLiteral("bindapp"), QStringLiteral("app0")),
              QStringLiteral("/opt/a b/one"));
    EXPECT_EQ(fileValue(QStringLiteral("bindapp"), QStringLiteral("app1")),
              QStringLiteral("/opt/two.sh"));
    // Times are written as HH:mm:ss.
    EXPECT_EQ(fileValue(QStringLiteral("autorest"), QStringLiteral("autorestmodtm2")),
              QStringLiteral("07:30:15"));
    EXPECT_EQ(fileValue(QStringLiteral("autorest"), QStringLiteral("autorestmodsupport2")),
              QStringLiteral("1"));
    EXPECT_EQ(fileValue(QStringLiteral("mssql"), QStringLiteral("mssqlserver")),
              QStringLiteral("db.local"));

    // A second dialog on the same ini must restore every control from what was saved.
    LocalSettingsDialog again(ini.get(), folder.root(), 8);
    ASSERT_TRUE(again.loadFrominifileToGui());
    EXPECT_EQ(child<QComboBox>(again, "cb_startguimode")->currentIndex(), 1);
    EXPECT_EQ(child<QComboBox>(again, "cb_bootwithwindows")->currentIndex(), 2);
    EXPECT_EQ(child<QListWidget>(again, "lst_bindapp")->count(), 2);
    EXPECT_TRUE(child<QCheckBox>(again, "chk_mssqlsupport")->isChecked());
    EXPECT_EQ(child<QTimeEdit>(again, "tm_autorestmodtm2")->time(), QTime(7, 30, 15));
    EXPECT_TRUE(child<QCheckBox>(again, "chk_runarpwhenrecnt")->isChecked());
}

TEST_F(SettingsDialog, ATimeThatDoesNotParseShowsTheTimeNow) {
    // "25:99" is not a valid time.
    IniWriteString(ini.get(), QStringLiteral("autorest"), QStringLiteral("autorestmodtm1"),
                   QStringLiteral("25:99"));
    const QTime before = QTime::currentTime();
    ASSERT_TRUE(dlg->loadFrominifileToGui());
    const QTime shown = child<QTimeEdit>(*dlg, "tm_autorestmodtm1")->time();
    // The bounds allow a second on each side, because the clock may tick between reading it and
    // loading.
    EXPECT_GE(shown, before.addSecs(-1));
    EXPECT_LE(shown, QTime::currentTime().addSecs(1));
}

TEST_F(SettingsDialog, StartWithTheSystemWritesAndRemovesTheEntries) {
    const QString entry = home.path(QStringLiteral(".config/autostart/qembra.desktop"));
    const QString unit = places.unitDir + QStringLiteral("/QRNGUARD.service");
    ASSERT_EQ(platform::AutostartEntryPath(places, QStringLiteral("qembra")), entry);
    // Each apply must show exactly one msg_restapply info.
    auto apply = [&](int mode) {
        IniWriteInteger(ini.get(), QStringLiteral("GUICfg"), QStringLiteral("bootwithwindows"),
                        mode);
        infos.clear();
        dlg->applyCfg();
        EXPECT_EQ(infos, QStringList{GetLangMsg(QStringLiteral("msg_restapply"))});
    };
    // Mode 1 writes a desktop autostart entry with the quoted program path as Exec and the folder
    // root as Path. It writes no service unit.
    apply(1);
    ASSERT_TRUE(QFile::exists(entry));
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(
        text.contains(QStringLiteral("Exec=\"%1\"").arg(folder.path(QStringLiteral("qrnsp")))));
    EXPECT_TRUE(text.contains(QStringLiteral("Path=%1\n").arg(folder.root())));
    EXPECT_FALSE(QFile::exists(unit));

    // Mode 2 removes the autostart entry and writes the unit from the copied template. The
    // ExecStart is quoted, and the folder root is the working directory.
    apply(2);
    EXPECT_FALSE(QFile::exists(entry));
    QFile u(unit);
    ASSERT_TRUE(u.open(QIODevice::ReadOnly));
    const QString unitText = QString::fromUtf8(u.readAll());
    EXPECT_TRUE(
        unitText.contains(QStringLiteral("ExecStart=\"%1/dravix\" qrnsp").arg(folder.root())));
    EXPECT_TRUE(unitText.contains(QStringLiteral("WorkingDirectory=%1\n").arg(folder.root())));
    EXPECT_TRUE(unitText.contains(QStringLiteral("Description=Qembra GUARD")));
    // Every placeholder filled in (systemd's own @groups stay).
    EXPECT_FALSE(unitText.contains(QRegularExpression(QStringLiteral("@[A-Z_]+@"))));

    // Mode 0 removes both files.
    apply(0);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(QFile::exists(unit));
}

TEST_F(SettingsDialog, OlderSystemsGetTheOlderWatchdogAndTheOldestNothing) {
    IniWriteInteger(ini.get(), QStringLiteral("GUICfg"), QStringLiteral("bootwithwindows"), 2);
    // The template file is deleted, yet with 4 the unit is still written. Its ExecStart differs,
    // naming dravik and quoting "qrnsp".
    QFile::remove(folder.path(QStringLiteral("systemd/QRNGUARD.service")));
    LocalSettingsDialog w2000(ini.get(), folder.root(), 4);
    w2000.setSystemStartPlaces(places);
    w2000.applyCfg();
    QFile u(places.unitDir + QStringLiteral("/QRNGUARD.service"));
    ASSERT_TRUE(u.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        QString::fromUtf8(u.readAll())
            .contains(QStringLiteral("ExecStart=\"%1/dravik\" \"qrnsp\"").arg(folder.root())));
    u.close();

    LocalSettingsDialog win98(ini.get(), folder.root(), 1);
    win98.setSystemStartPlaces(places);
    IniWriteInteger(ini.get(), QStringLiteral("GUICfg"), QStringLiteral("bootwithwindows"), 0);
    infos.clear();
    // With 1, mode 0 shows no info and leaves the unit written just before.
    win98.applyCfg();
    EXPECT_TRUE(infos.isEmpty());
    EXPECT_TRUE(QFile::exists(u.fileName()));
}

TEST_F(SettingsDialog, ThePasswordGuardsTheDialog) {
    // answerPassword sets the reply to the next prompt and counts the prompts in asked.
    setPassword(true, 0);
    int asked = 0;
    answerPassword(QStringLiteral("wrong"), &asked);
    EXPECT_FALSE(dlg->loadFrominifileToGui());
    // Nothing but the password settings was read.
    EXPECT_FALSE(fileHas(QStringLiteral("GUICfg"), QStringLiteral("StartGUIMode")));
    answerPassword(QString(), &asked);
    EXPECT_FALSE(dlg->loadFrominifileToGui());
    answerPassword(QStringLiteral("739"), &asked);
    EXPECT_TRUE(dlg->loadFrominifileToGui());
    // Each of the three loads asked once, the empty reply included.
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(child<QCheckBox>(*dlg, "chk_enpwd")->isChecked());
    EXPECT_TRUE(child<QPushButton>(*dlg, "btn_changepwd")->isEnabled());
}

TEST_F(SettingsDialog, PasswordChecksByModeAndPurpose) {
    struct Case {
        bool enpwd;
        int pwdmode;
        int check;  // 0 start-up, 1 close, 2 menu
        bool asks;
    };
    // With the password off nothing is asked. Mode 0 asks on close and from the menu but not at
    // start-up. Mode 1 asks only from the menu.
    const Case cases[] = {
        {false, 0, 1, false}, {false, 0, 2, false}, {true, 0, 0, false}, {true, 0, 1, true},
        {true, 0, 2, true},   {true, 1, 1, false},  {true, 1, 2, true},
    };
    for (const Case& c : cases) {
        setPassword(c.enpwd, c.pwdmode);
        auto run = [&] {
            // Purpose 2 goes to the menu check; 0 and 1 are passed to the exit check as its
            // purpose byte.
            return c.check == 2 ? dlg->checkMenuPwd() : dlg->checkExitPwd(uint8_t(c.check));
        };
        if (!c.asks) {
            EXPECT_TRUE(run()) << c.enpwd << c.pwdmode << c.check;
            continue;
        }
        int asked = 0;
        // Every asking case gets a wrong reply, then the right one, for exactly two prompts.
        answerPassword(QStringLiteral("nope"), &asked);
        EXPECT_FALSE(run()) << c.enpwd << c.pwdmode << c.check;
        answerPassword(QStringLiteral("739"), &asked);
        EXPECT_TRUE(run()) << c.enpwd << c.pwdmode << c.check;
        EXPECT_EQ(asked, 2);
    }
}

TEST_F(SettingsDialog, ChecksWithThePasswordOffWriteOnlyItsSwitch) {
    const std::function<bool()> checks[] = {[&] { return dlg->checkExitPwd(0); },
                                            [&] { return dlg->checkExitPwd(1); },
                                            [&] { return dlg->checkMenuPwd(); }};
    for (const bool written : {false, true}) {
        for (const auto& check : checks) {
            const QString file = ini->fileName();
            // The dialog goes before the ini it points to. The file is removed so each check
            // starts from a file without SerCfg keys.
            dlg.reset();
            ini.reset();
            QFile::remove(file);
            ini = std::make_unique<TMemIniFile>(file);
            dlg = std::make_unique<LocalSettingsDialog>(ini.get(), folder.root(), 8);
            if (written)
                IniWriteBool(ini.get(), QStringLiteral("SerCfg"), QStringLiteral("enpwd"), false);
            EXPECT_TRUE(check());
            for (const char* key : {"pwdmode", "pwd"}) {
                // Both the in-memory ini and the file on disk are checked, because a key could be
                // in memory without being saved.
                EXPECT_FALSE(ini->hasKey(QStringLiteral("SerCfg"), QLatin1String(key))) << key;
                EXPECT_FALSE(fileHas(QStringLiteral("SerCfg"), QLatin1String(key))) << key;
            }
        }
    }
}

TEST_F(SettingsDialog, ChangingThePasswordNeedsTheSameTextTwiceAndIsStoredAtOnce) {
    setPassword(true, 0);
    answerPassword(QStringLiteral("739"));
    ASSERT_TRUE(dlg->loadFrominifileToGui());
    auto* edit = child<QLineEdit>(*dlg, "edt_newpwd");
    auto* change = child<QPushButton>(*dlg, "btn_changepwd");
    const QString before = fileValue(QStringLiteral("SerCfg"), QStringLiteral("pwd"));

    // The edit holds the new password, and the prompt asks for it again. A different reply shows
    // msg_pwderror and keeps the stored password.
    edit->setText(QStringLiteral("abc"));
    answerPassword(QStringLiteral("abd"));
    change->click();
    EXPECT_EQ(infos, QStringList{GetLangMsg(QStringLiteral("msg_pwderror"))});
    EXPECT_EQ(fileValue(QStringLiteral("SerCfg"), QStringLiteral("pwd")), before);

    answerPassword(QStringLiteral("abc"));
    change->click();
    // The change is stored when the button is clicked, so rejecting the dialog does not undo it.
    dlg->reject();
    EXPECT_TRUE(OperatorPwdMatches(ini.get(), folder.root(), QStringLiteral("abc")));

    // An empty new password is stored empty, and the default password applies again.
    edit->clear();
    answerPassword(QStringLiteral(""));
    change->click();
    EXPECT_TRUE(OperatorPwdMatches(ini.get(), folder.root(), QStringLiteral("739")));
}

TEST_F(SettingsDialog, ADeletedBoundApplicationStaysDeletedAfterCancel) {
    IniWriteString(ini.get(), QStringLiteral("bindapp"), QStringLiteral("app0"),
                   QStringLiteral("/x/one"));
    IniWriteString(ini.get(), QStringLiteral("bindapp"), QStringLiteral("app1"),
                   QStringLiteral("/x/two"));
    ASSERT_TRUE(dlg->loadFrominifileToGui());
    auto* apps = child<QListWidget>(*dlg, "lst_bindapp");
    apps->setCurrentRow(0);
    // Deleting is written at once and the remaining entries are renumbered, so after cancel the
    // file holds only app0=/x/two.
    child<QPushButton>(*dlg, "btn_delbindapp")->click();
    dlg->reject();
    EXPECT_EQ(TMemIniFile(ini->fileName()).sectionValues(QStringLiteral("bindapp")),
              QStringList{QStringLiteral("app0=/x/two")});
}

TEST_F(SettingsDialog, BoundApplicationsStartInTheirFolderAndFailuresAreReported) {
    // The application writes its working folder into a pipe the test reads.
    const QString fifo = folder.path(QStringLiteral("started"));
    // Opening the FIFO for reading with O_NONBLOCK returns at once, even before the script opens
    // it to write.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const QString script = folder.path(QStringLiteral("apps/mark.sh"));
    folder.write(QStringLiteral("apps/mark.sh"),
                 QStringLiteral("#!/bin/sh\npwd > '%1'\n").arg(fifo).toUtf8());
    // Owner read and execute only, enough for the shell to run the script.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    IniWriteString(ini.get(), QStringLiteral("bindapp"), QStringLiteral("app0"),
                   folder.path(QStringLiteral("apps/missing")));
    IniWriteString(ini.get(), QStringLiteral("bindapp"), QStringLiteral("app1"), script);
    // The missing app0 gives one msg_runbindappfalse info, yet runBindApp still returns true and
    // goes on to start app1.
    EXPECT_TRUE(dlg->runBindApp());
    EXPECT_EQ(infos, QStringList{GetLangMsg(QStringLiteral("msg_runbindappfalse"))});

    QByteArray got;
    pollfd p{fd, POLLIN, 0};
    // Each poll waits up to 10 seconds. The loop ends at a newline, on a timeout, or when read
    // returns 0 at end of file.
    while (!got.endsWith('\n') && ::poll(&p, 1, 10000) > 0) {
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, int(n));
    }
    ::close(fd);
    // The script's pwd is compared with the canonical path of the apps folder, the folder it is
    // expected to start in.
    EXPECT_EQ(got.trimmed(),
              QFileInfo(folder.path(QStringLiteral("apps"))).canonicalFilePath().toLocal8Bit());
}
