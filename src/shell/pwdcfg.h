#pragma once
// The operator password's settings: the scrambler key and the password of a new
// installation come from ulvcfg.ini, else from ulvdefaults.ini in the program folder.

#include <QString>

#include "common/inifilefuncv2.h"

struct TOperatorPwdCfg {
    bool enpwd = false;
    int pwdmode = 0;
    QString pwd;  // scrambled
};

// Section [SerCfg], key of the value; local first, then the defaults file.
QString SerCfgSetting(TMemIniFile* local, const QString& programDir, const QString& key);
QString PwdScrambleKey(TMemIniFile* local, const QString& programDir);
// enpwd alone (default false, written when missing).
bool OperatorPwdEnabled(TMemIniFile* local);
// enpwd, pwdmode and pwd with their defaults (false, 0, the scrambled default password).
TOperatorPwdCfg ReadOperatorPwdCfg(TMemIniFile* local, const QString& programDir);
// True when plain is the operator password.
bool OperatorPwdMatches(TMemIniFile* local, const QString& programDir, const QString& plain);
