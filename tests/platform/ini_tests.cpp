/*
 * Checks IniFile against files in a temporary folder. Section and key lookups ignore case, and a
 * value keeps everything after the first '='. A written key survives a fresh load with section
 * order and comment lines kept. A missing file reads as empty, and a failed save makes the write
 * report false.
 */
#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "platform/ini.h"

using platform::IniFile;

TEST(IniFile, KeepsFileOrderAndSurvivesReload) {
    TestDir d;
    d.write(QStringLiteral("a.ini"), "[b]\nz=1\n; note\ny = 2\n[A]\nk=v=w\n");
    IniFile ini(d.path(QStringLiteral("a.ini")));
    EXPECT_EQ(ini.readString(QStringLiteral("a"), QStringLiteral("K")), QStringLiteral("v=w"));
    // The key loses its trailing space but the value keeps its leading one, so "y = 2" reads as "
    // 2" and is listed and rewritten as "y= 2".
    EXPECT_EQ(ini.readString(QStringLiteral("b"), QStringLiteral("y")), QStringLiteral(" 2"));
    EXPECT_EQ(ini.sectionValues(QStringLiteral("b")),
              (QStringList{QStringLiteral("z=1"), QStringLiteral("y= 2")}));

    ASSERT_TRUE(ini.writeString(QStringLiteral("b"), QStringLiteral("x"), QStringLiteral("中文")));
    IniFile again(d.path(QStringLiteral("a.ini")));
    EXPECT_EQ(again.sections(), (QStringList{QStringLiteral("b"), QStringLiteral("A")}));
    EXPECT_EQ(again.readString(QStringLiteral("b"), QStringLiteral("x")), QStringLiteral("中文"));
    // Comment lines stay where they were.
    EXPECT_TRUE(d.read(QStringLiteral("a.ini")).contains("z=1\n; note\ny= 2\nx=中文\n"));
}

TEST(IniFile, AbsentFileIsEmptyAndEraseSectionRemovesIt) {
    TestDir d;
    IniFile ini(d.path(QStringLiteral("none.ini")));
    EXPECT_TRUE(ini.sections().isEmpty());
    ini.setString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v"));
    // Erasing with a different case still removes the section that was set just before.
    ini.eraseSection(QStringLiteral("S"));
    EXPECT_FALSE(ini.hasSection(QStringLiteral("s")));
    ASSERT_TRUE(ini.save());
    EXPECT_TRUE(QFile::exists(d.path(QStringLiteral("none.ini"))));
}

TEST(IniFile, SaveToUnwritablePlaceFails) {
    IniFile ini(QStringLiteral("/nonexistent-dir/x.ini"));
    // writeString saves at once, so a folder that does not exist makes it return false.
    EXPECT_FALSE(ini.writeString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v")));
}
