/*
 * Reads and writes a module's name=value configuration lines. Whole numbers are parsed by CfgInt.
 * The required and optional reads layer failure handling on top of it, while texts and writes go
 * through the list helpers. A failed required read leaves its key in a per-thread slot, which
 * CfgMissingKey reports until CfgClearMissingKey empties it.
 */
#include "common/cfgtext.h"

#include "common/commonfunc.h"

bool CfgInt(const QStringList& lines, const char* key, int& out) {
    const QString name = QLatin1String(key);
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).compare(name, Qt::CaseInsensitive) != 0) continue;
        // The first line whose key matches, ignoring case, decides the result, so a later
        // duplicate is never read. A value that is not a number fails here too.
        return TryTextToInt(line.mid(eq + 1).trimmed(), out);
    }
    return false;
}

namespace {
thread_local QString gThreadMissingKey;
}  // namespace

QString CfgMissingKey() {
    return gThreadMissingKey;
}

void CfgClearMissingKey() {
    gThreadMissingKey.clear();
}

bool CfgRequiredInt(const QStringList& lines, const char* key, int& field) {
    int v = 0;
    if (!CfgInt(lines, key, v)) {
        // A later failure on the same thread overwrites the earlier key.
        gThreadMissingKey = QLatin1String(key);
        return false;
    }
    field = v;
    return true;
}

void CfgOptionalInt(const QStringList& lines, const char* key, int& field, int def) {
    int v = 0;
    // A key that is present but not a number also gets def.
    field = CfgInt(lines, key, v) ? v : def;
}

QString CfgText(const QStringList& lines, const char* key) {
    return ListValue(lines, QLatin1String(key));
}

void CfgSetInt(QStringList& lines, const char* key, int value) {
    SetListValue(lines, QLatin1String(key), QString::number(value));
}

void CfgSetText(QStringList& lines, const char* key, const QString& value) {
    SetListValue(lines, QLatin1String(key), value);
}
