// key_scan_test.cpp - scans of a key across the members of a union: the
// merged order (value, then member, turned around in reverse), turning in
// the middle of a scan, finds that miss, limits, starting over after the
// end, an empty index that fills, a hash key that finds but does not scan,
// entries that vanish under a position, and an R-tree window walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "key_scan_fixture.h"

namespace {

using kivtest::Hit;

// Two members whose rows 1, 2, 3 hold the values 10, 20, 30 (member 0)
// and 30, 20, 10 (member 1), entered in the key on one column; the same
// tests for a B-tree key and an AVL key.
class KeyScanMerge : public kivtest::KeyScanTest, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        KeyScanTest::SetUp();
        openKeys(2);
        column_ = GetParam();
        ki_ = keyOn(column_);
        for (KIV_SLOT s = 1; s <= 3; ++s) {
            putRow(ki_, column_, 0, s, static_cast<int32_t>(10 * s));
            putRow(ki_, column_, 1, s, static_cast<int32_t>(40 - 10 * s));
        }
        scan(ki_);
    }
    const char *column_ = nullptr;
    SCH_KEY_INFO_C ki_ = nullptr;
};

std::string methodName(const ::testing::TestParamInfo<const char *> &p) { return p.param[0] == 'v' ? "Btree" : "Avl"; }

const std::vector<Hit> kForward = {{10, 0, 1}, {10, 1, 3}, {20, 0, 2}, {20, 1, 2}, {30, 0, 3}, {30, 1, 1}};

TEST_P(KeyScanMerge, EqualValuesGoByMemberAscendingForwardAndDescendingInReverse) {
    EXPECT_EQ(kForward, walk(KIV_FORWARD));
    std::vector<Hit> reverse(kForward.rbegin(), kForward.rend());
    EXPECT_EQ(reverse, walk(KIV_REVERSE));
    // A currency going the other way (keydir) walks the key backward.
    kc_->keydir = KIV_REVERSE;
    EXPECT_EQ(reverse, walk(KIV_FORWARD));
}

TEST_P(KeyScanMerge, TurningAroundReturnsTheEntryBeforeTheLastOne) {
    Hit h;
    ASSERT_EQ(sOKAY, edge(KIV_FORWARD, &h));
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    EXPECT_EQ((Hit{20, 1, 2}), h);
    ASSERT_EQ(sOKAY, step(KIV_REVERSE, &h));
    EXPECT_EQ((Hit{20, 0, 2}), h) << "the entry before the one handed out last";
    ASSERT_EQ(sOKAY, step(KIV_REVERSE, &h));
    EXPECT_EQ((Hit{10, 1, 3}), h);
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    EXPECT_EQ((Hit{20, 0, 2}), h);
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    EXPECT_EQ((Hit{20, 1, 2}), h);
    // Turning at the first entry of the merged order finds nothing before it,
    // then the scan starts over at the edge.
    ASSERT_EQ(sOKAY, edge(KIV_FORWARD, &h));
    EXPECT_EQ(sNOTFOUND, step(KIV_REVERSE, &h));
    ASSERT_EQ(sOKAY, step(KIV_REVERSE, &h));
    EXPECT_EQ((Hit{30, 1, 1}), h);
}

TEST_P(KeyScanMerge, FindHitsTheFirstEntryOfTheValueOrStandsWhereItWouldBe) {
    Hit h;
    ASSERT_EQ(sOKAY, find(KIV_FORWARD, i32Of(ki_, 20), &h));
    EXPECT_EQ((Hit{20, 0, 2}), h);
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    EXPECT_EQ((Hit{20, 1, 2}), h);
    ASSERT_EQ(sOKAY, find(KIV_REVERSE, i32Of(ki_, 20), &h));
    EXPECT_EQ((Hit{20, 1, 2}), h) << "in reverse the last member comes first";

    for (auto [dir, next] : {std::pair{KIV_FORWARD, Hit{20, 0, 2}}, std::pair{KIV_REVERSE, Hit{10, 1, 3}}}) {
        SCOPED_TRACE(dir);
        ASSERT_EQ(sNOTFOUND, find(KIV_FORWARD, i32Of(ki_, 15), &h));
        EXPECT_EQ(KEYNOTFOUND, kc_->lstat);
        EXPECT_EQ(nullptr, kc_->curr);
        EXPECT_EQ(15, kc_->sv->values[0].vt.i32v) << "the value sought is kept";
        ASSERT_EQ(sOKAY, step(dir, &h));
        EXPECT_EQ(next, h);
    }
    // Beyond every value: nothing further, then the scan starts over.
    ASSERT_EQ(sNOTFOUND, find(KIV_FORWARD, i32Of(ki_, 99), &h));
    EXPECT_EQ(sNOTFOUND, step(KIV_FORWARD, &h));
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    EXPECT_EQ(kForward[0], h);
}

