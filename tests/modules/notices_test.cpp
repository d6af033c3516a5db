/*
 * Tests that text a started module publishes reaches a notice receiver as posted events, delivered
 * on the main thread. The fixture builds a binding from a row and takes GUI slot 0 for another
 * module, so that starting ours gives it slot 1. deliver() then flushes the notice events posted
 * to the receiver, whose handler records each call's kind, slot record and thread. The tests cover
 * equal cyclic texts collapsing, the raw event's mainid and slot, silence while inactive, invalid
 * records, receiver refusals and throwing handlers, and publishing from many threads.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "modules/guinotices.h"
#include "modules/moduleregistry.h"
#include "testmodule.h"

namespace {

// One handler call as recorded: the kind, the slot record the receiver passed, and the thread the
// handler ran on, which the threaded test compares with the test's own thread.
struct Notice {
    GuiNotice kind;
    TGUIIntfInfo info;
    std::thread::id thread;
};

// A started module whose binding notifies a receiver on this (the main) thread.
class NoticeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The slot table must exist before the binding starts and takes a slot; TearDown frees it
        // again after the service has stopped.
        InitGUISlotTable();
        TestModuleLog::instance().reset();
        receiver.setHandler([this](GuiNotice kind, const TGUIIntfInfo& info) {
            notices.push_back({kind, info, std::this_thread::get_id()});
        });
        // Parent registry and notice target are set before buildFromRow and start, so the started
        // module already has somewhere to post.
        bind.bindParent = &dist;
        bind.setMsgFrm(&receiver);
        TModuleHandleInfo row = MakeRow(kMainid);
        ASSERT_TRUE(bind.buildFromRow(row));
        module = bind.module();
        ASSERT_NE(module, nullptr);
        // Another module first, so that ours does not sit in slot 0.
        int other = -1;
        // Taking slot 0 here is what makes the module's start land on slot 1, which every test
        // then checks as msgPoolIndex.
        ASSERT_TRUE(AllocGUISlot(1, other));
        ASSERT_TRUE(bind.startModuleObjService());
        ASSERT_EQ(module->msgPoolindex(), 1);
    }
    void TearDown() override {
        bind.stopModuleObjService();
        // Drops events still queued for the receiver, so that a test which never delivered leaves
        // nothing behind for the next one.
        QCoreApplication::removePostedEvents(&receiver);
        FreeGUISlotTable();
    }

    // Delivers only the notice events queued for the receiver, synchronously, so every notice is
    // in `notices` when this returns.
    void deliver() { QCoreApplication::sendPostedEvents(&receiver, GuiNoticeEvent::eventType()); }

    // A record as the module would hand it over, sent straight to the binding.
    void sendRecord(int slot, int msgType, const QString& text) {
        TGUIIntfInfo rec;
        rec.mainid = kMainid;
        rec.msgPoolIndex = slot;
        rec.msgType = msgType;
        rec.cyclicText = text;
        rec.realtimeText = text;
        // Bypasses the module's publish calls, so the binding's own checks on slot and message
        // type are what the test exercises.
        bind.doUpdateGuiItem(module, rec);
    }

    static constexpr int kMainid = 31;
    TestModuleTypes types;
    ModuleRegistry dist;
    ModuleNoticeReceiver receiver;
    GuiNoticeBinding bind;
    ModuleBase* module = nullptr;
    std::vector<Notice> notices;
};

// Two equal cyclic texts in a row give one notice and a different one gives another, while both
// equal real-time texts are announced: 2 + 2 = 4. The first notice already shows "计数 2" because
// the record is read from the slot at delivery, after all five publishes.
TEST_F(NoticeTest, EqualCyclicTextsNotifyOnceRealtimeTextsAlways) {
    module->publishCyclicText(QStringLiteral("计数 1"));
    module->publishCyclicText(QStringLiteral("计数 1"));
    module->publishRealtimeText(QStringLiteral("在线"));
    module->publishRealtimeText(QStringLiteral("在线"));
    module->publishCyclicText(QStringLiteral("计数 2"));
    deliver();

    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0].kind, GuiNotice::CyclicText);
    EXPECT_EQ(notices[0].info.cyclicText, QStringLiteral("计数 2")) << "the slot holds the newest";
    EXPECT_EQ(notices[1].kind, GuiNotice::RealtimeText);
    EXPECT_EQ(notices[2].kind, GuiNotice::RealtimeText);
    EXPECT_EQ(notices[3].kind, GuiNotice::CyclicText);
    for (const Notice& n : notices) {
        EXPECT_EQ(n.info.mainid, kMainid);
        EXPECT_EQ(n.info.msgPoolIndex, 1);
        EXPECT_EQ(n.info.realtimeText, QStringLiteral("在线"));
    }
    EXPECT_FALSE(bind.setDoEventing());
}

TEST_F(NoticeTest, PostedEventCarriesMainidAndSlot) {
    // Stands in for the receiver to inspect the raw event: SlotTextNotice::from yields only the
    // mainid and slot, and other event types go on to QObject.
    struct Probe : QObject {
        std::vector<std::pair<int64_t, int>> got;
        bool event(QEvent* e) override {
            if (e->type() != GuiNoticeEvent::eventType()) return QObject::event(e);
            const SlotTextNotice* n = SlotTextNotice::from(e);
            if (n != nullptr) got.emplace_back(n->mainId(), n->slot());
            return true;
        }
    } probe;
    bind.setMsgFrm(&probe);
    module->publishRealtimeText(QStringLiteral("x"));
    QCoreApplication::sendPostedEvents(&probe, GuiNoticeEvent::eventType());
    ASSERT_EQ(probe.got.size(), 1u);
    EXPECT_EQ(probe.got[0].first, kMainid);
    EXPECT_EQ(probe.got[0].second, 1);
}

// Once the service is stopped, publishing posts nothing at all.
TEST_F(NoticeTest, NothingIsPublishedWhileTheModuleIsNotActive) {
    bind.stopModuleObjService();
    module->publishRealtimeText(QStringLiteral("late"));
    module->publishCyclicText(QStringLiteral("late"));
    deliver();
    EXPECT_TRUE(notices.empty());
}

TEST_F(NoticeTest, InvalidRecordsAreIgnored) {
    // Slots below 0, equal to kGuiSlotCount or beyond it, and message types 0 and 405 are all
    // rejected before slot 1 is written, since its texts stay empty.
    sendRecord(-1, guimsg::kRealtime, QStringLiteral("a"));
    sendRecord(kGuiSlotCount, guimsg::kRealtime, QStringLiteral("b"));
    sendRecord(kGuiSlotCount + 7, guimsg::kCyclic, QStringLiteral("c"));
    sendRecord(1, 0, QStringLiteral("e"));
    sendRecord(1, 405, QStringLiteral("f"));  // neither of the two text types
    deliver();
    EXPECT_TRUE(notices.empty());
    TGUIIntfInfo slot;
    ASSERT_TRUE(ReadGUISlot(1, slot));
    EXPECT_TRUE(slot.realtimeText.isEmpty());
    EXPECT_TRUE(slot.cyclicText.isEmpty());

    // kGuiSlotCount - 1 is the highest slot that is accepted.
    sendRecord(kGuiSlotCount - 1, guimsg::kRealtime, QStringLiteral("last"));
    deliver();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].info.realtimeText, QStringLiteral("last"));
}

TEST_F(NoticeTest, ReceiverIgnoresOtherNoticesAndSwallowsHandlerErrors) {
    // handleNotice answers false without calling the handler for non-text kinds, for an event that
    // carries no slot, and for slots outside 0..kGuiSlotCount-1.
    EXPECT_FALSE(receiver.handleNotice(GuiNoticeEvent(GuiNotice::ItemUpdate)));
    EXPECT_FALSE(receiver.handleNotice(GuiNoticeEvent(GuiNotice::ApplySelectedDevice)));
    EXPECT_FALSE(receiver.handleNotice(SlotTextNotice(GuiNotice::ItemUpdate, kMainid, 1)));
    EXPECT_FALSE(receiver.handleNotice(SlotTextNotice(GuiNotice::RealtimeText, kMainid, -1)));
    EXPECT_FALSE(
        receiver.handleNotice(SlotTextNotice(GuiNotice::RealtimeText, kMainid, kGuiSlotCount)));
    EXPECT_TRUE(notices.empty());

    // A throwing handler must not escape event delivery, and handleNotice then reports false.
    receiver.setHandler(
        [](GuiNotice, const TGUIIntfInfo&) { throw std::runtime_error("row gone"); });
    module->publishRealtimeText(QStringLiteral("x"));
    EXPECT_NO_THROW(deliver());
    EXPECT_FALSE(receiver.handleNotice(SlotTextNotice(GuiNotice::RealtimeText, kMainid, 1)));
}

// Four writers publish 300 distinct texts each, of both kinds, while the main thread reads slot 1
// and processes events at the same time.
TEST_F(NoticeTest, NoticesFromModuleThreadsArriveOnTheMainThread) {
    constexpr int kThreads = 4;
    constexpr int kUpdates = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < kUpdates; ++i) {
                const QString text = QStringLiteral("t%1-%2").arg(t).arg(i);
                module->publishRealtimeText(text);
                module->publishCyclicText(text);
            }
        });
    }
    // Read the slot while the writers run, as the window would.
    for (int i = 0; i < 200; ++i) {
        TGUIIntfInfo rec;
        ASSERT_TRUE(ReadGUISlot(1, rec));
        QCoreApplication::processEvents();
    }
    for (auto& w : workers) w.join();
    deliver();

    std::set<QString> lastTexts;
    for (int t = 0; t < kThreads; ++t)
        lastTexts.insert(QStringLiteral("t%1-%2").arg(t).arg(kUpdates - 1));
    TGUIIntfInfo rec;
    ASSERT_TRUE(ReadGUISlot(1, rec));
    EXPECT_EQ(rec.mainid, kMainid);
    // The last write of all is some thread's last cyclic update.
    EXPECT_TRUE(lastTexts.count(rec.cyclicText)) << rec.cyclicText.toStdString();
    EXPECT_TRUE(rec.realtimeText.startsWith(QLatin1Char('t'))) << rec.realtimeText.toStdString();

    int realtime = 0;
    int cyclic = 0;
    for (const Notice& n : notices) {
        // Every handler call runs on the test's thread, even though every publish came from a
        // worker.
        EXPECT_EQ(n.thread, std::this_thread::get_id());
        EXPECT_EQ(n.info.mainid, kMainid);
        (n.kind == GuiNotice::RealtimeText ? realtime : cyclic)++;
    }
    EXPECT_EQ(realtime, kThreads * kUpdates) << "every real-time text is announced";
    // Real-time notices are counted exactly (4 × 300 = 1200); cyclic ones are only bounded, at
    // least one and at most one per update.
    EXPECT_GE(cyclic, 1);
    EXPECT_LE(cyclic, kThreads * kUpdates);
}

}  // namespace
