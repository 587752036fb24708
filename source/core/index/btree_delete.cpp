// btree_delete.cpp - deletion from a B-tree: an entry of an inner node is
// replaced by its successor from the leftmost leaf of the subtree after it,
// so an entry always leaves a leaf; a node that falls below 16 entries
// borrows through the parent from a sibling of more than 16 (half the
// difference between them, so that a run of deletions does not borrow at
// every one), or else merges with a sibling (15 + 1 + 16 = 32 entries),
// which takes an entry from the parent and may rebalance the parent in
// turn. When the root's last entry merges its two children, the tree loses
// a level and the root (slot 1) holds everything.
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"

namespace {

constexpr uint16_t kMin = B_TREE_MIN_ENTRIES;

void copyEntry(KIV_NODE *dst, uint16_t dpos, const KIV_NODE *src, uint16_t spos) {
    std::memmove(btree_entry(dst, dpos), btree_entry(src, spos), dst->slotItemLen);
    dst->slotData->ids[dpos] = src->slotData->ids[spos];
}

// How many entries a node of `used`, below 16, takes from a sibling of
// `lender`, above 16: half the difference, so that both end near the middle
// and the next deletions from the node find it above 16 again instead of
// borrowing one entry at each (reading and writing three nodes every time).
// The lender keeps 16 at least, also beside a node that a damaged tree
// left far below 16.
uint16_t lendCount(uint16_t used, uint16_t lender) {
    KIV_ASSERT(used < kMin && lender > kMin);
    return static_cast<uint16_t>(std::min((lender - used) / 2, lender - kMin));
}

// node takes k entries through the parent from its left sibling: the
// parent's entry q - 1 in front, the left sibling's last k - 1 before it
// with their k children, and the parent takes the left sibling's entry
// before those.
void borrowLeft(KIV_NODE *node, KIV_NODE *left, KIV_NODE *parent, uint16_t q, uint16_t k) {
    KIV_NODE_SLOT_DATA *d = node->slotData;
    KIV_NODE_SLOT_DATA *ld = left->slotData;
    const uint16_t used = node->used;
    const size_t len = node->slotItemLen;
    const auto keep = static_cast<uint16_t>(left->used - k); // the left sibling's entries that stay
    KIV_ASSERT(k >= 1 && keep >= kMin && used + k <= B_TREE_MAX_ENTRIES);
    std::memmove(btree_entry(node, k), btree_entry(node, 0), size_t{used} * len);
    std::memmove(&d->ids[k], &d->ids[0], used * sizeof(KIV_SLOT));
    std::memmove(&d->children[k], &d->children[0], (used + 1u) * sizeof(KIV_SLOT));
    copyEntry(node, static_cast<uint16_t>(k - 1), parent, static_cast<uint16_t>(q - 1));
    std::memcpy(btree_entry(node, 0), btree_entry(left, static_cast<uint16_t>(keep + 1)), size_t{k - 1u} * len);
    std::memcpy(&d->ids[0], &ld->ids[keep + 1], (k - 1u) * sizeof(KIV_SLOT));
    std::memcpy(&d->children[0], &ld->children[keep + 1], k * sizeof(KIV_SLOT));
    node->used = static_cast<uint16_t>(used + k);
    copyEntry(parent, static_cast<uint16_t>(q - 1), left, keep);
    std::memset(btree_entry(left, keep), 0, size_t{k} * len);
    std::memset(&ld->ids[keep], 0, k * sizeof(KIV_SLOT));
    std::memset(&ld->children[keep + 1], 0, k * sizeof(KIV_SLOT));
    left->used = keep;
}

// node takes k entries through the parent from its right sibling: the
// parent's entry q appended, then the right sibling's first k - 1 with their
// k children, and the parent takes the right sibling's entry after those.
void borrowRight(KIV_NODE *node, KIV_NODE *right, KIV_NODE *parent, uint16_t q, uint16_t k) {
    KIV_NODE_SLOT_DATA *d = node->slotData;
    KIV_NODE_SLOT_DATA *rd = right->slotData;
    const uint16_t used = node->used;
    const size_t len = node->slotItemLen;
    const auto keep = static_cast<uint16_t>(right->used - k); // the right sibling's entries that stay
    KIV_ASSERT(k >= 1 && keep >= kMin && used + k <= B_TREE_MAX_ENTRIES);
    copyEntry(node, used, parent, q);
    std::memcpy(btree_entry(node, static_cast<uint16_t>(used + 1)), btree_entry(right, 0), size_t{k - 1u} * len);
    std::memcpy(&d->ids[used + 1], &rd->ids[0], (k - 1u) * sizeof(KIV_SLOT));
    std::memcpy(&d->children[used + 1], &rd->children[0], k * sizeof(KIV_SLOT));
    node->used = static_cast<uint16_t>(used + k);
    copyEntry(parent, q, right, static_cast<uint16_t>(k - 1));
    std::memmove(btree_entry(right, 0), btree_entry(right, k), size_t{keep} * len);
    std::memmove(&rd->ids[0], &rd->ids[k], keep * sizeof(KIV_SLOT));
    std::memmove(&rd->children[0], &rd->children[k], (keep + 1u) * sizeof(KIV_SLOT));
    std::memset(btree_entry(right, keep), 0, size_t{k} * len);
    std::memset(&rd->ids[keep], 0, k * sizeof(KIV_SLOT));
    std::memset(&rd->children[keep + 1], 0, k * sizeof(KIV_SLOT));
    right->used = keep;
}

} // namespace

