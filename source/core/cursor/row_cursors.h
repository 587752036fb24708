/*
 * row_cursors.h - the two cursor kinds that walk a table by row id: the
 * table scan (CURSOR_TYPE_REC_SCAN, standardCursorFcns), over every live row
 * of one table, and the row-range cursor (CURSOR_TYPE_REC_RANGE,
 * recRangeCursorFcns), over the live rows whose row ids lie between two row
 * ids of one union member (the rows a bulk insert made).
 *
 * Row-id order is the natural order of both: union member by member
 * (member 0 first; the member number is the top byte of a row id) and
 * within a member by slot. A cursor walking in KIV_REVERSE visits the same
 * rows the other way. The private ends name the natural order:
 * CURSOR_STATUS_BEFORE_FIRST lies before the lowest row id,
 * CURSOR_STATUS_AFTER_LAST after the highest, so a reverse walk starts at
 * AFTER_LAST and ends at BEFORE_FIRST. A move that runs off the rows in
 * one natural direction ends at that direction's end (sENDOFCURSOR); a
 * further move the same way is eINVITERATION; a move back from an end
 * finds the row nearest that end.
 *
 * Positions (invariants, recCursorCheck and recRangeCursorCheck). A table
 * scan has no kind context: its position is the record's status and
 * curr_row. At an end curr_row is 0; on a row (AT_ROW) curr_row names a
 * slot other than 0 of a member of the handle; between rows, on a deleted
 * row, or just before or after a row (JUST_BEFORE, JUST_AFTER) curr_row is
 * the row id the next move starts from. A row-range cursor's context
 * (DB_RANGE_CURSOR_CTX, cursor_structs.h) holds its bounds: both 0 (no
 * range, nothing in it) or start_row <= end_row in one member, slot of
 * start_row not 0; every non-zero curr_row lies between them. first and
 * last narrow the bounds to the outermost live rows they find; close
 * empties the range.
 *
 * Between two moves rows may come and go: the next move reads the table
 * again from curr_row, so a row inserted ahead of the cursor is visited
 * and one deleted ahead is not. A deletion of the cursor's own row reaches
 * it through the handle's adjustment (cursor_adjust.h: status
 * CURSOR_STATUS_DELETED, curr_row kept), after which next and previous go
 * on from the row's place.
 *
 * Callers hold the database handle (one thread at a time) and the table's
 * read lock (the dispatchers check it, cursorTableCheckLocking); nothing
 * here takes a lock or changes stored data except recCursorDisconnect. End
 * and not-found statuses and failures are raised on the error handle of
 * the cursor's database (cursorSetErrorStatus) with the info text given
 * below, and the code the raise gives back is returned. A refused move
 * leaves the position as it was. C++ only.
 */
#ifndef KIV_CORE_ROW_CURSORS_H
#define KIV_CORE_ROW_CURSORS_H

#include "core/cursor/cursor.h"

/* ---- table scan (cursor_table_scan.cpp) ------------------------------------ */

/* Makes cursor a table scan of ti on db (cursorInitialize first; its codes).
 * A virtual table (KIV_TABLE_VIRTUAL) gets virtualCursorFcns and needs its
 * virtual-table context (eVTNOTREGISTERED "cursorGetVirtualTableContext");
 * the registration's vtOpen, when present, is called with the cursor's
 * system context and the registration context and its code returned as it
 * comes. Any other table gets standardCursorFcns. The position: at row
 * rowId (not verified: callers verify it) when it is not 0, else
 * CURSOR_STATUS_BEFORE_FIRST. Direction KIV_FORWARD. */
KIV_NODISCARD KIV_RETCODE initializeRecCursor(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, KIV_CURSOR cursor);

