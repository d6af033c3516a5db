// The program's Debian package as dpkg installs, upgrades and removes it, in a root of the
// test's own: dpkg --root with the maintainer scripts run outside a chroot (they find the
// root in DPKG_ROOT). The package is this build's, made by cpack into the test's folder.
// And db/initsite, which gives the program folder its main database on the first install.

#include <unistd.h>

#include <csignal>
#include <ostream>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "support/spawn.h"
#include "support/tempdir.h"

namespace {

const QString kProgramDir = QStringLiteral("/opt/qrnsp");

// The test's Firebird processes (postinst's initdb, isql-fb, the program) share a lock
// folder of their own, so that they need no access to the machine's /tmp/firebird.
void useOwnLockFolder(const TestDir& dir) {
    QDir().mkpath(dir.path(QStringLiteral("fblock")));
    qputenv("FIREBIRD_LOCK", dir.path(QStringLiteral("fblock")).toLocal8Bit());
}

QString text(const testproc::Result& r) {
    return QString::fromUtf8(r.output);
}

// isql-fb on a main database with the engine root of the program folder `dir`.
testproc::Result isql(const QString& dir, const QString& file, const QString& sql) {
    testproc::Options o;
    o.env << QStringLiteral("FIREBIRD=") + dir + QStringLiteral("/db/firebird");
    o.input = sql.toUtf8();
    return testproc::run(
        QStringLiteral("isql-fb"),
        {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-ch"), QStringLiteral("UTF8"),
         QStringLiteral("-user"), QStringLiteral("SYSDBA"), file},
        o);
}

struct HeadlessRun {
    bool stopped = false;  // ended by itself after SIGTERM
    int exitCode = -1;
    QString out, err;
};

// Starts `dir`/qrnsp --headless from another working folder (as the user uid:gid when given,
// through setpriv), and stops it with SIGTERM once it has listed its modules.
HeadlessRun runHeadless(const QString& dir, const QString& cwd, const QString& as = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FIREBIRD"));  // the program's own engine root
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(cwd);
    if (as.isEmpty()) {
        p.start(dir + QStringLiteral("/qrnsp"), {QStringLiteral("--headless")});
    } else {
        // setpriv execs the program: the signal below reaches it.
        p.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=") + as.section(QLatin1Char(':'), 0, 0),
                 QStringLiteral("--regid=") + as.section(QLatin1Char(':'), 1, 1),
                 QStringLiteral("--clear-groups"), QStringLiteral("--"),
                 dir + QStringLiteral("/qrnsp"), QStringLiteral("--headless")});
    }
    HeadlessRun r;
    if (!p.waitForStarted()) return r;
    QElapsedTimer t;
    t.start();
    while (!r.out.contains(QStringLiteral("已加载模块")) && p.state() == QProcess::Running &&
           t.elapsed() < 60000) {
        p.waitForReadyRead(1000);
        r.out += QString::fromUtf8(p.readAllStandardOutput());
    }
    ::kill(pid_t(p.processId()), SIGTERM);
    r.stopped = p.waitForFinished(60000);
    if (!r.stopped) p.kill();
    r.out += QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    r.exitCode = p.exitCode();
    return r;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class DebianPackage : public ::testing::Test {
  protected:
    TestDir work;
    QString deb, debNext;

    QString root() const { return work.path(QStringLiteral("root")); }
    QString dir() const { return root() + kProgramDir; }
    QString inDir(const QString& name) const { return dir() + QLatin1Char('/') + name; }

    void SetUp() override {
        for (const char* tool : {"dpkg", "dpkg-deb", "dpkg-query", "isql-fb"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " not found: the package cannot be installed here";
        if (!QFileInfo(QStringLiteral(QRN_CPACK)).isExecutable())
            GTEST_SKIP() << "cpack not found: no package can be made here";
        useOwnLockFolder(work);
        // This build's package, packed as it is (the test's dependencies built it), and
        // the same as a later version to upgrade to.
        deb = pack(QStringLiteral(QRN_VERSION));
        ASSERT_FALSE(deb.isEmpty());
        debNext = pack(QStringLiteral(QRN_VERSION ".1"));
        ASSERT_FALSE(debNext.isEmpty());
        // An empty dpkg database in the root.
        for (const char* sub : {"info", "updates", "triggers"})
            ASSERT_TRUE(
                QDir().mkpath(root() + QStringLiteral("/var/lib/dpkg/") + QLatin1String(sub)));
        work.write(QStringLiteral("root/var/lib/dpkg/status"), QByteArray());
        work.write(QStringLiteral("root/var/lib/dpkg/available"), QByteArray());
        // Account files of the root's own, where postinst adds the services' user.
        work.write(QStringLiteral("root/etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n");
        work.write(QStringLiteral("root/etc/group"), "root:x:0:\n");
    }

    // The services' user in the root's account files as uid:gid; empty when none.
    QString serviceUser() const {
        for (const QByteArray& line : fileBytes(root() + QStringLiteral("/etc/passwd")).split('\n'))
            if (line.startsWith("qrnsp:"))
                return QString::fromLatin1(line.split(':').value(2) + ':' +
                                           line.split(':').value(3));
        return {};
    }
    // uid:gid of a file in the program folder.
    QString ownerOf(const QString& name) const {
        const QFileInfo f(inDir(name));
        return QStringLiteral("%1:%2").arg(f.ownerId()).arg(f.groupId());
    }
    // The files the services write belong to their user.
    void expectOwnedByTheServiceUser() const {
        const QString user = serviceUser();
        ASSERT_FALSE(user.isEmpty());
        for (const char* name : {"data", "data/qrnsp.fdb", "ulvcfg.ini"})
            EXPECT_EQ(ownerOf(QLatin1String(name)), user) << name;
    }

    // The package with `version` as its version; empty when cpack failed.
    QString pack(const QString& version) const {
        const QString out = work.path(QStringLiteral("deb-") + version);
        const testproc::Result packed = testproc::run(
            QStringLiteral(QRN_CPACK),
            {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out,
             QStringLiteral("-D"), QStringLiteral("CPACK_PACKAGE_VERSION=") + version,
             QStringLiteral("--config"), QStringLiteral(QRN_BINARY_DIR "/CPackConfig.cmake")},
            {}, 600000);
        const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
        EXPECT_TRUE(packed.finished && packed.exitCode == 0 && debs.size() == 1)
            << text(packed).toStdString();
        return debs.size() == 1 ? out + QLatin1Char('/') + debs.first() : QString();
    }

    // dpkg on the root: the runtime packages are the host's, not the root's.
    testproc::Result dpkg(const QStringList& args) const {
        return testproc::run(
            QStringLiteral("dpkg"),
            QStringList{QStringLiteral("--root=") + root(),
                        QStringLiteral("--log=") + work.path(QStringLiteral("dpkg.log")),
                        QStringLiteral("--force-script-chrootless"),
                        QStringLiteral("--force-depends"), QStringLiteral("--force-not-root")} +
                args,
            {}, 300000);
    }
    QString status() const {
        const testproc::Result r =
            testproc::run(QStringLiteral("dpkg-query"),
                          {QStringLiteral("--admindir=") + root() + QStringLiteral("/var/lib/dpkg"),
                           QStringLiteral("-W"), QStringLiteral("-f=${Status} ${Version}"),
                           QStringLiteral("qrnsp")});
        return text(r);
    }
    testproc::Result markers() const {
        return isql(dir(), inDir(QStringLiteral("data/qrnsp.fdb")),
                    QStringLiteral("SELECT NODENAME FROM UNITTREE WHERE MAINID = 990001;\n"));
    }
    void expectRunsHeadless() const {
        const HeadlessRun r = runHeadless(dir(), work.root());
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("已加载模块 0 个\n"))) << r.out.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Sanitizer"))) << r.err.toStdString();
    }
};

TEST_F(DebianPackage, InstallsRunsUpgradesKeepingDataAndRemovesOnlyOnPurge) {
    // The package's files: the program folder, and the units filled in for it.
    const testproc::Result listing =
        testproc::run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    for (const char* file :
         {"./opt/qrnsp/qrnsp", "./opt/qrnsp/dravik", "./opt/qrnsp/Language/CH_PRC_GB2312.INI",
          "./opt/qrnsp/ulvdefaults.ini", "./opt/qrnsp/db/initdb", "./opt/qrnsp/db/initsite",
          "./opt/qrnsp/db/firebird/firebird.conf", "./opt/qrnsp/systemd/QRNGUARD.service",
          "./lib/systemd/system/qrnsp.service", "./lib/systemd/system/QRNGUARD.service"})
        EXPECT_TRUE(text(listing).contains(QLatin1String(file))) << file;
    if (QFileInfo::exists(QStringLiteral(QRN_BINARY_DIR "/src/console/parlino"))) {
        EXPECT_TRUE(text(listing).contains(QStringLiteral("./opt/qrnsp/parlin/parlino")));
    }
    const testproc::Result fields =
        testproc::run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb});
    for (const char* dep : {"libqt6sql6-ibase", "firebird3.0-server-core", "firebird3.0-utils",
                            "libmodbus5", "libtelnet2"})
        EXPECT_TRUE(text(fields).contains(QLatin1String(dep))) << text(fields).toStdString();
    EXPECT_FALSE(text(fields).contains(QStringLiteral("googletest")));

    // First install: a main database and settings naming it; units present, not enabled.
    const testproc::Result installed = dpkg({QStringLiteral("-i"), deb});
    ASSERT_TRUE(installed.finished && installed.exitCode == 0) << text(installed).toStdString();
    EXPECT_EQ(status(), QStringLiteral("install ok installed " QRN_VERSION));
    ASSERT_TRUE(QFileInfo::exists(inDir(QStringLiteral("data/qrnsp.fdb"))));
    EXPECT_TRUE(fileBytes(inDir(QStringLiteral("ulvcfg.ini")))
                    .contains("[firebird]\nfdbfilename=data/qrnsp.fdb\n"));
    const QByteArray unit = fileBytes(root() + QStringLiteral("/lib/systemd/system/qrnsp.service"));
    EXPECT_TRUE(unit.contains("ExecStart=\"/opt/qrnsp/qrnsp\" --headless\n")) << unit.data();
    EXPECT_TRUE(unit.contains("WorkingDirectory=/opt/qrnsp\n"));
    EXPECT_TRUE(fileBytes(root() + QStringLiteral("/lib/systemd/system/QRNGUARD.service"))
                    .contains("ExecStart=\"/opt/qrnsp/dravik\" qrnsp\n"));
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/etc/systemd")));

    // The services' user owns the database and the settings; the engine's lock folder is
    // the shared one, made at boot.
    EXPECT_TRUE(unit.contains("\nUser=qrnsp\n")) << unit.data();
    EXPECT_EQ(QFileInfo(inDir(QStringLiteral("db/firebird/lock"))).symLinkTarget(),
              QStringLiteral("/run/qrnsp/firebird"));
    EXPECT_TRUE(fileBytes(root() + QStringLiteral("/usr/lib/tmpfiles.d/qrnsp.conf"))
                    .contains("d /run/qrnsp/firebird 0770 qrnsp qrnsp -"));
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) expectOwnedByTheServiceUser();

    // The installed program runs on the installed engine and database, started from
    // outside its folder, as the services' user where the test may switch to it, and
    // stops on SIGTERM.
    if (asRoot) {
        // The user reaches the program folder and the test's lock folder.
        for (const QString& path : {work.root(), root(), root() + QStringLiteral("/opt"),
                                    work.path(QStringLiteral("fblock"))})
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther);
        // Lock files root's processes left there stay usable (as under /run/qrnsp).
        testproc::run(QStringLiteral("chown"),
                      {QStringLiteral("-R"), serviceUser(), work.path(QStringLiteral("fblock"))});
        const HeadlessRun r = runHeadless(dir(), work.root(), serviceUser());
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("已加载模块 0 个\n"))) << r.out.toStdString();
    } else {
        expectRunsHeadless();
    }

    // The operator's data and settings: a tree node, a settings key, an edited default.
    const testproc::Result marked =
        isql(dir(), inDir(QStringLiteral("data/qrnsp.fdb")),
             QStringLiteral("INSERT INTO UNITTREE (MAINID, NODENAME, NODEBIGCAT) VALUES (990001, "
                            "'operator-node', 'x');\nCOMMIT;\n"));
    ASSERT_TRUE(marked.finished && marked.exitCode == 0) << text(marked).toStdString();
    QByteArray settings = fileBytes(inDir(QStringLiteral("ulvcfg.ini")));
    ASSERT_TRUE(settings.contains("guid=")) << settings.data();  // the first run wrote it
    settings.append("[mssql]\nmssqlpwd=operator-set\n");
    work.write(QStringLiteral("root/opt/qrnsp/ulvcfg.ini"), settings);
    const QByteArray defaults =
        fileBytes(inDir(QStringLiteral("ulvdefaults.ini"))) + "; edited by the operator\n";
    work.write(QStringLiteral("root/opt/qrnsp/ulvdefaults.ini"), defaults);

    // As a version whose services ran as root left it: no user, files owned by root.
    if (asRoot) {
        for (const char* name : {"data", "data/qrnsp.fdb", "ulvcfg.ini"})
            ASSERT_EQ(::chown(inDir(QLatin1String(name)).toLocal8Bit().constData(), 0, 0), 0);
        const testproc::Result gone =
            testproc::run(QStringLiteral("userdel"),
                          {QStringLiteral("--prefix"), root(), QStringLiteral("qrnsp")});
        ASSERT_TRUE(gone.finished && gone.exitCode == 0) << text(gone).toStdString();
        testproc::run(QStringLiteral("groupdel"),
                      {QStringLiteral("--prefix"), root(), QStringLiteral("qrnsp")});
        ASSERT_TRUE(serviceUser().isEmpty());
    }

    // Upgrade: old prerm upgrade, unpack, new postinst configure OLD.
    const testproc::Result upgraded = dpkg({QStringLiteral("-i"), debNext});
    ASSERT_TRUE(upgraded.finished && upgraded.exitCode == 0) << text(upgraded).toStdString();
    EXPECT_TRUE(text(upgraded).contains(
        QStringLiteral("Unpacking qrnsp (" QRN_VERSION ".1) over (" QRN_VERSION ")")))
        << text(upgraded).toStdString();
    EXPECT_EQ(status(), QStringLiteral("install ok installed " QRN_VERSION ".1"));
    EXPECT_EQ(fileBytes(inDir(QStringLiteral("ulvcfg.ini"))).toStdString(), settings.toStdString());
    EXPECT_EQ(fileBytes(inDir(QStringLiteral("ulvdefaults.ini"))).toStdString(),
              defaults.toStdString());
    const testproc::Result kept = markers();
    EXPECT_TRUE(text(kept).contains(QStringLiteral("operator-node"))) << text(kept).toStdString();
    if (asRoot) expectOwnedByTheServiceUser();
    expectRunsHeadless();
    EXPECT_EQ(fileBytes(inDir(QStringLiteral("ulvcfg.ini"))).toStdString(), settings.toStdString());

    // Remove: the program goes, the database and the settings stay.
    const testproc::Result removed = dpkg({QStringLiteral("--remove"), QStringLiteral("qrnsp")});
    ASSERT_TRUE(removed.finished && removed.exitCode == 0) << text(removed).toStdString();
    EXPECT_FALSE(QFileInfo::exists(inDir(QStringLiteral("qrnsp"))));
    EXPECT_FALSE(QFileInfo::exists(inDir(QStringLiteral("db"))));
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/lib/systemd/system/qrnsp.service")));
    EXPECT_TRUE(QFileInfo::exists(inDir(QStringLiteral("data/qrnsp.fdb"))));
    EXPECT_EQ(fileBytes(inDir(QStringLiteral("ulvcfg.ini"))).toStdString(), settings.toStdString());

    // Installed again, it finds them.
    const testproc::Result again = dpkg({QStringLiteral("-i"), debNext});
    ASSERT_TRUE(again.finished && again.exitCode == 0) << text(again).toStdString();
    EXPECT_TRUE(text(markers()).contains(QStringLiteral("operator-node")));
    EXPECT_EQ(fileBytes(inDir(QStringLiteral("ulvcfg.ini"))).toStdString(), settings.toStdString());

    // Purge: nothing of it is left.
    const testproc::Result purged = dpkg({QStringLiteral("--purge"), QStringLiteral("qrnsp")});
    ASSERT_TRUE(purged.finished && purged.exitCode == 0) << text(purged).toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir()));
    EXPECT_TRUE(serviceUser().isEmpty());
    EXPECT_FALSE(fileBytes(root() + QStringLiteral("/etc/group")).contains("qrnsp:"));
}

