// Stopping modules from the window: the wait runs behind a progress dialog while the event
// loop goes on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QTimer>

#include "common/langfunc.h"
#include "modules/blockingwait.h"
#include "testmodule.h"
#include "ui/stopprogress.h"

namespace {

// The fixture's SetUp and TearDown bracket each test: registry and stop-progress hookup first,
// then the blocking waiter cleared before the registry stops.
class DeskStopTest : public ::testing::Test, protected RegistryHarness {
  protected:
    void SetUp() override {
        StartRegistry();
        InstallStopProgress();
    }
    void TearDown() override {
        SetBlockingWaiter(nullptr);
        StopRegistry();
    }
};

TEST_F(DeskStopTest, ASlowDeleteKeepsTheWindowAnsweringBehindAProgressDialog) {
    TModuleHandleInfo row = MakeRow(81);
    ASSERT_TRUE(dist->appendModule(row, nullptr, false));
    // Row 81 was appended just above; its test module is switched to a two-step stop before the
    // delete.
    ctl(81).twoStepStop = true;
    // The module's stop lasts until the window shows its progress dialog (or 20 s).
    TestStopGate& gate = TestStopGate::instance();
    // The gate holds the module's stop while its count is above zero, and only the probe below
    // sets it to zero.
    gate.reset(99);
    int ticks = 0;
    QString label;
    QTimer probe;
    probe.setInterval(10);
    // The probe fires on the GUI thread, so ticks only grows if deleteModule keeps the event loop
    // running while it waits.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        ++ticks;
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        // Until a visible progress dialog is modal, the gate stays shut. Once it is, the label is
        // recorded and the gate is zeroed under its lock, so the waiting stop sees the change.
        if (!dialog || !dialog->isVisible()) return;
        label = dialog->labelText();
        std::lock_guard g(gate.lock);
        gate.needed = 0;
        gate.changed.notify_all();
    });
    probe.start();
    const int bound = ModuleBase::stopBoundMs();
    // A 20 s bound leaves the dialog time to come up; the previous bound is restored right after
    // the delete.
    ModuleBase::setStopBoundMs(20000);
    TModuleHandleInfo info = row;
    EXPECT_TRUE(dist->deleteModule(info, nullptr));
    ModuleBase::setStopBoundMs(bound);
    probe.stop();

    EXPECT_GT(ticks, 0) << "the event loop ran during the stop";
    EXPECT_EQ(label, GetLangMsg(QStringLiteral("msg_stoppingmodules")));
    // The stop itself ran on a thread other than the one that called deleteModule.
    EXPECT_TRUE(gate.offCallingThread);
    EXPECT_EQ(log().alive(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog went with the stop";
}

}  // namespace
