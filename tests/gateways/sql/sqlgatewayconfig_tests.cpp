// The SQL gateway's configuration record: parsing its name=value lines with their defaults,
// writing them back in the fixed order, the key text, and the database settings it gives.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QStringList>

#include "gateways/sql/sqlgatewayconfig.h"
#include "link/handshake.h"
#include "support/cfglines.h"

namespace {

using Key = std::array<uint8_t, 8>;

// The fallback key passed to every parse. Where SlaveSershKey is missing, empty, of odd length or
// not hexadecimal, the parsed record holds exactly these bytes, as OnlyRequiredKeysGiveTheDefaults
// and KeyTextRules check.
const Key kDefaultKey{0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8};

// Every key the parser reads, each with a value unlike its default.
QStringList fullConfig() {
    // The line order here is not the write order. encrymode comes before MastertmoCntDisc, and
    // IMGINDEX is included although WriteDidavCfg never emits it onto an empty list. The password
    // holds '=' and ';', and ModMemo holds non-ASCII text and a space, so splitting and text
    // handling are both exercised.
    return {QStringLiteral("MAINID=11"),
            QStringLiteral("PARENTID=22"),
            QStringLiteral("ServerListIP=10.0.0.1"),
            QStringLiteral("ServerListPort=55533"),
            QStringLiteral("CommProt=2"),
            QStringLiteral("Mastertmo=700"),
            QStringLiteral("encrymode=1"),
            QStringLiteral("MastertmoCntDisc=7"),
            QStringLiteral("MasterRTUPort=9700"),
            QStringLiteral("Slavetmo=1800"),
            QStringLiteral("ModMemo=站一 gw"),
            QStringLiteral("IMGINDEX=4"),
            QStringLiteral("TransMode=2"),
            QStringLiteral("SlaveSersh=0"),
            QStringLiteral("SlaveSershtmo=2000"),
            QStringLiteral("SlaveSershKey=0102030405060708"),
            QStringLiteral("SqlType=MySQL"),
            QStringLiteral("SqlServerIP=127.0.0.1"),
            QStringLiteral("SqlServerPort=3306"),
            QStringLiteral("sqluser=gw"),
            QStringLiteral("sqlpwd=p=w;d"),
            QStringLiteral("dbname=mysqldb"),
            QStringLiteral("DBIsolation=2"),
            QStringLiteral("resetcntcount=500")};
}

using cfglines::with;
using cfglines::without;

TEST(DidavCfg, FullConfigurationReadsEveryField) {
    SqlGatewayConfig info;
    // Preset so the check on workState below shows that the parse sets it to -1, although no line
    // in the text names it.
    info.workState = 5;
    ASSERT_TRUE(ParseDidavCfg(fullConfig(), info, kDefaultKey));
    EXPECT_EQ(info.mainid, 11);
    EXPECT_EQ(info.parentid, 22);
    EXPECT_EQ(info.serverListIp, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(info.serverListPort, 55533);
    EXPECT_EQ(info.commProt, 2);
    EXPECT_EQ(info.mastertmo, 700);
    // The text value 1 maps to the Enciphered mode. An empty or unusable value gives Plain, as
    // OptionalKeyNotANumberTakesItsDefault shows.
    EXPECT_EQ(info.encrymode, WireEncryption::Enciphered);
    EXPECT_EQ(info.mastertmoCntDisc, 7);
    EXPECT_EQ(info.masterRtuPort, 9700);
    EXPECT_EQ(info.slavetmo, 1800);
    EXPECT_EQ(info.orvaneMemo, QStringLiteral("站一 gw"));
    EXPECT_EQ(info.imgindex, 4);
    EXPECT_EQ(info.workState, -1);
    EXPECT_EQ(info.transMode, 2);
    EXPECT_EQ(info.slaveSersh, 0);
    EXPECT_EQ(info.slaveSershtmo, 2000);
    // Sixteen hex digits become eight bytes, two digits per byte in order: "0102…08" gives 1
    // through 8.
    EXPECT_EQ(info.slaveSerSHkey, (Key{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(info.sqlType.text(), QStringLiteral("MySQL"));
    EXPECT_EQ(info.sqlType.dialect(), SqlDialect::MySql);
    EXPECT_EQ(info.sqlServerIp, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(info.sqlServerPort, 3306);
    EXPECT_EQ(info.sqluser, QStringLiteral("gw"));
    EXPECT_EQ(info.sqlpwd, QStringLiteral("p=w;d"));  // split at the first '=' only
    EXPECT_EQ(info.dbname, QStringLiteral("mysqldb"));
    EXPECT_EQ(info.dbIsolation, 2);
    EXPECT_EQ(info.resetcntcount, 500);
}

// The text holds only the six keys whose absence fails the parse. Every other field must come out
// at its default.
TEST(DidavCfg, OnlyRequiredKeysGiveTheDefaults) {
    const QStringList lines{QStringLiteral("MAINID=1"),         QStringLiteral("PARENTID=2"),
                            QStringLiteral("ServerListPort=3"), QStringLiteral("Mastertmo=4"),
                            QStringLiteral("Slavetmo=5"),       QStringLiteral("SqlServerPort=6")};
    SqlGatewayConfig info;
    // Each optional field is preset to a value unlike its default, so every expectation below
    // proves that the parse resets the field rather than leaving the old value.
    info.commProt = 9, info.encrymode = WireEncryption::Enciphered, info.mastertmoCntDisc = 9,
    info.masterRtuPort = 9;
    info.imgindex = 9, info.transMode = 9, info.slaveSersh = 9, info.slaveSershtmo = 9;
    // 3 is a legal isolation value, so coming out as 0 shows the missing key's default, not the
    // out-of-range rule.
    info.dbIsolation = 3, info.resetcntcount = 9;
    info.serverListIp = info.orvaneMemo = QStringLiteral("x");
    info.sqlType = QStringLiteral("MySQL");
    info.sqlServerIp = info.sqluser = info.sqlpwd = info.dbname = QStringLiteral("x");
    ASSERT_TRUE(ParseDidavCfg(lines, info, kDefaultKey));
    EXPECT_EQ(info.commProt, 0);
    EXPECT_EQ(info.encrymode, WireEncryption::Plain);
    EXPECT_EQ(info.mastertmoCntDisc, 50);
    EXPECT_EQ(info.masterRtuPort, 9696);
    EXPECT_EQ(info.imgindex, 1);
    EXPECT_EQ(info.transMode, 0);
    EXPECT_EQ(info.slaveSersh, 1);
    EXPECT_EQ(info.slaveSershtmo, 1000);
    EXPECT_EQ(info.slaveSerSHkey, kDefaultKey);
    EXPECT_EQ(info.dbIsolation, 0);
    EXPECT_EQ(info.resetcntcount, 1000);
    for (const QString* s : {&info.serverListIp, &info.orvaneMemo, &info.sqlServerIp, &info.sqluser,
                             &info.sqlpwd, &info.dbname})
        EXPECT_TRUE(s->isEmpty());
    // A missing SqlType leaves both the stored text and the matched dialect empty.
    EXPECT_TRUE(info.sqlType.text().isEmpty());
    EXPECT_FALSE(info.sqlType.dialect().has_value());
}

// Each required key is tried twice: removed, and given "12x". The second shows that a number with
// trailing junk is rejected whole rather than read as 12. Fresh records a and b keep one parse's
// state from reaching the next.
TEST(DidavCfg, RequiredKeyMissingOrNotANumberStopsTheParse) {
    for (const char* key :
         {"MAINID", "PARENTID", "ServerListPort", "Mastertmo", "Slavetmo", "SqlServerPort"}) {
        const QString k = QLatin1String(key);
        SqlGatewayConfig a;
        EXPECT_FALSE(ParseDidavCfg(without(fullConfig(), k), a, kDefaultKey)) << key;
        SqlGatewayConfig b;
        EXPECT_FALSE(ParseDidavCfg(with(fullConfig(), k, QStringLiteral("12x")), b, kDefaultKey))
            << key;
    }
}

// The parse reads keys in a fixed order and returns at the first bad required key. Fields read
// before Slavetmo keep their parsed values, and later ones keep what the record held.
TEST(DidavCfg, FieldsBeforeTheFailingKeyAreAlreadySet) {
    SqlGatewayConfig info;
    info.workState = 5;
    ASSERT_FALSE(ParseDidavCfg(with(fullConfig(), QStringLiteral("Slavetmo"), QStringLiteral("a")),
                               info, kDefaultKey));
    EXPECT_EQ(info.mainid, 11);
    // MasterRTUPort is read before Slavetmo, so its value 9700 is already stored when the parse
    // fails.
    EXPECT_EQ(info.masterRtuPort, 9700);
    EXPECT_EQ(info.workState, 5);            // set after the failing key
    EXPECT_TRUE(info.orvaneMemo.isEmpty());  // after the failing key
    // SqlServerPort, a required key read after Slavetmo, is never reached and keeps the record's
    // initial 0.
    EXPECT_EQ(info.sqlServerPort, 0);
}

TEST(DidavCfg, OptionalKeyNotANumberTakesItsDefault) {
    SqlGatewayConfig info;
    // Both parses reuse the same record. A non-numeric optional value does not fail the parse; it
    // only puts the default back.
    ASSERT_TRUE(
        ParseDidavCfg(with(fullConfig(), QStringLiteral("resetcntcount"), QStringLiteral("many")),
                      info, kDefaultKey));
    EXPECT_EQ(info.resetcntcount, 1000);
    ASSERT_TRUE(ParseDidavCfg(with(fullConfig(), QStringLiteral("encrymode"), QString()), info,
                              kDefaultKey));
    EXPECT_EQ(info.encrymode, WireEncryption::Plain);
}

TEST(DidavCfg, IsolationOutsideItsRangeCountsAsZero) {
    // 7, -1 and 4 all fall outside the accepted values and become 0. 3 is kept below, as is 2 from
    // fullConfig.
    for (const char* v : {"7", "-1", "4"}) {
        SqlGatewayConfig info;
        ASSERT_TRUE(
            ParseDidavCfg(with(fullConfig(), QStringLiteral("DBIsolation"), QLatin1String(v)), info,
                          kDefaultKey));
        EXPECT_EQ(info.dbIsolation, 0) << v;
    }
    SqlGatewayConfig info;
    ASSERT_TRUE(ParseDidavCfg(
        with(fullConfig(), QStringLiteral("DBIsolation"), QStringLiteral("3")), info, kDefaultKey));
    EXPECT_EQ(info.dbIsolation, 3);
}

TEST(DidavCfg, KeyTextRules) {
    struct Case {
        const char* text;
        Key start;
        Key expected;
    };
    const Key zero{};
    const Key ones{1, 1, 1, 1, 1, 1, 1, 1};
    // Hex digits are read in either case. A bad text falls back to kDefaultKey as a whole. A short
    // but valid text overwrites only its leading bytes, so the start key shows which bytes stay.
    const Case cases[] = {
        {"", zero, kDefaultKey},
        {"a1B2c3D4e5F60718", zero, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}},
        {"0102030", zero, kDefaultKey},                            // odd length
        {"01020G0405060708", zero, kDefaultKey},                   // not hexadecimal
        {"AABB", ones, {0xAA, 0xBB, 1, 1, 1, 1, 1, 1}},            // shorter: the rest kept
        {"AABB", zero, {0xAA, 0xBB, 0, 0, 0, 0, 0, 0}},            // zero in a new record
        {"0102030405060708090A", zero, {1, 2, 3, 4, 5, 6, 7, 8}},  // longer: first 8 bytes
    };
    for (const Case& c : cases) {
        SqlGatewayConfig info;
        // The preset key makes visible which bytes the parse leaves alone, as in the "AABB" cases
        // that differ only in their start key.
        info.slaveSerSHkey = c.start;
        ASSERT_TRUE(ParseDidavCfg(
            with(fullConfig(), QStringLiteral("SlaveSershKey"), QLatin1String(c.text)), info,
            kDefaultKey));
        EXPECT_EQ(info.slaveSerSHkey, c.expected) << c.text;
    }
    SqlGatewayConfig info;
    // With no SlaveSershKey line at all, the key is the fallback, whatever the record held before.
    ASSERT_TRUE(
        ParseDidavCfg(without(fullConfig(), QStringLiteral("SlaveSershKey")), info, kDefaultKey));
    EXPECT_EQ(info.slaveSerSHkey, kDefaultKey);
}

// The written order differs from fullConfig's: MastertmoCntDisc precedes encrymode, and IMGINDEX
// is absent when writing onto an empty list.
TEST(DidavCfg, WriteEmitsTheFixedOrderAndReadsBack) {
    SqlGatewayConfig info;
    ASSERT_TRUE(ParseDidavCfg(fullConfig(), info, kDefaultKey));
    QStringList lines;
    WriteDidavCfg(info, lines);
    const QStringList expected{QStringLiteral("MAINID=11"),
                               QStringLiteral("PARENTID=22"),
                               QStringLiteral("ServerListIP=10.0.0.1"),
                               QStringLiteral("ServerListPort=55533"),
                               QStringLiteral("CommProt=2"),
                               QStringLiteral("Mastertmo=700"),
                               QStringLiteral("MastertmoCntDisc=7"),
                               QStringLiteral("encrymode=1"),
                               QStringLiteral("MasterRTUPort=9700"),
                               QStringLiteral("Slavetmo=1800"),
                               QStringLiteral("ModMemo=站一 gw"),
                               QStringLiteral("TransMode=2"),
                               QStringLiteral("SlaveSersh=0"),
                               QStringLiteral("SlaveSershtmo=2000"),
                               QStringLiteral("SlaveSershKey=0102030405060708"),
                               QStringLiteral("SqlType=MySQL"),
                               QStringLiteral("SqlServerIP=127.0.0.1"),
                               QStringLiteral("SqlServerPort=3306"),
                               QStringLiteral("sqluser=gw"),
                               QStringLiteral("sqlpwd=p=w;d"),
                               QStringLiteral("dbname=mysqldb"),
                               QStringLiteral("DBIsolation=2"),
                               QStringLiteral("resetcntcount=500")};
    EXPECT_EQ(lines, expected);

    // Reading the written lines and writing them again must give the same lines. The written form
    // is therefore stable under a second parse and write.
    SqlGatewayConfig back;
    ASSERT_TRUE(ParseDidavCfg(lines, back, kDefaultKey));
    EXPECT_EQ(back.imgindex, 1);  // not written
    // Copied so back matches info in every field, including the one the write leaves out.
    back.imgindex = info.imgindex;
    QStringList again;
    WriteDidavCfg(back, again);
    EXPECT_EQ(again, lines);
    EXPECT_EQ(back.sqlpwd, info.sqlpwd);
    EXPECT_EQ(back.slaveSerSHkey, info.slaveSerSHkey);
}

// The wire's code page and the ODBC driver: read when set, a code page iconv does not know
// falls back to GBK, and a text without them is written back without them.
TEST(DidavCfg, CodePageAndOdbcDriverSettings) {
    struct Case {
        QString codepage, odbc;
        QByteArray wantCodePage;
        QString wantOdbc;
    };
    // Case one sets neither key and gets the defaults, GBK and FreeTDS. Case three gives a code
    // page iconv does not know and a driver of one space; they fall back to the same defaults.
    const Case cases[] = {
        {{}, {}, "GBK", QStringLiteral("FreeTDS")},
        {QStringLiteral("UTF-8"), QStringLiteral("MariaDB Unicode"), "UTF-8",
         QStringLiteral("MariaDB Unicode")},
        {QStringLiteral("no-such-cp"), QStringLiteral(" "), "GBK", QStringLiteral("FreeTDS")},
    };
    for (const Case& c : cases) {
        QStringList lines = fullConfig();
        // Neither key is in fullConfig. A case with an empty field therefore leaves its key
        // missing, while a set field adds a line for the parse to read.
        if (!c.codepage.isEmpty()) lines = with(lines, QStringLiteral("codepage"), c.codepage);
        if (!c.odbc.isEmpty()) lines = with(lines, QStringLiteral("odbcdriver"), c.odbc);
        SqlGatewayConfig info;
        ASSERT_TRUE(ParseDidavCfg(lines, info, kDefaultKey));
        EXPECT_EQ(info.codePage, c.wantCodePage) << c.codepage.toStdString();
        EXPECT_EQ(info.odbcDriver, c.wantOdbc);
        // DidavDbSettings passes the parsed driver name on to the connection settings.
        EXPECT_EQ(DidavDbSettings(info).odbcDriver, c.wantOdbc);
    }
    SqlGatewayConfig info;
    ASSERT_TRUE(ParseDidavCfg(fullConfig(), info, kDefaultKey));
    QStringList plain;
    WriteDidavCfg(info, plain);
    // A record parsed from a text without codepage writes no codepage line, although its codePage
    // reads as GBK.
    EXPECT_FALSE(plain.join(QLatin1Char('\n')).contains(QLatin1String("codepage")));
    info.codePage = "UTF-8";
    // This writes onto the same list that already holds the first write's lines, so only the
    // codepage line is new.
    WriteDidavCfg(info, plain);
    EXPECT_TRUE(plain.contains(QStringLiteral("codepage=UTF-8")));
}

// The bounds of the SQL database and of peers without a registered device: defaults when
// missing or unusable, read when set, written back only when set or already there.
TEST(DidavCfg, BoundsSettings) {
    struct Case {
        const char* key;
        const char* text;  // nullptr: missing
        int want;
    };
    // sqlstmttmo and txtrotmb accept 0, but -1 and "x" give their defaults, 30 and 10. unregtmo,
    // unregperip, unregmaxrows and txtrotcnt treat 0 as unusable. txtrotmb rejects 4097, and
    // txtrotcnt keeps 100 but rejects 101.
    const Case cases[] = {
        {"sqlstmttmo", nullptr, 30}, {"sqlstmttmo", "5", 5},       {"sqlstmttmo", "0", 0},
        {"sqlstmttmo", "-1", 30},    {"sqlstmttmo", "x", 30},      {"unregtmo", nullptr, 10},
        {"unregtmo", "3", 3},        {"unregtmo", "0", 10},        {"unregperip", nullptr, 64},
        {"unregperip", "1", 1},      {"unregperip", "0", 64},      {"unregmaxrows", nullptr, 10000},
        {"unregmaxrows", "20", 20},  {"unregmaxrows", "0", 10000}, {"txtrotmb", nullptr, 10},
        {"txtrotmb", "1", 1},        {"txtrotmb", "0", 0},         {"txtrotmb", "-1", 10},
        {"txtrotmb", "4097", 10},    {"txtrotmb", "x", 10},        {"txtrotcnt", nullptr, 5},
        {"txtrotcnt", "1", 1},       {"txtrotcnt", "0", 5},        {"txtrotcnt", "100", 100},
        {"txtrotcnt", "101", 5},
    };
    for (const Case& c : cases) {
        QStringList lines = fullConfig();
        if (c.text) lines = with(lines, QString::fromLatin1(c.key), QString::fromLatin1(c.text));
        SqlGatewayConfig info;
        ASSERT_TRUE(ParseDidavCfg(lines, info, kDefaultKey));
        // Maps each key name to its parsed field, so one loop checks all six. at() throws on a key
        // name missing from the map.
        const std::map<std::string, int> fields{
            {"sqlstmttmo", info.sqlstmttmo}, {"unregtmo", info.unregtmo},
            {"unregperip", info.unregperip}, {"unregmaxrows", info.unregmaxrows},
            {"txtrotmb", info.txtrotmb},     {"txtrotcnt", info.txtrotcnt}};
        const int got = fields.at(c.key);
        EXPECT_EQ(got, c.want) << c.key << "=" << (c.text ? c.text : "(missing)");
    }
    SqlGatewayConfig info;
    ASSERT_TRUE(ParseDidavCfg(fullConfig(), info, kDefaultKey));
    // With sqlstmttmo missing, its default of 30 reaches the database settings as the statement
    // timeout.
    EXPECT_EQ(DidavDbSettings(info).statementTimeoutSec, 30);
    QStringList plain;
    WriteDidavCfg(info, plain);
    for (const char* key :
         {"sqlstmttmo", "unregtmo", "unregperip", "unregmaxrows", "txtrotmb", "txtrotcnt"})
        EXPECT_FALSE(plain.join(QLatin1Char('\n')).contains(QLatin1String(key))) << key;
    // Four bounds are changed and unregtmo is left at its default. Only the changed ones appear in
    // the next write, and they read back unchanged.
    info.sqlstmttmo = 0;
    info.unregperip = 500;
    info.txtrotmb = 0;
    info.txtrotcnt = 2;
    WriteDidavCfg(info, plain);
    EXPECT_TRUE(plain.contains(QStringLiteral("sqlstmttmo=0")));
    EXPECT_TRUE(plain.contains(QStringLiteral("unregperip=500")));
    EXPECT_TRUE(plain.contains(QStringLiteral("txtrotmb=0")));
    EXPECT_TRUE(plain.contains(QStringLiteral("txtrotcnt=2")));
    EXPECT_FALSE(plain.join(QLatin1Char('\n')).contains(QLatin1String("unregtmo")));
    SqlGatewayConfig back;
    ASSERT_TRUE(ParseDidavCfg(plain, back, kDefaultKey));
    EXPECT_EQ(back.sqlstmttmo, 0);
    EXPECT_EQ(back.unregperip, 500);
    EXPECT_EQ(back.txtrotmb, 0);
    EXPECT_EQ(back.txtrotcnt, 2);
    // A timeout of 0 passes through to the settings as 0 and is not replaced by the default.
    EXPECT_EQ(DidavDbSettings(back).statementTimeoutSec, 0);
}

// The write updates lines for known keys in place and keeps unknown lines where they stand. It
// leaves an existing IMGINDEX line as stored (6, while the record holds its default), then appends
// the missing keys in the fixed order.
TEST(DidavCfg, WriteKeepsExistingLinesAndOthers) {
    QStringList lines{QStringLiteral("foo=bar"), QStringLiteral("dbname=old"),
                      QStringLiteral("IMGINDEX=6"), QStringLiteral("MAINID=1")};
    SqlGatewayConfig info;
    info.mainid = 9;
    info.dbname = QStringLiteral("new");
    WriteDidavCfg(info, lines);
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("foo=bar"));
    EXPECT_EQ(lines[1], QStringLiteral("dbname=new"));
    EXPECT_EQ(lines[2], QStringLiteral("IMGINDEX=6"));
    EXPECT_EQ(lines[3], QStringLiteral("MAINID=9"));
    EXPECT_EQ(lines[4], QStringLiteral("PARENTID=0"));  // first missing key, appended
    EXPECT_EQ(lines.size(), 4 + 21);                    // 23 keys, two already present
    // An empty password is still written, as a key with nothing after '='.
    EXPECT_TRUE(lines.contains(QStringLiteral("sqlpwd=")));
}

// Unlike the config parse, a sixteen-character text is accepted even with bad digits. The bad pair
// and every byte after it become 0. A shorter text is refused and leaves the key as it was.
// HandshakeKeyText prints upper-case hex.
TEST(DidavCfg, FormKeyTextNeedsSixteenCharacters) {
    Key key{9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(HandshakeKeyFromFormText(QStringLiteral("0102"), key));
    EXPECT_EQ(key, (Key{9, 9, 9, 9, 9, 9, 9, 9}));
    ASSERT_TRUE(HandshakeKeyFromFormText(QStringLiteral("A1B2C3D4E5F60718"), key));
    EXPECT_EQ(key, (Key{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}));
    ASSERT_TRUE(HandshakeKeyFromFormText(QStringLiteral("A1B2zzD4E5F60718"), key));
    EXPECT_EQ(key, (Key{0xA1, 0xB2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(HandshakeKeyText(Key{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}),
              QStringLiteral("A1B2C3D4E5F60718"));
}

// Only the password value is masked. An empty password stays empty rather than becoming "***", and
// other lines such as sqluser are unchanged.
TEST(DidavCfg, LogFormHidesThePassword) {
    const QStringList logged = DidavCfgForLog(fullConfig());
    EXPECT_TRUE(logged.contains(QStringLiteral("sqlpwd=***")));
    EXPECT_FALSE(logged.join(QLatin1Char('\n')).contains(QStringLiteral("p=w;d")));
    EXPECT_TRUE(logged.contains(QStringLiteral("sqluser=gw")));
    EXPECT_TRUE(DidavCfgForLog({QStringLiteral("sqlpwd=")}).contains(QStringLiteral("sqlpwd=")));
}

TEST(DidavCfg, DatabaseSettingsFollowTheRecord) {
    SqlGatewayConfig info;
    ASSERT_TRUE(ParseDidavCfg(fullConfig(), info, kDefaultKey));
    // The protocol name comes from the SqlType text in lower case. connectTimeoutSec is 5,
    // although no line in fullConfig sets it.
    platform::DbSettings s = DidavDbSettings(info);
    EXPECT_EQ(s.protocol, QStringLiteral("mysql"));
    EXPECT_EQ(s.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.port, 3306);
    EXPECT_EQ(s.database, QStringLiteral("mysqldb"));
    EXPECT_EQ(s.user, QStringLiteral("gw"));
    EXPECT_EQ(s.password, QStringLiteral("p=w;d"));
    EXPECT_EQ(s.connectTimeoutSec, 5);
    EXPECT_EQ(platform::DriverForProtocol(s.protocol), QStringLiteral("QMYSQL"));
    // An MSSQL record maps to the ODBC driver rather than a native one.
    info.sqlType = QStringLiteral("MSSQL");
    s = DidavDbSettings(info);
    EXPECT_EQ(platform::DriverForProtocol(s.protocol), QStringLiteral("QODBC"));
}

}  // namespace

namespace {

using cfglines::joined;

// A stored text read and written back onto itself, as the form does when nothing is edited
// (also when the read stopped at a required key).
std::string rewritten(const QStringList& text) {
    SqlGatewayConfig info;
    // Written also when a required key is missing, as the forms do.
    ParseDidavCfg(text, info, kDefaultKey);
    // Writing onto a copy of the stored text keeps its lines, their order and any unknown lines.
    // Only missing keys get appended.
    QStringList lines = text;
    WriteDidavCfg(info, lines);
    return joined(lines);
}

}  // namespace

// The written text is pinned byte for byte: texts read and written back, and records
// written onto an empty text (a new module).
TEST(DidavCfgText, StoredTextsWrittenBack) {
    // The minimum text that parses. Every other key gets appended with its default when written
    // back.
    const QStringList required{QStringLiteral("MAINID=1"),
                               QStringLiteral("PARENTID=2"),
                               QStringLiteral("ServerListPort=5000"),
                               QStringLiteral("Mastertmo=0"),
                               QStringLiteral("Slavetmo=30"),
                               QStringLiteral("SqlServerPort=1433")};
    // unregtmo=-4 and txtrotmb=5000 are unusable and come back as their defaults of 10. The other
    // added optional keys keep their stored values.
    QStringList optionalsChanged = fullConfig();
    optionalsChanged << QStringLiteral("codepage=UTF-8") << QStringLiteral("odbcdriver=FreeTDS")
                     << QStringLiteral("sqlstmttmo=0") << QStringLiteral("unregtmo=-4")
                     << QStringLiteral("unregperip=64") << QStringLiteral("txtrotmb=5000")
                     << QStringLiteral("txtrotcnt=3");
    // A lower-case key with padded value ("mainid= 5 ") is read and written back as "MAINID=5".
    // The SqlType text and encrymode=3 are written as stored. A bad CommProt or DBIsolation
    // becomes 0, an unknown code page becomes GBK, and a blank driver becomes FreeTDS. A long key
    // is cut to sixteen digits, and the comment line and Other=1 stay put.
    const QStringList odd{QStringLiteral("; kept"),
                          QStringLiteral("mainid= 5 "),
                          QStringLiteral("PARENTID=6"),
                          QStringLiteral("ServerListPort=5000"),
                          QStringLiteral("Mastertmo=0"),
                          QStringLiteral("Slavetmo=30"),
                          QStringLiteral("SqlServerPort=1433"),
                          QStringLiteral("SqlType= mysql "),
                          QStringLiteral("encrymode=3"),
                          QStringLiteral("CommProt=x"),
                          QStringLiteral("DBIsolation=9"),
                          QStringLiteral("codepage=NOPE"),
                          QStringLiteral("odbcdriver=  "),
                          QStringLiteral("SlaveSershKey=0102030405060708090A"),
                          QStringLiteral("sqlpwd==a=b"),
                          QStringLiteral("Other=1")};
    // An unknown database type keeps its text on write, though it matches no dialect.
    QStringList unknownType = required;
    unknownType << QStringLiteral("SqlType=Oracle");
    // In "required key missing" the parse stops at SqlServerPort. The write then puts the record's
    // untouched values over the stored sqluser, sqlpwd, dbname, DBIsolation and resetcntcount, and
    // appends SqlServerPort=0 at the end. In "only required keys" the appended SlaveSershKey is
    // the fallback key.
    const struct {
        const char* name;
        QStringList text;
        std::string written;
    } cases[] = {
        {"full", fullConfig(),
         "MAINID=11\n"
         "PARENTID=22\n"
         "ServerListIP=10.0.0.1\n"
         "ServerListPort=55533\n"
         "CommProt=2\n"
         "Mastertmo=700\n"
         "encrymode=1\n"
         "MastertmoCntDisc=7\n"
         "MasterRTUPort=9700\n"
         "Slavetmo=1800\n"
         "ModMemo=站一 gw\n"
         "IMGINDEX=4\n"
         "TransMode=2\n"
         "SlaveSersh=0\n"
         "SlaveSershtmo=2000\n"
         "SlaveSershKey=0102030405060708\n"
         "SqlType=MySQL\n"
         "SqlServerIP=127.0.0.1\n"
         "SqlServerPort=3306\n"
         "sqluser=gw\n"
         "sqlpwd=p=w;d\n"
         "dbname=mysqldb\n"
         "DBIsolation=2\n"
         "resetcntcount=500"},
        {"only required keys", required,
         "MAINID=1\n"
         "PARENTID=2\n"
         "ServerListPort=5000\n"
         "Mastertmo=0\n"
         "Slavetmo=30\n"
         "SqlServerPort=1433\n"
         "ServerListIP=\n"
         "CommProt=0\n"
         "MastertmoCntDisc=50\n"
         "encrymode=0\n"
         "MasterRTUPort=9696\n"
         "ModMemo=\n"
         "TransMode=0\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SlaveSershKey=D1D2D3D4D5D6D7D8\n"
         "SqlType=\n"
         "SqlServerIP=\n"
         "sqluser=\n"
         "sqlpwd=\n"
         "dbname=\n"
         "DBIsolation=0\n"
         "resetcntcount=1000"},
        {"optional keys present", optionalsChanged,
         "MAINID=11\n"
         "PARENTID=22\n"
         "ServerListIP=10.0.0.1\n"
         "ServerListPort=55533\n"
         "CommProt=2\n"
         "Mastertmo=700\n"
         "encrymode=1\n"
         "MastertmoCntDisc=7\n"
         "MasterRTUPort=9700\n"
         "Slavetmo=1800\n"
         "ModMemo=站一 gw\n"
         "IMGINDEX=4\n"
         "TransMode=2\n"
         "SlaveSersh=0\n"
         "SlaveSershtmo=2000\n"
         "SlaveSershKey=0102030405060708\n"
         "SqlType=MySQL\n"
         "SqlServerIP=127.0.0.1\n"
         "SqlServerPort=3306\n"
         "sqluser=gw\n"
         "sqlpwd=p=w;d\n"
         "dbname=mysqldb\n"
         "DBIsolation=2\n"
         "resetcntcount=500\n"
         "codepage=UTF-8\n"
         "odbcdriver=FreeTDS\n"
         "sqlstmttmo=0\n"
         "unregtmo=10\n"
         "unregperip=64\n"
         "txtrotmb=10\n"
         "txtrotcnt=3"},
        {"required key missing", without(fullConfig(), QStringLiteral("SqlServerPort")),
         "MAINID=11\n"
         "PARENTID=22\n"
         "ServerListIP=10.0.0.1\n"
         "ServerListPort=55533\n"
         "CommProt=2\n"
         "Mastertmo=700\n"
         "encrymode=1\n"
         "MastertmoCntDisc=7\n"
         "MasterRTUPort=9700\n"
         "Slavetmo=1800\n"
         "ModMemo=站一 gw\n"
         "IMGINDEX=4\n"
         "TransMode=2\n"
         "SlaveSersh=0\n"
         "SlaveSershtmo=2000\n"
         "SlaveSershKey=0102030405060708\n"
         "SqlType=MySQL\n"
         "SqlServerIP=127.0.0.1\n"
         "sqluser=\n"
         "sqlpwd=\n"
         "dbname=\n"
         "DBIsolation=0\n"
         "resetcntcount=1000\n"
         "SqlServerPort=0"},
        {"odd values", odd,
         "; kept\n"
         "MAINID=5\n"
         "PARENTID=6\n"
         "ServerListPort=5000\n"
         "Mastertmo=0\n"
         "Slavetmo=30\n"
         "SqlServerPort=1433\n"
         "SqlType= mysql \n"
         "encrymode=3\n"
         "CommProt=0\n"
         "DBIsolation=0\n"
         "codepage=GBK\n"
         "odbcdriver=FreeTDS\n"
         "SlaveSershKey=0102030405060708\n"
         "sqlpwd==a=b\n"
         "Other=1\n"
         "ServerListIP=\n"
         "MastertmoCntDisc=50\n"
         "MasterRTUPort=9696\n"
         "ModMemo=\n"
         "TransMode=0\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SqlServerIP=\n"
         "sqluser=\n"
         "dbname=\n"
         "resetcntcount=1000"},
        {"unknown database type", unknownType,
         "MAINID=1\n"
         "PARENTID=2\n"
         "ServerListPort=5000\n"
         "Mastertmo=0\n"
         "Slavetmo=30\n"
         "SqlServerPort=1433\n"
         "SqlType=Oracle\n"
         "ServerListIP=\n"
         "CommProt=0\n"
         "MastertmoCntDisc=50\n"
         "encrymode=0\n"
         "MasterRTUPort=9696\n"
         "ModMemo=\n"
         "TransMode=0\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SlaveSershKey=D1D2D3D4D5D6D7D8\n"
         "SqlServerIP=\n"
         "sqluser=\n"
         "sqlpwd=\n"
         "dbname=\n"
         "DBIsolation=0\n"
         "resetcntcount=1000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewritten(c.text), c.written) << c.name;
    }
}

// With no parse, the records' own fields are written onto an empty list. The default record's
// SlaveSershKey is its own initial value, not kDefaultKey.
TEST(DidavCfgText, RecordsWrittenOntoAnEmptyText) {
    SqlGatewayConfig plain;
    SqlGatewayConfig changed;
    changed.mainid = 8;
    changed.serverListIp = QStringLiteral("0.0.0.0");
    changed.encrymode = WireEncryption::Enciphered;
    changed.sqlType = QStringLiteral("MSSQL");
    changed.sqlpwd = QStringLiteral("秘密");
    // Written as upper-case hex, two digits per byte, leading zeros kept.
    changed.slaveSerSHkey = {0xAB, 0, 1, 2, 3, 4, 5, 0xFF};
    changed.codePage = "UTF-8";
    changed.odbcDriver = QStringLiteral("ODBC Driver 18 for SQL Server");
    changed.unregmaxrows = 7;
    // 0 differs from txtrotmb's default of 10, so, like codepage, odbcdriver and unregmaxrows, it
    // is appended after resetcntcount. Optional keys left at their defaults are not.
    changed.txtrotmb = 0;
    const struct {
        const char* name;
        const SqlGatewayConfig& info;
        std::string written;
    } cases[] = {
        {"defaults", plain,
         "MAINID=0\n"
         "PARENTID=0\n"
         "ServerListIP=\n"
         "ServerListPort=0\n"
         "CommProt=0\n"
         "Mastertmo=0\n"
         "MastertmoCntDisc=50\n"
         "encrymode=0\n"
         "MasterRTUPort=9696\n"
         "Slavetmo=0\n"
         "ModMemo=\n"
         "TransMode=0\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SlaveSershKey=0000000000000000\n"
         "SqlType=\n"
         "SqlServerIP=\n"
         "SqlServerPort=0\n"
         "sqluser=\n"
         "sqlpwd=\n"
         "dbname=\n"
         "DBIsolation=0\n"
         "resetcntcount=1000"},
        {"changed", changed,
         "MAINID=8\n"
         "PARENTID=0\n"
         "ServerListIP=0.0.0.0\n"
         "ServerListPort=0\n"
         "CommProt=0\n"
         "Mastertmo=0\n"
         "MastertmoCntDisc=50\n"
         "encrymode=1\n"
         "MasterRTUPort=9696\n"
         "Slavetmo=0\n"
         "ModMemo=\n"
         "TransMode=0\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SlaveSershKey=AB000102030405FF\n"
         "SqlType=MSSQL\n"
         "SqlServerIP=\n"
         "SqlServerPort=0\n"
         "sqluser=\n"
         "sqlpwd=秘密\n"
         "dbname=\n"
         "DBIsolation=0\n"
         "resetcntcount=1000\n"
         "codepage=UTF-8\n"
         "odbcdriver=ODBC Driver 18 for SQL Server\n"
         "unregmaxrows=7\n"
         "txtrotmb=0"},
    };
    for (const auto& c : cases) {
        QStringList lines;
        WriteDidavCfg(c.info, lines);
        EXPECT_EQ(joined(lines), c.written) << c.name;
    }
}

// The database type is matched once, when the text is read; the text stays as stored.
TEST(DidavCfg, DatabaseTypeNamesItsDialectInAnyCase) {
    const struct {
        const char* text;
        std::optional<SqlDialect> dialect;
    } cases[] = {
        {"MySQL", SqlDialect::MySql}, {" mysql ", SqlDialect::MySql}, {"MSSQL", SqlDialect::MsSql},
        {"mssql", SqlDialect::MsSql}, {"SQLite", SqlDialect::Sqlite}, {"Oracle", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SqlGatewayConfig info;
        // Matching ignores case and surrounding spaces (" mysql " gives MySql), but text() returns
        // the value exactly as stored.
        ASSERT_TRUE(
            ParseDidavCfg(with(fullConfig(), QStringLiteral("SqlType"), QLatin1String(c.text)),
                          info, kDefaultKey));
        EXPECT_EQ(info.sqlType.text(), QLatin1String(c.text)) << c.text;
        EXPECT_EQ(info.sqlType.dialect(), c.dialect) << c.text;
    }
}
