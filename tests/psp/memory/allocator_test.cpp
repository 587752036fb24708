// allocator_test.cpp - the four allocators behind memory tags, the
// large-block allocator and alignment.
//
// These check pooled behaviour (size classes, chunk refills, where blocks
// land), so their tags are made with memory-debug mode switched off.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "psp/memory/allocator.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

constexpr uint32_t kMiB = 1u << 20;

using kivtest::TagMallocMode;

uint64_t largeBlockUsage() {
    uint64_t cur = 0;
    psp_getMemUsage(&cur, nullptr);
    return cur;
}

// A pooled tag of one allocator type, freed at the end of the test.
class PooledTag {
  public:
    explicit PooledTag(PSP_ALLOCATOR_TYPE type) {
        TagMallocMode mode(false);
        tag_ = psp_createTagEx(nullptr, 0, type, nullptr, nullptr, __FILE__, __LINE__);
        EXPECT_NE(nullptr, tag_);
    }
    ~PooledTag() { psp_freeTagMem(tag_, KIV_TRUE, __FILE__, __LINE__); }
    PooledTag(const PooledTag &) = delete;
    PooledTag &operator=(const PooledTag &) = delete;

    PSP_MEMTAG tag() const { return tag_; }
    char *get(size_t size) {
        return static_cast<char *>(psp_getMem(size, tag_, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    }
    char *extend(void *p, size_t size) {
        return static_cast<char *>(psp_extendMem(p, size, tag_, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__));
    }
    void free(void *p) { psp_freeMem(p, tag_, __FILE__, __LINE__); }
    uint32_t sizeOf(void *p) const {
        uint32_t size = 0;
        tag_->t_fcns.get_size_fcn(&size, p);
        return size;
    }
    PSP_TAG_MEM_INFO info() const { return kivtest::tagInfo(tag_); }

  private:
    PSP_MEMTAG tag_ = nullptr;
};

// ---- block allocator -----------------------------------------------------------

TEST(BlockAllocator, SizeClasses) {
    PooledTag t(BLOCK_ALLOCATOR);
    struct Case {
        uint32_t request;
        uint32_t block;
    };
    const Case cases[] = {{1, 16},      {16, 16},     {17, 24},     {24, 24},         {25, 32},        {33, 48},
                          {49, 64},     {357, 384},   {385, 512},   {1000, 1024},     {4097, 6144},    {6145, 8192},
                          {8192, 8192}, {8193, 8224}, {8224, 8224}, {100000, 100000}, {100001, 100032}};
    for (const Case &c : cases) {
        char *p = t.get(c.request);
        ASSERT_NE(nullptr, p) << c.request;
        EXPECT_EQ(c.block, t.sizeOf(p)) << c.request;
        memset(p, 0x11, c.request);
    }
}

// An allocation that finds its class empty brings a chunk of twice the
// blocks of the one before, up to chunks of about a MiB: 128 blocks of the
// largest class, 32,768 of the smallest, 16,384 of the 48-byte one. The
// free bytes a refill leaves tell how many blocks the chunk held.
TEST(BlockAllocator, ChunkRefillsGrowGeometricallyUpToAMebibyte) {
    struct Case {
        uint32_t size;
        uint64_t cls;
        uint64_t cap;
    };
    for (const Case c : {Case{60, 64, 8192}, Case{40, 48, 16384}, Case{8000, 8192, 128}, Case{12, 16, 32768}}) {
        SCOPED_TRACE(c.size);
        PooledTag t(BLOCK_ALLOCATOR);
        std::vector<uint64_t> expected;
        for (uint64_t m = 2; m <= c.cap; m *= 2) expected.push_back(m);
        expected.push_back(c.cap);
        std::vector<uint64_t> refills;
        while (refills.size() < expected.size()) {
            const uint64_t freeBefore = t.info().free.current;
            ASSERT_NE(nullptr, t.get(c.size));
            if (freeBefore == 0) refills.push_back(t.info().free.current / c.cls + 1);
        }
        EXPECT_EQ(expected, refills);
    }
}

TEST(BlockAllocator, GrowWithinClassKeepsAddress) {
    PooledTag t(BLOCK_ALLOCATOR);
    char *p = t.get(20);
    ASSERT_NE(nullptr, p);
    memcpy(p, "twenty bytes of data", 20);
    EXPECT_EQ(p, t.extend(p, 24));
    EXPECT_EQ(24u, t.info().used.current);
    char *q = t.extend(p, 40);
    ASSERT_NE(nullptr, q);
    EXPECT_NE(p, q);
    EXPECT_EQ(48u, t.sizeOf(q));
    EXPECT_EQ(0, memcmp(q, "twenty bytes of data", 20));
    EXPECT_EQ(40u, t.info().used.current);
    // The old block went back to its class and is handed out next.
    EXPECT_EQ(p, t.get(24));
}

TEST(BlockAllocator, LargeBlocksResizeAndReturnAtOnce) {
    PooledTag t(BLOCK_ALLOCATOR);
    std::vector<char> pattern(300000);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 + 3);

    char *p = t.get(10000);
    ASSERT_NE(nullptr, p);
    memcpy(p, pattern.data(), 10000);
    p = t.extend(p, 300000); // large to large
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(300000u, t.sizeOf(p));
    EXPECT_EQ(0, memcmp(p, pattern.data(), 10000));
    memcpy(p, pattern.data(), 300000);
    p = t.extend(p, 9000); // shrinks, still large
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(9024u, t.sizeOf(p));
    EXPECT_EQ(0, memcmp(p, pattern.data(), 9000));
    p = t.extend(p, 100); // large to small
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(128u, t.sizeOf(p));
    EXPECT_EQ(0, memcmp(p, pattern.data(), 100));
    p = t.extend(p, 50000); // small to large
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, memcmp(p, pattern.data(), 100));

