// join_index_test.cpp - the join index over real sort values: members in
// order of owner, sort values (a ascending with NULL first, b descending
// with NULL last) and member slot, walked both ways through the queries and
// counted; neighbours of a member unlinked meanwhile; owners without
// members; the join currencies' lifecycle; a join node of the wrong shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "join_fixture.h"
#include "psp/tag_new.h"

namespace {

using kivtest::JoinTest;
using kivtest::Sort;
using Member = std::pair<KIV_SLOT, Sort>;

// The order the index must keep within one owner: a ascending with NULL
// first, b descending with NULL last, then the member slot.
bool before(const Member &x, const Member &y) {
    auto key = [](const Member &m) {
        const Sort &s = m.second;
        return std::make_tuple(s.a.has_value(), s.a.value_or(0), !s.b.has_value(), -int64_t{s.b.value_or(0)}, m.first);
    };
    return key(x) < key(y);
}

// Members of owner 7 with repeated and NULL sort values, among members of
// owners 6 and 8 on both sides; the walks both ways and the count agree
// with the model, over a tree of several levels.
TEST_F(JoinTest, MembersInSortOrderBothWays) {
    std::mt19937 rng(7);
    std::vector<Member> seven;
    KIV_SLOT slot = 1;
    for (int i = 0; i < 400; ++i) {
        const KIV_SLOT owner = 6 + rng() % 3;
        Sort s;
        if (rng() % 5 != 0) s.a = static_cast<int32_t>(rng() % 4) - 1;
        if (rng() % 5 != 0) s.b = static_cast<int32_t>(rng() % 4) - 2;
        ASSERT_EQ(sOKAY, connect(owner, slot, s));
        if (owner == 7) seven.emplace_back(slot, s);
        ++slot;
    }
    EXPECT_GE(check().depth, 2);
    std::sort(seven.begin(), seven.end(), before);
    EXPECT_EQ(seven, members(7, KIV_FORWARD));
    std::reverse(seven.begin(), seven.end());
    EXPECT_EQ(seven, members(7, KIV_REVERSE));
    EXPECT_EQ(seven.size(), count(7));
    EXPECT_EQ(400u, count(6) + count(7) + count(8));
}

TEST_F(JoinTest, NullsAndDescendingAndEqualSortValues) {
    const std::vector<std::pair<KIV_SLOT, Sort>> in = {
        {5, {1, 3}}, {4, {1, 3}}, {3, {{}, 0}}, {2, {1, {}}}, {9, {1, 8}}, {1, {0, 0}},
    };
    for (const auto &[m, s] : in) ASSERT_EQ(sOKAY, connect(7, m, s));
    const std::vector<Member> expected = {
        {3, {{}, 0}}, {1, {0, 0}}, {9, {1, 8}}, {4, {1, 3}}, {5, {1, 3}}, {2, {1, {}}},
    };
    EXPECT_EQ(expected, members(7, KIV_FORWARD));
    EXPECT_EQ(eDUPLICATE, connect(7, 4, {1, 3}));
    ASSERT_EQ(sOKAY, connect(7, 6, {1, 3})); // the same sort values, another member
    EXPECT_EQ(7u, count(7));
    check();
}

// The current member unlinked meanwhile: next and previous still answer
// the members around its place.
TEST_F(JoinTest, NeighboursOfAMemberUnlinkedMeanwhile) {
    for (KIV_SLOT m = 1; m <= 60; ++m) ASSERT_EQ(sOKAY, connect(7, m, {static_cast<int32_t>(m / 2), 0}));
    for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
        JOIN_CURR_INFO jc{};
        ASSERT_EQ(sOKAY, srtv_create(&jc.srtv, ri_, db_->head.mtag));
        KIV_SLOT m = 0;
        setSort(jc.srtv, {20, 0}); // member 41's place
        ASSERT_EQ(sOKAY, disconnect(7, 41, {20, 0}));
        ASSERT_EQ(sOKAY, joinindex_adjacent(ri_, dir, 7, 41, &m, &jc, err(), dbi_));
        EXPECT_EQ(dir == KIV_FORWARD ? 42u : 40u, m);
        EXPECT_EQ(Sort({dir == KIV_FORWARD ? 21 : 20, 0}), sortOf(jc.srtv));
        ASSERT_EQ(sOKAY, connect(7, 41, {20, 0}));
        srtv_destroy(jc.srtv);
    }
}

