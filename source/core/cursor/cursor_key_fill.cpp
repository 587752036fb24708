// cursor_key_fill.cpp - the fillers of key cursors (cursor_key.h): a key
// cursor at a key value given as the key's struct or as values, and one
// between two bounds given as structs, as open or closed structs or values,
// or as search values. Each checks the key and the caller's
// arguments, checks that the key's table may be read, builds the search
// values through the shared builders and fills the caller's cursor or one
// of its own; handleAllocatedCursor decides what the caller gets.
#include "core/cursor/cursor_key.h"
#include "base/errors/errorapi.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "core/trans/trans.h"

using kiv::ScopedValue;

namespace {

constexpr char kAtKeyFn[] = "dbGetRowsByKeyAtKey";
constexpr char kAtValueFn[] = "dbGetRowsByKeyAtSearchValue";
constexpr char kRangeFn[] = "dbGetRowsByKeyInSearchKeyRange";
// The end bound's refusal reads this way: it is the text applications see.
constexpr char kRangeEndFn[] = "dbGetRowsByKeyeInSearchKeyRange";
constexpr char kRangeKeyFn[] = "dbGetRowsByKeyInRangeKeyRange";
constexpr char kRangeKeyEndFn[] = "dbGetRowsByKeyeInRangeKeyRange";
constexpr char kRangeValueFn[] = "dbGetRowsByKeyInRangeValueRange";
constexpr char kSearchValueRangeFn[] = "dbGetRowsByKeyInSearchValueRange";

KIV_RETCODE raiseOn(KIV_DB db, KIV_RETCODE rc, const char *info) { return KIV_RAISE(db->head.hErr, rc, info); }

// The key of the id; the id check raises without info, so its code is
// raised again with the filler's. An R-tree key has no key order to walk.
KIV_RETCODE keyOf(KIV_DB db, KIV_KEY_ID keyId, const char *info, SCH_KEY_INFO_C *ki) {
    const KIV_RETCODE rc = nkey_check(keyId, KIV_FALSE, ki, db);
    if (rc != sOKAY) return raiseOn(db, rc, info);
    KIV_ASSERT(*ki != nullptr && sch_key_method(*ki) != KIV_KEY_METHOD_RTREE);
    return sOKAY;
}

// The key cursor reads the key's table: the transaction must hold a lock
// that allows it. Rows of a virtual table are under no lock.
KIV_RETCODE readAccess(KIV_DB db, SCH_KEY_INFO_C ki) {
    SCH_TBL_INFO_C ti = sch_key_table(ki);
    if (sch_tbl_type(ti) == KIV_TABLE_VIRTUAL) return sOKAY;
    return dbValidateTableRead(db, ti, db->head.hErr);
}

// The cursor to fill: the caller's, or a new one; then fill, then the
// caller gets what handleAllocatedCursor decides.
template <class Fill>
KIV_RETCODE fillCursor(KIV_DB db, KIV_CURSOR *pCursor, const char *info, Fill fill) {
    KIV_ASSERT(db != nullptr);
    if (pCursor == nullptr) return raiseOn(db, eINVNULLARG, info);
    KIV_CURSOR cursor = *pCursor;
    KIV_RETCODE rc = dbAllocOrValidateCursor(db, &cursor);
    if (rc == sOKAY) rc = fill(cursor);
    return handleAllocatedCursor(rc, cursor, pCursor);
}

// A bound of the range filler: none for no struct; the struct's shape and
// length checked, then built (an open end for a struct without value).
KIV_RETCODE rangeBound(KIV_DB db, SCH_KEY_INFO_C ki, const KIV_SEARCH_KEY *key, const char *info, KIV_SEARCH_VAL *psv) {
    *psv = nullptr;
    if (key == nullptr) return sOKAY;
    // The shape is checked whatever the length: a prefix length on a
    // column without characters would be compared as if it had some.
    KIV_TRY(validateSearchKey(ki, key, db->head.hErr));
    if (searchKeyLengthCheck(db, ki, key->bytesIn) != sOKAY) return raiseOn(db, eBADDATALEN, info);
    return createSearchValFromSearchKey(db, ki, key, psv);
}

// A bound of the open or closed range fillers, when given: a struct's
// length, the bound against the key, then the search value (an open end
// for a bound without value).
KIV_RETCODE rangeKeyBound(KIV_DB db, SCH_KEY_INFO_C ki, const KIV_RANGE_KEY *key, bool isStart, const char *lengthInfo,
                          KIV_SEARCH_VAL *psv) {
    *psv = nullptr;
    if (key == nullptr) return sOKAY;
    if (searchKeyLengthCheck(db, ki, key->bytesIn) != sOKAY) return raiseOn(db, eBADDATALEN, lengthInfo);
    KIV_TRY(validateRangeKey(ki, key, db->head.hErr));
    return createSearchValFromRangeKey(db, ki, key, psv, isStart ? KIV_TRUE : KIV_FALSE);
}

KIV_RETCODE rangeValueBound(KIV_DB db, SCH_KEY_INFO_C ki, const KIV_RANGE_VALUE *value, bool isStart,
                            KIV_SEARCH_VAL *psv) {
    *psv = nullptr;
    if (value == nullptr) return sOKAY;
    KIV_TRY(validateRangeValue(ki, value, db->head.hErr));
    return createSearchValFromRangeValue(db, ki, value, psv, isStart ? KIV_TRUE : KIV_FALSE);
}

KIV_RETCODE searchValueBound(KIV_DB db, SCH_KEY_INFO_C ki, const KIV_SEARCH_VALUE *value, KIV_SEARCH_VAL *psv) {
    *psv = nullptr;
    if (value == nullptr) return sOKAY;
    KIV_TRY(validateSearchValue(ki, value, db->head.hErr));
    return createSearchValFromSearchValue(db, ki, value, psv);
}

// The end of the bounded fillers: the key's table readable, then a key
// cursor that takes both bounds, also when its filling fails.
KIV_RETCODE boundedWalk(KIV_DB db, SCH_KEY_INFO_C ki, ScopedValue *start, ScopedValue *end, KIV_CURSOR cursor) {
    KIV_TRY(readAccess(db, ki));
    return initializeKeyCursor(db, ki, 0, start->release(), end->release(), cursor);
}

} // namespace

