// db_reload.cpp - what a handle does when another user changed the catalog
// of one of its databases: it learns it at a transaction start (the lock
// answer says the catalog drawer changed, or a table id is unknown), checks
// the stored catalog's version, and reloads its schema models. Everything
// the handle keeps that names parts of the old model is then taken over by
// the new one, matched by the public constants of tables, columns, keys and
// references, or dropped when the part is gone: cursors (their table, key,
// reference, bounds, column scratch), key currencies, blob positions and
// lock records; when the caches stay, the join currencies are dropped (the
// row operations make them again). Nothing may keep a pointer into the old
// model, which is destroyed at the end of the reload whatever happened.
#include <cstring>

#include "core/blob/blob_io.h"
#include "core/cursor/cursor.h"
#include "core/db/db.h"
#include "core/db/db_catalog.h"
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "kivvtab.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr KIV_TABLE_ID kSysTables[1] = {KIV_SYSFILES_TABLE_ID};

// The new model's table of the same constant as ti (NULL: gone).
SCH_TBL_INFO_C newTable(SCH_INFO_C sch, SCH_TBL_INFO_C ti) {
    return ti != nullptr ? sch_find_table_by_constant(sch, sch_tbl_constant(ti), nullptr) : nullptr;
}

// Whether two records of one key agree on what search values hold: the
// same element count and element types.
bool sameShape(SCH_KEY_INFO_C a, SCH_KEY_INFO_C b) {
    if (sch_key_num_elems(a) != sch_key_num_elems(b) || sch_key_method(a) != sch_key_method(b)) return false;
    for (uint16_t i = 0; i < sch_key_num_elems(a); ++i)
        if (sch_col_data_type(a->elems[i].col) != sch_col_data_type(b->elems[i].col)) return false;
    return true;
}

// The new model's key of the same constant with at least one element and
// the old one's shape (NULL: gone).
SCH_KEY_INFO_C newKey(SCH_INFO_C sch, SCH_KEY_INFO_C ki) {
    if (ki == nullptr) return nullptr;
    SCH_KEY_INFO_C k = sch_find_key_by_constant(sch, sch_key_constant(ki));
    return k != nullptr && sch_key_num_elems(k) != 0 && sameShape(ki, k) ? k : nullptr;
}

void repointValue(KIV_SEARCH_VAL sv, SCH_KEY_INFO_C ki) {
    if (sv != nullptr) sv->ki = ki;
}

// A currency over the key's new record: itself, its search values and
// every member's; its index positions are found again by value.
void repointKeyCurr(KEY_CURR *kc, SCH_KEY_INFO_C ki, KIV_DB db) {
    kc->ki = ki;
    repointValue(kc->sv, ki);
    for (KIV_UNO u = 0; u < kc->num_inst; ++u) {
        KEY_INST_CURR *kic = &kc->key_inst_curr[u];
        repointValue(kic->pos.sv, ki);
        repointValue(kic->tmpsv1, ki);
        repointValue(kic->tmpsv2, ki);
        if (sch_key_method(ki) == KIV_KEY_METHOD_RTREE) kic->curr.rt.ki = ki;
    }
    keycurr_reshaped(kc, db);
}

void repointSortValue(KIV_SORT_VALUE srtv, SCH_REF_INFO_C ri) {
    if (srtv != nullptr) srtv->ri = ri;
}

// The column scratch made for the cursor's new table (NULL: none), its
// entries forgotten: they named the old model's columns and blob positions
// that the reload freed. False when no memory was left for a larger array.
bool refitColValues(KIV_CURSOR cursor, SCH_TBL_INFO_C newTi) {
    // The array's own size, not its old table's: live DDL may have grown
    // that table past it.
    const KIV_COL_INDEX had = cursor->num_cvp;
    const KIV_COL_INDEX need = newTi != nullptr ? sch_tbl_num_cols(newTi) : 0;
    if (cursor->cvp != nullptr && need != 0 && need <= had) {
        std::memset(static_cast<void *>(cursor->cvp), 0, sizeof(S_KIV_COL_VALUEP) * need);
        return true;
    }
    if (cursor->cvp != nullptr) PSP_FREE_MEM(cursor->cvp, cursor->tag);
    cursor->cvp = nullptr;
    cursor->num_cvp = 0;
    if (need == 0) return true;
    cursor->cvp = kiv::tagNewArray<S_KIV_COL_VALUEP>(cursor->tag, need);
    if (cursor->cvp != nullptr) cursor->num_cvp = need;
    return cursor->cvp != nullptr;
}

