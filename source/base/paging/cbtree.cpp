/*
 * cbtree.cpp - B_CBT: a B-tree of caller items whose nodes spill to a
 * temporary file.
 *
 * Nodes are reached by id only. A node that is not in memory is read back
 * from the file and its items rebuilt through the loader; when the cache is
 * full the least recently used node leaves first, written out through the
 * zapper when it changed since it was last read. A node splits when it holds
 * `slots` items, so that every node kept holds fewer and its image fits in
 * nodesize bytes.
 *
 * An add first finds every node it will change and pins them (the leaf, the
 * full nodes above it that will split, and the first non-full one that takes
 * the last middle item), then makes every new node it needs, pinned too;
 * only then does it change anything. So reading, memory and the loader can
 * fail only before the first change, and a failed add leaves the tree as it
 * was, and eviction never takes a node the add still uses. The pins are let
 * go when the add ends; the cache shrinks back to its size as later accesses
 * evict.
 *
 * Writing a node out hands each item to the zapper, which releases it. When
 * the write then fails, the items are rebuilt from the image through the
 * loader and the node stays in memory, still modified (the cache then holds
 * more nodes than it should until a later write succeeds). Should a rebuild
 * fail too, the items not rebuilt are gone: the tree records the code in
 * `lost` and refuses further work until it is cleared.
 */
#include "base/paging/cbtree.h"

#include <fcntl.h>
#include <string.h>

#include <initializer_list>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kPathStep = 5; // path levels added at a time
constexpr uint32_t kMinSlots = 3;
constexpr uint32_t kIdTreeSlots = 32; // order of the node-id B-tree
// Most nodes one add makes: one per level that splits, and one more for the
// root. Every node but the root holds an item and so two children: no tree
// of at most 2^64 items is deeper.
constexpr uint32_t kMaxNewNodes = 66;

inline void putBE32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t getBE32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

KIV_COMPARE compareNodeIds(const void *a, const void *b, void *) {
    const B_CBTREE_ID x = static_cast<const B_CBTREE_NODE *>(a)->id;
    const B_CBTREE_ID y = static_cast<const B_CBTREE_NODE *>(b)->id;
    return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
}

inline int compare(const B_CBTREE *t, const void *probe, const void *item) {
    const KIV_COMPARE c = t->cmpfcn(t->userctx, probe, item);
    // Only -1 and 1 order; anything else is a match.
    return c == KIV_LT ? -1 : (c == KIV_GT ? 1 : 0);
}

inline const char *treeName(const B_CBTREE *t) { return t->name != nullptr ? t->name : "(unnamed)"; }

inline uint64_t nodeOffset(const B_CBTREE *t, B_CBTREE_ID id) { return uint64_t{id} * t->nodesize; }

inline bool isLeaf(const B_CBTREE_NODE *n) { return n->slots[0].child == B_CBTREE_NO_ID; }

B_CBTREE_NODE *cachedNode(const B_CBTREE *t, B_CBTREE_ID id) {
    B_CBTREE_NODE probe{};
    probe.id = id;
    return static_cast<B_CBTREE_NODE *>(b_btFind(t->cached_nodes, &probe));
}

// A node that an add pinned is in memory by construction.
B_CBTREE_NODE *pinnedNode(const B_CBTREE *t, B_CBTREE_ID id) {
    B_CBTREE_NODE *n = cachedNode(t, id);
    KIV_ASSERT_MSG(n != nullptr && n->held > 0, "tree %s: node %u not pinned in memory", treeName(t), id);
    return n;
}

// ---- the recently-used list ------------------------------------------------

void listUnlink(B_CBTREE *t, B_CBTREE_NODE *n) {
    KIV_ASSERT((n->older == nullptr) == (t->oldest == n) && (n->newer == nullptr) == (t->newest == n));
    if (n->older != nullptr)
        n->older->newer = n->newer;
    else
        t->oldest = n->newer;
    if (n->newer != nullptr)
        n->newer->older = n->older;
    else
        t->newest = n->older;
    n->older = n->newer = nullptr;
}

