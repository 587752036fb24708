// api_cursor_update.cpp - the public changes of a cursor's current row
// (kivcursor.h): the row, one or several columns, the row's deletion; and
// the end of a cursor, closed or freed. Each is its guard, one call of the
// cursor floor, and its exit step; kiv_cursorFree returns the free's result
// without one.
#include "core/api/api_call.h"
#include "core/cursor/cursor_calls.h"
#include "core/cursor/cursor_update.h"
#include "kivcursor.h"
#include "psp/unwind.h"

extern "C" {

KIV_EXPORT KIV_RETCODE kiv_cursorUpdateRow(KIV_CURSOR cursor, const void *values, size_t bytesIn) {
    return kiv::cursorCall(cursor, KIV_CURSORUPDATEROW, [&] { return cursorUpdateRowBuffer(cursor, values, bytesIn); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorUpdateColumn(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, const void *value,
                                              size_t bytesIn) {
    return kiv::cursorCall(cursor, KIV_CURSORUPDATECOLUMN,
                           [&] { return cursorUpdateColumn(cursor, columnId, value, bytesIn); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorUpdateColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID columnId,
                                                     const KIV_VALUE *value) {
    return kiv::cursorCall(cursor, KIV_CURSORUPDATECOLUMNBYVALUE,
                           [&] { return cursorUpdateColumnByValue(cursor, columnId, value); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorUpdateColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values,
                                                      uint32_t numColumns) {
    return kiv::cursorCall(cursor, KIV_CURSORUPDATECOLUMNSBYVALUE,
                           [&] { return cursorUpdateColumnsByValue(cursor, values, numColumns); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorUpdateColumnByString(KIV_CURSOR cursor, KIV_COLUMN_ID /*columnId*/,
                                                      const char * /*text*/, size_t /*bytesIn*/) {
    return kiv::cursorCall(cursor, KIV_CURSORUPDATECOLUMNBYSTRING, [&] { return cursorUpdateColumnByString(cursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorDeleteRow(KIV_CURSOR cursor) {
    return kiv::cursorCall(cursor, KIV_CURSORDELETEROW, [&] { return cursorDeleteRow(cursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorClose(KIV_CURSOR cursor) {
    return kiv::cursorCall(cursor, KIV_CURSORCLOSE, [&] { return cursorClose(cursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorFree(KIV_CURSOR cursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORFREE);
    if (rc == sOKAY) rc = cursorFree(cursor);
    return rc;
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"
