// node_encoding.cpp - compact and expanded stored forms of B-tree nodes, hash
// buckets and blob chunks (see node_encoding.h).
//
// Raw fields are the in-memory bytes, little-endian. Every count read from a
// stored item is checked against the fixed capacity of the record and against
// the bytes really left before anything is allocated or written for it.
#include "base/stored/node_encoding.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "base/containers/buffer.h"
#include "kivretcodetypes.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

// Stores B-tree nodes, hash buckets and blob chunks through an encoder and rebuilds them from a
// decoder, in a varint form and a raw form. A node reader records the entry type and length,
// allocates zeroed slot data, reads the count, child slots and ids, then hands the entries to a
// decoder function chosen by node kind. A bucket is one memory block with entry records, key
// values and id slots in that order; its inner pointers are recomputed on reading. Failed node and
// bucket reads free what they allocated. Writers and readers of a form must keep the same field
// order.
static_assert(std::endian::native == std::endian::little, "raw fields are stored little-endian as in memory");
// An expanded bucket stores its entry records byte for byte, pointers included; the pointer values
// mean nothing after a reload and are replaced by bucket_set_offsets.
static_assert(sizeof(KIV_BUCKET_ENTRY) == 40, "bucket entries are stored as in memory");
// readExpandedBucket reads numIds and maxIds straight out of the loaded block, so moving a member
// would misread stored buckets.
static_assert(offsetof(KIV_BUCKET_ENTRY, numIds) == 16 && offsetof(KIV_BUCKET_ENTRY, maxIds) == 20 &&
                  offsetof(KIV_BUCKET_ENTRY, hashIsValid) == 24 && offsetof(KIV_BUCKET_ENTRY, hashValue) == 32,
              "bucket entries are stored as in memory");
static_assert(sizeof(KIV_BLOB_NODE_DATA) == 16, "blob node entries are stored raw");
// There is one more child than there are ids, hence 2 * max + 1 slots, and node_data must start
// right behind them without padding.
static_assert(sizeof(KIV_NODE_SLOT_DATA) == 8 * (2 * KIV_NODE_MAX_ENTRIES + 1), "entries follow the slot arrays");

namespace {

KIV_RETCODE putRaw(B_ENCODER e, const void *data, size_t size);
KIV_RETCODE getRaw(B_DECODER d, void *data, size_t size);

} // namespace

// Entry points for other sources such as item_zero.cpp, which thereby get the same handling of
// empty runs and short input.
KIV_RETCODE node_put_raw(B_ENCODER e, const void *data, size_t size) { return putRaw(e, data, size); }
KIV_RETCODE node_get_raw(B_DECODER d, void *data, size_t size) { return getRaw(d, data, size); }

