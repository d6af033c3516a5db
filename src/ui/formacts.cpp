#include "ui/formacts.h"

#include "data/cachedbservice.h"
#include "modules/basemoduleobjc.h"
#include "platform/db/dbconnection.h"

namespace {
constexpr int kActFrmInfo = 310;
constexpr int kActFrmInfoSize = 355;
}  // namespace

int ManagementFormAct(int act, void* withdata, int withdatasize, CacheDbService*& svc) {
    svc = nullptr;
    switch (act) {
        case modact::DataService: {
            if (!withdata || withdatasize != actsize::Pointer) return -1;
            auto* given = static_cast<CacheDbService*>(withdata);
            if (!given->SqlConnection()) return -1;
            svc = given;
            return 0;
        }
        case kActFrmInfo:
            return withdatasize == kActFrmInfoSize ? 0 : -1;
        default:
            return 0;
    }
}

void ReconnectFormDb(platform::DbConnection& conn, const platform::DbSettings& settings) {
    conn.disconnect();
    conn.setSettings(settings);
    try {
        conn.connect();
    } catch (const std::exception&) {
    }
}