void listAppendNewest(B_CBTREE *t, B_CBTREE_NODE *n) {
    n->newer = nullptr;
    n->older = t->newest;
    if (t->newest != nullptr)
        t->newest->newer = n;
    else
        t->oldest = n;
    t->newest = n;
}

void listPrependOldest(B_CBTREE *t, B_CBTREE_NODE *n) {
    n->older = nullptr;
    n->newer = t->oldest;
    if (t->oldest != nullptr)
        t->oldest->older = n;
    else
        t->newest = n;
    t->oldest = n;
}

// ---- node records ---------------------------------------------------------

size_t slotArrayBytes(const B_CBTREE *t) { return (size_t{t->slots} + 1) * sizeof(B_CBTREE_SLOT); }

B_CBTREE_NODE *takeRecord(B_CBTREE *t) {
    auto *n = kiv::poolNew<B_CBTREE_NODE>(t->node_pool);
    if (n == nullptr) return nullptr;
    n->slots = static_cast<B_CBTREE_SLOT *>(
        psp_poolGetMem(t->slot_pool, slotArrayBytes(t), PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (n->slots == nullptr) {
        psp_poolPut(t->node_pool, n);
        return nullptr;
    }
    for (uint32_t i = 0; i <= t->slots; ++i) n->slots[i].child = B_CBTREE_NO_ID;
    n->id = B_CBTREE_NO_ID;
    return n;
}

void putRecord(B_CBTREE *t, B_CBTREE_NODE *n) {
    psp_poolPut(t->slot_pool, n->slots);
    psp_poolPut(t->node_pool, n);
}

// Hands the node's items to the zapper to be discarded (their file form, if
// any, is already on file). Items lost to a failed rebuild are null.
void discardItems(B_CBTREE *t, B_CBTREE_NODE *n) {
    for (uint32_t i = 0; i < n->used; ++i) {
        if (n->slots[i].data != nullptr) t->zapfcn(t->userctx, nullptr, 0, n->slots[i].data);
        n->slots[i].data = nullptr;
    }
}

// ---- the file --------------------------------------------------------------

KIV_RETCODE openFile(B_CBTREE *t) {
    if (t->fh != nullptr) return sOKAY;
    t->fh = psp_fileOpen(t->filename, O_RDWR | O_CREAT | O_TRUNC, 0);
    return t->fh != nullptr ? sOKAY : eFILEOPEN;
}

// Writes the node's image at its offset. The zapper releases each item as
// it writes it; when the write fails the items are rebuilt from the image.
KIV_RETCODE writeNode(B_CBTREE *t, B_CBTREE_NODE *n) {
    KIV_TRY(openFile(t));
    KIV_ASSERT_MSG(n->used < t->slots, "tree %s: node %u written with %u items, room for %u", treeName(t), n->id,
                   n->used, t->slots - 1);
    uint8_t *buf = t->nodebuff;
    memset(buf, 0, t->nodesize);
    putBE32(buf, n->used);
    size_t off = 4;
    for (uint32_t i = 0; i <= n->used; ++i, off += 4) putBE32(buf + off, n->slots[i].child);
    const size_t itemsAt = off;
    for (uint32_t i = 0; i < n->used; ++i, off += t->slotsize) {
        t->zapfcn(t->userctx, buf + off, t->slotsize, n->slots[i].data);
        n->slots[i].data = nullptr;
    }
    if (psp_fileSeekWrite(t->fh, nodeOffset(t, n->id), buf, t->nodesize) == t->nodesize) {
        n->modified = 0;
        return sOKAY;
    }
    for (uint32_t i = 0; i < n->used; ++i) {
        void *item = nullptr;
        const KIV_RETCODE rc = t->loadfcn(t->userctx, buf + itemsAt + size_t{i} * t->slotsize, t->slotsize, &item);
        if (rc < 0) {
            if (t->lost == sOKAY) t->lost = rc;
            break;
        }
        n->slots[i].data = item;
    }
    return eFILEIO;
}

// Evicts the oldest node that is not pinned: sOKAY when one left, sNOTFOUND
// when every cached node is pinned, or the code of a failed write, after
// which the node stays cached at the oldest end.
KIV_RETCODE evictOne(B_CBTREE *t) {
    B_CBTREE_NODE *n = t->oldest;
    while (n != nullptr && n->held != 0) n = n->newer;
    if (n == nullptr) return sNOTFOUND;
    if (n->modified) {
        const KIV_RETCODE rc = writeNode(t, n);
        if (rc != sOKAY) {
            listUnlink(t, n);
            listPrependOldest(t, n);
            return rc;
        }
    } else {
        discardItems(t, n);
    }
    listUnlink(t, n);
    (void)b_btDelete(t->cached_nodes, n); // returns n
    putRecord(t, n);
    return sOKAY;
}

// Brings the cache below its size before another node comes in. A node that
// cannot be written stays, and the cache holds more for the moment.
void makeRoom(B_CBTREE *t) {
    while (b_btCount(t->cached_nodes) >= t->max_cached_nodes) {
        if (evictOne(t) != sOKAY) break;
    }
}

// The node of an id, in memory and newest; read back from the file when it
// is not cached.
KIV_RETCODE accessNode(B_CBTREE *t, B_CBTREE_ID id, B_CBTREE_NODE **out) {
    B_CBTREE_NODE *n = cachedNode(t, id);
    if (n != nullptr) {
        listUnlink(t, n);
        listAppendNewest(t, n);
        *out = n;
        return sOKAY;
    }
    makeRoom(t);
    if (t->lost != sOKAY) return t->lost;
    // Every node starts modified, so one that is not cached was written.
    if (t->fh == nullptr) return eFILEOPEN;
    n = takeRecord(t);
    if (n == nullptr) return eNOMEMORY;
    const uint8_t *buf = t->nodebuff;
    if (psp_fileSeekRead(t->fh, nodeOffset(t, id), t->nodebuff, t->nodesize) != t->nodesize) {
        putRecord(t, n);
        return eFILEIO;
    }
    const uint32_t used = getBE32(buf);
    bool sound = used < t->slots;
    if (sound) {
        const bool leaf = getBE32(buf + 4) == B_CBTREE_NO_ID;
        for (uint32_t i = 0; i <= used; ++i) {
            const B_CBTREE_ID child = getBE32(buf + 4 + size_t{i} * 4);
            sound = sound && (child == B_CBTREE_NO_ID) == leaf;
            n->slots[i].child = child;
        }
    }
    if (!sound) {
        putRecord(t, n);
        return eDBCORRUPTED;
    }
    const uint8_t *items = buf + 8 + size_t{used} * 4;
    for (uint32_t i = 0; i < used; ++i) {
        void *item = nullptr;
        const KIV_RETCODE rc = t->loadfcn(t->userctx, items + size_t{i} * t->slotsize, t->slotsize, &item);
        if (rc < 0) {
            n->used = i;
            discardItems(t, n);
            putRecord(t, n);
            return rc;
        }
        n->slots[i].data = item;
    }
    n->id = id;
    n->used = used;
    n->modified = 0;
    n->held = 0;
    const KIV_RETCODE rc = b_btAdd(t->cached_nodes, n);
    if (rc != sOKAY) {
        discardItems(t, n);
        putRecord(t, n);
        return rc;
    }
    listAppendNewest(t, n);
    *out = n;
    return sOKAY;
}

// A new empty node, modified and newest: the most recently released id, else
// the next unused one.
KIV_RETCODE newNode(B_CBTREE *t, B_CBTREE_NODE **out) {
    makeRoom(t);
    if (t->lost != sOKAY) return t->lost;
    B_CBTREE_UNUSED_ID *reuse = t->unusedIds;
    if (reuse == nullptr && t->nextId == B_CBTREE_NO_ID) return eNOMEMORY;
    B_CBTREE_NODE *n = takeRecord(t);
    if (n == nullptr) return eNOMEMORY;
    n->id = reuse != nullptr ? reuse->id : t->nextId;
    n->modified = 1;
    const KIV_RETCODE rc = b_btAdd(t->cached_nodes, n);
    if (rc != sOKAY) {
        putRecord(t, n);
        return rc;
    }
    if (reuse != nullptr) {
        t->unusedIds = reuse->next;
        psp_poolPut(t->unused_pool, reuse);
    } else {
        ++t->nextId;
    }
    listAppendNewest(t, n);
    *out = n;
    return sOKAY;
}

// Gives back a node just made by newNode and not yet used.
void releaseNewNode(B_CBTREE *t, B_CBTREE_NODE *n) {
    KIV_ASSERT(n->used == 0);
    listUnlink(t, n);
    (void)b_btDelete(t->cached_nodes, n); // returns n
    if (n->id + 1 == t->nextId) {
        --t->nextId;
    } else {
        auto *u = kiv::poolNew<B_CBTREE_UNUSED_ID>(t->unused_pool, PSP_MEM_PLAIN);
        // Without a record the id is simply never used again.
        if (u != nullptr) {
            u->id = n->id;
            u->next = t->unusedIds;
            t->unusedIds = u;
        }
    }
    putRecord(t, n);
}

bool ensurePath(B_CBTREE *t, uint32_t levels) {
    if (levels <= t->pathsize) return true;
    const uint32_t size = t->pathsize + kPathStep;
    auto *p = static_cast<B_CBTREE_PATH *>(psp_extendMem(t->path, size_t{size} * sizeof(B_CBTREE_PATH), t->tag,
                                                         PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__));
    if (p == nullptr) return false;
    t->path = p;
    t->pathsize = size;
    return true;
}

// ---- search ------------------------------------------------------------------

// Levels [from, to] of the path whose nodes an add pinned.
struct Pins {
    uint32_t from = 0;
    uint32_t to = 0;
    bool any = false;
};

void unpinLevels(B_CBTREE *t, uint32_t from, uint32_t to) {
    for (uint32_t level = from; level <= to; ++level) --pinnedNode(t, t->path[level].node)->held;
}

void unpin(B_CBTREE *t, Pins *pins) {
    if (pins == nullptr || !pins->any) return;
    unpinLevels(t, pins->from, pins->to);
    pins->any = false;
}

// Bisects the node's items: true with the item's index, or false with the
// child to descend into.
bool searchNode(const B_CBTREE *t, const B_CBTREE_NODE *n, const void *probe, uint32_t *slot) {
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
            *slot = mid;
            return true;
        }
    }
    *slot = lo;
    return false;
}

