/*
 * Collects the shared helpers: a hex-and-XOR password scrambler, OS and network queries, message
 * output, text-to-number conversion, name=value list access, text splitting, IP text checks, byte
 * helpers and the line splitting of configuration texts. Message output goes through one
 * process-wide MessageBoxHandler that SetMessageBoxHandler replaces. When one of its three
 * callbacks is empty, the matching Show function or AskYesNo falls back to a line on standard
 * error through the process journal sink. ListValue, SetListValue and GetListValue all find a line
 * through IndexOfName, so all three match a name the same way, ignoring case.
 */
#include "common/commonfunc.h"

#include <cstdio>
#include <stdexcept>
#include <sys/utsname.h>

#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QSysInfo>
#include <QUuid>

#include "platform/journal.h"

namespace {
// A function-local static is built on first use, so the handler exists whatever order globals
// start in.
MessageBoxHandler& BoxHandler() {
    static MessageBoxHandler h;
    return h;
}

// XOR of every byte of the hex text's value with one key character, re-encoded as hex.
QString XorHexText(const QString& hex, QChar keyChar) {
    // Decodes to characters, XORs each code with the key character, then re-encodes: "41" with key
    // 'B' gives 0x41^0x42 = 0x03, so "03".
    const QString plain = HexTextToStr(hex);
    QString out;
    for (QChar c : plain) out += QChar(char16_t(c.unicode() ^ keyChar.unicode()));
    return StrToHexText(out);
}
}  // namespace

// Each UTF-16 code becomes upper-case hex, padded to at least two digits: "A\n" gives "410A".
QString StrToHexText(const QString& text) {
    QString out;
    for (QChar c : text)
        out += QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
    return out;
}

QString HexTextToStr(const QString& text) {
    QString t = text;
    // An odd-length text gets a '0' appended, so "414" is read as the pairs "41" and "40" and
    // gives "A@".
    if (t.size() % 2) t += QLatin1Char('0');
    QString out;
    for (qsizetype i = 0; i + 1 < t.size(); i += 2) {
        bool ok = false;
        const uint v = t.mid(i, 2).toUInt(&ok, 16);
        // A pair that is not hex becomes code 0 rather than stopping the decode.
        out += QChar(char16_t(ok ? v : 0));
    }
    return out;
}

// Hex-encodes the plain text, then XORs it once per key character in key order; an empty key
// leaves just the hex text.
QString EncodePwd(const QString& plain, const QString& key) {
    QString v = StrToHexText(plain);
    for (QChar k : key) v = XorHexText(v, k);
    return v;
}

QString DecodePwd(const QString& scrambled, const QString& key) {
    // Hex text always has an even length, so an odd length is refused before any decoding.
    if (scrambled.size() % 2) return QString();
    QString v = scrambled;
    // Applies the key characters in reverse order, mirroring EncodePwd, before turning the hex
    // back into characters.
    for (qsizetype i = key.size() - 1; i >= 0; --i) v = XorHexText(v, key.at(i));
    return HexTextToStr(v);
}

bool GetOSVersionInfo(uint8_t& code, QString& text) {
    utsname u{};
    // A uname failure is reported through ShowInfoMsg, leaving code 0 and a fixed text.
    if (uname(&u) != 0) {
        ShowInfoMsg(QStringLiteral("无法检测操作系统"));
        code = 0;
        text = QStringLiteral("Unknown  Platform");
        return false;
    }
    // 64-bit is judged from the architecture the program was built for, not from the running
    // kernel.
    const bool is64 = QSysInfo::buildCpuArchitecture().contains(QLatin1String("64"));
    code = is64 ? 9 : 8;
    text = QStringLiteral("Linux %1 (%2)%3 ,Build:%4")
               .arg(QString::fromLocal8Bit(u.release), QSysInfo::prettyProductName(),
                    is64 ? QStringLiteral(" 64Bit") : QString(), QString::fromLocal8Bit(u.version));
    // Code is 8 or 9 on this path, so a successful uname always returns true.
    return code != 0;
}

QString NewGUIDText() {
    const QUuid id = QUuid::createUuid();
    // An empty text when the generated id is null; otherwise it has braces and upper-case hex
    // digits.
    if (id.isNull()) return QString();
    return id.toString(QUuid::WithBraces).toUpper();
}

