// rtree_index_test.cpp - the R-tree index against a linear scan of its
// entries in one, two and three dimensions, integral and floating boxes,
// through insertions and deletions with the checker after each change; the
// shapes a change can make (split, new root, reinsertion, a root giving way
// to its child), resumed walks, refused boxes and keys, and damaged nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "rtree_fixture.h"

namespace {

using kivtest::Box;
using kivtest::RtEntry;
using kivtest::RtreeTest;

// Tests the R-tree in two ways: random boxes whose searches are compared with a linear scan, and
// small hand-built trees whose splits, merges and refusals can be foreseen. The random test keeps
// model_ in step with the tree, adding or dropping an entry there after the same change succeeds
// in the tree, and compares the two through compareSearches. The hand-built tests mostly insert
// boxes in a row with lineBox, then read nodes directly to see which slots became root or leaf and
// which went away. Each test calls bind before using curr_, except the one for a key that can have
// no tree. Node handles are released before the next change to the tree, so slots and ids are
// copied out first.
struct ModelCase {
    uint16_t dims;
    bool integral;
};

// Holds the expected contents in model_ beside the real tree. A test has to change both together,
// or the comparisons report differences that the index did not make.
class RtreeModel : public RtreeTest {
  protected:
    std::vector<KIV_SLOT> expected(const R_TREE_SEARCH &sv) const {
        std::vector<KIV_SLOT> v;
        for (const RtEntry &e : model_)
            if (kivtest::modelMatches(dims(), e.box, sv)) v.push_back(e.id);
        std::sort(v.begin(), v.end());
        return v;
    }

    void compareSearches(std::mt19937_64 &rng, bool integral) {
        for (int q = 0; q < 12; ++q) {
            R_TREE_SEARCH sv{};
            // Drawn from a wider space than the integral entries, which start below 30, so some
            // windows match nothing and the empty answer is compared as well.
            const Box w = randomBox(rng, integral, 100.0, 40.0);
            std::memcpy(sv.box, w.data(), sizeof sv.box);
            for (KIV_RTREE_TYPE t : {KIV_RTREE_ALL, KIV_RTREE_OVERLAP, KIV_RTREE_CONTAINS, KIV_RTREE_EXACT}) {
                sv.type = t;
                SCOPED_TRACE(static_cast<int>(t));
                std::vector<KIV_SLOT> fwd = found(sv), rev = found(sv, KIV_REVERSE);
                std::vector<KIV_SLOT> back(rev.rbegin(), rev.rend());
                // Compared before fwd is sorted, since sorting would lose the order that this
                // checks.
                EXPECT_EQ(fwd, back) << "a reverse walk meets the entries in the opposite order";
                std::sort(fwd.begin(), fwd.end());
                EXPECT_EQ(expected(sv), fwd);
            }
            // Exact search for a stored box: every entry with that box.
            if (!model_.empty()) {
                // A random window seldom equals a stored box, so the exact search above mostly has
                // an empty answer. Taking a box from the model makes sure of at least one match.
                sv.type = KIV_RTREE_EXACT;
                const RtEntry &e = model_[rng() % model_.size()];
                std::memcpy(sv.box, e.box.data(), sizeof sv.box);
                std::vector<KIV_SLOT> f = found(sv);
                std::sort(f.begin(), f.end());
                EXPECT_EQ(expected(sv), f);
                // Looks for the chosen row by itself, so this does not rest on modelMatches being
                // right.
                EXPECT_TRUE(std::find(f.begin(), f.end(), e.id) != f.end());
            }
        }
        // Three nearest neighbours: the distances of a linear scan's three
        // least (ties make the rows themselves open), points inside boxes
        // among them.
        for (int q = 0; q < 12; ++q) {
            Box p = randomBox(rng, integral, 100.0, 0.0);
            // Only the first dims numbers of p serve as the point, and in a stored box these are
            // its lower corner.
            if (q % 3 == 0 && !model_.empty()) p = model_[rng() % model_.size()].box; // a corner: distance 0
            KIV_RTREE_NEIGHBOR_RESULT res[3] = {};
            // Room for three results, with the count starting at 0 for the search to raise.
            DB_RTREE_KNN_CTX ctx{res, 3, 0};
            ASSERT_EQ(sOKAY, rtree_neighbors(&curr_, p.data(), &ctx, err()));
            std::vector<double> want;
            for (const RtEntry &e : model_) want.push_back(kivtest::modelDistance(dims(), e.box, p.data()));
            std::sort(want.begin(), want.end());
            // With fewer than three entries the answer is just as short, and an empty model
            // expects no neighbours.
            want.resize(std::min<size_t>(3, want.size()));
            std::vector<double> got;
            for (uint32_t i = 0; i < ctx.count; ++i) {
                got.push_back(res[i].distance);
                // Ties leave the choice of rows open, so each returned row is looked up and its
                // distance worked out anew. This catches a right distance given with the wrong
                // row.
                auto it =
                    std::find_if(model_.begin(), model_.end(), [&](const RtEntry &e) { return e.id == res[i].slot; });
                ASSERT_NE(model_.end(), it);
                EXPECT_EQ(res[i].distance, kivtest::modelDistance(dims(), it->box, p.data()));
            }
            // want is in ascending order, so the results must come nearest first. The doubles are
            // compared exactly, and the index has to give squared distances as the model does.
            EXPECT_EQ(want, got);
            if (q % 3 == 0 && !model_.empty()) {
                EXPECT_EQ(0.0, got.at(0));
            }
        }
    }