// Descends from the root: sOKAY with the item (the path on it), sNOTFOUND
// (the path at the place in a leaf where the probe would go), or a failure.
// With pins, the nodes an insertion at that place may change stay pinned:
// from the lowest node on the way that has room for one more item down to
// the leaf. The caller lets them go.
KIV_RETCODE search(B_CBTREE *t, const void *probe, void **item, Pins *pins) {
    t->pathlevel = B_CBT_NO_PATH;
    if (t->root == B_CBTREE_NO_ID) return sNOTFOUND;
    B_CBTREE_ID id = t->root;
    for (uint32_t level = 0;; ++level) {
        if (!ensurePath(t, level + 1)) return eNOMEMORY;
        B_CBTREE_NODE *n = nullptr;
        KIV_TRY(accessNode(t, id, &n));
        t->path[level].node = id;
        t->path[level].slot = 0;
        t->pathlevel = level;
        if (pins != nullptr) {
            ++n->held;
            if (!pins->any) {
                pins->from = level;
                pins->any = true;
            } else if (n->used + 1 < t->slots) {
                // Room here: no split above this node.
                unpinLevels(t, pins->from, level - 1);
                pins->from = level;
            }
            pins->to = level;
        }
        uint32_t slot = 0;
        const bool found = searchNode(t, n, probe, &slot);
        t->path[level].slot = slot;
        if (found) {
            *item = n->slots[slot].data;
            return sOKAY;
        }
        if (n->used == 0 || n->slots[slot].child == B_CBTREE_NO_ID) return sNOTFOUND;
        id = n->slots[slot].child;
    }
}

