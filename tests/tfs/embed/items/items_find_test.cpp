// items_find_test.cpp - the first live slot of a range, forward and
// backward across ID-index pages (8,191 slots each), and the first item
// among candidate slots, on disk and in memory.

#include "items_fixture.h"

namespace {

using itemtest::Bytes;
using itemtest::DrawerWrite;
using itemtest::ItemsServer;

constexpr KIV_SLOT kMax = ~KIV_SLOT{0};

class ItemFindTest : public ItemsServer {
  protected:
    // Drawer 13 holds 0, 8190 (the last slot of the first page), 8192 and
    // 20000; 8189 and 8191 were written and deleted again.
    void fill() {
        ASSERT_EQ(sOKAY, write(0, {DrawerWrite{13,
                                               {{0, "zero"},
                                                {8189, "gone"},
                                                {8190, "page end"},
                                                {8191, "gone too"},
                                                {8192, "second page"},
                                                {20000, "third page"}},
                                               {},
                                               {}}}));
        ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
        ASSERT_EQ(sOKAY, write(0, {DrawerWrite{13, {}, {}, {8189, 8191}}}));
        ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    }
    KIV_RETCODE firstUndeleted(KIV_SLOT first, KIV_SLOT last, KIV_SLOT *found, int who = 1) {
        KIV_FIRST_UNDELETED_ITEM_SLOT q{};
        q.drawerId = 13;
        q.firstSlot = first;
        q.lastSlot = last;
        q.foundSlot = 12345;
        const KIV_RETCODE rc = tx_dbGetFirstUndeletedItemSlot(user(who), db(who), &q);
        *found = q.foundSlot;
        return rc;
    }
};

TEST_P(ItemFindTest, FirstUndeletedSlotBothWaysAcrossPages) {
    openDb();
    fill();
    struct Case {
        KIV_SLOT first, last;
        KIV_RETCODE want;
        KIV_SLOT found;
    };
    const Case cases[] = {
        // Forward: lastSlot is the last slot covered.
        {8189, 8192, sOKAY, 8190},
        {8191, 8192, sOKAY, 8192}, // from the second page's first slot
        {8191, 8191, sNOTFOUND, 0},
        {8190, 8190, sOKAY, 8190},
        {0, 0, sOKAY, 0},
        {8193, 19999, sNOTFOUND, 0},
        {8193, kMax, sOKAY, 20000}, // over pages that do not exist
        {20001, kMax, sNOTFOUND, 0},
        // Backward: the search stops above lastSlot, which is never reported.
        {8192, 8190, sOKAY, 8192},
        {8191, 8189, sOKAY, 8190}, // from the second page into the first
        {8191, 8190, sNOTFOUND, 0},
        {8189, 0, sNOTFOUND, 0},
        {1, 0, sNOTFOUND, 0},
        {19999, 8191, sOKAY, 8192},
        {19999, 8192, sNOTFOUND, 0},
        {kMax, 0, sOKAY, 20000}, // from far above the last page
        {kMax, 20000, sNOTFOUND, 0},
    };
    for (const bool reopened : {false, true}) {
        if (reopened) {
            if (!disk()) break;
            reopen();
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.last));
            KIV_SLOT found = 0;
            EXPECT_EQ(c.want, firstUndeleted(c.first, c.last, &found));
            if (c.want == sOKAY) {
                EXPECT_EQ(c.found, found);
            }
        }
    }
}

// Pending changes are not consulted, not even the asker's own.
TEST_P(ItemFindTest, PendingChangesAreNotConsulted) {
    openDb();
    fill();
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{13, {{8191, "pending"}}, {}, {8190}}}));
    for (const int who : {0, 1}) {
        KIV_SLOT found = 0;
        EXPECT_EQ(sOKAY, firstUndeleted(8189, 8192, &found, who));
        EXPECT_EQ(8190u, found) << who;
    }
    ASSERT_EQ(sOKAY, op(0, DB_OP_ABORT));
    KIV_SLOT found = 0;
    EXPECT_EQ(sNOTFOUND, firstUndeleted(5, 2, &found)) << "an unknown drawer range holds nothing";
}

TEST_P(ItemFindTest, FirstItemAmongCandidates) {
    openDb();
    fill();
    KIV_BUFFER b{};
    b_buffInit(&b, tag_);
    KIV_FIRST_ITEM q{};
    q.drawerId = 13;
    const KIV_SLOT candidates[] = {5, 8189, 8192, 0};
    q.count = 4;
    std::copy(std::begin(candidates), std::end(candidates), q.slots);
    q.which = 99;
    q.buffer = &b;
    ASSERT_EQ(sOKAY, tx_dbReadFirstItem(user(1), db(1), &q));
    EXPECT_EQ(2u, q.which);
    EXPECT_EQ(stored("second page"), Bytes(b.data.str, b.len));

    // Without a buffer only which is answered.
    q.buffer = nullptr;
    q.slots[0] = 20000;
    ASSERT_EQ(sOKAY, tx_dbReadFirstItem(user(1), db(1), &q));
    EXPECT_EQ(0u, q.which);

    // Every candidate deleted or never written: sNOTFOUND, which untouched.
    const KIV_SLOT none[] = {8189, 8191, 7};
    q.count = 3;
    std::copy(std::begin(none), std::end(none), q.slots);
    q.which = 42;
    EXPECT_EQ(sNOTFOUND, tx_dbReadFirstItem(user(1), db(1), &q));
    EXPECT_EQ(42u, q.which);
    // Also when the asker has one of them pending.
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{13, {{7, "pending"}}, {}, {}}}));
    EXPECT_EQ(sNOTFOUND, tx_dbReadFirstItem(user(0), db(0), &q));
    EXPECT_EQ(42u, q.which);
    q.drawerId = 77;
    EXPECT_EQ(sNOTFOUND, tx_dbReadFirstItem(user(1), db(1), &q)) << "a drawer without items";
    q.count = KIV_ITEMS_MAX + 1;
    EXPECT_EQ(eINVARG, tx_dbReadFirstItem(user(1), db(1), &q));
    b_buffTerm(&b);
}

INSTANTIATE_TEST_SUITE_P(Media, ItemFindTest, ::testing::ValuesIn(itemtest::kMedia), itemtest::mediumName);

} // namespace
