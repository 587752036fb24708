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
 *
 * Assertion builds check the shape after every change: every leaf at one
 * depth, every node but the root at least half full, items ascending within
 * nodes and between the separators around them. A small tree is checked
 * whole; a larger one along the paths the change went down, with the
 * neighbours of each node on them, so that a check costs about what the
 * change did. b_btCheck checks a whole tree on demand.
 */
#include "base/containers/btree.h"

#include <string.h>

#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kPathStep = 5; // cursor levels added at a time
constexpr uint32_t kMinSlots = 3;
// Most nodes one add can split: one per level plus a second for the root.
constexpr uint32_t kMaxNewNodes = 64;

inline bool isLeaf(const B_BTREE_NODE *n) { return n->slots[0].child == nullptr; }

inline const char *treeName(const B_BTREE *t) { return t->name != nullptr ? t->name : "(unnamed)"; }

// Slot arrays hold slots + 1 items and one more child.
inline size_t slotArrayBytes(const B_BTREE *t) { return (size_t{t->slots} + 2) * sizeof(B_BTREE_SLOT); }

B_BTREE_NODE *newNode(B_BTREE *t) {
    auto *n = kiv::poolNew<B_BTREE_NODE>(t->node_pool);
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
        // The cursor has a level for every level of the tree: it grows
        // before the root splits.
        KIV_ASSERT_MSG(level < t->pathsize, "tree %s: depth beyond %u cursor levels", treeName(t), t->pathsize);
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
        KIV_ASSERT(level < t->pathsize);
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
        KIV_ASSERT(level < t->pathsize);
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
    KIV_ASSERT(level < t->pathsize);
    B_BTREE_PATH *p = &t->path[level];
    B_BTREE_NODE *n = p->node;
    // At an inner node the deepest level of the cursor is on an item.
    KIV_ASSERT(isLeaf(n) ? p->slot <= n->used : p->slot < n->used);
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
    KIV_ASSERT(level < t->pathsize);
    B_BTREE_PATH *p = &t->path[level];
    B_BTREE_NODE *n = p->node;
    KIV_ASSERT(isLeaf(n) ? p->slot <= n->used : p->slot < n->used);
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
    KIV_ASSERT(s <= n->used);
    B_BTREE_SLOT *sl = n->slots;
    for (uint32_t j = n->used; j > s; --j) sl[j].data = sl[j - 1].data;
    for (uint32_t j = n->used + 1; j > s + 1; --j) sl[j].child = sl[j - 1].child;
    sl[s].data = item;
    sl[s + 1].child = rc;
    ++n->used;
}

