// btree_insert.cpp - insertion into a B-tree: the entry goes into its leaf,
// and a node that reaches 33 entries splits at once into 16, 1 and 16, the
// middle entry going one level up. The root splits into two new nodes and
// keeps the middle entry, so the tree grows at the top and the root stays
// in slot 1.
#include <cstring>
#include <utility>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"

namespace {

constexpr uint16_t kHalf = B_TREE_MIN_ENTRIES; // entries in each half of a split

// Opens entry p (and child p + 1) of node; the entries after it move up.
void openSlot(KIV_NODE *node, uint16_t p) {
    KIV_NODE_SLOT_DATA *d = node->slotData;
    const uint32_t after = node->used - p;
    KIV_ASSERT(node->used < KIV_NODE_MAX_ENTRIES);
    if (after > 0)
        std::memmove(btree_entry(node, static_cast<uint16_t>(p + 1)), btree_entry(node, p),
                     size_t{after} * node->slotItemLen);
    std::memmove(&d->ids[p + 1], &d->ids[p], after * sizeof(KIV_SLOT));
    std::memmove(&d->children[p + 2], &d->children[p + 1], after * sizeof(KIV_SLOT));
    ++node->used;
}

// The root of 33 entries becomes one entry over two new nodes of 16.
KIV_RETCODE splitRoot(const B_TREE_FCNS *fcns, void *ctx, KIV_NODE *root, kiv::ItemGuard rootHandle, KIV_ERR hErr) {
    KIV_SLOT ls = 0, rs = 0;
    KIV_NODE *l = nullptr, *r = nullptr;
    kiv::ItemGuard lh, rh;
    KIV_TRY(fcns->alloc_node_fcn(ctx, &ls, &l, lh.out(), hErr));
    KIV_TRY(fcns->alloc_node_fcn(ctx, &rs, &r, rh.out(), hErr));
    KIV_ASSERT(l->used == 0 && r->used == 0 && l->slotItemLen == root->slotItemLen);
    btree_move_slots(l, 0, root, 0, kHalf);
    btree_move_slots(r, 0, root, kHalf + 1, kHalf);
    l->used = kHalf;
    r->used = kHalf;
    KIV_NODE_SLOT_DATA *d = root->slotData;
    std::memmove(btree_entry(root, 0), btree_entry(root, kHalf), root->slotItemLen);
    std::memset(btree_entry(root, kHalf), 0, root->slotItemLen);
    d->ids[0] = d->ids[kHalf];
    for (uint32_t i = 1; i < KIV_NODE_MAX_ENTRIES; ++i) d->ids[i] = 0;
    for (KIV_SLOT &c : d->children) c = 0;
    d->children[0] = ls;
    d->children[1] = rs;
    root->used = 1;
    return btree_write_nodes({&rootHandle, &lh, &rh});
}

} // namespace

KIV_RETCODE btree_insert(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *pcurr, const void *value, KIV_SLOT id,
                         KIV_ERR hErr) {
    KIV_ASSERT(fcns != nullptr && value != nullptr);
    B_TREE_CURR local;
    B_TREE_CURR *curr = pcurr;
    if (curr == nullptr) {
        curr = &local;
        const KIV_RETCODE rc = btree_locpos(fcns, ctx, curr, KIV_FORWARD, value, id, hErr, nullptr, nullptr);
        if (rc == sOKAY) return KIV_RAISE(hErr, eDUPLICATE, "btree_insert");
        if (rc != sNOTFOUND) return rc;
    }
    return btree_expand_node(fcns, ctx, curr, value, KIV_FALSE, id, 0, hErr);
}

KIV_RETCODE btree_expand_node(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, const void *value,
                              KIV_BOOL_T split, KIV_SLOT id, KIV_SLOT sibling, KIV_ERR hErr) {
    static const char kFn[] = "btree_expand_node";
    const uint16_t level = curr->level;
    if (level >= B_TREE_MAX_LEVELS) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    const B_TREE_NODE_PATH at = curr->node_path[level];
    KIV_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(btree_read_node(fcns, ctx, at.addr, PGHOLD_W, &node, h.out(), hErr));
    // The root is the top of every path; a position must name a place.
    if ((level == 0) != (at.addr == B_TREE_ROOT_SLOT) || at.slot > node->used ||
        (sibling != 0) != (node->slotData->children[0] != 0)) {
        return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    }
    const uint16_t p = at.slot;
    openSlot(node, p);
    KIV_NODE_SLOT_DATA *d = node->slotData;
    d->children[p + 1] = sibling;
    d->ids[p] = id;
    if (split) {
        std::memcpy(btree_entry(node, p), value, node->slotItemLen);
    } else if (const KIV_RETCODE rc = fcns->insert_data_fcn(node, value, p); rc != sOKAY) {
        btree_close_slots(node, p); // as it was: the opened child p + 1 is 0 in a leaf
        return rc;
    }
    if (node->used <= B_TREE_MAX_ENTRIES) {
        // Checked when it was read for writing, and an entry added in place
        // keeps the shape: the next search need not check it again.
        node->shapeChecked = 1;
        return h.write();
    }

    KIV_ASSERT(node->used == KIV_NODE_MAX_ENTRIES);
    if (level == 0) return splitRoot(fcns, ctx, node, std::move(h), hErr);

    // Entries 17 to 32 go to a new right sibling; entry 16 stays in this
    // node's block (beyond used) while the parent copies it.
    KIV_SLOT ns = 0;
    KIV_NODE *right = nullptr;
    kiv::ItemGuard rh;
    KIV_TRY(fcns->alloc_node_fcn(ctx, &ns, &right, rh.out(), hErr));
    KIV_ASSERT(right->used == 0 && right->slotItemLen == node->slotItemLen);
    btree_move_slots(right, 0, node, kHalf + 1, kHalf);
    right->used = kHalf;
    node->used = kHalf;
    for (uint32_t i = kHalf + 1u; i <= KIV_NODE_MAX_ENTRIES; ++i) d->children[i] = 0;
    curr->level = static_cast<uint16_t>(level - 1);
    const KIV_RETCODE rc =
        btree_expand_node(fcns, ctx, curr, btree_entry(node, kHalf), KIV_TRUE, d->ids[kHalf], ns, hErr);
    curr->level = level;
    std::memset(btree_entry(node, kHalf), 0, node->slotItemLen);
    d->ids[kHalf] = 0;
    KIV_TRY(rc);
    return btree_write_nodes({&h, &rh});
}