TEST_P(KeyScanMerge, ALimitStopsAfterItsLastEntryAndTheScanGoesOnFromIt) {
    KIV_SEARCH_VAL limit = i32Of(ki_, 20);
    Hit h;
    std::vector<Hit> got;
    ASSERT_EQ(sOKAY, edge(KIV_FORWARD, &h));
    got.push_back(h);
    KIV_RETCODE rc = sOKAY;
    while (got.size() < 20 && (rc = step(KIV_FORWARD, &h, limit)) == sOKAY) got.push_back(h);
    EXPECT_EQ(sNOTFOUND, rc);
    EXPECT_EQ(std::vector<Hit>(kForward.begin(), kForward.begin() + 4), got);
    EXPECT_EQ(sNOTFOUND, step(KIV_FORWARD, &h, limit)) << "the limit holds on";
    EXPECT_EQ(KEYNOTFOUND, kc_->lstat);
    EXPECT_EQ(20, kc_->sv->values[0].vt.i32v) << "the currency keeps the limit";

    // Without the limit the scan goes on past it, to the end, and then
    // starts over at the first entry.
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    EXPECT_EQ((Hit{30, 0, 3}), h);
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    EXPECT_EQ((Hit{30, 1, 1}), h);
    EXPECT_EQ(sNOTFOUND, step(KIV_FORWARD, &h));
    EXPECT_EQ(KEYINIT, kc_->lstat);
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    EXPECT_EQ(kForward[0], h);

    // A limit below the first entry stops at once; in reverse the limit
    // is a lower bound.
    ASSERT_EQ(sOKAY, edge(KIV_REVERSE, &h));
    std::vector<Hit> down;
    while (down.size() < 20 && (rc = step(KIV_REVERSE, &h, i32Of(ki_, 20))) == sOKAY) down.push_back(h);
    EXPECT_EQ((std::vector<Hit>{{30, 0, 3}, {20, 1, 2}, {20, 0, 2}}), down);

    // A limit at the last value ends where the key ends: a step without the
    // limit finds the end there too, and the next one starts over at the
    // first entry.
    ASSERT_EQ(sOKAY, edge(KIV_FORWARD, &h));
    got.assign(1, h);
    while (got.size() < 20 && (rc = step(KIV_FORWARD, &h, i32Of(ki_, 30))) == sOKAY) got.push_back(h);
    EXPECT_EQ(kForward, got);
    EXPECT_EQ(sNOTFOUND, step(KIV_FORWARD, &h));
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    EXPECT_EQ(kForward[0], h);
}

TEST_P(KeyScanMerge, AChangeBetweenStepsIsFoundAgainWithoutSkipOrRepeat) {
    Hit h;
    ASSERT_EQ(sOKAY, edge(KIV_FORWARD, &h));
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    ASSERT_EQ((Hit{20, 0, 2}), h);
    // Another 20 in member 0 after the current row, one before it in
    // member 1 (a lower slot than row 2), and the current row moves away.
    insertRow(ki_, column_, 0, 7, 20);
    insertRow(ki_, column_, 1, 1 + 10, 20); // slot 11 comes after slot 2
    updateRow(ki_, column_, 0, 2, 5);
    EXPECT_EQ(KEYREPOS, kc_->lstat);
    std::vector<Hit> rest;
    KIV_RETCODE rc = sOKAY;
    while (rest.size() < 20 && (rc = step(KIV_FORWARD, &h)) == sOKAY) rest.push_back(h);
    EXPECT_EQ(sNOTFOUND, rc);
    EXPECT_EQ((std::vector<Hit>{{20, 0, 7}, {20, 1, 2}, {20, 1, 11}, {30, 0, 3}, {30, 1, 1}}), rest);
}

