#pragma once
// The own database connection of the management forms of every module type.

class CacheDbService;
namespace platform {
class DbConnection;
struct DbSettings;
}  // namespace platform

// Whether a form can take its database settings from svc (it has a database connection).
bool UsableDataService(CacheDbService* svc);

// Points a form's own connection at settings. An unreachable database is not an error here:
// the form's refresh reports it and tries again.
void ReconnectFormDb(platform::DbConnection& conn, const platform::DbSettings& settings);
