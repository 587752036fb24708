// api_get_rows.cpp - the database handle's public calls that hand out
// cursors (kivcursor.h): an allocated cursor, every row of a table, a row
// id, and rows by key value, key range or R-tree search. Each is its
// guard, one filler of the cursor floor, and its exit step; the calls that
// take a key struct and its length build the search argument in place.
#include "api/api_guard.h"
#include "cursor/cursor_calls.h"
#include "cursor/cursor_key.h"
#include "cursor/row_cursors.h"
#include "kivcursor.h"
#include "unwind.h"

extern "C" {

// Hands out cursors from a database handle, each through the caller's pCursor. The guard and exit
// step work on the database handle, since no cursor exists yet when the call begins, so failures
// are reported against db. Several public forms meet in one filler: a raw key and a KIV_SEARCH_KEY
// both end in dbGetRowsByKeyAtKey, and the two matching range forms end in
// dbGetRowsByKeyInSearchKeyRange. A refused handle skips the filler, and then pCursor is not
// written by this layer. The cursor obtained is afterwards used and ended through the cursor
// calls.
KIV_EXPORT KIV_RETCODE kiv_dbAllocCursor(KIV_DB db, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBALLOCCURSOR);
    if (rc == sOKAY) rc = dbAllocCursorFor(db, pCursor);
    return db_exit(db, KIV_DBALLOCCURSOR, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRows(KIV_DB db, KIV_TABLE_ID tableId, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWS);
    if (rc == sOKAY) rc = dbGetRows(db, tableId, pCursor);
    return db_exit(db, KIV_DBGETROWS, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// The table and the row id are separate arguments and neither is checked here; the filler decides
// what a row id without a row gives.
KIV_EXPORT KIV_RETCODE kiv_dbGetRowsAtRowId(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWSATROWID);
    if (rc == sOKAY) rc = dbGetRowsAtRowId(db, tableId, rowId, pCursor);
    return db_exit(db, KIV_DBGETROWSATROWID, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Takes a key id but no value and no table id, unlike the calls below that start at or stay within
// given key values.
KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKey(KIV_DB db, KIV_KEY_ID keyId, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWSBYKEY);
    if (rc == sOKAY) rc = dbGetRowsByKey(db, keyId, pCursor);
    return db_exit(db, KIV_DBGETROWSBYKEY, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyAtKey(KIV_DB db, KIV_KEY_ID keyId, const void *keyValue, size_t len,
                                               KIV_CURSOR *pCursor) {
    // Holds just the caller's pointer and length, so building it before the guard reads nothing
    // from the key. A 12-byte key struct gives {keyValue, 12, 0, 0}. The struct lives in this
    // frame, so the filler may use its address only until it returns.
    KIV_API_TRY
    const KIV_SEARCH_KEY key{keyValue, len, 0, 0};
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWSBYKEYATKEY);
    if (rc == sOKAY) rc = dbGetRowsByKeyAtKey(db, keyId, &key, pCursor);
    return db_exit(db, KIV_DBGETROWSBYKEYATKEY, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyAtSearchKey(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *key,
                                                     KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWSBYKEYATSEARCHKEY);
    // The same filler as in kiv_dbGetRowsByKeyAtKey, but with the caller's own struct, whose last
    // two fields may be other than the zeros set there. A change to the filler affects both public
    // calls.
    if (rc == sOKAY) rc = dbGetRowsByKeyAtKey(db, keyId, key, pCursor);
    return db_exit(db, KIV_DBGETROWSBYKEYATSEARCHKEY, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// The key is given as an array of values with a count instead of a packed struct. numCols counts
// array elements, not bytes.
KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyAtValue(KIV_DB db, KIV_KEY_ID keyId, const KIV_VALUE *values, uint32_t numCols,
                                                 KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWSBYKEYATVALUE);
    if (rc == sOKAY) rc = dbGetRowsByKeyAtValues(db, keyId, values, numCols, pCursor);
    return db_exit(db, KIV_DBGETROWSBYKEYATVALUE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyAtSearchValue(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *value,
                                                       KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWSBYKEYATSEARCHVALUE);
    if (rc == sOKAY) rc = dbGetRowsByKeyAtSearchValue(db, keyId, value, pCursor);
    return db_exit(db, KIV_DBGETROWSBYKEYATSEARCHVALUE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInKeyRange(KIV_DB db, KIV_KEY_ID keyId, const void *start, size_t bytesInStart,
                                                    const void *end, size_t bytesInEnd, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    // A bound without value leaves its side open.
    const KIV_SEARCH_KEY startKey{start, bytesInStart, 0, 0};
    // Each bound has its own length, so the two may differ. With start null and length 0, and an
    // 8-byte end, the structs are {nullptr, 0, 0, 0} and {end, 8, 0, 0}: the lower side is open
    // and the upper one is bounded.
    const KIV_SEARCH_KEY endKey{end, bytesInEnd, 0, 0};
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWSBYKEYINKEYRANGE);
    // The filler gets the addresses of two local structs, which are never null even when start or
    // end is. An open side therefore shows in the pointer inside the struct, not in the argument.
    if (rc == sOKAY) rc = dbGetRowsByKeyInSearchKeyRange(db, keyId, &startKey, &endKey, pCursor);
    return db_exit(db, KIV_DBGETROWSBYKEYINKEYRANGE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInSearchKeyRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *start,
                                                          const KIV_SEARCH_KEY *end, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWSBYKEYINSEARCHKEYRANGE);
    // Here start and end go through as the caller gave them, so the filler can receive a null
    // struct pointer, which the raw-key form above never sends it.
    if (rc == sOKAY) rc = dbGetRowsByKeyInSearchKeyRange(db, keyId, start, end, pCursor);
    return db_exit(db, KIV_DBGETROWSBYKEYINSEARCHKEYRANGE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// KIV_RANGE_KEY and KIV_SEARCH_KEY are different types with different fillers; the bounds are not
// converted from one to the other here.
KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInRangeKeyRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_RANGE_KEY *start,
                                                         const KIV_RANGE_KEY *end, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWSBYKEYINRANGEKEYRANGE);
    if (rc == sOKAY) rc = dbGetRowsByKeyInRangeKeyRange(db, keyId, start, end, pCursor);
    return db_exit(db, KIV_DBGETROWSBYKEYINRANGEKEYRANGE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInRangeValueRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_RANGE_VALUE *start,
                                                           const KIV_RANGE_VALUE *end, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWSBYKEYINRANGEVALUERANGE);
    if (rc == sOKAY) rc = dbGetRowsByKeyInRangeValueRange(db, keyId, start, end, pCursor);
    return db_exit(db, KIV_DBGETROWSBYKEYINRANGEVALUERANGE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInSearchValueRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *start,
                                                            const KIV_SEARCH_VALUE *end, KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWSBYKEYINSEARCHVALUERANGE);
    if (rc == sOKAY) rc = dbGetRowsByKeyInSearchValueRange(db, keyId, start, end, pCursor);
    return db_exit(db, KIV_DBGETROWSBYKEYINSEARCHVALUERANGE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// One search argument describes the whole search, in place of a start and an end. The call id is
// spelled differently from the function, so a search for the function's name does not find it; the
// guard and the exit step still use the same one.
KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInRtreeKeyRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_RTREE_KEY *search,
                                                         KIV_CURSOR *pCursor) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETROWSBYRTREESEARCHKEY);
    if (rc == sOKAY) rc = dbGetRowsByKeyInRtreeKeyRange(db, keyId, search, pCursor);
    return db_exit(db, KIV_DBGETROWSBYRTREESEARCHKEY, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"