INSTANTIATE_TEST_SUITE_P(Methods, KeyScanMerge, ::testing::Values("v", "a"), methodName);

class KeyScanEmpty : public kivtest::KeyScanTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(KeyScanEmpty, AnEmptyIndexAnswersNotFoundAndFindsRowsAddedLater) {
    const char *column = GetParam();
    openKeys(2);
    SCH_KEY_INFO_C ki = keyOn(column);
    scan(ki);
    Hit h;
    EXPECT_EQ(sNOTFOUND, edge(KIV_FORWARD, &h));
    EXPECT_EQ(sNOTFOUND, step(KIV_REVERSE, &h));
    EXPECT_EQ(sNOTFOUND, find(KIV_FORWARD, i32Of(ki, 1), &h));
    insertRow(ki, column, 1, 4, 7);
    insertRow(ki, column, 0, 9, 8);
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h)) << "the step after the failed find goes on from its value";
    EXPECT_EQ((Hit{7, 1, 4}), h);
    EXPECT_EQ((std::vector<Hit>{{7, 1, 4}, {8, 0, 9}}), walk(KIV_FORWARD));
}

INSTANTIATE_TEST_SUITE_P(Methods, KeyScanEmpty, ::testing::Values("v", "a"), methodName);

class KeyScanEdges : public kivtest::KeyScanTest {};

// A single member: the same order, the value's rows in slot order, a step
// that finds the end starting over.
TEST_F(KeyScanEdges, OneMemberWalksValueThenSlotAndStartsOverAfterTheEnd) {
    openKeys(1);
    SCH_KEY_INFO_C ki = keyOn("v");
    for (KIV_SLOT s = 1; s <= 100; ++s) putRow(ki, "v", 0, s, static_cast<int32_t>((s * 7) % 10));
    scan(ki);
    std::vector<Hit> want;
    for (KIV_SLOT s = 1; s <= 100; ++s) want.push_back(Hit{static_cast<int32_t>((s * 7) % 10), 0, s});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, walk(KIV_FORWARD));
    Hit h;
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h));
    EXPECT_EQ(want.front(), h);
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(want, walk(KIV_REVERSE));
}

TEST_F(KeyScanEdges, AHashKeyFindsButDoesNotScan) {
    openKeys(2);
    SCH_KEY_INFO_C ki = keyOn("h");
    for (KIV_SLOT s = 1; s <= 3; ++s) putRow(ki, "h", 1, s, static_cast<int32_t>(100 + s));
    scan(ki);
    Hit h;
    ASSERT_EQ(sOKAY, find(KIV_FORWARD, i32Of(ki, 102), &h));
    EXPECT_EQ((Hit{102, 1, 2}), h);
    EXPECT_EQ(KEYINSTNOTFOUND, kc_->key_inst_curr[0].lstat) << "member 0 does not hold it";
    EXPECT_EQ(sNOTFOUND, find(KIV_FORWARD, i32Of(ki, 104), &h));
    EXPECT_EQ(-10020, edge(KIV_FORWARD, &h)) << "eNOTIMPLEMENTED: a hash key has no order";
    ASSERT_EQ(sOKAY, find(KIV_FORWARD, i32Of(ki, 101), &h));
    EXPECT_EQ(eNOTIMPLEMENTED, step(KIV_FORWARD, &h));
}

TEST_F(KeyScanEdges, KeysWithoutAnIndexAreRefused) {
    openKeys(1, "CREATE TABLE r (x INT32, y INT32, KEY (x));\n");
    SCH_KEY_INFO_C ki = keyOn("x", "r");
    scan(ki);
    // The same key read as one whose method has no index to move through.
    auto *key = const_cast<SCH_KEY_INFO>(ki);
    const KIV_KEY_METHOD was = sch_key_method(ki);
    for (auto [method, code] :
         {std::pair{KIV_KEY_METHOD_ROWID, eNOTIMPLEMENTED}, std::pair{KIV_KEY_METHOD_MONO, eNOTIMPLEMENTED},
          std::pair{KIV_KEY_METHOD_VIRTUAL, eNOTIMPLEMENTED}}) {
        SCOPED_TRACE(method);
        ASSERT_EQ(sOKAY, sch_key_set_method(key, method));
        Hit h;
        EXPECT_EQ(code, edge(KIV_FORWARD, &h));
        EXPECT_EQ(code, key_locpos(&kc_->key_inst_curr[0], KIV_FORWARD, i32Of(ki, 1), 0, err()));
    }
    ASSERT_EQ(sOKAY, sch_key_set_method(key, was));
}

