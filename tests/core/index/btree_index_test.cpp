// btree_index_test.cpp - the B-tree algorithm through the test kind: a model test
// against std::multimap with heavy duplication down to an empty tree, the
// shapes at the split and rebalancing thresholds, searches among duplicates
// spanning nodes, walks from failed searches, and a rollback restoring a
// tree. The whole-tree checker runs after every change.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "btree_fixture.h"

namespace {

using kivtest::BtreeTest;
using Entry = kivtest::testkind::Entry;

std::vector<Entry> modelEntries(const std::multimap<uint32_t, KIV_SLOT> &m) {
    std::vector<Entry> v;
    for (const auto &[k, id] : m) v.emplace_back(k, id);
    std::sort(v.begin(), v.end());
    return v;
}

// Random inserts and deletes over few values (many duplicates spread over
// nodes), then everything deleted in random order; after each change the
// checker passes and, now and then, both walks equal the model.
TEST_F(BtreeTest, MatchesAMultimapModelDownToEmpty) {
    std::mt19937 rng(20261213);
    std::multimap<uint32_t, KIV_SLOT> model;
    std::vector<Entry> live;
    KIV_SLOT nextId = 1;
    uint16_t deepest = 0;
    for (int i = 0; i < 3000; ++i) {
        const bool ins = live.empty() || rng() % 3 != 0;
        if (ins) {
            const auto v = static_cast<uint32_t>(1 + rng() % 40);
            // Ids are reused at times, so that equal ids meet other values.
            const KIV_SLOT id = rng() % 4 == 0 && nextId > 1 ? 1 + rng() % (nextId - 1) : nextId++;
            const KIV_RETCODE rc = insert(v, id);
            bool there = false;
            for (auto [a, b] = model.equal_range(v); a != b; ++a) there = there || a->second == id;
            if (there) {
                ASSERT_EQ(eDUPLICATE, rc);
                continue;
            }
            ASSERT_EQ(sOKAY, rc);
            model.emplace(v, id);
            live.emplace_back(v, id);
        } else {
            const size_t at = rng() % live.size();
            ASSERT_EQ(sOKAY, remove(live[at].first, live[at].second));
            for (auto [a, b] = model.equal_range(live[at].first); a != b; ++a)
                if (a->second == live[at].second) {
                    model.erase(a);
                    break;
                }
            live[at] = live.back();
            live.pop_back();
        }
        const B_TREE_CHECK_INFO info = check();
        ASSERT_EQ(model.size(), info.entries);
        deepest = std::max(deepest, info.depth);
        if (i % 97 == 0) {
            ASSERT_EQ(modelEntries(model), walk(KIV_FORWARD));
            ASSERT_EQ(modelEntries(model), walk(KIV_REVERSE));
        }
    }
    EXPECT_GE(deepest, 3) << "the model test must reach inner levels";
    ASSERT_EQ(modelEntries(model), walk(KIV_FORWARD));
    std::shuffle(live.begin(), live.end(), rng);
    for (const Entry &e : live) {
        ASSERT_EQ(sOKAY, remove(e.first, e.second));
        check();
    }
    const B_TREE_CHECK_INFO info = check();
    EXPECT_EQ(0u, info.entries);
    EXPECT_EQ(1u, info.nodes);
    EXPECT_TRUE(walk(KIV_FORWARD).empty());
}

TEST_F(BtreeTest, TheThirtyThirdEntrySplitsTheRootInSlotOne) {
    for (uint32_t v = 1; v <= 32; ++v) ASSERT_EQ(sOKAY, insert(v * 10, v));
    EXPECT_EQ(32u, look(1).used);
    EXPECT_EQ(1u, check().depth);
    ASSERT_EQ(sOKAY, insert(335, 33));
    const auto root = look(1);
    ASSERT_EQ(1u, root.used);
    EXPECT_EQ(170u, root.values[0]); // the middle of the 33
    ASSERT_EQ(2u, root.children.size());
    EXPECT_EQ(16u, look(root.children[0]).used);
    EXPECT_EQ(16u, look(root.children[1]).used);
    EXPECT_EQ(2u, check().depth);
}

// Rebalancing at 15 entries: a sibling of 17 lends one; siblings of 16
// merge into 32, and when they hang under the root's only entry the root
// takes everything and the tree loses a level.
TEST_F(BtreeTest, ANodeOfFifteenBorrowsOrMerges) {
    for (uint32_t v = 1; v <= 34; ++v) ASSERT_EQ(sOKAY, insert(v, v)); // root 1 over 16 and 17
    auto root = look(1);
    ASSERT_EQ(17u, look(root.children[1]).used);
    ASSERT_EQ(sOKAY, remove(1, 1)); // left falls to 15, borrows through the root
    check();
    root = look(1);
    EXPECT_EQ(std::vector<uint32_t>{18}, root.values);
    EXPECT_EQ(16u, look(root.children[0]).used);
    EXPECT_EQ(16u, look(root.children[1]).used);

    ASSERT_EQ(sOKAY, remove(2, 2)); // 15 beside 16 under the root's one entry
    root = look(1);
    EXPECT_EQ(32u, root.used);
    EXPECT_EQ(0u, root.children[0]);
    EXPECT_EQ(1u, check().depth);

    // Three children of 16 under two root entries: the first falls to 15
    // and merges with its right sibling into 32; the root keeps one entry.
    for (uint32_t v = 100; v < 118; ++v) ASSERT_EQ(sOKAY, insert(v, v)); // 50 entries
    root = look(1);
    ASSERT_EQ(2u, root.used);
    for (KIV_SLOT c : root.children) ASSERT_EQ(16u, look(c).used);
    ASSERT_EQ(sOKAY, remove(3, 3));
    root = look(1);
    ASSERT_EQ(1u, root.used);
    EXPECT_EQ(32u, look(root.children[0]).used);
    EXPECT_EQ(16u, look(root.children[1]).used);
    EXPECT_EQ(2u, check().depth);
}

// A node of 15 beside a sibling of more than 17 takes half the difference
// (through the parent, children and all), from the right and from the left.
TEST_F(BtreeTest, ANodeOfFifteenTakesHalfOfARichSiblingsSurplus) {
    for (uint32_t v = 101; v <= 149; ++v) ASSERT_EQ(sOKAY, insert(v, v)); // root 1 over 16 and 32
    auto root = look(1);
    ASSERT_EQ(32u, look(root.children[1]).used);
    ASSERT_EQ(sOKAY, remove(101, 101)); // 15 beside 32: takes 8
    check();
    root = look(1);
    EXPECT_EQ(std::vector<uint32_t>{125}, root.values);
    EXPECT_EQ(23u, look(root.children[0]).used);
    EXPECT_EQ(24u, look(root.children[1]).used);

    // The left leaf filled to 32, the right one brought down to 15.
    for (uint32_t v = 1; v <= 9; ++v) ASSERT_EQ(sOKAY, insert(v, v));
    root = look(1);
    ASSERT_EQ(32u, look(root.children[0]).used);
    for (uint32_t v = 149; v > 140; --v) ASSERT_EQ(sOKAY, remove(v, v)); // the last: 15 beside 32
    root = look(1);
    EXPECT_EQ(std::vector<uint32_t>{117}, root.values);
    EXPECT_EQ(24u, look(root.children[0]).used);
    EXPECT_EQ(23u, look(root.children[1]).used);
    EXPECT_EQ(48u, check().entries);
}

// An entry of an inner node is replaced by its successor.
TEST_F(BtreeTest, DeletingAnInnerEntryTakesItsSuccessor) {
    for (uint32_t v = 1; v <= 40; ++v) ASSERT_EQ(sOKAY, insert(v, v));
    const uint32_t sep = look(1).values[0];
    ASSERT_EQ(sOKAY, remove(sep, sep));
    EXPECT_EQ(sep + 1, look(1).values[0]);
    EXPECT_EQ(39u, check().entries);
}

// Duplicates of value 50 fill several leaves; a search by value alone ends
// on the first forward and the last backward, and with an id on that entry.
TEST_F(BtreeTest, IdZeroAmongDuplicatesFindsTheFirstOrTheLast) {
    for (KIV_SLOT id = 1; id <= 200; ++id) ASSERT_EQ(sOKAY, insert(id % 3 == 0 ? 50 : (id % 3 == 1 ? 10 : 90), id));
    ASSERT_GE(check().depth, 2);
    B_TREE_CURR c{};
    Entry e{};
    ASSERT_EQ(sOKAY, locate(KIV_FORWARD, 50, 0, &c, &e));
    EXPECT_EQ(Entry(50, 3), e);
    ASSERT_EQ(sOKAY, step(KIV_REVERSE, true, &c, &e));
    EXPECT_EQ(Entry(10, 199), e);
    ASSERT_EQ(sOKAY, locate(KIV_REVERSE, 50, 0, &c, &e));
    EXPECT_EQ(Entry(50, 198), e);
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, true, &c, &e));
    EXPECT_EQ(Entry(90, 2), e);
    ASSERT_EQ(sOKAY, locate(KIV_FORWARD, 50, 99, &c, &e));
    EXPECT_EQ(Entry(50, 99), e);
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, true, &c, &e));
    EXPECT_EQ(Entry(50, 102), e);
    EXPECT_EQ(sNOTFOUND, locate(KIV_FORWARD, 50, 100, &c, &e));
}