// Drops the cursor's kind context while the old model is still there to
// free its values by.
void dropContext(KIV_CURSOR cursor) {
    if (cursor->ctx == nullptr) return;
    switch (cursor->type) {
        case CURSOR_TYPE_KEY_SCAN: {
            auto *ctx = static_cast<DB_KEY_CURSOR_CTX *>(cursor->ctx);
            if (cursor->status != CURSOR_STATUS_DROPPED) cleanupKeyCurr(&ctx->kc);
            ctx->kc.ki = nullptr;
            sv_destroy(ctx->range_start);
            sv_destroy(ctx->range_end);
            ctx->range_start = ctx->range_end = nullptr;
            ctx->ki = nullptr;
            return;
        }
        case CURSOR_TYPE_RTREE_SCAN: {
            auto *ctx = static_cast<DB_RTREE_CURSOR_CTX *>(cursor->ctx);
            if (ctx->sv.type != KIV_RTREE_NEAREST && ctx->ki != nullptr) {
                cleanupKeyCurr(&ctx->data.scan.kc);
                ctx->data.scan.kc.ki = nullptr;
            }
            ctx->ki = nullptr;
            ctx->search.ki = nullptr;
            return;
        }
        case CURSOR_TYPE_SET_SCAN: {
            auto *jc = static_cast<JOIN_CURR *>(cursor->ctx);
            cleanupJoinCurr(jc);
            PSP_FREE_MEM(cursor->ctx, cursor->tag);
            cursor->ctx = nullptr;
            return;
        }
        case CURSOR_TYPE_STATUS: {
            auto *ctx = static_cast<DB_STATUS_CURSOR_CTX *>(cursor->ctx);
            rva_destroy(ctx->rva);
            ctx->rva = nullptr;
            return;
        }
        default:
            return;
    }
}

} // namespace

// The cursor no longer has its table, key or reference.
void dbDropCursor(KIV_CURSOR cursor) {
    dropContext(cursor);
    cursor->status = CURSOR_STATUS_DROPPED;
    cursor->ti = nullptr;
    if (cursor->cvp != nullptr) PSP_FREE_MEM(cursor->cvp, cursor->tag);
    cursor->cvp = nullptr;
    cursor->num_cvp = 0;
    // A virtual-table context names its table: it goes with it, closed
    // first as the cursor's free would have closed it. Cleared here, it is
    // not closed again when the cursor is freed.
    if (KIV_VT_CTX_S *vt = cursor->vtCtx; vt != nullptr) {
        if (vt->loadTable != nullptr && vt->loadTable->vtClose != nullptr)
            vt->loadTable->vtClose(vt->sysCtx, vt->regCtx);
        if (vt->sysCtx != nullptr) PSP_FREE_MEM(vt->sysCtx, cursor->tag);
        PSP_FREE_MEM(vt, cursor->tag);
        cursor->vtCtx = nullptr;
    }
}

