// memtag_test.cpp - memory tags: request modes and validation, growing and
// moving blocks, freeing whole tags, unwinding on allocation failure, the
// per-thread pseudo-tag, standard containers on a tag of their own,
// spare tags kept for reuse, termination and the memory limit.
//
// Most tests run twice: on pooled tags and on tags in memory-debug mode (one
// malloc per request), whatever the build's default is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "psp/memory/allocator.h"
#include "psp/memory/tag_allocator.h"
#include "psp/system/fault_inject.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "psp/psp_internal.h"
#include "psp/tag_spare.h"

namespace {
namespace memtag_test {

// In size_t the sums on it stay exact: 4 * kGiB is 4294967296, one more than 32 bits can hold. As
// a plain int that product would overflow.
constexpr size_t kGiB = size_t{1} << 30;
constexpr size_t kMiB = size_t{1} << 20;

using kivtest::TagMallocMode;

// Compared below with the exact sizes requested (10, 12, 50, 100), so this figure must hold
// neither rounding nor bookkeeping.
uint64_t usedBytes(PSP_MEMTAG tag) { return kivtest::tagInfo(tag).used.current; }

// Usage of the whole process, not of one tag. Tests that stay in this process therefore compare it
// with a reading taken beforehand, and those that expect 0 run in a child.
uint64_t largeBlockUsage() {
    uint64_t cur = 0;
    psp_getMemUsage(&cur, nullptr);
    return cur;
}

// Counts destructor calls of the locals of an unwound body.
struct Sentinel {
    // The counter lives outside the body being unwound, so it can still be read once the Sentinel
    // is gone.
    int *count;
    ~Sentinel() { ++*count; }
};

// A tag of the given allocator type, created in the fixture's mode.
class TagTest : public ::testing::TestWithParam<bool> {
  protected:
    // The mode guard is a local of this function and is gone before the test allocates, so the tag
    // has to take its mode at creation. The tag is owned by tags_; a test must not free the tag
    // itself with KIV_TRUE, or TearDown would free it a second time.
    PSP_MEMTAG makeTag(PSP_ALLOCATOR_TYPE type = BLOCK_ALLOCATOR, PSP_UNWIND_TARGET *jb = nullptr, int32_t flags = 0) {
        TagMallocMode mode(GetParam());
        PSP_MEMTAG tag = nullptr;
        EXPECT_EQ(sOKAY, psp_createTagEx_rc(jb, flags, type, nullptr, nullptr, &tag, __FILE__, __LINE__));
        tags_.push_back(tag);
        return tag;
    }
    // Runs after the test body, when an UnwindFrame declared there no longer exists. Tags made
    // with such a target may therefore be freed here but not allocated from.
    void TearDown() override {
        for (PSP_MEMTAG t : tags_) psp_freeTagMem(t, KIV_TRUE, __FILE__, __LINE__);
    }
    // Holds nullptr where a creation failed; freeing that is harmless, as
    // PseudoTagsAreNotFreedByFreeTagMem checks.
    std::vector<PSP_MEMTAG> tags_;
};

// The bool becomes GetParam(), and the lambda turns it into the last part of the test name, as in
// Modes/TagTest.MoveMem/Pooled. The names must differ and use plain letters and digits, or gtest
// rejects them.
INSTANTIATE_TEST_SUITE_P(Modes, TagTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &mode) {
                             return std::string(mode.param ? "MallocPerRequest" : "Pooled");
                         });

TEST_P(TagTest, RefusedRequestsReturnNull) {
    PSP_MEMTAG tag = makeTag();
    struct Case {
        const char *what;
        size_t size;
        int32_t mode;
        const void *data;
    };
    // The two largest sizes catch a size check done after adding a header or rounding up: SIZE_MAX
    // + 16 wraps round to 15, which would look like a small request that fits.
    const Case cases[] = {
        {"size 0 without a zero-size bit", 0, PSP_MEM_PLAIN, nullptr},
        {"copy from NULL", 8, PSP_MEM_PLAIN | PSP_MEM_COPY, nullptr},
        {"largest size", SIZE_MAX, PSP_MEM_PLAIN, nullptr},
        {"largest size minus one", SIZE_MAX - 1, PSP_MEM_PLAIN, nullptr},
        {"4 GiB", 4 * kGiB, PSP_MEM_PLAIN, nullptr},
        {"4 GiB + 16 (would be 16 if truncated)", 4 * kGiB + 16, PSP_MEM_PLAIN, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(nullptr, psp_getMem(c.size, tag, c.mode, c.data, __FILE__, __LINE__)) << c.what;
        // Starts as a non-null dummy, so the null checked below must have been written by the
        // failing call.
        void *res = reinterpret_cast<void *>(1);
        EXPECT_EQ(eNOMEMORY, psp_getMem_rc(c.size, tag, c.mode, c.data, &res, __FILE__, __LINE__)) << c.what;
        EXPECT_EQ(nullptr, res) << c.what;
    }
    // Twelve refused calls, two for each case, must leave nothing charged to the tag.
    EXPECT_EQ(0u, usedBytes(tag));
}

TEST_P(TagTest, ZeroSizeAndStringModes) {
    PSP_MEMTAG tag = makeTag();
    // Either zero-size bit is enough to turn the refusal of size 0 into a real, non-null block.
    EXPECT_NE(nullptr, psp_getMem(0, tag, PSP_MEM_PLAIN | PSP_MEM_ZEROOK, nullptr, __FILE__, __LINE__));
    EXPECT_NE(nullptr, psp_getMem(0, tag, PSP_MEM_PLAIN | PSP_MEM_ZEROOK2, nullptr, __FILE__, __LINE__));

    // In string mode the length comes from the string, not from the size argument. An empty string
    // still needs one byte for its terminator, so size 0 is no refusal here.
    auto *empty = static_cast<char *>(psp_getMem(0, tag, PSP_MEM_STRDUP, "", __FILE__, __LINE__));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ('\0', empty[0]);

    const char *text = "memory tags free all at once";
    // The size of 3 is ignored: the whole text of 28 characters and its terminator must come back,
    // not "mem".
    auto *dup = static_cast<char *>(psp_getMem(3, tag, PSP_MEM_STRDUP, text, __FILE__, __LINE__));
    ASSERT_NE(nullptr, dup);
    EXPECT_STREQ(text, dup);
    // Compares addresses, not text: the result must be a copy of its own.
    EXPECT_NE(text, dup);
}

TEST_P(TagTest, ZeroFillAndCopyModes) {
    PSP_MEMTAG tag = makeTag();
    // A dirty block freed first is what a pooled tag hands out next.
    void *dirty = psp_getMem(100, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
    ASSERT_NE(nullptr, dirty);
    // Without the pattern, a block that merely happened to hold zeros would pass the check below.
    memset(dirty, 0xAB, 100);
    psp_freeMem(dirty, tag, __FILE__, __LINE__);

    // The same size as the block just freed, so that a pooled tag reuses the dirty bytes and the
    // zero bit has real work to do.
    auto *zeroed =
        static_cast<unsigned char *>(psp_getMem(100, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    ASSERT_NE(nullptr, zeroed);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(0, zeroed[i]) << i;

    const char src[] = "0123456789";
    // Copies 10 of the 11 bytes in src, leaving out the terminator. The result is no C string,
    // hence memcmp below.
    auto *copy = static_cast<char *>(psp_getMem(10, tag, PSP_MEM_PLAIN | PSP_MEM_COPY, src, __FILE__, __LINE__));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0, memcmp(copy, src, 10));
}

// One block is passed along as p, q, r and s. A successful extend may move it, so after each step
// only the newest pointer may be used.
TEST_P(TagTest, ExtendMem) {
    PSP_MEMTAG tag = makeTag();
    // NULL block: a plain allocation.
    auto *p = static_cast<char *>(psp_extendMem(nullptr, 10, tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__));
    ASSERT_NE(nullptr, p);
    memcpy(p, "ABCDEFGHIJ", 10);

    // Leave a dirty 20-byte block where the grown block will land.
    void *dirty = psp_getMem(20, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
    memset(dirty, 0xCD, 20);
    psp_freeMem(dirty, tag, __FILE__, __LINE__);

    // The incsize of 10 is the length of the new tail, which starts at newsize - incsize = 20 - 10
    // = 10. Bytes 0 to 9 must keep their contents and bytes 10 to 19 must read as zero.
    auto *q = static_cast<char *>(psp_extendMem(p, 20, tag, PSP_MEM_ZERO, 10, nullptr, __FILE__, __LINE__));
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(0, memcmp(q, "ABCDEFGHIJ", 10));
    for (int i = 10; i < 20; ++i) EXPECT_EQ(0, q[i]) << i;

    // Appending data keeps the old contents, also when the block moves.
    auto *r =
        static_cast<char *>(psp_extendMem(q, 64, tag, PSP_MEM_PLAIN | PSP_MEM_COPY, 4, "wxyz", __FILE__, __LINE__));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, memcmp(r, "ABCDEFGHIJ", 10));
    // The tail of 4 bytes starts at 64 - 4 = 60. Bytes 20 to 59 are new but neither zeroed nor
    // copied, so their contents are unspecified and are not checked.
    EXPECT_EQ(0, memcmp(r + 60, "wxyz", 4));

    // Without an incsize the data replaces the block from its start.
    const std::string whole(200, 'k');
    auto *s = static_cast<char *>(
        psp_extendMem(r, 200, tag, PSP_MEM_PLAIN | PSP_MEM_COPY, 0, whole.data(), __FILE__, __LINE__));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, memcmp(s, whole.data(), 200));
}

TEST_P(TagTest, FailedExtendLeavesBlockIntact) {
    PSP_MEMTAG tag = makeTag();
    // The text has 15 characters, so with its terminator it fills the 16 bytes exactly and can be
    // checked as a string later.
    auto *p =
        static_cast<char *>(psp_getMem(16, tag, PSP_MEM_PLAIN | PSP_MEM_COPY, "fifteen chars..", __FILE__, __LINE__));
    ASSERT_NE(nullptr, p);
    struct Case {
        const char *what;
        size_t newsize;
        int32_t mode;
        size_t incsize;
    };
    // In the last two cases the tail would start at newsize - incsize = 8 - 9, which wraps round
    // to a huge offset in size_t. The call must refuse before it works out such an address.
    const Case cases[] = {
        {"4 GiB", 4 * kGiB, PSP_MEM_PLAIN, 0},
        {"largest size", SIZE_MAX, PSP_MEM_PLAIN, 0},
        {"size 0", 0, PSP_MEM_PLAIN, 0},
        {"zeroed tail longer than the block", 8, PSP_MEM_ZERO, 9},
        {"copied tail longer than the block", 8, PSP_MEM_PLAIN | PSP_MEM_COPY, 9},
    };
    for (const Case &c : cases) {
        // The data pointer is valid in each case, so a refusal can't be put down to a missing
        // source. The same p goes through the whole list: a case that freed, shrank or overwrote
        // it would show in the string check that follows.
        EXPECT_EQ(nullptr, psp_extendMem(p, c.newsize, tag, c.mode, c.incsize, "123456789", __FILE__, __LINE__))
            << c.what;
        EXPECT_STREQ("fifteen chars..", p) << c.what;
    }
    void *res = p;
    // The result goes to a variable other than p because failure sets it to null while the old
    // block stays allocated. A caller that passed the address of its own pointer would lose the
    // block.
    EXPECT_EQ(eNOMEMORY, psp_extendMem_rc(p, 4 * kGiB, tag, PSP_MEM_PLAIN, 0, nullptr, &res, __FILE__, __LINE__));
    EXPECT_EQ(nullptr, res);
}

TEST_P(TagTest, StackTagRefusesToExtend) {
    PSP_MEMTAG tag = makeTag(STACK_ALLOCATOR);
    auto *p = static_cast<char *>(psp_getMem(10, tag, PSP_MEM_PLAIN | PSP_MEM_COPY, "abcdefghi", __FILE__, __LINE__));
    ASSERT_NE(nullptr, p);
    // Growing by a single byte and shrinking to 4 are both refused, so the size asked for makes no
    // difference on this allocator.
    EXPECT_EQ(nullptr, psp_extendMem(p, 11, tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__));
    EXPECT_EQ(nullptr, psp_extendMem(p, 4, tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__));
    // Single frees do nothing: the block stays valid until the tag is freed.
    psp_freeMem(p, tag, __FILE__, __LINE__);
    EXPECT_STREQ("abcdefghi", p);
    // The charge stays as well: the 9 letters and the terminator still count after the single
    // free.
    EXPECT_EQ(10u, usedBytes(tag));
}

TEST_P(TagTest, MoveMem) {
    PSP_MEMTAG a = makeTag();
    PSP_MEMTAG b = makeTag();
    auto *p = static_cast<char *>(psp_getMem(12, a, PSP_MEM_PLAIN | PSP_MEM_COPY, "moving bytes", __FILE__, __LINE__));
    ASSERT_NE(nullptr, p);

    // With the same tag on both sides the block stays where it is and is not charged twice.
    EXPECT_EQ(p, psp_moveMem(p, 12, a, a, __FILE__, __LINE__));
    EXPECT_EQ(12u, usedBytes(a));
    // A null block or a size of 0 yields null. The second call names the live block p, which must
    // stay charged to its old tag; the 12 bytes checked below show that.
    EXPECT_EQ(nullptr, psp_moveMem(nullptr, 12, b, a, __FILE__, __LINE__));
    EXPECT_EQ(nullptr, psp_moveMem(p, 0, b, a, __FILE__, __LINE__));
    EXPECT_EQ(12u, usedBytes(a));

    // The new tag comes before the old one in the argument list. Once the move succeeds p is dead
    // and q belongs to b, so the 12 bytes leave one count and appear in the other.
    auto *q = static_cast<char *>(psp_moveMem(p, 12, b, a, __FILE__, __LINE__));
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(0, memcmp(q, "moving bytes", 12));
    EXPECT_EQ(0u, usedBytes(a));
    EXPECT_EQ(12u, usedBytes(b));
}

TEST_P(TagTest, FreeTagMemFreesEverything) {
    PSP_MEMTAG tag = makeTag();
    // Read after the tag was made, so the tag's own storage is part of the baseline and the
    // equality after the free holds while the tag lives on.
    const uint64_t before = largeBlockUsage();
    // A spread from one byte to 3 MiB, with pairs one byte apart (16 and 17, 8192 and 8193), so
    // that blocks of very different kinds have to be released by one call.
    const size_t sizes[] = {1, 16, 17, 100, 1000, 8192, 8193, 70000, 3 * kMiB};
    for (int round = 0; round < 3; ++round)
        for (size_t s : sizes) ASSERT_NE(nullptr, psp_getMem(s, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    EXPECT_GT(largeBlockUsage(), before);
    // Three rounds of the 3 MiB block alone make 9 MiB; the smaller blocks push the sum above it.
    EXPECT_GT(usedBytes(tag), 9 * kMiB);

    // KIV_FALSE frees the blocks but keeps the tag, which is why it can be used again below and is
    // still freed by TearDown.
    psp_freeTagMem(tag, KIV_FALSE, __FILE__, __LINE__);
    EXPECT_EQ(before, largeBlockUsage());
    EXPECT_EQ(0u, usedBytes(tag));

    // Still usable.
    auto *p = static_cast<char *>(psp_getMem(50, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(50u, usedBytes(tag));
}

TEST_P(TagTest, FreeTagCallsDestroyCallbackOnce) {
    // Static because the callback is a plain function pointer, so its lambda can't capture.
    // Statics outlive one run of the test, so both are reset below for the second mode.
    static int calls;
    static void *seen;
    calls = 0;
    seen = nullptr;
    int ctx = 0;
    TagMallocMode mode(GetParam());
    PSP_MEMTAG tag = psp_createTagEx(
        nullptr, 1, LIST_ALLOCATOR,
        [](void *c) {
            ++calls;
            seen = c;
        },
        &ctx, __FILE__, __LINE__);
    ASSERT_NE(nullptr, tag);
    ASSERT_NE(nullptr, psp_getMem(100, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    // Freeing the blocks alone must not run the callback; it belongs to the end of the tag itself,
    // which comes with KIV_TRUE two lines on.
    psp_freeTagMem(tag, KIV_FALSE, __FILE__, __LINE__);
    EXPECT_EQ(0, calls);
    psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(&ctx, seen);
}

TEST_P(TagTest, PseudoTagsAreNotFreedByFreeTagMem) {
    // 17 bytes are the 16 characters of the text and its terminator.
    void *g = psp_getMem(17, PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_COPY, "global tag block", __FILE__, __LINE__);
    ASSERT_NE(nullptr, g);
    psp_freeTagMem(PSP_TAG_GLOBAL, KIV_TRUE, __FILE__, __LINE__);
    psp_freeTagMem(PSP_TAG_THREAD, KIV_TRUE, __FILE__, __LINE__);
    psp_freeTagMem(nullptr, KIV_TRUE, __FILE__, __LINE__);
    EXPECT_STREQ("global tag block", static_cast<char *>(g));
    // Beyond the old block surviving, the global tag must still hand out new ones after the
    // attempt to free it.
    void *h = psp_getMem(32, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
    EXPECT_NE(nullptr, h);
    psp_freeMem(h, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    // Because the global tag can't be freed as a whole, its blocks have to be given back one by
    // one.
    psp_freeMem(g, PSP_TAG_GLOBAL, __FILE__, __LINE__);
}

TEST_P(TagTest, FailureUnwindsToTheTagsTarget) {
    kiv::UnwindFrame frame;
    // Declared before the tag, which needs the frame's target at creation.
    PSP_MEMTAG tag = makeTag(BLOCK_ALLOCATOR, frame.target(), 1);
    int destroyed = 0;
    bool returned = false;
    // run gives 0 when the body reaches its end and 1 when it was unwound. The flag checks that
    // nothing after the failing call ran, and the Sentinel that locals of the body were still
    // destroyed.
    const int value = frame.run([&] {
        Sentinel s{&destroyed};
        psp_getMem(5 * kGiB, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        returned = true;
    });
    EXPECT_EQ(1, value);
    EXPECT_FALSE(returned);
    EXPECT_EQ(1, destroyed);

    // The tag's mutex is free again: another thread can allocate from it.
    auto other = std::async(std::launch::async, [tag] {
        return psp_getMem(64, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__) != nullptr;
    });
    ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(10)));
    EXPECT_TRUE(other.get());

    // So does a failed extend, which leaves the block as it was.
    auto *p = static_cast<char *>(psp_getMem(8, tag, PSP_MEM_PLAIN | PSP_MEM_COPY, "keep me", __FILE__, __LINE__));
    // The same frame can be run again after an unwind; its target stays valid as long as the frame
    // exists.
    EXPECT_EQ(1, frame.run([&] { psp_extendMem(p, 4 * kGiB, tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__); }));
    EXPECT_STREQ("keep me", p);
}

TEST_P(TagTest, RefusedRequestsDoNotUnwind) {
    kiv::UnwindFrame frame;
    PSP_MEMTAG tag = makeTag(BLOCK_ALLOCATOR, frame.target());
    void *p = reinterpret_cast<void *>(1);
    // The tag has a target, yet this comes back as a plain null: a malformed request (copy from
    // null, size 0, SIZE_MAX) is refused, while a well-formed one that can't be met, such as 4
    // GiB, unwinds.
    EXPECT_EQ(0, frame.run([&] { p = psp_getMem(8, tag, PSP_MEM_PLAIN | PSP_MEM_COPY, nullptr, __FILE__, __LINE__); }));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0, frame.run([&] { p = psp_getMem(SIZE_MAX, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__); }));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0, frame.run([&] { p = psp_getMem(0, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__); }));
    EXPECT_EQ(nullptr, p);
    // moveMem never unwinds; the block passed in stays valid.
    PSP_MEMTAG src = makeTag();
    // The source tag has no target and the destination has one, so an unwind could come just from
    // the failed allocation on the destination.
    void *block = psp_getMem(8, src, PSP_MEM_PLAIN | PSP_MEM_COPY, "abcdefg", __FILE__, __LINE__);
    // The size given is far larger than the 8-byte block. The allocation has to fail before any
    // copying, or the copy would read past the end of the block.
    EXPECT_EQ(0, frame.run([&] { p = psp_moveMem(block, 4 * kGiB, tag, src, __FILE__, __LINE__); }));
    EXPECT_EQ(nullptr, p);
    EXPECT_STREQ("abcdefg", static_cast<char *>(block));
}

TEST_P(TagTest, ResetTagSetsAndClearsTheTarget) {
    PSP_MEMTAG tag = makeTag();
    kiv::UnwindFrame frame;
    psp_resetTag(frame.target(), tag);
    // The same 4 GiB request is made with the target set and after it is cleared, so the different
    // outcomes (1, then 0 with a null result) come from the target alone.
    EXPECT_EQ(1, frame.run([&] { psp_getMem(4 * kGiB, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__); }));
    psp_resetTag(nullptr, tag);
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(0, frame.run([&] { p = psp_getMem(4 * kGiB, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__); }));
    EXPECT_EQ(nullptr, p);
}

TEST_P(TagTest, ThreadPseudoTagIsPerThread) {
    // Stays alive until after both get() calls, so the workers run wholly within its scope.
    TagMallocMode mode(GetParam());
    // Each thread starts with an empty tag of its own and sees only its own
    // allocations on pseudo-tag 1, while both allocate at the same time.
    struct Seen {
        uint64_t before = ~0ull;
        // Stays 0 if an allocation fails and the worker returns early, which the checks for 4800
        // and 8000 bytes reject.
        uint64_t after = 0;
    };
    auto worker = [](size_t size) {
        Seen seen;
        seen.before = usedBytes(PSP_TAG_THREAD);
        for (int i = 0; i < 200; ++i)
            if (psp_getMem(size, PSP_TAG_THREAD, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__) == nullptr)
                return seen;
        seen.after = usedBytes(PSP_TAG_THREAD);
        return seen;
    };
    auto a = std::async(std::launch::async, worker, size_t{24});
    auto b = std::async(std::launch::async, worker, size_t{40});
    const Seen sa = a.get();
    const Seen sb = b.get();
    EXPECT_EQ(0u, sa.before);
    EXPECT_EQ(0u, sb.before);
    // The two sizes differ so that mixed-up counts show: 200 * 24 = 4800 and 200 * 40 = 8000,
    // whereas one count shared by both threads would reach 12800.
    EXPECT_EQ(200u * 24, sa.after);
    EXPECT_EQ(200u * 40, sb.after);
}

TEST_P(TagTest, SharedTagWithMutexAcrossThreads) {
    // The flag value 1 gives the tag a mutex, without which four threads could not use it at once.
    PSP_MEMTAG tag = makeTag(BLOCK_ALLOCATOR, nullptr, 1);
    auto worker = [tag](int seed) {
        std::vector<void *> mine;
        for (int i = 0; i < 2000; ++i) {
            // Sizes run from 16 to at most 315, so the 16 bytes written below fit in the smallest
            // block. With seed 4 and i = 100 the size is 16 + 400 % 300 = 116.
            const auto size = static_cast<size_t>(16 + (i * seed) % 300);
            void *p = psp_getMem(size, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
            if (p == nullptr) return false;
            // Each thread marks its blocks with its own seed. If two live blocks overlapped, or
            // one were handed to two threads, the later mark would show in the check at the end.
            memset(p, seed, 16);
            mine.push_back(p);
            // Frees the newest block on 667 of the 2000 rounds, which mixes frees with allocations
            // across the threads and leaves 1333 blocks to check.
            if (i % 3 == 0) {
                psp_freeMem(mine.back(), tag, __FILE__, __LINE__);
                mine.pop_back();
            }
        }
        for (void *p : mine)
            if (*static_cast<unsigned char *>(p) != seed) return false;
        return true;
    };
    std::vector<std::future<bool>> runs;
    for (int t = 1; t <= 4; ++t) runs.push_back(std::async(std::launch::async, worker, t));
    for (auto &r : runs) EXPECT_TRUE(r.get());
}

// A standard container on a tag of the caller's charges that tag, gives it
// all back, and meets a refused request with std::bad_alloc, its contents
// unchanged; containers on one tag move without copying.
TEST_P(TagTest, ContainerOnATagOfItsOwn) {
    PSP_MEMTAG tag = makeTag();
    {
        // The inner scope destroys both vectors before the tag's count is compared with 0.
        kiv::TagVectorOn<uint64_t> v{kiv::TagAllocatorOn<uint64_t>(tag)};
        for (uint64_t i = 0; i < 1000; ++i) v.push_back(i);
        // A lower bound, because push_back grows the capacity ahead of the size: the 1000 elements
        // need 8000 bytes, and the block may be larger.
        EXPECT_GE(usedBytes(tag), 1000u * sizeof(uint64_t));
        // Arms the failure just before a resize past the capacity, which can't be done without a
        // new block.
        kiv::fault::failAllocAt(1);
        EXPECT_THROW(v.resize(v.capacity() + 1), std::bad_alloc);
        // Confirms that the injected failure was really met, so the exception has the cause
        // intended. The reset follows at once, before anything else can allocate.
        EXPECT_TRUE(kiv::fault::allocFailed());
        kiv::fault::reset();
        ASSERT_EQ(1000u, v.size());
        EXPECT_EQ(999u, v.back());
        const uint64_t *data = v.data();
        kiv::TagVectorOn<uint64_t> moved{kiv::TagAllocatorOn<uint64_t>(tag)};
        // Move assignment may take over the block only if the two allocators compare equal;
        // otherwise the elements would be moved singly into a new block and data() would differ.
        moved = std::move(v);
        EXPECT_EQ(data, moved.data()) << "same tag: the block moves";
    }
    EXPECT_EQ(0u, usedBytes(tag));
}

// ---- process-wide state: run in a child process ----------------------------

TEST(TagLifecycle, ServicesBeforeInitAndAfterTerm) {
    // psp_term ends the service for the whole process and would spoil the tests that follow. In a
    // child the damage stays there, and the status is what comes back.
    const int status = kivtest::runInChild([] {
        psp_term();
        // A non-null dummy: creating a tag without the service must set the result to null, not
        // leave it alone.
        PSP_MEMTAG tag = reinterpret_cast<PSP_MEMTAG>(1);
        EXPECT_EQ(ePSP_FAILURE,
                  psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
        EXPECT_EQ(nullptr, tag);
        EXPECT_EQ(nullptr, psp_getMem(16, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        EXPECT_EQ(nullptr, psp_getMem(16, PSP_TAG_THREAD, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        PSP_TAG_MEM_INFO mi;
        EXPECT_EQ(ePSP_FAILURE, psp_getTagMemInfo(PSP_TAG_GLOBAL, &mi));
        // Not a block of the global tag at all. Without the service both the free and the move
        // must leave the address alone, so a stack address does no harm.
        char stack_block[16];
        psp_freeMem(stack_block, PSP_TAG_GLOBAL, __FILE__, __LINE__);
        EXPECT_EQ(nullptr, psp_moveMem(stack_block, 16, PSP_TAG_GLOBAL, PSP_TAG_THREAD, __FILE__, __LINE__));

        ASSERT_EQ(sOKAY, psp_init());
        EXPECT_NE(nullptr, psp_getMem(16, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    });
    EXPECT_EQ(0, status);
}

TEST(TagLifecycle, LastTermFreesEveryTagAndLargeBlock) {
    const int status = kivtest::runInChild([] {
        for (bool malloc_mode : {false, true}) {
            TagMallocMode mode(malloc_mode);
            ASSERT_EQ(sOKAY, psp_init()); // a second reference: changes nothing
            const PSP_ALLOCATOR_TYPE types[] = {BLOCK_ALLOCATOR, LIST_ALLOCATOR, STACK_ALLOCATOR, LEGACY_ALLOCATOR};
            for (PSP_ALLOCATOR_TYPE type : types) {
                // The pointer is dropped on purpose, with its blocks still allocated: releasing
                // them is the job of the last psp_term.
                PSP_MEMTAG tag = psp_createTagEx(nullptr, 1, type, nullptr, nullptr, __FILE__, __LINE__);
                ASSERT_NE(nullptr, tag);
                for (size_t s : {size_t{10}, size_t{5000}, size_t{20000}, 5 * kMiB})
                    ASSERT_NE(nullptr, psp_getMem(s, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
            }
            ASSERT_NE(nullptr, psp_getMem(100, PSP_TAG_THREAD, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
            // This thread ends with its block unfreed. The join makes sure the allocation is over
            // before the terms that have to clean it up.
            std::thread([] { psp_getMem(100, PSP_TAG_THREAD, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__); }).join();
            psp_term();
            // One reference is still held, so the blocks must still be there. This also shows that
            // the 0 below is a real change.
            EXPECT_NE(0u, largeBlockUsage());
            psp_term(); // the last one
            EXPECT_EQ(0u, largeBlockUsage());
            // Starts the service again for the second mode, which begins with a reference of its
            // own as the first did.
            ASSERT_EQ(sOKAY, psp_init());
        }
    });
    EXPECT_EQ(0, status);
}

// ---- spare tags -----------------------------------------------------------------

// A tag made at one place (the spares go back to the place that made them
// first), with a block of 100 bytes.
PSP_MEMTAG tagWithBlock(int32_t flags, PSP_DESTROY_FCN destroy = nullptr, void *ctx = nullptr) {
    PSP_MEMTAG tag = nullptr;
    EXPECT_EQ(sOKAY, psp_createTagEx_rc(nullptr, flags, BLOCK_ALLOCATOR, destroy, ctx, &tag, __FILE__, __LINE__));
    if (tag != nullptr) {
        // The block is left in place, so callers find 100 bytes in use on the tag they get.
        EXPECT_NE(nullptr, psp_getMem(100, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    }
    return tag;
}

TEST(SpareTags, AFreedPooledTagWaitsWithItsChunksForTheNextTagMadeAtItsPlace) {
    const int status = kivtest::runInChild([] {
        // Started afresh: no spare of the tests before is waiting.
        psp_term();
        ASSERT_EQ(sOKAY, psp_init());
        // Pooled mode is set outright, since a tag with one malloc per request is not kept as a
        // spare.
        TagMallocMode mode(false);
        const uint32_t live = psp_liveTagCount();
        const uint64_t before = largeBlockUsage();
        PSP_MEMTAG a = tagWithBlock(PSP_TAG_SPARE);
        ASSERT_NE(nullptr, a);
        const uint64_t held = largeBlockUsage();
        // Without a chunk of its own for the tag, the later comparisons with held would prove
        // nothing.
        ASSERT_GT(held, before);
        psp_freeTagMem(a, KIV_TRUE, __FILE__, __LINE__);
        EXPECT_EQ(live, psp_liveTagCount()) << "a spare is no live tag";
        EXPECT_EQ(held, largeBlockUsage()) << "the spare keeps its chunk";

        // The next tag made there takes it: empty, its block from the kept
        // chunk, and usable like a new one.
        PSP_MEMTAG b = tagWithBlock(PSP_TAG_SPARE);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(live + 1, psp_liveTagCount());
        EXPECT_EQ(100u, usedBytes(b)) << "nothing of the freed tag's blocks is counted";
        EXPECT_EQ(held, largeBlockUsage()) << "no new chunk for the block";
        // The kept chunk may hold bytes of the freed tag, so the zero bit has to clear memory here
        // that a fresh chunk might have had clear anyway.
        auto *z = static_cast<uint8_t *>(psp_getMem(64, b, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
        ASSERT_NE(nullptr, z);
        for (int i = 0; i < 64; ++i) EXPECT_EQ(0, z[i]);
        psp_freeTagMem(b, KIV_FALSE, __FILE__, __LINE__);
        EXPECT_EQ(0u, usedBytes(b));

        // The destroy callback is the one given when the tag was made, run
        // once; a spare taken again without one runs none.
        static int calls;
        calls = 0;
        // Turns b into the waiting spare, which c then takes with a callback and d after it
        // without one. A callback left behind in the spare would run again when d is freed.
        psp_freeTagMem(b, KIV_TRUE, __FILE__, __LINE__);
        PSP_MEMTAG c = tagWithBlock(PSP_TAG_SPARE, [](void *) { ++calls; });
        ASSERT_NE(nullptr, c);
        psp_freeTagMem(c, KIV_TRUE, __FILE__, __LINE__);
        EXPECT_EQ(1, calls);
        PSP_MEMTAG d = tagWithBlock(PSP_TAG_SPARE);
        ASSERT_NE(nullptr, d);
        psp_freeTagMem(d, KIV_TRUE, __FILE__, __LINE__);
        EXPECT_EQ(1, calls);
        EXPECT_EQ(live, psp_liveTagCount());

        // The last psp_term frees the spares with everything else.
        ASSERT_EQ(sOKAY, psp_init()); // a second reference
        psp_term();
        psp_term();
        EXPECT_EQ(0u, largeBlockUsage());
        ASSERT_EQ(sOKAY, psp_init());
    });
    EXPECT_EQ(0, status);
}

// A spare handed out anew counts as a new tag: nothing in use, and its
// high-water marks those of its own use (the tag it was before had far
// more in use); its counts and marks rise and fall as a new tag's do.
TEST(SpareTags, ASpareHandedOutAnewCountsOnlyItsOwnUse) {
    const int status = kivtest::runInChild([] {
        psp_term();
        ASSERT_EQ(sOKAY, psp_init());
        TagMallocMode mode(false);
        // Passes a fixed file and line, so both tags come from the same place. Unlike tagWithBlock
        // it allocates nothing, so the fresh counts can be checked at 0.
        auto make = [] {
            PSP_MEMTAG tag = nullptr;
            EXPECT_EQ(sOKAY, psp_createTagEx_rc(nullptr, PSP_TAG_SPARE, BLOCK_ALLOCATOR, nullptr, nullptr, &tag,
                                                "spare.c", 7));
            return tag;
        };
        PSP_MEMTAG a = make();
        ASSERT_NE(nullptr, a);
        for (int i = 0; i < 200; ++i) ASSERT_NE(nullptr, psp_getMem(40, a, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        const PSP_TAG_MEM_INFO busy = kivtest::tagInfo(a);
        // Puts the old mark at 8000 bytes or more, far above the 200 that b reaches, so a mark
        // carried over can't be missed.
        ASSERT_GE(busy.used.max, 200u * 40u);
        psp_freeTagMem(a, KIV_TRUE, __FILE__, __LINE__);

        PSP_MEMTAG b = make();
        // Ties the checks below to a reused tag; a brand-new one would pass them without showing
        // anything.
        ASSERT_EQ(a, b) << "the spare is taken";
        const PSP_TAG_MEM_INFO fresh = kivtest::tagInfo(b);
        EXPECT_EQ(0u, fresh.used.current);
        EXPECT_EQ(0u, fresh.used.max);
        // The kept chunk still counts as free space and overhead, so these need not be 0. Their
        // marks must start again from the present level instead of the old peak.
        EXPECT_EQ(fresh.free.current, fresh.free.max);
        EXPECT_EQ(fresh.overhead.current, fresh.overhead.max);
        void *p = psp_getMem(100, b, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        ASSERT_NE(nullptr, p);
        void *q = psp_getMem(100, b, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        ASSERT_NE(nullptr, q);
        EXPECT_EQ(200u, kivtest::tagInfo(b).used.current);
        psp_freeMem(q, b, __FILE__, __LINE__);
        const PSP_TAG_MEM_INFO after = kivtest::tagInfo(b);
        EXPECT_EQ(100u, after.used.current);
        // The count falls back to 100 when q is freed, while the mark stays at the peak of this
        // use: 2 * 100 = 200.
        EXPECT_EQ(200u, after.used.max);
        psp_freeTagMem(b, KIV_TRUE, __FILE__, __LINE__);
    });
    EXPECT_EQ(0, status);
}

TEST(SpareTags, TagsWithoutTheFlagOrAMutexOrOneMallocPerRequestAreFreedAtOnce) {
    const int status = kivtest::runInChild([] {
        struct Case {
            const char *name;
            bool mallocPerRequest;
            int32_t flags;
        };
        psp_term();
        ASSERT_EQ(sOKAY, psp_init());
        for (const Case &k : {Case{"without the flag", false, 0}, Case{"with a mutex", false, 1},
                              Case{"one malloc per request", true, PSP_TAG_SPARE}}) {
            SCOPED_TRACE(k.name);
            TagMallocMode mode(k.mallocPerRequest);
            // Read before the tag is made, so the equality after the free covers the tag's chunk
            // as well; a tag kept as a spare would leave usage higher.
            const uint64_t before = largeBlockUsage();
            PSP_MEMTAG t = tagWithBlock(k.flags);
            ASSERT_NE(nullptr, t);
            psp_freeTagMem(t, KIV_TRUE, __FILE__, __LINE__);
            EXPECT_EQ(before, largeBlockUsage());
        }
    });
    EXPECT_EQ(0, status);
}

// ---- memory limit -------------------------------------------------------------

TEST(MemLimit, AcceptedAndRefusedLimits) {
    const int status = kivtest::runInChild([] {
        struct Case {
            uint64_t limit;
            KIV_RETCODE expected;
        };
        // 4195328 is 4 MiB + 1024 and the smallest limit accepted here; one byte less is refused.
        // 0 is accepted although it is smaller, because it means no limit.
        const Case cases[] = {
            {1, ePSP_FAILURE}, {4194304, ePSP_FAILURE},    {4195327, ePSP_FAILURE}, {4195328, sOKAY},
            {0, sOKAY},        {uint64_t{1} << 40, sOKAY},
        };
        // psp_getMemLimit gives the last limit accepted.
        uint64_t held = psp_getMemLimit();
        for (const Case &c : cases) {
            EXPECT_EQ(c.expected, psp_setMemLimit(nullptr, c.limit)) << c.limit;
            // A refused limit must leave the earlier one in force, so the expected value moves on
            // with accepted limits alone.
            if (c.expected == sOKAY) held = c.limit;
            EXPECT_EQ(held, psp_getMemLimit()) << c.limit;
        }

        // After start-up an area is refused; a plain limit is not.
        static char area[8 << 20];
        EXPECT_EQ(ePSP_FAILURE, psp_setMemLimit(area, sizeof(area)));
        EXPECT_EQ(sOKAY, psp_setMemLimit(nullptr, 0));
        // An area without a limit has no size.
        psp_term();
        // The service is down at this point, when an area can be set, so the refusal comes from
        // the size of 0.
        EXPECT_EQ(ePSP_FAILURE, psp_setMemLimit(area, 0));
    });
    EXPECT_EQ(0, status);
}

TEST(MemLimit, RequestPastTheLimitFails) {
    const int status = kivtest::runInChild([] {
        psp_term();
        // Set between the last term and the next init, so the limit already applies to what
        // start-up itself allocates.
        ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, 16 * kMiB));
        ASSERT_EQ(sOKAY, psp_init());
        for (bool malloc_mode : {false, true}) {
            SCOPED_TRACE(malloc_mode ? "malloc per request" : "pooled");
            TagMallocMode mode(malloc_mode);
            PSP_MEMTAG tag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
            ASSERT_NE(nullptr, tag);
            EXPECT_EQ(nullptr, psp_getMem(20 * kMiB, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
            void *small = psp_getMem(kMiB, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
            EXPECT_NE(nullptr, small);
            EXPECT_NE(nullptr, psp_getMem(100, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
            // Growing past the limit fails and keeps the block.
            EXPECT_EQ(nullptr, psp_extendMem(small, 17 * kMiB, tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__));
            // Filling up: the usage never passes the limit.
            int blocks = 0;
            while (psp_getMem(kMiB, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__) != nullptr) ++blocks;
            // A loose lower bound: 16 MiB would hold at most 16 such blocks, and the earlier
            // blocks, headers and chunk sizes take a share that differs between the modes.
            EXPECT_GT(blocks, 8);
            EXPECT_LE(largeBlockUsage(), 16 * kMiB);
            // Gives the whole limit back, so that the second mode starts with as much room as the
            // first.
            psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        }
    });
    EXPECT_EQ(0, status);
}

TEST(MemLimit, RoomLeftInAnOlderChunkDoesNotPassTheLimit) {
    const int status = kivtest::runInChild([] {
        psp_term();
        // 7.5 MiB: room for the first three requests, about 7 MiB together, but not for the two 4
        // MiB chunks if both were filled.
        const uint64_t limit = 7 * kMiB + kMiB / 2;
        ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, limit));
        ASSERT_EQ(sOKAY, psp_init());
        TagMallocMode mode(false);
        PSP_MEMTAG tag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
        ASSERT_NE(nullptr, tag);
        // Leave about 1 MiB free in the first 4 MiB chunk; 2 MiB does not fit
        // there, so a second chunk comes while usage plus chunk is below the
        // limit. Filling the second chunk brings usage near the limit; the
        // room in the first chunk must not take it past.
        const uint64_t start = largeBlockUsage();
        // The sizes below are worked out from this reading. A larger start would upset the layout
        // they aim at.
        ASSERT_LT(start, 200 * 1024u);
        // Taking off what is already in use brings the total to about 3 MiB, whatever start-up
        // needed.
        ASSERT_NE(nullptr, psp_getMem(3 * kMiB - start, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        ASSERT_NE(nullptr, psp_getMem(2 * kMiB, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        // Goes into the second chunk beside the 2 MiB block; the 4096 bytes held back leave space
        // for headers. Usage is now about 3 + 2 + 2 = 7 MiB.
        ASSERT_NE(nullptr, psp_getMem(2 * kMiB - 4096, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        // Would fit the room of about 1 MiB in the first chunk, but 7 MiB + 900 KiB is about 7.9
        // MiB and passes the limit of 7.5 MiB. The 100 KiB request after it ends at about 7.1 MiB
        // and must succeed.
        EXPECT_EQ(nullptr, psp_getMem(900 * 1024, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        EXPECT_NE(nullptr, psp_getMem(100 * 1024, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        EXPECT_LE(largeBlockUsage(), limit);
    });
    EXPECT_EQ(0, status);
}

TEST(MemLimit, FailureUnwindsButRefusedRequestDoesNot) {
    const int status = kivtest::runInChild([] {
        psp_term();
        ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, 16 * kMiB));
        ASSERT_EQ(sOKAY, psp_init());
        for (bool malloc_mode : {false, true}) {
            TagMallocMode mode(malloc_mode);
            kiv::UnwindFrame frame;
            PSP_MEMTAG tag = psp_createTagEx(frame.target(), 1, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
            ASSERT_NE(nullptr, tag);
            int destroyed = 0;
            EXPECT_EQ(1, frame.run([&] {
                Sentinel s{&destroyed};
                psp_getMem(20 * kMiB, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
            }));
            EXPECT_EQ(1, destroyed);
            void *p = reinterpret_cast<void *>(1);
            // The size is again past the limit, but the copy has no source. The request must be
            // checked before the limit is, so it returns null instead of unwinding.
            EXPECT_EQ(0, frame.run([&] {
                p = psp_getMem(20 * kMiB, tag, PSP_MEM_PLAIN | PSP_MEM_COPY, nullptr, __FILE__, __LINE__);
            }));
            EXPECT_EQ(nullptr, p);
            psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        }
    });
    EXPECT_EQ(0, status);
}

TEST(MemLimit, CallerSuppliedArea) {
    const int status = kivtest::runInChild([] {
        psp_term();
        const size_t size = 8 * kMiB;
        // Static, since 8 MiB could overflow the stack and the area must stay valid across the
        // term and the second init.
        static char area[8 << 20];
        ASSERT_EQ(sOKAY, psp_setMemLimit(area, size));
        TagMallocMode mode(false);
        ASSERT_EQ(sOKAY, psp_init());
        EXPECT_EQ(ePSP_FAILURE, psp_setMemLimit(nullptr, 0)); // an area is set
        PSP_MEMTAG tag = psp_createTagEx(nullptr, 0, LIST_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
        ASSERT_NE(nullptr, tag);
        std::vector<char *> blocks;
        for (size_t s : {size_t{100}, size_t{70000}, 3 * kMiB}) {
            auto *p = static_cast<char *>(psp_getMem(s, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
            ASSERT_NE(nullptr, p);
            EXPECT_GE(p, area);
            // Checks the end of the block as well as its start, so no part of it may lie outside
            // the area.
            EXPECT_LE(p + s, area + size);
            memset(p, 0x5A, s);
        }
        // The area is the only memory: a second big request does not fit.
        EXPECT_EQ(nullptr, psp_getMem(5 * kMiB, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        // The tag is still alive with its blocks; the last term has to release them along with the
        // area.
        psp_term();
        EXPECT_EQ(0u, largeBlockUsage());
        // Given back at the last term: the next start-up uses it again.
        ASSERT_EQ(sOKAY, psp_init());
        auto *again = static_cast<char *>(psp_getMem(100, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        EXPECT_GE(again, area);
        EXPECT_LT(again, area + size);
    });
    EXPECT_EQ(0, status);
}

} // namespace memtag_test
} // namespace
