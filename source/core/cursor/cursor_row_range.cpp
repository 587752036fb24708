// cursor_row_range.cpp - the row-range cursor: the live rows of one table
// whose row ids lie between two bounds of one union member (row_cursors.h),
// the cursor a bulk insert hands back over the rows it made.
//
// A range's row ids are consecutive slots, so the moves look at the row ids
// one by one (dbCheckRowId) instead of stepping through the table. A slot at
// or past the member's next free slot was never a row and neither is any
// slot above it: the searches stop there rather than look at every row id
// up to the bound. The moves run off the range the way the table scan runs
// off its table (an end in the direction of the search), so both kinds walk
// by one set of end rules.
#include "core/cursor/row_cursors.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"

namespace {

constexpr char kInitFn[] = "initializeRecRangeCursor";
constexpr char kNextFn[] = "recRangeCursorNext";
constexpr char kPreviousFn[] = "recRangeCursorPrevious";
constexpr char kMoveToRowIdFn[] = "recRangeCursorMoveToRowId";
constexpr char kMoveToKeyFn[] = "recRangeCursorMoveToKey";
constexpr char kMoveToPositionFn[] = "recCursorMoveToPosition";
constexpr char kCompareFn[] = "recRangeCursorComparePosition";
constexpr char kValidateFn[] = "validateRangeComparison";

DB_RANGE_CURSOR_CTX *rangeOf(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor->type == CURSOR_TYPE_REC_RANGE && cursor->ctx != nullptr);
    return static_cast<DB_RANGE_CURSOR_CTX *>(cursor->ctx);
}

const DB_RANGE_CURSOR_CTX *rangeOf(const KIV_CURSOR_S *cursor) {
    return cursor->type == CURSOR_TYPE_REC_RANGE ? static_cast<const DB_RANGE_CURSOR_CTX *>(cursor->ctx) : nullptr;
}

bool hasRange(const DB_RANGE_CURSOR_CTX *r) { return r != nullptr && r->start_row != 0; }

bool inRange(const DB_RANGE_CURSOR_CTX *r, KIV_ROWID_T rowId) {
    return hasRange(r) && rowId >= r->start_row && rowId <= r->end_row;
}

bool hasTable(const KIV_CURSOR_S *cursor) { return cursor->db != nullptr && cursor->ti != nullptr; }

// A cursor whose table was dropped has nothing left to read.
KIV_RETCODE noTable(const KIV_CURSOR_S *cursor, const char *info) {
    return cursorSetErrorStatus(cursor, eINVCURSOROP, info);
}

// What a row id of the range is.
enum class Slot {
    kLive,   // a row this transaction sees
    kGone,   // no row: deleted, or slot 0
    kUnused, // at or past the member's next free slot (and so is every row id above it)
};

// Classifies rowId without raising anything for the answers above; *next
// is the member's next free slot for kUnused. Other codes are raised (no
// info).
KIV_RETCODE classify(KIV_CURSOR cursor, KIV_ROWID_T rowId, Slot *slot, KIV_ROWID_T *next) {
    KIV_ROWID_T free = 0;
    const KIV_RETCODE rc = dbCheckRowId(cursor->db, rowId, cursor->ti, &free, nullptr);
    KIV_UNO uno = 0;
    const KIV_SLOT s = kiv_rowidDecode(rowId, &uno);
    if (rc == sOKAY) {
        *slot = Slot::kLive;
    } else if (rc == eDELETED || (rc == eINVROWIDVAL && s == 0 && uno < cursor->db->no_of_unions)) {
        *slot = Slot::kGone;
    } else if (rc == eINVROWIDVAL && free != 0) {
        KIV_ASSERT(free <= rowId);
        *slot = Slot::kUnused;
        *next = free;
    } else {
        return cursorSetErrorStatus(cursor, rc, nullptr);
    }
    return sOKAY;
}