    std::vector<RtEntry> model_;
};

TEST_F(RtreeModel, SearchesAgreeWithALinearScanThroughInsertsAndDeletes) {
    const ModelCase cases[] = {{1, true}, {1, false}, {2, true}, {2, false}, {3, true}, {3, false}};
    for (const ModelCase &c : cases) {
        SCOPED_TRACE("dims " + std::to_string(c.dims) + (c.integral ? " integral" : " floating"));
        bind(c.dims);
        model_.clear();
        // A fixed seed for each case, for example 2 * 7919 + 1 = 15839 for two integral
        // dimensions, so a failure comes back with the same boxes.
        std::mt19937_64 rng(c.dims * 7919u + (c.integral ? 1u : 0u));
        const KIV_SLOT base = c.integral ? 1 : 100000; // both cases share the key's tree
        // Integral boxes in a small space repeat: equal boxes of other rows.
        for (KIV_SLOT id = base; id < base + 400; ++id) {
            RtEntry e{randomBox(rng, c.integral, c.integral ? 30.0 : 100.0, 10.0), id};
            ASSERT_EQ(sOKAY, insert(e));
            model_.push_back(e);
            // Checked after each insertion, so a broken tree shows at the change that broke it and
            // not 400 entries later.
            check();
        }
        R_TREE_CHECK_INFO info = check();
        EXPECT_EQ(400u, info.entries);
        // 400 entries cannot fit in one node of 32, so there must be a level above the leaves.
        EXPECT_GE(info.depth, 2u);
        compareSearches(rng, c.integral);
        // Deletion then follows no insertion order, and underfull leaves turn up in different
        // places.
        std::shuffle(model_.begin(), model_.end(), rng);
        while (model_.size() > 20) {
            ASSERT_EQ(sOKAY, remove(model_.back()));
            // Equal boxes of other rows may still be stored, so this also shows that a deletion
            // matches the row slot and not the box alone.
            ASSERT_EQ(sNOTFOUND, remove(model_.back())) << "deleted once only";
            model_.pop_back();
            check();
        }
        compareSearches(rng, c.integral);
        while (!model_.empty()) {
            ASSERT_EQ(sOKAY, remove(model_.back()));
            model_.pop_back();
        }
        // An emptied tree keeps one node, its root. The next case of the same dims starts from it.
        EXPECT_EQ(1u, check().nodes);
        EXPECT_TRUE(all().empty());
    }
}

// Boxes far apart along the first axis, so that splits are predictable.
RtEntry lineBox(uint16_t dims, KIV_SLOT id) {
    Box b{};
    for (uint16_t d = 0; d < dims; ++d) {
        // In two dimensions id 3 gives {30, 0, 31, 1}. Neighbours are 9 apart, so no two boxes
        // touch, and the id alone is enough to build the box again for a deletion.
        b[d] = d == 0 ? 10.0 * static_cast<double>(id) : 0.0;
        b[dims + d] = b[d] + 1.0;
    }
    return RtEntry{b, id};
}

// Shows the capacity of 32 and what a root split does: the old root keeps its slot but becomes a
// leaf, a new leaf takes the rest, and a new node at level 1 goes above both.
TEST_F(RtreeTest, The33rdEntrySplitsAndTheRootMoves) {
    bind(2);
    const KIV_SLOT first = root();
    for (KIV_SLOT id = 1; id <= 32; ++id) ASSERT_EQ(sOKAY, insert(lineBox(2, id)));
    EXPECT_EQ(first, root());
    EXPECT_EQ((std::pair<uint16_t, uint16_t>{32, 0}), look(first));
    ASSERT_EQ(sOKAY, insert(lineBox(2, 33)));
    const KIV_SLOT moved = root();
    EXPECT_NE(first, moved) << "item zero names the new root";
    EXPECT_EQ((std::pair<uint16_t, uint16_t>{2, 1}), look(moved));
    const auto leaf = look(first);
    EXPECT_GE(leaf.first, R_TREE_MIN_FILL);
    // The 33 entries are shared between two leaves, so if neither is below the minimum, neither is
    // above 33 less the minimum. With a minimum of 10 that is 10 to 23.
    EXPECT_LE(leaf.first, 33 - R_TREE_MIN_FILL);
    const R_TREE_CHECK_INFO info = check();
    EXPECT_EQ(33u, info.entries);
    EXPECT_EQ(3u, info.nodes);
    EXPECT_EQ(2u, info.depth);
    EXPECT_EQ(33u, all().size());
}

// The last entry of a full node has no entry after it to move down.
TEST_F(RtreeTest, TheLastEntryOfAFullNodeIsDeleted) {
    bind(2);
    for (KIV_SLOT id = 1; id <= 32; ++id) ASSERT_EQ(sOKAY, insert(lineBox(2, id)));
    ASSERT_EQ((std::pair<uint16_t, uint16_t>{32, 0}), look(root()));
    ASSERT_EQ(sOKAY, remove(lineBox(2, 32)));
    EXPECT_EQ((std::pair<uint16_t, uint16_t>{31, 0}), look(root()));
    EXPECT_EQ(31u, check().entries);
    EXPECT_EQ(31u, all().size());
}

TEST_F(RtreeTest, AnUnderfullLeafIsReinsertedAndALoneChildBecomesTheRoot) {
    bind(2);
    for (KIV_SLOT id = 1; id <= 33; ++id) ASSERT_EQ(sOKAY, insert(lineBox(2, id)));
    // Kept from before the deletions, to be compared with the root afterwards and to show that
    // this node is gone.
    const KIV_SLOT top = root();
    // The smaller leaf and its entries.
    KIV_RTREE_NODE *n = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dbi_rtree_read_node(&curr_, top, R_TREE_NO_PATH, PGHOLD_R, &n, &h, err()));
    // In a node above the leaves the ids are the slots of child nodes; in a leaf, as read below,
    // they are row slots.
    KIV_SLOT leaves[2] = {n->slotData->ids[0], n->slotData->ids[1]};
    dio_release(h);
    // The smaller of two leaves sharing 33 entries has at most 16, which keeps the deletions few.
    // On a tie the first is taken.
    const KIV_SLOT small = look(leaves[0]).first <= look(leaves[1]).first ? leaves[0] : leaves[1];
    const KIV_SLOT big = small == leaves[0] ? leaves[1] : leaves[0];
    ASSERT_EQ(sOKAY, dbi_rtree_read_node(&curr_, small, 0, PGHOLD_R, &n, &h, err()));
    std::vector<RtEntry> in;
    for (uint16_t i = 0; i < n->used; ++i) in.push_back(lineBox(2, n->slotData->ids[i]));
    dio_release(h);
    // Guards the subtraction that follows, which is unsigned, and the calls of back() on in.
    ASSERT_GE(in.size(), 10u);
    // Worked out before the loop shrinks in. A leaf of 16 loses 7 and leaves 33 - 7 = 26 entries;
    // even one of 10 loses 1 and leaves 32, which just fits the one remaining leaf.
    const size_t removed = in.size() - 9;
    // Down to 10: still a node of its own.
    while (in.size() > 10) {
        ASSERT_EQ(sOKAY, remove(in.back()));
        in.pop_back();
        check();
    }
    EXPECT_EQ(top, root());
    EXPECT_EQ(10u, look(small).first);
    // The 9th: the leaf goes, its entries join the other leaf, and the root
    // left with one child gives way to it.
    ASSERT_EQ(sOKAY, remove(in.back()));
    // The surviving leaf becomes the root under its own slot; its entries are not moved to the old
    // root.
    EXPECT_EQ(big, root());
    EXPECT_EQ(0xFFFFu, look(small).first) << "the underfull leaf is deleted";
    EXPECT_EQ(0xFFFFu, look(top).first) << "the old root is deleted";
    const R_TREE_CHECK_INFO info = check();
    EXPECT_EQ(1u, info.nodes);
    EXPECT_EQ(33u - removed, info.entries);
    EXPECT_EQ(all().size(), info.entries);
}

