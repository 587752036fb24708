// api_cursor_move.cpp - the public moves of a cursor (kivcursor.h): to
// either end, a step either way, a row id, a key value and another
// cursor's position, and the comparison of two positions. Each is its
// guard, one call of the cursor floor (its dispatchers, cursor/cursor.h,
// or cursor/cursor_calls.h), and its exit step.
#include "api/api_guard.h"
#include "cursor/cursor_calls.h"
#include "kivcursor.h"
#include "unwind.h"

extern "C" {

// Moves a cursor, or compares it with another one, without any position logic of its own. One
// result code travels through each function: cursor_enter sets it, the internal step replaces it
// only when it is sOKAY, and cursor_exit gets the final value and supplies what the caller sees. A
// refused cursor is therefore never moved, yet its refusal still passes through the exit step. The
// id handed to cursor_enter and cursor_exit must be the same one in both places. Arguments other
// than the cursor go on as they came, so the checks on them belong to the internal steps.
KIV_EXPORT KIV_RETCODE kiv_cursorMoveToFirst(KIV_CURSOR cursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORMOVETOFIRST);
    if (rc == sOKAY) rc = cursorMoveToFirst(cursor);
    return cursor_exit(cursor, KIV_CURSORMOVETOFIRST, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToNext(KIV_CURSOR cursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORMOVETONEXT);
    if (rc == sOKAY) rc = cursorMoveToNext(cursor);
    return cursor_exit(cursor, KIV_CURSORMOVETONEXT, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToLast(KIV_CURSOR cursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORMOVETOLAST);
    if (rc == sOKAY) rc = cursorMoveToLast(cursor);
    return cursor_exit(cursor, KIV_CURSORMOVETOLAST, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToPrevious(KIV_CURSOR cursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORMOVETOPREVIOUS);
    if (rc == sOKAY) rc = cursorMoveToPrevious(cursor);
    return cursor_exit(cursor, KIV_CURSORMOVETOPREVIOUS, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// The row id is passed on untested. Whether it names a row this cursor can stand on is decided in
// cursorMoveToRowId, and its answer comes back through rc.
KIV_EXPORT KIV_RETCODE kiv_cursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORMOVETOROWID);
    if (rc == sOKAY) rc = cursorMoveToRowId(cursor, rowId);
    return cursor_exit(cursor, KIV_CURSORMOVETOROWID, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToBeforeFirst(KIV_CURSOR cursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORMOVETOBEFOREFIRST);
    if (rc == sOKAY) rc = cursorMoveToBeforeFirst(cursor);
    return cursor_exit(cursor, KIV_CURSORMOVETOBEFOREFIRST, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToAfterLast(KIV_CURSOR cursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORMOVETOAFTERLAST);
    if (rc == sOKAY) rc = cursorMoveToAfterLast(cursor);
    return cursor_exit(cursor, KIV_CURSORMOVETOAFTERLAST, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// The key arrives as raw bytes plus a length. Both go on together, because the pointer alone does
// not tell the step how many bytes it may read.
KIV_EXPORT KIV_RETCODE kiv_cursorMoveToKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, const void *keyValue, size_t bytesIn) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORMOVETOKEY);
    if (rc == sOKAY) rc = cursorMoveToKeyBuffer(cursor, keyId, keyValue, bytesIn);
    return cursor_exit(cursor, KIV_CURSORMOVETOKEY, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Here the caller supplies the whole KIV_SEARCH_KEY, so nothing is built or copied in this
// function and the caller's struct must stay valid until the call returns.
KIV_EXPORT KIV_RETCODE kiv_cursorMoveToSearchKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *key) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORMOVETOSEARCHKEY);
    if (rc == sOKAY) rc = cursorMoveToSearchKey(cursor, keyId, key);
    return cursor_exit(cursor, KIV_CURSORMOVETOSEARCHKEY, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_VALUE *values,
                                             uint32_t numValues) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORMOVETOVALUE);
    if (rc == sOKAY) rc = cursorMoveToValues(cursor, keyId, values, numValues);
    return cursor_exit(cursor, KIV_CURSORMOVETOVALUE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorMoveToSearchValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *value) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORMOVETOSEARCHVALUE);
    if (rc == sOKAY) rc = cursorMoveToSearchValue(cursor, keyId, value);
    return cursor_exit(cursor, KIV_CURSORMOVETOSEARCHVALUE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Only the cursor being moved passes the guard and the exit step. The other cursor is an argument
// like any other, and a failure that concerns it is still reported against the first.
KIV_EXPORT KIV_RETCODE kiv_cursorMoveToPosition(KIV_CURSOR cursor, KIV_CURSOR other) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORMOVETOPOSITION);
    if (rc == sOKAY) rc = cursorMoveToPosition(cursor, other);
    return cursor_exit(cursor, KIV_CURSORMOVETOPOSITION, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// The result of the comparison goes to out, while the return code only says whether the comparison
// was made. When the guard refuses, nothing here writes to out, so read it only after sOKAY.
KIV_EXPORT KIV_RETCODE kiv_cursorComparePosition(KIV_CURSOR cursor, KIV_CURSOR other, KIV_CURSOR_COMPARE *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORCOMPAREPOSITION);
    if (rc == sOKAY) rc = cursorComparePosition(cursor, other, out);
    return cursor_exit(cursor, KIV_CURSORCOMPAREPOSITION, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"
