/*
 * cursor_calls.h - the operations behind the interface's cursor calls
 * (kivcursor.h) that are more than one dispatcher or slot: the argument
 * checks, the lock check a slot needs, and the call of the cursor's kind
 * (cursor_calls.cpp); the cursors the database handle hands out by row id,
 * by key and by R-tree search (cursor_get_rows.cpp); and the cursors made
 * from another cursor's position (cursor_derive.cpp). The public entry
 * points are each a guard, one of these and the exit step.
 *
 * Checks. A required pointer that is NULL is eINVNULLARG, raised on the
 * cursor's database (cursorSetErrorStatus; returned unraised without one)
 * with the operation's name as info, before anything else is looked at. A
 * read check calls the kind's checkLocking with KIV_LOCK_READ, a write
 * check with KIV_LOCK_WRITE; a refusal is returned as the check raised it
 * and the slot is not called. Refusals found here change nothing; the
 * slots' and fillers' codes come back as they raised them.
 *
 * Cursors handed out take the caller's cursor (*pCursor) or a new one
 * (dbAllocOrValidateCursor) and end with handleAllocatedCursor (cursor.h):
 * a failed call frees the cursor it made and leaves *pCursor as it was.
 *
 * Callers hold the database handle (one thread at a time) and have passed
 * the entry guard (cursor_enter or db_enter), so the cursor is valid and
 * its database usable unless said otherwise. C++ only.
 */
#ifndef KIV_CORE_CURSOR_CALLS_H
#define KIV_CORE_CURSOR_CALLS_H

#include "core/cursor/cursor.h"

/* ---- what a cursor is (cursor_calls.cpp) ---------------------------------------
 * The cursor's type, database and table (NULL for a kind without one), as
 * the record holds them; the sentinels and allocated cursors answer too.
 * The table id, the row id, the row status and the member count of the
 * current row through the kind's slots (getTableId, getRowId, getRowStat
 * with eINVNULLARG info "kiv_cursorGetRowStatus", getMemberCount). */
KIV_NODISCARD KIV_RETCODE cursorGetType(const KIV_CURSOR_S *cursor, KIV_CURSOR_TYPE *out);
KIV_NODISCARD KIV_RETCODE cursorGetDatabase(const KIV_CURSOR_S *cursor, KIV_DB *out);
KIV_NODISCARD KIV_RETCODE cursorGetTable(const KIV_CURSOR_S *cursor, SCH_TBL_INFO_C *out);
KIV_NODISCARD KIV_RETCODE cursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *out);
KIV_NODISCARD KIV_RETCODE cursorGetRowId(KIV_CURSOR cursor, KIV_ROWID_T *out);
KIV_NODISCARD KIV_RETCODE cursorGetRowStatus(KIV_CURSOR cursor, KIV_ROW_STATUS_INFO *out);
KIV_NODISCARD KIV_RETCODE cursorGetMemberCount(KIV_CURSOR cursor, KIV_REF_ID refId, uint64_t *out);
/* Read check, then the count slot; a refusal or failure of either is
 * raised again with "cursorGetCount". */
KIV_NODISCARD KIV_RETCODE cursorGetCount(KIV_CURSOR cursor, uint64_t *out);

/* ---- positions (cursor_calls.cpp) ------------------------------------------------ */

/* Read check, then the slot last (previous). */
KIV_NODISCARD KIV_RETCODE cursorMoveToLast(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE cursorMoveToPrevious(KIV_CURSOR cursor);
/* curr_row 0 and the end before the walk's first row (after its last):
 * CURSOR_STATUS_BEFORE_FIRST (AFTER_LAST) for a forward cursor, the other
 * end for a reverse one. No lock check; always sOKAY. */
KIV_NODISCARD KIV_RETCODE cursorMoveToBeforeFirst(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE cursorMoveToAfterLast(KIV_CURSOR cursor);
/* Key positioning from the interface's arguments: the key's struct of
 * bytesIn bytes, a search key, numValues values or a search value. A NULL
 * struct or value is eINVNULLARG ("cursorMoveToKey", "cursorMoveToValue");
 * more than 65535 values eKEYCOLCOUNTMISMATCH ("cursorMoveToValue"), which
 * a search value cannot count. Then cursorMoveToKey or cursorMoveToValue
 * (cursor.h). */
KIV_NODISCARD KIV_RETCODE cursorMoveToKeyBuffer(KIV_CURSOR cursor, KIV_KEY_ID keyId, const void *keyValue,
                                                size_t bytesIn);
KIV_NODISCARD KIV_RETCODE cursorMoveToSearchKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *key);
KIV_NODISCARD KIV_RETCODE cursorMoveToValues(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_VALUE *values,
                                             uint32_t numValues);
KIV_NODISCARD KIV_RETCODE cursorMoveToSearchValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *value);
/* The checks of other, raised on cursor ("cursorMoveToPosition"):
 * eINVNULLARG for NULL, eINVCURSORID for a magic that is not a cursor's,
 * eINVCURSOROP for an allocated cursor; the sentinels pass. Then read
 * check and the slot moveToPosition. */
