// pool_test.cpp - object pools: the limit on pooled objects, reuse by
// recorded size, fill modes, the two ways a pool ends, and a shared pool
// used from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <vector>

#include "psp/memory/allocator.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

// Counts constructor and destructor calls through the pool's user data.
struct Counts {
    // Atomic because SharedPoolAcrossThreads lets four threads construct and destroy objects
    // through the same counters.
    std::atomic<int> constructed{0};
    std::atomic<int> destroyed{0};
};

void countConstruct(void *userdata, void *) { ++static_cast<Counts *>(userdata)->constructed; }
void countDestroy(void *userdata, void *) { ++static_cast<Counts *>(userdata)->destroyed; }

class PoolTest : public kivtest::TagTest {
  protected:
    // Passes counts_ as the callbacks' user data, so a pool must not call back after the fixture
    // is gone. A failed creation is recorded as a test failure, and the caller still gets whatever
    // is in pool, which starts as null.
    PSP_POOL make(PSP_MEMTAG tag, const char *semName = nullptr) {
        PSP_POOL pool = nullptr;
        EXPECT_EQ(sOKAY,
                  psp_poolCreateEx(tag, PSP_POOL_VAR_SIZE, semName, countConstruct, countDestroy, &counts_, &pool));
        return pool;
    }
    void *get(PSP_POOL pool, size_t sz, int32_t mode = PSP_MEM_PLAIN, const void *data = nullptr) {
        return psp_poolGetMem(pool, sz, mode, data, __FILE__, __LINE__);
    }

    Counts counts_;
};

TEST_F(PoolTest, KeepsAtMostTheLimit) {
    PSP_POOL pool = make(tag_);
    std::vector<void *> objects;
    // One object more than the 1000 that the pool will keep, so the puts below must overflow it by
    // exactly one.
    for (int i = 0; i < 1001; ++i) objects.push_back(get(pool, 24));
    EXPECT_EQ(1001, counts_.constructed);
    for (void *o : objects) psp_poolPut(pool, o);
    EXPECT_EQ(1000u, pool->count);
    EXPECT_EQ(1, counts_.destroyed);

    // All pooled objects are reused without new construction.
    for (int i = 0; i < 1000; ++i) ASSERT_NE(nullptr, get(pool, 24));
    EXPECT_EQ(1001, counts_.constructed);
    EXPECT_EQ(0u, pool->count);

    // A lower limit applies to later puts.
    psp_poolSetMaxPooled(pool, 0);
    // The pool is empty here, so the get constructs object 1002. With a limit of 0 the put
    // destroys it at once, which takes destroyed from 1 to 2.
    psp_poolPut(pool, get(pool, 24));
    EXPECT_EQ(0u, pool->count);
    EXPECT_EQ(2, counts_.destroyed);
    psp_poolDestroy(pool);
}

TEST_F(PoolTest, ReuseByRecordedSize) {
    PSP_POOL pool = make(tag_);
    char *big = static_cast<char *>(get(pool, 100));
    ASSERT_NE(nullptr, big);
    psp_poolPut(pool, big);

    // Reused for a smaller request; keeps its larger size for later.
    char *again = static_cast<char *>(get(pool, 50));
    EXPECT_EQ(big, again);
    // The header lies directly in front of the object, so index -1 from the object's address
    // reaches it. It must still say 100 although only 50 bytes were asked for.
    EXPECT_EQ(100u, reinterpret_cast<PSP_POOL_HDR *>(again)[-1].size);
    memset(again, 0x7E, 100);
    psp_poolPut(pool, again);
    EXPECT_EQ(big, get(pool, 100));
    EXPECT_EQ(1, counts_.constructed);
    psp_poolPut(pool, big);

    // Too small for the request: destroyed and replaced by a new object.
    char *bigger = static_cast<char *>(get(pool, 150));
    ASSERT_NE(nullptr, bigger);
    // The only pooled object records 100 bytes, less than the 150 requested, so it is destroyed
    // (destroyed 1) and a second one is constructed.
    EXPECT_EQ(2, counts_.constructed);
    EXPECT_EQ(1, counts_.destroyed);
    EXPECT_EQ(150u, reinterpret_cast<PSP_POOL_HDR *>(bigger)[-1].size);
    memset(bigger, 0, 150);
    psp_poolDestroy(pool);
}

TEST_F(PoolTest, FillModes) {
    PSP_POOL pool = make(tag_);
    char *dirty = static_cast<char *>(get(pool, 64));
    memset(dirty, 0x5C, 64);
    psp_poolPut(pool, dirty);
    auto *zeroed = static_cast<unsigned char *>(get(pool, 64, 3));
    // The same address proves that the object was reused. Without this check the zeros could come
    // from a new block instead of overwriting the 0x5C bytes.
    ASSERT_EQ(static_cast<void *>(dirty), zeroed);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(0, zeroed[i]) << i;
    psp_poolPut(pool, zeroed);

    const char text[] = "copied into a pooled object";
    // sizeof(text) is 28, the 27 characters and the terminating NUL, so the copy is a complete
    // string. It fits the pooled object of 64 bytes.
    char *copy = static_cast<char *>(get(pool, sizeof(text), 5, text));
    EXPECT_STREQ(text, copy);
    psp_poolPut(pool, copy);
    EXPECT_EQ(nullptr, get(pool, 8, 5, nullptr));
    psp_poolDestroy(pool);
}

