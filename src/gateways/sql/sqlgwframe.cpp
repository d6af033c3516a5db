/*
 * Builds and parses the gateway's wire frames and converts their text between QString and a
 * device's code page. A request is a fixed-size head of ';'-separated fields (kind, uid, len=N)
 * followed by N body bytes, optionally ciphered with a position-dependent XOR. Text replies begin
 * "sqlgw;uid;", and JSON replies begin "dbgw;len=". The parsers return Incomplete while more bytes
 * could still complete a frame and Bad once they cannot, and fill their results only on Ok.
 */
#include "sqlgwframe.h"

#include <cerrno>
#include <climits>

#include <iconv.h>

#include <QRandomGenerator>

namespace {

constexpr QByteArrayView kTextKind("sqlgw");
constexpr QByteArrayView kJsonKind("dbgw");

bool IsSeparator(char c) {
    return c == ';' || c == '\r' || c == '\n';
}
bool IsQuote(char c) {
    return c == '\'' || c == '"';
}

// Decimal text with an optional sign; false for anything else. Stops counting once the
// value passes limit, so no text overflows.
bool ReadDecimal(QByteArrayView text, long long limit, long long& out) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        // Once v exceeds limit it stops growing, so it never passes limit*10+9: with limit 100,
        // "99999" stops at 999, which the caller rejects as too long.
        if (v <= limit) v = v * 10 + (c - '0');
    }
    out = negative ? -v : v;
    return true;
}

// Exactly n decimal digits.
bool ReadDigits(QByteArrayView text, int& out) {
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return !text.isEmpty();
}

QByteArray Digits(int value, int width) {
    // Pads with leading zeros, so Digits(42, 5) gives "00042"; a value wider than width keeps all
    // of its digits.
    return QByteArray::number(value).rightJustified(width, '0');
}

// Incomplete while bytes are a prefix of expected, Bad once they differ.
SqlgwParse PrefixState(QByteArrayView bytes, QByteArrayView expected) {
    const qsizetype n = qMin(bytes.size(), expected.size());
    // Only the overlapping bytes are compared: against "sqlgw;", "sq" is Incomplete and "sx" is
    // Bad, and a longer input that matches also gives Incomplete, meaning no mismatch yet.
    return bytes.first(n) == expected.first(n) ? SqlgwParse::Incomplete : SqlgwParse::Bad;
}

