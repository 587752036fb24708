// map_test.cpp - B_MAP and B_UINTMAP: set and replace, lookups with write
// back, ordering with and without a compare function, deletes and the free
// list of records, iteration, null handles, and the integer map's split
// between its direct array and its inner map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "base/containers/map.h"
#include "kivtest.h"
#include "psp/memory/allocator.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"

namespace {
namespace map_test {

using Pairs = std::vector<std::pair<B_MAP_KEY, B_MAP_VALUE>>;

using kivtest::TagTest;

// Collects the pairs in the order b_mapFirst and b_mapNext give them. The loop ends on any code
// other than sOKAY, so an error in mid-walk shows up as a list that is too short, not as a failure
// of its own. The walk moves the map's own cursor, so a test that depends on where the cursor
// stands must not call this in between.
Pairs walk(B_MAP m) {
    Pairs out;
    B_MAP_KEY k = 0;
    B_MAP_VALUE v = 0;
    for (KIV_RETCODE rc = b_mapFirst(m, &k, &v); rc == sOKAY; rc = b_mapNext(m, &k, &v)) out.emplace_back(k, v);
    return out;
}

// The same walk for the integer map, giving the same Pairs type so that both kinds of map compare
// against literal lists in the same way.
Pairs walk(B_UINTMAP m) {
    Pairs out;
    B_MAP_KEY k = 0;
    B_MAP_VALUE v = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(m, &k, &v); rc == sOKAY; rc = b_uintmapNext(m, &k, &v)) out.emplace_back(k, v);
    return out;
}

// Turns the natural order round: for a = 9, b = 3 the answer is KIV_LT, so 9 sorts ahead of 3.
// Equal keys must still give KIV_EQ, or a set could not recognise the key it should replace. The
// third argument is ignored.
KIV_COMPARE descending(B_MAP_KEY a, B_MAP_KEY b, void *) { return a > b ? KIV_LT : (a < b ? KIV_GT : KIV_EQ); }

// ---- B_MAP -----------------------------------------------------------------

using MapTest = TagTest;

TEST_F(MapTest, SetReplacesFindsAndCounts) {
    B_MAP m = nullptr;
    ASSERT_EQ(sOKAY, b_mapCreateEx(&m, 0, nullptr, nullptr, tag_, __FILE__, __LINE__));
    EXPECT_EQ(PSP_SEM_INVALID, m->sem);
    EXPECT_STREQ("map btree", m->bt->name);
    // This reaches into the tree behind the map, so a change to its name or to its slots per node
    // has to be matched here.
    EXPECT_EQ(32u, m->bt->slots);
    B_MAP_VALUE v = 0;
    // Starts at a value the count cannot have here, so a b_mapCount that returned sOKAY without
    // writing its result would be noticed.
    uint32_t n = 99;
    EXPECT_EQ(sNOTFOUND, b_mapFind(m, 1, &v));
    EXPECT_EQ(sOKAY, b_mapSet(m, 1, 100));
    EXPECT_EQ(sOKAY, b_mapSet(m, 2, 200));
    // The second set of key 1 overwrites 100 with 111 and adds no entry, which is why the count
    // below is 2 after three sets.
    EXPECT_EQ(sOKAY, b_mapSet(m, 1, 111));
    EXPECT_EQ(sOKAY, b_mapCount(m, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(sOKAY, b_mapFind(m, 1, &v));
    EXPECT_EQ(111u, v);
    // A null value pointer is accepted, so a find can serve as a plain test for presence.
    EXPECT_EQ(sOKAY, b_mapFind(m, 2, nullptr));
    b_mapDestroy(m);
}

TEST_F(MapTest, KeysOrderAsUnsignedOrByTheCompareFunction) {
    // The all-ones key and 0x8000000000000000 would be negative if compared as signed numbers and
    // would then sort before 0. Finding them last in the default order shows that the comparison
    // is unsigned.
    const B_MAP_KEY keys[] = {~B_MAP_KEY{0}, 1, 0x8000000000000000u, 0, 42};
    struct Case {
        B_MAP_KEY_COMPARE cmp;
        std::vector<B_MAP_KEY> order;
    };
    const Case cases[] = {
        {nullptr, {0, 1, 42, 0x8000000000000000u, ~B_MAP_KEY{0}}},
        {descending, {~B_MAP_KEY{0}, 0x8000000000000000u, 42, 1, 0}},
    };
    for (const Case &c : cases) {
        B_MAP m = nullptr;
        ASSERT_EQ(sOKAY, b_mapCreateEx(&m, 0, c.cmp, nullptr, tag_, __FILE__, __LINE__));
        // For the all-ones key, k + 7 wraps round to 6. The check in the walk below wraps the same
        // way, so the pair still matches.
        for (B_MAP_KEY k : keys) ASSERT_EQ(sOKAY, b_mapSet(m, k, k + 7));
        std::vector<B_MAP_KEY> seen;
        for (const auto &kv : walk(m)) {
            seen.push_back(kv.first);
            EXPECT_EQ(kv.first + 7, kv.second);
        }
        EXPECT_EQ(c.order, seen);
        b_mapDestroy(m);
    }
}

TEST_F(MapTest, FindOrNextAndPrevWriteBackTheKeyFound) {
    B_MAP m = nullptr;
    ASSERT_EQ(sOKAY, b_mapCreateEx(&m, 0, nullptr, nullptr, tag_, __FILE__, __LINE__));
    for (B_MAP_KEY k = 10; k <= 50; k += 10) ASSERT_EQ(sOKAY, b_mapSet(m, k, k * 2));
    // One probe into the keys 10, 20, 30, 40, 50. The field key is what the caller's variable must
    // hold afterwards: the key found (31 going forward gives 40, 29 going backward gives 20), or
    // the untouched probe when there is nothing on that side, as with 51 forward and 9 backward.
    struct Case {
        bool next;
        B_MAP_KEY probe;
        KIV_RETCODE rc;
        B_MAP_KEY key;
    };
    const Case cases[] = {
        {true, 30, sOKAY, 30},  {true, 31, sOKAY, 40},  {true, 0, sOKAY, 10},   {true, 51, sNOTFOUND, 51},
        {false, 30, sOKAY, 30}, {false, 29, sOKAY, 20}, {false, 99, sOKAY, 50}, {false, 9, sNOTFOUND, 9},
    };
    for (const Case &c : cases) {
        B_MAP_KEY k = c.probe;
        B_MAP_VALUE v = 0;
        EXPECT_EQ(c.rc, c.next ? b_mapFindOrNext(m, &k, &v) : b_mapFindOrPrev(m, &k, &v)) << c.probe;
        EXPECT_EQ(c.key, k) << c.probe;
        // The value is checked on success alone, since a miss has no entry to take it from; each
        // entry holds twice its key.
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.key * 2, v);
        }
    }
    // The cursor stands on the key found.
    B_MAP_KEY k = 25;
    B_MAP_VALUE v = 0;
    ASSERT_EQ(sOKAY, b_mapFindOrNext(m, &k, &v));
    // The probe 25 landed on 30, so next gives 40, and the two steps back pass 30 and end on 20.
    ASSERT_EQ(sOKAY, b_mapNext(m, &k, &v));
    EXPECT_EQ(40u, k);
    ASSERT_EQ(sOKAY, b_mapPrev(m, &k, &v));
    ASSERT_EQ(sOKAY, b_mapPrev(m, &k, &v));
    EXPECT_EQ(20u, k);
    b_mapDestroy(m);
}

TEST_F(MapTest, DeletesGiveTheValueAndRecycleRecords) {
    B_MAP m = nullptr;
    ASSERT_EQ(sOKAY, b_mapCreateEx(&m, 0, nullptr, nullptr, tag_, __FILE__, __LINE__));
    // 1200 entries are enough to pass the limit of 1000 kept records when everything is deleted
    // further down.
    for (B_MAP_KEY k = 1; k <= 1200; ++k) ASSERT_EQ(sOKAY, b_mapSet(m, k, k + 1));
    B_MAP_VALUE v = 0;
    B_MAP_KEY k = 0;
    EXPECT_EQ(sOKAY, b_mapDelete(m, 600, &v));
    EXPECT_EQ(601u, v);
    // Stepping goes on after a delete.
    ASSERT_EQ(sOKAY, b_mapNext(m, &k, &v));
    EXPECT_EQ(601u, k);
    EXPECT_EQ(sNOTFOUND, b_mapDelete(m, 600, &v));
    EXPECT_EQ(sOKAY, b_mapDeleteFirst(m, &k, &v));
    EXPECT_EQ(1u, k);
    EXPECT_EQ(2u, v);
    // Two deletes have succeeded, of 600 and of 1, and each left a record on the free list. The
    // repeated delete of 600 found nothing and added none.
    EXPECT_EQ(2u, m->availCount);
    // A set takes a released record instead of allocating.
    EXPECT_EQ(sOKAY, b_mapSet(m, 5000, 1));
    EXPECT_EQ(1u, m->availCount);
    // Released records beyond 1000 are freed.
    EXPECT_EQ(sOKAY, b_mapDeleteAll(m));
    // Before this call 1199 entries were live (1200 - 2 + 1) and one record was free. Keeping them
    // all would give 1200, so the list stops at its limit.
    EXPECT_EQ(1000u, m->availCount);
    uint32_t n = 1;
    EXPECT_EQ(sOKAY, b_mapCount(m, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(sNOTFOUND, b_mapFirst(m, &k, &v));
    EXPECT_EQ(sNOTFOUND, b_mapDeleteFirst(m, &k, &v));
    for (B_MAP_KEY i = 1; i <= 10; ++i) ASSERT_EQ(sOKAY, b_mapSet(m, i, i));
    // Ten sets took ten records from the list: 1000 - 10 = 990.
    EXPECT_EQ(990u, m->availCount);
    EXPECT_EQ(10u, walk(m).size());
    b_mapDestroy(m);
}

// What the callback records, and the key at which it asks the iteration to stop.
struct IterCtx {
    Pairs seen;
    B_MAP_KEY stopAt;
};

// The context is the pointer handed to b_mapCreateEx, which is why b_mapIterate takes no context
// argument. The pair is stored before the stop key is tested, so the entry that stops the
// iteration is still in the list.
KIV_RETCODE collect(void *ctx, B_MAP_KEY key, B_MAP_VALUE value) {
    auto *c = static_cast<IterCtx *>(ctx);
    c->seen.emplace_back(key, value);
    return key == c->stopAt ? eRANGE : sOKAY;
}

TEST_F(MapTest, IterateInKeyOrderStopsAtFirstNonZero) {
    IterCtx ctx{{}, 0};
    B_MAP m = nullptr;
    ASSERT_EQ(sOKAY, b_mapCreateEx(&m, 1, nullptr, &ctx, tag_, __FILE__, __LINE__));
    EXPECT_NE(PSP_SEM_INVALID, m->sem);
    // An empty map iterates successfully without calling back, whereas b_mapFirst on an empty map
    // gives sNOTFOUND.
    EXPECT_EQ(sOKAY, b_mapIterate(m, collect));
    EXPECT_TRUE(ctx.seen.empty());
    for (B_MAP_KEY k : {5u, 3u, 9u, 1u}) ASSERT_EQ(sOKAY, b_mapSet(m, k, k * 10));
    // No entry has key 99, so the callback returns sOKAY throughout and the iteration runs to the
    // end.
    ctx.stopAt = 99;
    EXPECT_EQ(sOKAY, b_mapIterate(m, collect));
    EXPECT_EQ((Pairs{{1, 10}, {3, 30}, {5, 50}, {9, 90}}), ctx.seen);
    ctx.seen.clear();
    ctx.stopAt = 5;
    // The callback's own code comes back unchanged, and key 9, which lies after the stop key, is
    // not visited.
    EXPECT_EQ(eRANGE, b_mapIterate(m, collect));
    EXPECT_EQ((Pairs{{1, 10}, {3, 30}, {5, 50}}), ctx.seen);
    b_mapDestroy(m);
}

TEST_F(MapTest, NullHandlesAndRequiredArguments) {
    B_MAP_KEY k = 0;
    B_MAP_VALUE v = 0;
    uint32_t n = 0;
    EXPECT_EQ(eINVNULLARG, b_mapCreateEx(nullptr, 0, nullptr, nullptr, tag_, __FILE__, __LINE__));
    EXPECT_EQ(eINVNULLARG, b_mapSet(nullptr, 1, 1));
    EXPECT_EQ(eINVNULLARG, b_mapFind(nullptr, 1, &v));
    EXPECT_EQ(eINVNULLARG, b_mapFindOrNext(nullptr, &k, &v));
    EXPECT_EQ(eINVNULLARG, b_mapFindOrPrev(nullptr, &k, &v));
    EXPECT_EQ(eINVNULLARG, b_mapDelete(nullptr, 1, &v));
    EXPECT_EQ(eINVNULLARG, b_mapDeleteFirst(nullptr, &k, &v));
    EXPECT_EQ(eINVNULLARG, b_mapDeleteAll(nullptr));
    EXPECT_EQ(eINVNULLARG, b_mapCount(nullptr, &n));
    EXPECT_EQ(eINVNULLARG, b_mapIterate(nullptr, collect));
    EXPECT_EQ(eINVNULLARG, b_mapFirst(nullptr, &k, &v));
    EXPECT_EQ(eINVNULLARG, b_mapNext(nullptr, &k, &v));
    EXPECT_EQ(eINVNULLARG, b_mapPrev(nullptr, &k, &v));
    B_MAP m = nullptr;
    ASSERT_EQ(sOKAY, b_mapCreateEx(&m, 0, nullptr, nullptr, tag_, __FILE__, __LINE__));
    EXPECT_EQ(eINVNULLARG, b_mapCount(m, nullptr));
    // The key pointer is required because it carries the probe in and the found key out.
    EXPECT_EQ(eINVNULLARG, b_mapFindOrNext(m, nullptr, &v));
    b_mapDestroy(m);
    // Destroying a null handle does nothing that a caller has to guard against.
    b_mapDestroy(nullptr);
}

// With its tree on a tag of its own (flags 0) or on the caller's tag too
// (B_MAP_SHARED_TAG), whose destroy must give back every node, slot array,
// pool and the cursor piece by piece: entries left in a tree of several
// levels included.
TEST_F(MapTest, DestroyReturnsEveryRecordToTheCallersTag) {
    for (const uint32_t flags : {0u, B_MAP_SHARED_TAG}) {
        SCOPED_TRACE(flags);
        // Both baselines are taken once, before the rounds, so anything a single create and
        // destroy left behind shows in that round's checks and is not absorbed into a new
        // baseline.
        const int64_t before = kivtest::tagUsed(tag_);
        const uint32_t tags = psp_liveTagCount();
        for (int round = 0; round < 3; ++round) {
            B_MAP m = nullptr;
            ASSERT_EQ(sOKAY, b_mapCreateEx(&m, flags, nullptr, nullptr, tag_, __FILE__, __LINE__));
            EXPECT_EQ(flags == B_MAP_SHARED_TAG, m->bt->tag == tag_);
            EXPECT_EQ(flags == B_MAP_SHARED_TAG ? tags : tags + 1, psp_liveTagCount());
            for (B_MAP_KEY k = 0; k < 3000; ++k) ASSERT_EQ(sOKAY, b_mapSet(m, k, k));
            // Deleting half leaves 1500 live entries as well as released records, so the destroy
            // has to give back both kinds.
            for (B_MAP_KEY k = 0; k < 1500; ++k) ASSERT_EQ(sOKAY, b_mapDelete(m, k, nullptr));
            b_mapDestroy(m);
            EXPECT_EQ(before, kivtest::tagUsed(tag_)) << round;
            EXPECT_EQ(tags, psp_liveTagCount()) << round;
        }
    }
}

// A map whose tree shares the caller's tag: a failed allocation anywhere in
// its making gives eNOMEMORY and leaves the tag as it was.
TEST_F(MapTest, FailedCreateOnTheCallersTagLeavesItAsItWas) {
    const int64_t before = kivtest::tagUsed(tag_);
    // Fails the first allocation, then the second, and so on, until the create finishes without
    // reaching the chosen one. If a create made six allocations, rounds 1 to 6 would fail and
    // round 7 would succeed and end the loop. The limit of 100 keeps a create that fails every
    // time from looping for ever.
    for (uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 100u);
        B_MAP m = nullptr;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = b_mapCreateEx(&m, B_MAP_SHARED_TAG, nullptr, nullptr, tag_, __FILE__, __LINE__);
        // Read before the reset, which in turn comes before the checks, so that the set and
        // destroy below do not run with a failure still armed.
        const bool failed = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!failed) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_EQ(sOKAY, b_mapSet(m, 7, 8));
            b_mapDestroy(m);
            EXPECT_EQ(before, kivtest::tagUsed(tag_));
            break;
        }
        EXPECT_EQ(eNOMEMORY, rc) << "failure " << n;
        EXPECT_EQ(nullptr, m) << "failure " << n;
        EXPECT_EQ(before, kivtest::tagUsed(tag_)) << "failure " << n;
    }
}

