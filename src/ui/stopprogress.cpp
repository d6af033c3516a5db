#include "ui/stopprogress.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include <QEventLoop>
#include <QProgressDialog>

#include "modules/blockingwait.h"

namespace {
// Shorter stops show no dialog at all.
constexpr int kShowAfterMs = 300;

void WaitWithProgress(const QString& label, const std::function<void()>& work) {
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        work();  // no thread to be had: wait the plain way
        return;
    }
    QProgressDialog dialog(label, QString(), 0, 0);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(kShowAfterMs);
    dialog.setCancelButton(nullptr);
    dialog.setValue(0);
    // An application quit also ends nested loops: the work still has to be waited for.
    while (!done.load()) loop.exec();
    worker.join();
    if (failure) std::rethrow_exception(failure);
}
}  // namespace

void InstallStopProgress() {
    SetBlockingWaiter(WaitWithProgress);
}
