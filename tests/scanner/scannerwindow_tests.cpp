// The scanner window against the device simulator behind a veth pair, in a network
// namespace of the test's own: listing, set-parameters bytes, Telnet, apply, start-up.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include "common/commonfunc.h"
#include "common/langfunc.h"
#include "devsimproc.h"
#include "modules/guinotices.h"
#include "platform/net/udpserver.h"
#include "scanner/devicescanner.h"
#include "shell/appglobals.h"
#include "support/privatenet.h"
#include "support/tempdir.h"
#include "ui/scanner/scannerwindow.h"

namespace {

// Runs the event loop until pred holds (checked whenever the list or a receiver changes).
bool WaitFor(QObject* source, const std::function<bool()>& pred, int timeoutMs = 20000) {
    // Checked first, so no loop runs when the condition already holds.
    if (pred()) return true;
    QEventLoop loop;
    auto check = [&] {
        if (pred()) loop.quit();
    };
    // For a list, the row inserts and resets of its model are watched. Any other object is watched
    // through objectNameChanged, which NoticeTarget emits. The connections use the loop as their
    // context, so they go away when it does.
    if (auto* list = qobject_cast<QTreeWidget*>(source)) {
        QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, &loop, check);
        QObject::connect(list->model(), &QAbstractItemModel::modelReset, &loop, check);
    } else {
        QObject::connect(source, &QObject::objectNameChanged, &loop, check);
    }
    // The timer ends a wait that never succeeds, and the final pred() gives the result either way.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return pred();
}

// Receives the notice to apply the selected device and says so by renaming itself.
class NoticeTarget : public QObject {
  public:
    int notices = 0;

  protected:
    // Only ApplySelectedDevice notices are counted. The rename emits objectNameChanged, which
    // wakes WaitFor.
    bool event(QEvent* e) override {
        if (e->type() == GuiNoticeEvent::eventType() &&
            static_cast<GuiNoticeEvent*>(e)->kind() == GuiNotice::ApplySelectedDevice) {
            ++notices;
            setObjectName(QStringLiteral("notified %1").arg(notices));
            return true;
        }
        return QObject::event(e);
    }
};

// Searches column 6, the MAC text, and returns nullptr when no row has it.
QTreeWidgetItem* rowOfMac(QTreeWidget* list, const QString& mac) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(6) == mac) return list->topLevelItem(i);
    return nullptr;
}

const QString kDevMac = QStringLiteral("00-11-22-33-44-AA");
// The marker device the simulator sends after the others; its row shows that everything before it
// has been listed.
const QString kEndMac = QStringLiteral("FF-EE-DD-CC-BB-AA");

class MusterWindow : public ::testing::Test {
  protected:
    privatenet::FarSide far;
    DevSim sim;
    TestDir site;
    QStringList infos;
    QStringList questions;
    bool answerYes = true;

    // Skips without the namespace or the veth pair. Otherwise it starts the simulator, points the
    // program directory and the local settings file into the test's own directory, and replaces
    // message boxes with a handler that records them.
    void SetUp() override {
        if (!privatenet::Entered()) GTEST_SKIP() << "no private network namespace (needs root)";
        if (!far.Create({QStringLiteral("10.1.2.3/8"), QStringLiteral("192.168.5.7/24")},
                        {QStringLiteral("10.1.2.4/8"), QStringLiteral("192.168.5.8/24")}))
            GTEST_SKIP() << "no veth pair into a second namespace (ip, veth support)";
        // A Chinese identity (GBK "设备一号"), every reply twice, then the marker device.
        ASSERT_TRUE(
            sim.start(far.nsFd(), {QStringLiteral("--name-hex"), QStringLiteral("C9E8B1B8D2BBBAC5"),
                                   QStringLiteral("--twice"), QStringLiteral("--marker")}));
        gProgramDir = site.root();
        gProgramDirPrefix = site.root() + QLatin1Char('/');
        gLocalIni = std::make_unique<TMemIniFile>(site.path(QStringLiteral("ulvcfg.ini")));
        MessageBoxHandler h;
        // Info texts are recorded without their caption. Questions are recorded as "caption|text"
        // and answered with answerYes, so a test can say no.
        h.info = [this](const QString& text, const QString&) { infos << text; };
        h.askYesNo = [this](const QString& text, const QString& caption) {
            questions << caption + QLatin1Char('|') + text;
            return answerYes;
        };
        SetMessageBoxHandler(std::move(h));
    }
    // Both globals are reset, so the next test starts without this test's handler or settings
    // file.
    void TearDown() override {
        SetMessageBoxHandler({});
        gLocalIni.reset();
    }

