/*
 * Checks whether the data service has a main connection, and points a form's own connection at new
 * settings, ignoring a failed connect.
 */
#include "data/formdb.h"

#include "data/cachedbservice.h"
#include "platform/db/dbconnection.h"

bool UsableDataService(CacheDbService* svc) {
    return svc != nullptr && svc->sqlConnection() != nullptr;
}

void ReconnectFormDb(platform::DbConnection& conn, const platform::DbSettings& settings) {
    conn.disconnect();
    conn.setSettings(settings);
    try {
        // Only std::exception is caught; the connection is left disconnected until the form's next
        // refresh tries again.
        conn.connect();
    } catch (const std::exception&) {
    }
}
