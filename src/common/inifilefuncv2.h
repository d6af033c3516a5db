#pragma once
// Settings helpers on the local settings file: reads write missing defaults back,
// every write saves the whole file at once.

#include <QString>
#include <QStringList>

#include "platform/ini.h"

using TMemIniFile = platform::IniFile;

bool IniReadString(TMemIniFile* ini, const QString& section, const QString& key, bool writeDefault,
                   const QString& def, QString& out);
// A stored -1 counts as missing.
bool IniReadInteger(TMemIniFile* ini, const QString& section, const QString& key, bool writeDefault,
                    int def, int& out);
// A missing key with writeDefault puts the default into memory only; it reaches the file
// with the next save.
bool IniReadBool(TMemIniFile* ini, const QString& section, const QString& key, bool writeDefault,
                 bool def, bool& value);

bool IniWriteString(TMemIniFile* ini, const QString& section, const QString& key,
                    const QString& value);
bool IniWriteInteger(TMemIniFile* ini, const QString& section, const QString& key, int value);
bool IniWriteBool(TMemIniFile* ini, const QString& section, const QString& key, bool value);

void IniReadSectionValues(TMemIniFile* ini, QStringList& list, const QString& section);
// The value part of each line (after the first separator), double quotes removed.
void IniReadValueList(TMemIniFile* ini, const QString& section, QStringList& list, QChar separator);
// Erases the section, writes each line split at the first separator as key=value, saves.
bool IniWriteValueList(TMemIniFile* ini, const QStringList& list, const QString& section,
                       QChar separator);
