// cursor_fixture.h - a fixture-opened database for the cursor floor's tests,
// and a small cursor kind of the tests' own that fills cursors the way a
// kind's initialiser does (cursorInitialize, then its context and table).
//
// The schema: own (owner table with a primary key, a character column and
// two large-object columns), mem (members of own through oid, with a key
// on v) and vt (a virtual table, whose rows the application keeps). Every
// drawer of own and mem is set up in an update that openCursors starts
// (a shared handle's update is ended again, so that tests begin without a
// transaction).
//
// The test kind counts the calls of its slots in calls() (reset for each
// test): first, next, moveToRowId, moveToKey (with the key and the search
// value it got), readRow, readColValue, updateRow, clone, free and close.
// Its other slots are the row defaults of standardCursorFcns, among them
// the real lock check (cursorTableCheckLocking).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../key/key_fixture.h"
#include "core/cursor/cursor.h"
#include "fault_loop.h"
#include "kivrowid.h"
#include "core/ref/ref_links.h"
#include "psp/tag_new.h"

namespace kivtest {

inline const char *const kCursorDdl =
    "CREATE TABLE own (id INT32 PRIMARY KEY, name CHAR(10), doc BLOB, note CLOB, KEY (name, id));\n"
    "CREATE TABLE mem (v INT32, oid INT32 REFERENCES own, KEY (v));\n"
    "CREATE VIRTUAL TABLE vt (a INT32 PRIMARY KEY, b CHAR(10));\n";

// What the test kind's slots were asked.
struct KindCalls {
    int first = 0, next = 0, moveToRowId = 0, moveToKey = 0, readRow = 0, readColValue = 0, updateRow = 0;
    int clone = 0, free = 0, close = 0;
    KIV_ROWID_T rowId = 0;       // of the last moveToRowId
    SCH_KEY_INFO_C ki = nullptr; // of the last moveToKey, with its search value's counts
    uint16_t num = 0, strlen = 0;
    KIV_VALUE firstValue{}; // the search value's first value (payload not kept)
};

inline KindCalls &calls() {
    static KindCalls c;
    return c;
}

// The test kind's context: allocated from the cursor's tag.
struct TestKindCtx {
    uint64_t fills;
};

KIV_RETCODE initializeTestKind(KIV_CURSOR cursor, SCH_TBL_INFO_C ti, KIV_DB db);

namespace testkind {

inline KIV_RETCODE first(KIV_CURSOR c) {
    ++calls().first;
    c->status = CURSOR_STATUS_AT_ROW;
    c->curr_row = kiv_rowidEncode(0, 1);
    return sOKAY;
}
inline KIV_RETCODE next(KIV_CURSOR c) {
    ++calls().next;
    c->status = CURSOR_STATUS_AFTER_LAST;
    c->curr_row = 0;
    return getRetcodeForCursorStatus(c);
}
inline KIV_RETCODE moveToRowId(KIV_CURSOR c, KIV_ROWID_T rowId) {
    ++calls().moveToRowId;
    calls().rowId = rowId;
    c->status = CURSOR_STATUS_AT_ROW;
    c->curr_row = rowId;
    return sOKAY;
}
inline KIV_RETCODE moveToKey(KIV_CURSOR, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv) {
    ++calls().moveToKey;
    calls().ki = ki;
    calls().num = sv->num;
    calls().strlen = sv->strlen;
    calls().firstValue = sv->values[0];
    return sOKAY;
}
inline KIV_RETCODE readRow(KIV_CURSOR, void *, size_t, size_t *) {
    ++calls().readRow;
    return sOKAY;
}
inline KIV_RETCODE readColValue(KIV_CURSOR, KIV_COLUMN_ID, size_t, KIV_VALUE *) {
    ++calls().readColValue;
    return sOKAY;
}
inline KIV_RETCODE updateRow(KIV_CURSOR, const void *, size_t) {
    ++calls().updateRow;
    return sOKAY;
}
// As a kind's clone: the destination becomes the same kind over the same
// table with the position and direction, or reversed before its first row.
inline KIV_RETCODE clone(KIV_CURSOR src, KIV_BOOL_T reverse, KIV_CURSOR dest) {
    ++calls().clone;
    KIV_TRY(initializeTestKind(dest, src->ti, src->db));
    if (reverse) {
        dest->order = src->order == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD;
        dest->status = dest->order == KIV_FORWARD ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
        dest->curr_row = 0;
    } else {
        dest->order = src->order;
        dest->status = src->status;
        dest->curr_row = src->curr_row;
    }
    return getRetcodeForCursorStatus(dest);
}
inline void free(KIV_CURSOR c) {
    ++calls().free;
    if (c->ctx != nullptr) PSP_FREE_MEM(c->ctx, c->tag);
    c->ctx = nullptr;
}
inline void close(KIV_CURSOR) { ++calls().close; }

inline KIV_CURSOR_FUNCTION_TABLE_S make() {
    KIV_CURSOR_FUNCTION_TABLE_S t = standardCursorFcns;
    t.first = first;
    t.next = next;
    t.moveToRowId = moveToRowId;
    t.moveToKey = moveToKey;
    t.readRow = readRow;
    t.readColValue = readColValue;
    t.updateRow = updateRow;
    t.clone = clone;
    t.free = free;
    t.close = close;
    return t;
}

} // namespace testkind

inline const KIV_CURSOR_FUNCTION_TABLE_S kTestKind = testkind::make();

// The test kind's initialiser.
inline KIV_RETCODE initializeTestKind(KIV_CURSOR cursor, SCH_TBL_INFO_C ti, KIV_DB db) {
    KIV_TRY(cursorInitialize(cursor, ti, db));
    auto *ctx = kiv::tagNew<TestKindCtx>(cursor->tag);
    if (ctx == nullptr) return cursorSetErrorStatus(cursor, eNOMEMORY, "initializeTestKind");
    ctx->fills = 1;
    cursor->type = CURSOR_TYPE_REC_SCAN;
    cursor->fcns = &kTestKind;
    cursor->status = CURSOR_STATUS_BEFORE_FIRST;
    cursor->curr_row = 0;
    cursor->ctx = ctx;
    return sOKAY;
}

// A filler as the interface's are: allocates or validates, fills, and ends
// with handleAllocatedCursor.
inline KIV_RETCODE testGetRows(KIV_DB db, SCH_TBL_INFO_C ti, KIV_CURSOR *pCursor) {
    KIV_CURSOR cursor = *pCursor;
    KIV_RETCODE rc = dbAllocOrValidateCursor(db, &cursor);
    if (rc == sOKAY) rc = initializeTestKind(cursor, ti, db);
    return handleAllocatedCursor(rc, cursor, pCursor);
}

// The cursors of a handle's list, in order.
inline std::vector<KIV_CURSOR> listed(KIV_DB db) {
    std::vector<KIV_CURSOR> out;
    for (const B_LL_NODE *n = db->llCursors->head; n != nullptr; n = n->next)
        out.push_back(static_cast<KIV_CURSOR>(n->ptr));
    return out;
}

// What a fill or clone must leave with each allocation failing: afterEach
// checks the state around the cursor (its source), onSuccess the cursor made
// (freed after), onCallersFailure the caller's cursor after a failure (freed
// after; it got the live tag count from before the call).
struct FillFaultChecks {
    std::function<void()> afterEach;
    std::function<void(KIV_CURSOR)> onSuccess;
    std::function<void(KIV_CURSOR, int64_t tagsBefore)> onCallersFailure;
};

// Runs fill with the 1st, 2nd, ... allocation failing until a run meets no
// failure, and returns the failures seen. fill gets the pointer to fill:
// NULL, or (callersCursor) a cursor allocated here. After each run the
// handle's cursors are checked. A failure must answer eNOMEMORY and keep the
// caller's pointer; from NULL, nothing is left listed and no tag is left.
inline uint64_t fillFaultLoop(KIV_DB db, bool callersCursor, const std::function<KIV_RETCODE(KIV_CURSOR *)> &fill,
                              const FillFaultChecks &checks) {
    faultloop::Disarm disarm;
    uint64_t failures = 0;
    for (uint64_t n = 1; n < 1000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        KIV_CURSOR mine = nullptr;
        if (callersCursor) {
            EXPECT_EQ(sOKAY, dbAllocCursor(db, &mine));
        }
        KIV_CURSOR c = mine;
        const size_t listedBefore = listed(db).size();
        const int64_t tags = psp_liveTagCount();
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = fill(&c);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        dbCheckCursors(db);
        if (checks.afterEach) checks.afterEach();
        if (rc >= 0) {
            EXPECT_NE(nullptr, c);
            if (c == nullptr) return failures;
            if (checks.onSuccess) checks.onSuccess(c);
            EXPECT_EQ(sOKAY, cursorFree(c));
            if (!hit) return failures;
            continue;
        }
        ++failures;
        EXPECT_EQ(eNOMEMORY, rc);
        EXPECT_EQ(mine, c) << "the caller's pointer keeps its value";
        if (callersCursor) {
            EXPECT_EQ(KIV_CURSOR_MAGIC, mine->magic);
            cursorCheck(mine);
            if (checks.onCallersFailure) checks.onCallersFailure(mine, tags);
            EXPECT_EQ(sOKAY, cursorFree(mine));
        } else {
            EXPECT_EQ(listedBefore, listed(db).size());
            EXPECT_EQ(tags, psp_liveTagCount()) << "a tag of the failed cursor was left";
        }
    }
    ADD_FAILURE() << "the fill never ran without an allocation failing";
    return failures;
}

// The blob positions of a handle that belong to cursor.
inline int positionsOf(KIV_DB db, const KIV_CURSOR_S *cursor) {
    struct Count {
        const KIV_CURSOR_S *cursor;
        int n;
    } count{cursor, 0};
    b_btVisit(
        db->btBlobInfo,
        [](void *item, void *ctx) {
            auto *c = static_cast<Count *>(ctx);
            if (static_cast<BLOB_INFO *>(item)->cursor == c->cursor) ++c->n;
        },
        &count);
    return count.n;
}

class CursorTest : public KeyTest {
  protected:
    void SetUp() override {
        KeyTest::SetUp();
        calls() = KindCalls{};
    }
    void TearDown() override {
        calls() = KindCalls{};
        KeyTest::TearDown();
    }

