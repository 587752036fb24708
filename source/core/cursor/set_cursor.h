/*
 * set_cursor.h - the set cursor: a walk over the member rows of one owner
 * row through one reference, in the order the reference keeps its members
 * in its join index (owner, then each sort column, NULL first and inverted
 * for a descending column, then member slot). The cursor's table is the
 * reference's member table; its kind table is refCursorFcns (reads and
 * updates are the row defaults); its context (ctx, in the cursor's tag) is
 * a JOIN_CURR of its own: ri the reference, owner the owner's row id (0
 * while not known, and once the owner is deleted), member the member the
 * cursor last stood on, info the current member's sort values and join
 * index path. Members live in their owner's union member, so a member's
 * row id is the owner's member number with the slot the join index gives.
 *
 * Position. A set cursor's place is a point of the owner's order: the
 * sort values in info.srtv with curr_row. It is taken whenever the cursor
 * arrives at a member (by a walk, a move to a row id, key or other cursor,
 * a clone) and kept when the member is unlinked, relinked, re-sorted or
 * deleted under the cursor, so that next and previous go on from where the
 * member stood: the neighbours in the owner's order as it is now. A move
 * finds its way on the context's spare sort value (tempInfo.newSrtv) and
 * takes it over only once it has arrived, so a failure leaves the cursor
 * where it was.
 *
 * Statuses: CURSOR_STATUS_AT_ROW on a member; CURSOR_STATUS_BEFORE_FIRST
 * and CURSOR_STATUS_AFTER_LAST at the ends of the owner's natural order;
 * told by other floors: CURSOR_STATUS_UNLINKED and CURSOR_STATUS_RELINKED
 * (the ref floor, when its member is unlinked and linked again),
 * CURSOR_STATUS_DELETED (adjustCursorsForDelete), CURSOR_STATUS_SET_GONE
 * (the owner was deleted: curr_row and owner 0) and CURSOR_STATUS_DROPPED
 * (the reference was dropped: no context).
 *
 * Invariants (setCursorCheck): type CURSOR_TYPE_SET_SCAN with
 * refCursorFcns; a context exactly when not dropped, of the cursor's tag,
 * with its reference, the cursor's table the reference's member table and
 * both sort values made; curr_row not 0 exactly on a member (at row,
 * deleted, unlinked, relinked), and then the context's member is curr_row
 * and lies in the owner's union member; owner 0 when the set is gone.
 *
 * Callers hold the database handle (one thread at a time); the dispatchers
 * have checked the reference's locks (setCursorCheckLocking). Results are
 * raised on the cursor's database (cursorSetErrorStatus) with the
 * function's name; the end and not-in-cursor statuses too. Every
 * positioning call on a cursor whose owner was deleted gives eOWNERDELETED
 * and one on a dropped cursor eDROPPED, the cursor unchanged. A failed
 * move leaves the cursor as it was. C++ only.
 */
#ifndef KIV_CORE_SET_CURSOR_H
#define KIV_CORE_SET_CURSOR_H

#include "core/cursor/cursor.h"
#include "core/index_structs.h"

/* Fills cursor (allocated or of any kind) as a set cursor of db over ri
 * walking curr_owner's members (0: no owner yet): cursorInitialize with
 * ri's member table, then a context with a join currency of ri in the
 * cursor's tag. With curr_member the cursor stands on that member
 * (CURSOR_STATUS_AT_ROW, its sort values read from the row), else before
 * the first one. Owner and member rows of another union member than the
 * handle has, or of two different members, give eINVROWIDVAL and
 * eUNOMISMATCH (before anything changes); a member that is not live
 * eDELETED, one that is not curr_owner's member eNOTINCURSOR (a cursor
 * without owner takes the member's; an unlinked member is nobody's), all
 * raised "initializeSetCursor". cursorInitialize's codes; eNOMEMORY. A
 * failure after cursorInitialize leaves the cursor valid and without kind
 * (its context freed). */
KIV_NODISCARD KIV_RETCODE initializeSetCursor(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T curr_owner,
                                              KIV_ROWID_T curr_member, KIV_CURSOR cursor);

/* ---- the kind's slots -------------------------------------------------------- */

/* First and last in the cursor's direction: the owner's first (last)
 * member, or the end (AFTER_LAST going forward, BEFORE_FIRST in reverse,
 * curr_row 0) with sENDOFCURSOR for an owner without members (or none).
 * The join index's failures. */
