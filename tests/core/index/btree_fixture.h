// btree_fixture.h - a fixture-opened database (the item cache's own callbacks,
// so commits really write) with an update running and the B-tree test
// kind on the owner key's drawer, and readers of a whole tree: its entries
// walked forward and backward, and its shape.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "btree_test_kind.h"
#include "../trans/marks_fixture.h"

namespace kivtest {

class BtreeTest : public MarksTest {
  protected:
    using Entry = testkind::Entry;

    void SetUp() override {
        MarksTest::SetUp();
        bindKind();
        ASSERT_NE(nullptr, startUpdate());
    }

    void bindKind() {
        SCH_TBL_INFO_C owner = rows::table(db_, "owner");
        ASSERT_NE(nullptr, owner);
        kind_.ki = sch_tbl_primary_key(owner);
        kind_.dbi = dbi();
        ASSERT_NE(nullptr, kind_.ki);
        ASSERT_GE(sch_key_byte_len(kind_.ki), sizeof(uint32_t));
    }

    const B_TREE_FCNS *fcns() const { return &testkind::kFcns; }
    void *ctx() { return &kind_; }
    KIV_DRAWER drawer() const { return sch_key_drawer_ndx(kind_.ki); }

    KIV_RETCODE insert(uint32_t v, KIV_SLOT id) { return btree_insert(fcns(), ctx(), nullptr, &v, id, err()); }
    KIV_RETCODE remove(uint32_t v, KIV_SLOT id) {
        B_TREE_CURR c{};
        return btree_delete(fcns(), ctx(), &c, &v, id, err());
    }
    KIV_RETCODE locate(KIV_DIRECTION dir, uint32_t v, KIV_SLOT id, B_TREE_CURR *c, Entry *found) {
        return btree_locpos(fcns(), ctx(), c, dir, &v, id, err(), testkind::collect, found);
    }
    KIV_RETCODE step(KIV_DIRECTION dir, bool incr, B_TREE_CURR *c, Entry *found) {
        return btree_adjacent(fcns(), ctx(), c, dir, incr ? KIV_TRUE : KIV_FALSE, err(), testkind::collect, found);
    }

    // Every entry in key order, walked forward (or backward, reversed back),
    // from a failed search before (after) all of them.
    std::vector<Entry> walk(KIV_DIRECTION dir) {
        std::vector<Entry> out;
        B_TREE_CURR c{};
        Entry e{};
        const uint32_t from = dir == KIV_FORWARD ? 0 : UINT32_MAX;
        EXPECT_EQ(sNOTFOUND, locate(dir, from, 0, &c, &e));
        KIV_RETCODE rc = step(dir, false, &c, &e);
        while (rc == sOKAY) {
            out.push_back(e);
            rc = step(dir, true, &c, &e);
        }
        EXPECT_EQ(sNOTFOUND, rc);
        if (dir == KIV_REVERSE) std::reverse(out.begin(), out.end());
        return out;
    }

    B_TREE_CHECK_INFO check() {
        B_TREE_CHECK_INFO info{};
        EXPECT_EQ(sOKAY, btree_check(fcns(), ctx(), err(), &info));
        return info;
    }

    // A node read for a look (nullptr after a failure).
    struct Look {
        uint16_t used = 0;
        std::vector<KIV_SLOT> children;
        std::vector<uint32_t> values;
    };
    Look look(KIV_SLOT slot) {
        KIV_NODE *n = nullptr;
        ITEMHNDL h = nullptr;
        Look l;
        EXPECT_EQ(sOKAY, btree_read_node(fcns(), ctx(), slot, PGHOLD_R, &n, &h, err()));
        if (n == nullptr) return l;
        l.used = n->used;
        for (uint16_t i = 0; i <= n->used; ++i) l.children.push_back(n->slotData->children[i]);
        for (uint16_t i = 0; i < n->used; ++i) l.values.push_back(testkind::valueOf(btree_entry(n, i)));
        dio_release(h);
        return l;
    }

    TestKind kind_;
};

} // namespace kivtest
