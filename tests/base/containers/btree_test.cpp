// btree_test.cpp - B_BT: order and cursor checked against std::set under
// random operations, node splits and merges, creation refusals, all-or-none
// multiple adds, the cursor after deletes, allocation failure during a
// split, emptying a tree at once, and the mutex of a synchronised tree.
//
// Items are small integers cast to pointers (never 0), compared as numbers.
// Freed nodes are not kept in the tree's pools here, so that a read of a
// freed node is a use-after-free the sanitizer build reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/containers/btree.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

void *P(uintptr_t k) { return reinterpret_cast<void *>(k); }
uintptr_t K(const void *p) { return reinterpret_cast<uintptr_t>(p); }

KIV_COMPARE cmpKeys(const void *a, const void *b, void *) {
    return K(a) < K(b) ? KIV_LT : (K(a) > K(b) ? KIV_GT : KIV_EQ);
}

// Returns 2 and -2 for "greater" and "less": only -1 and 1 count as ordered,
// so this makes every item equal to every other.
KIV_COMPARE cmpOffScale(const void *a, const void *b, void *) {
    return static_cast<KIV_COMPARE>(K(a) < K(b) ? -2 : (K(a) > K(b) ? 2 : 0));
}

B_BT makeTree(uint32_t slots, uint32_t flags = 0) {
    B_BT t = nullptr;
    EXPECT_EQ(sOKAY, b_btCreateEx("test", cmpKeys, slots, flags, nullptr, &t, __FILE__, __LINE__));
    if (t != nullptr) {
        // Freed nodes go back to the allocator at once (see the file comment).
        psp_poolSetMaxPooled(t->node_pool, 0);
        psp_poolSetMaxPooled(t->slot_pool, 0);
    }
    return t;
}

// Walks the structure: fill limits, leaves all at one depth, children either
// all present or all absent, items strictly ascending, item count.
struct Shape {
    explicit Shape(uint32_t n) : slots(n) {}
    uint32_t slots;
    int leafDepth = -1;
    uint32_t items = 0;
    uintptr_t last = 0;
    std::string error;
};

void walk(const B_BTREE_NODE *n, int depth, bool root, Shape &s) {
    if (!s.error.empty()) return;
    if (n->used > s.slots) s.error = "node over its room";
    if (!root && n->used < s.slots / 2) s.error = "node under the minimum fill";
    const bool leaf = n->slots[0].child == nullptr;
    if (!leaf && n->used == 0) s.error = "inner node without items";
    for (uint32_t i = 0; i <= n->used && s.error.empty(); ++i) {
        const B_BTREE_NODE *c = n->slots[i].child;
        if ((c == nullptr) != leaf) s.error = "leaf and inner children mixed";
        if (c != nullptr) walk(c, depth + 1, false, s);
        if (i < n->used) {
            if (K(n->slots[i].data) <= s.last) s.error = "items out of order";
            s.last = K(n->slots[i].data);
            ++s.items;
        }
    }
    if (leaf) {
        if (s.leafDepth < 0)
            s.leafDepth = depth;
        else if (s.leafDepth != depth)
            s.error = "leaves at different depths";
    }
}

int depthOf(B_BT t) {
    Shape s(t->slots);
    walk(&t->root, 0, true, s);
    return s.leafDepth + 1;
}

void expectSound(B_BT t, const std::set<uintptr_t> &oracle) {
    Shape s(t->slots);
    walk(&t->root, 0, true, s);
    ASSERT_EQ("", s.error);
    ASSERT_EQ(oracle.size(), s.items);
    ASSERT_EQ(oracle.size(), b_btCount(t));
    std::vector<uintptr_t> fwd, back;
    for (void *p = b_btFirst(t); p != nullptr; p = b_btNext(t)) fwd.push_back(K(p));
    for (void *p = b_btLast(t); p != nullptr; p = b_btPrev(t)) back.push_back(K(p));
    ASSERT_EQ(std::vector<uintptr_t>(oracle.begin(), oracle.end()), fwd);
    ASSERT_EQ(std::vector<uintptr_t>(oracle.rbegin(), oracle.rend()), back);
}

std::vector<uintptr_t> contents(B_BT t) {
    std::vector<uintptr_t> v;
    for (void *p = b_btFirst(t); p != nullptr; p = b_btNext(t)) v.push_back(K(p));
    return v;
}

