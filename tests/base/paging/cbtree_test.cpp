// cbtree_test.cpp - B_CBT: adding, finding and walking items whose nodes
// spill to a temporary file in the test's own directory; clear and destroy;
// and file failures (through platform support's fault injection) that come
// back as codes and leave the tree usable.
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/paging/cbtree.h"
#include "psp/system/fault_inject.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "spill_dir.h"

namespace {

// 16 bytes on file: the key and a payload derived from it.
struct Item {
    uint64_t key;
    uint64_t payload;
};

inline uint64_t payloadOf(uint64_t key) { return key * 2654435761u + 7; }

// The items in memory, so that a test sees what the tree made, released
// and handed back; and switches to make the loader fail.
struct Items {
    std::set<Item *> live;
    bool failLoads = false;
    int loads = 0;

    Item *make(uint64_t key) {
        auto *it = new Item{key, payloadOf(key)};
        live.insert(it);
        return it;
    }
    void drop(Item *it) {
        EXPECT_EQ(1u, live.erase(it)) << "an item released twice or never made";
        delete it;
    }
    ~Items() {
        for (Item *it : live) delete it;
    }

    static KIV_COMPARE compare(void *ctx, const void *probe, const void *item) {
        (void)ctx;
        const uint64_t a = static_cast<const Item *>(probe)->key;
        const uint64_t b = static_cast<const Item *>(item)->key;
        return a < b ? KIV_LT : (a > b ? KIV_GT : KIV_EQ);
    }
    static KIV_RETCODE load(void *ctx, const void *bytes, uint32_t size, void **item) {
        auto *self = static_cast<Items *>(ctx);
        EXPECT_EQ(sizeof(Item), size);
        ++self->loads;
        if (self->failLoads) return eNOMEMORY;
        Item tmp;
        memcpy(&tmp, bytes, sizeof tmp);
        Item *it = self->make(tmp.key);
        it->payload = tmp.payload;
        *item = it;
        return sOKAY;
    }
    static void zap(void *ctx, void *bytes, uint32_t size, void *item) {
        auto *self = static_cast<Items *>(ctx);
        if (bytes != nullptr) {
            EXPECT_EQ(sizeof(Item), size);
            memcpy(bytes, item, sizeof(Item));
        } else {
            EXPECT_EQ(0u, size);
        }
        self->drop(static_cast<Item *>(item));
    }
};

class CbtreeTest : public ::testing::Test {
  protected:
    B_CBT make(uint32_t cached, uint32_t slots) {
        B_CBT t = B_CBT_CREATE("test tree", &items_, Items::compare, Items::load, Items::zap, cached, slots,
                               static_cast<uint32_t>(sizeof(Item)));
        EXPECT_NE(nullptr, t);
        trees_.push_back(t);
        return t;
    }
    void TearDown() override {
        for (B_CBT t : trees_) b_cbtDestroy(t);
        EXPECT_TRUE(items_.live.empty()) << items_.live.size() << " items left after destroy";
    }
    void destroy(B_CBT t) {
        b_cbtDestroy(t);
        trees_.erase(std::find(trees_.begin(), trees_.end(), t));
    }
    KIV_RETCODE add(B_CBT t, uint64_t key) {
        Item *it = items_.make(key);
        const KIV_RETCODE rc = b_cbtAdd(t, it);
        if (rc != sOKAY) items_.drop(it); // a failed add leaves the item ours
        return rc;
    }
    const Item *find(B_CBT t, uint64_t key) {
        Item probe{key, 0};
        return static_cast<const Item *>(b_cbtFind(t, &probe));
    }
    std::vector<uint64_t> walk(B_CBT t) {
        std::vector<uint64_t> keys;
        for (void *p = b_cbtFirst(t); p != nullptr; p = b_cbtNext(t)) {
            const auto *it = static_cast<const Item *>(p);
            EXPECT_EQ(payloadOf(it->key), it->payload) << "item " << it->key << " came back changed";
            keys.push_back(it->key);
        }
        return keys;
    }
    static std::vector<uint64_t> shuffled(uint64_t n, uint32_t seed) {
        std::vector<uint64_t> v(n);
        std::iota(v.begin(), v.end(), uint64_t{1});
        std::mt19937 rng(seed);
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    }

