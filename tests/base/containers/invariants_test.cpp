// invariants_test.cpp - the invariant checks of the containers catch a
// corrupted structure: each case breaks one invariant through the internal
// records (a count, a link, an order) and expects the check to abort naming
// it, either the structure's whole check (b_btCheck and the like) or the
// one the next operation makes on its own. Sound structures built by many
// operations pass the same checks.
//
// The corruption happens inside the death statement, in the child, so the
// parent's structure stays sound and is freed normally.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/containers/array.h"
#include "base/containers/btree.h"
#include "base/containers/buffer.h"
#include "base/containers/item_cache.h"
#include "psp/kiv_assert.h"
#include "kivtest.h"
#include "base/containers/list.h"
#include "psp/psp.h"
#include "base/containers/stack.h"

namespace {
namespace invariants_test {

// Base fixture of the death tests. The derived fixtures call its SetUp first and then look at
// IsSkipped(), because GTEST_SKIP returns from this SetUp alone and would let theirs run on.
class Invariants : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!KIV_ASSERTIONS_ON) GTEST_SKIP() << "assertions are compiled away in this build";
        // In this style the child starts the test binary anew and runs the one test from its
        // beginning up to the death statement, passing over the death statements before it. The
        // fixture is therefore rebuilt for each case, and its building must give the same
        // structure on each run.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

struct Corruption {
    const char *name;
    // Runs in the child. The closures capture the test's locals by reference, so a case must not
    // outlive the test body that lists it.
    std::function<void()> corruptAndCheck;
    // Searched for within the child's error output, so a fragment of the report is enough.
    const char *message; // regular expression the report must match
};

// Each case starts from the sound structure, since the damage of the one before it died with its
// child. A case that survives is reported under its name and the loop goes on.
void expectEachCaught(const std::vector<Corruption> &cases) {
    for (const Corruption &c : cases) EXPECT_DEATH(c.corruptAndCheck(), c.message) << c.name;
}

// ---- B_BT ----------------------------------------------------------------------

void *P(uintptr_t k) { return reinterpret_cast<void *>(k); }
// Inverse of P: the items are plain numbers carried in pointers and are not dereferenced.
uintptr_t K(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Compares instead of subtracting, because an unsigned difference such as 10 - 20 would wrap to a
// huge positive number.
KIV_COMPARE cmpKeys(const void *a, const void *b, void *) {
    return K(a) < K(b) ? KIV_LT : (K(a) > K(b) ? KIV_GT : KIV_EQ);
}

class BTreeInvariants : public Invariants {
  protected:
    void TearDown() override { b_btDestroy(tree_); }

    // Order 4, keys 10, 20, ... so that a key can go between two others.
    void build(uintptr_t items) {
        // The name given here reappears in the reports as "tree checked", and the 4 as "room for
        // 4".
        ASSERT_EQ(sOKAY, b_btCreateEx("checked", cmpKeys, 4, 0, nullptr, &tree_, __FILE__, __LINE__));
        for (uintptr_t k = 1; k <= items; ++k) ASSERT_EQ(sOKAY, b_btAdd(tree_, P(10 * k)));
    }
    // Level 0 is the root, which lies inside the tree record itself. The level must not exceed
    // leafLevel(), or the walk follows a leaf's null child.
    B_BTREE_NODE *leftmost(uint32_t level) {
        B_BTREE_NODE *n = &tree_->root;
        for (uint32_t i = 0; i < level; ++i) n = n->slots[0].child;
        return n;
    }
    // Counts the steps down the first children: 0 when the root is itself a leaf, 3 for a tree of
    // four levels.
    uint32_t leafLevel() {
        uint32_t level = 0;
        for (B_BTREE_NODE *n = &tree_->root; n->slots[0].child != nullptr; n = n->slots[0].child) ++level;
        return level;
    }
    // A leaf is recognised by its null first child; an inner node has children in slots 0 to used.
    B_BTREE_NODE *leftmostLeaf() {
        B_BTREE_NODE *n = &tree_->root;
        while (n->slots[0].child != nullptr) n = n->slots[0].child;
        return n;
    }

    B_BT tree_ = nullptr;
};

TEST_F(BTreeInvariants, SoundTreesOfEveryShapePassTheWholeCheck) {
    // Random adds and deletes across depths and orders; every operation
    // checks itself, b_btCheck checks the whole tree at the end.
    for (uint32_t slots : {3u, 4u, 5u, 32u}) {
        B_BT t = nullptr;
        ASSERT_EQ(sOKAY, b_btCreateEx("random", cmpKeys, slots, 0, nullptr, &t, __FILE__, __LINE__));
        std::mt19937 rng(slots);
        // Starts at 1 because key 0 would be a null pointer, which the emptying loop below takes
        // as the end of the tree.
        std::uniform_int_distribution<uintptr_t> key(1, 3000);
        for (int op = 0; op < 20000; ++op) {
            // Two adds to one delete, so the tree fills up while deletes keep merging into the
            // mix.
            if (op % 3 != 2)
                (void)b_btAdd(t, P(key(rng))); // duplicates refused, which is fine here
            else
                (void)b_btDelete(t, P(key(rng)));
        }
        (void)b_btFind(t, P(1500));
        // Run after a find, so the check also meets whatever path the search left behind.
        b_btCheck(t);
        while (b_btDeleteFirst(t) != nullptr) {
        }
        // The emptied tree has to pass as well.
        b_btCheck(t);
        b_btDestroy(t);
    }
}

TEST_F(BTreeInvariants, WholeCheckCatchesEachBrokenInvariant) {
    build(200); // four levels at order 4
    ASSERT_NE(nullptr, leftmost(2)->slots[0].child) << "the cases need at least three levels";
    expectEachCaught({
        {"node over its room",
         [&] {
             leftmostLeaf()->used = 5;
             b_btCheck(tree_);
         },
         "tree checked: node at level [0-9]+ holds 5 items, room for 4"},
        {"node under the minimum fill",
         [&] {
             // One below the minimum of 2 for a node with room for 4.
             leftmostLeaf()->used = 1;
             b_btCheck(tree_);
         },
         "holds 1 items, minimum 2"},
        {"items out of order within a node",
         [&] {
             B_BTREE_SLOT *s = leftmostLeaf()->slots;
             // The first leaf now begins 20, 10.
             std::swap(s[0].data, s[1].data);
             b_btCheck(tree_);
         },
         "items 0 and 1 of a node at level [0-9]+ out of order"},
        {"item beyond the separator above it",
         [&] {
             B_BTREE_NODE *leaf = leftmostLeaf();
             // Larger than the greatest key, 2000, yet still rising within the leaf, so the order
             // inside the node holds and the separator above is what exposes it.
             leaf->slots[leaf->used - 1].data = P(100000);
             b_btCheck(tree_);
         },
         "last item at level [0-9]+ not before its separator"},
        {"leaves at different depths",
         [&] {
             // An inner node's child replaced by a leaf: one path is a
             // level shorter.
             B_BTREE_NODE *inner = leftmost(1);
             // The child after the last item: a node of n items has n + 1 children, the last in
             // slots[n]. The leaf put here ends its path at level 2, while the others end at level
             // 3.
             inner->slots[inner->used].child = leftmostLeaf();
             b_btCheck(tree_);
         },
         "leaves at level"},
        {"count disagrees with the items",
         [&] {
             ++tree_->count;
             b_btCheck(tree_);
         },
         "200 items in the nodes, count says 201"},
        {"cursor slot past its node",
         [&] {
             // The find sets the path that serves as the cursor. Should it fail, the closure
             // returns alive and the case fails.
             ASSERT_NE(nullptr, b_btFind(tree_, P(10)));
             B_BTREE_PATH *p = &tree_->path[tree_->pathlevel];
             // One past slots[used], the last slot through which a path can go down.
             p->slot = p->node->used + 1;
             b_btCheck(tree_);
         },
         "cursor slot [0-9]+ at level"},
    });
}

TEST_F(BTreeInvariants, ChangesCheckTheTreeThemselves) {
    // A small tree is checked whole after each change.
    build(20);
    // 20 items with the count lowered to 19: the add makes them 21 and 20.
    EXPECT_DEATH(
        {
            --tree_->count;
            (void)b_btAdd(tree_, P(5));
        },
        "21 items in the nodes, count says 20");
    // The swap is in the first leaf and the delete at the far end of the tree, so a check of the
    // delete's own path would not meet it.
    EXPECT_DEATH(
        {
            B_BTREE_SLOT *s = leftmostLeaf()->slots;
            std::swap(s[0].data, s[1].data);
            (void)b_btDelete(tree_, P(200));
        },
        "out of order");
}

TEST_F(BTreeInvariants, ChangesToALargeTreeCheckThePathTheyTook) {
    // Large enough, unlike the 20 items above, that a change no longer checks the whole tree; the
    // damage must lie on or beside the path of the add.
    build(500);
    // Added in order, the first leaf keeps 10 and 20, with room for 15.
    ASSERT_EQ(2u, leftmostLeaf()->used);
    EXPECT_DEATH(
        {
            B_BTREE_SLOT *s = leftmostLeaf()->slots;
            std::swap(s[0].data, s[1].data);
            (void)b_btAdd(tree_, P(15));
        },
        "items 0 and 1 of a node at level [0-9]+ out of order");
    // The neighbours of each node on the path are checked too.
    EXPECT_DEATH(
        {
            leftmost(leafLevel() - 1)->slots[1].child->used = 1;
            (void)b_btAdd(tree_, P(15));
        },
        "holds 1 items, minimum 2");
}

// ---- B_LL ------------------------------------------------------------------------

class ListInvariants : public Invariants {
  protected:
    void SetUp() override {
        Invariants::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(sOKAY, b_llCreate(KIV_FALSE, PSP_TAG_THREAD, &list_));
        // The list holds the addresses, so node i carries &values_[i] and the array must live as
        // long as the list.
        for (int &v : values_) ASSERT_EQ(sOKAY, b_llAddTail(list_, &v));
    }
    void TearDown() override { b_llDestroy(list_); }

    // Counts from 0 at the head; i must be below the number of nodes, as the walk does not look
    // for the end.
    B_LL_NODE *node(int i) {
        B_LL_NODE *n = list_->head;
        while (i-- > 0) n = n->next;
        return n;
    }

    B_LL list_ = nullptr;
    int values_[6] = {0, 1, 2, 3, 4, 5};
};

TEST_F(ListInvariants, WholeCheckCatchesEachBrokenInvariant) {
    b_llCheck(list_); // sound
    // Zeroed and linked to nothing.
    static B_LL_NODE stranger{};
    expectEachCaught({
        {"count too high",
         [&] {
             ++list_->count;
             b_llCheck(list_);
         },
         "list of 6 nodes, count says 7"},
        {"count too low",
         [&] {
             // The walk meets a sixth node after the five the count allows.
             --list_->count;
             b_llCheck(list_);
         },
         "list longer than its count 5"},
        {"prev link skips a node",
         [&] {
             node(3)->prev = node(1);
             b_llCheck(list_);
         },
         "list node 3: prev link disagrees with next"},
        {"tail not the last node",
         [&] {
             // Node 4 still has node 5 as its next.
             list_->tail = node(4);
             b_llCheck(list_);
         },
         "list tail is not its last node"},
        {"empty ends with a count",
         [&] {
             list_->head = list_->tail = nullptr;
             b_llCheck(list_);
         },
         "list of 6 nodes with head"},
        {"cursor on a node of no list",
         [&] {
             list_->cur = &stranger;
             b_llCheck(list_);
         },
         "list cursor on no node of the list"},
    });
}

TEST_F(ListInvariants, RemovalChecksTheLinksAroundTheNode) {
    // Unlinking by this prev would join node 0 to node 3 and lose node 1.
    EXPECT_DEATH(
        {
            node(2)->prev = node(0); // node 1's next still names node 2
            (void)b_llRemove(list_, &values_[2]);
        },
        "list: link to a node from before");
    // The count goes from 6 to 7 by hand and to 8 by the add, against 7 real nodes. The list
    // accepts an item it already holds.
    EXPECT_DEATH(
        {
            ++list_->count;
            (void)b_llAddHead(list_, &values_[0]);
        },
        "list of 7 nodes, count says 8");
}

// ---- B_STACK ------------------------------------------------------------------

KIV_COMPARE cmpSame(const void *a, const void *b, void *) { return a == b ? KIV_EQ : KIV_LT; }

TEST_F(Invariants, StackChecksCatchABrokenChainOrCount) {
    B_STACK s = nullptr;
    ASSERT_EQ(sOKAY, b_stackCreateEx("checked", 0, cmpSame, nullptr, __FILE__, __LINE__, &s));
    int items[4] = {};
    // The last push is on top: items[3] at the top, items[0] at the bottom.
    for (int &i : items) ASSERT_EQ(sOKAY, b_stackPush(s, &i));
    b_stackCheck(s);
    expectEachCaught({
        {"count too high",
         [&] {
             ++s->count;
             b_stackCheck(s);
         },
         "stack checked of 4 nodes, count says 5"},
        {"bottom not the end of the chain",
         [&] {
             s->bottom = s->top;
             b_stackCheck(s);
         },
         "stack checked: bottom node has a next"},
        {"push onto a stack that lost its top",
         [&] {
             // The new node becomes the whole chain, while bottom still names the old last node.
             s->top = nullptr;
             (void)b_stackPush(s, &items[0]);
         },
         "stack checked: chain does not end at the bottom"},
        {"delete from a chain that skips a node",
         [&] {
             // items[2] drops out of the chain but stays counted. Deleting items[1] then leaves
             // items[3] and items[0], 2 nodes, with the count down from 4 to 3.
             s->top->next = s->top->next->next;
             (void)b_stackFindAndDelete(s, &items[1]);
         },
         "stack checked of 2 nodes, count says 3"},
    });
    b_stackDestroy(s);
}

// ---- B_ARRAY and KIV_BUFFER ----------------------------------------------------------

TEST_F(Invariants, ArrayAndBufferCountsAreCheckedAgainstTheirCapacity) {
    B_ARRAY a = nullptr;
    ASSERT_EQ(sOKAY, b_arrCreate(&a, PSP_TAG_THREAD));
    // Four adds fill the four slots exactly.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(sOKAY, b_arrAdd(a, P(uintptr_t(i + 1)), nullptr));
    KIV_BUFFER b;
    b_buffInit(&b, PSP_TAG_THREAD);
    // The text is 12 characters long and fills the buffer's 12 bytes, which gives the 13 and the
    // 15 in the reports below.
    ASSERT_EQ(sOKAY, b_buffEmitString(&b, "twelve bytes"));
    expectEachCaught({
        // An add would write past the slots: count == size is what grows them.
        {"array count past its slots",
         [&] {
             a->count = a->size + 1;
             (void)b_arrAdd(a, P(9), nullptr);
         },
         "array uses 5 of 4 slots"},
        {"array slots without memory",
         [&] {
             a->arr = nullptr;
             (void)b_arrRemove(a, 0);
         },
         "array of 4 slots with slots at"},
        {"buffer length past its allocation",
         [&] {
             b.len = b.size + 1;
             char out[16];
             (void)b_buffInputBytesBulk(&b, sizeof out, out, nullptr);
         },
         "buffer holds 13 bytes in 12"},
        {"buffer read position past its data",
         [&] {
             b.pos = b.len + 3;
             uint32_t byte = 0;
             (void)b_buffInputByte(&b, &byte);
         },
         "buffer read position 15 past its 12 bytes"},
    });
    b_buffTerm(&b);
    b_arrDestroy(a);
}

// ---- BVCACHE ------------------------------------------------------------------------

KIV_RETCODE noFull(uint32_t, void *) { return sOKAY; }
// The cache refuses to be created without a full and a commit callback, so both are given as stubs
// that succeed.
KIV_RETCODE noCommit(void *, uint64_t, void *, void *) { return sOKAY; }

class ItemCacheInvariants : public Invariants {
  protected:
    void SetUp() override {
        Invariants::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(sOKAY,
                  b_vcacheCreate(50, sizeof(uint64_t), nullptr, nullptr, nullptr, noFull, noCommit, nullptr, &cache_));
        ASSERT_EQ(sOKAY, b_vcacheAddSubcache(cache_, nullptr, &sc_));
        // Clean entries 1-5 (in the recently-used list), 6 held, and 7
        // modified under an outer and an inner mark.
        for (uint64_t id = 1; id <= 7; ++id) {
            void *obj = nullptr;
            BVCACHE_ITEM_HANDLE h = nullptr;
            ASSERT_EQ(sOKAY, b_vcacheAdd(sc_, id, KIV_FALSE, &obj, &h));
            if (id == 6)
                held_ = h;
            else
                b_vcacheRelease(h);
        }
        // Marks are told apart by address; the values of outer_ and inner_ play no part.
        ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &outer_));
        write(7);
        ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &inner_));
        // The second write, under the inner mark, makes a second version. Entry 7 was clean before
        // the outer mark, so the default mark has none and the chain is 2 long.
        write(7);
        modified_ = entry(7);
        ASSERT_EQ(2, chainLength(modified_));
    }
    void TearDown() override {
        if (cache_ == nullptr) return;
        // The hold and the changes are given back first, so that the destroy meets neither a held
        // nor a modified entry.
        b_vcacheRelease(held_);
        (void)b_vcacheRollback(cache_, nullptr);
        (void)b_vcacheDestroy(cache_);
    }

    // The find takes a hold and the write gives it back, so the entry ends modified but not held.
    void write(uint64_t id) {
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        ASSERT_EQ(sOKAY, b_vcacheFindOr(sc_, id, KIV_FORWARD, KIV_TRUE, &obj, &h));
        ASSERT_EQ(sOKAY, b_vcacheWrite(h));
    }
    // Looks through the recently-used list first, because a find would move the entry to its
    // newest end. A modified entry is not in that list and is found by id; the handle is the entry
    // itself and stays valid after the release because the entry remains cached.
    VCACHE_ENTRY *entry(uint64_t id) {
        for (VCACHE_ENTRY *e = cache_->oldest; e != nullptr; e = e->newer)
            if (e->id == id) return e;
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        EXPECT_EQ(sOKAY, b_vcacheFindVersion(sc_, id, KIV_FALSE, 0, nullptr, &obj, &h));
        b_vcacheRelease(h);
        return h;
    }
    static int chainLength(const VCACHE_ENTRY *e) {
        int n = 0;
        for (const VCACHE_VERSION *v = e->curr_version; v != nullptr; v = v->older) ++n;
        return n;
    }

    BVCACHE cache_ = nullptr;
    BVSUBCACHE sc_ = nullptr;
    BVCACHE_ITEM_HANDLE held_ = nullptr;
    VCACHE_ENTRY *modified_ = nullptr;
    int outer_ = 0;
    int inner_ = 0;
};

