// schema_read_values.cpp - value operations of the schema model: compare,
// copy, convert, hash and write column and key values by applying the
// column type's operation table.
//
// The row and key encoders and the core engine move values between
// KIV_VALUE records and row, key and sort-area buffers through these; the
// has-value byte of a nullable item says whether the buffer holds a value.
// An operation the type's table does not fill is refused with eINVARGTYPE
// rather than called.
#include <string.h>

#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/schema/schema_read_int.h"
#include "base/types/value.h"

namespace {

using kiv::schColType;

bool present(const KIV_VALUE *v) { return v && v->status == vsOKAY; }
bool isNull(const KIV_VALUE *v) { return v && v->status == vsNULL; }

const KIV_TYPE_INFO *ops(SCH_COL_INFO_C col) { return schColType(col)->type_info; }

// A value of the column's type, as read from a buffer.
void initFromColumn(SCH_COL_INFO_C col, KIV_VALUE *value, VAL_STATUS status) {
    SCH_TYPE_INFO_C t = schColType(col);
    value->status = status;
    value->type = t->type;
    value->elts = t->elems;
}

KIV_RETCODE assignFromBuffer(SCH_COL_INFO_C col, KIV_VALUE *value, const void *data, size_t size) {
    const KIV_TYPE_INFO *ti = ops(col);
    initFromColumn(col, value, vsOKAY);
    if (!ti || !ti->assign_from_buff_fcn) return eINVARGTYPE;
    return ti->assign_from_buff_fcn(schColType(col), value, data, size);
}

// Writes the values of a key's elements or a reference's sort columns into
// their buffer: a present value at its offset with has-value byte 1, a NULL
// as zero bytes with has-value byte 0. A value that is neither is left
// unwritten and marked absent (0), so that it never reads back as a value.
template <class Item>
KIV_RETCODE itemsToBuffer(const Item *items, uint16_t count, const KIV_VALUE *values, void *buffer, size_t size) {
    auto *buf = static_cast<uint8_t *>(buffer);
    for (uint16_t i = 0; i < count; i++) {
        const Item &it = items[i];
        SCH_COL_INFO_C col = it.col;
        size_t len = schColType(col)->byte_len;
        if (it.ptr > size || len > size - it.ptr || (it.has_value_off && it.has_value_off >= size)) return eRANGE;
        uint8_t *hv = it.has_value_off ? buf + it.has_value_off : nullptr;
        const KIV_VALUE *v = &values[i];
        if (present(v)) {
            const KIV_TYPE_INFO *ti = ops(col);
            if (!ti || !ti->copy_to_buff_fcn) return eINVARGTYPE;
            KIV_RETCODE rc = ti->copy_to_buff_fcn(schColType(col), buf + it.ptr, &len, v);
            if (rc < 0) return rc;
            if (hv) *hv = 1;
        } else if (isNull(v)) {
            memset(buf + it.ptr, 0, len);
            if (hv) *hv = 0;
        } else if (hv) {
            *hv = 0;
        }
    }
    return sOKAY;
}

// A present value as text into text (*size bytes; NULL asks only for the
// size): through the conversions into KIV_CHAR, dates as year-month-day
// with "-", times with four fraction digits, an array whole as
// "ARRAY[...]". *size becomes the bytes written with the terminator. Text
// that does not fit is cut (sTRUNCATE); any other value that does not fit
// is refused (eDATALOST).
KIV_RETCODE valueToText(const KIV_VALUE *value, int16_t tz_disp, char *text, size_t *size) {
    // Wide text is held as UTF-8 like its UTF-8 kinds, which convert.
    KIV_VALUE v = *value;
    if (v.type == KIV_WCHAR) v.type = KIV_WCHAR_UTF8;
    if (v.type == KIV_WVARCHAR) v.type = KIV_WVARCHAR_UTF8;
    if (v.type == KIV_WCLOB) v.type = KIV_WCLOB_UTF8;
    size_t written = 0;
    if (text && *size == 1 && kiv::typeClass(v.type) == kiv::kClassChar) {
        // One byte holds the terminator alone; the conversion would hand
        // out one character without one, as a piece of a longer read.
        KIV_TRY(b_convertKivValueToBuffer(&v, KIV_CHAR, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, tz_disp, nullptr, 0, nullptr,
                                          &written));
        text[0] = '\0';
        *size = 1;
        return written > 1 ? sTRUNCATE : sOKAY;
    }
    const KIV_RETCODE rc = b_convertKivValueToBuffer(&v, KIV_CHAR, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, tz_disp, text,
                                                     text ? *size : 0, nullptr, &written);
    if (rc < 0) return rc;
    *size = written;
    return rc;
}

} // namespace