    paging::SpillDir spill_;
    Items items_;
    std::vector<B_CBT> trees_;
};

// Three slots and two cached nodes: nearly every step reads a node back.
TEST_F(CbtreeTest, AThousandItemsInTwoCachedNodesAreAllFound) {
    B_CBT t = make(2, 3);
    const std::vector<uint64_t> keys = shuffled(1000, 7);
    for (uint64_t k : keys) ASSERT_EQ(sOKAY, add(t, k)) << k;
    EXPECT_EQ(1000u, b_cbtCount(t));
    ASSERT_EQ(sOKAY, b_cbtCheck(t));
    for (uint64_t k : shuffled(1000, 8)) {
        const Item *it = find(t, k);
        ASSERT_NE(nullptr, it) << k;
        EXPECT_EQ(k, it->key);
        EXPECT_EQ(payloadOf(k), it->payload);
    }
    EXPECT_EQ(nullptr, find(t, 0));
    EXPECT_EQ(nullptr, find(t, 1001));
    // Only the cached nodes hold items in memory; the rest are on file.
    EXPECT_LE(items_.live.size(), 2u * 2u);
    EXPECT_LE(b_btCount(t->cached_nodes), 2u);
    EXPECT_EQ(1u, spill_.files("cbtree").size());
    EXPECT_GE(spill_.bytes("cbtree"), 300LL * t->nodesize) << "the nodes went to the file";
}

// first and next over trees of several shapes, also where the next item
// lies in a right subtree and where the cache holds every node.
TEST_F(CbtreeTest, FirstAndNextVisitItemsInAscendingOrder) {
    struct Shape {
        uint32_t n, slots, cached;
    };
    for (const Shape s : {Shape{0, 3, 2}, Shape{1, 3, 2}, Shape{2, 3, 1}, Shape{3, 3, 1}, Shape{10, 3, 2},
                          Shape{500, 3, 3}, Shape{500, 4, 0}, Shape{500, 7, 1000}, Shape{2000, 16, 4}}) {
        SCOPED_TRACE("n " + std::to_string(s.n) + ", slots " + std::to_string(s.slots) + ", cached " +
                     std::to_string(s.cached));
        B_CBT t = make(s.cached, s.slots);
        for (uint64_t k : shuffled(s.n, s.n + s.slots)) ASSERT_EQ(sOKAY, add(t, k * 10));
        ASSERT_EQ(sOKAY, b_cbtCheck(t));
        std::vector<uint64_t> want(s.n);
        for (uint32_t i = 0; i < s.n; ++i) want[i] = (i + 1) * 10ull;
        EXPECT_EQ(want, walk(t));
        EXPECT_EQ(nullptr, b_cbtNext(t)) << "past the end stays there";
        if (s.n >= 3) {
            // After a find the walk goes on from the item found.
            ASSERT_NE(nullptr, find(t, 20));
            const auto *next = static_cast<const Item *>(b_cbtNext(t));
            ASSERT_NE(nullptr, next);
            EXPECT_EQ(30u, next->key);
        }
        destroy(t);
        EXPECT_TRUE(items_.live.empty());
    }
}

// Items changed in place (a running total kept in the item) survive their
// node leaving memory only when the change is announced; found, walked and
// changed items alike.
TEST_F(CbtreeTest, AnItemChangedInPlaceIsWrittenWhenItsNodeLeaves) {
    B_CBT t = make(2, 3);
    for (uint64_t k : shuffled(300, 11)) ASSERT_EQ(sOKAY, add(t, k));
    for (int round = 1; round <= 3; ++round) {
        for (uint64_t k : shuffled(300, static_cast<uint32_t>(12 + round))) {
            Item probe{k, 0};
            auto *it = static_cast<Item *>(b_cbtFind(t, &probe));
            ASSERT_NE(nullptr, it) << k;
            it->payload += 1;
            b_cbtItemChanged(t);
        }
    }
    for (void *p = b_cbtFirst(t); p != nullptr; p = b_cbtNext(t)) {
        static_cast<Item *>(p)->payload += 1;
        b_cbtItemChanged(t);
    }
    uint64_t seen = 0;
    for (void *p = b_cbtFirst(t); p != nullptr; p = b_cbtNext(t), ++seen) {
        const auto *it = static_cast<const Item *>(p);
        EXPECT_EQ(payloadOf(it->key) + 4, it->payload) << "item " << it->key;
    }
    EXPECT_EQ(300u, seen);
    b_cbtItemChanged(t); // no current item: nothing happens
    ASSERT_EQ(sOKAY, b_cbtCheck(t));
}

TEST_F(CbtreeTest, AnEqualItemIsRefusedAndStaysTheCallers) {
    B_CBT t = make(2, 3);
    for (uint64_t k = 1; k <= 50; ++k) ASSERT_EQ(sOKAY, add(t, k));
    Item *dup = items_.make(17);
    EXPECT_EQ(eDUPLICATE, b_cbtAdd(t, dup));
    EXPECT_EQ(50u, b_cbtCount(t));
    EXPECT_EQ(1u, items_.live.count(dup)) << "the tree released an item it refused";
    EXPECT_NE(dup, find(t, 17));
    items_.drop(dup);
    EXPECT_EQ(eINVNULLARG, b_cbtAdd(t, nullptr));
    EXPECT_EQ(eINVNULLARG, b_cbtAdd(nullptr, dup));
    ASSERT_EQ(sOKAY, b_cbtCheck(t));
}

TEST_F(CbtreeTest, ClearDiscardsEveryItemAndTheTreeIsUsableAgain) {
    B_CBT t = make(2, 3);
    for (uint64_t k : shuffled(300, 3)) ASSERT_EQ(sOKAY, add(t, k));
    b_cbtClear(t);
    EXPECT_EQ(0u, b_cbtCount(t));
    EXPECT_TRUE(items_.live.empty()) << "cleared items still in memory";
    EXPECT_EQ(nullptr, b_cbtFirst(t));
    for (uint64_t k = 1; k <= 300; ++k) ASSERT_EQ(nullptr, find(t, k)) << k;
    EXPECT_EQ(0, spill_.bytes("cbtree")) << "the file is emptied";
    ASSERT_EQ(sOKAY, b_cbtCheck(t));
    // Refilled, it spills again and finds everything.
    for (uint64_t k : shuffled(300, 4)) ASSERT_EQ(sOKAY, add(t, k + 1000));
    EXPECT_EQ(300u, b_cbtCount(t));
    ASSERT_EQ(sOKAY, b_cbtCheck(t));
    for (uint64_t k = 1; k <= 300; ++k) {
        ASSERT_EQ(nullptr, find(t, k));
        ASSERT_NE(nullptr, find(t, k + 1000));
    }
}

TEST_F(CbtreeTest, DestroyRemovesTheFileWrittenOrNot) {
    B_CBT unwritten = make(100, 8);
    for (uint64_t k = 1; k <= 20; ++k) ASSERT_EQ(sOKAY, add(unwritten, k));
    EXPECT_TRUE(spill_.files("cbtree").empty()) << "nothing needed writing yet";
    destroy(unwritten);
    EXPECT_TRUE(items_.live.empty());

    B_CBT written = make(1, 3);
    for (uint64_t k = 1; k <= 200; ++k) ASSERT_EQ(sOKAY, add(written, k));
    EXPECT_EQ(1u, spill_.files("cbtree").size());
    destroy(written);
    EXPECT_TRUE(spill_.files().empty()) << "the temporary file outlived its tree";
    EXPECT_TRUE(items_.live.empty());
}

TEST_F(CbtreeTest, CreateRefusesWhatCannotWork) {
    const uint32_t size = sizeof(Item);
    EXPECT_EQ(nullptr, B_CBT_CREATE("t", &items_, Items::compare, Items::load, Items::zap, 2, 2, size));
    EXPECT_EQ(nullptr, B_CBT_CREATE("t", &items_, nullptr, Items::load, Items::zap, 2, 3, size));
    EXPECT_EQ(nullptr, B_CBT_CREATE("t", &items_, Items::compare, Items::load, Items::zap, 2, 3, 0));
    EXPECT_EQ(nullptr, B_CBT_CREATE("t", &items_, Items::compare, nullptr, Items::zap, 2, 3, size));
    EXPECT_EQ(nullptr, B_CBT_CREATE("t", &items_, Items::compare, Items::load, nullptr, 2, 3, size));
    // A node image beyond 32 bits.
    EXPECT_EQ(nullptr, B_CBT_CREATE("t", &items_, Items::compare, Items::load, Items::zap, 2, 1u << 20, 1u << 13));
    B_CBT t = B_CBT_CREATE(nullptr, &items_, Items::compare, Items::load, Items::zap, 2, 3, size);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(3u * (size + 4) + 8, t->nodesize);
    b_cbtDestroy(t);
    b_cbtDestroy(nullptr);
}

// Every file operation of a run of adds over a tree that lives mostly on
// file is failed in turn. A failed add returns a file code (a failed read is
// never taken for a duplicate), keeps the item the caller's and leaves the
// items as they were; a failed write is absorbed, the node staying in
// memory. Afterwards the tree holds exactly the items whose add succeeded.
TEST_F(CbtreeTest, FileFailuresComeBackAsCodesAndLeaveTheTreeUsable) {
    B_CBT t = make(2, 3);
    for (uint64_t k : shuffled(200, 11)) ASSERT_EQ(sOKAY, add(t, k * 2));
    std::vector<uint64_t> expect = walk(t);
    int failed = 0, absorbed = 0;
    // Odd keys are new. Each add is tried with its 1st, 2nd, ... file
    // operation failing until it gets through.
    for (uint64_t key = 1; key < 80; key += 2) {
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("key " + std::to_string(key) + ", file operation " + std::to_string(n));
            Item *it = items_.make(key);
            kiv::fault::failFileOpAt(n);
            const KIV_RETCODE rc = b_cbtAdd(t, it);
            const bool fired = kiv::fault::fileOpFailed();
            kiv::fault::reset();
            if (rc == sOKAY) {
                expect.insert(std::upper_bound(expect.begin(), expect.end(), key), key);
                if (fired) ++absorbed;
                break;
            }
            ASSERT_TRUE(fired) << "code " << rc << " without a failure";
            ASSERT_TRUE(rc == eFILEIO || rc == eFILEOPEN) << "code " << rc;
            ASSERT_EQ(1u, items_.live.count(it)) << "a failed add released the caller's item";
            items_.drop(it);
            ++failed;
            ASSERT_EQ(expect.size(), b_cbtCount(t));
            ASSERT_EQ(sOKAY, b_cbtCheck(t));
            ASSERT_EQ(expect, walk(t));
        }
    }
    EXPECT_GT(failed, 0);
    // The tree keeps working: every item is found, new ones go in.
    for (uint64_t k : expect) ASSERT_NE(nullptr, find(t, k)) << k;
    for (uint64_t k = 1001; k <= 1101; k += 2) ASSERT_EQ(sOKAY, add(t, k));
    ASSERT_EQ(sOKAY, b_cbtCheck(t));
    std::cout << "[  fault   ] spilling B-tree adds: " << failed << " failures, " << absorbed << " absorbed\n";
}

