/*
 * Holds one process-wide language file and the font settings read from it. LoadLanguageFile
 * replaces both under gLangLock. GetLangMsg reads texts under the same lock; for a missing key it
 * adds the key, copies the whole file and saves the copy under a second lock. Each change is
 * numbered, so a slower thread never saves an older copy over a newer one. FormatText fills the
 * texts' placeholders and touches no shared state.
 */
#include "common/langfunc.h"

#include <memory>
#include <mutex>
#include <optional>

#include <QFileInfo>

#include "platform/ini.h"

LangInfo gLangInfo;

namespace {
const QString kMessageSection = QStringLiteral("message_string");
const QString kGlobalSection = QStringLiteral("Language_Global");

// Guards the language object: a missing key may be added from any thread.
std::mutex gLangLock;
std::unique_ptr<platform::IniFile> gLang;
uint64_t gLangGeneration = 0;  // guarded by gLangLock: changes of the memory image
// Guards writing the file and gLangSavedGeneration.
std::mutex gLangSaveLock;
// The generation of the last copy written to disk; it only rises.
uint64_t gLangSavedGeneration = 0;

uint8_t CharsetFromName(const QString& name) {
    if (name == QLatin1String("GB2312_CHARSET")) return 134;
    if (name == QLatin1String("CHINESEBIG5_CHARSET")) return 136;
    if (name == QLatin1String("ANSI_CHARSET")) return 0;
    // Unknown names give 1, the same value as LangInfo's default.
    return 1;
}

QString ReadGlobal(platform::IniFile& ini, const QString& key, const QString& def) {
    QString v = ini.readString(kGlobalSection, key);
    // An empty value counts as missing, and the default is written back into memory.
    if (v.isEmpty()) {
        v = def;
        ini.writeString(kGlobalSection, key, def);
    }
    return v;
}
}  // namespace

bool LoadLanguageFile(const QString& fileName) {
    std::lock_guard<std::mutex> g(gLangLock);
    gLang.reset();
    // Reset before the existence check, so a failed load leaves no file and default font settings.
    gLangInfo = LangInfo{};
    if (!QFileInfo::exists(fileName)) return false;
    gLang = std::make_unique<platform::IniFile>(fileName);
    gLangInfo.fontName = ReadGlobal(*gLang, QStringLiteral("FontName"), QStringLiteral("System"));
    gLangInfo.adjFontSize =
        ReadGlobal(*gLang, QStringLiteral("AdjFontSize"), QStringLiteral("0")).toInt();
    gLangInfo.fontCharSet = CharsetFromName(
        ReadGlobal(*gLang, QStringLiteral("FontCharset"), QStringLiteral("DEFAULT_CHARSET")));
    return true;
}

void FreeLanguageFile() {
    std::lock_guard<std::mutex> g(gLangLock);
    // gLangInfo keeps its values; only the texts become empty.
    gLang.reset();
}

QString GetLangMsg(const QString& key) {
    QString text = key + QStringLiteral(",Untranslated");
    std::optional<platform::IniFile> snapshot;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> g(gLangLock);
        // Without a file the text is empty and nothing is recorded.
        if (!gLang) return QString();
        if (gLang->hasKey(kMessageSection, key)) return gLang->readString(kMessageSection, key);
        gLang->setString(kMessageSection, key, text);
        // The copy holds every key added so far, this one included.
        snapshot = *gLang;
        generation = ++gLangGeneration;
    }
    // The file is written outside the lock every thread needs; an older snapshot never
    // overwrites a newer one.
    std::lock_guard<std::mutex> s(gLangSaveLock);
    // Example: thread A takes generation 5 and thread B takes 6. If B saves first, A finds 6
    // already saved and skips, losing nothing, because B's later copy already holds A's key.
    if (generation > gLangSavedGeneration) {
        snapshot->save();
        gLangSavedGeneration = generation;
    }
    // The caller gets the untranslated text at once, whether or not it was saved.
    return text;
}

void GetLangMsgList(const QString& key, QStringList& strings) {
    const QString text = GetLangMsg(key);
    strings.clear();
    // An empty text gives an empty list, not one empty entry.
    if (text.isEmpty()) return;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        qsizetype i = 0;
        while (i < part.size() && part.at(i).isSpace()) ++i;
        strings << part.mid(i);
    }
}

QString FormatText(const QString& fmt, std::initializer_list<QVariant> args) {
    QString out;
    auto arg = args.begin();
    for (qsizetype i = 0; i < fmt.size(); ++i) {
        const QChar c = fmt.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        if (i + 1 < fmt.size() && fmt.at(i + 1) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        bool left = false;
        if (j < fmt.size() && fmt.at(j) == QLatin1Char('-')) {
            left = true;
            ++j;
        }
        int width = 0;
        while (j < fmt.size() && fmt.at(j).isDigit()) width = width * 10 + fmt.at(j++).digitValue();
        int prec = -1;
        if (j < fmt.size() && fmt.at(j) == QLatin1Char('.')) {
            prec = 0;
            ++j;
            while (j < fmt.size() && fmt.at(j).isDigit())
                prec = prec * 10 + fmt.at(j++).digitValue();
        }
        // At the end of the format, or with no argument left, the placeholder is copied as written
        // and no argument is used.
        if (j >= fmt.size() || arg == args.end()) {
            out += fmt.mid(i, j - i + 1);
            i = j;
            continue;
        }
        // The type letter ignores case, so %X behaves like %x.
        const QChar type = fmt.at(j).toLower();
        QString piece;
        switch (type.unicode()) {
            case 's':
                piece = arg->toString();
                if (prec >= 0) piece.truncate(prec);
                break;
            case 'd':
            case 'u':
                piece = QString::number(arg->toLongLong());
                // Zero padding goes after the minus sign: -7 with %.3d gives "-007".
                if (prec > 0) {
                    const bool neg = piece.startsWith(QLatin1Char('-'));
                    QString digits = neg ? piece.mid(1) : piece;
                    piece = (neg ? QStringLiteral("-") : QString()) +
                            digits.rightJustified(prec, QLatin1Char('0'));
                }
                break;
            case 'x':
                // Hexadecimal digits are upper-case in either spelling.
                piece = QString::number(arg->toULongLong(), 16).toUpper();
                if (prec > 0) piece = piece.rightJustified(prec, QLatin1Char('0'));
                break;
            case 'f':
            case 'n':
                // Without a precision there are two decimals, so 3.14159 gives "3.14"; %n behaves
                // the same.
                piece = QString::number(arg->toDouble(), 'f', prec >= 0 ? prec : 2);
                break;
            default:
                // An unknown type letter is copied unchanged and leaves its argument for the next
                // placeholder.
                out += fmt.mid(i, j - i + 1);
                i = j;
                continue;
        }
        ++arg;
        // Width pads with spaces only and never shortens a longer piece.
        if (piece.size() < width)
            piece = left ? piece.leftJustified(width) : piece.rightJustified(width);
        out += piece;
        i = j;
    }
    return out;
}
