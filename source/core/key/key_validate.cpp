// key_validate.cpp - the checks of the search arguments the interface hands
// in before they become search values: how many key elements they count, a
// prefix length only on character data, and values that are present or NULL
// and of a type the key's column can compare with.
#include "base/errors/errorapi.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "base/types/value.h"

namespace {

bool isCharType(KIV_TYPE t) { return kiv::typeClass(t) == kiv::kClassChar; }

// More counted columns than the key has elements.
bool tooManyCols(SCH_KEY_INFO_C ki, uint16_t numKeyCols) { return numKeyCols > sch_key_num_elems(ki); }

// A prefix length counts characters of the last element used: that element
// must hold character data.
bool prefixAllowed(SCH_KEY_INFO_C ki, uint16_t numKeyCols) {
    const uint16_t n = sch_key_num_elems(ki);
    KIV_ASSERT(numKeyCols <= n);
    if (n == 0) return false; // a row-id key has no element to cut
    const uint16_t last = static_cast<uint16_t>((numKeyCols != 0 ? numKeyCols : n) - 1u);
    SCH_ELEM_INFO_C e = sch_key_elem_c(ki, last);
    KIV_ASSERT(e != nullptr);
    return isCharType(sch_col_data_type(sch_elem_col(e)));
}

// The first numKeyCols values (when given): each present with a type its
// column compares with, or NULL.
KIV_RETCODE checkValues(SCH_KEY_INFO_C ki, const KIV_VALUE *values, uint16_t numKeyCols, KIV_ERR hErr, const char *fn) {
    if (values == nullptr) return sOKAY;
    KIV_ASSERT(numKeyCols <= sch_key_num_elems(ki));
    for (uint16_t i = 0; i < numKeyCols; ++i) {
        const KIV_VALUE &v = values[i];
        if (v.status == vsNULL) continue;
        if (v.status != vsOKAY) return KIV_RAISE(hErr, eINVKEYSPEC, fn);
        const KIV_TYPE colType = sch_col_data_type(sch_elem_col(sch_key_elem_c(ki, i)));
        if (v.type != colType && !(isCharType(v.type) && isCharType(colType)))
            return KIV_RAISE(hErr, eTYPEMISMATCH, fn);
    }
    return sOKAY;
}

} // namespace

KIV_RETCODE validateSearchKey(SCH_KEY_INFO_C ki, const KIV_SEARCH_KEY *searchKey, KIV_ERR hErr) {
    static const char kFn[] = "validateSearchKey";
    KIV_ASSERT(ki != nullptr);
    if (searchKey == nullptr) return KIV_RAISE(hErr, eINVNULLARG, kFn);
    if (tooManyCols(ki, searchKey->numKeyCols)) return KIV_RAISE(hErr, eINVKEYSPEC, kFn);
    if (searchKey->stringLen != 0 && !prefixAllowed(ki, searchKey->numKeyCols))
        return KIV_RAISE(hErr, eINVKEYSPEC, kFn);
    return sOKAY;
}

KIV_RETCODE validateRangeKey(SCH_KEY_INFO_C ki, const KIV_RANGE_KEY *rangeKey, KIV_ERR hErr) {
    static const char kFn[] = "validateRangeKey";
    KIV_ASSERT(ki != nullptr);
    if (rangeKey == nullptr) return KIV_RAISE(hErr, eINVNULLARG, kFn);
    if (tooManyCols(ki, rangeKey->numKeyCols)) return KIV_RAISE(hErr, eINVKEYSPEC, kFn);
    return sOKAY;
}

KIV_RETCODE validateSearchValue(SCH_KEY_INFO_C ki, const KIV_SEARCH_VALUE *searchValue, KIV_ERR hErr) {
    static const char kFn[] = "validateSearchValue";
    KIV_ASSERT(ki != nullptr);
    if (searchValue == nullptr) return KIV_RAISE(hErr, eINVNULLARG, kFn);
    if (tooManyCols(ki, searchValue->numKeyCols)) return KIV_RAISE(hErr, eINVKEYSPEC, kFn);
    KIV_TRY(checkValues(ki, searchValue->colValues, searchValue->numKeyCols, hErr, kFn));
    if (searchValue->stringLen != 0 && !prefixAllowed(ki, searchValue->numKeyCols))
        return KIV_RAISE(hErr, eINVKEYSPEC, kFn);
    return sOKAY;
}

KIV_RETCODE validateRangeValue(SCH_KEY_INFO_C ki, const KIV_RANGE_VALUE *rangeValue, KIV_ERR hErr) {
    static const char kFn[] = "validateRangeValue";
    KIV_ASSERT(ki != nullptr);
    if (rangeValue == nullptr) return KIV_RAISE(hErr, eINVNULLARG, kFn);
    if (tooManyCols(ki, rangeValue->numKeyCols)) return KIV_RAISE(hErr, eINVKEYSPEC, kFn);
    return checkValues(ki, rangeValue->colValues, rangeValue->numKeyCols, hErr, kFn);
}
