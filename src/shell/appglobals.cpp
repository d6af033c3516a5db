#include "shell/appglobals.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include <QDir>
#include <QFileInfo>

#include "data/cachedbservice.h"
#include "gateways/modbus/modbusgatewaymodule.h"
#include "gateways/sql/sqlgatewaymodule.h"
#include "gateways/valve/valvecontrolmodule.h"
#include "link/handshake.h"
#include "shell/metricsendpoint.h"
#include "shell/operatorview.h"
#include "shell/pwdcfg.h"
#include "modules/modulebase.h"
#include "modules/guinotices.h"
#include "modules/moduleregistry.h"
#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "platform/journal.h"

QString gProgramDir;
QString gProgramDirPrefix;
std::unique_ptr<TMemIniFile> gLocalIni;
QString gInstallGuid;
uint8_t gOsVersionCode = 0;
QString gOsVersionText;
std::unique_ptr<platform::DbConnection> gMainConnection;
std::unique_ptr<platform::DbConnection> gMssqlConnection;
std::unique_ptr<CacheDbService> gCacheDbService;
std::unique_ptr<ModuleRegistry> gModuleDist;
std::unique_ptr<ModuleFormData> gModFrmObj;

namespace {
const QString kGlobalCfg = QStringLiteral("GlobalCfg");

QString Read(const QString& section, const QString& key) {
    QString v;
    IniReadString(gLocalIni.get(), section, key, false, QString(), v);
    return v;
}

// Seconds from the section, or the default when the key is missing or not a number.
int Seconds(const QString& section, const char* key, int fallback) {
    bool ok = false;
    const int v = Read(section, QLatin1String(key)).trimmed().toInt(&ok);
    return ok && v >= 0 ? v : fallback;
}

platform::DbSettings SettingsFromSection(const QString& section, const char* user, const char* pwd,
                                         const char* database, const char* server,
                                         const char* prot) {
    platform::DbSettings s;
    IniReadSectionValues(gLocalIni.get(), s.properties, section);
    s.user = Read(section, QLatin1String(user));
    s.password = Read(section, QLatin1String(pwd));
    s.database = Read(section, QLatin1String(database));
    s.host = Read(section, QLatin1String(server)).trimmed();
    s.protocol = Read(section, QLatin1String(prot));
    s.hourGlass = false;
    s.isolation = platform::TxIsolation::ReadCommitted;
    s.connectTimeoutSec = Seconds(section, "connecttimeout", s.connectTimeoutSec);
    s.readTimeoutSec = Seconds(section, "readtimeout", s.readTimeoutSec);
    s.writeTimeoutSec = Seconds(section, "writetimeout", s.writeTimeoutSec);
    s.lockTimeoutSec = Seconds(section, "locktimeout", s.lockTimeoutSec);
    const QString odbcDriver = Read(section, QStringLiteral("odbcdriver")).trimmed();
    if (!odbcDriver.isEmpty()) s.odbcDriver = odbcDriver;
    return s;
}

// A host may carry its port as host/port (Firebird's own form) or host:port; an IPv6
// address is written in brackets ([::1]/3050).
void SplitHostPort(platform::DbSettings& s) {
    QString host = s.host;
    QString port;
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0) return;
        port = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!port.isEmpty() && port.at(0) != QLatin1Char('/') && port.at(0) != QLatin1Char(':'))
            return;
        port = port.mid(1);
    } else if (const qsizetype at = host.lastIndexOf(QLatin1Char('/')); at > 0) {
        port = host.mid(at + 1);
        host.truncate(at);
    } else if (host.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = host.indexOf(QLatin1Char(':'));
        port = host.mid(colon + 1);
        host.truncate(colon);
    }
    bool ok = false;
    const int number = port.toInt(&ok);
    if (!port.isEmpty() && (!ok || number <= 0 || number > 65535)) return;
    s.host = host;
    if (!port.isEmpty()) s.port = number;
}

void ReportAndThrow(const QString& first, const std::exception& e) {
    ShowFailureMsg(first);
    ShowFailureMsg(QString::fromStdString(e.what()));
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
    // The lock folder the Debian package links for the services and an operator's isql-fb
    // (db/fbenv does the same): every process on the file must use the same one. A link
    // whose folder is gone is taken too, so the engine says so instead of locking alone.
    const QFileInfo lock(root + QStringLiteral("/lock"));
    if (qEnvironmentVariableIsEmpty("FIREBIRD_LOCK") && (lock.exists() || lock.isSymLink()))
        qputenv("FIREBIRD_LOCK", QFile::encodeName(lock.filePath()));
}

void InitProcess(const QString& programDir) {
    gProgramDir = programDir;
    gProgramDirPrefix = programDir + QLatin1Char('/');
    LoadLanguageFile(programDir + QStringLiteral("/Language/CH_PRC_GB2312.INI"));
    UseProgramFirebirdRoot(programDir);
}