// ---- creation --------------------------------------------------------------

TEST(BTreeCreate, RefusesTooFewSlotsAndMissingCompare) {
    struct Case {
        uint32_t slots;
        B_BT_COMPARE cmp;
        KIV_RETCODE rc;
    };
    for (const Case &c : {Case{0, cmpKeys, eNOMEMORY}, Case{2, cmpKeys, eNOMEMORY}, Case{3, nullptr, eNOMEMORY},
                          Case{3, cmpKeys, sOKAY}, Case{32, cmpKeys, sOKAY}}) {
        B_BT t = reinterpret_cast<B_BT>(1);
        EXPECT_EQ(c.rc, b_btCreateEx(nullptr, c.cmp, c.slots, 0, nullptr, &t, __FILE__, __LINE__)) << c.slots;
        if (c.rc == sOKAY) {
            ASSERT_NE(nullptr, t);
            EXPECT_EQ(c.slots, t->slots);
            EXPECT_EQ(0u, b_btCount(t));
            EXPECT_EQ(nullptr, b_btFirst(t));
            EXPECT_EQ(nullptr, b_btLast(t));
            EXPECT_EQ(nullptr, b_btDeleteFirst(t));
            EXPECT_EQ(nullptr, b_btDeleteLast(t));
            EXPECT_EQ(nullptr, b_btFindOrNext(t, P(5)));
        } else {
            EXPECT_EQ(nullptr, t);
        }
        b_btDestroy(t);
    }
}

TEST(BTreeCreate, CopiesTheNameAndMakesAMutexOnlyForFlagOne) {
    char name[] = "drawers";
    struct Case {
        uint32_t flags;
        bool mutex;
    };
    for (const Case &c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true}}) {
        B_BT t = nullptr;
        ASSERT_EQ(sOKAY, b_btCreateEx(name, cmpKeys, 8, c.flags, nullptr, &t, __FILE__, __LINE__));
        EXPECT_NE(name, t->name);
        EXPECT_STREQ("drawers", t->name);
        EXPECT_EQ(c.mutex, t->sem != PSP_SEM_INVALID) << c.flags;
        b_btDestroy(t);
    }
    b_btDestroy(nullptr);
}

// ---- shape -----------------------------------------------------------------

TEST(BTreeShape, ThirtyThirdItemSplitsTheRootIntoSixteenOneSixteen) {
    B_BT t = makeTree(32);
    for (uintptr_t k = 1; k <= 32; ++k) ASSERT_EQ(sOKAY, b_btAdd(t, P(k)));
    EXPECT_EQ(32u, t->root.used);
    EXPECT_EQ(nullptr, t->root.slots[0].child);
    ASSERT_EQ(sOKAY, b_btAdd(t, P(33)));
    ASSERT_EQ(1u, t->root.used);
    EXPECT_EQ(17u, K(t->root.slots[0].data));
    ASSERT_NE(nullptr, t->root.slots[0].child);
    ASSERT_NE(nullptr, t->root.slots[1].child);
    EXPECT_EQ(16u, t->root.slots[0].child->used);
    EXPECT_EQ(16u, t->root.slots[1].child->used);
    b_btDestroy(t);
}

TEST(BTreeShape, OddOrderSplitsAndDeletingEverythingShrinksToAnEmptyLeaf) {
    // With 3 slots the overfull node of four splits two, one, one.
    B_BT t = makeTree(3);
    for (uintptr_t k = 1; k <= 4; ++k) ASSERT_EQ(sOKAY, b_btAdd(t, P(k)));
    ASSERT_EQ(1u, t->root.used);
    EXPECT_EQ(3u, K(t->root.slots[0].data));
    EXPECT_EQ(2u, t->root.slots[0].child->used);
    EXPECT_EQ(1u, t->root.slots[1].child->used);

    std::set<uintptr_t> oracle;
    for (uintptr_t k = 1; k <= 4; ++k) oracle.insert(k);
    for (uintptr_t k = 5; k <= 3000; ++k) {
        ASSERT_EQ(sOKAY, b_btAdd(t, P(k)));
        oracle.insert(k);
    }
    EXPECT_GT(depthOf(t), 6); // deeper than the first cursor allocation
    expectSound(t, oracle);
    std::mt19937 rng(7);
    std::vector<uintptr_t> order(oracle.begin(), oracle.end());
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(order[i], K(b_btDelete(t, P(order[i]))));
        oracle.erase(order[i]);
        if (i % 97 == 0) {
            expectSound(t, oracle);
            for (uintptr_t k : oracle) ASSERT_EQ(k, K(b_btFind(t, P(k))));
        }
    }
    EXPECT_EQ(0u, b_btCount(t));
    EXPECT_EQ(0u, t->root.used);
    EXPECT_EQ(nullptr, t->root.slots[0].child);
    b_btDestroy(t);
}