// ---- insertion ----------------------------------------------------------------

// Inserts item at index s of the node, with rc as its right child.
void insertAt(B_CBTREE_NODE *n, uint32_t s, void *item, B_CBTREE_ID rc) {
    KIV_ASSERT(s <= n->used);
    B_CBTREE_SLOT *sl = n->slots;
    for (uint32_t j = n->used; j > s; --j) sl[j].data = sl[j - 1].data;
    for (uint32_t j = n->used + 1; j > s + 1; --j) sl[j].child = sl[j - 1].child;
    sl[s].data = item;
    sl[s + 1].child = rc;
    ++n->used;
    n->modified = 1;
}

// Moves items [from, from + count) with their left children, and the child
// after the last of them, to the start of dst.
void moveRun(B_CBTREE_NODE *dst, B_CBTREE_NODE *src, uint32_t from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        dst->slots[i] = src->slots[from + i];
        src->slots[from + i] = B_CBTREE_SLOT{B_CBTREE_NO_ID, nullptr};
    }
    dst->slots[count].child = src->slots[from + count].child;
    src->slots[from + count].child = B_CBTREE_NO_ID;
    dst->used = count;
    dst->modified = 1;
}

KIV_RETCODE addItem(B_CBTREE *t, void *item) {
    if (t->lost != sOKAY) return t->lost;
    if (t->root == B_CBTREE_NO_ID) {
        B_CBTREE_NODE *r = nullptr;
        KIV_TRY(newNode(t, &r));
        t->root = r->id;
    }
    Pins pins;
    void *found = nullptr;
    KIV_RETCODE rc = search(t, item, &found, &pins);
    if (rc != sNOTFOUND) {
        unpin(t, &pins);
        // A failure to reach a node is passed on, not taken for a match.
        return rc == sOKAY ? eDUPLICATE : rc;
    }
    const uint32_t leaf = t->pathlevel;
    KIV_ASSERT(pins.any && pins.to == leaf);
    // Below pins.from every pinned node is full and splits; pins.from itself
    // is full only when it is the root.
    const bool topFull = pinnedNode(t, t->path[pins.from].node)->used + 1 == t->slots;
    KIV_ASSERT(!topFull || pins.from == 0);
    const uint32_t splits = leaf - pins.from + (topFull ? 1 : 0);
    const uint32_t need = splits + (topFull ? 1 : 0);
    if (need > kMaxNewNodes) {
        unpin(t, &pins);
        return eNOMEMORY;
    }
    B_CBTREE_NODE *fresh[kMaxNewNodes];
    for (uint32_t i = 0; i < need; ++i) {
        rc = newNode(t, &fresh[i]);
        if (rc != sOKAY) {
            while (i > 0) releaseNewNode(t, fresh[--i]);
            unpin(t, &pins);
            return rc;
        }
        ++fresh[i]->held;
    }

    // Nothing fails from here on.
    const uint32_t m = t->slots / 2;
    uint32_t taken = 0;
    void *up = item;
    B_CBTREE_ID right = B_CBTREE_NO_ID;
    for (uint32_t level = leaf;; --level) {
        B_CBTREE_NODE *n = pinnedNode(t, t->path[level].node);
        insertAt(n, t->path[level].slot, up, right);
        KIV_ASSERT(n->used <= t->slots);
        if (n->used < t->slots) break;
        up = n->slots[m].data;
        if (level == 0) {
            // The root keeps only the middle item over two new halves.
            B_CBTREE_NODE *l = fresh[taken++];
            B_CBTREE_NODE *r = fresh[taken++];
            moveRun(r, n, m + 1, t->slots - m - 1);
            moveRun(l, n, 0, m);
            n->slots[m].data = nullptr;
            n->slots[0].data = up;
            n->slots[0].child = l->id;
            n->slots[1].child = r->id;
            n->used = 1;
            break;
        }
        B_CBTREE_NODE *r = fresh[taken++];
        moveRun(r, n, m + 1, t->slots - m - 1);
        n->slots[m].data = nullptr;
        n->used = m;
        right = r->id;
    }
    KIV_ASSERT_MSG(taken == need, "tree %s: add made %u nodes and used %u", treeName(t), need, taken);
    for (uint32_t i = 0; i < need; ++i) --fresh[i]->held;
    unpin(t, &pins);
    ++t->count;
    // The path went through split nodes: it is no place to step from.
    t->pathlevel = B_CBT_NO_PATH;
    return sOKAY;
}

