/*
 * kivcursor.h - cursors of the navigational interface: the calls that hand
 * out a cursor over rows (all rows of a table, rows by key value, key
 * range, R-tree search or row id, and cursors derived from another
 * cursor's position), and the calls that inspect a cursor, move it, read
 * its current row and change it. Links between rows and large objects are
 * kivcursorlinks.h; inserts are the database handle's.
 *
 * A cursor belongs to the database handle it was made on and walks one
 * table in a direction (forward, or reverse after
 * kiv_cursorGetRowsInReverseOrder). Its position is a row, a place between
 * rows, or one of the two ends; kiv_cursorGetStatus tells it in the
 * walking direction (kivcursortypes.h). A change made through any cursor
 * or through the handle moves the handle's other cursors as it must: a
 * cursor whose row was deleted stands on its place (CURSOR_DELETED) and
 * walks on from there.
 *
 * Cursors handed out. Every call that hands out a cursor takes a pointer
 * pCursor, which must not be NULL: *pCursor NULL asks for a new cursor,
 * a cursor of the same handle in *pCursor is filled again as the new kind
 * (eINVCURSORID for one that is no cursor, eCURSORDB for one of another
 * handle, eINVCURSOROP for a sentinel). A call that fails frees the
 * cursor it made and leaves *pCursor as it was; a cursor the caller passed
 * in stays the caller's, but may have lost its rows. Free cursors with
 * kiv_cursorFree before the handle is freed, or the handle frees them.
 *
 * Locks. Moves and reads need a read lock on the cursor's table (on both
 * tables of a reference for a cursor over an owner's members), changes a
 * write lock, taken by the transaction starts of the database handle;
 * without it the call answers eNOSTARTREAD, eNOSTARTUPDATE or eNOTLOCKED.
 *
 * Results. sOKAY, or a status: sNOTFOUND (10000) for a position between
 * rows (a value sought in vain, a row id without row), sENDOFCURSOR
 * (10010) for a move that ran off either end. A NULL pointer where an
 * argument is required answers eINVNULLARG. Failures are recorded on the
 * database handle and reach its error callback, except those on a handle
 * that is not usable (NULL: eINVNULLARG; no cursor: eINVCURSORID; a
 * sentinel or a cursor whose handle is gone: eINVCURSOROP; no database
 * handle: eINVDBID), which come back bare. A cursor whose table, key or
 * reference was dropped answers eDROPPED, one whose single row was deleted
 * eSINGLETONDELETED, one whose owner row was deleted eOWNERDELETED; a
 * cursor only allocated answers eINVCURSOROP to all but kiv_cursorGetType,
 * kiv_cursorGetDatabase, kiv_cursorClose and kiv_cursorFree. While the
 * handle's update is precommitted a cursor can only be freed
 * (ePRECOMMITTED).
 *
 * A cursor is used by the thread that uses its database handle.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVCURSOR_H
#define KIVCURSOR_H

#include <stddef.h>
#include <stdint.h>

#include "kivcursortypes.h"
#include "kivhandles.h"
#include "kivrowidtypes.h"
#include "kivsearchtypes.h"
#include "kivtypes.h"
#include "kivvaluetypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* ---- cursors from the database handle ------------------------------------ */

