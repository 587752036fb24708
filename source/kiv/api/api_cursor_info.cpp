// api_cursor_info.cpp - the public calls that tell what a cursor is and
// where it stands (kivcursor.h): its kind, database, table, row id, counts
// and status, and the two sentinels. Each is its guard, one call of the
// cursor floor (cursor/cursor_calls.h), and its exit step.
#include "api/api_guard.h"
#include "cursor/cursor_calls.h"
#include "kivcursor.h"
#include "unwind.h"

extern "C" {

// Answers questions about a cursor without making a new one: the guard admits the handle, one
// floor call writes the answer through out, and the exit step turns the result into the code
// returned. The floor call is skipped when entry is refused, so nothing is written through out
// from here and the caller must test the code before reading it. The calls that take a cursor use
// cursor_enter and cursor_exit, while the two for sentinels have no handle to check and use
// kiv_enter and kiv_exit.
KIV_EXPORT KIV_RETCODE kiv_cursorGetType(KIV_CURSOR cursor, KIV_CURSOR_TYPE *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETTYPE);
    if (rc == sOKAY) rc = cursorGetType(cursor, out);
    return cursor_exit(cursor, KIV_CURSORGETTYPE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// This layer only passes the database handle along. It neither opens nor frees anything, so any
// rule on how long the handle lives comes from the floor.
KIV_EXPORT KIV_RETCODE kiv_cursorGetDatabase(KIV_CURSOR cursor, KIV_DB *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETDATABASE);
    if (rc == sOKAY) rc = cursorGetDatabase(cursor, out);
    return cursor_exit(cursor, KIV_CURSORGETDATABASE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Fills a table description supplied by the caller. kiv_cursorGetTableId is the narrower call for
// a caller that needs no more than the id.
KIV_EXPORT KIV_RETCODE kiv_cursorGetTable(KIV_CURSOR cursor, SCH_TBL_INFO_C *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETTABLE);
    if (rc == sOKAY) rc = cursorGetTable(cursor, out);
    return cursor_exit(cursor, KIV_CURSORGETTABLE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETTABLEID);
    if (rc == sOKAY) rc = cursorGetTableId(cursor, out);
    return cursor_exit(cursor, KIV_CURSORGETTABLEID, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetRowId(KIV_CURSOR cursor, KIV_ROWID_T *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETROWID);
    if (rc == sOKAY) rc = cursorGetRowId(cursor, out);
    return cursor_exit(cursor, KIV_CURSORGETROWID, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetRowStatus(KIV_CURSOR cursor, KIV_ROW_STATUS_INFO *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETROWSTATUS);
    if (rc == sOKAY) rc = cursorGetRowStatus(cursor, out);
    return cursor_exit(cursor, KIV_CURSORGETROWSTATUS, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Takes a refId besides the cursor because the count is of the members under one reference,
// whereas kiv_cursorGetCount needs only the cursor.
KIV_EXPORT KIV_RETCODE kiv_cursorGetMemberCount(KIV_CURSOR cursor, KIV_REF_ID refId, uint64_t *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETMEMBERCOUNT);
    if (rc == sOKAY) rc = cursorGetMemberCount(cursor, refId, out);
    return cursor_exit(cursor, KIV_CURSORGETMEMBERCOUNT, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetCount(KIV_CURSOR cursor, uint64_t *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETCOUNT);
    if (rc == sOKAY) rc = cursorGetCount(cursor, out);
    return cursor_exit(cursor, KIV_CURSORGETCOUNT, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetStatus(KIV_CURSOR cursor, KIV_CURSOR_STATUS *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETSTATUS);
    if (rc == sOKAY) rc = cursorGetStatus(cursor, out);
    return cursor_exit(cursor, KIV_CURSORGETSTATUS, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// The yes or no goes through out, and the return value tells only whether the question could be
// answered. A caller must not take sOKAY for yes.
KIV_EXPORT KIV_RETCODE kiv_cursorIsBeforeFirst(KIV_CURSOR cursor, KIV_BOOL_T *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORISBEFOREFIRST);
    if (rc == sOKAY) rc = cursorIsBeforeFirst(cursor, out);
    return cursor_exit(cursor, KIV_CURSORISBEFOREFIRST, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_cursorIsAfterLast(KIV_CURSOR cursor, KIV_BOOL_T *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORISAFTERLAST);
    if (rc == sOKAY) rc = cursorIsAfterLast(cursor, out);
    return cursor_exit(cursor, KIV_CURSORISAFTERLAST, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// No cursor is passed in, so the entry step gets only the id of the call.
KIV_EXPORT KIV_RETCODE kiv_kivGetBeforeFirst(KIV_CURSOR *out) {
    KIV_API_TRY
    KIV_RETCODE rc = kiv_enter(KIV_KIVGETBEFOREFIRST);
    if (rc == sOKAY) rc = getBeforeFirstSentinel(out);
    // Unlike cursor_exit, this exit step takes neither handle nor id, only the code so far. It
    // still runs after a refused entry, as in the cursor calls.
    return kiv_exit(rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// The counterpart of kiv_kivGetBeforeFirst for the other end. Both the id and the floor function
// differ, so the two have to be changed in step.
KIV_EXPORT KIV_RETCODE kiv_kivGetAfterLast(KIV_CURSOR *out) {
    KIV_API_TRY
    KIV_RETCODE rc = kiv_enter(KIV_KIVGETAFTERLAST);
    if (rc == sOKAY) rc = getAfterLastSentinel(out);
    return kiv_exit(rc);
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"
