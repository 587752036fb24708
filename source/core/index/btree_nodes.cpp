// btree_nodes.cpp - entry moves inside and between B-tree nodes, the reads
// that check every stored node before the algorithm trusts it, and the
// ending of several holds at once.
#include <cstddef>
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"

namespace {

uint8_t *dataAt(const KIV_NODE *node, uint32_t pos) {
    return node->slotData->node_data + size_t{pos} * node->slotItemLen;
}

// The root of a tree whose drawer was never set up, as a reader that may
// not set it up sees it: no entries, no children. Handed out under read
// holds only, so it is never written.
KIV_NODE *emptyRoot() {
    static KIV_NODE_SLOT_DATA slots{};
    static KIV_NODE root{nullptr, B_TREE_ROOT_SLOT, 0, nullptr, &slots, KIV_INDEX_NODE, 0, 0};
    KIV_ASSERT(root.used == 0 && slots.children[0] == 0);
    return &root;
}

// Starts loading the lines of a node's children, ids and entries that a
// search reads: they sit behind the node record, and loading them together
// overlaps the misses that the bisection and the step to the child would
// otherwise take one after another (at most the first KiB: a bisection of
// long entries reads a few of them).
void prefetchSlots(const KIV_NODE *n) {
    constexpr size_t kLine = 64;
    constexpr size_t kMost = 1024;
    const auto *at = reinterpret_cast<const char *>(n->slotData);
    if (at == nullptr) return;
    const size_t len = offsetof(KIV_NODE_SLOT_DATA, node_data) + size_t{n->used} * n->slotItemLen;
    const size_t end = len < kMost ? len : kMost;
    for (size_t off = 0; off < end; off += kLine) __builtin_prefetch(at + off);
}

// Whether a node's children break its kind: a leaf's must all be empty, an
// inner node's all present and none the node itself. Written without an
// early exit, so that the compiler checks several children at a time.
bool childrenBad(const KIV_NODE *n, KIV_SLOT slot) {
    const KIV_SLOT *c = n->slotData->children;
    if (c[0] == 0) {
        KIV_SLOT any = 0;
        for (uint32_t i = 1; i <= n->used; ++i) any |= c[i];
        return any != 0;
    }
    bool bad = false;
    for (uint32_t i = 0; i <= n->used; ++i) bad |= (c[i] == 0) | (c[i] == slot);
    return bad;
}

} // namespace

uint8_t *btree_entry(const KIV_NODE *node, uint16_t pos) {
    KIV_ASSERT(node != nullptr && node->slotData != nullptr && pos < KIV_NODE_MAX_ENTRIES);
    return dataAt(node, pos);
}

void btree_close_slots(KIV_NODE *node, uint16_t slot) {
    KIV_ASSERT(node->used > 0 && slot < node->used && node->used <= KIV_NODE_MAX_ENTRIES);
    KIV_NODE_SLOT_DATA *d = node->slotData;
    const uint32_t after = node->used - slot - 1u;
    std::memmove(dataAt(node, slot), dataAt(node, slot + 1u), size_t{after} * node->slotItemLen);
    std::memmove(&d->ids[slot], &d->ids[slot + 1], after * sizeof(KIV_SLOT));
    std::memmove(&d->children[slot], &d->children[slot + 1], (after + 1u) * sizeof(KIV_SLOT));
    const uint16_t last = static_cast<uint16_t>(node->used - 1u);
    std::memset(dataAt(node, last), 0, node->slotItemLen);
    d->ids[last] = 0;
    d->children[node->used] = 0;
    node->used = last;
}

void btree_move_slots(KIV_NODE *dst, uint16_t dslot, KIV_NODE *src, uint16_t sslot, uint16_t n) {
    KIV_ASSERT(dst != src && dst->slotItemLen == src->slotItemLen);
    KIV_ASSERT(dslot + n <= KIV_NODE_MAX_ENTRIES && sslot + n <= KIV_NODE_MAX_ENTRIES);
    const size_t len = src->slotItemLen;
    std::memcpy(dataAt(dst, dslot), dataAt(src, sslot), n * len);
    std::memset(dataAt(src, sslot), 0, n * len);
    std::memcpy(&dst->slotData->ids[dslot], &src->slotData->ids[sslot], n * sizeof(KIV_SLOT));
    std::memcpy(&dst->slotData->children[dslot], &src->slotData->children[sslot], (n + 1u) * sizeof(KIV_SLOT));
}

