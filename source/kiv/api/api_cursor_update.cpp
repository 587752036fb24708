// api_cursor_update.cpp - the public changes of a cursor's current row
// (kivcursor.h): the row, one or several columns, the row's deletion; and
// the end of a cursor, closed or freed. Each is its guard, one call of the
// cursor floor, and its exit step; kiv_cursorFree returns the free's result
// without one.
#include "api/api_guard.h"
#include "cursor/cursor_calls.h"
#include "cursor/cursor_update.h"
#include "kivcursor.h"
#include "unwind.h"

extern "C" {

// Changes or deletes the row a cursor stands on, and ends the cursor itself. A change runs only
// after cursor_enter has given sOKAY, and its code then goes through cursor_exit, as a refusal
// does. Ending differs by kind: closing still hands the cursor to the exit step afterwards, while
// freeing must not touch the handle again and returns its code directly. The new data is taken
// through const pointers, so the caller keeps its buffers and values.
KIV_EXPORT KIV_RETCODE kiv_cursorUpdateRow(KIV_CURSOR cursor, const void *values, size_t bytesIn) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORUPDATEROW);
    if (rc == sOKAY) rc = cursorUpdateRowBuffer(cursor, values, bytesIn);
    return cursor_exit(cursor, KIV_CURSORUPDATEROW, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorUpdateColumn(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, const void *value,
                                              size_t bytesIn) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORUPDATECOLUMN);
    if (rc == sOKAY) rc = cursorUpdateColumn(cursor, columnId, value, bytesIn);
    return cursor_exit(cursor, KIV_CURSORUPDATECOLUMN, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorUpdateColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID columnId,
                                                     const KIV_VALUE *value) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORUPDATECOLUMNBYVALUE);
    if (rc == sOKAY) rc = cursorUpdateColumnByValue(cursor, columnId, value);
    return cursor_exit(cursor, KIV_CURSORUPDATECOLUMNBYVALUE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// The column ids travel inside the KIV_COLUMN_VALUE elements, so one call can change several
// columns. It is passed on as a single step rather than as a loop over
// kiv_cursorUpdateColumnByValue, which leaves one result code for the whole set.
KIV_EXPORT KIV_RETCODE kiv_cursorUpdateColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values,
                                                      uint32_t numColumns) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORUPDATECOLUMNSBYVALUE);
    if (rc == sOKAY) rc = cursorUpdateColumnsByValue(cursor, values, numColumns);
    return cursor_exit(cursor, KIV_CURSORUPDATECOLUMNSBYVALUE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorUpdateColumnByString(KIV_CURSOR cursor, KIV_COLUMN_ID /*columnId*/,
                                                      const char * /*text*/, size_t /*bytesIn*/) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORUPDATECOLUMNBYSTRING);
    if (rc == sOKAY) rc = cursorUpdateColumnByString(cursor);
    return cursor_exit(cursor, KIV_CURSORUPDATECOLUMNBYSTRING, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Deletes the row but not the cursor: the handle is still given to the exit step, and it has to be
// ended separately by the caller.
KIV_EXPORT KIV_RETCODE kiv_cursorDeleteRow(KIV_CURSOR cursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORDELETEROW);
    if (rc == sOKAY) rc = cursorDeleteRow(cursor);
    return cursor_exit(cursor, KIV_CURSORDELETEROW, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorClose(KIV_CURSOR cursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORCLOSE);
    if (rc == sOKAY) rc = cursorClose(cursor);
    // The cursor is used once more after cursorClose, so closing must leave the handle readable.
    // That is the difference from kiv_cursorFree.
    return cursor_exit(cursor, KIV_CURSORCLOSE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorFree(KIV_CURSOR cursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORFREE);
    if (rc == sOKAY) rc = cursorFree(cursor);
    // No cursor_exit here: after a successful cursorFree the handle may not be passed to anything
    // that reads it. The same direct return serves a refusal by the guard, so that code also
    // leaves without the exit step.
    return rc;
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"
