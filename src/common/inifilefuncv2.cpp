/*
 * Reads and writes typed settings in a platform::IniFile, and every function refuses a null file.
 * Reads treat an empty stored value as missing and, when asked, put the default back. The two list
 * functions move whole sections between the file and separator-joined lines.
 */
#include "common/inifilefuncv2.h"

namespace {
// Any integer text is tried first, so "2" is true and "0" false; then "true" or "false" in any
// case; anything else gives def.
bool ParseBool(const QString& text, bool def) {
    const QString t = text.trimmed();
    bool ok = false;
    const long long n = t.toLongLong(&ok);
    if (ok) return n != 0;
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    return def;
}
}  // namespace

bool IniReadString(TMemIniFile* ini, const QString& section, const QString& key, bool writeDefault,
                   const QString& def, QString& out) {
    if (!ini) return false;
    const QString v = ini->readString(section, key);
    if (!v.isEmpty()) {
        out = v;
        return true;
    }
    // An empty default is never written: the result is false and out is empty, as for a missing
    // key without writeDefault.
    if (writeDefault && !def.isEmpty()) {
        out = def;
        // The result then reports the write, not the read.
        return IniWriteString(ini, section, key, def);
    }
    out.clear();
    return false;
}

bool IniReadInteger(TMemIniFile* ini, const QString& section, const QString& key, bool writeDefault,
                    int def, int& out) {
    if (!ini) return false;
    bool ok = false;
    const int v = ini->readString(section, key).trimmed().toInt(&ok);
    // A text that is not a whole number also counts as missing.
    if (ok && v != -1) {
        out = v;
        return true;
    }
    if (!writeDefault) return false;
    out = def;
    // The write's result is ignored; success is reported anyway.
    IniWriteInteger(ini, section, key, def);
    return true;
}

bool IniReadBool(TMemIniFile* ini, const QString& section, const QString& key, bool writeDefault,
                 bool def, bool& value) {
    if (!ini) return false;
    const QString v = ini->readString(section, key);
    if (!v.isEmpty()) {
        // A present value that is neither a number nor true/false takes def.
        value = ParseBool(v, def);
    } else if (writeDefault) {
        value = def;
        ini->setString(section, key, def ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // True whenever ini exists; a missing key without writeDefault leaves value unchanged.
    return true;
}

bool IniWriteString(TMemIniFile* ini, const QString& section, const QString& key,
                    const QString& value) {
    return ini && ini->writeString(section, key, value);
}

bool IniWriteInteger(TMemIniFile* ini, const QString& section, const QString& key, int value) {
    return ini && ini->writeString(section, key, QString::number(value));
}

bool IniWriteBool(TMemIniFile* ini, const QString& section, const QString& key, bool value) {
    return ini && ini->writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniReadSectionValues(TMemIniFile* ini, QStringList& list, const QString& section) {
    list.clear();
    if (ini) list = ini->sectionValues(section);
}

void IniReadValueList(TMemIniFile* ini, const QString& section, QStringList& list,
                      QChar separator) {
    list.clear();
    if (!ini) return;
    for (const QString& line : ini->sectionValues(section)) {
        const qsizetype at = line.indexOf(separator);
        // Only the first separator splits, so "k=a=b" gives "a=b"; a line without a separator
        // gives an empty entry, keeping one entry per line.
        QString v = at >= 0 ? line.mid(at + 1) : QString();
        // Only one pair of outer quotes is removed; a lone quote character stays.
        if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
            v = v.mid(1, v.size() - 2);
        list << v;
    }
}

bool IniWriteValueList(TMemIniFile* ini, const QStringList& list, const QString& section,
                       QChar separator) {
    if (!ini) return false;
    // Erasing first makes keys absent from the list disappear; setString keeps changes in memory
    // until the single save at the end.
    ini->eraseSection(section);
    for (const QString& line : list) {
        const qsizetype at = line.indexOf(separator);
        if (at < 0)
            ini->setString(section, line, QString());
        else
            ini->setString(section, line.left(at), line.mid(at + 1));
    }
    return ini->save();
}