// With no tag passed in, the map makes one and marks in freeTag that it must free it. Keys are
// multiples of three, so key 300 holds 100.
TEST(MapOwnTag, NullTagMakesAndFreesATagOfItsOwn) {
    B_MAP m = nullptr;
    ASSERT_EQ(sOKAY, b_mapCreateEx(&m, 1, nullptr, nullptr, nullptr, __FILE__, __LINE__));
    EXPECT_TRUE(m->freeTag);
    for (B_MAP_KEY k = 0; k < 5000; ++k) ASSERT_EQ(sOKAY, b_mapSet(m, k * 3, k));
    B_MAP_VALUE v = 0;
    EXPECT_EQ(sOKAY, b_mapFind(m, 300, &v));
    EXPECT_EQ(100u, v);
    b_mapDestroy(m);
}

// Runs the same operations on the map and on a std::map and compares every result. The fixed seed
// makes a failure repeatable. The function returns void because the ASSERT macros need it, and a
// failed one leaves this function, not the test that called it.
void matchStdMap(PSP_MEMTAG tag, uint32_t flags) {
    B_MAP m = nullptr;
    ASSERT_EQ(sOKAY, b_mapCreateEx(&m, flags, nullptr, nullptr, tag, __FILE__, __LINE__));
    std::map<B_MAP_KEY, B_MAP_VALUE> oracle;
    std::mt19937_64 rng(5);
    for (B_MAP_VALUE op = 0; op < 20000; ++op) {
        // With 20000 operations on 3000 possible keys, keys come up repeatedly, so replacements,
        // deletes of present keys and misses all occur. About half the operations are sets, a
        // quarter deletes and a quarter finds.
        const B_MAP_KEY k = rng() % 3000;
        const int r = static_cast<int>(rng() % 4);
        B_MAP_VALUE v = 0;
        if (r < 2) {
            // The operation number is the value, so no two sets write the same one and a stale
            // value cannot pass for the current one.
            ASSERT_EQ(sOKAY, b_mapSet(m, k, op));
            oracle[k] = op;
        } else if (r == 2) {
            // The std::map is changed first, because its erase count tells which code the map's
            // delete must return.
            const bool present = oracle.erase(k) == 1;
            ASSERT_EQ(present ? sOKAY : sNOTFOUND, b_mapDelete(m, k, &v));
        } else {
            auto it = oracle.find(k);
            ASSERT_EQ(it != oracle.end() ? sOKAY : sNOTFOUND, b_mapFind(m, k, &v));
            if (it != oracle.end()) {
                ASSERT_EQ(it->second, v);
            }
        }
    }
    // std::map iterates in ascending key order, which is also the order of a map made without a
    // compare function.
    EXPECT_EQ(Pairs(oracle.begin(), oracle.end()), walk(m));
    b_mapDestroy(m);
}

