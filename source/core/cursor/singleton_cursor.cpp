// singleton_cursor.cpp - the cursor over exactly one row (singleton_cursor.h):
// its initialisation, its moves (which ignore the direction), positioning
// by row id and by key value, comparison, count, clone and free, and its
// checker.
//
// The cursor is on its row or before or after it. Coming back to the row
// verifies it, so a cursor whose row was deleted while it stood at an end
// (the deletion's walk only touches cursors on the row) finds out then and
// becomes row-gone instead of standing on a row that is not there.
#include "core/cursor/cursor.h"
#include "core/cursor/singleton_cursor.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"

namespace {

constexpr char kInitFn[] = "initializeSingletonCursor";
constexpr char kLoadTableFn[] = "cursorGetLoadTable";
constexpr char kNextFn[] = "singletonCursorNext";
constexpr char kPreviousFn[] = "singletonCursorPrevious";
constexpr char kRowIdFn[] = "singletonCursorMoveToRowId";
constexpr char kKeyFn[] = "singletonCursorMoveToKey";
constexpr char kCompareFn[] = "singletonCursorComparePosition";
constexpr char kRelatedFn[] = "singleCursorComparePosition";

DB_SINGLETON_CURSOR_CTX *ctxOf(const KIV_CURSOR_S *cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->type == CURSOR_TYPE_SINGLETON && cursor->ctx != nullptr);
    return static_cast<DB_SINGLETON_CURSOR_CTX *>(cursor->ctx);
}

// Back on the cursor's row, which must still be there; when it is not the
// cursor has no row any more.
KIV_RETCODE returnToRow(KIV_CURSOR cursor) {
    const DB_SINGLETON_CURSOR_CTX *ctx = ctxOf(cursor);
    KIV_ASSERT(cursor->db != nullptr && cursor->ti != nullptr && ctx->org_row != 0);
    cursor->curr_row = ctx->org_row;
    const KIV_RETCODE rc = dbCheckRowId(cursor->db, cursor->curr_row, cursor->ti, nullptr, cursor->db->head.hErr);
    if (rc != sOKAY) {
        cursor->curr_row = 0;
        cursor->status = CURSOR_STATUS_ROW_GONE;
    } else {
        cursor->status = CURSOR_STATUS_AT_ROW;
    }
    KIV_CHECK(singletonCursorCheck(cursor));
    return rc;
}

// One step away from the row or back to it: from the row to end (after it
// for next, before it for previous); from the other end back to the row.
KIV_RETCODE step(KIV_CURSOR cursor, KIV_PRIVATE_CURSOR_STATUS end, const char *info) {
    const KIV_PRIVATE_CURSOR_STATUS other =
        end == CURSOR_STATUS_AFTER_LAST ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    if (cursor->status == end) return cursorSetErrorStatus(cursor, eINVITERATION, info);
    if (cursor->status == CURSOR_STATUS_AT_ROW) {
        cursor->curr_row = 0;
        cursor->status = end;
        KIV_CHECK(singletonCursorCheck(cursor));
        return getRetcodeForCursorStatus(cursor);
    }
    if (cursor->status == other) return returnToRow(cursor);
    return cursorSetErrorStatus(cursor, eINVCURSORID, info);
}

// Whether a search of sv in ki can match one row only: a unique or primary
// key searched by all of its value.
bool matchesOneRow(SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv) {
    const KIV_KEY_TYPE type = sch_key_type(ki);
    if (type != KIV_KEY_TYPE_UNIQUE && type != KIV_KEY_TYPE_PRIMARY) return false;
    const bool wholeValue = sv->num == 0 || sv->num == sch_key_num_elems(ki);
    return wholeValue && sv->strlen == 0;
}

} // namespace

