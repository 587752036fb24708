// cursor_update_fixture.h - a fixture-opened database for the changes made
// through cursors: the insertion schema's table it (row-id primary key rid,
// not-null v, unique keys b B-tree, h hash, a AVL and r R-tree, BLOB doc,
// CLOB note, oid referencing own) with rows 1 to 5, row i holding v, b, h,
// a = i and a box at (i, i); rows 1 to 3 are members of owners 10, 20 and
// 30 in turn, 4 and 5 of none.
//
// Cursors of every row-based kind are made at a row; TearDown frees them.
// A cursor reads as one line (kind, status, row and the rows a walk from
// there gives, taken through a clone that leaves the cursor alone), so that
// a test can tell a cursor that nothing touched.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../row/row_insert_fixture.h"
#include "core/cursor/cursor_key.h"
#include "core/cursor/cursor_update.h"
#include "core/cursor/row_cursors.h"
#include "core/cursor/rtree_cursor.h"
#include "core/cursor/singleton_cursor.h"
#include "core/cursor/status_cursor.h"
#include "kivrowid.h"

namespace kivtest {

class CursorUpdateTest : public InsertTest {
  protected:
    void SetUp() override {
        InsertTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openInsert());
        for (int32_t i = 1; i <= 5; ++i) {
            KIV_ROW_VALUE rv = rowValue(i);
            if (i <= 3) set(rv, "oid", i32(10 * i));
            KIV_SLOT s = 0;
            ASSERT_EQ(sOKAY, insert(rv, &s));
            ASSERT_EQ(static_cast<KIV_SLOT>(i), s);
        }
    }
    void TearDown() override {
        for (KIV_CURSOR c : cursors_) {
            if (c->magic == KIV_CURSOR_MAGIC) {
                EXPECT_EQ(sOKAY, cursorFree(c));
            }
        }
        cursors_.clear();
        InsertTest::TearDown();
    }

    static KIV_ROWID_T rid(KIV_SLOT slot) { return kiv_rowidEncode(0, slot); }
    KIV_COLUMN_ID colId(const char *name, const char *tbl = "it") const { return sch_col_constant(col(name, tbl)); }

    // ---- cursors (freed by TearDown) ------------------------------------------

    KIV_CURSOR allocated() {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        if (c != nullptr) cursors_.push_back(c);
        return c;
    }
    // A table scan of it at row slot (0: before its first row).
    KIV_CURSOR scanAt(KIV_SLOT slot) {
        KIV_CURSOR c = allocated();
        if (c != nullptr) {
            EXPECT_EQ(sOKAY, initializeRecCursor(db_, table("it"), slot != 0 ? rid(slot) : 0, c));
        }
        return c;
    }
    // A key cursor over the key of column, walked on to row slot (so that
    // its currency stands on the row's entry as a step leaves it).
    KIV_CURSOR keyAt(const char *column, KIV_SLOT slot) {
        KIV_CURSOR c = allocated();
        if (c == nullptr) return nullptr;
        EXPECT_EQ(sOKAY, initializeKeyCursor(db_, key(column), 0, nullptr, nullptr, c));
        for (KIV_RETCODE rc = c->fcns->next(c); rc == sOKAY && c->curr_row != rid(slot); rc = c->fcns->next(c)) {
        }
        EXPECT_EQ(rid(slot), c->curr_row);
        EXPECT_EQ(KEYFOUND, static_cast<const DB_KEY_CURSOR_CTX *>(c->ctx)->kc.lstat);
        return c;
    }
    KIV_CURSOR singletonAt(KIV_SLOT slot) {
        KIV_CURSOR c = allocated();
        if (c != nullptr) {
            EXPECT_EQ(sOKAY, initializeSingletonCursor(db_, table("it"), rid(slot), c));
        }
        return c;
    }
    KIV_CURSOR statusCursor() {
        KIV_CURSOR c = allocated();
        if (c != nullptr) {
            EXPECT_EQ(sOKAY, initializeStatusCursor(db_, table("it"), nullptr, c));
        }
        return c;
    }
    // An R-tree window over every box, walked on to row slot.
    KIV_CURSOR windowAt(KIV_SLOT slot) {
        KIV_CURSOR c = allocated();
        if (c == nullptr) return nullptr;
        KIV_SEARCH_VAL sv = nullptr;
        EXPECT_EQ(sOKAY, sv_create(&sv, key("r"), PSP_TAG_THREAD));
        const std::array<double, 4> everywhere{-1e9, -1e9, 1e9, 1e9};
        const KIV_VALUE box = boxValue(everywhere);
        EXPECT_EQ(sOKAY, sv_update_col(sv, col("r", "it"), &box));
        sv->type = KIV_RTREE_ALL;
        EXPECT_EQ(sOKAY, initializeRtreeCursor(db_, key("r"), 0, sv, c));
        sv_destroy(sv);
        for (KIV_RETCODE rc = c->fcns->next(c); rc == sOKAY && c->curr_row != rid(slot); rc = c->fcns->next(c)) {
        }
        EXPECT_EQ(rid(slot), c->curr_row);
        return c;
    }
    void release(KIV_CURSOR c) {
        std::erase(cursors_, c);
        EXPECT_EQ(sOKAY, cursorFree(c));
    }

