/*
 * cursor_insert.h - inserting rows: one row from a row struct of the table
 * (dbInsertRow), one row from column values with the other columns taking
 * their defaults (dbInsertRowByValue, which also inserts into a virtual
 * table through its registration), and many rows from consecutive row
 * structs in one call (dbInsertRows). Each builds row values (values
 * floor), chooses the new row's id and makes the row with the row engine's
 * create_row in the handle's first union member, the only one a handle
 * changes. A single insert can hand back a singleton cursor on the new
 * row; the bulk insert a row-range cursor over the rows it made and a
 * status cursor over the rows it could not make.
 *
 * Row structs are laid out for the handle's bytes per UTF-8 character
 * (config.bytes_per_utf8_char): the stored row layout at 4.
 *
 * What a failure leaves. A single insert that returns an error inserted
 * nothing: the row engine undoes its own work, and when a cursor is asked
 * for the row is made inside a nested mark that is rolled back should the
 * cursor not be had. A bulk insert makes its cursors before its first row,
 * so once a row is made nothing can fail the call: a row that cannot be made
 * is reported in its status and the others stay. A cursor this call
 * allocated is freed on failure and the caller's pointer keeps its value
 * (handleAllocatedCursor); a caller's cursor is refilled.
 *
 * Callers hold the database handle (one thread at a time) and an update
 * transaction; the single inserts check the table's write lock themselves
 * (dbValidateTableWrite), the bulk insert's caller has checked it. Every
 * failure is raised on the handle's error handle with the info text named
 * below. C++ only.
 */
#ifndef KIV_CORE_CURSOR_INSERT_H
#define KIV_CORE_CURSOR_INSERT_H

#include "core/cursor_structs.h"
#include "core/value_structs.h"

/* The row id to create for rv (a row value of ti), absRowId being the
 * caller's (0: any). The table's row-id primary key value in rv decides when
 * it is set; when it is not set and the triggers are on
 * (trigStatus KIV_TRIGGERS_ON) with a trigger of ti naming the key's column,
 * it is set first to the row id the row will get (absRowId, or the next
 * free slot of the table in the first member) so that the trigger sees it.
 * A set value other than 0 that differs from a non-zero absRowId:
 * eROWIDMISMATCH. Without absRowId the value's row id is the result, else
 * absRowId. A result whose union member number (top 8 bits) is not 0:
 * eINVROWIDVAL (rows are made in the first member only). Both raised without
 * info; the item floor's codes. *newRowId is written on success only. */
KIV_NODISCARD KIV_RETCODE getNewRowId(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW_VALUE rv, KIV_ROWID_T absRowId,
                                      KIV_ROWID_T *newRowId);

/* The common end of the single inserts: makes rv (filled, defaults given)
 * as a row of ti at the slot of absRowId (0: the next slot; a slot at or
 * beyond the next one is accepted and the next slot follows it). pSlot
 * (may be NULL) receives the new row's slot; pCursor (may be NULL) a
 * singleton cursor standing on the new row: *pCursor NULL asks for a new
 * cursor, else that cursor is refilled (dbAllocOrValidateCursor's codes).
 * create_row's codes (raised by the row floor), initializeSingletonCursor's
 * codes; on any failure no row was made. The row value stays the caller's. */
KIV_NODISCARD KIV_RETCODE insertRow(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW_VALUE rv, KIV_ROWID_T absRowId,
                                    KIV_SLOT *pSlot, KIV_CURSOR *pCursor);

/* Inserts the row struct values (NULL: a row of defaults, every column
 * unset) as a row of ti, with row id absRowId (0: a new one). eBADDATALEN
 * ("dbInsertRow") for a bytesIn that is not 0 and shorter than the table's
 * row struct; dbValidateTableWrite's codes; the trigger check's code
 * (validateTriggers, raised without info). Then the row value is built
 * (rv_create, rv_assign_user_struct), the row id chosen (getNewRowId), the
 * unset columns given their defaults (rv_set_defaults, in the handle's time
 * zone) and insertRow runs; a failure of these is raised again with
 * "dbInsertRow". pSlot and pCursor as for insertRow. */
KIV_NODISCARD KIV_RETCODE dbInsertRow(KIV_DB db, SCH_TBL_INFO_C ti, const void *values, size_t bytesIn,
                                      KIV_ROWID_T absRowId, KIV_SLOT *pSlot, KIV_CURSOR *pCursor);

/* Inserts a row of ti from numCols column values (colValues may be NULL
 * only with numCols 0); the other columns take their defaults. canGrow is
 * not used: a row id at or beyond the table's next slot is always accepted.
 * eINVNULLARG ("dbInsertRowByValue") for values missing; then
 * dbValidateTableWrite's and the trigger check's codes (raised without
 * info).
 *
 * A virtual table: its registration's vtInsertRow gets the values
 * (sNOTFOUND without a registration, eNOTIMPLEMENTED without the callback);
 * pCursor receives a virtual singleton cursor (no row id), made before the
 * callback runs (the application's row could not be taken back should the
 * cursor fail after it).
 *
 * A regular table: each value is copied into the row value of its column,
 * all raised "insertRegularRow": eINVCOLID for a column id that names no
 * column of ti, eTYPEMISMATCH for a present value of a type the column does
 * not take (equal types, or both of the character class), the copy's codes.
 * A text longer than its column's declared characters is cut to them and
 * inserted so, and the call then answers sTRUNCATE. Then the row id
 * (getNewRowId), the defaults and insertRow (no slot output).
 *
 * A result other than sOKAY is raised again without info. */
KIV_NODISCARD KIV_RETCODE dbInsertRowByValue(KIV_DB db, SCH_TBL_INFO_C ti, const KIV_COLUMN_VALUE *colValues,
                                             uint32_t numCols, KIV_ROWID_T absRowId, KIV_BOOL_T canGrow,
                                             KIV_CURSOR *pCursor);

/* Inserts num rows of ti from num row structs laid out one after the other
 * at colValues, each the table's row struct length (bytesIn is not used).
 * The rows are made in input order, each at the table's next slot and
 * without defaults; a row that fails does not stop the others. rs (may be
 * NULL) receives num statuses: each row's result code and its row id (0 for
 * a failed row). pCursorStatus (may be NULL) receives a status cursor with
 * an entry {code, index} per failed row (the entries that cannot be added
 * for want of memory are left out) that owns the row values the structs
 * were read into; pCursorRows (may be NULL) a row-range cursor from the
 * first to the last row made (empty when none was). The two outputs must
 * not name one cursor: eINVARG ("dbInsertRows").
 *
 * sOKAY when every row was made; sOKAYWITHINFO (raised without info) when
 * some failed. Refusals before any row is made, raised without info: the
 * cursors' checks (dbAllocOrValidateCursor), the trigger check, eINVNULLARG
 * for a NULL colValues, the row values' codes (rva_create,
 * rv_assign_user_struct, eNOMEMORY), the cursors' initialisations. num 0
 * makes nothing and answers sOKAY with empty cursors. */
KIV_NODISCARD KIV_RETCODE dbInsertRows(KIV_DB db, SCH_TBL_INFO_C ti, const void *colValues, size_t bytesIn,
                                       uint32_t num, KIV_ROWSTAT *rs, KIV_CURSOR *pCursorStatus,
                                       KIV_CURSOR *pCursorRows);

#endif /* KIV_CORE_CURSOR_INSERT_H */