KIV_RETCODE initializeSingletonCursor(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, KIV_CURSOR cursor) {
    KIV_ASSERT(db != nullptr && ti != nullptr && cursor != nullptr);
    KIV_TRY(cursorInitialize(cursor, ti, db));
    auto *ctx = kiv::tagNew<DB_SINGLETON_CURSOR_CTX>(cursor->tag);
    if (ctx == nullptr) return cursorSetErrorStatus(cursor, eNOMEMORY, kInitFn);
    if (sch_tbl_type(ti) == KIV_TABLE_VIRTUAL) {
        // cursorInitialize gives a registered virtual table its context;
        // the virtual-table operations cannot work without it.
        if (cursor->vtCtx == nullptr) {
            PSP_FREE_MEM(ctx, cursor->tag);
            return cursorSetErrorStatus(cursor, eVTNOTREGISTERED, kLoadTableFn);
        }
        ctx->org_row = 0;
        cursor->fcns = &cursorVirtualSingletonFcns;
    } else {
        KIV_ASSERT(rowId != 0);
        ctx->org_row = rowId;
        cursor->fcns = &cursorSingletonFcns;
    }
    cursor->type = CURSOR_TYPE_SINGLETON;
    cursor->ctx = ctx;
    cursor->curr_row = ctx->org_row;
    cursor->status = CURSOR_STATUS_AT_ROW;
    cursor->order = KIV_FORWARD;
    KIV_CHECK(cursorCheck(cursor));
    KIV_CHECK(singletonCursorCheck(cursor));
    return sOKAY;
}

KIV_RETCODE singletonCursorFirstLast(KIV_CURSOR cursor) { return returnToRow(cursor); }

KIV_RETCODE singletonCursorNext(KIV_CURSOR cursor) { return step(cursor, CURSOR_STATUS_AFTER_LAST, kNextFn); }

KIV_RETCODE singletonCursorPrevious(KIV_CURSOR cursor) { return step(cursor, CURSOR_STATUS_BEFORE_FIRST, kPreviousFn); }

KIV_RETCODE singletonCursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId) {
    if (rowId != ctxOf(cursor)->org_row) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kRowIdFn);
    return returnToRow(cursor);
}

KIV_RETCODE singletonCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv) {
    KIV_ASSERT(ki != nullptr && sv != nullptr);
    const KIV_ROWID_T own = ctxOf(cursor)->org_row;
    KIV_DB db = cursor->db;
    KIV_ASSERT(db != nullptr && own != 0);
    if (sch_key_table(ki) != cursor->ti) return cursorSetErrorStatus(cursor, eINVCURSORCOL, kKeyFn);
    KEY_CURR *kc = nullptr;
    const KIV_RETCODE made = getKeyCurr(db->btKeyInfo, ki, db, db->head.mtag, &kc);
    if (made != sOKAY) return cursorSetErrorStatus(cursor, made, kKeyFn);
    const bool oneRow = matchesOneRow(ki, sv);
    KIV_ROWID_T found = 0;
    KIV_RETCODE rc = key_find(kc, KIV_FORWARD, sv, &found, db->head.hErr, db);
    // The rows of the value in key order: sv is the limit of each step, so
    // the walk ends after the value's last row.
    while (rc == sOKAY) {
        KIV_ASSERT(found != 0);
        if (found == own) {
            cursor->curr_row = own;
            cursor->status = CURSOR_STATUS_AT_ROW;
            KIV_CHECK(singletonCursorCheck(cursor));
            return sOKAY;
        }
        if (oneRow) break;
        rc = key_nextprev(kc, KIV_FORWARD, sv, &found, db->head.hErr, db);
    }
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    return cursorSetErrorStatus(cursor, eNOTINCURSOR, kKeyFn);
}

