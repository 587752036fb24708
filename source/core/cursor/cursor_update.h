/*
 * cursor_update.h - the changes the row-based cursor kinds share: one
 * column of the current row set from a buffer or a value, several columns
 * from values, the whole row from a struct, the row deleted, and the blob
 * of a large-object column written at an offset or given a new size. The
 * four updates are the row defaults of the update slots (cursor_tables.cpp);
 * the key and R-tree window kinds wrap the value and row updates so that
 * they report CURSOR_STATUS_KEY_CHANGED when the update moved their own key
 * entry.
 *
 * A change needs a current row the cursor may change: a status with
 * CURSOR_FLAG_WRITABLE (on a row, key changed, unlinked or relinked) and a
 * curr_row; anything else is eNOCURRENTROW. Deletes and blob writes ask the
 * same of the cursor: a cursor standing next to a row (between rows, just
 * before or after it) names the row but is not on it, and changes nothing.
 * Each change then asks the SQL engine's trigger check (validateTriggers)
 * and hands the work to the row engine or the blob floor in the row's
 * union member (the member number of curr_row).
 *
 * After a change the other open cursors of the handle hear of it
 * (cursor_adjust.h): a column update tells the key cursors of every key
 * containing the column (only when the value differed), a row update those
 * of every key of the table, a deletion every cursor on the row (this one
 * too: it becomes CURSOR_STATUS_DELETED, or row-gone for a singleton, and
 * its next move goes on from the row's place), a blob change the other
 * cursors' positions on the column. The handle's key currencies that the
 * telling needs are made before the change, so a change that succeeded is
 * always told.
 *
 * Failures. Every check raises on the cursor's database through
 * cursorSetErrorStatus with its info text and returns what the raise gave
 * back. The row engine's updates and deletion run in a nested mark of their
 * own: a failure leaves the row, its keys, links and blobs and every other
 * cursor as they were. A blob write or size change runs in the caller's
 * transaction (blob_io.h says what a failure leaves).
 *
 * Callers hold the database handle (one thread at a time). The dispatchers
 * check the table's write lock before an update slot runs; the deletion and
 * the blob checks check it themselves. C++ only.
 */
#ifndef KIV_CORE_CURSOR_UPDATE_H
#define KIV_CORE_CURSOR_UPDATE_H

#include "core/blob_structs.h"
#include "core/cursor_structs.h"
#include "kivcursortypes.h"
#include "core/value_structs.h"

/* ---- updates (cursor_update.cpp) -------------------------------------------- */

/* The checks of a one-column update, all raised "validateUpdateTableColumn":
 * the column id (ncol_check's code); eINVCURSORCOL for a cursor without
 * database or table and for a column of another table; eSQL_UPDROWIDPK for
 * a row-id column of the primary key; eNOCURRENTROW without a changeable
 * row; the trigger check's answer. *pCi is the column. */
KIV_NODISCARD KIV_RETCODE validateUpdateTableColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, SCH_COL_INFO_C *pCi);
/* Sets column ci of the current row to value (dbiUpdateColumn, with the
 * cursor's own currency when it is a key cursor). When the value differed,
 * the key cursors of every key containing ci are told (adjustCursorsForKey).
 * eTYPEMISMATCH ("updateColumnByValue") for a present value of another
 * type class than the column's; dbiUpdateColumn's codes. */
KIV_NODISCARD KIV_RETCODE updateColumnByValue(KIV_CURSOR cursor, SCH_COL_INFO_C ci, const KIV_VALUE *value);
/* One column from a buffer: validateUpdateTableColumn; eBADDATALEN
 * ("cusrsorUpdateTableColumn") for a bytesIn that is not 0 and shorter than
 * the column (its length with the handle's bytes per UTF-8 character). A
 * NULL buffer sets NULL; a large object takes bytesIn bytes (0: an empty
 * value, not NULL); any other column is read from the buffer by its type
 * (the type's code raised without info). Then updateColumnByValue. */
KIV_NODISCARD KIV_RETCODE cursorUpdateTableColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const void *buffer,
                                                  size_t bytesIn);
/* validateUpdateTableColumn, then updateColumnByValue. eINVNULLARG
 * ("validateUpdateTableColumn") without value. */
KIV_NODISCARD KIV_RETCODE cursorUpdateTableColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId,
                                                         const KIV_VALUE *value);
/* The current row with count columns replaced (a column id the table does
 * not have is passed over, a later value for a column wins), through
 * update_row. eNOCURRENTROW, eBADDATALEN for more values than the table has
 * columns, eINVNULLARG for values NULL with a count, eTYPEMISMATCH for a
 * present value of another type class than its column's and the trigger
 * check's answer, all raised "cursorUpdateTableColumnsByValue"; eDELETED for
 * a row that is not live and the row value's failures (raised first
 * "update_columns_from_column_values") and update_row's codes, all raised
 * again "update_column_from_column_values". On success the key cursors of
 * every key of the table are told. */
