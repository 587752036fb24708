// array_test.cpp - B_ARRAY: growth four slots at a time, lookups and
// removal, clearing, and the find and iterate walks with their result codes
// and the undo order after a failure.
#include <gtest/gtest.h>

#include <vector>

#include "base/containers/array.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

// Gives each test a fresh array created under tag_. The array holds pointers into values_, which
// belongs to the fixture, so the items need no freeing.
class ArrayTest : public kivtest::TagTest {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, b_arrCreate(&arr_, tag_)); }
    void TearDown() override { b_arrDestroy(arr_); }
    void fill(int n) {
        for (int i = 0; i < n; i++) ASSERT_EQ(sOKAY, b_arrAdd(arr_, &values_[i], nullptr));
    }
    // Returns the stored pointers in slot order, so comparisons check identity and position rather
    // than the integer values.
    std::vector<int *> items() const {
        std::vector<int *> out;
        for (uint32_t i = 0; i < b_arrCount(arr_); i++) {
            void *item = nullptr;
            EXPECT_EQ(sOKAY, b_arrLookup(arr_, i, &item));
            out.push_back(static_cast<int *>(item));
        }
        return out;
    }

    B_ARRAY arr_ = nullptr;
    // Each value equals its own index, which lets visit use the value to look up its result code.
    int values_[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
};

TEST_F(ArrayTest, GrowsFourSlotsAtATime) {
    EXPECT_EQ(0u, arr_->size);
    EXPECT_EQ(tag_, arr_->tag);
    for (uint32_t i = 0; i < 9; i++) {
        uint32_t index = 99;
        ASSERT_EQ(sOKAY, b_arrAdd(arr_, &values_[i], &index));
        EXPECT_EQ(i, index);
        // With i counted from 0, i = 3 gives 4, i = 4 gives 8 and i = 8 gives 12: a new block of
        // four comes only when the last one is full.
        EXPECT_EQ((i / 4 + 1) * 4, arr_->size) << "after " << i + 1;
    }
    EXPECT_EQ(9u, b_arrCount(arr_));
    void *item = nullptr;
    EXPECT_EQ(sOKAY, b_arrLookup(arr_, 8, &item));
    EXPECT_EQ(&values_[8], item);
    // Slot 9 is already allocated, as the size is 12, but lookups are bounded by the count of 9.
    EXPECT_EQ(sNOTFOUND, b_arrLookup(arr_, 9, &item));
}

TEST_F(ArrayTest, GetIndexFindsTheFirstSlotOfAPointer) {
    fill(3);
    // The array accepts a pointer it already holds. It now sits at 1 and 3, and the search must
    // report the lower index.
    ASSERT_EQ(sOKAY, b_arrAdd(arr_, &values_[1], nullptr));
    uint32_t index = 99;
    EXPECT_EQ(sOKAY, b_arrGetIndex(arr_, &values_[1], &index));
    EXPECT_EQ(1u, index);
    int equalValue = 1; // same value, another pointer
    EXPECT_EQ(sNOTFOUND, b_arrGetIndex(arr_, &equalValue, &index));
}

TEST_F(ArrayTest, RemoveShiftsTheLaterItemsDown) {
    fill(5);
    ASSERT_EQ(sOKAY, b_arrRemove(arr_, 1));
    EXPECT_EQ((std::vector<int *>{&values_[0], &values_[2], &values_[3], &values_[4]}), items());
    // Four items remain, so index 3 is the last one and nothing has to shift. Repeating the call
    // then finds the index equal to the count.
    ASSERT_EQ(sOKAY, b_arrRemove(arr_, 3));
    EXPECT_EQ((std::vector<int *>{&values_[0], &values_[2], &values_[3]}), items());
    EXPECT_EQ(sNOTFOUND, b_arrRemove(arr_, 3));
    // Slots freed by a removal are set to null. Five adds allocated eight slots, so both reads lie
    // beyond the count but inside the block.
    EXPECT_EQ(nullptr, arr_->arr[3]);
    EXPECT_EQ(nullptr, arr_->arr[4]);
    ASSERT_EQ(sOKAY, b_arrRemove(arr_, 0));
    EXPECT_EQ((std::vector<int *>{&values_[2], &values_[3]}), items());
}

TEST_F(ArrayTest, ClearKeepsTheAllocation) {
    fill(6);
    // Comparing this address later shows that neither the clear nor the next add moved the block.
    // Six adds take two steps of four, hence the size of 8.
    void **slots = arr_->arr;
    b_arrClear(arr_);
    EXPECT_EQ(0u, b_arrCount(arr_));
    EXPECT_EQ(8u, arr_->size);
    EXPECT_EQ(slots, arr_->arr);
    for (int i = 0; i < 6; i++) EXPECT_EQ(nullptr, arr_->arr[i]);
    fill(1);
    EXPECT_EQ(slots, arr_->arr);
    EXPECT_EQ((std::vector<int *>{&values_[0]}), items());
}

