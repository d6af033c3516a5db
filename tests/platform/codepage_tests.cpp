// Texts in the ANSI code page (GBK) both ways, and a byte stream decoded in pieces.

#include <gtest/gtest.h>

#include "platform/codepage.h"

using platform::AnsiDecode;
using platform::AnsiEncode;
using platform::AnsiStreamDecoder;

TEST(codePage, GbkBothWays) {
    struct Case {
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {QStringLiteral("ServerID"), "ServerID"},
        {QStringLiteral("设备一号"), QByteArray::fromHex("C9E8B1B8D2BBBAC5")},
        {QStringLiteral("口令123"), QByteArray::fromHex("BFDAC1EE313233")},
        {QString(), QByteArray()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnsiEncode(c.text).toHex(), c.bytes.toHex());
        EXPECT_EQ(AnsiDecode(c.bytes), c.text);
    }
    // What GBK lacks becomes '?'; bytes that are no GBK text become U+FFFD.
    EXPECT_EQ(AnsiEncode(QStringLiteral("a😀b")), QByteArray("a?b"));
    EXPECT_EQ(AnsiDecode(QByteArray::fromHex("61FF62")), QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(AnsiDecode(QByteArray::fromHex("61C9")), QStringLiteral("a\uFFFD"));
    // An unknown code page: Latin-1.
    EXPECT_EQ(AnsiDecode("\xE9", "NO-SUCH-CODEPAGE"), QStringLiteral("\u00E9"));
    EXPECT_EQ(AnsiEncode(QStringLiteral("é中"), "NO-SUCH-CODEPAGE"), QByteArray("\xE9?"));
}

TEST(codePage, AStreamCompletesACharacterSplitBetweenPieces) {
    AnsiStreamDecoder d;
    EXPECT_EQ(d.decode(QByteArray::fromHex("61C9")), QStringLiteral("a"));
    EXPECT_EQ(d.decode(QByteArray::fromHex("E8B1")), QStringLiteral("设"));
    EXPECT_EQ(d.decode(QByteArray::fromHex("B80D0A")), QStringLiteral("备\r\n"));
    EXPECT_EQ(d.decode(QByteArray::fromHex("FF41")), QStringLiteral("\uFFFDA"));
}