namespace {

KIV_RETCODE putRaw(B_ENCODER e, const void *data, size_t size) {
    // Nothing is written for an empty run, so data may be null here.
    if (size == 0) return sOKAY;
    if (e->bulk_fcn != nullptr) return b_encoderEncodeBytesBulk(e, data, size);
    return b_encoderEncodeBytes(e, data, size);
}

// A raw run that the input must hold in full; a short input is eDBCORRUPTED.
KIV_RETCODE getRaw(B_DECODER d, void *data, size_t size) {
    if (size == 0) return sOKAY;
    // When the decoder knows what is left, the whole run is checked before any byte is copied: 24
    // bytes wanted with 20 left fails at once. Otherwise b_decoderDecodeBytes does the read and
    // its return code is passed on.
    if (const size_t left = kiv::decoderInputLeft(d); left != kiv::kInputUnknown) {
        if (size > left) return eDBCORRUPTED;
        size_t got = 0;
        KIV_TRY(b_decoderDecodeBytesBulk(d, size, data, &got));
        KIV_ASSERT_MSG(got <= size, "bulk read of %zu bytes gave %zu", size, got);
        return got == size ? sOKAY : eDBCORRUPTED;
    }
    return b_decoderDecodeBytes(d, data, size);
}

// The width stored is that of the argument's type, so changing the type of a record member changes
// the expanded form.
template <class T>
KIV_RETCODE putField(B_ENCODER e, T v) {
    return putRaw(e, &v, sizeof v);
}
template <class T>
KIV_RETCODE getField(B_DECODER d, T *v) {
    return getRaw(d, v, sizeof *v);
}

// Zeroing matters to the callers: entries that are never read keep clear has-value bytes and, in a
// bucket, a numIds of 0.
KIV_RETCODE allocZero(size_t size, PSP_MEMTAG tag, void **out) {
    return psp_getMem_rc(size, tag, PSP_MEM_ZERO | PSP_MEM_ZEROOK, nullptr, out, __FILE__, __LINE__);
}

// Offset 0 means the element has no has-value byte, so it always counts as present.
bool present(const uint8_t *area, KIV_HAS_VALUE_OFFSET hv) { return hv == 0 || area[hv] != 0; }

// Entries are packed at a stride of slotItemLen bytes: with a length of 24, entry 3 starts at byte
// 72. The index is checked against the capacity, not against used, so callers must keep to used
// themselves.
uint8_t *entryAt(const KIV_NODE *node, uint32_t i) {
    KIV_ASSERT_MSG(i < KIV_NODE_MAX_ENTRIES, "node entry %u", i);
    KIV_ASSERT(node->slotItemLen != 0);
    return node->slotData->node_data + size_t{i} * node->slotItemLen;
}

// ---- key and sort-area values ----------------------------------------------

// The present elements of a key buffer: count, then index and value each.
KIV_RETCODE packKeyBuffer(SCH_KEY_INFO_C key, const uint8_t *buf, B_ENCODER e) {
    // A first pass counts, because the count is written ahead of the values. A three-element key
    // whose second value is absent gives 2, then the first and third elements.
    uint32_t n = 0;
    for (uint16_t i = 0; i < key->num_elems; ++i)
        if (present(buf, key->elems[i].has_value_off)) ++n;
    KIV_TRY(b_encoderEncodeUint32(e, n));
    for (uint16_t i = 0; i < key->num_elems; ++i) {
        const SCH_ELEM_INFO_C el = &key->elems[i];
        if (!present(buf, el->has_value_off)) continue;
        KIV_ASSERT(el->col != nullptr);
        // Identifies the value by column index rather than by position in the key; unpackKeyBuffer
        // looks it up the same way.
        KIV_TRY(b_encoderEncodeUint16(e, el->col->ndx));
        KIV_TRY(sch_col_pack_buffer_fcn(el->col, buf + el->ptr, e));
    }
    return sOKAY;
}

KIV_RETCODE unpackKeyBuffer(SCH_KEY_INFO_C key, uint8_t *buf, B_DECODER d) {
    // Elements missing from the input must read as absent, so every has-value byte is cleared
    // before any value is read.
    for (uint16_t i = 0; i < key->num_elems; ++i)
        if (key->elems[i].has_value_off != 0) buf[key->elems[i].has_value_off] = 0;
    uint32_t n = 0;
    KIV_TRY(b_decoderDecodeUint32(d, &n));
    if (n > key->num_elems) return eDBCORRUPTED;
    for (uint32_t k = 0; k < n; ++k) {
        uint16_t colNdx = 0;
        KIV_TRY(b_decoderDecodeUint16(d, &colNdx));
        SCH_ELEM_INFO_C el = nullptr;
        // Stored order need not follow key order, as each value is matched by its column index.
        for (uint16_t i = 0; i < key->num_elems && el == nullptr; ++i)
            if (key->elems[i].col->ndx == colNdx) el = &key->elems[i];
        // The key has no element on that column, so the value has nowhere to go.
        if (el == nullptr) return eRANGE;
        // The column's effective type: a column of a domain has none of
        // its own (as packKeyBuffer writes it).
        SCH_TYPE_INFO_C type = sch_col_type_c(el->col);
        KIV_ASSERT(type->type_info != nullptr);
        // An element without a has-value byte passes null, so the type's reader is not pointed at
        // offset 0, which belongs to other data.
        KIV_HAS_VALUE_T *hv = el->has_value_off != 0 ? buf + el->has_value_off : nullptr;
        KIV_TRY(type->type_info->unpack_to_buff_fcn(type, buf + el->ptr, hv, d));
    }
    return sOKAY;
}

// Sort columns of a join entry's sort area. Both forms write only the columns
// that carry a value and the reader clears every has-value byte before
// reading, so a NULL sort column stays NULL in either form. (An expanded entry
// that lists every column still reads: each column it names is set.)
KIV_RETCODE packSortArea(SCH_REF_INFO_C ref, const uint8_t *area, B_ENCODER e) {
    // Same layout as a key buffer: the count of present columns, then index and value for each.
    // All offsets are relative to the sort area, which starts after the owner slot.
    uint32_t n = 0;
    for (uint16_t i = 0; i < ref->num_sort_cols; ++i)
        if (present(area, ref->sort_cols[i].has_value_off)) ++n;
    KIV_TRY(b_encoderEncodeUint32(e, n));
    for (uint16_t i = 0; i < ref->num_sort_cols; ++i) {
        const SCH_SORT_INFO_C s = &ref->sort_cols[i];
        if (!present(area, s->has_value_off)) continue;
        KIV_TRY(b_encoderEncodeUint16(e, s->col->ndx));
        KIV_TRY(sch_col_pack_buffer_fcn(s->col, area + s->ptr, e));
    }
    return sOKAY;
}

KIV_RETCODE unpackSortArea(SCH_REF_INFO_C ref, uint8_t *area, B_DECODER d) {
    for (uint16_t i = 0; i < ref->num_sort_cols; ++i)
        if (ref->sort_cols[i].has_value_off != 0) area[ref->sort_cols[i].has_value_off] = 0;
    uint32_t n = 0;
    KIV_TRY(b_decoderDecodeUint32(d, &n));
    // A reference without sort columns answers eRANGE to any column at all; one that has some
    // answers eDBCORRUPTED to too many, such as 3 stored for 2 defined.
    if (n > ref->num_sort_cols) return ref->num_sort_cols == 0 ? eRANGE : eDBCORRUPTED;
    for (uint32_t k = 0; k < n; ++k) {
        uint16_t colNdx = 0;
        KIV_TRY(b_decoderDecodeUint16(d, &colNdx));
        SCH_SORT_INFO_C s = nullptr;
        for (uint16_t i = 0; i < ref->num_sort_cols && s == nullptr; ++i)
            if (ref->sort_cols[i].col->ndx == colNdx) s = &ref->sort_cols[i];
        if (s == nullptr) return eRANGE;
        KIV_HAS_VALUE_T *hv = s->has_value_off != 0 ? area + s->has_value_off : nullptr;
        SCH_TYPE_INFO_C type = sch_col_type_c(s->col);
        KIV_ASSERT(type->type_info != nullptr);
        KIV_TRY(type->type_info->unpack_to_buff_fcn(type, area + s->ptr, hv, d));
    }
    return sOKAY;
}

KIV_RETCODE packJoinEntry(const KIV_NODE *node, const uint8_t *entry, B_ENCODER e) {
    KIV_SLOT owner;
    // Copied rather than read through a slot pointer, since the entry length need not keep entries
    // aligned.
    memcpy(&owner, entry, sizeof owner);
    KIV_TRY(b_encoderEncodeSlot(e, owner));
    const auto ref = static_cast<SCH_REF_INFO_C>(node->ptr);
    // Without sort columns not even a zero count is written. The reader decides the same question
    // by entry length, so num_sort_cols must be 0 exactly when sort_byte_len is 0.
    if (ref->num_sort_cols == 0) return sOKAY;
    return packSortArea(ref, entry + sizeof(KIV_SLOT), e);
}

KIV_RETCODE unpackJoinEntry(KIV_NODE *node, uint8_t *entry, B_DECODER d) {
    KIV_SLOT owner = 0;
    KIV_TRY(b_decoderDecodeSlot(d, &owner));
    memcpy(entry, &owner, sizeof owner);
    // An entry of just the owner slot has no sort area, and the input holds no count for it.
    if (node->slotItemLen == sizeof(KIV_SLOT)) return sOKAY;
    return unpackSortArea(static_cast<SCH_REF_INFO_C>(node->ptr), entry + sizeof(KIV_SLOT), d);
}

// ---- nodes: shared part -----------------------------------------------------

KIV_RETCODE allocNode(KIV_NODE *node, PSP_MEMTAG tag) {
    // Needs slotItemLen from setNode, as it sizes the block. The old slotData pointer is dropped
    // without freeing, so a node in use must go through node_free before it is read into again.
    // Clearing the fields first leaves an empty node if the allocation fails.
    node->tag = tag;
    node->slotData = nullptr;
    node->used = 0;
    node->shapeChecked = 0;
    void *mem = nullptr;
    KIV_TRY(allocZero(sizeof(KIV_NODE_SLOT_DATA) + size_t{KIV_NODE_MAX_ENTRIES} * node->slotItemLen, tag, &mem));
    node->slotData = static_cast<KIV_NODE_SLOT_DATA *>(mem);
    return sOKAY;
}

// Lets a reader drop the half-filled node and return the original error in one step.
KIV_RETCODE failNode(KIV_NODE *node, KIV_RETCODE rc) {
    node_free(node);
    return rc;
}

KIV_RETCODE readCompactNode(KIV_NODE *node, B_DECODER d, KIV_NODE_ENTRY_DECODER entries) {
    uint16_t used = 0;
    KIV_TRY(b_decoderDecodeUint16(d, &used));
    // The arrays have a fixed capacity, so this check must come before the loops that fill them.
    if (used > KIV_NODE_MAX_ENTRIES) return eDBCORRUPTED;
    KIV_ASSERT(node->slotData != nullptr);
    node->used = used;
    // An empty compact node consists of its count alone, as node_pack_compact writes it; the entry
    // decoder is not called.
    if (used == 0) return sOKAY;
    // One child more than entries: a node with 3 entries has 4 children and 3 ids.
    for (uint32_t i = 0; i <= used; ++i) KIV_TRY(b_decoderDecodeSlot(d, &node->slotData->children[i]));
    for (uint32_t i = 0; i < used; ++i) KIV_TRY(b_decoderDecodeSlot(d, &node->slotData->ids[i]));
    return entries(node, d);
}

KIV_RETCODE readExpandedNode(KIV_NODE *node, B_DECODER d, KIV_NODE_ENTRY_DECODER entries) {
    uint16_t used = 0;
    KIV_TRY(getField(d, &used));
    if (used > KIV_NODE_MAX_ENTRIES) return eDBCORRUPTED;
    KIV_ASSERT(node->slotData != nullptr);
    node->used = used;
    // Read even when used is 0: an empty expanded node still stores one child slot, unlike the
    // compact form.
    KIV_TRY(getRaw(d, node->slotData->children, sizeof(KIV_SLOT) * (size_t{used} + 1)));
    KIV_TRY(getRaw(d, node->slotData->ids, sizeof(KIV_SLOT) * used));
    return entries(node, d);
}

// Must run before allocNode. ptr holds the key, reference or column that goes with type, and the
// entry readers and writers cast it back on that basis.
KIV_RETCODE setNode(KIV_NODE *node, const void *ptr, KIV_NODE_TYPE type, size_t itemLen) {
    // slotItemLen is 16 bits wide; a length of 65540 would be cut to 4 and entries would overlap.
    if (itemLen > UINT16_MAX) return eRANGE;
    node->ptr = const_cast<void *>(ptr);
    node->type = type;
    node->slotItemLen = static_cast<uint16_t>(itemLen);
    KIV_ASSERT(node->slotItemLen == itemLen);
    return sOKAY;
}

// ---- buckets ----------------------------------------------------------------

void clearBucket(KIV_BUCKET *bucket) { memset(bucket, 0, sizeof *bucket); }

// The block is freed before the clearing, which wipes both its pointer and the tag needed to free
// it.
KIV_RETCODE failBucket(KIV_BUCKET *bucket, KIV_RETCODE rc) {
    if (bucket->bucket_data != nullptr) PSP_FREE_MEM(bucket->bucket_data, bucket->tag);
    clearBucket(bucket);
    return rc;
}

// Rounds up to a multiple of 8: 17 gives 24 and 16 stays 16. A bucket built this way can later be
// stored raw, where readExpandedBucket insists on a length divisible by 8.
size_t roundUp8(size_t n) {
    KIV_ASSERT(n <= SIZE_MAX - 7);
    return (n + 7) & ~size_t{7};
}

} // namespace

