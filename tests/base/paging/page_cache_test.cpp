// page_cache_test.cpp - BCACHE: eviction order, holds, the modified list,
// write-back, failing callbacks and the cache's mutex, over a block store of
// the test's own that logs every callback.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "psp/memory/allocator.h"
#include "kivtest.h"
#include "base/paging/page_cache.h"
#include "psp/psp.h"

namespace {

// A block: its id, a value, and whether it differs from the store.
struct Block {
    BCACHE_ID id;
    bool dirty;
    int value;
};

// The backing store: written values by id, and a log of the callbacks.
struct Store {
    std::map<BCACHE_ID, int> disk;
    std::vector<std::string> log;
    std::set<BCACHE_ID> failLoad;
    bool failZap = false;
    int live = 0; // blocks in memory

    static KIV_RETCODE load(BCACHE_ID id, void **data, void *ctx) {
        auto *s = static_cast<Store *>(ctx);
        s->log.push_back("load " + std::to_string(id));
        if (s->failLoad.count(id) != 0) return eFILEIO;
        auto it = s->disk.find(id);
        *data = new Block{id, false, it != s->disk.end() ? it->second : 0};
        ++s->live;
        return sOKAY;
    }
    static KIV_RETCODE zap(BCACHE_ID id, void *data, KIV_BOOL_T free, void *ctx) {
        auto *s = static_cast<Store *>(ctx);
        auto *b = static_cast<Block *>(data);
        EXPECT_EQ(id, b->id);
        if (s->failZap) return eFILEIO;
        if (b->dirty) {
            s->disk[id] = b->value;
            b->dirty = false;
            s->log.push_back("write " + std::to_string(id));
        }
        if (free) {
            s->log.push_back("free " + std::to_string(id));
            delete b;
            --s->live;
        }
        return sOKAY;
    }
    std::string take() {
        std::string out;
        for (const auto &l : log) out += (out.empty() ? "" : ", ") + l;
        log.clear();
        return out;
    }
};

std::string ids(const CACHE_ENTRY *from) {
    std::string out;
    for (const CACHE_ENTRY *e = from; e != nullptr; e = e->next_lru)
        out += (out.empty() ? "" : " ") + std::to_string(e->id);
    return out;
}

class PageCacheTest : public ::testing::Test {
  protected:
    void make(uint32_t max, PSP_MEMTAG tag = nullptr, KIV_BOOL_T sync = KIV_FALSE) {
        ASSERT_EQ(sOKAY, b_cacheCreate(max, Store::load, Store::zap, tag, sync, &store_, &cache_));
    }
    void TearDown() override {
        store_.failZap = false;
        b_cacheDestroy(KIV_TRUE, cache_);
        EXPECT_EQ(0, store_.live) << "blocks left after a flushing destroy";
    }
    // Gets and at once releases a block.
    KIV_RETCODE touch(BCACHE_ID id, KIV_BOOL_T modified = KIV_FALSE, int value = 0) {
        void *data = nullptr;
        BCACHE_HANDLE h = nullptr;
        const KIV_RETCODE rc = b_cacheGetEntry(id, &data, &h, cache_);
        if (rc != sOKAY) return rc;
        if (modified == KIV_TRUE) {
            static_cast<Block *>(data)->value = value;
            static_cast<Block *>(data)->dirty = true;
        }
        b_cacheReleaseEntry(h, modified, cache_);
        return sOKAY;
    }
    std::string clean() const { return ids(cache_->lru); }
    std::string modified() const { return ids(cache_->modified_lru); }

