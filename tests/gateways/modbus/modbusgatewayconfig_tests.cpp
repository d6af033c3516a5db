// The gateway's configuration record: parsing its name=value lines, writing them back, and
// the key text of the configuration form.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <QStringList>

#include "gateways/modbus/modbusgatewayconfig.h"
#include "link/handshake.h"
#include "support/cfglines.h"

namespace {

using Key = std::array<uint8_t, 8>;

// This is the fallback key handed to ParseOrvaneCfg. The parser stores it when SlaveSershKey is
// missing or its text is rejected.
const Key kDefaultKey{0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8};

// Every key the parser reads, each with a value unlike its default.
QStringList fullConfig() {
    // The required keys are MAINID, PARENTID, MasterListPort, Mastertmo, MasterProt,
    // SlaveListPort, Slavetmo and SlaveGRP. Every other key here is optional.
    return {QStringLiteral("MAINID=11"),
            QStringLiteral("PARENTID=22"),
            QStringLiteral("MasterListIP=10.0.0.1"),
            QStringLiteral("MasterListPort=502"),
            QStringLiteral("Mastertmo=700"),
            QStringLiteral("MasterAuth=1"),
            QStringLiteral("MastertmoCntDisc=7"),
            QStringLiteral("MasterProt=1"),
            QStringLiteral("MasterENRTU=1"),
            QStringLiteral("MasterRTUPort=9700"),
            QStringLiteral("SlaveListIP=10.0.0.2"),
            QStringLiteral("SlaveListPort=6000"),
            QStringLiteral("Slavetmo=12"),
            QStringLiteral("SlaveGRP=5"),
            QStringLiteral("ModMemo=gw one"),
            QStringLiteral("IMGINDEX=4"),
            QStringLiteral("TransMode=2"),
            QStringLiteral("IDAuth=1"),
            QStringLiteral("SlaveResptmo=150"),
            QStringLiteral("SlaveWFidResptmo=350"),
            QStringLiteral("SlaveSersh=0"),
            QStringLiteral("SlaveSershtmo=2000"),
            QStringLiteral("SlaveSershKey=0102030405060708")};
}

using cfglines::with;
using cfglines::without;

// A parse of the full text must set every field from its own line and return true.
TEST(OrvaneCfg, FullConfigurationReadsEveryField) {
    ModbusGatewayConfig info;
    // workState is preset so the last check shows that a successful parse resets it to -1.
    info.workState = 3;
    ASSERT_TRUE(ParseOrvaneCfg(fullConfig(), info, kDefaultKey));
    EXPECT_EQ(info.mainid, 11);
    EXPECT_EQ(info.parentid, 22);
    EXPECT_EQ(info.masterListIp, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(info.masterListPort, 502);
    EXPECT_EQ(info.mastertmo, 700);
    // Numeric flags are stored as typed values: MasterAuth=1 reads as Required, MasterENRTU=1 as
    // Enabled and IDAuth=1 as RegistrationRequired.
    EXPECT_EQ(info.masterAuth, MasterAuthMode::Required);
    EXPECT_EQ(info.mastertmoCntDisc, 7);
    EXPECT_EQ(info.masterProt, 1);
    EXPECT_EQ(info.masterEnrtu, RtuMasterPort::Enabled);
    EXPECT_EQ(info.masterRtuPort, 9700);
    EXPECT_EQ(info.slaveListIp, QStringLiteral("10.0.0.2"));
    EXPECT_EQ(info.slaveListPort, 6000);
    EXPECT_EQ(info.slavetmo, 12);
    EXPECT_EQ(info.slaveGrp, 5);
    EXPECT_EQ(info.orvaneMemo, QStringLiteral("gw one"));
    EXPECT_EQ(info.imgindex, 4);
    EXPECT_EQ(info.transMode, 2);
    EXPECT_EQ(info.idAuth, DeviceIdentityCheck::RegistrationRequired);
    EXPECT_EQ(info.slaveResptmo, 150);
    EXPECT_EQ(info.slaveWFidResptmo, 350);
    EXPECT_EQ(info.slaveSersh, 0);
    EXPECT_EQ(info.slaveSershtmo, 2000);
    // The key text is read as hex pairs, one byte per pair, so "0102030405060708" gives the bytes
    // 1 to 8.
    EXPECT_EQ(info.slaveSerSHkey, (Key{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(info.workState, -1);
}

// Optional keys, missing or not a number, take their defaults, whatever the field held.
TEST(OrvaneCfg, OptionalKeysFallBackToDefaults) {
    // A pointer to member lets one loop check each int field against its key and its default.
    struct Case {
        const char* key;
        int ModbusGatewayConfig::*field;
        int def;
    };
    const Case cases[] = {
        {"MastertmoCntDisc", &ModbusGatewayConfig::mastertmoCntDisc, 50},
        {"MasterRTUPort", &ModbusGatewayConfig::masterRtuPort, 9696},
        {"IMGINDEX", &ModbusGatewayConfig::imgindex, 1},
        {"TransMode", &ModbusGatewayConfig::transMode, 0},
        {"SlaveResptmo", &ModbusGatewayConfig::slaveResptmo, 100},
        {"SlaveWFidResptmo", &ModbusGatewayConfig::slaveWFidResptmo, 300},
        {"SlaveSersh", &ModbusGatewayConfig::slaveSersh, 1},
        {"SlaveSershtmo", &ModbusGatewayConfig::slaveSershtmo, 1000},
        {"SlavePollMax", &ModbusGatewayConfig::slavePollMax, 2000},
        {"MasterPollMax", &ModbusGatewayConfig::masterPollMax, 500},
        {"SlavePollIdle", &ModbusGatewayConfig::slavePollIdle, 600},
        {"UnRegDevMax", &ModbusGatewayConfig::unRegDevMax, 10000},
    };
    for (const Case& c : cases) {
        const QString key = QLatin1String(c.key);
        for (const QStringList& lines :
             {without(fullConfig(), key), with(fullConfig(), key, QStringLiteral("x1"))}) {
            // Each key is tried twice, once absent and once set to "x1", which is not a number.
            // Both must leave the default in the field.
            ModbusGatewayConfig info;
            // This sentinel matches no default, so passing proves the parser wrote the default
            // rather than leaving the field alone.
            info.*c.field = 12345;
            EXPECT_TRUE(ParseOrvaneCfg(lines, info, kDefaultKey)) << c.key;
            EXPECT_EQ(info.*c.field, c.def) << c.key << "\n"
                                            << lines.join(QLatin1Char('\n')).toStdString();
        }
    }
    // The flags and modes, held typed.
    using C = ModbusGatewayConfig;
    // The enum and bool fields cannot share the int pointer-to-member table, so each gets a
    // predicate that tests for its default.
    const struct {
        const char* key;
        bool (*isDefault)(const C&);
    } typed[] = {
        {"MasterAuth", [](const C& c) { return c.masterAuth == MasterAuthMode::Open; }},
        {"MasterENRTU", [](const C& c) { return c.masterEnrtu == RtuMasterPort::Disabled; }},
        {"IDAuth", [](const C& c) { return c.idAuth == DeviceIdentityCheck::Unrestricted; }},
        {"MasterMissWait", [](const C& c) { return c.masterMissWait; }},
    };
    for (const auto& c : typed) {
        const QString key = QLatin1String(c.key);
        for (const QStringList& lines :
             {without(fullConfig(), key), with(fullConfig(), key, QStringLiteral("x1"))}) {
            C info;
            // Every typed field starts at a non-default value, so a predicate passes only if the
            // parser reset that field. For MasterMissWait the default is true.
            info.masterAuth = MasterAuthMode::Required;
            info.masterEnrtu = RtuMasterPort::Enabled;
            info.idAuth = DeviceIdentityCheck::RegistrationRequired;
            info.masterMissWait = false;
            EXPECT_TRUE(ParseOrvaneCfg(lines, info, kDefaultKey)) << c.key;
            EXPECT_TRUE(c.isDefault(info)) << c.key;
        }
    }
}

// UnRegDevMax keeps a positive value, while 0 and negative values fall back to 10000.
TEST(OrvaneCfg, WaitingDeviceLimit) {
    const std::pair<const char*, int> cases[] = {{"5", 5}, {"0", 10000}, {"-3", 10000}};
    for (const auto& [text, expected] : cases) {
        ModbusGatewayConfig info;
        ASSERT_TRUE(
            ParseOrvaneCfg(with(fullConfig(), QStringLiteral("UnRegDevMax"), QLatin1String(text)),
                           info, kDefaultKey));
        EXPECT_EQ(info.unRegDevMax, expected) << text;
    }
}

// A missing SlaveResptmo gives 100 even when the field held some other value beforehand.
TEST(OrvaneCfg, MissingSlaveResptmoParsesWith100) {
    ModbusGatewayConfig info;
    info.slaveResptmo = 9;
    ASSERT_TRUE(
        ParseOrvaneCfg(without(fullConfig(), QStringLiteral("SlaveResptmo")), info, kDefaultKey));
    EXPECT_EQ(info.slaveResptmo, 100);
}

// A required key missing or not a whole number stops the parse there: fields read before
// it hold their new values, it and the fields after it keep their old ones.
TEST(OrvaneCfg, FailingRequiredKeyStopsAtThatKey) {
    // The required keys are listed in the order the parser reads them. A failing key's index in
    // this list shows how far the parse got.
    const char* required[] = {"MAINID",     "PARENTID",      "MasterListPort", "Mastertmo",
                              "MasterProt", "SlaveListPort", "Slavetmo",       "SlaveGRP"};
    for (const char* key : required) {
        const QString name = QLatin1String(key);
        // A required key can fail in four ways: absent, with trailing letters, with a decimal
        // point, or with an empty value.
        for (const QStringList& lines :
             {without(fullConfig(), name), with(fullConfig(), name, QStringLiteral("12a")),
              with(fullConfig(), name, QStringLiteral("1.5")), with(fullConfig(), name, {})}) {
            // These negative markers differ from both the defaults and fullConfig's values, so
            // each field shows whether the parse reached it.
            ModbusGatewayConfig old;
            old.mainid = -1;
            old.parentid = -2;
            old.masterListIp = QStringLiteral("old");
            old.masterListPort = -3;
            old.mastertmo = -4;
            old.masterProt = -5;
            old.mastertmoCntDisc = -6;
            old.masterAuth = static_cast<MasterAuthMode>(-7);
            old.slaveListIp = QStringLiteral("old");
            old.slaveListPort = -8;
            old.slavetmo = -9;
            old.slaveGrp = -10;
            old.orvaneMemo = QStringLiteral("old");
            old.idAuth = static_cast<DeviceIdentityCheck>(-11);
            old.slaveResptmo = -12;
            old.slaveSershtmo = -13;
            old.slaveSerSHkey = Key{9, 9, 9, 9, 9, 9, 9, 9};
            // info starts as a copy of old, so any field the parse never reaches still compares
            // equal to old.
            ModbusGatewayConfig info = old;
            // Every failing form must make the parse return false.
            EXPECT_FALSE(ParseOrvaneCfg(lines, info, kDefaultKey)) << key;

            // These are the values a complete parse gives. A field read before the failing key
            // must hold them.
            const ModbusGatewayConfig full = [] {
                ModbusGatewayConfig f;
                ParseOrvaneCfg(fullConfig(), f, kDefaultKey);
                return f;
            }();
            // Position of each field in the read order, and whether it is past the failure.
            const int failAt = int(std::find_if(std::begin(required), std::end(required),
                                                [&](const char* k) { return k == key; }) -
                                   std::begin(required));
            // Trace: mainid has readBefore 1. When MAINID fails, failAt is 0, and since 1 > 0
            // mainid keeps its old value. When PARENTID fails, failAt is 1, so mainid holds its
            // full value.
            auto expectField = [&](auto f, int readBefore, const char* what) {
                // readBefore: index in `required` of the first required key read after f.
                if (readBefore <= failAt)
                    EXPECT_EQ(info.*f, full.*f) << what << " with " << key << " failing";
                else
                    EXPECT_EQ(info.*f, old.*f) << what << " with " << key << " failing";
            };
            expectField(&ModbusGatewayConfig::mainid, 1, "Mainid");
            expectField(&ModbusGatewayConfig::parentid, 2, "Parentid");
            // MasterListIP is read after PARENTID and before MasterListPort, which has index 2.
            expectField(&ModbusGatewayConfig::masterListIp, 2, "MasterListIP");
            expectField(&ModbusGatewayConfig::masterListPort, 3, "MasterListPort");
            expectField(&ModbusGatewayConfig::mastertmo, 4, "Mastertmo");
            // MasterAuth and MastertmoCntDisc are read after Mastertmo and before MasterProt,
            // which has index 4.
            expectField(&ModbusGatewayConfig::masterAuth, 4, "MasterAuth");
            expectField(&ModbusGatewayConfig::mastertmoCntDisc, 4, "MastertmoCntDisc");
            expectField(&ModbusGatewayConfig::masterProt, 5, "MasterProt");
            expectField(&ModbusGatewayConfig::slaveListIp, 5, "SlaveListIP");
            expectField(&ModbusGatewayConfig::slaveListPort, 6, "SlaveListPort");
            expectField(&ModbusGatewayConfig::slavetmo, 7, "Slavetmo");
            expectField(&ModbusGatewayConfig::slaveGrp, 8, "SlaveGRP");
            // 8 lies past every index in required. So fields read after SlaveGRP keep their old
            // values whichever required key fails.
            expectField(&ModbusGatewayConfig::orvaneMemo, 8, "OrvaneMemo");
            expectField(&ModbusGatewayConfig::idAuth, 8, "IDAuth");
            expectField(&ModbusGatewayConfig::slaveResptmo, 8, "SlaveResptmo");
            expectField(&ModbusGatewayConfig::slaveSershtmo, 8, "SlaveSershtmo");
            expectField(&ModbusGatewayConfig::slaveSerSHkey, 8, "SlaveSerSHkey");
        }
    }
}

// The rule above, read off once for the case the operator meets most.
TEST(OrvaneCfg, WithoutSlaveGrpFailsThoughEveryOtherKeyIsPresent) {
    // These presets differ from fullConfig's values, so the checks show which fields the failed
    // parse reached.
    ModbusGatewayConfig info;
    info.slaveGrp = 77;
    info.idAuth = DeviceIdentityCheck::Unrestricted;
    EXPECT_FALSE(
        ParseOrvaneCfg(without(fullConfig(), QStringLiteral("SlaveGRP")), info, kDefaultKey));
    EXPECT_EQ(info.slavetmo, 12);  // read before
    EXPECT_EQ(info.slaveGrp, 77);
    EXPECT_EQ(info.idAuth, DeviceIdentityCheck::Unrestricted);  // read after: untouched
}

// Each case starts from old, so a partial overwrite of the key can be seen.
TEST(OrvaneCfg, KeyText) {
    const Key old{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    struct Case {
        const char* text;
        Key expected;
    };
    // Blank text, an odd number of digits or any non-hex pair gives the default key, even when the
    // bad pair follows eight good ones. Valid text overwrites bytes from the front and stores at
    // most eight, so "1122" changes only the first two.
    const Case cases[] = {
        {"", kDefaultKey},
        {"  ", kDefaultKey},
        {"010203040506070G", kDefaultKey},    // not hexadecimal
        {"0102030405060708X1", kDefaultKey},  // a bad pair after eight good ones
        {"010203040506070", kDefaultKey},     // 15 digits
        {"0a0b0c0d0e0f1011", {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11}},
        {"1122", {0x11, 0x22, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}},  // the rest keep theirs
        {"0102030405060708090A", {1, 2, 3, 4, 5, 6, 7, 8}},          // at most 8 bytes
    };
    for (const Case& c : cases) {
        ModbusGatewayConfig info;
        info.slaveSerSHkey = old;
        ASSERT_TRUE(ParseOrvaneCfg(
            with(fullConfig(), QStringLiteral("SlaveSershKey"), QLatin1String(c.text)), info,
            kDefaultKey))
            << c.text;
        EXPECT_EQ(info.slaveSerSHkey, c.expected) << '"' << c.text << '"';
    }
    // A missing SlaveershKey line gives the default key, not the value the field held before.
    ModbusGatewayConfig info;
    info.slaveSerSHkey = old;
    ASSERT_TRUE(
        ParseOrvaneCfg(without(fullConfig(), QStringLiteral("SlaveSershKey")), info, kDefaultKey));
    EXPECT_EQ(info.slaveSerSHkey, kDefaultKey);
}

// Checks where each edited value lands in an existing text, and that lines the writer does not
// know are kept in place.
TEST(OrvaneCfg, WriteSetsKeysInOrderAndKeepsOtherLines) {
    ModbusGatewayConfig info;
    ASSERT_TRUE(ParseOrvaneCfg(fullConfig(), info, kDefaultKey));
    info.mainid = 31;
    info.slaveGrp = 0;
    info.orvaneMemo = QStringLiteral("renamed");
    // The key is written back as uppercase hex digits, as the expected lines show.
    info.slaveSerSHkey = Key{0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};

    // Existing keys (one in another case), foreign lines, no trailing keys.
    QStringList lines{QStringLiteral("first=keep"), QStringLiteral("SlaveGRP=5"),
                      QStringLiteral("other line"), QStringLiteral("mainid=1"),
                      QStringLiteral("IMGINDEX=4"), QStringLiteral("last=keep")};
    // Matching lines are rewritten in place, with the key matched regardless of case and written
    // in its canonical spelling, so "mainid=1" becomes "MAINID=31". Lines the writer doesn't know
    // keep their position, and keys not found are appended at the end.
    WriteOrvaneCfg(info, lines);

    // The appended tail follows the writer's own order, not fullConfig's. MasterAuth comes after
    // MasterProt, and ModMemo comes after the two response timeouts.
    const QStringList expected{
        QStringLiteral("first=keep"),
        QStringLiteral("SlaveGRP=0"),
        QStringLiteral("other line"),
        QStringLiteral("MAINID=31"),
        QStringLiteral("IMGINDEX=4"),  // read, never written
        QStringLiteral("last=keep"),
        QStringLiteral("PARENTID=22"),
        QStringLiteral("MasterListIP=10.0.0.1"),
        QStringLiteral("MasterListPort=502"),
        QStringLiteral("Mastertmo=700"),
        QStringLiteral("MastertmoCntDisc=7"),
        QStringLiteral("MasterProt=1"),
        QStringLiteral("MasterAuth=1"),
        QStringLiteral("MasterENRTU=1"),
        QStringLiteral("MasterRTUPort=9700"),
        QStringLiteral("SlaveListIP=10.0.0.2"),
        QStringLiteral("SlaveListPort=6000"),
        QStringLiteral("Slavetmo=12"),
        QStringLiteral("SlaveResptmo=150"),
        QStringLiteral("SlaveWFidResptmo=350"),
        QStringLiteral("ModMemo=renamed"),
        QStringLiteral("TransMode=2"),
        QStringLiteral("IDAuth=1"),
        QStringLiteral("SlaveSersh=0"),
        QStringLiteral("SlaveSershtmo=2000"),
        QStringLiteral("SlaveSershKey=ABCDEF0123456789"),
    };
    EXPECT_EQ(lines, expected) << lines.join(QLatin1Char('\n')).toStdString();

    // What was written reads back as the same record.
    ModbusGatewayConfig back;
    // Reading the written lines back gives the edited values, so the writer and the parser agree
    // on the format.
    ASSERT_TRUE(ParseOrvaneCfg(lines, back, kDefaultKey));
    EXPECT_EQ(back.mainid, 31);
    EXPECT_EQ(back.slaveGrp, 0);
    EXPECT_EQ(back.orvaneMemo, QStringLiteral("renamed"));
    EXPECT_EQ(back.slaveSerSHkey, info.slaveSerSHkey);
}

// The bounds of the learnt reads came later: a stored text without them is written back as
// it was while they keep their defaults; a value set once stays written.
TEST(OrvaneCfg, ReadBoundsAreWrittenOnlyWhenNotDefault) {
    // fullConfig contains none of the bound keys, and since all of them are at their defaults none
    // is added, so the text comes back unchanged.
    ModbusGatewayConfig info;
    ASSERT_TRUE(ParseOrvaneCfg(fullConfig(), info, kDefaultKey));
    EXPECT_EQ(info.slavePollMax, 2000);
    QStringList lines = fullConfig();
    WriteOrvaneCfg(info, lines);
    EXPECT_EQ(lines, fullConfig());

    // Moving these three fields off their defaults makes the writer add a line for each.
    info.slavePollMax = 300;
    info.slavePollIdle = 60;
    info.masterMissWait = false;
    WriteOrvaneCfg(info, lines);
    // Three lines are added: SlavePollMax, SlavePollIdle, and MasterMissWait written as 0 for
    // false. MasterPollMax stays at its default and is not added.
    EXPECT_EQ(lines.size(), fullConfig().size() + 3);
    EXPECT_TRUE(lines.contains(QStringLiteral("SlavePollMax=300")));
    EXPECT_TRUE(lines.contains(QStringLiteral("SlavePollIdle=60")));
    EXPECT_TRUE(lines.contains(QStringLiteral("MasterMissWait=0")));
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("MasterPollMax")));
    ModbusGatewayConfig back;
    ASSERT_TRUE(ParseOrvaneCfg(lines, back, kDefaultKey));
    EXPECT_EQ(back.slavePollMax, 300);
    EXPECT_EQ(back.masterPollMax, 500);
    EXPECT_EQ(back.slavePollIdle, 60);
    EXPECT_FALSE(back.masterMissWait);
    // Any other number switches the wait on.
    ASSERT_TRUE(ParseOrvaneCfg(with(lines, QStringLiteral("MasterMissWait"), QStringLiteral("7")),
                               back, kDefaultKey));
    // 7 reads as true, as would any number other than 0.
    EXPECT_TRUE(back.masterMissWait);

    // Back to the default: the stored line follows.
    info.slavePollMax = 2000;
    WriteOrvaneCfg(info, lines);
    EXPECT_TRUE(lines.contains(QStringLiteral("SlavePollMax=2000")));
}

// Cleared text fields still write "Key=" into their existing lines, and no line is removed.
TEST(OrvaneCfg, EmptyTextValueKeepsItsLine) {
    ModbusGatewayConfig info;
    ASSERT_TRUE(ParseOrvaneCfg(fullConfig(), info, kDefaultKey));
    info.orvaneMemo.clear();
    info.masterListIp.clear();
    QStringList lines = fullConfig();
    WriteOrvaneCfg(info, lines);
    EXPECT_TRUE(lines.contains(QStringLiteral("ModMemo="))) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("MasterListIP=")));
    EXPECT_EQ(lines.size(), fullConfig().size());
}

// Checks the form's key parser and the key-to-text writer.
TEST(OrvaneCfg, FormKeyText) {
    struct Case {
        const char* text;
        bool ok;
        Key expected;
    };
    const Key old{7, 7, 7, 7, 7, 7, 7, 7};
    // Only text of exactly 16 characters is accepted, and then the result is true even with
    // non-hex digits. Pairs are converted up to the first bad one, and every byte from there on is
    // set to zero, so "0102ZZ…" gives 1, 2 and six zeros. Any other length returns false and
    // leaves the key as it was.
    const Case cases[] = {
        {"0102030405060708", true, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"abcdef0123456789", true, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}},
        {"0102ZZ0405060708", true, {1, 2, 0, 0, 0, 0, 0, 0}},  // conversion ends at ZZ
        {"Z102030405060708", true, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"010203040506070", false, old},    // 15 characters
        {"01020304050607080", false, old},  // 17 characters
        {"", false, old},
    };
    for (const Case& c : cases) {
        Key key = old;
        EXPECT_EQ(HandshakeKeyFromFormText(QLatin1String(c.text), key), c.ok) << c.text;
        EXPECT_EQ(key, c.expected) << c.text;
    }
    // Each byte is written as two uppercase hex digits, keeping the leading zero, so 0x0F gives
    // "0F".
    EXPECT_EQ(HandshakeKeyText(Key{0x00, 0x0F, 0xF0, 0xFF, 0x10, 0x01, 0xAB, 0xCD}),
              QStringLiteral("000FF0FF1001ABCD"));
}

}  // namespace