KIV_RETCODE btree_write_nodes(std::initializer_list<kiv::ItemGuard *> nodes) {
    // After a failure the rest stay in their guards, which release them.
    for (kiv::ItemGuard *node : nodes)
        if (*node) KIV_TRY(node->write());
    return sOKAY;
}

// A stored node is checked before anything indexes it by its counts: an
// entry count beyond a stored node's limit, children that are neither all
// empty (a leaf) nor all present (an inner node), or a child naming the
// node itself or item zero. A look (NOPGHOLD) takes the node without a hold
// where the kind can give it so, else with a read hold.
KIV_RETCODE btree_read_node(const B_TREE_FCNS *fcns, void *ctx, KIV_SLOT slot, KIV_HOLD hold, KIV_NODE **node,
                            ITEMHNDL *handle, KIV_ERR hErr) {
    static const char kFn[] = "btree_read_node";
    KIV_ASSERT(node != nullptr && handle != nullptr);
    *node = nullptr;
    *handle = nullptr;
    if (slot == 0) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    const bool peek = hold == NOPGHOLD && fcns->peek_node_fcn != nullptr;
    if (hold == NOPGHOLD && !peek) hold = PGHOLD_R;
    KIV_NODE *n = nullptr;
    kiv::ItemGuard h;
    const KIV_RETCODE rc =
        peek ? fcns->peek_node_fcn(ctx, slot, &n, hErr) : fcns->read_node_fcn(ctx, slot, hold, &n, h.out(), hErr);
    if (rc == sNOTFOUND) {
        // No root item: the drawer was never set up, the tree is empty.
        if (slot != B_TREE_ROOT_SLOT || hold == PGHOLD_W) return KIV_RAISE(hErr, eDELETED, kFn);
        *node = emptyRoot();
        return sOKAY;
    }
    KIV_TRY(rc);
    KIV_ASSERT(n != nullptr && (peek || h));
    // A node read for writing was read by the search that found the place
    // of the change: its slots are loaded.
    if (hold != PGHOLD_W) prefetchSlots(n);
    // A node read before and not taken for writing since is as it was
    // checked (a node held for writing is checked at every read). Assertion
    // builds check it again, to catch a change made under a read hold.
    const bool forRead = hold != PGHOLD_W;
    const bool known = n->shapeChecked != 0 && forRead;
#if !KIV_ASSERTIONS_ON
    if (known) {
        *node = n;
        if (h) *handle = h.handOff();
        return sOKAY;
    }
#endif
    bool bad = n->slotData == nullptr || n->used > B_TREE_MAX_ENTRIES;
    if (!bad && n->used == 0) {
        bad = n->slotData->children[0] != 0;
    } else if (!bad) {
        bad = childrenBad(n, slot);
    }
    KIV_ASSERT(!(known && bad));
    if (bad) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    if (forRead) n->shapeChecked = 1;
    *node = n;
    if (h) *handle = h.handOff();
    return sOKAY;
}

KIV_RETCODE btree_path_enter(B_TREE_CURR *curr, uint32_t level, KIV_SLOT addr, KIV_ERR hErr) {
    if (level >= B_TREE_MAX_LEVELS || addr == 0) return KIV_RAISE(hErr, eDBCORRUPTED, "btree_path_enter");
    for (uint32_t l = 0; l < level; ++l)
        if (curr->node_path[l].addr == addr) return KIV_RAISE(hErr, eDBCORRUPTED, "btree_path_enter");
    curr->node_path[level] = B_TREE_NODE_PATH{addr, 0};
    return sOKAY;
}

KIV_COMPARE btree_compare_ids(KIV_SLOT id, KIV_SLOT entry_id) {
    if (id == 0 || id == entry_id) return KIV_EQ;
    return id < entry_id ? KIV_LT : KIV_GT;
}