// ---- node encoders ------------------------------------------------------------

KIV_RETCODE node_pack_compact(const KIV_NODE *node, B_ENCODER encoder) {
    if (node->used > KIV_NODE_MAX_ENTRIES) return eRANGE;
    KIV_TRY(b_encoderEncodeUint16(encoder, node->used));
    // Returning here means an empty node may have no slot data at all.
    if (node->used == 0) return sOKAY;
    const KIV_NODE_SLOT_DATA *sd = node->slotData;
    for (uint32_t i = 0; i <= node->used; ++i) KIV_TRY(b_encoderEncodeSlot(encoder, sd->children[i]));
    for (uint32_t i = 0; i < node->used; ++i) KIV_TRY(b_encoderEncodeSlot(encoder, sd->ids[i]));
    for (uint32_t i = 0; i < node->used; ++i) {
        const uint8_t *entry = entryAt(node, i);
        switch (node->type) {
            case KIV_INDEX_NODE:
                // The cast of ptr depends on type, so the two must have been set together, as
                // setNode does.
                KIV_TRY(packKeyBuffer(static_cast<SCH_KEY_INFO_C>(node->ptr), entry, encoder));
                break;
            case KIV_JOIN_NODE:
                KIV_TRY(packJoinEntry(node, entry, encoder));
                break;
            case KIV_BLOB_NODE: {
                KIV_BLOB_NODE_DATA bd;
                // Goes through a local copy so that the members are read from an aligned object.
                memcpy(&bd, entry, sizeof bd);
                KIV_TRY(b_encoderEncodeSlot(encoder, bd.slot));
                KIV_TRY(b_encoderEncodeUint64(encoder, bd.seq));
                break;
            }
            default:
                // Reached only for a node with entries, after its children and ids have been
                // written, so the encoder's output is incomplete on this error.
                return eINVARG;
        }
    }
    return sOKAY;
}