/* A cursor without rows (CURSOR_TYPE_ALLOCATED), to be filled by a later
 * call. *pCursor is overwritten. eNOMEMORY; eDBNOTOPEN. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbAllocCursor(KIV_DB db, KIV_CURSOR *pCursor);

/* Every row of the table in row-id order, before the first. eINVTABID. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRows(KIV_DB db, KIV_TABLE_ID tableId, KIV_CURSOR *pCursor);

/* A walk of the table in row-id order standing on row rowId (sOKAY). A
 * row id without a live row (deleted, slot 0, or a slot not used yet)
 * gives a walk standing between rows at that row id, and sNOTFOUND; the
 * walk goes on to the rows after it. eINVROWIDVAL for a row id of a
 * database outside the handle's union, or of a virtual table; eINVTABID;
 * the read lock's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRowsAtRowId(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId,
                                                          KIV_CURSOR *pCursor);

/* Every row in the order of the key, before the first. eINVKEYID; eISRTREE
 * for an R-tree key (kiv_dbGetRowsByKeyInRtreeKeyRange walks those). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKey(KIV_DB db, KIV_KEY_ID keyId, KIV_CURSOR *pCursor);

/* A walk in the order of the key standing on the first row holding the key
 * value, given as the key's struct of len bytes (0: the key's length):
 * sOKAY; or, when no row holds it, between the keys where it would stand
 * (sNOTFOUND). eINVNULLARG for no value; eBADDATALEN for a len below the
 * key's struct length; eINVKEYID, eISRTREE; the read lock's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyAtKey(KIV_DB db, KIV_KEY_ID keyId, const void *keyValue,
                                                             size_t len, KIV_CURSOR *pCursor);
/* The same with the leading columns and characters of KIV_SEARCH_KEY;
 * eINVKEYSPEC for counts the key does not have. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyAtSearchKey(KIV_DB db, KIV_KEY_ID keyId,
                                                                   const KIV_SEARCH_KEY *key, KIV_CURSOR *pCursor);
/* The same with one value per leading key column (numCols of them):
 * eKEYCOLCOUNTMISMATCH for 0 or more columns than the key has,
 * eTYPEMISMATCH for a value its column cannot compare with. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyAtValue(KIV_DB db, KIV_KEY_ID keyId, const KIV_VALUE *values,
                                                               uint32_t numCols, KIV_CURSOR *pCursor);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyAtSearchValue(KIV_DB db, KIV_KEY_ID keyId,
                                                                     const KIV_SEARCH_VALUE *value,
                                                                     KIV_CURSOR *pCursor);

/* The rows whose key value lies between a start and an end bound, both
 * included, in key order, before the first. A bound that is NULL (or has
 * no value) leaves that side open: with only an end bound the walk starts
 * at the key's first row. The bounds as the key's struct: eBADDATALEN for
 * a length below the key's struct length. Codes as
 * kiv_dbGetRowsByKeyAtKey. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInKeyRange(KIV_DB db, KIV_KEY_ID keyId, const void *start,
                                                                  size_t bytesInStart, const void *end,
                                                                  size_t bytesInEnd, KIV_CURSOR *pCursor);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInSearchKeyRange(KIV_DB db, KIV_KEY_ID keyId,
                                                                        const KIV_SEARCH_KEY *start,
                                                                        const KIV_SEARCH_KEY *end, KIV_CURSOR *pCursor);
/* The same with bounds that say whether they are open or closed, as
 * structs, as values or as search values. eINVKEYSPEC, eTYPEMISMATCH and
 * eKEYCOLCOUNTMISMATCH for a bound the key cannot take. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInRangeKeyRange(KIV_DB db, KIV_KEY_ID keyId,
                                                                       const KIV_RANGE_KEY *start,
                                                                       const KIV_RANGE_KEY *end, KIV_CURSOR *pCursor);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInRangeValueRange(KIV_DB db, KIV_KEY_ID keyId,
                                                                         const KIV_RANGE_VALUE *start,
                                                                         const KIV_RANGE_VALUE *end,
                                                                         KIV_CURSOR *pCursor);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInSearchValueRange(KIV_DB db, KIV_KEY_ID keyId,
                                                                          const KIV_SEARCH_VALUE *start,
                                                                          const KIV_SEARCH_VALUE *end,
                                                                          KIV_CURSOR *pCursor);

/* The rows an R-tree key finds for the search (KIV_RTREE_KEY), before the
 * first: a window search walks the rows whose box relates to the search
 * box as its type asks, a nearest search the maxNeighbors rows nearest the
 * point, nearest first. eINVNULLARG for no search; eNOTRTREE for a key of
 * another method; eBADDATALEN for a length below the key's struct length;
 * eNOTNULL for a box whose first column is NULL; eINVARG for a type that
 * is none of KIV_RTREE_TYPE; eINVBOUNDARYVAL for a point with a NaN
 * coordinate; eINVKEYID; the read lock's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInRtreeKeyRange(KIV_DB db, KIV_KEY_ID keyId,
                                                                       const KIV_RTREE_KEY *search,
                                                                       KIV_CURSOR *pCursor);

/* ---- cursors from another cursor ------------------------------------------ */

