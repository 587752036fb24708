// btree_build_test.cpp - building a B-tree bottom-up from sorted entries,
// through the test kind: for entry counts at and around every change of
// shape, the checker passes with the count and the depth the count needs,
// both walks give back exactly the entries built (duplicates ordered by
// id), and inserts and deletes afterwards keep the tree whole and equal to
// the model. A tree that holds entries is not built into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "btree_fixture.h"

namespace {

using kivtest::BtreeTest;
using Entry = kivtest::testkind::Entry;

// Hands out the entries of a sorted vector in the node's entry layout.
struct Source {
    const std::vector<Entry> *entries;
    size_t at = 0;
    std::vector<uint8_t> data;
};

KIV_RETCODE nextOf(void *src, const void **data, KIV_SLOT *id) {
    auto *s = static_cast<Source *>(src);
    if (s->at >= s->entries->size()) return eSYS_ERROR;
    const Entry &e = (*s->entries)[s->at++];
    std::fill(s->data.begin(), s->data.end(), uint8_t{0});
    std::memcpy(s->data.data(), &e.first, sizeof e.first);
    *data = s->data.data();
    *id = e.second;
    return sOKAY;
}

// Levels a tree of n entries built full needs: a level of 32-entry nodes
// under every level holds 33 times as many children.
uint16_t depthFor(uint64_t n) {
    uint16_t d = 1;
    for (uint64_t reach = 32; reach < n; reach = reach * 33 + 32) ++d;
    return d;
}

class BtreeBuild : public BtreeTest, public ::testing::WithParamInterface<uint32_t> {
  protected:
    KIV_RETCODE build(const std::vector<Entry> &sorted) {
        Source src{&sorted, 0, std::vector<uint8_t>(sch_key_byte_len(kind_.ki))};
        return btree_build(fcns(), ctx(), sorted.size(), nextOf, &src, err());
    }
};

TEST_P(BtreeBuild, HoldsWhatWasBuiltAndStaysWholeUnderChanges) {
    const uint32_t n = GetParam();
    // Few distinct values, so that runs of duplicates cross nodes.
    std::vector<Entry> sorted;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = 1 + (i * 7919u) % (n / 5 + 3); // the walks start below 1
        sorted.emplace_back(v, KIV_SLOT{i} + 1);
    }
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sOKAY, build(sorted));
    const B_TREE_CHECK_INFO info = check();
    EXPECT_EQ(n, info.entries);
    EXPECT_EQ(depthFor(n), info.depth);
    EXPECT_EQ(sorted, walk(KIV_FORWARD));
    EXPECT_EQ(sorted, walk(KIV_REVERSE));

    // Inserts and deletes as the row engine makes them; ids are never
    // reused, so the model is a set of (value, id).
    std::mt19937 rng(n);
    std::set<Entry> model(sorted.begin(), sorted.end());
    std::vector<Entry> live = sorted;
    KIV_SLOT nextId = KIV_SLOT{n} + 1;
    for (int i = 0; i < 400; ++i) {
        if (live.empty() || rng() % 2 == 0) {
            const Entry e{static_cast<uint32_t>(1 + rng() % (n / 5 + 5)), nextId++};
            ASSERT_EQ(sOKAY, insert(e.first, e.second));
            model.insert(e);
            live.push_back(e);
        } else {
            std::swap(live[rng() % live.size()], live.back());
            ASSERT_EQ(sOKAY, remove(live.back().first, live.back().second));
            model.erase(live.back());
            live.pop_back();
        }
    }
    EXPECT_EQ(model.size(), check().entries);
    EXPECT_EQ(std::vector<Entry>(model.begin(), model.end()), walk(KIV_FORWARD));
}

// Around one node (32), the root's first split (33), two levels full
// (1088) and the third level (1089), and a tree of four levels.
INSTANTIATE_TEST_SUITE_P(Counts, BtreeBuild, ::testing::Values(1u, 2u, 32u, 33u, 34u, 67u, 600u, 1088u, 1089u, 40000u));

TEST_F(BtreeTest, ABuildIntoATreeThatHoldsEntriesIsRefused) {
    ASSERT_EQ(sOKAY, insert(5, 1));
    const std::vector<Entry> sorted = {{1, 2}, {2, 3}};
    Source src{&sorted, 0, std::vector<uint8_t>(sch_key_byte_len(kind_.ki))};
    EXPECT_EQ(eDBCORRUPTED, btree_build(fcns(), ctx(), sorted.size(), nextOf, &src, err()));
    EXPECT_EQ((std::vector<Entry>{{5, 1}}), walk(KIV_FORWARD));
    EXPECT_EQ(1u, check().entries);
}

} // namespace
