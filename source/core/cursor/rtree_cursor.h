/*
 * rtree_cursor.h - R-tree cursors (CURSOR_TYPE_RTREE_SCAN): the rows of a
 * table found through one of its R-tree keys. Two variants share the kind:
 *
 *   a window search (rtreeCursorFcns) walks, in the R-tree's own order, the
 *   rows whose box stands in a relation (all, exact, overlap, contains) to
 *   the search box. It moves with a key currency of its own, which filters
 *   the entries by the search on every step: a union's members come one
 *   after the other (member 0 first going forward).
 *
 *   a nearest-neighbour search (rtreeKNNCursorFcns) computes, when it is
 *   filled, the maxNeighbors rows nearest to a search point over every
 *   union member, and then walks that fixed result ordered by squared
 *   distance (equal distances by row id), nearest first going forward.
 *   Each result keeps its row id with its member number, so the members'
 *   results merge into one list and equal slots of two members stay two
 *   rows. Memory follows the rows found, not the number asked for.
 *
 * The context is a DB_RTREE_CURSOR_CTX (key_structs.h) in the cursor's tag,
 * with the cursor's own copy of the search value. Positions: the cursor
 * starts before its first row; a walk that runs off an end stands after
 * the last row (going forward) or before the first (going in reverse) and
 * answers sENDOFCURSOR; a dropped key leaves CURSOR_STATUS_DROPPED, and the
 * slots then refuse with eDROPPED.
 *
 * Invariants (rtreeCursorCheck): the table matches the variant; the search
 * value's box is the context's val; a window cursor's currency is on the
 * cursor's key with one instance per union member; a nearest-neighbour
 * result holds at most maxNeighbors entries, strictly ascending by
 * (distance, row id), each one of the context's rows, and a cursor on a row
 * stands on one of them.
 *
 * Callers hold the database handle (one thread at a time); the dispatchers
 * have checked the read lock of the cursor's table. Failures of the floors
 * below come back as they raised them; this kind raises its own codes on
 * the error handle of the cursor's database with the function's info
 * text, and so the end and not-in-cursor statuses. C++ only.
 */
#ifndef KIV_CORE_RTREE_CURSOR_H
#define KIV_CORE_RTREE_CURSOR_H

#include "core/cursor/cursor.h"
#include "core/key_structs.h"

/* Fills cursor as an R-tree cursor over ki (an R-tree key of a table of
 * db) for the search sv: sv->type the relation (KIV_RTREE_NEAREST for a
 * nearest-neighbour search), sv->values[0] the box (the point, as a box of
 * the key's element count whose lower corner is the point, for a nearest
 * search; any value for KIV_RTREE_ALL), sv->maxNeighbors the most results
 * of a nearest search. The cursor is made ready (cursorInitialize) and
 * stands before its first row, forward. A nearest search runs here, over
 * every union member. A window search at a row (rowId not 0) is refused
 * with eNOTIMPLEMENTED ("cursorRtreeScanInitialize"); rowId is ignored by a
 * nearest search. Codes: cursorInitialize's; eNOMEMORY
 * ("initializeRtreeCursor"); eINVBOUNDARYVAL ("initializeRtreeCursor") for a
 * point with a NaN coordinate; the R-tree's codes (eDDL_BADRTREELEN for a
 * box of another element count, eTYPEMISMATCH, read failures). A failure
 * leaves the cursor valid and without kind, and takes no memory. */
KIV_NODISCARD KIV_RETCODE initializeRtreeCursor(KIV_DB db, SCH_KEY_INFO_C ki, KIV_ROWID_T rowId, KIV_SEARCH_VAL sv,
                                                KIV_CURSOR cursor);

/* ---- window search ----------------------------------------------------------
 * first: the first matching row in the cursor's direction; last: the first
 * in the other direction. Found: CURSOR_STATUS_AT_ROW. None: curr_row 0,
 * after the last row for a forward cursor and before the first for a
 * reverse one (for last too), sENDOFCURSOR. The currency's failures come
 * back as they are. */