/* A cursor of the same kind over the same rows at the same position and in
 * the same direction; the code of that position (sNOTFOUND between rows,
 * sENDOFCURSOR at an end). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetClone(KIV_CURSOR cursor, KIV_CURSOR *pCursor);
/* A cursor over the same rows walking the other way, before its first row.
 * With *pCursor the cursor itself, the cursor turns round. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetRowsInReverseOrder(KIV_CURSOR cursor, KIV_CURSOR *pCursor);
/* A walk of the cursor's table in row-id order standing on the cursor's
 * row. eNOCURRENTROW when the cursor is not on a row. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetRowsAtPosition(KIV_CURSOR cursor, KIV_CURSOR *pCursor);
/* A walk in the order of the key standing on the cursor's row. eNOTRELATED
 * for a key of another table; eNOCURRENTROW without a row; eINVKEYID,
 * eISRTREE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetRowsByKeyAtPosition(KIV_CURSOR cursor, KIV_KEY_ID keyId,
                                                                      KIV_CURSOR *pCursor);
/* A cursor over the cursor's current row alone (CURSOR_TYPE_SINGLETON).
 * eNOCURRENTROW when it stands on no row; eINVCURSOROP for a status
 * cursor. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetSelf(KIV_CURSOR cursor, KIV_CURSOR *pCursor);
/* A cursor over the owner row of the current row through the reference.
 * Reference 0 on a cursor over an owner's members gives that owner (any
 * other cursor: eINVREFID). eNOTLINKED for a row without owner;
 * eNOTMEMBER when the cursor's table is not the reference's member table;
 * eNOCURRENTROW; eINVREFID; the read lock's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetOwnerRow(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR *pCursor);
/* The member rows of the current row through the reference, in the
 * reference's order, before the first (CURSOR_TYPE_SET_SCAN). eNOTOWNER
 * when the cursor's table does not own the reference; eNOCURRENTROW;
 * eINVREFID. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetMemberRows(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR *pCursor);
/* The members of the current row's owner through the reference: before
 * the first, or (AtPosition) standing on the cursor's row. eNOTLINKED for
 * a row without owner; eNOTMEMBER; eNOCURRENTROW; eINVREFID. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetSiblingRows(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR *pCursor);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetSiblingRowsAtPosition(KIV_CURSOR cursor, KIV_REF_ID refId,
                                                                        KIV_CURSOR *pCursor);
/* Not offered: always eNOTIMPLEMENTED. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetOwnerRowsOfMembers(KIV_CURSOR cursor, KIV_REF_ID fromRef,
                                                                     KIV_REF_ID toRef, KIV_CURSOR *pCursor);

/* ---- what a cursor is ---------------------------------------------------------- */

/* The cursor's kind. Also on the sentinels and on an allocated cursor. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetType(KIV_CURSOR cursor, KIV_CURSOR_TYPE *out);
/* The handle the cursor belongs to. Also on an allocated cursor. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetDatabase(KIV_CURSOR cursor, KIV_DB *out);
/* The table the cursor walks, as the handle's schema holds it (NULL for a
 * kind without one). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetTable(KIV_CURSOR cursor, SCH_TBL_INFO_C *out);
/* The id of the cursor's table. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *out);
/* The row id of the current row. eNOCURRENTROW off a row; eDELETED on a
 * row deleted under the cursor. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetRowId(KIV_CURSOR cursor, KIV_ROWID_T *out);
/* On a status cursor of a bulk insert: the code and input index of the
 * failed row it stands on. eNOCURRENTROW off the entries; eINVCURSOROP on
 * other kinds. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetRowStatus(KIV_CURSOR cursor, KIV_ROW_STATUS_INFO *out);
/* The number of members of the current row through the reference.
 * eNOTOWNER, eNOCURRENTROW, eINVREFID. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetMemberCount(KIV_CURSOR cursor, KIV_REF_ID refId, uint64_t *out);
/* The number of rows the cursor walks. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetCount(KIV_CURSOR cursor, uint64_t *out);

/* ---- positions ---------------------------------------------------------------------- */