// The counterpart of the lone child case: the root here has enough children to lose one and stay,
// so only the leaf goes.
TEST_F(RtreeTest, AnUnderfullLeafAmongSeveralIsReinserted) {
    bind(1);
    std::vector<RtEntry> model;
    for (KIV_SLOT id = 1; id <= 120; ++id) {
        model.push_back(lineBox(1, id));
        ASSERT_EQ(sOKAY, insert(model.back()));
    }
    const KIV_SLOT top = root();
    KIV_RTREE_NODE *n = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dbi_rtree_read_node(&curr_, top, R_TREE_NO_PATH, PGHOLD_R, &n, &h, err()));
    ASSERT_EQ(1u, n->level);
    // With three or more children, at least two remain after one leaf goes, so the root does not
    // give way. 120 entries need at least four leaves of 32.
    ASSERT_GE(n->used, 3u);
    const uint16_t leavesBefore = n->used;
    const KIV_SLOT leaf = n->slotData->ids[0];
    dio_release(h);
    ASSERT_EQ(sOKAY, dbi_rtree_read_node(&curr_, leaf, 0, PGHOLD_R, &n, &h, err()));
    // A copy, because the deletions below change the very node these ids are read from.
    std::vector<KIV_SLOT> ids(n->slotData->ids, n->slotData->ids + n->used);
    dio_release(h);
    size_t left = ids.size();
    for (KIV_SLOT id : ids) {
        ASSERT_EQ(sOKAY, remove(lineBox(1, id)));
        model.erase(std::find_if(model.begin(), model.end(), [&](const RtEntry &e) { return e.id == id; }));
        check();
        // Stops at the deletion that leaves 9, one below the minimum of 10. The entries after it
        // in ids are still in the model and must be found in other leaves.
        if (--left < R_TREE_MIN_FILL) break;
    }
    EXPECT_EQ(0xFFFFu, look(leaf).first);
    EXPECT_EQ(top, root());
    // One child fewer exactly, so taking in the 9 entries must not have split another leaf.
    EXPECT_EQ(leavesBefore - 1u, look(top).first);
    std::vector<KIV_SLOT> want;
    for (const RtEntry &e : model) want.push_back(e.id);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, all()) << "the 9 entries are back";
}

