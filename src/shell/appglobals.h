#pragma once
// The process-wide objects: created by InitAppGlobals, freed by FreeAppGlobals in a fixed
// order.

#include <cstdint>
#include <memory>

#include <QString>

#include "platform/db/dbconnection.h"
#include "common/inifilefuncv2.h"

class CacheDbService;
class ModuleRegistry;
class ModuleFormData;

extern QString gProgramDir;        // without a trailing separator
extern QString gProgramDirPrefix;  // gProgramDir + "/"
extern std::unique_ptr<TMemIniFile> gLocalIni;
extern QString gInstallGuid;
extern uint8_t gOsVersionCode;
extern QString gOsVersionText;
extern std::unique_ptr<platform::DbConnection> gMainConnection;
extern std::unique_ptr<platform::DbConnection> gMssqlConnection;  // null = none
extern std::unique_ptr<CacheDbService> gCacheDbService;
extern std::unique_ptr<ModuleRegistry> gModuleDist;
extern std::unique_ptr<ModuleFormData> gModFrmObj;

// Language file and program folder; runs before anything else.
void InitProcess(const QString& programDir);

// Throws on a database failure after reporting it ("database error." or
// "mssql database error." followed by the error's text).
// Fills the module-type table and gives the types their defaults from the settings.
void RegisterModuleTypes();
void InitAppGlobals();
void FreeAppGlobals();

// Copies the main connection's settings to conn and connects it; reports and rethrows.
bool ConnectLikeMain(platform::DbConnection& conn);

// The embedded Firebird engine of the program folder: sets its environment when unset.
void UseProgramFirebirdRoot(const QString& programDir);