// Walks from failed searches, and the ends of the tree; an empty tree
// answers sNOTFOUND to all of them.
TEST_F(BtreeTest, WalksFromFailedSearchesAndTheEnds) {
    B_TREE_CURR c{};
    Entry e{};
    for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
        EXPECT_EQ(sNOTFOUND, locate(dir, 5, 0, &c, &e));
        EXPECT_EQ(sNOTFOUND, step(dir, false, &c, &e));
        EXPECT_EQ(sNOTFOUND, step(dir, true, &c, &e));
    }
    for (uint32_t v = 10; v <= 1000; v += 10) ASSERT_EQ(sOKAY, insert(v, v));
    ASSERT_EQ(sNOTFOUND, locate(KIV_FORWARD, 455, 0, &c, &e));
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, false, &c, &e));
    EXPECT_EQ(460u, e.first);
    ASSERT_EQ(sNOTFOUND, locate(KIV_REVERSE, 455, 0, &c, &e));
    ASSERT_EQ(sOKAY, step(KIV_REVERSE, false, &c, &e));
    EXPECT_EQ(450u, e.first);
    // Before every entry, backward: nothing at once; after every entry,
    // forward: nothing either.
    ASSERT_EQ(sNOTFOUND, locate(KIV_REVERSE, 5, 0, &c, &e));
    EXPECT_EQ(sNOTFOUND, step(KIV_REVERSE, false, &c, &e));
    ASSERT_EQ(sNOTFOUND, locate(KIV_FORWARD, 1005, 0, &c, &e));
    EXPECT_EQ(sNOTFOUND, step(KIV_FORWARD, false, &c, &e));
    // Turning round before every entry: forward from there is the first.
    ASSERT_EQ(sNOTFOUND, locate(KIV_REVERSE, 5, 0, &c, &e));
    ASSERT_EQ(sOKAY, step(KIV_FORWARD, false, &c, &e));
    EXPECT_EQ(10u, e.first);
    // The last entry walking forward, the first walking backward.
    ASSERT_EQ(sOKAY, locate(KIV_FORWARD, 1000, 0, &c, &e));
    EXPECT_EQ(sNOTFOUND, step(KIV_FORWARD, true, &c, &e));
    ASSERT_EQ(sOKAY, locate(KIV_REVERSE, 10, 0, &c, &e));
    EXPECT_EQ(sNOTFOUND, step(KIV_REVERSE, true, &c, &e));
}

