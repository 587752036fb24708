// hash_model_test.cpp - the hash index against std::unordered_multimap:
// random inserts, deletes and lookups of values whose hash codes are cut to
// their top ten bits (so that many values share a code and buckets split
// deep), with the whole-index checker after every step, and commits and
// dropped caches now and then so that buckets come back from the file
// server.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "hash_fixture.h"

namespace {

using kivtest::HashTest;

uint64_t topTenBits(uint64_t code, void *) { return code & ~(~uint64_t{0} >> 10); }

TEST_F(HashTest, AgreesWithAnUnorderedMultimap) {
    hi_.code_hook = topTenBits;
    std::unordered_multimap<int64_t, KIV_SLOT> model;
    std::mt19937_64 rng(20261213);
    constexpr int kSteps = 3000;
    constexpr int64_t kValues = 900;
    uint64_t inserted = 0, refused = 0, deleted = 0, found = 0;
    for (int step = 0; step < kSteps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int64_t v = static_cast<int64_t>(rng() % kValues) - 300;
        const KIV_SLOT row = 1 + rng() % 3;
        const auto it = model.find(v);
        const bool present = it != model.end();
        switch (rng() % 5) {
            case 0:
            case 1:
            case 2: {
                const KIV_RETCODE rc = insert(v, row);
                if (!present) {
                    ASSERT_EQ(sOKAY, rc);
                    model.emplace(v, row);
                    ++inserted;
                } else {
                    ASSERT_EQ(it->second == row ? sDUPLICATE : eNOTIMPLEMENTED, rc);
                    ++refused;
                }
                break;
            }
            case 3: {
                // Mostly the row the value has, sometimes another.
                const KIV_SLOT r = present && rng() % 4 != 0 ? it->second : row;
                const KIV_RETCODE rc = remove(v, r);
                if (present && it->second == r) {
                    ASSERT_EQ(sOKAY, rc);
                    model.erase(it);
                    ++deleted;
                } else {
                    ASSERT_EQ(sNOTFOUND, rc);
                }
                break;
            }
            default: {
                HASH_CURR c{};
                const KIV_RETCODE rc = find(v, 0, &c, step % 2 ? KIV_FORWARD : KIV_REVERSE);
                ASSERT_EQ(present ? sOKAY : sNOTFOUND, rc);
                if (present) {
                    EXPECT_EQ(it->second, c.slot);
                    ASSERT_EQ(sOKAY, find(v, it->second, &c));
                    ++found;
                }
                break;
            }
        }
        HASH_CHECK_INFO info{};
        ASSERT_EQ(sOKAY, hash_check(&hi_, err(), &info));
        ASSERT_EQ(model.size(), info.entries);
        if (step % 500 == 499) {
            ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
            ASSERT_NE(nullptr, startUpdate());
            ASSERT_EQ(sOKAY, dio_clear_drawer(dbi(), drawer()));
        }
    }
    // Every value the model holds, and none other, is found.
    for (int64_t v = -300; v < kValues - 300; ++v) {
        HASH_CURR c{};
        const auto it = model.find(v);
        ASSERT_EQ(it != model.end() ? sOKAY : sNOTFOUND, find(v, 0, &c)) << v;
        if (it != model.end()) {
            EXPECT_EQ(it->second, c.slot);
        }
    }
    const HASH_CHECK_INFO info = check();
    EXPECT_GT(info.deepest, 4u);
    EXPECT_GT(inserted, 500u);
    EXPECT_GT(refused, 100u);
    EXPECT_GT(deleted, 200u);
    EXPECT_GT(found, 100u);
}

} // namespace