// Removes item s of the node with its right child.
void removeAt(B_BTREE_NODE *n, uint32_t s) {
    KIV_ASSERT(s < n->used);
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

// ---- invariant checks (assertion builds) -------------------------------------

// Trees of at most this many items are checked whole after each change.
constexpr uint32_t kWholeCheckItems = 64;

// Level of the leaves, from the leftmost path; the checks below hold every
// other leaf to it.
uint32_t leafLevel(const B_BTREE *t) {
    uint32_t level = 0;
    for (const B_BTREE_NODE *n = &t->root; !isLeaf(n); n = n->slots[0].child) ++level;
    return level;
}

// One node at `level`, between the separators lo and hi (null: no bound):
// fill within [slots / 2, slots] (the root: no minimum, but an item when it
// has children), children present exactly above the leaf level, the slots
// past the last item clear, and items inside the bounds. With `inner` the
// items are also checked ascending among themselves.
void checkNode(const B_BTREE *t, const B_BTREE_NODE *n, uint32_t level, uint32_t leaves, const void *lo, const void *hi,
               bool inner) {
    const char *name = treeName(t);
    KIV_ASSERT_MSG(n->used <= t->slots, "tree %s: node at level %u holds %u items, room for %u", name, level, n->used,
                   t->slots);
    if (level > 0)
        KIV_ASSERT_MSG(n->used >= t->slots / 2, "tree %s: node at level %u holds %u items, minimum %u", name, level,
                       n->used, t->slots / 2);
    else
        KIV_ASSERT_MSG(leaves == 0 || n->used > 0, "tree %s: inner root without items", name);
    const bool leaf = level == leaves;
    KIV_ASSERT_MSG(isLeaf(n) == leaf, "tree %s: %s at level %u, leaves at level %u", name,
                   isLeaf(n) ? "leaf" : "inner node", level, leaves);
    for (uint32_t i = 0; i <= n->used; ++i)
        KIV_ASSERT_MSG((n->slots[i].child == nullptr) == leaf, "tree %s: child %u of a node at level %u %s", name, i,
                       level, leaf ? "present in a leaf" : "missing");
    KIV_ASSERT_MSG(n->slots[n->used].data == nullptr && n->slots[n->used + 1].child == nullptr,
                   "tree %s: slot past the last of %u items not clear", name, n->used);
    if (n->used == 0) return;
    if (lo != nullptr)
        KIV_ASSERT_MSG(compare(t, lo, n->slots[0].data) < 0, "tree %s: first item at level %u not after its separator",
                       name, level);
    if (hi != nullptr)
        KIV_ASSERT_MSG(compare(t, n->slots[n->used - 1].data, hi) < 0,
                       "tree %s: last item at level %u not before its separator", name, level);
    if (!inner) return;
    for (uint32_t i = 1; i < n->used; ++i)
        KIV_ASSERT_MSG(compare(t, n->slots[i - 1].data, n->slots[i].data) < 0,
                       "tree %s: items %u and %u of a node at level %u out of order", name, i - 1, i, level);
}

// The whole subtree below n; returns its item count.
uint64_t checkSubtree(const B_BTREE *t, const B_BTREE_NODE *n, uint32_t level, uint32_t leaves, const void *lo,
                      const void *hi) {
    checkNode(t, n, level, leaves, lo, hi, true);
    uint64_t items = n->used;
    if (level == leaves) return items;
    for (uint32_t i = 0; i <= n->used; ++i) {
        const void *clo = i > 0 ? n->slots[i - 1].data : lo;
        const void *chi = i < n->used ? n->slots[i].data : hi;
        items += checkSubtree(t, n->slots[i].child, level + 1, leaves, clo, chi);
    }
    return items;
}

// The cursor, when there is one, is a path from the root: each level's node
// is the child its parent's slot names, every slot within its node, and an
// inner node at the deepest level is on an item.
void checkCursor(const B_BTREE *t) {
    if (t->pathlevel == B_BT_NO_PATH) return;
    KIV_ASSERT_MSG(t->pathlevel < t->pathsize, "tree %s: cursor level %u of %u", treeName(t), t->pathlevel,
                   t->pathsize);
    KIV_ASSERT(t->path[0].node == &t->root);
    for (uint32_t level = 0; level <= t->pathlevel; ++level) {
        const B_BTREE_PATH *p = &t->path[level];
        KIV_ASSERT_MSG(p->slot <= p->node->used, "tree %s: cursor slot %u at level %u, node holds %u", treeName(t),
                       p->slot, level, p->node->used);
        if (level < t->pathlevel) {
            KIV_ASSERT(!isLeaf(p->node));
            KIV_ASSERT_MSG(t->path[level + 1].node == p->node->slots[p->slot].child,
                           "tree %s: cursor level %u is not the child its parent names", treeName(t), level + 1);
        } else if (!isLeaf(p->node)) {
            KIV_ASSERT_MSG(p->slot < p->node->used, "tree %s: cursor on an inner node but on no item", treeName(t));
        }
    }
}

void checkWhole(const B_BTREE *t) {
    const uint32_t leaves = leafLevel(t);
    KIV_ASSERT_MSG(leaves < t->pathsize, "tree %s: %u levels, cursor room for %u", treeName(t), leaves + 1,
                   t->pathsize);
    const uint64_t items = checkSubtree(t, &t->root, 0, leaves, nullptr, nullptr);
    KIV_ASSERT_MSG(items == t->count, "tree %s: %llu items in the nodes, count says %u", treeName(t),
                   static_cast<unsigned long long>(items), t->count);
    checkCursor(t);
}

// The nodes on the way to probe, each with the neighbours of the child it
// leads to (a split, borrow or merge touches no others). At an inner node
// holding the probe the way goes on right of it, down to its successor.
void checkPath(const B_BTREE *t, const void *probe, uint32_t leaves) {
    const B_BTREE_NODE *n = &t->root;
    const void *lo = nullptr;
    const void *hi = nullptr;
    for (uint32_t level = 0;; ++level) {
        checkNode(t, n, level, leaves, lo, hi, true);
        if (level == leaves) return;
        uint32_t c = 0;
        while (c < n->used) {
            const int r = compare(t, probe, n->slots[c].data);
            if (r < 0) break;
            ++c;
            if (r == 0) break;
        }
        for (uint32_t i = c > 0 ? c - 1 : 0; i <= c + 1 && i <= n->used; ++i) {
            if (i == c) continue;
            checkNode(t, n->slots[i].child, level + 1, leaves, i > 0 ? n->slots[i - 1].data : lo,
                      i < n->used ? n->slots[i].data : hi, false);
        }
        if (c > 0) lo = n->slots[c - 1].data;
        if (c < n->used) hi = n->slots[c].data;
        n = n->slots[c].child;
    }
}

// In-order walk that leaves the cursor alone.
void visitSubtree(const B_BTREE_NODE *n, B_BT_VISIT fcn, void *ctx) {
    const bool leaf = isLeaf(n);
    for (uint32_t i = 0; i <= n->used; ++i) {
        if (!leaf) visitSubtree(n->slots[i].child, fcn, ctx);
        if (i < n->used) fcn(n->slots[i].data, ctx);
    }
}

// After an add or a removal that went by `probe` (and `also`, when not
// null): a small tree whole, a larger one along those paths.
void checkAfterChange(const B_BTREE *t, const void *probe, const void *also) {
    if (t->count <= kWholeCheckItems) {
        checkWhole(t);
        return;
    }
    const uint32_t leaves = leafLevel(t);
    KIV_ASSERT(leaves < t->pathsize);
    checkPath(t, probe, leaves);
    if (also != nullptr) checkPath(t, also, leaves);
}

// Gives back to a shared tag, piece by piece, what a tree made there: the
// nodes below n and their slot arrays (n itself is its parent's to free).
void freeSubtree(B_BTREE *t, B_BTREE_NODE *n) {
    if (isLeaf(n)) return;
    for (uint32_t i = 0; i <= n->used; ++i) {
        freeSubtree(t, n->slots[i].child);
        freeNode(t, n->slots[i].child);
    }
}

// Everything of a tree on a tag it shares: nodes, root slots, pools, cursor,
// name and record; the tag keeps its other users' memory.
void freeTreeOnSharedTag(B_BTREE *t) {
    const PSP_MEMTAG tag = t->tag;
    if (t->root.slots != nullptr) {
        freeSubtree(t, &t->root);
        psp_poolPut(t->slot_pool, t->root.slots);
    }
    psp_poolDestroy(t->slot_pool);
    psp_poolDestroy(t->node_pool);
    psp_freeMem(t->path, tag, __FILE__, __LINE__);
    psp_freeMem(t->name, tag, __FILE__, __LINE__);
    psp_freeMem(t, tag, __FILE__, __LINE__);
}

// A tree on tag, which it owns (freed whole by destroy) or shares (sharedTag:
// destroy gives back only what the tree took). A failure gives back what was
// taken from a shared tag; an owned one is the caller's to free.
KIV_RETCODE createTree(const char *name, B_BT_COMPARE cmpfcn, uint32_t slots, uint32_t flags, void *ctx, PSP_MEMTAG tag,
                       KIV_BOOL_T sharedTag, B_BT *out) {
    if (slots < kMinSlots || cmpfcn == nullptr) return eNOMEMORY;
    // A slot array's size must fit the allocator's 32-bit requests.
    if (slots > (UINT32_MAX / sizeof(B_BTREE_SLOT)) - 2) return eNOMEMORY;
    auto *t = kiv::tagNew<B_BTREE>(tag);
    if (t == nullptr) return eNOMEMORY;
    t->tag = tag;
    t->sharedTag = sharedTag;
    t->sem = PSP_SEM_INVALID;
    t->ctx = ctx;
    t->cmpfcn = cmpfcn;
    t->slots = slots;
    t->pathlevel = B_BT_NO_PATH;
    auto fail = [&](KIV_RETCODE code) {
        if (sharedTag) freeTreeOnSharedTag(t);
        return code;
    };
    if (name != nullptr) {
        t->name = kiv::tagStrdup(tag, name);
        if (t->name == nullptr) return fail(eNOMEMORY);
    }
    KIV_RETCODE rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &t->node_pool);
    if (rc != sOKAY) return fail(rc);
    rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &t->slot_pool);
    if (rc != sOKAY) return fail(rc);
    t->root.slots = static_cast<B_BTREE_SLOT *>(
        psp_poolGetMem(t->slot_pool, slotArrayBytes(t), PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (t->root.slots == nullptr) return fail(eNOMEMORY);
    t->path = kiv::tagNewArray<B_BTREE_PATH>(tag, size_t{kPathStep});
    if (t->path == nullptr) return fail(eNOMEMORY);
    t->pathsize = kPathStep;
    if ((flags & B_BT_SYNC) != 0) {
        t->sem = psp_syncCreate(PSP_SYNC_MUTEX);
        if (t->sem == PSP_SEM_INVALID) return fail(eNOMEMORY);
    }
    *out = t;
    return sOKAY;
}

// An item greater than the last one (ids or positions added in ascending
// order) goes at the end of the rightmost leaf: the cursor is put on the
// rightmost path, as locate would end it, after one comparison instead of a
// bisection of every node on the way.
bool placeAfterLast(B_BTREE *t, const void *probe) {
    if (t->count == 0) return false;
    B_BTREE_NODE *n = &t->root;
    for (uint32_t level = 0;; ++level) {
        KIV_ASSERT_MSG(level < t->pathsize, "tree %s: depth beyond %u cursor levels", treeName(t), t->pathsize);
        KIV_ASSERT(n->used > 0);
        t->path[level] = B_BTREE_PATH{n, n->used, KIV_FALSE};
        if (isLeaf(n)) {
            if (compare(t, probe, n->slots[n->used - 1].data) <= 0) return false;
            t->pathlevel = level;
            return true;
        }
        n = n->slots[n->used].child;
    }
}

KIV_RETCODE addItem(B_BTREE *t, void *item) {
    t->next_value = nullptr;
    if (!placeAfterLast(t, item) && locate(t, item)) return eDUPLICATE;
    const uint32_t leaf = t->pathlevel;
    t->pathlevel = B_BT_NO_PATH; // the cursor does not survive an add
    KIV_ASSERT(isLeaf(t->path[leaf].node));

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
        // The slot array holds one item more than a node keeps, no further.
        KIV_ASSERT(n->used <= t->slots + 1);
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
        n->slots[m].data = nullptr; // child m stays: it is the left half's last
        clearFrom(n, m + 1, t->slots + 2);
        --level;
    }
    KIV_ASSERT(taken == need);
    ++t->count;
    KIV_CHECK(checkAfterChange(t, item, nullptr));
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
            KIV_ASSERT(lu + 1 + ru <= t->slots);
            copyRun(parent->slots, l->slots, 0, lu);
            parent->slots[lu].data = mid;
            copyRun(parent->slots + lu + 1, r->slots, 0, ru);
            parent->used = lu + 1 + ru;
            freeNode(t, l);
            freeNode(t, r);
            return;
        }
        const uint32_t lu = l->used;
        // One node below the minimum and one at it fit one node.
        KIV_ASSERT(lu + 1 + r->used <= t->slots);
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
    KIV_ASSERT(p->slot < n->used);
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
    KIV_ASSERT(t->count > 0);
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
    // The removal went down the path of the lookup, and, for an item of an
    // inner node, down that of its successor, which took the item's place.
    KIV_CHECK(checkAfterChange(t, lookup, t->next_value));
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
    void *item = removeAtCursor(t);
    KIV_CHECK(checkAfterChange(t, item, nullptr));
    return item;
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
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, file, line) != sOKAY) return eNOMEMORY;
    const KIV_RETCODE rc = createTree(name, cmpfcn, slots, flags, ctx, tag, KIV_FALSE, out);
    if (rc != sOKAY) psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
    return rc;
}

