// set_cursor_fixture.h - a fixture-opened database (or union) for the set
// cursor's tests, with rows made, changed and deleted through the row
// engine and links changed through the reference floor.
//
// The schema: owners so (primary key id) and sp (primary key id); members
// sm, whose reference oid to so sorts them by v ascending, then t (CHAR)
// descending, and whose reference pid to sp has no sort columns; sm has a
// non-unique key on v and a unique key on u (every member gets a u of its
// own); sx, another member table of so. Every table, key and reference
// drawer is set up in every union member, and an update runs over all.
//
// Cursors made by setCursor are freed by TearDown. A cursor's state reads
// as one line ("at-row r3 owner r1 [2 'b']": status, current row, owner
// and the sort values of its place) so that tests compare it whole.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../row/row_insert_fixture.h"
#include "core/cursor/cursor_adjust.h"
#include "core/cursor/set_cursor.h"
#include "kivrowid.h"

namespace kivtest {

inline const char *const kSetDdl =
    "CREATE TABLE so (id INT32 PRIMARY KEY, name CHAR(10));\n"
    "CREATE TABLE sp (id INT32 PRIMARY KEY);\n"
    "CREATE TABLE sm (v INT32, t CHAR(8), u INT32, oid INT32 REFERENCES so ORDER BY (v ASC, t DESC),\n"
    "  pid INT32 REFERENCES sp, KEY (v), UNIQUE (u));\n"
    "CREATE TABLE sx (x INT32, oid INT32 REFERENCES so);\n";

inline std::string setStatusName(KIV_PRIVATE_CURSOR_STATUS s) {
    switch (s) {
        case CURSOR_STATUS_NOT_AT_ROW:
            return "not-at-row";
        case CURSOR_STATUS_AT_ROW:
            return "at-row";
        case CURSOR_STATUS_BEFORE_FIRST:
            return "before-first";
        case CURSOR_STATUS_AFTER_LAST:
            return "after-last";
        case CURSOR_STATUS_DELETED:
            return "deleted";
        case CURSOR_STATUS_UNLINKED:
            return "unlinked";
        case CURSOR_STATUS_RELINKED:
            return "relinked";
        case CURSOR_STATUS_SET_GONE:
            return "set-gone";
        case CURSOR_STATUS_DROPPED:
            return "dropped";
        default:
            return "status" + std::to_string(s);
    }
}

// A sort or column value as text: null, an integer or 'characters'.
inline std::string sortText(const KIV_VALUE &v) {
    if (v.status == vsNOVAL) return "-";
    if (v.status == vsNULL) return "null";
    if (v.status != vsOKAY) return "status" + std::to_string(v.status);
    if (v.type == KIV_INT32) return std::to_string(v.vt.i32v);
    if ((v.type == KIV_CHAR || v.type == KIV_VARCHAR) && v.vt.cv != nullptr)
        return "'" + std::string(v.vt.cv, strnlen(v.vt.cv, v.len)) + "'";
    return "type" + std::to_string(v.type);
}

inline std::string rowName(KIV_ROWID_T row) {
    if (row == 0) return "-";
    uint8_t uno = 0;
    const uint64_t slot = kiv_rowidDecode(row, &uno);
    return (uno != 0 ? "u" + std::to_string(uno) + "r" : "r") + std::to_string(slot);
}

class SetCursorTest : public InsertTest {
  protected:
    void TearDown() override {
        for (KIV_CURSOR c : cursors_) {
            EXPECT_EQ(sOKAY, cursorFree(c));
        }
        cursors_.clear();
        InsertTest::TearDown();
    }

    // Opens the schema in members databases (a union when more than one)
    // with every drawer set up, the reference drawers included.
    void openSets(KIV_UNO members = 1) {
        openKeys(members, kSetDdl);
        ASSERT_FALSE(HasFatalFailure());
        for (KIV_UNO u = 0; u < members; ++u) {
            for (KIV_TBL_INDEX i = 1; i <= sch_max_table(db_->sch); ++i) {
                SCH_TBL_INFO_C ti = sch_table(db_->sch, i);
                for (SCH_REF_INFO_C ri = ti != nullptr ? sch_iterate_refs(ti, nullptr, KIV_FORWARD) : nullptr;
                     ri != nullptr; ri = sch_iterate_refs(ti, ri, KIV_FORWARD)) {
                    ASSERT_EQ(sOKAY,
                              dbiInitializeDrawer(dbi(u), sch_drawer(db_->db_inst[u].sch, sch_ref_drawer_ndx(ri))));
                }
            }
        }
    }