// Walks that take the rest of each leaf in one run (at most so many
// entries a run) meet every entry once, in the order single steps do,
// both ways, from either end and from a failed search in the middle; the
// runs stop at each leaf's end and never show an inner node's entries.
TEST_F(BtreeTest, RunsInALeafMatchSingleSteps) {
    for (uint32_t v = 10; v <= 3000; v += 10) ASSERT_EQ(sOKAY, insert(v, v));
    auto append = [](void *ctx, const void *data, uint16_t, KIV_SLOT id) -> KIV_RETCODE {
        static_cast<std::vector<Entry> *>(ctx)->push_back({kivtest::testkind::valueOf(data), id});
        return sOKAY;
    };
    for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
        std::vector<Entry> all = walk(dir);
        if (dir == KIV_REVERSE) std::reverse(all.begin(), all.end());
        for (uint32_t from : {dir == KIV_FORWARD ? 0u : UINT32_MAX, 1455u})
            for (uint32_t most : {1u, 3u, 1000u}) {
                SCOPED_TRACE(std::to_string(dir) + " from " + std::to_string(from) + ", at most " +
                             std::to_string(most));
                std::vector<Entry> want;
                for (const Entry &e : all)
                    if (dir == KIV_FORWARD ? e.first > from : e.first < from) want.push_back(e);
                std::vector<Entry> got;
                B_TREE_CURR c{};
                Entry e{};
                ASSERT_EQ(sNOTFOUND, locate(dir, from, 0, &c, &e));
                KIV_RETCODE rc = btree_adjacent(fcns(), ctx(), &c, dir, KIV_FALSE, err(), append, &got);
                uint32_t runs = 0;
                while (rc == sOKAY) {
                    uint32_t shown = 0;
                    const size_t before = got.size();
                    ASSERT_EQ(sOKAY, btree_adjacent_in_leaf(fcns(), ctx(), &c, dir, most, err(), append, &got, &shown));
                    EXPECT_LE(shown, most);
                    EXPECT_EQ(before + shown, got.size());
                    runs += shown != 0 ? 1 : 0;
                    rc = btree_adjacent(fcns(), ctx(), &c, dir, KIV_TRUE, err(), append, &got);
                }
                EXPECT_EQ(sNOTFOUND, rc);
                EXPECT_EQ(want, got);
                EXPECT_GT(runs, 2u) << "the leaves' runs were never taken";
            }
    }
}

