// search_value.cpp - the search value of one key: its values, filled from
// rows, row values, public search arguments and key structs, written back to
// key structs, compared with stored keys and rows, and hashed.
//
// values[i] belongs to key element i. A search may count only the leading
// num elements and only strlen characters of the last of them; a closed
// range bound answers closed_cmp where every counted element is equal. The
// hash covers every present value and is cached until the values change.
#include <algorithm>
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "base/util/utils.h"
#include "core/values/value_copy.h"
#include "core/values/values.h"

namespace {

using kiv::values::clearValue;
using kiv::values::copyValue;
using kiv::values::readResult;
using kiv::values::releaseValue;
using kiv::values::sameColumn;

SCH_ELEM_INFO_C elemOf(const _KIV_SEARCH_VAL *sv, uint16_t i) { return sch_key_elem_c(sv->ki, i); }
SCH_COL_INFO_C colOf(const _KIV_SEARCH_VAL *sv, uint16_t i) { return sch_elem_col(elemOf(sv, i)); }

// Elements that a comparison counts.
uint16_t counted(const _KIV_SEARCH_VAL *sv) {
    return sv->num == 0 || sv->num > sv->num_elems ? sv->num_elems : sv->num;
}

bool validMult(uint32_t mult) { return mult >= 1 && mult <= 4; }

// The whole-structure check, run after every change in assertion builds.
void check(const _KIV_SEARCH_VAL *sv) {
    KIV_ASSERT(sv->ki != nullptr);
    KIV_ASSERT(sv->num_elems == sch_key_num_elems(sv->ki));
    KIV_ASSERT(sv->num_elems == 0 || sv->values != nullptr);
#if KIV_ASSERTIONS_ON
    for (uint16_t i = 0; i < sv->num_elems; ++i)
        KIV_ASSERT(sv->values[i].status != vsNOVAL || (sv->values[i].len == 0 && sv->values[i].vt.u64v == 0));
#endif
}

// Where an element lies in a key struct with mult bytes per character.
struct StructPlace {
    uint32_t off;
    uint32_t len;
    uint32_t hvo; // 0: no has-value byte
};

StructPlace structPlace(SCH_ELEM_INFO_C e, uint32_t mult) {
    uint32_t len = sch_col_byte_len(sch_elem_col(e)); // the stored layout's; replaced for another mult
    const uint32_t off = sch_elem_offset_with_mult(e, mult, &len);
    return {off, len, sch_elem_has_value_offset_with_mult(e, mult)};
}

// No element is ordered without its value.
struct NoQuickOrder {
    bool operator()(uint16_t, SCH_ELEM_INFO_C, SCH_COL_INFO_C, KIV_COMPARE *) const { return false; }
};

// The order of the counted elements against another key value, whose value
// of element i read(i, elem, col, &value) gives (or a failure, returned).
// quick(i, elem, col, &c) may order an element without that value (true:
// c is the type's own order of the two).
template <class Read, class Quick = NoQuickOrder>
KIV_RETCODE compareElems(const _KIV_SEARCH_VAL *sv, Read read, KIV_COMPARE *cmp, Quick quick = {}) {
    const uint16_t n = counted(sv);
    KIV_ASSERT(n <= sch_key_num_elems(sv->ki));
    for (uint16_t i = 0; i < n; ++i) {
        SCH_ELEM_INFO_C e = &sv->ki->elems[i];
        SCH_COL_INFO_C col = e->col;
        KIV_ASSERT(sv->values[i].status != vsNOVAL);
        KIV_COMPARE c = KIV_EQ;
        if (!quick(i, e, col, &c)) {
            KIV_VALUE other{};
            KIV_TRY(read(i, e, col, &other));
            const uint32_t limit = i + 1u == n ? sv->strlen : 0u;
            c = sch_col_cmp_fcn(col, limit, &sv->values[i], &other);
        }
        if (c != KIV_EQ) {
            *cmp = e->dir == KIV_REVERSE ? static_cast<KIV_COMPARE>(-c) : c;
            return sOKAY;
        }
    }
    *cmp = sv->range == KIV_RANGE_CLOSED ? sv->closed_cmp : KIV_EQ;
    return sOKAY;
}

// The bytes of a stored key's element when it holds a present scalar
// integer of 16, 32 or 64 bits (*type: the column's, as the key's
// finalization found it), else null: the elements read in place instead of
// through the type's operations.
const uint8_t *storedInteger(SCH_ELEM_INFO_C e, const uint8_t *key, KIV_TYPE *type) {
    if (e->stored_int == KIV_NOVAL) return nullptr;
    const KIV_HAS_VALUE_OFFSET hvo = e->has_value_off;
    if (hvo != 0 && key[hvo] != 1) return nullptr;
    *type = e->stored_int;
    return key + e->ptr;
}

// A present scalar integer of the search against a present one in a stored
// key's bytes: the order the type's compare gives the two values (both
// read as the column's type), without the value the generic path builds
// for every entry a descent passes. False for anything else.
bool searchIntegerOrder(const KIV_VALUE &v, SCH_ELEM_INFO_C e, const uint8_t *key, KIV_COMPARE *c) {
    if (v.status != vsOKAY || v.elts != 0) return false;
    KIV_TYPE type = KIV_INT64;
    const uint8_t *at = storedInteger(e, key, &type);
    if (at == nullptr) return false;
    uint64_t bits = 0;
    static_assert(sizeof v.vt >= sizeof bits);
    std::memcpy(&bits, &v.vt, sizeof bits);
    *c = kiv::storedIntegerOrder(type, bits, at);
    return true;
}

// A stored key's present scalar integer into v (without value before), as
// the type's read from the buffer and copy would leave it: the column's
// type, no elements, the payload's first bytes. False for anything else.
bool storedIntegerValue(SCH_ELEM_INFO_C e, const uint8_t *key, KIV_VALUE *v) {
    KIV_ASSERT(v->status == vsNOVAL);
    KIV_TYPE type = KIV_INT64;
    const uint8_t *at = storedInteger(e, key, &type);
    if (at == nullptr) return false;
    const size_t width =
        type == KIV_INT64 || type == KIV_UINT64 ? 8 : (type == KIV_INT32 || type == KIV_UINT32 ? 4 : 2);
    v->status = vsOKAY;
    v->type = type;
    v->elts = 0;
    v->len = 0;
    v->vt.u64v = 0;
    std::memcpy(&v->vt, at, width);
    return true;
}

} // namespace

