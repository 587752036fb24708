/*
 * singleton_cursor.h - the singleton cursor: a cursor over exactly one row,
 * the row just inserted, a cursor's own current row or the owner row of a
 * member. Its context (DB_SINGLETON_CURSOR_CTX, cursor_structs.h) keeps
 * that row as org_row; the cursor stands on it (curr_row = org_row,
 * CURSOR_STATUS_AT_ROW) or before or after it (curr_row 0). Its moves
 * ignore the cursor's direction: there is one row either way. Reads and
 * updates are the row defaults of the table kinds.
 *
 * Invariants (singletonCursorCheck): type CURSOR_TYPE_SINGLETON, a
 * context, cursorSingletonFcns with org_row not 0, or
 * cursorVirtualSingletonFcns on a virtual table with org_row 0 and a
 * virtual-table context; curr_row is org_row on the row and 0 at either end
 * and once the row is gone (CURSOR_STATUS_ROW_GONE, set by the deletion's
 * walk, adjustCursorsForDelete).
 *
 * The row is verified (dbCheckRowId) whenever the cursor comes back to it;
 * a row that is not there leaves the cursor row-gone and its code is
 * returned. Failures are raised on the cursor's database with the
 * function's name as info. Callers hold the database handle and have
 * checked the table's read lock (the dispatchers do). C++ only.
 */
#ifndef KIV_CORE_SINGLETON_CURSOR_H
#define KIV_CORE_SINGLETON_CURSOR_H

#include "core/cursor_structs.h"
#include "kivcursortypes.h"
#include "core/value_structs.h"

/* Makes cursor a singleton on row rowId of ti in db (cursorInitialize
 * first). The row is not verified here. On a virtual table org_row and
 * curr_row are 0 and the cursor needs its virtual-table context
 * (eVTNOTREGISTERED, "cursorGetLoadTable"). Ends at CURSOR_STATUS_AT_ROW,
 * forward. eNOMEMORY ("initializeSingletonCursor"), cursorInitialize's
 * codes; a failure leaves the cursor valid and without kind. */
KIV_NODISCARD KIV_RETCODE initializeSingletonCursor(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, KIV_CURSOR cursor);

/* First and last: back on org_row, verified. sOKAY; the check's code with
 * the cursor row-gone. */
KIV_NODISCARD KIV_RETCODE singletonCursorFirstLast(KIV_CURSOR cursor);
/* On the row: after it (before it for previous), sENDOFCURSOR. Before it
 * (after it for previous): back on the row, verified as first. At the end
 * it moved to: eINVITERATION. Any other position: eINVCURSORID. Info
 * "singletonCursorNext" and "singletonCursorPrevious". */
KIV_NODISCARD KIV_RETCODE singletonCursorNext(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE singletonCursorPrevious(KIV_CURSOR cursor);
/* Only org_row: back on it, verified as first. Another row id:
 * eNOTINCURSOR ("singletonCursorMoveToRowId"), the cursor stays. */
KIV_NODISCARD KIV_RETCODE singletonCursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId);
/* Finds sv's value forward with the database's currency of ki (which is
 * left where the search ended) and stands on org_row when it is among the
 * rows of that value. A key of another table: eINVCURSORCOL. The value's
 * rows are tried in key order; the first row of a unique or primary key
 * searched by its whole value is the only one. No match (the cursor stays):
 * eNOTINCURSOR. All raised "singletonCursorMoveToKey"; the key floor's
 * codes as it raised them. */
KIV_NODISCARD KIV_RETCODE singletonCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv);
/* The order of cursor against other. A status cursor: eINVCURSOROP; a
 * sentinel: compareSpecialPositions as for a forward cursor (a singleton's
 * moves go the same way in either direction); a cursor on another table:
 * eNOTRELATED ("singleCursorComparePosition"); a singleton of the same
 * row: by their ends, equal when neither is at one; another kind standing
 * on the row: -1 before it, 1 after it, else 0; otherwise eNOTINCURSOR
 * ("singletonCursorComparePosition"). */
KIV_NODISCARD KIV_RETCODE singletonCursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other,
                                                         KIV_CURSOR_COMPARE *pCompare);
/* Always 1 (a NULL count is ignored). */
KIV_NODISCARD KIV_RETCODE singletonCursorGetCount(KIV_CURSOR cursor, uint64_t *count);
/* dest becomes a singleton of the source's table and org_row: reversed
 * before its row with the negated direction, else at the source's
 * position and direction. getRetcodeForCursorStatus of dest, or
 * initializeSingletonCursor's code. */
KIV_NODISCARD KIV_RETCODE singletonCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest);
/* Releases the context. */
void singletonCursorFree(KIV_CURSOR cursor);

/* Asserts the invariants above (assertion builds; nothing otherwise). */
void singletonCursorCheck(const KIV_CURSOR_S *cursor);

#endif /* KIV_CORE_SINGLETON_CURSOR_H */
