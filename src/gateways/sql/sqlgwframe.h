#pragma once
// The byte formats of the SQL gateway's device connections, as pure functions over bytes:
// the optional challenge handshake, the frame cipher, the 32-byte request head, the splitting
// of heads and bodies into items, the reply frames, and the wire's 8-bit code page.
//
// This file uses only QtCore and iconv, so the fuzz targets compile it on their own.

#include <array>
#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

using SqlgwKey = std::array<uint8_t, 8>;

// Outcome of reading bytes that may not all have arrived yet.
enum class SqlgwParse { Ok, Incomplete, Bad };

constexpr int kSqlgwHeadSize = 32;
constexpr int kSqlgwChallengeSize = 8;
constexpr int kSqlgwUidSize = 16;
// The largest body a head can announce: six digits fit into the 32 bytes.
constexpr int kSqlgwMaxBody = 999999;
// Length fields of the replies: five digits (text commands), six (JSON commands).
constexpr int kSqlgwMaxTextReplyPart = 99999;
constexpr int kSqlgwMaxJsonReply = 999999;
constexpr const char* kSqlgwDefaultCodePage = "GBK";

// --- frame cipher ---
// Every byte becomes b[i] ^ F ^ ((start + i) mod 256), F the XOR of the 8 key bytes. The
// operation is its own inverse. A request's head runs from start 0 and its body from 32, so
// a whole request frame is one run from 0; replies and the handshake answer run from 0.
void SqlgwCipherInPlace(QByteArray& bytes, const SqlgwKey& key, int start = 0);
QByteArray SqlgwCipher(QByteArrayView bytes, const SqlgwKey& key, int start = 0);

// --- handshake (only with encryption on) ---
// The gateway's challenge: 8 random bytes, each 1..254.
QByteArray SqlgwNewChallenge();
// Device side: a challenge as received; Bad when a byte is 0 or 255.
SqlgwParse SqlgwParseChallenge(QByteArrayView received, QByteArray& challenge);
// Device side: the answer, the challenge enciphered from start 0.
QByteArray SqlgwHandshakeAnswer(QByteArrayView challenge, const SqlgwKey& key);
// Gateway side: Ok when the first 8 bytes deciphered give the challenge; the gateway then
// sends those 8 bytes back unchanged.
SqlgwParse SqlgwCheckHandshakeAnswer(QByteArrayView received, QByteArrayView challenge,
                                     const SqlgwKey& key);

// --- items of heads and bodies ---
// Separators ';', CR and LF; blanks at the start of an item skipped; empty items dropped;
// text in single or double quotes may hold separators and keeps its quotes (an unclosed
// quote runs to the end).
QList<QByteArray> SqlgwSplitItems(QByteArrayView text);

struct SqlgwItem {
    QByteArray name;  // empty for an item without '='
    QByteArray value;
    bool operator==(const SqlgwItem&) const = default;
};
// The body's items, each split at its first '='.
QList<SqlgwItem> SqlgwBodyItems(QByteArrayView body);
// The first item whose name matches, ignoring ASCII case; false when there is none.
bool SqlgwItemValue(const QList<SqlgwItem>& items, QByteArrayView name, QByteArray& value);

// --- request head ---
enum class SqlgwKind { Text, Json };  // "sqlgw" text commands, "dbgw" JSON commands

enum class SqlgwHeadError {
    None,
    Incomplete,      // fewer than 32 bytes
    TooFewFields,    // fewer than three items
    BadKind,         // first item neither "sqlgw" nor "dbgw"
    BadUid,          // second item not 16 bytes long
    BadLengthField,  // third item not "len=" and a decimal integer
    NegativeLength,
    TooLong,  // more than the caller's limit
};

struct SqlgwHead {
    SqlgwKind kind = SqlgwKind::Text;
    QByteArray uid;  // the 16 bytes as sent; SqlgwUidText gives the key form
    int bodyLength = 0;
};

// Reads the first 32 bytes of bytes (already deciphered). maxBody bounds the length a
// device may announce, checked before the caller allocates anything.
SqlgwParse SqlgwParseHead(QByteArrayView bytes, SqlgwHead& head, SqlgwHeadError* why = nullptr,
                          int maxBody = kSqlgwMaxBody);
// Device side: "sqlgw;" uid ";len=" and 5 digits, or "dbgw;" uid ";len=" and 6 digits,
// filled up to 32 bytes with ';'. Empty when uid is not 16 bytes or the length does not
// fit the digits.
QByteArray SqlgwBuildHead(SqlgwKind kind, QByteArrayView uid, int bodyLength);

// A whole request (head and body) from the start of bytes, deciphered when key is given.
// used is 32 + the body length when Ok.
SqlgwParse SqlgwParseRequest(QByteArrayView bytes, const SqlgwKey* key, SqlgwHead& head,
                             QByteArray& body, qsizetype& used, SqlgwHeadError* why = nullptr,
                             int maxBody = kSqlgwMaxBody);
// Device side: head and body, enciphered when key is given. Empty when the head cannot be
// built.
QByteArray SqlgwBuildRequest(SqlgwKind kind, QByteArrayView uid, QByteArrayView body,
                             const SqlgwKey* key = nullptr);

// --- replies of the text commands ("sqlgw;" uid ";" ...) ---
QByteArray SqlgwReplyOk(QByteArrayView uid);               // ";ok;"
QByteArray SqlgwReplyNoRows(QByteArrayView uid);           // ";qn"
QByteArray SqlgwReplyError(QByteArrayView uid, int code);  // ";e0;" .. ";e3;" (code 0..3)
// ";" tag ";len=" NNNNN ";" part: NNNNN counts the ';' and part, 5 digits. Tags "so", "qo",
// "po". Empty when the count does not fit 5 digits or the tag is not 2 bytes.
QByteArray SqlgwReplyWithLength(QByteArrayView uid, QByteArrayView tag, QByteArrayView part);
// Device side: a reply with a length from the start of bytes; used is its whole size.
SqlgwParse SqlgwParseReplyWithLength(QByteArrayView bytes, QByteArray& uid, QByteArray& tag,
                                     QByteArray& part, qsizetype& used);

// --- replies of the JSON commands: "dbgw;len=" and 6 digits, then the JSON text ---
QByteArray SqlgwJsonReply(QByteArrayView json);  // empty when longer than 999999 bytes
SqlgwParse SqlgwParseJsonReply(QByteArrayView bytes, QByteArray& json, qsizetype& used);

// --- the wire's code page (iconv names: "GBK", "CP936", "UTF-8", ...) ---
bool SqlgwCodePageKnown(const QByteArray& codePage);
// Bytes that do not decode give U+FFFD; characters the code page lacks give '?'.
// An unknown code page decodes as Latin-1 and encodes as '?' for anything beyond it.
QString SqlgwDecode(QByteArrayView bytes, const QByteArray& codePage = kSqlgwDefaultCodePage);
QByteArray SqlgwEncode(const QString& text, const QByteArray& codePage = kSqlgwDefaultCodePage);
// The UID as the key used everywhere: decoded, ASCII letters in lower case.
QString SqlgwUidText(QByteArrayView uid, const QByteArray& codePage = kSqlgwDefaultCodePage);
