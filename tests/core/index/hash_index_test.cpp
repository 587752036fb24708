// hash_index_test.cpp - the hash index over member_pk's drawer: addressing
// from a new drawer, bucket splits and the global depth, the candidate chain
// (from the cache and from the file server), deletion, duplicates, and a
// bucket full at depth 63.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "hash_fixture.h"

namespace {

using kivtest::HashTest;

constexpr uint64_t kTop = uint64_t{1} << 63;

TEST(HashCandidates, EachSlotWithItsAncestorsDownToBucketOneOrTwo) {
    struct Case {
        KIV_SLOT slot;
        std::vector<KIV_SLOT> chain;
    };
    const Case cases[] = {
        {1, {1}}, {2, {2}}, {3, {3, 1}}, {4, {4, 2}}, {12, {12, 4, 2}}, {16, {16, 8, 4, 2}}, {18, {18, 2}},
    };
    KIV_SLOT out[63] = {};
    for (const Case &c : cases) {
        const uint32_t n = dio_bucket_candidates(c.slot, out);
        EXPECT_EQ(c.chain, std::vector<KIV_SLOT>(out, out + n)) << c.slot;
    }
    // kTop - 1 has 63 bits set: the longest chain, one candidate per bit.
    ASSERT_EQ(63u, dio_bucket_candidates(kTop, out));
    EXPECT_EQ(kTop, out[0]);
    EXPECT_EQ(kTop >> 1, out[1]) << "bit 62 cleared";
    EXPECT_EQ(2u, out[62]);
}

TEST_F(HashTest, ANewDrawerAnswersEveryCodeFromBucketOneOrTwo) {
    EXPECT_EQ(1u, globalDepth());
    EXPECT_EQ(2u, total());
    const uint64_t codes[] = {0, 1, 2, kTop, kTop | 1, ~uint64_t{0}, 0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    for (uint64_t code : codes) {
        KIV_SLOT slot = 0;
        KIV_BUCKET *b = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, hash_getBucket(&hi_, code, PGHOLD_R, &slot, &b, &h, err()));
        // The reversed code's low bit is the code's top bit.
        EXPECT_EQ((code >> 63) + 1, slot) << code;
        EXPECT_EQ(1u, b->depth);
        EXPECT_EQ(0u, b->numEntries);
        dio_release(h);
    }
    const HASH_CHECK_INFO info = check();
    EXPECT_EQ(2u, info.buckets);
    EXPECT_EQ(1u, info.deepest);
}

// Values 0..31 with reversed codes 2i: all address bucket 1, and bit 1 of
// the reversed code is i's low bit.
TEST_F(HashTest, TheThirtySecondValueSplitsAndTheOddOnesMove) {
    for (int64_t i = 0; i < 32; ++i) forceReversed(i, uint64_t(2 * i));
    for (int64_t i = 0; i < 31; ++i) ASSERT_EQ(sOKAY, insert(i, KIV_SLOT(100 + i)));
    EXPECT_EQ(31u, look(1).values.size());
    EXPECT_EQ(1u, globalDepth());
    EXPECT_FALSE(look(3).exists);

    ASSERT_EQ(sOKAY, insert(31, 131));
    // Depth 1, slot 1: bit 1 decides, the new bucket is (2 | 0) + 1 = 3.
    EXPECT_EQ(2u, globalDepth());
    EXPECT_EQ(3u, total());
    const Look one = look(1), three = look(3), two = look(2);
    EXPECT_EQ(2u, one.depth);
    EXPECT_EQ(2u, three.depth);
    EXPECT_EQ(1u, two.depth) << "the other bucket keeps its depth";
    // Each sorted by code, the bit reversal of 2i.
    auto byCode = [](int64_t first) {
        std::vector<int64_t> v;
        for (int64_t i = first; i < 32; i += 2) v.push_back(i);
        std::sort(v.begin(), v.end(), [](int64_t a, int64_t b) {
            return psp_bitReverse64(uint64_t(2 * a)) < psp_bitReverse64(uint64_t(2 * b));
        });
        return v;
    };
    EXPECT_EQ(byCode(0), one.values);
    EXPECT_EQ(byCode(1), three.values);
    for (int64_t i = 0; i < 32; ++i) {
        HASH_CURR c{};
        ASSERT_EQ(sOKAY, find(i, 0, &c));
        EXPECT_EQ(i % 2 == 0 ? 1u : 3u, c.bucketSlot) << i;
        EXPECT_EQ(KIV_SLOT(100 + i), c.slot);
    }
    const HASH_CHECK_INFO info = check();
    EXPECT_EQ(3u, info.buckets);
    EXPECT_EQ(32u, info.entries);
    EXPECT_EQ(2u, info.globalDepth);
}

// Group A (reversed codes 8i) fills bucket 1 and splits it three times:
// empty 3 and 5 on the way, the odd ones to 9, depth 4. Group B (3 + 4i)
// fills bucket 2: all move to 4, then the odd ones to 8. Buckets 1 (4),
// 2 (2), 3 (2), 4 (3), 5 (3), 8 (3), 9 (4); global depth 4. A code whose
// reversed low bits are 1011 has slot 12, which does not exist: its chain
// is 12, 4, 2 and bucket 4 answers.
class HashChainTest : public HashTest {
  protected:
    static constexpr int64_t kB = 1000, kTwelve = 5000;

