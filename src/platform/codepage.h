#pragma once
// Texts that the original platform kept in the system's ANSI code page (a Chinese Windows:
// GBK): the bytes on the wire stay in that code page, the program works with Unicode.

#include <iconv.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {

inline constexpr const char* kAnsiCodePage = "GBK";

// Bytes that do not decode give U+FFFD; characters the code page lacks are encoded as '?'.
// An unknown code page decodes as Latin-1 and encodes anything beyond it as '?'.
QString AnsiDecode(QByteArrayView bytes, const char* codePage = kAnsiCodePage);
QByteArray AnsiEncode(const QString& text, const char* codePage = kAnsiCodePage);

// Decodes a byte stream that arrives in pieces: a character split between two pieces is
// completed by the next one instead of turning into U+FFFD.
class AnsiStreamDecoder {
  public:
    explicit AnsiStreamDecoder(const char* codePage = kAnsiCodePage);
    ~AnsiStreamDecoder();
    AnsiStreamDecoder(const AnsiStreamDecoder&) = delete;
    AnsiStreamDecoder& operator=(const AnsiStreamDecoder&) = delete;

    QString decode(QByteArrayView piece);

  private:
    iconv_t cd_;
    QByteArray pending_;  // the start of a character whose end has not arrived
};

}  // namespace platform