// The first live row of the range from row id from upwards: sOKAY and
// *row, sENDOFCURSOR (unraised) when there is none, or a raised code.
KIV_RETCODE nextValidRow(KIV_CURSOR cursor, KIV_ROWID_T from, KIV_ROWID_T *row) {
    const DB_RANGE_CURSOR_CTX *r = rangeOf(cursor);
    if (!hasRange(r)) return sENDOFCURSOR;
    if (from < r->start_row) from = r->start_row;
    for (KIV_ROWID_T id = from; id != 0 && id <= r->end_row; ++id) { // id 0: wrapped past the top
        Slot slot = Slot::kGone;
        KIV_ROWID_T next = 0;
        KIV_TRY(classify(cursor, id, &slot, &next));
        if (slot == Slot::kLive) {
            *row = id;
            return sOKAY;
        }
        if (slot == Slot::kUnused) break;
    }
    return sENDOFCURSOR;
}

// The last live row of the range from row id from downwards.
KIV_RETCODE prevValidRow(KIV_CURSOR cursor, KIV_ROWID_T from, KIV_ROWID_T *row) {
    const DB_RANGE_CURSOR_CTX *r = rangeOf(cursor);
    if (!hasRange(r) || from < r->start_row) return sENDOFCURSOR;
    KIV_ROWID_T id = from < r->end_row ? from : r->end_row;
    for (;;) {
        Slot slot = Slot::kGone;
        KIV_ROWID_T next = 0;
        KIV_TRY(classify(cursor, id, &slot, &next));
        if (slot == Slot::kLive) {
            *row = id;
            return sOKAY;
        }
        if (slot == Slot::kUnused) {
            // Nothing from the next free slot up: go on below it.
            if (next <= r->start_row) return sENDOFCURSOR;
            id = next - 1;
            continue;
        }
        if (id == r->start_row) return sENDOFCURSOR;
        --id;
    }
}

// The end a search in dir runs to (ends name the natural order).
KIV_PRIVATE_CURSOR_STATUS endOf(KIV_DIRECTION dir) {
    return dir == KIV_FORWARD ? CURSOR_STATUS_AFTER_LAST : CURSOR_STATUS_BEFORE_FIRST;
}

KIV_RETCODE atRow(KIV_CURSOR cursor, KIV_ROWID_T rowId) {
    cursor->curr_row = rowId;
    cursor->status = CURSOR_STATUS_AT_ROW;
    KIV_CHECK(recRangeCursorCheck(cursor));
    return sOKAY;
}

KIV_RETCODE atEnd(KIV_CURSOR cursor, KIV_DIRECTION dir) {
    cursor->curr_row = 0;
    cursor->status = endOf(dir);
    KIV_CHECK(recRangeCursorCheck(cursor));
    return cursorSetErrorStatus(cursor, sENDOFCURSOR, nullptr);
}

// The outcome of a search in dir.
KIV_RETCODE settle(KIV_CURSOR cursor, KIV_DIRECTION dir, KIV_RETCODE rc, KIV_ROWID_T row) {
    if (rc == sOKAY) return atRow(cursor, row);
    if (rc == sENDOFCURSOR) return atEnd(cursor, dir);
    return rc; // raised by the search
}

// The natural moves. first and last narrow the range to the row found.
KIV_RETCODE naturalFirst(KIV_CURSOR cursor) {
    DB_RANGE_CURSOR_CTX *r = rangeOf(cursor);
    KIV_ROWID_T row = 0;
    const KIV_RETCODE rc = nextValidRow(cursor, r->start_row, &row);
    if (rc == sOKAY) r->start_row = row;
    return settle(cursor, KIV_FORWARD, rc, row);
}

KIV_RETCODE naturalLast(KIV_CURSOR cursor) {
    DB_RANGE_CURSOR_CTX *r = rangeOf(cursor);
    KIV_ROWID_T row = 0;
    const KIV_RETCODE rc = prevValidRow(cursor, r->end_row, &row);
    if (rc == sOKAY) r->end_row = row;
    return settle(cursor, KIV_REVERSE, rc, row);
}

KIV_RETCODE naturalNext(KIV_CURSOR cursor) {
    KIV_ROWID_T row = 0;
    const KIV_ROWID_T from = cursor->curr_row + 1;
    const KIV_RETCODE rc = from != 0 ? nextValidRow(cursor, from, &row) : sENDOFCURSOR;
    return settle(cursor, KIV_FORWARD, rc, row);
}