TEST_F(PoolTest, DestroyOnSharedTagRunsDestructors) {
    PSP_TAG_MEM_INFO before{};
    // Taken before the pool exists, so that the pool's own record counts as part of what must be
    // given back.
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag_, &before));
    PSP_POOL pool = make(tag_);
    void *a = get(pool, 40);
    void *b = get(pool, 40);
    void *kept = get(pool, 40);
    psp_poolPut(pool, a);
    psp_poolPut(pool, b);
    psp_poolDestroy(pool);
    EXPECT_EQ(2, counts_.destroyed);
    // Pooled objects and the record are back in the tag; the object still out
    // belongs to the caller.
    PSP_TAG_MEM_INFO after{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag_, &after));
    // Only the object still out may remain: its 40 bytes and the header in front of them.
    EXPECT_EQ(before.used.current + 40 + sizeof(PSP_POOL_HDR), after.used.current);
    // The allocation begins at the header, so the address to free is one header before the object.
    psp_freeMem(static_cast<PSP_POOL_HDR *>(kept) - 1, tag_, __FILE__, __LINE__);
    psp_poolDestroy(nullptr);
}

TEST_F(PoolTest, DestroyOfOwnTagFreesWithoutDestructors) {
    const uint64_t tagsBefore = [] {
        uint64_t cur = 0;
        psp_getMemUsage(&cur, nullptr);
        return cur;
    }();
    // Without a tag the pool makes one of its own, and the name given here makes it create a
    // mutex.
    PSP_POOL pool = make(nullptr, "pool mutex");
    ASSERT_NE(nullptr, pool);
    EXPECT_TRUE(pool->local_tag);
    EXPECT_NE(PSP_SEM_INVALID, pool->sem);
    // Each round puts the object back before the next get, so a single object serves all ten
    // rounds and the count ends at 1.
    for (int i = 0; i < 10; ++i) psp_poolPut(pool, get(pool, 20000));
    EXPECT_EQ(1u, pool->count);
    psp_poolDestroy(pool);
    // One object was still pooled, yet its destructor is not called: the memory goes away together
    // with the pool's own tag.
    EXPECT_EQ(0, counts_.destroyed);
    uint64_t now = 0;
    psp_getMemUsage(&now, nullptr);
    EXPECT_EQ(tagsBefore, now);
}

TEST_F(PoolTest, SharedPoolAcrossThreads) {
    PSP_MEMTAG shared = psp_createTagEx(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    ASSERT_NE(nullptr, shared);
    PSP_POOL pool = make(shared, "shared");
    auto worker = [pool](int id) {
        std::vector<unsigned char *> held;
        for (int i = 0; i < 3000; ++i) {
            // Sizes run from 32 to 95, so a pooled object is sometimes too small and must be
            // replaced. The minimum of 32 also covers the memset below.
            const auto size = static_cast<size_t>(32 + i % 64);
            auto *p = static_cast<unsigned char *>(psp_poolGetMem(pool, size, 3, nullptr, __FILE__, __LINE__));
            // The thread ids are 1 to 4, never 0, so a byte left by an earlier holder would show
            // up here.
            if (p == nullptr || p[0] != 0) return false;
            memset(p, id, 32);
            held.push_back(p);
            if (held.size() > 8) {
                for (unsigned char *h : held) {
                    // Byte 31 is the last one stamped. Another id here means that a second thread
                    // was given the same object while this one held it.
                    if (h[31] != id) return false;
                    psp_poolPut(pool, h);
                }
                held.clear();
            }
        }
        // Batches of nine leave 3 of the 3000 objects over. They must go back too, or the final
        // count would not add up.
        for (unsigned char *h : held) psp_poolPut(pool, h);
        return true;
    };
    std::vector<std::future<bool>> runs;
    for (int t = 1; t <= 4; ++t) runs.push_back(std::async(std::launch::async, worker, t));
    for (auto &r : runs) EXPECT_TRUE(r.get());
    EXPECT_LE(pool->count, 1000u);
    // All workers have finished and returned their objects, so those constructed and not yet
    // destroyed must be exactly the pooled ones.
    EXPECT_EQ(counts_.constructed - counts_.destroyed, static_cast<int>(pool->count));
    psp_poolDestroy(pool);
    // Comes after the pool's destruction, because the pool gives its objects and record back to
    // this tag.
    psp_freeTagMem(shared, KIV_TRUE, __FILE__, __LINE__);
}

} // namespace