TEST_F(MapTest, MatchesStdMapUnderRandomOperations) {
    for (const uint32_t flags : {0u, B_MAP_SHARED_TAG}) {
        SCOPED_TRACE(flags);
        matchStdMap(tag_, flags);
    }
}

// ---- B_UINTMAP -----------------------------------------------------------------

using UintMapTest = TagTest;

TEST_F(UintMapTest, SmallArraySizeBecomesFiveAndKeysBelowItStayInTheArray) {
    B_UINTMAP m = nullptr;
    ASSERT_EQ(sOKAY, b_uintmapCreateEx(&m, 0, 0, nullptr, nullptr, tag_, __FILE__, __LINE__));
    EXPECT_EQ(5u, m->arraySize);
    // UINT32_MAX in curr stands for a walk that has not been placed yet; b_uintmapDeleteAll puts
    // it back to this.
    EXPECT_EQ(UINT32_MAX, m->curr);
    for (B_MAP_KEY k = 0; k <= 5; ++k) ASSERT_EQ(sOKAY, b_uintmapSet(m, k, k + 100));
    uint32_t inner = 0;
    ASSERT_EQ(sOKAY, b_mapCount(m->map, &inner));
    EXPECT_EQ(1u, inner); // only key 5
    // The count field covers the array part alone, here keys 0 to 4. b_uintmapCount adds the inner
    // map's entry for key 5 and gives 6.
    EXPECT_EQ(5u, m->count);
    uint32_t n = 0;
    ASSERT_EQ(sOKAY, b_uintmapCount(m, &n));
    EXPECT_EQ(6u, n);
    ASSERT_EQ(sOKAY, b_uintmapSet(m, 2, 7)); // replacing does not count twice
    EXPECT_EQ(5u, m->count);
    b_uintmapDestroy(m);
}