    // Both devices listed: everything the simulator sent before its marker has arrived.
    static bool bothListed(ScannerWindow& w) {
        return rowOfMac(w.deviceList(), kDevMac) && rowOfMac(w.deviceList(), kEndMac);
    }
    // Order matters: initialize, allow searching, then show. After show the window has to be
    // listening before the rows are awaited.
    void showAndList(ScannerWindow& w) {
        w.initialize();
        w.setEnMuster(true);
        w.show();
        ASSERT_TRUE(w.listening());
        // The three search lines are read here, so later calls to Lines and setLines only see what
        // comes after.
        ASSERT_TRUE(WaitFor(w.deviceList(), [&] { return bothListed(w); }));
        // Three searches, each answered twice and marked: all of it is in.
        ASSERT_EQ(sim.Lines(QStringLiteral("search "), 3).size(), 3);
    }
    QStringList setLines(int count) { return sim.Lines(QStringLiteral("set "), count); }
    // The selection is cleared first, so exactly one row is selected.
    void select(ScannerWindow& w, const QString& mac) {
        w.deviceList()->clearSelection();
        QTreeWidgetItem* row = rowOfMac(w.deviceList(), mac);
        ASSERT_TRUE(row);
        row->setSelected(true);
    }
};

}  // namespace

TEST_F(MusterWindow, ListsEachDeviceOnceWithItsTexts) {
    ScannerWindow w;
    showAndList(w);
    // Two rows although three searches were each answered twice: a MAC is listed once.
    EXPECT_EQ(w.deviceList()->topLevelItemCount(), 2);
    QTreeWidgetItem* dev = rowOfMac(w.deviceList(), kDevMac);
    QStringList texts;
    for (int c = 0; c < 7; ++c) texts << dev->text(c);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("设备一号"), QStringLiteral("192.168.1.10"),
                                  QStringLiteral("255.255.255.0"), QStringLiteral("Server"),
                                  QStringLiteral("2"), QStringLiteral("V2.13 build 7"), kDevMac}));
    // Sorted by host name.
    EXPECT_LE(w.deviceList()->topLevelItem(0)->text(0), w.deviceList()->topLevelItem(1)->text(0));
    // The status line carries the row count through msg_musterdevnum.
    EXPECT_EQ(w.stateText()->text(),
              FormatText(GetLangMsg(QStringLiteral("msg_musterdevnum")), {2}));
    // AmExit: no device has been applied.
    EXPECT_EQ(w.actMuster(), AmExit);

    // F5 searches again: the list starts empty and fills once more.
    w.searchAction()->trigger();
    // The count is back to 0 right after the trigger, before any reply comes in.
    EXPECT_EQ(w.stateText()->text(),
              FormatText(GetLangMsg(QStringLiteral("msg_musterdevnum")), {0}));
    ASSERT_TRUE(WaitFor(w.deviceList(), [&] { return bothListed(w); }));
    EXPECT_EQ(w.deviceList()->topLevelItemCount(), 2);
}