KIV_RETCODE node_pack_expanded(const KIV_NODE *node, B_ENCODER encoder) {
    if (node->used > KIV_NODE_MAX_ENTRIES) return eRANGE;
    // Slot data must exist even for an empty node, because the child array is always written with
    // at least one slot.
    const KIV_NODE_SLOT_DATA *sd = node->slotData;
    KIV_TRY(putField(encoder, node->used));
    KIV_TRY(putRaw(encoder, sd->children, sizeof(KIV_SLOT) * (size_t{node->used} + 1)));
    KIV_TRY(putRaw(encoder, sd->ids, sizeof(KIV_SLOT) * node->used));
    // Index and blob entries go out as one run, has-value bytes included. Join entries are encoded
    // one by one, the same way as in the compact form.
    if (node->type != KIV_JOIN_NODE) return putRaw(encoder, sd->node_data, size_t{node->used} * node->slotItemLen);
    for (uint32_t i = 0; i < node->used; ++i) KIV_TRY(packJoinEntry(node, entryAt(node, i), encoder));
    return sOKAY;
}

// ---- node decoders ------------------------------------------------------------

KIV_RETCODE node_unpack_compact(KIV_NODE *node, B_DECODER decoder, KIV_NODE_ENTRY_DECODER entries, PSP_MEMTAG tag) {
    // The caller must have set ptr, type and slotItemLen through setNode. The entry decoder runs
    // with used and slotData in place, and any error it returns frees the slot data.
    KIV_TRY(b_decoderSeek(decoder, 0));
    KIV_TRY(allocNode(node, tag));
    if (KIV_RETCODE rc = readCompactNode(node, decoder, entries); rc != sOKAY) return failNode(node, rc);
    return sOKAY;
}

KIV_RETCODE node_unpack_expanded(KIV_NODE *node, B_DECODER decoder, KIV_NODE_ENTRY_DECODER entries, PSP_MEMTAG tag) {
    // Same steps as the compact reader, except that the entry decoder is also called for an empty
    // node, where it has nothing to read.
    KIV_TRY(b_decoderSeek(decoder, 0));
    KIV_TRY(allocNode(node, tag));
    if (KIV_RETCODE rc = readExpandedNode(node, decoder, entries); rc != sOKAY) return failNode(node, rc);
    return sOKAY;
}

KIV_RETCODE node_unpack_compact_index_data(KIV_NODE *node, B_DECODER decoder) {
    const auto key = static_cast<SCH_KEY_INFO_C>(node->ptr);
    // The column indexes in each entry are resolved against the key in node->ptr, so it must be
    // the key the reading side wants to use.
    for (uint32_t i = 0; i < node->used; ++i) KIV_TRY(unpackKeyBuffer(key, entryAt(node, i), decoder));
    return sOKAY;
}