    const uint64_t with = largeBlockUsage();
    t.free(p);
    EXPECT_GE(with - largeBlockUsage(), 50000u);
}

TEST(BlockAllocator, Accounting) {
    PooledTag t(BLOCK_ALLOCATOR);
    const PSP_TAG_MEM_INFO empty = t.info();
    EXPECT_EQ(0u, empty.used.current);
    EXPECT_EQ(0u, empty.free.current);
    EXPECT_EQ(sizeof(BLOCK_ALLOCATOR_ENTRY), empty.overhead.current);

    char *a = t.get(1);
    char *b = t.get(17);
    char *c = t.get(8193);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(1u + 17 + 8193, t.info().used.current);
    t.free(b);
    const PSP_TAG_MEM_INFO mi = t.info();
    EXPECT_EQ(1u + 8193, mi.used.current);
    EXPECT_EQ(1u + 17 + 8193, mi.used.max);
    // Two chunks of two blocks, one block of each in use (1 byte in the
    // 16-byte class, 17 in the 24-byte one, the freed block back on its list).
    EXPECT_EQ(16u + 2 * 24, mi.free.current);

    psp_freeTagMem(t.tag(), KIV_FALSE, __FILE__, __LINE__);
    const PSP_TAG_MEM_INFO after = t.info();
    EXPECT_EQ(0u, after.used.current);
    EXPECT_EQ(0u, after.free.current);
    EXPECT_EQ(sizeof(BLOCK_ALLOCATOR_ENTRY), after.overhead.current);
    // Multipliers start again at 2.
    ASSERT_NE(nullptr, t.get(17));
    EXPECT_EQ(24u, t.info().free.current);
}

// A recycle frees every block but keeps each class's newest chunk when it
// is small: the same requests made again take no large block, and come from
// the kept chunks (blocks of 24 bytes: chunks of 2, then 4; of 384 bytes:
// 2). The large block goes back at once, and so does a class whose newest
// chunk is past the size kept (two blocks of 8,192 bytes).
TEST(BlockAllocator, RecycleKeepsSmallNewestChunksForTheSameRequestsAgain) {
    PooledTag t(BLOCK_ALLOCATOR);
    const uint64_t baseline = largeBlockUsage();
    const uint32_t sizes[] = {17, 17, 17, 20, 300, 9000, 8000};
    const auto round = [&] {
        std::vector<char *> got;
        for (const uint32_t size : sizes) {
            char *p = t.get(size);
            EXPECT_NE(nullptr, p) << size;
            if (p == nullptr) continue;
            memset(p, static_cast<int>(size), size);
            got.push_back(p);
        }
        // Every block is its own: none was overwritten by another.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(static_cast<char>(sizes[i]), got[i][sizes[i] - 1]) << sizes[i];
        return got;
    };
    (void)round();
    const uint64_t filled = largeBlockUsage();
    psp_recycleTagMem(t.tag());
    const PSP_TAG_MEM_INFO kept = t.info();
    EXPECT_EQ(0u, kept.used.current);
    EXPECT_EQ(4u * 24 + 2 * 384, kept.free.current);
    EXPECT_LT(largeBlockUsage(), filled - 9000 - 2 * 8192); // the large block and the 8,192-byte chunk went back
    EXPECT_GT(largeBlockUsage(), baseline);

    const uint64_t before = largeBlockUsage();
    const std::vector<char *> second = round();
    // Only the 9,000-byte block and the 8,192-byte class asked for memory.
    const uint64_t took = largeBlockUsage() - before;
    EXPECT_GE(took, 9000u + 2 * 8192);
    EXPECT_LT(took, 9000u + 2 * 8192 + 1024);
    // The small blocks came from the kept chunks, carved in address order.
    EXPECT_EQ(second[1], second[0] + 24 + 8);
    EXPECT_EQ(17u * 3 + 20 + 300 + 9000 + 8000, t.info().used.current);

    // Free-all after a recycle gives every chunk back, and so does freeing
    // the tag (checked by the pooled tag's end and the tests after it).
    psp_freeTagMem(t.tag(), KIV_FALSE, __FILE__, __LINE__);
    EXPECT_EQ(baseline, largeBlockUsage());
    EXPECT_EQ(0u, t.info().free.current);
}

