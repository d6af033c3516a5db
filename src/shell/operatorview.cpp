/*
 * The operator view: HTTP routes added to the metrics endpoint that serve an embedded page, script
 * and style, plus JSON answers that join live module samples with a snapshot of the main database.
 * ReadMainDb runs on the MainDbReader's worker thread and packs the unit tree, module rows,
 * today's alarms and the device tables into one compact JSON string. read() asks that worker with
 * a time bound and labels the answer up, down or slow. The JSON routes parse the string again and
 * match its rows to SampleModules by MAINID. Register adds AddRoutes once, so endpoints started
 * after that call carry these routes.
 */
#include "shell/operatorview.h"

#include <map>
#include <memory>
#include <utility>

#include <QDateTime>

#include <nlohmann/json.hpp>

#include "modules/guinotices.h"
#include "platform/db/dbquery.h"
#include "shell/webfiles.h"

#ifndef QRN_VERSION
// Used for the /api/status title and version field; a build definition of QRN_VERSION takes
// precedence.
#define QRN_VERSION "2.13"
#endif

namespace operatorview {

using Json = nlohmann::ordered_json;

namespace {

// How long each JSON request waits for the reader thread; it is also the millisecond figure in the
// "slow" error text.
constexpr auto kReadWait = std::chrono::milliseconds(2500);

// QString::toStdString yields UTF-8, which is what the JSON strings carry.
std::string U8(const QString& s) {
    return s.toStdString();
}

// Date-times as local "yyyy-MM-dd HH:mm:ss"; empty for NULL.
std::string TimeText(const QVariant& v) {
    // A NULL column gives an invalid QDateTime, hence the empty string.
    const QDateTime t = v.toDateTime();
    return t.isValid() ? U8(t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) : std::string();
}

// A NULL column converts to an empty string; surrounding blanks are trimmed.
std::string Text(const platform::DbQuery& q, int row, const char* column) {
    return U8(q.value(row, QLatin1String(column)).toString().trimmed());
}

// NULL or non-numeric values convert to 0.
int64_t Number(const platform::DbQuery& q, int row, const char* column) {
    return q.value(row, QLatin1String(column)).toLongLong();
}

// Runs a select bounded to limit rows (FIRST in the text and in the fetch).
void Select(platform::DbQuery& q, const QString& sql, int limit) {
    // The statement's %1 receives the limit, and exec is given the same limit.
    q.setSql(sql.arg(limit));
    q.exec(limit);
}

// The alarm grid's "报警点标注": the ZUVMemo line of the module's parameters when there is one.
std::string AlarmPoint(const QString& moduleParams) {
    // Example: "A=1\rZUVMemo=North gate\r" gives "North gate". Without the key, or without a '\r'
    // after it (a last line with no line end), the whole parameter text is returned.
    const QString key = QStringLiteral("ZUVMemo=");
    const qsizetype at = moduleParams.indexOf(key);
    if (at < 0) return U8(moduleParams);
    const qsizetype from = at + key.size();
    const qsizetype cr = moduleParams.indexOf(QLatin1Char('\r'), from);
    if (cr < 0) return U8(moduleParams);
    return U8(moduleParams.mid(from, cr - from));
}

// Rows grouped by their owning module's MAINID.
Json& Group(Json& byModule, int64_t parent, const char* list) {
    // Example: parent 12 and list "registered" give byModule["12"]["registered"], created as an
    // empty array on first use; later rows append to the same array.
    Json& m = byModule[std::to_string(parent)];
    if (!m.contains(list)) m[list] = Json::array();
    return m[list];
}

}  // namespace

// An exception thrown by a query leaves this function without a result; reads() then answers with
// the last good read.
std::string ReadMainDb(platform::DbConnection& conn, const QDate& today) {
    Json out;
    // One query object serves every statement below; each setSql replaces the previous statement.
    platform::DbQuery q(&conn);

    Json tree = Json::array();
    Select(q,
           QStringLiteral("select first %1 MAINID, NODENAME, PARENTID, FULLTEXTSEARCH from "
                          "UNITTREE order by SORTID, MAINID"),
           kTreeLimit);
    // Rows keep SORTID order, and ModulesJson lists stations in this order.
    for (int r = 0; r < q.rowCount(); ++r)
        tree.push_back({{"mainid", Number(q, r, "MAINID")},
                        {"name", Text(q, r, "NODENAME")},
                        {"parentid", Number(q, r, "PARENTID")},
                        {"path", Text(q, r, "FULLTEXTSEARCH")}});
    out["tree"] = std::move(tree);

    Json modules = Json::object();
    Select(q,
           QStringLiteral("select first %1 MAINID, PARENTID, FULLTEXTSEARCH from MODULE "
                          "order by SORTID, MAINID"),
           kTreeLimit);
    // Keyed by MAINID as a string, so ModulesJson can find a sample's parentid with one lookup.
    for (int r = 0; r < q.rowCount(); ++r)
        modules[std::to_string(Number(q, r, "MAINID"))] = {{"parentid", Number(q, r, "PARENTID")},
                                                           {"path", Text(q, r, "FULLTEXTSEARCH")}};
    out["modules"] = std::move(modules);

    // Today's alarm records as the main window's third tab lists them, newest first.
    const QDateTime start = today.startOfDay(), end = today.addDays(1).startOfDay();
    // Counted separately so that total covers all of today's records even when the listed records
    // stop at kAlarmLimit.
    q.setSql(
        QStringLiteral("select count(*) as N from VIEW_ACTRECMOD where recdatetime>=:s "
                       "and recdatetime<:e"));
    q.setParam(QStringLiteral("s"), start);
    q.setParam(QStringLiteral("e"), end);
    q.exec(1);
    // No row gives a total of 0.
    const int64_t total = q.rowCount() > 0 ? Number(q, 0, "N") : 0;
    // Select is not used here because the parameters must be set between setSql and exec.
    q.setSql(QStringLiteral("select first %1 MODULE_PARAMS, FRM_TITLE, ACTMEMO, RECDATETIME, "
                            "FULLTEXTSEARCH, MODNAME from VIEW_ACTRECMOD where recdatetime>=:s "
                            "and recdatetime<:e order by recdatetime desc")
                 .arg(kAlarmLimit));
    // The parameters are set again for this second statement.
    q.setParam(QStringLiteral("s"), start);
    q.setParam(QStringLiteral("e"), end);
    q.exec(kAlarmLimit);
    Json alarms = Json::array();
    for (int r = 0; r < q.rowCount(); ++r)
        alarms.push_back(
            {{"point", AlarmPoint(q.value(r, QStringLiteral("MODULE_PARAMS")).toString())},
             {"title", Text(q, r, "FRM_TITLE")},
             {"memo", Text(q, r, "ACTMEMO")},
             {"time", TimeText(q.value(r, QStringLiteral("RECDATETIME")))},
             {"path", Text(q, r, "FULLTEXTSEARCH")},
             {"module", Text(q, r, "MODNAME")}});
    out["alarms"] = {{"date", U8(today.toString(QStringLiteral("yyyy-MM-dd")))},
                     {"total", total},
                     {"records", std::move(alarms)}};

    // A table that returns as many rows as its limit may hold more; any of the five device selects
    // hitting its limit sets the flag. A table with exactly kDeviceLimit rows also sets it.
    bool truncated = false;
    Json modbus = Json::object();
    Select(q,
           QStringLiteral("select first %1 PARENT, UID, DEVNAME, HOSTNAME, FWVER, NETSTATE, "
                          "STATESTR, LUDATETIME, LASTIP from ORV_REGEDDEV order by PARENT, MAINID"),
           kDeviceLimit);
    truncated |= q.rowCount() >= kDeviceLimit;
    for (int r = 0; r < q.rowCount(); ++r)
        Group(modbus, Number(q, r, "PARENT"), "registered")
            .push_back({{"uid", Text(q, r, "UID")},
                        {"name", Text(q, r, "DEVNAME")},
                        {"host", Text(q, r, "HOSTNAME")},
                        {"firmware", Text(q, r, "FWVER")},
                        {"online", Number(q, r, "NETSTATE") == 1},
                        {"stateText", Text(q, r, "STATESTR")},
                        {"lastAddress", Text(q, r, "LASTIP")},
                        {"lastUpdate", TimeText(q.value(r, QStringLiteral("LUDATETIME")))}});
    Select(q,
           QStringLiteral("select first %1 PARENT, UID, DEVNAME, HOSTNAME, FWVER, STATESTR, "
                          "LUDATETIME, LASTIP from ORV_UNREGEDDEV order by PARENT, MAINID"),
           kDeviceLimit);
    truncated |= q.rowCount() >= kDeviceLimit;
    for (int r = 0; r < q.rowCount(); ++r)
        Group(modbus, Number(q, r, "PARENT"), "waiting")
            .push_back({{"uid", Text(q, r, "UID")},
                        {"name", Text(q, r, "DEVNAME")},
                        {"host", Text(q, r, "HOSTNAME")},
                        {"firmware", Text(q, r, "FWVER")},
                        {"stateText", Text(q, r, "STATESTR")},
                        {"lastAddress", Text(q, r, "LASTIP")},
                        {"lastUpdate", TimeText(q.value(r, QStringLiteral("LUDATETIME")))}});
    Select(q,
           QStringLiteral("select first %1 PARENT, LASTIP, LUDATETIME, STATESTR from ORV_MASRDEV "
                          "order by PARENT, MAINID"),
           kDeviceLimit);
    truncated |= q.rowCount() >= kDeviceLimit;
    // The masters' rows are grouped under the same module key as registered and waiting devices.
    for (int r = 0; r < q.rowCount(); ++r)
        Group(modbus, Number(q, r, "PARENT"), "masters")
            .push_back({{"address", Text(q, r, "LASTIP")},
                        {"since", TimeText(q.value(r, QStringLiteral("LUDATETIME")))},
                        {"stateText", Text(q, r, "STATESTR")}});
    out["modbus"] = std::move(modbus);

    Json sql = Json::object();
    Select(q,
           QStringLiteral("select first %1 PARENTID, UID, UPDEVNAME, UIDMEMO, STATE, WRDBSTATE, "
                          "LASTUPDATE, LASTIP, CONNCNT, ATSRVPORT from REROR_UID "
                          "order by PARENTID, MAINID"),
           kDeviceLimit);
    truncated |= q.rowCount() >= kDeviceLimit;
    for (int r = 0; r < q.rowCount(); ++r)
        Group(sql, Number(q, r, "PARENTID"), "devices")
            .push_back({{"uid", Text(q, r, "UID")},
                        {"name", Text(q, r, "UPDEVNAME")},
                        {"memo", Text(q, r, "UIDMEMO")},
                        {"state", Text(q, r, "STATE")},
                        {"writeState", Text(q, r, "WRDBSTATE")},
                        {"lastUpdate", TimeText(q.value(r, QStringLiteral("LASTUPDATE")))},
                        {"lastAddress", Text(q, r, "LASTIP")},
                        {"connections", Number(q, r, "CONNCNT")},
                        {"port", Number(q, r, "ATSRVPORT")}});
    Select(q,
           QStringLiteral("select first %1 PARENTID, UID, UPDEVNAME, LASTUPDATE, LASTIP, "
                          "ATSRVPORT from REROR_UNREGUID order by PARENTID, MAINID"),
           kDeviceLimit);
    truncated |= q.rowCount() >= kDeviceLimit;
    for (int r = 0; r < q.rowCount(); ++r)
        Group(sql, Number(q, r, "PARENTID"), "waiting")
            .push_back({{"uid", Text(q, r, "UID")},
                        {"name", Text(q, r, "UPDEVNAME")},
                        {"lastUpdate", TimeText(q.value(r, QStringLiteral("LASTUPDATE")))},
                        {"lastAddress", Text(q, r, "LASTIP")},
                        {"port", Number(q, r, "ATSRVPORT")}});
    out["sql"] = std::move(sql);
    out["truncated"] = truncated;
    // Compact output; invalid UTF-8 in a column is replaced rather than throwing from dump.
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- the reader thread ----

MainDbReader::MainDbReader(const platform::DbSettings& settings)
    : worker_(ShortRequestBounds(settings, 2), reads()) {}

// The lambda captures last by value and is mutable, so the last good read persists between calls.
// Only the reader thread runs it.
MainDbReader::Worker::Work MainDbReader::reads() {
    // The last good read is kept by the work, which runs on the reader thread only.
    return [last = Answer{}](platform::DbConnection& conn) mutable {
        std::string error;
        try {
            // Connecting comes first in every read; a failure here is handled like a failed query.
            conn.connect();
            last.data = ReadMainDb(conn, QDate::currentDate());
            // readAt is set only on success, so a failed answer still carries the time of the data
            // it repeats.
            last.readAt =
                U8(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            last.up = true;
            return last;
        } catch (const std::exception& e) {
            error = e.what();
        }
        // A failed read answers with what was read last.
        Answer a = last;
        a.up = false;
        // An exception with an empty message still gives a non-empty error.
        a.error = error.empty() ? std::string("?") : error;
        return a;
    };
}

// The reply's data and readAt are used whether or not the worker answered in time.
MainDbReader::Result MainDbReader::read(std::chrono::milliseconds wait,
                                        std::chrono::milliseconds fresh) {
    // A read that has already outlasted a request's wait is not waited for again: each
    // request would hold its server thread that long.
    Worker::Reply reply = worker_.ask(wait, fresh, Worker::Overdue::DoNotWait);
    Result r;
    r.data = std::move(reply.answer.data);
    r.readAt = std::move(reply.answer.readAt);
    // Not answered within wait: the state is "slow" and the error names the wait, e.g. 2500 for
    // kReadWait.
    if (!reply.answered) {
        r.state = "slow";
        r.error = U8(QStringLiteral("%1毫秒内没有回答").arg(wait.count()));
    } else if (reply.answer.up) {
        r.state = "up";
    } else {
        r.state = "down";
        r.error = std::move(reply.answer.error);
    }
    return r;
}

// ---- the JSON answers ----

namespace {

// Unknown module types get an empty type name.
const char* TypeName(const QString& key) {
    if (key == QLatin1String("MT_ORVANE")) return "多主机Modbus网关";
    if (key == QLatin1String("MT_DIDAV")) return "SQL数据库网关";
    if (key == QLatin1String("MT_GWCTRL")) return "阀门组控制";
    return "";
}

// An unbuilt MODULE row shows as not loaded whatever its state. Stopped, and any state the switch
// does not name, falls through to "not started".
const char* StateText(const metrics::ModuleSample& m) {
    if (!m.built) return "未加载";
    switch (m.state) {
        case metrics::ModuleState::Running:
            return "运行中";
        case metrics::ModuleState::Failed:
            return "启动失败";
        case metrics::ModuleState::Stopped:
            break;
    }
    return "未启动";
}

// Sums every command-by-result counter in the sample's sql table.
uint64_t SqlTotal(const metrics::ModuleSample& m) {
    uint64_t n = 0;
    for (const auto& byResult : m.sql)
        for (uint64_t v : byResult) n += v;
    return n;
}

// The figures the module list's cyclic text shows, by module type.
void AddFigures(Json& entry, const metrics::ModuleSample& m) {
    const QString& type = m.labels.type;
    Json f;
    QString line;
    if (type == QLatin1String("MT_ORVANE")) {
        f = {{"cacheReads", m.masterCacheReads},
             {"cacheMisses", m.masterCacheMisses},
             {"deviceTimeouts", m.deviceTimeouts},
             {"devicesConnected", m.gauges.devicesConnected},
             {"mastersConnected", m.gauges.mastersConnected}};
        line = QStringLiteral("缓存读%1 未命中%2 设备超时%3")
                   .arg(m.masterCacheReads)
                   .arg(m.masterCacheMisses)
                   .arg(m.deviceTimeouts);
    } else if (type == QLatin1String("MT_DIDAV")) {
        f = {{"sqlCommands", SqlTotal(m)},
             {"dbErrors", m.dbErrors},
             {"devicesConnected", m.gauges.devicesConnected}};
        line = QStringLiteral("命令%1 数据库错误%2").arg(SqlTotal(m)).arg(m.dbErrors);
    } else if (type == QLatin1String("MT_GWCTRL")) {
        f = {{"passes", m.pollPass.count},
             {"deviceTimeouts", m.deviceTimeouts},
             {"dbErrors", m.dbErrors}};
        line = QStringLiteral("轮询%1 超时%2 数据库错误%3")
                   .arg(m.pollPass.count)
                   .arg(m.deviceTimeouts)
                   .arg(m.dbErrors);
    } else {
        f = Json::object();
    }
    entry["figures"] = std::move(f);
    entry["figuresText"] = U8(line);
}

// Parses without exceptions; empty or malformed data gives {} so callers only need contains
// checks.
Json Parsed(const std::string& data) {
    if (data.empty()) return Json::object();
    Json j = Json::parse(data, nullptr, false);
    return j.is_discarded() ? Json::object() : j;
}

Json DatabaseJson(const MainDbReader::Result& r) {
    return {{"state", r.state}, {"error", r.error}, {"readAt", r.readAt}};
}

// Same dump settings as ReadMainDb, so invalid UTF-8 cannot make an answer throw.
std::string Dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

http::Response JsonAnswer(const Json& j) {
    // The view is live: a browser or proxy keeps no copy.
    return {200, "application/json; charset=utf-8", Dump(j), {{"Cache-Control", "no-store"}}};
}

std::string ModulesJson(const std::vector<metrics::ModuleSample>& samples,
                        const MainDbReader::Result& db) {
    const Json dbPart = Parsed(db.data);
    const Json noRows = Json::object();
    // operator[] on a const json with a missing key is not allowed, so a missing "modules" falls
    // back to an empty object.
    const Json& rows = dbPart.contains("modules") ? dbPart["modules"] : noRows;
    // Stations: the tree nodes that hold a module, in tree order; modules the database does
    // not (or not yet) place go to a station of their own.
    std::map<int64_t, Json> stations;
    std::vector<int64_t> order;
    if (dbPart.contains("tree"))
        for (const Json& node : dbPart["tree"]) {
            // Every tree node becomes a candidate station; the ones left without modules are
            // dropped at the end.
            const int64_t id = node["mainid"].get<int64_t>();
            stations[id] = {{"mainid", id},
                            {"name", node["name"]},
                            {"path", node["path"]},
                            {"modules", Json::array()}};
            order.push_back(id);
        }
    // Modules with no known station go to station -1. It is created on first need and appended to
    // order then, so it comes after the tree's stations.
    constexpr int64_t kUnplaced = -1;
    Json abnormal = Json::array();
    for (const metrics::ModuleSample& m : samples) {
        Json e = {{"mainid", m.labels.mainid},
                  {"name", U8(m.labels.name)},
                  {"type", U8(m.labels.type)},
                  {"typeName", TypeName(m.labels.type)},
                  {"state", metrics::ModuleStateName(m.state)},
                  {"stateText", StateText(m)}};
        TGUIIntfInfo slot;
        // The GUI slot is read only for built modules; unbuilt rows never have a message.
        const bool published = m.built && ReadGUISlotOf(m.labels.mainid, slot);
        e["message"] = published ? U8(slot.realtimeText) : std::string();
        if (!m.built) e["reason"] = U8(m.reason);
        AddFigures(e, m);
        // Abnormal: not running, or its last state text was a warning, an alarm or a stop
        // with an error.
        const bool warned =
            published && (slot.moduleWorkState == MwsWarning || slot.moduleWorkState == MwsAlarm ||
                          slot.moduleWorkState == MwsStopError);
        // Any state other than Running counts, Stopped included; unbuilt rows keep the default
        // Stopped. The text is the name followed by the build reason, else the live message, else
        // the state text, e.g. "Pump A failed to start".
        if (m.state != metrics::ModuleState::Running || warned) {
            QString line = m.labels.name;
            if (!m.built)
                line += QStringLiteral(" ") + m.reason;
            else if (published && !slot.realtimeText.isEmpty())
                line += QStringLiteral(" ") + slot.realtimeText;
            else
                line += QStringLiteral(" ") + QString::fromUtf8(StateText(m));
            abnormal.push_back(
                {{"mainid", m.labels.mainid}, {"name", U8(m.labels.name)}, {"text", U8(line)}});
        }
        int64_t station = kUnplaced;
        const std::string key = std::to_string(m.labels.mainid);
        // Example: module 7 whose MODULE row has parentid 3 joins station 3 only if tree node 3
        // exists. Otherwise it is unplaced.
        if (rows.contains(key)) {
            const int64_t parent = rows[key]["parentid"].get<int64_t>();
            if (stations.count(parent)) station = parent;
        }
        if (station == kUnplaced && !stations.count(kUnplaced)) {
            stations[kUnplaced] = {{"mainid", kUnplaced},
                                   {"name", "未知站点"},
                                   {"path", ""},
                                   {"modules", Json::array()}};
            order.push_back(kUnplaced);
        }
        stations[station]["modules"].push_back(std::move(e));
    }
    Json list = Json::array();
    // Stations without modules are left out; the remaining ones keep tree order, with unplaced
    // last.
    for (int64_t id : order)
        if (!stations[id]["modules"].empty()) list.push_back(std::move(stations[id]));
    // count covers every sample, unbuilt rows included.
    return Dump({{"database", DatabaseJson(db)},
                 {"count", samples.size()},
                 {"stations", std::move(list)},
                 {"abnormal", std::move(abnormal)}});
}

// The date, total and records come from the reader's alarms part. Without database data, today's
// date is given with no records.
std::string AlarmsJson(const MainDbReader::Result& db) {
    Json dbPart = Parsed(db.data);
    Json out = {{"database", DatabaseJson(db)}, {"limit", kAlarmLimit}};
    if (dbPart.contains("alarms")) {
        // dbPart is a local copy, so its values can be moved into the answer.
        for (auto& [k, v] : dbPart["alarms"].items()) out[k] = std::move(v);
    } else {
        out["date"] = U8(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
        out["total"] = 0;
        out["records"] = Json::array();
    }
    return Dump(out);
}

std::string DevicesJson(const std::vector<metrics::ModuleSample>& samples,
                        const MainDbReader::Result& db) {
    const Json dbPart = Parsed(db.data);
    // Returns a copy of a module's rows of one kind and list, or an empty array when any level is
    // missing.
    auto rowsOf = [&](const char* kind, int64_t mainid, const char* list) {
        const std::string key = std::to_string(mainid);
        if (dbPart.contains(kind) && dbPart[kind].contains(key) && dbPart[kind][key].contains(list))
            return dbPart[kind][key][list];
        return Json(Json::array());
    };
    // The keep-alives only the Modbus modules' memory holds.
    std::map<int64_t, std::vector<metrics::DeviceKeepAlive>> keepAlives;
    // Keep-alive times are not part of ModuleSample, so they are taken straight from the live
    // Modbus modules.
    for (const auto& live : metrics::LiveModuleMetrics())
        if (live->labels().type == QLatin1String("MT_ORVANE"))
            keepAlives[live->labels().mainid] = live->keepAlives();
    Json modbus = Json::array(), sql = Json::array();
    for (const metrics::ModuleSample& m : samples) {
        // Unbuilt rows have no devices to show and are skipped.
        if (!m.built) continue;
        Json e = {{"mainid", m.labels.mainid},
                  {"name", U8(m.labels.name)},
                  {"stateText", StateText(m)},
                  {"devicesConnected", m.gauges.devicesConnected}};
        if (m.labels.type == QLatin1String("MT_ORVANE")) {
            e["mastersConnected"] = m.gauges.mastersConnected;
            Json registered = rowsOf("modbus", m.labels.mainid, "registered");
            const auto alive = keepAlives.find(m.labels.mainid);
            // Each registered row gets lastKeepAlive, which stays empty when the module has no
            // keep-alives or none matches.
            for (Json& row : registered) {
                row["lastKeepAlive"] = "";
                if (alive == keepAlives.end()) continue;
                // The database UID is stripped of spaces and upper-cased before comparing, e.g.
                // "ab 12 cd" becomes "AB12CD"; k.uid is compared as stored. When several
                // keep-alives match, the last one wins.
                const QString uid = QString::fromStdString(row["uid"].get<std::string>())
                                        .remove(QLatin1Char(' '))
                                        .toUpper();
                for (const metrics::DeviceKeepAlive& k : alive->second)
                    if (k.uid == uid)
                        row["lastKeepAlive"] =
                            U8(QDateTime::fromMSecsSinceEpoch(k.atMsecs).toString(
                                QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            }
            e["registered"] = std::move(registered);
            e["waiting"] = rowsOf("modbus", m.labels.mainid, "waiting");
            e["masters"] = rowsOf("modbus", m.labels.mainid, "masters");
            modbus.push_back(std::move(e));
        } else if (m.labels.type == QLatin1String("MT_DIDAV")) {
            e["devices"] = rowsOf("sql", m.labels.mainid, "devices");
            e["waiting"] = rowsOf("sql", m.labels.mainid, "waiting");
            sql.push_back(std::move(e));
        }
    }
    return Dump({{"database", DatabaseJson(db)},
                 {"truncated", dbPart.value("truncated", false)},
                 {"limit", kDeviceLimit},
                 {"modbus", std::move(modbus)},
                 {"sql", std::move(sql)}});
}

}  // namespace

// Runs once for each endpoint start. The reader is shared by the three JSON routes and lives as
// long as the routes that hold it.
void AddRoutes(http::Routes& routes, const metrics::EndpointContext& context) {
    auto reader = std::make_shared<MainDbReader>(context.mainDb);
    // Static files are answered with fixed headers; body must point to text that outlives the
    // routes.
    auto file = [](const char* type, const char* body) {
        return [type, body](const http::Request&) {
            return http::Response{200,
                                  type,
                                  body,
                                  {{"Cache-Control", "no-store"},
                                   {"X-Content-Type-Options", "nosniff"},
                                   // Only the view's own script and style run, and they talk
                                   // to this origin only: a device's text cannot become code.
                                   {"Content-Security-Policy",
                                    "default-src 'none'; script-src 'self'; style-src 'self'; "
                                    "connect-src 'self'; base-uri 'none'; form-action 'none'; "
                                    "frame-ancestors 'none'"},
                                   {"Referrer-Policy", "no-referrer"}}};
        };
    };
    routes.add("/", file("text/html; charset=utf-8", web::kIndexHtml));
    routes.add("/view.js", file("text/javascript; charset=utf-8", web::kViewJs));
    routes.add("/view.css", file("text/css; charset=utf-8", web::kViewCss));
    // The health function is copied into the handler. Its JSON is embedded as an object, or {} if
    // it does not parse.
    routes.add("/api/status", [health = context.health](const http::Request&) {
        const metrics::HealthReport h = health();
        const metrics::ProcessSample p = metrics::SampleProcess();
        // The version macro joins the title literal at compile time.
        return JsonAnswer({{"title", "数据库网关 Ver " QRN_VERSION},
                           {"version", QRN_VERSION},
                           {"uptimeSeconds", int64_t(p.uptimeSeconds)},
                           {"now", U8(QDateTime::currentDateTime().toString(
                                       QStringLiteral("yyyy-MM-dd HH:mm:ss")))},
                           {"refreshSeconds", 5},
                           {"health", Parsed(h.json)}});
    });
    routes.add("/api/modules", [reader](const http::Request&) {
        const MainDbReader::Result db = reader->read(kReadWait);
        // JsonAnswer is used here for status and headers; the body is replaced with the text built
        // below.
        http::Response r = JsonAnswer(Json());
        r.body = ModulesJson(metrics::SampleModules(), db);
        return r;
    });
    routes.add("/api/alarms", [reader](const http::Request&) {
        http::Response r = JsonAnswer(Json());
        r.body = AlarmsJson(reader->read(kReadWait));
        return r;
    });
    routes.add("/api/devices", [reader](const http::Request&) {
        const MainDbReader::Result db = reader->read(kReadWait);
        http::Response r = JsonAnswer(Json());
        r.body = DevicesJson(metrics::SampleModules(), db);
        return r;
    });
}

// call_once ensures that repeated or concurrent calls add the provider only once.
void Register() {
    static std::once_flag once;
    std::call_once(once, [] { metrics::AddEndpointRoutes(AddRoutes); });
}

}  // namespace operatorview
