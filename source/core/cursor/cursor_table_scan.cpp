// cursor_table_scan.cpp - the table scan: every live row of one table in
// row-id order, member by member (row_cursors.h). Its position is the
// record's status and curr_row, so every move reads the table again from
// there through the row steps (dbMoveToAdjacentRow, which reads ahead in
// batches); rows inserted or deleted between two moves are seen as they are
// then. Its moves also serve the key walk of a row-id key, its move to
// another cursor's position the singleton, and its row-id comparison the
// row-range cursor.
#include "core/cursor/row_cursors.h"
#include "base/errors/errorapi.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/ref/ref_links.h"
#include "core/row/row_engine.h"
#include "core/trans/trans.h"

namespace {

constexpr char kNextFn[] = "recCursorNext";
constexpr char kMoveToRowIdFn[] = "recCursorMoveToRowId";
constexpr char kMoveToKeyFn[] = "recCursorMoveToKey";
constexpr char kMoveToPositionFn[] = "recCursorMoveToPosition";
constexpr char kCompareFn[] = "recCursorComparePosition";
constexpr char kCountFn[] = "recCursorGetCount";
constexpr char kDisconnectFn[] = "recCursorDisconnect";
constexpr char kVirtualFn[] = "cursorGetVirtualTableContext";
constexpr char kGetRowsFn[] = "dbGetRows";

KIV_ERR errOf(const KIV_CURSOR_S *cursor) { return cursor->db != nullptr ? cursor->db->head.hErr : nullptr; }

KIV_DIRECTION opposite(KIV_DIRECTION dir) { return dir == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD; }

// The end a search in dir runs to (ends name the natural order).
KIV_PRIVATE_CURSOR_STATUS endOf(KIV_DIRECTION dir) {
    return dir == KIV_FORWARD ? CURSOR_STATUS_AFTER_LAST : CURSOR_STATUS_BEFORE_FIRST;
}

// A cursor whose table is gone (dropped) or was never given has nothing to
// read.
bool hasTable(const KIV_CURSOR_S *cursor) { return cursor->db != nullptr && cursor->ti != nullptr; }

KIV_RETCODE noTable(const KIV_CURSOR_S *cursor, const char *info) {
    return cursorSetErrorStatus(cursor, eINVCURSOROP, info);
}

// The kind checker after a move, for a cursor that is a table scan (the
// moves also run for key cursors of a row-id key).
void checkMoved(const KIV_CURSOR_S *cursor) {
    if (cursor->type == CURSOR_TYPE_REC_SCAN) recCursorCheck(cursor);
}

KIV_RETCODE atRow(KIV_CURSOR cursor, KIV_ROWID_T rowId) {
    KIV_ASSERT(rowId != 0);
    cursor->curr_row = rowId;
    cursor->status = CURSOR_STATUS_AT_ROW;
    KIV_CHECK(checkMoved(cursor));
    return sOKAY;
}

// A search in dir found no row: the cursor stands at that end.
KIV_RETCODE atEnd(KIV_CURSOR cursor, KIV_DIRECTION dir) {
    cursor->curr_row = 0;
    cursor->status = endOf(dir);
    KIV_CHECK(checkMoved(cursor));
    return cursorSetErrorStatus(cursor, sENDOFCURSOR, nullptr);
}

// The row id a search in dir from the table's edge starts at: slot 0 of a
// member stands before its first row going forward and after its last row
// in reverse.
KIV_ROWID_T edgeOf(const KIV_CURSOR_S *cursor, KIV_DIRECTION dir) {
    KIV_ASSERT(cursor->db->no_of_unions >= 1);
    const KIV_UNO start = dir == KIV_FORWARD ? 0 : static_cast<KIV_UNO>(cursor->db->no_of_unions - 1);
    return kiv_rowidEncode(start, 0);
}

// The first live row in dir from the table's edge.
KIV_RETCODE boundary(KIV_DIRECTION dir, KIV_CURSOR cursor) {
    if (!hasTable(cursor)) return noTable(cursor, nullptr);
    DB_ROWADDR addr{cursor->ti, edgeOf(cursor, dir)};
    const KIV_RETCODE rc = dbMoveToAdjacentRow(cursor->db, dir, &addr, errOf(cursor));
    if (rc == sOKAY) return atRow(cursor, addr.rowId);
    if (rc == sNOTFOUND) return atEnd(cursor, dir);
    return cursorSetErrorStatus(cursor, rc, nullptr);
}

// Where a reverse step from rowId starts, for a position that is not on a
// live row. Slot 0 stands before its member's first row, but the row steps
// read it as after the member's last: slot 1 has nothing before it in the
// member, so the step goes on to the member below. A slot past the member's
// used slots starts at its next free slot instead of reading every slot
// in between (a row id far past the end would take ages).
KIV_RETCODE reverseStart(const KIV_CURSOR_S *cursor, KIV_ROWID_T *rowId) {
    KIV_UNO uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(*rowId, &uno);
    if (uno >= cursor->db->no_of_unions) return sOKAY; // the step refuses it
    if (slot == 0) {
        *rowId = kiv_rowidEncode(uno, 1);
        return sOKAY;
    }
    KIV_ROWID_T next = 0;
    const KIV_RETCODE rc = dbCheckRowId(cursor->db, *rowId, cursor->ti, &next, nullptr);
    if (rc == eINVROWIDVAL && next != 0) {
        KIV_ASSERT(next <= *rowId);
        *rowId = next;
        return sOKAY;
    }
    if (rc == sOKAY || rc == eDELETED || rc == eINVROWIDVAL) return sOKAY;
    return cursorSetErrorStatus(cursor, rc, nullptr);
}

// The neighbour in dir of the cursor's position.
KIV_RETCODE adjacent(KIV_DIRECTION dir, KIV_CURSOR cursor) {
    const bool forward = dir == KIV_FORWARD;
    const KIV_PRIVATE_CURSOR_STATUS s = cursor->status;
    if (s == endOf(dir)) return cursorSetErrorStatus(cursor, eINVITERATION, kNextFn);
    if (s == endOf(opposite(dir))) return boundary(dir, cursor);
    if (!hasTable(cursor)) return noTable(cursor, kNextFn);
    if ((forward && s == CURSOR_STATUS_JUST_BEFORE) || (!forward && s == CURSOR_STATUS_JUST_AFTER)) {
        // The row the cursor stands next to is the neighbour while it
        // lives (a key cursor of the row-id key next to a row is not told
        // of its deletion); once gone the step goes on from its place.
        const KIV_RETCODE rc = dbCheckRowId(cursor->db, cursor->curr_row, cursor->ti, nullptr, nullptr);
        if (rc == sOKAY) return atRow(cursor, cursor->curr_row);
        if (rc != eDELETED && rc != eINVROWIDVAL) return cursorSetErrorStatus(cursor, rc, kNextFn);
    }
    DB_ROWADDR addr{cursor->ti, cursor->curr_row};
    if (!forward && s != CURSOR_STATUS_AT_ROW) KIV_TRY(reverseStart(cursor, &addr.rowId));
    const KIV_RETCODE rc = dbMoveToAdjacentRow(cursor->db, dir, &addr, errOf(cursor));
    if (rc == sOKAY) return atRow(cursor, addr.rowId);
    if (rc == sNOTFOUND) return atEnd(cursor, dir);
    return rc; // raised by the steps
}

bool rowKind(const KIV_CURSOR_S *cursor) {
    return cursor->type == CURSOR_TYPE_REC_SCAN || cursor->type == CURSOR_TYPE_REC_RANGE;
}

const DB_RANGE_CURSOR_CTX *rangeOf(const KIV_CURSOR_S *cursor) {
    return cursor->type == CURSOR_TYPE_REC_RANGE ? static_cast<const DB_RANGE_CURSOR_CTX *>(cursor->ctx) : nullptr;
}

// The row id a comparison orders a cursor by, when it has one.
bool comparedRowId(const KIV_CURSOR_S *cursor, KIV_ROWID_T *rowId) {
    if ((cursor->status & (CURSOR_FLAG_ON_ROW | CURSOR_FLAG_NEAR_ROW)) != 0) {
        *rowId = cursor->curr_row;
        return true;
    }
    // A row range's ends are its bounds.
    if (const DB_RANGE_CURSOR_CTX *r = rangeOf(cursor); r != nullptr) {
        const KIV_ROWID_T bound = cursor->status == CURSOR_STATUS_BEFORE_FIRST ? r->start_row
                                  : cursor->status == CURSOR_STATUS_AFTER_LAST ? r->end_row
                                                                               : 0;
        *rowId = bound;
        return bound != 0;
    }
    return false;
}

int sign(KIV_DIRECTION dir) { return dir == KIV_REVERSE ? -1 : 1; }

bool before(const KIV_CURSOR_S *c) { return (c->status & CURSOR_FLAG_BEFORE) != 0; }
bool after(const KIV_CURSOR_S *c) { return (c->status & CURSOR_FLAG_AFTER) != 0; }

// The order of two positions at one row id.
int tieByFlags(const KIV_CURSOR_S *c1, const KIV_CURSOR_S *c2) {
    if (before(c1) && !before(c2)) return -1;
    if (after(c1) && !after(c2)) return 1;
    if (before(c2) && !before(c1)) return 1;
    if (after(c2) && !after(c1)) return -1;
    return 0;
}

bool scanStatus(KIV_PRIVATE_CURSOR_STATUS s) {
    switch (s) {
        case CURSOR_STATUS_AT_ROW:
        case CURSOR_STATUS_BETWEEN_ROWS:
        case CURSOR_STATUS_JUST_BEFORE:
        case CURSOR_STATUS_JUST_AFTER:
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

KIV_RETCODE initializeRecCursor(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr && ti != nullptr);
    KIV_TRY(cursorInitialize(cursor, ti, db));
    KIV_ASSERT(cursor->ti == ti && cursor->ctx == nullptr && cursor->order == KIV_FORWARD);
    const bool isVirtual = sch_tbl_type(ti) == KIV_TABLE_VIRTUAL;
    if (isVirtual && cursor->vtCtx == nullptr) return cursorSetErrorStatus(cursor, eVTNOTREGISTERED, kVirtualFn);
    cursor->type = CURSOR_TYPE_REC_SCAN;
    cursor->fcns = isVirtual ? &virtualCursorFcns : &standardCursorFcns;
    cursor->curr_row = rowId;
    cursor->status = rowId != 0 ? CURSOR_STATUS_AT_ROW : CURSOR_STATUS_BEFORE_FIRST;
    KIV_CHECK(recCursorCheck(cursor));
    if (isVirtual) {
        const KIV_VT_CTX_S *vt = cursor->vtCtx;
        KIV_ASSERT(vt->loadTable != nullptr);
        if (vt->loadTable->vtOpen != nullptr) return vt->loadTable->vtOpen(vt->sysCtx, vt->regCtx);
    }
    return sOKAY;
}

KIV_RETCODE getRows(KIV_DB db, SCH_TBL_INFO_C ti, KIV_CURSOR cursor) {
    KIV_ASSERT(db != nullptr && ti != nullptr && cursor != nullptr);
    const KIV_RETCODE rc = initializeRecCursor(db, ti, 0, cursor);
    // Also the code of a virtual table's open callback, which nobody has
    // reported yet.
    if (rc < 0) return KIV_RAISE(db->head.hErr, rc, nullptr);
    return rc;
}

KIV_RETCODE dbGetRows(KIV_DB db, KIV_TABLE_ID tableId, KIV_CURSOR *pCursor) {
    KIV_ASSERT(db != nullptr);
    if (pCursor == nullptr) return KIV_RAISE(db->head.hErr, eINVNULLARG, kGetRowsFn);
    KIV_CURSOR cursor = *pCursor;
    KIV_RETCODE rc = dbAllocOrValidateCursor(db, &cursor);
    if (rc == sOKAY) {
        SCH_TBL_INFO_C ti = nullptr;
        // The id check raises without info: raised again with the filler's.
        rc = ntable_check(tableId, &ti, db);
        rc = rc != sOKAY ? KIV_RAISE(db->head.hErr, rc, kGetRowsFn) : getRows(db, ti, cursor);
    }
    return handleAllocatedCursor(rc, cursor, pCursor);
}

KIV_RETCODE recCursorFirst(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC);
    return boundary(cursor->order, cursor);
}

KIV_RETCODE recCursorLast(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC);
    return boundary(opposite(cursor->order), cursor);
}