// A recycle turns the blocks in use into free ones, so the free count can
// pass the highest it reached before (each class's first chunk of two
// blocks, carved whole, never left more than one chunk's blocks free at
// once): its high-water mark follows it.
TEST(BlockAllocator, RecycledFreeCountRaisesItsMark) {
    PooledTag t(BLOCK_ALLOCATOR);
    for (const uint32_t size : {16u, 24u, 32u, 48u})
        for (int i = 0; i < 2; ++i) ASSERT_NE(nullptr, t.get(size)) << size;
    EXPECT_LE(t.info().free.max, 2u * 48);
    psp_recycleTagMem(t.tag());
    const PSP_TAG_MEM_INFO mi = t.info();
    EXPECT_EQ(2u * (16 + 24 + 32 + 48), mi.free.current);
    EXPECT_EQ(mi.free.current, mi.free.max);
    ASSERT_NE(nullptr, t.get(16)); // takes a kept block: the counts stay consistent
    EXPECT_EQ(16u, t.info().used.current);
}

// The kept chunks stay within their budget however many classes a round
// used: forty blocks of each of sixteen classes leave newest chunks of 32
// blocks, far more than the budget together.
TEST(BlockAllocator, RecycleKeepsNoMoreThanItsBudget) {
    PooledTag t(BLOCK_ALLOCATOR);
    const uint64_t baseline = largeBlockUsage();
    for (uint32_t size = 16; size <= 8192; size += size / 2)
        for (int i = 0; i < 40; ++i) ASSERT_NE(nullptr, t.get(size)) << size;
    psp_recycleTagMem(t.tag());
    EXPECT_EQ(0u, t.info().used.current);
    EXPECT_GT(largeBlockUsage(), baseline);
    EXPECT_LE(largeBlockUsage() - baseline, kBlockRecycleBytes + kBlockClasses * 64u); // each chunk's rounding
    EXPECT_LE(t.info().free.current + t.info().overhead.current,
              uint64_t{kBlockRecycleBytes} + sizeof(BLOCK_ALLOCATOR_ENTRY));
}

// Allocators with nothing to keep free everything on a recycle.
TEST(Allocators, RecycleOfAnAllocatorWithoutOneFreesAll) {
    for (const PSP_ALLOCATOR_TYPE type : {LIST_ALLOCATOR}) {
        SCOPED_TRACE(type);
        PooledTag t(type);
        const uint64_t baseline = largeBlockUsage();
        ASSERT_NE(nullptr, t.get(100));
        ASSERT_NE(nullptr, t.get(20000));
        psp_recycleTagMem(t.tag());
        EXPECT_EQ(0u, t.info().used.current);
        EXPECT_EQ(baseline, largeBlockUsage());
    }
}

