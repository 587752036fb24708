// cursor_adjust.cpp - the walks over a handle's open cursors after a row
// deletion, a key value change and a blob change (cursor_adjust.h). Each
// callback decides from the cursor record alone whether the change touched
// it; the drivers fill the context once, so that the walk does no work for
// the cursors it passes by.
#include "core/blob/blob_io.h"
#include "core/cursor/cursor_adjust.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "core/trans/trans.h"

namespace {

bool sameTable(SCH_TBL_INFO_C a, SCH_TBL_INFO_C b) { return a == b || sch_tbl_index(a) == sch_tbl_index(b); }

bool sameKey(SCH_KEY_INFO_C a, SCH_KEY_INFO_C b) {
    return a == b || (sch_key_tbl_ndx(a) == sch_key_tbl_ndx(b) && sch_key_ndx(a) == sch_key_ndx(b));
}

// The kinds a deletion can touch: the two sentinels (never linked) to the
// row-range cursor; status cursors and cursors not yet filled stand on no
// row of a table.
bool rowBased(KIV_CURSOR_TYPE type) { return type >= CURSOR_TYPE_BEFORE_FIRST && type <= CURSOR_TYPE_REC_RANGE; }

// Whether the currency recorded a changed key value: its first instance's
// comparison of the old value with the new one.
bool recordedChange(const KEY_CURR *kc) {
    KIV_ASSERT(kc != nullptr);
    return kc->num_inst > 0 && kc->key_inst_curr[0].cmp != KIV_EQ;
}

// The currency of ki that a change through cursor ran with: the cursor's own
// when it is a key-scan cursor on ki, else the handle's (made if need be).
KIV_RETCODE changingCurr(KIV_DB db, KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KEY_CURR **pkc) {
    if (cursor != nullptr && cursor->type == CURSOR_TYPE_KEY_SCAN) {
        SCH_KEY_INFO_C own = nullptr;
        if (KEY_CURR *kc = cursorScanCurr(cursor, &own); kc != nullptr && sameKey(own, ki)) {
            *pkc = kc;
            return sOKAY;
        }
    }
    KIV_ASSERT(db != nullptr && db->btKeyInfo != nullptr);
    return getKeyCurr(db->btKeyInfo, ki, db, db->head.mtag, pkc);
}

// A key-scan or R-tree cursor on the deleted row.
KIV_RETCODE deleteUnderKeyCursor(CURSOR_HEAD *c, const ADJUST_DELETE_CTX *d) {
    SCH_KEY_INFO_C ki = nullptr;
    if (KEY_CURR *own = cursorScanCurr(c, &ki); own != nullptr) {
        KEY_CURR *used = nullptr;
        KIV_TRY(changingCurr(d->db, d->cursor, ki, &used));
        if (recordedChange(used)) keycurr_reset(own, d->db);
    }
    // On the row, or on it after changing its key: either way the row is
    // gone and the walk goes on from its place, as a deleted row's does.
    if ((c->status & (CURSOR_FLAG_ON_ROW | CURSOR_FLAG_READABLE)) != 0) c->status = CURSOR_STATUS_DELETED;
    return sOKAY;
}

} // namespace

KIV_RETCODE adjustDeleteFcn(void *cursor, void *ctx) {
    auto *c = static_cast<CURSOR_HEAD *>(cursor);
    const auto *d = static_cast<const ADJUST_DELETE_CTX *>(ctx);
    KIV_ASSERT(c != nullptr && d != nullptr && d->ti != nullptr && d->rowId != 0);
    if (c->status == CURSOR_STATUS_DROPPED || !rowBased(c->type) || c->ti == nullptr) return sOKAY;
    if (c->curr_row != d->rowId || !sameTable(c->ti, d->ti)) return sOKAY;
    switch (c->type) {
        case CURSOR_TYPE_REC_SCAN:
        case CURSOR_TYPE_SET_SCAN:
        case CURSOR_TYPE_REC_RANGE:
            c->status = CURSOR_STATUS_DELETED;
            break;
        case CURSOR_TYPE_SINGLETON:
            c->curr_row = 0;
            c->status = CURSOR_STATUS_ROW_GONE;
            break;
        case CURSOR_TYPE_KEY_SCAN:
        case CURSOR_TYPE_RTREE_SCAN:
            KIV_TRY(deleteUnderKeyCursor(c, d));
            break;
        default:
            // The sentinels carry no table: never here.
            KIV_ASSERT(false);
            break;
    }
    KIV_ASSERT(c->status != CURSOR_STATUS_DELETED || c->curr_row == d->rowId);
    return sOKAY;
}