// A walk whose position goes stale between its steps: entries of the
// owners on either side come and go (nodes split and merge, the entries of
// the levels above shift, the tree grows a level), and every step still
// answers the member after (or before) the last one in the owner's order.
TEST_F(JoinTest, WalkAcrossNodesReshapedBetweenSteps) {
    std::vector<Member> seven;
    for (KIV_SLOT m = 1; m <= 300; ++m) {
        const Sort s{static_cast<int32_t>(m % 11), static_cast<int32_t>(m % 5)};
        ASSERT_EQ(sOKAY, connect(7, m, s));
        seven.emplace_back(m, s);
    }
    std::sort(seven.begin(), seven.end(), before);
    std::mt19937 rng(11);
    std::vector<std::pair<KIV_SLOT, KIV_SLOT>> others; // (owner, member) of owners 6 and 8
    KIV_SLOT fresh = 1000;
    const auto churn = [&] {
        for (int i = 0; i < 40; ++i) {
            if (others.empty() || rng() % 3 != 0) {
                const KIV_SLOT owner = rng() % 2 == 0 ? 6 : 8;
                ASSERT_EQ(sOKAY, connect(owner, fresh, {1, 1}));
                others.emplace_back(owner, fresh++);
            } else {
                const size_t at = rng() % others.size();
                ASSERT_EQ(sOKAY, disconnect(others[at].first, others[at].second, {1, 1}));
                others.erase(others.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
    };
    for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
        std::vector<Member> walked;
        JOIN_CURR_INFO jc{};
        ASSERT_EQ(sOKAY, srtv_create(&jc.srtv, ri_, db_->head.mtag));
        KIV_SLOT m = 0;
        KIV_RETCODE rc = joinindex_boundary(ri_, dir, 7, &m, &jc, err(), dbi_);
        while (rc == sOKAY && walked.size() <= seven.size()) {
            walked.emplace_back(m, sortOf(jc.srtv));
            churn();
            rc = joinindex_adjacent(ri_, dir, 7, m, &m, &jc, err(), dbi_);
        }
        EXPECT_EQ(sNOTFOUND, rc);
        srtv_destroy(jc.srtv);
        std::vector<Member> expected = seven;
        if (dir == KIV_REVERSE) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(expected, walked);
    }
    EXPECT_GE(check().depth, 3);
}

TEST_F(JoinTest, OwnersWithoutMembersAndTheEnds) {
    KIV_SLOT m = 0;
    for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE})
        EXPECT_EQ(sNOTFOUND, joinindex_boundary(ri_, dir, 7, &m, nullptr, err(), dbi_));
    EXPECT_EQ(0u, count(7));
    for (KIV_SLOT i = 1; i <= 50; ++i) ASSERT_EQ(sOKAY, connect(i % 2 == 0 ? 6 : 8, i, {1, 1}));
    for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE})
        EXPECT_EQ(sNOTFOUND, joinindex_boundary(ri_, dir, 7, &m, nullptr, err(), dbi_));
    EXPECT_EQ(0u, count(7));
    EXPECT_EQ(sNOTFOUND, joinindex_boundary(ri_, KIV_FORWARD, 9, &m, nullptr, err(), dbi_));
    EXPECT_EQ(sNOTFOUND, joinindex_boundary(ri_, KIV_REVERSE, 5, &m, nullptr, err(), dbi_));
    // The last member going forward, the first going backward.
    JOIN_CURR_INFO jc{};
    ASSERT_EQ(sOKAY, srtv_create(&jc.srtv, ri_, db_->head.mtag));
    ASSERT_EQ(sOKAY, joinindex_boundary(ri_, KIV_REVERSE, 6, &m, &jc, err(), dbi_));
    EXPECT_EQ(50u, m);
    EXPECT_EQ(sNOTFOUND, joinindex_adjacent(ri_, KIV_FORWARD, 6, m, &m, &jc, err(), dbi_));
    ASSERT_EQ(sOKAY, joinindex_boundary(ri_, KIV_FORWARD, 8, &m, &jc, err(), dbi_));
    EXPECT_EQ(1u, m);
    EXPECT_EQ(sNOTFOUND, joinindex_adjacent(ri_, KIV_REVERSE, 8, m, &m, &jc, err(), dbi_));
    srtv_destroy(jc.srtv);
    // Disconnected down to nothing.
    for (KIV_SLOT i = 1; i <= 50; ++i) ASSERT_EQ(sOKAY, disconnect(i % 2 == 0 ? 6 : 8, i, {1, 1}));
    EXPECT_EQ(sNOTFOUND, disconnect(6, 2, {1, 1}));
    EXPECT_EQ(0u, count(6));
    EXPECT_EQ(0u, check().entries);
}

