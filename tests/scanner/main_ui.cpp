// The scanner window's tests: a QApplication on the offscreen platform, the language file,
// and a network namespace of their own, entered before anything starts a thread.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "common/langfunc.h"
#include "support/privatenet.h"

int main(int argc, char** argv) {
    privatenet::Enter();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // A copy, since looking up a missing key writes it into the file.
    QTemporaryDir dir;
    const QString lang = dir.path() + QStringLiteral("/CH_PRC_GB2312.INI");
    QFile::copy(QStringLiteral(QRN_SOURCE_DIR "/lang/CH_PRC_GB2312.INI"), lang);
    LoadLanguageFile(lang);
    const int rc = RUN_ALL_TESTS();
    FreeLanguageFile();
    return rc;
}