// ---- stepping -------------------------------------------------------------------

// Leftmost item of the subtree of node id at `level`, recording the path.
void *descendFirst(B_CBTREE *t, uint32_t level, B_CBTREE_ID id) {
    for (;; ++level) {
        B_CBTREE_NODE *n = nullptr;
        if (!ensurePath(t, level + 1) || accessNode(t, id, &n) != sOKAY) {
            t->pathlevel = B_CBT_NO_PATH;
            return nullptr;
        }
        t->path[level].node = id;
        t->path[level].slot = 0;
        t->pathlevel = level;
        if (n->used == 0) {
            KIV_ASSERT(level == 0);
            t->pathlevel = B_CBT_NO_PATH;
            return nullptr;
        }
        if (isLeaf(n)) return n->slots[0].data;
        id = n->slots[0].child;
    }
}

void *stepNext(B_CBTREE *t) {
    if (t->pathlevel == B_CBT_NO_PATH) return nullptr;
    uint32_t level = t->pathlevel;
    B_CBTREE_NODE *n = nullptr;
    if (accessNode(t, t->path[level].node, &n) != sOKAY) {
        t->pathlevel = B_CBT_NO_PATH;
        return nullptr;
    }
    uint32_t slot = t->path[level].slot;
    if (slot < n->used) {
        t->path[level].slot = ++slot;
        if (!isLeaf(n)) return descendFirst(t, level + 1, n->slots[slot].child);
        if (slot < n->used) return n->slots[slot].data;
    }
    // Past the node's last item: the next item is that of the first
    // ancestor whose child index is not its last.
    while (level > 0) {
        --level;
        if (accessNode(t, t->path[level].node, &n) != sOKAY) break;
        if (t->path[level].slot < n->used) {
            t->pathlevel = level;
            return n->slots[t->path[level].slot].data;
        }
    }
    t->pathlevel = B_CBT_NO_PATH;
    return nullptr;
}