TEST_F(MusterWindow, SetParametersSendsTheDeviceItsNewSettings) {
    ScannerWindow w;
    showAndList(w);
    select(w, kDevMac);
    // The address is a combo box, so its edit text is set; the other fields are line edits.
    w.cfgIp()->setEditText(QStringLiteral("192.168.1.88"));
    w.cfgMask()->setText(QStringLiteral("255.255.0.0"));
    w.cfgGateway()->setText(QStringLiteral("192.168.1.1"));
    w.cfgPwd()->setText(QStringLiteral("tovex"));

    // Refused inputs and a "no" send nothing: the first request the device sees is the last.
    struct Bad {
        QLineEdit* edit;
        const char* text;
        const char* key;
    };
    const Bad bad[] = {{w.cfgGateway(), "192.168.1.300", "msg_cfgrconfiperror"},
                       {w.cfgMask(), "255.255.255.255", "msg_cfgrconfmaskerror"},
                       {w.cfgHostname(), "", "msg_cfgrconfhostnameerror"}};
    // Each bad value yields exactly one info box with its key. The old text is then restored, so
    // each case fails only on its own field.
    for (const Bad& b : bad) {
        const QString before = b.edit->text();
        b.edit->setText(QString::fromUtf8(b.text));
        infos.clear();
        w.setNetParams();
        EXPECT_EQ(infos, QStringList{GetLangMsg(QString::fromLatin1(b.key))}) << b.key;
        b.edit->setText(before);
    }
    w.cfgHostname()->setText(QStringLiteral("NO"));
    // A "no" asks once and sends nothing, which the set lines read at the end bear out.
    answerYes = false;
    w.setNetParams();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], GetLangMsg(QStringLiteral("fmt_normal_title")) + QLatin1Char('|') +
                                GetLangMsg(QStringLiteral("msg_deviceneedrestyesno")));

    answerYes = true;
    // A Chinese name, expected as six GBK bytes at offset 6.
    w.cfgHostname()->setText(QStringLiteral("新设备"));
    infos.clear();
    w.setNetParams();
    EXPECT_EQ(infos, QStringList{GetLangMsg(QStringLiteral("msg_rconfigokf5reload"))});

    // Type 3, name, MAC, then the address, mask and gateway typed above at 24, 28 and 32, and the
    // password at 76.
    QByteArray expected(344, '\0');
    expected[4] = 3;
    expected.replace(6, 6, QByteArray::fromHex("D0C2C9E8B1B8"));  // GBK
    expected.replace(18, 6, QByteArray::fromHex("0011223344AA"));
    expected.replace(24, 12, QByteArray::fromHex("C0A80158FFFF0000C0A80101"));
    expected.replace(76, 5, "tovex");
    const QString hex = QString::fromLatin1(expected.toHex().toUpper());
    // The first two set lines have to carry the final bytes, so an earlier refused or declined try
    // that had sent anything would show here.
    QStringList got = setLines(2);
    got.sort();
    EXPECT_EQ(got, (QStringList{QStringLiteral("set 10.255.255.255 ") + hex,
                                QStringLiteral("set 192.168.5.255 ") + hex}));
}