KIV_RETCODE recCursorNext(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC);
    return adjacent(cursor->order, cursor);
}

KIV_RETCODE recCursorPrevious(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC);
    return adjacent(opposite(cursor->order), cursor);
}

KIV_RETCODE recCursorRowNextTo(const KIV_CURSOR_S *cursor, KIV_DIRECTION dir, const KIV_ROWID_T *from,
                               KIV_ROWID_T *rowId) {
    KIV_ASSERT(cursor != nullptr && rowId != nullptr && (dir == KIV_FORWARD || dir == KIV_REVERSE));
    if (!hasTable(cursor)) return noTable(cursor, nullptr);
    DB_ROWADDR addr{cursor->ti, from != nullptr ? *from : edgeOf(cursor, dir)};
    if (from != nullptr) {
        KIV_UNO uno = 0;
        (void)kiv_rowidDecode(*from, &uno); // the member number only
        // A row id past the last member lies after every row.
        if (uno >= cursor->db->no_of_unions) {
            if (dir == KIV_FORWARD) return sNOTFOUND;
            addr.rowId = edgeOf(cursor, dir);
        } else if (dir == KIV_REVERSE) {
            KIV_TRY(reverseStart(cursor, &addr.rowId));
        }
    }
    const KIV_RETCODE rc = dbMoveToAdjacentRow(cursor->db, dir, &addr, errOf(cursor));
    if (rc == sOKAY) *rowId = addr.rowId;
    return rc;
}

