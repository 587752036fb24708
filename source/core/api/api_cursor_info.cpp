// api_cursor_info.cpp - the public calls that tell what a cursor is and
// where it stands (kivcursor.h): its kind, database, table, row id, counts
// and status, and the two sentinels. Each is its guard, one call of the
// cursor floor (cursor/cursor_calls.h), and its exit step.
#include "core/api/api_call.h"
#include "core/cursor/cursor_calls.h"
#include "kivcursor.h"

extern "C" {

// Answers questions about a cursor through an out pointer, while the return code tells only how
// the call went. The calls on a cursor go through cursorCall, so even a plain query passes the
// guard and hands its failure to the exit step on that cursor. The two sentinel getters have no
// handle to work on and take the kivCall frame instead. Out pointers are passed to the floor
// unchecked.
KIV_EXPORT KIV_RETCODE kiv_cursorGetType(KIV_CURSOR cursor, KIV_CURSOR_TYPE *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETTYPE, [&] { return cursorGetType(cursor, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetDatabase(KIV_CURSOR cursor, KIV_DB *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETDATABASE, [&] { return cursorGetDatabase(cursor, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetTable(KIV_CURSOR cursor, SCH_TBL_INFO_C *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETTABLE, [&] { return cursorGetTable(cursor, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETTABLEID, [&] { return cursorGetTableId(cursor, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetRowId(KIV_CURSOR cursor, KIV_ROWID_T *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETROWID, [&] { return cursorGetRowId(cursor, out); });
}

// Reports on the row, in a KIV_ROW_STATUS_INFO; kiv_cursorGetStatus reports on the cursor, in a
// KIV_CURSOR_STATUS.
KIV_EXPORT KIV_RETCODE kiv_cursorGetRowStatus(KIV_CURSOR cursor, KIV_ROW_STATUS_INFO *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETROWSTATUS, [&] { return cursorGetRowStatus(cursor, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetMemberCount(KIV_CURSOR cursor, KIV_REF_ID refId, uint64_t *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETMEMBERCOUNT, [&] { return cursorGetMemberCount(cursor, refId, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetCount(KIV_CURSOR cursor, uint64_t *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETCOUNT, [&] { return cursorGetCount(cursor, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetStatus(KIV_CURSOR cursor, KIV_CURSOR_STATUS *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETSTATUS, [&] { return cursorGetStatus(cursor, out); });
}

// The answer is in *out and not in the return code, so sOKAY does not mean yes. If the guard
// refuses, *out is left as it was.
KIV_EXPORT KIV_RETCODE kiv_cursorIsBeforeFirst(KIV_CURSOR cursor, KIV_BOOL_T *out) {
    return kiv::cursorCall(cursor, KIV_CURSORISBEFOREFIRST, [&] { return cursorIsBeforeFirst(cursor, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorIsAfterLast(KIV_CURSOR cursor, KIV_BOOL_T *out) {
    return kiv::cursorCall(cursor, KIV_CURSORISAFTERLAST, [&] { return cursorIsAfterLast(cursor, out); });
}

// With no handle there is none to raise a failure on: kiv_enter takes just the id and kiv_exit
// just the code. kivCall is also noexcept, so an unwind cannot pass through it as it can through
// cursorCall.
KIV_EXPORT KIV_RETCODE kiv_kivGetBeforeFirst(KIV_CURSOR *out) {
    return kiv::kivCall(KIV_KIVGETBEFOREFIRST, [&] { return getBeforeFirstSentinel(out); });
}

KIV_EXPORT KIV_RETCODE kiv_kivGetAfterLast(KIV_CURSOR *out) {
    return kiv::kivCall(KIV_KIVGETAFTERLAST, [&] { return getAfterLastSentinel(out); });
}

} // extern "C"
