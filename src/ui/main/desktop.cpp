#include "ui/main/desktop.h"

#include <cstdio>
#include <exception>
#include <memory>

#include <unistd.h>

#include <QApplication>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "data/cachedbservice.h"
#include "platform/os.h"
#include "shell/appglobals.h"
#include "modules/blockingwait.h"
#include "ui/main/mainwindow.h"
#include "ui/scanner/scannerwindow.h"
#include "ui/stopprogress.h"
#include "ui/tree/treenodepickerdialog.h"

int RunDesktop() {
    // The window may hide in the tray; only the close sequence ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Module stops run off the GUI thread behind a progress dialog.
    InstallStopProgress();

    // The node-selection dialog; the program runs without it when it cannot be made.
    try {
        gSelmantreew = new TreeNodePickerDialog;
        gSelmantreew->initialize(gCacheDbService.get());
    } catch (const std::exception&) {
        delete gSelmantreew;
        gSelmantreew = nullptr;
    }
    // The scanner window; absent when it cannot be made, and its menu entry says so.
    std::unique_ptr<ScannerWindow> scanner = CreateMusterw();
    if (scanner)
        SetScannerHook({[s = scanner.get()](QObject* w) { StartMusterw(s, w); },
                        [s = scanner.get()] { return ShowMusterw(s); }});

    int rc = 0;
    std::unique_ptr<MainWindow> window;
    try {
        window = std::make_unique<MainWindow>();
        window->startupDisplay();
        // A stop signal closes as the menu would, without the password; a second one ends
        // the program at once.
        MainWindow* w = window.get();
        platform::StopSignalWatcher stopWatcher(
            [w](int) {
                QMetaObject::invokeMethod(w, &MainWindow::closeFromSignal, Qt::QueuedConnection);
            },
            [](int signo) {
                const QByteArray line =
                    GetLangMsg(QStringLiteral("msg_stopsignal_again")).toUtf8() + '\n';
                [[maybe_unused]] auto n = ::write(2, line.constData(), size_t(line.size()));
                ::_exit(128 + signo);
            });
        rc = QApplication::exec();
    } catch (const std::exception& e) {
        ShowErrorMsg(QString::fromStdString(e.what()), QString(), QStringLiteral("qrnsp"));
        rc = 1;
    }
    // Modules stop before the window that receives their notices goes away.
    SetScannerHook({});
    FreeAppGlobals();
    scanner.reset();
    delete gSelmantreew;
    gSelmantreew = nullptr;
    window.reset();
    SetBlockingWaiter(nullptr);
    return rc;
}