// The entry under a position is gone (its node, bucket or row deleted
// without the currency knowing): reading it is eDELETED.
TEST_F(KeyScanEdges, ReadingAVanishedEntryIsDeleted) {
    openKeys(1);
    for (const char *column : {"v", "h", "a", "box"}) {
        SCH_KEY_INFO_C ki = keyOn(column);
        KEY_CURR *kc = nullptr;
        ASSERT_EQ(sOKAY, allocKeyCurr(ki, db_, db_->head.mtag, &kc));
        KEY_INST_CURR *kic = &kc->key_inst_curr[0];
        const std::array<double, 4> b{1, 1, 2, 2};
        const KIV_SLOT slot = 40 + static_cast<KIV_SLOT>(column[0]);
        ASSERT_EQ(sOKAY, makeRow(0, slot,
                                 {{"v", kivtest::i32(5)},
                                  {"h", kivtest::i32(static_cast<int32_t>(slot))},
                                  {"a", kivtest::i32(5)},
                                  {"box", kivtest::boxValue(b)}}));
        ASSERT_EQ(sOKAY, indexRowIn(ki, 0, slot));
        ASSERT_EQ(sOKAY, rowValue(ki, 0, slot, kic->tmpsv2));
        ASSERT_EQ(sOKAY, key_locpos(kic, KIV_FORWARD, kic->tmpsv2, slot, err())) << column;
        ASSERT_EQ(sOKAY, key_get_state(kic, err()));
        EXPECT_EQ(slot, kic->pos.slot);
        // Point the position at an item that does not exist.
        switch (sch_key_method(ki)) {
            case KIV_KEY_METHOD_BTREE:
                kic->curr.bt.node_path[kic->curr.bt.level].addr = 999;
                break;
            case KIV_KEY_METHOD_HASH:
                kic->curr.hash.bucketSlot = 999;
                break;
            case KIV_KEY_METHOD_AVL:
                kic->curr.avl.current = 999;
                break;
            default:
                kic->curr.rt.node_path[kic->curr.rt.pathlevel].addr = 999;
                break;
        }
        EXPECT_EQ(eDELETED, key_get_state(kic, err())) << column;
        EXPECT_EQ(eDELETED, key_handle_result(kic, KIV_FORWARD, sOKAY, OP_KEYNEXTPREV, err())) << column;
        freeKeyCurr(kc);
    }
    // A row deleted under an AVL position: its link record is gone.
    SCH_KEY_INFO_C a = keyOn("a");
    scan(a);
    Hit h;
    ASSERT_EQ(sOKAY, edge(KIV_FORWARD, &h));
    KIV_ROW *row = nullptr;
    ITEMHNDL hd = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(table(), h.slot, PGHOLD_W, &row, &hd, nullptr, err(), dbi()));
    ASSERT_EQ(sOKAY, dio_delete(hd, err()));
    EXPECT_EQ(eDELETED, key_get_state(&kc_->key_inst_curr[0], err()));
}