KIV_NODISCARD KIV_RETCODE cursorMoveToPosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other);
/* other checked as for cursorMoveToPosition ("cursorComparePosition"),
 * then out (eINVNULLARG); eINVCURSOROP when either cursor is of a kind
 * above CURSOR_TYPE_REC_RANGE (a status cursor); eDELETED for other
 * row-gone, eOWNERDELETED for other set-gone (all raised
 * "cursorComparePosition"); read check; the slot compare. */
KIV_NODISCARD KIV_RETCODE cursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other, KIV_CURSOR_COMPARE *out);
/* Whether the cursor stands at the end before its walk's first row (after
 * its last): CURSOR_STATUS_BEFORE_FIRST forward or AFTER_LAST in reverse
 * (the mirror). No lock check. */
KIV_NODISCARD KIV_RETCODE cursorIsBeforeFirst(KIV_CURSOR cursor, KIV_BOOL_T *out);
KIV_NODISCARD KIV_RETCODE cursorIsAfterLast(KIV_CURSOR cursor, KIV_BOOL_T *out);
/* The public status (cursorPublicStatus). A cursor of a database on a row
 * (CURSOR_STATUS_AT_ROW with a row id) first checks the row against the
 * stored data, and keeps what it finds:
 *   a set cursor: the reference's read check (dbValidateRefRead); the
 *   row's owner read (read_owner_rowid): a row that is not live makes it
 *   CURSOR_STATUS_DELETED, another owner CURSOR_STATUS_RELINKED, none
 *   CURSOR_STATUS_UNLINKED, its own owner nothing;
 *   every other kind: the table's read check (none on a virtual table);
 *   the row looked up in the item cache: one without content makes it
 *   CURSOR_STATUS_DELETED, a singleton CURSOR_STATUS_ROW_GONE (its one row
 *   is gone; curr_row 0).
 * A failure of the check or of the read is raised again "cursorGetStatus"
 * and returned, the cursor unchanged. The sentinels answer their end. */
KIV_NODISCARD KIV_RETCODE cursorGetStatus(KIV_CURSOR cursor, KIV_CURSOR_STATUS *out);

/* ---- reads (cursor_calls.cpp) ---------------------------------------------------------
 * Each: the required pointer (eINVNULLARG with the function's name), the
 * call's own check, read check, then the slot (or dispatcher). */
KIV_NODISCARD KIV_RETCODE cursorReadRowBuffer(KIV_CURSOR cursor, void *values, size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE cursorReadRowIntoValues(KIV_CURSOR cursor, KIV_COLUMN_VALUE *values, uint32_t numCols);
KIV_NODISCARD KIV_RETCODE cursorReadColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, void *value, size_t bytesIn,
                                           size_t *bytesOut);
/* eBADDATALEN ("cursorReadColumnIntoString") for inBytes below 2: the
 * terminator and one character at least. */
KIV_NODISCARD KIV_RETCODE cursorReadColumnIntoString(KIV_CURSOR cursor, KIV_COLUMN_ID colId, char *text, size_t inBytes,
                                                     size_t *outBytes);
KIV_NODISCARD KIV_RETCODE cursorReadColumnValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, size_t maxExtraBytes,
                                                KIV_VALUE *out);
/* eINVARG ("cursorReadColumnsIntoValues") for numCols 0. */
KIV_NODISCARD KIV_RETCODE cursorReadColumnsIntoValues(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *values, uint32_t numCols);
/* keyValue (eINVNULLARG), read check, the key id with R-tree keys allowed
 * (nkey_check), eINVCURSORKEY for a key of another table, eNOCURRENTROW
 * without a readable current row, all raised "cursorReadKey"; then the
 * slot readKey. */