TEST_F(BtreeTest, RefusesADuplicateAndAMissingDelete) {
    ASSERT_EQ(sOKAY, insert(7, 1));
    ASSERT_EQ(sOKAY, insert(7, 2));
    EXPECT_EQ(eDUPLICATE, insert(7, 1));
    EXPECT_EQ(sNOTFOUND, remove(7, 3));
    EXPECT_EQ(sNOTFOUND, remove(8, 1));
    EXPECT_EQ((std::vector<Entry>{{7, 1}, {7, 2}}), walk(KIV_FORWARD));
}

// A tree committed, changed under a nested mark (splits, merges, a lost
// level) and rolled back to it reads as committed; so after the root's
// rollback and a reopen.
TEST_F(BtreeTest, ARollbackRestoresTheTree) {
    for (uint32_t v = 1; v <= 300; ++v) ASSERT_EQ(sOKAY, insert(v % 17 + 1, v));
    ASSERT_EQ(sOKAY, transEnd(db_->trmark)); // commits
    const std::vector<Entry> committed = walk(KIV_FORWARD);
    ASSERT_EQ(300u, committed.size());

    ASSERT_NE(nullptr, startUpdate());
    KIV_TRANS nested = nullptr;
    ASSERT_EQ(sOKAY, dbTransMark(db_, "n", KIV_TRANS_NESTED_UPDATE, err(), &nested));
    for (uint32_t v = 1; v <= 280; ++v) ASSERT_EQ(sOKAY, remove(v % 17 + 1, v));
    for (uint32_t v = 1000; v < 1100; ++v) ASSERT_EQ(sOKAY, insert(v, v));
    check();
    ASSERT_EQ(sOKAY, transEndRollback(nested));
    EXPECT_EQ(committed, walk(KIV_FORWARD));
    EXPECT_EQ(300u, check().entries);

    ASSERT_EQ(sOKAY, insert(5000, 1));
    ASSERT_EQ(sOKAY, transEndRollback(db_->trmark));
    closeHandle();
    open(names_);
    bindKind();
    EXPECT_EQ(committed, walk(KIV_FORWARD));
    EXPECT_EQ(committed, walk(KIV_REVERSE));
}

