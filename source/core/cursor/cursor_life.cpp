// cursor_life.cpp - the life of a cursor: handle checks, allocation,
// linking into a database handle's llCursors, the initialisation every
// kind starts with, close, free, the end of calls that may have allocated
// a cursor, cloning and reversing in place.
//
// A cursor owns two memory tags: tag holds the record, the kind context,
// the column-value array and the virtual-table context; rowtag the variable
// data of values read through it. Its blob positions live in its
// database's btBlobInfo (the handle's tag), so every path that takes a
// cursor away from a database (close, free, a move to another database)
// drops them there first: a position left behind would name a cursor that
// is gone.
#include <utility>

#include "core/blob_structs.h"
#include "core/cursor/cursor.h"
#include "base/errors/errorapi.h"
#include "core/key_structs.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "psp/tag_spare.h"

namespace {

constexpr char kValidateFn[] = "dbValidateCursor";
constexpr char kAddFn[] = "dbAddCursor";
constexpr char kAllocOrValidateFn[] = "dbAllocOrValidateCursor";
constexpr char kVirtualFn[] = "cursorSetVirtualTableInfoFromDb";
constexpr char kInitFn[] = "cursorInitialize";
constexpr char kCloneFn[] = "cursorGetClone";

// Public ids of virtual tables: the table index (15 bits) with this bit.
constexpr KIV_TABLE_ID kVirtualTableIdBit = 0x10000;
constexpr KIV_TABLE_ID kVirtualTableIndexMask = 0x7FFF;

bool isValid(const KIV_CURSOR_S *cursor) { return cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC; }

KIV_RETCODE raiseOn(KIV_DB db, KIV_RETCODE rc, const char *info) {
    return KIV_RAISE(db != nullptr ? db->head.hErr : nullptr, rc, info);
}

// Takes the cursor off its database: its blob positions there are dropped,
// then it leaves the list.
void unlinkFromDb(KIV_CURSOR cursor) {
    KIV_DB db = cursor->db;
    if (db == nullptr) return;
    KIV_ASSERT(db->magic == KIV_DB_MAGIC && db->llCursors != nullptr);
    cursorResetBlobInfo(cursor, db->head.mtag);
    void *removed = b_llRemove(db->llCursors, cursor);
    KIV_ASSERT(removed == cursor);
    (void)removed;
    cursor->db = nullptr;
}

void freeVirtualTableContext(KIV_CURSOR cursor) {
    KIV_VT_CTX_S *vt = cursor->vtCtx;
    if (vt == nullptr) return;
    if (vt->sysCtx != nullptr) PSP_FREE_MEM(vt->sysCtx, cursor->tag);
    PSP_FREE_MEM(vt, cursor->tag);
    cursor->vtCtx = nullptr;
}

void freeColValues(KIV_CURSOR cursor) {
    if (cursor->cvp != nullptr) PSP_FREE_MEM(cursor->cvp, cursor->tag);
    cursor->cvp = nullptr;
    cursor->num_cvp = 0;
}

// The column-value scratch forgets the values and blob positions it
// pointed at; the array stays, sized for ti.
void clearColValues(KIV_CURSOR cursor) {
    if (cursor->cvp == nullptr) return;
    KIV_ASSERT(cursor->ti != nullptr);
    for (KIV_COL_INDEX i = 0; i < cursor->num_cvp; ++i) cursor->cvp[i] = S_KIV_COL_VALUEP{};
}

// Releases the kind: its free slot, then whatever context the slot left
// (a context lives in tag) and the virtual-table context. The cursor is
// then without kind, so a failure later in an initialisation never leaves
// it with operations over a context that is gone.
void dropKind(KIV_CURSOR cursor) {
    cursor->fcns->free(cursor);
    if (cursor->ctx != nullptr) PSP_FREE_MEM(cursor->ctx, cursor->tag);
    cursor->ctx = nullptr;
    freeVirtualTableContext(cursor);
    cursor->type = CURSOR_TYPE_ALLOCATED;
    cursor->fcns = &invalidFcns;
    cursor->status = CURSOR_STATUS_NOT_AT_ROW;
    cursor->curr_row = 0;
}

// The registration of the virtual table ti in the cursor's database.
KIV_RETCODE setVirtualTableInfo(KIV_CURSOR cursor, SCH_TBL_INFO_C ti) {
    KIV_ASSERT(cursor->vtCtx == nullptr);
    const VTLOADTABLE *found = dbFindVirtualTable(cursor->db, ti);
    if (found == nullptr) return cursorSetErrorStatus(cursor, eVTNOTREGISTERED, kVirtualFn);
    const VTAB_DATA_S *vt = cursor->db->pVT;
    auto *ctx = kiv::tagNew<KIV_VT_CTX_S>(cursor->tag);
    if (ctx == nullptr) return cursorSetErrorStatus(cursor, eNOMEMORY, kVirtualFn);
    ctx->loadTable = found;
    ctx->regCtx = vt->regCtx;
    if (vt->sysCtxSize != 0) {
        ctx->sysCtx = kiv::tagNewArray<uint8_t>(cursor->tag, vt->sysCtxSize);
        if (ctx->sysCtx == nullptr) {
            PSP_FREE_MEM(ctx, cursor->tag);
            return cursorSetErrorStatus(cursor, eNOMEMORY, kVirtualFn);
        }
        ctx->sysCtxSize = vt->sysCtxSize;
    }
    cursor->vtCtx = ctx;
    return sOKAY;
}

// A new table: the blob positions of the old one go, and the column-value
// array is made for the new one. On a failure ti stays NULL, so the array
// and the table never disagree.
KIV_RETCODE changeTable(KIV_CURSOR cursor, SCH_TBL_INFO_C ti) {
    if (cursor->db != nullptr) cursorResetBlobInfo(cursor, cursor->db->head.mtag);
    freeColValues(cursor);
    cursor->ti = nullptr;
    const KIV_COL_INDEX n = sch_tbl_num_cols(ti);
    if (n != 0) {
        cursor->cvp = kiv::tagNewArray<S_KIV_COL_VALUEP>(cursor->tag, n);
        if (cursor->cvp == nullptr) return cursorSetErrorStatus(cursor, eNOMEMORY, kInitFn);
        cursor->num_cvp = n;
    }
    cursor->ti = ti;
    return sOKAY;
}

// Turns a cursor around where it stands: before its first row in the new
// direction.
KIV_RETCODE reverseInPlace(KIV_CURSOR cursor) {
    // The sentinels are constant and an allocated cursor has no kind that
    // could walk either way.
    if (cursorIsSentinel(cursor) || cursor->type == CURSOR_TYPE_ALLOCATED)
        return cursorCloneInvalid(cursor, KIV_TRUE, cursor);
    cursor->order = cursor->order == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD;
    cursor->curr_row = 0;
    cursor->status = cursorWalksNaturally(cursor) ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    if (cursor->type == CURSOR_TYPE_KEY_SCAN && cursor->ctx != nullptr) {
        auto *kctx = static_cast<DB_KEY_CURSOR_CTX *>(cursor->ctx);
        std::swap(kctx->range_start, kctx->range_end);
    }
    KIV_CHECK(cursorCheck(cursor));
    return sOKAY;
}

} // namespace