void sv_init(KIV_SEARCH_VAL sv, KIV_VALUE *values, SCH_KEY_INFO_C ki, PSP_MEMTAG tag) {
    KIV_ASSERT(sv != nullptr && ki != nullptr);
    const uint16_t n = sch_key_num_elems(ki);
    KIV_ASSERT(n == 0 || values != nullptr);
    *sv = _KIV_SEARCH_VAL{};
    for (uint16_t i = 0; i < n; ++i) {
        values[i] = KIV_VALUE{};
        values[i].type = sch_col_data_type(ki->elems[i].col);
    }
    sv->ki = ki;
    sv->values = n != 0 ? values : nullptr;
    sv->num_elems = n;
    sv->type = KIV_RTREE_ALL;
    sv->range = KIV_RANGE_OPEN;
    sv->closed_cmp = KIV_EQ;
    sv->tag = tag;
    check(sv);
}

KIV_RETCODE sv_create(KIV_SEARCH_VAL *out, SCH_KEY_INFO_C ki, PSP_MEMTAG tag) {
    if (out == nullptr || ki == nullptr) return eINVNULLARG;
    auto *sv = kiv::tagNew<_KIV_SEARCH_VAL>(tag);
    if (sv == nullptr) return eNOMEMORY;
    const uint16_t n = sch_key_num_elems(ki);
    KIV_VALUE *values = nullptr;
    if (n != 0) {
        values = kiv::tagNewArray<KIV_VALUE>(tag, n);
        if (values == nullptr) {
            PSP_FREE_MEM(sv, tag);
            return eNOMEMORY;
        }
    }
    sv_init(sv, values, ki, tag);
    *out = sv;
    return sOKAY;
}

void sv_release_value_memory(KIV_SEARCH_VAL sv) {
    if (sv == nullptr) return;
    for (uint16_t i = 0; i < sv->num_elems; ++i) releaseValue(colOf(sv, i), &sv->values[i], sv->tag);
    sv->hashCodeIsValid = KIV_FALSE;
}

void sv_destroy(KIV_SEARCH_VAL sv) {
    if (sv == nullptr) return;
    sv_release_value_memory(sv);
    if (sv->values != nullptr) PSP_FREE_MEM(sv->values, sv->tag);
    PSP_FREE_MEM(sv, sv->tag);
}

