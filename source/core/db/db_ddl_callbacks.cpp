// db_ddl_callbacks.cpp - the core's side of live DDL: the callbacks through
// which the DDL compiler, changing the open handle's schema model in place,
// has drawers made, dropped and cleared, cached rows re-laid, new keys
// filled, existing rows checked against new constraints or given a new
// column's default; and the row count the checks and the SQL engine use.
//
// Every callback runs inside the update transaction that holds the live
// DDL: what it changes in the caches and on the file servers becomes
// durable with that transaction's commit and goes with its rollback. The
// row checks read through nested read transactions on the table, each
// ended on every path; a lock time-out there answers eSQL_TIMEOUT.
#include "core/blob/blob_io.h"
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_calls.h"
#include "core/cursor/cursor_update.h"
#include "core/cursor/row_cursors.h"
#include "core/db/db.h"
#include "core/db/db_catalog.h"
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr KIV_DRAWER kNoDrawer = 0xFFFFFFFFu;
constexpr uint32_t kLobTypeBit = 0x1000u;

// The table id of a table index: user tables and the system tables alike.
KIV_TABLE_ID tableIdOf(KIV_TBL_INDEX tblNdx) { return static_cast<KIV_TABLE_ID>((tblNdx & 0x7FFFu) | 0x10000u); }

// A read transaction on one table with a cursor over its rows, both ended
// when the scope goes.
class TableScan {
  public:
    explicit TableScan(KIV_DB db) : db_(db) {}
    ~TableScan() {
        if (cursor_ != nullptr) (void)cursorFree(cursor_); // always sOKAY
        if (trans_ != nullptr) (void)transEnd(trans_);     // a read's end only releases locks
    }
    TableScan(const TableScan &) = delete;
    TableScan &operator=(const TableScan &) = delete;

    // Starts the read and fills the cursor; a lock time-out is the checks'
    // eSQL_TIMEOUT.
    KIV_RETCODE open(SCH_TBL_INFO_C ti) {
        const KIV_TABLE_ID id = tableIdOf(sch_tbl_index(ti));
        KIV_RETCODE rc = dbStartRead(db_, &id, 1, KIV_FALSE, &trans_);
        if (rc == eUNAVAIL) return KIV_RAISE(db_->head.hErr, eSQL_TIMEOUT, sch_tbl_name(ti));
        KIV_TRY(rc);
        KIV_TRY(dbAllocCursorFor(db_, &cursor_));
        return getRows(db_, ti, cursor_);
    }
    KIV_CURSOR cursor() const { return cursor_; }

  private:
    KIV_DB db_;
    KIV_TRANS trans_ = nullptr;
    KIV_CURSOR cursor_ = nullptr;
};

// Re-lays the cached rows of the table's drawer in member dbi, when it has
// any, to the table's present layout.
KIV_RETCODE convertTableCache(DB_INSTANCE *dbi, SCH_TBL_INFO_C ti) {
    KIV_DRAWER_INFO *info = nullptr;
    const KIV_RETCODE rc = check_drawer_info(sch_tbl_drawer(ti), dbi, &info);
    if (rc == sNOTFOUND || info == nullptr || info->subcache == nullptr) return sOKAY;
    KIV_TRY(rc);
    return b_vcacheConvertSubcache(info->subcache);
}

struct TableCtx {
    SCH_TBL_INFO_C ti;
};

// Cursor walk: a cursor on the dropped table has nothing left to read.
KIV_RETCODE tblRemoveWalk(void *cursor, void *ctx) {
    tblRemoveFcn(static_cast<KIV_CURSOR>(cursor), static_cast<TableCtx *>(ctx)->ti);
    return sOKAY;
}

struct ColCtx {
    KIV_DB db;
    SCH_COL_INFO_C ci;
};

KIV_RETCODE blobRemoveWalk(void *cursor, void *ctx) {
    auto *c = static_cast<ColCtx *>(ctx);
    blobRemoveFcn(c->db, static_cast<CURSOR_HEAD *>(cursor), c->ci);
    return sOKAY;
}

struct RefCtx {
    SCH_REF_INFO_C ri;
};

// A set cursor over the dropped reference is dropped as a table's are.
KIV_RETCODE refRemoveWalk(void *cursorPtr, void *ctx) {
    auto cursor = static_cast<KIV_CURSOR>(cursorPtr);
    if (cursor->type != CURSOR_TYPE_SET_SCAN || cursor->ctx == nullptr) return sOKAY;
    if (static_cast<JOIN_CURR *>(cursor->ctx)->ri == static_cast<RefCtx *>(ctx)->ri) dbDropCursor(cursor);
    return sOKAY;
}