// An AVL walk long enough to read its rows ahead many levels at a time,
// over runs of equal values: whole walks both ways, a walk that turns
// around now and then, and walks from found values each give the rows in
// the order of a sorted model.
TEST_F(KeyScanEdges, AnAvlWalkReadingAheadGivesTheRowsInOrder) {
    openKeys(1);
    SCH_KEY_INFO_C ki = keyOn("a");
    ASSERT_EQ(KIV_KEY_METHOD_AVL, sch_key_method(ki));
    std::mt19937 rng(82);
    std::vector<Hit> model;
    for (KIV_SLOT s = 1; s <= 3000; ++s) {
        const auto v = static_cast<int32_t>(rng() % 700);
        putRow(ki, "a", 0, s, v);
        model.push_back(Hit{v, 0, s});
    }
    std::sort(model.begin(), model.end());
    scan(ki);
    EXPECT_EQ(model, walk(KIV_FORWARD));
    EXPECT_EQ(std::vector<Hit>(model.rbegin(), model.rend()), walk(KIV_REVERSE));

    // Turning around: each step gives the model's neighbour of the last row.
    Hit h;
    ASSERT_EQ(sOKAY, edge(KIV_FORWARD, &h));
    size_t at = 0;
    KIV_DIRECTION d = KIV_FORWARD;
    for (int n = 0; n < 6000; ++n) {
        if (rng() % 50 == 0) d = d == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD;
        const bool end = d == KIV_FORWARD ? at + 1 == model.size() : at == 0;
        if (end) {
            d = d == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD;
            continue;
        }
        at = d == KIV_FORWARD ? at + 1 : at - 1;
        ASSERT_EQ(sOKAY, step(d, &h)) << n;
        ASSERT_EQ(model[at], h) << n;
    }

    // From the first row of a value on, both ways.
    for (int n = 0; n < 20; ++n) {
        const auto v = static_cast<int32_t>(rng() % 700);
        const auto first = std::lower_bound(model.begin(), model.end(), Hit{v, 0, 0});
        const KIV_RETCODE rc = find(KIV_FORWARD, i32Of(ki, v), &h);
        if (first == model.end() || first->value != v) {
            EXPECT_EQ(sNOTFOUND, rc) << v;
            continue;
        }
        ASSERT_EQ(sOKAY, rc) << v;
        ASSERT_EQ(*first, h);
        auto it = first;
        for (int k = 0; k < 300 && std::next(it) != model.end(); ++k) {
            ++it;
            ASSERT_EQ(sOKAY, step(KIV_FORWARD, &h)) << v << " " << k;
            ASSERT_EQ(*it, h) << v << " " << k;
        }
    }
}

// A row read ahead whose link record is damaged is reported by the step
// that goes into its subtree, as a walk reading row by row reports it: the
// rows before that subtree come first, in order.
TEST_F(KeyScanEdges, DamageReadAheadIsReportedWhenTheWalkComesToIt) {
    openKeys(1);
    SCH_KEY_INFO_C ki = keyOn("a");
    for (KIV_SLOT s = 1; s <= 300; ++s) putRow(ki, "a", 0, s, static_cast<int32_t>(s));
    scan(ki);
    const std::vector<Hit> model = walk(KIV_FORWARD);
    ASSERT_EQ(300u, model.size());
    KIV_ROW *row = nullptr;
    ITEMHNDL hd = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(table(), 250, PGHOLD_W, &row, &hd, nullptr, err(), dbi()));
    row_avl_entry(row, sch_avl_index(ki))->flags = 0xF0;
    ASSERT_EQ(sOKAY, dio_write(hd));
    std::vector<Hit> seen;
    Hit h;
    KIV_RETCODE rc = edge(KIV_FORWARD, &h);
    for (; rc == sOKAY; rc = step(KIV_FORWARD, &h)) seen.push_back(h);
    EXPECT_EQ(eDBCORRUPTED, rc);
    EXPECT_STREQ("avl_nodeGet", kivtest::errorInfo(err()).c_str());
    ASSERT_LT(seen.size(), 250u);
    EXPECT_GT(seen.size(), 200u) << "the rows before the damaged row's subtree";
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), model.begin()));
}