    // The reference of a referencing column (sm's oid by default).
    SCH_REF_INFO_C ref(const char *column = "oid", const char *tbl = "sm") const {
        return sch_col_ref(col(column, tbl));
    }
    static KIV_ROWID_T rid(KIV_SLOT slot, KIV_UNO uno = 0) { return kiv_rowidEncode(uno, slot); }
    static KIV_SLOT slotOf(KIV_ROWID_T row, KIV_UNO *uno = nullptr) {
        uint8_t u = 0;
        const KIV_SLOT s = kiv_rowidDecode(row, &u);
        if (uno != nullptr) *uno = u;
        return s;
    }
    static KIV_UNO unoOf(KIV_ROWID_T row) {
        KIV_UNO u = 0;
        (void)slotOf(row, &u);
        return u;
    }

    using Ints = std::vector<std::pair<const char *, std::optional<int32_t>>>;
    using Texts = std::vector<std::pair<const char *, std::optional<std::string>>>;

    // Sets the entries given (nullopt: NULL) of a row value of tbl; a text
    // points at the caller's string (see unfill). What an entry held is
    // freed first.
    void fill(KIV_ROW_VALUE rv, const Ints &ints, const Texts &texts) {
        auto put = [&](const char *name, const KIV_VALUE &v) {
            KIV_COL_VALUE *cv = rv_find_col(rv, col(name, sch_tbl_name(rv->ti)));
            ASSERT_NE(nullptr, cv) << name;
            sch_col_free_fcn(cv->ci, &cv->value, rv->tag);
            cv->value = v;
        };
        for (const auto &[name, v] : ints) put(name, v ? i32(*v) : null(KIV_INT32));
        for (const auto &[name, t] : texts) put(name, t ? text(t->c_str()) : null(KIV_CHAR));
    }
    // The text entries given no longer point at the caller's strings, so
    // that the row value can be destroyed.
    void unfill(KIV_ROW_VALUE rv, const Texts &texts) {
        for (const auto &entry : texts) {
            KIV_COL_VALUE *cv = rv_find_col(rv, col(entry.first, sch_tbl_name(rv->ti)));
            if (cv != nullptr) cv->value = null(sch_col_data_type(cv->ci));
        }
    }

    // A new row of tbl in member uno (the entries not given NULL); its row
    // id, 0 when the insert failed. The row engine changes the first
    // database of a handle only: in another member of a union the row is
    // made through the item floor, put into every key, and left unlinked.
    KIV_ROWID_T insertRow(KIV_UNO uno, const char *tbl, const Ints &ints, const Texts &texts = {}) {
        if (uno != 0) return itemRow(uno, tbl, ints, texts);
        KIV_ROW_VALUE rv = nullptr;
        EXPECT_EQ(sOKAY, rv_create(&rv, table(tbl), db_->head.mtag));
        if (rv == nullptr) return 0;
        for (KIV_COL_INDEX c = 0; c < rv->num_values; ++c)
            rv->values[c].value = null(sch_col_data_type(rv->values[c].ci));
        fill(rv, ints, texts);
        KIV_SLOT slot = 0;
        const KIV_RETCODE rc = create_row(rv->ti, rv, 0, &slot, KIV_FALSE, db_->btKeyInfo, db_->btJoinInfo,
                                          db_->btBlobInfo, err(), dbi(uno));
        unfill(rv, texts);
        rv_destroy(rv);
        EXPECT_EQ(sOKAY, rc) << tbl;
        return rc == sOKAY ? rid(slot, uno) : 0;
    }
    KIV_ROWID_T itemRow(KIV_UNO uno, const char *tbl, const Ints &ints, const Texts &texts) {
        SCH_TBL_INFO_C ti = table(tbl);
        const KIV_SLOT slot = ++itemSlots_[std::make_pair(std::string(tbl), uno)];
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        EXPECT_EQ(sOKAY, dio_new_item(ti, sch_tbl_drawer(ti), slot, dio_create_row, &o, &h, err(), dbi(uno)));
        if (o == nullptr) return 0;
        KIV_ROW *row = &o->obj.row;
        for (KIV_COL_INDEX c = 0; c < sch_tbl_num_cols(ti); ++c) {
            SCH_COL_INFO_C ci = sch_get_col_by_index(ti, c);
            if (ci != nullptr && sch_col_data_type(ci) != KIV_ROWID) setColumn(row, ci, null(sch_col_data_type(ci)));
        }
        for (const auto &[name, v] : ints) setColumn(row, col(name, tbl), v ? i32(*v) : null(KIV_INT32));
        for (const auto &[name, t] : texts) setColumn(row, col(name, tbl), t ? text(t->c_str()) : null(KIV_CHAR));
        EXPECT_EQ(sOKAY, dio_write(h));
        EXPECT_EQ(sOKAY, indexRow(uno, slot, tbl));
        return rid(slot, uno);
    }