KIV_RETCODE recCursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId) {
    KIV_ASSERT(cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC);
    if (!hasTable(cursor)) return noTable(cursor, kMoveToRowIdFn);
    // Classified here, so nothing is raised for the row ids that only
    // place the cursor between rows.
    const KIV_RETCODE rc = dbCheckRowId(cursor->db, rowId, cursor->ti, nullptr, nullptr);
    if (rc == sOKAY) return atRow(cursor, rowId);
    KIV_UNO uno = 0;
    (void)kiv_rowidDecode(rowId, &uno); // the member number only
    if (rc == eINVROWIDVAL && uno >= cursor->db->no_of_unions) return cursorSetErrorStatus(cursor, rc, nullptr);
    if (rc == eDELETED || rc == eINVROWIDVAL) {
        cursor->curr_row = rowId;
        cursor->status = CURSOR_STATUS_BETWEEN_ROWS;
        KIV_CHECK(checkMoved(cursor));
        return cursorSetErrorStatus(cursor, sNOTFOUND, kMoveToRowIdFn);
    }
    return cursorSetErrorStatus(cursor, rc, kMoveToRowIdFn);
}

KIV_RETCODE recCursorFindKeyRow(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv, const char *info,
                                KIV_ROWID_T *rowId) {
    KIV_ASSERT(cursor != nullptr && ki != nullptr && sv != nullptr && rowId != nullptr);
    if (!hasTable(cursor)) return noTable(cursor, info);
    if (sch_key_table(ki) != cursor->ti) return cursorSetErrorStatus(cursor, eINVCURSORCOL, info);
    switch (sch_key_method(ki)) {
        case KIV_KEY_METHOD_BTREE:
        case KIV_KEY_METHOD_HASH:
        case KIV_KEY_METHOD_AVL:
            break;
        case KIV_KEY_METHOD_NOVAL:
        case KIV_KEY_METHOD_ROWID:
        case KIV_KEY_METHOD_RTREE:
        case KIV_KEY_METHOD_MONO:
        case KIV_KEY_METHOD_VIRTUAL:
            return eNOTIMPLEMENTED; // no index that finds a value
        default:
            return cursorSetErrorStatus(cursor, eSYS_ERROR, info);
    }
    KIV_DB db = cursor->db;
    KIV_ASSERT(db->btKeyInfo != nullptr);
    KEY_CURR *kc = nullptr;
    KIV_RETCODE rc = getKeyCurr(db->btKeyInfo, ki, db, db->head.mtag, &kc);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, info);
    KIV_ROWID_T found = 0;
    rc = key_find(kc, KIV_FORWARD, sv, &found, errOf(cursor), db);
    if (rc == sNOTFOUND) return cursorSetErrorStatus(cursor, eNOTINCURSOR, info);
    KIV_TRY(rc);
    KIV_ASSERT(found != 0);
    *rowId = found;
    return sOKAY;
}