// Emptying a tree at once hands every item to the release callback in
// order, frees the nodes (the sanitizer build reports a leak or a read of a
// freed node otherwise), and leaves a tree that works as a new one: for a
// single leaf, for several levels, and for an empty tree.
TEST(BTreeShape, DeleteAllReleasesEveryItemInOrderAndLeavesAWorkingEmptyTree) {
    for (const uintptr_t n : {uintptr_t{0}, uintptr_t{5}, uintptr_t{3000}}) {
        SCOPED_TRACE(n);
        B_BT t = makeTree(4);
        std::vector<uintptr_t> added;
        for (uintptr_t k = 1; k <= n; ++k) added.push_back(k * 7919 % 10007 + 1);
        for (uintptr_t k : added) ASSERT_EQ(sOKAY, b_btAdd(t, P(k)));
        std::vector<uintptr_t> released;
        b_btDeleteAll(
            t, [](void *item, void *ctx) { static_cast<std::vector<uintptr_t> *>(ctx)->push_back(K(item)); },
            &released);
        std::sort(added.begin(), added.end());
        EXPECT_EQ(added, released);
        EXPECT_EQ(0u, b_btCount(t));
        EXPECT_EQ(nullptr, b_btFirst(t));
        EXPECT_EQ(nullptr, b_btFind(t, P(added.empty() ? 1 : added[0])));
        std::set<uintptr_t> oracle;
        for (uintptr_t k = 1; k <= 200; ++k) {
            ASSERT_EQ(sOKAY, b_btAdd(t, P(k * 3)));
            oracle.insert(k * 3);
        }
        expectSound(t, oracle);
        b_btDeleteAll(t, nullptr, nullptr);
        expectSound(t, {});
        b_btDestroy(t);
    }
}

// ---- random operations against std::set --------------------------------------

class BTreeDifferential : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BTreeDifferential, MatchesStdSetUnderMixedOperations) {
    const uint32_t slots = GetParam();
    B_BT t = makeTree(slots);
    std::set<uintptr_t> oracle;
    std::mt19937 rng(1000 + slots);
    const uintptr_t kMaxKey = 4000;
    std::uniform_int_distribution<uintptr_t> anyKey(1, kMaxKey);
    std::uniform_int_distribution<int> pct(0, 99);

    auto succ = [&](uintptr_t k) {
        auto it = oracle.upper_bound(k);
        return it == oracle.end() ? uintptr_t{0} : *it;
    };
    auto pred = [&](uintptr_t k) {
        auto it = oracle.lower_bound(k);
        return it == oracle.begin() ? uintptr_t{0} : *std::prev(it);
    };
    // From a cursor on item `at`, a few steps in random directions.
    auto wander = [&](uintptr_t at) {
        const int steps = pct(rng) % 4;
        for (int i = 0; i < steps && at != 0; ++i) {
            if (pct(rng) < 50) {
                const uintptr_t want = succ(at);
                ASSERT_EQ(want, K(b_btNext(t))) << "next from " << at;
                at = want;
            } else {
                const uintptr_t want = pred(at);
                ASSERT_EQ(want, K(b_btPrev(t))) << "prev from " << at;
                at = want;
            }
        }
    };