TEST_F(UintMapTest, IteratesArrayKeysThenInnerKeysInAscendingOrder) {
    B_UINTMAP m = nullptr;
    ASSERT_EQ(sOKAY, b_uintmapCreateEx(&m, 1, 10, nullptr, nullptr, tag_, __FILE__, __LINE__));
    EXPECT_NE(PSP_SEM_INVALID, m->sem);
    // The semaphore belongs to the outer map; the inner one is made without its own.
    EXPECT_EQ(PSP_SEM_INVALID, m->map->sem);
    B_MAP_KEY k = 0;
    B_MAP_VALUE v = 0;
    EXPECT_EQ(sNOTFOUND, b_uintmapFirst(m, &k, &v));
    EXPECT_EQ(sNOTFOUND, b_uintmapNext(m, &k, &v));
    for (B_MAP_KEY key : {3u, 900u, 1u}) ASSERT_EQ(sOKAY, b_uintmapSet(m, key, key * 2));
    EXPECT_EQ((Pairs{{1, 2}, {3, 6}, {900, 1800}}), walk(m));
    // Keys 9 and 10 sit on either side of the split, the last array slot and the smallest inner
    // key. Key 0 has the value 0 and must still be listed, so an entry's presence cannot be judged
    // by its value.
    for (B_MAP_KEY key : {9u, 10u, 11u, 0u}) ASSERT_EQ(sOKAY, b_uintmapSet(m, key, key * 2));
    EXPECT_EQ((Pairs{{0, 0}, {1, 2}, {3, 6}, {9, 18}, {10, 20}, {11, 22}, {900, 1800}}), walk(m));

    // Next before any first starts at the beginning.
    B_UINTMAP fresh = nullptr;
    ASSERT_EQ(sOKAY, b_uintmapCreateEx(&fresh, 0, 10, nullptr, nullptr, tag_, __FILE__, __LINE__));
    ASSERT_EQ(sOKAY, b_uintmapSet(fresh, 4, 44));
    ASSERT_EQ(sOKAY, b_uintmapNext(fresh, &k, &v));
    EXPECT_EQ(4u, k);
    b_uintmapDestroy(fresh);

    // A find places the walk: array keys continue in the array, larger keys
    // in the inner map.
    ASSERT_EQ(sOKAY, b_uintmapFind(m, 3, &v));
    // The position comes from the map and not from k, which still holds 4 here. After key 3 the
    // empty slots 4 to 8 are skipped and 9 is next.
    ASSERT_EQ(sOKAY, b_uintmapNext(m, &k, &v));
    EXPECT_EQ(9u, k);
    ASSERT_EQ(sOKAY, b_uintmapFind(m, 10, &v));
    EXPECT_EQ(20u, v);
    ASSERT_EQ(sOKAY, b_uintmapNext(m, &k, &v));
    EXPECT_EQ(11u, k);
    EXPECT_EQ(sNOTFOUND, b_uintmapFind(m, 5, &v));
    // A find that misses places the walk as well: from the empty slot 5 the next key is 9. Had the
    // miss left the walk at 11, this step would give 900.
    ASSERT_EQ(sOKAY, b_uintmapNext(m, &k, &v));
    EXPECT_EQ(9u, k);
    b_uintmapDestroy(m);
}

