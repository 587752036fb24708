// api_cursor_move.cpp - the public moves of a cursor (kivcursor.h): to
// either end, a step either way, a row id, a key value and another
// cursor's position, and the comparison of two positions. Each is its
// guard, one call of the cursor floor (its dispatchers, cursor/cursor.h,
// or cursor/cursor_calls.h), and its exit step.
#include "core/api/api_call.h"
#include "core/cursor/cursor_calls.h"
#include "kivcursor.h"

extern "C" {

// Moves a cursor by handing the request to the floor between the guard and the exit step. The code
// of the move becomes the rc given to cursor_exit, and this layer neither interprets it nor
// retries. If the guard refuses, the floor is not called, so the move is not attempted. Where a
// second cursor is named, the frame still works on the first one alone.
KIV_EXPORT KIV_RETCODE kiv_cursorMoveToFirst(KIV_CURSOR cursor) {
    return kiv::cursorCall(cursor, KIV_CURSORMOVETOFIRST, [&] { return cursorMoveToFirst(cursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToNext(KIV_CURSOR cursor) {
    return kiv::cursorCall(cursor, KIV_CURSORMOVETONEXT, [&] { return cursorMoveToNext(cursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToLast(KIV_CURSOR cursor) {
    return kiv::cursorCall(cursor, KIV_CURSORMOVETOLAST, [&] { return cursorMoveToLast(cursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToPrevious(KIV_CURSOR cursor) {
    return kiv::cursorCall(cursor, KIV_CURSORMOVETOPREVIOUS, [&] { return cursorMoveToPrevious(cursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId) {
    return kiv::cursorCall(cursor, KIV_CURSORMOVETOROWID, [&] { return cursorMoveToRowId(cursor, rowId); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToBeforeFirst(KIV_CURSOR cursor) {
    return kiv::cursorCall(cursor, KIV_CURSORMOVETOBEFOREFIRST, [&] { return cursorMoveToBeforeFirst(cursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToAfterLast(KIV_CURSOR cursor) {
    return kiv::cursorCall(cursor, KIV_CURSORMOVETOAFTERLAST, [&] { return cursorMoveToAfterLast(cursor); });
}

// The key comes as one untyped buffer whose extent is known only from bytesIn;
// kiv_cursorMoveToValue takes the key as separate values instead.
KIV_EXPORT KIV_RETCODE kiv_cursorMoveToKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, const void *keyValue, size_t bytesIn) {
    return kiv::cursorCall(cursor, KIV_CURSORMOVETOKEY,
                           [&] { return cursorMoveToKeyBuffer(cursor, keyId, keyValue, bytesIn); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToSearchKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *key) {
    return kiv::cursorCall(cursor, KIV_CURSORMOVETOSEARCHKEY,
                           [&] { return cursorMoveToSearchKey(cursor, keyId, key); });
}

// numValues counts array elements, not bytes: a key given as two KIV_VALUE entries is passed with
// 2. Nothing here compares the count with the key's columns.
KIV_EXPORT KIV_RETCODE kiv_cursorMoveToValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_VALUE *values,
                                             uint32_t numValues) {
    return kiv::cursorCall(cursor, KIV_CURSORMOVETOVALUE,
                           [&] { return cursorMoveToValues(cursor, keyId, values, numValues); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToSearchValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *value) {
    return kiv::cursorCall(cursor, KIV_CURSORMOVETOSEARCHVALUE,
                           [&] { return cursorMoveToSearchValue(cursor, keyId, value); });
}

// Only cursor goes through the entry guard; other reaches cursorMoveToPosition as given, and a
// failure over either one is reported on cursor.
KIV_EXPORT KIV_RETCODE kiv_cursorMoveToPosition(KIV_CURSOR cursor, KIV_CURSOR other) {
    return kiv::cursorCall(cursor, KIV_CURSORMOVETOPOSITION, [&] { return cursorMoveToPosition(cursor, other); });
}

// The order of the two positions is returned in *out as a KIV_CURSOR_COMPARE; the return code
// tells only whether the comparison worked. As in kiv_cursorMoveToPosition, the guard covers
// cursor and not other.
KIV_EXPORT KIV_RETCODE kiv_cursorComparePosition(KIV_CURSOR cursor, KIV_CURSOR other, KIV_CURSOR_COMPARE *out) {
    return kiv::cursorCall(cursor, KIV_CURSORCOMPAREPOSITION,
                           [&] { return cursorComparePosition(cursor, other, out); });
}

} // extern "C"