/* To the first, next, last or previous row in the walking direction.
 * sENDOFCURSOR when there is none (the cursor then stands at that end);
 * eINVITERATION for a step beyond the end the cursor already stands at. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorMoveToFirst(KIV_CURSOR cursor);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorMoveToNext(KIV_CURSOR cursor);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorMoveToLast(KIV_CURSOR cursor);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorMoveToPrevious(KIV_CURSOR cursor);
/* To the row with that id. eNOTINCURSOR for a row the cursor does not
 * walk; a table walk moved to a row id without row stands between rows
 * there (sNOTFOUND). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId);
/* Before the first or after the last row of the walk. No lock needed. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorMoveToBeforeFirst(KIV_CURSOR cursor);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorMoveToAfterLast(KIV_CURSOR cursor);
/* To the first row holding the key value, given as the key's struct of
 * bytesIn bytes (0: the key's length), through any key of the cursor's
 * table. A walk in the order of that key that finds no such row stands
 * between keys where it would stand (sNOTFOUND); other cursors answer
 * eNOTINCURSOR and stay. eINVCURSORKEY for a key of another table;
 * eBADDATALEN; eINVKEYID. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorMoveToKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, const void *keyValue,
                                                         size_t bytesIn);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorMoveToSearchKey(KIV_CURSOR cursor, KIV_KEY_ID keyId,
                                                               const KIV_SEARCH_KEY *key);
/* The same with one value per leading key column. eKEYCOLCOUNTMISMATCH,
 * eTYPEMISMATCH. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorMoveToValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_VALUE *values,
                                                           uint32_t numValues);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorMoveToSearchValue(KIV_CURSOR cursor, KIV_KEY_ID keyId,
                                                                 const KIV_SEARCH_VALUE *value);
/* To the position of another cursor (a sentinel: that end of the walk).
 * eINVCURSORID for other no cursor, eINVCURSOROP for other only
 * allocated; eNOTRELATED for a cursor of another table; eNOTINCURSOR for
 * a position the cursor cannot take. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorMoveToPosition(KIV_CURSOR cursor, KIV_CURSOR other);
/* The order of the cursor's position against other's in the cursor's
 * walking direction: CURSOR_BEFORE, CURSOR_EQUAL or CURSOR_AFTER. eINVCURSOROP
 * for other only allocated and for a status cursor on either side;
 * eINVCURSORID; eDELETED and eOWNERDELETED for an other whose single row or
 * owner row is gone; eNOTRELATED; eNOTINCURSOR. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorComparePosition(KIV_CURSOR cursor, KIV_CURSOR other,
                                                               KIV_CURSOR_COMPARE *out);
/* Whether the cursor stands before the first (after the last) row of its
 * walk. No lock needed. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorIsBeforeFirst(KIV_CURSOR cursor, KIV_BOOL_T *out);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorIsAfterLast(KIV_CURSOR cursor, KIV_BOOL_T *out);
/* Where the cursor stands, in its walking direction. A cursor on a row
 * first looks at the stored row: a row another handle deleted answers
 * CURSOR_DELETED, a member that another handle unlinked or moved to
 * another owner, on a cursor over its owner's members, CURSOR_UNLINKED (and
 * the cursor keeps that status). That check needs the read lock; on the
 * sentinels it is not made. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetStatus(KIV_CURSOR cursor, KIV_CURSOR_STATUS *out);

/* The sentinels: constant cursors standing before the first and after the
 * last row of any walk, to move to and compare with. They answer
 * kiv_cursorGetStatus and kiv_cursorGetType and are never freed.
 * eINVNULLARG (nothing recorded). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_kivGetBeforeFirst(KIV_CURSOR *out);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_kivGetAfterLast(KIV_CURSOR *out);

/* ---- reads of the current row -----------------------------------------------------
 * Each needs a current row (eNOCURRENTROW otherwise; eDELETED for one
 * deleted under the cursor). A buffer form is the layout of the table's
 * (or key's) struct with the handle's bytes per character; bytesIn 0 means
 * the struct's (or column's) own length, a shorter room gives sTRUNCATE
 * with what fits, and *bytesOut (may be NULL) the bytes written. Values
 * read keep their variable data in the cursor until it is closed or
 * filled again. */

