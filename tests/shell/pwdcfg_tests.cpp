/*
 * Tests of the operator password settings, with a defaults file in a temporary folder supplying
 * pwdkey and defpwd under [SerCfg] and a local ini in the same folder that takes precedence over
 * it. On a new installation, reading the settings writes the default password into the local file,
 * encoded with the key. Matching then accepts the typed default and refuses any other.
 */
#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "common/commonfunc.h"
#include "shell/pwdcfg.h"

namespace {
struct PwdCfg : ::testing::Test {
    TestDir dir;
    // The local ini lives in the test folder; the tests read it back from disk to see what was
    // saved.
    TMemIniFile local{dir.path(QStringLiteral("ulvcfg.ini"))};
    void SetUp() override {
        dir.write(QStringLiteral("ulvdefaults.ini"), "[SerCfg]\npwdkey=12345678901\ndefpwd=739\n");
    }
};
}  // namespace

TEST_F(PwdCfg, NewInstallationGetsTheScrambledDefaultPassword) {
    // With nothing stored locally, the default password comes from the defaults file, encoded with
    // its pwdkey.
    const TOperatorPwdCfg c = ReadOperatorPwdCfg(&local, dir.root());
    EXPECT_FALSE(c.enpwd);
    EXPECT_EQ(c.pwdmode, 0);
    EXPECT_EQ(c.pwd, EncodePwd(QStringLiteral("739"), QStringLiteral("12345678901")));
    EXPECT_NE(c.pwd, QStringLiteral("739"));
    // Stored scrambled, never in clear.
    const QByteArray saved = dir.read(QStringLiteral("ulvcfg.ini"));
    // The saved file must hold the encoded value and not the clear 739.
    EXPECT_TRUE(saved.contains("pwd=" + c.pwd.toLatin1()));
    EXPECT_FALSE(saved.contains("739"));
    EXPECT_TRUE(OperatorPwdMatches(&local, dir.root(), QStringLiteral("739")));
    EXPECT_FALSE(OperatorPwdMatches(&local, dir.root(), QStringLiteral("738")));
}

TEST_F(PwdCfg, LocalSettingsOverrideTheDefaultsFile) {
    // A local pwdkey takes precedence over the defaults file, while defpwd, unset locally, still
    // comes from it.
    local.writeString(QStringLiteral("SerCfg"), QStringLiteral("pwdkey"),
                      QStringLiteral("99999999999"));
    EXPECT_EQ(PwdScrambleKey(&local, dir.root()), QStringLiteral("99999999999"));
    EXPECT_EQ(SerCfgSetting(&local, dir.root(), QStringLiteral("defpwd")), QStringLiteral("739"));
    // A password stored encoded with the local key is matched from its clear text.
    local.writeString(QStringLiteral("SerCfg"), QStringLiteral("pwd"),
                      EncodePwd(QStringLiteral("secret"), QStringLiteral("99999999999")));
    EXPECT_TRUE(OperatorPwdMatches(&local, dir.root(), QStringLiteral("secret")));
}