KIV_NODISCARD KIV_RETCODE cursorUpdateTableColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values,
                                                          uint32_t count);
/* The current row replaced by the row struct (the table's layout with the
 * handle's bytes per UTF-8 character), through cursorUpdateRowFromBuff.
 * eNOCURRENTROW, eBADDATALEN for a bytesIn that is not 0 and shorter than
 * the struct, and the trigger check's answer, raised "cursorUpdateTableRow";
 * cursorUpdateRowFromBuff's codes. On success the key cursors of every key
 * of the table are told. */
KIV_NODISCARD KIV_RETCODE cursorUpdateTableRow(KIV_CURSOR cursor, const void *row, size_t bytesIn);

/* Deletes the current row (delete_row: its keys, references, members by the
 * references' rules, blobs and triggers). eREADONLYCURSOR for a status
 * cursor, eINVCURSOROP for a cursor without database or table or on a
 * virtual table, eNOCURRENTROW without a changeable row (a row deleted
 * already), all raised "cursorDelete"; the write check's and the trigger
 * check's codes; delete_row's codes, raised again "cursorDeleteRow". Then
 * every cursor on the row hears of the deletion. */
KIV_NODISCARD KIV_RETCODE cursorDeleteRow(KIV_CURSOR cursor);
/* Deletes the current row after cutting its links, without the references'
 * rules or triggers (dbDisconnectAndDelete, row/row_engine.h): its members
 * stay, unlinked. eREADONLYCURSOR for a status cursor, eINVCURSOROP for a
 * cursor without database or table or on a virtual table, eNOCURRENTROW
 * without a changeable row (all "cursorDisconnectAndDeleteRow"); the write
 * check; eCIRTABDELETE ("cursorDisconnectAnDeleteRow") for a circular
 * table; dbDisconnectAndDelete's codes (its own access checks of the owner
 * and member tables). Then every cursor on the row hears of the
 * deletion, as after cursorDeleteRow. */
KIV_NODISCARD KIV_RETCODE cursorUnlinkAndDeleteRow(KIV_CURSOR cursor);

/* ---- blob writes (cursor_blob_write.cpp) ------------------------------------ */

/* The checks of a blob change: eREADONLYCURSOR (raised fcnName) for a
 * status cursor; then, raised "cursorUpdateBlob": the column id
 * (ncol_check's code); eINVCURSORCOL for a cursor without database or table
 * or a column of another table; eNOTBLOB for a column that is no large
 * object; eNOCURRENTROW without a changeable row; the write check's code.
 * *cip is the column. */
KIV_NODISCARD KIV_RETCODE checkUpdateLob(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const char *fcnName,
                                         SCH_COL_INFO_C *cip);
/* Writes bytesIn bytes of value (UTF-8 for a character column) into the
 * current row's blob of ci at offset (units: bytes, or characters), over
 * what is there and beyond. An offset past the end first grows the blob
 * with zero units up to it. The column then holds a value. The cursor's
 * blob position (made in the handle's tag when it has none, then bound to
 * the row) ends after the bytes written; the other cursors' positions on
 * the column are reset. Codes: the position's (eNOMEMORY, eDELETED for a
 * row that is gone) raised "updateBlob"; the blob floor's. */
KIV_NODISCARD KIV_RETCODE updateBlob(KIV_CURSOR cursor, SCH_COL_INFO_C ci, uint64_t offset, const void *value,
                                     size_t bytesIn);
/* value (eINVNULLARG), checkUpdateLob (fcnName "cursorUpdateBlob"), then
 * updateBlob. */
KIV_NODISCARD KIV_RETCODE cursorUpdateBlob(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t offset, const void *value,
                                           size_t bytesIn);
/* checkUpdateLob (fcnName "cursorUpdateClob"), then updateBlob. */
KIV_NODISCARD KIV_RETCODE cursorUpdateClob(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t offset, const char *chars,
                                           size_t charsIn);
/* Gives the current row's blob of ci size units: cut there, or grown with
 * zero units (dbiSetBlobSize). Afterwards the column holds a value, also
 * when size is 0 (an empty blob, not NULL). The other cursors' positions on
 * the column are reset. The position's codes raised "setBlobSize"; the blob
 * floor's. */
KIV_NODISCARD KIV_RETCODE setBlobSize(KIV_CURSOR cursor, SCH_COL_INFO_C ci, uint64_t size);
/* The checks of checkUpdateLob, every refusal raised with info, then
 * setBlobSize: a blob or a character blob given size units. */
KIV_NODISCARD KIV_RETCODE cursorSetLobSize(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t size, const char *info);

#endif /* KIV_CORE_CURSOR_UPDATE_H */
