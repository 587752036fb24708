/*
 * cursor_read.h - the read slots every row-based kind shares (the row
 * defaults of the operation tables): the current row into a row struct or
 * into values, one column into a buffer, a value or text, chosen columns
 * into values, a key into its struct or into values, and the content and
 * size of large-object columns. Each checks that the cursor has a current
 * row of the right table and hands the work to the row readers
 * (row/row_read.h) or the blob floor (blob/blob_io.h).
 *
 * A readable current row: status with CURSOR_FLAG_READABLE (on a row, key
 * changed, unlinked or relinked) and curr_row not 0. A known row id: status
 * with CURSOR_FLAG_ON_ROW or CURSOR_FLAG_NEAR_ROW and curr_row not 0, so a
 * row deleted under the cursor passes and gets the row reader's eDELETED.
 * A large-object row: status with CURSOR_FLAG_READABLE and curr_row not 0
 * (a cursor next to a row or between rows does not read that row's
 * objects).
 *
 * Values read through a cursor keep their payloads in its rowtag until the
 * cursor is closed or filled again. Large objects are read through the
 * cursor's blob position of the column (in the handle's btBlobInfo, made
 * on first use in the handle's tag, bound to the current row before every
 * use). No read moves the cursor.
 *
 * Callers hold the database handle. The dispatchers (cursorReadRow,
 * cursorReadColumnIntoValue) check the table lock first; the other slots
 * check what is said below. Every refusal is raised through
 * cursorSetErrorStatus with the info given; the row readers' and the blob
 * floor's codes come back as they raised them. C++ only.
 */
#ifndef KIV_CORE_CURSOR_READ_H
#define KIV_CORE_CURSOR_READ_H

#include "core/cursor_structs.h"
#include "kivtypes.h"
#include "kivvaluetypes.h"

/* ---- rows, columns and keys (cursor_read.cpp) ------------------------------- */

/* The current row as the table's row struct (the handle's bytes per UTF-8
 * character): eNOCURRENTROW ("cursorReadTableRow") without a readable
 * current row; eINVNULLARG for no buffer; bytesIn 0 means the struct's
 * length; then dbReadRowIntoBuffer. */
KIV_NODISCARD KIV_RETCODE cursorReadTableRow(KIV_CURSOR cursor, void *buffer, size_t bytesIn, size_t *bytesOut);
/* Every active column of the current row into colValues, in column order:
 * eNOCURRENTROW without a readable current row, eCOLCOUNTMISMATCH for a
 * numValues other than the table's column count (both
 * "cursorReadTableRowValue"). Each entry's columnId becomes its column's
 * public id; a large object takes no bytes (vsNOVAL, or vsNULL) and the
 * others are read whole. The blob positions' codes; read_cols_into_value's
 * codes. */
KIV_NODISCARD KIV_RETCODE cursorReadTableRowValue(KIV_CURSOR cursor, KIV_COLUMN_VALUE *colValues, uint32_t numValues);
/* One column of the current row in its buffer form: the id checked
 * (ncol_check; raised again "cursorReadColumn"), eINVCURSORCOL for a column
 * of another table and eNOCURRENTROW without a readable current row (both
 * "cursorReadColumn"); the read lock (dbValidateTableRead); bytesIn 0 means
 * the column's byte length; then dbReadColumnIntoBuffer (sNULLVAL for a
 * NULL value, nothing written). */
KIV_NODISCARD KIV_RETCODE cursorReadTableColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, void *buffer, size_t bytesIn,
                                                size_t *bytesOut);
/* One column into value (a large object's first maxExtraBytes bytes):
 * eNOCURRENTROW without a known row id, the id check and eINVCURSORCOL
 * (all "cursorReadTableColumnIntoValue"); then read_cols_into_value. */
KIV_NODISCARD KIV_RETCODE cursorReadTableColumnIntoValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, size_t maxExtraBytes,
                                                         KIV_VALUE *value);
/* The listed columns into their values, each with its maxExtrabytes:
 * eNOCURRENTROW ("cursorReadTableColumnsIntoValue") without a known row
 * id; cursorValidateColValueEx; then read_cols_into_value. */
KIV_NODISCARD KIV_RETCODE cursorReadTableColumnsIntoValue(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *colValues,
                                                          uint32_t numCols);
/* Fills cvp from colValues: eCOLCOUNTMISMATCH for more entries than the
 * table has columns, eINVCURSORCOL for a column of another table (both
 * "cursorValidateColValue"); the id check's code as ncol_check raised it;
 * a large object also gets the cursor's blob position bound to the current
 * row. The first refusal ends it. */
