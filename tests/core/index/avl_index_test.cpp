// avl_index_test.cpp - the AVL index against a std::multimap model: rows
// inserted ascending (single rotations), zig-zag (double rotations) and at
// random, and deleted at random; after each step the whole-tree checker
// passes and the walk by right children and threads equals the model. Also
// the shapes a first row and a deletion make, searches with id 0 in both
// directions, duplicates and missing rows, and a rollback restoring the
// links and the root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "avl_fixture.h"

namespace {

using kivtest::AvlTest;

// The key is descending: larger oids first, then ascending slots.
class AvlModel {
  public:
    void insert(int32_t v, KIV_SLOT slot) { m_.emplace(v, slot); }
    void erase(int32_t v, KIV_SLOT slot) {
        auto [b, e] = m_.equal_range(v);
        for (auto it = b; it != e; ++it)
            if (it->second == slot) {
                m_.erase(it);
                return;
            }
        ADD_FAILURE() << "not in the model";
    }
    std::vector<KIV_SLOT> order() const {
        std::vector<std::pair<int32_t, KIV_SLOT>> v(m_.begin(), m_.end());
        std::sort(v.begin(), v.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        std::vector<KIV_SLOT> out;
        for (const auto &p : v) out.push_back(p.second);
        return out;
    }
    size_t size() const { return m_.size(); }
    std::multimap<int32_t, KIV_SLOT> m_;
};

class AvlIndex : public AvlTest {
  protected:
    void step(AvlModel &model) {
        const AVL_CHECK_INFO info = check();
        EXPECT_EQ(model.size(), info.rows);
        ASSERT_EQ(model.order(), walk());
    }
    void insertAll(AvlModel &model, const std::vector<int32_t> &values) {
        for (size_t i = 0; i < values.size(); ++i) {
            const auto slot = static_cast<KIV_SLOT>(i + 1);
            ASSERT_EQ(sOKAY, insert(slot, values[i])) << "row " << slot;
            model.insert(values[i], slot);
            ASSERT_NO_FATAL_FAILURE(step(model));
        }
    }
};

TEST_F(AvlIndex, FirstRowIsALeafRootWithTwoNullThreads) {
    EXPECT_EQ(0u, root());
    ASSERT_EQ(sOKAY, insert(7, 42));
    EXPECT_EQ(7u, root());
    const AVL_NODE n = links(7);
    EXPECT_FALSE(n.has_left);
    EXPECT_FALSE(n.has_right);
    EXPECT_EQ(0, n.balance);
    EXPECT_EQ(0u, n.left);
    EXPECT_EQ(0u, n.right);
    // Stored as balance 0 plus the leaf bit.
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    KIV_DB_OBJ_STATUS st{};
    ASSERT_EQ(sOKAY, dio_get_row(table_, 7, PGHOLD_R, &row, &h, &st, err(), dbi()));
    EXPECT_EQ(1u | AVL_FLAG_LEAF, row_avl_entry(row, sch_avl_index(ki_))->flags);
    dio_release(h);
    ASSERT_EQ(sOKAY, remove(7, 42));
    EXPECT_EQ(0u, root());
    EXPECT_TRUE(walk().empty());
}

// Rotations by the order of insertion; heights stay those of a balanced
// tree.
TEST_F(AvlIndex, InsertionOrdersKeepTheTreeBalanced) {
    struct Case {
        const char *name;
        std::function<std::vector<int32_t>()> values;
    };
    const Case cases[] = {
        {"ascending",
         [] {
             std::vector<int32_t> v;
             for (int32_t i = 0; i < 200; ++i) v.push_back(i);
             return v;
         }},
        {"descending",
         [] {
             std::vector<int32_t> v;
             for (int32_t i = 200; i > 0; --i) v.push_back(i);
             return v;
         }},
        {"zig-zag",
         [] {
             // 0, 100, 50, 75, 62, ... each value between the last two.
             std::vector<int32_t> v{0, 1 << 20};
             for (int i = 0; i < 18; ++i) v.push_back((v[v.size() - 1] + v[v.size() - 2]) / 2);
             return v;
         }},
        {"equal values", [] { return std::vector<int32_t>(100, 5); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AvlModel model;
        const std::vector<int32_t> values = c.values();
        ASSERT_NO_FATAL_FAILURE(insertAll(model, values));
        const AVL_CHECK_INFO info = check();
        // An AVL tree of n rows is at most 1.44 log2(n + 2) high.
        EXPECT_LE(info.height, static_cast<uint16_t>(1.45 * std::log2(static_cast<double>(values.size()) + 2.0)));
        for (size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(sOKAY, remove(static_cast<KIV_SLOT>(i + 1), values[i]));
            model.erase(values[i], static_cast<KIV_SLOT>(i + 1));
            ASSERT_NO_FATAL_FAILURE(step(model));
        }
        EXPECT_EQ(0u, root());
    }
}

// Three rows in zig-zag order end in one double rotation: the middle value
// on top, both others its leaf children.
TEST_F(AvlIndex, ZigZagMakesTheMiddleRowTheTop) {
    // Descending key: 30 first, then 10, then 20 between them.
    ASSERT_EQ(sOKAY, insert(1, 30));
    ASSERT_EQ(sOKAY, insert(2, 10));
    ASSERT_EQ(sOKAY, insert(3, 20));
    EXPECT_EQ(3u, root());
    const AVL_NODE top = links(3);
    EXPECT_TRUE(top.has_left && top.has_right);
    EXPECT_EQ(1u, top.left);
    EXPECT_EQ(2u, top.right);
    EXPECT_EQ(0, top.balance);
    const AVL_NODE l = links(1), r = links(2);
    EXPECT_EQ(0u, l.left);
    EXPECT_EQ(3u, l.right);
    EXPECT_EQ(3u, r.left);
    EXPECT_EQ(0u, r.right);
}

TEST_F(AvlIndex, RandomInsertsAndDeletesFollowTheModel) {
    std::mt19937 rng(20261213);
    AvlModel model;
    std::map<KIV_SLOT, int32_t> live;
    KIV_SLOT nextSlot = 1;
    for (int i = 0; i < 600; ++i) {
        const bool del = !live.empty() && rng() % 5 < 2;
        if (del) {
            auto it = live.begin();
            std::advance(it, static_cast<long>(rng() % live.size()));
            ASSERT_EQ(sOKAY, remove(it->first, it->second)) << "step " << i;
            model.erase(it->second, it->first);
            live.erase(it);
        } else {
            const auto v = static_cast<int32_t>(rng() % 50); // many equal values
            ASSERT_EQ(sOKAY, insert(nextSlot, v)) << "step " << i;
            model.insert(v, nextSlot);
            live[nextSlot++] = v;
        }
        ASSERT_NO_FATAL_FAILURE(step(model)) << "step " << i;
    }
}

// With two children, balance -1 takes the predecessor, 0 or +1 the
// successor.
TEST_F(AvlIndex, DeletionWithTwoChildrenTakesTheNeighbourOnTheHeavySide) {
    // The key is descending: a left child holds a larger value.
    struct Case {
        const char *name;
        std::vector<std::pair<KIV_SLOT, int32_t>> rows;
        KIV_SLOT victim;
        KIV_SLOT replacement;
    };
    const Case cases[] = {
        // 20 on top, left 30 (left 40), right 10: balance -1 at the top.
        {"balance -1", {{1, 20}, {2, 30}, {3, 10}, {4, 40}}, 1, 2},
        // 20 on top, both sides single: balance 0.
        {"balance 0", {{1, 20}, {2, 30}, {3, 10}}, 1, 3},
        // 20 on top, right 10 (right 5): balance +1.
        {"balance +1", {{1, 20}, {2, 30}, {3, 10}, {4, 5}}, 1, 3},
        // The predecessor deeper down: 50 over 70 (with 60) and 40. Its
        // parent's link becomes a thread to it, not to the parent itself.
        {"balance -1, predecessor below the left child", {{1, 50}, {2, 70}, {3, 40}, {4, 60}}, 1, 4},
        // The successor deeper down: 50 over 70 and 30 (with 40).
        {"balance +1, successor below the right child", {{1, 50}, {2, 70}, {3, 30}, {4, 40}}, 1, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AvlModel model;
        for (const auto &[slot, v] : c.rows) {
            ASSERT_EQ(sOKAY, insert(slot, v));
            model.insert(v, slot);
        }
        ASSERT_EQ(c.victim, root());
        const int32_t victimValue = c.rows[0].second;
        ASSERT_EQ(sOKAY, remove(c.victim, victimValue));
        model.erase(victimValue, c.victim);
        EXPECT_EQ(c.replacement, root());
        ASSERT_NO_FATAL_FAILURE(step(model));
        for (const auto &[slot, v] : c.rows) {
            if (slot != c.victim) {
                ASSERT_EQ(sOKAY, remove(slot, v));
            }
        }
        EXPECT_EQ(0u, root());
    }
}

TEST_F(AvlIndex, DuplicatesAndMissingRows) {
    ASSERT_EQ(sOKAY, insert(1, 10));
    ASSERT_EQ(sOKAY, insert(2, 10));
    EXPECT_EQ(eDUPLICATE, avl_insert(ki_, value(10), 2, err(), dbi()));
    EXPECT_EQ(sNOTFOUND, remove(3, 10)); // no such slot
    EXPECT_EQ(sNOTFOUND, remove(1, 11)); // the slot under another value
    check();
    EXPECT_EQ((std::vector<KIV_SLOT>{1, 2}), walk());
}

// id 0 stands before the first row of a value going forward and after the
// last going backward; locpos then takes that row.
TEST_F(AvlIndex, SearchesWithoutSlotStopAtTheEndsOfAValue) {
    // Key order: 30(1) 20(2) 20(3) 20(4) 10(5).
    const std::pair<KIV_SLOT, int32_t> rowsIn[] = {{3, 20}, {1, 30}, {5, 10}, {2, 20}, {4, 20}};
    for (const auto &[slot, v] : rowsIn) ASSERT_EQ(sOKAY, insert(slot, v));
    KIV_SLOT addr = 0, next = 0, prev = 0;
    EXPECT_EQ(sNOTFOUND, avl_locate(ki_, nullptr, KIV_FORWARD, value(20), 0, &addr, &next, &prev, err(), dbi()));
    EXPECT_EQ(2u, next);
    EXPECT_EQ(1u, prev);
    EXPECT_EQ(sNOTFOUND, avl_locate(ki_, nullptr, KIV_REVERSE, value(20), 0, &addr, &next, &prev, err(), dbi()));
    EXPECT_EQ(4u, next); // backward: the row before the place
    EXPECT_EQ(5u, prev);
    EXPECT_EQ(sOKAY, avl_locate(ki_, nullptr, KIV_FORWARD, value(20), 3, &addr, &next, &prev, err(), dbi()));
    EXPECT_EQ(3u, addr);

    AVL_CURR curr{};
    EXPECT_EQ(sOKAY, avl_locpos(ki_, &curr, KIV_REVERSE, value(20), 0, err(), dbi()));
    EXPECT_EQ(4u, curr.current);
    EXPECT_EQ(sOKAY, avl_locpos(ki_, &curr, KIV_FORWARD, value(20), 0, err(), dbi()));
    EXPECT_EQ(2u, curr.current);
    EXPECT_EQ(sNOTFOUND, avl_locpos(ki_, &curr, KIV_FORWARD, value(15), 0, err(), dbi()));
    EXPECT_EQ(0u, curr.current);
    EXPECT_EQ(4u, curr.prev);
    EXPECT_EQ(5u, curr.next);
    EXPECT_EQ(sNOTFOUND, avl_locpos(ki_, &curr, KIV_REVERSE, value(15), 0, err(), dbi()));
    EXPECT_EQ(4u, curr.prev);
    EXPECT_EQ(5u, curr.next);
    EXPECT_EQ(sNOTFOUND, avl_locpos(ki_, &curr, KIV_FORWARD, value(99), 0, err(), dbi()));
    EXPECT_EQ(0u, curr.prev);
    EXPECT_EQ(1u, curr.next);
}

// Links and root are written with the rows: a rolled-back mark restores
// both, and committed changes survive a reopen.
TEST_F(AvlIndex, RollbackRestoresLinksAndRoot) {
    AvlModel model;
    ASSERT_NO_FATAL_FAILURE(insertAll(model, {5, 4, 3, 2, 1}));
    const KIV_SLOT rootBefore = root();
    const std::vector<KIV_SLOT> before = walk();
    std::vector<AVL_NODE> linksBefore;
    for (KIV_SLOT s = 1; s <= 5; ++s) linksBefore.push_back(links(s));

    KIV_TRANS mark = nullptr;
    ASSERT_EQ(sOKAY, dbTransMark(db_, "m", KIV_TRANS_NESTED_UPDATE, err(), &mark));
    for (KIV_SLOT s = 6; s <= 20; ++s) ASSERT_EQ(sOKAY, insert(s, static_cast<int32_t>(s)));
    ASSERT_EQ(sOKAY, remove(rootBefore, static_cast<int32_t>(6 - rootBefore))); // slot s holds 6 - s
    EXPECT_NE(rootBefore, root());
    ASSERT_EQ(sOKAY, transEndRollback(mark));

    EXPECT_EQ(rootBefore, root());
    EXPECT_EQ(before, walk());
    for (KIV_SLOT s = 1; s <= 5; ++s) {
        const AVL_NODE n = links(s);
        EXPECT_EQ(linksBefore[s - 1].left, n.left);
        EXPECT_EQ(linksBefore[s - 1].right, n.right);
        EXPECT_EQ(linksBefore[s - 1].balance, n.balance);
        EXPECT_EQ(linksBefore[s - 1].has_left, n.has_left);
    }
    check();

    // The whole update rolled back leaves an empty tree.
    ASSERT_EQ(sOKAY, transEndRollback(db_->trmark));
    ASSERT_NE(nullptr, startUpdate());
    EXPECT_EQ(0u, root());
}

// Links and root are stored with the rows: after a commit and a reopen the
// tree reads back whole.
TEST_F(AvlIndex, CommittedTreeReadsBackAfterReopen) {
    AvlModel model;
    std::vector<int32_t> values;
    for (int32_t i = 0; i < 60; ++i) values.push_back((i * 37) % 61);
    ASSERT_NO_FATAL_FAILURE(insertAll(model, values));
    ASSERT_EQ(sOKAY, transEnd(db_->trmark));
    sv_destroy(sv_);
    sv_ = nullptr;
    closeHandle();
    open(names_);
    table_ = kivtest::rows::table(db_, "member");
    ki_ = sch_get_key_by_index(table_, 1);
    oid_ = sch_find_col_by_name(table_, "oid");
    ASSERT_EQ(sOKAY, sv_create(&sv_, ki_, db_->head.mtag));
    ASSERT_NE(nullptr, startUpdate());
    ASSERT_NO_FATAL_FAILURE(step(model));
}

// A deletion whose rotation meets a balanced sibling: the single rotation
// leaves the subtree as high as before, with balances -1 and +1 instead of
// 0 and 0.
TEST_F(AvlIndex, RotationOverABalancedSiblingKeepsTheHeight) {
    // 20 over 30 (over 40 and 25) and 10; the key is descending.
    const std::pair<KIV_SLOT, int32_t> rowsIn[] = {{1, 20}, {2, 30}, {3, 10}, {4, 40}, {5, 25}};
    AvlModel model;
    for (const auto &[slot, v] : rowsIn) {
        ASSERT_EQ(sOKAY, insert(slot, v));
        model.insert(v, slot);
    }
    ASSERT_EQ(0, links(2).balance);
    ASSERT_EQ(sOKAY, remove(3, 10));
    model.erase(10, 3);
    EXPECT_EQ(2u, root());
    const AVL_NODE top = links(2), down = links(1);
    EXPECT_EQ(1, top.balance);
    EXPECT_EQ(1u, top.right);
    EXPECT_EQ(-1, down.balance);
    EXPECT_TRUE(down.has_left);
    EXPECT_EQ(5u, down.left);
    EXPECT_FALSE(down.has_right);
    EXPECT_EQ(0u, down.right); // the last row
    EXPECT_EQ(3u, check().height);
    ASSERT_NO_FATAL_FAILURE(step(model));
}

} // namespace
