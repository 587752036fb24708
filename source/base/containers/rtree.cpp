/*
 * rtree.cpp - B_RT, the in-memory R-tree (see rtree.h): its nodes, its life
 * and its checks. Inserts, deletes and searches live in rtree_insert.cpp,
 * rtree_delete.cpp and rtree_walk.cpp, and what they share in rtree_node.h.
 *
 * Inserts descend by least growth of the bounding-sphere volume and split a
 * full node linearly; deletes cut underfull nodes from the tree and insert
 * their branches again at their own level. Both plan before they change:
 * an insert knows from the full nodes on its way how many nodes its splits
 * take; a delete knows which nodes it dissolves and bounds the splits that
 * inserting their branches again can cause. Those nodes (and the list
 * entries and cursor room) are taken first, so that the change itself cannot
 * fail and a failure leaves the tree as it was.
 *
 * The bound of a delete: inserting k branches at level L splits at most one
 * node per level at or above L for each of them, so the splits at level L
 * are at most the number of branches inserted again at L and below. Splits
 * at the root's level grow new roots; a new root starts with 2 branches and
 * splits after 31 more, and a split leaves at most 23 branches in a node, so
 * each later split there takes at least 10 more.
 *
 * Assertion builds check a small tree whole after each change; b_rtCheck
 * checks any tree on demand.
 */
#include "base/containers/rtree_node.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace kiv::rtree {

void clearNode(const B_RTREE *t, B_RTREE_NODE *n) {
    n->used = 0;
    n->level = -1;
    std::memset(n->children, 0, sizeof n->children);
    std::memset(n->data, 0, sizeof n->data);
    std::memset(n->boundary, 0, (rectBytes(t) + sizeof(double)) * kBranches);
}