// A stack tag recycled keeps one emptied chunk of the standard size (4,096
// bytes) and gives back the others, the one made for a larger request too;
// the next small requests are carved from the kept chunk without asking the
// large-block allocator, and a free-all gives it back.
TEST(StackAllocator, RecycleKeepsOneStandardChunk) {
    PooledTag t(STACK_ALLOCATOR);
    const uint64_t baseline = largeBlockUsage();
    for (const uint32_t size : {3000u, 3000u, 20000u, 100u}) ASSERT_NE(nullptr, t.get(size)) << size;
    EXPECT_GT(largeBlockUsage(), baseline + 20000 + 2 * 4096);
    psp_recycleTagMem(t.tag());
    PSP_TAG_MEM_INFO mi = t.info();
    EXPECT_EQ(0u, mi.used.current);
    EXPECT_EQ(4096u, mi.free.current);
    EXPECT_GE(mi.free.max, mi.free.current);
    const uint64_t kept = largeBlockUsage() - baseline;
    EXPECT_GE(kept, 4096u + sizeof(STACK_CHUNK_HDR));
    EXPECT_LT(kept, 4096u + 1024);

    // Requests that fit are carved one after another from the kept chunk.
    char *a = t.get(100);
    char *b = t.get(3000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a + 104, b);
    memset(a, 1, 100);
    memset(b, 2, 3000);
    EXPECT_EQ(baseline + kept, largeBlockUsage());
    EXPECT_EQ(3100u, t.info().used.current);
    // Another recycle keeps the same chunk; an empty tag keeps nothing.
    psp_recycleTagMem(t.tag());
    EXPECT_EQ(a, t.get(8));
    psp_freeTagMem(t.tag(), KIV_FALSE, __FILE__, __LINE__);
    EXPECT_EQ(baseline, largeBlockUsage());
    psp_recycleTagMem(t.tag());
    EXPECT_EQ(baseline, largeBlockUsage());
    EXPECT_EQ(0u, t.info().free.current);
}

// ---- list allocator ------------------------------------------------------------

TEST(ListAllocator, BlocksAreCarvedFromTheEndOfAFreeBlock) {
    PooledTag t(LIST_ALLOCATOR);
    char *x = t.get(10);
    char *y = t.get(16);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x - 32, y);
    EXPECT_EQ(16u, t.sizeOf(x));
    EXPECT_EQ(48u, t.sizeOf(t.get(33)));
}

TEST(ListAllocator, ExactFitWinsOverLargerBlocks) {
    PooledTag t(LIST_ALLOCATOR);
    char *big = t.get(64);
    t.get(16);
    char *exact = t.get(32);
    t.get(16);
    ASSERT_TRUE(big && exact);
    t.free(big);
    t.free(exact);
    EXPECT_EQ(exact, t.get(32));
    // The 64-byte block is the best fit for 48; the 16 left over is too small
    // to split off, so the whole block is handed out.
    char *whole = t.get(48);
    EXPECT_EQ(big, whole);
    EXPECT_EQ(64u, t.sizeOf(whole));
}

TEST(ListAllocator, FreesCoalesceAndReturnTheChunk) {
    // Every order of freeing three neighbours ends with the chunk returned.
    const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto &order : orders) {
        PooledTag t(LIST_ALLOCATOR);
        const uint64_t baseline = largeBlockUsage();
        char *blocks[3] = {t.get(1000), t.get(1000), t.get(1000)};
        ASSERT_TRUE(blocks[0] && blocks[1] && blocks[2]);
        EXPECT_GT(largeBlockUsage(), baseline);
        for (int i : order) t.free(blocks[i]);
        EXPECT_EQ(baseline, largeBlockUsage()) << order[0] << order[1] << order[2];
        const PSP_TAG_MEM_INFO mi = t.info();
        EXPECT_EQ(0u, mi.used.current);
        EXPECT_EQ(0u, mi.free.current);
        EXPECT_EQ(sizeof(LIST_ALLOCATOR_ENTRY), mi.overhead.current);
    }
}

TEST(ListAllocator, ReallocAbsorbsTheFollowingFreeBlock) {
    PooledTag t(LIST_ALLOCATOR);
    char *upper = t.get(64);
    char *lower = t.get(64); // carved below `upper`
    ASSERT_EQ(upper - 80, lower);
    memset(lower, 'L', 64);
    t.free(upper);
    EXPECT_EQ(lower, t.extend(lower, 144));
    EXPECT_EQ(144u, t.sizeOf(lower));
    // Shrinking keeps the address and frees the tail for the next request.
    EXPECT_EQ(lower, t.extend(lower, 32));
    EXPECT_EQ(32u, t.sizeOf(lower));
    EXPECT_EQ(std::string(32, 'L'), std::string(lower, 32));
    EXPECT_EQ(lower + 48, t.get(96));
}