KIV_RETCODE naturalPrevious(KIV_CURSOR cursor) {
    KIV_ROWID_T row = 0;
    const KIV_RETCODE rc = cursor->curr_row > 1 ? prevValidRow(cursor, cursor->curr_row - 1, &row) : sENDOFCURSOR;
    return settle(cursor, KIV_REVERSE, rc, row);
}

bool forward(const KIV_CURSOR_S *cursor) { return cursor->order == KIV_FORWARD; }

bool rowKind(const KIV_CURSOR_S *cursor) {
    return cursor->type == CURSOR_TYPE_REC_SCAN || cursor->type == CURSOR_TYPE_REC_RANGE;
}

bool knowsRow(const KIV_CURSOR_S *cursor) {
    return (cursor->status & (CURSOR_FLAG_ON_ROW | CURSOR_FLAG_NEAR_ROW)) != 0;
}

bool rangeStatus(KIV_PRIVATE_CURSOR_STATUS s) {
    switch (s) {
        case CURSOR_STATUS_AT_ROW:
        case CURSOR_STATUS_BETWEEN_ROWS:
        case CURSOR_STATUS_BEFORE_FIRST:
        case CURSOR_STATUS_AFTER_LAST:
        case CURSOR_STATUS_DELETED:
        case CURSOR_STATUS_DROPPED:
            return true;
        default:
            return false;
    }
}

} // namespace

KIV_RETCODE initializeRecRangeCursor(KIV_DB db, SCH_TBL_INFO_C ti, KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr && ti != nullptr);
    KIV_TRY(cursorInitialize(cursor, ti, db));
    KIV_ASSERT(cursor->ctx == nullptr && cursor->type == CURSOR_TYPE_ALLOCATED);
    auto *ctx = kiv::tagNew<DB_RANGE_CURSOR_CTX>(cursor->tag);
    if (ctx == nullptr) return cursorSetErrorStatus(cursor, eNOMEMORY, kInitFn);
    cursor->type = CURSOR_TYPE_REC_RANGE;
    cursor->fcns = &recRangeCursorFcns;
    cursor->status = CURSOR_STATUS_BEFORE_FIRST;
    cursor->curr_row = 0;
    cursor->ctx = ctx;
    KIV_CHECK(recRangeCursorCheck(cursor));
    return sOKAY;
}

KIV_RETCODE recRangeCursorFirst(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr);
    if (!hasTable(cursor)) return noTable(cursor, nullptr);
    return forward(cursor) ? naturalFirst(cursor) : naturalLast(cursor);
}

KIV_RETCODE recRangeCursorLast(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr);
    if (!hasTable(cursor)) return noTable(cursor, nullptr);
    return forward(cursor) ? naturalLast(cursor) : naturalFirst(cursor);
}

KIV_RETCODE recRangeCursorNext(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr);
    if (!hasTable(cursor)) return noTable(cursor, kNextFn);
    const KIV_PRIVATE_CURSOR_STATUS s = cursor->status;
    if (forward(cursor)) {
        if (s == CURSOR_STATUS_AFTER_LAST) return cursorSetErrorStatus(cursor, eINVITERATION, kNextFn);
        return s == CURSOR_STATUS_BEFORE_FIRST ? naturalFirst(cursor) : naturalNext(cursor);
    }
    if (s == CURSOR_STATUS_BEFORE_FIRST) return cursorSetErrorStatus(cursor, eINVITERATION, kNextFn);
    return s == CURSOR_STATUS_AFTER_LAST ? naturalLast(cursor) : naturalPrevious(cursor);
}

KIV_RETCODE recRangeCursorPrevious(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr);
    if (!hasTable(cursor)) return noTable(cursor, kPreviousFn);
    const KIV_PRIVATE_CURSOR_STATUS s = cursor->status;
    if (forward(cursor)) {
        if (s == CURSOR_STATUS_BEFORE_FIRST) return cursorSetErrorStatus(cursor, eINVITERATION, kPreviousFn);
        return s == CURSOR_STATUS_AFTER_LAST ? naturalLast(cursor) : naturalPrevious(cursor);
    }
    if (s == CURSOR_STATUS_AFTER_LAST) return cursorSetErrorStatus(cursor, eINVITERATION, kPreviousFn);
    return s == CURSOR_STATUS_BEFORE_FIRST ? naturalFirst(cursor) : naturalNext(cursor);
}

