// blob_index.cpp - the blob index of a large-object column: the B-tree
// operation table of its nodes (in the column's blob drawer, entries of
// row slot and chunk sequence with the chunk's slot as id) and the lookups
// the blob operations make: one chunk, a row's last chunk, insert, delete.
#include <cstring>

#include "core/blob/blob_io.h"
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"

namespace {

const BLOB_INDEX_INFO *infoOf(const void *ctx) {
    const auto *bx = static_cast<const BLOB_INDEX_INFO *>(ctx);
    KIV_ASSERT(bx != nullptr && bx->ci != nullptr && bx->dbi != nullptr);
    return bx;
}

KIV_BLOB_NODE_DATA entryOf(const void *data) {
    KIV_BLOB_NODE_DATA d{};
    std::memcpy(&d, data, sizeof d);
    return d;
}

KIV_COMPARE order(uint64_t a, uint64_t b) { return a < b ? KIV_LT : (a > b ? KIV_GT : KIV_EQ); }

KIV_COMPARE compareEntries(const KIV_BLOB_NODE_DATA &a, const KIV_BLOB_NODE_DATA &b) {
    const KIV_COMPARE c = order(a.slot, b.slot);
    return c != KIV_EQ ? c : order(a.seq, b.seq);
}

KIV_RETCODE blobindex_btree_alloc_node(void *ctx, KIV_SLOT *slot, KIV_NODE **node, ITEMHNDL *handle, KIV_ERR hErr) {
    const BLOB_INDEX_INFO *bx = infoOf(ctx);
    KIV_TRY(dio_allocNextSlot(sch_col_lob_drawer_ndx(bx->ci), slot, hErr, bx->dbi));
    return dio_new_blob_node(bx->ci, *slot, node, handle, hErr, bx->dbi);
}

// The root (slot 1) comes with the blob drawer (dio_get_tree_node).
KIV_RETCODE blobindex_btree_read_node(void *ctx, KIV_SLOT slot, KIV_HOLD hold, KIV_NODE **node, ITEMHNDL *handle,
                                      KIV_ERR hErr) {
    static const char kFn[] = "blobindex_btree_read_node";
    const BLOB_INDEX_INFO *bx = infoOf(ctx);
    const KIV_DRAWER drawer = sch_col_lob_drawer_ndx(bx->ci);
    KIV_DB_OBJ *o = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    // sNOTFOUND: the drawer is not set up, empty to this reader.
    KIV_TRY(dio_get_tree_node(bx->ci, drawer, slot, hold, dio_read_blob_node, &o, h.out(), &st, hErr, bx->dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0) return KIV_RAISE(hErr, eDELETED, kFn);
    if (o->type != KIV_DB_NODE_OBJ || o->obj.node.type != KIV_BLOB_NODE ||
        o->obj.node.slotItemLen != sizeof(KIV_BLOB_NODE_DATA)) {
        return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    }
    *node = &o->obj.node;
    *handle = h.handOff();
    return sOKAY;
}

KIV_RETCODE blobindex_btree_compare_data(void *ctx, const void *value, KIV_SLOT id, const void *data, KIV_SLOT entry_id,
                                         KIV_COMPARE *cmp) {
    (void)infoOf(ctx);
    *cmp = compareEntries(*static_cast<const KIV_BLOB_NODE_DATA *>(value), entryOf(data));
    if (*cmp == KIV_EQ) *cmp = btree_compare_ids(id, entry_id);
    return sOKAY;
}

KIV_RETCODE blobindex_btree_insert_data(KIV_NODE *node, const void *value, uint16_t pos) {
    KIV_ASSERT(node != nullptr && node->type == KIV_BLOB_NODE && node->slotItemLen == sizeof(KIV_BLOB_NODE_DATA));
    std::memcpy(btree_entry(node, pos), value, sizeof(KIV_BLOB_NODE_DATA));
    return sOKAY;
}

KIV_RETCODE blobindex_btree_check_data(void *ctx, const void *a, KIV_SLOT aid, const void *b, KIV_SLOT bid,
                                       KIV_COMPARE *cmp) {
    (void)infoOf(ctx);
    *cmp = compareEntries(entryOf(a), entryOf(b));
    if (*cmp == KIV_EQ) *cmp = order(aid, bid);
    return sOKAY;
}

// A drawer without item zero has never held a blob; reading it (outside a
// write lock, where it cannot be set up) finds nothing rather than a
// missing root.
KIV_RETCODE drawerExists(SCH_COL_INFO_C ci, KIV_ERR hErr, DB_INSTANCE *dbi) {
    kiv::ItemGuard zh;
    return dio_get_iz(sch_col_lob_drawer_ndx(ci), PGHOLD_R, nullptr, zh.out(), hErr, dbi);
}

} // namespace

const B_TREE_FCNS blobindex_btree_fcns = {blobindex_btree_alloc_node,
                                          blobindex_btree_read_node,
                                          blobindex_btree_compare_data,
                                          blobindex_btree_insert_data,
                                          blobindex_btree_check_data,
                                          nullptr,
                                          nullptr,
                                          nullptr};

KIV_RETCODE blobindex_found(void *ctx, const void *node_data, uint16_t, KIV_SLOT id) {
    auto *f = static_cast<BLOB_INDEX_FOUND *>(ctx);
    const KIV_BLOB_NODE_DATA d = entryOf(node_data);
    f->found = d.slot == f->rowSlot ? KIV_TRUE : KIV_FALSE;
    f->seq = d.seq;
    f->chunkSlot = id;
    return sOKAY;
}

KIV_RETCODE blobindex_find(SCH_COL_INFO_C ci, KIV_SLOT rowSlot, uint64_t seq, KIV_SLOT *chunkSlot, KIV_ERR hErr,
                           DB_INSTANCE *dbi) {
    KIV_ASSERT(ci != nullptr && chunkSlot != nullptr && dbi != nullptr && rowSlot != 0);
    *chunkSlot = 0;
    KIV_TRY(drawerExists(ci, hErr, dbi)); // sNOTFOUND: no chunk
    BLOB_INDEX_INFO bx{ci, dbi};
    const KIV_BLOB_NODE_DATA search{rowSlot, seq};
    BLOB_INDEX_FOUND f{rowSlot, 0, 0, KIV_FALSE};
    B_TREE_CURR curr{};
    KIV_TRY(btree_locpos(&blobindex_btree_fcns, &bx, &curr, KIV_FORWARD, &search, 0, hErr, blobindex_found, &f));
    KIV_ASSERT(f.found && f.seq == seq);
    // Node ids are stored bytes: an entry naming slot 0 (item zero) names no chunk.
    if (f.chunkSlot == 0) return KIV_RAISE(hErr, eDBCORRUPTED, "blobindex_find");
    *chunkSlot = f.chunkSlot;
    return sOKAY;
}

KIV_RETCODE blobindex_last(SCH_COL_INFO_C ci, KIV_SLOT rowSlot, uint64_t *seq, KIV_SLOT *chunkSlot, KIV_ERR hErr,
                           DB_INSTANCE *dbi) {
    KIV_ASSERT(ci != nullptr && seq != nullptr && chunkSlot != nullptr && dbi != nullptr && rowSlot != 0);
    *seq = 0;
    *chunkSlot = 0;
    KIV_TRY(drawerExists(ci, hErr, dbi));
    BLOB_INDEX_INFO bx{ci, dbi};
    const KIV_BLOB_NODE_DATA search{rowSlot, UINT64_MAX};
    BLOB_INDEX_FOUND f{rowSlot, 0, 0, KIV_FALSE};
    B_TREE_CURR curr{};
    // Backward from the highest sequence the row could have: the search
    // stops on the entry before that place, which one step shows.
    KIV_RETCODE rc =
        btree_locpos(&blobindex_btree_fcns, &bx, &curr, KIV_REVERSE, &search, 0, hErr, blobindex_found, &f);
    if (rc == sNOTFOUND)
        rc = btree_adjacent(&blobindex_btree_fcns, &bx, &curr, KIV_REVERSE, KIV_FALSE, hErr, blobindex_found, &f);
    KIV_TRY(rc);
    if (!f.found) return sNOTFOUND;
    if (f.chunkSlot == 0) return KIV_RAISE(hErr, eDBCORRUPTED, "blobindex_last");
    *seq = f.seq;
    *chunkSlot = f.chunkSlot;
    return sOKAY;
}

KIV_RETCODE blobindex_insert(SCH_COL_INFO_C ci, KIV_SLOT rowSlot, uint64_t seq, KIV_SLOT chunkSlot, KIV_ERR hErr,
                             DB_INSTANCE *dbi) {
    KIV_ASSERT(ci != nullptr && dbi != nullptr && rowSlot != 0 && chunkSlot != 0);
    BLOB_INDEX_INFO bx{ci, dbi};
    const KIV_BLOB_NODE_DATA value{rowSlot, seq};
    return btree_insert(&blobindex_btree_fcns, &bx, nullptr, &value, chunkSlot, hErr);
}

KIV_RETCODE blobindex_delete(SCH_COL_INFO_C ci, KIV_SLOT rowSlot, uint64_t seq, KIV_SLOT chunkSlot, KIV_ERR hErr,
                             DB_INSTANCE *dbi) {
    KIV_ASSERT(ci != nullptr && dbi != nullptr && rowSlot != 0);
    BLOB_INDEX_INFO bx{ci, dbi};
    const KIV_BLOB_NODE_DATA value{rowSlot, seq};
    B_TREE_CURR curr{};
    return btree_delete(&blobindex_btree_fcns, &bx, &curr, &value, chunkSlot, hErr);
}
