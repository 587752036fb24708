// api_cursor_links.cpp - the public calls on the links of a cursor's
// current row (kivcursorlinks.h): owner and member queries, linking,
// relinking and unlinking, a set cursor's members, and the deletion that
// cuts the row's links first. Each is its guard, one call of the cursor
// floor (cursor/cursor_links.h, cursor/cursor_update.h), and its exit step.
#include "core/api/api_call.h"
#include "core/cursor/cursor_links.h"
#include "core/cursor/cursor_update.h"
#include "kivcursorlinks.h"

extern "C" {

KIV_EXPORT KIV_RETCODE kiv_cursorHasMembers(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_BOOL_T *out) {
    return kiv::cursorCall(cursor, KIV_CURSORHASMEMBERS, [&] { return cursorHasMembers(cursor, refId, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorHasOwner(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_BOOL_T *out) {
    return kiv::cursorCall(cursor, KIV_CURSORHASOWNER, [&] { return cursorHasOwner(cursor, refId, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetOwnerRowId(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_ROWID_T *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETOWNERROWID, [&] { return cursorGetOwnerRowId(cursor, refId, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetOwnerTableId(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_TABLE_ID *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETOWNERTABLEID,
                           [&] { return cursorGetOwnerTableId(cursor, refId, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorLinkRow(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR owner) {
    return kiv::cursorCall(cursor, KIV_CURSORLINKROW, [&] { return cursorLinkRow(cursor, refId, owner); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorRelinkRow(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR owner) {
    return kiv::cursorCall(cursor, KIV_CURSORRELINKROW, [&] { return cursorRelinkRow(cursor, refId, owner); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorUnlinkRow(KIV_CURSOR cursor, KIV_REF_ID refId) {
    return kiv::cursorCall(cursor, KIV_CURSORUNLINKROW, [&] { return cursorUnlinkRow(cursor, refId); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorAddMember(KIV_CURSOR setCursor, KIV_CURSOR member) {
    return kiv::cursorCall(setCursor, KIV_CURSORADDMEMBER, [&] { return cursorAddMember(setCursor, member); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorRemoveMember(KIV_CURSOR setCursor) {
    return kiv::cursorCall(setCursor, KIV_CURSORREMOVEMEMBER, [&] { return cursorRemoveMember(setCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorUnlinkAndDeleteRow(KIV_CURSOR cursor) {
    return kiv::cursorCall(cursor, KIV_CURSORUNLINKANDDELETEROW, [&] { return cursorUnlinkAndDeleteRow(cursor); });
}

} // extern "C"