// Checks one column of every row the scan walks with checkColValue.
KIV_RETCODE checkColumnRows(KIV_CURSOR cursor, SCH_COL_INFO_C ci) {
    for (KIV_RETCODE rc = cursorMoveToFirst(cursor);; rc = cursorMoveToNext(cursor)) {
        if (rc == sENDOFCURSOR) return sOKAY;
        KIV_TRY(rc);
        KIV_TRY(checkColValue(cursor, ci));
    }
}

// Runs a callback with the handle's catch frames set aside: the DDL
// compiler's statement frame sits on the handle's error handle, and a raise
// inside the core would unwind to it past the core's own cleanup (held
// items, open cursors and transactions). Set aside, a raise records its code
// and comes back through every caller, and the DDL compiler decides what to
// do with it.
template <class Body>
KIV_RETCODE framed(KIV_DB db, const char *fcnid, Body &&body) {
    (void)fcnid;
    if (db == nullptr) return body();
    kiv::CatchSuspended aside(db->head.hErr);
    return body();
}

// A drawer of a dropped key, reference or large-object column leaves the
// file servers (the schema forgets it, so nothing would ever reach it
// again) and the members' caches. The drop is part of the servers'
// transaction: a rollback takes it back.
KIV_RETCODE dropDrawerEverywhere(KIV_DB db, KIV_DRAWER d) {
    KIV_ASSERT(db != nullptr && d != kNoDrawer);
    db->ddlDroppedDrawers = KIV_TRUE;
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
        KIV_TRY(dbiDropDrawer(&db->db_inst[u], d));
        KIV_TRY(dbiClearDrawerCache(&db->db_inst[u], d));
    }
    return sOKAY;
}

// The row checks' answer to a lock time-out.
KIV_RETCODE timedOut(KIV_RETCODE rc) { return rc == eUNAVAIL ? eSQL_TIMEOUT : rc; }

} // namespace

void tblRemoveFcn(KIV_CURSOR cursor, SCH_TBL_INFO_C ti) {
    KIV_ASSERT(cursor != nullptr && ti != nullptr);
    if (cursor->ti == ti) dbDropCursor(cursor);
}

namespace {

KIV_RETCODE dbCreateTableStep(KIV_DB db, SCH_TBL_INFO table) {
    KIV_ASSERT(db != nullptr && table != nullptr);
    // The table's own drawer comes first in its list, then its keys',
    // references' and large objects' drawers.
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
        DB_INSTANCE *dbi = &db->db_inst[u];
        for (uint32_t i = 0; i < sch_tbl_num_drawers(table); ++i) {
            SCH_DRAWER_INFO_C d = sch_tbl_related_drawer(table, i);
            if (d != nullptr) KIV_TRY(dbiInitializeDrawer(dbi, d));
        }
    }
    return sOKAY;
}

KIV_RETCODE dbRemoveTableStep(KIV_DB db, SCH_TBL_INFO table) {
    KIV_ASSERT(db != nullptr && table != nullptr);
    if (sch_tbl_drawer(table) != kNoDrawer) {
        db->ddlDroppedDrawers = KIV_TRUE;
        for (KIV_UNO u = 0; u < db->no_of_unions; ++u) KIV_TRY(dbiDropDrawer(&db->db_inst[u], sch_tbl_drawer(table)));
    }
    TableCtx ctx{table};
    if (db->llCursors != nullptr) (void)b_llIterate(db->llCursors, tblRemoveWalk, &ctx); // always sOKAY
    // The lock the handle holds on the table goes when the transaction
    // ends: the releases name dropped tables by id. Its record, which
    // names the table's record about to be freed, goes now.
    return dbDropTableLockInfo(db, sch_tbl_constant(table));
}

KIV_RETCODE dbCreateKeyStep(KIV_DB db, KIV_KEY_ID keyId, KIV_DRAWER drawer) {
    KIV_ASSERT(db != nullptr);
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
        DB_INSTANCE *dbi = &db->db_inst[u];
        if (drawer != kNoDrawer) {
            SCH_DRAWER_INFO_C d = sch_drawer(dbi->sch, drawer);
            if (d == nullptr) return KIV_RAISE(db->head.hErr, eINVKEYID, "dbCreateKey");
            KIV_TRY(dbiInitializeDrawer(dbi, d));
        }
        SCH_KEY_INFO_C ki = sch_find_key_by_constant(dbi->sch, keyId);
        if (ki == nullptr) return KIV_RAISE(db->head.hErr, eINVKEYID, "dbCreateKey");
        if (sch_key_method(ki) == KIV_KEY_METHOD_AVL) {
            // The AVL links live in the rows: the cached rows take the new
            // layout before the key is filled through them. They are packed
            // while the table still describes the layout they were unpacked
            // with (the new key's links, ranked after the old ones, are left
            // out), and unpacked into the new one when next read.
            SCH_TBL_INFO_C ti = sch_key_table(ki);
            KIV_TRY(convertTableCache(dbi, ti));
            KIV_TRY(sch_tbl_generate_buffer_info(const_cast<SCH_TBL_INFO>(ti)));
        }
    }
    // Fills the key in every member from the rows there.
    return dbRebuildKeys(db, 1, &keyId, KIV_FALSE, 0, nullptr);
}

