/*
 * Parses a UTF-8 file into sections of entries kept in file order, and writes the whole image back
 * on save. Lines that are not "key=value" (comments, stray text) are kept as entries with an empty
 * key, so save() writes them back unchanged and the lookups never match them. Section names and
 * keys compare case-insensitively, and where a name occurs twice the first occurrence wins. The
 * setters change only the memory image; save() or writeString() puts it on disk.
 */
#include "platform/ini.h"

#include <QFile>
#include <QSaveFile>

namespace platform {

namespace {
// Used for section names and keys alike, so "[Main]" and "[main]" are one section.
bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
}  // namespace

IniFile::IniFile(QString fileName) : fileName_(std::move(fileName)) {
    QFile f(fileName_);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = f.readAll();
    QString text = QString::fromUtf8(bytes);
    // A byte-order mark would otherwise stay in front of the first line, and a "[section]" header
    // there would not be recognised.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    Section* current = nullptr;
    // Splits on '\n' only; the trimmed() below also strips the '\r' of CRLF lines, so both line
    // endings read the same.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty()) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            // A repeated header reopens the earlier section, so its keys join that section's
            // entries.
            current = find(name);
            if (!current) {
                sections_.push_back(Section{name, {}});
                current = &sections_.back();
            }
            continue;
        }
        // Lines before any header go to a nameless section, which save() writes without a header,
        // so they stay at the top.
        if (!current) {
            sections_.push_back(Section{QString(), {}});
            current = &sections_.back();
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const bool comment = line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'));
        // eq is -1 without '=' and 0 for a line such as "=x"; both are kept whole, like comments,
        // and so is "; a=b".
        if (eq <= 0 || comment) {
            current->entries.push_back(Entry{QString(), line});
        } else {
            // The key is trimmed, the value is not: "port = 80" gives key "port" and value " 80".
            current->entries.push_back(Entry{line.left(eq).trimmed(), line.mid(eq + 1)});
        }
    }
}

IniFile::Section* IniFile::find(const QString& section) {
    for (auto& s : sections_)
        if (SameName(s.name, section)) return &s;
    return nullptr;
}

const IniFile::Section* IniFile::find(const QString& section) const {
    for (const auto& s : sections_)
        if (SameName(s.name, section)) return &s;
    return nullptr;
}

// Only the first matching entry is read; entries with an empty key are skipped, so an empty key
// argument never matches a kept line.
QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    if (const Section* s = find(section)) {
        for (const auto& e : s->entries)
            if (!e.key.isEmpty() && SameName(e.key, key)) return e.value;
    }
    return def;
}

bool IniFile::hasKey(const QString& section, const QString& key) const {
    if (const Section* s = find(section)) {
        for (const auto& e : s->entries)
            if (!e.key.isEmpty() && SameName(e.key, key)) return true;
    }
    return false;
}

bool IniFile::hasSection(const QString& section) const {
    return find(section) != nullptr;
}

// The nameless section of lines before the first header is left out.
QStringList IniFile::sections() const {
    QStringList out;
    for (const auto& s : sections_)
        if (!s.name.isEmpty()) out << s.name;
    return out;
}

// Kept lines without a key (comments) are left out.
QStringList IniFile::sectionValues(const QString& section) const {
    QStringList out;
    if (const Section* s = find(section)) {
        for (const auto& e : s->entries)
            if (!e.key.isEmpty()) out << e.key + QLatin1Char('=') + e.value;
    }
    return out;
}

// An existing key keeps its place and only its value changes; a new key goes at the end of its
// section, and a new section at the end of the file.
void IniFile::setString(const QString& section, const QString& key, const QString& value) {
    Section* s = find(section);
    if (!s) {
        sections_.push_back(Section{section, {}});
        s = &sections_.back();
    }
    for (auto& e : s->entries) {
        if (!e.key.isEmpty() && SameName(e.key, key)) {
            e.value = value;
            return;
        }
    }
    s->entries.push_back(Entry{key, value});
}

// Removes every section of that name, not only the first.
void IniFile::eraseSection(const QString& section) {
    std::erase_if(sections_, [&](const Section& s) { return SameName(s.name, section); });
}

// Only the first section of that name is searched, but every matching key in it is removed.
void IniFile::deleteKey(const QString& section, const QString& key) {
    if (Section* s = find(section)) {
        std::erase_if(s->entries,
                      [&](const Entry& e) { return !e.key.isEmpty() && SameName(e.key, key); });
    }
}

// Blank lines of the read file were dropped while parsing, so the output has exactly one blank
// line after each section.
bool IniFile::save() const {
    QString text;
    for (const auto& s : sections_) {
        if (!s.name.isEmpty()) text += QLatin1Char('[') + s.name + QStringLiteral("]\n");
        for (const auto& e : s.entries) {
            text += e.key.isEmpty() ? e.value : e.key + QLatin1Char('=') + e.value;
            text += QLatin1Char('\n');
        }
        text += QLatin1Char('\n');
    }
    // Write a new file and rename it over the old one, so a crash never leaves half a file;
    // where the folder is not writable (the packaged service's user owns only the file) the
    // file is written in place.
    QSaveFile f(fileName_);
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(text.toUtf8());
    // False also when open() failed; the memory image is kept either way.
    return f.commit();
}

// The memory image is changed even when saving fails.
bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    setString(section, key, value);
    return save();
}

}  // namespace platform