// The service units as the package fills them in, checked by systemd itself where it is
// installed: they load, and their sandbox stays as tight as it is.
TEST(ServiceUnits, PassSystemdAnalyzeVerifyAndKeepTheirSandbox) {
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
        GTEST_SKIP() << "systemd-analyze not found";
    TestDir work;
    // A program folder with the programs the units start (verify checks they exist).
    for (const char* program : {"qrnsp", "dravik"}) {
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), work.path(QLatin1String(program))));
    }
    for (const char* unit : {"qrnsp.service", "QRNGUARD.service"}) {
        QByteArray content =
            fileBytes(QStringLiteral(QRN_SOURCE_DIR "/systemd/") + QLatin1String(unit));
        content.replace("@PROGRAM_DIR@", work.root().toUtf8()).replace("@GUARD_PROGRAM@", "dravik");
        work.write(QLatin1String(unit), content);
        const QString path = work.path(QLatin1String(unit));
        const testproc::Result verify =
            testproc::run(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), path});
        EXPECT_TRUE(verify.finished && verify.exitCode == 0) << unit << "\n"
                                                             << text(verify).toStdString();
        EXPECT_TRUE(text(verify).trimmed().isEmpty()) << unit << "\n" << text(verify).toStdString();
        // The exposure systemd computes, e.g. "1.5 OK": 9.6 without the sandbox.
        const testproc::Result security =
            testproc::run(QStringLiteral("systemd-analyze"),
                          {QStringLiteral("security"), QStringLiteral("--offline=yes"), path});
        const QString out = text(security);
        const qsizetype at = out.indexOf(QStringLiteral("Overall exposure level for "));
        ASSERT_GE(at, 0) << out.toStdString();
        const QString level = out.mid(out.indexOf(QLatin1Char(':'), at) + 1)
                                  .trimmed()
                                  .section(QLatin1Char(' '), 0, 0);
        bool ok = false;
        EXPECT_LE(level.toDouble(&ok), 2.0) << unit << " " << out.toStdString();
        EXPECT_TRUE(ok) << out.toStdString();
    }
}