TEST_F(MusterWindow, CommandsWithoutASelectedDeviceAsk) {
    ScannerWindow w;
    showAndList(w);
    w.deviceList()->clearSelection();
    // Each command without a selection shows msg_pleaseselectdev and does nothing else.
    const std::function<void()> commands[] = {[&] { w.setNetParams(); }, [&] { w.manByTelnet(); },
                                              [&] { w.applySelectedDev(); }};
    for (const auto& command : commands) {
        infos.clear();
        command();
        EXPECT_EQ(infos, QStringList{GetLangMsg(QStringLiteral("msg_pleaseselectdev"))});
    }
    EXPECT_EQ(w.actMuster(), AmExit);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(MusterWindow, TelnetStartsTheConsoleWithTheDeviceAddress) {
    // A console that writes its arguments into a FIFO the test reads.
    QDir().mkpath(site.path(QStringLiteral("parlin")));
    const QString fifo = site.path(QStringLiteral("parlin/args"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The script writes its working directory and its arguments into the FIFO next to it.
    site.write(QStringLiteral("parlin/parlino"),
               "#!/bin/sh\necho \"$(pwd) $*\" > \"$(dirname \"$0\")/args\"\n");
    QFile::setPermissions(site.path(QStringLiteral("parlin/parlino")),
                          QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    // O_NONBLOCK lets this open return without a writer. Once a reader exists, the script's open
    // for writing does not block.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    ScannerWindow w;
    showAndList(w);
    select(w, kDevMac);
    w.manByTelnet();
    pollfd p{fd, POLLIN, 0};
    // Waits up to 20 s for the console's line.
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    char buf[512] = {};
    // One byte is left free, so the buffer stays zero-terminated.
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    ASSERT_GT(n, 0);
    // Started in the parlin directory with the device's listed address and port 23.
    EXPECT_EQ(QString::fromUtf8(buf, n).trimmed(),
              site.path(QStringLiteral("parlin")) + QStringLiteral(" 192.168.1.10 23"));
}

TEST_F(MusterWindow, ApplyingTellsTheMainWindowOrTheCaller) {
    NoticeTarget mainWindow, caller;
    ScannerWindow w;
    w.setMainFromHwd(&mainWindow);
    w.setCallFromHwd(&caller);
    showAndList(w);
    struct Case {
        int applymod;
        NoticeTarget* told;
        NoticeTarget* other;
    };
    // applymod 0 tells the main window and 1 tells the caller; in each case the other target must
    // not be told.
    for (const Case& c : {Case{0, &mainWindow, &caller}, Case{1, &caller, &mainWindow}}) {
        // Applying hides the window, so the second case shows it again and waits for the listing.
        if (!w.isVisible()) {
            w.show();
            ASSERT_TRUE(WaitFor(w.deviceList(), [&] { return bothListed(w); }));
        }
        w.setApplymod(c.applymod);
        select(w, kDevMac);
        const int before = c.other->notices;
        w.applySelectedDev();
        EXPECT_EQ(w.actMuster(), AmMapseldev);
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(w.listening());  // hidden: listening stopped
        // The notice is posted, so it is awaited. Each target ends with one notice over the two
        // cases.
        ASSERT_TRUE(WaitFor(c.told, [&] { return c.told->notices == 1; }));
        EXPECT_EQ(c.other->notices, before);
    }
}

TEST_F(MusterWindow, StartUpSearchListsBeforeTheWindowOpens) {
    NoticeTarget mainWindow;
    auto w = CreateMusterw();
    ASSERT_TRUE(w);
    // Starts searching with the window hidden, so rows can be listed before it is shown.
    StartMusterw(w.get(), &mainWindow);
    EXPECT_EQ(w->mainFromHwd(), &mainWindow);
    EXPECT_TRUE(w->enMuster());
    EXPECT_FALSE(w->isVisible());
    ASSERT_TRUE(WaitFor(w->deviceList(), [&] { return bothListed(*w); }));

    ASSERT_TRUE(ShowMusterw(w.get()));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->applymod(), 0);
    EXPECT_TRUE(w->searchAction()->isEnabled());
    // Showing keeps the rows already listed, because listening had begun.
    EXPECT_EQ(w->deviceList()->topLevelItemCount(), 2);  // kept: it was listening already

    // A null window is refused by ShowMusterw and ignored by StartMusterw.
    EXPECT_FALSE(ShowMusterw(nullptr));
    StartMusterw(nullptr, &mainWindow);
}

TEST_F(MusterWindow, APortInUseDisablesSearching) {
    platform::UdpServer other;
    ASSERT_TRUE(other.open(QStringLiteral("0.0.0.0"), 0, 64, nullptr));
    // The free port picked by the system is saved as the scan port, so the window tries to bind a
    // port that is in use.
    IniWriteInteger(gLocalIni.get(), QStringLiteral("ScanerCfg"), QStringLiteral("ScanDevPort"),
                    other.localPort());
    ScannerWindow w;
    w.initialize();
    w.setEnMuster(true);
    w.show();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.listening());
    EXPECT_FALSE(w.searchAction()->isEnabled());

    // Searching not allowed: nothing is listened on either.
    ScannerWindow off;
    off.initialize();
    off.show();
    EXPECT_FALSE(off.listening());
    EXPECT_FALSE(off.searchAction()->isEnabled());
}

namespace {
// A reply of the device with this MAC number and host name.
QByteArray replyOf(uint32_t n, const QByteArray& name) {
    // Zeros with the reply type at 4, the name from offset 6, and a MAC of 02-00 followed by n in
    // four bytes, high byte first. For example, n = 4000 gives 02-00-00-00-0F-A0.
    QByteArray d(kScannerDatagramSize, '\0');
    d[4] = char(MmtReply);
    d.replace(6, name.size(), name);
    const char mac[6] = {0x02, 0x00, char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    d.replace(18, 6, QByteArray(mac, 6));
    return d;
}
}  // namespace

TEST(MusterList, ACappedListStaysSortedAndSaysItIsFull) {
    ScannerWindow w;
    // More devices than the list holds, in descending name order, one of them twice.
    for (int i = 5000; i >= 1; --i)
        QCoreApplication::postEvent(
            &w, new DeviceScannerReplyEvent(replyOf(uint32_t(i), QByteArray::number(100000 + i))));
    // MAC 4000 was already sent in the loop, with the name 104000.
    QCoreApplication::postEvent(&w, new DeviceScannerReplyEvent(replyOf(4000, "dup")));
    QTreeWidget* list = w.deviceList();
    // The rows go in batches, between which the window serves its other events.
    ASSERT_TRUE(WaitFor(list, [&] { return list->topLevelItemCount() == kScannerListCap; }));
    EXPECT_FALSE(w.rowsWaiting());
    for (int i = 1; i < list->topLevelItemCount(); ++i)
        ASSERT_LE(list->topLevelItem(i - 1)->text(0), list->topLevelItem(i)->text(0)) << i;
    // The first 4,096 that came are listed: 5000 down to 905.
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("100905"));
    EXPECT_TRUE(w.listFull());
    const QString note =
        FormatText(GetLangMsg(QStringLiteral("msg_musterlistfull")), {kScannerListCap});
    // The row count, two spaces, then the list-full note.
    EXPECT_EQ(w.stateText()->text(),
              FormatText(GetLangMsg(QStringLiteral("msg_musterdevnum")), {kScannerListCap}) +
                  QStringLiteral("  ") + note);

    // A new search empties the list and lists again.
    w.searchAction()->trigger();
    EXPECT_FALSE(w.listFull());
    QCoreApplication::postEvent(&w, new DeviceScannerReplyEvent(replyOf(7, "b")));
    QCoreApplication::postEvent(&w, new DeviceScannerReplyEvent(replyOf(8, "a")));
    ASSERT_TRUE(WaitFor(list, [&] { return list->topLevelItemCount() == 2; }));
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("a"));
    EXPECT_FALSE(w.stateText()->text().contains(note));
}

TEST_F(MusterWindow, SetParametersThatCannotBeSentSaySo) {
    const QString sendFail = GetLangMsg(QStringLiteral("msg_rconfigsendfail"));
    // The text before the first '%', so the check does not depend on the error that fills it in.
    const QString sendFailPrefix = sendFail.left(sendFail.indexOf(QLatin1Char('%')));
    {
        // The scanner's port is taken: nothing can be sent from it.
        platform::UdpServer other;
        ASSERT_TRUE(other.open(QStringLiteral("0.0.0.0"), 0, 64, nullptr));
        IniWriteInteger(gLocalIni.get(), QStringLiteral("ScanerCfg"), QStringLiteral("ScanDevPort"),
                        other.localPort());
        ScannerWindow w;
        w.initialize();
        w.setEnMuster(true);
        w.show();
        ASSERT_FALSE(w.listening());
        // Nothing is listening, so the reply is posted directly to put a row in the list.
        QCoreApplication::postEvent(&w, new DeviceScannerReplyEvent(replyOf(1, "DEV")));
        ASSERT_TRUE(
            WaitFor(w.deviceList(), [&] { return w.deviceList()->topLevelItemCount() == 1; }));
        w.deviceList()->topLevelItem(0)->setSelected(true);
        infos.clear();
        w.setNetParams();
        EXPECT_EQ(infos, QStringList{GetLangMsg(QStringLiteral("msg_rconfignolisten"))});
        // The default port is restored, so the window in the next block can bind it.
        IniWriteInteger(gLocalIni.get(), QStringLiteral("ScanerCfg"), QStringLiteral("ScanDevPort"),
                        kScannerDefaultListenPort);
    }
    {
        // The way to the devices is gone: the sends fail.
        ScannerWindow w;
        showAndList(w);
        select(w, kDevMac);
        // With link qv0 down, the sends to the broadcasts fail.
        ASSERT_TRUE(privatenet::detail::run({QStringLiteral("ip"), QStringLiteral("link"),
                                             QStringLiteral("set"), QStringLiteral("qv0"),
                                             QStringLiteral("down")}));
        infos.clear();
        w.setNetParams();
        ASSERT_EQ(infos.size(), 1);
        // One info box that begins like the send-failure text and is not the success text.
        EXPECT_TRUE(infos[0].startsWith(sendFailPrefix)) << infos[0].toStdString();
        EXPECT_NE(infos[0], GetLangMsg(QStringLiteral("msg_rconfigokf5reload")));
    }
}

TEST_F(MusterWindow, AFloodNeitherFreezesTheWindowNorHoldsItsClose) {
    ScannerWindow w;
    showAndList(w);
    // A new search empties the list before the flood starts.
    w.searchAction()->trigger();
    // The longest time this thread went without serving a timer while the flood lasted.
    QElapsedTimer sinceTick;
    qint64 worstGap = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { worstGap = std::max(worstGap, sinceTick.restart()); });
    const QStringList flood = {QStringLiteral("--port"),  QStringLiteral("0"),
                               QStringLiteral("--flood"), QStringLiteral("100000"),
                               QStringLiteral("--to"),    QStringLiteral("10.1.2.3:6799")};
    DevSim first;
    ASSERT_TRUE(first.start(far.nsFd(), flood));
    sinceTick.start();
    ticker.start();
    // Served while it lasts: the flood's own line is read between event loop turns (the
    // ticker wakes the loop at least every 20 ms).
    QString done;
    QElapsedTimer deadline;
    deadline.start();
    // Each turn waits for at least one event (the ticker sends one every 20 ms), then gives the
    // simulator 20 ms to print its "flooded" line. The whole loop is capped at 120 s.
    while (done.isEmpty() && deadline.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        done = first.NextLine(20);
    }
    ASSERT_EQ(done, QStringLiteral("flooded 100000"));
    // What came is listed (in batches; the ticker keeps the loop turning).
    while (deadline.elapsed() < 120000) {
        // Delivers the window's posted events and stops once no rows are left waiting.
        QCoreApplication::sendPostedEvents(&w);
        if (!w.rowsWaiting()) break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ticker.stop();
    const int listed = w.deviceList()->topLevelItemCount();
    std::printf("[ flood    ] %d rows listed, longest event-loop gap %lld ms\n", listed,
                static_cast<long long>(worstGap));
    EXPECT_LE(listed, kScannerListCap);
    // Full exactly when the row count reached the cap.
    EXPECT_EQ(w.listFull(), listed == kScannerListCap);
    // No gap between ticks reached 5 s while the flood lasted.
    EXPECT_LT(worstGap, 5000);

    // Closing while a second flood arrives.
    w.searchAction()->trigger();
    DevSim second;
    // It floods from the moment it says it is ready.
    ASSERT_TRUE(second.start(far.nsFd(), flood));
    QElapsedTimer t;
    t.start();
    w.close();
    const qint64 ms = t.elapsed();
    // No line within 20 ms is taken to mean that the second flood has not finished; the result is
    // only printed.
    const bool stillFlooding = second.NextLine(20).isEmpty();
    std::printf("[ flood    ] closed in %lld ms (flood %s)\n", static_cast<long long>(ms),
                stillFlooding ? "still running" : "over");
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.listening());
    // Closing took less than 5 s while the datagrams kept coming.
    EXPECT_LT(ms, 5000);
}