KIV_RETCODE node_unpack_compact_join_data(KIV_NODE *node, B_DECODER decoder) {
    for (uint32_t i = 0; i < node->used; ++i) KIV_TRY(unpackJoinEntry(node, entryAt(node, i), decoder));
    return sOKAY;
}

KIV_RETCODE node_unpack_compact_blob_data(KIV_NODE *node, B_DECODER decoder) {
    for (uint32_t i = 0; i < node->used; ++i) {
        // Both fields are decoded into a local record and then copied as a whole into the entry.
        KIV_BLOB_NODE_DATA bd{};
        KIV_TRY(b_decoderDecodeSlot(decoder, &bd.slot));
        KIV_TRY(b_decoderDecodeUint64(decoder, &bd.seq));
        memcpy(entryAt(node, i), &bd, sizeof bd);
    }
    return sOKAY;
}

KIV_RETCODE node_unpack_expanded_index_data(KIV_NODE *node, B_DECODER decoder) {
    // Entries are taken as they were in memory, so the key's layout must be the same as when the
    // node was written.
    return getRaw(decoder, node->slotData->node_data, size_t{node->used} * node->slotItemLen);
}

KIV_RETCODE node_unpack_expanded_join_data(KIV_NODE *node, B_DECODER decoder) {
    // node_pack_expanded writes join entries with packJoinEntry too, so one reader serves both
    // forms.
    return node_unpack_compact_join_data(node, decoder);
}

KIV_RETCODE node_unpack_expanded_blob_data(KIV_NODE *node, B_DECODER decoder) {
    return getRaw(decoder, node->slotData->node_data, size_t{node->used} * node->slotItemLen);
}

KIV_RETCODE node_unpack_compact_index(KIV_NODE *node, SCH_KEY_INFO_C key, B_DECODER decoder, PSP_MEMTAG tag) {
    // The key's byte length becomes the entry stride and, through allocNode, decides the size of
    // the block.
    KIV_TRY(setNode(node, key, KIV_INDEX_NODE, key->byte_len));
    node->slot = 0;
    return node_unpack_compact(node, decoder, node_unpack_compact_index_data, tag);
}

KIV_RETCODE node_unpack_expanded_index(KIV_NODE *node, SCH_KEY_INFO_C key, B_DECODER decoder, PSP_MEMTAG tag) {
    KIV_TRY(setNode(node, key, KIV_INDEX_NODE, key->byte_len));
    node->slot = 0;
    return node_unpack_expanded(node, decoder, node_unpack_expanded_index_data, tag);
}

KIV_RETCODE node_unpack_compact_join(KIV_NODE *node, SCH_REF_INFO_C ref, B_DECODER decoder, PSP_MEMTAG tag) {
    // An entry is the owner slot followed by the sort area, so 12 sort bytes give 12 +
    // sizeof(KIV_SLOT). The node's slot field is left alone here, while the index readers reset it
    // to 0.
    KIV_TRY(setNode(node, ref, KIV_JOIN_NODE, size_t{ref->sort_byte_len} + sizeof(KIV_SLOT)));
    return node_unpack_compact(node, decoder, node_unpack_compact_join_data, tag);
}

KIV_RETCODE node_unpack_expanded_join(KIV_NODE *node, SCH_REF_INFO_C ref, B_DECODER decoder, PSP_MEMTAG tag) {
    KIV_TRY(setNode(node, ref, KIV_JOIN_NODE, size_t{ref->sort_byte_len} + sizeof(KIV_SLOT)));
    return node_unpack_expanded(node, decoder, node_unpack_expanded_join_data, tag);
}

KIV_RETCODE node_unpack_compact_blob(KIV_NODE *node, SCH_COL_INFO_C col, B_DECODER decoder, PSP_MEMTAG tag) {
    // Blob entries have a fixed size; the column is kept in ptr but plays no part in decoding.
    KIV_TRY(setNode(node, col, KIV_BLOB_NODE, sizeof(KIV_BLOB_NODE_DATA)));
    return node_unpack_compact(node, decoder, node_unpack_compact_blob_data, tag);
}

KIV_RETCODE node_unpack_expanded_blob(KIV_NODE *node, SCH_COL_INFO_C col, B_DECODER decoder, PSP_MEMTAG tag) {
    KIV_TRY(setNode(node, col, KIV_BLOB_NODE, sizeof(KIV_BLOB_NODE_DATA)));
    return node_unpack_expanded(node, decoder, node_unpack_expanded_blob_data, tag);
}

// Leaves ptr, type and slotItemLen as they were. With the pointer cleared, a repeated call frees
// nothing.
void node_free(KIV_NODE *node) {
    if (node->slotData != nullptr) PSP_FREE_MEM(node->slotData, node->tag);
    node->slotData = nullptr;
    node->used = 0;
}

// ---- buckets --------------------------------------------------------------------

