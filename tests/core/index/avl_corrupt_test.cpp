// avl_corrupt_test.cpp - link records are untrusted input: a link cycle, a
// path deeper than the 100-entry stack, unknown flag bits, a link to the
// row itself and a link to a row without content end searches, changes and
// the checker with eDBCORRUPTED (eDELETED for the missing row), never a
// write past the path or a walk that does not end, and with no row held.
// The bad links are made in the cache, under the update.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "avl_fixture.h"

namespace {

using kivtest::AvlTest;

class AvlCorrupt : public AvlTest {
  public:
    // Sets the row's stored link record, bypassing every check.
    void patch(KIV_SLOT slot, uint16_t flags, KIV_SLOT left, KIV_SLOT right) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ_STATUS st{};
        ASSERT_EQ(sOKAY, dio_get_row(table_, slot, PGHOLD_W, &row, &h, &st, err(), dbi()));
        KIV_AVL *e = row_avl_entry(row, sch_avl_index(ki_));
        ASSERT_NE(nullptr, e);
        *e = KIV_AVL{flags, left, right};
        ASSERT_EQ(sOKAY, dio_write(h));
    }
    void setRoot(KIV_SLOT r) {
        ASSERT_EQ(sOKAY, iz_setAvlRoot(sch_tbl_drawer(table_), sch_key_ndx(ki_), r, err(), dbi()));
    }
    // Rows 1..n valued 1000 - slot (so, with the descending key, in slot
    // order) chained by right children from row 1: a path n deep.
    void rightChain(KIV_SLOT n) {
        for (KIV_SLOT s = 1; s <= n; ++s) {
            ASSERT_EQ(sOKAY, makeRow(s, static_cast<int32_t>(1000 - s)));
            if (s < n)
                patch(s, 2 | AVL_FLAG_LEAF, s - 1, s + 1); // balance +1: a right child
            else
                patch(s, 1 | AVL_FLAG_LEAF, s - 1, 0);
        }
        setRoot(1);
    }

    // Every operation that goes down to the bottom right of the tree.
    void expectAll(KIV_RETCODE code) {
        KIV_SLOT addr = 0, next = 0, prev = 0;
        EXPECT_EQ(code, avl_locate(ki_, nullptr, KIV_FORWARD, value(-5), 0, &addr, &next, &prev, err(), dbi()));
        EXPECT_EQ(0u, dbi()->cache->num_held);
        AVL_STACK st;
        EXPECT_EQ(code, avl_locate(ki_, &st, KIV_REVERSE, value(-5), 0, &addr, &next, &prev, err(), dbi()));
        EXPECT_LE(st.level, AVL_MAX_LEVELS);
        EXPECT_EQ(0u, dbi()->cache->num_held);
        ASSERT_EQ(sOKAY, makeRow(500, -5));
        EXPECT_EQ(code, avl_insert(ki_, value(-5), 500, err(), dbi()));
        EXPECT_EQ(0u, dbi()->cache->num_held);
        EXPECT_EQ(code, avl_delete(ki_, value(-5), 500, err(), dbi()));
        EXPECT_EQ(0u, dbi()->cache->num_held);
        EXPECT_EQ(code, avl_check(ki_, err(), dbi(), nullptr));
        EXPECT_EQ(0u, dbi()->cache->num_held);
    }
};

TEST_F(AvlCorrupt, PathDeeperThanTheStack) {
    // 100 levels fit the stack; 101 do not.
    ASSERT_NO_FATAL_FAILURE(rightChain(100));
    KIV_SLOT addr = 0, next = 0, prev = 0;
    AVL_STACK st;
    EXPECT_EQ(sNOTFOUND, avl_locate(ki_, &st, KIV_FORWARD, value(-5), 0, &addr, &next, &prev, err(), dbi()));
    EXPECT_EQ(AVL_MAX_LEVELS, st.level);
    EXPECT_EQ(100u, prev);
    EXPECT_EQ(eDBCORRUPTED, avl_check(ki_, err(), dbi(), nullptr)); // balances do not fit the heights
    ASSERT_EQ(sOKAY, transEndRollback(db_->trmark));
    ASSERT_NE(nullptr, startUpdate());
    ASSERT_NO_FATAL_FAILURE(rightChain(101));
    expectAll(eDBCORRUPTED);
}

TEST_F(AvlCorrupt, BadLinks) {
    struct Case {
        const char *name;
        std::function<void(AvlCorrupt &)> damage;
        KIV_RETCODE code;
    };
    // Three rows 1, 2, 3 chained right from 1; each case damages them.
    const Case cases[] = {
        {"cycle back to the root", [](AvlCorrupt &t) { t.patch(3, 2 | AVL_FLAG_LEAF, 2, 1); }, eDBCORRUPTED},
        {"two-row cycle", [](AvlCorrupt &t) { t.patch(3, 2 | AVL_FLAG_LEAF, 2, 2); }, eDBCORRUPTED},
        {"link to itself", [](AvlCorrupt &t) { t.patch(2, 2 | AVL_FLAG_LEAF, 1, 2); }, eDBCORRUPTED},
        {"unknown flag bits", [](AvlCorrupt &t) { t.patch(2, 2 | AVL_FLAG_LEAF | 0x10, 1, 3); }, eDBCORRUPTED},
        {"balance bits 3", [](AvlCorrupt &t) { t.patch(2, 3, 1, 3); }, eDBCORRUPTED},
        {"child of slot 0", [](AvlCorrupt &t) { t.patch(2, 1, 1, 0); }, eDBCORRUPTED},
        {"child without content", [](AvlCorrupt &t) { t.patch(3, 2 | AVL_FLAG_LEAF, 2, 77); }, eDELETED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(rightChain(3));
        c.damage(*this);
        ASSERT_NO_FATAL_FAILURE(expectAll(c.code));
        ASSERT_EQ(sOKAY, transEndRollback(db_->trmark));
        ASSERT_NE(nullptr, startUpdate());
    }
}

// A damaged tree whose links all decode but whose balances lie: changes
// must not write records that describe other children than they have.
TEST_F(AvlCorrupt, LyingBalancesAreCaughtBeforeAnyWrite) {
    for (KIV_SLOT s = 1; s <= 3; ++s) ASSERT_EQ(sOKAY, insert(s, static_cast<int32_t>(10 * s)));
    ASSERT_EQ(sOKAY, avl_check(ki_, err(), dbi(), nullptr));
    // Key order 3, 2, 1 with row 2 on top. The top keeps its children but
    // claims balance -1: deleting its left leaf walks up to balance 0,
    // which for a row left with one child is no record it could store.
    patch(2, 0, 3, 1);
    EXPECT_EQ(eDBCORRUPTED, avl_check(ki_, err(), dbi(), nullptr));
    EXPECT_EQ(eDBCORRUPTED, remove(3, 30));
    // Nothing was written: row 3 is still the top's left child.
    const AVL_NODE top = links(2);
    EXPECT_TRUE(top.has_left);
    EXPECT_EQ(3u, top.left);
    EXPECT_EQ(2u, root());
    EXPECT_EQ(0u, dbi()->cache->num_held);
}

} // namespace
