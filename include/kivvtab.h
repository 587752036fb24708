/*
 * kivvtab.h - virtual tables: tables of a catalog (CREATE VIRTUAL TABLE)
 * whose rows the database does not store. An application registers on a
 * database handle one VTLOADTABLE per virtual table, a table of callbacks;
 * cursors on such a table then call these callbacks instead of reading
 * stored rows, and inserts into it call vtInsertRow.
 *
 * Contexts. The registration context (VTREG_CTX) is the application's,
 * handed to every callback as given. Each cursor on a virtual table gets
 * its own system context (VTSYS_CTX): sysCtxSize zero-filled bytes made
 * when the cursor is set on the table and freed with the cursor, or NULL
 * when sysCtxSize is 0. The database keeps no position for such a cursor:
 * the callbacks keep it in the system context. vtOpen runs when a scan of
 * the table is made, vtClose once when the cursor is freed.
 *
 * Results. Any callback may be NULL: the cursor operation it serves then
 * answers eNOTIMPLEMENTED. A move callback's non-zero result (first, last,
 * next, previous, move to another cursor's position) is recorded on the
 * database's error handle with the operation's name ("vtCursorFirst",
 * "vtCursorLast", "vtCursorNext", "vtCursorPrevious",
 * "vtCursorMoveToPosition") and returned; the other callbacks' results are
 * returned as they come. A read of a column id that is not one of the
 * table's columns answers eINVCOLID without a callback. Table locks do not
 * apply to virtual tables.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVVTAB_H
#define KIVVTAB_H

#include <stddef.h>
#include <stdint.h>

#include "kivhandles.h"
#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "kivvaluetypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

typedef void *VTREG_CTX; /* the registration's context */
typedef void *VTSYS_CTX; /* one cursor's system context, or NULL */

/* A scan cursor was made on the table. */
typedef KIV_RETCODE (*VT_OPEN_FCN)(VTSYS_CTX sysCtx, VTREG_CTX regCtx);
/* A row is inserted: numCols column values of the table tableId. */
typedef KIV_RETCODE (*VT_INSERTROW_VALUE_FCN)(KIV_DB db, KIV_TABLE_ID tableId, const KIV_COLUMN_VALUE *colValues,
                                              uint32_t numCols, VTREG_CTX regCtx);
/* Move to the first, last, next or previous row. */
typedef KIV_RETCODE (*VT_POSITION_FCN)(VTSYS_CTX sysCtx, VTREG_CTX regCtx);
/* Move to the row whose key keyId has the count leading values given. */
typedef KIV_RETCODE (*VT_MOVE_TO_KEY_FCN)(VTSYS_CTX sysCtx, KIV_KEY_ID keyId, const KIV_VALUE *values, uint32_t count,
                                          VTREG_CTX regCtx);
/* Move to the row of another cursor on a virtual table. */
typedef KIV_RETCODE (*VT_MOVE_TO_POSITION_FCN)(VTSYS_CTX sysCtx, VTSYS_CTX otherSysCtx, VTREG_CTX regCtx);
/* The order of this cursor's row against another cursor's. */
typedef KIV_RETCODE (*VT_COMPARE_FCN)(VTSYS_CTX sysCtx, VTSYS_CTX otherSysCtx, VTREG_CTX regCtx, KIV_COMPARE *result);
/* The number of rows. */
typedef KIV_RETCODE (*VT_COUNT_FCN)(VTSYS_CTX sysCtx, VTREG_CTX regCtx, uint64_t *count);
/* The current row as the table's row struct, into bytesIn bytes. */
typedef KIV_RETCODE (*VT_READROW_FCN)(VTSYS_CTX sysCtx, void *data, size_t bytesIn, size_t *bytesOut, VTREG_CTX regCtx);
/* The current row's columns named in colValues. */
typedef KIV_RETCODE (*VT_READROW_VALUE_FCN)(VTSYS_CTX sysCtx, KIV_COLUMN_VALUE *colValues, uint32_t count,
                                            VTREG_CTX regCtx);
/* One column of the current row. */
typedef KIV_RETCODE (*VT_READCOLUMN_VALUE_FCN)(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t maxExtraBytes,
                                               KIV_VALUE *value, VTREG_CTX regCtx);
/* Replace the current row with a row struct. */
typedef KIV_RETCODE (*VT_UPDATEROW_FCN)(VTSYS_CTX sysCtx, const void *data, size_t bytesIn, VTREG_CTX regCtx);
/* Change one column of the current row from bytes. */
typedef KIV_RETCODE (*VT_UPDATECOLUMN_FCN)(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, const void *value, size_t bytesIn,
                                           VTREG_CTX regCtx);
/* Change one column of the current row from a value. */
typedef KIV_RETCODE (*VT_UPDATECOLUMN_VALUE_FCN)(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, const KIV_VALUE *value,
                                                 VTREG_CTX regCtx);
/* Change several columns of the current row. */
typedef KIV_RETCODE (*VT_UPDATECOLUMNS_VALUE_FCN)(VTSYS_CTX sysCtx, const KIV_COLUMN_VALUE *colValues, uint32_t count,
                                                  VTREG_CTX regCtx);
/* The cursor is freed; its system context goes after the call. */
typedef void (*VT_CLOSE_FCN)(VTSYS_CTX sysCtx, VTREG_CTX regCtx);

/* One virtual table: its table id (0x10000 with the table's index, as the
 * catalog gives it) and its callbacks. */
typedef struct VTLOADTABLE_S {
    KIV_TABLE_ID tableId;
    VT_OPEN_FCN vtOpen;
    VT_INSERTROW_VALUE_FCN vtInsertRow;
    VT_POSITION_FCN vtCursorFirst;
    VT_POSITION_FCN vtCursorLast;
    VT_POSITION_FCN vtCursorNext;
    VT_POSITION_FCN vtCursorPrevious;
    VT_MOVE_TO_KEY_FCN vtMoveToKey;
    VT_MOVE_TO_POSITION_FCN vtMoveToPosition;
    VT_COMPARE_FCN vtComparePosition;
    VT_COUNT_FCN vtCursorGetCount;
    VT_READROW_FCN vtReadRow;
    VT_READROW_VALUE_FCN vtReadRowIntoValues;
    VT_READCOLUMN_VALUE_FCN vtReadColumnIntoValue;
    VT_UPDATEROW_FCN vtUpdateRow;
    VT_UPDATECOLUMN_FCN vtUpdateColumn;
    VT_UPDATECOLUMN_VALUE_FCN vtUpdateColumnByValue;
    VT_UPDATECOLUMNS_VALUE_FCN vtUpdateColumnsByValue;
    VT_CLOSE_FCN vtClose;
} VTLOADTABLE;

/* Registers numTables virtual tables on db, open or not, replacing an
 * earlier registration for the cursors made from now on (cursors made
 * before keep the table and context they were given). The array is not
 * copied: it must stay valid as long as the handle. regCtx goes to every
 * callback; each cursor on a virtual table gets sysCtxSize bytes of
 * zero-filled system context (0: none, the callbacks see NULL). Codes:
 * eINVNULLARG for tables NULL or numTables 0; eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbRegisterVirtualTables(KIV_DB db, const VTLOADTABLE *tables,
                                                                 uint32_t numTables, VTREG_CTX regCtx,
                                                                 size_t sysCtxSize);

KIV_EXTERN_C_END

#endif /* KIVVTAB_H */