KIV_RETCODE sv_assign_from_row(KIV_SEARCH_VAL sv, KIV_ROW *row) {
    if (sv == nullptr || row == nullptr) return eINVNULLARG;
    sv_release_value_memory(sv);
    for (uint16_t i = 0; i < sv->num_elems; ++i) {
        SCH_COL_INFO_C col = colOf(sv, i);
        KIV_VALUE v{};
        KIV_TRY(row_get_column(row, col, &v));
        KIV_TRY(copyValue(col, &sv->values[i], &v, sv->tag));
    }
    sv->num = 0;
    sv->strlen = 0;
    check(sv);
    return sOKAY;
}

KIV_RETCODE sv_assign_from_rv(KIV_SEARCH_VAL sv, KIV_ROW_VALUE rv) {
    if (sv == nullptr) return eINVNULLARG;
    sv_release_value_memory(sv);
    if (rv == nullptr) return eINVNULLARG;
    for (uint16_t i = 0; i < sv->num_elems; ++i) {
        SCH_COL_INFO_C col = colOf(sv, i);
        const KIV_COL_VALUE *entry = rv_find_col(rv, col);
        if (entry == nullptr) return sNOTFOUND;
        KIV_TRY(copyValue(col, &sv->values[i], &entry->value, sv->tag));
    }
    sv->num = 0;
    sv->strlen = 0;
    check(sv);
    return sOKAY;
}

KIV_RETCODE sv_assign_from_search_value(KIV_SEARCH_VAL sv, const KIV_SEARCH_VALUE *value) {
    if (sv == nullptr || value == nullptr) return eINVNULLARG;
    sv_release_value_memory(sv);
    if (value->numKeyCols > sv->num_elems) return eKEYCOLCOUNTMISMATCH;
    if (value->numKeyCols != 0 && value->colValues == nullptr) return eINVNULLARG;
    // A search compares values or NULLs; anything else has nothing to compare.
    for (uint16_t i = 0; i < value->numKeyCols; ++i)
        if (value->colValues[i].status != vsOKAY && value->colValues[i].status != vsNULL) return eINVKEYSPEC;
    for (uint16_t i = 0; i < value->numKeyCols; ++i)
        KIV_TRY(copyValue(colOf(sv, i), &sv->values[i], &value->colValues[i], sv->tag));
    sv->num = value->numKeyCols;
    sv->strlen = value->stringLen;
    check(sv);
    return sOKAY;
}

KIV_RETCODE sv_assign_user_struct(KIV_SEARCH_VAL sv, uint16_t num, uint16_t len, uint32_t mult, const void *buff,
                                  size_t size) {
    if (sv == nullptr || buff == nullptr) return eINVNULLARG;
    sv_release_value_memory(sv);
    if (!validMult(mult)) return eINVARG;
    if (num > sv->num_elems) return eKEYCOLCOUNTMISMATCH;
    if (size == 0) size = sch_key_byte_len_with_mult(sv->ki, mult);
    const auto *bytes = static_cast<const uint8_t *>(buff);
    const uint16_t n = num != 0 ? num : sv->num_elems;
    // Every byte to be read must lie in the caller's struct: all elements
    // are checked before the first is read. A length of 0 would read as "no
    // limit" to the type, so it is refused as well.
    for (uint16_t i = 0; i < n; ++i) {
        const StructPlace p = structPlace(elemOf(sv, i), mult);
        if (p.len == 0 || p.off > size || p.len > size - p.off || (p.hvo != 0 && p.hvo >= size)) return eBADDATALEN;
    }
    for (uint16_t i = 0; i < n; ++i) {
        SCH_ELEM_INFO_C e = elemOf(sv, i);
        SCH_COL_INFO_C col = sch_elem_col(e);
        const StructPlace p = structPlace(e, mult);
        const KIV_HAS_VALUE_T *hv = p.hvo != 0 ? bytes + p.hvo : nullptr;
        const KIV_RETCODE rc = sch_col_copy_from_buff_fcn(col, &sv->values[i], bytes + p.off, p.len, hv, sv->tag);
        KIV_TRY(readResult(col, &sv->values[i], rc, sv->tag));
    }
    sv->num = num;
    sv->strlen = len;
    check(sv);
    return sOKAY;
}