// The walks: find ends at 0 (a match) or at any code but sNOTFOUND;
// iterate ends at any nonzero code.
struct Walk {
    std::vector<KIV_RETCODE> results; // per item
    std::vector<int> visited;
    std::vector<int> undone;
};

// The value is recorded before the code is returned, so the item that stops a walk also appears in
// visited. results needs an entry for every value the walk can reach.
KIV_RETCODE visit(void *item, void *ctx) {
    auto *w = static_cast<Walk *>(ctx);
    const int v = *static_cast<int *>(item);
    w->visited.push_back(v);
    return w->results[static_cast<size_t>(v)];
}

void undo(void *item, void *ctx) { static_cast<Walk *>(ctx)->undone.push_back(*static_cast<int *>(item)); }

TEST_F(ArrayTest, FindStopsAtAMatchOrAnError) {
    fill(4);
    struct Case {
        std::vector<KIV_RETCODE> results;
        KIV_RETCODE rc;
        uint32_t index; // when rc is 0
        size_t visited;
    };
    // In the first row values 0 and 1 do not match and value 2 does, giving index 2 after three
    // visits. sNODATA is an outcome of its own and ends the walk like an error.
    const Case cases[] = {
        {{sNOTFOUND, sNOTFOUND, sOKAY, sOKAY}, sOKAY, 2, 3},
        {{sNOTFOUND, eRANGE, sOKAY, sOKAY}, eRANGE, 0, 2},
        {{sNOTFOUND, sNODATA, sOKAY, sOKAY}, sNODATA, 0, 2},
        {{sNOTFOUND, sNOTFOUND, sNOTFOUND, sNOTFOUND}, sNOTFOUND, 0, 4},
    };
    for (const Case &c : cases) {
        Walk w{c.results, {}, {}};
        uint32_t index = 99;
        EXPECT_EQ(c.rc, b_arrFind(arr_, visit, &w, &index));
        EXPECT_EQ(c.visited, w.visited.size());
        // The index is written only on a match; otherwise the preset 99 must survive.
        EXPECT_EQ(c.rc == sOKAY ? c.index : 99u, index);
    }
    // One result is enough because the walk ends at value 0. The index pointer may be null when
    // the caller wants only the code.
    Walk w{{sOKAY}, {}, {}};
    EXPECT_EQ(sOKAY, b_arrFind(arr_, visit, &w, nullptr));
    b_arrClear(arr_);
    // An empty array gives the same code as a walk without a match.
    EXPECT_EQ(sNOTFOUND, b_arrFind(arr_, visit, &w, nullptr));
}

TEST_F(ArrayTest, IterateUndoesInReverseAfterAFailure) {
    fill(5);
    // Fails at the third item: undo runs for items 3, 2 and 1 (values 2, 1, 0).
    Walk w{{sOKAY, sOKAY, eRANGE, sOKAY, sOKAY}, {}, {}};
    // The failing item is undone as well, not just those before it, so an undo function must cope
    // with an item whose visit did not succeed.
    EXPECT_EQ(eRANGE, b_arrIterate(arr_, visit, undo, &w));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), w.visited);
    EXPECT_EQ((std::vector<int>{2, 1, 0}), w.undone);

    // A positive status stops the walk too; without an undo function the code
    // is only returned.
    Walk stop{{sOKAY, sNOTFOUND, sOKAY, sOKAY, sOKAY}, {}, {}};
    EXPECT_EQ(sNOTFOUND, b_arrIterate(arr_, visit, nullptr, &stop));
    EXPECT_EQ((std::vector<int>{0, 1}), stop.visited);

    Walk all{{sOKAY, sOKAY, sOKAY, sOKAY, sOKAY}, {}, {}};
    EXPECT_EQ(sOKAY, b_arrIterate(arr_, visit, undo, &all));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), all.visited);
    EXPECT_TRUE(all.undone.empty());
}

TEST_F(ArrayTest, DestroyGivesBackWhatItTook) {
    // The fixture's own array is charged to the same tag, so usage is compared before and after
    // rather than with zero. Sixteen adds grow the second array four times, which also brings the
    // blocks replaced on the way into the balance.
    PSP_TAG_MEM_INFO before{}, after{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag_, &before));
    B_ARRAY other = nullptr;
    ASSERT_EQ(sOKAY, b_arrCreate(&other, tag_));
    for (int &v : values_) ASSERT_EQ(sOKAY, b_arrAdd(other, &v, nullptr));
    b_arrDestroy(other);
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag_, &after));
    EXPECT_EQ(before.used.current, after.used.current);
}

} // namespace
