// avl_fixture.h - a fixture-opened database (the item cache's own callbacks,
// so commits really write) with an update running, whose "member" table
// has an AVL key on its int32 column oid (descending); rows of that table
// made through the item floor, and readers of the whole tree: the walk by
// right children and threads, each row's decoded links, the root.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../trans/marks_fixture.h"
#include "core/index/index.h"
#include "core/values/values.h"

namespace kivtest {

class AvlTest : public MarksTest {
  protected:
    void SetUp() override {
        MarksTest::SetUp();
        table_ = rows::table(db_, "member");
        ASSERT_NE(nullptr, table_);
        ki_ = sch_get_key_by_index(table_, 1);
        ASSERT_NE(nullptr, ki_);
        ASSERT_EQ(KIV_KEY_METHOD_AVL, sch_key_method(ki_));
        oid_ = sch_find_col_by_name(table_, "oid");
        ASSERT_NE(nullptr, oid_);
        ASSERT_EQ(sOKAY, sv_create(&sv_, ki_, db_->head.mtag));
        // The member table's drawer, committed empty.
        ASSERT_NE(nullptr, startUpdate());
        KIV_DRAWER drawer = sch_tbl_drawer(table_);
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, err(), dbi()));
        ASSERT_EQ(sOKAY, dio_write(h));
        ASSERT_EQ(sOKAY, transEnd(db_->trmark));
        ASSERT_NE(nullptr, startUpdate());
    }
    void TearDown() override {
        sv_destroy(sv_);
        MarksTest::TearDown();
    }

    // Makes (or overwrites) row slot with oid = v. oid references the
    // owner table (ON UPDATE CASCADE): a member row reads it from its owner,
    // so each member row gets an owner of its own, in slot kOwnerBase + slot,
    // whose id is v.
    static constexpr KIV_SLOT kOwnerBase = 100000;
    KIV_RETCODE makeRow(KIV_SLOT slot, int32_t v) {
        SCH_TBL_INFO_C owner = rows::table(db_, "owner");
        SCH_COL_INFO_C id = sch_find_col_by_name(owner, "id");
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        KIV_TRY(dio_new_item(owner, sch_tbl_drawer(owner), kOwnerBase + slot, dio_create_row, &o, &h, err(), dbi()));
        std::memcpy(static_cast<uint8_t *>(o->obj.row.data.buffer.col_data) + sch_col_offset(id), &v, sizeof v);
        o->obj.row.data.buffer.col_status[sch_find_col_active_ndx(owner, sch_col_ndx(id))] = vsOKAY;
        KIV_TRY(dio_write(h));
        KIV_TRY(dio_new_item(table_, sch_tbl_drawer(table_), slot, dio_create_row, &o, &h, err(), dbi()));
        row_join_entry(&o->obj.row, 0)->owner = kOwnerBase + slot;
        return dio_write(h);
    }
    KIV_SEARCH_VAL value(int32_t v) {
        KIV_VALUE x{};
        x.status = vsOKAY;
        x.type = KIV_INT32;
        x.vt.i32v = v;
        EXPECT_EQ(sOKAY, sv_update_col(sv_, oid_, &x));
        return sv_;
    }
    KIV_RETCODE insert(KIV_SLOT slot, int32_t v) {
        KIV_TRY(makeRow(slot, v));
        return avl_insert(ki_, value(v), slot, err(), dbi());
    }
    KIV_RETCODE remove(KIV_SLOT slot, int32_t v) { return avl_delete(ki_, value(v), slot, err(), dbi()); }

    KIV_SLOT root() {
        KIV_SLOT r = 0;
        EXPECT_EQ(sOKAY, avl_getRoot(ki_, &r, err(), dbi()));
        return r;
    }
    // The row's decoded links (a node of zeros after a failure).
    AVL_NODE links(KIV_SLOT slot) {
        AVL_NODE n{};
        EXPECT_EQ(sOKAY, avl_nodeRead(ki_, slot, PGHOLD_R, &n, err(), dbi()));
        AVL_NODE copy = n;
        if (n.handle != nullptr) avl_nodeRelease(&n);
        copy.handle = nullptr;
        copy.row = nullptr;
        return copy;
    }
    // Every row in key order: down the left children from the root, then
    // by right children (and down their left children) and right threads;
    // the last right thread must be 0.
    std::vector<KIV_SLOT> walk() {
        std::vector<KIV_SLOT> out;
        KIV_SLOT at = root();
        if (at == 0) return out;
        AVL_NODE n = links(at);
        while (n.has_left) n = links(n.left);
        for (;;) {
            out.push_back(n.addr);
            if (out.size() > 100000) {
                ADD_FAILURE() << "walk does not end";
                return out;
            }
            if (n.has_right) {
                n = links(n.right);
                while (n.has_left) n = links(n.left);
            } else if (n.right != 0) {
                n = links(n.right);
            } else {
                break;
            }
        }
        return out;
    }
    AVL_CHECK_INFO check() {
        AVL_CHECK_INFO info{};
        EXPECT_EQ(sOKAY, avl_check(ki_, err(), dbi(), &info));
        return info;
    }

    SCH_TBL_INFO_C table_ = nullptr;
    SCH_KEY_INFO_C ki_ = nullptr;
    SCH_COL_INFO_C oid_ = nullptr;
    KIV_SEARCH_VAL sv_ = nullptr;
};

} // namespace kivtest
