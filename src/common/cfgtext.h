#pragma once
// Reading and writing a module's configuration text (name=value lines) by key.

#include <QString>
#include <QStringList>

// The key's value when present and a whole decimal number (names ignore case).
bool CfgInt(const QStringList& lines, const char* key, int& out);
// A required key: false, and field unchanged, when missing or not a whole number; the key
// is then this thread's CfgMissingKey until CfgClearMissingKey.
bool CfgRequiredInt(const QStringList& lines, const char* key, int& field);
// The last required key this thread found missing or unusable (empty: none), so that a
// caller can say why a configuration was refused.
QString CfgMissingKey();
void CfgClearMissingKey();
// An optional key: def when missing or not a whole number.
void CfgOptionalInt(const QStringList& lines, const char* key, int& field, int def);
QString CfgText(const QStringList& lines, const char* key);
// A present key keeps its line and gets the value; a missing one is appended.
void CfgSetInt(QStringList& lines, const char* key, int value);
void CfgSetText(QStringList& lines, const char* key, const QString& value);
