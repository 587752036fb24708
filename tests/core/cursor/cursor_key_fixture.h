// cursor_key_fixture.h - key cursors over a fixture-opened database of one or
// two union members: rows of member 0 made, changed and deleted through the
// row engine (create_row, update_row, delete_row) followed by the cursor
// adjustments a change through a cursor or the handle makes; rows of
// member 1 put in place by hand (a union member is read only to the row
// engine) before the cursors walk.
//
// The schema: table kr with a row-id primary key rid and two integer
// columns v (B-tree key) and a (AVL key); table kn with a B-tree key over
// (g, name), a B-tree key over name alone and a unique hash key over h;
// table ko with one keyed column, for cursors of another table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../row/row_insert_fixture.h"
#include "core/cursor/cursor_adjust.h"
#include "core/cursor/cursor_key.h"
#include "kivrowid.h"

namespace kivtest {

inline const char *const kKeyCursorDdl =
    "CREATE TABLE kr (rid ROWID PRIMARY KEY, v INT32, a INT32, KEY (v), KEY USING AVL_TREE (a));\n"
    "CREATE TABLE kn (g INT32, name CHAR(10), h INT32, KEY (g, name), KEY (name), UNIQUE USING HASH (h));\n"
    "CREATE TABLE ko (x INT32, KEY (x));\n";

class KeyCursorTest : public InsertTest {
  protected:
    void openKeyCursors(KIV_UNO members = 1) { ASSERT_NO_FATAL_FAILURE(openKeys(members, kKeyCursorDdl)); }

    static KIV_ROWID_T rid(KIV_SLOT slot, KIV_UNO uno = 0) { return kiv_rowidEncode(uno, slot); }
    static KIV_SLOT slotOf(KIV_ROWID_T r) { return static_cast<KIV_SLOT>(kiv_rowidDecode(r, nullptr)); }
    static KIV_UNO unoOf(KIV_ROWID_T r) {
        uint8_t uno = 0;
        (void)kiv_rowidDecode(r, &uno);
        return uno;
    }
    static DB_KEY_CURSOR_CTX *ctxOf(KIV_CURSOR c) { return static_cast<DB_KEY_CURSOR_CTX *>(c->ctx); }

    // ---- rows ------------------------------------------------------------------

    // A row of kr with v and a both value (member 0, through the row
    // engine); its row id.
    KIV_ROWID_T addKr(int32_t value) {
        const KIV_SLOT s = add("kr", {{"v", value}, {"a", value}});
        return rid(s);
    }
    // A row of kr in member uno at slot, put in place by hand with its
    // entries in every key.
    void putKr(KIV_UNO uno, KIV_SLOT slot, int32_t value) {
        ASSERT_EQ(sOKAY, addRow(uno, slot, {{"v", i32(value)}, {"a", i32(value)}}, "kr"));
        ASSERT_EQ(sOKAY, coverSlot(slot, "kr", uno));
    }
    // A row of kn (member 0): g, name (NULL when nullptr) and h.
    KIV_ROWID_T addKn(int32_t g, const char *name, int32_t h) {
        std::vector<std::pair<const char *, KIV_VALUE>> values;
        values.emplace_back("name", name != nullptr ? text(name) : null(KIV_CHAR));
        return rid(add("kn", {{"g", g}, {"h", h}}, values));
    }

    // Deletes member 0's row through cursor (NULL: the handle) and tells the
    // open cursors, as a deletion through a cursor does.
    void deleteThrough(KIV_CURSOR cursor, KIV_ROWID_T r, const char *tbl = "kr") {
        ASSERT_EQ(0, unoOf(r));
        ASSERT_EQ(sOKAY, delete_row(cursor, table(tbl), slotOf(r), db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo,
                                    KIV_FALSE, err(), dbi()));
        ASSERT_EQ(sOKAY, adjustCursorsForDelete(db_, table(tbl), r, cursor));
    }
    // Gives member 0's row of kr the value in v and a through cursor (NULL:
    // the handle; a key cursor's own currency makes the change of its key)
    // and tells the open cursors for every key of the table.
    void updateThrough(KIV_CURSOR cursor, KIV_ROWID_T r, int32_t value) {
        ASSERT_EQ(0, unoOf(r));
        KIV_ROW_VALUE rv = current(slotOf(r), "kr");
        ASSERT_NE(nullptr, rv);
        set(rv, "v", i32(value));
        set(rv, "a", i32(value));
        KEY_CURR *kc = cursor != nullptr && cursor->type == CURSOR_TYPE_KEY_SCAN ? &ctxOf(cursor)->kc : nullptr;
        ASSERT_EQ(sOKAY, update_row(cursor, table("kr"), slotOf(r), rv, kc, db_->btKeyInfo, db_->btJoinInfo,
                                    db_->btBlobInfo, nullptr, err(), dbi()));
        rv_destroy(rv);
        for (const char *column : {"v", "a", "rid"}) {
            ASSERT_EQ(sOKAY, adjustCursorsForKey(db_, cursor, key(column, "kr")));
        }
    }

