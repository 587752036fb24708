// row.cpp - row objects: the compact and expanded encodings of a table row,
// their decoders, and the conversion between the in-memory forms.
//
// The AVL and join areas of a row buffer hold one entry per live AVL key and
// per live reference (the layout sizes them by the live counts). An index is
// never handed out again after a drop, so indexes can exceed the live count;
// entries are therefore addressed densely: the entry of AVL index k (or
// reference index k) is the one at the rank of k among the live indexes below
// it. Without drops the rank is the index itself. This addressing is part of
// the expanded encoding, which stores the row buffer as it is.
#include "base/stored/row.h"

#include <string.h>

#include <limits>
#include <type_traits>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_varint.h"

namespace {

KIV_RETCODE raise(KIV_ERR hErr, KIV_RETCODE code, const char *fcn) {
    return hErr != nullptr ? KIV_RAISE(hErr, code, fcn) : code;
}

SCH_COL_INFO_C activeCol(SCH_TBL_INFO_C ti, uint32_t pos) {
    KIV_ASSERT_MSG(pos < ti->bufferInfo.num_cols, "active column %u of %u", pos, ti->bufferInfo.num_cols);
    SCH_COL_INFO_C col = ti->active_ndx != nullptr ? ti->cols[ti->active_ndx[pos]] : ti->cols[pos];
    KIV_ASSERT(col != nullptr);
    return col;
}

uint8_t *hasValueByte(const KIV_ROW *row, SCH_COL_INFO_C col) {
    if (col->has_value_off == 0 || row->data.buffer.col_data == nullptr) return nullptr;
    // The flag byte lies in the column data area of the table's layout.
    KIV_ASSERT_MSG(col->has_value_off < row->ti->bufferInfo.col_data_size, "flag at %u of %zu",
                   static_cast<unsigned>(col->has_value_off), row->ti->bufferInfo.col_data_size);
    return static_cast<uint8_t *>(row->data.buffer.col_data) + col->has_value_off;
}

uint8_t *colBytes(const KIV_ROW *row, SCH_COL_INFO_C col) {
    KIV_ASSERT(row->data.buffer.col_data != nullptr);
    KIV_ASSERT_MSG(col->ptr < row->ti->bufferInfo.col_data_size, "column value at %u of %zu", col->ptr,
                   row->ti->bufferInfo.col_data_size);
    return static_cast<uint8_t *>(row->data.buffer.col_data) + col->ptr;
}

// Rank of a live index among the live entries below it; -1 when not live or
// beyond the area.
template <class T>
int32_t denseRank(T *const *items, uint32_t next, uint32_t ndx, uint32_t areaCount) {
    if (items == nullptr || ndx >= next || items[ndx] == nullptr) return -1;
    uint32_t rank = 0;
    for (uint32_t i = 0; i < ndx; ++i)
        if (items[i] != nullptr) ++rank;
    return rank < areaCount ? static_cast<int32_t>(rank) : -1;
}

// The member and its handle start with the heads that row code reads (row.h).
const KIV_DB_HEAD *dbHead(const DB_INSTANCE_S *dbi) {
    const KIV_DB_S *db = dbi != nullptr ? reinterpret_cast<const DB_INSTANCE_HEAD *>(dbi)->db : nullptr;
    return reinterpret_cast<const KIV_DB_HEAD *>(db);
}

PSP_POOL dbPool(const KIV_ROW *row) {
    const KIV_DB_HEAD *db = dbHead(row->dbi);
    return db != nullptr ? db->bufferPool : nullptr;
}

KIV_BUFFER *takeBuffer(const KIV_ROW *row) {
    void *p;
    if (row->dbi != nullptr) {
        PSP_POOL pool = dbPool(row);
        if (pool == nullptr) return nullptr;
        p = psp_poolGetMem(pool, sizeof(KIV_BUFFER), PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__);
    } else {
        p = PSP_GET_MEM(sizeof(KIV_BUFFER), row->tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    }
    return static_cast<KIV_BUFFER *>(p);
}

void giveBackBuffer(const KIV_ROW *row, KIV_BUFFER *buf) {
    b_buffTerm(buf);
    if (row->dbi != nullptr) {
        if (PSP_POOL pool = dbPool(row)) psp_poolPut(pool, buf);
    } else {
        PSP_FREE_MEM(buf, row->tag);
    }
}

void fillHeader(KIV_ROW *row, KIV_ROWID_T rowid, SCH_TBL_INFO_C ti, PSP_MEMTAG tag, KIV_ERR hErr, DB_INSTANCE_S *dbi) {
    memset(row, 0, sizeof *row);
    row->format = KIV_ROW_FORMAT_BUFFER;
    row->rowid = rowid;
    row->tag = tag;
    row->ti = ti;
    row->hErr = hErr;
    row->dbi = dbi;
}

// Points the row's areas into row_data by the table's layout.
void pointAreas(KIV_ROW *row) {
    const KIV_ROW_BUFFER_INFO &bi = row->ti->bufferInfo;
    auto *base = static_cast<uint8_t *>(row->row_data);
    if (base == nullptr) return;
    // Every area of the layout lies inside the bytes the row holds.
    KIV_ASSERT_MSG(row->data_len >= bi.row_buffer_size, "row of %zu bytes for a layout of %zu", row->data_len,
                   bi.row_buffer_size);
    KIV_ASSERT(bi.num_avls == 0 || bi.avl_offset + bi.num_avls * sizeof(KIV_AVL) <= bi.row_buffer_size);
    KIV_ASSERT(bi.num_refs == 0 || bi.ref_offset + bi.num_refs * sizeof(KIV_JOIN) <= bi.row_buffer_size);
    KIV_ASSERT(bi.num_cols == 0 || bi.col_status_offset + bi.num_cols * sizeof(VAL_STATUS) <= bi.col_data_offset);
    KIV_ASSERT(bi.num_cols == 0 || bi.col_data_offset + bi.col_data_size <= bi.row_buffer_size);
    row->avls = bi.num_avls != 0 ? reinterpret_cast<KIV_AVL *>(base + bi.avl_offset) : nullptr;
    row->joins = bi.num_refs != 0 ? reinterpret_cast<KIV_JOIN *>(base + bi.ref_offset) : nullptr;
    if (bi.num_cols != 0) {
        row->data.buffer.col_status = reinterpret_cast<VAL_STATUS *>(base + bi.col_status_offset);
        row->data.buffer.col_data = base + bi.col_data_offset;
    }
}

// The row's buffer of len bytes, zero-filled: mem when given (len bytes
// from the row's tag, which the row then owns), else a new block.
KIV_RETCODE allocRowData(KIV_ROW *row, size_t len, void *mem = nullptr) {
    row->data_len = len;
    if (len == 0) return sOKAY;
    if (mem != nullptr) {
        memset(mem, 0, len);
        row->row_data = mem;
        return sOKAY;
    }
    row->row_data = PSP_GET_MEM(len, row->tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    return row->row_data != nullptr ? sOKAY : eNOMEMORY;
}

bool isLob(SCH_COL_INFO_C col) { return sch_col_is_lob(col) != KIV_FALSE; }
bool isReferencing(SCH_COL_INFO_C col) { return (col->usage & SCH_COL_USAGE_REF) != 0; }

KIV_RETCODE packAvlsAndJoins(const KIV_ROW *row, B_ENCODER enc) {
    SCH_TBL_INFO_C ti = row->ti;
    uint32_t live = 0;
    for (uint32_t k = 0; k < ti->next_avl; ++k)
        if (ti->avls != nullptr && ti->avls[k] != nullptr) ++live;
    KIV_TRY(b_encoderEncodeUint32(enc, live));
    for (uint32_t k = 0; live != 0 && k < ti->next_avl; ++k) {
        if (ti->avls[k] == nullptr) continue;
        const KIV_AVL *e = row_avl_entry(row, k);
        const KIV_AVL zero{};
        if (e == nullptr) e = &zero;
        KIV_TRY(b_encoderEncodeUint32(enc, k));
        KIV_TRY(b_encoderEncodeSlot(enc, e->left));
        KIV_TRY(b_encoderEncodeSlot(enc, e->right));
        KIV_TRY(b_encoderEncodeUint16(enc, e->flags));
    }
    uint32_t owned = 0;
    for (uint32_t r = 0; r < ti->next_ref; ++r) {
        const KIV_JOIN *j = row_join_entry(row, r);
        if (j != nullptr && j->owner != 0) ++owned;
    }
    KIV_TRY(b_encoderEncodeUint32(enc, owned));
    for (uint32_t r = 0; owned != 0 && r < ti->next_ref; ++r) {
        const KIV_JOIN *j = row_join_entry(row, r);
        if (j == nullptr || j->owner == 0) continue;
        KIV_TRY(b_encoderEncodeUint32(enc, r));
        KIV_TRY(b_encoderEncodeSlot(enc, j->owner));
    }
    return sOKAY;
}

KIV_RETCODE packBuffer(const KIV_ROW *row, B_ENCODER enc) {
    KIV_TRY(packAvlsAndJoins(row, enc));
    SCH_TBL_INFO_C ti = row->ti;
    const uint32_t n = row->data.buffer.col_status != nullptr ? ti->bufferInfo.num_cols : 0;
    for (uint32_t pos = 0; pos < n;) {
        if (!calc_storable_buffer(pos, row)) {
            ++pos;
            continue;
        }
        uint32_t size = 1;
        while (pos + size < n && calc_storable_buffer(pos + size, row) &&
               activeCol(ti, pos + size)->ndx == activeCol(ti, pos + size - 1)->ndx + 1)
            ++size;
        KIV_TRY(row_pack_compact_column_group_buffer(pos, size, row, enc));
        pos += size;
    }
    return b_encoderEncodeUint32(enc, 0);
}

// A value of a column that is no longer active: read and thrown away.
KIV_RETCODE skipDroppedValue(const KIV_ROW *row, SCH_COL_INFO_C col, B_DECODER dec) {
    if (isLob(col)) {
        uint32_t one;
        return b_decoderDecodeUint32(dec, &one);
    }
    SCH_TYPE_INFO_C t = sch_col_type_c(col);
    const KIV_TYPE_INFO *ops = t->type_info;
    if (ops == nullptr || ops->unpack_fcn == nullptr) return eDBCORRUPTED;
    KIV_VALUE v;
    memset(&v, 0, sizeof v);
    KIV_RETCODE rc = ops->unpack_fcn(t, &v, row->tag, dec);
    if (v.status == vsOKAY && ops->free_fcn != nullptr) ops->free_fcn(&v, row->tag);
    return rc;
}

// One varint read in place from the decoder's byte buffer (every stored
// row's decode): true with *u and the read position past it. False, with
// nothing read, over any other input or when the encoding is not whole and
// valid in view; the decoder's own read then gives the same value or error.
bool varintInPlace(B_DECODER dec, uint64_t *u) {
    if (dec->fcn != &b_buffInputByte || dec->ctx == nullptr) return false;
    auto *b = static_cast<KIV_BUFFER *>(dec->ctx);
    const size_t avail = kiv::buffUnread(b);
    if (avail == 0) return false;
    const uint8_t *p = b->data.u8 + b->pos;
    if (p[0] <= 0x7F) {
        *u = p[0];
        ++b->pos;
        return true;
    }
    size_t used = 0;
    if (psp_vintDecodeBytes(p, avail, u, &used) != sOKAY) return false;
    b->pos += used;
    return true;
}

// A count or index of the row's encoding, as b_decoderDecodeUint32 reads
// it (eDBCORRUPTED above 32 bits), in place where it can be.
KIV_RETCODE decodeUint32(B_DECODER dec, uint32_t *out) {
    uint64_t u = 0;
    if (!varintInPlace(dec, &u)) return b_decoderDecodeUint32(dec, out);
    if (u > UINT32_MAX) return eDBCORRUPTED;
    *out = static_cast<uint32_t>(u);
    return sOKAY;
}

// A scalar number of type T into the column's bytes, as the type's
// unpack_to_buff_fcn stores it (a signed number zigzagged, eDBCORRUPTED
// out of T's range): true with *rc when it was read in place, false when
// the caller must take the type's function.
template <class T>
bool numberInPlace(B_DECODER dec, uint8_t *to, KIV_RETCODE *rc) {
    uint64_t u = 0;
    if (!varintInPlace(dec, &u)) return false;
    T x;
    if constexpr (std::is_signed_v<T>) {
        const auto v = static_cast<int64_t>((u >> 1) ^ ((u & 1) != 0 ? UINT64_MAX : 0));
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
            *rc = eDBCORRUPTED;
            return true;
        }
        x = static_cast<T>(v);
    } else {
        if (u > std::numeric_limits<T>::max()) {
            *rc = eDBCORRUPTED;
            return true;
        }
        x = static_cast<T>(u);
    }
    memcpy(to, &x, sizeof x);
    *rc = sOKAY;
    return true;
}

// The integer columns (no arrays) decoded without the calls of the type's
// operations: true with *rc when read here.
bool integerInPlace(SCH_TYPE_INFO_C t, uint8_t *to, B_DECODER dec, KIV_RETCODE *rc) {
    const KIV_TYPE_INFO *ops = t->type_info;
    if (t->elems != 0 || ops == nullptr) return false;
    if (ops == &int32_type_info) return t->byte_len >= 4 && numberInPlace<int32_t>(dec, to, rc);
    if (ops == &int64_type_info) return t->byte_len >= 8 && numberInPlace<int64_t>(dec, to, rc);
    if (ops == &int16_type_info) return t->byte_len >= 2 && numberInPlace<int16_t>(dec, to, rc);
    if (ops == &uint32_type_info) return t->byte_len >= 4 && numberInPlace<uint32_t>(dec, to, rc);
    if (ops == &uint64_type_info) return t->byte_len >= 8 && numberInPlace<uint64_t>(dec, to, rc);
    if (ops == &uint16_type_info) return t->byte_len >= 2 && numberInPlace<uint16_t>(dec, to, rc);
    if (ops == &int8_type_info) return t->byte_len >= 1 && numberInPlace<int8_t>(dec, to, rc);
    if (ops == &uint8_type_info) return t->byte_len >= 1 && numberInPlace<uint8_t>(dec, to, rc);
    return false;
}

KIV_RETCODE unpackColumn(KIV_ROW *row, uint32_t c, B_DECODER dec) {
    SCH_TBL_INFO_C ti = row->ti;
    if (c >= ti->next_col || ti->cols[c] == nullptr) return eDBCORRUPTED;
    SCH_COL_INFO_C col = ti->cols[c];
    const KIV_COL_INDEX pos = sch_find_col_active_ndx(ti, static_cast<KIV_COL_INDEX>(c));
    if (pos == KIV_NO_INDEX) return skipDroppedValue(row, col, dec);
    if (pos >= ti->bufferInfo.num_cols) return eDBCORRUPTED;
    uint8_t *hv = hasValueByte(row, col);
    VAL_STATUS *status = &row->data.buffer.col_status[pos];
    SCH_TYPE_INFO_C t = sch_col_type_c(col);
    // The common integers first: a large object's type is none of them.
    if (KIV_RETCODE rc = sOKAY; integerInPlace(t, colBytes(row, col), dec, &rc)) {
        KIV_TRY(rc);
        if (hv != nullptr) *hv = 1;
        *status = vsOKAY;
        return sOKAY;
    }
    if (isLob(col)) {
        uint32_t one;
        KIV_TRY(decodeUint32(dec, &one));
        *status = vsNOVAL;
        if (hv != nullptr) *hv = 1;
        return sOKAY;
    }
    if (t->type_info == nullptr || t->type_info->unpack_to_buff_fcn == nullptr) return eDBCORRUPTED;
    KIV_TRY(t->type_info->unpack_to_buff_fcn(t, colBytes(row, col), hv, dec));
    *status = hv != nullptr && *hv != 1 ? vsNULL : vsOKAY;
    return sOKAY;
}

KIV_RETCODE unpackBody(KIV_ROW *row, B_DECODER dec) {
    SCH_TBL_INFO_C ti = row->ti;
    uint32_t count;
    KIV_TRY(decodeUint32(dec, &count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t ndx;
        KIV_SLOT left, right;
        uint16_t flags;
        KIV_TRY(decodeUint32(dec, &ndx));
        KIV_TRY(b_decoderDecodeSlot(dec, &left));
        KIV_TRY(b_decoderDecodeSlot(dec, &right));
        KIV_TRY(b_decoderDecodeUint16(dec, &flags));
        if (KIV_AVL *e = row_avl_entry(row, ndx)) {
            e->left = left;
            e->right = right;
            e->flags = flags;
        }
    }
    KIV_TRY(decodeUint32(dec, &count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t ndx;
        KIV_SLOT owner;
        KIV_TRY(decodeUint32(dec, &ndx));
        KIV_TRY(b_decoderDecodeSlot(dec, &owner));
        if (KIV_JOIN *j = row_join_entry(row, ndx)) j->owner = owner;
    }
    const uint32_t n = ti->bufferInfo.num_cols;
    if (n == 0) return sOKAY;
    KIV_ASSERT(row->data.buffer.col_status != nullptr);
    for (uint32_t pos = 0; pos < n; ++pos) {
        SCH_COL_INFO_C col = activeCol(ti, pos);
        if (uint8_t *hv = hasValueByte(row, col)) {
            *hv = 0;
            row->data.buffer.col_status[pos] = vsNULL;
        }
    }
    for (;;) {
        uint32_t first;
        KIV_TRY(decodeUint32(dec, &count));
        if (count == 0) break;
        KIV_TRY(decodeUint32(dec, &first));
        // Every column of a run must exist in the table.
        if (static_cast<uint64_t>(first) + count > ti->next_col) return eDBCORRUPTED;
        for (uint32_t j = 0; j < count; ++j) KIV_TRY(unpackColumn(row, first + j, dec));
    }
    for (uint32_t pos = 0; pos < n; ++pos) {
        SCH_COL_INFO_C col = activeCol(ti, pos);
        if (isReferencing(col)) {
            row->data.buffer.col_status[pos] = vsNOVAL;
        } else if (sch_col_data_type(col) == KIV_ROWID) {
            row_set_rowid_column(colBytes(row, col), row->rowid);
            row->data.buffer.col_status[pos] = vsOKAY;
        }
    }
    return sOKAY;
}

KIV_RETCODE unpackKeepCompact(KIV_ROW *row, B_DECODER dec) {
    row->format = KIV_ROW_FORMAT_COMPACT;
    KIV_BUFFER *buf = takeBuffer(row);
    if (buf == nullptr) return raise(row->hErr, eNOMEMORY, "row_compact_init_buffer");
    b_buffInit(buf, row->tag);
    KIV_RETCODE rc = b_decoderSeek(dec, 0);
    // The bytes are copied, never referred to: the item's buffer goes back
    // to its owner when the read ends.
    const auto *src = static_cast<const KIV_BUFFER *>(b_decoderGetCtx(dec));
    if (rc == sOKAY && src != nullptr && src->len != 0) rc = b_buffEmitBytesBulk(buf, src->data.ptr, src->len);
    if (rc != sOKAY) {
        giveBackBuffer(row, buf);
        return raise(row->hErr, rc, "row_unpack_compact_compact");
    }
    row->data.compact.buffer = buf;
    return sOKAY;
}

} // namespace

extern "C" {

KIV_EXPORT void row_set_rowid_column(void *colData, KIV_ROWID_T rowid) { memcpy(colData, &rowid, sizeof rowid); }

KIV_EXPORT KIV_AVL *row_avl_entry(const KIV_ROW *row, uint32_t avlNdx) {
    if (row->avls == nullptr) return nullptr;
    const int32_t r = denseRank(row->ti->avls, row->ti->next_avl, avlNdx, row->ti->bufferInfo.num_avls);
    KIV_ASSERT(r < static_cast<int32_t>(row->ti->bufferInfo.num_avls));
    return r < 0 ? nullptr : &row->avls[r];
}

KIV_EXPORT KIV_JOIN *row_join_entry(const KIV_ROW *row, uint32_t refNdx) {
    if (row->joins == nullptr) return nullptr;
    const int32_t r = denseRank(row->ti->refs, row->ti->next_ref, refNdx, row->ti->bufferInfo.num_refs);
    KIV_ASSERT(r < static_cast<int32_t>(row->ti->bufferInfo.num_refs));
    return r < 0 ? nullptr : &row->joins[r];
}

KIV_BOOL_T calc_storable_buffer(uint32_t ci, const KIV_ROW *row) {
    SCH_COL_INFO_C col = activeCol(row->ti, ci);
    const VAL_STATUS st = row->data.buffer.col_status[ci];
    if (!(st == vsOKAY || (isLob(col) && st == vsNOVAL))) return KIV_FALSE;
    if (sch_col_data_type(col) == KIV_ROWID || isReferencing(col)) return KIV_FALSE;
    if (sch_col_nullable(col)) {
        const uint8_t *hv = hasValueByte(row, col);
        if (hv == nullptr || *hv == 0) return KIV_FALSE;
    }
    return KIV_TRUE;
}

KIV_RETCODE row_pack_compact_column_group_buffer(uint32_t grp_first, uint32_t grp_size, const KIV_ROW *row,
                                                 B_ENCODER encoder) {
    KIV_TRY(b_encoderEncodeUint32(encoder, grp_size));
    KIV_TRY(b_encoderEncodeUint32(encoder, activeCol(row->ti, grp_first)->ndx));
    for (uint32_t pos = grp_first; pos < grp_first + grp_size; ++pos) {
        SCH_COL_INFO_C col = activeCol(row->ti, pos);
        KIV_TRY(isLob(col) ? b_encoderEncodeUint32(encoder, 1)
                           : sch_col_pack_buffer_fcn(col, colBytes(row, col), encoder));
    }
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE row_pack_compact(KIV_ROW *row, B_ENCODER encoder) {
    if (row->format == KIV_ROW_FORMAT_BUFFER) return packBuffer(row, encoder);
    if (row->format == KIV_ROW_FORMAT_COMPACT) {
        auto *dst = static_cast<KIV_BUFFER *>(b_encoderGetCtx(encoder));
        const KIV_BUFFER *src = row->data.compact.buffer;
        b_encoderReset(encoder);
        if (dst == nullptr || src == nullptr || src->len == 0) return sOKAY;
        return b_buffEmitBytesBulk(dst, src->data.ptr, src->len);
    }
    return raise(row->hErr, eNOTIMPLEMENTED, "row_pack_compact");
}

KIV_RETCODE row_unpack_compact_buffer(KIV_ROW *row, B_DECODER decoder, KIV_ROWID_T rowid, SCH_TBL_INFO_C ti,
                                      PSP_MEMTAG tag, KIV_ERR hErr, DB_INSTANCE_S *dbi) {
    return row_unpack_compact_into(row, decoder, rowid, ti, tag, hErr, dbi, nullptr);
}

KIV_RETCODE row_unpack_compact_into(KIV_ROW *row, B_DECODER decoder, KIV_ROWID_T rowid, SCH_TBL_INFO_C ti,
                                    PSP_MEMTAG tag, KIV_ERR hErr, DB_INSTANCE_S *dbi, void *mem) {
    fillHeader(row, rowid, ti, tag, hErr, dbi);
    KIV_TRY(allocRowData(row, ti->bufferInfo.row_buffer_size, mem));
    pointAreas(row);
    KIV_RETCODE rc = b_decoderSeek(decoder, 0);
    if (rc == sOKAY) rc = unpackBody(row, decoder);
    if (rc != sOKAY) row_free(row);
    return rc;
}

KIV_EXPORT KIV_RETCODE row_unpack_compact(KIV_ROW *row, B_DECODER decoder, KIV_ROWID_T rowid, SCH_TBL_INFO_C ti,
                                          PSP_MEMTAG tag, KIV_ERR hErr, DB_INSTANCE_S *dbi) {
    if (dbi == nullptr) return row_unpack_compact_buffer(row, decoder, rowid, ti, tag, hErr, dbi);
    const KIV_DB_HEAD *db = dbHead(dbi);
    const int32_t fmt = db != nullptr ? db->row_format : 0;
    if (fmt == KIV_ROW_FORMAT_BUFFER) return row_unpack_compact_buffer(row, decoder, rowid, ti, tag, hErr, dbi);
    fillHeader(row, rowid, ti, tag, hErr, dbi);
    if (fmt == KIV_ROW_FORMAT_COMPACT) return unpackKeepCompact(row, decoder);
    return raise(hErr, eNOTIMPLEMENTED, "row_unpack_compact");
}

KIV_EXPORT KIV_RETCODE row_pack_compact_expanded_bytes(const void *rowData, size_t len, SCH_TBL_INFO_C ti,
                                                       B_ENCODER encoder) {
    if (len != 0 && len != ti->bufferInfo.row_buffer_size) return eDBCORRUPTED;
    KIV_ROW row;
    fillHeader(&row, 0, ti, nullptr, nullptr, nullptr);
    // The row is only read: the packers take its areas as const.
    row.row_data = len != 0 ? const_cast<void *>(rowData) : nullptr;
    row.data_len = len;
    pointAreas(&row);
    return packBuffer(&row, encoder);
}

KIV_EXPORT KIV_RETCODE row_pack_expanded(KIV_ROW *row, B_ENCODER encoder) {
    uint8_t len[8];
    uint64_t n = row->row_data != nullptr ? row->data_len : 0;
    for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(n >> (8 * i));
    KIV_RETCODE rc = b_encoderEncodeBytes(encoder, len, sizeof len);
    if (rc == sOKAY && n != 0) rc = b_encoderEncodeBytes(encoder, row->row_data, n);
    return rc;
}

// A stored length other than 0 must be the table's current row buffer size:
// the areas are found by the current layout, and any other length would put
// them outside the bytes read.
KIV_EXPORT KIV_RETCODE row_unpack_expanded(KIV_ROW *row, B_DECODER decoder, KIV_ROWID_T rowid, SCH_TBL_INFO_C ti,
                                           PSP_MEMTAG tag, KIV_ERR hErr, DB_INSTANCE_S *dbi) {
    fillHeader(row, rowid, ti, tag, hErr, dbi);
    uint8_t len[8];
    KIV_TRY(b_decoderSeek(decoder, 0));
    KIV_TRY(b_decoderDecodeBytes(decoder, len, sizeof len));
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | len[i];
    if (n == 0) return sOKAY;
    if (n != ti->bufferInfo.row_buffer_size) return eDBCORRUPTED;
    KIV_RETCODE rc = allocRowData(row, static_cast<size_t>(n));
    if (rc == sOKAY) rc = b_decoderDecodeBytes(decoder, row->row_data, static_cast<size_t>(n));
    if (rc != sOKAY) {
        row_free(row);
        return rc;
    }
    pointAreas(row);
    return sOKAY;
}

KIV_EXPORT void row_free(KIV_ROW *row) {
    if (row->format == KIV_ROW_FORMAT_BUFFER) {
        if (row->row_data != nullptr) PSP_FREE_MEM(row->row_data, row->tag);
        row->row_data = nullptr;
        row->data_len = 0;
        row->data.buffer.col_data = nullptr;
        row->data.buffer.col_status = nullptr;
        row->avls = nullptr;
        row->joins = nullptr;
    } else if (row->format == KIV_ROW_FORMAT_COMPACT) {
        if (row->data.compact.buffer != nullptr) giveBackBuffer(row, row->data.compact.buffer);
        row->data.compact.buffer = nullptr;
    }
}

KIV_EXPORT KIV_RETCODE row_convert(KIV_ROW *row, KIV_ROW_FORMAT format) {
    if (format == KIV_ROW_FORMAT_VALUE) return raise(row->hErr, eNOTIMPLEMENTED, "row_convert");
    if (format == KIV_ROW_FORMAT_COMPACT) {
        if (row->format == KIV_ROW_FORMAT_COMPACT) return sOKAY;
        KIV_BUFFER *buf = takeBuffer(row);
        if (buf == nullptr) return raise(row->hErr, eNOMEMORY, "row_convert_to_compact");
        b_buffInit(buf, row->tag);
        B_ENCODER enc = nullptr;
        KIV_RETCODE rc = b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, buf, row->tag, &enc);
        if (rc == sOKAY) rc = row_pack_compact(row, enc);
        b_encoderDestroy(enc);
        if (rc != sOKAY) {
            giveBackBuffer(row, buf);
            return rc;
        }
        row_free(row);
        row->format = KIV_ROW_FORMAT_COMPACT;
        row->data.compact.buffer = buf;
        return sOKAY;
    }
    if (format == KIV_ROW_FORMAT_BUFFER) {
        if (row->format == KIV_ROW_FORMAT_COMPACT && row->data.compact.buffer != nullptr) {
            KIV_BUFFER *buf = row->data.compact.buffer;
            B_DECODER dec = nullptr;
            KIV_RETCODE rc = b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, buf, row->tag, &dec);
            if (rc == sOKAY) {
                row->data.compact.buffer = nullptr;
                rc = row_unpack_compact_buffer(row, dec, row->rowid, row->ti, row->tag, row->hErr, row->dbi);
            }
            b_decoderDestroy(dec);
            if (rc != sOKAY) {
                // Still compact. Running out of memory is the caller's to
                // know (it can retry); bytes that do not decode are a broken
                // row, answered below.
                row->format = KIV_ROW_FORMAT_COMPACT;
                row->data.compact.buffer = buf;
                if (rc == eNOMEMORY) return raise(row->hErr, eNOMEMORY, "row_convert_to_buffer");
            } else {
                giveBackBuffer(row, buf);
            }
        }
        if (row->format != KIV_ROW_FORMAT_BUFFER) return raise(row->hErr, eSYS_ERROR, "row_convert_to_buffer");
        return sOKAY;
    }
    return raise(row->hErr, eSYS_ERROR, "row_convert");
}

} // extern "C"