KIV_RETCODE recCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv) {
    KIV_ROWID_T rowId = 0;
    KIV_TRY(recCursorFindKeyRow(cursor, ki, sv, kMoveToKeyFn, &rowId));
    return atRow(cursor, rowId);
}

KIV_RETCODE recCursorMoveToPosition(KIV_CURSOR c1, const KIV_CURSOR_S *c2) {
    KIV_ASSERT(c1 != nullptr && c2 != nullptr && c2->magic == KIV_CURSOR_MAGIC);
    if (cursorIsSentinel(c2)) {
        // The sentinels are the ends of c1's own walk: a reverse walk starts
        // after the last row.
        const bool toStart = c2->type == CURSOR_TYPE_BEFORE_FIRST;
        const bool naturalStart = cursorWalksNaturally(c1) ? toStart : !toStart;
        c1->curr_row = 0;
        c1->status = naturalStart ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
        KIV_CHECK(checkMoved(c1));
        return cursorSetErrorStatus(c1, sENDOFCURSOR, nullptr);
    }
    if (c2->ti != c1->ti || c1->ti == nullptr) return cursorSetErrorStatus(c1, eNOTRELATED, kMoveToPositionFn);
    const bool atStart = c2->status == CURSOR_STATUS_BEFORE_FIRST;
    if ((atStart || c2->status == CURSOR_STATUS_AFTER_LAST) && rowKind(c2)) {
        // A row range's end lies next to its bound row, a table scan's at
        // the end of the table.
        const DB_RANGE_CURSOR_CTX *r = rangeOf(c2);
        const KIV_ROWID_T bound = r == nullptr ? 0 : atStart ? r->start_row : r->end_row;
        if (bound != 0) {
            c1->curr_row = bound;
            c1->status = atStart ? CURSOR_STATUS_JUST_BEFORE : CURSOR_STATUS_JUST_AFTER;
            KIV_CHECK(checkMoved(c1));
            return cursorSetErrorStatus(c1, sNOTFOUND, nullptr);
        }
        c1->curr_row = 0;
        c1->status = c2->status;
        KIV_CHECK(checkMoved(c1));
        return sOKAY;
    }
    const bool knowsRow = (c2->status & (CURSOR_FLAG_ON_ROW | CURSOR_FLAG_NEAR_ROW)) != 0 && c2->curr_row != 0;
    if (knowsRow && ((c2->status & CURSOR_FLAG_ON_ROW) != 0 || rowKind(c2))) return cursorMoveToRowId(c1, c2->curr_row);
    return cursorSetErrorStatus(c1, eNOTINCURSOR, kMoveToPositionFn);
}