KIV_RETCODE btree_delete(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, const void *value, KIV_SLOT id,
                         KIV_ERR hErr) {
    static const char kFn[] = "btree_delete";
    KIV_ASSERT(fcns != nullptr && curr != nullptr && value != nullptr);
    KIV_TRY(btree_locpos(fcns, ctx, curr, KIV_FORWARD, value, id, hErr, nullptr, nullptr));
    const uint16_t level = curr->level;
    KIV_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(btree_read_node(fcns, ctx, curr->node_path[level].addr, PGHOLD_W, &node, h.out(), hErr));
    const uint16_t p = curr->node_path[level].slot;
    if (p >= node->used) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    const KIV_SLOT after = node->slotData->children[p + 1];
    if (after == 0) return btree_shrink(fcns, ctx, curr, node, std::move(h), p, hErr);

    // An inner entry: its successor, the first entry of the leftmost leaf
    // after it, takes its place and leaves that leaf instead.
    curr->node_path[level].slot = static_cast<uint16_t>(p + 1);
    KIV_TRY(btree_adjacent_down(fcns, ctx, curr, KIV_FORWARD, after, hErr, nullptr, nullptr));
    KIV_NODE *leaf = nullptr;
    kiv::ItemGuard lh;
    KIV_TRY(btree_read_node(fcns, ctx, curr->node_path[curr->level].addr, PGHOLD_W, &leaf, lh.out(), hErr));
    if (leaf->used == 0 || leaf->slotData->children[0] != 0) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    copyEntry(node, p, leaf, 0);
    KIV_TRY(h.write());
    return btree_shrink(fcns, ctx, curr, leaf, std::move(lh), 0, hErr);
}