// A step reads the entry it arrives at while it holds the node or row, and
// keeps the links of an AVL row it arrived at for the step after: damage is
// still reported by the step that meets it. B-tree: a leaf entry naming row
// 0, met by the second step, which cannot read the entry and leaves the
// instance on nothing. AVL: the second row's link record, which the step
// reaching it by a thread does not need; the step from it fails to move and
// leaves the instance where it stood.
TEST_F(KeyScanEdges, DamageMetByAStepIsReportedByThatStep) {
    openKeys(1);
    struct Case {
        const char *column;
        bool arrives; // the step to the damaged entry succeeds
        const char *info;
        KEY_INST_STATUS after;
    };
    for (const Case &c :
         {Case{"v", false, "btree_get_state", KEYINSTINIT}, Case{"a", true, "avl_nodeGet", KEYINSTFOUND}}) {
        SCH_KEY_INFO_C ki = keyOn(c.column);
        const KIV_SLOT base = c.column[0] == 'v' ? 10 : 20;
        for (KIV_SLOT s = 1; s <= 3; ++s) putRow(ki, c.column, 0, base + s, static_cast<int32_t>(s));
        scan(ki);
        const std::vector<Hit> all = walk(KIV_FORWARD);
        ASSERT_EQ(3u, all.size()) << c.column;
        Hit h;
        ASSERT_EQ(sOKAY, edge(KIV_FORWARD, &h));
        EXPECT_EQ(all[0], h);
        if (c.column[0] == 'v') { // three entries: the root is the only leaf
            KIV_NODE *node = nullptr;
            ITEMHNDL hd = nullptr;
            ASSERT_EQ(sOKAY, dio_get_index_node(ki, B_TREE_ROOT_SLOT, PGHOLD_W, &node, &hd, nullptr, err(), dbi()));
            ASSERT_EQ(3, node->used);
            node->slotData->ids[1] = 0;
            ASSERT_EQ(sOKAY, dio_write(hd));
        } else { // rows 1, 2, 3: row 2 is the root, reached from row 1 by its thread
            KIV_ROW *row = nullptr;
            ITEMHNDL hd = nullptr;
            ASSERT_EQ(sOKAY, dio_get_row(table(), all[1].slot, PGHOLD_W, &row, &hd, nullptr, err(), dbi()));
            row_avl_entry(row, sch_avl_index(ki))->flags = 0xF0;
            ASSERT_EQ(sOKAY, dio_write(hd));
        }
        KIV_RETCODE rc = step(KIV_FORWARD, &h);
        if (c.arrives) {
            ASSERT_EQ(sOKAY, rc) << c.column;
            EXPECT_EQ(all[1], h);
            rc = step(KIV_FORWARD, &h);
        }
        EXPECT_EQ(eDBCORRUPTED, rc) << c.column;
        EXPECT_EQ(c.info, kivtest::errorInfo(err())) << c.column;
        EXPECT_EQ(c.after, kc_->key_inst_curr[0].lstat) << c.column;
        freeKeyCurr(kc_); // the next key gets a currency of its own
        kc_ = nullptr;
    }
}

