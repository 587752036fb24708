// api_cursor_read.cpp - the public reads of a cursor's current row
// (kivcursor.h): the row, one or several columns, a key, as buffers, text
// or values. Each is its guard, one call of the cursor floor
// (cursor/cursor_calls.h), and its exit step.
#include "core/api/api_call.h"
#include "core/cursor/cursor_calls.h"
#include "kivcursor.h"

extern "C" {

// Reads from the current row into storage the caller supplies, either raw buffers with a size in
// bytes or arrays of values with a count of elements. The frame around each floor call guards the
// cursor, skips the read if the guard refuses, and reports the outcome on that cursor. Sizes,
// counts and pointers are passed on unchanged, so a refused call leaves the caller's storage and
// its size outputs untouched.
KIV_EXPORT KIV_RETCODE kiv_cursorReadRow(KIV_CURSOR cursor, void *values, size_t bytesIn, size_t *bytesOut) {
    return kiv::cursorCall(cursor, KIV_CURSORREADROW,
                           [&] { return cursorReadRowBuffer(cursor, values, bytesIn, bytesOut); });
}

// numCols is the number of elements in values, not a size in bytes as in kiv_cursorReadRow: an
// array of three entries is passed with 3.
KIV_EXPORT KIV_RETCODE kiv_cursorReadRowIntoValues(KIV_CURSOR cursor, KIV_COLUMN_VALUE *values, uint32_t numCols) {
    return kiv::cursorCall(cursor, KIV_CURSORREADROWINTOVALUES,
                           [&] { return cursorReadRowIntoValues(cursor, values, numCols); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorReadColumn(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, void *value, size_t bytesIn,
                                            size_t *bytesOut) {
    return kiv::cursorCall(cursor, KIV_CURSORREADCOLUMN,
                           [&] { return cursorReadColumn(cursor, columnId, value, bytesIn, bytesOut); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorReadColumnIntoString(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, char *text,
                                                      size_t inBytes, size_t *outBytes) {
    return kiv::cursorCall(cursor, KIV_CURSORREADCOLUMNINTOSTRING,
                           [&] { return cursorReadColumnIntoString(cursor, columnId, text, inBytes, outBytes); });
}

// There is no buffer size here, since out is a single KIV_VALUE; maxExtraBytes goes to the floor
// as the caller's limit. The floor function is cursorReadColumnValue, whose name differs from the
// public one.
KIV_EXPORT KIV_RETCODE kiv_cursorReadColumnIntoValue(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, size_t maxExtraBytes,
                                                     KIV_VALUE *out) {
    return kiv::cursorCall(cursor, KIV_CURSORREADCOLUMNINTOVALUE,
                           [&] { return cursorReadColumnValue(cursor, columnId, maxExtraBytes, out); });
}

// Takes KIV_COLUMN_VALUE_EX entries, whereas the row and key reads take KIV_COLUMN_VALUE, so the
// arrays are not interchangeable.
KIV_EXPORT KIV_RETCODE kiv_cursorReadColumnsIntoValues(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *values,
                                                       uint32_t numCols) {
    return kiv::cursorCall(cursor, KIV_CURSORREADCOLUMNSINTOVALUES,
                           [&] { return cursorReadColumnsIntoValues(cursor, values, numCols); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorReadKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, void *keyValue, size_t bytesIn,
                                         size_t *bytesOut) {
    return kiv::cursorCall(cursor, KIV_CURSORREADKEY,
                           [&] { return cursorReadKey(cursor, keyId, keyValue, bytesIn, bytesOut); });
}

// The key counterpart of kiv_cursorReadRowIntoValues: keyId picks the key, and numCols again
// counts the entries of values.
KIV_EXPORT KIV_RETCODE kiv_cursorReadKeyIntoValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, KIV_COLUMN_VALUE *values,
                                                  uint32_t numCols) {
    return kiv::cursorCall(cursor, KIV_CURSORREADKEYINTOVALUE,
                           [&] { return cursorReadKeyIntoValue(cursor, keyId, values, numCols); });
}

} // extern "C"