KIV_RETCODE sv_assign_to_user_struct(KIV_SEARCH_VAL sv, void *buff, size_t size, size_t *bytesOut, uint32_t mult) {
    if (sv == nullptr || buff == nullptr) return eINVNULLARG;
    if (!validMult(mult)) return eINVARG;
    auto *bytes = static_cast<uint8_t *>(buff);
    const size_t whole = sch_key_byte_len_with_mult(sv->ki, mult);
    KIV_RETCODE result = sOKAY;
    for (uint16_t i = 0; i < sv->num_elems; ++i) {
        SCH_ELEM_INFO_C e = elemOf(sv, i);
        SCH_COL_INFO_C col = sch_elem_col(e);
        const StructPlace p = structPlace(e, mult);
        const uint32_t off = p.off, flen = p.len, hvo = p.hvo;
        if (off >= size || flen == 0) {
            result = sTRUNCATE;
            break;
        }
        KIV_HAS_VALUE_T *hv = hvo != 0 && hvo < size ? bytes + hvo : nullptr;
        const KIV_VALUE *v = &sv->values[i];
        if (v->status == vsNOVAL) {
            // Nothing to write: the field stays and reads back as NULL.
            if (hv != nullptr) *hv = 0;
            continue;
        }
        size_t room = std::min<size_t>(flen, size - off);
        const KIV_RETCODE rc = sch_col_copy_to_buff_fcn(col, bytes + off, &room, hv, v);
        if (rc == sTRUNCATE) {
            result = sTRUNCATE;
            break;
        }
        if (rc != sOKAY) return rc;
    }
    if (result == sOKAY && size < whole) result = sTRUNCATE;
    if (bytesOut != nullptr) *bytesOut = std::min(whole, size);
    return result;
}

KIV_RETCODE sv_copy(KIV_SEARCH_VAL dst, KIV_SEARCH_VAL src) {
    if (dst == nullptr || src == nullptr) return eINVNULLARG;
    if (dst == src) return sOKAY;
    KIV_ASSERT(dst->num_elems == src->num_elems);
    sv_release_value_memory(dst);
    const uint16_t n = std::min(dst->num_elems, src->num_elems);
    for (uint16_t i = 0; i < n; ++i) KIV_TRY(copyValue(colOf(dst, i), &dst->values[i], &src->values[i], dst->tag));
    dst->num = src->num;
    dst->strlen = src->strlen;
    dst->type = src->type;
    dst->hashCode = src->hashCode;
    dst->hashCodeIsValid = src->hashCodeIsValid;
    check(dst);
    return sOKAY;
}

KIV_RETCODE sv_update_col(KIV_SEARCH_VAL sv, SCH_COL_INFO_C ci, const KIV_VALUE *value) {
    if (sv == nullptr || ci == nullptr || value == nullptr) return eINVNULLARG;
    for (uint16_t i = 0; i < sv->num_elems; ++i) {
        SCH_COL_INFO_C col = colOf(sv, i);
        if (!sameColumn(col, ci)) continue;
        sv->hashCodeIsValid = KIV_FALSE;
        releaseValue(col, &sv->values[i], sv->tag);
        KIV_TRY(copyValue(col, &sv->values[i], value, sv->tag));
        check(sv);
        return sOKAY;
    }
    return eINVCOLID;
}

KIV_RETCODE sv_is_all_null(KIV_SEARCH_VAL sv, KIV_BOOL_T *out) {
    KIV_BOOL_T all = KIV_TRUE;
    for (uint16_t i = 0; sv != nullptr && i < sv->num_elems; ++i)
        if (sv->values[i].status != vsNULL) all = KIV_FALSE;
    if (out != nullptr) *out = all;
    return sOKAY;
}

KIV_RETCODE sv_iterate_elems(KIV_SEARCH_VAL sv, SV_ELEM_FCN fcn, void *ctx) {
    if (sv == nullptr || fcn == nullptr) return eINVNULLARG;
    for (uint16_t i = 0; i < sv->num_elems; ++i) {
        KIV_TRY(fcn(colOf(sv, i), &sv->values[i], ctx));
    }
    return sOKAY;
}

