/*
 * Checks that a data service has a live SQL connection, and repoints a form's database connection
 * at new settings.
 */
#include "ui/formacts.h"

#include "data/cashdbservice.h"
#include "platform/db/dbconnection.h"

bool UsableDataService(TCashDbserivce* svc) {
    return svc != nullptr && svc->SqlConnection() != nullptr;
}

void ReconnectFormDb(platform::DbConnection& conn, const platform::DbSettings& settings) {
    conn.disconnect();
    conn.setSettings(settings);
    // Only std::exception from connect() is swallowed; anything else still propagates.
    try {
        conn.connect();
    } catch (const std::exception&) {
    }
}