void RegisterModuleTypes() {
    RegisterOrvaneModuleType();
    RegisterDidavModuleType();
    RegisterGWCtrlModuleType();
    std::array<uint8_t, 8> key{};
    QByteArray bytes;
    const QString text =
        SerCfgSetting(gLocalIni.get(), gProgramDir, QStringLiteral("sershkey")).trimmed();
    if (text.size() == 16 && HexToBytes(text, bytes))
        std::copy(bytes.begin(), bytes.end(), key.begin());
    else
        platform::JournalSink::process().writeLine(
            stderr,
            QStringLiteral("[SerCfg] sershkey: no valid default handshake key "
                           "(16 hexadecimal digits) in the settings"),
            platform::LogPriority::Warning);
    SetDefaultHandshakeKey(key);
}

void InitAppGlobals() {
    // 1. Operating system version.
    GetOSVersionInfo(gOsVersionCode, gOsVersionText);
    // 2. Local settings file.
    gLocalIni = std::make_unique<TMemIniFile>(gProgramDirPrefix + QStringLiteral("ulvcfg.ini"));
    // 3. Installation GUID.
    IniReadString(gLocalIni.get(), kGlobalCfg, QStringLiteral("guid"), false, QString(),
                  gInstallGuid);
    if (gInstallGuid.isEmpty())
        IniReadString(gLocalIni.get(), kGlobalCfg, QStringLiteral("guid"), true, NewGUIDText(),
                      gInstallGuid);
    // 4. GUI slot table.
    InitGUISlotTable();
    // How long one module's stop may take as a whole (seconds).
    int stopSeconds = 5;
    // Optional: not written into the file when absent.
    IniReadInteger(gLocalIni.get(), kGlobalCfg, QStringLiteral("modstoptimeout"), false, 5,
                   stopSeconds);
    ModuleBase::setStopBoundMs(stopSeconds > 0 ? stopSeconds * 1000 : 5000);
    // 5. Main connection.
    gMainConnection = std::make_unique<platform::DbConnection>();
    {
        platform::DbSettings s =
            SettingsFromSection(QStringLiteral("firebird"), "fbusername", "fbpwd", "fdbfilename",
                                "fbserver", "fbdbprot");
        SplitHostPort(s);
        // A relative file on the embedded engine lies in the program folder (db/initsite
        // writes data/qrnsp.fdb), wherever the program was started from.
        if (s.host.isEmpty() && !s.database.isEmpty() && QDir::isRelativePath(s.database) &&
            platform::DriverForProtocol(s.protocol) == QLatin1String("QIBASE"))
            s.database = QDir(gProgramDir).absoluteFilePath(s.database);
        gMainConnection->setSettings(s);
    }
    try {
        gMainConnection->connect();
    } catch (const std::exception& e) {
        gMainConnection.reset();
        ReportAndThrow(QStringLiteral("database error."), e);
    }
    // 6. Optional MSSQL connection.
    bool mssql = false;
    IniReadBool(gLocalIni.get(), kGlobalCfg, QStringLiteral("mssqlsupport"), true, false, mssql);
    if (mssql) {
        platform::DbSettings s =
            SettingsFromSection(QStringLiteral("mssql"), "mssqlusername", "mssqlpwd",
                                "mssqldatabase", "mssqlserver", "mssqlprot");
        SplitHostPort(s);
        if (!s.user.isEmpty() || !s.database.isEmpty() || !s.host.isEmpty() ||
            !s.protocol.isEmpty()) {
            gMssqlConnection = std::make_unique<platform::DbConnection>();
            gMssqlConnection->setSettings(s);
            try {
                gMssqlConnection->connect();
            } catch (const std::exception& e) {
                gMssqlConnection.reset();
                ReportAndThrow(QStringLiteral("mssql database error."), e);
            }
        }
    }
    // 7. Data service.
    gCacheDbService = std::make_unique<CacheDbService>();
    gCacheDbService->setSqlConnection(gMainConnection.get());
    gCacheDbService->setMSSQLConnection(gMssqlConnection.get());
    // 8. Module registry, and the module types it builds.
    RegisterModuleTypes();
    gModuleDist = std::make_unique<ModuleRegistry>();
    gModuleDist->initialize();
    // 9, 10: the scanner and the node-selection dialog belong to the windows.
    // 11. Module-form holder.
    gModFrmObj = std::make_unique<ModuleFormData>();
    gModFrmObj->setCacheDbService(gCacheDbService.get());
    gModuleDist->setCacheDbService(gCacheDbService.get());
    gModuleDist->setModFrmObj(gModFrmObj.get());
    // 12. The optional metrics endpoint ([GlobalCfg] metricsport); the program runs on
    // without it when it cannot listen.
    operatorview::Register();
    StartMetricsEndpoint(gLocalIni.get(), gMainConnection->settings(), [](const QString& text) {
        platform::JournalSink::process().writeLine(stderr, text, platform::LogPriority::Warning);
    });
}

void FreeAppGlobals() {
    StopMetricsEndpoint();
    if (gModuleDist) gModuleDist->freeAllModuleBind();
    gModuleDist.reset();
    gCacheDbService.reset();
    gMainConnection.reset();
    gMssqlConnection.reset();
    gModFrmObj.reset();
    FreeGUISlotTable();
    gLocalIni.reset();
}

bool ConnectLikeMain(platform::DbConnection& conn) {
    if (!gMainConnection) throw std::runtime_error("No main connection.");
    conn.setSettings(gMainConnection->settings());
    try {
        conn.connect();
    } catch (const std::exception& e) {
        ReportAndThrow(QStringLiteral("init one database conntion error."), e);
    }
    return true;
}
