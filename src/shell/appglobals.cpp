#include "shell/appglobals.h"

#include <stdexcept>

#include <QDir>
#include <QFileInfo>

#include "data/cashdbservice.h"
#include "modules/basemoduleobjc.h"
#include "modules/global_msgdef.h"
#include "modules/moduledistc.h"
#include "common/commonfunc.h"
#include "common/langfunc.h"

QString GProgramDir;
QString GProgramDirPrefix;
std::unique_ptr<TMemIniFile> GLocalIni;
QString GInstallGuid;
uint8_t GOSVersionCode = 0;
QString GOSVersionText;
std::unique_ptr<platform::DbConnection> GMainConnection;
std::unique_ptr<platform::DbConnection> GMSSQLConnection;
std::unique_ptr<TCashDbserivce> GCashDbserivce;
std::unique_ptr<TModuleDist> GModuleDist;
std::unique_ptr<TModFrmObj> GModFrmObj;

namespace {
const QString kGlobalCfg = QStringLiteral("GlobalCfg");

QString read(const QString& section, const QString& key) {
    QString v;
    IniReadString(GLocalIni.get(), section, key, false, QString(), v);
    return v;
}

platform::DbSettings settingsFromSection(const QString& section, const char* user, const char* pwd,
                                         const char* database, const char* server,
                                         const char* prot) {
    platform::DbSettings s;
    IniReadSectionValues(GLocalIni.get(), s.properties, section);
    s.user = read(section, QLatin1String(user));
    s.password = read(section, QLatin1String(pwd));
    s.database = read(section, QLatin1String(database));
    s.host = read(section, QLatin1String(server));
    s.protocol = read(section, QLatin1String(prot));
    s.hourGlass = false;
    s.isolation = platform::TxIsolation::ReadCommitted;
    return s;
}

// A host may carry its port as host/port (Firebird's own form) or host:port.
void splitHostPort(platform::DbSettings& s) {
    for (QChar sep : {QLatin1Char('/'), QLatin1Char(':')}) {
        const qsizetype at = s.host.lastIndexOf(sep);
        if (at > 0) {
            bool ok = false;
            const int port = s.host.mid(at + 1).toInt(&ok);
            if (ok) {
                s.port = port;
                s.host.truncate(at);
                return;
            }
        }
    }
}

void reportAndThrow(const QString& first, const std::exception& e) {
    ShowInfoMsg(first);
    ShowInfoMsg(QString::fromStdString(e.what()));
    throw;
}
}  // namespace

void UseProgramFirebirdRoot(const QString& programDir) {
    const QString root = programDir + QStringLiteral("/db/firebird");
    if (!qEnvironmentVariableIsEmpty("FIREBIRD") ||
        !QFileInfo::exists(root + QStringLiteral("/firebird.conf")))
        return;
    // The engine finds its character sets (and, on some builds, its plugins) below the
    // root; link them from the system's installation as db/fbenv does.
    if (!QFileInfo::exists(root + QStringLiteral("/intl"))) {
        const QStringList systemRoots =
            QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*")}, QDir::Dirs);
        for (const QString& arch : systemRoots + QStringList{QString()}) {
            const QString sys = QStringLiteral("/usr/lib/%1/firebird/3.0").arg(arch);
            if (!QFileInfo::exists(sys + QStringLiteral("/plugins/libEngine12.so"))) continue;
            for (const char* part : {"intl", "plugins", "firebird.msg"}) {
                const QString target = sys + QLatin1Char('/') + QLatin1String(part);
                const QString link = root + QLatin1Char('/') + QLatin1String(part);
                if (QFileInfo::exists(target) && !QFileInfo(link).isSymLink() &&
                    !QFileInfo::exists(link))
                    QFile::link(target, link);
            }
            break;
        }
    }
    qputenv("FIREBIRD", QFile::encodeName(root));
}