bool RunProgram(const QString& file, int /*showMode*/, const QString& parameters) {
    if (file.isEmpty()) return false;
    const QFileInfo fi(file);
    // The parameters are split like a shell command line, and the program's own folder becomes its
    // working directory; showMode has no effect.
    return QProcess::startDetached(fi.absoluteFilePath(), QProcess::splitCommand(parameters),
                                   fi.absolutePath());
}

bool LocalIPList(QStringList& list) {
    list.clear();
    const auto addrs = QNetworkInterface::allAddresses();
    for (const QHostAddress& a : addrs)
        if (a.protocol() == QAbstractSocket::IPv4Protocol) list << a.toString();
    // Only IPv4 addresses are kept, and the result is true even when none are found.
    return true;
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    // Replaces all three callbacks at once; an empty member restores the standard-error fallback
    // for that kind of message.
    BoxHandler() = std::move(handler);
}

namespace {
// Info and failure messages share this body and differ only in the log priority used when no info
// callback is set.
void ShowInfoBox(const QString& text, platform::LogPriority prio) {
    if (BoxHandler().info)
        BoxHandler().info(text, QStringLiteral("消息"));
    else
        platform::JournalSink::process().writeLine(stderr, text, prio);
}
}  // namespace

void ShowInfoMsg(const QString& text, const QString& /*senderName*/) {
    ShowInfoBox(text, platform::LogPriority::Info);
}

void ShowFailureMsg(const QString& text) {
    ShowInfoBox(text, platform::LogPriority::Err);
}

void ShowErrorMsg(const QString& userError, const QString& systemError, const QString& senderName,
                  bool raiseIt) {
    // The three parts fill the fixed pattern in order; an empty part leaves its place empty.
    const QString text = QStringLiteral("错误:%1,%2,类:%3").arg(userError, systemError, senderName);
    // With raiseIt the text is only thrown: nothing is shown or logged here.
    if (raiseIt) throw std::runtime_error(text.toStdString());
    if (BoxHandler().error)
        BoxHandler().error(text, QStringLiteral("错误"));
    else
        platform::JournalSink::process().writeLine(stderr, text, platform::LogPriority::Err);
}

bool AskYesNo(const QString& text, const QString& caption, int /*extraFlags*/) {
    if (BoxHandler().askYesNo) return BoxHandler().askYesNo(text, caption);
    // Nobody to answer: said as a warning, answered no.
    platform::JournalSink::process().writeLine(stderr, caption + QStringLiteral(": ") + text,
                                               platform::LogPriority::Warning);
    return false;
}

bool TryTextToInt(const QString& text, int& out) {
    bool ok = false;
    // Blanks around the number are ignored (" 42 " gives 42); out is written only on success, so a
    // preset value survives a failure.
    const int v = text.trimmed().toInt(&ok);
    if (ok) out = v;
    return ok;
}

// On failure out receives def, and the result still says whether the text was a number.
bool TextToIntDef(const QString& text, int& out, int def) {
    if (TryTextToInt(text, out)) return true;
    out = def;
    return false;
}

bool TryTextToFloat(const QString& text, double& out) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (ok) out = v;
    return ok;
}

bool TryTextToFloat(const QString& text, float& out) {
    double d = 0;
    if (!TryTextToFloat(text, d)) return false;
    out = float(d);
    return true;
}