TEST(ListAllocator, ReallocThatMovesKeepsContents) {
    PooledTag t(LIST_ALLOCATOR);
    char *a = t.get(40); // at the end of its chunk: nothing to absorb
    ASSERT_NE(nullptr, a);
    memcpy(a, "list allocator keeps the bytes it moves", 40);
    char *moved = t.extend(a, 10000); // more than a chunk: a new chunk
    ASSERT_NE(nullptr, moved);
    EXPECT_NE(a, moved);
    EXPECT_EQ(0, memcmp(moved, "list allocator keeps the bytes it moves", 40));
}

// ---- stack allocator -----------------------------------------------------------

TEST(StackAllocator, BumpsNeverFreesSingleBlocks) {
    PooledTag t(STACK_ALLOCATOR);
    const uint64_t baseline = largeBlockUsage();
    char *a = t.get(3);
    char *b = t.get(5);
    char *c = t.get(8);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a + 8, b);
    EXPECT_EQ(b + 8, c);
    EXPECT_EQ(0u, t.sizeOf(a));
    EXPECT_EQ(nullptr, t.extend(a, 4));
    t.free(b);
    EXPECT_EQ(c + 8, t.get(1)); // b's bytes are not reused
    EXPECT_EQ(3u + 5 + 8 + 1, t.info().used.current);

    char *big = t.get(10000); // larger than a chunk: a chunk of its own
    ASSERT_NE(nullptr, big);
    memset(big, 0x22, 10000);
    EXPECT_EQ(c + 16, t.get(8)); // the first chunk still has room
    EXPECT_GT(largeBlockUsage(), baseline + 10000);

    psp_freeTagMem(t.tag(), KIV_FALSE, __FILE__, __LINE__);
    EXPECT_EQ(baseline, largeBlockUsage());
    EXPECT_EQ(0u, t.info().used.current);
}

// ---- malloc-backed allocator ---------------------------------------------------

TEST(LegacyAllocator, MallocPerBlockWithoutAccounting) {
    PooledTag t(LEGACY_ALLOCATOR);
    EXPECT_EQ(nullptr, t.tag()->t_fcns.get_size_fcn);
    std::vector<char *> blocks;
    for (size_t i = 0; i < 50; ++i) {
        char *p = t.get(10 + i);
        ASSERT_NE(nullptr, p);
        memset(p, static_cast<int>(i), 10 + i);
        blocks.push_back(p);
    }
    for (size_t i = 0; i < 50; i += 2) {
        blocks[i] = t.extend(blocks[i], 5000);
        ASSERT_NE(nullptr, blocks[i]);
        EXPECT_EQ(std::string(10 + i, static_cast<char>(i)), std::string(blocks[i], 10 + i));
    }
    for (size_t i = 1; i < 50; i += 4) t.free(blocks[i]);
    const PSP_TAG_MEM_INFO mi = t.info();
    EXPECT_EQ(0u, mi.used.current + mi.free.current + mi.overhead.current + mi.used.max);
    // Free-all releases the rest (the leak checker of sanitizer builds
    // notices if any is left).
    psp_freeTagMem(t.tag(), KIV_FALSE, __FILE__, __LINE__);
    EXPECT_NE(nullptr, t.get(10));
}

// ---- all pooled allocators: churn against a model ------------------------------

TEST(Allocators, RandomChurnKeepsEveryBlockIntact) {
    for (PSP_ALLOCATOR_TYPE type : {BLOCK_ALLOCATOR, LIST_ALLOCATOR}) {
        SCOPED_TRACE(type);
        PooledTag t(type);
        const uint64_t baseline = largeBlockUsage();
        struct Live {
            char *p;
            size_t size;
            unsigned char fill;
        };
        std::vector<Live> live;
        std::mt19937 rng(static_cast<std::mt19937::result_type>(1234 + type));
        auto check = [](const Live &b) {
            for (size_t i = 0; i < b.size; ++i)
                if (static_cast<unsigned char>(b.p[i]) != b.fill) return false;
            return true;
        };
        for (int step = 0; step < 20000; ++step) {
            const auto op = rng() % 10;
            if (live.empty() || op < 5) {
                const size_t size = rng() % 8 == 0 ? 8000 + rng() % 30000 : 1 + rng() % 600;
                char *p = t.get(size);
                ASSERT_NE(nullptr, p);
                const auto fill = static_cast<unsigned char>(rng());
                memset(p, fill, size);
                live.push_back({p, size, fill});
            } else {
                const size_t at = rng() % live.size();
                Live &b = live[at];
                ASSERT_TRUE(check(b)) << "step " << step;
                if (op < 8) {
                    t.free(b.p);
                    live[at] = live.back();
                    live.pop_back();
                } else {
                    const size_t size = 1 + rng() % 20000;
                    char *p = t.extend(b.p, size);
                    ASSERT_NE(nullptr, p);
                    if (size > b.size) memset(p + b.size, b.fill, size - b.size);
                    b.p = p;
                    b.size = size;
                }
            }
        }
        for (const Live &b : live) {
            ASSERT_TRUE(check(b));
            t.free(b.p);
        }
        EXPECT_EQ(0u, t.info().used.current);
        if (type == LIST_ALLOCATOR) {
            EXPECT_EQ(baseline, largeBlockUsage()); // every chunk went back
        }
    }
}