/* getRows: makes cursor a table scan of ti before its first row
 * (initializeRecCursor with no row); a failure is raised again without
 * info on db's error handle (the virtual table open's code too).
 * dbGetRows: the filler of the interface. The caller's cursor (*pCursor),
 * or a new one when *pCursor is NULL (dbAllocOrValidateCursor: eINVCURSORID,
 * eCURSORDB, eINVCURSOROP for a sentinel, eNOMEMORY); the table id checked (ntable_check: eINVTABID
 * raised again "dbGetRows"); getRows; then handleAllocatedCursor: a failed
 * call frees the cursor it allocated and leaves *pCursor as it was, a
 * cursor of the caller stays the caller's. eINVNULLARG ("dbGetRows") for a
 * NULL pCursor. No lock is checked here: the moves check it. */
KIV_NODISCARD KIV_RETCODE getRows(KIV_DB db, SCH_TBL_INFO_C ti, KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE dbGetRows(KIV_DB db, KIV_TABLE_ID tableId, KIV_CURSOR *pCursor);

/* first and last: the first (last) live row in the cursor's walking
 * direction. No row: curr_row 0 at the end the search ran to, sENDOFCURSOR.
 * next and previous: the live row after (before) the position in the
 * walking direction. From the end the walk runs to: eINVITERATION
 * ("recCursorNext", for previous too). From the other end: first (last).
 * Just before a row going forward, or just after it in reverse: that row
 * while it lives. Otherwise the table is read from curr_row on, so a
 * deleted row or a row id between rows moves to its neighbour. The row steps' codes (raised by
 * them; first and last raise them again without info). These also serve
 * the key walk of a row-id key. */
KIV_NODISCARD KIV_RETCODE recCursorFirst(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE recCursorLast(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE recCursorNext(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE recCursorPrevious(KIV_CURSOR cursor);
/* A live row of the table: on it, sOKAY. A deleted row, slot 0 or a slot
 * not handed out yet: CURSOR_STATUS_BETWEEN_ROWS at that row id, sNOTFOUND
 * ("recCursorMoveToRowId"); next and previous go on from there. A member
 * number beyond the handle's: eINVROWIDVAL (no info), no move. Other codes
 * raised "recCursorMoveToRowId". */
KIV_NODISCARD KIV_RETCODE recCursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId);
/* The row whose key value is sv, found forward through the handle's
 * currency of ki: on it, sOKAY. eINVCURSORCOL ("recCursorMoveToKey") for a
 * key of another table; eNOTINCURSOR ("recCursorMoveToKey") when no row
 * holds the value; eNOTIMPLEMENTED (unraised) for a key without an index
 * that finds values (NOVAL, ROWID, RTREE, MONO, VIRTUAL); eSYS_ERROR for an
 * unknown method. A refusal does not move the cursor. */
KIV_NODISCARD KIV_RETCODE recCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv);
/* Moves to other's position (also the singleton's move). A sentinel: that
 * end of the cursor's walk (in reverse the before-first sentinel is after
 * the last row; a singleton's walk has one way), sENDOFCURSOR. eNOTRELATED ("recCursorMoveToPosition") for a cursor
 * on another table. A table scan or row-range cursor at an end: the same
 * end (sOKAY), or, for a row range with bounds, just before its start row
 * or just after its end row (sNOTFOUND). A cursor with a row id (flags
 * 0x3000, not 0) that is exactly on its row, or is a table scan or row
 * range: cursorMoveToRowId there (read lock check, then cursor's own
 * moveToRowId slot). Otherwise eNOTINCURSOR ("recCursorMoveToPosition"). */
KIV_NODISCARD KIV_RETCODE recCursorMoveToPosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other);
/* Orders cursor against other. eINVCURSOROP ("recCursorComparePosition")
 * for a status cursor; a sentinel: compareSpecialPositions as it comes (not
 * turned by the direction); eNOTRELATED for another table; eNOTINCURSOR for
 * a cursor of another kind that is not on a row; else
 * recCursorComparison. */
KIV_NODISCARD KIV_RETCODE recCursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other,
                                                   KIV_CURSOR_COMPARE *pCompare);
