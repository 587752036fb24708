// row_cursor_fixture.h - a fixture-opened database of one or two union members
// for the table-scan and row-range cursors (and the key cursors their end
// rules are shared with), whose rows come and go through the row engine
// (create_row, delete_row, update_row) while cursors walk.
//
// The schema: t (v INT32 with a B-tree key, h INT32 with a unique hash
// key, box an R-tree key, oid referencing own), own (owner rows, primary
// key id) and u (never given a row; a B-tree key on w). Every drawer of
// every member is set
// up inside the update that openKeys starts; the tests run inside it.
//
// A deletion through the fixture is what a deletion through a cursor does:
// delete_row, then the handle's cursors hear of it (adjustCursorsForDelete),
// the deleting cursor among them when one is given.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cursor/cursor_adjust.h"
#include "core/cursor/cursor_key.h"
#include "core/cursor/row_cursors.h"
#include "cursor_fixture.h"
#include "core/row/row_engine.h"

namespace kivtest {

inline const char *const kRowCursorDdl =
    "CREATE TABLE own (id INT32 PRIMARY KEY);\n"
    "CREATE TABLE t (v INT32, h INT32, box FLOAT64 ARRAY[4], oid INT32 REFERENCES own,\n"
    "  UNIQUE USING HASH (h), KEY USING R_TREE (box), KEY (v));\n"
    "CREATE TABLE u (w INT32, KEY (w));\n";

class RowCursorTest : public CursorTest {
  protected:
    // Opens members databases with the schema and sets up the join drawer
    // of the reference in each.
    void openRows(KIV_UNO members = 1) {
        ASSERT_NO_FATAL_FAILURE(openKeys(members, kRowCursorDdl));
        SCH_REF_INFO_C ri = ref();
        ASSERT_NE(nullptr, ri);
        for (KIV_UNO u = 0; u < members; ++u) {
            ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(u), sch_drawer(db_->db_inst[u].sch, sch_ref_drawer_ndx(ri))));
        }
    }

    SCH_REF_INFO_C ref() const { return sch_col_ref(col("oid", "t")); }
    static KIV_ROWID_T rid(KIV_UNO uno, KIV_SLOT slot) { return kiv_rowidEncode(uno, slot); }

    // A row value of tbl on the handle's tag, every entry NULL but those
    // given.
    KIV_ROW_VALUE rowValue(const char *tbl, std::vector<std::pair<const char *, int32_t>> cols) {
        KIV_ROW_VALUE rv = nullptr;
        EXPECT_EQ(sOKAY, rv_create(&rv, table(tbl), db_->head.mtag));
        if (rv == nullptr) return nullptr;
        for (KIV_COL_INDEX c = 0; c < rv->num_values; ++c)
            rv->values[c].value = null(sch_col_data_type(rv->values[c].ci));
        for (const auto &[name, v] : cols) {
            KIV_COL_VALUE *cv = rv_find_col(rv, col(name, tbl));
            EXPECT_NE(nullptr, cv) << name;
            if (cv != nullptr) cv->value = i32(v);
        }
        return rv;
    }

    // Inserts a row of t in member uno with v and h = v (slot 0: the next
    // slot; else that slot, which must hold no live row); its row id. A
    // handle changes the rows of its first member only: the rows of a
    // union's other members are made and deleted through the item floor
    // (no key entries; walks by row id do not read them).
    KIV_ROWID_T insert(KIV_UNO uno, int32_t v, KIV_SLOT slot = 0, const char *tbl = "t") {
        if (uno != 0) return itemInsert(uno, v, slot, tbl);
        KIV_ROW_VALUE rv = std::string(tbl) == "t" ? rowValue(tbl, {{"v", v}, {"h", v}}) : rowValue(tbl, {{"id", v}});
        KIV_SLOT made = 0;
        EXPECT_EQ(sOKAY, create_row(table(tbl), rv, slot, &made, KIV_FALSE, db_->btKeyInfo, db_->btJoinInfo,
                                    db_->btBlobInfo, err(), dbi(uno)))
            << "insert " << v << " slot " << slot;
        rv_destroy(rv);
        return made == 0 ? 0 : rid(uno, made);
    }
    KIV_ROWID_T itemInsert(KIV_UNO uno, int32_t v, KIV_SLOT slot, const char *tbl) {
        KIV_SLOT next = 0;
        EXPECT_EQ(sOKAY, iz_getnext(sch_tbl_drawer(table(tbl)), &next, err(), dbi(uno)));
        if (slot == 0) slot = next;
        EXPECT_EQ(sOKAY, makeRow(uno, slot, {{"v", i32(v)}}, tbl)) << "insert " << v << " slot " << slot;
        if (slot >= next) {
            EXPECT_EQ(sOKAY, iz_setnext(sch_tbl_drawer(table(tbl)), slot + 1, err(), dbi(uno)));
        }
        return rid(uno, slot);
    }
    // Deletes row rowId of tbl as a deletion through cursor (NULL: through
    // the handle) does.
    void remove(KIV_ROWID_T rowId, KIV_CURSOR cursor = nullptr, const char *tbl = "t") {
        KIV_UNO uno = 0;
        const KIV_SLOT slot = kiv_rowidDecode(rowId, &uno);
        if (uno == 0) {
            ASSERT_EQ(sOKAY, delete_row(cursor, table(tbl), slot, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo,
                                        KIV_FALSE, err(), dbi(uno)));
        } else {
            KIV_ROW *row = nullptr;
            ITEMHNDL h = nullptr;
            ASSERT_EQ(sOKAY, dio_get_row(table(tbl), slot, PGHOLD_W, &row, &h, nullptr, err(), dbi(uno)));
            ASSERT_EQ(sOKAY, dio_delete(h, err()));
        }
        ASSERT_EQ(sOKAY, adjustCursorsForDelete(db_, table(tbl), rowId, cursor));
    }
    // Rewrites row rowId of t (of the first member) with v and h.
    void update(KIV_ROWID_T rowId, int32_t v, int32_t h) {
        KIV_UNO uno = 0;
        const KIV_SLOT slot = kiv_rowidDecode(rowId, &uno);
        ASSERT_EQ(0, uno) << "a handle changes rows of its first member only";
        KIV_ROW_VALUE rv = rowValue("t", {{"v", v}, {"h", h}});
        ASSERT_EQ(sOKAY, update_row(nullptr, table("t"), slot, rv, nullptr, db_->btKeyInfo, db_->btJoinInfo,
                                    db_->btBlobInfo, nullptr, err(), dbi(uno)));
        rv_destroy(rv);
    }

    // A table scan of tbl (before its first row), or a row range of t over
    // [start, end] (bounds 0: none).
    KIV_CURSOR scan(const char *tbl = "t") {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        if (c != nullptr) {
            EXPECT_EQ(sOKAY, initializeRecCursor(db_, table(tbl), 0, c));
        }
        return c;
    }
    KIV_CURSOR range(KIV_ROWID_T start, KIV_ROWID_T end, const char *tbl = "t") {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        if (c == nullptr) return nullptr;
        EXPECT_EQ(sOKAY, initializeRecRangeCursor(db_, table(tbl), c));
        setBounds(c, start, end);
        return c;
    }
    // Stores a range's bounds as its creator does.
    static void setBounds(KIV_CURSOR c, KIV_ROWID_T start, KIV_ROWID_T end) {
        auto *r = static_cast<DB_RANGE_CURSOR_CTX *>(c->ctx);
        r->start_row = start;
        r->end_row = end;
    }
    static const DB_RANGE_CURSOR_CTX &bounds(const KIV_CURSOR_S *c) {
        return *static_cast<const DB_RANGE_CURSOR_CTX *>(c->ctx);
    }
    // A key cursor over the B-tree key of tbl's first column (before its
    // first row).
    KIV_CURSOR keyScan(const char *tbl = "t") {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        if (c == nullptr) return nullptr;
        EXPECT_EQ(sOKAY,
                  initializeKeyCursor(db_, keyOn(std::string(tbl) == "t" ? "v" : "w", tbl), 0, nullptr, nullptr, c));
        return c;
    }
    // Gives row rowId of t (of the first member) the value v (h kept at
    // h) through cursor, as an update through a cursor does: update_row
    // with the cursor's own currency when it is a key cursor, then the open
    // cursors hear of every key of the table.
    void changeThrough(KIV_CURSOR cursor, KIV_ROWID_T rowId, int32_t v, int32_t h) {
        KIV_UNO uno = 0;
        const KIV_SLOT slot = kiv_rowidDecode(rowId, &uno);
        ASSERT_EQ(0, uno) << "a handle changes rows of its first member only";
        KIV_ROW_VALUE rv = rowValue("t", {{"v", v}, {"h", h}});
        KEY_CURR *kc = cursor != nullptr && cursor->type == CURSOR_TYPE_KEY_SCAN
                           ? &static_cast<DB_KEY_CURSOR_CTX *>(cursor->ctx)->kc
                           : nullptr;
        ASSERT_EQ(sOKAY, update_row(cursor, table("t"), slot, rv, kc, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo,
                                    nullptr, err(), dbi(uno)));
        rv_destroy(rv);
        for (const char *column : {"v", "h", "box"}) {
            ASSERT_EQ(sOKAY, adjustCursorsForKey(db_, cursor, keyOn(column, "t")));
        }
    }
    // The kind's checker.
    static void check(const KIV_CURSOR_S *c) {
        if (c->type == CURSOR_TYPE_REC_RANGE)
            recRangeCursorCheck(c);
        else if (c->type == CURSOR_TYPE_KEY_SCAN)
            keyCursorCheck(c);
        else
            recCursorCheck(c);
    }
    // A cursor of another kind as its initialiser would leave it: table,
    // type, position; no context and the invalid operations (the slots
    // under test read only the record).
    KIV_CURSOR other(KIV_CURSOR_TYPE type, KIV_PRIVATE_CURSOR_STATUS status, KIV_ROWID_T row, const char *tbl = "t") {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        if (c == nullptr) return nullptr;
        EXPECT_EQ(sOKAY, cursorInitialize(c, table(tbl), db_));
        c->type = type;
        c->status = status;
        c->curr_row = row;
        return c;
    }
};

} // namespace kivtest
