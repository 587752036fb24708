// The MT19937 generator, checked against the C++ library's std::mt19937.
#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <unordered_set>
#include <vector>

#include "kivtest.h"
#include "psp/psp_internal.h"

namespace {

struct RandDeleter {
    void operator()(PSP_RAND r) const { psp_randDestroy(r); }
};
using Rand = std::unique_ptr<PSP_RAND_CTX, RandDeleter>;

// Compares the next `count` outputs of r with those of ref; stops at the
// first difference.
void expectSameOutputs(PSP_RAND r, std::mt19937 &ref, int count, const char *what) {
    for (int i = 0; i < count; ++i) {
        // The result type of std::mt19937 may be wider than 32 bits, so it is narrowed to compare
        // equal types.
        const auto want = static_cast<uint32_t>(ref());
        const uint32_t got = psp_randGetUInt32(r);
        // A failed assertion leaves only this helper; the calling test goes on with its next
        // statement.
        ASSERT_EQ(want, got) << what << ": output " << i + 1;
    }
}

TEST(RandomTest, Seed5489GivesTheReferenceSequence) {
    Rand r(psp_randCreateNoSem(5489));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(3499211612u, psp_randGetUInt32(r.get()));
    // The reference drops its first output because r has already delivered that one. The
    // comparison then covers outputs 2 to 9999, which leaves the 10000th for the last check.
    std::mt19937 ref(5489);
    ref();
    // Many times round the 624-word state.
    expectSameOutputs(r.get(), ref, 9998, "seed 5489");
    // The 10000th output, as the C++ standard gives it.
    EXPECT_EQ(4123659995u, psp_randGetUInt32(r.get()));
}

TEST(RandomTest, SeedsAndReseeding) {
    {
        // 0 at creation selects the default seed.
        Rand byZero(psp_randCreate(0));
        Rand byDefault(psp_randCreate(0x8DF1337Cu));
        ASSERT_NE(nullptr, byZero);
        ASSERT_NE(nullptr, byDefault);
        std::mt19937 ref(0x8DF1337Cu);
        expectSameOutputs(byZero.get(), ref, 1000, "created with 0");
        // Both generators must start from the same point, so the reference goes back to its
        // beginning after the first 1000 outputs.
        ref.seed(0x8DF1337Cu);
        expectSameOutputs(byDefault.get(), ref, 1000, "created with the default seed");
    }
    Rand r(psp_randCreateNoSem(1));
    ASSERT_NE(nullptr, r);
    // Reseeding midway through a state (and after a regeneration) restarts
    // the sequence; 0 is taken as it is.
    for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 0x12345678u}) {
        // On the first pass, 700 draws use up one state of 624 words and stop 76 words into the
        // next, so the reseed has to discard a partly used state.
        for (int i = 0; i < 700; ++i) psp_randGetUInt32(r.get());
        psp_randResetSeed(r.get(), seed);
        std::mt19937 ref(seed);
        expectSameOutputs(r.get(), ref, 1300, "reseeded");
    }
}

TEST(RandomTest, DerivedDrawsConsumeOutputsInOrder) {
    Rand r(psp_randCreate(77));
    ASSERT_NE(nullptr, r);
    std::mt19937 ref(77);
    for (int i = 0; i < 400; ++i) {
        const int32_t small = psp_randGet(r.get());
        // Clearing the top bit leaves 31 bits, which is why the signed result cannot be negative.
        EXPECT_EQ(static_cast<int32_t>(ref() & 0x7FFFFFFFu), small);
        EXPECT_GE(small, 0);

        // Two statements fix the order: the first output is the high half. Inside one expression
        // C++ would not say which ref() call runs first.
        const uint64_t high = ref();
        const uint64_t low = ref();
        EXPECT_EQ((high << 32) | low, psp_randGetUInt64(r.get()));

        const double d = psp_randGetDouble(r.get());
        // Dividing by 2^32 keeps the largest output, 4294967295, just below 1.0. Each round takes
        // four outputs in all (1 + 2 + 1), so a draw that used one too many would upset every
        // later comparison.
        EXPECT_EQ(static_cast<double>(ref()) / 4294967296.0, d);
        EXPECT_GE(d, 0.0);
        EXPECT_LT(d, 1.0);
    }
}

TEST(RandomTest, OnlySharedGeneratorsHaveAMutex) {
    Rand shared(psp_randCreateEx(3, KIV_TRUE));
    Rand single(psp_randCreateEx(3, KIV_FALSE));
    ASSERT_NE(nullptr, shared);
    ASSERT_NE(nullptr, single);
    EXPECT_NE(PSP_SEM_INVALID, shared->sem);
    EXPECT_EQ(PSP_SEM_INVALID, single->sem);
    // The mutex must not influence the numbers: the same seed gives the same first output with and
    // without it.
    EXPECT_EQ(psp_randGetUInt32(shared.get()), psp_randGetUInt32(single.get()));
}

TEST(RandomTest, SharedGeneratorHandsEachOutputToOneThread) {
    constexpr size_t kThreads = 8;
    constexpr int kDraws = 3000;
    Rand r(psp_randCreate(2024));
    ASSERT_NE(nullptr, r);

    // Even threads draw single outputs, odd ones pairs; a pair must be two
    // consecutive outputs of the sequence.
    std::vector<std::vector<uint32_t>> singles(kThreads);
    // Each thread appends only to its own inner vector, and the outer ones already have their full
    // size, so the results need no lock.
    std::vector<std::vector<uint64_t>> pairs(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest can
        // be captured by reference since all threads are joined before those objects go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kDraws; ++i) {
                if (t % 2 == 0)
                    singles[t].push_back(psp_randGetUInt32(r.get()));
                else
                    pairs[t].push_back(psp_randGetUInt64(r.get()));
            }
        });
    }
    for (auto &th : threads) th.join();

    std::vector<uint32_t> all;
    for (size_t t = 0; t < kThreads; ++t) {
        all.insert(all.end(), singles[t].begin(), singles[t].end());
        // Takes each pair apart again, high half first, so that all holds 4 * 3000 single outputs
        // and 4 * 3000 * 2 halves, 36000 values.
        for (uint64_t p : pairs[t]) {
            all.push_back(static_cast<uint32_t>(p >> 32));
            all.push_back(static_cast<uint32_t>(p));
        }
    }
    std::mt19937 ref(2024);
    std::vector<uint32_t> want(all.size());
    for (auto &w : want) w = static_cast<uint32_t>(ref());
    std::unordered_set<uint64_t> consecutive;
    // Packs each two neighbouring outputs the way a 64-bit draw does, the earlier one in the high
    // half, for the lookup at the end.
    for (size_t i = 0; i + 1 < want.size(); ++i) consecutive.insert((uint64_t{want[i]} << 32) | want[i + 1]);

    // The order in which threads got their turns is unknown, so only the sorted values can be
    // compared. An output lost or handed out twice still makes the lists differ.
    std::sort(all.begin(), all.end());
    std::vector<uint32_t> sortedWant = want;
    std::sort(sortedWant.begin(), sortedWant.end());
    EXPECT_TRUE(all == sortedWant) << "the threads did not get exactly the first " << want.size() << " outputs";
    for (size_t t = 1; t < kThreads; t += 2)
        for (uint64_t p : pairs[t]) ASSERT_TRUE(consecutive.count(p)) << "a 64-bit draw split across callers";
}

} // namespace