// ---- large blocks ----------------------------------------------------------------

TEST(LargeBlocks, ChargeTheCallerAndTheProcess) {
    PSP_MEM_INFO mi{};
    const uint64_t baseline = largeBlockUsage();
    uint32_t size = 100000;
    void *p = psp_allocLargeBlock(&size, &mi);
    ASSERT_NE(nullptr, p);
    EXPECT_GE(size, 100000u);
    memset(p, 0x33, 100000);
    EXPECT_EQ(100008u, mi.current);
    EXPECT_EQ(baseline + 100008, largeBlockUsage());
    uint32_t huge = UINT32_MAX - 4;
    EXPECT_EQ(nullptr, psp_allocLargeBlock(&huge, &mi));
    EXPECT_EQ(nullptr, psp_allocLargeBlock(nullptr, &mi));
    psp_freeLargeBlock(p, &mi);
    EXPECT_EQ(0u, mi.current);
    EXPECT_EQ(100008u, mi.max);
    EXPECT_EQ(baseline, largeBlockUsage());
    psp_freeLargeBlock(nullptr, &mi);

    PSP_MEM_INFO chunks{};
    uint32_t chunk = 5 * kMiB;
    void *m = psp_malloc(&chunk, &chunks);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(5u * kMiB, chunks.current);
    psp_free(m, &chunks);
    EXPECT_EQ(0u, chunks.current);
}

// Blocks freed as a batch (holes skipped) leave the caller's and the
// process's counts as freeing each would, free only the blocks named, and
// their space serves the next requests.
TEST(LargeBlocks, ABatchFreesAsEachFreeWould) {
    const uint64_t baseline = largeBlockUsage();
    PSP_MEM_INFO mi{};
    constexpr uint32_t kEach = 64 * 1024;
    void *blocks[5] = {};
    for (void *&b : blocks) {
        uint32_t size = kEach;
        b = psp_allocLargeBlock(&size, &mi);
        ASSERT_NE(nullptr, b);
        memset(b, 0x5A, kEach);
    }
    EXPECT_EQ(5u * (kEach + 8), mi.current);
    // Blocks 1..3 back in one batch, with holes; 0 and 4 stay in use.
    void *batch[] = {blocks[3], nullptr, blocks[1], blocks[2], nullptr};
    psp_freeLargeBlocks(batch, 5, &mi);
    EXPECT_EQ(2u * (kEach + 8), mi.current);
    EXPECT_EQ(baseline + 2u * (kEach + 8), largeBlockUsage());
    uint32_t three = 3 * kEach;
    void *again = psp_allocLargeBlock(&three, &mi);
    ASSERT_NE(nullptr, again);
    memset(again, 0xA5, 3 * kEach);
    for (void *b : {blocks[0], blocks[4]}) {
        const auto *bytes = static_cast<const unsigned char *>(b);
        EXPECT_TRUE(std::all_of(bytes, bytes + kEach, [](unsigned char c) { return c == 0x5A; }));
    }
    void *rest[] = {blocks[0], again, blocks[4]};
    psp_freeLargeBlocks(rest, 3, &mi);
    psp_freeLargeBlocks(nullptr, 0, &mi);
    EXPECT_EQ(0u, mi.current);
    EXPECT_EQ(baseline, largeBlockUsage());
}

// The largest block a chunk of the large-block allocator holds: it lands in
// an empty chunk, and freeing it empties that chunk.
constexpr uint32_t kWholeChunk = kLargeBlockChunk - 32;

