// api_cursor_derive.cpp - the public calls that make a cursor from another
// cursor's position (kivcursor.h): clones, a table or key walk at its row,
// the row alone, its owner, its members and its siblings. Each is its
// guard, one call of the cursor floor (cursor/cursor_calls.h), and its
// exit step.
#include "core/api/api_call.h"
#include "core/cursor/cursor_calls.h"
#include "kivcursor.h"

extern "C" {

// Produces cursors from an existing one: the source cursor goes through the guard and the exit
// step, and the floor call in between receives pCursor as the place for the new handle. A failure
// is therefore reported on the source cursor. If the guard refuses, the lambda does not run and
// *pCursor keeps what it held, so a caller must test the return code before using it. pCursor
// itself is passed on without a check.
KIV_EXPORT KIV_RETCODE kiv_cursorGetClone(KIV_CURSOR cursor, KIV_CURSOR *pCursor) {
    return kiv::cursorCall(cursor, KIV_CURSORGETCLONE, [&] { return cursorGetCloneFor(cursor, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetRowsInReverseOrder(KIV_CURSOR cursor, KIV_CURSOR *pCursor) {
    return kiv::cursorCall(cursor, KIV_CURSORGETROWSINREVERSEORDER,
                           [&] { return cursorGetRowsInReverseOrder(cursor, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetRowsAtPosition(KIV_CURSOR cursor, KIV_CURSOR *pCursor) {
    return kiv::cursorCall(cursor, KIV_CURSORGETROWSATPOSITION,
                           [&] { return cursorGetRowsAtPosition(cursor, pCursor); });
}

// Unlike kiv_cursorGetRowsAtPosition, this takes a key id, which goes to the floor unchecked; the
// starting position still comes from the source cursor.
KIV_EXPORT KIV_RETCODE kiv_cursorGetRowsByKeyAtPosition(KIV_CURSOR cursor, KIV_KEY_ID keyId, KIV_CURSOR *pCursor) {
    return kiv::cursorCall(cursor, KIV_CURSORGETROWSBYKEYATPOSITION,
                           [&] { return cursorGetRowsByKeyAtPosition(cursor, keyId, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetSelf(KIV_CURSOR cursor, KIV_CURSOR *pCursor) {
    return kiv::cursorCall(cursor, KIV_CURSORGETSELF, [&] { return cursorGetSelf(cursor, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetOwnerRow(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR *pCursor) {
    return kiv::cursorCall(cursor, KIV_CURSORGETOWNERROW, [&] { return cursorGetOwnerRow(cursor, refId, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetMemberRows(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR *pCursor) {
    return kiv::cursorCall(cursor, KIV_CURSORGETMEMBERROWS,
                           [&] { return cursorGetMemberRows(cursor, refId, pCursor); });
}

// Shares cursorGetSiblingRows with kiv_cursorGetSiblingRowsAtPosition. The flag is the only
// difference in the floor call: KIV_FALSE here, KIV_TRUE there, so swapping the two would exchange
// the meaning of the public calls.
KIV_EXPORT KIV_RETCODE kiv_cursorGetSiblingRows(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR *pCursor) {
    return kiv::cursorCall(cursor, KIV_CURSORGETSIBLINGROWS,
                           [&] { return cursorGetSiblingRows(cursor, refId, KIV_FALSE, pCursor); });
}

// KIV_TRUE asks the shared floor function for the at-position form; the id differs as well, so the
// guard and the exit step can tell the two calls apart.
KIV_EXPORT KIV_RETCODE kiv_cursorGetSiblingRowsAtPosition(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR *pCursor) {
    return kiv::cursorCall(cursor, KIV_CURSORGETSIBLINGROWSATPOSITION,
                           [&] { return cursorGetSiblingRows(cursor, refId, KIV_TRUE, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetOwnerRowsOfMembers(KIV_CURSOR cursor, KIV_REF_ID /*fromRef*/, KIV_REF_ID /*toRef*/,
                                                       KIV_CURSOR * /*pCursor*/) {
    return kiv::cursorCall(cursor, KIV_CURSORGETOWNERROWSOFMEMBERS,
                           [&] { return cursorGetOwnerRowsOfMembers(cursor); });
}

} // extern "C"