KIV_NODISCARD KIV_RETCODE setCursorFirst(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE setCursorLast(KIV_CURSOR cursor);
/* Next and previous in the cursor's direction. From a place (curr_row not
 * 0, whatever became of the member since) the member after (before) it in
 * the owner's order now, or the end with sENDOFCURSOR. Without a place: at
 * the end a walk has reached eINVITERATION ("_setCursorAdjacent"), else
 * first (last). */
KIV_NODISCARD KIV_RETCODE setCursorNext(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE setCursorPrevious(KIV_CURSOR cursor);
/* On the member rowId. A row id that names no live row of the member
 * table (dbCheckRowId's eINVROWIDVAL, eDELETED), or a row that is not the
 * owner's member, gives eNOTINCURSOR; a cursor without owner takes the
 * linked row's owner. All raised "setCursorMoveToRowId"; the item floor's
 * codes. */
KIV_NODISCARD KIV_RETCODE setCursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId);
/* On the first row of key ki holding sv (the handle's currency of ki,
 * forward) that is the owner's member (a cursor without owner takes the
 * first linked row's owner): a unique or primary key's row of another
 * owner ends the search, other keys go on through the rows of that value.
 * eINVCURSORCOL for a key of another table, eNOTINCURSOR when no row
 * serves, both raised "setCursorMoveToKey"; the key floor's codes. */
KIV_NODISCARD KIV_RETCODE setCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv);
/* At other's position. A sentinel means that end of the cursor's own walk
 * (before-first: BEFORE_FIRST going forward, AFTER_LAST in reverse), sOKAY.
 * A set cursor of the same reference must walk the same owner and hands
 * over its place as it is (status, curr_row, sort values), sENDOFCURSOR at
 * an end. Any other cursor must be on the member table (eNOTRELATED),
 * exactly on a row (CURSOR_FLAG_ON_ROW) that is the owner's member
 * (eNOTINCURSOR). Raised "setCursorMoveToPosition"; the item floor's
 * codes. */
KIV_NODISCARD KIV_RETCODE setCursorMoveToPosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other);
/* The order of cursor's place against other's, in cursor's direction:
 * sentinels and ends by compareSpecialPositions; the same row equal; else
 * by the reference's sort columns (a descending one inverted), then row
 * id. other's sort values are its own place when it is a set cursor of the
 * same reference and owner, else read from its row. other must be the
 * owner's member: unless it is relinked, a set cursor of the reference with
 * another owner, a cursor of another table (eNOTRELATED) or one not at a
 * row is refused, and its row must be the owner's member (eNOTINCURSOR,
 * raised "setCursorValidateCompare"); a row that is not live eNOTINCURSOR
 * ("setCursorCompareSortValue"). A status cursor: eINVCURSOROP
 * ("setCursorValidateCompare"). */
KIV_NODISCARD KIV_RETCODE setCursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other,
                                                   KIV_CURSOR_COMPARE *pCompare);
/* The owner's members (dbGetMemberCount); 0 while the cursor has no
 * owner. */
KIV_NODISCARD KIV_RETCODE setCursorGetCount(KIV_CURSOR cursor, uint64_t *count);
/* Unlinks the current row from its owner through ri (a reference of the
 * member table, else eNOTRELATED): the reference must be writable
 * (dbValidateRefWrite); eNOCURRENTROW without a current row, eNOTLINKED
 * for a row without owner through ri (raised "setCursorDisconnect"), the
 * row's read (eDELETED "readSetOwner"); then dbDisconnectMember, which
 * tells the set cursors on the row (this one too when ri is its
 * reference). */
KIV_NODISCARD KIV_RETCODE setCursorDisconnect(KIV_CURSOR cursor, SCH_REF_INFO_C ri);
/* The public id of the member table. */
KIV_NODISCARD KIV_RETCODE setCursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *tableId);
/* dest becomes a set cursor over source's reference and owner with
 * source's place (sort values, member, status and direction); reversed, it
 * has no place and stands before its first member in the new direction
 * (BEFORE_FIRST for a new forward direction, AFTER_LAST for a new reverse
 * one). A cursor whose set is gone is not copied (eOWNERDELETED, raised
 * "refCursorClone"; dest untouched). getRetcodeForCursorStatus of dest; a
 * failure (eNOMEMORY) leaves dest without kind. */
KIV_NODISCARD KIV_RETCODE refCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest);
/* Releases the join currency and frees the context. */
void refCursorFree(KIV_CURSOR cursor);

/* Asserts the invariants above (assertion builds; nothing otherwise). */
void setCursorCheck(const KIV_CURSOR_S *cursor);

/* ---- shared by the kind's own files (set_cursor*.cpp) ------------------------ */

namespace kiv::setcursor {

/* The cursor's context, or the refusal (raised fn): eDROPPED for a
 * dropped cursor, eINVCURSOROP for one without database or context. */
KIV_NODISCARD KIV_RETCODE contextOf(KIV_CURSOR cursor, const char *fn, JOIN_CURR **jc);
/* contextOf for positioning: also eOWNERDELETED (raised fn) once the
 * owner is deleted. */
KIV_NODISCARD KIV_RETCODE walkable(KIV_CURSOR cursor, const char *fn, JOIN_CURR **jc);
/* Whether two references are the same (one record, or the same table and
 * reference index: the members of a union read through schemas of one
 * shape). */
bool sameRef(SCH_REF_INFO_C a, SCH_REF_INFO_C b);
/* The member row rowId of ri's member table as the set sees it: *live
 * whether it holds a row; then *owner the owner's row id through ri (0:
 * unlinked) and, with into, its sort values. The item floor's codes. */
KIV_NODISCARD KIV_RETCODE readMember(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T rowId, bool *live, KIV_ROWID_T *owner,
                                     KIV_SORT_VALUE into);
/* The cursor arrives at member with the sort values in the context's spare
 * (filled by the move): the spare becomes the current sort values. */
void arriveFromSpare(KIV_CURSOR cursor, JOIN_CURR *jc, KIV_ROWID_T member);
/* dst takes a copy of every sort value of src. eNOMEMORY (dst then
 * without values). */
KIV_NODISCARD KIV_RETCODE copySortValue(KIV_SORT_VALUE dst, KIV_SORT_VALUE src);

} // namespace kiv::setcursor

#endif /* KIV_CORE_SET_CURSOR_H */