namespace {
// The first line whose part before the first '=' matches ignoring case wins, so "Port=7" matches
// "port"; a line without '=' is compared whole.
qsizetype IndexOfName(const QStringList& list, const QString& name) {
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qsizetype eq = list[i].indexOf(QLatin1Char('='));
        const QString n = eq >= 0 ? list[i].left(eq) : list[i];
        if (n.compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}
}  // namespace

QString ListValue(const QStringList& list, const QString& name) {
    const qsizetype i = IndexOfName(list, name);
    if (i < 0) return QString();
    const qsizetype eq = list[i].indexOf(QLatin1Char('='));
    // A line that matched without any '=' yields an empty value.
    return eq >= 0 ? list[i].mid(eq + 1) : QString();
}

void SetListValue(QStringList& list, const QString& name, const QString& value) {
    const qsizetype i = IndexOfName(list, name);
    // The line is rewritten with name as passed, so setting "PORT" over "Port=7" also changes the
    // key's spelling.
    if (i < 0)
        list << name + QLatin1Char('=') + value;
    else
        list[i] = name + QLatin1Char('=') + value;
}

bool GetListValue(QStringList& list, const QString& name, QString& value, bool add,
                  const QString& def) {
    const QString v = ListValue(list, name);
    // An empty stored value counts as absent, the same as a missing name.
    if (!v.isEmpty()) {
        value = v;
        return true;
    }
    // With add, the default is returned and written into the list, and the result is true although
    // the name was missing.
    if (!add) return false;
    value = def;
    SetListValue(list, name, def);
    return true;
}

void SplitText(const QString& text, QStringList& list, QChar separator, QChar whiteSpace,
               bool clear) {
    if (clear) list.clear();
    // An empty text adds nothing, where QString::split would give one empty part.
    if (text.isEmpty()) return;
    for (const QString& part : text.split(separator)) {
        qsizetype i = 0;
        while (i < part.size() && (part.at(i) == whiteSpace || part.at(i) == QLatin1Char(' '))) ++i;
        list << part.mid(i);
    }
}

QString RemoveBlanks(const QString& text) {
    QString t = text;
    t.remove(QLatin1Char(' '));
    return t;
}

QString DateText(bool withTime, const QDateTime& dt) {
    // Month before day, with a 24-hour clock.
    return dt.toString(withTime ? QStringLiteral("MM/dd/yyyy hh:mm:ss")
                                : QStringLiteral("MM/dd/yyyy"));
}

bool ConnKindFromText(const QString& text, int& kind) {
    // Either the digit or the name is accepted, case-sensitively; anything else sets kind 0 and
    // returns false.
    if (text == QLatin1String("1") || text == QLatin1String("tcpip_client"))
        kind = 1;
    else if (text == QLatin1String("2") || text == QLatin1String("tcpip_server"))
        kind = 2;
    else if (text == QLatin1String("3") || text == QLatin1String("udp"))
        kind = 3;
    else {
        kind = 0;
        return false;
    }
    return true;
}

bool IsValidIPText(const QString& text, int mode) {
    if (mode == 1 && (text == QLatin1String("0.0.0.0") || text == QLatin1String("255.255.255.255")))
        return true;
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() < 4) return false;
    int zeros = 0, fulls = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const int v = parts[i].toInt(&ok);
        if (!ok || v < 0 || v > 255) return false;
        if (i == 0 && v == 0) return false;
        if (i == 0 && mode == 3 && v < 224) return false;
        if (v == 0) ++zeros;
        if (v == 255) ++fulls;
    }
    return mode == 4 || (zeros < 4 && fulls < 4);
}

void SwapBytes16(uint16_t& value) {
    // 0x1234 becomes 0x3412.
    value = uint16_t((value >> 8) | (value << 8));
}

bool ReadBigEndian16(const QByteArray& bytes, int position, uint16_t& value) {
    // Both bytes must lie inside the array, so position may be at most size − 2.
    if (bytes.size() < 2 || position < 0 || position + 1 >= bytes.size()) return false;
    // The first byte is the high one: bytes 0x12, 0x34 give 0x1234.
    value = uint16_t((uint8_t(bytes[position]) << 8) | uint8_t(bytes[position + 1]));
    return true;
}

int CompareBytes(const QByteArray& a, const QByteArray& b) {
    // Returns 1 for equal contents and -1 otherwise, with no ordering.
    return a == b ? 1 : -1;
}

QStringList TextToLines(const QString& text) {
    QStringList out;
    QString cur;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            out << cur;
            cur.clear();
            // CR followed by LF ends one line, not two, so "a\r\nb" gives two lines, while
            // "a\n\nb" keeps the empty middle line.
            if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty()) out << cur;
    return out;
}

QString LinesToText(const QStringList& lines) {
    QString out;
    // Every line, the last included, gets CR LF, and an empty list gives an empty text.
    for (const QString& l : lines) out += l + QStringLiteral("\r\n");
    return out;
}