TEST_F(RtreeTest, AReverseWalkFromALeafsFirstEntryGoesOnInThePreviousLeaf) {
    bind(2);
    for (KIV_SLOT id = 1; id <= 100; ++id) ASSERT_EQ(sOKAY, insert(lineBox(2, id)));
    R_TREE_SEARCH sv{};
    sv.type = KIV_RTREE_ALL;
    const std::vector<KIV_SLOT> fwd = found(sv);
    ASSERT_EQ(100u, fwd.size());
    // Forward until the walk stands on entry 0 of a leaf other than the first.
    ASSERT_EQ(sOKAY, rtree_locpos(&curr_, &sv, KIV_FORWARD, err()));
    size_t k = 0;
    // The last step of node_path is the leaf, with addr its node and slot the entry's index in it.
    // k > 0 passes over the first entry of the first leaf, which has no leaf before it. 100
    // entries need several leaves, so such a place exists.
    while (!(k > 0 && curr_.node_path[curr_.pathlevel].slot == 0)) {
        ASSERT_EQ(sOKAY, rtree_next(&curr_, &sv, KIV_FORWARD, err()));
        ++k;
    }
    ASSERT_EQ(fwd[k], curr_.current);
    // Copied before the step back, which overwrites the path.
    const KIV_SLOT leafAddr = curr_.node_path[curr_.pathlevel].addr;
    // The same currency turns round in mid-walk with no new rtree_locpos, so the step has to climb
    // out of this leaf and go down to the last entry of the one before.
    ASSERT_EQ(sOKAY, rtree_next(&curr_, &sv, KIV_REVERSE, err()));
    EXPECT_EQ(fwd[k - 1], curr_.current);
    EXPECT_NE(leafAddr, curr_.node_path[curr_.pathlevel].addr);
}