KIV_NODISCARD KIV_RETCODE cursorValidateColValueEx(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *colValues,
                                                   S_KIV_COL_VALUEP *cvp, uint32_t numCols);
/* One column of the current row as text (dates and times in the handle's
 * time zone): the id check's code as ncol_check raised it; eINVCURSORCOL
 * and eNOCURRENTROW ("cursorReadTableColumnIntoString"); bytesIn 0 means
 * the column's byte length; then read_col_into_string. */
KIV_NODISCARD KIV_RETCODE cursorReadTableColumnIntoString(KIV_CURSOR cursor, KIV_COLUMN_ID colId, char *buffer,
                                                          size_t bytesIn, size_t *bytesOut);
/* The current row's value of ki as the key's struct (the handle's bytes per
 * UTF-8 character); bytesIn 0 means the struct's length. The public call
 * checks the key and the row; here a key of another table is
 * eINVCURSORKEY and no readable current row eNOCURRENTROW (both
 * "cursorReadTableKey"), so that no slot reads what is not a row. Then
 * read_key_into_structure. */
KIV_NODISCARD KIV_RETCODE cursorReadTableKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, void *buffer, size_t bytesIn,
                                             size_t *bytesOut);
/* The first num columns of the key keyId of the current row into
 * colValues: the id checked with R-tree keys allowed (nkey_check; raised
 * again), eINVCURSORKEY for a key of another table, eNOCURRENTROW without
 * a readable current row (all "cursorReadTableKeyIntoValue"); then
 * read_key_into_col_values. */
KIV_NODISCARD KIV_RETCODE cursorReadTableKeyIntoValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, KIV_COLUMN_VALUE *colValues,
                                                      uint32_t num);

/* ---- large objects (cursor_blob_read.cpp) ------------------------------------ */

/* The cursor's blob position of the large-object column ci, made on first
 * use (the lookup's eNOMEMORY raised with fn) and bound to the current row
 * (validateBlobInfo's codes, raised by it). */
KIV_NODISCARD KIV_RETCODE cursorGetBlobInfo(KIV_CURSOR cursor, SCH_COL_INFO_C ci, const char *fn,
                                            struct BLOB_INFO_S **pbi);
/* Reads up to size bytes of column ci from unit offset into buffer through
 * the cursor's position: sNULLVAL (raised without info) for a column
 * without value; a seek's code with *bytesRead 0; then blobread's (sNOTFOUND
 * at the end with nothing read). *bytesRead and *itemsRead (units; may be
 * NULL) take what was read. */
KIV_NODISCARD KIV_RETCODE validateSeekAndRead(KIV_CURSOR cursor, SCH_COL_INFO_C ci, uint64_t offset, void *buffer,
                                              size_t size, size_t *bytesRead, size_t *itemsRead);
/* Reads a character large object (or a blob) of the current row from
 * character offset: the id check (raised again), eINVCURSORCOL, eNOTBLOB,
 * eNOCURRENTROW (all "cursorReadClob"), the read lock; then
 * validateSeekAndRead. With bytesOut, *bytesOut takes the bytes read and a
 * read that ends at the object's end is sOKAY; without it, fewer bytes than
 * bytesIn is eBLOBBADSIZE ("cursorReadBlob"). *charactersOut (when given)
 * takes the characters read. */
KIV_NODISCARD KIV_RETCODE cursorReadClob(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t offset, char *buffer,
                                         size_t bytesIn, size_t *bytesOut, size_t *charactersOut);
/* Reads a large object (of any of the types) of the current row from unit
 * offset: buffer (eINVNULLARG), the id check (raised again), eINVCURSORCOL,
 * eNOTBLOB, eNOCURRENTROW (all "cursorReadBlob"), the read lock; then
 * validateSeekAndRead, counted as cursorReadClob counts. */
KIV_NODISCARD KIV_RETCODE cursorReadBlob(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t offset, void *buffer,
                                         size_t bytesIn, size_t *bytesOut);
/* The size of column ci of the current row in its units (bytes, or
 * characters): sNULLVAL (raised without info) for a column without value. */
KIV_NODISCARD KIV_RETCODE getBlobSize(KIV_CURSOR cursor, SCH_COL_INFO_C ci, uint64_t *size);
/* size (eINVNULLARG) and the checks of cursorReadClob with the info
 * "cursorGetBlobSize", then getBlobSize. */
KIV_NODISCARD KIV_RETCODE cursorGetBlobSize(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t *size);
/* The checks of cursorReadClob with the info "cursorGetClobSize", then
 * getBlobSize. */
KIV_NODISCARD KIV_RETCODE cursorGetClobSize(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t *numCharacters);

#endif /* KIV_CORE_CURSOR_READ_H */