// db/initsite of a program folder, as postinst and make-site run it.
struct SiteCase {
    const char* name;
    const char* settings;  // ulvcfg.ini before, or null for none
    bool dbBefore;         // data/qrnsp.fdb exists before
    bool dbAfter;          // data/qrnsp.fdb exists after
};
void PrintTo(const SiteCase& c, std::ostream* os) {
    *os << c.name;
}

class InitSite : public ::testing::TestWithParam<SiteCase> {};

INSTANTIATE_TEST_SUITE_P(
    Folders, InitSite,
    ::testing::Values(
        SiteCase{"Empty", nullptr, false, true},
        // A run of the program without a database wrote only its guid.
        SiteCase{"SettingsWithoutDatabase", "[GlobalCfg]\nguid={X}\n", false, true},
        SiteCase{"DatabaseWithoutSettings", nullptr, true, true},
        SiteCase{"SettingsNamingIt", "[Firebird]\nFdbFileName = data/qrnsp.fdb\n", false, true},
        // The operator's own database elsewhere: nothing is made.
        SiteCase{"SettingsNamingAnother", "[firebird]\nfdbfilename=/srv/main.fdb\n", false, false}),
    [](const auto& each) { return std::string(each.param.name); });

TEST_P(InitSite, MakesOnlyWhatIsMissingAndNeverChangesWhatExists) {
    if (QStandardPaths::findExecutable(QStringLiteral("isql-fb")).isEmpty())
        GTEST_SKIP() << "isql-fb not found";
    const SiteCase& c = GetParam();
    TestDir site;
    useOwnLockFolder(site);
    QDir().mkpath(site.path(QStringLiteral("db")));
    // The folder's db/ as installed: the scripts, the statements and the engine's settings.
    QDirIterator it(QStringLiteral(QRN_SOURCE_DIR "/db"), QDir::Files);
    while (it.hasNext()) {
        it.next();
        ASSERT_TRUE(QFile::copy(it.filePath(), site.path(QStringLiteral("db/") + it.fileName())));
    }
    QDir().mkpath(site.path(QStringLiteral("db/firebird")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QRN_SOURCE_DIR "/db/firebird/firebird.conf"),
                            site.path(QStringLiteral("db/firebird/firebird.conf"))));
    const QString db = site.path(QStringLiteral("data/qrnsp.fdb"));
    if (c.settings) site.write(QStringLiteral("ulvcfg.ini"), c.settings);
    if (c.dbBefore) site.write(QStringLiteral("data/qrnsp.fdb"), "the operator's database");

    const testproc::Result r =
        testproc::run(site.path(QStringLiteral("db/initsite")), {}, {}, 120000);
    ASSERT_TRUE(r.finished && r.exitCode == 0) << text(r).toStdString();
    EXPECT_EQ(QFileInfo::exists(db), c.dbAfter);
    if (c.dbBefore) {
        EXPECT_EQ(site.read(QStringLiteral("data/qrnsp.fdb")).toStdString(),
                  "the operator's database");
    } else if (c.dbAfter) {
        // A main database with its module type catalogue.
        const testproc::Result q =
            isql(site.root(), db,
                 QStringLiteral("SELECT 'catalogue-ok' FROM RDB$DATABASE "
                                "WHERE EXISTS (SELECT 1 FROM MODULE_LIST);\n"));
        EXPECT_TRUE(text(q).contains(QStringLiteral("catalogue-ok"))) << text(q).toStdString();
    }
    if (c.settings) {
        EXPECT_EQ(site.read(QStringLiteral("ulvcfg.ini")).toStdString(), c.settings);
    } else {
        EXPECT_EQ(site.read(QStringLiteral("ulvcfg.ini")).toStdString(),
                  "[firebird]\nfdbfilename=data/qrnsp.fdb\nfbdbprot=firebird\nfbusername=SYSDBA\n"
                  "fbpwd=\nfbserver=\n\n");
    }

    // A second run finds everything in place and changes nothing.
    const QByteArray settings = site.read(QStringLiteral("ulvcfg.ini"));
    const testproc::Result again =
        testproc::run(site.path(QStringLiteral("db/initsite")), {}, {}, 120000);
    ASSERT_TRUE(again.finished && again.exitCode == 0) << text(again).toStdString();
    EXPECT_EQ(site.read(QStringLiteral("ulvcfg.ini")).toStdString(), settings.toStdString());
    EXPECT_FALSE(text(again).contains(QStringLiteral("initdb: created")));
}

}  // namespace