KIV_RETCODE recCursorComparePosition(KIV_CURSOR c1, const KIV_CURSOR_S *c2, KIV_CURSOR_COMPARE *pCompare) {
    KIV_ASSERT(c1 != nullptr && c2 != nullptr && pCompare != nullptr && c2->magic == KIV_CURSOR_MAGIC);
    if (c2->type == CURSOR_TYPE_STATUS) return cursorSetErrorStatus(c1, eINVCURSOROP, kCompareFn);
    if (cursorIsSentinel(c2)) {
        const KIV_RETCODE rc = compareSpecialPositions(c1, c2, pCompare);
        KIV_ASSERT(rc == sOKAY); // a sentinel is always special
        return rc;
    }
    if (c2->ti != c1->ti) return cursorSetErrorStatus(c1, eNOTRELATED, kCompareFn);
    if (!rowKind(c2) && c2->status != CURSOR_STATUS_AT_ROW) return cursorSetErrorStatus(c1, eNOTINCURSOR, kCompareFn);
    return recCursorComparison(c1, c2, pCompare);
}

KIV_RETCODE recCursorComparison(const KIV_CURSOR_S *c1, const KIV_CURSOR_S *c2, KIV_CURSOR_COMPARE *pCompare) {
    KIV_ASSERT(c1 != nullptr && c2 != nullptr && pCompare != nullptr);
    KIV_ASSERT(c1->order == KIV_FORWARD || c1->order == KIV_REVERSE);
    KIV_ROWID_T r1 = 0, r2 = 0;
    const bool k1 = comparedRowId(c1, &r1);
    const bool k2 = comparedRowId(c2, &r2);
    int raw = 0;
    if (k1 && k2) {
        raw = r1 < r2 ? -1 : r1 > r2 ? 1 : tieByFlags(c1, c2);
    } else if (k2) {
        raw = c1->status == CURSOR_STATUS_BEFORE_FIRST ? -1 : c1->status == CURSOR_STATUS_AFTER_LAST ? 1 : 0;
    } else if (k1) {
        raw = c2->status == CURSOR_STATUS_BEFORE_FIRST ? 1 : c2->status == CURSOR_STATUS_AFTER_LAST ? -1 : 0;
    } else {
        KIV_CURSOR_COMPARE special = CURSOR_EQUAL;
        // Neither special either: no position orders before the other.
        if (compareSpecialPositions(c1, c2, &special) == sOKAY) raw = special;
    }
    *pCompare = static_cast<KIV_CURSOR_COMPARE>(raw * sign(c1->order));
    return sOKAY;
}