const VTLOADTABLE *dbFindVirtualTable(KIV_DB_C db, SCH_TBL_INFO_C ti) {
    KIV_ASSERT(ti != nullptr);
    const VTAB_DATA_S *vt = db != nullptr ? db->pVT : nullptr;
    if (vt == nullptr || vt->loadTables == nullptr) return nullptr;
    const KIV_TABLE_ID id =
        (static_cast<KIV_TABLE_ID>(sch_tbl_index(ti)) & kVirtualTableIndexMask) | kVirtualTableIdBit;
    for (uint32_t i = 0; i < vt->numTables; ++i)
        if (vt->loadTables[i].tableId == id) return &vt->loadTables[i];
    return nullptr;
}

KIV_RETCODE dbValidateCursor(KIV_DB db, const KIV_CURSOR_S *cursor) {
    if (!isValid(cursor)) return db != nullptr ? raiseOn(db, eINVCURSORID, kValidateFn) : eINVCURSORID;
    if (db != nullptr && cursor->db != nullptr && cursor->db != db) return raiseOn(db, eCURSORDB, kValidateFn);
    return sOKAY;
}

KIV_RETCODE dbAllocCursor(KIV_DB db, KIV_CURSOR *pCursor) {
    KIV_ASSERT(pCursor != nullptr);
    KIV_ASSERT(db == nullptr || db->magic == KIV_DB_MAGIC);
    PSP_MEMTAG tag = nullptr;
    PSP_MEMTAG rowtag = nullptr;
    KIV_CURSOR cursor = nullptr;
    // Made and freed once a statement's execution: a freed pair waits as
    // spares for the next cursor.
    KIV_RETCODE rc =
        psp_createTagEx_rc(nullptr, PSP_TAG_SPARE, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__);
    if (rc == sOKAY) {
        cursor = kiv::tagNew<KIV_CURSOR_S>(tag);
        rc = cursor != nullptr ? sOKAY : eNOMEMORY;
    }
    if (rc == sOKAY)
        rc = psp_createTagEx_rc(nullptr, PSP_TAG_SPARE, BLOCK_ALLOCATOR, nullptr, nullptr, &rowtag, __FILE__, __LINE__);
    if (rc == sOKAY) {
        cursor->fcns = &invalidFcns;
        cursor->tag = tag;
        cursor->rowtag = rowtag;
        cursor->magic = KIV_CURSOR_MAGIC;
        cursor->type = CURSOR_TYPE_ALLOCATED;
        cursor->status = CURSOR_STATUS_NOT_AT_ROW;
        cursor->order = KIV_FORWARD;
        if (db != nullptr) rc = dbAddCursor(db, cursor, KIV_FALSE);
    }
    if (rc != sOKAY) {
        // Nothing was linked: dbAddCursor is the last step and leaves an
        // unlinked cursor when it fails.
        if (rowtag != nullptr) PSP_FREE_TAG(rowtag);
        if (tag != nullptr) PSP_FREE_TAG(tag);
        return db != nullptr ? raiseOn(db, rc, kAddFn) : rc;
    }
    KIV_CHECK(cursorCheck(cursor));
    *pCursor = cursor;
    return sOKAY;
}

