/*
 * Reads the operator password settings from section SerCfg of the local ini file. A key missing
 * there falls back to ulvdefaults.ini in the program folder. The stored password is kept scrambled
 * with the pwdkey value, and comparisons decode it with that same key.
 */
#include "shell/pwdcfg.h"

#include "common/commonfunc.h"

namespace {
const QString kSerCfg = QStringLiteral("SerCfg");
}

QString SerCfgSetting(TMemIniFile* local, const QString& programDir, const QString& key) {
    QString v;
    // A value found locally wins. The false flag leaves a missing key unwritten, so the local file
    // is not filled from the defaults. Otherwise the defaults file is opened anew on every call.
    if (IniReadString(local, kSerCfg, key, false, QString(), v)) return v;
    TMemIniFile defaults(programDir + QStringLiteral("/ulvdefaults.ini"));
    return defaults.readString(kSerCfg, key).trimmed();
}

QString PwdScrambleKey(TMemIniFile* local, const QString& programDir) {
    return SerCfgSetting(local, programDir, QStringLiteral("pwdkey"));
}

bool OperatorPwdEnabled(TMemIniFile* local) {
    bool on = false;
    IniReadBool(local, kSerCfg, QStringLiteral("enpwd"), true, false, on);
    return on;
}

TOperatorPwdCfg ReadOperatorPwdCfg(TMemIniFile* local, const QString& programDir) {
    TOperatorPwdCfg c;
    IniReadBool(local, kSerCfg, QStringLiteral("enpwd"), true, false, c.enpwd);
    IniReadInteger(local, kSerCfg, QStringLiteral("pwdmode"), true, 0, c.pwdmode);
    // The fallback for pwd is defpwd scrambled with the current key, so it decodes like any stored
    // password.
    const QString def = EncodePwd(SerCfgSetting(local, programDir, QStringLiteral("defpwd")),
                                  PwdScrambleKey(local, programDir));
    // With the true flag a missing pwd is written back as that scrambled default.
    IniReadString(local, kSerCfg, QStringLiteral("pwd"), true, def, c.pwd);
    return c;
}

bool OperatorPwdMatches(TMemIniFile* local, const QString& programDir, const QString& plain) {
    const TOperatorPwdCfg c = ReadOperatorPwdCfg(local, programDir);
    // The comparison is on decoded text, so the same key must be read here as when the password
    // was stored.
    return DecodePwd(c.pwd, PwdScrambleKey(local, programDir)) == plain;
}
