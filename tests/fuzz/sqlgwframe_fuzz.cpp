// The SQL gateway's device frames: input = a flag byte (bit 0: enciphered, the key in the
// next 8 bytes), then what arrived on the socket. Checked: the head and request parse with
// their bounds, the splitting of the body into items, the replies a device reads, the cipher,
// and the code page conversion.
#include <algorithm>
#include <cstdint>

#include "fuzzcheck.h"
// The codecs use only QtCore and iconv; compiled in here so the fuzz build needs no more.
#include "../../src/gateways/sql/sqlgwframe.cpp"

namespace {

void checkItems(QByteArrayView text) {
    const QList<QByteArray> items = SqlgwSplitItems(text);
    qsizetype total = 0;
    for (const QByteArray& item : items) {
        FUZZ_CHECK(!item.isEmpty());
        FUZZ_CHECK(item[0] != ' ' && item[0] != ';' && item[0] != '\r' && item[0] != '\n');
        total += item.size();
    }
    FUZZ_CHECK(total <= text.size());
    const QList<SqlgwItem> named = SqlgwBodyItems(text);
    FUZZ_CHECK(named.size() == items.size());
    for (qsizetype i = 0; i < named.size(); ++i) {
        FUZZ_CHECK(!named[i].name.contains('='));
        const QByteArray joined = named[i].name.isEmpty() && !items[i].startsWith('=')
                                      ? named[i].value
                                      : named[i].name + '=' + named[i].value;
        FUZZ_CHECK(joined == items[i]);
        QByteArray v;
        if (!named[i].name.isEmpty()) FUZZ_CHECK(SqlgwItemValue(named, named[i].name, v));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView in(reinterpret_cast<const char*>(data), qsizetype(size));
    if (in.isEmpty()) return 0;
    const bool ciphered = (uint8_t(in[0]) & 1) != 0;
    QByteArrayView rest = in.sliced(1);
    SqlgwKey key{};
    if (ciphered) {
        const qsizetype n = std::min<qsizetype>(8, rest.size());
        std::copy_n(rest.data(), n, reinterpret_cast<char*>(key.data()));
        rest = rest.sliced(n);
    }

    // The cipher is its own inverse from any start.
    const int start = int(size & 0xFF);
    FUZZ_CHECK(SqlgwCipher(SqlgwCipher(rest, key, start), key, start) == rest);

    // The head: only a valid one gives fields, within the bounds.
    SqlgwHead head;
    SqlgwHeadError why = SqlgwHeadError::None;
    const SqlgwParse h = SqlgwParseHead(rest, head, &why, 4096);
    FUZZ_CHECK((h == SqlgwParse::Incomplete) == (rest.size() < kSqlgwHeadSize));
    FUZZ_CHECK((h == SqlgwParse::Ok) == (why == SqlgwHeadError::None));
    if (h == SqlgwParse::Ok) {
        FUZZ_CHECK(head.uid.size() == kSqlgwUidSize);
        FUZZ_CHECK(head.bodyLength >= 0 && head.bodyLength <= 4096);
    }

    // The whole request, plain or enciphered, and its rebuilt form.
    QByteArray body;
    qsizetype used = 0;
    const SqlgwParse r =
        SqlgwParseRequest(rest, ciphered ? &key : nullptr, head, body, used, nullptr, 4096);
    if (r == SqlgwParse::Ok) {
        FUZZ_CHECK(used == kSqlgwHeadSize + body.size() && used <= rest.size());
        FUZZ_CHECK(body.size() == head.bodyLength);
        checkItems(body);
        const QByteArray again =
            SqlgwBuildRequest(head.kind, head.uid, body, ciphered ? &key : nullptr);
        FUZZ_CHECK(again.size() == used);
        SqlgwHead head2;
        QByteArray body2;
        qsizetype used2 = 0;
        FUZZ_CHECK(SqlgwParseRequest(again, ciphered ? &key : nullptr, head2, body2, used2) ==
                   SqlgwParse::Ok);
        FUZZ_CHECK(head2.kind == head.kind && head2.uid == head.uid && body2 == body);
        (void)SqlgwUidText(head.uid);
    }
    checkItems(rest);

    // Replies as a device reads them: what parses is rebuilt byte for byte.
    QByteArray uid, tag, part, json;
    if (SqlgwParseReplyWithLength(rest, uid, tag, part, used) == SqlgwParse::Ok)
        FUZZ_CHECK(SqlgwReplyWithLength(uid, tag, part) == rest.first(used));
    if (SqlgwParseJsonReply(rest, json, used) == SqlgwParse::Ok)
        FUZZ_CHECK(SqlgwJsonReply(json) == rest.first(used));

    // The handshake answer built from any challenge passes.
    const QByteArrayView challenge =
        rest.first(std::min<qsizetype>(kSqlgwChallengeSize, rest.size()));
    if (challenge.size() == kSqlgwChallengeSize)
        FUZZ_CHECK(SqlgwCheckHandshakeAnswer(SqlgwHandshakeAnswer(challenge, key), challenge,
                                             key) == SqlgwParse::Ok);

    // Decoding never fails; text that came from GBK goes back to GBK when it had no bad bytes.
    const QString text = SqlgwDecode(rest);
    if (!text.contains(QChar(0xFFFD))) FUZZ_CHECK(SqlgwEncode(text) == rest);
    return 0;
}