// Searches run together end exactly as each run alone: the same answer,
// level and path, over a tree of three levels with duplicates spanning
// leaves (values alone and with ids, present and missing, before and after
// everything), and over an empty tree; the prefetch each search is given
// sees every stage of every node it reads below the top two levels.
TEST_F(BtreeTest, SearchesRunTogetherEndAsEachAlone) {
    struct Seen {
        std::vector<std::pair<KIV_SLOT, uint32_t>> calls;
    };
    const B_TREE_PREFETCH_FCN note = [](void *ctx, KIV_SLOT slot, uint32_t stage, B_TREE_PREFETCH_STATE *state) {
        // The search's context is the kind; the notes go beside it.
        // Each stage finds what the stage before left.
        EXPECT_EQ(stage, state->kind);
        state->kind = stage + 1;
        static_cast<Seen *>(static_cast<kivtest::TestKind *>(ctx)->note)->calls.emplace_back(slot, stage);
    };
    const std::vector<Entry> cases = {{0, 0},    {1, 0},     {50, 0},    {50, 3},    {50, 100}, {50, UINT32_MAX},
                                      {51, 0},   {90, 2},    {90, 1000}, {10, 199},  {7, 0},    {UINT32_MAX, 0},
                                      {1234, 0}, {500, 501}, {500, 0},   {499, 500}, {2, 9},    {90, 0}};
    auto runBoth = [&](const char *what) {
        SCOPED_TRACE(what);
        for (size_t first = 0; first < cases.size(); first += B_TREE_TOGETHER_MAX) {
            const size_t n = std::min<size_t>(B_TREE_TOGETHER_MAX, cases.size() - first);
            std::vector<uint32_t> values(n);
            std::vector<B_TREE_CURR> together(n);
            std::vector<B_TREE_SEARCH> s(n);
            Seen seen;
            kind_.note = &seen;
            for (size_t i = 0; i < n; ++i) {
                values[i] = cases[first + i].first;
                s[i] =
                    B_TREE_SEARCH{fcns(), ctx(), &together[i], &values[i], cases[first + i].second, note, eSYS_ERROR};
            }
            ASSERT_EQ(sOKAY, btree_locate_together(s.data(), static_cast<uint32_t>(n), err()));
            kind_.note = nullptr;
            for (size_t i = 0; i < n; ++i) {
                SCOPED_TRACE(testing::Message() << "value " << values[i] << " id " << s[i].id);
                B_TREE_CURR alone{};
                Entry e{};
                EXPECT_EQ(locate(KIV_FORWARD, values[i], s[i].id, &alone, &e), s[i].rc);
                ASSERT_EQ(alone.level, together[i].level);
                // The path down to the last node the search read.
                uint16_t deepest = alone.level;
                while (deepest + 1 < B_TREE_MAX_LEVELS && alone.node_path[deepest + 1].addr != 0) ++deepest;
                for (uint16_t l = 0; l <= deepest; ++l) {
                    EXPECT_EQ(alone.node_path[l].addr, together[i].node_path[l].addr) << "level " << l;
                    EXPECT_EQ(alone.node_path[l].slot, together[i].node_path[l].slot) << "level " << l;
                }
                // Every node the search read below the top two levels was
                // announced, stage by stage.
                for (uint16_t l = 2; l <= deepest; ++l)
                    for (uint32_t stage = 0; stage < B_TREE_PREFETCH_STAGES; ++stage)
                        EXPECT_NE(seen.calls.end(), std::find(seen.calls.begin(), seen.calls.end(),
                                                              std::make_pair(together[i].node_path[l].addr, stage)));
            }
        }
    };
    runBoth("empty tree");
    for (KIV_SLOT id = 1; id <= 700; ++id) {
        const uint32_t v = id % 3 == 0 ? 50 : (id % 3 == 1 ? 10 : static_cast<uint32_t>(id));
        ASSERT_EQ(sOKAY, insert(v, id));
    }
    ASSERT_EQ(3, check().depth);
    runBoth("three levels");
}

} // namespace