KIV_RETCODE bucket_pack_compact(const KIV_BUCKET *bucket, B_ENCODER encoder) {
    if (bucket->numEntries > KIV_BUCKET_MAX_ENTRIES) return eRANGE;
    KIV_TRY(b_encoderEncodeUint32(encoder, bucket->depth));
    KIV_TRY(b_encoderEncodeUint32(encoder, bucket->numEntries));
    // An empty bucket stops here, without an id total; readCompactBucket skips the total in the
    // same case.
    if (bucket->numEntries == 0) return sOKAY;
    uint64_t total = 0;
    // The total goes ahead of the entries so that the reader can allocate the slot area once:
    // entries with 2, 0 and 3 ids give 5.
    for (uint32_t i = 0; i < bucket->numEntries; ++i) total += bucket->entries[i].numIds;
    KIV_TRY(b_encoderEncodeUint64(encoder, total));
    for (uint32_t i = 0; i < bucket->numEntries; ++i) {
        const KIV_BUCKET_ENTRY *en = &bucket->entries[i];
        KIV_TRY(packKeyBuffer(bucket->ki, static_cast<const uint8_t *>(en->data), encoder));
        KIV_TRY(b_encoderEncodeUint32(encoder, en->numIds));
        // Only ids in use are stored. The spare room given by maxIds is lost, and the reader sets
        // it anew from numIds.
        for (uint32_t k = 0; k < en->numIds; ++k) KIV_TRY(b_encoderEncodeSlot(encoder, en->ids[k]));
    }
    return sOKAY;
}

KIV_RETCODE bucket_pack_expanded(const KIV_BUCKET *bucket, B_ENCODER encoder) {
    KIV_TRY(putField(encoder, bucket->depth));
    KIV_TRY(putField(encoder, bucket->numEntries));
    // Widened to 64 bits so that the stored field does not depend on the width of size_t.
    KIV_TRY(putField(encoder, static_cast<uint64_t>(bucket->bucket_data_len)));
    return putRaw(encoder, bucket->bucket_data, bucket->bucket_data_len);
}

// Rebuilds every pointer into the block from the layout in bufferInfo and the maxIds of each
// entry. Needs ki, bucket_data and all maxIds in place, and must run again whenever the block
// moves or a reservation changes.
void bucket_set_offsets(KIV_BUCKET *bucket) {
    const KIV_BUCKET_BUFFER_INFO &bi = bucket->ki->bufferInfo;
    auto *base = static_cast<uint8_t *>(bucket->bucket_data);
    bucket->entries = reinterpret_cast<KIV_BUCKET_ENTRY *>(base);
    bucket->key_data = base + bi.bucket_len;
    bucket->slots = reinterpret_cast<KIV_SLOT *>(base + bi.bucket_len + bi.data_len);
    size_t reserved = 0;
    // Covers all entries, also those not in use. Reservations of 4, 1 and 2 put the first three id
    // lists at slots 0, 4 and 5.
    for (uint32_t i = 0; i < KIV_BUCKET_MAX_ENTRIES; ++i) {
        KIV_BUCKET_ENTRY *en = &bucket->entries[i];
        en->data = bucket->key_data + i * bi.key_byte_len;
        en->ids = bucket->slots + reserved;
        reserved += en->maxIds;
    }
}