    for (int op = 0; op < 100000; ++op) {
        // Alternate growing and shrinking phases so the tree changes depth.
        const bool growing = (op / 12500) % 2 == 0;
        const int r = pct(rng);
        const uintptr_t k = anyKey(rng);
        if (r < (growing ? 45 : 20)) {
            const bool fresh = oracle.insert(k).second;
            ASSERT_EQ(fresh ? sOKAY : eDUPLICATE, b_btAdd(t, P(k)));
        } else if (r < 60) {
            const bool present = oracle.erase(k) == 1;
            ASSERT_EQ(present ? k : 0, K(b_btDelete(t, P(k))));
            if (present) {
                // The step after a delete continues from the deleted place.
                if (pct(rng) < 50) {
                    const uintptr_t want = succ(k);
                    ASSERT_EQ(want, K(b_btNext(t)));
                    wander(want);
                } else {
                    const uintptr_t want = pred(k);
                    ASSERT_EQ(want, K(b_btPrev(t)));
                    wander(want);
                }
            }
        } else if (r < 70) {
            const bool present = oracle.count(k) == 1;
            ASSERT_EQ(present ? k : 0, K(b_btFind(t, P(k))));
            if (present) wander(k);
        } else if (r < 78) {
            auto it = oracle.lower_bound(k);
            const uintptr_t want = it == oracle.end() ? 0 : *it;
            ASSERT_EQ(want, K(b_btFindOrNext(t, P(k))));
            wander(want);
        } else if (r < 86) {
            auto it = oracle.upper_bound(k);
            const uintptr_t want = it == oracle.begin() ? 0 : *std::prev(it);
            ASSERT_EQ(want, K(b_btFindOrPrev(t, P(k))));
            wander(want);
        } else if (r < 91) {
            const uintptr_t want = oracle.empty() ? 0 : *oracle.begin();
            if (want != 0) oracle.erase(oracle.begin());
            ASSERT_EQ(want, K(b_btDeleteFirst(t)));
        } else if (r < 96) {
            const uintptr_t want = oracle.empty() ? 0 : *oracle.rbegin();
            if (want != 0) oracle.erase(std::prev(oracle.end()));
            ASSERT_EQ(want, K(b_btDeleteLast(t)));
        } else if (r < 98) {
            const uintptr_t want = oracle.empty() ? 0 : *oracle.begin();
            ASSERT_EQ(want, K(b_btFirst(t)));
            wander(want);
        } else {
            const uintptr_t want = oracle.empty() ? 0 : *oracle.rbegin();
            ASSERT_EQ(want, K(b_btLast(t)));
            wander(want);
        }
        if (HasFatalFailure()) return;
        ASSERT_EQ(oracle.size(), b_btCount(t)) << "after operation " << op;
        if (op % 5000 == 4999) {
            expectSound(t, oracle);
            if (HasFatalFailure()) return;
        }
    }
    expectSound(t, oracle);
    b_btDestroy(t);
}

INSTANTIATE_TEST_SUITE_P(Slots, BTreeDifferential, ::testing::Values(3u, 4u, 32u));

// ---- cursor ----------------------------------------------------------------

TEST(BTreeCursor, StepsAfterDeleteContinueFromTheDeletedPlace) {
    // Items 10, 20, ..., 500 in a tree of order 4 (several levels), so the
    // deleted items include inner ones.
    struct Case {
        uintptr_t del;
        bool forward;
        uintptr_t want;
    };
    const Case cases[] = {
        {250, true, 260}, {250, false, 240}, {10, true, 20},   {10, false, 0},
        {500, true, 0},   {500, false, 490}, {130, true, 140}, {130, false, 120},
    };
    for (const Case &c : cases) {
        B_BT t = makeTree(4);
        for (uintptr_t k = 10; k <= 500; k += 10) ASSERT_EQ(sOKAY, b_btAdd(t, P(k)));
        ASSERT_EQ(c.del, K(b_btDelete(t, P(c.del))));
        EXPECT_EQ(c.want, K(c.forward ? b_btNext(t) : b_btPrev(t))) << c.del << (c.forward ? " next" : " prev");
        b_btDestroy(t);
    }
}

TEST(BTreeCursor, DeletingWhileWalkingVisitsEveryItemOnce) {
    for (uint32_t slots : {3u, 5u, 32u}) {
        B_BT t = makeTree(slots);
        for (uintptr_t k = 1; k <= 700; ++k) ASSERT_EQ(sOKAY, b_btAdd(t, P(k)));
        std::vector<uintptr_t> seen;
        for (void *p = b_btFirst(t); p != nullptr;) {
            seen.push_back(K(p));
            if (K(p) % 3 != 0)
                p = b_btNext(t);
            else {
                ASSERT_EQ(p, b_btDelete(t, p));
                p = b_btNext(t);
            }
        }
        ASSERT_EQ(700u, seen.size());
        for (uintptr_t k = 1; k <= 700; ++k) EXPECT_EQ(k, seen[k - 1]);
        std::set<uintptr_t> rest;
        for (uintptr_t k = 1; k <= 700; ++k)
            if (k % 3 != 0) rest.insert(k);
        expectSound(t, rest);
        b_btDestroy(t);
    }
}