// ---- clearing -------------------------------------------------------------------

// Discards every cached node with its items. Nodes only on file need no
// discarding: their items exist only as bytes.
void dropCachedNodes(B_CBTREE *t) {
    while (B_CBTREE_NODE *n = t->oldest) {
        KIV_ASSERT(n->held == 0);
        discardItems(t, n);
        listUnlink(t, n);
        (void)b_btDelete(t->cached_nodes, n); // returns n
        putRecord(t, n);
    }
}

// ---- invariant checks (assertion builds) ------------------------------------------

// Fewest items of a node other than the root: nodes only ever split, and
// the smaller half of a split keeps this many.
inline uint32_t minFill(const B_CBTREE *t) { return t->slots - t->slots / 2 - 1; }

KIV_RETCODE checkSubtree(B_CBTREE *t, B_CBTREE_ID id, uint32_t level, const void *lo, const void *hi, uint64_t *items,
                         uint32_t *leafLevel) {
    B_CBTREE_NODE *n = nullptr;
    KIV_TRY(accessNode(t, id, &n));
    const char *name = treeName(t);
    KIV_ASSERT_MSG(n->used < t->slots, "tree %s: node %u holds %u items, room for %u", name, id, n->used, t->slots - 1);
    if (level > 0)
        KIV_ASSERT_MSG(n->used >= minFill(t), "tree %s: node %u at level %u holds %u items, minimum %u", name, id,
                       level, n->used, minFill(t));
    const bool leaf = isLeaf(n);
    for (uint32_t i = 0; i <= n->used; ++i)
        KIV_ASSERT_MSG((n->slots[i].child == B_CBTREE_NO_ID) == leaf, "tree %s: child %u of node %u %s", name, i, id,
                       leaf ? "present in a leaf" : "missing");
    for (uint32_t i = 0; i < n->used; ++i) {
        const void *prev = i > 0 ? n->slots[i - 1].data : lo;
        if (prev != nullptr)
            KIV_ASSERT_MSG(compare(t, prev, n->slots[i].data) < 0, "tree %s: item %u of node %u out of order", name, i,
                           id);
    }
    if (hi != nullptr && n->used > 0)
        KIV_ASSERT_MSG(compare(t, n->slots[n->used - 1].data, hi) < 0,
                       "tree %s: last item of node %u not before its separator", name, id);
    *items += n->used;
    if (leaf) {
        if (*leafLevel == B_CBT_NO_PATH) *leafLevel = level;
        KIV_ASSERT_MSG(*leafLevel == level, "tree %s: leaves at levels %u and %u", name, *leafLevel, level);
        return sOKAY;
    }
    // Pinned, the node and its items stay while its children are read.
    ++n->held;
    KIV_RETCODE rc = sOKAY;
    for (uint32_t i = 0; i <= n->used && rc == sOKAY; ++i) {
        const void *clo = i > 0 ? n->slots[i - 1].data : lo;
        const void *chi = i < n->used ? n->slots[i].data : hi;
        rc = checkSubtree(t, n->slots[i].child, level + 1, clo, chi, items, leafLevel);
    }
    --n->held;
    return rc;
}