namespace {

using cfglines::joined;

// A stored text read and written back onto itself, as the form does when nothing is edited
// (also when the read stopped at a required key).
std::string rewritten(const QStringList& text) {
    // The record starts at its defaults, so fields after a failed required key carry those
    // defaults into the written text.
    ModbusGatewayConfig info;
    // Written also when a required key is missing, as the forms do.
    ParseOrvaneCfg(text, info, kDefaultKey);
    QStringList lines = text;
    WriteOrvaneCfg(info, lines);
    // joined turns the lines into one newline-separated string, so the whole text can be compared
    // at once.
    return joined(lines);
}

}  // namespace

// The written text is pinned byte for byte: texts read and written back, and records
// written onto an empty text (a new module).
TEST(OrvaneCfgText, StoredTextsWrittenBack) {
    // This text holds only the required keys, so every optional key is appended with its default.
    const QStringList required{
        QStringLiteral("MAINID=1"),           QStringLiteral("PARENTID=2"),
        QStringLiteral("MasterListPort=502"), QStringLiteral("Mastertmo=0"),
        QStringLiteral("MasterProt=0"),       QStringLiteral("SlaveListPort=6000"),
        QStringLiteral("Slavetmo=3"),         QStringLiteral("SlaveGRP=0")};
    // Bound keys are added as existing lines. UnRegDevMax=0 is rewritten as 10000 because 0 reads
    // as the default.
    QStringList optionalsChanged = fullConfig();
    optionalsChanged << QStringLiteral("SlavePollMax=3000") << QStringLiteral("MasterPollMax=500")
                     << QStringLiteral("SlavePollIdle=60") << QStringLiteral("MasterMissWait=0")
                     << QStringLiteral("UnRegDevMax=0");
    // This text mixes a comment line, a lowercase key padded with blanks, a value containing "=",
    // flags outside their usual values, a non-numeric port and a non-hex key.
    const QStringList odd{QStringLiteral("# kept"),
                          QStringLiteral("mainid= 5 "),
                          QStringLiteral("PARENTID=6"),
                          QStringLiteral("Other=x=y"),
                          QStringLiteral("MasterListIP= 10.1.1.1 "),
                          QStringLiteral("MasterListPort=502"),
                          QStringLiteral("Mastertmo=-1"),
                          QStringLiteral("MasterAuth=2"),
                          QStringLiteral("MasterENRTU=7"),
                          QStringLiteral("MasterRTUPort=abc"),
                          QStringLiteral("MasterProt=3"),
                          QStringLiteral("SlaveListPort=6000"),
                          QStringLiteral("Slavetmo=3"),
                          QStringLiteral("SlaveGRP=9"),
                          QStringLiteral("IDAuth=-1"),
                          QStringLiteral("TransMode=9"),
                          QStringLiteral("IMGINDEX=3"),
                          QStringLiteral("SlaveSershKey=nothex"),
                          QStringLiteral("MasterMissWait=5"),
                          QStringLiteral("ModMemo=")};
    // In "odd values", the integer padded with blanks is written back trimmed, while MasterListIP
    // keeps its blanks. MasterAuth=2, MasterENRTU=7 and IDAuth=-1 come back unchanged, the bad
    // port and key come back as their defaults, and MasterMissWait=5 comes back as 1. In "required
    // key missing", the parse stops at MasterProt, so every field after it is written with its
    // default, IMGINDEX keeps its line, and MasterProt is appended last.
    const struct {
        const char* name;
        QStringList text;
        std::string written;
    } cases[] = {
        {"full", fullConfig(),
         "MAINID=11\n"
         "PARENTID=22\n"
         "MasterListIP=10.0.0.1\n"
         "MasterListPort=502\n"
         "Mastertmo=700\n"
         "MasterAuth=1\n"
         "MastertmoCntDisc=7\n"
         "MasterProt=1\n"
         "MasterENRTU=1\n"
         "MasterRTUPort=9700\n"
         "SlaveListIP=10.0.0.2\n"
         "SlaveListPort=6000\n"
         "Slavetmo=12\n"
         "SlaveGRP=5\n"
         "ModMemo=gw one\n"
         "IMGINDEX=4\n"
         "TransMode=2\n"
         "IDAuth=1\n"
         "SlaveResptmo=150\n"
         "SlaveWFidResptmo=350\n"
         "SlaveSersh=0\n"
         "SlaveSershtmo=2000\n"
         "SlaveSershKey=0102030405060708"},
        {"only required keys", required,
         "MAINID=1\n"
         "PARENTID=2\n"
         "MasterListPort=502\n"
         "Mastertmo=0\n"
         "MasterProt=0\n"
         "SlaveListPort=6000\n"
         "Slavetmo=3\n"
         "SlaveGRP=0\n"
         "MasterListIP=\n"
         "MastertmoCntDisc=50\n"
         "MasterAuth=0\n"
         "MasterENRTU=0\n"
         "MasterRTUPort=9696\n"
         "SlaveListIP=\n"
         "SlaveResptmo=100\n"
         "SlaveWFidResptmo=300\n"
         "ModMemo=\n"
         "TransMode=0\n"
         "IDAuth=0\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SlaveSershKey=D1D2D3D4D5D6D7D8"},
        {"optional keys present", optionalsChanged,
         "MAINID=11\n"
         "PARENTID=22\n"
         "MasterListIP=10.0.0.1\n"
         "MasterListPort=502\n"
         "Mastertmo=700\n"
         "MasterAuth=1\n"
         "MastertmoCntDisc=7\n"
         "MasterProt=1\n"
         "MasterENRTU=1\n"
         "MasterRTUPort=9700\n"
         "SlaveListIP=10.0.0.2\n"
         "SlaveListPort=6000\n"
         "Slavetmo=12\n"
         "SlaveGRP=5\n"
         "ModMemo=gw one\n"
         "IMGINDEX=4\n"
         "TransMode=2\n"
         "IDAuth=1\n"
         "SlaveResptmo=150\n"
         "SlaveWFidResptmo=350\n"
         "SlaveSersh=0\n"
         "SlaveSershtmo=2000\n"
         "SlaveSershKey=0102030405060708\n"
         "SlavePollMax=3000\n"
         "MasterPollMax=500\n"
         "SlavePollIdle=60\n"
         "MasterMissWait=0\n"
         "UnRegDevMax=10000"},
        {"required key missing", without(fullConfig(), QStringLiteral("MasterProt")),
         "MAINID=11\n"
         "PARENTID=22\n"
         "MasterListIP=10.0.0.1\n"
         "MasterListPort=502\n"
         "Mastertmo=700\n"
         "MasterAuth=1\n"
         "MastertmoCntDisc=7\n"
         "MasterENRTU=0\n"
         "MasterRTUPort=9696\n"
         "SlaveListIP=\n"
         "SlaveListPort=0\n"
         "Slavetmo=0\n"
         "SlaveGRP=0\n"
         "ModMemo=\n"
         "IMGINDEX=4\n"
         "TransMode=0\n"
         "IDAuth=0\n"
         "SlaveResptmo=100\n"
         "SlaveWFidResptmo=300\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SlaveSershKey=0000000000000000\n"
         "MasterProt=0"},
        {"odd values", odd,
         "# kept\n"
         "MAINID=5\n"
         "PARENTID=6\n"
         "Other=x=y\n"
         "MasterListIP= 10.1.1.1 \n"
         "MasterListPort=502\n"
         "Mastertmo=-1\n"
         "MasterAuth=2\n"
         "MasterENRTU=7\n"
         "MasterRTUPort=9696\n"
         "MasterProt=3\n"
         "SlaveListPort=6000\n"
         "Slavetmo=3\n"
         "SlaveGRP=9\n"
         "IDAuth=-1\n"
         "TransMode=9\n"
         "IMGINDEX=3\n"
         "SlaveSershKey=D1D2D3D4D5D6D7D8\n"
         "MasterMissWait=1\n"
         "ModMemo=\n"
         "MastertmoCntDisc=50\n"
         "SlaveListIP=\n"
         "SlaveResptmo=100\n"
         "SlaveWFidResptmo=300\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewritten(c.text), c.written) << c.name;
    }
}

// Writing onto an empty list appends every key in the writer's order.
TEST(OrvaneCfgText, RecordsWrittenOntoAnEmptyText) {
    ModbusGatewayConfig plain;
    ModbusGatewayConfig changed;
    changed.mainid = 8;
    changed.masterListIp = QStringLiteral("0.0.0.0");
    changed.masterAuth = MasterAuthMode::Required;
    changed.masterEnrtu = RtuMasterPort::Enabled;
    changed.idAuth = DeviceIdentityCheck::RegistrationRequired;
    // The non-ASCII memo appears in the written text exactly as it was given.
    changed.orvaneMemo = QStringLiteral("网关 一");
    changed.slaveSerSHkey = {0xAB, 0, 1, 2, 3, 4, 5, 0xFF};
    // Bound values moved off their defaults are appended after the key line, in the order
    // SlavePollIdle, UnRegDevMax, MasterMissWait. SlavePollMax and MasterPollMax stay at their
    // defaults and are left out.
    changed.slavePollIdle = 0;
    changed.masterMissWait = false;
    changed.unRegDevMax = 5;
    const struct {
        const char* name;
        // Each case holds a reference to plain or changed, both of which outlive the cases array.
        const ModbusGatewayConfig& info;
        std::string written;
    } cases[] = {
        {"defaults", plain,
         "MAINID=0\n"
         "PARENTID=0\n"
         "MasterListIP=\n"
         "MasterListPort=0\n"
         "Mastertmo=0\n"
         "MastertmoCntDisc=50\n"
         "MasterProt=0\n"
         "MasterAuth=0\n"
         "MasterENRTU=0\n"
         "MasterRTUPort=9696\n"
         "SlaveListIP=\n"
         "SlaveListPort=0\n"
         "Slavetmo=0\n"
         "SlaveGRP=0\n"
         "SlaveResptmo=100\n"
         "SlaveWFidResptmo=300\n"
         "ModMemo=\n"
         "TransMode=0\n"
         "IDAuth=0\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SlaveSershKey=0000000000000000"},
        {"changed", changed,
         "MAINID=8\n"
         "PARENTID=0\n"
         "MasterListIP=0.0.0.0\n"
         "MasterListPort=0\n"
         "Mastertmo=0\n"
         "MastertmoCntDisc=50\n"
         "MasterProt=0\n"
         "MasterAuth=1\n"
         "MasterENRTU=1\n"
         "MasterRTUPort=9696\n"
         "SlaveListIP=\n"
         "SlaveListPort=0\n"
         "Slavetmo=0\n"
         "SlaveGRP=0\n"
         "SlaveResptmo=100\n"
         "SlaveWFidResptmo=300\n"
         "ModMemo=网关 一\n"
         "TransMode=0\n"
         "IDAuth=1\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SlaveSershKey=AB000102030405FF\n"
         "SlavePollIdle=0\n"
         "UnRegDevMax=5\n"
         "MasterMissWait=0"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty list, as a new module would.
        QStringList lines;
        WriteOrvaneCfg(c.info, lines);
        EXPECT_EQ(joined(lines), c.written) << c.name;
    }
}