// A chunk made for one block larger than the standard chunk is kept too
// when it empties, and serves the next request it holds (the smallest kept
// chunk that does). Past the byte cap the oldest kept chunks go back to the
// system; one larger than the whole cap is not kept at all.
TEST(LargeBlocks, LargeBlocksChunksAreKeptWithinTheByteCap) {
    const int status = kivtest::runInChild([] {
        psp_releaseKeptChunks(); // what the tests before left
        auto take = [](uint32_t bytes) {
            uint32_t size = bytes;
            void *p = psp_allocLargeBlock(&size, nullptr);
            EXPECT_NE(nullptr, p);
            return p;
        };
        void *big = take(3 * kLargeBlockChunk);
        void *bigger = take(5 * kLargeBlockChunk);
        psp_freeLargeBlock(big, nullptr);
        psp_freeLargeBlock(bigger, nullptr);
        ASSERT_EQ(2u, psp_keptChunkCount());

        // The smaller of the two kept chunks holds it; the larger one stays
        // kept and is what a request that only it holds then takes.
        void *again = take(2 * kLargeBlockChunk);
        EXPECT_EQ(1u, psp_keptChunkCount());
        void *more = take(4 * kLargeBlockChunk);
        EXPECT_EQ(0u, psp_keptChunkCount());
        psp_freeLargeBlock(again, nullptr);
        psp_freeLargeBlock(more, nullptr);
        EXPECT_EQ(2u, psp_keptChunkCount());
        // None holds this one: a fresh chunk, kept as well when it empties.
        void *huge = take(7 * kLargeBlockChunk);
        EXPECT_EQ(2u, psp_keptChunkCount());
        psp_freeLargeBlock(huge, nullptr);
        EXPECT_EQ(3u, psp_keptChunkCount());

        // Larger than the cap: not kept, the others stay.
        void *whole = take(static_cast<uint32_t>(kKeptBytesMax + kLargeBlockChunk));
        psp_freeLargeBlock(whole, nullptr);
        EXPECT_EQ(3u, psp_keptChunkCount());
        // Larger than any kept chunk, so made anew; kept, and the two oldest
        // (3 and 5 chunks, freed before the 7) go to make room.
        void *past = take(static_cast<uint32_t>(kKeptBytesMax - 8 * kLargeBlockChunk));
        psp_freeLargeBlock(past, nullptr);
        EXPECT_EQ(2u, psp_keptChunkCount());
        void *seven = take(6 * kLargeBlockChunk);
        EXPECT_EQ(1u, psp_keptChunkCount()) << "the chunk of 7 holds it, the larger one stays kept";
        psp_freeLargeBlock(seven, nullptr);
        psp_releaseKeptChunks();
        EXPECT_EQ(0u, psp_keptChunkCount());
    });
    EXPECT_EQ(0, status);
}