extern "C" {

KIV_COMPARE sch_col_cmp_fcn(SCH_COL_INFO_C col, uint32_t limit, const KIV_VALUE *v1, const KIV_VALUE *v2) {
    bool n1 = isNull(v1), n2 = isNull(v2);
    if (n1 || n2) return n1 == n2 ? KIV_EQ : (n1 ? KIV_LT : KIV_GT);
    const KIV_TYPE_INFO *ti = ops(col);
    if (!ti || !ti->cmp) return KIV_EQ;
    return ti->cmp(schColType(col), limit, v1, v2);
}

KIV_COMPARE sch_col_cmp_buff_fcn(SCH_COL_INFO_C col, uint32_t limit, const KIV_VALUE *value, const void *buff,
                                 size_t len) {
    if (isNull(value)) return buff ? KIV_LT : KIV_EQ;
    if (!buff) return KIV_GT;
    KIV_VALUE other;
    memset(&other, 0, sizeof other);
    if (assignFromBuffer(col, &other, buff, len) < 0) return KIV_GT;
    return sch_col_cmp_fcn(col, limit, value, &other);
}

KIV_RETCODE sch_col_copy_fcn(SCH_COL_INFO_C col, KIV_VALUE *dst, const KIV_VALUE *src, size_t extra, PSP_MEMTAG tag) {
    dst->type = src->type;
    dst->elts = src->elts;
    dst->status = src->status;
    if (src->status != vsOKAY) return sOKAY;
    const KIV_TYPE_INFO *ti = ops(col);
    if (!ti || !ti->copy_fcn) return eINVARGTYPE;
    return ti->copy_fcn(schColType(col), dst, src, extra, tag);
}

KIV_BOOL_T sch_col_value_is_inline(SCH_COL_INFO_C col) {
    SCH_TYPE_INFO_C t = schColType(col);
    const KIV_TYPE_INFO *o = t->type_info;
    if (t->elems != 0 || o == nullptr) return KIV_FALSE;
    const bool number = o == &int32_type_info || o == &int64_type_info || o == &int16_type_info ||
                        o == &int8_type_info || o == &uint32_type_info || o == &uint64_type_info ||
                        o == &uint16_type_info || o == &uint8_type_info || o == &double_type_info ||
                        o == &float_type_info || o == &bool_type_info;
    return number ? KIV_TRUE : KIV_FALSE;
}

KIV_RETCODE sch_col_copy_to_buff_fcn(SCH_COL_INFO_C col, void *data, size_t *size, KIV_HAS_VALUE_T *hasValue,
                                     const KIV_VALUE *value) {
    KIV_RETCODE rc = sOKAY;
    if (present(value) && !kiv::schColIsLob(col)) {
        const KIV_TYPE_INFO *ti = ops(col);
        if (!ti || !ti->copy_to_buff_fcn) return eINVARGTYPE;
        rc = ti->copy_to_buff_fcn(schColType(col), data, size, value);
    }
    if (hasValue && col->has_value_off) *hasValue = isNull(value) ? 0 : 1;
    return rc;
}

KIV_RETCODE sch_col_copy_from_buff_fcn(SCH_COL_INFO_C col, KIV_VALUE *value, const void *data, size_t size,
                                       const KIV_HAS_VALUE_T *hasValue, PSP_MEMTAG tag) {
    if (hasValue && col->has_value_off && *hasValue != 1) {
        initFromColumn(col, value, vsNULL);
        return sOKAY;
    }
    initFromColumn(col, value, vsOKAY);
    const KIV_TYPE_INFO *ti = ops(col);
    if (!ti || !ti->copy_from_buff_fcn) return eINVARGTYPE;
    return ti->copy_from_buff_fcn(schColType(col), value, data, size, tag);
}

KIV_RETCODE sch_col_assign_from_buff_fcn(SCH_COL_INFO_C col, KIV_VALUE *value, const void *data, size_t size,
                                         const KIV_HAS_VALUE_T *hasValue) {
    if (hasValue && col->has_value_off && *hasValue != 1) {
        initFromColumn(col, value, vsNULL);
        return sOKAY;
    }
    return assignFromBuffer(col, value, data, size);
}

KIV_RETCODE sch_col_pack_buffer_fcn(SCH_COL_INFO_C col, const void *data, B_ENCODER encoder) {
    KIV_VALUE v;
    memset(&v, 0, sizeof v);
    KIV_RETCODE rc = assignFromBuffer(col, &v, data, schColType(col)->byte_len);
    if (rc < 0) return rc;
    const KIV_TYPE_INFO *ti = ops(col);
    if (!ti->pack_fcn) return eINVARGTYPE;
    return ti->pack_fcn(schColType(col), &v, encoder);
}

void sch_col_free_fcn(SCH_COL_INFO_C col, KIV_VALUE *value, PSP_MEMTAG tag) {
    const KIV_TYPE_INFO *ti = ops(col);
    if (value->status == vsOKAY && ti && ti->free_fcn) ti->free_fcn(value, tag);
    value->status = vsNOVAL;
}

KIV_RETCODE sch_col_tostring_fcn(SCH_COL_INFO_C col, const KIV_VALUE *value, uint32_t elem, uint32_t flags,
                                 KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    if (elem != 0 && elem >= schColType(col)->elems) return eRANGE;
    if (isNull(value)) return psp_outputString(fcn, ctx, "<KIV NULL>");
    if (!present(value)) return eINVARG;
    const KIV_TYPE_INFO *ti = ops(col);
    if (!ti || !ti->tostring) return eINVARGTYPE;
    return ti->tostring(schColType(col), value, elem, flags, fcn, ctx);
}

KIV_RETCODE sch_col_tostring_type_fcn(SCH_COL_INFO_C col, const KIV_VALUE *value, uint32_t elem, SCH_FORMAT *format) {
    if (!col || !value || !format) return eINVNULLARG;
    SCH_TYPE_INFO_C t = schColType(col);
    if (elem != 0 && elem >= t->elems) return eRANGE;
    if (isNull(value)) return sOKAY;
    if (!present(value)) return eINVARG;
    if (kiv::typeClass(t->type) == kiv::kClassBinary) {
        *format = SCH_BINARY_FORMAT;
        return sOKAY;
    }
    *format = SCH_NATIVE_FORMAT;
    const uint8_t *p = nullptr;
    size_t n = 0;
    if (t->type == KIV_CHAR || t->type == KIV_VARCHAR) {
        p = reinterpret_cast<const uint8_t *>(value->vt.cv);
        n = p ? strlen(value->vt.cv) : 0;
    } else if (t->type == KIV_CLOB) {
        p = static_cast<const uint8_t *>(value->vt.pv);
        n = p ? value->len : 0;
    }
    for (size_t i = 0; i < n; i++) {
        if (p[i] < 0x20 || p[i] == 0xFF) {
            *format = SCH_UTF8_BINARY_FORMAT;
            break;
        }
    }
    return sOKAY;
}

KIV_RETCODE sch_col_copy_to_str_fcn(SCH_COL_INFO_C col, int16_t tz_disp, char *text, size_t *size,
                                    KIV_HAS_VALUE_T *hasValue, const KIV_VALUE *value) {
    if (!col || !size || !value) return eINVNULLARG;
    KIV_RETCODE rc = sOKAY;
    if (isNull(value)) {
        *size = 0;
    } else if (!present(value)) {
        return eINVARG;
    } else {
        rc = valueToText(value, tz_disp, text, size);
        if (rc < 0) return rc;
    }
    if (hasValue && col->has_value_off) *hasValue = isNull(value) ? 0 : 1;
    return rc;
}

// ---- keys -------------------------------------------------------------------------

KIV_COMPARE sch_key_cmp_fcn(SCH_KEY_INFO_C key, const KIV_VALUE *v1, const KIV_VALUE *v2) {
    for (uint16_t i = 0; i < key->num_elems; i++) {
        KIV_COMPARE c = sch_col_cmp_fcn(key->elems[i].col, 0, &v1[i], &v2[i]);
        if (c != KIV_EQ) return c;
    }
    return KIV_EQ;
}

KIV_RETCODE sch_key_copy_fcn(SCH_KEY_INFO_C key, KIV_VALUE *dst, const KIV_VALUE *src, size_t extra, PSP_MEMTAG tag) {
    for (uint16_t i = 0; i < key->num_elems; i++) {
        KIV_RETCODE rc = sch_col_copy_fcn(key->elems[i].col, &dst[i], &src[i], extra, tag);
        if (rc < 0) {
            for (uint16_t j = 0; j < i; j++) sch_col_free_fcn(key->elems[j].col, &dst[j], tag);
            return rc;
        }
    }
    return sOKAY;
}

void sch_key_free_fcn(SCH_KEY_INFO_C key, KIV_VALUE *values, PSP_MEMTAG tag) {
    for (uint16_t i = 0; i < key->num_elems; i++) sch_col_free_fcn(key->elems[i].col, &values[i], tag);
}

KIV_RETCODE sch_key_hash_fcn(SCH_KEY_INFO_C key, const KIV_VALUE *values, B_HASHCTX *hashctx) {
    for (uint16_t i = 0; i < key->num_elems; i++) {
        if (!present(&values[i])) continue;
        SCH_COL_INFO_C col = key->elems[i].col;
        const KIV_TYPE_INFO *ti = ops(col);
        if (!ti || !ti->hashfcn) return eINVARGTYPE;
        KIV_RETCODE rc = ti->hashfcn(schColType(col), &values[i], hashctx);
        if (rc < 0) return rc;
    }
    return sOKAY;
}

KIV_RETCODE sch_key_hash_from_buff_fcn(SCH_KEY_INFO_C key, const void *buffer, size_t size, B_HASHCTX *hashctx) {
    const auto *buf = static_cast<const uint8_t *>(buffer);
    for (uint16_t i = 0; i < key->num_elems; i++) {
        SCH_ELEM_INFO_C e = &key->elems[i];
        size_t len = schColType(e->col)->byte_len;
        if (e->ptr > size || len > size - e->ptr || (e->has_value_off && e->has_value_off >= size)) return eRANGE;
        if (e->has_value_off && buf[e->has_value_off] != 1) continue;
        KIV_VALUE v;
        memset(&v, 0, sizeof v);
        KIV_RETCODE rc = assignFromBuffer(e->col, &v, buf + e->ptr, len);
        if (rc < 0) return rc;
        const KIV_TYPE_INFO *ti = ops(e->col);
        if (!ti->hashfcn) return eINVARGTYPE;
        rc = ti->hashfcn(schColType(e->col), &v, hashctx);
        if (rc < 0) return rc;
    }
    return sOKAY;
}

KIV_RETCODE sch_key_copy_to_buff_fcn(SCH_KEY_INFO_C key, const KIV_VALUE *values, void *buffer, size_t size) {
    return itemsToBuffer(key->elems, key->num_elems, values, buffer, size);
}

KIV_RETCODE sch_ref_copy_sort_cols_to_buff_fcn(SCH_REF_INFO_C ref, const KIV_VALUE *values, void *buffer, size_t size) {
    return itemsToBuffer(ref->sort_cols, ref->num_sort_cols, values, buffer, size);
}

} // extern "C"
