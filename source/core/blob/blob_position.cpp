// blob_position.cpp - blob positions: the handle's tree of them, binding
// one to a row (which reads the row's null state and the blob's size from
// its last chunk), seeking, keeping the other positions on the same blob
// in step after a change, and removing one when its column goes.
#include "core/blob/blob_io.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "core/values/values.h"

namespace {

KIV_COMPARE order(uint64_t a, uint64_t b) { return a < b ? KIV_LT : (a > b ? KIV_GT : KIV_EQ); }

// The units of the row's blob: its last chunk's sequence times 4000 plus
// the units that chunk holds (0 without chunks).
KIV_RETCODE blobSize(SCH_COL_INFO_C ci, KIV_SLOT slot, uint64_t *size, KIV_ERR hErr, DB_INSTANCE *dbi) {
    static const char kFn[] = "readLastBlobChunk";
    *size = 0;
    uint64_t seq = 0;
    KIV_SLOT chunkSlot = 0;
    const KIV_RETCODE rc = blobindex_last(ci, slot, &seq, &chunkSlot, hErr, dbi);
    if (rc == sNOTFOUND) return sOKAY;
    KIV_TRY(rc);
    KIV_CHUNK *chunk = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_chunk(ci, chunkSlot, PGHOLD_R, &chunk, h.out(), &st, hErr, dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || chunk == nullptr) return KIV_RAISE(hErr, eDELETED, kFn);
    uint64_t units = 0;
    KIV_RETCODE urc = blobchunk_units(ci, chunk, &units);
    // The entry names a chunk of another row or sequence, or the sequence
    // leaves no room for its units in 64 bits.
    if (urc == sOKAY &&
        (chunk->owner != slot || chunk->seq != seq || units == 0 || seq > (UINT64_MAX - units) / BLOB_CHUNK_UNITS))
        urc = eDBCORRUPTED;
    if (urc != sOKAY) return KIV_RAISE(hErr, urc, kFn);
    *size = seq * BLOB_CHUNK_UNITS + units;
    return sOKAY;
}

struct AdjustCtx {
    const BLOB_INFO *from;
};

void adjustOne(void *item, void *ctx) {
    auto *bi = static_cast<BLOB_INFO *>(item);
    const BLOB_INFO *from = static_cast<const AdjustCtx *>(ctx)->from;
    if (bi == from || bi->dbi != from->dbi || bi->slot != from->slot || bi->dbi == nullptr) return;
    if (sch_col_tbl_ndx(bi->ci) != sch_col_tbl_ndx(from->ci) || sch_col_ndx(bi->ci) != sch_col_ndx(from->ci)) return;
    bi->size = from->size;
    bi->hasValue = from->hasValue;
    if (bi->pos > bi->size) bi->pos = bi->size;
}

} // namespace

KIV_COMPARE biCmp(const void *a, const void *b, void *) {
    const auto *x = static_cast<const BLOB_INFO *>(a);
    const auto *y = static_cast<const BLOB_INFO *>(b);
    KIV_ASSERT(x->ci != nullptr && y->ci != nullptr);
    KIV_COMPARE c = order(sch_col_tbl_ndx(x->ci), sch_col_tbl_ndx(y->ci));
    if (c == KIV_EQ) c = order(sch_col_ndx(x->ci), sch_col_ndx(y->ci));
    if (c == KIV_EQ) c = order(reinterpret_cast<uintptr_t>(x->cursor), reinterpret_cast<uintptr_t>(y->cursor));
    return c;
}