    // Opens database c0 in mode with the cursor schema and every drawer of
    // own and mem set up; a shared handle ends that update again.
    void openCursors(KIV_OPEN_MODE mode = KIV_OPEN_EXCLUSIVE) {
        openMode_ = mode;
        catalog_ = catalogFromDdl(kCursorDdl);
        ASSERT_FALSE(catalog_.empty());
        ASSERT_EQ(sOKAY, openDb({"c0"}, {catalog_.c_str()}, &db_));
        ASSERT_NO_FATAL_FAILURE(setUpDrawers(db_));
        if (mode == KIV_OPEN_SHARED) {
            ASSERT_EQ(sOKAY, transEnd(db_->trmark));
        }
    }
    // A second handle on database name with the same schema (closed by the
    // fixture's TearDown), in the same mode, with its drawers set up inside
    // an update that stays running in exclusive mode.
    KIV_DB openOther(const char *name = "c1") {
        KIV_DB other = nullptr;
        EXPECT_EQ(sOKAY, openDb({name}, {catalog_.c_str()}, &other));
        if (other != nullptr) setUpDrawers(other);
        return other;
    }

    void setUpDrawers(KIV_DB db) {
        ASSERT_EQ(sOKAY, rows::prepare(db));
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        DB_INSTANCE *dbi = &db->db_inst[0];
        for (const char *name : {"own", "mem"}) {
            SCH_TBL_INFO_C ti = rows::table(db, name);
            ASSERT_NE(nullptr, ti);
            ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi, sch_drawer(dbi->sch, sch_tbl_drawer(ti))));
            for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(ti); ++k) {
                SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, k);
                if (sch_key_method(ki) == KIV_KEY_METHOD_BTREE) {
                    ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi, sch_key_drawer(ki)));
                }
            }
            for (KIV_REF_INDEX r = 0; r < sch_tbl_num_refs(ti); ++r) {
                SCH_REF_INFO_C ri = sch_get_ref_by_index(ti, r);
                ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi, sch_drawer(dbi->sch, sch_ref_drawer_ndx(ri))));
            }
        }
    }

    // Registers virtual tables on db as the interface does (the array is
    // the caller's and must outlive the handle).
    static void registerVirtual(KIV_DB db, const std::vector<VTLOADTABLE> &tables, VTREG_CTX regCtx,
                                size_t sysCtxSize) {
        if (db->pVT == nullptr) db->pVT = kiv::tagNew<VTAB_DATA_S>(db->head.mtag);
        ASSERT_NE(nullptr, db->pVT);
        db->pVT->loadTables = tables.data();
        db->pVT->numTables = static_cast<uint32_t>(tables.size());
        db->pVT->regCtx = regCtx;
        db->pVT->sysCtxSize = sysCtxSize;
    }

    // A cursor of the test kind on table name (of db_ unless db is given).
    KIV_CURSOR fill(const char *name, KIV_DB db = nullptr) {
        if (db == nullptr) db = db_;
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, testGetRows(db, rows::table(db, name), &c));
        return c;
    }

    // The code and info text of the error record: "-12018", "10000 info".
    std::string recorded(KIV_DB db = nullptr) const {
        if (db == nullptr) db = db_;
        const std::string info = errorInfo(db->head.hErr);
        return std::to_string(kivErrorStat(db->head.hErr)) + (info.empty() ? "" : " " + info);
    }
    void clearRecord(KIV_DB db = nullptr) const {
        ASSERT_EQ(sOKAY, kivErrorSetStatus((db != nullptr ? db : db_)->head.hErr, sOKAY));
    }
};

} // namespace kivtest