KIV_RETCODE recRangeCursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId) {
    KIV_ASSERT(cursor != nullptr);
    if (!hasTable(cursor)) return noTable(cursor, kMoveToRowIdFn);
    if (!inRange(rangeOf(cursor), rowId)) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kMoveToRowIdFn);
    Slot slot = Slot::kGone;
    KIV_ROWID_T next = 0;
    KIV_TRY(classify(cursor, rowId, &slot, &next));
    if (slot == Slot::kLive) return atRow(cursor, rowId);
    // No row there: between its neighbours, so that next and previous go on
    // from this row id.
    cursor->curr_row = rowId;
    cursor->status = CURSOR_STATUS_BETWEEN_ROWS;
    KIV_CHECK(recRangeCursorCheck(cursor));
    return cursorSetErrorStatus(cursor, sNOTFOUND, nullptr);
}

KIV_RETCODE recRangeCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv) {
    KIV_ASSERT(cursor != nullptr);
    KIV_ROWID_T rowId = 0;
    KIV_TRY(recCursorFindKeyRow(cursor, ki, sv, "recCursorMoveToKey", &rowId));
    // The row holds the value, but the cursor holds only its range.
    if (!inRange(rangeOf(cursor), rowId)) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kMoveToKeyFn);
    return atRow(cursor, rowId);
}

KIV_RETCODE validateRangeComparison(const KIV_CURSOR_S *c1, const KIV_CURSOR_S *c2, bool requireC2Position) {
    KIV_ASSERT(c1 != nullptr && c2 != nullptr);
    const DB_RANGE_CURSOR_CTX *r1 = rangeOf(c1);
    KIV_ASSERT(r1 != nullptr);
    const DB_RANGE_CURSOR_CTX *r2 = rangeOf(c2);
    if ((c1->status & CURSOR_FLAG_CAN_MOVE) == 0 || (c2->status & CURSOR_FLAG_CAN_MOVE) == 0)
        return cursorSetErrorStatus(c1, eINVCURSOROP, kValidateFn);
    if (c2->status == CURSOR_STATUS_BEFORE_FIRST && r1->start_row != 0 &&
        (r2 == nullptr || r2->start_row != r1->start_row))
        return cursorSetErrorStatus(c1, eNOTINCURSOR, kValidateFn);
    if (c2->status == CURSOR_STATUS_AFTER_LAST && r1->end_row != 0 && (r2 == nullptr || r2->end_row != r1->end_row))
        return cursorSetErrorStatus(c1, eNOTINCURSOR, kValidateFn);
    if (requireC2Position && (c2->status & CURSOR_FLAG_ON_ROW) == 0)
        return cursorSetErrorStatus(c1, eNOTINCURSOR, kValidateFn);
    if (knowsRow(c2)) {
        if ((r1->start_row != 0 && c2->curr_row < r1->start_row) || (r1->end_row != 0 && c2->curr_row > r1->end_row))
            return cursorSetErrorStatus(c1, eNOTINCURSOR, kValidateFn);
    }
    return sOKAY;
}

