// item_zero.cpp - compact and expanded stored forms of a drawer's header and
// of R-tree nodes (see item_zero.h).
//
// The compact R-tree form stores each entry's box as a value of the key's
// column (the coordinates converted to the column's element type); the
// expanded form stores the double coordinates raw.
#include "base/stored/item_zero.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "kivretcodetypes.h"
#include "base/stored/node_encoding.h"
#include "psp/psp.h"

namespace {

// Converts a drawer's header record and its R-tree nodes to stored bytes and back, each in a
// varint form and a raw form. A pack function writes its counts ahead of the arrays they size, and
// the matching reader rewinds the decoder, reads in the same order and checks each count before
// using it, so the two must change together. The header readers collect the fixed fields in locals
// and copy them to the record once the root array has its size. Both R-tree readers go through
// unpackRtree, which fixes the dimension from the key's column, allocates the slot data, and frees
// it again if reading fails.
template <class T>
KIV_RETCODE putField(B_ENCODER e, T v) {
    return node_put_raw(e, &v, sizeof v);
}
template <class T>
KIV_RETCODE getField(B_DECODER d, T *v) {
    return node_get_raw(d, v, sizeof *v);
}

// ---- item zero ---------------------------------------------------------------

// Makes room for n roots (never shrinks) and sets the count.
KIV_RETCODE setRootCount(KIV_ITEM_ZERO *iz, KIV_KEY_INDEX n) {
    // numAvls doubles as the known capacity. After going from 5 roots to 3 the block is kept, but
    // a later 4 goes through the extend call again because 4 > 3.
    if (n > iz->numAvls || (n > 0 && iz->avlRoots == nullptr)) {
        void *mem = nullptr;
        const size_t size = sizeof(KIV_SLOT) * n;
        // Uses the tag in the record, so callers set iz->tag first, and a reread should pass the
        // tag the present array came from.
        const KIV_RETCODE rc =
            iz->avlRoots == nullptr
                ? psp_getMem_rc(size, iz->tag, PSP_MEM_ZERO, nullptr, &mem, __FILE__, __LINE__)
                : psp_extendMem_rc(iz->avlRoots, size, iz->tag, PSP_MEM_ZERO, 0, nullptr, &mem, __FILE__, __LINE__);
        // Every allocator failure is reported as eNOMEMORY, with the old array and count still in
        // the record.
        if (rc != sOKAY) return eNOMEMORY;
        iz->avlRoots = static_cast<KIV_SLOT *>(mem);
    }
    iz->numAvls = n;
    return sOKAY;
}

// Checks the stored number before it becomes an enum value. An encryption type numbered above
// KIV_ENC_DEFAULT would be refused on reading; out is written only on success.
KIV_RETCODE checkEncType(uint32_t v, KIV_ENC_TYPE *out) {
    if (v > KIV_ENC_DEFAULT) return eDBCORRUPTED;
    *out = static_cast<KIV_ENC_TYPE>(v);
    return sOKAY;
}

// ---- R-tree coordinates ----------------------------------------------------------

// Width of one element of an R-tree column's type; 0 for a type that holds
// no coordinates.
size_t elemWidth(KIV_TYPE t) {
    // The widths must agree with the types used in toElement and fromElement, because usableCol
    // relies on them to keep those accesses inside the scratch buffer.
    switch (t) {
        case KIV_INT8:
        case KIV_UINT8:
            return 1;
        case KIV_INT16:
        case KIV_UINT16:
            return 2;
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_FLOAT:
            return 4;
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

// Truncation toward zero; values outside the type's range saturate and NaN
// gives 0, where a plain conversion would be undefined.
template <class T>
T toInt(double c) {
    // NaN must be caught first: it fails both range tests below and would reach the cast.
    if (std::isnan(c)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    // For int8_t the bounds are -128 and 128, so 127.9 still truncates to 127 and 200.7 gives 127.
    // For int64_t the maximum already rounds up to 2^63 as a double, and adding 1.0 leaves it
    // there.
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max()) + 1.0; // exact power of two
    if (c >= hi) return std::numeric_limits<T>::max();
    if (c < lo) return std::numeric_limits<T>::min();
    return static_cast<T>(c);
}

// Converts the upper half of the range by taking off 2^63 and setting the top bit afterwards: 2^63
// + 2048 becomes 2048 with bit 63 set. Smaller values fit int64_t and go through toInt. Negative
// values give 0, and so does NaN, which fails every comparison here and is caught in toInt.
uint64_t toUint64(double c) {
    constexpr double two63 = 9223372036854775808.0;
    if (c >= two63) {
        if (c >= 2.0 * two63) return UINT64_MAX;
        return static_cast<uint64_t>(c - two63) | (uint64_t{1} << 63);
    }
    return static_cast<uint64_t>(toInt<int64_t>(c < 0 ? 0.0 : c));
}

// Values beyond the largest float become infinity of the same sign, so 1e39 gives +infinity. NaN
// fails both tests and stays NaN through the cast.
float toFloat(double c) {
    if (c > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (c < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(c);
}

// The index counts elements, not bytes: element 3 of a 4-byte type lands at byte 12. memcpy is
// used because a byte buffer promises no alignment for T.
template <class T>
void put(uint8_t *buf, size_t i, T v) {
    memcpy(buf + i * sizeof v, &v, sizeof v);
}
// Widening to double is exact for the types up to 32 bits, but 64-bit integers beyond 2^53 may
// round: 2^53 + 1 comes back as 2^53.
template <class T>
double get(const uint8_t *buf, size_t i) {
    T v;
    memcpy(&v, buf + i * sizeof v, sizeof v);
    return static_cast<double>(v);
}

// Writes coordinate i in the column's own type. A type without a case leaves the buffer as it was,
// which for the callers' scratch means zeros.
void toElement(KIV_TYPE t, uint8_t *buf, size_t i, double c) {
    switch (t) {
        case KIV_INT8:
            put(buf, i, toInt<int8_t>(c));
            break;
        case KIV_UINT8:
            put(buf, i, toInt<uint8_t>(c));
            break;
        case KIV_INT16:
            put(buf, i, toInt<int16_t>(c));
            break;
        case KIV_UINT16:
            put(buf, i, toInt<uint16_t>(c));
            break;
        case KIV_INT32:
            put(buf, i, toInt<int32_t>(c));
            break;
        case KIV_UINT32:
            put(buf, i, toInt<uint32_t>(c));
            break;
        case KIV_INT64:
            put(buf, i, toInt<int64_t>(c));
            break;
        case KIV_UINT64:
            put(buf, i, toUint64(c));
            break;
        case KIV_FLOAT:
            put(buf, i, toFloat(c));
            break;
        case KIV_DOUBLE:
            put(buf, i, c);
            break;
        default:
            break;
    }
}

// Mirror of toElement; each case must read the same C++ type that toElement writes for it.
double fromElement(KIV_TYPE t, const uint8_t *buf, size_t i) {
    switch (t) {
        case KIV_INT8:
            return get<int8_t>(buf, i);
        case KIV_UINT8:
            return get<uint8_t>(buf, i);
        case KIV_INT16:
            return get<int16_t>(buf, i);
        case KIV_UINT16:
            return get<uint16_t>(buf, i);
        case KIV_INT32:
            return get<int32_t>(buf, i);
        case KIV_UINT32:
            return get<uint32_t>(buf, i);
        case KIV_INT64:
            return get<int64_t>(buf, i);
        case KIV_UINT64:
            return get<uint64_t>(buf, i);
        case KIV_FLOAT:
            return get<float>(buf, i);
        case KIV_DOUBLE:
            return get<double>(buf, i);
        default:
            return 0.0;
    }
}

// Only the first key element counts; a key without elements gives null, which usableCol passes on.
SCH_COL_INFO_C rtreeCol(SCH_KEY_INFO_C key) { return key->num_elems > 0 ? key->elems[0].col : nullptr; }

// The key's column, when its value fits the 64-byte scratch buffer.
SCH_COL_INFO_C usableCol(SCH_KEY_INFO_C key) {
    SCH_COL_INFO_C col = rtreeCol(key);
    if (col == nullptr || col->type.byte_len > KIV_RTREE_MAX_VALUE_LEN) return nullptr;
    // The element span is checked as well as byte_len, since toElement writes by element. An odd
    // last element is not counted. Eight doubles take 64 bytes and fit; ten take 80 and are
    // refused.
    if (size_t{col->type.elems / 2u} * 2u * elemWidth(col->type.type) > KIV_RTREE_MAX_VALUE_LEN) return nullptr;
    return col;
}

// Boxes lie back to back with 2 * dim doubles each, so with dim 2 entry 3 starts at double 12.
// node->dim must be set before any box is addressed.
KIV_RTREE_BOUNDARY *boxOf(const KIV_RTREE_NODE *node, uint32_t i) {
    return node->slotData->boundary + size_t{i} * 2u * node->dim;
}

// Expects ki, dim and slotData to be in place. Fills used before the boundary readers run, as they
// loop or size their read by it.
KIV_RETCODE readRtree(KIV_RTREE_NODE *node, B_DECODER d, bool compact) {
    uint16_t used = 0;
    if (compact) {
        KIV_TRY(b_decoderDecodeUint16(d, &used));
        KIV_TRY(b_decoderDecodeUint16(d, &node->level));
    } else {
        KIV_TRY(getField(d, &used));
        KIV_TRY(getField(d, &node->level));
    }
    // ids has room for 32 slots; a larger count would write past it into the coordinates.
    if (used > KIV_RTREE_MAX_ENTRIES) return eDBCORRUPTED;
    node->used = used;
    if (compact) {
        for (uint32_t i = 0; i < used; ++i) KIV_TRY(b_decoderDecodeSlot(d, &node->slotData->ids[i]));
        return rtree_unpack_compact_boundary_data(node, d);
    }
    KIV_TRY(node_get_raw(d, node->slotData->ids, sizeof(KIV_SLOT) * used));
    return rtree_unpack_expanded_boundary_data(node, d);
}

// Common body of both R-tree readers. A node that still owns slot data must be freed beforehand,
// since the pointer is overwritten here. The fields are set before anything can fail in the
// allocation, so rtree_free can be called on the node afterwards.
KIV_RETCODE unpackRtree(KIV_RTREE_NODE *node, SCH_KEY_INFO_C key, B_DECODER d, PSP_MEMTAG tag, bool compact) {
    KIV_TRY(b_decoderSeek(d, 0));
    node->ki = key;
    node->slot = 0;
    node->tag = tag;
    node->slotData = nullptr;
    node->used = 0;
    SCH_COL_INFO_C col = usableCol(key);
    if (col == nullptr) return eRANGE;
    node->dim = static_cast<uint16_t>(col->type.elems / 2u);
    void *mem = nullptr;
    // The struct's own size covers only ids, because boundary is a flexible array. With dim 2 the
    // coordinates add 8 * 2 * 2 * 32 = 1024 bytes.
    const size_t size =
        sizeof(KIV_RTREE_SLOT_DATA) + sizeof(KIV_RTREE_BOUNDARY) * 2u * node->dim * KIV_RTREE_MAX_ENTRIES;
    KIV_TRY(psp_getMem_rc(size, tag, PSP_MEM_ZERO, nullptr, &mem, __FILE__, __LINE__));
    node->slotData = static_cast<KIV_RTREE_SLOT_DATA *>(mem);
    if (KIV_RETCODE rc = readRtree(node, d, compact); rc != sOKAY) {
        rtree_free(node);
        return rc;
    }
    return sOKAY;
}

} // namespace

// ---- item zero -------------------------------------------------------------------

void iz_init(KIV_ITEM_ZERO *iz, PSP_MEMTAG tag) {
    // Overwrites avlRoots without freeing it, so a record that has been read into needs iz_free
    // first.
    memset(iz, 0, sizeof *iz);
    iz->tag = tag;
    // Slot 0 is taken by the header itself, so the first slot to hand out is 1.
    iz->next = 1;
}

KIV_RETCODE iz_pack_compact(const KIV_ITEM_ZERO *iz, B_ENCODER encoder) {
    KIV_TRY(b_encoderEncodeSlot(encoder, iz->next));
    KIV_TRY(b_encoderEncodeSlot(encoder, iz->total));
    KIV_TRY(b_encoderEncodeUint32(encoder, static_cast<uint32_t>(iz->encType)));
    // The two keys are written raw in both forms; the readers take them as one 32-byte run and
    // split it at byte 16.
    KIV_TRY(node_put_raw(encoder, iz->dbKey, sizeof iz->dbKey));
    KIV_TRY(node_put_raw(encoder, iz->drawerKey, sizeof iz->drawerKey));
    KIV_TRY(b_encoderEncodeUint16(encoder, iz->numAvls));
    for (uint32_t i = 0; i < iz->numAvls; ++i) KIV_TRY(b_encoderEncodeSlot(encoder, iz->avlRoots[i]));
    return sOKAY;
}

KIV_RETCODE iz_pack_expanded(const KIV_ITEM_ZERO *iz, B_ENCODER encoder) {
    KIV_TRY(putField(encoder, iz->next));
    KIV_TRY(putField(encoder, iz->total));
    KIV_TRY(putField(encoder, static_cast<uint32_t>(iz->encType)));
    KIV_TRY(node_put_raw(encoder, iz->dbKey, sizeof iz->dbKey));
    KIV_TRY(node_put_raw(encoder, iz->drawerKey, sizeof iz->drawerKey));
    KIV_TRY(putField(encoder, iz->numAvls));
    // With no roots the size is 0 and node_put_raw returns before looking at the pointer, so
    // avlRoots may be null.
    return node_put_raw(encoder, iz->avlRoots, sizeof(KIV_SLOT) * iz->numAvls);
}

KIV_RETCODE iz_unpack_compact(KIV_ITEM_ZERO *iz, B_DECODER decoder, PSP_MEMTAG tag) {
    KIV_TRY(b_decoderSeek(decoder, 0));
    // Set ahead of setRootCount, which allocates with it.
    iz->tag = tag;
    KIV_SLOT next = 0, total = 0;
    uint32_t enc = 0;
    KIV_ENC_TYPE encType = KIV_ENC_NONE;
    uint8_t keys[32];
    uint16_t n = 0;
    KIV_TRY(b_decoderDecodeSlot(decoder, &next));
    KIV_TRY(b_decoderDecodeSlot(decoder, &total));
    KIV_TRY(b_decoderDecodeUint32(decoder, &enc));
    KIV_TRY(checkEncType(enc, &encType));
    KIV_TRY(node_get_raw(decoder, keys, sizeof keys));
    KIV_TRY(b_decoderDecodeUint16(decoder, &n));
    // Checked before allocating: a count of 200 with 150 bytes left cannot be genuine.
    if (n > kiv::decoderInputLeft(decoder)) return eDBCORRUPTED; // a root takes at least one byte
    KIV_TRY(setRootCount(iz, n));
    iz->next = next;
    iz->total = total;
    iz->encType = encType;
    memcpy(iz->dbKey, keys, 16);
    memcpy(iz->drawerKey, keys + 16, 16);
    // By now the new fields are in the record, so a failure here leaves them beside partly read
    // roots; the record must not be used after an error.
    for (uint32_t i = 0; i < n; ++i) KIV_TRY(b_decoderDecodeSlot(decoder, &iz->avlRoots[i]));
    return sOKAY;
}

KIV_RETCODE iz_unpack_expanded(KIV_ITEM_ZERO *iz, B_DECODER decoder, PSP_MEMTAG tag) {
    KIV_TRY(b_decoderSeek(decoder, 0));
    iz->tag = tag;
    KIV_SLOT next = 0, total = 0;
    uint32_t enc = 0;
    KIV_ENC_TYPE encType = KIV_ENC_NONE;
    uint8_t keys[32];
    uint16_t n = 0;
    KIV_TRY(getField(decoder, &next));
    KIV_TRY(getField(decoder, &total));
    KIV_TRY(getField(decoder, &enc));
    KIV_TRY(checkEncType(enc, &encType));
    KIV_TRY(node_get_raw(decoder, keys, sizeof keys));
    KIV_TRY(getField(decoder, &n));
    // Raw roots have a fixed width, so the whole array can be checked against the remaining input
    // before any memory is requested.
    if (size_t{n} * sizeof(KIV_SLOT) > kiv::decoderInputLeft(decoder)) return eDBCORRUPTED;
    KIV_TRY(setRootCount(iz, n));
    iz->next = next;
    iz->total = total;
    iz->encType = encType;
    memcpy(iz->dbKey, keys, 16);
    memcpy(iz->drawerKey, keys + 16, 16);
    return node_get_raw(decoder, iz->avlRoots, sizeof(KIV_SLOT) * n);
}

// Null and 0 afterwards make a repeated call do nothing and let a later read allocate a new array.
// The other header fields keep their values.
void iz_free(KIV_ITEM_ZERO *iz) {
    if (iz->avlRoots != nullptr) PSP_FREE_MEM(iz->avlRoots, iz->tag);
    iz->avlRoots = nullptr;
    iz->numAvls = 0;
}

// ---- R-tree nodes ------------------------------------------------------------------

KIV_RETCODE rtree_pack_compact(const KIV_RTREE_NODE *node, B_ENCODER encoder) {
    if (node->used > KIV_RTREE_MAX_ENTRIES) return eRANGE;
    SCH_COL_INFO_C col = usableCol(node->ki);
    // The box stride comes from node->dim but the stored value from the column, so the two must
    // agree or boxes would be cut or mixed.
    if (col == nullptr || node->dim != col->type.elems / 2u) return eRANGE;
    KIV_TRY(b_encoderEncodeUint16(encoder, node->used));
    KIV_TRY(b_encoderEncodeUint16(encoder, node->level));
    // An empty node ends after count and level, so slotData is not touched and may be null.
    if (node->used == 0) return sOKAY;
    for (uint32_t i = 0; i < node->used; ++i) KIV_TRY(b_encoderEncodeSlot(encoder, node->slotData->ids[i]));
    for (uint32_t i = 0; i < node->used; ++i) {
        uint8_t scratch[KIV_RTREE_MAX_VALUE_LEN] = {};
        const KIV_RTREE_BOUNDARY *box = boxOf(node, i);
        // Conversion can lose precision: 3.9 in an integer column is stored as 3 and reads back as
        // 3.0.
        for (size_t j = 0; j < 2u * node->dim; ++j) toElement(col->type.type, scratch, j, box[j]);
        KIV_TRY(sch_col_pack_buffer_fcn(col, scratch, encoder));
    }
    return sOKAY;
}

KIV_RETCODE rtree_pack_expanded(const KIV_RTREE_NODE *node, B_ENCODER encoder) {
    if (node->used > KIV_RTREE_MAX_ENTRIES) return eRANGE;
    KIV_TRY(putField(encoder, node->used));
    KIV_TRY(putField(encoder, node->level));
    // The null check lets an empty node without slot data be packed; the size is then 0.
    KIV_TRY(node_put_raw(encoder, node->slotData == nullptr ? nullptr : node->slotData->ids,
                         sizeof(KIV_SLOT) * node->used));
    if (node->used == 0) return sOKAY;
    // The doubles go out unconverted, so no column is needed and nothing is rounded. Five entries
    // with dim 2 take 5 * 4 * 8 = 160 bytes.
    return node_put_raw(encoder, node->slotData->boundary, sizeof(KIV_RTREE_BOUNDARY) * 2u * node->dim * node->used);
}

// Needs used, ki, dim and slotData already set, as readRtree leaves them.
KIV_RETCODE rtree_unpack_compact_boundary_data(KIV_RTREE_NODE *node, B_DECODER decoder) {
    SCH_COL_INFO_C col = usableCol(node->ki);
    if (col == nullptr || node->dim != col->type.elems / 2u) return eRANGE;
    const auto unpack = col->type.type_info->unpack_to_buff_fcn;
    if (unpack == nullptr) return eINVARGTYPE;
    for (uint32_t i = 0; i < node->used; ++i) {
        uint8_t scratch[KIV_RTREE_MAX_VALUE_LEN] = {};
        // The null argument means no has-value byte is kept: each entry's box is taken as present.
        KIV_TRY(unpack(&col->type, scratch, nullptr, decoder));
        KIV_RTREE_BOUNDARY *box = boxOf(node, i);
        for (size_t j = 0; j < 2u * node->dim; ++j) box[j] = fromElement(col->type.type, scratch, j);
    }
    return sOKAY;
}

KIV_RETCODE rtree_unpack_expanded_boundary_data(KIV_RTREE_NODE *node, B_DECODER decoder) {
    return node_get_raw(decoder, node->slotData->boundary, sizeof(KIV_RTREE_BOUNDARY) * 2u * node->dim * node->used);
}

KIV_RETCODE rtree_unpack_compact(KIV_RTREE_NODE *node, SCH_KEY_INFO_C key, B_DECODER decoder, PSP_MEMTAG tag) {
    return unpackRtree(node, key, decoder, tag, true);
}

KIV_RETCODE rtree_unpack_expanded(KIV_RTREE_NODE *node, SCH_KEY_INFO_C key, B_DECODER decoder, PSP_MEMTAG tag) {
    return unpackRtree(node, key, decoder, tag, false);
}

// Uses the tag stored in the node, so that must still be the allocating one. The key and dim stay
// set.
void rtree_free(KIV_RTREE_NODE *node) {
    if (node->slotData != nullptr) PSP_FREE_MEM(node->slotData, node->tag);
    node->slotData = nullptr;
    node->used = 0;
}