KIV_RETCODE singletonCursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other, KIV_CURSOR_COMPARE *pCompare) {
    KIV_ASSERT(other != nullptr && pCompare != nullptr);
    const DB_SINGLETON_CURSOR_CTX *ctx = ctxOf(cursor);
    if (other->type == CURSOR_TYPE_STATUS) return cursorSetErrorStatus(cursor, eINVCURSOROP, kCompareFn);
    if (cursorIsSentinel(other)) {
        // Its moves go the same way in either direction (a reversed clone
        // walks its row as a forward one does), so the sentinels are its
        // ends as they are a forward cursor's.
        KIV_CURSOR_S forward = *cursor;
        forward.order = KIV_FORWARD;
        return compareSpecialPositions(&forward, other, pCompare);
    }
    if (other->ti != cursor->ti) return cursorSetErrorStatus(cursor, eNOTRELATED, kRelatedFn);
    if (other->type == CURSOR_TYPE_SINGLETON) {
        if (ctxOf(other)->org_row != ctx->org_row) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kCompareFn);
        const KIV_RETCODE rc = compareSpecialPositions(cursor, other, pCompare);
        if (rc != sNOTFOUND) return rc;
        *pCompare = CURSOR_EQUAL; // both on the row
        return sOKAY;
    }
    if (other->curr_row == 0 || other->curr_row != ctx->org_row)
        return cursorSetErrorStatus(cursor, eNOTINCURSOR, kCompareFn);
    if (cursor->status == CURSOR_STATUS_BEFORE_FIRST)
        *pCompare = CURSOR_BEFORE;
    else if (cursor->status == CURSOR_STATUS_AFTER_LAST)
        *pCompare = CURSOR_AFTER;
    else
        *pCompare = CURSOR_EQUAL;
    return sOKAY;
}

KIV_RETCODE singletonCursorGetCount(KIV_CURSOR cursor, uint64_t *count) {
    KIV_ASSERT(cursor != nullptr && cursor->type == CURSOR_TYPE_SINGLETON);
    if (count != nullptr) *count = 1;
    return sOKAY;
}

KIV_RETCODE singletonCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest) {
    KIV_ASSERT(dest != nullptr && dest != source);
    const DB_SINGLETON_CURSOR_CTX *ctx = ctxOf(source);
    KIV_TRY(initializeSingletonCursor(source->db, source->ti, ctx->org_row, dest));
    if (reverse) {
        dest->curr_row = 0;
        dest->status = CURSOR_STATUS_BEFORE_FIRST;
        dest->order = source->order == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD;
    } else {
        dest->curr_row = source->curr_row;
        dest->status = source->status;
        dest->order = source->order;
    }
    KIV_CHECK(singletonCursorCheck(dest));
    return getRetcodeForCursorStatus(dest);
}

void singletonCursorFree(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->type == CURSOR_TYPE_SINGLETON);
    if (cursor->ctx != nullptr) PSP_FREE_MEM(cursor->ctx, cursor->tag);
    cursor->ctx = nullptr;
}

void singletonCursorCheck(const KIV_CURSOR_S *cursor) {
    if (!KIV_ASSERTIONS_ON) return;
    const DB_SINGLETON_CURSOR_CTX *ctx = ctxOf(cursor);
    KIV_ASSERT(cursor->magic == KIV_CURSOR_MAGIC && cursor->ti != nullptr);
    KIV_ASSERT(cursor->order == KIV_FORWARD || cursor->order == KIV_REVERSE);
    if (sch_tbl_type(cursor->ti) == KIV_TABLE_VIRTUAL) {
        // Its position is the virtual table's business.
        KIV_ASSERT(cursor->fcns == &cursorVirtualSingletonFcns && cursor->vtCtx != nullptr);
        KIV_ASSERT(ctx->org_row == 0);
        return;
    }
    KIV_ASSERT(cursor->fcns == &cursorSingletonFcns && ctx->org_row != 0);
    switch (cursor->status) {
        case CURSOR_STATUS_AT_ROW:
            KIV_ASSERT_MSG(cursor->curr_row == ctx->org_row, "a singleton stands on its own row only");
            break;
        case CURSOR_STATUS_BEFORE_FIRST:
        case CURSOR_STATUS_AFTER_LAST:
        case CURSOR_STATUS_ROW_GONE:
            KIV_ASSERT_MSG(cursor->curr_row == 0, "a singleton off its row has no current row");
            break;
        case CURSOR_STATUS_DROPPED:
            break;
        default:
            KIV_ASSERT_MSG(false, "singleton status 0x%x", static_cast<unsigned>(cursor->status));
            break;
    }
}
