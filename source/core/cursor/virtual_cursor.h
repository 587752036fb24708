/*
 * virtual_cursor.h - the cursor kinds of virtual tables: a scan of a
 * registered virtual table (virtualCursorFcns) and the row just inserted
 * into one (cursorVirtualSingletonFcns). The framework gives such a cursor
 * its virtual-table context (KIV_VT_CTX_S, cursor.h) when it is set on the
 * table; every operation here takes that context and calls the registered
 * callback with the cursor's system context first and the registration
 * context as the context argument. The core keeps no position for such a
 * cursor: the callbacks keep it in their system context. The registration
 * itself is the virtual-table floor's (vtab/vtab.h), above this one.
 *
 * Callers hold the database handle (one thread at a time). No table lock
 * applies to a virtual table. Failures: a cursor without a virtual-table
 * context gives eVTNOTREGISTERED (raised "cursorGetVirtualTableContext"),
 * a missing callback eNOTIMPLEMENTED; the moves raise a callback's non-zero
 * result on the cursor's database with the move's name ("vtCursorFirst",
 * ...); the other operations return the callback's result as it comes.
 * Nothing the core owns changes on a failure. C++ only.
 */
#ifndef KIV_CORE_VIRTUAL_CURSOR_H
#define KIV_CORE_VIRTUAL_CURSOR_H

#include "core/cursor/cursor.h"
#include "kivvtab.h"

/* The cursor's virtual-table context; eVTNOTREGISTERED raised
 * "cursorGetVirtualTableContext" for a cursor without one (*ctx untouched). */
KIV_NODISCARD KIV_RETCODE cursorGetVirtualTableContext(const KIV_CURSOR_S *cursor, KIV_VT_CTX_S **ctx);

/* ---- the slots of the virtual-table kinds ----------------------------------
 * Moves: a non-zero result of the callback (eNOTIMPLEMENTED for a missing
 * one) is raised on the cursor's database with the operation's name. The
 * other cursor of a move or a comparison needs a virtual-table context too
 * (eVTNOTREGISTERED). */
KIV_NODISCARD KIV_RETCODE vtCursorFirst(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE vtCursorLast(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE vtCursorNext(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE vtCursorPrevious(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE vtCursorMoveToPosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other);
/* The rest return the callback's result as it comes (eNOTIMPLEMENTED,
 * unraised, for a missing callback). A column read first checks that the
 * id is a column of the cursor's table: eINVCOLID, raised
 * "vtCursorReadColumnIntoValue", for any other id. A key move hands over the key's public
 * id and the values of the search value that count (all of the key's
 * elements when the search value counts all). */
KIV_NODISCARD KIV_RETCODE vtCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv);
KIV_NODISCARD KIV_RETCODE vtCursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other,
                                                  KIV_CURSOR_COMPARE *result);
KIV_NODISCARD KIV_RETCODE vtCursorGetCount(KIV_CURSOR cursor, uint64_t *count);
KIV_NODISCARD KIV_RETCODE vtCursorReadRow(KIV_CURSOR cursor, void *data, size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE vtCursorReadRowIntoValues(KIV_CURSOR cursor, KIV_COLUMN_VALUE *values, uint32_t count);
KIV_NODISCARD KIV_RETCODE vtCursorReadColumnIntoValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, size_t maxExtraBytes,
                                                      KIV_VALUE *value);
KIV_NODISCARD KIV_RETCODE vtCursorUpdateRow(KIV_CURSOR cursor, const void *data, size_t bytesIn);
KIV_NODISCARD KIV_RETCODE vtCursorUpdateColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const void *value,
                                               size_t bytesIn);
KIV_NODISCARD KIV_RETCODE vtCursorUpdateColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const KIV_VALUE *value);
KIV_NODISCARD KIV_RETCODE vtCursorUpdateColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values,
                                                       uint32_t count);
/* Frees the kind context (if any) from the cursor's tag; then, when the
 * cursor has a virtual-table context and its table a vtClose, calls it. The
 * framework frees the virtual-table context afterwards. */
void vtCursorFree(KIV_CURSOR cursor);

#endif /* KIV_CORE_VIRTUAL_CURSOR_H */
