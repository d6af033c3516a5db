#pragma once
// The acts a gateway's management form answers, shared by the forms of every module type.

class CacheDbService;
namespace platform {
class DbConnection;
struct DbSettings;
}  // namespace platform

// A form's answer to act (0 accepted, -1 refused). For the data-service act with a usable
// service, svc is set: the form takes its database settings from it.
int ManagementFormAct(int act, void* withdata, int withdatasize, CacheDbService*& svc);

// Points a form's own connection at settings. An unreachable database is not an error here:
// the form's refresh reports it and tries again.
void ReconnectFormDb(platform::DbConnection& conn, const platform::DbSettings& settings);