    Store store_;
    BCACHE cache_ = nullptr;
};

TEST_F(PageCacheTest, EvictsTheLeastRecentlyUsedCleanBlock) {
    make(2);
    ASSERT_EQ(sOKAY, touch(1));
    ASSERT_EQ(sOKAY, touch(2));
    store_.take();
    ASSERT_EQ(sOKAY, touch(3));
    EXPECT_EQ("free 1, load 3", store_.take());
    EXPECT_EQ("2 3", clean());
    // A hit moves the block to the most recently used end: 3 goes next.
    ASSERT_EQ(sOKAY, touch(2));
    ASSERT_EQ(sOKAY, touch(4));
    EXPECT_EQ("free 3, load 4", store_.take());
    EXPECT_EQ("2 4", clean());
    EXPECT_EQ(2u, cache_->numentries);
    b_cacheCheck(cache_);
}

TEST_F(PageCacheTest, HeldBlocksStayAndTheCacheGrowsPastItsSize) {
    make(2);
    void *d1 = nullptr, *d2 = nullptr, *d3 = nullptr;
    BCACHE_HANDLE h1 = nullptr, h2 = nullptr, h3 = nullptr;
    ASSERT_EQ(sOKAY, b_cacheGetEntry(1, &d1, &h1, cache_));
    ASSERT_EQ(sOKAY, b_cacheGetEntry(2, &d2, &h2, cache_));
    ASSERT_EQ(sOKAY, b_cacheGetEntry(3, &d3, &h3, cache_));
    EXPECT_EQ(3u, cache_->numentries);
    EXPECT_EQ("load 1, load 2, load 3", store_.take());
    // A second hold on a held block is the same block.
    void *again = nullptr;
    BCACHE_HANDLE h1b = nullptr;
    ASSERT_EQ(sOKAY, b_cacheGetEntry(1, &again, &h1b, cache_));
    EXPECT_EQ(d1, again);
    EXPECT_EQ(2, static_cast<CACHE_ENTRY *>(h1)->hold_count);
    b_cacheReleaseEntry(h1, KIV_FALSE, cache_);
    b_cacheReleaseEntry(h1b, KIV_FALSE, cache_);
    b_cacheReleaseEntry(h3, KIV_FALSE, cache_);
    // The hit moved 1 to the recent end, and 2 is still held: the first
    // free block from the old end is 3.
    EXPECT_EQ("2 3 1", clean());
    ASSERT_EQ(sOKAY, touch(4));
    EXPECT_EQ("free 3, load 4", store_.take());
    EXPECT_EQ(3u, cache_->numentries);
    b_cacheReleaseEntry(h2, KIV_FALSE, cache_);
    b_cacheReleaseEntry(nullptr, KIV_FALSE, cache_); // ignored
    b_cacheCheck(cache_);
}

TEST_F(PageCacheTest, ModifiedBlocksAreNeverEvictedAndFlushKeepsThem) {
    make(2);
    ASSERT_EQ(sOKAY, touch(1, KIV_TRUE, 11));
    for (BCACHE_ID id = 2; id <= 6; ++id) ASSERT_EQ(sOKAY, touch(id));
    EXPECT_EQ("1", modified());
    // The modified block counts against the size: one clean block is left.
    EXPECT_EQ("6", clean());
    EXPECT_TRUE(store_.disk.empty()) << "nothing is written before a flush";
    store_.take();
    ASSERT_EQ(sOKAY, b_cacheFlush(cache_));
    EXPECT_EQ("write 1", store_.take());
    EXPECT_EQ(11, store_.disk[1]);
    // Still cached and still modified: a hit loads nothing, a release as
    // clean does not move it back.
    ASSERT_EQ(sOKAY, touch(1));
    EXPECT_EQ("", store_.take());
    EXPECT_EQ("1", modified());
    b_cacheCheck(cache_);
}

TEST_F(PageCacheTest, FlushStopsAtTheFirstFailure) {
    make(4);
    ASSERT_EQ(sOKAY, touch(1, KIV_TRUE, 1));
    ASSERT_EQ(sOKAY, touch(2, KIV_TRUE, 2));
    store_.failZap = true;
    EXPECT_EQ(eFILEIO, b_cacheFlush(cache_));
    EXPECT_TRUE(store_.disk.empty());
    store_.failZap = false;
    ASSERT_EQ(sOKAY, b_cacheFlush(cache_));
    EXPECT_EQ(1, store_.disk[1]);
    EXPECT_EQ(2, store_.disk[2]);
}

TEST_F(PageCacheTest, AFailedEvictionIsReturnedAndTheVictimStays) {
    make(2);
    ASSERT_EQ(sOKAY, touch(1));
    ASSERT_EQ(sOKAY, touch(2));
    store_.take();
    store_.failZap = true;
    EXPECT_EQ(eFILEIO, touch(3));
    EXPECT_EQ("", store_.take()) << "nothing loaded after the failed eviction";
    EXPECT_EQ("1 2", clean());
    EXPECT_EQ(2u, cache_->numentries);
    store_.failZap = false;
    ASSERT_EQ(sOKAY, touch(3));
    EXPECT_EQ("free 1, load 3", store_.take());
    b_cacheCheck(cache_);
}

// The record taken for a block whose load fails is freed and uncounted, both
// when it was new and when it was an evicted block's.
TEST_F(PageCacheTest, AFailedLoadLeavesNoEntryBehind) {
    kivtest::Tag tag;
    make(2, tag);
    const uint64_t before = kivtest::tagInfo(tag).used.current;
    store_.failLoad.insert(7);
    EXPECT_EQ(eFILEIO, touch(7));
    EXPECT_EQ(0u, cache_->numentries);
    EXPECT_EQ(before, kivtest::tagInfo(tag).used.current);
    ASSERT_EQ(sOKAY, touch(1));
    ASSERT_EQ(sOKAY, touch(2));
    store_.take();
    // Full: block 1 is evicted first, then the load fails.
    EXPECT_EQ(eFILEIO, touch(7));
    EXPECT_EQ("free 1, load 7", store_.take());
    EXPECT_EQ(1u, cache_->numentries);
    EXPECT_EQ("2", clean());
    b_cacheCheck(cache_);
    // The id was not left in the tree: a later load of it is a real load.
    store_.failLoad.clear();
    ASSERT_EQ(sOKAY, touch(7));
    EXPECT_EQ("load 7", store_.take());
    EXPECT_EQ("2 7", clean());
    b_cacheCheck(cache_);
    b_cacheDestroy(KIV_TRUE, cache_); // before its tag goes
    cache_ = nullptr;
}

TEST_F(PageCacheTest, DestroyHandsBlocksToTheZapperOnlyWhenFlushing) {
    make(4);
    ASSERT_EQ(sOKAY, touch(1, KIV_TRUE, 5));
    ASSERT_EQ(sOKAY, touch(2));
    store_.take();
    b_cacheDestroy(KIV_TRUE, cache_);
    cache_ = nullptr;
    std::string log = store_.take();
    EXPECT_EQ("free 2, write 1, free 1", log) << "clean list first, then the modified one";
    EXPECT_EQ(5, store_.disk[1]);

    // Without flushing the blocks stay the caller's; the ones here are
    // recorded so that the test can free them.
    make(4);
    ASSERT_EQ(sOKAY, touch(3, KIV_TRUE, 7));
    std::vector<Block *> blocks;
    for (const CACHE_ENTRY *e = cache_->modified_lru; e != nullptr; e = e->next_lru)
        blocks.push_back(static_cast<Block *>(e->data));
    store_.take();
    b_cacheDestroy(KIV_FALSE, cache_);
    cache_ = nullptr;
    EXPECT_EQ("", store_.take());
    EXPECT_EQ(0u, store_.disk.count(3));
    for (Block *b : blocks) {
        delete b;
        --store_.live;
    }
}

TEST_F(PageCacheTest, CreateChecksItsArgumentsAndFreesACallersTagRecord) {
    BCACHE c = nullptr;
    EXPECT_EQ(eINVNULLARG, b_cacheCreate(2, nullptr, Store::zap, nullptr, KIV_FALSE, &store_, &c));
    EXPECT_EQ(eINVNULLARG, b_cacheCreate(2, Store::load, nullptr, nullptr, KIV_FALSE, &store_, &c));
    EXPECT_EQ(nullptr, c);
    EXPECT_EQ(eINVNULLARG, b_cacheCreate(2, Store::load, Store::zap, nullptr, KIV_FALSE, &store_, nullptr));
    void *d = nullptr;
    BCACHE_HANDLE h = nullptr;
    EXPECT_EQ(eINVNULLARG, b_cacheGetEntry(1, &d, &h, nullptr));
    EXPECT_EQ(eINVNULLARG, b_cacheFlush(nullptr));
    b_cacheDestroy(KIV_TRUE, nullptr);

    kivtest::Tag tag;
    const uint64_t before = kivtest::tagInfo(tag).used.current;
    const uint32_t tags = psp_liveTagCount();
    ASSERT_EQ(sOKAY, b_cacheCreate(2, Store::load, Store::zap, tag, KIV_FALSE, &store_, &c));
    EXPECT_EQ(KIV_FALSE, c->private_tag);
    for (BCACHE_ID id = 1; id <= 5; ++id) {
        void *data = nullptr;
        BCACHE_HANDLE hh = nullptr;
        ASSERT_EQ(sOKAY, b_cacheGetEntry(id, &data, &hh, c));
        b_cacheReleaseEntry(hh, KIV_FALSE, c);
    }
    b_cacheDestroy(KIV_TRUE, c);
    EXPECT_EQ(before, kivtest::tagInfo(tag).used.current);
    EXPECT_EQ(tags, psp_liveTagCount());
}

// Threads share one synchronised cache; each block counts the holds on it,
// which only a cache that serialises its calls keeps right.
TEST_F(PageCacheTest, ASynchronisedCacheServesThreads) {
    make(8, nullptr, KIV_TRUE);
    ASSERT_NE(PSP_SEM_INVALID, cache_->sem);
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::vector<std::thread> threads;
    std::vector<int> errors(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &errors] {
            uint32_t x = 12345u + static_cast<uint32_t>(t);
            for (int r = 0; r < kRounds; ++r) {
                x = x * 1103515245u + 12345u;
                const BCACHE_ID id = (x >> 16) % 20;
                void *data = nullptr;
                BCACHE_HANDLE h = nullptr;
                if (b_cacheGetEntry(id, &data, &h, cache_) != sOKAY || static_cast<Block *>(data)->id != id) {
                    ++errors[static_cast<size_t>(t)];
                    continue;
                }
                b_cacheReleaseEntry(h, KIV_FALSE, cache_);
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int e : errors) EXPECT_EQ(0, e);
    b_cacheCheck(cache_);
    EXPECT_LE(cache_->numentries, 8u + kThreads);
    for (const CACHE_ENTRY *e = cache_->lru; e != nullptr; e = e->next_lru) EXPECT_EQ(0, e->hold_count);
}

} // namespace
