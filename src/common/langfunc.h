#pragma once
// Operator texts by key from the language file (section message_string).

#include <cstdint>
#include <initializer_list>

#include <QString>
#include <QStringList>
#include <QVariant>

struct LangInfo {
    QString fontName = QStringLiteral("System");
    int adjFontSize = 0;
    uint8_t fontCharSet = 1;
};

extern LangInfo gLangInfo;

// Loads the language file; false (and every text empty) when it does not exist.
bool LoadLanguageFile(const QString& fileName);
void FreeLanguageFile();

// The text of key. A missing key answers "key,Untranslated" and is added to the file.
// Safe to call from any thread.
QString GetLangMsg(const QString& key);
// GetLangMsg split at ";" with leading blanks dropped.
void GetLangMsgList(const QString& key, QStringList& strings);

// Fills a format text of the language file: %s, %d, %u, %x, %X, %% and the width forms
// (%2d, %.2d, %-5s) take the arguments in order. A missing argument leaves the placeholder.
QString FormatText(const QString& fmt, std::initializer_list<QVariant> args);