    // An owner of so with the id in member uno.
    KIV_ROWID_T owner(int32_t id, KIV_UNO uno = 0) {
        const KIV_ROWID_T row = insertRow(uno, "so", {{"id", id}});
        owners_[std::make_pair(uno, id)] = row;
        return row;
    }
    // A member of sm with its sort values, linked to the owner with id
    // ownerId of so in the same union member (nullopt: unlinked).
    KIV_ROWID_T member(std::optional<int32_t> v, std::optional<std::string> t, std::optional<int32_t> ownerId,
                       KIV_UNO uno = 0) {
        if (uno == 0) return insertRow(uno, "sm", {{"v", v}, {"u", nextU_++}, {"oid", ownerId}}, {{"t", t}});
        const KIV_ROWID_T row = insertRow(uno, "sm", {{"v", v}, {"u", nextU_++}}, {{"t", t}});
        if (row != 0 && ownerId) {
            EXPECT_EQ(sOKAY, dbConnectMember(db_, ref(), owners_[std::make_pair(uno, *ownerId)], row, err()));
        }
        return row;
    }

    // Rewrites row (of tbl) through update_row with the entries given
    // changed and the others as stored.
    KIV_RETCODE updateRow(KIV_ROWID_T row, const Ints &ints, const Texts &texts = {}, const char *tbl = "sm") {
        KIV_UNO uno = 0;
        const KIV_SLOT slot = slotOf(row, &uno);
        KIV_ROW_VALUE rv = nullptr;
        KIV_TRY(rv_create(&rv, table(tbl), db_->head.mtag));
        KIV_ROW *r = nullptr;
        ITEMHNDL h = nullptr;
        KIV_RETCODE rc = dio_get_row(table(tbl), slot, PGHOLD_R, &r, &h, nullptr, err(), dbi(uno));
        if (rc == sOKAY) {
            rc = rv_update(rv, r, nullptr, 0);
            dio_release(h);
        }
        if (rc == sOKAY) {
            fill(rv, ints, texts);
            rc = update_row(nullptr, rv->ti, slot, rv, nullptr, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo,
                            nullptr, err(), dbi(uno));
            unfill(rv, texts);
        }
        rv_destroy(rv);
        return rc;
    }
    // Deletes a row of tbl as a delete through a cursor does: delete_row,
    // then the open cursors are told.
    KIV_RETCODE deleteRow(KIV_ROWID_T row, const char *tbl = "sm") {
        KIV_UNO uno = 0;
        const KIV_SLOT slot = slotOf(row, &uno);
        KIV_TRY(delete_row(nullptr, table(tbl), slot, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, KIV_FALSE,
                           err(), dbi(uno)));
        return adjustCursorsForDelete(db_, table(tbl), row, nullptr);
    }
    // Deletes an owner row after unlinking its members.
    KIV_RETCODE deleteOwner(KIV_ROWID_T row) { return dbDisconnectAndDelete(db_, nullptr, table("so"), row, err()); }

