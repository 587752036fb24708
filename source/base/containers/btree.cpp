/*
 * btree.cpp - B_BT, the in-memory ordered set of caller pointers.
 *
 * A node with `used` items keeps item i in slots[i].data and the subtree
 * below item i in slots[i].child; slots[used].child is the rightmost child.
 * The cursor is the path from the root to the current item: at every level
 * but the deepest, `slot` is the index of the child descended into; at the
 * deepest level it is the item (or, after a miss, the place where the probe
 * would go).
 *
 * Every operation that frees nodes rebuilds the cursor from the root or
 * drops it, so the shortcut of find through the cursor's node only ever
 * looks at a node of the tree. An add takes every node a split will need
 * before it changes anything, so a failed allocation leaves the tree as it
 * was.
 */
#include "btree.h"

#include <string.h>

#include "container_lock.h"
#include "psp.h"

namespace {

constexpr uint32_t kPathStep = 5;  // cursor levels added at a time
constexpr uint32_t kMinSlots = 3;
// Most nodes one add can split: one per level plus a second for the root.
constexpr uint32_t kMaxNewNodes = 64;

inline bool isLeaf(const B_BTREE_NODE *n) { return n->slots[0].child == nullptr; }

// Slot arrays hold slots + 1 items and one more child.
inline size_t slotArrayBytes(const B_BTREE *t) { return (size_t{t->slots} + 2) * sizeof(B_BTREE_SLOT); }

B_BTREE_NODE *newNode(B_BTREE *t) {
    auto *n = static_cast<B_BTREE_NODE *>(
        psp_poolGetMem(t->node_pool, sizeof(B_BTREE_NODE), PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (n == nullptr) return nullptr;
    n->slots = static_cast<B_BTREE_SLOT *>(
        psp_poolGetMem(t->slot_pool, slotArrayBytes(t), PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (n->slots == nullptr) {
        psp_poolPut(t->node_pool, n);
        return nullptr;
    }
    return n;
}

void freeNode(B_BTREE *t, B_BTREE_NODE *n) {
    psp_poolPut(t->slot_pool, n->slots);
    psp_poolPut(t->node_pool, n);
}

inline int compare(const B_BTREE *t, const void *probe, const void *item) {
    const KIV_COMPARE c = t->cmpfcn(probe, item, t->ctx);
    // Only -1 and 1 order; anything else is a match.
    return c == KIV_LT ? -1 : (c == KIV_GT ? 1 : 0);
}

// Bisects the node's items. Found: *slot is the item. Not found: *slot is
// the child to descend into (the first item greater than the probe).
bool searchNode(const B_BTREE *t, B_BTREE_PATH *p, const void *probe) {
    const B_BTREE_NODE *n = p->node;
    uint32_t lo = 0;
    uint32_t hi = n->used;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int c = compare(t, probe, n->slots[mid].data);
        if (c < 0) {
            hi = mid;
        } else if (c > 0) {
            lo = mid + 1;
        } else {
            p->slot = mid;
            p->slot_zero_used = KIV_FALSE;
            return true;
        }
    }
    p->slot = lo;
    p->slot_zero_used = (lo == 0 && n->used > 0) ? KIV_TRUE : KIV_FALSE;
    return false;
}

// Descends from the root; the cursor ends on the item or, on a miss, at the
// place in a leaf where the probe would go.
bool locate(B_BTREE *t, const void *probe) {
    B_BTREE_NODE *n = &t->root;
    for (uint32_t level = 0;; ++level) {
        B_BTREE_PATH *p = &t->path[level];
        p->node = n;
        const bool found = searchNode(t, p, probe);
        if (found || isLeaf(n)) {
            t->pathlevel = level;
            return found;
        }
        n = n->slots[p->slot].child;
    }
}

// From a miss: the first item greater than the probe, or null. A null result
// leaves the cursor past the end, so that a step back gives the last item.
void *nextFromMiss(B_BTREE *t) {
    uint32_t level = t->pathlevel;
    const B_BTREE_PATH *p = &t->path[level];
    if (p->slot < p->node->used) return p->node->slots[p->slot].data;
    while (level > 0) {
        --level;
        p = &t->path[level];
        if (p->slot < p->node->used) {
            t->path[level].slot_zero_used = KIV_FALSE;
            t->pathlevel = level;
            return p->node->slots[p->slot].data;
        }
    }
    return nullptr;
}

// Leftmost (rightmost) descent from the node at `level`, recording the path.
void *descendFirst(B_BTREE *t, uint32_t level, B_BTREE_NODE *n) {
    for (;; ++level) {
        B_BTREE_PATH *p = &t->path[level];
        p->node = n;
        p->slot = 0;
        p->slot_zero_used = KIV_FALSE;
        if (isLeaf(n)) break;
        n = n->slots[0].child;
    }
    t->pathlevel = level;
    return n->slots[0].data;
}

void *descendLast(B_BTREE *t, uint32_t level, B_BTREE_NODE *n) {
    for (;; ++level) {
        B_BTREE_PATH *p = &t->path[level];
        p->node = n;
        p->slot_zero_used = KIV_FALSE;
        if (isLeaf(n)) {
            p->slot = n->used - 1;
            break;
        }
        p->slot = n->used;
        n = n->slots[n->used].child;
    }
    t->pathlevel = level;
    return n->slots[n->used - 1].data;
}

void *stepNext(B_BTREE *t) {
    if (t->pathlevel == B_BT_NO_PATH) return nullptr;
    uint32_t level = t->pathlevel;
    B_BTREE_PATH *p = &t->path[level];
    B_BTREE_NODE *n = p->node;
    const uint32_t s = p->slot + 1;
    if (!isLeaf(n)) {
        p->slot = s;
        return descendFirst(t, level + 1, n->slots[s].child);
    }
    if (s < n->used) {
        p->slot = s;
        return n->slots[s].data;
    }
    // Past the leaf's last item: the next item is that of the first
    // ancestor whose child index is not its last.
    while (level > 0) {
        --level;
        p = &t->path[level];
        if (p->slot < p->node->used) {
            p->slot_zero_used = KIV_FALSE;
            t->pathlevel = level;
            return p->node->slots[p->slot].data;
        }
    }
    t->pathlevel = B_BT_NO_PATH;
    return nullptr;
}

void *stepPrev(B_BTREE *t) {
    if (t->pathlevel == B_BT_NO_PATH) return nullptr;
    uint32_t level = t->pathlevel;
    B_BTREE_PATH *p = &t->path[level];
    B_BTREE_NODE *n = p->node;
    if (!isLeaf(n)) {
        // The deepest level of the cursor is on an item whenever it is an
        // inner node: the items before it are in the subtree to its left.
        return descendLast(t, level + 1, n->slots[p->slot].child);
    }
    // The item before child index c of an ancestor (or before place c of
    // the leaf) is item c - 1.
    for (;;) {
        p = &t->path[level];
        if (p->slot > 0) {
            --p->slot;
            p->slot_zero_used = KIV_FALSE;
            t->pathlevel = level;
            return p->node->slots[p->slot].data;
        }
        if (level == 0) break;
        --level;
    }
    t->pathlevel = B_BT_NO_PATH;
    return nullptr;
}

// Inserts item at index s of the node, with rc as its right child.
void insertAt(B_BTREE_NODE *n, uint32_t s, void *item, B_BTREE_NODE *rc) {
    B_BTREE_SLOT *sl = n->slots;
    for (uint32_t j = n->used; j > s; --j) sl[j].data = sl[j - 1].data;
    for (uint32_t j = n->used + 1; j > s + 1; --j) sl[j].child = sl[j - 1].child;
    sl[s].data = item;
    sl[s + 1].child = rc;
    ++n->used;
}

// Removes item s of the node with its right child.
void removeAt(B_BTREE_NODE *n, uint32_t s) {
    B_BTREE_SLOT *sl = n->slots;
    for (uint32_t j = s; j + 1 < n->used; ++j) sl[j].data = sl[j + 1].data;
    for (uint32_t j = s + 1; j < n->used; ++j) sl[j].child = sl[j + 1].child;
    --n->used;
    sl[n->used].data = nullptr;
    sl[n->used + 1].child = nullptr;
}

// Copies items [from, from + count) with their left children, and the child after
// the last of them, to the start of dst.
void copyRun(B_BTREE_SLOT *dst, const B_BTREE_SLOT *src, uint32_t from, uint32_t count) {
    memcpy(dst, src + from, size_t{count} * sizeof(B_BTREE_SLOT));
    dst[count].child = src[from + count].child;
    dst[count].data = nullptr;
}

void clearFrom(B_BTREE_NODE *n, uint32_t first, uint32_t end) {
    for (uint32_t j = first; j < end; ++j) n->slots[j] = B_BTREE_SLOT{nullptr, nullptr};
}

bool ensurePath(B_BTREE *t, uint32_t levels) {
    if (levels <= t->pathsize) return true;
    const uint32_t size = t->pathsize + kPathStep;
    auto *p = static_cast<B_BTREE_PATH *>(psp_extendMem(t->path, size_t{size} * sizeof(B_BTREE_PATH), t->tag,
                                                        PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__));
    if (p == nullptr) return false;
    t->path = p;
    t->pathsize = size;
    return true;
}

KIV_RETCODE addItem(B_BTREE *t, void *item) {
    t->next_value = nullptr;
    if (locate(t, item)) return eDUPLICATE;
    const uint32_t leaf = t->pathlevel;
    t->pathlevel = B_BT_NO_PATH;  // the cursor does not survive an add

    // Nodes the insertion will split: full ones from the leaf upward.
    uint32_t splits = 0;
    uint32_t level = leaf + 1;
    while (level > 0 && t->path[level - 1].node->used == t->slots) {
        ++splits;
        --level;
    }
    const bool rootSplits = splits == leaf + 1;
    if (rootSplits && !ensurePath(t, leaf + 2)) return eNOMEMORY;
    const uint32_t need = splits + (rootSplits ? 1 : 0);
    if (need > kMaxNewNodes) return eNOMEMORY;
    B_BTREE_NODE *fresh[kMaxNewNodes];
    for (uint32_t i = 0; i < need; ++i) {
        fresh[i] = newNode(t);
        if (fresh[i] == nullptr) {
            while (i > 0) freeNode(t, fresh[--i]);
            return eNOMEMORY;
        }
    }

    uint32_t taken = 0;
    const uint32_t m = (t->slots + 1) / 2;
    void *up = item;
    B_BTREE_NODE *right = nullptr;
    level = leaf;
    for (;;) {
        B_BTREE_NODE *n = t->path[level].node;
        insertAt(n, t->path[level].slot, up, right);
        if (n->used <= t->slots) break;
        up = n->slots[m].data;
        if (level == 0) {
            // The root keeps only the middle item over two new halves.
            B_BTREE_NODE *l = fresh[taken++];
            B_BTREE_NODE *r = fresh[taken++];
            copyRun(l->slots, n->slots, 0, m);
            l->used = m;
            copyRun(r->slots, n->slots, m + 1, t->slots - m);
            r->used = t->slots - m;
            clearFrom(n, 0, t->slots + 2);
            n->slots[0].data = up;
            n->slots[0].child = l;
            n->slots[1].child = r;
            n->used = 1;
            break;
        }
        right = fresh[taken++];
        copyRun(right->slots, n->slots, m + 1, t->slots - m);
        right->used = t->slots - m;
        n->used = m;
        n->slots[m].data = nullptr;  // child m stays: it is the left half's last
        clearFrom(n, m + 1, t->slots + 2);
        --level;
    }
    ++t->count;
    return sOKAY;
}

// Restores the minimum fill of the node at `level` after a removal, moving
// up the path as merges empty parents.
void rebalance(B_BTREE *t, uint32_t level) {
    const uint32_t h = t->slots / 2;
    while (level > 0) {
        B_BTREE_NODE *n = t->path[level].node;
        if (n->used >= h) return;
        B_BTREE_NODE *parent = t->path[level - 1].node;
        const uint32_t ci = t->path[level - 1].slot;
        B_BTREE_NODE *ls = ci > 0 ? parent->slots[ci - 1].child : nullptr;
        B_BTREE_NODE *rs = ci < parent->used ? parent->slots[ci + 1].child : nullptr;
        if (ls != nullptr && ls->used > h) {
            // The separator comes down in front; the left sibling's last
            // item goes up in its place.
            insertAt(n, 0, parent->slots[ci - 1].data, n->slots[0].child);
            n->slots[0].child = ls->slots[ls->used].child;
            parent->slots[ci - 1].data = ls->slots[ls->used - 1].data;
            ls->slots[ls->used].child = nullptr;
            --ls->used;
            ls->slots[ls->used].data = nullptr;
            return;
        }
        if (rs != nullptr && rs->used > h) {
            n->slots[n->used].data = parent->slots[ci].data;
            n->slots[n->used + 1].child = rs->slots[0].child;
            ++n->used;
            parent->slots[ci].data = rs->slots[0].data;
            // Drop the right sibling's first item and first child.
            rs->slots[0].child = rs->slots[1].child;
            removeAt(rs, 0);
            return;
        }
        // Merge with a sibling, the left one when there is one.
        const uint32_t sep = ls != nullptr ? ci - 1 : ci;
        B_BTREE_NODE *l = ls != nullptr ? ls : n;
        B_BTREE_NODE *r = ls != nullptr ? n : rs;
        if (parent->used == 1 && level == 1) {
            // The root's last separator: both halves move up into it and the
            // tree loses a level.
            void *mid = parent->slots[0].data;
            const uint32_t lu = l->used;
            const uint32_t ru = r->used;
            copyRun(parent->slots, l->slots, 0, lu);
            parent->slots[lu].data = mid;
            copyRun(parent->slots + lu + 1, r->slots, 0, ru);
            parent->used = lu + 1 + ru;
            freeNode(t, l);
            freeNode(t, r);
            return;
        }
        const uint32_t lu = l->used;
        l->slots[lu].data = parent->slots[sep].data;
        copyRun(l->slots + lu + 1, r->slots, 0, r->used);
        l->used = lu + 1 + r->used;
        // The parent loses the separator and its right child (r).
        removeAt(parent, sep);
        freeNode(t, r);
        --level;
    }
}

// Removes the item at the cursor's deepest level; the path is used for
// rebalancing and is no longer a cursor afterwards.
void *removeAtCursor(B_BTREE *t) {
    uint32_t level = t->pathlevel;
    B_BTREE_PATH *p = &t->path[level];
    B_BTREE_NODE *n = p->node;
    void *item = n->slots[p->slot].data;
    if (!isLeaf(n)) {
        // Take the successor's place: the leftmost item right of this one.
        const uint32_t s = p->slot;
        p->slot = s + 1;
        descendFirst(t, level + 1, n->slots[s + 1].child);
        level = t->pathlevel;
        B_BTREE_NODE *leafNode = t->path[level].node;
        n->slots[s].data = leafNode->slots[0].data;
        n = leafNode;
        p = &t->path[level];
    }
    removeAt(n, p->slot);
    rebalance(t, level);
    --t->count;
    t->pathlevel = B_BT_NO_PATH;
    return item;
}

void *deleteItem(B_BTREE *t, const void *lookup) {
    t->next_value = nullptr;
    if (!locate(t, lookup)) {
        t->pathlevel = B_BT_NO_PATH;
        return nullptr;
    }
    void *item = removeAtCursor(t);
    // Keep the stepping going: the next item, with the cursor on it.
    if (locate(t, lookup)) {
        t->next_value = t->path[t->pathlevel].node->slots[t->path[t->pathlevel].slot].data;
    } else {
        t->next_value = nextFromMiss(t);
    }
    return item;
}

void *deleteEnd(B_BTREE *t, bool first) {
    t->next_value = nullptr;
    if (t->count == 0) {
        t->pathlevel = B_BT_NO_PATH;
        return nullptr;
    }
    if (first)
        descendFirst(t, 0, &t->root);
    else
        descendLast(t, 0, &t->root);
    return removeAtCursor(t);
}

void *findItem(B_BTREE *t, const void *lookup) {
    t->next_value = nullptr;
    if (t->pathlevel != B_BT_NO_PATH) {
        // Neighbouring lookups often end in the node the cursor is on.
        B_BTREE_PATH *p = &t->path[t->pathlevel];
        B_BTREE_PATH probe = *p;
        if (searchNode(t, &probe, lookup)) {
            *p = probe;
            return p->node->slots[p->slot].data;
        }
    }
    if (locate(t, lookup)) return t->path[t->pathlevel].node->slots[t->path[t->pathlevel].slot].data;
    t->pathlevel = B_BT_NO_PATH;
    return nullptr;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE b_btCreateEx(const char *name, B_BT_COMPARE cmpfcn, uint32_t slots, uint32_t flags, void *ctx,
                                    B_BT *out, const char *file, int32_t line) {
    if (out == nullptr) return eINVNULLARG;
    *out = nullptr;
    if (slots < kMinSlots || cmpfcn == nullptr) return eNOMEMORY;
    // A slot array's size must fit the allocator's 32-bit requests.
    if (slots > (UINT32_MAX / sizeof(B_BTREE_SLOT)) - 2) return eNOMEMORY;
    PSP_MEMTAG tag = nullptr;
    KIV_RETCODE rc = psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, file, line);
    if (rc != sOKAY) return eNOMEMORY;
    auto fail = [&](KIV_RETCODE code) {
        psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return code;
    };
    auto *t = static_cast<B_BTREE *>(
        psp_getMem(sizeof(B_BTREE), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (t == nullptr) return fail(eNOMEMORY);
    t->tag = tag;
    t->sem = PSP_SEM_INVALID;
    t->ctx = ctx;
    t->cmpfcn = cmpfcn;
    t->slots = slots;
    t->pathlevel = B_BT_NO_PATH;
    if (name != nullptr) {
        t->name = static_cast<char *>(psp_getMem(0, tag, PSP_MEM_STRDUP, name, __FILE__, __LINE__));
        if (t->name == nullptr) return fail(eNOMEMORY);
    }
    rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &t->node_pool);
    if (rc != sOKAY) return fail(rc);
    rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &t->slot_pool);
    if (rc != sOKAY) return fail(rc);
    t->root.slots = static_cast<B_BTREE_SLOT *>(
        psp_poolGetMem(t->slot_pool, slotArrayBytes(t), PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (t->root.slots == nullptr) return fail(eNOMEMORY);
    t->path = static_cast<B_BTREE_PATH *>(psp_getMem(size_t{kPathStep} * sizeof(B_BTREE_PATH), tag,
                                                     PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (t->path == nullptr) return fail(eNOMEMORY);
    t->pathsize = kPathStep;
    if ((flags & B_BT_SYNC) != 0) {
        t->sem = psp_syncCreate(PSP_SYNC_MUTEX);
        if (t->sem == PSP_SEM_INVALID) return fail(eNOMEMORY);
    }
    *out = t;
    return sOKAY;
}

KIV_EXPORT void b_btDestroy(B_BT tree) {
    if (tree == nullptr) return;
    const PSP_SEM sem = tree->sem;
    // Record, name, pools, nodes and cursor all live in the tree's tag.
    psp_freeTagMem(tree->tag, KIV_TRUE, __FILE__, __LINE__);
    if (sem != PSP_SEM_INVALID) psp_syncDelete(sem);
}

KIV_EXPORT KIV_RETCODE b_btAdd(B_BT tree, void *item) {
    if (tree == nullptr) return eINVNULLARG;
    kiv::ContainerLock lock(tree->sem);
    return addItem(tree, item);
}

KIV_EXPORT KIV_RETCODE b_btAddMultiple(B_BT tree, uint32_t count, void *const *items) {
    if (tree == nullptr || (count > 0 && items == nullptr)) return eINVNULLARG;
    kiv::ContainerLock lock(tree->sem);
    for (uint32_t i = 0; i < count; ++i) {
        const KIV_RETCODE rc = addItem(tree, items[i]);
        if (rc != sOKAY) {
            while (i > 0) deleteItem(tree, items[--i]);
            tree->next_value = nullptr;
            tree->pathlevel = B_BT_NO_PATH;
            return rc;
        }
    }
    return sOKAY;
}

KIV_EXPORT void *b_btFind(B_BT tree, const void *lookup) {
    if (tree == nullptr) return nullptr;
    kiv::ContainerLock lock(tree->sem);
    return findItem(tree, lookup);
}

KIV_EXPORT void *b_btFindOrNext(B_BT tree, const void *lookup) {
    if (tree == nullptr) return nullptr;
    kiv::ContainerLock lock(tree->sem);
    tree->next_value = nullptr;
    if (locate(tree, lookup)) return tree->path[tree->pathlevel].node->slots[tree->path[tree->pathlevel].slot].data;
    return nextFromMiss(tree);
}

KIV_EXPORT void *b_btFindOrPrev(B_BT tree, const void *lookup) {
    if (tree == nullptr) return nullptr;
    kiv::ContainerLock lock(tree->sem);
    tree->next_value = nullptr;
    if (locate(tree, lookup)) return tree->path[tree->pathlevel].node->slots[tree->path[tree->pathlevel].slot].data;
    // The miss sits in a leaf at the first greater item's place; the item
    // before that place is the answer.
    return stepPrev(tree);
}

KIV_EXPORT void *b_btDelete(B_BT tree, const void *lookup) {
    if (tree == nullptr) return nullptr;
    kiv::ContainerLock lock(tree->sem);
    return deleteItem(tree, lookup);
}

KIV_EXPORT void *b_btDeleteFirst(B_BT tree) {
    if (tree == nullptr) return nullptr;
    kiv::ContainerLock lock(tree->sem);
    return deleteEnd(tree, true);
}

KIV_EXPORT void *b_btDeleteLast(B_BT tree) {
    if (tree == nullptr) return nullptr;
    kiv::ContainerLock lock(tree->sem);
    return deleteEnd(tree, false);
}

KIV_EXPORT void *b_btFirst(B_BT tree) {
    if (tree == nullptr) return nullptr;
    kiv::ContainerLock lock(tree->sem);
    tree->next_value = nullptr;
    if (tree->count == 0) {
        tree->pathlevel = B_BT_NO_PATH;
        return nullptr;
    }
    return descendFirst(tree, 0, &tree->root);
}

KIV_EXPORT void *b_btLast(B_BT tree) {
    if (tree == nullptr) return nullptr;
    kiv::ContainerLock lock(tree->sem);
    tree->next_value = nullptr;
    if (tree->count == 0) {
        tree->pathlevel = B_BT_NO_PATH;
        return nullptr;
    }
    return descendLast(tree, 0, &tree->root);
}

KIV_EXPORT void *b_btNext(B_BT tree) {
    if (tree == nullptr) return nullptr;
    kiv::ContainerLock lock(tree->sem);
    if (tree->next_value != nullptr) {
        // A delete already placed the cursor on this item.
        void *v = tree->next_value;
        tree->next_value = nullptr;
        return v;
    }
    return stepNext(tree);
}

KIV_EXPORT void *b_btPrev(B_BT tree) {
    if (tree == nullptr) return nullptr;
    kiv::ContainerLock lock(tree->sem);
    if (tree->next_value != nullptr) {
        // Step back from the item after the deleted one.
        void *v = tree->next_value;
        tree->next_value = nullptr;
        if (!locate(tree, v)) {
            tree->pathlevel = B_BT_NO_PATH;
            return nullptr;
        }
    }
    return stepPrev(tree);
}

KIV_EXPORT uint32_t b_btCount(B_BT_C tree) {
    if (tree == nullptr) return 0;
    kiv::ContainerLock lock(tree->sem);
    return tree->count;
}

} // extern "C"
