// index_damage.h - the damage the index and key fuzz targets do to an
// index: one field of a B-tree node, an AVL link record, a hash bucket or an
// R-tree node changed as the item cache holds it, under the caller's update
// transaction. Each change is told by an input's bytes (ItemChange); the
// targets only decode their groups into these, so a seed means the same
// damage in every target that uses it. A failure of a step aborts through
// check.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/db_structs.h"
#include "fuzz_files.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "core/item_structs.h"
#include "base/schema/schema.h"

namespace kivfuzz {

// One change an input describes: the item (taken modulo the items there
// are), the field (taken modulo the kinds of field of the item), the
// field's index (an AVL change has none) and a 16-bit value.
struct ItemChange {
    uint8_t item = 0;
    uint8_t field = 0;
    uint8_t index = 0;
    uint16_t value = 0;
};

// The 16-bit value of an input: the byte at v high, the next one low.
inline uint16_t changeValue(const uint8_t *v) { return static_cast<uint16_t>((v[0] << 8) | v[1]); }

// Changes node 1 + item % nodes of B-tree key ki (field % 4): the entry
// count, value % 34; child index % 34, value % (nodes + 3), so that a child
// may name a slot without a node; row id index % 33, set to id (the
// caller's choice made of the value); the data byte at index * 8 + value's
// high byte (modulo the node's data bytes), value's low byte xored in.
inline void damageBtreeNode(SCH_KEY_INFO_C ki, uint64_t nodes, const ItemChange &c, KIV_SLOT id, KIV_ERR err,
                            DB_INSTANCE *dbi) {
    KIV_DB_OBJ *o = nullptr;
    ITEMHNDL hd = nullptr;
    check(dio_get_item(ki, sch_key_drawer_ndx(ki), 1 + c.item % nodes, PGHOLD_W, dio_read_index_node, &o, &hd, nullptr,
                       err, dbi) == sOKAY);
    KIV_NODE *n = &o->obj.node;
    check(n->slotData != nullptr);
    switch (c.field % 4) {
        case 0:
            n->used = static_cast<uint16_t>(c.value % (KIV_NODE_MAX_ENTRIES + 1));
            break;
        case 1:
            n->slotData->children[c.index % (KIV_NODE_MAX_ENTRIES + 1)] = c.value % (nodes + 3);
            break;
        case 2:
            n->slotData->ids[c.index % KIV_NODE_MAX_ENTRIES] = id;
            break;
        default: {
            const size_t bytes = size_t{KIV_NODE_MAX_ENTRIES} * n->slotItemLen;
            uint8_t *at = n->slotData->node_data + (size_t{c.index} * 8 + (c.value >> 8)) % bytes;
            *at = static_cast<uint8_t>(*at ^ c.value);
            break;
        }
    }
    check(dio_write(hd) == sOKAY);
}

// Changes the link record of row 1 + item % rows of table's AVL key ki, or
// the tree's root (field % 5): the flags, set to value; the left link, value
// % (rows + 3), so that a link may name a slot without a row; the right
// link, likewise; the flags, value xored in; the root, value % (rows + 3).
inline void damageAvlLink(SCH_TBL_INFO_C table, SCH_KEY_INFO_C ki, KIV_SLOT rows, const ItemChange &c, KIV_ERR err,
                          DB_INSTANCE *dbi) {
    const KIV_SLOT link = c.value % (rows + 3);
    if (c.field % 5 == 4) {
        check(iz_setAvlRoot(sch_tbl_drawer(table), sch_key_ndx(ki), link, err, dbi) == sOKAY);
        return;
    }
    KIV_ROW *row = nullptr;
    ITEMHNDL hd = nullptr;
    KIV_DB_OBJ_STATUS st{};
    check(dio_get_row(table, 1 + c.item % rows, PGHOLD_W, &row, &hd, &st, err, dbi) == sOKAY);
    KIV_AVL *e = row_avl_entry(row, sch_avl_index(ki));
    check(e != nullptr);
    switch (c.field % 5) {
        case 0:
            e->flags = c.value;
            break;
        case 1:
            e->left = link;
            break;
        case 2:
            e->right = link;
            break;
        default:
            e->flags = static_cast<uint16_t>(e->flags ^ c.value);
            break;
    }
    check(dio_write(hd) == sOKAY);
}

// Changes bucket buckets[item % buckets] of the hash index of hi, or the
// global depth in item zero (field % 8): the entry count, value % 33 (with
// value's high bit, value); entry index % 31's cached code, value xored in
// at bit (index / 31) % 49; its row-slot count, value % 4; its reservation,
// value % 4 (with value's high bit, value); the depth, value % 66; the
// global depth, value % 66; the key byte at index * 8 + value's high byte
// (modulo the key area), value's low byte xored in and the entry's cached
// code dropped; the first row slot of entry index % the entries in use, set
// to id (the caller's choice made of the value), when the bucket is sound.
inline void damageHashBucket(HASH_INFO *hi, const std::vector<KIV_SLOT> &buckets, const ItemChange &c, KIV_SLOT id,
                             KIV_ERR err) {
    const KIV_DRAWER drawer = sch_key_drawer_ndx(hi->ki);
    const bool high = (c.value & 0x8000u) != 0;
    const uint32_t field = c.field % 8u;
    if (field == 5) {
        check(iz_setnext(drawer, c.value % 66u, err, hi->dbi) == sOKAY);
        return;
    }
    KIV_DB_OBJ *o = nullptr;
    ITEMHNDL hd = nullptr;
    check(dio_get_item(hi->ki, drawer, buckets[c.item % buckets.size()], PGHOLD_W, dio_read_bucket, &o, &hd, nullptr,
                       err, hi->dbi) == sOKAY);
    KIV_BUCKET *b = &o->obj.bucket;
    KIV_BUCKET_ENTRY &e = b->entries[c.index % KIV_BUCKET_MAX_ENTRIES];
    switch (field) {
        case 0:
            b->numEntries = high ? c.value : c.value % 33u;
            break;
        case 1:
            e.hashValue ^= uint64_t{c.value} << ((c.index / KIV_BUCKET_MAX_ENTRIES) % 49u);
            break;
        case 2:
            e.numIds = c.value % 4u;
            break;
        case 3:
            e.maxIds = high ? c.value : c.value % 4u;
            break;
        case 4:
            b->depth = c.value % 66u;
            break;
        case 6: {
            const size_t bytes = size_t{KIV_BUCKET_MAX_ENTRIES} * hi->ki->bufferInfo.key_byte_len;
            uint8_t *at = b->key_data + (size_t{c.index} * 8 + (c.value >> 8)) % bytes;
            *at = static_cast<uint8_t>(*at ^ c.value);
            e.hashIsValid = KIV_FALSE;
            break;
        }
        default:
            // Only an entry in use of a bucket still sound has its slots
            // where its record points.
            if (hash_check_bucket(hi, b) == sOKAY && b->numEntries > 0) b->entries[c.index % b->numEntries].ids[0] = id;
            break;
    }
    check(dio_write(hd) == sOKAY);
}

// Changes node 1 + item % nodes of R-tree key ki of dims dimensions (none
// when the slot holds no node; field % 6): the entry count, value % 34; the
// level, value % 21; the dimension count, value % 4; the child or row id of
// entry index % 32, set to id (the caller's choice made of the value); the
// coordinate (index / 32) % (2 * dims) of that entry, the signed value or,
// for a value with high byte 0xFF, NaN; that entry's lower and upper corner
// of its first dimension swapped.
inline void damageRtreeNode(SCH_KEY_INFO_C ki, uint64_t nodes, uint16_t dims, const ItemChange &c, KIV_SLOT id,
                            KIV_ERR err, DB_INSTANCE *dbi) {
    KIV_RTREE_NODE *n = nullptr;
    ITEMHNDL hd = nullptr;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    check(dio_get_rtree_node(ki, 1 + c.item % nodes, PGHOLD_W, &n, &hd, &st, err, dbi) == sOKAY);
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || n == nullptr || n->slotData == nullptr) {
        dio_release(hd);
        return;
    }
    // Coordinates are addressed over the arrays as allocated, for the key's
    // dimensions, whatever the node's dimension count now says.
    const size_t coords = size_t{2} * dims;
    const size_t entry = c.index % R_TREE_MAX_ENTRIES;
    double *box = n->slotData->boundary + entry * coords;
    switch (c.field % 6) {
        case 0:
            n->used = static_cast<uint16_t>(c.value % (R_TREE_MAX_ENTRIES + 2));
            break;
        case 1:
            n->level = static_cast<uint16_t>(c.value % (R_TREE_MAX_DEPTH + 2));
            break;
        case 2:
            n->dim = static_cast<uint16_t>(c.value % (R_TREE_MAX_DIMS + 1));
            break;
        case 3:
            n->slotData->ids[entry] = id;
            break;
        case 4:
            box[(c.index / R_TREE_MAX_ENTRIES) % coords] = (c.value >> 8) == 0xFF
                                                               ? std::numeric_limits<double>::quiet_NaN()
                                                               : static_cast<double>(static_cast<int16_t>(c.value));
            break;
        default:
            std::swap(box[0], box[dims]);
            break;
    }
    check(dio_write(hd) == sOKAY);
}

} // namespace kivfuzz