namespace {

// A bucket's slot area is laid out by reservation: entry i's ids follow the
// maxIds slots of each entry before it.
KIV_RETCODE allocBucket(KIV_BUCKET *bucket, size_t slotBytes) {
    // Needs ki and tag in the bucket. The block holds the entry records, the key area and then the
    // slots, and its total length is kept for the expanded writer.
    const KIV_BUCKET_BUFFER_INFO &bi = bucket->ki->bufferInfo;
    bucket->bucket_data_len = bi.bucket_len + bi.data_len + slotBytes;
    return allocZero(bucket->bucket_data_len, bucket->tag, &bucket->bucket_data);
}

// Checks the schema's bucket layout before it is used for pointer arithmetic: the entry area must
// match the record size exactly, the key area must hold a key for every entry, and a length
// divisible by 8 keeps the slots behind it aligned.
bool layoutUsable(SCH_KEY_INFO_C key) {
    const KIV_BUCKET_BUFFER_INFO &bi = key->bufferInfo;
    return bi.bucket_len == KIV_BUCKET_MAX_ENTRIES * sizeof(KIV_BUCKET_ENTRY) && bi.key_byte_len >= key->byte_len &&
           bi.data_len >= KIV_BUCKET_MAX_ENTRIES * bi.key_byte_len && bi.data_len % 8 == 0;
}

KIV_RETCODE readCompactBucket(KIV_BUCKET *bucket, B_DECODER d) {
    KIV_TRY(b_decoderDecodeUint32(d, &bucket->depth));
    KIV_TRY(b_decoderDecodeUint32(d, &bucket->numEntries));
    if (bucket->numEntries > KIV_BUCKET_MAX_ENTRIES) return eDBCORRUPTED;
    uint64_t total = 0;
    // The total is present only for a bucket with entries; otherwise it stays 0 and the slot area
    // takes its size from id_len.
    if (bucket->numEntries != 0) {
        KIV_TRY(b_decoderDecodeUint64(d, &total));
        // Every id takes at least one byte.
        if (total > UINT32_MAX * uint64_t{KIV_BUCKET_MAX_ENTRIES} || total > kiv::decoderInputLeft(d))
            return eDBCORRUPTED;
    }
    // An entry in use with no ids still reserves one slot, so the area is
    // sized for total + numEntries slots: the reservations of the entries in
    // use never reach past it.
    const size_t slotBytes =
        roundUp8(std::max<size_t>((total + bucket->numEntries) * sizeof(KIV_SLOT), bucket->ki->bufferInfo.id_len));
    // For entries with 2, 0 and 3 ids the area gets at least 5 + 3 = 8 slots, while the
    // reservations take 2 + 1 + 3 = 6.
    KIV_TRY(allocBucket(bucket, slotBytes));
    const KIV_BUCKET_BUFFER_INFO &bi = bucket->ki->bufferInfo;
    // The pointers are set step by step here instead of by bucket_set_offsets, because an entry's
    // reservation is known only after its id count has been read.
    auto *base = static_cast<uint8_t *>(bucket->bucket_data);
    bucket->entries = reinterpret_cast<KIV_BUCKET_ENTRY *>(base);
    bucket->key_data = base + bi.bucket_len;
    bucket->slots = reinterpret_cast<KIV_SLOT *>(base + bi.bucket_len + bi.data_len);
    uint64_t reserved = 0, seen = 0;
    for (uint32_t i = 0; i < KIV_BUCKET_MAX_ENTRIES; ++i) {
        KIV_BUCKET_ENTRY *en = &bucket->entries[i];
        en->data = bucket->key_data + i * bi.key_byte_len;
        en->ids = bucket->slots + reserved; // past the area only for entries not in use, never written
        if (i >= bucket->numEntries) {
            // Gives an unused entry the same single-slot reservation as in a fresh block.
            en->maxIds = 1;
            reserved += 1;
            continue;
        }
        KIV_TRY(unpackKeyBuffer(bucket->ki, static_cast<uint8_t *>(en->data), d));
        KIV_TRY(b_decoderDecodeUint32(d, &en->numIds));
        // Compared with what remains of the total, so the ids cannot outrun the allocated area:
        // with a total of 5 and 3 seen, a count of 4 is refused.
        if (en->numIds > total - seen) return eDBCORRUPTED;
        seen += en->numIds;
        en->maxIds = en->numIds == 0 ? 1 : en->numIds;
        reserved += en->maxIds;
        for (uint32_t k = 0; k < en->numIds; ++k) KIV_TRY(b_decoderDecodeSlot(d, &en->ids[k]));
    }
    // Fewer ids than announced is damage as well.
    return seen == total ? sOKAY : eDBCORRUPTED;
}

KIV_RETCODE readExpandedBucket(KIV_BUCKET *bucket, B_DECODER d) {
    const KIV_BUCKET_BUFFER_INFO &bi = bucket->ki->bufferInfo;
    uint64_t len = 0;
    KIV_TRY(getField(d, &bucket->depth));
    KIV_TRY(getField(d, &bucket->numEntries));
    KIV_TRY(getField(d, &len));
    if (bucket->numEntries > KIV_BUCKET_MAX_ENTRIES) return eDBCORRUPTED;
    if (len == 0) {
        // No block stored: only an empty bucket can have none. It gets a
        // fresh block with one slot reserved per entry, as a compact one.
        if (bucket->numEntries != 0) return eDBCORRUPTED;
        KIV_TRY(allocBucket(bucket, roundUp8(bi.id_len)));
        // The reservations must be set first, since bucket_set_offsets adds them up to place the
        // id lists.
        for (uint32_t i = 0; i < KIV_BUCKET_MAX_ENTRIES; ++i)
            static_cast<KIV_BUCKET_ENTRY *>(bucket->bucket_data)[i].maxIds = 1;
        bucket_set_offsets(bucket);
        return sOKAY;
    }
    // A stored block must hold at least the two fixed areas and be present in full; this is
    // settled before memory is requested.
    if (len < bi.bucket_len + bi.data_len || len % 8 != 0 || len > kiv::decoderInputLeft(d)) return eDBCORRUPTED;
    bucket->bucket_data_len = static_cast<size_t>(len);
    KIV_TRY(allocZero(bucket->bucket_data_len, bucket->tag, &bucket->bucket_data));
    KIV_TRY(getRaw(d, bucket->bucket_data, bucket->bucket_data_len));
    // The ids of each entry in use must lie inside the slot area.
    const uint64_t slotCount = (len - bi.bucket_len - bi.data_len) / sizeof(KIV_SLOT);
    const auto *entries = static_cast<const KIV_BUCKET_ENTRY *>(bucket->bucket_data);
    uint64_t reserved = 0;
    for (uint32_t i = 0; i < bucket->numEntries; ++i) {
        // An entry with more ids than its reservation would run into the next entry's list.
        if (entries[i].numIds > entries[i].maxIds) return eDBCORRUPTED;
        // Summed in 64 bits so that 32-bit reservations cannot wrap. With 10 slots and three
        // reservations of 4, the third entry brings the sum to 12 and fails.
        reserved += entries[i].maxIds;
        if (reserved > slotCount) return eDBCORRUPTED;
    }
    // Runs after the checks and replaces the pointer values that came in with the raw block.
    bucket_set_offsets(bucket);
    return sOKAY;
}

} // namespace

KIV_RETCODE bucket_unpack_compact(KIV_BUCKET *bucket, SCH_KEY_INFO_C key, B_DECODER decoder, PSP_MEMTAG tag) {
    KIV_TRY(b_decoderSeek(decoder, 0));
    // Clears without freeing, so a bucket that owns a block must go through bucket_free first. If
    // the rewind above fails, the bucket is untouched.
    clearBucket(bucket);
    bucket->tag = tag;
    bucket->ki = key;
    // Fails before any field is read when the key's layout cannot hold a bucket.
    if (!layoutUsable(key)) return failBucket(bucket, eRANGE);
    if (KIV_RETCODE rc = readCompactBucket(bucket, decoder); rc != sOKAY) return failBucket(bucket, rc);
    return sOKAY;
}

