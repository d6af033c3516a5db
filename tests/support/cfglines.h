#pragma once
// A stored module configuration as key=value lines, edited one key at a time by the
// configuration tests.

#include <string>

#include <QLatin1Char>
#include <QString>
#include <QStringList>

namespace cfglines {

// The lines without any line for key.
inline QStringList without(QStringList lines, const QString& key) {
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines[i].startsWith(key + QLatin1Char('='))) lines.removeAt(i);
    return lines;
}

// The lines with key=value in place of any line for key, placed last.
inline QStringList with(QStringList lines, const QString& key, const QString& value) {
    lines = without(lines, key);
    lines << key + QLatin1Char('=') + value;
    return lines;
}

// The text as stored: one line per entry.
inline std::string joined(const QStringList& lines) {
    return lines.join(QLatin1Char('\n')).toStdString();
}

}  // namespace cfglines
