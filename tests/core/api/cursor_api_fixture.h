// cursor_api_fixture.h - a database for the tests of the public cursor
// calls, opened shared (so that a second handle can change what the first
// one's cursors stand on) with the item cache's own callbacks, every drawer
// set up and the rows below committed; each test starts inside an update
// of every table.
//
// The schema: own (id INT32 primary key, name) with rows 1 to 3 holding ids
// 10, 20, 30; item (n, name, oid referencing own ordered by n, a box) with
// a B-tree key on n and an R-tree key on box, rows 1 to 6 (slot i) holding
// n = 7 - i, so that key order and row-id order are each other's reverse,
// names "a" to "f" and boxes (i, i, i + 1, i + 1); rows 1 to 3 are members
// of owner 10, row 4 of owner 20, rows 5 and 6 of none.
//
// The handle's error callback records every call; the cursors a test makes
// through keep() are freed by TearDown (before the handle is closed).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../key/key_fixture.h"
#include "core/cursor/cursor_insert.h"
#include "kivcursor.h"
#include "kivrowid.h"

namespace kivtest {

inline const char *const kCursorApiDdl =
    "CREATE TABLE own (id INT32 PRIMARY KEY, name CHAR(10));\n"
    "CREATE TABLE item (n INT32, name CHAR(10), oid INT32 REFERENCES own ORDER BY (n ASC), box FLOAT64 ARRAY[4],\n"
    "  KEY (n), KEY USING R_TREE (box));\n";

// One call of the handle's error callback.
struct ApiCallback {
    KIV_RETCODE code;
    std::string message;
};

class CursorApiTest : public KeyTest {
  protected:
    void SetUp() override {
        KeyTest::SetUp();
        openMode_ = KIV_OPEN_SHARED;
        ASSERT_NO_FATAL_FAILURE(openKeys(1, ddl_.c_str()));
        ASSERT_EQ(4u, db_->config.bytes_per_utf8_char);
        ASSERT_NE(nullptr, ref());
        // The join drawer of every reference (a derived fixture's schema may
        // have more than item's).
        for (KIV_TBL_INDEX i = 1; i <= sch_max_table(db_->sch); ++i) {
            SCH_TBL_INFO_C ti = sch_table(db_->sch, i);
            for (SCH_REF_INFO_C ri = ti != nullptr ? sch_iterate_refs(ti, nullptr, KIV_FORWARD) : nullptr;
                 ri != nullptr; ri = sch_iterate_refs(ti, ri, KIV_FORWARD)) {
                ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(), sch_drawer(db_->db_inst[0].sch, sch_ref_drawer_ndx(ri))));
            }
        }
        for (int32_t id : {10, 20, 30}) ASSERT_EQ(sOKAY, insert("own", {{"id", i32(id)}}));
        static const char *const names[] = {"a", "b", "c", "d", "e", "f"};
        for (int32_t slot = 1; slot <= 6; ++slot) {
            boxes_[static_cast<size_t>(slot - 1)] = {double(slot), double(slot), double(slot + 1), double(slot + 1)};
            const KIV_VALUE owner = slot <= 3 ? i32(10) : slot == 4 ? i32(20) : null(KIV_INT32);
            ASSERT_EQ(sOKAY, insert("item", {{"n", i32(7 - slot)},
                                             {"name", text(names[slot - 1])},
                                             {"oid", owner},
                                             {"box", boxValue(boxes_[static_cast<size_t>(slot - 1)])}}));
        }
        ASSERT_EQ(sOKAY, dbEnd(db_));
        ASSERT_EQ(sOKAY, update());
        db_->errorProc = recordCall;
        db_->errorData = &calls_;
    }
    void TearDown() override {
        for (KIV_CURSOR c : kept_) EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        kept_.clear();
        KeyTest::TearDown();
    }

    // ---- transactions of the test's handle (or another) --------------------------

    KIV_RETCODE update(KIV_DB db = nullptr) {
        KIV_TRANS t = nullptr;
        return dbStartUpdate(db != nullptr ? db : db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t);
    }
    KIV_RETCODE read(KIV_DB db = nullptr) {
        KIV_TRANS t = nullptr;
        return dbStartRead(db != nullptr ? db : db_, KIV_LOCK_ALL, 0, KIV_FALSE, &t);
    }
    KIV_RETCODE commit(KIV_DB db = nullptr) { return dbEnd(db != nullptr ? db : db_); }

    // A second handle on the same database, ready for rows.
    KIV_DB otherHandle() {
        KIV_DB other = nullptr;
        EXPECT_EQ(sOKAY, openDb({"k0"}, {catalog_.c_str()}, &other));
        if (other != nullptr) {
            EXPECT_EQ(sOKAY, rows::prepare(other));
        }
        return other;
    }

    // ---- ids --------------------------------------------------------------------------

    KIV_TABLE_ID tableId(const char *tbl) const { return sch_tbl_constant(table(tbl)); }
    KIV_COLUMN_ID colId(const char *name, const char *tbl = "item") const { return sch_col_constant(col(name, tbl)); }
    KIV_KEY_ID keyId(const char *column, const char *tbl = "item") const {
        return sch_key_constant(keyOn(column, tbl));
    }
    SCH_REF_INFO_C ref() const { return sch_col_ref(col("oid", "item")); }
    KIV_REF_ID refId() const { return sch_ref_constant(ref()); }
    static KIV_ROWID_T rid(KIV_SLOT slot, uint8_t uno = 0) { return kiv_rowidEncode(uno, slot); }

    // ---- rows -------------------------------------------------------------------------

    using Values = std::vector<std::pair<const char *, KIV_VALUE>>;
    KIV_RETCODE insert(const char *tbl, const Values &cols) {
        std::vector<KIV_COLUMN_VALUE> cv;
        for (const auto &[name, v] : cols) cv.push_back({colId(name, tbl), v});
        return dbInsertRowByValue(db_, table(tbl), cv.data(), static_cast<uint32_t>(cv.size()), 0, KIV_FALSE, nullptr);
    }
    // The key's struct holding the values given (the key's own layout at
    // the handle's four bytes per character).
    std::vector<uint8_t> keyStruct(const char *column, std::vector<KIV_VALUE> values, const char *tbl = "item") {
        SCH_KEY_INFO_C ki = keyOn(column, tbl);
        std::vector<uint8_t> buff(sch_key_byte_len_with_mult(ki, 4));
        EXPECT_EQ(sOKAY, sch_key_copy_to_buff_fcn(ki, values.data(), buff.data(), buff.size()));
        return buff;
    }
    // An int32 field of a row struct of item (INT32_MIN for NULL).
    int32_t field(const std::vector<uint8_t> &row, const char *column) const {
        SCH_COL_INFO_C ci = col(column, "item");
        if (sch_col_has_value_offset(ci) != 0 && row[sch_col_has_value_offset(ci)] == 0) return INT32_MIN;
        int32_t v = 0;
        std::memcpy(&v, &row[sch_col_offset(ci)], sizeof v);
        return v;
    }

    // ---- cursors ----------------------------------------------------------------------

    KIV_CURSOR keep(KIV_CURSOR c) {
        if (c != nullptr) kept_.push_back(c);
        return c;
    }
    // Every row of item in row-id order, not moved.
    KIV_CURSOR scan() {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db_, tableId("item"), &c));
        return keep(c);
    }
    // A walk of item in n order.
    KIV_CURSOR byN() {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRowsByKey(db_, keyId("n"), &c));
        return keep(c);
    }
    // A table scan standing on row slot of item.
    KIV_CURSOR at(KIV_SLOT slot, const char *tbl = "item") {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRowsAtRowId(db_, tableId(tbl), rid(slot), &c));
        return keep(c);
    }
    // The members of owner row slot (standing before the first).
    KIV_CURSOR membersOf(KIV_SLOT ownerSlot) {
        KIV_CURSOR owner = at(ownerSlot, "own");
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_cursorGetMemberRows(owner, refId(), &c));
        return keep(c);
    }
    // A status cursor of item without entries.
    KIV_CURSOR statusCursor() {
        const uint8_t none = 0;
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbInsertRows(db_, table("item"), &none, 0, 0, nullptr, &c, nullptr));
        EXPECT_EQ(CURSOR_TYPE_STATUS, c != nullptr ? c->type : 0);
        return keep(c);
    }

    // Column n of the current row ("null", or the call's code when it does
    // not answer sOKAY or sNULLVAL).
    std::string nOf(KIV_CURSOR c, const char *column = "n", const char *tbl = "item") {
        int32_t v = 0;
        const KIV_RETCODE rc = kiv_cursorReadColumn(c, colId(column, tbl), &v, sizeof v, nullptr);
        if (rc == sNULLVAL) return "null";
        return rc == sOKAY ? std::to_string(v) : "rc" + std::to_string(rc);
    }
    // Column n of every row from the cursor's first on, in its walk; the
    // walk's last code other than sOKAY ends the list when it is not
    // sENDOFCURSOR.
    std::string walk(KIV_CURSOR c, const char *column = "n", const char *tbl = "item") {
        std::string out;
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (int guard = 0; rc == sOKAY && guard < 100; ++guard) {
            out += (out.empty() ? "" : " ") + nOf(c, column, tbl);
            rc = kiv_cursorMoveToNext(c);
        }
        if (rc != sENDOFCURSOR) out += " end " + std::to_string(rc);
        return out;
    }
    // The rest of a walk from where the cursor stands.
    std::string rest(KIV_CURSOR c, const char *column = "n", const char *tbl = "item") {
        std::string out;
        KIV_RETCODE rc = kiv_cursorMoveToNext(c);
        for (int guard = 0; rc == sOKAY && guard < 100; ++guard) {
            out += (out.empty() ? "" : " ") + nOf(c, column, tbl);
            rc = kiv_cursorMoveToNext(c);
        }
        if (rc != sENDOFCURSOR) out += " end " + std::to_string(rc);
        return out;
    }
    KIV_CURSOR_STATUS status(KIV_CURSOR c) {
        KIV_CURSOR_STATUS s = CURSOR_DROPPED;
        EXPECT_EQ(sOKAY, kiv_cursorGetStatus(c, &s));
        return s;
    }

    // ---- the error record and the callback --------------------------------------------

    KIV_RETCODE recordedCode() const { return kivErrorStat(err()); }
    std::string recordedInfo() const { return errorInfo(err()); }

    std::vector<ApiCallback> calls_;
    std::array<std::array<double, 4>, 6> boxes_{};
    // The schema SetUp opens: own and item as above, with whatever tables a
    // derived fixture appends (set in its constructor).
    std::string ddl_ = kCursorApiDdl;

  private:
    static void recordCall(KIV_DB, KIV_RETCODE code, const char *message, void *data) {
        static_cast<std::vector<ApiCallback> *>(data)->push_back({code, message != nullptr ? message : "(null)"});
    }
    std::vector<KIV_CURSOR> kept_;
};

} // namespace kivtest