KIV_RETCODE dbCreateRefStep(KIV_DB db, SCH_REF_INFO ref) {
    KIV_ASSERT(db != nullptr && ref != nullptr);
    SCH_DRAWER_INFO_C d = sch_ref_drawer(ref);
    if (d == nullptr) return sOKAY;
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) KIV_TRY(dbiInitializeDrawer(&db->db_inst[u], d));
    return sOKAY;
}

KIV_RETCODE dbRemoveColStep(KIV_DB db, SCH_COL_INFO column) {
    KIV_ASSERT(db != nullptr && column != nullptr);
    if ((static_cast<uint32_t>(column->type.type) & kLobTypeBit) == 0) return sOKAY;
    blobRemoveFcn(db, nullptr, column);
    ColCtx ctx{db, column};
    if (db->llCursors != nullptr) (void)b_llIterate(db->llCursors, blobRemoveWalk, &ctx); // always sOKAY
    SCH_DRAWER_INFO_C d = sch_col_lob_drawer(column);
    if (d == nullptr) return sOKAY;
    return dropDrawerEverywhere(db, d->ndx);
}

KIV_RETCODE dbDropKeyStep(KIV_DB db, SCH_KEY_INFO key) {
    KIV_ASSERT(db != nullptr && key != nullptr);
    KIV_TRY(dbRemoveKey(db, key));
    const KIV_DRAWER d = sch_key_drawer_ndx(key);
    if (d == kNoDrawer) return sOKAY;
    return dropDrawerEverywhere(db, d);
}

KIV_RETCODE dbDropRefStep(KIV_DB db, SCH_REF_INFO ref) {
    KIV_ASSERT(db != nullptr && ref != nullptr);
    if (db->btJoinInfo != nullptr) KIV_TRY(removeJoinCurr(db->btJoinInfo, ref));
    RefCtx ctx{ref};
    if (db->llCursors != nullptr) (void)b_llIterate(db->llCursors, refRemoveWalk, &ctx); // always sOKAY
    const KIV_DRAWER d = sch_ref_drawer_ndx(ref);
    if (d == kNoDrawer) return sOKAY;
    return dropDrawerEverywhere(db, d);
}

KIV_RETCODE dbDropTrigsStep(KIV_DB db, SCH_TBL_INFO table) {
    KIV_ASSERT(db != nullptr && table != nullptr);
    if (db->trigStatus == KIV_TRIGGERS_ON && db->trigDrop != nullptr) return db->trigDrop(db->trigSQL, db, table);
    return sOKAY;
}

KIV_RETCODE dbCheckRowsStep(KIV_DB db, SCH_TBL_INFO table) {
    KIV_ASSERT(db != nullptr && table != nullptr);
    // The rows take the default instead (dbFillColumn).
    if (db->ddlFillsDefaults) return sOKAY;
    uint64_t count = 0;
    KIV_TRY(dbGetRowCount(db, sch_tbl_index(table), &count));
    return count != 0 ? KIV_RAISE(db->head.hErr, eDDL_COLWITHDEFVAL, sch_tbl_name(table)) : sOKAY;
}

KIV_RETCODE dbCheckColRowsStep(KIV_DB db, SCH_TBL_INFO table, const DDL_LIST *names) {
    KIV_ASSERT(db != nullptr && table != nullptr && names != nullptr);
    TableScan scan(db);
    KIV_TRY(scan.open(table));
    uint64_t count = 0;
    KIV_TRY(cursorGetCount(scan.cursor(), &count));
    if (count == 0) return sOKAY;
    for (const DDL_LIST_ENTRY *e = names->first; e != nullptr; e = e->next) {
        const auto *name = static_cast<const char *>(e->obj);
        SCH_COL_INFO_C ci = sch_find_col_by_name(table, name);
        if (ci == nullptr) return KIV_RAISE(db->head.hErr, eCOLNOTFOUND, name);
        KIV_TRY(checkColumnRows(scan.cursor(), ci));
    }
    return sOKAY;
}

