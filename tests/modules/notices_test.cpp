#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "modules/global_msgdef.h"
#include "modules/moduleregistry.h"
#include "testmodule.h"

namespace {

struct Notice {
    int msg;
    TGUIIntfInfo info;
    std::thread::id thread;
};

// A started module whose binding notifies a receiver on this (the main) thread.
class NoticeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitGUISlotTable();
        TestModuleLog::instance().reset();
        receiver.setHandler([this](int msg, const TGUIIntfInfo& info) {
            notices.push_back({msg, info, std::this_thread::get_id()});
        });
        bind.BindParent = &dist;
        bind.setMsgFrm(&receiver);
        TModuleHandleInfo row = MakeRow(kMainid);
        ASSERT_TRUE(bind.BuildFromRow(row));
        module = bind.Module();
        ASSERT_NE(module, nullptr);
        // Another module first, so that ours does not sit in slot 0.
        int other = -1;
        ASSERT_TRUE(AllocGUISlot(1, other));
        ASSERT_TRUE(bind.StartModuleObjService());
        ASSERT_EQ(module->MsgPoolindex(), 1);
    }
    void TearDown() override {
        bind.StopModuleObjService();
        QCoreApplication::removePostedEvents(&receiver);
        FreeGUISlotTable();
    }

    void deliver() {
        QCoreApplication::sendPostedEvents(&receiver, ModuleNoticeEvent::eventType());
    }

    // A record as the module would hand it over, sent straight to the binding.
    void sendRecord(int slot, int msgType, const QString& text) {
        TGUIIntfInfo rec;
        rec.Mainid = kMainid;
        rec.msgPoolIndex = slot;
        rec.MsgType = msgType;
        rec.cymsg = text;
        rec.rtmsg = text;
        bind.DoUpdateGUIItem(module, rec);
    }

    static constexpr int kMainid = 31;
    TestModuleTypes types;
    ModuleRegistry dist;
    ModuleNoticeReceiver receiver;
    GuiNoticeBinding bind;
    ModuleBase* module = nullptr;
    std::vector<Notice> notices;
};

TEST_F(NoticeTest, EqualCyclicTextsNotifyOnceRealtimeTextsAlways) {
    module->PublishCyclicText(QStringLiteral("计数 1"));
    module->PublishCyclicText(QStringLiteral("计数 1"));
    module->PublishRealtimeText(QStringLiteral("在线"));
    module->PublishRealtimeText(QStringLiteral("在线"));
    module->PublishCyclicText(QStringLiteral("计数 2"));
    deliver();

    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0].msg, wm_upcymsg);
    EXPECT_EQ(notices[0].info.cymsg, QStringLiteral("计数 2")) << "the slot holds the newest";
    EXPECT_EQ(notices[1].msg, wm_uprtmsg);
    EXPECT_EQ(notices[2].msg, wm_uprtmsg);
    EXPECT_EQ(notices[3].msg, wm_upcymsg);
    for (const Notice& n : notices) {
        EXPECT_EQ(n.info.Mainid, kMainid);
        EXPECT_EQ(n.info.msgPoolIndex, 1);
        EXPECT_EQ(n.info.rtmsg, QStringLiteral("在线"));
    }
    EXPECT_FALSE(bind.SetDoEventing());
}

TEST_F(NoticeTest, PostedEventCarriesMainidAndSlot) {
    struct Probe : QObject {
        std::vector<std::pair<qint64, qint64>> got;
        bool event(QEvent* e) override {
            if (e->type() != ModuleNoticeEvent::eventType()) return QObject::event(e);
            auto* n = static_cast<ModuleNoticeEvent*>(e);
            got.emplace_back(n->wParam(), n->lParam());
            return true;
        }
    } probe;
    bind.setMsgFrm(&probe);
    module->PublishRealtimeText(QStringLiteral("x"));
    QCoreApplication::sendPostedEvents(&probe, ModuleNoticeEvent::eventType());
    ASSERT_EQ(probe.got.size(), 1u);
    EXPECT_EQ(probe.got[0].first, kMainid);
    EXPECT_EQ(probe.got[0].second, 1);
}

TEST_F(NoticeTest, NothingIsPublishedWhileTheModuleIsNotActive) {
    bind.StopModuleObjService();
    module->PublishRealtimeText(QStringLiteral("late"));
    module->PublishCyclicText(QStringLiteral("late"));
    deliver();
    EXPECT_TRUE(notices.empty());
}

TEST_F(NoticeTest, InvalidRecordsAreIgnored) {
    sendRecord(-1, guimsg::Realtime, QStringLiteral("a"));
    sendRecord(GUISlotCount, guimsg::Realtime, QStringLiteral("b"));
    sendRecord(GUISlotCount + 7, guimsg::Cyclic, QStringLiteral("c"));
    sendRecord(1, 0, QStringLiteral("e"));
    sendRecord(1, 405, QStringLiteral("f"));  // neither of the two text types
    deliver();
    EXPECT_TRUE(notices.empty());
    TGUIIntfInfo slot;
    ASSERT_TRUE(ReadGUISlot(1, slot));
    EXPECT_TRUE(slot.rtmsg.isEmpty());
    EXPECT_TRUE(slot.cymsg.isEmpty());

    sendRecord(GUISlotCount - 1, guimsg::Realtime, QStringLiteral("last"));
    deliver();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].info.rtmsg, QStringLiteral("last"));
}

TEST_F(NoticeTest, ReceiverIgnoresOtherNoticesAndSwallowsHandlerErrors) {
    EXPECT_FALSE(receiver.HandleNotice(wm_upguiitem, 0, 0));
    EXPECT_FALSE(receiver.HandleNotice(wm_uprtmsg, kMainid, -1));
    EXPECT_FALSE(receiver.HandleNotice(wm_uprtmsg, kMainid, GUISlotCount));
    EXPECT_TRUE(notices.empty());

    receiver.setHandler([](int, const TGUIIntfInfo&) { throw std::runtime_error("row gone"); });
    module->PublishRealtimeText(QStringLiteral("x"));
    EXPECT_NO_THROW(deliver());
    EXPECT_FALSE(receiver.HandleNotice(wm_uprtmsg, kMainid, 1));
}

TEST_F(NoticeTest, NoticesFromModuleThreadsArriveOnTheMainThread) {
    constexpr int kThreads = 4;
    constexpr int kUpdates = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < kUpdates; ++i) {
                const QString text = QStringLiteral("t%1-%2").arg(t).arg(i);
                module->PublishRealtimeText(text);
                module->PublishCyclicText(text);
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
    EXPECT_EQ(rec.Mainid, kMainid);
    // The last write of all is some thread's last cyclic update.
    EXPECT_TRUE(lastTexts.count(rec.cymsg)) << rec.cymsg.toStdString();
    EXPECT_TRUE(rec.rtmsg.startsWith(QLatin1Char('t'))) << rec.rtmsg.toStdString();

    int realtime = 0;
    int cyclic = 0;
    for (const Notice& n : notices) {
        EXPECT_EQ(n.thread, std::this_thread::get_id());
        EXPECT_EQ(n.info.Mainid, kMainid);
        (n.msg == wm_uprtmsg ? realtime : cyclic)++;
    }
    EXPECT_EQ(realtime, kThreads * kUpdates) << "every real-time text is announced";
    EXPECT_GE(cyclic, 1);
    EXPECT_LE(cyclic, kThreads * kUpdates);
}

}  // namespace