namespace {

using ::dbDropCursor;
void dropCursor(KIV_CURSOR cursor) { dbDropCursor(cursor); }

// The new model's table for the cursor's kind context (NULL: its table,
// key or reference is gone); the context is pointed at the new records.
SCH_TBL_INFO_C takeOverContext(KIV_CURSOR cursor, SCH_INFO_C sch) {
    KIV_DB db = cursor->db;
    switch (cursor->type) {
        case CURSOR_TYPE_KEY_SCAN: {
            auto *ctx = static_cast<DB_KEY_CURSOR_CTX *>(cursor->ctx);
            SCH_KEY_INFO_C k = ctx != nullptr ? newKey(sch, ctx->ki) : nullptr;
            if (k == nullptr) return nullptr;
            ctx->ki = k;
            repointKeyCurr(&ctx->kc, k, db);
            repointValue(ctx->range_start, k);
            repointValue(ctx->range_end, k);
            return sch_key_table(k);
        }
        case CURSOR_TYPE_RTREE_SCAN: {
            auto *ctx = static_cast<DB_RTREE_CURSOR_CTX *>(cursor->ctx);
            SCH_KEY_INFO_C k = ctx != nullptr ? newKey(sch, ctx->ki) : nullptr;
            if (k == nullptr) return nullptr;
            ctx->ki = k;
            ctx->search.ki = k;
            if (ctx->sv.type != KIV_RTREE_NEAREST) repointKeyCurr(&ctx->data.scan.kc, k, db);
            return sch_key_table(k);
        }
        case CURSOR_TYPE_SET_SCAN: {
            auto *jc = static_cast<JOIN_CURR *>(cursor->ctx);
            if (jc == nullptr || jc->ri == nullptr) return nullptr;
            SCH_REF_INFO_C r = sch_find_ref_by_constant(sch, sch_ref_constant(jc->ri));
            if (r == nullptr || sch_ref_num_sort_cols(r) != sch_ref_num_sort_cols(jc->ri)) return nullptr;
            jc->ri = r;
            repointSortValue(jc->info.srtv, r);
            repointSortValue(jc->tempInfo.oldSrtv, r);
            repointSortValue(jc->tempInfo.newSrtv, r);
            repointValue(jc->tempInfo.tmpkey, sch_ref_key(r));
            return sch_ref_table(r);
        }
        case CURSOR_TYPE_STATUS: {
            // The row values given to the insert keep their columns only
            // while the table keeps its shape.
            SCH_TBL_INFO_C t = newTable(sch, cursor->ti);
            auto *ctx = static_cast<DB_STATUS_CURSOR_CTX *>(cursor->ctx);
            if (t == nullptr || ctx == nullptr || ctx->rva == nullptr) return t;
            if (sch_tbl_num_cols(t) != sch_tbl_num_cols(cursor->ti)) return nullptr;
            for (uint32_t i = 0; i < ctx->rva->num; ++i) {
                KIV_ROW_VALUE rv = ctx->rva->rv[i];
                for (KIV_COL_INDEX c = 0; rv != nullptr && c < rv->num_values; ++c)
                    if (sch_find_col_by_constant(sch, sch_col_constant(rv->values[c].ci)) == nullptr) return nullptr;
            }
            ctx->rva->ti = t;
            for (uint32_t i = 0; i < ctx->rva->num; ++i) {
                KIV_ROW_VALUE rv = ctx->rva->rv[i];
                if (rv == nullptr) continue;
                rv->ti = t;
                for (KIV_COL_INDEX c = 0; c < rv->num_values; ++c)
                    rv->values[c].ci = sch_find_col_by_constant(sch, sch_col_constant(rv->values[c].ci));
            }
            return t;
        }
        default:
            return newTable(sch, cursor->ti);
    }
}

// Key currencies of the handle follow their keys; those of keys that are
// gone are removed. The tree's order (table and key index) is the
// constants' order, so it holds.
void takeOverKeyCurrencies(KIV_DB db) {
    if (db->btKeyInfo == nullptr) return;
    for (bool again = true; again;) {
        again = false;
        for (void *e = b_btFirst(db->btKeyInfo); e != nullptr; e = b_btNext(db->btKeyInfo)) {
            auto *kc = static_cast<KEY_CURR *>(e);
            if (SCH_KEY_INFO_C k = newKey(db->sch, kc->ki); k != nullptr) {
                if (k != kc->ki) repointKeyCurr(kc, k, db);
                continue;
            }
            void *gone = b_btDelete(db->btKeyInfo, kc);
            KIV_ASSERT(gone == kc);
            freeKeyCurr(static_cast<KEY_CURR *>(gone));
            again = true;
            break;
        }
    }
}

// Blob positions follow their columns; those of columns that are gone go.
void takeOverBlobPositions(KIV_DB db) {
    if (db->btBlobInfo == nullptr) return;
    for (void *e = b_btFirst(db->btBlobInfo); e != nullptr;) {
        auto *bi = static_cast<BLOB_INFO *>(e);
        SCH_COL_INFO_C c = sch_find_col_by_constant(db->sch, sch_col_constant(bi->ci));
        if (c != nullptr && sch_col_is_lob(c)) {
            bi->ci = c;
            e = b_btNext(db->btBlobInfo);
            continue;
        }
        void *gone = b_btDelete(db->btBlobInfo, bi);
        KIV_ASSERT(gone == bi);
        PSP_FREE_MEM(gone, db->head.mtag);
        e = b_btNext(db->btBlobInfo); // after a delete: the entry that followed
    }
}

// Join currencies are positions made on demand by the row operations; the
// model reload (a rollback of live DDL) would leave them naming the old
// model's references, so they all go, while the old model is still there
// to free their sort values by.
void dropJoinCurrencies(KIV_DB db) {
    if (db->btJoinInfo == nullptr) return;
    while (void *jc = b_btDeleteFirst(db->btJoinInfo)) freeJoinCurr(static_cast<JOIN_CURR *>(jc));
}

// The handle's own catalog text was the one it opened with; the reload
// reads what is stored now.
void dropCatalogText(KIV_DB db) {
    if (db->head.catalogAllocated != KIV_FALSE && db->head.catalog != nullptr)
        PSP_FREE_MEM(db->head.catalog, db->head.mtag);
    db->head.catalog = nullptr;
    db->head.catalogAllocated = KIV_FALSE;
}

KIV_RETCODE checkMembers(KIV_DB db, KIV_BOOL_T useSnapshot, bool *changed) {
    *changed = false;
    KIV_TRANS t = nullptr;
    KIV_TABLE_LOCK_INFO rec = nullptr;
    const bool locked = dbGetTableLockInfo(db, KIV_SYSFILES_TABLE_ID, &rec) == sOKAY &&
                        (static_cast<uint32_t>(rec->lockStatus) & KIV_LOCK_BIT_HELD) != 0;
    if (!locked) {
        const KIV_RETCODE rc = useSnapshot != KIV_FALSE ? dbStartSnapshot(db, kSysTables, 1, KIV_TRUE, &t)
                                                        : dbStartRead(db, kSysTables, 1, KIV_TRUE, &t);
        if (rc != sOKAY && rc != sSCHEMACHANGE) return rc; // a schema change keeps the mark
    }
    KIV_RETCODE rc = sOKAY;
    if (db->open != KIV_FALSE) {
        for (KIV_UNO u = 0; u < db->no_of_unions && rc == sOKAY && !*changed; ++u) {
            KIV_BOOL_T ch = KIV_FALSE;
            rc = dbiCheckForCatalogReload(&db->db_inst[u], &ch);
            // An open database without its catalog row is no database.
            if (rc == sNOTFOUND) rc = KIV_RAISE(db->head.hErr, eNODB, "checkForSchemaChange");
            *changed = ch != KIV_FALSE;
        }
    }
    if (t == nullptr) return rc;
    if (rc != sOKAY) {
        (void)transEndRollback(t); // the check's failure is the answer
        return rc;
    }
    return transEnd(t);
}

// After a failed check or reload the handle may hold a model older than
// the stored catalog, and the change stamps it took say it is current: the
// catalog drawers' stamps are set back (dbForgetCatalogStamps). Outside a
// transaction the locks a failed start left are let go, so that the very
// next start asks for that lock again.
void markCatalogStale(KIV_DB db) {
    if (is_trans_active(db) == KIV_FALSE) {
        KIV_BOOL_T freed = KIV_FALSE;
        (void)dbFreeLocks(db, &freed); // the check's failure is the answer
    }
    dbForgetCatalogStamps(db);
}

KIV_RETCODE checkAndReload(KIV_DB db, KIV_BOOL_T useSnapshot, KIV_RETCODE original_rc) {
    bool changed = false;
    KIV_RETCODE rc = checkMembers(db, useSnapshot, &changed);
    if (rc == sOKAY) {
        rc = original_rc;
        if (changed) {
            const KIV_RETCODE reload = dbReloadSchema(db);
            rc = reload != sOKAY ? reload : sSCHEMACHANGE;
        }
    }
    if (original_rc == sSCHEMACHANGE && db->trigStatus == KIV_TRIGGERS_ON && db->trigRefresh != nullptr) {
        const KIV_RETCODE refreshed = db->trigRefresh(db->trigSQL, db);
        if (refreshed != sOKAY) return KIV_RAISE(db->head.hErr, refreshed, nullptr);
        // A failure of the check stays the answer.
        if (rc >= 0) rc = sSCHEMACHANGE;
    }
    return rc;
}

} // namespace

