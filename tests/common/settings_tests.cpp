/*
 * Tests the INI read and write helpers on a TMemIniFile in a temporary folder: whether a default
 * is returned and saved, how -1 counts as missing for integers, when a boolean default reaches
 * disk, and how value lists round-trip through a section. reloaded() opens the file anew, so it
 * shows only what was saved to disk.
 */
#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "common/inifilefuncv2.h"

namespace {
const QString S = QStringLiteral("GlobalCfg");

struct SettingsFile : ::testing::Test {
    TestDir dir;
    QString file = dir.path(QStringLiteral("ulvcfg.ini"));
    TMemIniFile ini{file};
    TMemIniFile reloaded() const { return TMemIniFile(file); }
};
}  // namespace

// An empty default returns false, clears out and writes nothing; a non-empty default returns true
// and is saved at once; with write false a missing key returns false even with a default; a null
// ini returns false.
TEST_F(SettingsFile, ReadStringWritesNonEmptyDefaultOnly) {
    QString out = QStringLiteral("x");
    EXPECT_FALSE(IniReadString(&ini, S, QStringLiteral("a"), true, QString(), out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(reloaded().hasKey(S, QStringLiteral("a")));

    EXPECT_TRUE(IniReadString(&ini, S, QStringLiteral("b"), true, QStringLiteral("d"), out));
    EXPECT_EQ(out, QStringLiteral("d"));
    EXPECT_EQ(reloaded().readString(S, QStringLiteral("b")), QStringLiteral("d"));

    EXPECT_FALSE(IniReadString(&ini, S, QStringLiteral("c"), false, QStringLiteral("d"), out));
    EXPECT_FALSE(IniReadString(nullptr, S, QStringLiteral("b"), true, QStringLiteral("d"), out));
}

// A stored "-1" counts as missing, so the default 7 is returned and saved; a missing key with
// write false leaves out at 3.
TEST_F(SettingsFile, ReadIntegerTreatsMinusOneAsMissing) {
    ini.writeString(S, QStringLiteral("n"), QStringLiteral("-1"));
    int out = 0;
    EXPECT_TRUE(IniReadInteger(&ini, S, QStringLiteral("n"), true, 7, out));
    EXPECT_EQ(out, 7);
    EXPECT_EQ(reloaded().readString(S, QStringLiteral("n")), QStringLiteral("7"));

    out = 3;
    EXPECT_FALSE(IniReadInteger(&ini, S, QStringLiteral("missing"), false, 9, out));
    EXPECT_EQ(out, 3);
    ini.writeString(S, QStringLiteral("m"), QStringLiteral("42"));
    EXPECT_TRUE(IniReadInteger(&ini, S, QStringLiteral("m"), true, 9, out));
    EXPECT_EQ(out, 42);
}

// The boolean default is returned but not saved on its own; the next write, an integer under
// another key, saves the file and the default appears as "0". Then a stored "1" reads as true
// despite a false default.
TEST_F(SettingsFile, ReadBoolDefaultReachesFileOnlyWithNextSave) {
    bool v = true;
    EXPECT_TRUE(IniReadBool(&ini, S, QStringLiteral("mssqlsupport"), true, false, v));
    EXPECT_FALSE(v);
    EXPECT_FALSE(reloaded().hasKey(S, QStringLiteral("mssqlsupport")));
    IniWriteInteger(&ini, S, QStringLiteral("maxwin"), 0);
    EXPECT_EQ(reloaded().readString(S, QStringLiteral("mssqlsupport")), QStringLiteral("0"));

    ini.writeString(S, QStringLiteral("t"), QStringLiteral("1"));
    EXPECT_TRUE(IniReadBool(&ini, S, QStringLiteral("t"), false, false, v));
    EXPECT_TRUE(v);
}

// Each line splits at '='; the value keeps its blank, and the quoted one comes back without
// quotes. The repeated app0 keeps its first position with the last value, so the section holds two
// keys.
TEST_F(SettingsFile, ValueListsRoundTripThroughSection) {
    const QStringList lines{QStringLiteral("app0=/opt/a b"), QStringLiteral("app1=\"/opt/c\""),
                            QStringLiteral("app0=/opt/dup")};
    ASSERT_TRUE(IniWriteValueList(&ini, lines, QStringLiteral("bindapp"), QLatin1Char('=')));
    TMemIniFile again = reloaded();
    QStringList values;
    IniReadValueList(&again, QStringLiteral("bindapp"), values, QLatin1Char('='));
    // A repeated key keeps one entry: the last value written.
    EXPECT_EQ(values, (QStringList{QStringLiteral("/opt/dup"), QStringLiteral("/opt/c")}));
    QStringList raw;
    IniReadSectionValues(&again, raw, QStringLiteral("bindapp"));
    EXPECT_EQ(raw.size(), 2);
}