// Runs iconv over the whole input; a byte sequence it refuses is replaced and skipped
// (skip(in) says how many bytes).
template <typename Skip>
QByteArray RunIconv(iconv_t cd, QByteArrayView input, QByteArrayView replacement, Skip skip) {
    QByteArray out;
    // Starts with room for twice the input; E2BIG doubles it, and iconv has already advanced in
    // and inLeft, so the next pass resumes there with dst rebuilt from done.
    out.resize(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = size_t(input.size());
    size_t done = 0;
    while (inLeft > 0) {
        char* dst = out.data() + done;
        size_t outLeft = size_t(out.size()) - done;
        const size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
        done = size_t(out.size()) - outLeft;
        if (r != size_t(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL: replace the sequence it stopped at.
        const size_t n = qMin(inLeft, skip(QByteArrayView(in, qsizetype(inLeft))));
        in += n;
        inLeft -= n;
        // The replacement goes after the skipped bytes; the buffer grows first when less room than
        // the replacement is left.
        if (size_t(out.size()) - done < size_t(replacement.size()))
            out.resize(out.size() * 2 + replacement.size());
        std::copy(replacement.begin(), replacement.end(), out.data() + done);
        done += size_t(replacement.size());
    }
    // Flush any shift state.
    for (;;) {
        char* dst = out.data() + done;
        size_t outLeft = size_t(out.size()) - done;
        // Null input makes iconv write the bytes that return a stateful code page to its initial
        // state, growing on E2BIG as above.
        const size_t r = iconv(cd, nullptr, nullptr, &dst, &outLeft);
        done = size_t(out.size()) - outLeft;
        if (r != size_t(-1) || errno != E2BIG) break;
        out.resize(out.size() * 2);
    }
    out.resize(qsizetype(done));
    return out;
}

// Length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
size_t Utf8Length(QByteArrayView s) {
    const auto b = uint8_t(s[0]);
    // A lead byte from 0xF0 starts four bytes, from 0xE0 three and from 0xC0 two, while any other
    // byte counts as one; the result is capped at the remaining input.
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return qMin(n, size_t(s.size()));
}

class Iconv {
  public:
    // iconv_open signals failure with iconv_t(-1), and only a descriptor that opened is closed;
    // copying is deleted so that each descriptor is closed once.
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != iconv_t(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

}  // namespace

void SqlgwCipherInPlace(QByteArray& bytes, const SqlgwKey& key, int start) {
    // The key folds by XOR into one byte f, and each byte is XORed with f and with (start+i) mod
    // 256. Applying it twice restores the input, so ciphering the body from kSqlgwHeadSize matches
    // ciphering the whole frame from 0.
    uint8_t f = 0;
    for (uint8_t k : key) f ^= k;
    char* p = bytes.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        p[i] = char(uint8_t(p[i]) ^ f ^ uint8_t((start + i) & 0xFF));
}

QByteArray SqlgwCipher(QByteArrayView bytes, const SqlgwKey& key, int start) {
    QByteArray out = bytes.toByteArray();
    SqlgwCipherInPlace(out, key, start);
    return out;
}

QByteArray SqlgwNewChallenge() {
    QByteArray c(kSqlgwChallengeSize, '\0');
    // bounded(254) yields 0 to 253, so every byte lies in 1 to 254, which is the range
    // SqlgwParseChallenge accepts.
    for (char& b : c) b = char(1 + QRandomGenerator::system()->bounded(254));
    return c;
}

SqlgwParse SqlgwParseChallenge(QByteArrayView received, QByteArray& challenge) {
    const qsizetype n = qMin(received.size(), qsizetype(kSqlgwChallengeSize));
    for (qsizetype i = 0; i < n; ++i) {
        const auto b = uint8_t(received[i]);
        if (b == 0 || b == 255) return SqlgwParse::Bad;
    }
    if (n < kSqlgwChallengeSize) return SqlgwParse::Incomplete;
    challenge = received.first(kSqlgwChallengeSize).toByteArray();
    return SqlgwParse::Ok;
}

QByteArray SqlgwHandshakeAnswer(QByteArrayView challenge, const SqlgwKey& key) {
    return SqlgwCipher(challenge, key, 0);
}

SqlgwParse SqlgwCheckHandshakeAnswer(QByteArrayView received, QByteArrayView challenge,
                                     const SqlgwKey& key) {
    if (challenge.size() != kSqlgwChallengeSize) return SqlgwParse::Bad;
    if (received.size() < kSqlgwChallengeSize) return SqlgwParse::Incomplete;
    // The answer is the challenge ciphered from position 0, so ciphering the received answer again
    // must give back the challenge.
    return SqlgwCipher(received.first(kSqlgwChallengeSize), key, 0) == challenge ? SqlgwParse::Ok
                                                                                 : SqlgwParse::Bad;
}

QList<QByteArray> SqlgwSplitItems(QByteArrayView text) {
    QList<QByteArray> items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n')) ++i;
        const qsizetype head = i;
        char quote = 0;
        for (; i < n; ++i) {
            const char c = text[i];
            // Inside quotes, separators belong to the item; only the same quote character closes
            // it, and an unclosed quote runs to the end.
            if (quote) {
                if (c == quote) quote = 0;
            } else if (IsQuote(c)) {
                quote = c;
            } else if (IsSeparator(c)) {
                break;
            }
        }
        // Empty items are dropped, so "a=1;;b='x;y'" gives "a=1" and "b='x;y'" with the quotes
        // kept.
        if (i > head) items << text.sliced(head, i - head).toByteArray();
        ++i;  // past the separator
    }
    return items;
}

QList<SqlgwItem> SqlgwBodyItems(QByteArrayView body) {
    QList<SqlgwItem> items;
    for (const QByteArray& item : SqlgwSplitItems(body)) {
        // Splits at the first '=', so "sql=a=b" has the name "sql" and the value "a=b"; an item
        // without '=' becomes a value under an empty name.
        const qsizetype eq = item.indexOf('=');
        if (eq < 0)
            items.append({QByteArray(), item});
        else
            items.append({item.left(eq), item.mid(eq + 1)});
    }
    return items;
}

bool SqlgwItemValue(const QList<SqlgwItem>& items, QByteArrayView name, QByteArray& value) {
    for (const SqlgwItem& item : items) {
        // Names must have the same length and match ignoring case; the first match wins.
        if (item.name.size() == name.size() &&
            qstrnicmp(item.name.constData(), name.data(), size_t(name.size())) == 0) {
            value = item.value;
            return true;
        }
    }
    return false;
}

SqlgwParse SqlgwParseHead(QByteArrayView bytes, SqlgwHead& head, SqlgwHeadError* why, int maxBody) {
    auto fail = [&](SqlgwHeadError e) {
        if (why) *why = e;
        return e == SqlgwHeadError::Incomplete ? SqlgwParse::Incomplete : SqlgwParse::Bad;
    };
    if (bytes.size() < kSqlgwHeadSize) return fail(SqlgwHeadError::Incomplete);
    const QList<QByteArray> f = SqlgwSplitItems(bytes.first(kSqlgwHeadSize));
    if (f.size() < 3) return fail(SqlgwHeadError::TooFewFields);
    SqlgwKind kind;
    if (f[0] == kTextKind)
        kind = SqlgwKind::Text;
    else if (f[0] == kJsonKind)
        kind = SqlgwKind::Json;
    else
        return fail(SqlgwHeadError::BadKind);
    if (f[1].size() != kSqlgwUidSize) return fail(SqlgwHeadError::BadUid);
    const qsizetype eq = f[2].indexOf('=');
    long long length = 0;
    // The third field must be "len=" followed by a decimal; because the read is capped at
    // kSqlgwMaxBody, no digit string can overflow before the checks below.
    if (eq < 0 || f[2].left(eq) != "len" ||
        !ReadDecimal(QByteArrayView(f[2]).sliced(eq + 1), kSqlgwMaxBody, length))
        return fail(SqlgwHeadError::BadLengthField);
    if (length < 0) return fail(SqlgwHeadError::NegativeLength);
    if (length > qMin(maxBody, kSqlgwMaxBody)) return fail(SqlgwHeadError::TooLong);
    head.kind = kind;
    head.uid = f[1];
    head.bodyLength = int(length);
    if (why) *why = SqlgwHeadError::None;
    return SqlgwParse::Ok;
}

QByteArray SqlgwBuildHead(SqlgwKind kind, QByteArrayView uid, int bodyLength) {
    const bool text = kind == SqlgwKind::Text;
    // Text heads carry five length digits and JSON heads six; a wrong-sized uid or an out-of-range
    // length gives an empty head.
    const int width = text ? 5 : 6;
    if (uid.size() != kSqlgwUidSize || bodyLength < 0 ||
        bodyLength > (text ? kSqlgwMaxTextReplyPart : kSqlgwMaxBody))
        return QByteArray();
    QByteArray head = (text ? kTextKind : kJsonKind).toByteArray();
    head += ';';
    head += uid;
    head += ";len=";
    head += Digits(bodyLength, width);
    return head.leftJustified(kSqlgwHeadSize, ';');
}

SqlgwParse SqlgwParseRequest(QByteArrayView bytes, const SqlgwKey* key, SqlgwHead& head,
                             QByteArray& body, qsizetype& used, SqlgwHeadError* why, int maxBody) {
    if (bytes.size() < kSqlgwHeadSize) {
        if (why) *why = SqlgwHeadError::Incomplete;
        return SqlgwParse::Incomplete;
    }
    QByteArray h = bytes.first(kSqlgwHeadSize).toByteArray();
    // The head is deciphered from a copy to learn the body length; the body is then deciphered at
    // kSqlgwHeadSize, continuing the cipher's position count.
    if (key) SqlgwCipherInPlace(h, *key, 0);
    SqlgwHead parsed;
    const SqlgwParse r = SqlgwParseHead(h, parsed, why, maxBody);
    if (r != SqlgwParse::Ok) return r;
    // On Ok, used tells the caller how many bytes to drop from its buffer; until the whole body
    // has arrived, nothing is written.
    if (bytes.size() - kSqlgwHeadSize < parsed.bodyLength) return SqlgwParse::Incomplete;
    body = bytes.sliced(kSqlgwHeadSize, parsed.bodyLength).toByteArray();
    if (key) SqlgwCipherInPlace(body, *key, kSqlgwHeadSize);
    head = parsed;
    used = kSqlgwHeadSize + parsed.bodyLength;
    return SqlgwParse::Ok;
}

QByteArray SqlgwBuildRequest(SqlgwKind kind, QByteArrayView uid, QByteArrayView body,
                             const SqlgwKey* key) {
    // Clamping to INT_MAX keeps a huge body from wrapping to a negative int; SqlgwBuildHead then
    // rejects it, and the empty head is returned.
    QByteArray frame = SqlgwBuildHead(kind, uid, int(qMin(body.size(), qsizetype(INT_MAX))));
    if (frame.isEmpty()) return frame;
    frame += body;
    if (key) SqlgwCipherInPlace(frame, *key, 0);
    return frame;
}

namespace {
QByteArray ReplyStart(QByteArrayView uid) {
    QByteArray r("sqlgw;");
    r += uid;
    r += ';';
    return r;
}
}  // namespace

QByteArray SqlgwReplyOk(QByteArrayView uid) {
    return ReplyStart(uid) + "ok;";
}

QByteArray SqlgwReplyNoRows(QByteArrayView uid) {
    return ReplyStart(uid) + "qn";
}

QByteArray SqlgwReplyError(QByteArrayView uid, int code) {
    if (code < 0 || code > 3) return QByteArray();
    return ReplyStart(uid) + 'e' + char('0' + code) + ';';
}

QByteArray SqlgwReplyWithLength(QByteArrayView uid, QByteArrayView tag, QByteArrayView part) {
    // The count includes the ';' written before the part, so part "abc" gives "len=00004;abc"; a
    // tag that is not two bytes long gives an empty reply.
    const qsizetype count = part.size() + 1;
    if (tag.size() != 2 || count > kSqlgwMaxTextReplyPart) return QByteArray();
    QByteArray r = ReplyStart(uid);
    r += tag;
    r += ";len=";
    r += Digits(int(count), 5);
    r += ';';
    r += part;
    return r;
}

SqlgwParse SqlgwParseReplyWithLength(QByteArrayView bytes, QByteArray& uid, QByteArray& tag,
                                     QByteArray& part, qsizetype& used) {
    // "sqlgw;" uid(16) ";" tag(2) ";len=" NNNNN: 35 bytes before the counted part.
    constexpr qsizetype kFixed = 6 + kSqlgwUidSize + 1 + 2 + 5 + 5;
    if (PrefixState(bytes, "sqlgw;") == SqlgwParse::Bad) return SqlgwParse::Bad;
    if (bytes.size() < kFixed) return SqlgwParse::Incomplete;
    // The offsets follow the layout above: ';' at 22, the tag at 23 and 24, ";len=" at 25 to 29
    // and the digits at 30 to 34.
    if (bytes[22] != ';' || bytes.sliced(25, 5) != ";len=") return SqlgwParse::Bad;
    int count = 0;
    if (!ReadDigits(bytes.sliced(30, 5), count) || count < 1) return SqlgwParse::Bad;
    if (bytes.size() < kFixed + count) return SqlgwParse::Incomplete;
    if (bytes[kFixed] != ';') return SqlgwParse::Bad;
    uid = bytes.sliced(6, kSqlgwUidSize).toByteArray();
    tag = bytes.sliced(23, 2).toByteArray();
    part = bytes.sliced(kFixed + 1, count - 1).toByteArray();
    used = kFixed + count;
    return SqlgwParse::Ok;
}

QByteArray SqlgwJsonReply(QByteArrayView json) {
    if (json.size() > kSqlgwMaxJsonReply) return QByteArray();
    return "dbgw;len=" + Digits(int(json.size()), 6) + json.toByteArray();
}

SqlgwParse SqlgwParseJsonReply(QByteArrayView bytes, QByteArray& json, qsizetype& used) {
    constexpr qsizetype kFixed = 9 + 6;
    if (PrefixState(bytes, "dbgw;len=") == SqlgwParse::Bad) return SqlgwParse::Bad;
    if (bytes.size() < kFixed) return SqlgwParse::Incomplete;
    int count = 0;
    if (!ReadDigits(bytes.sliced(9, 6), count)) return SqlgwParse::Bad;
    if (bytes.size() < kFixed + count) return SqlgwParse::Incomplete;
    json = bytes.sliced(kFixed, count).toByteArray();
    used = kFixed + count;
    return SqlgwParse::Ok;
}

bool SqlgwCodePageKnown(const QByteArray& codePage) {
    return Iconv("UTF-8", codePage.constData()).ok() && Iconv(codePage.constData(), "UTF-8").ok();
}

namespace {
// Code pages whose bytes below 0x80 are ASCII: plain ASCII text needs no conversion.
bool AsciiCompatible(const QByteArray& codePage) {
    static const char* const kPrefixes[] = {"GBK",   "CP936",    "GB2312",   "GB18030",     "UTF-8",
                                            "BIG5",  "CP950",    "ISO-8859", "WINDOWS-125", "CP125",
                                            "ASCII", "US-ASCII", "LATIN1"};
    // Matches by prefix on the upper-cased name, so "gb18030" and "ISO-8859-1" both count.
    for (const char* p : kPrefixes)
        if (codePage.toUpper().startsWith(p)) return true;
    return false;
}

bool PlainAscii(QByteArrayView bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}
}  // namespace

QString SqlgwDecode(QByteArrayView bytes, const QByteArray& codePage) {
    if (bytes.isEmpty()) return QString();
    if (PlainAscii(bytes) && AsciiCompatible(codePage)) return QString::fromLatin1(bytes);
    Iconv cd("UTF-8", codePage.constData());
    if (!cd.ok()) return QString::fromLatin1(bytes);
    return QString::fromUtf8(
        RunIconv(cd.get(), bytes, "\xEF\xBF\xBD", [](QByteArrayView) { return size_t(1); }));
}

QByteArray SqlgwEncode(const QString& text, const QByteArray& codePage) {
    if (text.isEmpty()) return QByteArray();
    bool ascii = true;
    for (const QChar c : text)
        if (c.unicode() >= 0x80) ascii = false;
    if (ascii && AsciiCompatible(codePage)) return text.toLatin1();
    Iconv cd(codePage.constData(), "UTF-8");
    if (!cd.ok()) return text.toLatin1();  // '?' for what Latin-1 lacks
    // With Utf8Length, a refused character skips its whole UTF-8 sequence and becomes a single '?'
    // rather than one per byte.
    return RunIconv(cd.get(), text.toUtf8(), "?", Utf8Length);
}

QString SqlgwUidText(QByteArrayView uid, const QByteArray& codePage) {
    QString t = SqlgwDecode(uid, codePage);
    // Only ASCII A to Z are lowered, by adding 32 (0x41 'A' becomes 0x61 'a'); all other
    // characters stay as decoded.
    for (QChar& c : t)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return t;
}