KIV_RETCODE recRangeCursorComparePosition(KIV_CURSOR c1, const KIV_CURSOR_S *c2, KIV_CURSOR_COMPARE *pCompare) {
    KIV_ASSERT(c1 != nullptr && c2 != nullptr && pCompare != nullptr && c2->magic == KIV_CURSOR_MAGIC);
    if (c2->type == CURSOR_TYPE_STATUS || (c1->status & CURSOR_FLAG_CAN_MOVE) == 0 ||
        (c2->status & CURSOR_FLAG_CAN_MOVE) == 0)
        return cursorSetErrorStatus(c1, eINVCURSOROP, kCompareFn);
    if (cursorIsSentinel(c2)) {
        const KIV_RETCODE rc = compareSpecialPositions(c1, c2, pCompare);
        KIV_ASSERT(rc == sOKAY); // a sentinel is always special
        return rc;
    }
    if (c2->ti != c1->ti) return cursorSetErrorStatus(c1, eNOTRELATED, kCompareFn);
    if (!rowKind(c2) && (c2->status & CURSOR_FLAG_ON_ROW) == 0)
        return cursorSetErrorStatus(c1, eNOTINCURSOR, kCompareFn);
    switch (c2->type) {
        case CURSOR_TYPE_KEY_SCAN:
        case CURSOR_TYPE_SET_SCAN:
        case CURSOR_TYPE_SINGLETON:
            KIV_TRY(validateRangeComparison(c1, c2, true));
            break;
        case CURSOR_TYPE_REC_SCAN:
        case CURSOR_TYPE_REC_RANGE:
            KIV_TRY(validateRangeComparison(c1, c2, false));
            break;
        default:
            return cursorSetErrorStatus(c1, eINVCURSOROP, kCompareFn);
    }
    return recCursorComparison(c1, c2, pCompare);
}

KIV_RETCODE recRangeCursorMoveToPosition(KIV_CURSOR c1, const KIV_CURSOR_S *c2) {
    KIV_ASSERT(c1 != nullptr && c2 != nullptr && c2->magic == KIV_CURSOR_MAGIC);
    DB_RANGE_CURSOR_CTX *r1 = rangeOf(c1);
    if (cursorIsSentinel(c2)) {
        // The ends of c1's own walk: a reverse walk starts after the last
        // row.
        const bool toStart = c2->type == CURSOR_TYPE_BEFORE_FIRST;
        c1->curr_row = 0;
        c1->status = toStart == (c1->order == KIV_FORWARD) ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
        KIV_CHECK(recRangeCursorCheck(c1));
        return sOKAY;
    }
    if (c2->ti != c1->ti) return cursorSetErrorStatus(c1, eNOTRELATED, kMoveToPositionFn);
    const DB_RANGE_CURSOR_CTX *r2 = rangeOf(c2);
    // An end of the other cursor that is this range's end too.
    const bool sameStart =
        r2 != nullptr ? r2->start_row == r1->start_row : c2->type == CURSOR_TYPE_REC_SCAN && r1->start_row == 0;
    const bool sameEnd =
        r2 != nullptr ? r2->end_row == r1->end_row : c2->type == CURSOR_TYPE_REC_SCAN && r1->end_row == 0;
    if ((c2->status == CURSOR_STATUS_BEFORE_FIRST && sameStart) ||
        (c2->status == CURSOR_STATUS_AFTER_LAST && sameEnd)) {
        c1->curr_row = 0;
        c1->status = c2->status;
        KIV_CHECK(recRangeCursorCheck(c1));
        return cursorSetErrorStatus(c1, sENDOFCURSOR, nullptr);
    }
    if (rowKind(c2) || (c2->status & CURSOR_FLAG_ON_ROW) != 0) {
        if (!knowsRow(c2) || c2->curr_row == 0) return cursorSetErrorStatus(c1, eNOCURRENTROW, kMoveToPositionFn);
        KIV_TRY(validateRangeComparison(c1, c2, false));
        // Standing next to a bound row outside it is standing at that end
        // of the range, in row-id order whatever c1's direction.
        if (c2->curr_row == r1->start_row && (c2->status & CURSOR_FLAG_BEFORE) != 0) return atEnd(c1, KIV_REVERSE);
        if (c2->curr_row == r1->end_row && (c2->status & CURSOR_FLAG_AFTER) != 0) return atEnd(c1, KIV_FORWARD);
        return recRangeCursorMoveToRowId(c1, c2->curr_row);
    }
    return cursorSetErrorStatus(c1, eNOTINCURSOR, kMoveToPositionFn);
}