KIV_NODISCARD KIV_RETCODE cursorReadKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, void *keyValue, size_t bytesIn,
                                        size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE cursorReadKeyIntoValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, KIV_COLUMN_VALUE *values,
                                                 uint32_t numCols);

/* ---- changes (cursor_calls.cpp) ----------------------------------------------------------
 * The required pointer, write check, then the slot (cursorUpdateRow's
 * dispatcher for the row). cursorUpdateColumn passes a NULL value on (it
 * sets NULL). */
KIV_NODISCARD KIV_RETCODE cursorUpdateRowBuffer(KIV_CURSOR cursor, const void *values, size_t bytesIn);
KIV_NODISCARD KIV_RETCODE cursorUpdateColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const void *value, size_t bytesIn);
KIV_NODISCARD KIV_RETCODE cursorUpdateColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const KIV_VALUE *value);
KIV_NODISCARD KIV_RETCODE cursorUpdateColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values,
                                                     uint32_t numColumns);
/* Not offered: eNOTIMPLEMENTED raised with the function's name. */
KIV_NODISCARD KIV_RETCODE cursorUpdateColumnByString(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE cursorGetOwnerRowsOfMembers(KIV_CURSOR cursor);

/* The address of a sentinel into *out; eINVNULLARG (unraised: there is no
 * database) for NULL. */
KIV_NODISCARD KIV_RETCODE getBeforeFirstSentinel(KIV_CURSOR *out);
KIV_NODISCARD KIV_RETCODE getAfterLastSentinel(KIV_CURSOR *out);

/* ---- cursors from the database handle (cursor_get_rows.cpp) -------------------------------
 * eINVNULLARG (raised with the function's name) for a NULL pCursor. */

/* A new allocated cursor (dbAllocCursor) into *pCursor. */
KIV_NODISCARD KIV_RETCODE dbAllocCursorFor(KIV_DB db, KIV_CURSOR *pCursor);
/* A table scan at rowId. The table id (ntable_check, raised again
 * "dbGetRowsAtRowId") and the table's read check; eINVROWIDVAL
 * ("getRowsAtRowId") for a virtual table (its rows have no ids) and for a
 * member number outside the union. Then dbCheckRowId classifies the row
 * id, recording nothing: a live row gives a scan standing on it (sOKAY); a
 * deleted row, slot 0 or a slot at or beyond the table's next slot a scan
 * standing between rows at that row id (CURSOR_STATUS_BETWEEN_ROWS) and
 * sNOTFOUND, raised "dbGetRowsAtRowId"; any other failure eINVROWIDVAL
 * ("getRowsAtRowId"). */
KIV_NODISCARD KIV_RETCODE dbGetRowsAtRowId(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId, KIV_CURSOR *pCursor);
/* A key cursor over the whole key, before its first row: the key id with
 * R-tree keys refused (nkey_check: eINVKEYID, eISRTREE, raised again
 * "dbGetRowsByKey"), then initializeKeyCursor. */
KIV_NODISCARD KIV_RETCODE dbGetRowsByKey(KIV_DB db, KIV_KEY_ID keyId, KIV_CURSOR *pCursor);
/* dbGetRowsByKeyAtSearchValue (cursor_key.h) on {values, numCols}:
 * eINVNULLARG for no values, eKEYCOLCOUNTMISMATCH for more than 65535
 * (both "dbGetRowsByKeyAtSearchValue"). */
KIV_NODISCARD KIV_RETCODE dbGetRowsByKeyAtValues(KIV_DB db, KIV_KEY_ID keyId, const KIV_VALUE *values, uint32_t numCols,
                                                 KIV_CURSOR *pCursor);
/* An R-tree cursor (rtree_cursor.h) for the search, all refusals raised
 * "dbGetRowsByKeyInRtreeKeyRange": eINVNULLARG for no search; the key id
 * (key_check); eNOTRTREE for a key of another method; eINVARG for a type
 * outside KIV_RTREE_ALL to KIV_RTREE_NEAREST; eBADDATALEN for a bytesIn
 * that is not 0 and shorter than the key's struct; the table's read check.
 * The box is read from the struct (when given; sv_assign_user_struct's
 * codes) into a search value of the calling thread's tag, destroyed on
 * every path; eNOTNULL for a box that is NULL. Then initializeRtreeCursor,
 * which keeps a copy. */
KIV_NODISCARD KIV_RETCODE dbGetRowsByKeyInRtreeKeyRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_RTREE_KEY *search,
                                                        KIV_CURSOR *pCursor);

