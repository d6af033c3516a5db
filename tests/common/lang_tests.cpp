/*
 * Tests the language file layer on a temporary GB2312-named INI: texts by key, globals derived
 * from [Language_Global], marking and saving missing keys, list splitting and Delphi-style
 * placeholder formatting. The fixture writes and loads the file in SetUp and frees it in TearDown,
 * so each test starts from the same loaded file.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "platform/ini.h"
#include "common/langfunc.h"

namespace {
struct LangFile : ::testing::Test {
    TestDir dir;
    QString file = dir.path(QStringLiteral("CH_PRC_GB2312.INI"));
    void SetUp() override {
        dir.write(QStringLiteral("CH_PRC_GB2312.INI"),
                  "[Language_Global]\nFontCharset=GB2312_CHARSET\n[message_string]\n"
                  "msg_a=甲\nlist=a; b;c\n");
        // An ASSERT in SetUp stops the test, so no body runs against an unloaded file.
        ASSERT_TRUE(LoadLanguageFile(file));
    }
    void TearDown() override { FreeLanguageFile(); }
};
}  // namespace

// FontCharset=GB2312_CHARSET becomes 134 and the font name falls back to "System"; loading also
// writes AdjFontSize=0 to disk, read back through a separate IniFile.
TEST_F(LangFile, ReadsTextsAndGlobals) {
    EXPECT_EQ(GetLangMsg(QStringLiteral("msg_a")), QStringLiteral("甲"));
    EXPECT_EQ(gLangInfo.fontCharSet, 134);
    EXPECT_EQ(gLangInfo.fontName, QStringLiteral("System"));
    platform::IniFile written(file);
    EXPECT_EQ(written.readString(QStringLiteral("Language_Global"), QStringLiteral("AdjFontSize")),
              QStringLiteral("0"));
}

// The second lookup must not add a second line: the key appears once, with the marked text as its
// value.
TEST_F(LangFile, MissingKeyIsMarkedAndAddedOnce) {
    EXPECT_EQ(GetLangMsg(QStringLiteral("abc")), QStringLiteral("abc,Untranslated"));
    EXPECT_EQ(GetLangMsg(QStringLiteral("abc")), QStringLiteral("abc,Untranslated"));
    const QByteArray text = dir.read(QStringLiteral("CH_PRC_GB2312.INI"));
    EXPECT_EQ(text.count("abc=abc,Untranslated\n"), 1);
}

// 8 threads × 20 distinct keys add 160 entries to the two written in SetUp; a save lost between
// threads would show as a smaller count.
TEST_F(LangFile, MissingKeysFromManyThreadsAreAllKept) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) GetLangMsg(QStringLiteral("k_%1_%2").arg(t).arg(i));
        });
    for (auto& th : threads) th.join();
    platform::IniFile written(file);
    EXPECT_EQ(written.sectionValues(QStringLiteral("message_string")).size(), 2 + 160);
}

// The result replaces what items held; "a; b;c" splits at each semicolon and the blank after it is
// removed.
TEST_F(LangFile, ListSplitsAtSemicolonsDroppingLeadingBlanks) {
    QStringList items{QStringLiteral("old")};
    GetLangMsgList(QStringLiteral("list"), items);
    EXPECT_EQ(items, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

// With no file loaded a text is empty, neither the key nor the untranslated mark.
TEST(LangNoFile, EveryTextIsEmpty) {
    EXPECT_FALSE(LoadLanguageFile(QStringLiteral("/nonexistent/CH_PRC_GB2312.INI")));
    EXPECT_TRUE(GetLangMsg(QStringLiteral("msg_a")).isEmpty());
}

// Covers %d and %s, %% as a literal percent, %x as uppercase hex, %.4d padding 7 to 0007, %5s
// right-aligning, %-3d left-aligning, and a format left untouched when no arguments are given.
TEST(FormatText, FillsDelphiPlaceholdersInOrder) {
    struct Case {
        const char* fmt;
        std::initializer_list<QVariant> args;
        const char* want;
    };
    const Case cases[] = {
        {"%d个 %s", {5, QStringLiteral("设备")}, "5个 设备"},
        {"100%% %x %.4d|%5s|%-3d|", {255, 7, QStringLiteral("ab"), 1}, "100% FF 0007|   ab|1  |"},
        {"no arg %s", {}, "no arg %s"},
        {"app%d=%s", {2, QStringLiteral("/x")}, "app2=/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatText(QString::fromUtf8(c.fmt), c.args), QString::fromUtf8(c.want)) << c.fmt;
}