KIV_RETCODE dbCheckRefRowsStep(KIV_DB db, SCH_REF_INFO ref) {
    KIV_ASSERT(db != nullptr && ref != nullptr);
    SCH_TBL_INFO_C ti = sch_ref_table(ref);
    TableScan scan(db);
    KIV_TRY(scan.open(ti));
    uint64_t count = 0;
    KIV_TRY(cursorGetCount(scan.cursor(), &count));
    if (count == 0) return sOKAY;
    for (uint16_t i = 0; i < sch_ref_num_cols(ref); ++i) {
        SCH_COL_INFO_C ci = sch_ref_col(ref, i);
        if (ci != nullptr) KIV_TRY(checkColumnRows(scan.cursor(), ci));
    }
    return sOKAY;
}

// Sets the column of every row the cursor walks to its default, taken once
// at the start (a date or time is the one of the statement), or once per
// row for an automatic UUID, so that each row gets a value of its own.
KIV_RETCODE fillRows(KIV_CURSOR cursor, SCH_COL_INFO_C column) {
    KIV_DB db = cursor->db;
    const KIV_VALUE *def = sch_col_def(column);
    const bool perRow = def != nullptr && def->type == KIV_DEFAULT_AUTO;
    KIV_VALUE v{};
    bool held = false;
    KIV_RETCODE rc = sOKAY;
    for (rc = cursorMoveToFirst(cursor); rc == sOKAY; rc = cursorMoveToNext(cursor)) {
        if (!held || perRow) {
            if (held) sch_col_free_fcn(column, &v, PSP_TAG_THREAD);
            held = false;
            rc = rv_column_default(column, &v, PSP_TAG_THREAD, db->config.time_zone);
            if (rc != sOKAY) break;
            held = true;
            // A row id's "auto" gives no value here: a row's own id is its
            // place, which an added column cannot take.
            if (v.status == vsNOVAL) {
                rc = KIV_RAISE(db->head.hErr, eDDL_COLWITHDEFVAL, sch_col_name(column));
                break;
            }
        }
        rc = updateColumnByValue(cursor, column, &v);
        if (rc != sOKAY) break;
    }
    if (held) sch_col_free_fcn(column, &v, PSP_TAG_THREAD);
    return rc == sENDOFCURSOR ? sOKAY : rc;
}

KIV_RETCODE dbFillColumnStep(KIV_DB db, SCH_COL_INFO column) {
    KIV_ASSERT(db != nullptr && column != nullptr);
    if (!db->ddlFillsDefaults) return sOKAY;
    SCH_TBL_INFO_C ti = sch_col_table(column);
    KIV_ASSERT(ti != nullptr && sch_col_def(column) != nullptr);
    // A nested update: its locks stay with the DDL's transaction, and its
    // rollback takes back every row written before a failure.
    const KIV_TABLE_ID id = tableIdOf(sch_tbl_index(ti));
    KIV_TRANS trans = nullptr;
    KIV_RETCODE rc = dbStartUpdate(db, &id, 1, nullptr, 0, &trans);
    if (rc == eUNAVAIL) return KIV_RAISE(db->head.hErr, eSQL_TIMEOUT, sch_tbl_name(ti));
    if (rc < 0) return rc;
    KIV_ASSERT(trans != nullptr);
    KIV_CURSOR cursor = nullptr;
    rc = dbAllocCursorFor(db, &cursor);
    if (rc == sOKAY) rc = getRows(db, ti, cursor);
    if (rc == sOKAY) rc = fillRows(cursor, column);
    if (cursor != nullptr) (void)cursorFree(cursor); // always sOKAY
    if (rc != sOKAY) {
        (void)transEndRollback(trans); // the fill's failure is the answer
        return rc;
    }
    return transEnd(trans);
}

KIV_RETCODE dbConvertTableCacheStep(KIV_DB db, SCH_TBL_INFO table) {
    KIV_ASSERT(db != nullptr && table != nullptr);
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) KIV_TRY(convertTableCache(&db->db_inst[u], table));
    return sOKAY;
}

KIV_RETCODE dbCheckForNullsStep(KIV_DB db, SCH_COL_INFO column, KIV_BOOL_T *hasNulls) {
    KIV_ASSERT(column != nullptr && hasNulls != nullptr);
    *hasNulls = KIV_FALSE;
    // A catalog compiled for a closed handle has no rows to look at.
    if (db == nullptr || !db->open) return sOKAY;
    TableScan scan(db);
    KIV_TRY(scan.open(sch_col_table(column)));
    for (KIV_RETCODE rc = cursorMoveToFirst(scan.cursor());; rc = cursorMoveToNext(scan.cursor())) {
        if (rc == sENDOFCURSOR) return sOKAY;
        KIV_TRY(rc);
        KIV_VALUE v{};
        KIV_TRY(cursorReadColumnIntoValue(scan.cursor(), sch_col_constant(column), SIZE_MAX, &v));
        if (v.status == vsNULL) {
            *hasNulls = KIV_TRUE;
            return sOKAY;
        }
    }
}

} // namespace