KIV_RETCODE bucket_unpack_expanded(KIV_BUCKET *bucket, SCH_KEY_INFO_C key, B_DECODER decoder, PSP_MEMTAG tag) {
    KIV_TRY(b_decoderSeek(decoder, 0));
    clearBucket(bucket);
    bucket->tag = tag;
    // Set after the clearing and before reading, because the layout, the allocation and the
    // release on failure all depend on ki and tag.
    bucket->ki = key;
    if (!layoutUsable(key)) return failBucket(bucket, eRANGE);
    if (KIV_RETCODE rc = readExpandedBucket(bucket, decoder); rc != sOKAY) return failBucket(bucket, rc);
    return sOKAY;
}

// Unlike node_free this wipes the whole record, key and tag included, so the bucket must be
// unpacked or set up again before use.
void bucket_free(KIV_BUCKET *bucket) {
    if (bucket->bucket_data != nullptr) PSP_FREE_MEM(bucket->bucket_data, bucket->tag);
    clearBucket(bucket);
}

// ---- chunks ----------------------------------------------------------------------

namespace {
// First field of both chunk forms; the readers have to consume it to reach the owner.
constexpr uint16_t kChunkMarker = 127;
}

KIV_RETCODE chunk_pack_compact(const KIV_CHUNK *chunk, B_ENCODER encoder) {
    KIV_TRY(b_encoderEncodeUint16(encoder, kChunkMarker));
    KIV_TRY(b_encoderEncodeSlot(encoder, chunk->owner));
    KIV_TRY(b_encoderEncodeUint64(encoder, chunk->seq));
    KIV_TRY(b_encoderEncodeUint32(encoder, chunk->len));
    // The data itself is raw in the compact form too; only the fields before it are varints.
    return putRaw(encoder, chunk->bytes, chunk->len);
}

KIV_RETCODE chunk_pack_expanded(const KIV_CHUNK *chunk, B_ENCODER encoder) {
    // Takes two bytes, from the constant's uint16_t type, and the reader's marker variable must
    // have the same width.
    KIV_TRY(putField(encoder, kChunkMarker));
    KIV_TRY(putField(encoder, chunk->owner));
    KIV_TRY(putField(encoder, chunk->seq));
    KIV_TRY(putField(encoder, chunk->len));
    return putRaw(encoder, chunk->bytes, chunk->len);
}

namespace {
// Expects chunk->len to be read already. The forms differ for an empty chunk: the compact reader
// leaves bytes null, while the expanded one still asks the allocator for a block of size 0.
KIV_RETCODE readChunkData(KIV_CHUNK *chunk, B_DECODER d, PSP_MEMTAG tag, bool allocEmpty) {
    chunk->bytes = nullptr;
    if (chunk->len == 0 && !allocEmpty) return sOKAY;
    // Keeps a damaged length from causing a huge allocation.
    if (chunk->len > kiv::decoderInputLeft(d)) return eDBCORRUPTED;
    void *mem = nullptr;
    // Not zero-filled, since the read that follows must fill the whole block or fail.
    KIV_TRY(psp_getMem_rc(chunk->len, tag, PSP_MEM_ZEROOK, nullptr, &mem, __FILE__, __LINE__));
    chunk->bytes = static_cast<uint8_t *>(mem);
    if (KIV_RETCODE rc = getRaw(d, chunk->bytes, chunk->len); rc != sOKAY) {
        if (chunk->bytes != nullptr) PSP_FREE_MEM(chunk->bytes, tag);
        chunk->bytes = nullptr;
        return rc;
    }
    return sOKAY;
}
} // namespace

KIV_RETCODE chunk_unpack_compact(KIV_CHUNK *chunk, B_DECODER decoder, PSP_MEMTAG tag) {
    KIV_TRY(b_decoderSeek(decoder, 0));
    chunk->tag = tag;
    // Cleared before the first field is read, so chunk_free finds nothing to free if decoding
    // stops early.
    chunk->bytes = nullptr;
    uint16_t marker = 0;
    KIV_TRY(b_decoderDecodeUint16(decoder, &marker));
    KIV_TRY(b_decoderDecodeSlot(decoder, &chunk->owner));
    KIV_TRY(b_decoderDecodeUint64(decoder, &chunk->seq));
    KIV_TRY(b_decoderDecodeUint32(decoder, &chunk->len));
    return readChunkData(chunk, decoder, tag, false);
}

KIV_RETCODE chunk_unpack_expanded(KIV_CHUNK *chunk, B_DECODER decoder, PSP_MEMTAG tag) {
    KIV_TRY(b_decoderSeek(decoder, 0));
    chunk->tag = tag;
    chunk->bytes = nullptr;
    uint16_t marker = 0;
    KIV_TRY(getField(decoder, &marker));
    KIV_TRY(getField(decoder, &chunk->owner));
    KIV_TRY(getField(decoder, &chunk->seq));
    KIV_TRY(getField(decoder, &chunk->len));
    // Passing true sends an empty chunk through the allocator as well.
    return readChunkData(chunk, decoder, tag, true);
}

// Only the data is released; owner, seq and len keep their values, so len no longer describes
// bytes afterwards.
void chunk_free(KIV_CHUNK *chunk) {
    if (chunk->bytes != nullptr) PSP_FREE_MEM(chunk->bytes, chunk->tag);
    chunk->bytes = nullptr;
}