TEST(BTreeCursor, FindAfterTheCursorNodeWasFreedReadsOnlyLiveNodes) {
    // The cursor stands in a node that the deletes then merge away. The
    // next find must not look into it (freed nodes are really freed here,
    // so the sanitizer build reports any read).
    for (int how = 0; how < 3; ++how) {
        for (uintptr_t at : {2u, 150u, 299u}) {
            B_BT t = makeTree(4);
            for (uintptr_t k = 1; k <= 300; ++k) ASSERT_EQ(sOKAY, b_btAdd(t, P(k)));
            ASSERT_EQ(at, K(b_btFind(t, P(at))));
            for (uintptr_t k = 1; k <= 290; ++k) {
                void *gone = how == 0 ? b_btDeleteFirst(t) : (how == 1 ? b_btDeleteLast(t) : b_btDelete(t, P(k)));
                ASSERT_NE(nullptr, gone);
            }
            for (uintptr_t k = 1; k <= 300; ++k) {
                const bool left = how == 1 ? k <= 10 : k > 290;
                EXPECT_EQ(left ? k : 0, K(b_btFind(t, P(k)))) << how << " " << at << " " << k;
            }
            b_btDestroy(t);
        }
    }
}

TEST(BTreeCursor, NoStepWithoutAPosition) {
    B_BT t = makeTree(4);
    EXPECT_EQ(nullptr, b_btNext(t));
    EXPECT_EQ(nullptr, b_btPrev(t));
    for (uintptr_t k = 1; k <= 20; ++k) ASSERT_EQ(sOKAY, b_btAdd(t, P(k)));
    EXPECT_EQ(20u, K(b_btLast(t)));
    EXPECT_EQ(nullptr, b_btNext(t));
    EXPECT_EQ(1u, K(b_btFirst(t)));
    EXPECT_EQ(nullptr, b_btPrev(t));
    // A failed find does not leave the cursor between items.
    EXPECT_EQ(nullptr, b_btFind(t, P(99)));
    EXPECT_EQ(nullptr, b_btNext(t));
    b_btDestroy(t);
}

// ---- add and compare -----------------------------------------------------------

TEST(BTreeAdd, DuplicateIsRefusedAndTreeUnchanged) {
    B_BT t = makeTree(4);
    for (uintptr_t k = 1; k <= 50; ++k) ASSERT_EQ(sOKAY, b_btAdd(t, P(k)));
    const std::vector<uintptr_t> before = contents(t);
    // Inside the tree, and the last item (which an ascending add compares
    // with first).
    EXPECT_EQ(eDUPLICATE, b_btAdd(t, P(17)));
    EXPECT_EQ(eDUPLICATE, b_btAdd(t, P(50)));
    EXPECT_EQ(50u, b_btCount(t));
    EXPECT_EQ(before, contents(t));
    b_btDestroy(t);
}

// Items added in ascending order go at the end of the rightmost leaf; mixed
// with items added below the last one, the tree stays in order and sound
// through splits at every level.
TEST(BTreeAdd, AscendingAddsMixedWithOthersKeepTheTreeSound) {
    for (const uint32_t slots : {3u, 4u, 32u}) {
        SCOPED_TRACE(slots);
        B_BT t = makeTree(slots);
        std::set<uintptr_t> oracle;
        for (uintptr_t k = 1; k <= 4000; ++k) {
            const uintptr_t item = k % 5 == 0 ? (k * 7919) % 20000 * 2 + 1 : 40000 + k * 2;
            const KIV_RETCODE want = oracle.insert(item).second ? sOKAY : eDUPLICATE;
            ASSERT_EQ(want, b_btAdd(t, P(item)));
        }
        expectSound(t, oracle);
        b_btDestroy(t);
    }
}

TEST(BTreeAdd, OnlyMinusOneAndOneCountAsOrdered) {
    B_BT t = nullptr;
    ASSERT_EQ(sOKAY, b_btCreateEx(nullptr, cmpOffScale, 4, 0, nullptr, &t, __FILE__, __LINE__));
    ASSERT_EQ(sOKAY, b_btAdd(t, P(5)));
    EXPECT_EQ(eDUPLICATE, b_btAdd(t, P(9)));
    EXPECT_EQ(5u, K(b_btFind(t, P(1))));
    b_btDestroy(t);
}