KIV_RETCODE dbGetRowsByKeyAtKey(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *key, KIV_CURSOR *pCursor) {
    return fillCursor(db, pCursor, kAtKeyFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        SCH_KEY_INFO_C ki = nullptr;
        KIV_TRY(keyOf(db, keyId, kAtKeyFn, &ki));
        // A key cursor at no value has nowhere to stand.
        if (key == nullptr || key->value == nullptr) return raiseOn(db, eINVNULLARG, kAtKeyFn);
        if (searchKeyLengthCheck(db, ki, key->bytesIn) != sOKAY) return raiseOn(db, eBADDATALEN, kAtKeyFn);
        KIV_TRY(validateSearchKey(ki, key, db->head.hErr));
        KIV_TRY(readAccess(db, ki));
        ScopedValue sv;
        KIV_TRY(createSearchValFromSearchKey(db, ki, key, sv.out()));
        KIV_ASSERT(sv.get() != nullptr);
        return getRowsByKeyAtKey(db, ki, sv.get(), cursor);
    });
}

KIV_RETCODE dbGetRowsByKeyAtSearchValue(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *value,
                                        KIV_CURSOR *pCursor) {
    return fillCursor(db, pCursor, kAtValueFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        SCH_KEY_INFO_C ki = nullptr;
        KIV_TRY(keyOf(db, keyId, kAtValueFn, &ki));
        if (value == nullptr || value->colValues == nullptr) return raiseOn(db, eINVNULLARG, kAtValueFn);
        if (searchValueCountCheck(ki, value->numKeyCols) != sOKAY) return raiseOn(db, eKEYCOLCOUNTMISMATCH, kAtValueFn);
        KIV_TRY(validateSearchValue(ki, value, db->head.hErr));
        KIV_TRY(readAccess(db, ki));
        ScopedValue sv;
        KIV_TRY(createSearchValFromSearchValue(db, ki, value, sv.out()));
        KIV_ASSERT(sv.get() != nullptr);
        return getRowsByKeyAtKey(db, ki, sv.get(), cursor);
    });
}

KIV_RETCODE dbGetRowsByKeyInSearchKeyRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *startKey,
                                           const KIV_SEARCH_KEY *endKey, KIV_CURSOR *pCursor) {
    return fillCursor(db, pCursor, kRangeFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        SCH_KEY_INFO_C ki = nullptr;
        KIV_TRY(keyOf(db, keyId, kRangeFn, &ki));
        ScopedValue start;
        ScopedValue end;
        KIV_TRY(rangeBound(db, ki, startKey, kRangeFn, start.out()));
        KIV_TRY(rangeBound(db, ki, endKey, kRangeEndFn, end.out()));
        KIV_TRY(readAccess(db, ki));
        // The cursor takes the bounds, also when its filling fails.
        return initializeKeyCursor(db, ki, 0, start.release(), end.release(), cursor);
    });
}

KIV_RETCODE dbGetRowsByKeyInRangeKeyRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_RANGE_KEY *startKey,
                                          const KIV_RANGE_KEY *endKey, KIV_CURSOR *pCursor) {
    return fillCursor(db, pCursor, kRangeKeyFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        SCH_KEY_INFO_C ki = nullptr;
        KIV_TRY(keyOf(db, keyId, kRangeKeyFn, &ki));
        ScopedValue start;
        ScopedValue end;
        KIV_TRY(rangeKeyBound(db, ki, startKey, true, kRangeKeyFn, start.out()));
        KIV_TRY(rangeKeyBound(db, ki, endKey, false, kRangeKeyEndFn, end.out()));
        return boundedWalk(db, ki, &start, &end, cursor);
    });
}

KIV_RETCODE dbGetRowsByKeyInRangeValueRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_RANGE_VALUE *startValue,
                                            const KIV_RANGE_VALUE *endValue, KIV_CURSOR *pCursor) {
    return fillCursor(db, pCursor, kRangeValueFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        SCH_KEY_INFO_C ki = nullptr;
        KIV_TRY(keyOf(db, keyId, kRangeValueFn, &ki));
        ScopedValue start;
        ScopedValue end;
        KIV_TRY(rangeValueBound(db, ki, startValue, true, start.out()));
        KIV_TRY(rangeValueBound(db, ki, endValue, false, end.out()));
        return boundedWalk(db, ki, &start, &end, cursor);
    });
}

KIV_RETCODE dbGetRowsByKeyInSearchValueRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *startValue,
                                             const KIV_SEARCH_VALUE *endValue, KIV_CURSOR *pCursor) {
    return fillCursor(db, pCursor, kSearchValueRangeFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        SCH_KEY_INFO_C ki = nullptr;
        KIV_TRY(keyOf(db, keyId, kSearchValueRangeFn, &ki));
        ScopedValue start;
        ScopedValue end;
        KIV_TRY(searchValueBound(db, ki, startValue, start.out()));
        KIV_TRY(searchValueBound(db, ki, endValue, end.out()));
        return boundedWalk(db, ki, &start, &end, cursor);
    });
}