void InitProcess(const QString& programDir) {
    GProgramDir = programDir;
    GProgramDirPrefix = programDir + QLatin1Char('/');
    LoadLanguageFile(programDir + QStringLiteral("/Language/CH_PRC_GB2312.INI"));
    UseProgramFirebirdRoot(programDir);
}

void InitAppGlobals() {
    // 1. Operating system version.
    GetOSVersionInfo(GOSVersionCode, GOSVersionText);
    // 2. Local settings file.
    GLocalIni = std::make_unique<TMemIniFile>(GProgramDirPrefix + QStringLiteral("ulvcfg.ini"));
    // 3. Installation GUID.
    IniReadString(GLocalIni.get(), kGlobalCfg, QStringLiteral("guid"), false, QString(),
                  GInstallGuid);
    if (GInstallGuid.isEmpty())
        IniReadString(GLocalIni.get(), kGlobalCfg, QStringLiteral("guid"), true, NewGUIDText(),
                      GInstallGuid);
    // 4. GUI slot table.
    InitGUISlotTable();
    // 5. Main connection.
    GMainConnection = std::make_unique<platform::DbConnection>();
    {
        platform::DbSettings s =
            settingsFromSection(QStringLiteral("firebird"), "fbusername", "fbpwd", "fdbfilename",
                                "fbserver", "fbdbprot");
        splitHostPort(s);
        GMainConnection->setSettings(s);
    }
    try {
        GMainConnection->connect();
    } catch (const std::exception& e) {
        GMainConnection.reset();
        reportAndThrow(QStringLiteral("database error."), e);
    }
    // 6. Optional MSSQL connection.
    bool mssql = false;
    IniReadBool(GLocalIni.get(), kGlobalCfg, QStringLiteral("mssqlsupport"), true, false, mssql);
    if (mssql) {
        platform::DbSettings s =
            settingsFromSection(QStringLiteral("mssql"), "mssqlusername", "mssqlpwd",
                                "mssqldatabase", "mssqlserver", "mssqlprot");
        if (!s.user.isEmpty() || !s.database.isEmpty() || !s.host.isEmpty() ||
            !s.protocol.isEmpty()) {
            GMSSQLConnection = std::make_unique<platform::DbConnection>();
            GMSSQLConnection->setSettings(s);
            try {
                GMSSQLConnection->connect();
            } catch (const std::exception& e) {
                GMSSQLConnection.reset();
                reportAndThrow(QStringLiteral("mssql database error."), e);
            }
        }
    }
    // 7. Data service.
    GCashDbserivce = std::make_unique<TCashDbserivce>();
    GCashDbserivce->setSqlConnection(GMainConnection.get());
    GCashDbserivce->setMSSQLConnection(GMSSQLConnection.get());
    // 8. Module registry.
    GModuleDist = std::make_unique<TModuleDist>();
    GModuleDist->initself();
    // 9, 10: the scanner and the node-selection dialog belong to the windows.
    // 11. Module-form holder.
    GModFrmObj = std::make_unique<TModFrmObj>();
    GModFrmObj->setCashDbserivce(GCashDbserivce.get());
    GModuleDist->setCashDbserivce(GCashDbserivce.get());
    GModuleDist->setModFrmObj(GModFrmObj.get());
}

void FreeAppGlobals() {
    if (GModuleDist) GModuleDist->FreeAllModuleBind();
    GModuleDist.reset();
    GCashDbserivce.reset();
    GMainConnection.reset();
    GMSSQLConnection.reset();
    GModFrmObj.reset();
    FreeGUISlotTable();
    GLocalIni.reset();
}

bool ConnectLikeMain(platform::DbConnection& conn) {
    if (!GMainConnection) throw std::runtime_error("No main connection.");
    conn.setSettings(GMainConnection->settings());
    try {
        conn.connect();
    } catch (const std::exception& e) {
        reportAndThrow(QStringLiteral("init one database conntion error."), e);
    }
    return true;
}