KIV_RETCODE btree_shrink(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_NODE *node, kiv::ItemGuard handle,
                         uint16_t slot, KIV_ERR hErr) {
    static const char kFn[] = "btree_shrink";
    btree_close_slots(node, slot);
    const uint16_t level = curr->level;
    if (level == 0 || node->used >= kMin) return handle.write();

    const uint16_t up = static_cast<uint16_t>(level - 1);
    KIV_NODE *parent = nullptr, *left = nullptr, *right = nullptr;
    kiv::ItemGuard ph, lh, rh;
    KIV_TRY(btree_read_node(fcns, ctx, curr->node_path[up].addr, PGHOLD_W, &parent, ph.out(), hErr));
    const uint16_t q = curr->node_path[up].slot;
    // The path must lead from the parent to this node, an inner node has a
    // sibling, and a sibling is another node (each is held for writing).
    const KIV_SLOT self = curr->node_path[level].addr;
    const KIV_SLOT *kids = parent->slotData->children;
    if (q > parent->used || parent->used == 0 || kids[q] != self || (q > 0 && kids[q - 1] == self) ||
        (q < parent->used && kids[q + 1] == self) || (q > 0 && q < parent->used && kids[q - 1] == kids[q + 1]))
        return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    // The siblings are looked at under read holds; only the one that lends
    // or merges is taken for writing: taking a node for writing records it
    // as modified and, under a mark newer than its last change (a cascade's
    // deletion of a member), copies it into a version of that mark.
    const KIV_SLOT leftSlot = q > 0 ? kids[q - 1] : 0;
    const KIV_SLOT rightSlot = q < parent->used ? kids[q + 1] : 0;
    uint16_t leftUsed = 0, rightUsed = 0;
    for (const auto &[at, used] : {std::pair{leftSlot, &leftUsed}, std::pair{rightSlot, &rightUsed}}) {
        if (at == 0) continue;
        KIV_NODE *sibling = nullptr;
        kiv::ItemGuard sh;
        KIV_TRY(btree_read_node(fcns, ctx, at, PGHOLD_R, &sibling, sh.out(), hErr));
        *used = sibling->used;
        if (at == leftSlot && *used > kMin) break; // the left one lends
    }
    const bool fromLeft = leftSlot != 0 && (leftUsed > kMin || rightUsed <= kMin);
    if (fromLeft)
        KIV_TRY(btree_read_node(fcns, ctx, leftSlot, PGHOLD_W, &left, lh.out(), hErr));
    else
        KIV_TRY(btree_read_node(fcns, ctx, rightSlot, PGHOLD_W, &right, rh.out(), hErr));
    KIV_ASSERT(left != nullptr ? left->used == leftUsed : right->used == rightUsed);
    if (left != nullptr && left->used > kMin) {
        borrowLeft(node, left, parent, q, lendCount(node->used, left->used));
        curr->node_path[up].slot = static_cast<uint16_t>(q - 1);
        return btree_write_nodes({&handle, &lh, &ph});
    }
    if (right != nullptr && right->used > kMin) {
        borrowRight(node, right, parent, q, lendCount(node->used, right->used));
        return btree_write_nodes({&handle, &rh, &ph});
    }
    // Merge: node is below 16 and its sibling holds at most 16 (the left
    // one where there is one).
    if (left != nullptr) {
        curr->node_path[up].slot = static_cast<uint16_t>(q - 1);
        curr->level = up;
        if (up == 0 && parent->used == 1)
            return btree_merge_into_root(ctx, parent, std::move(ph), left, std::move(lh), node, std::move(handle),
                                         hErr);
        curr->level = level;
        return btree_merge_siblings(fcns, ctx, curr, parent, std::move(ph), static_cast<uint16_t>(q - 1), left,
                                    std::move(lh), node, std::move(handle), hErr);
    }
    curr->level = up;
    if (up == 0 && parent->used == 1)
        return btree_merge_into_root(ctx, parent, std::move(ph), node, std::move(handle), right, std::move(rh), hErr);
    curr->level = level;
    return btree_merge_siblings(fcns, ctx, curr, parent, std::move(ph), q, node, std::move(handle), right,
                                std::move(rh), hErr);
}

KIV_RETCODE btree_merge_siblings(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_NODE *pnode,
                                 kiv::ItemGuard phandle, uint16_t pslot, KIV_NODE *lnode, kiv::ItemGuard lhandle,
                                 KIV_NODE *rnode, kiv::ItemGuard rhandle, KIV_ERR hErr) {
    KIV_ASSERT(curr->level > 0 && pslot < pnode->used);
    KIV_ASSERT(lnode->used + 1u + rnode->used <= B_TREE_MAX_ENTRIES);
    copyEntry(lnode, lnode->used, pnode, pslot);
    btree_move_slots(lnode, static_cast<uint16_t>(lnode->used + 1), rnode, 0, rnode->used);
    lnode->used = static_cast<uint16_t>(lnode->used + 1 + rnode->used);
    rnode->used = 0;
    pnode->slotData->children[pslot + 1] = pnode->slotData->children[pslot];
    KIV_TRY(rhandle.remove(hErr));
    KIV_TRY(lhandle.write());
    --curr->level;
    return btree_shrink(fcns, ctx, curr, pnode, std::move(phandle), pslot, hErr);
}

KIV_RETCODE btree_merge_into_root(void *, KIV_NODE *pnode, kiv::ItemGuard phandle, KIV_NODE *lnode,
                                  kiv::ItemGuard lhandle, KIV_NODE *rnode, kiv::ItemGuard rhandle, KIV_ERR hErr) {
    KIV_ASSERT(pnode->used == 1 && pnode->slot == B_TREE_ROOT_SLOT);
    KIV_ASSERT(lnode->used + 1u + rnode->used <= B_TREE_MAX_ENTRIES);
    const uint16_t l = lnode->used;
    copyEntry(pnode, l, pnode, 0);
    btree_move_slots(pnode, 0, lnode, 0, l);
    btree_move_slots(pnode, static_cast<uint16_t>(l + 1), rnode, 0, rnode->used);
    pnode->used = static_cast<uint16_t>(l + 1 + rnode->used);
    lnode->used = 0;
    rnode->used = 0;
    KIV_TRY(lhandle.remove(hErr));
    KIV_TRY(rhandle.remove(hErr));
    return phandle.write();
}