// Node memory: slabs of t->slabNodes nodes from a bump tag of the tree's
// own, which takes them from the process's large blocks (memory a destroyed
// tree gave back) rather than from fresh pages, and packs nodes without
// rounding them up to a size class. Freed nodes wait on t->freeNodes,
// linked through children[0], until a split takes them again; the memory
// returns with the tree. The sanitizer build marks a waiting node
// unreadable, so a read of a freed node is reported.
bool takeSlab(B_RTREE *t) {
    auto *slab = static_cast<char *>(
        psp_getMem(size_t{t->slabNodes} * t->nodeBytes, t->nodeTag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    if (slab == nullptr) return false;
    for (uint32_t i = t->slabNodes; i-- > 0;) {
        auto *n = reinterpret_cast<B_RTREE_NODE *>(slab + size_t{i} * t->nodeBytes);
        n->boundary = reinterpret_cast<Rect>(reinterpret_cast<char *>(n) + rectsOffset());
        clearNode(t, n);
        n->children[0] = t->freeNodes;
        t->freeNodes = n;
        ASAN_POISON_MEMORY_REGION(n, t->nodeBytes);
    }
    return true;
}

// A cleared node, or null when memory runs out.
B_RTREE_NODE *newNode(B_RTREE *t) {
    if (t->freeNodes == nullptr && !takeSlab(t)) return nullptr;
    B_RTREE_NODE *n = t->freeNodes;
    ASAN_UNPOISON_MEMORY_REGION(n, t->nodeBytes);
    t->freeNodes = n->children[0];
    n->children[0] = nullptr;
    return n;
}

void freeNode(B_RTREE *t, B_RTREE_NODE *n) {
    clearNode(t, n);
    n->children[0] = t->freeNodes;
    t->freeNodes = n;
    ASAN_POISON_MEMORY_REGION(n, t->nodeBytes);
}

// Takes nodes until `want` are held for the change under way.
bool reserveNodes(B_RTREE *t, uint64_t want) {
    while (t->spareCount < want) {
        B_RTREE_NODE *n = newNode(t);
        if (n == nullptr) return false;
        n->children[0] = t->spare;
        t->spare = n;
        ++t->spareCount;
    }
    return true;
}

B_RTREE_NODE *takeSpare(B_RTREE *t) {
    B_RTREE_NODE *n = t->spare;
    KIV_ASSERT_MSG(n != nullptr, "tree %s: a split found no node taken for it", treeName(t));
    t->spare = n->children[0];
    n->children[0] = nullptr;
    --t->spareCount;
    return n;
}

void releaseSpares(B_RTREE *t) {
    while (t->spare != nullptr) freeNode(t, takeSpare(t));
}

// The cursor holds a level for every level the tree may reach.
bool ensurePath(B_RTREE *t, uint64_t levels) {
    if (levels <= t->pathsize) return true;
    if (levels > kMaxLevels) return false;
    const uint32_t size = static_cast<uint32_t>((levels + kPathStep - 1) / kPathStep * kPathStep);
    void *grown = nullptr;
    if (psp_extendMem_rc(t->path, size_t{size} * sizeof(B_RTREE_PATH), t->tag, PSP_MEM_PLAIN, 0, nullptr, &grown,
                         __FILE__, __LINE__) != sOKAY)
        return false;
    t->path = static_cast<B_RTREE_PATH *>(grown);
    t->pathsize = size;
    return true;
}

// ---- checks --------------------------------------------------------------------------

int validateNode(const B_RTREE *t, const B_RTREE_NODE *n, Rect scratch) {
    if (n->level == 0) {
        for (uint32_t i = 0; i < kBranches; ++i)
            if (n->children[i] != nullptr) return eINVVARINT;
        return sOKAY;
    }
    for (uint32_t i = 0; i < kBranches; ++i) {
        const B_RTREE_NODE *c = n->children[i];
        if (i >= n->used) {
            if (c != nullptr) return eINVVARINT;
            continue;
        }
        if (c == nullptr) return eINVVARINT;
        coverage(t, c, scratch);
        if (!sameRect(t, scratch, rectOf(t, n, i))) return eINVVARINT;
        if (validateNode(t, c, scratch) != sOKAY) return eINVVARINT;
    }
    return sOKAY;
}

uint64_t checkNode(const B_RTREE *t, const B_RTREE_NODE *n, int32_t level, bool isRoot, Rect scratch) {
    KIV_ASSERT_MSG(n->level == level, "tree %s: node at level %d says %d", treeName(t), level, n->level);
    KIV_ASSERT_MSG(n->used <= kBranches, "tree %s: %u branches", treeName(t), n->used);
    if (!isRoot)
        KIV_ASSERT_MSG(n->used >= t->minfill, "tree %s: node at level %d holds %u branches", treeName(t), level,
                       n->used);
    else if (level > 0)
        KIV_ASSERT_MSG(n->used >= 2, "tree %s: inner root holds %u branches", treeName(t), n->used);
    uint64_t entries = 0;
    for (uint32_t i = 0; i < kBranches; ++i) {
        const B_RTREE_NODE *c = n->children[i];
        if (level == 0 || i >= n->used) {
            KIV_ASSERT_MSG(c == nullptr, "tree %s: stray child at level %d slot %u", treeName(t), level, i);
            if (level == 0 && i < n->used) {
                KIV_ASSERT_MSG(!undefinedRect(t, rectOf(t, n, i)), "tree %s: undefined entry", treeName(t));
                ++entries;
            }
            continue;
        }
        KIV_ASSERT_MSG(c != nullptr, "tree %s: missing child at level %d slot %u", treeName(t), level, i);
        coverage(t, c, scratch);
        KIV_ASSERT_MSG(sameRect(t, scratch, rectOf(t, n, i)),
                       "tree %s: branch %u at level %d is not the cover of its child", treeName(t), i, level);
        KIV_ASSERT_MSG(volumesOf(t, n)[i] == sphereVolume(t, rectOf(t, n, i)),
                       "tree %s: branch %u at level %d keeps a stale volume", treeName(t), i, level);
        entries += checkNode(t, c, level - 1, false, scratch);
    }
    return entries;
}

// Small trees whole after each change; the tests check large ones.
void checkAfterChange(const B_RTREE *t) {
    if (t->count <= kWholeCheckEntries) b_rtCheck(t);
}

} // namespace kiv::rtree

using namespace kiv::rtree;

extern "C" {

KIV_RETCODE b_rtCreateEx(const char *name, uint32_t flags, uint32_t dim, void *ctx, B_RT *out, const char *file,
                         int32_t line) {
    if (out == nullptr) return eINVNULLARG;
    *out = nullptr;
    // The sphere measure has no entry beyond 20 dimensions.
    if (dim == 0 || dim > B_RTREE_MAX_DIM) return eINVFCNARG;
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, file, line) != sOKAY) return eNOMEMORY;
    B_RTREE *t = nullptr;
    PSP_MEMTAG nodeTag = nullptr;
    auto fail = [&](KIV_RETCODE code) {
        if (nodeTag != nullptr) psp_freeTagMem(nodeTag, KIV_TRUE, __FILE__, __LINE__);
        psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return code;
    };
    t = kiv::tagNew<B_RTREE>(tag);
    if (t == nullptr) return fail(eNOMEMORY);
    t->tag = tag;
    t->sem = PSP_SEM_INVALID;
    t->dim = dim;
    t->ctx = ctx;
    t->minfill = B_RTREE_MINFILL;
    t->pathlevel = B_RT_NO_WALK;
    t->nodeBytes = static_cast<uint32_t>(rectsOffset() + (rectBytes(t) + sizeof(double)) * kBranches);
    if (name != nullptr) {
        t->name = kiv::tagStrdup(tag, name);
        if (t->name == nullptr) return fail(eNOMEMORY);
    }
    auto rects = [&](uint32_t n) {
        return static_cast<Rect>(
            psp_getMem(rectBytes(t) * n, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    };
    t->reinsert_boundary = rects(1);
    t->tmp_boundary = rects(1);
    t->tmp_boundary2 = rects(1);
    t->boundingSplit = rects(1);
    t->partition.bounding[0] = rects(1);
    t->partition.bounding[1] = rects(1);
    t->boundaryWorking = rects(kWork);
    t->width = kiv::tagNewArray<double>(tag, dim);
    t->leastUpper = kiv::tagNewArray<uint32_t>(tag, dim);
    t->greatestLower = kiv::tagNewArray<uint32_t>(tag, dim);
    t->path = kiv::tagNewArray<B_RTREE_PATH>(tag, kPathStep);
    if (t->reinsert_boundary == nullptr || t->tmp_boundary == nullptr || t->tmp_boundary2 == nullptr ||
        t->boundingSplit == nullptr || t->partition.bounding[0] == nullptr || t->partition.bounding[1] == nullptr ||
        t->boundaryWorking == nullptr || t->width == nullptr || t->leastUpper == nullptr ||
        t->greatestLower == nullptr || t->path == nullptr)
        return fail(eNOMEMORY);
    t->pathsize = kPathStep;
    if (psp_createTagEx_rc(nullptr, 0, STACK_ALLOCATOR, nullptr, nullptr, &nodeTag, file, line) != sOKAY)
        return fail(eNOMEMORY);
    t->nodeTag = nodeTag;
    KIV_RETCODE rc = b_llCreate(KIV_FALSE, tag, &t->lNodes);
    if (rc != sOKAY) return fail(rc);
    // The root alone, so that an empty tree holds one node; later nodes
    // come in slabs.
    t->slabNodes = 1;
    t->root = newNode(t);
    if (t->root == nullptr) return fail(eNOMEMORY);
    t->slabNodes = kSlabNodes;
    t->root->level = 0;
    if ((flags & B_RT_SYNC) != 0) {
        t->sem = psp_syncCreate(PSP_SYNC_MUTEX);
        if (t->sem == PSP_SEM_INVALID) return fail(eNOMEMORY);
    }
    *out = t;
    return sOKAY;
}

void b_rtDestroy(B_RT tree) {
    if (tree == nullptr) return;
    const PSP_SEM sem = tree->sem;
    // The nodes live in the node tag; the record, list and work areas in
    // the tree's tag.
    psp_freeTagMem(tree->nodeTag, KIV_TRUE, __FILE__, __LINE__);
    psp_freeTagMem(tree->tag, KIV_TRUE, __FILE__, __LINE__);
    if (sem != PSP_SEM_INVALID) psp_syncDelete(sem);
}

KIV_RETCODE b_rtCount(B_RT tree, uint64_t *count) {
    if (tree == nullptr || count == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    *count = tree->count;
    return sOKAY;
}

KIV_RETCODE b_rtValidate(B_RT tree) {
    if (tree == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    return static_cast<KIV_RETCODE>(validateNode(tree, tree->root, tree->tmp_boundary));
}

void b_rtCheck(B_RT_C tree) {
    if (!KIV_ASSERTIONS_ON || tree == nullptr) return;
    KIV_ASSERT_MSG(tree->root != nullptr && tree->root->level >= 0, "tree %s: no root", treeName(tree));
    KIV_ASSERT_MSG(levels(tree) <= tree->pathsize, "tree %s: %u levels, cursor room for %u", treeName(tree),
                   levels(tree), tree->pathsize);
    KIV_ASSERT_MSG(tree->spare == nullptr && tree->spareCount == 0, "tree %s: nodes left taken", treeName(tree));
    KIV_ASSERT_MSG(b_llGetNodeCount(tree->lNodes) == 0, "tree %s: dissolved nodes left over", treeName(tree));
    // The check may not touch the tree's own work rectangles: a caller may
    // check between any two calls, and nothing here must change.
    B_RTREE_BOUNDARY scratch[2 * B_RTREE_MAX_DIM];
    const uint64_t entries = checkNode(tree, tree->root, tree->root->level, true, scratch);
    KIV_ASSERT_MSG(entries == tree->count, "tree %s: %llu entries in the leaves, count says %u", treeName(tree),
                   static_cast<unsigned long long>(entries), tree->count);
}

} // extern "C"
