// qrnsp: the gateway server's main program.

#include <cstring>
#include <exception>
#include <memory>

#include <QCoreApplication>
#ifdef QRN_WITH_UI
#include <QApplication>

#include "ui/msgboxesw.h"
#include "ui/main/desktop.h"
#include "ui/moduleformsw.h"
#include "ui/uifont.h"
#endif

#include "platform/journal.h"
#include "platform/os.h"
#include "platform/stragglers.h"
#include "shell/appglobals.h"
#include "shell/headlessapp.h"

int main(int argc, char* argv[]) {
    // Before any library starts a thread: stop signals are read, never delivered to a thread.
    platform::BlockStopSignals();
    platform::RaiseOpenFileLimit();
    platform::RouteQtMessagesToJournal();

    [[maybe_unused]] bool headless = !platform::HaveDisplay();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;

    InitProcess(platform::ProgramDir());
    std::unique_ptr<QCoreApplication> app;
#ifdef QRN_WITH_UI
    if (!headless) {
        app = std::make_unique<QApplication>(argc, argv);
        InstallWidgetMessageBoxes();
        InstallWidgetModuleForms();
    }
#endif
    if (!app) app = std::make_unique<QCoreApplication>(argc, argv);

    try {
        InitAppGlobals();
    } catch (const std::exception&) {
        return 1;
    }
#ifdef QRN_WITH_UI
    if (qobject_cast<QApplication*>(app.get())) {
        // The language file names the font; it is loaded now.
        ApplyUiFont();
        return platform::EndProcess(RunDesktop());
    }
#endif
    // Threads a stop left running still use the database client: the program then ends
    // without the exit handlers that would shut the client down under them.
    HeadlessApp body;
    return platform::EndProcess(body.run());
}