/* The row-id order of two cursors of one table, in c1's walking direction.
 * A row id is a cursor's curr_row when known (flags 0x3000), a row range's
 * start bound at BEFORE_FIRST and end bound at AFTER_LAST. Equal row ids
 * are ordered by the flags: before (0x8000) comes first, after (0x10000)
 * last. A cursor without row id is before every row id at BEFORE_FIRST,
 * after at AFTER_LAST, else equal; neither with one: the special
 * positions' order (equal when neither is special). Row ids compare as
 * unsigned numbers, so the member number orders the members. Always
 * sOKAY. */
KIV_NODISCARD KIV_RETCODE recCursorComparison(const KIV_CURSOR_S *c1, const KIV_CURSOR_S *c2,
                                              KIV_CURSOR_COMPARE *pCompare);
/* The table's live rows over all members (dbGetTableRowCount; eDELETED
 * counts 0; other codes raised again "recCursorGetCount"). */
KIV_NODISCARD KIV_RETCODE recCursorGetCount(KIV_CURSOR cursor, uint64_t *count);
/* Unlinks the current row from its owner through ri (dbDisconnectMember).
 * eNOTMEMBER ("recCursorDisconnect") when the cursor's table is not ri's
 * member table. */
KIV_NODISCARD KIV_RETCODE recCursorDisconnect(KIV_CURSOR cursor, SCH_REF_INFO_C ri);
/* The public id of the cursor's table. */
KIV_NODISCARD KIV_RETCODE recCursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *tableId);
/* dest becomes a table scan of source's table (initializeRecCursor) with
 * source's position and direction; with reverse, the other direction and
 * before its first row in it. getRetcodeForCursorStatus of dest. */
KIV_NODISCARD KIV_RETCODE rowScanCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest);

/* The live row of cursor's table next to row id *from in dir, for walks
 * by row id that keep their own position (the key walk of a row-id key
 * between bounds); from NULL: the first row in dir from the table's edge.
 * A row id that names no live row (deleted, slot 0, past the used slots or
 * past the last member) stands where its row would. sOKAY and *rowId;
 * sNOTFOUND (unraised) when no row lies that way; the row steps' codes
 * (raised by them). The cursor does not move. */
KIV_NODISCARD KIV_RETCODE recCursorRowNextTo(const KIV_CURSOR_S *cursor, KIV_DIRECTION dir, const KIV_ROWID_T *from,
                                             KIV_ROWID_T *rowId);

/* The row of cursor's table whose key value is sv (for the key moves of
 * the table scan and the row range): as recCursorMoveToKey, info info, but
 * the cursor does not move. */
KIV_NODISCARD KIV_RETCODE recCursorFindKeyRow(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv, const char *info,
                                              KIV_ROWID_T *rowId);

/* ---- row range (cursor_row_range.cpp) -------------------------------------- */

/* Makes cursor an empty row-range cursor of ti on db (cursorInitialize
 * first; its codes): bounds 0, CURSOR_STATUS_BEFORE_FIRST, forward.
 * eNOMEMORY ("initializeRecRangeCursor") leaves it without kind. The
 * creator then stores the bounds in its context. */
KIV_NODISCARD KIV_RETCODE initializeRecRangeCursor(KIV_DB db, SCH_TBL_INFO_C ti, KIV_CURSOR cursor);

/* The moves, with the rules of the table scan's above within the range:
 * a row id is a row of the range when it lies between the bounds and
 * dbCheckRowId accepts it. The natural first also moves start_row up to
 * the row it finds, the natural last end_row down; no range, or no live
 * row in it: sENDOFCURSOR. eINVITERATION "recRangeCursorNext" and
 * "recRangeCursorPrevious". */
