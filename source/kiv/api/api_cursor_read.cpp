// api_cursor_read.cpp - the public reads of a cursor's current row
// (kivcursor.h): the row, one or several columns, a key, as buffers, text
// or values. Each is its guard, one call of the cursor floor
// (cursor/cursor_calls.h), and its exit step.
#include "api/api_guard.h"
#include "cursor/cursor_calls.h"
#include "kivcursor.h"
#include "unwind.h"

extern "C" {

// Copies data out of the row a cursor stands on, in three shapes: caller buffers with a byte
// length, text, and value structs. The order is fixed: cursor_enter first, then one read step if
// it gave sOKAY, then cursor_exit with whatever code resulted. Output pointers are handed straight
// to the read step, so a refused cursor leaves them as the caller had them, and they mean
// something only after success. The functions keep no state between calls; the position they read
// from belongs to the cursor.
KIV_EXPORT KIV_RETCODE kiv_cursorReadRow(KIV_CURSOR cursor, void *values, size_t bytesIn, size_t *bytesOut) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORREADROW);
    if (rc == sOKAY) rc = cursorReadRowBuffer(cursor, values, bytesIn, bytesOut);
    return cursor_exit(cursor, KIV_CURSORREADROW, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorReadRowIntoValues(KIV_CURSOR cursor, KIV_COLUMN_VALUE *values, uint32_t numCols) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORREADROWINTOVALUES);
    if (rc == sOKAY) rc = cursorReadRowIntoValues(cursor, values, numCols);
    return cursor_exit(cursor, KIV_CURSORREADROWINTOVALUES, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Two lengths with different directions: bytesIn goes by value and describes the caller's buffer,
// while bytesOut is a pointer the step can answer through. This layer tests neither pointer for
// null.
KIV_EXPORT KIV_RETCODE kiv_cursorReadColumn(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, void *value, size_t bytesIn,
                                            size_t *bytesOut) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORREADCOLUMN);
    if (rc == sOKAY) rc = cursorReadColumn(cursor, columnId, value, bytesIn, bytesOut);
    return cursor_exit(cursor, KIV_CURSORREADCOLUMN, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Has its own step instead of formatting the result of kiv_cursorReadColumn, so a change to the
// binary read does not reach the text form through this file.
KIV_EXPORT KIV_RETCODE kiv_cursorReadColumnIntoString(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, char *text,
                                                      size_t inBytes, size_t *outBytes) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORREADCOLUMNINTOSTRING);
    if (rc == sOKAY) rc = cursorReadColumnIntoString(cursor, columnId, text, inBytes, outBytes);
    return cursor_exit(cursor, KIV_CURSORREADCOLUMNINTOSTRING, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// There is no bytesOut here: the result goes into one KIV_VALUE, and maxExtraBytes is passed by
// value as the caller's limit for the step to apply.
KIV_EXPORT KIV_RETCODE kiv_cursorReadColumnIntoValue(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, size_t maxExtraBytes,
                                                     KIV_VALUE *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORREADCOLUMNINTOVALUE);
    if (rc == sOKAY) rc = cursorReadColumnValue(cursor, columnId, maxExtraBytes, out);
    return cursor_exit(cursor, KIV_CURSORREADCOLUMNINTOVALUE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Takes KIV_COLUMN_VALUE_EX elements, whereas kiv_cursorReadRowIntoValues takes KIV_COLUMN_VALUE.
// The two arrays are not interchangeable, and numCols must count elements of this type.
KIV_EXPORT KIV_RETCODE kiv_cursorReadColumnsIntoValues(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *values,
                                                       uint32_t numCols) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORREADCOLUMNSINTOVALUES);
    if (rc == sOKAY) rc = cursorReadColumnsIntoValues(cursor, values, numCols);
    return cursor_exit(cursor, KIV_CURSORREADCOLUMNSINTOVALUES, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorReadKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, void *keyValue, size_t bytesIn,
                                         size_t *bytesOut) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORREADKEY);
    if (rc == sOKAY) rc = cursorReadKey(cursor, keyId, keyValue, bytesIn, bytesOut);
    return cursor_exit(cursor, KIV_CURSORREADKEY, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// The value form of kiv_cursorReadKey: an array and its element count stand in for the buffer and
// its byte length.
KIV_EXPORT KIV_RETCODE kiv_cursorReadKeyIntoValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, KIV_COLUMN_VALUE *values,
                                                  uint32_t numCols) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORREADKEYINTOVALUE);
    if (rc == sOKAY) rc = cursorReadKeyIntoValue(cursor, keyId, values, numCols);
    return cursor_exit(cursor, KIV_CURSORREADKEYINTOVALUE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"