KIV_RETCODE blobGetInfo(B_BT bt, CURSOR_HEAD *cursor, SCH_COL_INFO_C ci, DB_INSTANCE *dbi, PSP_MEMTAG tag,
                        BLOB_INFO **pbi) {
    KIV_ASSERT(bt != nullptr && ci != nullptr && pbi != nullptr);
    KIV_ASSERT(sch_col_is_lob(ci));
    *pbi = nullptr;
    BLOB_INFO probe{};
    probe.cursor = cursor;
    probe.ci = ci;
    if (auto *found = static_cast<BLOB_INFO *>(b_btFind(bt, &probe)); found != nullptr) {
        *pbi = found;
        return sOKAY;
    }
    if (tag == nullptr) return sNOTFOUND;
    BLOB_INFO *bi = kiv::tagNew<BLOB_INFO>(tag);
    if (bi == nullptr) return eNOMEMORY;
    bi->cursor = cursor;
    bi->ci = ci;
    bi->dbi = nullptr;
    (void)dbi; // bound to its member by validateBlobInfo
    if (const KIV_RETCODE rc = b_btAdd(bt, bi); rc != sOKAY) {
        PSP_FREE_MEM(bi, tag);
        return rc;
    }
    *pbi = bi;
    return sOKAY;
}

KIV_RETCODE validateBlobInfo(BLOB_INFO *bi, KIV_SLOT slot, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(bi != nullptr && bi->ci != nullptr && dbi != nullptr);
    if (bi->dbi == dbi && bi->slot == slot && slot != 0) {
        KIV_ASSERT(bi->pos <= bi->size);
        return sOKAY;
    }
    blob_unbind(bi);
    SCH_COL_INFO_C ci = bi->ci;
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sch_col_table(ci), slot, PGHOLD_R, &row, h.out(), &st, hErr, dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || row == nullptr) return KIV_RAISE(hErr, eDELETED, "checkBlobForNull");
    KIV_VALUE v{};
    const KIV_RETCODE rc = row_get_column(row, ci, &v);
    h.release();
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, "validateBlobInfo");
    // The size is read after the row, so that a blob drawer set up on the
    // way (which unbinds the column's positions) is done before bi binds.
    uint64_t size = 0;
    KIV_TRY(blobSize(ci, slot, &size, hErr, dbi));
    bi->hasValue = v.status != vsNULL ? 1 : 0;
    bi->size = size;
    bi->pos = 0;
    bi->slot = slot;
    bi->dbi = dbi;
    return sOKAY;
}

KIV_RETCODE blobseek(int64_t offset, int origin, BLOB_INFO *bi, KIV_ERR hErr) {
    KIV_ASSERT(bi != nullptr && bi->pos <= bi->size);
    const auto delta = static_cast<uint64_t>(offset);
    uint64_t to = 0;
    switch (origin) {
        case B_START:
            to = delta;
            break;
        case B_CURRENT:
            to = bi->pos + delta;
            break;
        case B_END:
            to = bi->size + delta;
            break;
        default:
            return KIV_RAISE(hErr, eBLOBBADPOSITION, "blobseek");
    }
    if (to > bi->size) return KIV_RAISE(hErr, eBLOBBADPOSITION, "blobseek");
    bi->pos = to;
    return sOKAY;
}

void blobAdjustPositions(const BLOB_INFO *bi) {
    KIV_ASSERT(bi != nullptr && bi->dbi != nullptr && bi->pos <= bi->size);
    KIV_DB db = bi->dbi->head.db;
    if (db == nullptr || db->btBlobInfo == nullptr || b_btCount(db->btBlobInfo) < 2) return;
    AdjustCtx ctx{bi};
    b_btVisit(db->btBlobInfo, adjustOne, &ctx);
}

void blobRemoveFcn(KIV_DB db, CURSOR_HEAD *cursor, SCH_COL_INFO_C ci) {
    KIV_ASSERT(db != nullptr && ci != nullptr);
    if (db->btBlobInfo == nullptr) return;
    BLOB_INFO probe{};
    probe.cursor = cursor;
    probe.ci = ci;
    if (void *bi = b_btDelete(db->btBlobInfo, &probe); bi != nullptr) PSP_FREE_MEM(bi, db->head.mtag);
}
