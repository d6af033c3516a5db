/*
 * Checks the shared helper functions against fixed cases: the password scrambler and hex text, IP
 * text checks by mode, key=value list editing, line splitting and joining, byte helpers,
 * connection kinds, date text, GUID text and the OS version report. Each test only calls helpers
 * and compares results, so a failure points at one helper's rule.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "common/commonfunc.h"

// The expected scramble is rebuilt by hand: every key character XORed into one 16-bit value, each
// plain character XORed with it, then turned to hex text; "739" gives six hex digits, two per
// character. Empty input gives empty output, and the odd-length "abc" decodes to empty.
TEST(PasswordScrambler, RoundTripsAndMatchesXorOfKey) {
    const QString key = QStringLiteral("37428619053");
    const QString scrambled = EncodePwd(QStringLiteral("739"), key);
    EXPECT_EQ(scrambled.size(), 6);
    EXPECT_EQ(DecodePwd(scrambled, key), QStringLiteral("739"));
    char16_t x = 0;
    for (QChar k : key) x ^= k.unicode();
    QString direct;
    for (QChar c : QStringLiteral("739")) direct += QChar(char16_t(c.unicode() ^ x));
    EXPECT_EQ(scrambled, StrToHexText(direct));
    EXPECT_TRUE(EncodePwd(QString(), key).isEmpty());
    EXPECT_TRUE(DecodePwd(QStringLiteral("abc"), key).isEmpty());
}

// StrToHexText writes two uppercase digits per character ("\n" is 0A, "1" is 31); HexTextToStr
// pads an odd count on the right, so "313" reads as 31 and 30, giving "1" and "0".
TEST(HexText, OddLengthIsPadded) {
    EXPECT_EQ(StrToHexText(QStringLiteral("\n1")), QStringLiteral("0A31"));
    EXPECT_EQ(HexTextToStr(QStringLiteral("313")), QStringLiteral("10"));
}

TEST(IsValidIPText, ModesFollowTheRules) {
    struct Case {
        const char* ip;
        int mode;
        bool ok;
    };
    const Case cases[] = {
        {"192.168.1.1", 0, true}, {"0.1.2.3", 0, false},        {"1.2.3", 0, false},
        {"1.2.3.256", 0, false},  {"1.2.3.4.5", 0, true},       {"255.255.255.255", 0, false},
        {"0.0.0.0", 1, true},     {"255.255.255.255", 1, true}, {"10.0.0.1", 3, false},
        {"224.0.0.1", 3, true},   {"255.255.255.255", 4, true}, {"a.b.c.d", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidIPText(QString::fromLatin1(c.ip), c.mode), c.ok)
            << c.ip << " mode " << c.mode;
}

// Keys match regardless of case: setting "a" replaces "A=1" and the line takes the new spelling;
// an unknown key is appended. GetListValue misses with add false, and with add true appends "C=x"
// and returns true.
TEST(ListValues, SetAddsOrReplacesAndGetAddsDefault) {
    QStringList l{QStringLiteral("A=1")};
    SetListValue(l, QStringLiteral("a"), QStringLiteral("2"));
    SetListValue(l, QStringLiteral("B"), QStringLiteral("3"));
    EXPECT_EQ(l, (QStringList{QStringLiteral("a=2"), QStringLiteral("B=3")}));
    QString v;
    EXPECT_FALSE(GetListValue(l, QStringLiteral("C"), v, false, QStringLiteral("x")));
    EXPECT_TRUE(GetListValue(l, QStringLiteral("C"), v, true, QStringLiteral("x")));
    EXPECT_EQ(l.last(), QStringLiteral("C=x"));
}

// Both CRLF and LF split lines and the final empty piece is dropped; joining ends every line, the
// last included, with CRLF.
TEST(TextLines, SplitsAnyLineEndAndJoinsWithCrLf) {
    EXPECT_EQ(TextToLines(QStringLiteral("a=1\r\nb=2\nc=3\r\n")),
              (QStringList{QStringLiteral("a=1"), QStringLiteral("b=2"), QStringLiteral("c=3")}));
    EXPECT_TRUE(TextToLines(QString()).isEmpty());
    EXPECT_EQ(LinesToText({QStringLiteral("a=1"), QStringLiteral("b=2")}),
              QStringLiteral("a=1\r\nb=2\r\n"));
}

// Two empty arrays compare as 1, not 0; a failed ConnKindFromText sets kind to 0; ReadBigEndian16
// fails when fewer than two bytes remain at the offset. The OS check wants a code of at least 8
// and ",Build:" in the text, so it depends on the machine.
TEST(SmallHelpers, BytesAndKinds) {
    uint16_t v = 0x1234;
    SwapBytes16(v);
    EXPECT_EQ(v, 0x3412);
    EXPECT_TRUE(ReadBigEndian16(QByteArray("\x01\x02", 2), 0, v));
    EXPECT_EQ(v, 0x0102);
    EXPECT_FALSE(ReadBigEndian16(QByteArray("\x01", 1), 0, v));
    EXPECT_FALSE(ReadBigEndian16(QByteArray("\x01\x02", 2), 1, v));
    EXPECT_EQ(CompareBytes(QByteArray(), QByteArray()), 1);
    EXPECT_EQ(CompareBytes(QByteArray("a"), QByteArray("b")), -1);
    int kind = -1;
    EXPECT_TRUE(ConnKindFromText(QStringLiteral("udp"), kind));
    EXPECT_EQ(kind, 3);
    EXPECT_FALSE(ConnKindFromText(QStringLiteral("x"), kind));
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(DateText(true, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))),
              QStringLiteral("01/02/2026 03:04:05"));
    QRegularExpression guid(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    EXPECT_TRUE(guid.match(NewGUIDText()).hasMatch());
    uint8_t code = 0;
    QString os;
    EXPECT_TRUE(GetOSVersionInfo(code, os));
    EXPECT_GE(code, 8);
    EXPECT_TRUE(os.contains(QStringLiteral(",Build:")));
}