TEST_F(ItemCacheInvariants, WholeCheckCatchesEachBrokenInvariant) {
    b_vcacheCheck(cache_); // sound
    expectEachCaught({
        {"recently-used link one way only",
         [&] {
             // Entry 6 now names entry 1 as its older neighbour, while entry 1 still has entry 2
             // as its newer one.
             cache_->newest->older = cache_->oldest;
             b_vcacheCheck(cache_);
         },
         "recently-used links disagree at entry"},
        {"stamps out of order",
         [&] {
             std::swap(cache_->oldest->lru_stamp, cache_->oldest->newer->lru_stamp);
             b_vcacheCheck(cache_);
         },
         "recently-used stamps do not rise at entry"},
        {"modified entry in the recently-used list",
         [&] {
             cache_->oldest->modified = 2;
             b_vcacheCheck(cache_);
         },
         "in the recently-used list has place 1, modified 2"},
        {"held count off",
         [&] {
             --cache_->num_held;
             b_vcacheCheck(cache_);
         },
         "1 entries held, num_held says 0"},
        {"entry count off",
         [&] {
             ++cache_->num_entries;
             b_vcacheCheck(cache_);
         },
         "7 entries in the subcaches, num_entries says 8"},
        {"version chain from outer to inner marks",
         [&] {
             VCACHE_VERSION *newest = modified_->curr_version;
             // The marks' own lists are left as they were, so either the list check or the chain
             // check may speak first; the pattern accepts both.
             std::swap(newest->mark, newest->older->mark);
             b_vcacheCheck(cache_);
         },
         "a mark's list holds a version of another mark|version chain not from inner marks to outer ones"},
        {"version chain links one way only",
         [&] {
             modified_->curr_version->older->newer = nullptr;
             b_vcacheCheck(cache_);
         },
         "version chain links disagree"},
        {"entry neither listed nor modified",
         [&] {
             // Entry 6 is unlinked cleanly, leaving a list that is sound in itself. The totals
             // give it away: 5 listed and 1 modified make 6 of 7.
             VCACHE_ENTRY *e = cache_->newest;
             cache_->newest = e->older;
             cache_->newest->newer = nullptr;
             b_vcacheCheck(cache_);
         },
         "listed, 0 aside, 0 returned and 1 modified of 7 entries|newest entry"},
    });
}

TEST_F(ItemCacheInvariants, OperationsOnASmallCacheCheckItWhenTheyEnd) {
    // Entry 6 is clean, so its release leaves the number of modified entries alone and the check
    // at its end finds 1 against 2.
    EXPECT_DEATH(
        {
            ++cache_->num_modified;
            b_vcacheRelease(held_);
            held_ = nullptr;
        },
        "1 entries in the modified set, num_modified says 2");
    // The id index still knows entry 1, so the find reaches it and tries to move it to the newest
    // end. Its older link is null, as for the oldest entry, but oldest is now entry 2.
    EXPECT_DEATH(
        {
            // An entry taken off the list but still placed in it.
            VCACHE_ENTRY *e = cache_->oldest;
            cache_->oldest = e->newer;
            cache_->oldest->older = nullptr;
            void *obj = nullptr;
            BVCACHE_ITEM_HANDLE h = nullptr;
            (void)b_vcacheFindOr(sc_, e->id, KIV_FORWARD, KIV_FALSE, &obj, &h);
        },
        "assertion failed: \\(e->older == nullptr\\) == \\(c->oldest == e\\)");
}

} // namespace invariants_test
} // namespace
