// The device connection's byte formats: handshake, frame cipher, request head, item
// splitting, reply frames and the wire's code page.

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include "gateways/sql/sqlgwframe.h"

namespace {

// Shared key for the cipher and handshake vectors below; they fit the rule output byte = input
// byte XOR 8 XOR (counter mod 256), where the counter starts at the given value and rises by one
// per byte.
const SqlgwKey kKey{1, 2, 3, 4, 5, 6, 7, 8};  // XOR of the bytes: 8
// Sixteen bytes, the uid length the head accepts; the table below rejects 15 and 17 bytes as
// BadUid.
const QByteArray kUid("0123456789ABCDEF");

// Builds wire bytes from a UTF-8 literal, so tests with Chinese text see the same GBK bytes a
// device would send.
QByteArray gbk(const char* utf8) {
    return SqlgwEncode(QString::fromUtf8(utf8), "GBK");
}

// --- cipher ---

TEST(SqlgwCipher, KnownVector) {
    // Traced: byte 0 is 00^08^00=08, byte 1 is 00^08^01=09, byte 2 is 00^08^02=0a.
    EXPECT_EQ(SqlgwCipher(QByteArray(3, '\0'), kKey, 0), QByteArray::fromHex("08090a"));
    // The counter wraps at 256.
    EXPECT_EQ(SqlgwCipher(QByteArray(3, '\0'), kKey, 255), QByteArray::fromHex("f70809"));
    // 's' is 0x73: 0x73^0x08^0x20=0x5b; 'q' is 0x71 at counter 33: 0x71^0x08^0x21=0x58.
    EXPECT_EQ(SqlgwCipher(QByteArray("sq"), kKey, 32), QByteArray::fromHex("5b58"));
    // A key whose bytes cancel leaves only the counter.
    EXPECT_EQ(SqlgwCipher(QByteArray::fromHex("ffff"), SqlgwKey{5, 5, 0, 0, 0, 0, 0, 0}, 0),
              QByteArray::fromHex("fffe"));
    // An empty input gives an empty output for any counter.
    EXPECT_TRUE(SqlgwCipher(QByteArray(), kKey, 0).isEmpty());
}

// Uses 300 random bytes, more than 256, so the counter wraps inside the data for every start
// value.
TEST(SqlgwCipher, RoundTripAndOneRunOverAFrame) {
    QByteArray data(300, '\0');
    for (char& c : data) c = char(QRandomGenerator::global()->bounded(256));
    // The starts put the wrap at different offsets; 32 is where a request body begins after its
    // head.
    for (int start : {0, 1, 32, 200, 255}) {
        const QByteArray c = SqlgwCipher(data, kKey, start);
        // With kKey the mask is 8 XOR counter, which is zero only where the counter is 8, so the
        // other bytes always change and the output differs from the input.
        EXPECT_NE(c, data);
        // XOR with the same mask twice restores the input, so the cipher is its own inverse for
        // the same key and start.
        EXPECT_EQ(SqlgwCipher(c, kKey, start), data) << start;
    }
    // Head from 0 and body from 32 is the same as the whole frame from 0.
    EXPECT_EQ(SqlgwCipher(data.first(32), kKey, 0) + SqlgwCipher(data.mid(32), kKey, 32),
              SqlgwCipher(data, kKey, 0));
}

// --- handshake ---

TEST(SqlgwHandshake, ChallengeAnswerAndCheck) {
    // Challenges are random, so several rounds are drawn to exercise the byte range checks.
    for (int round = 0; round < 50; ++round) {
        const QByteArray c = SqlgwNewChallenge();
        // A challenge is 8 bytes, the same length the answer check reads.
        ASSERT_EQ(c.size(), 8);
        // Bytes 0 and 255 never appear; the challenge parser rejects both, as the 00 and ff cases
        // further down show.
        for (char b : c) {
            EXPECT_GE(uint8_t(b), 1);
            EXPECT_LE(uint8_t(b), 254);
        }
        QByteArray got;
        // A valid challenge is handed back unchanged in the output argument.
        ASSERT_EQ(SqlgwParseChallenge(c, got), SqlgwParse::Ok);
        EXPECT_EQ(got, c);
        // The answer one side computes must be accepted by the check on the other side with the
        // same key.
        const QByteArray answer = SqlgwHandshakeAnswer(c, kKey);
        EXPECT_EQ(SqlgwCheckHandshakeAnswer(answer, c, kKey), SqlgwParse::Ok);
    }
}

TEST(SqlgwHandshake, BadAndIncompleteAnswers) {
    // Fixed challenge so the answer bytes can be traced by hand.
    const QByteArray c = QByteArray::fromHex("0102030405060708");
    const QByteArray answer = SqlgwHandshakeAnswer(c, kKey);
    // Equals the cipher of the challenge from counter 0: 01^08^00=09, 02^08^01=0b, 03^08^02=09,
    // and so on to 08^08^07=07.
    EXPECT_EQ(answer, QByteArray::fromHex("09 0b 09 0f 09 0b 09 07"));
    // Fewer than 8 bytes means the caller should wait for more input, not drop the connection.
    EXPECT_EQ(SqlgwCheckHandshakeAnswer(answer.first(7), c, kKey), SqlgwParse::Incomplete);
    EXPECT_EQ(SqlgwCheckHandshakeAnswer(QByteArray(), c, kKey), SqlgwParse::Incomplete);
    // Echoing the challenge without enciphering it is rejected.
    EXPECT_EQ(SqlgwCheckHandshakeAnswer(c, c, kKey), SqlgwParse::Bad);  // not enciphered
    // Changing the last key byte from 8 to 9 makes the XOR of the key bytes 9 instead of 8, so
    // every expected byte differs and the answer is Bad.
    EXPECT_EQ(SqlgwCheckHandshakeAnswer(answer, c, SqlgwKey{1, 2, 3, 4, 5, 6, 7, 9}),
              SqlgwParse::Bad);
    QByteArray flipped = answer;
    // A single flipped bit in the last byte is enough for rejection, so all 8 bytes are compared.
    flipped[7] = char(flipped[7] ^ 1);
    EXPECT_EQ(SqlgwCheckHandshakeAnswer(flipped, c, kKey), SqlgwParse::Bad);
    // Only the first 8 bytes count.
    EXPECT_EQ(SqlgwCheckHandshakeAnswer(answer + "xx", c, kKey), SqlgwParse::Ok);

    QByteArray got;
    // Five valid bytes are a prefix still waiting for the rest.
    EXPECT_EQ(SqlgwParseChallenge(c.first(5), got), SqlgwParse::Incomplete);
    // A 00 byte makes the challenge Bad at once, even though only two of the eight bytes have
    // arrived.
    EXPECT_EQ(SqlgwParseChallenge(QByteArray::fromHex("0100"), got), SqlgwParse::Bad);
    // A ff byte is rejected the same way, here in the last position.
    EXPECT_EQ(SqlgwParseChallenge(QByteArray::fromHex("01020304050607ff"), got), SqlgwParse::Bad);
}

// --- item splitting ---

TEST(SqlgwItems, SplitTable) {
    // One input text and the items it must split into.
    struct Case {
        QByteArray text;
        QList<QByteArray> items;
    };
    // Rules covered: ';', CR and LF separate; empty and all-blank items are dropped; leading
    // spaces are skipped but trailing ones kept; tabs are not skipped; a ' or " shields separators
    // until the same quote closes it, or to the end if it never closes; NUL bytes are ordinary
    // data.
    const Case cases[] = {
        {"a;b", {"a", "b"}},
        {";;a;;", {"a"}},
        {"  a; b ;c  ", {"a", "b ", "c  "}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"x='a;b';y=\"c\nd\"", {"x='a;b'", "y=\"c\nd\""}},
        {"x='it\"s;ok';z", {"x='it\"s;ok'", "z"}},  // the other quote does not close
        {"x='unclosed;y", {"x='unclosed;y"}},
        {"a'b;c'd;e", {"a'b;c'd", "e"}},  // quotes inside an item
        {"'';\"\"", {"''", "\"\""}},
        {"   ", {}},
        {"", {}},
        {" ; \r\n ;", {}},
        {"\t a", {"\t a"}},  // only blanks are skipped
        {QByteArray("a\0b;c", 5), {QByteArray("a\0b", 3), "c"}},
    };
    // The input text is printed on failure so the failing row can be found.
    for (const Case& c : cases) EXPECT_EQ(SqlgwSplitItems(c.text), c.items) << c.text.toStdString();
}

TEST(SqlgwItems, GbkTextSplitsOnItsSeparatorsOnly) {
    // No GBK trail byte is a separator, a blank, a quote or '='.
    const QByteArray body = gbk("名称=值;备注='一;二'\r\n地址=上海");
    // Each item is cut at its first '=' into name and value, giving three items here because the
    // ';' inside quotes does not separate.
    const QList<SqlgwItem> items = SqlgwBodyItems(body);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(SqlgwDecode(items[0].name), QStringLiteral("名称"));
    EXPECT_EQ(SqlgwDecode(items[0].value), QStringLiteral("值"));
    // The quotes stay part of the value; nothing is unquoted.
    EXPECT_EQ(SqlgwDecode(items[1].value), QStringLiteral("'一;二'"));
    EXPECT_EQ(SqlgwDecode(items[2].value), QStringLiteral("上海"));
}

TEST(SqlgwItems, BodyNamesValuesAndLookup) {
    // Only the first '=' splits, so "col=a=b" keeps "a=b" as its value.
    const QList<SqlgwItem> items =
        SqlgwBodyItems("&&sqlcmd=insert;devid=d1;col=a=b;novalue;=x;COL=second");
    // An item without '=' gets an empty name and the whole item as value; "=x" gives an empty name
    // as well.
    const QList<SqlgwItem> expected{{"&&sqlcmd", "insert"}, {"devid", "d1"}, {"col", "a=b"},
                                    {"", "novalue"},        {"", "x"},       {"COL", "second"}};
    EXPECT_EQ(items, expected);
    QByteArray v;
    // Names are compared without regard to case.
    ASSERT_TRUE(SqlgwItemValue(items, "&&SQLCMD", v));
    EXPECT_EQ(v, "insert");
    // "Col" matches both "col" and "COL", and the earlier item wins.
    ASSERT_TRUE(SqlgwItemValue(items, "Col", v));
    EXPECT_EQ(v, "a=b");  // the first match
    // A prefix of a name does not match; the whole name must match.
    EXPECT_FALSE(SqlgwItemValue(items, "co", v));
    EXPECT_FALSE(SqlgwItemValue(items, "updatetable", v));
}

// --- head ---

struct HeadCase {
    // Exactly 32 bytes for every row that is not Incomplete, which the loop checks.
    QByteArray head;
    // Result the parser must return.
    SqlgwParse result;
    // Reason the parser must report; None for Ok rows.
    SqlgwHeadError why;
    // Defaults let Ok rows name only the fields that differ.
    SqlgwKind kind = SqlgwKind::Text;
    QByteArray uid = kUid;
    // Expected bodyLength for Ok rows.
    int length = 0;
};

TEST(SqlgwHead, Table) {
    const QByteArray u = kUid;
    // Head items follow the splitting rules: the kind must be exactly "sqlgw" (Text) or "dbgw"
    // (Json), the uid exactly 16 bytes (quote marks count), and the length item "len=" in lower
    // case followed directly by an optional '+' or '-' and digits. A leading blank or CR/LF is
    // skipped, but a trailing blank spoils the kind.
    const HeadCase cases[] = {
        {"sqlgw;" + u + ";len=00000", SqlgwParse::Ok, SqlgwHeadError::None},
        {"sqlgw;" + u + ";len=12345", SqlgwParse::Ok, SqlgwHeadError::None, SqlgwKind::Text, u,
         12345},
        {"dbgw;" + u + ";len=999999", SqlgwParse::Ok, SqlgwHeadError::None, SqlgwKind::Json, u,
         999999},
        {"dbgw;" + u + ";len=00042;", SqlgwParse::Ok, SqlgwHeadError::None, SqlgwKind::Json, u, 42},
        {"sqlgw;" + u + ";len=7;\r\n;", SqlgwParse::Ok, SqlgwHeadError::None, SqlgwKind::Text, u,
         7},
        {"sqlgw; " + u + ";len=+012", SqlgwParse::Ok, SqlgwHeadError::None, SqlgwKind::Text, u, 12},
        {"\r\nsqlgw;" + u + ";len=0;x", SqlgwParse::Ok, SqlgwHeadError::None},
        {"sqlgw;'0123456789abcd';len=0000;", SqlgwParse::Ok, SqlgwHeadError::None, SqlgwKind::Text,
         "'0123456789abcd'", 0},
        {"sqlgw;" + u.left(15) + ";len=000000", SqlgwParse::Bad, SqlgwHeadError::BadUid},
        {"sqlgw;" + u + "0;len=0000", SqlgwParse::Bad, SqlgwHeadError::BadUid},
        {"sqlgw;" + u + ";lem=00000", SqlgwParse::Bad, SqlgwHeadError::BadLengthField},
        {"sqlgw;" + u + ";LEN=00000", SqlgwParse::Bad, SqlgwHeadError::BadLengthField},
        {"sqlgw;" + u + ";len=00a00", SqlgwParse::Bad, SqlgwHeadError::BadLengthField},
        {"sqlgw;" + u + ";len=;;;;;", SqlgwParse::Bad, SqlgwHeadError::BadLengthField},
        {"sqlgw;" + u + ";len= 0000", SqlgwParse::Bad, SqlgwHeadError::BadLengthField},
        {"sqlgw;" + u + ";len0000;;", SqlgwParse::Bad, SqlgwHeadError::BadLengthField},
        {"sqlgw;" + u + ";len=-0001", SqlgwParse::Bad, SqlgwHeadError::NegativeLength},
        {"sqlgw;" + u + ";len=-;;;;", SqlgwParse::Bad, SqlgwHeadError::BadLengthField},
        {"sqlgw;" + u + ";;;;;;;;;;", SqlgwParse::Bad, SqlgwHeadError::TooFewFields},
        {"sqlgw;\"" + u + ";len=000\"", SqlgwParse::Bad, SqlgwHeadError::TooFewFields},
        {QByteArray(32, ';'), SqlgwParse::Bad, SqlgwHeadError::TooFewFields},
        {"SQLGW;" + u + ";len=00000", SqlgwParse::Bad, SqlgwHeadError::BadKind},
        {"sqlgx;" + u + ";len=00000", SqlgwParse::Bad, SqlgwHeadError::BadKind},
        {" dbgw ;" + u + ";len=0000", SqlgwParse::Bad, SqlgwHeadError::BadKind},
        {"sqlgw;" + u + ";len=0000", SqlgwParse::Incomplete, SqlgwHeadError::Incomplete},
        {QByteArray(), SqlgwParse::Incomplete, SqlgwHeadError::Incomplete},
    };
    // The head text is kept as a name so failures point at their row.
    for (const HeadCase& c : cases) {
        const std::string name = c.head.toStdString();
        SqlgwHead head;
        // Starts at None so rows expecting None also check that Ok does not leave some other
        // reason.
        SqlgwHeadError why = SqlgwHeadError::None;
        EXPECT_EQ(SqlgwParseHead(c.head, head, &why), c.result) << name;
        EXPECT_EQ(why, c.why) << name;
        // Guards the table itself: each row that should not be Incomplete must be a full 32-byte
        // head.
        if (c.result != SqlgwParse::Incomplete) {
            EXPECT_EQ(c.head.size(), 32) << name;
        }
        // Head fields are only meaningful on Ok.
        if (c.result != SqlgwParse::Ok) continue;
        EXPECT_EQ(head.kind, c.kind) << name;
        EXPECT_EQ(head.uid, c.uid) << name;
        EXPECT_EQ(head.bodyLength, c.length) << name;
    }
}

TEST(SqlgwHead, OnlyTheFirst32BytesCount) {
    // Reused across calls; each parse fills it again.
    SqlgwHead head;
    // The fourth item would be the length; the body that follows is not looked at.
    EXPECT_EQ(SqlgwParseHead("sqlgw;" + kUid + ";len=00003abc;len=9", head), SqlgwParse::Ok);
    EXPECT_EQ(head.bodyLength, 3);
    // A length cut by the 32nd byte is read as it stands there.
    EXPECT_EQ(SqlgwParseHead("sqlgw;" + kUid + ";len=123456", head), SqlgwParse::Ok);
    EXPECT_EQ(head.bodyLength, 12345);
}

// The fourth argument bounds the announced body length.
TEST(SqlgwHead, AnnouncedLengthIsBounded) {
    SqlgwHead head;
    SqlgwHeadError why = SqlgwHeadError::None;
    // The bound is inclusive: 100 passes, 101 is TooLong.
    EXPECT_EQ(SqlgwParseHead("sqlgw;" + kUid + ";len=00100", head, &why, 100), SqlgwParse::Ok);
    EXPECT_EQ(SqlgwParseHead("sqlgw;" + kUid + ";len=00101", head, &why, 100), SqlgwParse::Bad);
    EXPECT_EQ(why, SqlgwHeadError::TooLong);
    // Leading zeros do not overflow, and the bound never exceeds what 6 digits carry.
    EXPECT_EQ(SqlgwParseHead("dbgw;" + kUid + ";len=0000000", head, &why, 1 << 30), SqlgwParse::Ok);
}

TEST(SqlgwHead, BuildGivesExactly32Bytes) {
    // Text heads pad the length to 5 digits: 6+16+10=32 bytes.
    EXPECT_EQ(SqlgwBuildHead(SqlgwKind::Text, kUid, 0), "sqlgw;" + kUid + ";len=00000");
    EXPECT_EQ(SqlgwBuildHead(SqlgwKind::Text, kUid, 99999), "sqlgw;" + kUid + ";len=99999");
    // Json heads are a byte shorter in kind, so the length gets 6 digits: 5+16+11=32 bytes.
    EXPECT_EQ(SqlgwBuildHead(SqlgwKind::Json, kUid, 42), "dbgw;" + kUid + ";len=000042");
    // Lengths that do not fit the digits of their kind, a uid that is not 16 bytes, or a negative
    // length all give an empty result.
    EXPECT_TRUE(SqlgwBuildHead(SqlgwKind::Text, kUid, 100000).isEmpty());
    EXPECT_TRUE(SqlgwBuildHead(SqlgwKind::Json, kUid, 1000000).isEmpty());
    EXPECT_TRUE(SqlgwBuildHead(SqlgwKind::Text, kUid.left(15), 1).isEmpty());
    EXPECT_TRUE(SqlgwBuildHead(SqlgwKind::Text, kUid, -1).isEmpty());
}

TEST(SqlgwHead, UidTextIsLowerCase) {
    // ASCII letters of the uid are lowered.
    EXPECT_EQ(SqlgwUidText(kUid), QStringLiteral("0123456789abcdef"));
    // A GBK character whose second byte is 'A' stays as it is.
    EXPECT_EQ(SqlgwUidText(QByteArray("\x81\x41XY", 4)), QStringLiteral("丄xy"));
}

// --- whole requests ---

TEST(SqlgwRequest, PlainAndEncipheredRoundTrip) {
    // The same GBK body is sent in each combination of key and kind.
    const QByteArray body = gbk("&&sqlcmd=insert;名称='张三';");
    // A null key sends the frame plain; kKey enciphers it.
    for (const SqlgwKey* key : {static_cast<const SqlgwKey*>(nullptr), &kKey}) {
        for (SqlgwKind kind : {SqlgwKind::Text, SqlgwKind::Json}) {
            // Enciphering keeps the size, so each frame is the 32-byte head plus the body.
            const QByteArray frame = SqlgwBuildRequest(kind, kUid, body, key);
            ASSERT_EQ(frame.size(), 32 + body.size());
            SqlgwHead head;
            QByteArray got;
            qsizetype used = 0;
            // Every prefix is incomplete, the whole frame parses, extra bytes stay unread.
            for (qsizetype n = 0; n < frame.size(); ++n)
                EXPECT_EQ(SqlgwParseRequest(frame.first(n), key, head, got, used),
                          SqlgwParse::Incomplete)
                    << n;
            // Trailing bytes of the next frame are left in place; used tells the caller how many
            // bytes to drop.
            ASSERT_EQ(SqlgwParseRequest(frame + "next", key, head, got, used), SqlgwParse::Ok);
            EXPECT_EQ(used, frame.size());
            EXPECT_EQ(got, body);
            EXPECT_EQ(head.kind, kind);
            EXPECT_EQ(head.uid, kUid);
        }
    }
}

TEST(SqlgwRequest, WrongKeyOrBadHeadIsBad) {
    // Enciphered with kKey, so only kKey can read it.
    const QByteArray frame = SqlgwBuildRequest(SqlgwKind::Text, kUid, "a=1", &kKey);
    SqlgwHead head;
    QByteArray body;
    qsizetype used = 0;
    const SqlgwKey other{9, 2, 3, 4, 5, 6, 7, 8};
    // A different first key byte changes every deciphered byte, and the head no longer parses.
    EXPECT_EQ(SqlgwParseRequest(frame, &other, head, body, used), SqlgwParse::Bad);
    // Reading an enciphered frame as plain fails in the same way.
    EXPECT_EQ(SqlgwParseRequest(frame, nullptr, head, body, used), SqlgwParse::Bad);
    SqlgwHeadError why = SqlgwHeadError::None;
    // The 32-byte head alone is rejected as TooLong under a 4096 bound, without waiting for the
    // 999999-byte body.
    EXPECT_EQ(
        SqlgwParseRequest("dbgw;" + kUid + ";len=999999", nullptr, head, body, used, &why, 4096),
        SqlgwParse::Bad);
    EXPECT_EQ(why, SqlgwHeadError::TooLong);
}

TEST(SqlgwRequest, EmptyBody) {
    // No key argument, so the frame is built plain.
    const QByteArray frame = SqlgwBuildRequest(SqlgwKind::Text, kUid, QByteArray());
    EXPECT_EQ(frame, "sqlgw;" + kUid + ";len=00000");
    SqlgwHead head;
    // Filled beforehand to show that parsing replaces the body instead of appending to it.
    QByteArray body("stale");
    qsizetype used = 0;
    ASSERT_EQ(SqlgwParseRequest(frame, nullptr, head, body, used), SqlgwParse::Ok);
    EXPECT_TRUE(body.isEmpty());
    // With no body, used covers only the head.
    EXPECT_EQ(used, 32);
}

// --- replies ---

TEST(SqlgwReply, FixedReplies) {
    // Replies carry the uid as given; here it is already lower case.
    const QByteArray u("0123456789abcdef");
    EXPECT_EQ(SqlgwReplyOk(u), "sqlgw;0123456789abcdef;ok;");
    // Unlike the other fixed replies, the no-rows reply ends without ';'.
    EXPECT_EQ(SqlgwReplyNoRows(u), "sqlgw;0123456789abcdef;qn");
    EXPECT_EQ(SqlgwReplyError(u, 0), "sqlgw;0123456789abcdef;e0;");
    EXPECT_EQ(SqlgwReplyError(u, 3), "sqlgw;0123456789abcdef;e3;");
    // Error codes run from 0 to 3; 4 gives an empty reply.
    EXPECT_TRUE(SqlgwReplyError(u, 4).isEmpty());
    // The length counts the ';' after the digits plus the body: 1+10=11.
    EXPECT_EQ(SqlgwReplyWithLength(u, "qo", "execres=0;"),
              "sqlgw;0123456789abcdef;qo;len=00011;execres=0;");
    // An 11-byte part gives 1+11=12.
    EXPECT_EQ(SqlgwReplyWithLength(u, "po", "execres=10;"),
              "sqlgw;0123456789abcdef;po;len=00012;execres=10;");
    // An empty part still counts its separating ';', giving 1.
    EXPECT_EQ(SqlgwReplyWithLength(u, "so", ""), "sqlgw;0123456789abcdef;so;len=00001;");
}

TEST(SqlgwReply, LengthBoundaries) {
    const QByteArray u("0123456789abcdef");
    // 99998 bytes plus the ';' makes 99999, the most five digits can hold.
    const QByteArray largest(99998, 'x');
    const QByteArray r = SqlgwReplyWithLength(u, "so", largest);
    // The head before the ';' is "sqlgw;"(6)+uid(16)+";"(1)+"so"(2)+";"(1)+"len="(4)+5 digits=35
    // bytes.
    ASSERT_EQ(r.size(), 35 + 99999);
    // The five digits start at byte 30.
    EXPECT_EQ(r.mid(30, 5), "99999");
    // One more byte would need a length of 100000, so nothing is built.
    EXPECT_TRUE(SqlgwReplyWithLength(u, "so", largest + 'x').isEmpty());
    // A tag that is not two bytes is refused.
    EXPECT_TRUE(SqlgwReplyWithLength(u, "s", "a").isEmpty());

    const QByteArray json(42, 'j');
    // A Json reply is "dbgw;len=" plus 6 digits (15 bytes) and then the body, with no separator
    // counted.
    EXPECT_EQ(SqlgwJsonReply(json), "dbgw;len=000042" + json);
    EXPECT_EQ(SqlgwJsonReply(QByteArray(999999, 'j')).size(), 15 + 999999);
    // 1000000 does not fit six digits.
    EXPECT_TRUE(SqlgwJsonReply(QByteArray(1000000, 'j')).isEmpty());
}

TEST(SqlgwReply, DeviceSideParse) {
    const QByteArray u("0123456789abcdef");
    const QByteArray part = gbk("名称=值;execres=0;");
    const QByteArray r = SqlgwReplyWithLength(u, "po", part);
    QByteArray uid, tag, got;
    qsizetype used = 0;
    // Every prefix of the reply waits for more bytes.
    for (qsizetype n = 0; n < r.size(); ++n)
        EXPECT_EQ(SqlgwParseReplyWithLength(r.first(n), uid, tag, got, used),
                  SqlgwParse::Incomplete)
            << n;
    // Bytes past the reply are left unread, as with requests.
    ASSERT_EQ(SqlgwParseReplyWithLength(r + "more", uid, tag, got, used), SqlgwParse::Ok);
    EXPECT_EQ(uid, u);
    EXPECT_EQ(tag, "po");
    EXPECT_EQ(got, part);
    EXPECT_EQ(used, r.size());
    // A Json head is Bad as soon as its kind is seen.
    EXPECT_EQ(SqlgwParseReplyWithLength("dbgw;", uid, tag, got, used), SqlgwParse::Bad);
    // A non-digit inside the five length digits is Bad.
    EXPECT_EQ(
        SqlgwParseReplyWithLength("sqlgw;0123456789abcdef;qo;len=0001a;x", uid, tag, got, used),
        SqlgwParse::Bad);
    // A length of zero cannot cover the ';' and is Bad.
    EXPECT_EQ(
        SqlgwParseReplyWithLength("sqlgw;0123456789abcdef;qo;len=00000;", uid, tag, got, used),
        SqlgwParse::Bad);
    // The byte after the digits must be ';'.
    EXPECT_EQ(
        SqlgwParseReplyWithLength("sqlgw;0123456789abcdef;qo;len=00002xy", uid, tag, got, used),
        SqlgwParse::Bad);

    QByteArray json;
    const QByteArray jr = SqlgwJsonReply("{\"uid\":\"a\"}");
    // 14 bytes are one short of the 15-byte head.
    EXPECT_EQ(SqlgwParseJsonReply(jr.first(14), json, used), SqlgwParse::Incomplete);
    // A body one byte short is still Incomplete.
    EXPECT_EQ(SqlgwParseJsonReply(jr.chopped(1), json, used), SqlgwParse::Incomplete);
    ASSERT_EQ(SqlgwParseJsonReply(jr, json, used), SqlgwParse::Ok);
    EXPECT_EQ(json, "{\"uid\":\"a\"}");
    EXPECT_EQ(used, jr.size());
    // The sixth length position holds 'x', not a digit.
    EXPECT_EQ(SqlgwParseJsonReply("dbgw;len=00001x{}", json, used), SqlgwParse::Bad);
    // A Text kind is Bad for a Json reply.
    EXPECT_EQ(SqlgwParseJsonReply("sqlgw;", json, used), SqlgwParse::Bad);
}

// --- code page ---

TEST(SqlgwCodePage, GbkRoundTripWithChineseText) {
    ASSERT_TRUE(SqlgwCodePageKnown("GBK"));
    const QString text = QStringLiteral("中文测试 SQL网关;'引号' \\ 123");
    const QByteArray bytes = SqlgwEncode(text, "GBK");
    // The first four characters give these eight GBK bytes, two per character.
    EXPECT_EQ(bytes.left(8), QByteArray::fromHex("d6d0cec4b2e2cad4"));
    EXPECT_EQ(SqlgwDecode(bytes, "GBK"), text);
    // The default code page is GBK.
    EXPECT_EQ(SqlgwEncode(text), bytes);
    EXPECT_EQ(SqlgwDecode(bytes), text);
    // Other code pages known to the conversion are accepted by name.
    EXPECT_EQ(SqlgwEncode(text, "UTF-8"), text.toUtf8());
    EXPECT_EQ(SqlgwDecode(text.toUtf8(), "UTF-8"), text);
}

TEST(SqlgwCodePage, InvalidBytesAndMissingCharacters) {
    // A lead byte without its trail, and a byte GBK never uses.
    EXPECT_EQ(SqlgwDecode(QByteArray("a\xd6", 2), "GBK"), QStringLiteral("a\uFFFD"));
    // 0xff is replaced with U+FFFD, and decoding resumes with "b".
    EXPECT_EQ(SqlgwDecode(QByteArray("\xff"
                                     "b",
                                     2),
                          "GBK"),
              QStringLiteral("\uFFFDb"));
    // Characters GBK lacks become '?'; the emoji, two UTF-16 units, yields a single '?'.
    EXPECT_EQ(SqlgwEncode(QStringLiteral("a😀中"), "GBK"), QByteArray("a?\xd6\xd0"));
    EXPECT_TRUE(SqlgwDecode(QByteArray(), "GBK").isEmpty());
    EXPECT_FALSE(SqlgwCodePageKnown("NO-SUCH-CODE-PAGE"));
    // An unknown code page decodes each byte to the code point of the same value, so e9 gives
    // U+00E9.
    EXPECT_EQ(SqlgwDecode("ab\xe9", "NO-SUCH-CODE-PAGE"), QStringLiteral("ab\u00e9"));
    // Encoding under an unknown code page turns 中 into '?', while ASCII passes through.
    EXPECT_EQ(SqlgwEncode(QStringLiteral("a中"), "NO-SUCH-CODE-PAGE"), "a?");
}

TEST(SqlgwCodePage, LongTextConverts) {
    QString text;
    // Builds about 5000 items so a long text passes through both directions.
    for (int i = 0; i < 5000; ++i) text += QStringLiteral("数据%1;").arg(i);
    EXPECT_EQ(SqlgwDecode(SqlgwEncode(text)), text);
}

}  // namespace