    void SetUp() override {
        HashTest::SetUp();
        for (int64_t i = 0; i < 32; ++i) forceReversed(i, uint64_t(8 * i));
        for (int64_t i = 0; i < 32; ++i) forceReversed(kB + i, uint64_t(3 + 4 * i));
        forceReversed(kTwelve, 11);
        for (int64_t i = 0; i < 32; ++i) ASSERT_EQ(sOKAY, insert(i, KIV_SLOT(i + 1)));
        for (int64_t i = 0; i < 32; ++i) ASSERT_EQ(sOKAY, insert(kB + i, KIV_SLOT(kB + i)));
    }
    KIV_SLOT slotOfCode(uint64_t code, KIV_HOLD hold = PGHOLD_R) {
        KIV_SLOT slot = 0;
        KIV_BUCKET *b = nullptr;
        ITEMHNDL h = nullptr;
        EXPECT_EQ(sOKAY, hash_getBucket(&hi_, code, hold, &slot, &b, &h, err()));
        dio_release(h);
        return slot;
    }
    std::vector<uint32_t> depths() {
        std::vector<uint32_t> d;
        for (KIV_SLOT s : std::vector<KIV_SLOT>{1, 2, 3, 4, 5, 8, 9}) d.push_back(look(s).depth);
        return d;
    }
    void expectAllFound() {
        for (int64_t i = 0; i < 32; ++i) {
            HASH_CURR c{};
            ASSERT_EQ(sOKAY, find(i, 0, &c)) << i;
            EXPECT_EQ(i % 2 == 0 ? 1u : 9u, c.bucketSlot) << i;
            ASSERT_EQ(sOKAY, find(kB + i, 0, &c)) << i;
            EXPECT_EQ(i % 2 == 0 ? 4u : 8u, c.bucketSlot) << i;
        }
    }
};

TEST_F(HashChainTest, AMissingSlotResolvesToItsNearestAncestor) {
    EXPECT_EQ(4u, globalDepth());
    EXPECT_EQ(9u, total());
    EXPECT_EQ((std::vector<uint32_t>{4, 2, 2, 3, 3, 3, 4}), depths());
    EXPECT_FALSE(look(12).exists);
    EXPECT_EQ(4u, slotOfCode(codeOf(kTwelve)));
    EXPECT_EQ(4u, slotOfCode(codeOf(kTwelve), PGHOLD_W));
    ASSERT_EQ(sOKAY, insert(kTwelve, 77));
    EXPECT_EQ(4u, bucketOf(kTwelve));
    expectAllFound();
    const HASH_CHECK_INFO info = check();
    EXPECT_EQ(7u, info.buckets);
    EXPECT_EQ(65u, info.entries);
    EXPECT_EQ(4u, info.deepest);
    EXPECT_EQ(9u, info.highest);
}

TEST_F(HashChainTest, AndThroughTheFileServerOnceTheCacheIsDropped) {
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    ASSERT_NE(nullptr, startUpdate());
    struct Case {
        const char *name;
        std::vector<KIV_SLOT> warm; // slots read into the cache first
    };
    const Case cases[] = {
        {"nothing cached", {}},
        {"the last candidate cached", {2}},
        {"the first candidate known missing", {12}},
        {"the whole chain but the answer", {12, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, dio_clear_drawer(dbi(), drawer()));
        hi_.depth = 0;
        for (KIV_SLOT s : c.warm) (void)look(s);
        EXPECT_EQ(4u, slotOfCode(codeOf(kTwelve)));
        ASSERT_EQ(sOKAY, dio_clear_drawer(dbi(), drawer()));
        for (KIV_SLOT s : c.warm) (void)look(s);
        EXPECT_EQ(4u, slotOfCode(codeOf(kTwelve), PGHOLD_W));
    }
    ASSERT_EQ(sOKAY, dio_clear_drawer(dbi(), drawer()));
    expectAllFound();
    ASSERT_EQ(sOKAY, dio_clear_drawer(dbi(), drawer()));
    ASSERT_EQ(sOKAY, insert(kTwelve, 77));
    EXPECT_EQ(4u, bucketOf(kTwelve));
    EXPECT_EQ(7u, check().buckets);
}

TEST_F(HashChainTest, WithoutAHoldOnlyTheSlotAndWithoutABucketEDeleted) {
    KIV_SLOT slot = 12;
    ASSERT_EQ(sOKAY, dio_get_first_bucket(hi_.ki, &slot, NOPGHOLD, nullptr, nullptr, err(), dbi()));
    EXPECT_EQ(4u, slot);

    // With buckets 4 and 2 gone, slot 12's chain holds none.
    KIV_TRANS mark = nullptr;
    ASSERT_EQ(sOKAY, dbTransMark(db_, "gone", KIV_TRANS_NESTED_UPDATE, err(), &mark));
    for (KIV_SLOT s : std::vector<KIV_SLOT>{4, 2}) {
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_get_item(hi_.ki, drawer(), s, PGHOLD_W, dio_read_bucket, &o, &h, nullptr, err(), dbi()));
        ASSERT_EQ(sOKAY, dio_delete(h, err()));
    }
    slot = 12;
    ITEMHNDL none = nullptr;
    EXPECT_EQ(eDELETED, dio_get_first_bucket(hi_.ki, &slot, PGHOLD_R, nullptr, &none, err(), dbi()));
    EXPECT_EQ(nullptr, none);
    HASH_CURR c{};
    EXPECT_EQ(eDELETED, find(kTwelve, 0, &c));
    EXPECT_EQ(eDELETED, insert(kTwelve, 1));
    ASSERT_EQ(sOKAY, transEndRollback(mark));
    EXPECT_EQ(4u, slotOfCode(codeOf(kTwelve)));
    check();
}

TEST_F(HashTest, DeletingEveryKeyLeavesEmptyBucketsInPlace) {
    std::vector<int64_t> vals;
    for (int64_t v = 0; v < 300; ++v) vals.push_back(v * 7919 - 1000);
    for (int64_t v : vals) ASSERT_EQ(sOKAY, insert(v, KIV_SLOT(v + 5000)));
    const HASH_CHECK_INFO full = check();
    EXPECT_EQ(300u, full.entries);
    EXPECT_GT(full.buckets, 9u);

    HASH_CURR c{};
    EXPECT_EQ(sNOTFOUND, remove(vals[0], 1)) << "another row";
    EXPECT_EQ(sOKAY, find(vals[0], KIV_SLOT(vals[0] + 5000), &c));
    EXPECT_EQ(sNOTFOUND, find(vals[0], 1, &c));
    EXPECT_EQ(sNOTFOUND, remove(123456789, 1)) << "an absent value";

    std::shuffle(vals.begin(), vals.end(), std::mt19937(7));
    for (size_t i = 0; i < vals.size(); ++i) {
        ASSERT_EQ(sOKAY, remove(vals[i], KIV_SLOT(vals[i] + 5000)));
        EXPECT_EQ(sNOTFOUND, find(vals[i], 0, &c));
        if (i % 50 == 0) check();
    }
    const HASH_CHECK_INFO empty = check();
    EXPECT_EQ(0u, empty.entries);
    EXPECT_EQ(full.buckets, empty.buckets) << "buckets never merge";
    EXPECT_EQ(full.globalDepth, empty.globalDepth) << "the global depth never shrinks";
    EXPECT_EQ(full.highest, total());
    const Look one = look(1);
    EXPECT_TRUE(one.exists);
    EXPECT_TRUE(one.values.empty());
    EXPECT_EQ(sNOTFOUND, remove(vals[0], KIV_SLOT(vals[0] + 5000)));
}

TEST_F(HashTest, ADuplicateValueLeavesTheBucketAsItWas) {
    // Bucket 1 full (reversed codes 2i), so that a wrongly split bucket
    // would show.
    for (int64_t i = 0; i < 32; ++i) forceReversed(i, uint64_t(2 * i));
    for (int64_t i = 0; i < 31; ++i) ASSERT_EQ(sOKAY, insert(i, KIV_SLOT(100 + i)));
    const Look before = look(1);
    EXPECT_EQ(sDUPLICATE, insert(7, 107));
    EXPECT_EQ(eNOTIMPLEMENTED, insert(7, 108));
    EXPECT_EQ(-10020, insert(30, 1));
    EXPECT_EQ(before, look(1));
    EXPECT_EQ(1u, globalDepth());
    EXPECT_EQ(2u, total());
    HASH_CURR c{};
    ASSERT_EQ(sOKAY, find(7, 0, &c));
    EXPECT_EQ(107u, c.slot);
    check();
}

// Reversed codes that agree in their low 63 bits can never be told apart
// by a split: 16 with code 0 and 16 with only bit 63 set.
TEST_F(HashTest, AFullBucketThatCanNeverSplitRefusesBeforeItIsTouched) {
    for (int64_t i = 0; i < 16; ++i) forceReversed(i, 0);
    for (int64_t i = 0; i < 16; ++i) forceReversed(100 + i, kTop);
    for (int64_t i = 0; i < 16; ++i) ASSERT_EQ(sOKAY, insert(i, KIV_SLOT(i + 1)));
    for (int64_t i = 0; i < 15; ++i) ASSERT_EQ(sOKAY, insert(100 + i, KIV_SLOT(100 + i)));
    const Look before = look(1);
    ASSERT_EQ(31u, before.values.size());

    KIV_TRANS mark = nullptr;
    ASSERT_EQ(sOKAY, dbTransMark(db_, "full", KIV_TRANS_NESTED_UPDATE, err(), &mark));
    EXPECT_EQ(eNOTIMPLEMENTED, insert(115, 115));
    EXPECT_EQ(before, look(1));
    EXPECT_EQ(1u, globalDepth());
    EXPECT_EQ(2u, total());
    EXPECT_FALSE(look(3).exists);
    ASSERT_EQ(sOKAY, transEndRollback(mark));
    EXPECT_EQ(before, look(1));
    EXPECT_EQ(2u, check().buckets);
}

// 16 values with code 0 and 16 with reversed bit 62 set: the 32nd value
// splits bucket 1 at every depth from 1 to 62, making 62 buckets and a
// global depth of 63; bucket 1 at depth 63 then fills and refuses. The
// nested mark's rollback takes every split back.
TEST_F(HashTest, SplitsDownToDepthSixtyThreeGoWithTheirMark) {
    const uint64_t bit62 = uint64_t{1} << 62;
    for (int64_t i = 0; i < 32; ++i) forceReversed(i, 0);
    for (int64_t i = 0; i < 16; ++i) forceReversed(100 + i, bit62);
    for (int64_t i = 0; i < 16; ++i) ASSERT_EQ(sOKAY, insert(i, KIV_SLOT(i + 1)));
    for (int64_t i = 0; i < 15; ++i) ASSERT_EQ(sOKAY, insert(100 + i, KIV_SLOT(100 + i)));
    const Look before = look(1);

    KIV_TRANS mark = nullptr;
    ASSERT_EQ(sOKAY, dbTransMark(db_, "deep", KIV_TRANS_NESTED_UPDATE, err(), &mark));
    ASSERT_EQ(sOKAY, insert(115, 115));
    EXPECT_EQ(63u, globalDepth());
    EXPECT_EQ(bit62 + 1, total());
    EXPECT_EQ(bit62 + 1, bucketOf(115));
    EXPECT_EQ(1u, bucketOf(0));
    EXPECT_EQ(63u, look(1).depth);
    HASH_CHECK_INFO info = check();
    EXPECT_EQ(64u, info.buckets);
    EXPECT_EQ(63u, info.deepest);
    // Bucket 1 at depth 63 takes 15 more values of code 0, then no more.
    for (int64_t i = 16; i < 31; ++i) ASSERT_EQ(sOKAY, insert(i, KIV_SLOT(i + 1)));
    const Look full = look(1);
    ASSERT_EQ(31u, full.values.size());
    EXPECT_EQ(eNOTIMPLEMENTED, insert(31, 32));
    EXPECT_EQ(full, look(1));
    EXPECT_EQ(64u, check().buckets);

    ASSERT_EQ(sOKAY, transEndRollback(mark));
    EXPECT_EQ(before, look(1));
    EXPECT_EQ(1u, globalDepth());
    EXPECT_EQ(2u, total());
    EXPECT_FALSE(look(3).exists);
    info = check();
    EXPECT_EQ(2u, info.buckets);
    EXPECT_EQ(31u, info.entries);
}

// A second context on the key (another currency) keeps the global depth of
// before a split: the bucket it reaches shows the depth stale, and it reads
// it again instead of taking a bucket that no longer holds the code.
TEST_F(HashTest, AContextWithAStaleGlobalDepthStillFindsTheRightBucket) {
    for (int64_t i = 0; i < 40; ++i) forceReversed(i, uint64_t(2 * i));
    ASSERT_EQ(sOKAY, insert(0, 1));
    HASH_INFO other = hi_;
    ASSERT_EQ(1u, other.depth);
    for (int64_t i = 1; i < 32; ++i) ASSERT_EQ(sOKAY, insert(i, KIV_SLOT(i + 1)));
    ASSERT_EQ(2u, globalDepth());
    HASH_CURR c{};
    ASSERT_EQ(sOKAY, hash_locpos(&other, &c, KIV_FORWARD, sv(5), 0, err()));
    EXPECT_EQ(3u, c.bucketSlot);
    EXPECT_EQ(6u, c.slot);
    EXPECT_EQ(2u, other.depth);
    // And it inserts where the first context finds it.
    HASH_INFO third = other;
    third.depth = 1;
    ASSERT_EQ(sOKAY, hash_insert(&third, sv(33), 34, err()));
    EXPECT_EQ(3u, bucketOf(33));
    EXPECT_EQ(33u, check().entries);
}

// In a union each member sets its drawers up from its own copy of the
// schema, while every member's index is reached with the handle's key (the
// first member's): the second member's buckets, made with its own copy of
// the key, take the handle's key for reads, inserts, splits and the checker.
TEST_F(HashTest, ASecondUnionMembersIndexTakesTheHandlesKey) {
    sv_destroy(sv_); // its key goes with the handle
    sv_ = nullptr;
    closeHandle();
    open({"hash0", "hash1"});
    bind();
    hi_.dbi = dbi(1);
    ASSERT_NE(nullptr, startUpdate());
    ASSERT_NE(sch_tbl_primary_key(kivtest::rows::table(db_, "member", 1)), hi_.ki) << "each member has its own schema";
    for (int64_t v = 1; v <= 100; ++v) ASSERT_EQ(sOKAY, insert(v, KIV_SLOT(v))) << v;
    for (int64_t v = 1; v <= 100; ++v) {
        HASH_CURR c{};
        ASSERT_EQ(sOKAY, find(v, 0, &c)) << v;
        EXPECT_EQ(KIV_SLOT(v), c.slot);
    }
    const HASH_CHECK_INFO info = check();
    EXPECT_EQ(100u, info.entries);
    EXPECT_GT(info.buckets, 2u) << "the buckets split";
}

} // namespace