KIV_RETCODE cursorValidateFcn(void *cursorPtr, void *context) {
    auto cursor = static_cast<KIV_CURSOR>(cursorPtr);
    KIV_ASSERT(cursor != nullptr && cursor->db != nullptr);
    // context is the old model: still alive while the walk frees what was
    // made from it.
    (void)context;
    SCH_INFO_C sch = cursor->db->sch;
    SCH_TBL_INFO_C oldTi = cursor->ti;
    SCH_TBL_INFO_C ti = nullptr;
    if (cursor->status == CURSOR_STATUS_DROPPED) {
        // Dropped before: what its context kept of the old model goes now,
        // and it keeps its table only while the table stays.
        dropContext(cursor);
        ti = newTable(sch, oldTi);
        if (ti == nullptr) {
            dropCursor(cursor);
            return sOKAY;
        }
    } else {
        ti = takeOverContext(cursor, sch);
        if (ti == nullptr && (oldTi != nullptr || cursor->ctx != nullptr)) {
            dropCursor(cursor);
            return sOKAY;
        }
    }
    // Out of memory for a larger column scratch: the cursor cannot read its
    // new table's rows, and is dropped rather than left with too few.
    if (!refitColValues(cursor, ti)) {
        dropCursor(cursor);
        return sOKAY;
    }
    cursor->ti = ti;
    return sOKAY;
}