// A join node whose entry length is not the reference's is refused.
TEST_F(JoinTest, AJoinNodeOfTheWrongShape) {
    ASSERT_EQ(sOKAY, connect(7, 1, {1, 1}));
    KIV_DB_OBJ *o = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_item(ri_, sch_ref_drawer_ndx(ri_), 1, PGHOLD_W, dio_read_join_node, &o, &h, nullptr, err(),
                                  dbi_));
    o->obj.node.slotItemLen = static_cast<uint16_t>(o->obj.node.slotItemLen + 1);
    ASSERT_EQ(sOKAY, dio_write(h));
    KIV_SLOT m = 0;
    EXPECT_EQ(eDBCORRUPTED, joinindex_boundary(ri_, KIV_FORWARD, 7, &m, nullptr, err(), dbi_));
    EXPECT_EQ(eDBCORRUPTED, connect(7, 2, {1, 1}));
}

// Currencies: made with their values and freed with nothing left; kept in
// a tree ordered by table and reference; removed, closed; a reference's
// drop takes the context of the set scans over it only.
TEST_F(JoinTest, JoinCurrencies) {
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    ASSERT_NE(nullptr, tag);
    auto *jc = kiv::tagNew<JOIN_CURR>(tag);
    ASSERT_NE(nullptr, jc);
    ASSERT_EQ(sOKAY, initJoinCurr(ri_, jc, tag));
    EXPECT_EQ(ri_, jc->ri);
    EXPECT_NE(nullptr, jc->info.srtv);
    EXPECT_NE(nullptr, jc->tempInfo.tmpkey);

    // A set scan over the reference and one over nothing.
    CURSOR_HEAD scan{};
    scan.type = CURSOR_TYPE_SET_SCAN;
    scan.ctx = jc;
    scan.tag = tag;
    CURSOR_HEAD other{};
    other.type = CURSOR_TYPE_SET_SCAN + 1;
    other.tag = tag;
    EXPECT_EQ(sOKAY, refRemoveFcn(&other, const_cast<SCH_REF_INFO>(ri_)));
    EXPECT_EQ(0u, other.status);
    EXPECT_EQ(sOKAY, refRemoveFcn(&scan, const_cast<SCH_REF_INFO>(ri_)));
    EXPECT_EQ(nullptr, scan.ctx);
    EXPECT_EQ(static_cast<uint32_t>(CURSOR_STATUS_DROPPED), scan.status);
    PSP_TAG_MEM_INFO mi{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag, &mi));
    EXPECT_EQ(0u, mi.used.current);
    PSP_FREE_TAG(tag);

    // The handle's tree: one currency per reference, found by reference;
    // what is left goes with the tree at close.
    ASSERT_NE(nullptr, db_->btJoinInfo);
    auto *cur = kiv::tagNew<JOIN_CURR>(db_->head.mtag);
    ASSERT_EQ(sOKAY, initJoinCurr(ri_, cur, db_->head.mtag));
    ASSERT_EQ(sOKAY, b_btAdd(db_->btJoinInfo, cur));
    JOIN_CURR probe{};
    probe.ri = ri_;
    EXPECT_EQ(cur, b_btFind(db_->btJoinInfo, &probe));
    EXPECT_EQ(sOKAY, removeJoinCurr(db_->btJoinInfo, ri_));
    EXPECT_EQ(0u, b_btCount(db_->btJoinInfo));
    EXPECT_EQ(sOKAY, removeJoinCurr(db_->btJoinInfo, ri_));
    auto *again = kiv::tagNew<JOIN_CURR>(db_->head.mtag);
    ASSERT_EQ(sOKAY, initJoinCurr(ri_, again, db_->head.mtag));
    ASSERT_EQ(sOKAY, b_btAdd(db_->btJoinInfo, again));
    PSP_TAG_MEM_INFO before{}, after{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(db_->head.mtag, &before));
    join_close(db_);
    EXPECT_EQ(nullptr, db_->btJoinInfo);
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(db_->head.mtag, &after));
    EXPECT_LT(after.used.current, before.used.current); // the currency and its values freed
}

} // namespace
