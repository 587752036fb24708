// row_read_values.cpp - a list of a row's columns read into values: the
// row's own columns copied from the held row, large objects read from
// their blobs through the positions the caller bound to the row.
#include <algorithm>
#include <cstdint>

#include "core/blob/blob_io.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "core/row/row_read.h"
#include "psp/tag_new.h"
#include "core/values/values.h"

namespace {

constexpr char kColsFn[] = "read_cols_into_value";
constexpr char kBlobFn[] = "read_blob_column_into_value";

// A limit at or above 4 GiB asks for the whole object.
constexpr uint64_t kWholeObject = uint64_t{1} << 32;

// A large object's first bytes into v (see row_read.h); *truncated tells
// that they are not the whole object.
KIV_RETCODE readObject(const S_KIV_COL_VALUEP &e, PSP_MEMTAG tag, KIV_ERR hErr, bool *truncated) {
    KIV_VALUE *v = e.value;
    BLOB_INFO *bi = e.bi;
    *truncated = false;
    *v = KIV_VALUE{};
    v->type = sch_col_data_type(e.ci);
    v->elts = 1;
    if (bi == nullptr) return eINVNULLARG;
    KIV_ASSERT(bi->dbi != nullptr && bi->pos <= bi->size);
    if (!bi->hasValue) {
        v->status = vsNULL;
        return sOKAY;
    }
    if (e.maxExtraBytes == 0 || bi->size == 0) return sOKAY; // vsNOVAL, no payload
    // A character object takes up to four bytes a unit; the units read
    // tell whether it came whole.
    const bool chars = blobIsCharType(e.ci);
    const uint64_t need = chars ? (bi->size > UINT64_MAX / 4 ? UINT64_MAX : bi->size * 4) : bi->size;
    const uint64_t limit = e.maxExtraBytes < kWholeObject ? e.maxExtraBytes : UINT64_MAX;
    const uint64_t n64 = std::min(need, limit);
    if (n64 >= SIZE_MAX) return eNOMEMORY;
    const auto n = static_cast<size_t>(n64);
    // One byte more, zero: a character object's bytes read as a string.
    auto *bytes = kiv::tagNewArray<uint8_t>(tag, n + 1);
    if (bytes == nullptr) return eNOMEMORY;
    size_t got = 0, units = 0;
    KIV_RETCODE rc = blobseek(0, B_START, bi, hErr);
    if (rc == sOKAY) rc = blobread(bytes, n, &got, &units, bi, hErr);
    if (rc == sNOTFOUND) rc = sOKAY; // at the end with nothing read
    if (rc != sOKAY || got == 0) {
        PSP_FREE_MEM(bytes, tag);
        if (rc != sOKAY) return rc;
        bytes = nullptr;
    }
    v->status = vsOKAY;
    v->len = got;
    v->vt.pv = bytes;
    *truncated = units < bi->size;
    return sOKAY;
}

// Gives back the payloads of the first n values and leaves every listed
// value without value.
void release(const COLS_READ_CTX *c, uint32_t n) {
    for (uint32_t i = 0; i < c->count; ++i) {
        KIV_VALUE *v = c->list[i].value;
        if (i < n) sch_col_free_fcn(c->list[i].ci, v, c->tag);
        *v = KIV_VALUE{};
    }
}

// Raises the read's status here, where the values can still be given
// back: a raise whose record cannot be made answers a failure, and a
// failed read leaves no value read. *info NULL: raised already.
KIV_RETCODE raiseStatus(const COLS_READ_CTX *c, uint32_t filled, KIV_RETCODE status, const char *fn,
                        const char **info) {
    KIV_ASSERT(status > 0);
    *info = nullptr;
    const KIV_RETCODE rc = KIV_RAISE(c->hErr, status, fn);
    if (rc < 0) release(c, filled);
    return rc;
}

} // namespace

KIV_RETCODE read_cols_into_value(KIV_ROW *row, const void *ctx, const char **info) {
    const auto *c = static_cast<const COLS_READ_CTX *>(ctx);
    KIV_ASSERT(row != nullptr && c != nullptr && info != nullptr);
    if (c->count == 0) return sOKAY;
    KIV_ASSERT(c->list != nullptr && c->tag != nullptr);
    // The places resolved with the entries hold in a buffer-form row of
    // their own table; any other row takes the generic read.
    const bool buffer = row->format == KIV_ROW_FORMAT_BUFFER;
    const auto *base = buffer ? static_cast<const uint8_t *>(row->data.buffer.col_data) : nullptr;
    KIV_RETCODE result = sOKAY;
    for (uint32_t i = 0; i < c->count; ++i) {
        const S_KIV_COL_VALUEP &e = c->list[i];
        KIV_ASSERT(e.ci != nullptr && e.value != nullptr);
        KIV_RETCODE rc = sOKAY;
        // A column whose place was resolved is read from the field and
        // has-value byte there; the others through the row's generic read.
        const bool direct = e.direct != COL_DIRECT_NONE && buffer && sch_col_table(e.ci) == row->ti;
        if (!direct && sch_col_is_lob(e.ci)) {
            bool truncated = false;
            rc = readObject(e, c->tag, c->hErr, &truncated);
            if (rc == sOKAY && truncated) {
                // The rest of the list stays unread: the caller asks again
                // with more room.
                return raiseStatus(c, i + 1, sTRUNCATE, kBlobFn, info);
            }
        } else {
            // A scalar number holds no memory: read straight into the
            // caller's value, which the type's copy would leave the same.
            const bool scalar = direct ? e.direct == COL_DIRECT_SCALAR : sch_col_value_is_inline(e.ci);
            KIV_VALUE current{};
            KIV_VALUE *into = scalar ? e.value : &current;
            *e.value = KIV_VALUE{};
            if (direct) {
                KIV_ASSERT(base != nullptr && e.direct <= COL_DIRECT_COPY);
                KIV_ASSERT(e.off + e.len <= sch_tbl_byte_len(row->ti) && e.hvo < sch_tbl_byte_len(row->ti));
                const KIV_HAS_VALUE_T *hv = e.hvo != 0 ? base + e.hvo : nullptr;
                rc = sch_col_assign_from_buff_fcn(e.ci, into, base + e.off, e.len, hv);
            } else {
                rc = row_get_column(row, e.ci, into);
            }
            if (!scalar) {
                if (rc == sOKAY) rc = sch_col_copy_fcn(e.ci, e.value, &current, e.maxExtraBytes, c->tag);
                if (rc == sTRUNCATE) {
                    result = sTRUNCATE;
                    rc = sOKAY;
                }
            }
        }
        if (rc != sOKAY) {
            // The type's copy sets the status before its payload: the
            // failed entry owns nothing.
            *e.value = KIV_VALUE{};
            release(c, i);
            *info = kColsFn;
            return rc < 0 ? rc : eBADDATALEN;
        }
    }
    return result == sOKAY ? sOKAY : raiseStatus(c, c->count, result, kColsFn, info);
}