KIV_RETCODE dbCreateTable(KIV_DB db, SCH_TBL_INFO table) {
    return framed(db, "dbCreateTable", [&] { return dbCreateTableStep(db, table); });
}

KIV_RETCODE dbRemoveTable(KIV_DB db, SCH_TBL_INFO table) {
    return framed(db, "dbRemoveTable", [&] { return dbRemoveTableStep(db, table); });
}

KIV_RETCODE dbCreateKey(KIV_DB db, KIV_KEY_ID keyId, KIV_DRAWER drawer) {
    return framed(db, "dbCreateKey", [&] { return dbCreateKeyStep(db, keyId, drawer); });
}

KIV_RETCODE dbCreateRef(KIV_DB db, SCH_REF_INFO ref) {
    return framed(db, "dbCreateRef", [&] { return dbCreateRefStep(db, ref); });
}

KIV_RETCODE dbRemoveCol(KIV_DB db, SCH_COL_INFO column) {
    return framed(db, "dbRemoveCol", [&] { return dbRemoveColStep(db, column); });
}

KIV_RETCODE dbDropKey(KIV_DB db, SCH_KEY_INFO key) {
    return framed(db, "dbDropKey", [&] { return dbDropKeyStep(db, key); });
}

KIV_RETCODE dbDropRef(KIV_DB db, SCH_REF_INFO ref) {
    return framed(db, "dbDropRef", [&] { return dbDropRefStep(db, ref); });
}

KIV_RETCODE dbDropTrigs(KIV_DB db, SCH_TBL_INFO table) {
    return framed(db, "dbDropTrigs", [&] { return dbDropTrigsStep(db, table); });
}

KIV_RETCODE dbCheckRows(KIV_DB db, SCH_TBL_INFO table) {
    return timedOut(framed(db, "dbCheckRows", [&] { return dbCheckRowsStep(db, table); }));
}

KIV_RETCODE dbCheckColRows(KIV_DB db, SCH_TBL_INFO table, const DDL_LIST *names) {
    return timedOut(framed(db, "dbCheckColRows", [&] { return dbCheckColRowsStep(db, table, names); }));
}

KIV_RETCODE dbCheckRefRows(KIV_DB db, SCH_REF_INFO ref) {
    return timedOut(framed(db, "dbCheckRefRows", [&] { return dbCheckRefRowsStep(db, ref); }));
}

KIV_RETCODE dbConvertTableCache(KIV_DB db, SCH_TBL_INFO table) {
    return framed(db, "dbConvertTableCache", [&] { return dbConvertTableCacheStep(db, table); });
}

KIV_RETCODE dbFillColumn(KIV_DB db, SCH_COL_INFO column) {
    return timedOut(framed(db, "dbFillColumn", [&] { return dbFillColumnStep(db, column); }));
}

KIV_RETCODE dbCheckForNulls(KIV_DB db, SCH_COL_INFO column, KIV_BOOL_T *hasNulls) {
    return framed(db, "dbCheckForNulls", [&] { return dbCheckForNullsStep(db, column, hasNulls); });
}

KIV_RETCODE checkColValue(KIV_CURSOR cursor, SCH_COL_INFO_C column) {
    KIV_ASSERT(cursor != nullptr && column != nullptr);
    KIV_VALUE v{};
    KIV_TRY(cursorReadColumnIntoValue(cursor, sch_col_constant(column), SIZE_MAX, &v));
    if (v.status == vsNULL) return sOKAY;
    return KIV_RAISE(cursor->db->head.hErr, eDDL_INVCHGFORKEY, sch_col_name(column));
}

KIV_RETCODE dbGetRowCount(KIV_DB db, KIV_TBL_INDEX tblNdx, uint64_t *count) {
    KIV_ASSERT(db != nullptr && count != nullptr);
    SCH_TBL_INFO_C ti = db->sch != nullptr ? sch_table(db->sch, tblNdx) : nullptr;
    if (ti == nullptr) return KIV_RAISE(db->head.hErr, eINVTABID, "dbGetRowCount");
    TableScan scan(db);
    KIV_TRY(scan.open(ti));
    return cursorGetCount(scan.cursor(), count);
}