TEST_F(RtreeTest, TouchingEdgesOverlapAndBoundariesAreContained) {
    bind(2);
    const Box a{0, 0, 10, 10}, b{10, 10, 20, 20}, c{2, 2, 10, 5};
    ASSERT_EQ(sOKAY, insert({a, 1}));
    ASSERT_EQ(sOKAY, insert({b, 2}));
    ASSERT_EQ(sOKAY, insert({c, 3}));
    R_TREE_SEARCH sv{};
    // A query of a single point, the corner that a and b share. c ends at 5 on the second axis,
    // below 10, and so is not met.
    const Box q{10, 10, 10, 10};
    std::memcpy(sv.box, q.data(), sizeof sv.box);
    sv.type = KIV_RTREE_OVERLAP;
    // The result is not sorted here, so these lists also fix the order: entries of a single leaf
    // come as they were inserted.
    EXPECT_EQ((std::vector<KIV_SLOT>{1, 2}), found(sv));
    sv.type = KIV_RTREE_CONTAINS;
    std::memcpy(sv.box, a.data(), sizeof sv.box);
    // a lies within itself, and c touches its right edge at 10, so both count as contained.
    EXPECT_EQ((std::vector<KIV_SLOT>{1, 3}), found(sv));
    sv.type = KIV_RTREE_EXACT;
    EXPECT_EQ((std::vector<KIV_SLOT>{1}), found(sv));
    // The box is still that of row 1 while the slot names row 3, whose box differs, so nothing
    // fits both.
    sv.slot = 3;
    EXPECT_TRUE(found(sv).empty()) << "a row slot narrows an exact match";
}

TEST_F(RtreeTest, ALowerCornerAboveTheUpperIsRefused) {
    bind(3);
    ASSERT_EQ(sOKAY, insert({Box{0, 0, 0, 1, 1, 1}, 1}));
    // The first two have a lower corner of 2 over an upper one of 1, on the first and the last
    // axis. The NaN needs its own case because comparisons with it are false, so a test for lower
    // > upper alone would let it in.
    const Box bad[] = {{2, 0, 0, 1, 1, 1}, {0, 0, 2, 1, 1, 1}, {0, NAN, 0, 1, 1, 1}};
    // Row 2 is used for each refused box, so one that slipped in would show in the lists below.
    for (const Box &b : bad) EXPECT_EQ(eINVBOUNDARYVAL, insert({b, 2}));
    EXPECT_EQ((std::vector<KIV_SLOT>{1}), all());
    EXPECT_EQ(1u, check().entries);
}

