// api_get_rows.cpp - the database handle's public calls that hand out
// cursors (kivcursor.h): an allocated cursor, every row of a table, a row
// id, and rows by key value, key range or R-tree search. Each is its
// guard, one filler of the cursor floor, and its exit step; the calls that
// take a key struct and its length build the search argument in place.
#include "core/api/api_call.h"
#include "core/cursor/cursor_calls.h"
#include "core/cursor/cursor_key.h"
#include "core/cursor/row_cursors.h"
#include "kivcursor.h"

extern "C" {

// While a cursor's type is CURSOR_TYPE_ALLOCATED, cursor_enter lets through only the type and
// database queries, close and free, and refuses the rest with eINVCURSOROP. KIV_DBALLOCCURSOR is
// also the lower bound of the id range for which db_exit reports a function name.
KIV_EXPORT KIV_RETCODE kiv_dbAllocCursor(KIV_DB db, KIV_CURSOR *pCursor) {
    return kiv::dbCall(db, KIV_DBALLOCCURSOR, [&] { return dbAllocCursorFor(db, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRows(KIV_DB db, KIV_TABLE_ID tableId, KIV_CURSOR *pCursor) {
    // db_exit treats only negative codes as failures: a result of zero or above from the filler
    // goes back to the caller without running the error callback.
    return kiv::dbCall(db, KIV_DBGETROWS, [&] { return dbGetRows(db, tableId, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsAtRowId(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId, KIV_CURSOR *pCursor) {
    return kiv::dbCall(db, KIV_DBGETROWSATROWID, [&] { return dbGetRowsAtRowId(db, tableId, rowId, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKey(KIV_DB db, KIV_KEY_ID keyId, KIV_CURSOR *pCursor) {
    return kiv::dbCall(db, KIV_DBGETROWSBYKEY, [&] { return dbGetRowsByKey(db, keyId, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyAtKey(KIV_DB db, KIV_KEY_ID keyId, const void *keyValue, size_t len,
                                               KIV_CURSOR *pCursor) {
    return kiv::dbCall(db, KIV_DBGETROWSBYKEYATKEY, [&] {
        // Only the pointer and the length are the caller's; the other two members are set to 0.
        // The struct lives on this lambda's stack and the cursor may outlive it, so the filler
        // must not keep its address. A caller that needs other values in those members uses
        // kiv_dbGetRowsByKeyAtSearchKey.
        const KIV_SEARCH_KEY key{keyValue, len, 0, 0};
        return dbGetRowsByKeyAtKey(db, keyId, &key, pCursor);
    });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyAtSearchKey(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *key,
                                                     KIV_CURSOR *pCursor) {
    // Shares dbGetRowsByKeyAtKey with the call above, but hands on the caller's own struct, so all
    // its members count and a null key arrives as null.
    return kiv::dbCall(db, KIV_DBGETROWSBYKEYATSEARCHKEY, [&] { return dbGetRowsByKeyAtKey(db, keyId, key, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyAtValue(KIV_DB db, KIV_KEY_ID keyId, const KIV_VALUE *values, uint32_t numCols,
                                                 KIV_CURSOR *pCursor) {
    // The column count travels beside the array here, while the search value call below takes one
    // struct and no separate count.
    return kiv::dbCall(db, KIV_DBGETROWSBYKEYATVALUE,
                       [&] { return dbGetRowsByKeyAtValues(db, keyId, values, numCols, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyAtSearchValue(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *value,
                                                       KIV_CURSOR *pCursor) {
    return kiv::dbCall(db, KIV_DBGETROWSBYKEYATSEARCHVALUE,
                       [&] { return dbGetRowsByKeyAtSearchValue(db, keyId, value, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInKeyRange(KIV_DB db, KIV_KEY_ID keyId, const void *start, size_t bytesInStart,
                                                    const void *end, size_t bytesInEnd, KIV_CURSOR *pCursor) {
    return kiv::dbCall(db, KIV_DBGETROWSBYKEYINKEYRANGE, [&] {
        // A bound without value leaves its side open.
        const KIV_SEARCH_KEY startKey{start, bytesInStart, 0, 0};
        const KIV_SEARCH_KEY endKey{end, bytesInEnd, 0, 0};
        // Both addresses are non-null even when the caller gave no bound, so an open side shows in
        // the struct and not in the pointer. With start null, bytesInStart 0 and a 4-byte end, the
        // filler gets {null, 0, 0, 0} and {end, 4, 0, 0}: open below, bounded above.
        return dbGetRowsByKeyInSearchKeyRange(db, keyId, &startKey, &endKey, pCursor);
    });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInSearchKeyRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *start,
                                                          const KIV_SEARCH_KEY *end, KIV_CURSOR *pCursor) {
    // Same filler as the key range call above, but start and end go through untouched, so here it
    // can also meet null pointers.
    return kiv::dbCall(db, KIV_DBGETROWSBYKEYINSEARCHKEYRANGE,
                       [&] { return dbGetRowsByKeyInSearchKeyRange(db, keyId, start, end, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInRangeKeyRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_RANGE_KEY *start,
                                                         const KIV_RANGE_KEY *end, KIV_CURSOR *pCursor) {
    return kiv::dbCall(db, KIV_DBGETROWSBYKEYINRANGEKEYRANGE,
                       [&] { return dbGetRowsByKeyInRangeKeyRange(db, keyId, start, end, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInRangeValueRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_RANGE_VALUE *start,
                                                           const KIV_RANGE_VALUE *end, KIV_CURSOR *pCursor) {
    return kiv::dbCall(db, KIV_DBGETROWSBYKEYINRANGEVALUERANGE,
                       [&] { return dbGetRowsByKeyInRangeValueRange(db, keyId, start, end, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInSearchValueRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *start,
                                                            const KIV_SEARCH_VALUE *end, KIV_CURSOR *pCursor) {
    return kiv::dbCall(db, KIV_DBGETROWSBYKEYINSEARCHVALUERANGE,
                       [&] { return dbGetRowsByKeyInSearchValueRange(db, keyId, start, end, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetRowsByKeyInRtreeKeyRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_RTREE_KEY *search,
                                                         KIV_CURSOR *pCursor) {
    // The id is not spelled like the function. The guard and the exit step both work from this id,
    // and the name reported to the error callback is looked up by it, so search for the id as well
    // when changing this call.
    return kiv::dbCall(db, KIV_DBGETROWSBYRTREESEARCHKEY,
                       [&] { return dbGetRowsByKeyInRtreeKeyRange(db, keyId, search, pCursor); });
}

} // extern "C"