KIV_RETCODE dbAllocOrValidateCursor(KIV_DB db, KIV_CURSOR *pCursor) {
    KIV_ASSERT(pCursor != nullptr);
    if (*pCursor == nullptr) return dbAllocCursor(db, pCursor);
    KIV_TRY(dbValidateCursor(db, *pCursor));
    // A sentinel is constant (read-only memory): nothing may fill it.
    if (cursorIsSentinel(*pCursor)) return raiseOn(db, eINVCURSOROP, kAllocOrValidateFn);
    return sOKAY;
}

KIV_RETCODE dbAddCursor(KIV_DB db, KIV_CURSOR cursor, KIV_BOOL_T legacy) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && db->llCursors != nullptr);
    KIV_ASSERT(isValid(cursor) && !cursorIsSentinel(cursor));
    if (cursor->db == db) return sOKAY;
    if (cursor->db != nullptr) {
        if (!legacy) return sOKAY;
        unlinkFromDb(cursor);
    }
    KIV_TRY(b_llAddTail(db->llCursors, cursor));
    cursor->db = db;
    return sOKAY;
}

KIV_RETCODE handleAllocatedCursor(KIV_RETCODE rc, KIV_CURSOR cursor, KIV_CURSOR *pCursor) {
    if (cursor == nullptr) return rc;
    if (pCursor == nullptr) {
        (void)cursorFree(cursor); // always sOKAY
        return rc;
    }
    if (*pCursor == cursor) return rc; // the caller's own: it keeps its handle
    if (rc < 0) {
        (void)cursorFree(cursor);
        return rc;
    }
    *pCursor = cursor;
    return rc;
}

KIV_RETCODE cursorInitialize(KIV_CURSOR cursor, SCH_TBL_INFO_C ti, KIV_DB db) {
    KIV_ASSERT(isValid(cursor) && !cursorIsSentinel(cursor));
    KIV_ASSERT(db == nullptr || db->magic == KIV_DB_MAGIC);
    dropKind(cursor);
    if (db != nullptr) {
        const KIV_RETCODE rc = dbAddCursor(db, cursor, KIV_TRUE);
        if (rc != sOKAY) return raiseOn(db, rc, kAddFn);
    }
    if (ti == nullptr) {
        if (cursor->ti != nullptr) (void)cursorClose(cursor); // always sOKAY; drops the blob positions
        freeColValues(cursor);
        cursor->ti = nullptr;
        cursor->order = KIV_FORWARD;
        KIV_CHECK(cursorCheck(cursor));
        return sOKAY;
    }
    if (sch_tbl_type(ti) == KIV_TABLE_VIRTUAL) KIV_TRY(setVirtualTableInfo(cursor, ti));
    if (ti != cursor->ti) {
        const KIV_RETCODE rc = changeTable(cursor, ti);
        if (rc != sOKAY) {
            freeVirtualTableContext(cursor); // without a table it has no place
            return rc;
        }
    }
    cursor->order = KIV_FORWARD;
    KIV_CHECK(cursorCheck(cursor));
    return sOKAY;
}