TEST_F(RtreeTest, AKeyOverAScalarColumnGetsNoTree) {
    R_TREE_CURR c{};
    EXPECT_EQ(eDDL_BADRTREELEN, rtree_curr_init(&c, key("flat_b"), dbi(), err()));
    // A refused key leaves the currency without dimensions.
    EXPECT_EQ(0u, c.dims);
    // Neither the drawer's set-up nor a node's creation makes anything.
    const KIV_DRAWER flat = sch_key_drawer_ndx(key("flat_b"));
    EXPECT_EQ(eDDL_BADRTREELEN, dbiInitializeDrawer(dbi(), sch_drawer(db_->db_inst[0].sch, flat)));
    KIV_ITEM_ZERO *iz = nullptr;
    ITEMHNDL h = nullptr;
    EXPECT_EQ(eDDL_BADRTREELEN, dio_get_iz(flat, PGHOLD_R, &iz, &h, err(), dbi())) << "set up on demand: refused too";
    EXPECT_EQ(nullptr, h);
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    EXPECT_EQ(sOKAY, dio_get_item(&flat, flat, 0, NOPGHOLD, dio_read_iz, nullptr, nullptr, &st, err(), dbi()));
    // The read itself succeeds for an item that does not exist, so the content bit has to be
    // looked at as well as the code.
    EXPECT_EQ(0, st & KIV_DB_OBJ_CONTENT) << "no item zero written";
    KIV_RTREE_NODE *n = nullptr;
    EXPECT_EQ(eDDL_BADRTREELEN, dio_new_rtree_node(key("flat_b"), 1, &n, &h, err(), dbi()));
    EXPECT_EQ(nullptr, h);
}

TEST_F(RtreeTest, KeyValuesOfEveryNumberTypeBecomeBoxes) {
    bind(1);
    int32_t i32[2] = {-5, 7};
    KIV_VALUE v{};
    v.type = KIV_INT32;
    // Two elements make one dimension, the lower bound first and then the upper.
    v.elts = 2;
    v.vt.i32a = i32;
    KIV_RTREE_BOUNDARY b[R_TREE_MAX_COORDS] = {};
    ASSERT_EQ(sOKAY, getBoundaryFromValue(&curr_, &v, b, err()));
    EXPECT_EQ(-5.0, b[0]);
    EXPECT_EQ(7.0, b[1]);
    uint64_t u64[2] = {1, UINT64_C(0xFFFFFFFFFFFFFFFF)};
    v.type = KIV_UINT64;
    v.vt.u64a = u64;
    ASSERT_EQ(sOKAY, getBoundaryFromValue(&curr_, &v, b, err()));
    // A double cannot hold 2^64 - 1; the value and this literal both round to 2^64, so they
    // compare equal.
    EXPECT_EQ(18446744073709551615.0, b[1]) << "unsigned, not -1";
    // 0.5 and 1.5 are exact in float and in double, which the exact search below depends on; a
    // value such as 0.1 would differ after widening.
    float f[2] = {0.5f, 1.5f};
    v.type = KIV_FLOAT;
    v.vt.fa = f;
    ASSERT_EQ(sOKAY, rtree_insert(&curr_, &v, 9, err()));
    R_TREE_SEARCH sv{};
    sv.type = KIV_RTREE_EXACT;
    sv.box[0] = 0.5, sv.box[1] = 1.5;
    EXPECT_EQ((std::vector<KIV_SLOT>{9}), found(sv));
    ASSERT_EQ(sOKAY, rtree_delete(&curr_, &v, 9, err()));
    EXPECT_TRUE(all().empty());
    // f has only two elements, so the size must be refused before the values are read.
    v.elts = 4; // a value of another size
    EXPECT_EQ(eDDL_BADRTREELEN, rtree_insert(&curr_, &v, 9, err()));
    // Set back to the right size, so that the type is the only thing wrong.
    v.elts = 2;
    v.type = KIV_VARCHAR;
    EXPECT_EQ(eTYPEMISMATCH, rtree_insert(&curr_, &v, 9, err()));
}