KIV_RETCODE checkTree(B_CBTREE *t) {
    uint32_t cached = 0;
    const B_CBTREE_NODE *older = nullptr;
    for (const B_CBTREE_NODE *n = t->oldest; n != nullptr; n = n->newer) {
        KIV_ASSERT(n->older == older);
        KIV_ASSERT_MSG(n->held == 0, "tree %s: node %u left pinned", treeName(t), n->id);
        KIV_ASSERT(cachedNode(t, n->id) == n);
        older = n;
        ++cached;
    }
    KIV_ASSERT(older == t->newest);
    KIV_ASSERT_MSG(cached == b_btCount(t->cached_nodes), "tree %s: %u nodes in the list, %u in the id tree",
                   treeName(t), cached, b_btCount(t->cached_nodes));
    if (t->root == B_CBTREE_NO_ID) {
        KIV_ASSERT(t->count == 0);
        return sOKAY;
    }
    uint64_t items = 0;
    uint32_t leafLevel = B_CBT_NO_PATH;
    KIV_TRY(checkSubtree(t, t->root, 0, nullptr, nullptr, &items, &leafLevel));
    KIV_ASSERT_MSG(items == t->count, "tree %s: %llu items in the nodes, count says %llu", treeName(t),
                   static_cast<unsigned long long>(items), static_cast<unsigned long long>(t->count));
    return sOKAY;
}

} // namespace

extern "C" {

B_CBT b_cbtCreateEx(const char *name, void *userctx, B_CBT_COMPARE cmpfcn, B_CBT_LOADER loadfcn, B_CBT_ZAPPER zapfcn,
                    uint32_t cachednodes, uint32_t slots, uint32_t entrysize, const char *file, int32_t line) {
    if (slots < kMinSlots || cmpfcn == nullptr || loadfcn == nullptr || zapfcn == nullptr || entrysize == 0)
        return nullptr;
    const uint64_t nodesize = uint64_t{slots} * (uint64_t{entrysize} + 4) + 8;
    if (nodesize > UINT32_MAX) return nullptr;
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, file, line) != sOKAY) return nullptr;
    auto *t = kiv::tagNew<B_CBTREE>(tag);
    auto fail = [&]() -> B_CBT {
        if (t != nullptr) b_btDestroy(t->cached_nodes);
        psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return nullptr;
    };
    if (t == nullptr) return fail();
    t->tag = tag;
    t->userctx = userctx;
    t->cmpfcn = cmpfcn;
    t->loadfcn = loadfcn;
    t->zapfcn = zapfcn;
    t->max_cached_nodes = cachednodes;
    t->slotsize = entrysize;
    t->nodesize = static_cast<uint32_t>(nodesize);
    t->slots = slots;
    t->pathlevel = B_CBT_NO_PATH;
    t->root = B_CBTREE_NO_ID;
    t->lost = sOKAY;
    if (name != nullptr) {
        t->name = kiv::tagStrdup(tag, name);
        if (t->name == nullptr) return fail();
    }
    t->nodebuff = kiv::tagNewArray<uint8_t>(tag, t->nodesize, PSP_MEM_PLAIN);
    if (t->nodebuff == nullptr) return fail();
    t->filename = psp_fileCreateTmpName(&t->file_no, "cbtree", nullptr, 0, tag);
    if (t->filename == nullptr) return fail();
    for (PSP_POOL *pool : {&t->node_pool, &t->slot_pool, &t->unused_pool}) {
        if (psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, pool) != sOKAY)
            return fail();
    }
    if (b_btCreateEx("node id btree", compareNodeIds, kIdTreeSlots, 0, nullptr, &t->cached_nodes, file, line) != sOKAY)
        return fail();
    t->path = kiv::tagNewArray<B_CBTREE_PATH>(tag, size_t{kPathStep}, PSP_MEM_PLAIN);
    if (t->path == nullptr) return fail();
    t->pathsize = kPathStep;
    B_CBTREE_NODE *root = nullptr;
    if (newNode(t, &root) != sOKAY) return fail();
    t->root = root->id;
    return t;
}