    SCH_KEY_INFO_C key(const char *column, const char *tbl = "kr") const { return keyOn(column, tbl); }

    // ---- search values -------------------------------------------------------------

    // A value of ki from values (the first n columns count; strlen
    // characters of the last), made in the handle's tag.
    KIV_SEARCH_VAL valueOf(SCH_KEY_INFO_C ki, std::vector<KIV_VALUE> values, uint16_t strlen = 0) {
        KIV_SEARCH_VAL sv = nullptr;
        EXPECT_EQ(sOKAY, sv_create(&sv, ki, db_->head.mtag));
        if (sv == nullptr) return nullptr;
        const KIV_SEARCH_VALUE given{values.data(), static_cast<uint16_t>(values.size()), strlen};
        EXPECT_EQ(sOKAY, sv_assign_from_search_value(sv, &given));
        return sv;
    }
    // A bound of ki from values through the range builder.
    KIV_SEARCH_VAL boundOf(SCH_KEY_INFO_C ki, std::vector<KIV_VALUE> values, KIV_RANGE range, bool isStart) {
        const KIV_RANGE_VALUE given{values.data(), static_cast<uint16_t>(values.size()), range};
        KIV_SEARCH_VAL sv = nullptr;
        EXPECT_EQ(sOKAY, createSearchValFromRangeValue(db_, ki, &given, &sv, isStart ? KIV_TRUE : KIV_FALSE));
        return sv;
    }

    // ---- cursors ---------------------------------------------------------------------

    // A new key cursor over ki (the bounds become the cursor's), at row
    // when given.
    KIV_CURSOR keyCursor(SCH_KEY_INFO_C ki, KIV_SEARCH_VAL start = nullptr, KIV_SEARCH_VAL end = nullptr,
                         KIV_ROWID_T row = 0) {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        if (c == nullptr) return nullptr;
        EXPECT_EQ(sOKAY, initializeKeyCursor(db_, ki, row, start, end, c));
        return c;
    }
    // A clone (reversed when asked) of c in a new cursor.
    KIV_CURSOR cloneOf(KIV_CURSOR c, bool reverse) {
        KIV_CURSOR d = nullptr;
        const KIV_RETCODE rc = cursorGetClone(c, reverse ? KIV_TRUE : KIV_FALSE, &d);
        EXPECT_GE(rc, 0);
        return d;
    }
    // The checker's finding ("" when sound).
    static std::string fault(const KIV_CURSOR_S *c) {
        const char *f = keyCursorFault(c);
        return f != nullptr ? f : "";
    }

    // The row ids a walk visits: first (last) then next (previous) until
    // the end, which must be sENDOFCURSOR; at most `most` rows.
    std::vector<KIV_ROWID_T> walk(KIV_CURSOR c, bool backward = false, size_t most = 1000) {
        std::vector<KIV_ROWID_T> out;
        KIV_RETCODE rc = backward ? c->fcns->last(c) : c->fcns->first(c);
        while (rc == sOKAY && out.size() < most) {
            EXPECT_EQ("", fault(c));
            out.push_back(c->curr_row);
            rc = backward ? c->fcns->previous(c) : c->fcns->next(c);
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ("", fault(c));
        return out;
    }
    // The rows a walk by next alone visits from where c stands.
    std::vector<KIV_ROWID_T> nexts(KIV_CURSOR c, size_t most = 1000) {
        std::vector<KIV_ROWID_T> out;
        KIV_RETCODE rc = c->fcns->next(c);
        while (rc == sOKAY && out.size() < most) {
            EXPECT_EQ("", fault(c));
            out.push_back(c->curr_row);
            rc = c->fcns->next(c);
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        return out;
    }

    // The named columns of row r of tbl, as "1:apple" (member 0 unless r
    // says otherwise).
    std::string label(KIV_ROWID_T r, std::vector<const char *> columns, const char *tbl) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        if (dio_get_row(table(tbl), slotOf(r), PGHOLD_R, &row, &h, nullptr, err(), dbi(unoOf(r))) != sOKAY) return "?";
        std::string out;
        for (const char *name : columns) {
            KIV_VALUE v{};
            EXPECT_EQ(sOKAY, row_get_column(row, col(name, tbl), &v));
            const bool chars = v.status == vsOKAY && (v.type == KIV_CHAR || v.type == KIV_VARCHAR);
            const std::string s = chars ? std::string(v.vt.cv) : valueText(v);
            out += (out.empty() ? "" : ":") + s;
        }
        dio_release(h);
        return out;
    }
    std::string labels(const std::vector<KIV_ROWID_T> &rows, std::vector<const char *> columns,
                       const char *tbl = "kn") {
        std::string out;
        for (KIV_ROWID_T r : rows) out += (out.empty() ? "" : " ") + label(r, columns, tbl);
        return out;
    }
};

} // namespace kivtest
