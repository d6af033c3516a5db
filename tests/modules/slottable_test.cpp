/*
 * Exercises the fixed-size GUI slot table. Each positive MAINID claims one entry, and asking again
 * returns the entry it already holds. Freeing marks the entry with MAINID 0 but keeps its texts.
 * The fixture builds a fresh table before each test and frees it after.
 */
#include <gtest/gtest.h>

#include "modules/guinotices.h"

namespace {

class SlotTableTest : public ::testing::Test {
  protected:
    void SetUp() override { InitGUISlotTable(); }
    void TearDown() override { FreeGUISlotTable(); }
};

// From an empty table, slots are handed out in index order, so the first three MAINIDs land on 0,
// 1 and 2.
TEST_F(SlotTableTest, SameMainidGetsItsSlotBackOthersTakeFirstFreeEntry) {
    int a = -1, b = -1, c = -1;
    ASSERT_TRUE(AllocGUISlot(101, a));
    ASSERT_TRUE(AllocGUISlot(102, b));
    ASSERT_TRUE(AllocGUISlot(103, c));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);

    int again = -1;
    ASSERT_TRUE(AllocGUISlot(102, again));
    EXPECT_EQ(again, 1) << "a MAINID that still holds a slot gets the same one";

    // Entries 0 and 1 become free while 2 stays with 103. So 104 takes 0, 102 takes 1, and 105
    // gets 3.
    ASSERT_TRUE(FreeGUISlot(101));
    ASSERT_TRUE(FreeGUISlot(102));
    int d = -1;
    ASSERT_TRUE(AllocGUISlot(104, d));
    EXPECT_EQ(d, 0) << "first free entry";
    int restarted = -1;
    ASSERT_TRUE(AllocGUISlot(102, restarted));
    EXPECT_EQ(restarted, 1) << "released: the first free entry, here its old one";
    int e = -1;
    ASSERT_TRUE(AllocGUISlot(105, e));
    EXPECT_EQ(e, 3);
}

TEST_F(SlotTableTest, FreeKeepsTheTextsAndMarksTheEntryFree) {
    int slot = -1;
    ASSERT_TRUE(AllocGUISlot(7, slot));
    TGUIIntfInfo rec;
    rec.mainid = 7;
    rec.realtimeText = QStringLiteral("在线");
    rec.cyclicText = QStringLiteral("计数 3");
    ASSERT_TRUE(WriteGUISlot(slot, rec));

    // Only the MAINID is cleared; the second free finds no holder for 7.
    ASSERT_TRUE(FreeGUISlot(7));
    EXPECT_FALSE(FreeGUISlot(7)) << "already free";
    TGUIIntfInfo out;
    ASSERT_TRUE(ReadGUISlot(slot, out));
    EXPECT_EQ(out.mainid, 0);
    EXPECT_EQ(out.realtimeText, rec.realtimeText);
    EXPECT_EQ(out.cyclicText, rec.cyclicText);
}

// After every index from 0 to kGuiSlotCount - 1 is held, a refused allocation leaves its output
// argument alone. Freeing 500 makes it the only free entry.
TEST_F(SlotTableTest, FullTableRefusesAndLeavesTheSlotUnchanged) {
    for (int i = 0; i < kGuiSlotCount; ++i) {
        int slot = -1;
        ASSERT_TRUE(AllocGUISlot(1000 + i, slot));
        ASSERT_EQ(slot, i);
    }
    int slot = 4242;
    EXPECT_FALSE(AllocGUISlot(99999, slot));
    EXPECT_EQ(slot, 4242);
    int held = -1;
    EXPECT_TRUE(AllocGUISlot(1000 + 17, held)) << "a holder still finds its slot";
    EXPECT_EQ(held, 17);

    ASSERT_TRUE(FreeGUISlot(1000 + 500));
    EXPECT_TRUE(AllocGUISlot(99999, slot));
    EXPECT_EQ(slot, 500);
}

// Zero, negative and very large MAINIDs are refused without touching the output. Valid slot
// indexes run from 0 to kGuiSlotCount - 1.
TEST_F(SlotTableTest, InvalidMainidsAndSlotsAreRefused) {
    int slot = 5;
    EXPECT_FALSE(AllocGUISlot(0, slot)) << "Mainid 0 is the free mark";
    EXPECT_FALSE(AllocGUISlot(-3, slot));
    EXPECT_FALSE(AllocGUISlot(int64_t(1) << 40, slot));
    EXPECT_EQ(slot, 5);
    EXPECT_FALSE(FreeGUISlot(0));

    TGUIIntfInfo rec;
    for (int bad : {-1, kGuiSlotCount, kGuiSlotCount + 1}) {
        EXPECT_FALSE(ReadGUISlot(bad, rec)) << bad;
        EXPECT_FALSE(WriteGUISlot(bad, rec)) << bad;
    }
}

TEST_F(SlotTableTest, WriteReportsWhetherTheCyclicTextChanged) {
    TGUIIntfInfo rec;
    rec.cyclicText = QStringLiteral("a");
    bool changed = false;
    // Slot 3 is written without being allocated. changed compares only cyclicText with what the
    // slot held, so changing realtimeText alone reports false.
    ASSERT_TRUE(WriteGUISlot(3, rec, &changed));
    EXPECT_TRUE(changed);
    rec.realtimeText = QStringLiteral("other");
    ASSERT_TRUE(WriteGUISlot(3, rec, &changed));
    EXPECT_FALSE(changed);
    rec.cyclicText = QStringLiteral("b");
    ASSERT_TRUE(WriteGUISlot(3, rec, &changed));
    EXPECT_TRUE(changed);
}

// This test runs without the fixture, so it frees any table first and frees its own at the end.
TEST(SlotTableLifecycle, WithoutATableNothingIsAllocated) {
    FreeGUISlotTable();
    EXPECT_FALSE(GUISlotTableReady());
    int slot = -1;
    EXPECT_FALSE(AllocGUISlot(1, slot));
    TGUIIntfInfo rec;
    EXPECT_FALSE(ReadGUISlot(0, rec));

    InitGUISlotTable();
    ASSERT_TRUE(AllocGUISlot(1, slot));
    InitGUISlotTable();  // a fresh table forgets every holder
    int other = -1;
    ASSERT_TRUE(AllocGUISlot(2, other));
    EXPECT_EQ(other, 0);
    ASSERT_TRUE(ReadGUISlot(0, rec));
    EXPECT_EQ(rec.msgType, 0);
    FreeGUISlotTable();
}

}  // namespace