KIV_RETCODE b_cbtAdd(B_CBT tree, void *item) {
    if (tree == nullptr || item == nullptr) return eINVNULLARG;
    return addItem(tree, item);
}

void *b_cbtFind(B_CBT tree, const void *probe) {
    if (tree == nullptr || tree->lost != sOKAY) return nullptr;
    void *item = nullptr;
    if (search(tree, probe, &item, nullptr) == sOKAY) return item;
    tree->pathlevel = B_CBT_NO_PATH;
    return nullptr;
}

void *b_cbtFirst(B_CBT tree) {
    if (tree == nullptr) return nullptr;
    tree->pathlevel = B_CBT_NO_PATH;
    if (tree->lost != sOKAY || tree->root == B_CBTREE_NO_ID) return nullptr;
    return descendFirst(tree, 0, tree->root);
}

void *b_cbtNext(B_CBT tree) {
    if (tree == nullptr || tree->lost != sOKAY) return nullptr;
    return stepNext(tree);
}

void b_cbtItemChanged(B_CBT tree) {
    if (tree == nullptr || tree->pathlevel == B_CBT_NO_PATH) return;
    // The current item lies in the node at the deepest level of the path,
    // which the call that handed it out has just brought into memory.
    B_CBTREE_NODE *n = cachedNode(tree, tree->path[tree->pathlevel].node);
    KIV_ASSERT(n != nullptr);
    if (n != nullptr) n->modified = 1;
}

uint64_t b_cbtCount(B_CBT_C tree) { return tree != nullptr ? tree->count : 0; }

void b_cbtClear(B_CBT tree) {
    if (tree == nullptr) return;
    dropCachedNodes(tree);
    // Every id is free again, those of nodes only on file too.
    while (B_CBTREE_UNUSED_ID *u = tree->unusedIds) {
        tree->unusedIds = u->next;
        psp_poolPut(tree->unused_pool, u);
    }
    tree->nextId = 0;
    // The next add makes the new root, so clearing cannot fail.
    tree->root = B_CBTREE_NO_ID;
    tree->count = 0;
    tree->pathlevel = B_CBT_NO_PATH;
    tree->lost = sOKAY;
    // Only frees disk space: nodes made from now on are written before they
    // are read.
    if (tree->fh != nullptr) (void)psp_fileSetSize(tree->fh, 0);
}

void b_cbtDestroy(B_CBT tree) {
    if (tree == nullptr) return;
    dropCachedNodes(tree);
    b_btDestroy(tree->cached_nodes);
    if (tree->fh != nullptr) {
        // The file goes anyway; emptying it first only spares the disk.
        (void)psp_fileSetSize(tree->fh, 0);
        psp_fileClose(tree->fh);
    }
    // There is no file when no node was ever written.
    (void)psp_fileRemove(tree->filename);
    psp_freeTagMem(tree->tag, KIV_TRUE, __FILE__, __LINE__);
}

KIV_RETCODE b_cbtCheck(B_CBT tree) {
    if (tree == nullptr) return eINVNULLARG;
    if (!KIV_ASSERTIONS_ON) return sOKAY;
    return checkTree(tree);
}

} // extern "C"
