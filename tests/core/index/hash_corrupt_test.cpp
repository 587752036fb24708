// hash_corrupt_test.cpp - buckets damaged in the item cache, as a damaged
// stored bucket would decode: every operation that meets one answers
// eDBCORRUPTED instead of indexing past the bucket's block, and the checker
// finds what only the key values show.
#include <gtest/gtest.h>

#include <functional>

#include "hash_fixture.h"

namespace {
namespace hash_corrupt_test {

using kivtest::HashTest;

struct DamageCase {
    const char *name;
    std::function<void(KIV_BUCKET *)> damage;
    bool byCounts; // every operation sees it, not the checker alone
};

const DamageCase kCases[] = {
    {"32 entries", [](KIV_BUCKET *b) { b->numEntries = 32; }, true},
    {"a huge entry count", [](KIV_BUCKET *b) { b->numEntries = 0x7fffffff; }, true},
    {"more row slots than room", [](KIV_BUCKET *b) { b->entries[0].numIds = 2; }, true},
    {"an entry without row slots", [](KIV_BUCKET *b) { b->entries[3].numIds = 0; }, true},
    {"reservations beyond the slot area", [](KIV_BUCKET *b) { b->entries[1].maxIds = 100000; }, true},
    {"no reservation", [](KIV_BUCKET *b) { b->entries[2].maxIds = 0; }, true},
    {"depth 64", [](KIV_BUCKET *b) { b->depth = 64; }, true},
    {"depth 0", [](KIV_BUCKET *b) { b->depth = 0; }, true},
    {"deeper than the global depth", [](KIV_BUCKET *b) { b->depth = 5; }, true},
    {"a cached code of the other bucket",
     [](KIV_BUCKET *b) {
         b->entries[4].hashValue |= 1; // reversed: bit 0 set, bucket 2's
     },
     false},
    {"entries out of order", [](KIV_BUCKET *b) { std::swap(b->entries[2].hashValue, b->entries[5].hashValue); }, false},
};

TEST_F(HashTest, ADamagedBucketIsCorruptToEveryOperation) {
    // Bucket 1 holds 0..9 (reversed codes 2i); 50 would go there too.
    for (int64_t i = 0; i < 10; ++i) forceReversed(i, uint64_t(2 * i));
    forceReversed(50, 100);
    for (int64_t i = 0; i < 10; ++i) ASSERT_EQ(sOKAY, insert(i, KIV_SLOT(i + 1)));
    const Look before = look(1);
    for (const DamageCase &c : kCases) {
        SCOPED_TRACE(c.name);
        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "damage", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        ASSERT_NO_FATAL_FAILURE(damage(1, c.damage));
        HASH_CHECK_INFO info{};
        EXPECT_EQ(eDBCORRUPTED, hash_check(&hi_, err(), &info));
        HASH_CURR curr{};
        if (c.byCounts) {
            EXPECT_EQ(eDBCORRUPTED, insert(50, 50));
            EXPECT_EQ(eDBCORRUPTED, find(3, 0, &curr));
            EXPECT_EQ(eDBCORRUPTED, remove(3, 4));
            EXPECT_EQ(eDBCORRUPTED, insert(2, 3));
        } else {
            // Whatever they answer, they stay inside the bucket.
            (void)insert(50, 50);
            (void)find(3, 0, &curr);
            (void)remove(3, 4);
        }
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        EXPECT_EQ(before, look(1));
        check();
    }
}

TEST_F(HashTest, AGlobalDepthBeyondSixtyThreeIsCorrupt) {
    ASSERT_EQ(sOKAY, iz_setnext(drawer(), 64, err(), dbi()));
    hi_.depth = 0;
    HASH_CURR curr{};
    EXPECT_EQ(eDBCORRUPTED, find(1, 0, &curr));
    EXPECT_EQ(eDBCORRUPTED, insert(1, 1));
    EXPECT_EQ(eDBCORRUPTED, hash_check(&hi_, err(), nullptr));
}

} // namespace hash_corrupt_test
} // namespace
