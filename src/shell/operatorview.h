#pragma once
// The operator's read-only view in a browser, on the metrics endpoint: the page "/" (with
// /view.js and /view.css) and the JSON it refreshes itself from (/api/status, /api/modules,
// /api/alarms, /api/devices). Modules, their states and figures come from memory (module metrics,
// the GUI slot table); the tree, alarm records and device registries from the main database, read
// by a thread of the view's own with a handle of its own. A request waits for that thread a bounded
// time and otherwise answers with what was read last, saying the database is slow.

#include <chrono>
#include <string>

#include <QDate>

#include "platform/db/dbconnection.h"
#include "shell/httproutes.h"
#include "shell/maindbworker.h"
#include "shell/metricsendpoint.h"

namespace operatorview {

// Rows read at most per query, so a full table costs a bounded answer.
inline constexpr int kAlarmLimit = 500;
inline constexpr int kDeviceLimit = 5000;
inline constexpr int kTreeLimit = 2000;

// The main database's part of the view, read on the calling thread through conn (which
// must belong to it) for the day today, as JSON text. Throws platform::DbError.
std::string ReadMainDb(platform::DbConnection& conn, const QDate& today);

// Reads the main database's part on a thread of its own that opens, uses and closes its
// handle there, attaching anew for each read (an embedded file moved away then fails).
class MainDbReader {
  public:
    explicit MainDbReader(const platform::DbSettings& settings);

    struct Result {
        std::string state;   // "up", "down" (the read failed) or "slow" (no answer in time)
        std::string error;   // why not up, in Chinese
        std::string data;    // the last good read (JSON text), empty when none yet
        std::string readAt;  // when it was read, local time; empty when none yet
    };
    // A read at most fresh old, else a new one waited for at most wait.
    Result read(std::chrono::milliseconds wait,
                std::chrono::milliseconds fresh = std::chrono::milliseconds(2000));

  private:
    struct Answer {
        bool up = false;     // the read succeeded
        std::string error;   // why it failed
        std::string data;    // the last good read
        std::string readAt;  // its local time
    };
    using Worker = MainDbWorker<Answer>;
    // One read a request, attaching anew each time.
    static Worker::Work reads();

    // Its stop is bounded: a thread still inside the database is left to end by itself.
    Worker worker_;
};

// Adds "/" and the /api/ routes; handlers share one reader of context.mainDb.
void AddRoutes(http::Routes& routes, const metrics::EndpointContext& context);

// Adds the view to every metrics endpoint started from now on; once per process.
void Register();

}  // namespace operatorview