// An R-tree key of one member: a window search walks exactly the boxes a
// brute force finds, forward and in reverse, and goes on after a box in
// the middle of the walk is found again by value.
TEST_F(KeyScanEdges, AnRtreeWindowWalkReturnsWhatABruteForceFinds) {
    openKeys(1);
    SCH_KEY_INFO_C ki = keyOn("box");
    std::mt19937 rng(146);
    std::uniform_real_distribution<double> at(0, 100), size(0, 8);
    std::vector<std::array<double, 4>> boxes(300);
    for (KIV_SLOT s = 1; s <= boxes.size(); ++s) {
        auto &b = boxes[s - 1];
        b[0] = at(rng), b[1] = at(rng);
        b[2] = b[0] + size(rng), b[3] = b[1] + size(rng);
        ASSERT_EQ(sOKAY, makeRow(0, s, {{"box", kivtest::boxValue(b)}}));
        ASSERT_EQ(sOKAY, indexRowIn(ki, 0, s));
    }
    scan(ki);
    const std::array<double, 4> window{20, 30, 55, 60};
    for (auto [type, name] : {std::pair{KIV_RTREE_OVERLAP, "overlap"}, std::pair{KIV_RTREE_CONTAINS, "contains"},
                              std::pair{KIV_RTREE_ALL, "all"}}) {
        SCOPED_TRACE(name);
        KIV_SEARCH_VAL search = valueOf(ki, kivtest::boxValue(window));
        search->type = type;
        std::set<KIV_SLOT> want;
        for (KIV_SLOT s = 1; s <= boxes.size(); ++s) {
            const auto &b = boxes[s - 1];
            const bool overlap = b[0] <= window[2] && window[0] <= b[2] && b[1] <= window[3] && window[1] <= b[3];
            const bool inside = window[0] <= b[0] && b[2] <= window[2] && window[1] <= b[1] && b[3] <= window[3];
            if (type == KIV_RTREE_ALL || (type == KIV_RTREE_OVERLAP && overlap) ||
                (type == KIV_RTREE_CONTAINS && inside))
                want.insert(s);
        }
        ASSERT_FALSE(want.empty());
        for (KIV_DIRECTION d : {KIV_FORWARD, KIV_REVERSE}) {
            std::vector<KIV_SLOT> got;
            KIV_ROWID_T rid = 0;
            KIV_RETCODE rc = key_firstlast(kc_, d, search, &rid, err(), db_);
            while (rc == sOKAY && got.size() <= boxes.size()) {
                got.push_back(kiv_rowidDecode(rid, nullptr));
                // The entry read back is the row's box.
                const auto &b = boxes[got.back() - 1];
                const KIV_VALUE &v = kc_->curr->pos.sv->values[0];
                EXPECT_TRUE(v.elts == 4 && v.vt.da[0] == b[0] && v.vt.da[3] == b[3]);
                rc = key_nextprev(kc_, d, search, &rid, err(), db_);
            }
            EXPECT_EQ(sNOTFOUND, rc);
            EXPECT_EQ(want, std::set<KIV_SLOT>(got.begin(), got.end()));
            EXPECT_EQ(want.size(), got.size()) << "no box twice";
        }
        // Half-way the position is voided: the walk finds its box again and
        // goes on with the rest.
        std::vector<KIV_SLOT> got;
        KIV_ROWID_T rid = 0;
        KIV_RETCODE rc = key_firstlast(kc_, KIV_FORWARD, search, &rid, err(), db_);
        while (rc == sOKAY && got.size() <= boxes.size()) {
            got.push_back(kiv_rowidDecode(rid, nullptr));
            if (got.size() == want.size() / 2) keycurr_reset(kc_, db_);
            rc = key_nextprev(kc_, KIV_FORWARD, search, &rid, err(), db_);
        }
        EXPECT_EQ(sNOTFOUND, rc);
        EXPECT_EQ(want, std::set<KIV_SLOT>(got.begin(), got.end()));
        EXPECT_EQ(want.size(), got.size());
    }
}

// Several R-tree members are walked member after member, also after the
// position was voided.
TEST_F(KeyScanEdges, RtreeMembersComeOneAfterTheOther) {
    openKeys(3);
    SCH_KEY_INFO_C ki = keyOn("box");
    for (KIV_UNO u = 0; u < 3; ++u)
        for (KIV_SLOT s = 1; s <= 2u + u; ++s) {
            const std::array<double, 4> b{double(s), double(u), double(s) + 1, double(u) + 1};
            ASSERT_EQ(sOKAY, makeRow(u, s, {{"box", kivtest::boxValue(b)}}));
            ASSERT_EQ(sOKAY, indexRowIn(ki, u, s));
        }
    scan(ki);
    for (KIV_DIRECTION d : {KIV_FORWARD, KIV_REVERSE}) {
        std::vector<KIV_UNO> members;
        std::set<std::pair<KIV_UNO, KIV_SLOT>> seen;
        KIV_ROWID_T rid = 0;
        KIV_RETCODE rc = key_firstlast(kc_, d, nullptr, &rid, err(), db_);
        while (rc == sOKAY && members.size() < 20) {
            uint8_t uno = 0;
            const KIV_SLOT s = kiv_rowidDecode(rid, &uno);
            members.push_back(uno);
            seen.insert({uno, s});
            // A position voided in the middle member goes on where it was.
            if (members.size() == 4) keycurr_reset(kc_, db_);
            rc = key_nextprev(kc_, d, nullptr, &rid, err(), db_);
        }
        EXPECT_EQ(sNOTFOUND, rc);
        EXPECT_EQ(9u, seen.size());
        EXPECT_EQ(9u, members.size());
        std::vector<KIV_UNO> want = {0, 0, 1, 1, 1, 2, 2, 2, 2};
        if (d == KIV_REVERSE) std::reverse(want.begin(), want.end());
        EXPECT_EQ(want, members);
    }
}

} // namespace
