// blob_reset.cpp - unbinding and freeing the handle's blob positions. A
// position caches the size of the blob it is bound to; when the column's
// drawer loses its cached items (a clear, a rollback, a lock given up) the
// position forgets its row and reads the size again on its next use.
#include "core/blob_structs.h"
#include "core/item/item.h"

namespace {

bool sameColumn(SCH_COL_INFO_C a, SCH_COL_INFO_C b) {
    return a == b || (sch_col_tbl_ndx(a) == sch_col_tbl_ndx(b) && sch_col_ndx(a) == sch_col_ndx(b));
}

struct ResetCtx {
    SCH_COL_INFO_C ci; // NULL: every column
};

void resetOne(void *item, void *ctx) {
    auto *bi = static_cast<BLOB_INFO *>(item);
    const auto *r = static_cast<const ResetCtx *>(ctx);
    KIV_ASSERT(bi != nullptr && bi->ci != nullptr);
    if (r->ci == nullptr || sameColumn(bi->ci, r->ci)) blob_unbind(bi);
}

} // namespace

// Unbinding changes no field the tree orders by (column, cursor), so the
// visit may write the positions it is shown.
void blob_reset(KIV_DB db, SCH_COL_INFO_C ci) {
    KIV_ASSERT(db != nullptr && ci != nullptr);
    if (db->btBlobInfo == nullptr || b_btCount(db->btBlobInfo) == 0) return;
    ResetCtx ctx{ci};
    b_btVisit(db->btBlobInfo, resetOne, &ctx);
}

void blob_reset_all(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    if (db->btBlobInfo == nullptr || b_btCount(db->btBlobInfo) == 0) return;
    ResetCtx ctx{nullptr};
    b_btVisit(db->btBlobInfo, resetOne, &ctx);
}

void blob_free_all(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    if (db->btBlobInfo == nullptr) return;
    while (void *bi = b_btDeleteFirst(db->btBlobInfo)) PSP_FREE_MEM(bi, db->head.mtag);
    KIV_ASSERT(b_btCount(db->btBlobInfo) == 0);
}

void blob_unbind(BLOB_INFO *bi) {
    bi->slot = 0;
    bi->pos = 0;
    bi->size = 0;
    bi->hasValue = 0;
    bi->dbi = nullptr;
}