/* ---- cursors from another cursor (cursor_derive.cpp) ----------------------------------------
 * The source's refusals are raised on its database with the info given;
 * eINVNULLARG (with the function's name) for a NULL pCursor. A source
 * stands on a row when its status has CURSOR_FLAG_READABLE and it names a
 * row (curr_row not 0). */

/* cursorGetClone (cursor.h) without and with reverse; a reversed clone's
 * sENDOFCURSOR (it stands before its first row) is success: the error
 * status goes back to sOKAY. */
KIV_NODISCARD KIV_RETCODE cursorGetCloneFor(KIV_CURSOR source, KIV_CURSOR *pCursor);
KIV_NODISCARD KIV_RETCODE cursorGetRowsInReverseOrder(KIV_CURSOR source, KIV_CURSOR *pCursor);
/* A table scan standing on the source's row: eNOCURRENTROW
 * ("cursorGetRowsAtPosition") unless the source is CURSOR_STATUS_AT_ROW on
 * a row id. */
KIV_NODISCARD KIV_RETCODE cursorGetRowsAtPosition(KIV_CURSOR source, KIV_CURSOR *pCursor);
/* A key cursor standing on the source's row. The key id (R-tree keys
 * refused, raised again "cursorGetRowsByKeyAtPosition"); eNOTRELATED for a
 * key of another table, eNOCURRENTROW for a source row id with slot 0
 * (both "cursorGetRowsByKeyAtPosition"); the table's read check; then
 * initializeKeyCursor at the row (eDELETED for a row that is not live). */
KIV_NODISCARD KIV_RETCODE cursorGetRowsByKeyAtPosition(KIV_CURSOR source, KIV_KEY_ID keyId, KIV_CURSOR *pCursor);
/* A singleton on the source's current row: eINVCURSOROP ("cursorGetSelf")
 * for a status cursor; eNOCURRENTROW ("getSelf") unless the source is on
 * its row (AT_ROW, KEY_CHANGED or UNLINKED) with a row id, or on a row of a
 * virtual table. */
KIV_NODISCARD KIV_RETCODE cursorGetSelf(KIV_CURSOR source, KIV_CURSOR *pCursor);
/* A singleton on the owner row. Reference 0: a set cursor's owner (the
 * reference's owner table; eNOTLINKED "getOwnerRow" while the set has no
 * owner), eINVREFID ("cursorGetOwnerRow") on any other kind. Otherwise the
 * reference (nref_check, raised again "cursorGetOwnerRow"); eNOCURRENTROW
 * without a current row and eNOTMEMBER when the source's table is not the
 * reference's member table ("getOwnerRow"); dbValidateRefRead; the owner
 * read (read_owner_rowid); eNOTLINKED ("getOwnerRow") for none. */
KIV_NODISCARD KIV_RETCODE cursorGetOwnerRow(KIV_CURSOR source, KIV_REF_ID refId, KIV_CURSOR *pCursor);
/* A set cursor over the source row's members, before the first: the
 * reference (raised again "cursorGetMemberRows"); eNOCURRENTROW unless the
 * source is CURSOR_STATUS_AT_ROW on a row id, eNOTOWNER when the source's
 * table does not own the reference ("getMemberRows"). */
KIV_NODISCARD KIV_RETCODE cursorGetMemberRows(KIV_CURSOR source, KIV_REF_ID refId, KIV_CURSOR *pCursor);
/* A set cursor over the members of the source row's owner: before the
 * first (atPosition false; the source on a row that is not deleted, info
 * "getSiblingRows") or standing on the source's row (atPosition true; the
 * source on, next to or at a changed or deleted row, info
 * "cursorGetMemberRows"). The reference (raised again with
 * "cursorGetSiblingRows" or "cursorGetMemberRows"); eNOCURRENTROW and
 * eNOTMEMBER with the info; dbValidateRefRead; the owner read (positioned:
 * a row that is not live is eNOCURRENTROW); eNOTLINKED ("getSiblings") for
 * a row without owner. */
KIV_NODISCARD KIV_RETCODE cursorGetSiblingRows(KIV_CURSOR source, KIV_REF_ID refId, KIV_BOOL_T atPosition,
                                               KIV_CURSOR *pCursor);

#endif /* KIV_CORE_CURSOR_CALLS_H */