TEST(BTreeAdd, MultipleIsAllOrNone) {
    B_BT t = makeTree(3);
    for (uintptr_t k : {10u, 20u, 30u}) ASSERT_EQ(sOKAY, b_btAdd(t, P(k)));
    const std::vector<uintptr_t> before = contents(t);
    struct Case {
        std::vector<uintptr_t> items;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {{1, 2, 20, 3}, eDUPLICATE},      // third item already present
        {{1, 2, 3, 4, 5, 2}, eDUPLICATE}, // duplicate inside the batch
        {{20}, eDUPLICATE},
    };
    for (const Case &c : cases) {
        std::vector<void *> items;
        for (uintptr_t k : c.items) items.push_back(P(k));
        EXPECT_EQ(c.rc, b_btAddMultiple(t, static_cast<uint32_t>(items.size()), items.data()));
        EXPECT_EQ(before, contents(t));
        EXPECT_EQ(3u, b_btCount(t));
    }
    EXPECT_EQ(sOKAY, b_btAddMultiple(t, 0, nullptr));
    std::vector<void *> items;
    for (uintptr_t k = 31; k <= 100; ++k) items.push_back(P(k));
    ASSERT_EQ(sOKAY, b_btAddMultiple(t, static_cast<uint32_t>(items.size()), items.data()));
    std::set<uintptr_t> oracle{10, 20, 30};
    for (uintptr_t k = 31; k <= 100; ++k) oracle.insert(k);
    expectSound(t, oracle);
    b_btDestroy(t);
}

TEST(BTreeAdd, AllocationFailureDuringSplitLeavesTheTreeAsItWas) {
    KIV_EXPECT_CHILD_OK([] {
        psp_term();
        ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, 6u << 20));
        ASSERT_EQ(sOKAY, psp_init());
        for (uint32_t slots : {3u, 4u}) {
            B_BT t = makeTree(slots);
            ASSERT_NE(nullptr, t);
            uintptr_t k = 1;
            KIV_RETCODE rc = sOKAY;
            // Descending keys: every add lands in the leftmost leaf, which
            // fills and splits every few adds.
            const uintptr_t top = 10000000;
            while ((rc = b_btAdd(t, P(top - k))) == sOKAY) ++k;
            ASSERT_EQ(eNOMEMORY, rc);
            const uint32_t n = static_cast<uint32_t>(k - 1);
            ASSERT_GT(n, 1000u);
            std::set<uintptr_t> oracle;
            for (uintptr_t i = 1; i <= n; ++i) oracle.insert(top - i);
            EXPECT_EQ(nullptr, b_btFind(t, P(top - k)));
            expectSound(t, oracle);
            // Room comes back with deletes; the tree goes on working.
            for (uintptr_t i = 1; i <= 4000; ++i) ASSERT_EQ(top - i, K(b_btDelete(t, P(top - i))));
            for (uintptr_t i = 2001; i <= 4000; ++i) oracle.erase(top - i);
            for (uintptr_t i = 1; i <= 2000; ++i) ASSERT_EQ(sOKAY, b_btAdd(t, P(top - i)));
            expectSound(t, oracle);
            b_btDestroy(t);
        }
    });
}

// ---- concurrency -------------------------------------------------------------

TEST(BTreeSync, ConcurrentAddsAndDeletesOnASynchronisedTree) {
    B_BT t = makeTree(8, 1);
    constexpr int kThreads = 4;
    constexpr uintptr_t kPer = 3000;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([t, i] {
            const uintptr_t base = 1 + static_cast<uintptr_t>(i) * kPer;
            for (uintptr_t k = 0; k < kPer; ++k) EXPECT_EQ(sOKAY, b_btAdd(t, P(base + k)));
            for (uintptr_t k = 0; k < kPer; k += 2) b_btDelete(t, P(base + k));
            for (uintptr_t k = 1; k < kPer; k += 2) b_btFind(t, P(base + k));
        });
    }
    for (auto &th : threads) th.join();
    std::set<uintptr_t> oracle;
    for (int i = 0; i < kThreads; ++i)
        for (uintptr_t k = 1; k < kPer; k += 2) oracle.insert(1 + static_cast<uintptr_t>(i) * kPer + k);
    expectSound(t, oracle);
    b_btDestroy(t);
}

} // namespace