// A node whose write fails gets its items back through the loader; when
// that fails too the items are gone, and the tree says so on every call
// until it is cleared, instead of working on with missing items.
TEST_F(CbtreeTest, ANodeLostToAFailedWriteAndRebuildStopsTheTree) {
    B_CBT t = make(1, 3);
    for (uint64_t k = 1; k <= 20; ++k) ASSERT_EQ(sOKAY, add(t, k));
    // The add leaves the nodes on its way modified in memory; the leftmost
    // leaf is not among them, so reaching it must first write one out.
    ASSERT_EQ(sOKAY, add(t, 100));
    items_.failLoads = true;
    kiv::fault::failFileOpAt(1);
    EXPECT_EQ(nullptr, find(t, 1));
    kiv::fault::reset();
    ASSERT_NE(sOKAY, t->lost) << "the first file operation was not the write of a modified node";
    EXPECT_EQ(t->lost, add(t, 500));
    EXPECT_EQ(nullptr, find(t, 2));
    EXPECT_EQ(nullptr, b_cbtFirst(t));
    items_.failLoads = false;
    b_cbtClear(t);
    EXPECT_EQ(sOKAY, t->lost);
    for (uint64_t k = 1; k <= 50; ++k) ASSERT_EQ(sOKAY, add(t, k));
    ASSERT_EQ(sOKAY, b_cbtCheck(t));
    EXPECT_EQ(50u, walk(t).size());
}

} // namespace