KIV_RETCODE adjustCursorsForDelete(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, KIV_CURSOR cursor) {
    KIV_ASSERT(db != nullptr && ti != nullptr && rowId != 0);
    if (db->llCursors == nullptr) return sOKAY;
    ADJUST_DELETE_CTX d{db, ti, rowId, cursor};
    return b_llIterate(db->llCursors, adjustDeleteFcn, &d);
}

KIV_RETCODE adjustKeyFcn(void *cursor, void *ctx) {
    auto *c = static_cast<CURSOR_HEAD *>(cursor);
    const auto *k = static_cast<const ADJUST_KEY_CTX *>(ctx);
    KIV_ASSERT(c != nullptr && k != nullptr && k->ki != nullptr);
    if (c->type != CURSOR_TYPE_KEY_SCAN) return sOKAY;
    if (c == k->cursor) {
        KIV_ASSERT(c->status != CURSOR_STATUS_DROPPED);
        c->status = CURSOR_STATUS_KEY_CHANGED;
        return sOKAY;
    }
    if (k->changed == KIV_FALSE) return sOKAY;
    SCH_KEY_INFO_C ki = nullptr;
    if (KEY_CURR *own = cursorScanCurr(c, &ki); own != nullptr && sameKey(ki, k->ki)) keycurr_reset(own, own->db);
    return sOKAY;
}

KIV_RETCODE adjustCursorsForKey(KIV_DB db, KIV_CURSOR cursor, SCH_KEY_INFO_C ki) {
    KIV_ASSERT(db != nullptr && ki != nullptr);
    if (db->llCursors == nullptr) return sOKAY;
    KEY_CURR *used = nullptr;
    KIV_TRY(changingCurr(db, cursor, ki, &used));
    ADJUST_KEY_CTX k{cursor, ki, recordedChange(used) ? KIV_TRUE : KIV_FALSE};
    return b_llIterate(db->llCursors, adjustKeyFcn, &k);
}

KIV_RETCODE resetBlob(void *cursor, void *ctx) {
    auto *c = static_cast<CURSOR_HEAD *>(cursor);
    const auto *r = static_cast<const RESET_BLOB_CTX *>(ctx);
    KIV_ASSERT(c != nullptr && r != nullptr && r->db != nullptr && r->ci != nullptr);
    if (c == r->cursor || c->ti == nullptr || c->status == CURSOR_STATUS_DROPPED) return sOKAY;
    if (sch_tbl_index(c->ti) != sch_col_tbl_ndx(r->ci)) return sOKAY;
    BLOB_INFO *bi = nullptr;
    // No tag: a cursor without a position of the column gets none.
    if (blobGetInfo(r->db->btBlobInfo, c, r->ci, r->dbi, nullptr, &bi) != sOKAY) return sOKAY;
    KIV_ASSERT(bi != nullptr && bi->cursor == c);
    if (r->dbi != nullptr && bi->dbi != nullptr && bi->dbi != r->dbi) return sOKAY;
    blob_unbind(bi);
    return sOKAY;
}

KIV_RETCODE resetCursorsBlob(KIV_DB db, SCH_COL_INFO_C ci, KIV_CURSOR cursor, DB_INSTANCE *dbi) {
    KIV_ASSERT(db != nullptr && ci != nullptr && sch_col_is_lob(ci));
    if (db->llCursors == nullptr || db->btBlobInfo == nullptr || b_btCount(db->btBlobInfo) == 0) return sOKAY;
    RESET_BLOB_CTX r{db, ci, cursor, dbi};
    return b_llIterate(db->llCursors, resetBlob, &r);
}
