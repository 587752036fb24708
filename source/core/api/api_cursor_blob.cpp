// api_cursor_blob.cpp - the public calls on the large-object columns of a
// cursor's current row (kivcursorlinks.h): reads, sizes, writes and new
// sizes of blobs and character blobs. Each is its guard, one call of the
// cursor floor (cursor/cursor_read.h, cursor/cursor_update.h), and its exit
// step. The W forms are the same calls: character blobs are UTF-8 in both.
#include "core/api/api_call.h"
#include "core/cursor/cursor_read.h"
#include "core/cursor/cursor_update.h"
#include "kivcursorlinks.h"

extern "C" {

// Turns each public large-object call into one guarded call of the cursor floor. cursorCall runs
// cursor_enter with the call's own id, runs the lambda only if that gives sOKAY, and sends the
// resulting code through cursor_exit. The lambdas capture by reference, which holds because
// cursorCall runs them before the public function returns. Column ids, offsets and buffers are not
// looked at on the way, so they reach the floor as the application gave them.
KIV_EXPORT KIV_RETCODE kiv_cursorReadBlob(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T offset, void *value,
                                          size_t bytesIn, size_t *bytesOut) {
    // Nothing is remembered here between calls, so a caller that reads in pieces passes the offset
    // itself: with pieces of 4096 bytes that is 0, then 4096, then 8192.
    return kiv::cursorCall(cursor, KIV_CURSORREADBLOB,
                           [&] { return cursorReadBlob(cursor, columnId, offset, value, bytesIn, bytesOut); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorReadClob(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T offset, char *value,
                                          size_t bytesIn, size_t *bytesOut, size_t *charactersOut) {
    return kiv::cursorCall(cursor, KIV_CURSORREADCLOB, [&] {
        return cursorReadClob(cursor, columnId, offset, value, bytesIn, bytesOut, charactersOut);
    });
}

// Runs the same floor function as kiv_cursorReadClob, so a change to cursorReadClob alters both;
// only the id given to the guard and the exit step tells the two apart.
KIV_EXPORT KIV_RETCODE kiv_cursorReadWClob(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T offset, char *value,
                                           size_t bytesIn, size_t *bytesOut, size_t *charactersOut) {
    return kiv::cursorCall(cursor, KIV_CURSORREADWCLOB, [&] {
        return cursorReadClob(cursor, columnId, offset, value, bytesIn, bytesOut, charactersOut);
    });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetBlobSize(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETBLOBSIZE, [&] { return cursorGetBlobSize(cursor, columnId, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetClobSize(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETCLOBSIZE, [&] { return cursorGetClobSize(cursor, columnId, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorUpdateBlob(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T offset,
                                            const void *value, size_t bytesIn) {
    return kiv::cursorCall(cursor, KIV_CURSORUPDATEBLOB,
                           [&] { return cursorUpdateBlob(cursor, columnId, offset, value, bytesIn); });
}

// The length goes on as charsIn, without conversion. In UTF-8 the two counts differ (a single é is
// one character but two bytes), so a caller must not assume that the bytesIn of
// kiv_cursorUpdateBlob means the same thing.
KIV_EXPORT KIV_RETCODE kiv_cursorUpdateClob(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T offset,
                                            const char *value, size_t charsIn) {
    return kiv::cursorCall(cursor, KIV_CURSORUPDATECLOB,
                           [&] { return cursorUpdateClob(cursor, columnId, offset, value, charsIn); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorUpdateWClob(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T offset,
                                             const char *value, size_t charsIn) {
    return kiv::cursorCall(cursor, KIV_CURSORUPDATEWCLOB,
                           [&] { return cursorUpdateClob(cursor, columnId, offset, value, charsIn); });
}

// Blobs and character blobs share cursorSetLobSize, unlike the size queries, which have a floor
// function each. The text argument names the public operation for the shared step, so it has to
// match the id beside it.
KIV_EXPORT KIV_RETCODE kiv_cursorSetBlobSize(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T size) {
    return kiv::cursorCall(cursor, KIV_CURSORSETBLOBSIZE,
                           [&] { return cursorSetLobSize(cursor, columnId, size, "cursorSetBlobSize"); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorSetClobSize(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T size) {
    return kiv::cursorCall(cursor, KIV_CURSORSETCLOBSIZE,
                           [&] { return cursorSetLobSize(cursor, columnId, size, "cursorSetClobSize"); });
}

} // extern "C"