TEST_F(UintMapTest, DeletesFromBothPartsAndDeleteAllEmpties) {
    B_UINTMAP m = nullptr;
    ASSERT_EQ(sOKAY, b_uintmapCreateEx(&m, 0, 8, nullptr, nullptr, tag_, __FILE__, __LINE__));
    // With an array of 8, keys 6 and 2 go to the array and 20 and 15 to the inner map, so the
    // deletes below hit and miss in each part.
    for (B_MAP_KEY key : {6u, 2u, 20u, 15u}) ASSERT_EQ(sOKAY, b_uintmapSet(m, key, key + 1));
    B_MAP_KEY k = 0;
    B_MAP_VALUE v = 0;
    EXPECT_EQ(sNOTFOUND, b_uintmapDelete(m, 3, &v));
    EXPECT_EQ(sNOTFOUND, b_uintmapDelete(m, 16, &v));
    EXPECT_EQ(sOKAY, b_uintmapDelete(m, 6, &v));
    EXPECT_EQ(7u, v);
    EXPECT_EQ(sNOTFOUND, b_uintmapFind(m, 6, &v));
    EXPECT_EQ(sOKAY, b_uintmapDelete(m, 20, &v));
    EXPECT_EQ(21u, v);
    ASSERT_EQ(sOKAY, b_uintmapSet(m, 30, 31));
    // Delete-first takes array keys first, then the inner map's smallest.
    const Pairs want{{2, 3}, {15, 16}, {30, 31}};
    for (const auto &kv : want) {
        ASSERT_EQ(sOKAY, b_uintmapDeleteFirst(m, &k, &v));
        EXPECT_EQ(kv, std::make_pair(k, v));
    }
    EXPECT_EQ(sNOTFOUND, b_uintmapDeleteFirst(m, &k, &v));

    for (B_MAP_KEY key : {1u, 7u, 8u, 1000u}) ASSERT_EQ(sOKAY, b_uintmapSet(m, key, key));
    // Places the walk on slot 7, so that the check of curr below shows that b_uintmapDeleteAll
    // resets the position as well as the entries.
    ASSERT_EQ(sOKAY, b_uintmapFind(m, 7, &v));
    EXPECT_EQ(sOKAY, b_uintmapDeleteAll(m));
    uint32_t n = 1;
    ASSERT_EQ(sOKAY, b_uintmapCount(m, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(UINT32_MAX, m->curr);
    EXPECT_EQ(sNOTFOUND, b_uintmapFirst(m, &k, &v));
    EXPECT_EQ(sNOTFOUND, b_uintmapFind(m, 1, &v));
    b_uintmapDestroy(m);
}

TEST_F(UintMapTest, NullHandlesAndRequiredArguments) {
    B_MAP_KEY k = 0;
    B_MAP_VALUE v = 0;
    uint32_t n = 0;
    EXPECT_EQ(eINVNULLARG, b_uintmapCreateEx(nullptr, 0, 5, nullptr, nullptr, tag_, __FILE__, __LINE__));
    EXPECT_EQ(eINVNULLARG, b_uintmapSet(nullptr, 1, 1));
    EXPECT_EQ(eINVNULLARG, b_uintmapFind(nullptr, 1, &v));
    EXPECT_EQ(eINVNULLARG, b_uintmapDelete(nullptr, 1, &v));
    EXPECT_EQ(eINVNULLARG, b_uintmapDeleteFirst(nullptr, &k, &v));
    EXPECT_EQ(eINVNULLARG, b_uintmapDeleteAll(nullptr));
    EXPECT_EQ(eINVNULLARG, b_uintmapFirst(nullptr, &k, &v));
    EXPECT_EQ(eINVNULLARG, b_uintmapNext(nullptr, &k, &v));
    EXPECT_EQ(eINVNULLARG, b_uintmapCount(nullptr, &n));
    B_UINTMAP m = nullptr;
    ASSERT_EQ(sOKAY, b_uintmapCreateEx(&m, 0, 5, nullptr, nullptr, tag_, __FILE__, __LINE__));
    EXPECT_EQ(eINVNULLARG, b_uintmapCount(m, nullptr));
    b_uintmapDestroy(m);
    b_uintmapDestroy(nullptr);
}

} // namespace map_test
} // namespace
