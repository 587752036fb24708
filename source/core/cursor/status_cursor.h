/*
 * status_cursor.h - the status cursor: what a bulk insert hands back about
 * the rows it could not insert. Each failed row is an entry {rc, index}
 * (its result code and its index in the caller's input) of the context's
 * B-tree, ordered by index (DB_STATUS_CURSOR_CTX, cursor_structs.h); the
 * cursor walks the entries, and reads back the column values the caller
 * gave for the entry's input row from the row values it owns. It stands on
 * no row of the table: curr_row is 0, its position is the current entry
 * and the status. Every slot it does not name below is invalid
 * (eINVCURSOROP).
 *
 * Invariants (statusCursorCheck): type CURSOR_TYPE_STATUS, statusCursorFcns,
 * a context with its B-tree (whose own checks pass); on an entry
 * (CURSOR_STATUS_AT_ROW) currRowStatus is an entry of the tree; the row
 * values, when there are some, are of the cursor's table with one row value
 * per input row.
 *
 * Failures are raised on the cursor's database with the function's name as
 * info; a failed initialisation or clone leaves the destination valid (a
 * cursor without kind, or an empty status cursor). Callers hold the
 * database handle. C++ only.
 */
#ifndef KIV_CORE_STATUS_CURSOR_H
#define KIV_CORE_STATUS_CURSOR_H

#include "core/cursor_structs.h"
#include "kivcursortypes.h"
#include "core/value_structs.h"

/* Makes cursor an empty status cursor of ti in db (cursorInitialize first),
 * before its first entry, forward. rva (may be NULL: nothing to read back)
 * must be of ti; the cursor owns it from a success on and destroys it when
 * freed or filled again; after a failure it is still the caller's.
 * eNOMEMORY ("initializeStatusCursor") and cursorInitialize's codes. */
KIV_NODISCARD KIV_RETCODE initializeStatusCursor(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW_VALUE_ARRAY rva,
                                                 KIV_CURSOR cursor);
/* Adds the entry of a failed input row: its code and its index. The
 * cursor's position stays. eDUPLICATE for an index it has already,
 * eNOMEMORY; both raised "statusCursorAddRowStatus", nothing added. */
KIV_NODISCARD KIV_RETCODE statusCursorAddRowStatus(KIV_CURSOR cursor, KIV_RETCODE rc, uint32_t index);
/* The order of the B-tree: index ascending. */
KIV_COMPARE btCompareRowStatusInfo(const void *a, const void *b, void *ctx);

/* Moves. First and last take the smallest and the largest index, the other
 * way round for a reverse cursor. Next from before the first entry (of the
 * walk) is first, from an entry the following one; at the end of the walk
 * it is eINVITERATION ("statusCursorNext"); previous is the mirror
 * ("statusCursorPrevious"). Running off the entries ends past the walk's
 * end with sENDOFCURSOR (raised "_statusCursorFirst", "_statusCursorNext",
 * "_statusCursorLast" or "_statusCursorPrevious" after the step in the
 * entries' own order that found nothing). */
KIV_NODISCARD KIV_RETCODE statusCursorFirst(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE statusCursorLast(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE statusCursorNext(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE statusCursorPrevious(KIV_CURSOR cursor);

/* The number of entries (a NULL count is ignored). */
KIV_NODISCARD KIV_RETCODE statusCursorGetCount(KIV_CURSOR cursor, uint64_t *count);
/* The public id of the cursor's table. */
KIV_NODISCARD KIV_RETCODE statusCursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *tableId);
/* The current entry's code and index. eNOCURRENTROW ("statusCursorGetRowStat")
 * off the entries. */
KIV_NODISCARD KIV_RETCODE statusCursorGetRowStat(KIV_CURSOR cursor, KIV_ROW_STATUS_INFO *info);

/* Reads of the values given for the current entry's input row. Each
 * refuses, in this order (raised with the function's name): eNOCURRENTROW
 * off the entries; eINVNULLARG without row values or without the row value;
 * eRANGE for an index beyond the row values. */

/* One column, colId (ncol_check's code first), with the column's
 * copy to a buffer: bytesIn the room (0: as much as the value needs), the
 * bytes written in *bytesOut when given (0 for a NULL). sNOTFOUND for a
 * column the row value does not have; the copy's codes (sTRUNCATE for a
 * value cut to the room). Info "cursorReadStatusColumn". */
KIV_NODISCARD KIV_RETCODE cursorReadStatusColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, void *buffer, size_t bytesIn,
                                                 size_t *bytesOut);
/* The same as text (the column's copy to text in the database's time
 * zone). Info "cursorReadStatusColumnIntoString". */
KIV_NODISCARD KIV_RETCODE cursorReadStatusColumnIntoString(KIV_CURSOR cursor, KIV_COLUMN_ID colId, char *buffer,
                                                           size_t bytesIn, size_t *bytesOut);
/* The whole row into a row struct of the table, laid out as the database's
 * row structs are for its bytes per UTF-8 character (the layout a bulk
 * insert reads its rows from): each value at its column's offset, cut to
 * its field, its has-value byte set; a value that was not given reads as
 * NULL. bytesIn 0 is the struct's length; a shorter buffer takes the
 * columns and has-value bytes that fit whole and gives sTRUNCATE. The first
 * failing copy stops the read. *bytesOut (when given) the smaller of
 * bytesIn and the struct's length. eINVNULLARG for a NULL buffer. Info
 * "cursorReadStatusRow". */
KIV_NODISCARD KIV_RETCODE cursorReadStatusRow(KIV_CURSOR cursor, void *buffer, size_t bytesIn, size_t *bytesOut);
/* eNOTIMPLEMENTED ("cursorReadStatusKey"): the entries have no key. */
KIV_NODISCARD KIV_RETCODE cursorReadStatusKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, void *buffer, size_t bytesIn,
                                              size_t *bytesOut);

/* dest becomes a status cursor of the source's table with copies of its
 * entries and of its row values (in dest's tag): reversed before its first
 * entry in the negated direction, else at the source's entry, status and
 * direction. A failed copy leaves dest an empty status cursor without row
 * values and returns the code (eNOMEMORY, the copies' codes, raised
 * "statusCursorClone"). Else getRetcodeForCursorStatus of dest. */
KIV_NODISCARD KIV_RETCODE statusCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest);
/* Removes and frees every entry: a closed status cursor is empty, before
 * its first entry. */
void statusCursorClose(KIV_CURSOR cursor);
/* Closes, then destroys the B-tree, the row values and the context. */
void statusCursorFree(KIV_CURSOR cursor);

/* Asserts the invariants above (assertion builds; nothing otherwise). */
void statusCursorCheck(const KIV_CURSOR_S *cursor);

#endif /* KIV_CORE_STATUS_CURSOR_H */