KIV_RETCODE b_btCreateOnTag(const char *name, B_BT_COMPARE cmpfcn, uint32_t slots, uint32_t flags, void *ctx,
                            PSP_MEMTAG tag, B_BT *out) {
    if (out == nullptr || tag == nullptr) return eINVNULLARG;
    *out = nullptr;
    return createTree(name, cmpfcn, slots, flags, ctx, tag, KIV_TRUE, out);
}

KIV_EXPORT void b_btDestroy(B_BT tree) {
    if (tree == nullptr) return;
    const PSP_SEM sem = tree->sem;
    if (tree->sharedTag) {
        freeTreeOnSharedTag(tree);
    } else {
        // Record, name, pools, nodes and cursor all live in the tree's tag.
        psp_freeTagMem(tree->tag, KIV_TRUE, __FILE__, __LINE__);
    }
    if (sem != PSP_SEM_INVALID) psp_syncDelete(sem);
}

KIV_EXPORT KIV_RETCODE b_btAdd(B_BT tree, void *item) {
    if (tree == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    return addItem(tree, item);
}

KIV_EXPORT KIV_RETCODE b_btAddMultiple(B_BT tree, uint32_t count, void *const *items) {
    if (tree == nullptr || (count > 0 && items == nullptr)) return eINVNULLARG;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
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
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    return findItem(tree, lookup);
}

KIV_EXPORT void *b_btFindOrNext(B_BT tree, const void *lookup) {
    if (tree == nullptr) return nullptr;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    tree->next_value = nullptr;
    if (locate(tree, lookup)) return tree->path[tree->pathlevel].node->slots[tree->path[tree->pathlevel].slot].data;
    return nextFromMiss(tree);
}

KIV_EXPORT void *b_btFindOrPrev(B_BT tree, const void *lookup) {
    if (tree == nullptr) return nullptr;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    tree->next_value = nullptr;
    if (locate(tree, lookup)) return tree->path[tree->pathlevel].node->slots[tree->path[tree->pathlevel].slot].data;
    // The miss sits in a leaf at the first greater item's place; the item
    // before that place is the answer.
    return stepPrev(tree);
}

KIV_EXPORT void *b_btDelete(B_BT tree, const void *lookup) {
    if (tree == nullptr) return nullptr;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    return deleteItem(tree, lookup);
}

KIV_EXPORT void *b_btDeleteFirst(B_BT tree) {
    if (tree == nullptr) return nullptr;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    return deleteEnd(tree, true);
}

void *b_btDeleteLast(B_BT tree) {
    if (tree == nullptr) return nullptr;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    return deleteEnd(tree, false);
}

KIV_EXPORT void *b_btFirst(B_BT tree) {
    if (tree == nullptr) return nullptr;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    tree->next_value = nullptr;
    if (tree->count == 0) {
        tree->pathlevel = B_BT_NO_PATH;
        return nullptr;
    }
    return descendFirst(tree, 0, &tree->root);
}

KIV_EXPORT void *b_btLast(B_BT tree) {
    if (tree == nullptr) return nullptr;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    tree->next_value = nullptr;
    if (tree->count == 0) {
        tree->pathlevel = B_BT_NO_PATH;
        return nullptr;
    }
    return descendLast(tree, 0, &tree->root);
}

KIV_EXPORT void *b_btNext(B_BT tree) {
    if (tree == nullptr) return nullptr;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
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
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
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

KIV_EXPORT void b_btVisit(B_BT_C tree, B_BT_VISIT fcn, void *ctx) {
    if (tree == nullptr || fcn == nullptr) return;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    visitSubtree(&tree->root, fcn, ctx);
}

KIV_EXPORT void b_btDeleteAll(B_BT tree, B_BT_VISIT release, void *ctx) {
    if (tree == nullptr) return;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    if (release != nullptr) visitSubtree(&tree->root, release, ctx);
    freeSubtree(tree, &tree->root);
    memset(tree->root.slots, 0, slotArrayBytes(tree));
    tree->root.used = 0;
    tree->count = 0;
    tree->pathlevel = B_BT_NO_PATH;
    tree->next_value = nullptr;
    KIV_CHECK(checkWhole(tree));
}

KIV_EXPORT void b_btCheck(B_BT_C tree) {
    if (tree == nullptr) return;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    KIV_CHECK(checkWhole(tree));
}

KIV_EXPORT uint32_t b_btCount(B_BT_C tree) {
    if (tree == nullptr) return 0;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    return tree->count;
}

} // extern "C"