KIV_RETCODE recRangeCursorGetCount(KIV_CURSOR cursor, uint64_t *count) {
    KIV_ASSERT(cursor != nullptr && count != nullptr);
    if (!hasTable(cursor)) return noTable(cursor, nullptr);
    const DB_RANGE_CURSOR_CTX *r = rangeOf(cursor);
    uint64_t n = 0;
    if (hasRange(r)) {
        for (KIV_ROWID_T id = r->start_row; id != 0 && id <= r->end_row; ++id) { // id 0: wrapped past the top
            Slot slot = Slot::kGone;
            KIV_ROWID_T next = 0;
            KIV_TRY(classify(cursor, id, &slot, &next));
            if (slot == Slot::kUnused) break;
            if (slot == Slot::kLive) ++n;
        }
    }
    *count = n;
    return sOKAY;
}

KIV_RETCODE recRangeCursorDisconnect(KIV_CURSOR cursor, SCH_REF_INFO_C ri) { return recCursorDisconnect(cursor, ri); }

KIV_RETCODE recRangeCursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *tableId) {
    return recCursorGetTableId(cursor, tableId);
}

KIV_RETCODE rowRangeCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest) {
    KIV_ASSERT(source != nullptr && dest != nullptr && source != dest);
    const DB_RANGE_CURSOR_CTX bounds = *rangeOf(source);
    if (source->ti == nullptr) return cursorSetErrorStatus(source, eINVCURSOROP, nullptr);
    KIV_TRY(initializeRecRangeCursor(source->db, source->ti, dest));
    *rangeOf(dest) = bounds;
    if (reverse) {
        dest->order = source->order == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD;
        dest->curr_row = 0;
        dest->status = forward(dest) ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    } else {
        dest->order = source->order;
        dest->curr_row = source->curr_row;
        dest->status = source->status;
    }
    KIV_CHECK(recRangeCursorCheck(dest));
    return getRetcodeForCursorStatus(dest);
}

void rowRangeCursorFree(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr);
    if (cursor->ctx != nullptr) PSP_FREE_MEM(cursor->ctx, cursor->tag);
    cursor->ctx = nullptr;
}

void rowRangeCursorClose(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr);
    if (cursor->ctx == nullptr) return;
    *rangeOf(cursor) = DB_RANGE_CURSOR_CTX{};
    // An empty range holds no row: a position on one would outlive it.
    if (cursor->status != CURSOR_STATUS_DROPPED) {
        cursor->curr_row = 0;
        cursor->status = forward(cursor) ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    }
    KIV_CHECK(recRangeCursorCheck(cursor));
}

void recRangeCursorCheck(const KIV_CURSOR_S *cursor) {
    if (!KIV_ASSERTIONS_ON) return;
    cursorCheck(cursor);
    KIV_ASSERT(cursor->type == CURSOR_TYPE_REC_RANGE && cursor->fcns == &recRangeCursorFcns);
    const DB_RANGE_CURSOR_CTX *r = rangeOf(cursor);
    KIV_ASSERT_MSG(r != nullptr, "a row range has its bounds");
    KIV_ASSERT_MSG((r->start_row == 0) == (r->end_row == 0), "bounds 0x%llx 0x%llx",
                   static_cast<unsigned long long>(r->start_row), static_cast<unsigned long long>(r->end_row));
    KIV_ASSERT_MSG(rangeStatus(cursor->status), "row range status 0x%x", static_cast<unsigned>(cursor->status));
    if (hasRange(r)) {
        KIV_UNO u1 = 0, u2 = 0;
        KIV_ASSERT(kiv_rowidDecode(r->start_row, &u1) != 0);
        (void)kiv_rowidDecode(r->end_row, &u2);
        KIV_ASSERT_MSG(u1 == u2 && r->start_row <= r->end_row, "a range lies in one member, in order");
        if (cursor->db != nullptr) KIV_ASSERT(u1 < cursor->db->no_of_unions);
    }
    if (cursor->status == CURSOR_STATUS_DROPPED) return;
    KIV_ASSERT(cursor->ti != nullptr);
    if (cursor->status == CURSOR_STATUS_BEFORE_FIRST || cursor->status == CURSOR_STATUS_AFTER_LAST) {
        KIV_ASSERT_MSG(cursor->curr_row == 0, "an end names no row");
        return;
    }
    KIV_ASSERT_MSG(inRange(r, cursor->curr_row), "row 0x%llx outside its range",
                   static_cast<unsigned long long>(cursor->curr_row));
}