// Damage done to cached nodes under a mark that is rolled back afterwards.
TEST_F(RtreeTest, DamagedNodesAreCorruptNeverOverrun) {
    bind(2);
    // More than one leaf holds, so the root has at least two children and both ids[0] and ids[1]
    // are there to be damaged.
    for (KIV_SLOT id = 1; id <= 40; ++id) ASSERT_EQ(sOKAY, insert(lineBox(2, id)));
    const KIV_SLOT top = root();
    KIV_RTREE_NODE *n = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dbi_rtree_read_node(&curr_, top, R_TREE_NO_PATH, PGHOLD_R, &n, &h, err()));
    const KIV_SLOT leaf = n->slotData->ids[0];
    dio_release(h);
    struct Damage {
        const char *name;
        bool onRoot;
        void (*apply)(KIV_RTREE_NODE *);
    };
    // Each entry breaks one rule: a count over 32, a level that does not fit the place in the
    // tree, foreign dimensions, or a child slot that cannot be right. The bad slot in ids[1] is
    // off the way to the first entry, so a forward search only reports it if the whole node is
    // examined when read.
    const Damage damages[] = {
        {"33 entries", false, [](KIV_RTREE_NODE *x) { x->used = 33; }},
        {"60000 entries", true, [](KIV_RTREE_NODE *x) { x->used = 60000; }},
        {"root 20 levels up", true, [](KIV_RTREE_NODE *x) { x->level = 20; }},
        {"a leaf claiming level 1", false, [](KIV_RTREE_NODE *x) { x->level = 1; }},
        {"three dimensions", false, [](KIV_RTREE_NODE *x) { x->dim = 3; }},
        {"a child of slot 0", true, [](KIV_RTREE_NODE *x) { x->slotData->ids[1] = 0; }},
        {"its own child", true, [](KIV_RTREE_NODE *x) { x->slotData->ids[0] = x->slot; }},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        KIV_TRANS mark = nullptr;
        // Set before the damage, so that the rollback takes the damage away. top and leaf then
        // stay valid for the next round.
        ASSERT_EQ(sOKAY, dbTransMark(db_, "d", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        ASSERT_EQ(sOKAY, dbi_rtree_read_node(&curr_, d.onRoot ? top : leaf, R_TREE_NO_PATH, PGHOLD_W, &n, &h, err()));
        d.apply(n);
        ASSERT_EQ(sOKAY, dio_write(h));
        R_TREE_SEARCH sv{};
        sv.type = KIV_RTREE_ALL;
        EXPECT_EQ(eDBCORRUPTED, rtree_locpos(&curr_, &sv, KIV_FORWARD, err())); // the damaged leaf comes first
        EXPECT_EQ(eDBCORRUPTED, insert(lineBox(2, 1)));
        EXPECT_EQ(eDBCORRUPTED, remove(lineBox(2, 1)));
        KIV_RTREE_NEIGHBOR_RESULT res[3];
        DB_RTREE_KNN_CTX ctx{res, 3, 0};
        const Box p{};
        EXPECT_EQ(eDBCORRUPTED, rtree_neighbors(&curr_, p.data(), &ctx, err()));
        R_TREE_CHECK_INFO info{};
        EXPECT_EQ(eDBCORRUPTED, rtree_check(&curr_, err(), &info));
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        // The full count shows that the tree is whole again and that the refused insertion and
        // deletion left nothing behind.
        EXPECT_EQ(40u, check().entries);
    }
}

} // namespace