KIV_RETCODE cursorClose(KIV_CURSOR cursor) {
    KIV_ASSERT(isValid(cursor));
    cursor->fcns->close(cursor);
    if (cursor->db != nullptr) {
        cursorResetBlobInfo(cursor, cursor->db->head.mtag);
        clearColValues(cursor);
        // Emptied; its small chunks stay for the values read next through
        // the cursor, or through the next cursor that takes the tag.
        psp_recycleTagMem(cursor->rowtag);
    }
    return sOKAY;
}

KIV_RETCODE cursorFree(KIV_CURSOR cursor) {
    KIV_ASSERT(isValid(cursor));
    if (cursorIsSentinel(cursor)) return sOKAY;
    (void)cursorClose(cursor); // always sOKAY
    cursor->fcns->free(cursor);
    PSP_FREE_TAG(cursor->rowtag);
    cursor->rowtag = nullptr;
    KIV_DB db = cursor->db;
    unlinkFromDb(cursor);
    if (db != nullptr) KIV_CHECK(dbCheckCursors(db));
    const PSP_MEMTAG tag = cursor->tag;
    cursor->magic = 0;
    PSP_FREE_TAG(tag); // the record with it
    return sOKAY;
}

void cursorResetBlobInfo(KIV_CURSOR cursor, PSP_MEMTAG tag) {
    KIV_ASSERT(isValid(cursor));
    KIV_DB db = cursor->db;
    if (db == nullptr || db->btBlobInfo == nullptr) return;
    B_BT bt = db->btBlobInfo;
    void *entry = b_btFirst(bt);
    while (entry != nullptr) {
        auto *bi = static_cast<BLOB_INFO *>(entry);
        if (bi->cursor == cursor) {
            void *removed = b_btDelete(bt, bi);
            KIV_ASSERT(removed == bi);
            (void)removed;
            PSP_FREE_MEM(bi, tag);
        }
        entry = b_btNext(bt); // after a delete: the entry that followed it
    }
    // The scratch must not keep pointers to positions that are gone.
    if (cursor->cvp != nullptr && cursor->ti != nullptr) {
        for (KIV_COL_INDEX i = 0; i < cursor->num_cvp; ++i) cursor->cvp[i].bi = nullptr;
    }
}

KIV_RETCODE cursorFitColValues(KIV_CURSOR cursor, uint32_t count, const char *fn) {
    KIV_ASSERT(isValid(cursor));
    if (count <= cursor->num_cvp) return sOKAY;
    if (count > UINT16_MAX) return cursorSetErrorStatus(cursor, eCOLCOUNTMISMATCH, fn);
    auto *grown = kiv::tagNewArray<S_KIV_COL_VALUEP>(cursor->tag, count);
    if (grown == nullptr) return cursorSetErrorStatus(cursor, eNOMEMORY, fn);
    // The entries hold nothing between calls but blob positions, which
    // the reads fill again.
    if (cursor->cvp != nullptr) PSP_FREE_MEM(cursor->cvp, cursor->tag);
    cursor->cvp = grown;
    cursor->num_cvp = static_cast<KIV_COL_INDEX>(count);
    return sOKAY;
}

void dbFreeCursors(KIV_DB db) {
    // Also for a handle made only in part (no magic yet, maybe no list).
    KIV_ASSERT(db != nullptr);
    if (db->llCursors == nullptr) return;
    while (void *head = b_llGetHead(db->llCursors)) {
        auto *cursor = static_cast<KIV_CURSOR>(head);
        KIV_ASSERT(isValid(cursor) && cursor->db == db);
        (void)cursorFree(cursor); // always sOKAY; unlinks it
    }
}

KIV_RETCODE cursorGetClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR *pCursor) {
    KIV_ASSERT(isValid(source) && pCursor != nullptr);
    if (*pCursor == source) return reverse ? reverseInPlace(source) : sOKAY;
    KIV_CURSOR dest = *pCursor;
    KIV_RETCODE rc = dest == nullptr ? dbAllocCursor(source->db, &dest) : dbValidateCursor(source->db, dest);
    if (rc == sOKAY) rc = dbValidateCursor(nullptr, source);
    // A sentinel is constant: nothing may be copied into it.
    if (rc == sOKAY && cursorIsSentinel(dest)) rc = cursorSetErrorStatus(source, eINVCURSOROP, kCloneFn);
    if (rc == sOKAY) rc = source->fcns->checkLocking(source, KIV_LOCK_READ);
    if (rc == sOKAY) rc = dbValidateCursor(source->db, dest);
    if (rc == sOKAY) rc = source->fcns->clone(source, reverse, dest);
    return handleAllocatedCursor(rc, dest, pCursor);
}
