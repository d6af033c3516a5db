// The SQL gateway's database through a real MariaDB server: the gateway's connection
// settings reach it over TCP with a user and password, and bound values come back unchanged.

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include "gateways/sql/sqlgatewayconfig.h"
#include "platform/db/dbconnection.h"
#include "support/mariadbserver.h"

namespace {

// Builds the gateway's connection settings for the shared MariaDB server, connects through
// platform::DbConnection, then stores and reads back a string through bound parameters.
TEST(SqlgwMariaDb, BoundValuesRoundTripThroughTheGatewaySettings) {
    testdb::MariaDbServer& server = testdb::sharedMariaDbServer();
    // Stops the test with the server's own error text if it could not start.
    ASSERT_TRUE(server.ready()) << server.error().toStdString();

    SqlGatewayConfig info;
    info.sqlType = QStringLiteral("MySQL");
    info.sqlServerIp = QStringLiteral("127.0.0.1");
    info.sqlServerPort = server.port();
    info.sqluser = QLatin1String(testdb::MariaDbServer::kUser);
    info.sqlpwd = QLatin1String(testdb::MariaDbServer::kPassword);
    info.dbname = QLatin1String(testdb::MariaDbServer::kDatabase);

    platform::DbConnection conn;
    conn.setSettings(DidavDbSettings(info));
    // The gateway's sqlType "MySQL" has to come out as the lowercase protocol "mysql"; otherwise
    // connect would pick the wrong driver.
    ASSERT_EQ(conn.settings().protocol, QStringLiteral("mysql"));
    ASSERT_NO_THROW(conn.connect());

    // The query ends before the connection closes.
    {
        QSqlQuery q(conn.database());
        ASSERT_TRUE(
            q.exec(QStringLiteral("CREATE TABLE devdata (id INT PRIMARY KEY, "
                                  "txt VARCHAR(100)) CHARACTER SET utf8mb4")))
            << q.lastError().text().toStdString();

        // Quotes, a backslash, a semicolon and a comment marker would change under any text
        // splicing, and the CJK characters would change under a wrong character set.
        const QString text = QStringLiteral("中文数据 it's a \\ back'slash\" ; --");
        // The positional placeholders take values in the order of the addBindValue calls that
        // follow.
        ASSERT_TRUE(q.prepare(QStringLiteral("INSERT INTO devdata (id, txt) VALUES (?, ?)")));
        q.addBindValue(1);
        q.addBindValue(text);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();

        ASSERT_TRUE(
            q.prepare(QStringLiteral("SELECT txt, CHAR_LENGTH(txt) FROM devdata WHERE txt = ?")));
        // Matching on the same text checks that the stored value compares equal, not only that it
        // reads back.
        q.addBindValue(text);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), text);
        // Every character here is in the Basic Multilingual Plane, so the UTF-16 size equals the
        // server's character count.
        EXPECT_EQ(q.value(1).toInt(), text.size());  // stored as characters, not mangled bytes
        // The primary key allows only one matching row.
        EXPECT_FALSE(q.next());
    }
    conn.disconnect();
}

TEST(SqlgwMariaDb, WrongPasswordIsRefused) {
    testdb::MariaDbServer& server = testdb::sharedMariaDbServer();
    ASSERT_TRUE(server.ready()) << server.error().toStdString();

    SqlGatewayConfig info;
    info.sqlType = QStringLiteral("MySQL");
    info.sqlServerIp = QStringLiteral("127.0.0.1");
    info.sqlServerPort = server.port();
    info.sqluser = QLatin1String(testdb::MariaDbServer::kUser);
    info.sqlpwd = QStringLiteral("wrong");
    info.dbname = QLatin1String(testdb::MariaDbServer::kDatabase);

    platform::DbConnection conn;
    conn.setSettings(DidavDbSettings(info));
    // A refused login comes out of connect as a thrown DbError, not as a return value.
    EXPECT_THROW(conn.connect(), platform::DbError);
}

}  // namespace