TEST(LargeBlocks, EmptyChunksAreKeptUpToTheCapAndReused) {
    const int status = kivtest::runInChild([] {
        std::vector<void *> blocks;
        for (uint32_t i = 0; i < kKeptChunksMax + 3; ++i) {
            uint32_t size = kWholeChunk;
            void *p = psp_allocLargeBlock(&size, nullptr);
            ASSERT_NE(nullptr, p);
            memset(p, 0x44, kWholeChunk);
            blocks.push_back(p);
        }
        ASSERT_EQ(0u, psp_keptChunkCount());
        const uint64_t baseline = largeBlockUsage();
        for (void *p : blocks) psp_freeLargeBlock(p, nullptr);
        // The usage counts blocks, not kept chunks; past the cap the chunks
        // went back to the system.
        EXPECT_EQ(baseline - blocks.size() * (kWholeChunk + sizeof(LARGE_BLOCK_HDR)), largeBlockUsage());
        EXPECT_EQ(kKeptChunksMax, psp_keptChunkCount());

        // A block that needs a chunk takes a kept one, and gives it back.
        uint32_t size = kWholeChunk;
        void *again = psp_allocLargeBlock(&size, nullptr);
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(kKeptChunksMax - 1, psp_keptChunkCount());
        psp_freeLargeBlock(again, nullptr);
        EXPECT_EQ(kKeptChunksMax, psp_keptChunkCount());

        // A kept chunk holds the bytes of its last use; a zeroed request
        // still reads zeros.
        {
            PooledTag t(BLOCK_ALLOCATOR);
            auto *z = reinterpret_cast<unsigned char *>(
                psp_getMem(kWholeChunk - 64, t.tag(), PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
            ASSERT_NE(nullptr, z);
            EXPECT_EQ(kKeptChunksMax - 1, psp_keptChunkCount());
            EXPECT_TRUE(std::all_of(z, z + kWholeChunk - 64, [](unsigned char c) { return c == 0; }));
        }

        // The last psp_term hands every kept chunk back.
        psp_term();
        EXPECT_EQ(0u, psp_keptChunkCount());
        ASSERT_EQ(sOKAY, psp_init());
    });
    EXPECT_EQ(0, status);
}

TEST(LargeBlocks, KeptChunkObeysTheMemoryLimit) {
    // A kept chunk is refused as a chunk from the system would be: when the
    // blocks in use plus the chunk pass the limit.
    const int status = kivtest::runInChild([] {
        psp_term();
        ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, 5 * kMiB));
        ASSERT_EQ(sOKAY, psp_init());
        ASSERT_LT(largeBlockUsage(), kMiB / 4);
        uint32_t size = kWholeChunk;
        void *whole = psp_allocLargeBlock(&size, nullptr);
        ASSERT_NE(nullptr, whole);
        psp_freeLargeBlock(whole, nullptr);
        ASSERT_EQ(1u, psp_keptChunkCount());
        // 1.5 MiB in a chunk already in use (the one start-up filled), not the
        // kept one.
        size = 3 * kMiB / 2;
        void *part = psp_allocLargeBlock(&size, nullptr);
        ASSERT_NE(nullptr, part);
        ASSERT_EQ(1u, psp_keptChunkCount());
        // 3 MiB more fits the limit but no chunk in use; a chunk for it does
        // not fit the limit.
        size = 3 * kMiB;
        EXPECT_EQ(nullptr, psp_allocLargeBlock(&size, nullptr));
        EXPECT_EQ(1u, psp_keptChunkCount());
        psp_freeLargeBlock(part, nullptr);
        size = 3 * kMiB;
        void *fits = psp_allocLargeBlock(&size, nullptr);
        EXPECT_NE(nullptr, fits);
        psp_freeLargeBlock(fits, nullptr);
    });
    EXPECT_EQ(0, status);
}

TEST(LargeBlocks, NewChunkComesFaultedIn) {
    // A chunk from the system arrives with its pages in memory, so filling it
    // takes no page fault per page.
    const int status = kivtest::runInChild([] {
        psp_releaseKeptChunks();
        uint32_t size = kWholeChunk;
        void *p = psp_allocLargeBlock(&size, nullptr);
        ASSERT_NE(nullptr, p);
        const long page = sysconf(_SC_PAGESIZE);
        const uintptr_t first =
            (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(page) - 1) & ~(static_cast<uintptr_t>(page) - 1);
        const size_t pages = (kWholeChunk - (first - reinterpret_cast<uintptr_t>(p))) / static_cast<size_t>(page);
        std::vector<unsigned char> resident(pages);
        ASSERT_EQ(0, mincore(reinterpret_cast<void *>(first), pages * static_cast<size_t>(page), resident.data()));
        EXPECT_EQ(pages, static_cast<size_t>(std::count_if(resident.begin(), resident.end(),
                                                           [](unsigned char r) { return (r & 1) != 0; })));
        psp_freeLargeBlock(p, nullptr);
    });
    EXPECT_EQ(0, status);
}

// ---- alignment -----------------------------------------------------------------

TEST(Alignment, RoundsUpToTheTypesAlignment) {
    struct Case {
        uint32_t offset;
        ALIGN_TYPE type;
        uint32_t expected;
    };
    const Case cases[] = {
        {13, ALN_INT64, 16}, {16, ALN_INT64, 16}, {13, ALN_DOUBLE, 16}, {13, ALN_CHAR, 13},
        {13, ALN_INT16, 14}, {14, ALN_INT16, 14}, {13, ALN_WCHAR, 16},  {13, ALN_INT32, 16},
        {13, ALN_FLOAT, 16}, {0, ALN_INT64, 0},   {1, ALN_INT32, 4},
    };
    for (const Case &c : cases) EXPECT_EQ(c.expected, psp_align(c.offset, c.type)) << c.offset << " " << c.type;
    EXPECT_EQ(24u, psp_alignBufferSize(17));
    EXPECT_EQ(24u, psp_alignBufferSize(24));
    EXPECT_EQ(0u, psp_alignBufferSize(0));
}

} // namespace