KIV_NODISCARD KIV_RETCODE recRangeCursorFirst(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE recRangeCursorLast(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE recRangeCursorNext(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE recRangeCursorPrevious(KIV_CURSOR cursor);
/* eNOTINCURSOR ("recRangeCursorMoveToRowId") outside the range (a cursor
 * without range holds no row id); a live row: on it; a deleted row or one
 * past the slots used: CURSOR_STATUS_BETWEEN_ROWS there, sNOTFOUND. */
KIV_NODISCARD KIV_RETCODE recRangeCursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId);
/* recCursorFindKeyRow; a row outside the range is eNOTINCURSOR
 * ("recRangeCursorMoveToKey") and the cursor stays. */
KIV_NODISCARD KIV_RETCODE recRangeCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv);
/* A sentinel: that end of the walk, sOKAY. eNOTRELATED ("recCursorMoveToPosition")
 * for another table. other at an end that is this range's end too (a row
 * range with the same bound there, or a table scan while this range has
 * no bound): that end, sENDOFCURSOR. other a table scan, a row range or
 * exactly on a row, with a row id: the row id must be in the range
 * (validateRangeComparison); standing just before the start row this
 * cursor goes before its first row, just after the end row after its
 * last (sENDOFCURSOR), else recRangeCursorMoveToRowId; without a row id
 * eNOCURRENTROW. Otherwise eNOTINCURSOR ("recCursorMoveToPosition"). */
KIV_NODISCARD KIV_RETCODE recRangeCursorMoveToPosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other);
/* eINVCURSOROP ("recRangeCursorComparePosition") for a status cursor or
 * either cursor without a position (flag 0x4000); a sentinel:
 * compareSpecialPositions as it comes; eNOTRELATED for another table;
 * eNOTINCURSOR for a cursor other than a table scan or row range not on a
 * row; other's position must lie in the range (validateRangeComparison:
 * exactly on a row for a key, set or singleton cursor; eINVCURSOROP for an
 * R-tree cursor); then recCursorComparison. */
KIV_NODISCARD KIV_RETCODE recRangeCursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other,
                                                        KIV_CURSOR_COMPARE *pCompare);
/* That c2's position lies in c1's range, all refusals raised
 * "validateRangeComparison": eINVCURSOROP unless both have a position
 * (0x4000); eNOTINCURSOR for c2 at an end where c1 has a bound (unless c2
 * is a row range with the same bound), not exactly on a row while
 * requireC2Position, or with a row id outside the bounds. */
KIV_NODISCARD KIV_RETCODE validateRangeComparison(const KIV_CURSOR_S *c1, const KIV_CURSOR_S *c2,
                                                  bool requireC2Position);
/* The live rows of the range (0 without range). A failure reading a row
 * is raised (no info). */
KIV_NODISCARD KIV_RETCODE recRangeCursorGetCount(KIV_CURSOR cursor, uint64_t *count);
/* recCursorDisconnect. */
KIV_NODISCARD KIV_RETCODE recRangeCursorDisconnect(KIV_CURSOR cursor, SCH_REF_INFO_C ri);
/* The public id of the cursor's table. */
KIV_NODISCARD KIV_RETCODE recRangeCursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *tableId);
/* dest becomes a row range over source's table and bounds with source's
 * position and direction; with reverse, the other direction and before
 * its first row in it. getRetcodeForCursorStatus of dest. */
KIV_NODISCARD KIV_RETCODE rowRangeCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest);
/* Frees the context. */
void rowRangeCursorFree(KIV_CURSOR cursor);
/* Empties the range (both bounds 0) and leaves the cursor before its first
 * row in its walking direction. */
void rowRangeCursorClose(KIV_CURSOR cursor);

/* ---- checkers (assertion builds; nothing otherwise) ---------------------------- */

/* Assert cursorCheck and the position invariants of the kind (top of this
 * file). */
void recCursorCheck(const KIV_CURSOR_S *cursor);
void recRangeCursorCheck(const KIV_CURSOR_S *cursor);

#endif /* KIV_CORE_ROW_CURSORS_H */