KIV_RETCODE recCursorGetCount(KIV_CURSOR cursor, uint64_t *count) {
    KIV_ASSERT(cursor != nullptr && count != nullptr);
    if (!hasTable(cursor)) return noTable(cursor, kCountFn);
    uint64_t n = 0;
    const KIV_RETCODE rc = dbGetTableRowCount(cursor->db, cursor->ti, &n, errOf(cursor));
    if (rc == eDELETED)
        n = 0;
    else if (rc != sOKAY)
        return cursorSetErrorStatus(cursor, rc, kCountFn);
    *count = n;
    return sOKAY;
}

KIV_RETCODE recCursorDisconnect(KIV_CURSOR cursor, SCH_REF_INFO_C ri) {
    KIV_ASSERT(cursor != nullptr);
    if (!hasTable(cursor) || ri == nullptr) return noTable(cursor, kDisconnectFn);
    if (sch_ref_table(ri) != cursor->ti) return cursorSetErrorStatus(cursor, eNOTMEMBER, kDisconnectFn);
    return dbDisconnectMember(cursor->db, ri, 0, cursor->curr_row, nullptr, KIV_TRUE, errOf(cursor));
}

KIV_RETCODE recCursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *tableId) {
    KIV_ASSERT(cursor != nullptr && tableId != nullptr);
    if (cursor->ti == nullptr) return noTable(cursor, nullptr);
    *tableId = sch_make_table_id(sch_tbl_index(cursor->ti));
    return sOKAY;
}

KIV_RETCODE rowScanCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest) {
    KIV_ASSERT(source != nullptr && dest != nullptr && source != dest);
    KIV_ASSERT(source->type == CURSOR_TYPE_REC_SCAN);
    if (source->ti == nullptr) return noTable(source, nullptr);
    KIV_TRY(initializeRecCursor(source->db, source->ti, source->curr_row, dest));
    dest->status = source->status;
    if (reverse) {
        dest->order = opposite(source->order);
        dest->curr_row = 0;
        dest->status = dest->order == KIV_FORWARD ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    } else {
        dest->order = source->order;
    }
    KIV_CHECK(recCursorCheck(dest));
    return getRetcodeForCursorStatus(dest);
}

void recCursorCheck(const KIV_CURSOR_S *cursor) {
    if (!KIV_ASSERTIONS_ON) return;
    cursorCheck(cursor);
    KIV_ASSERT(cursor->type == CURSOR_TYPE_REC_SCAN);
    KIV_ASSERT_MSG(cursor->ctx == nullptr, "a table scan has no kind context");
    if (cursor->status == CURSOR_STATUS_DROPPED) return;
    KIV_ASSERT(cursor->ti != nullptr);
    const bool isVirtual = sch_tbl_type(cursor->ti) == KIV_TABLE_VIRTUAL;
    KIV_ASSERT(cursor->fcns == (isVirtual ? &virtualCursorFcns : &standardCursorFcns));
    // A virtual table's rows and positions are the application's.
    if (isVirtual) {
        KIV_ASSERT(cursor->vtCtx != nullptr);
        return;
    }
    KIV_ASSERT_MSG(scanStatus(cursor->status), "table scan status 0x%x", static_cast<unsigned>(cursor->status));
    if (cursor->status == CURSOR_STATUS_BEFORE_FIRST || cursor->status == CURSOR_STATUS_AFTER_LAST) {
        KIV_ASSERT_MSG(cursor->curr_row == 0, "an end names no row");
        return;
    }
    KIV_UNO uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(cursor->curr_row, &uno);
    if (cursor->db != nullptr) KIV_ASSERT_MSG(uno < cursor->db->no_of_unions, "member %u", static_cast<unsigned>(uno));
    // Only a move to a row id between rows may name slot 0.
    KIV_ASSERT(slot != 0 || cursor->status == CURSOR_STATUS_BETWEEN_ROWS);
}