    // A set cursor over ri (sm's oid by default) on owner's members, on
    // member when given; freed by TearDown.
    KIV_CURSOR setCursor(KIV_ROWID_T ownerRow, KIV_ROWID_T memberRow = 0, SCH_REF_INFO_C ri = nullptr) {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        if (c == nullptr) return nullptr;
        cursors_.push_back(c);
        EXPECT_EQ(sOKAY, initializeSetCursor(db_, ri != nullptr ? ri : ref(), ownerRow, memberRow, c));
        return c;
    }
    // A cursor made elsewhere (a clone) that TearDown frees.
    KIV_CURSOR adopt(KIV_CURSOR c) {
        if (c != nullptr) cursors_.push_back(c);
        return c;
    }
    void release(KIV_CURSOR c) {
        cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), c), cursors_.end());
        EXPECT_EQ(sOKAY, cursorFree(c));
    }

    static const JOIN_CURR *joinOf(const KIV_CURSOR_S *c) { return static_cast<const JOIN_CURR *>(c->ctx); }
    // The sort values of the cursor's place, as "[v t]".
    static std::string placeValues(const KIV_CURSOR_S *c) {
        const JOIN_CURR *jc = joinOf(c);
        if (jc == nullptr || jc->info.srtv == nullptr) return "[]";
        std::string s = "[";
        for (uint16_t i = 0; i < sch_ref_num_sort_cols(jc->ri); ++i)
            s += (i ? " " : "") + sortText(jc->info.srtv->values[i]);
        return s + "]";
    }
    // "status row owner" and, on a member of a reference with sort
    // columns, the sort values of the place.
    static std::string state(const KIV_CURSOR_S *c) {
        const JOIN_CURR *jc = joinOf(c);
        std::string s = setStatusName(c->status) + " " + rowName(c->curr_row) + " owner " +
                        (jc != nullptr ? rowName(jc->owner) : "?");
        if (c->curr_row != 0 && jc != nullptr && sch_ref_num_sort_cols(jc->ri) != 0) s += " " + placeValues(c);
        return s;
    }

    // The rows a walk visits with next from where the cursor stands, up
    // to its end (whose code must be sENDOFCURSOR).
    std::vector<KIV_ROWID_T> walkOn(KIV_CURSOR c) {
        std::vector<KIV_ROWID_T> out;
        for (int i = 0; i < 10000; ++i) {
            const KIV_RETCODE rc = setCursorNext(c);
            if (rc == sENDOFCURSOR) return out;
            EXPECT_EQ(sOKAY, rc);
            if (rc != sOKAY) return out;
            setCursorCheck(c);
            out.push_back(c->curr_row);
        }
        ADD_FAILURE() << "the walk does not end";
        return out;
    }
    // The whole walk: first, then next to the end.
    std::vector<KIV_ROWID_T> walk(KIV_CURSOR c) {
        std::vector<KIV_ROWID_T> out;
        const KIV_RETCODE rc = setCursorFirst(c);
        if (rc == sENDOFCURSOR) return out;
        EXPECT_EQ(sOKAY, rc);
        if (rc != sOKAY) return out;
        out.push_back(c->curr_row);
        const std::vector<KIV_ROWID_T> rest = walkOn(c);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }

    // The owner's members in the join index's order (forward).
    std::vector<KIV_ROWID_T> joinMembers(KIV_ROWID_T ownerRow, SCH_REF_INFO_C ri = nullptr) {
        if (ri == nullptr) ri = ref();
        KIV_UNO uno = 0;
        const KIV_SLOT o = slotOf(ownerRow, &uno);
        std::vector<KIV_ROWID_T> out;
        JOIN_CURR_INFO jc{};
        EXPECT_EQ(sOKAY, srtv_create(&jc.srtv, ri, db_->head.mtag));
        KIV_SLOT m = 0;
        KIV_RETCODE rc = joinindex_boundary(ri, KIV_FORWARD, o, &m, &jc, err(), dbi(uno));
        while (rc == sOKAY && out.size() < 10000) {
            out.push_back(rid(m, uno));
            rc = joinindex_adjacent(ri, KIV_FORWARD, o, m, &m, &jc, err(), dbi(uno));
        }
        EXPECT_EQ(sNOTFOUND, rc);
        srtv_destroy(jc.srtv);
        return out;
    }

    std::vector<KIV_CURSOR> cursors_;
    int32_t nextU_ = 1;
    std::map<std::pair<std::string, KIV_UNO>, KIV_SLOT> itemSlots_; // last slot made, by table and member
    std::map<std::pair<KIV_UNO, int32_t>, KIV_ROWID_T> owners_;     // owners of so by member and id
};

inline std::string rowNames(const std::vector<KIV_ROWID_T> &rows) {
    std::string s;
    for (KIV_ROWID_T r : rows) s += (s.empty() ? "" : " ") + rowName(r);
    return s;
}

} // namespace kivtest
