// api_cursor_derive.cpp - the public calls that make a cursor from another
// cursor's position (kivcursor.h): clones, a table or key walk at its row,
// the row alone, its owner, its members and its siblings. Each is its
// guard, one call of the cursor floor (cursor/cursor_calls.h), and its
// exit step.
#include "api/api_guard.h"
#include "cursor/cursor_calls.h"
#include "kivcursor.h"
#include "unwind.h"

extern "C" {

// Turns one cursor into another through a uniform sequence: cursor_enter admits the handle under
// the id of the call, the cursor floor does the work only if that gave sOKAY, and cursor_exit runs
// in both cases and decides the code returned. An early return between entry and exit would skip
// the exit step. The id stands twice in each function and must be the same in both places, which
// matters when one is copied to make another. Output pointers and ids go to the floor unchecked.
KIV_EXPORT KIV_RETCODE kiv_cursorGetClone(KIV_CURSOR cursor, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETCLONE);
    if (rc == sOKAY) rc = cursorGetCloneFor(cursor, pCursor);
    return cursor_exit(cursor, KIV_CURSORGETCLONE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// The new cursor comes back through pCursor, and the return value is only a code. That code is the
// one from cursor_exit, which receives rc and need not be replaced by it.
KIV_EXPORT KIV_RETCODE kiv_cursorGetRowsInReverseOrder(KIV_CURSOR cursor, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETROWSINREVERSEORDER);
    if (rc == sOKAY) rc = cursorGetRowsInReverseOrder(cursor, pCursor);
    return cursor_exit(cursor, KIV_CURSORGETROWSINREVERSEORDER, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetRowsAtPosition(KIV_CURSOR cursor, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETROWSATPOSITION);
    if (rc == sOKAY) rc = cursorGetRowsAtPosition(cursor, pCursor);
    return cursor_exit(cursor, KIV_CURSORGETROWSATPOSITION, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// The key is chosen by keyId, which is handed on as it came, so a key that does not suit the
// cursor's table has to be dealt with by the floor call.
KIV_EXPORT KIV_RETCODE kiv_cursorGetRowsByKeyAtPosition(KIV_CURSOR cursor, KIV_KEY_ID keyId, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETROWSBYKEYATPOSITION);
    if (rc == sOKAY) rc = cursorGetRowsByKeyAtPosition(cursor, keyId, pCursor);
    return cursor_exit(cursor, KIV_CURSORGETROWSBYKEYATPOSITION, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetSelf(KIV_CURSOR cursor, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETSELF);
    if (rc == sOKAY) rc = cursorGetSelf(cursor, pCursor);
    return cursor_exit(cursor, KIV_CURSORGETSELF, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// refId says which reference to follow. It is not looked at here, and a refusal by the floor
// reaches the caller by way of cursor_exit.
KIV_EXPORT KIV_RETCODE kiv_cursorGetOwnerRow(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETOWNERROW);
    if (rc == sOKAY) rc = cursorGetOwnerRow(cursor, refId, pCursor);
    return cursor_exit(cursor, KIV_CURSORGETOWNERROW, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetMemberRows(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETMEMBERROWS);
    if (rc == sOKAY) rc = cursorGetMemberRows(cursor, refId, pCursor);
    return cursor_exit(cursor, KIV_CURSORGETMEMBERROWS, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Shares cursorGetSiblingRows with kiv_cursorGetSiblingRowsAtPosition. The KIV_FALSE passed here
// is the only difference in the work asked for, so a change to that floor function affects both
// calls.
KIV_EXPORT KIV_RETCODE kiv_cursorGetSiblingRows(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETSIBLINGROWS);
    if (rc == sOKAY) rc = cursorGetSiblingRows(cursor, refId, KIV_FALSE, pCursor);
    return cursor_exit(cursor, KIV_CURSORGETSIBLINGROWS, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Passes KIV_TRUE where kiv_cursorGetSiblingRows passes KIV_FALSE, and enters and exits under an
// id of its own, so the two stay distinct to the guard.
KIV_EXPORT KIV_RETCODE kiv_cursorGetSiblingRowsAtPosition(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETSIBLINGROWSATPOSITION);
    if (rc == sOKAY) rc = cursorGetSiblingRows(cursor, refId, KIV_TRUE, pCursor);
    return cursor_exit(cursor, KIV_CURSORGETSIBLINGROWSATPOSITION, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetOwnerRowsOfMembers(KIV_CURSOR cursor, KIV_REF_ID /*fromRef*/, KIV_REF_ID /*toRef*/,
                                                       KIV_CURSOR * /*pCursor*/) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETOWNERROWSOFMEMBERS);
    if (rc == sOKAY) rc = cursorGetOwnerRowsOfMembers(cursor);
    return cursor_exit(cursor, KIV_CURSORGETOWNERROWSOFMEMBERS, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"
