#include "platform/codepage.h"

#include <cerrno>

#include <algorithm>

namespace platform {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

iconv_t OpenIconv(const char* to, const char* from) {
    return iconv_open(to, from);
}
bool Valid(iconv_t cd) {
    return cd != iconv_t(-1);
}

// Length of the UTF-8 sequence that starts s (1 for a stray byte).
size_t Utf8Length(QByteArrayView s) {
    const auto b = uint8_t(s[0]);
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return std::min(n, size_t(s.size()));
}

// Runs in through cd. A sequence the source does not know is replaced by bad and skipped
// by skip(rest) bytes. An incomplete sequence at the end goes to *rest when rest is given,
// else it is replaced like an unknown one.
QByteArray Convert(iconv_t cd, QByteArrayView in, QByteArrayView bad,
                   size_t (*skip)(QByteArrayView), QByteArray* rest) {
    QByteArray out;
    char buf[1024];
    char* src = const_cast<char*>(in.data());
    size_t left = size_t(in.size());
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        const int err = errno;
        out.append(buf, dst - buf);
        if (r != size_t(-1)) break;
        if (err == E2BIG) continue;
        if (err == EINVAL && rest) {
            *rest = QByteArray(src, qsizetype(left));
            return out;
        }
        out.append(bad);
        const size_t n = std::max<size_t>(1, std::min(left, skip(QByteArrayView(src, left))));
        src += n;
        left -= n;
    }
    char* dst = buf;
    size_t room = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buf, dst - buf);
    if (rest) rest->clear();
    return out;
}

size_t OneByte(QByteArrayView) {
    return 1;
}

}  // namespace

QString AnsiDecode(QByteArrayView bytes, const char* codePage) {
    if (bytes.isEmpty()) return QString();
    const iconv_t cd = OpenIconv("UTF-8", codePage);
    if (!Valid(cd)) return QString::fromLatin1(bytes);
    const QByteArray utf8 = Convert(cd, bytes, kReplacement, OneByte, nullptr);
    iconv_close(cd);
    return QString::fromUtf8(utf8);
}

QByteArray AnsiEncode(const QString& text, const char* codePage) {
    if (text.isEmpty()) return QByteArray();
    const QByteArray utf8 = text.toUtf8();
    const iconv_t cd = OpenIconv(codePage, "UTF-8");
    if (!Valid(cd)) {
        QByteArray out;
        for (QChar c : text) out += c.unicode() < 0x100 ? char(c.unicode()) : '?';
        return out;
    }
    QByteArray out = Convert(cd, utf8, "?", Utf8Length, nullptr);
    iconv_close(cd);
    return out;
}

AnsiStreamDecoder::AnsiStreamDecoder(const char* codePage) : cd_(OpenIconv("UTF-8", codePage)) {}

AnsiStreamDecoder::~AnsiStreamDecoder() {
    if (Valid(cd_)) iconv_close(cd_);
}

QString AnsiStreamDecoder::decode(QByteArrayView piece) {
    if (!Valid(cd_)) return QString::fromLatin1(piece);
    const QByteArray in = pending_ + piece.toByteArray();
    return QString::fromUtf8(Convert(cd_, in, kReplacement, OneByte, &pending_));
}

}  // namespace platform