namespace {

// Loads the stored catalog into a new model. On failure the next start that
// meets the catalog (or a table the model lacks) tries again: no stored
// version is 0; and a single database keeps working with the model it had,
// and so do its cursors (*old is then NULL), while a union's other members
// lost theirs.
KIV_RETCODE loadModel(KIV_DB db, SCH_INFO *old) {
    const KIV_RETCODE rc = inittab(db, nullptr);
    if (rc == sOKAY) return rc;
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) db->db_inst[u].schemaVersion = 0;
    if (db->no_of_unions == 1 && *old != nullptr) {
        db->db_inst[0].sch = *old;
        db->sch = *old;
        *old = nullptr;
    }
    return rc;
}

// Whatever was loaded, nothing may keep pointing into the old model:
// cursors, key currencies and blob positions follow the new one.
void followNewModel(KIV_DB db, SCH_INFO old) {
    if (db->llCursors != nullptr) (void)b_llIterate(db->llCursors, cursorValidateFcn, old); // always sOKAY
    takeOverKeyCurrencies(db);
    takeOverBlobPositions(db);
}

} // namespace

KIV_RETCODE dbReloadModel(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    // Cached rows may still point at the old model's tables.
    db->ddlModelReloaded = KIV_TRUE;
    dio_forget_row_layouts(db);
    SCH_INFO old = nullptr;
    termtab(db, &old);
    dropCatalogText(db);
    KIV_RETCODE rc = loadModel(db, &old);
    if (old != nullptr) {
        followNewModel(db, old);
        dropJoinCurrencies(db); // the caches stay: so would the handle's join currencies
    }
    const KIV_RETCODE locks = dbValidateLockInfo(db, db->sch);
    if (rc == sOKAY) rc = locks;
    // Rows cached under the old model point at its tables: it is freed
    // once the transaction's end has dropped them.
    dio_retire_model(db, old);
    dbCheckCursors(db);
    return rc;
}

KIV_RETCODE dbReloadSchema(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    // The caches are made anew below: no cached row keeps the old model.
    dio_forget_row_layouts(db);
    dbCleanupSubsystems(db);
    SCH_INFO old = nullptr;
    termtab(db, &old);
    dropCatalogText(db);
    KIV_RETCODE rc = dbInitializeSubsystems(db);
    if (rc == sOKAY) {
        rc = loadModel(db, &old);
    } else {
        // Without caches nothing can be read: the handle can only be closed.
        db->open = KIV_FALSE;
    }
    if (old != nullptr) followNewModel(db, old);
    const KIV_RETCODE locks = dbValidateLockInfo(db, db->sch);
    if (rc == sOKAY) rc = locks;
    if (rc == sOKAY) rc = dbTriggersInit(db, nullptr);
    sch_destroy(old);
    KIV_ASSERT(db->sch == (db->no_of_unions != 0 ? db->db_inst[0].sch : nullptr));
    dbCheckCursors(db);
    return rc;
}

void dbForgetCatalogStamps(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
        for (KIV_DRAWER d : {SCH_SYSFILES_TABLE_DRAWER, SCH_SYSFILES_KEY_DRAWER, SCH_SYSFILES_BLOB_DRAWER}) {
            KIV_DRAWER_INFO *di = nullptr;
            if (check_drawer_info(d, &db->db_inst[u], &di) != sOKAY || di == nullptr) continue;
            if (di->subcache_ts > 1) di->subcache_ts = 1;
        }
    }
}

KIV_RETCODE checkForSchemaChange(KIV_DB db, KIV_BOOL_T useSnapshot, KIV_RETCODE original_rc) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    // The check's own transaction starts, and the reload's reads, must not
    // come back here.
    const SCHEMA_CHANGE_FCN self = db->schemaChangeFcn;
    db->schemaChangeFcn = nullptr;
    const KIV_RETCODE rc = checkAndReload(db, useSnapshot, original_rc);
    if (rc < 0 && rc != original_rc) markCatalogStale(db);
    db->schemaChangeFcn = self;
    return rc;
}