    // The slots of the rows a walk from where c stands gives (next to the
    // end), through a clone: c stays where it is.
    std::string onward(KIV_CURSOR c) {
        KIV_CURSOR probe = nullptr;
        if (cursorGetClone(c, KIV_FALSE, &probe) < 0) return "no clone";
        std::string out;
        KIV_RETCODE rc = sOKAY;
        for (int i = 0; i < 50 && (rc = probe->fcns->next(probe)) == sOKAY; ++i)
            out += (out.empty() ? "" : " ") + std::to_string(kiv_rowidDecode(probe->curr_row, nullptr));
        if (rc != sENDOFCURSOR) out += " (" + std::to_string(rc) + ")";
        (void)cursorFree(probe);
        return out;
    }
    // What a reader of the cursor sees: kind, status, row, and the walk on.
    std::string show(KIV_CURSOR c) {
        std::string out = std::to_string(c->type) + " " + std::to_string(c->status) + " " +
                          std::to_string(kiv_rowidDecode(c->curr_row, nullptr));
        if (c->type == CURSOR_TYPE_STATUS || c->type == CURSOR_TYPE_SINGLETON) return out;
        return out + " | " + onward(c);
    }
    std::vector<std::string> showAll(const std::vector<KIV_CURSOR> &cs) {
        std::vector<std::string> out;
        for (KIV_CURSOR c : cs) out.push_back(show(c));
        return out;
    }

    // ---- what the table holds ---------------------------------------------------

    World itWorld() { return world({"it"}); }
    // The blob position of cursor on column name (NULL when it has none).
    BLOB_INFO *position(KIV_CURSOR cursor, const char *name) {
        BLOB_INFO *bi = nullptr;
        if (blobGetInfo(db_->btBlobInfo, cursor, col(name, "it"), dbi(), nullptr, &bi) != sOKAY) return nullptr;
        return bi;
    }
    // Whether the blob column of row slot holds a value (an empty one too).
    bool blobHasValue(KIV_SLOT slot, const char *name = "doc") {
        BLOB_INFO *bi = nullptr;
        EXPECT_EQ(sOKAY, blobGetInfo(db_->btBlobInfo, nullptr, col(name, "it"), dbi(), db_->head.mtag, &bi));
        EXPECT_EQ(sOKAY, validateBlobInfo(bi, slot, err(), dbi()));
        return bi->hasValue != 0;
    }
    // The cached status of row slot (clean: not written since the last
    // flush).
    KIV_DB_OBJ_STATUS rowStatus(KIV_SLOT slot) {
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        EXPECT_EQ(sOKAY, dio_get_item(table("it"), sch_tbl_drawer(table("it")), slot, NOPGHOLD, dio_read_row, nullptr,
                                      nullptr, &st, err(), dbi()));
        return st;
    }

    // The code and info text of the error record: "-12025 cursorDelete".
    std::string recorded() const {
        const std::string info = errorInfo(err());
        return std::to_string(kivErrorStat(err())) + (info.empty() ? "" : " " + info);
    }
    void clearRecord() const { ASSERT_EQ(sOKAY, kivErrorSetStatus(err(), sOKAY)); }

    std::vector<KIV_CURSOR> cursors_;
};

} // namespace kivtest
