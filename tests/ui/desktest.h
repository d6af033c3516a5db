#pragma once
// The desktop windows on a real main database: the process-wide objects the main window
// uses, test modules in place of the gateways, message boxes captured, and helpers that
// answer modal dialogs.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include "common/commonfunc.h"
#include "data/cachedbservice.h"
#include "modules/guinotices.h"
#include "modules/moduleregistry.h"
#include "shell/appglobals.h"
#include "support/tempdir.h"
#include "support/testdb.h"
#include "formtest.h"
#include "testmodule.h"
#include "ui/settings/passworddialog.h"

namespace desk {

using formtest::child;

// The main window's dialogs may take a while to come up: more tries than a form's.
template <typename D>
void whenShown(std::function<void(D&)> fn, int tries = 200) {
    formtest::whenShown<D>(std::move(fn), tries);
}

// Answers the next password prompt with text (accepted), or cancels it when text is null.
inline void answerPassword(const QString& text, int* asked = nullptr) {
    whenShown<PasswordDialog>([text, asked](PasswordDialog& d) {
        if (asked) ++*asked;
        if (text.isNull()) {
            d.reject();
            return;
        }
        d.findChild<QLineEdit*>(QStringLiteral("edt_pwd"))->setText(text);
        d.accept();
    });
}

// A copy of the demo database (or an empty one), a program folder with the settings file
// and the defaults file, and the globals InitAppGlobals would make, with test modules.
class DeskTest : public ::testing::Test {
  protected:
    explicit DeskTest(bool demo = true) : demo_(demo) {}

    void SetUp() override {
        db_ = std::make_unique<TestDatabase>(demo_);
        QFile::copy(QStringLiteral(QRN_SOURCE_DIR "/config/ulvdefaults.ini"),
                    folder_.path(QStringLiteral("ulvdefaults.ini")));
        gProgramDir = folder_.root();
        gProgramDirPrefix = gProgramDir + QLatin1Char('/');
        gOsVersionCode = 8;
        gInstallGuid = QStringLiteral("{00000000-0000-0000-0000-000000000001}");
        gLocalIni = std::make_unique<TMemIniFile>(folder_.path(QStringLiteral("ulvcfg.ini")));
        InitGUISlotTable();
        TestModuleLog::instance().reset();
        gMainConnection = std::make_unique<platform::DbConnection>();
        gMainConnection->setSettings(db_->settings());
        gMainConnection->connect();
        gCacheDbService = std::make_unique<CacheDbService>();
        gCacheDbService->setSqlConnection(gMainConnection.get());
        gModuleDist = std::make_unique<ModuleRegistry>();
        gModuleDist->setCacheDbService(gCacheDbService.get());

        MessageBoxHandler h;
        h.info = [this](const QString& text, const QString&) { infos << text; };
        h.error = [this](const QString& text, const QString&) { errors << text; };
        h.askYesNo = [](const QString&, const QString&) { return true; };
        SetMessageBoxHandler(std::move(h));
    }

    void TearDown() override {
        SetMessageBoxHandler({});
        if (gModuleDist) gModuleDist->freeAllModuleBind();
        gModuleDist.reset();
        QCoreApplication::removePostedEvents(nullptr, GuiNoticeEvent::eventType());
        gCacheDbService.reset();
        gMainConnection.reset();
        FreeGUISlotTable();
        gLocalIni.reset();
    }

    platform::DbQuery sql(const QString& text) {
        platform::DbQuery q(gMainConnection.get());
        q.setSql(text);
        q.exec();
        return q;
    }
    int64_t scalar(const QString& text) { return sql(text).row(0).value(0).toLongLong(); }
    int64_t nodeId(const QString& path) {
        return scalar(
            QStringLiteral("select MAINID from UNITTREE where FULLTEXTSEARCH='%1'").arg(path));
    }
    int64_t moduleId(const QString& key) {
        return scalar(
            QStringLiteral("select MAINID from MODULE where MODULE_HANDLE='%1'").arg(key));
    }
    // Module notices posted so far reach their windows.
    static void deliver() {
        QCoreApplication::sendPostedEvents(nullptr, GuiNoticeEvent::eventType());
    }
    QString iniValue(const QString& section, const QString& key) {
        return TMemIniFile(gLocalIni->fileName()).readString(section, key);
    }
    bool iniHas(const QString& section, const QString& key) {
        return TMemIniFile(gLocalIni->fileName()).hasKey(section, key);
    }

    bool demo_;
    std::unique_ptr<TestDatabase> db_;
    TestDir folder_;
    TestModuleTypes types_;
    QStringList infos, errors;
};

}  // namespace desk