/* The row as the table's row struct. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorReadRow(KIV_CURSOR cursor, void *values, size_t bytesIn,
                                                       size_t *bytesOut);
/* Every column into one value each, in column order; numCols must be the
 * table's column count (eCOLCOUNTMISMATCH). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorReadRowIntoValues(KIV_CURSOR cursor, KIV_COLUMN_VALUE *values,
                                                                 uint32_t numCols);
/* One column in its buffer form; sNULLVAL for a NULL, nothing written.
 * eINVCURSORCOL for a column of another table; eINVCOLID. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorReadColumn(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, void *value,
                                                          size_t bytesIn, size_t *bytesOut);
/* One column as text (dates and times in the handle's time zone) into
 * inBytes bytes with the terminator. eBADDATALEN for inBytes below 2. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorReadColumnIntoString(KIV_CURSOR cursor, KIV_COLUMN_ID columnId,
                                                                    char *text, size_t inBytes, size_t *outBytes);
/* One column into a value; of a large object at most maxExtraBytes bytes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorReadColumnIntoValue(KIV_CURSOR cursor, KIV_COLUMN_ID columnId,
                                                                   size_t maxExtraBytes, KIV_VALUE *out);
/* The columns named in the array, each with its own large-object limit.
 * eINVARG for numCols 0. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorReadColumnsIntoValues(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *values,
                                                                     uint32_t numCols);
/* The row's value of a key of the cursor's table (R-tree keys too) as the
 * key's struct. eINVCURSORKEY for a key of another table; eINVKEYID. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorReadKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, void *keyValue,
                                                       size_t bytesIn, size_t *bytesOut);
/* The first numCols columns of the key into values. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorReadKeyIntoValue(KIV_CURSOR cursor, KIV_KEY_ID keyId,
                                                                KIV_COLUMN_VALUE *values, uint32_t numCols);

/* ---- changes of the current row ----------------------------------------------------
 * Each needs the write lock and a current row. A change runs as one step:
 * it is made whole or not at all (a unique key's eDUPLICATE, a reference's
 * rules, the SQL engine's triggers may refuse it). A walk in the order of
 * a key whose value the change moved stands on the row at its old place
 * (CURSOR_CHANGED) and walks on from the new one. */

/* The row replaced by the table's row struct (bytesIn 0: its own length;
 * eBADDATALEN for less). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorUpdateRow(KIV_CURSOR cursor, const void *values, size_t bytesIn);
/* One column from its buffer form; a NULL value sets NULL. eBADDATALEN for
 * a bytesIn that is not 0 and shorter than the column. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorUpdateColumn(KIV_CURSOR cursor, KIV_COLUMN_ID columnId,
                                                            const void *value, size_t bytesIn);
/* One column, or several, from values. eTYPEMISMATCH for a value of
 * another type class than its column's. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorUpdateColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID columnId,
                                                                   const KIV_VALUE *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorUpdateColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values,
                                                                    uint32_t numColumns);
/* Not offered: always eNOTIMPLEMENTED. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorUpdateColumnByString(KIV_CURSOR cursor, KIV_COLUMN_ID columnId,
                                                                    const char *text, size_t bytesIn);
/* Deletes the current row, with what the references' rules delete or
 * unlink. The handle's cursors on the row stand on its place
 * (CURSOR_DELETED). eREADONLYCURSOR for a status cursor. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorDeleteRow(KIV_CURSOR cursor);

/* ---- end of a cursor ------------------------------------------------------------------ */

/* Lets go of the rows: the cursor stays, of its kind, and can be moved
 * again. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorClose(KIV_CURSOR cursor);
/* Frees the cursor; the handle is no cursor afterwards. A sentinel is
 * left alone. Nothing reaches the error callback. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorFree(KIV_CURSOR cursor);

KIV_EXTERN_C_END

#endif /* KIVCURSOR_H */