KIV_RETCODE sv_get_hash(KIV_SEARCH_VAL sv, uint64_t *out) {
    if (sv == nullptr || out == nullptr) return eINVNULLARG;
    if (!sv->hashCodeIsValid) {
        B_HASHCTX ctx;
        b_hashFcnStart(&ctx);
        const KIV_RETCODE rc = sch_key_hash_fcn(sv->ki, sv->values, &ctx);
        if (rc < 0) return rc;
        sv->hashCode = b_hashFcnFinish(&ctx);
        sv->hashCodeIsValid = KIV_TRUE;
    }
    *out = sv->hashCode;
    return sOKAY;
}

KIV_COMPARE sv_compare_to_key(KIV_SEARCH_VAL sv, const KIV_VALUE *values) {
    KIV_ASSERT(sv != nullptr && values != nullptr);
    KIV_COMPARE cmp = KIV_EQ;
    const KIV_RETCODE rc = compareElems(
        sv,
        [values](uint16_t i, SCH_ELEM_INFO_C, SCH_COL_INFO_C, KIV_VALUE *other) {
            *other = values[i];
            return sOKAY;
        },
        &cmp);
    KIV_ASSERT(rc == sOKAY);
    (void)rc; // values in memory are always there to compare
    return cmp;
}

KIV_RETCODE sv_key_elem_from_buff(SCH_KEY_INFO_C ki, uint16_t i, const void *buff, KIV_VALUE *out) {
    if (ki == nullptr || buff == nullptr || out == nullptr) return eINVNULLARG;
    KIV_ASSERT(i < sch_key_num_elems(ki));
    SCH_ELEM_INFO_C e = sch_key_elem_c(ki, i);
    SCH_COL_INFO_C col = sch_elem_col(e);
    const auto *bytes = static_cast<const uint8_t *>(buff);
    *out = KIV_VALUE{};
    const KIV_HAS_VALUE_OFFSET hvo = sch_elem_has_value_offset(e);
    if (hvo != 0 && bytes[hvo] != 1) {
        out->status = vsNULL;
        out->type = sch_col_data_type(col);
        return sOKAY;
    }
    const KIV_RETCODE rc =
        sch_col_assign_from_buff_fcn(col, out, bytes + sch_elem_offset(e), sch_col_byte_len(col), nullptr);
    return rc == sOKAY ? sOKAY : eDBCORRUPTED;
}

KIV_RETCODE sv_assign_from_key_buff(KIV_SEARCH_VAL sv, const void *buff) {
    if (sv == nullptr || buff == nullptr) return eINVNULLARG;
    sv_release_value_memory(sv);
    const auto *key = static_cast<const uint8_t *>(buff);
    for (uint16_t i = 0; i < sv->num_elems; ++i) {
        SCH_ELEM_INFO_C e = elemOf(sv, i);
        if (storedIntegerValue(e, key, &sv->values[i])) continue;
        KIV_VALUE v{};
        KIV_TRY(sv_key_elem_from_buff(sv->ki, i, buff, &v));
        KIV_TRY(copyValue(colOf(sv, i), &sv->values[i], &v, sv->tag));
    }
    sv->num = 0;
    sv->strlen = 0;
    check(sv);
    return sOKAY;
}

KIV_RETCODE sv_compare_to_key_buff(KIV_SEARCH_VAL sv, const void *buff, KIV_COMPARE *cmp) {
    if (sv == nullptr || buff == nullptr || cmp == nullptr) return eINVNULLARG;
    const auto *key = static_cast<const uint8_t *>(buff);
    return compareElems(
        sv,
        [sv, buff](uint16_t i, SCH_ELEM_INFO_C, SCH_COL_INFO_C, KIV_VALUE *other) {
            return sv_key_elem_from_buff(sv->ki, i, buff, other);
        },
        cmp,
        [sv, key](uint16_t i, SCH_ELEM_INFO_C e, SCH_COL_INFO_C, KIV_COMPARE *c) {
            return searchIntegerOrder(sv->values[i], e, key, c);
        });
}

KIV_RETCODE sv_compare_to_row(KIV_SEARCH_VAL sv, KIV_ROW *row, KIV_COMPARE *cmp) {
    if (sv == nullptr || row == nullptr || cmp == nullptr) return eINVNULLARG;
    return compareElems(
        sv,
        [row](uint16_t, SCH_ELEM_INFO_C, SCH_COL_INFO_C col, KIV_VALUE *other) {
            return row_get_column(row, col, other);
        },
        cmp);
}