KIV_NODISCARD KIV_RETCODE rtreeCursorFirst(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE rtreeCursorLast(KIV_CURSOR cursor);
/* One matching row on in the cursor's direction (next) or against it
 * (previous). At the end the move would leave: eINVITERATION
 * ("rtreeCursorNext", "rtreeCursorPrevious"); at the end it starts from:
 * first (last). Just before (after) a row: that row. Between keys: the
 * value the currency kept, when a row has it. Running off: curr_row 0, the
 * end in that direction, sENDOFCURSOR.
 *
 * A walk begins at first or last, at a row a move to a key found, or where
 * a step turned against the walk's way; it keeps the rows it hands out
 * (memory in the cursor's tag, room made before each move: eNOMEMORY with
 * nothing moved). While the index keeps its shape (entries added to the
 * end of a node or removed from one) the walk order of the other entries
 * holds: the currency finds its row's entry again and goes on from it; on
 * a row deleted since (CURSOR_STATUS_DELETED), or whose box changed
 * through the cursor (CURSOR_STATUS_KEY_CHANGED: the row left its entry),
 * it goes on from the entry's place in its leaf. A change that moved
 * entries to other nodes (a split, an underfull node's entries inserted
 * anew, a rollback, another transaction's change), or a row whose entry
 * the currency cannot find again, starts the walk again at its end. Either
 * way a walk hands out no row twice and passes over none that stayed in
 * the window untouched all along: a walk from first (last) hands out each
 * such row exactly once. A walk that began at a row may then also hand out
 * rows that lay behind where it began, and a step that turns after such a
 * change goes on from the row's new place. */
KIV_NODISCARD KIV_RETCODE rtreeCursorNext(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE rtreeCursorPrevious(KIV_CURSOR cursor);
/* To the first row whose value of key ki is sv. ki must be of the cursor's
 * table (eINVCURSORKEY, "rtreeCursorMoveToKey"). Through the cursor's own
 * key a box outside the window (or NULL) is sNOTINCURSOR (reported) and
 * nothing moves; a box inside it that no row has is sNOTINCURSOR and the
 * cursor stands on no row (CURSOR_STATUS_NOT_AT_ROW), its next move ending
 * the walk. Through another key the handle's currency of that key finds
 * the value (sNOTFOUND, raised by the key floor, moves nothing); the row
 * found must lie in the window (sNOTINCURSOR, nothing moves) and be live
 * and indexed (eNOTINCURSOR); the cursor's own currency then stands on it
 * and the walk goes on from it. */
KIV_NODISCARD KIV_RETCODE rtreeCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv);
/* Only a sentinel can be compared (compareSpecialPositions, as it comes);
 * any other cursor is eINVCURSOROP ("rtreeCursorComparePosition"). */
KIV_NODISCARD KIV_RETCODE rtreeCursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other,
                                                     KIV_CURSOR_COMPARE *result);

/* The row defaults' value and row updates (cursor_update.h); when the
 * update moved the cursor's key entry (its currency was voided), a cursor
 * on its row becomes CURSOR_STATUS_KEY_CHANGED. */
KIV_NODISCARD KIV_RETCODE rtreeCursorUpdateTableColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId,
                                                              const KIV_VALUE *value);
KIV_NODISCARD KIV_RETCODE rtreeCursorUpdateTableColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values,
                                                               uint32_t count);
KIV_NODISCARD KIV_RETCODE rtreeCursorUpdateTableRow(KIV_CURSOR cursor, const void *row, size_t bytesIn);

/* ---- nearest-neighbour search -----------------------------------------------
 * The result's nearest entry is first going forward, its farthest first in
 * reverse. first, last, next and previous move over it as the window moves
 * do (the same end statuses, eINVITERATION texts and sENDOFCURSOR); a
 * cursor whose row was deleted goes on from that row's place. count is the
 * number of results. */
KIV_NODISCARD KIV_RETCODE rtreeKNNCursorFirst(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE rtreeKNNCursorLast(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE rtreeKNNCursorNext(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE rtreeKNNCursorPrevious(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE rtreeKNNCursorGetCount(KIV_CURSOR cursor, uint64_t *count);

/* ---- both variants ------------------------------------------------------------ */

/* dest becomes an R-tree cursor of source's key and search (its own copy
 * of the box). A window source standing on a row (curr_row not 0) is
 * refused with eNOTIMPLEMENTED; otherwise dest takes source's currency. A
 * nearest-neighbour dest takes source's result as it is (no new search),
 * and stands where source stands. Without reverse dest has source's
 * direction, curr_row and status; with reverse the other direction, curr_row
 * 0 and before its first row in the new direction. Returns
 * getRetcodeForCursorStatus of dest, or the fill's failure (dest then
 * without kind). */
KIV_NODISCARD KIV_RETCODE rtreeCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest);
/* Releases the context: the result, or the currency (already gone when
 * the key was dropped), and the copy of the search value. */
void rtreeCursorFree(KIV_CURSOR cursor);

/* Asserts the invariants above and cursorCheck's (assertion builds;
 * nothing otherwise). */
void rtreeCursorCheck(const KIV_CURSOR_S *cursor);

#endif /* KIV_CORE_RTREE_CURSOR_H */
