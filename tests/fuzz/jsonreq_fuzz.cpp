// The SQL gateway's JSON requests: input = a "dbgw" body. Checked: a body parses only as an
// object with "uid" and "sqlcmd"; every command but the free-SQL ones runs against an
// in-memory SQLite table and answers with frames that a device reads back as {uid, exeres
// [, dataset]} in that order, the uid being the request's in lower case; only a non-object
// body or an e0 reply closes the connection.
#include <cstdint>

#include <QSqlQuery>

#include "fuzzcheck.h"
#include "gateways/sql/sqljsoncommands.h"
#include "platform/db/dbconnection.h"

namespace {

platform::DbConnection& memoryDb() {
    static platform::DbConnection* db = [] {
        auto* c = new platform::DbConnection;
        platform::DbSettings s;
        s.protocol = QStringLiteral("sqlite");
        s.database = QStringLiteral(":memory:");
        c->setSettings(s);
        c->connect();
        return c;
    }();
    return *db;
}

void checkReply(const SqlCmdReply& reply, const SqlJsonRequest& req, bool& sawE0) {
    FUZZ_CHECK(!reply.frame.isEmpty() && !reply.plain);
    QByteArray json;
    qsizetype used = 0;
    FUZZ_CHECK(SqlgwParseJsonReply(reply.frame, json, used) == SqlgwParse::Ok);
    FUZZ_CHECK(used == reply.frame.size());
    const QByteArray utf8 = SqlgwDecode(json).toUtf8();
    const auto doc =
        nlohmann::ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    FUZZ_CHECK(doc.is_object() && (doc.size() == 2 || doc.size() == 3));
    auto it = doc.begin();
    FUZZ_CHECK(it.key() == "uid" && it->is_string());
    // The reply went through the code page: compare the uid the same way.
    FUZZ_CHECK(SqlgwDecode(SqlgwEncode(req.uid)) == QString::fromStdString(it->get<std::string>()));
    ++it;
    FUZZ_CHECK(it.key() == "exeres" && it->is_string());
    if (it->get<std::string>() == "e0") sawE0 = true;
    if (++it != doc.end()) FUZZ_CHECK(it.key() == "dataset" && it->is_array());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView body(reinterpret_cast<const char*>(data), qsizetype(size));
    SqlJsonRequest req;
    const SqlJsonParse p = SqlJsonParseRequest(body, kSqlgwDefaultCodePage, req);
    if (p == SqlJsonParse::Ok) {
        FUZZ_CHECK(req.doc.is_object() && req.doc.contains("uid") && req.doc.contains("sqlcmd"));
        for (QChar c : req.uid) FUZZ_CHECK(!(c >= QLatin1Char('A') && c <= QLatin1Char('Z')));
    }
    // Free SQL runs the device's own statement by design (it could loop for ever); the
    // others build their statements here.
    if (p == SqlJsonParse::Ok && req.sqlcmd.startsWith(QLatin1String("execsql"))) return 0;

    platform::DbConnection& db = memoryDb();
    {
        QSqlQuery q(db.database());
        q.exec(
            QStringLiteral("create table if not exists devdata (id integer primary key, "
                           "txt varchar(80), n integer, f real, b blob)"));
    }
    SqlCmdEnv env;
    env.dialect = SqlDialect::Sqlite;
    env.db = &db;
    env.dataTable = QStringLiteral("devdata");
    const SqlCmdOutcome out = RunSqlJsonCommand(body, env);
    if (p != SqlJsonParse::Ok) {
        FUZZ_CHECK(out.replies.isEmpty() && out.result == 0);
        FUZZ_CHECK(out.closeConnection == (p == SqlJsonParse::NotObject));
        return 0;
    }
    bool sawE0 = false;
    for (const SqlCmdReply& r : out.replies) checkReply(r, req, sawE0);
    FUZZ_CHECK(out.closeConnection == sawE0);
    FUZZ_CHECK(out.replies.size() <= 2);
    {
        // Keep the table small between inputs.
        QSqlQuery q(db.database());
        q.exec(QStringLiteral("delete from devdata"));
    }
    return 0;
}
