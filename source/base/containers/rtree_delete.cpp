// rtree_delete.cpp - deletes from the R-tree: the search for the entry, the
// underfull nodes cut on the way up with their branches inserted again at
// their own level, and the bound on the splits that takes (rtree.cpp).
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

// ---- delete ----------------------------------------------------------------------

// Depth-first search for the entry: nodes[0..depth] and slots[] record the
// way down; slots[depth] is the entry in the leaf.
struct DeletePlan {
    B_RTREE_NODE *nodes[kMaxLevels];
    uint32_t slots[kMaxLevels];
    uint32_t depth = 0;
};

bool findEntry(const B_RTREE *t, B_RTREE_NODE *n, uint32_t depth, CRect r, uint64_t value, DeletePlan *plan) {
    KIV_ASSERT(depth < kMaxLevels);
    plan->nodes[depth] = n;
    const uint32_t d = t->dim;
    for (uint32_t i = 0; i < n->used; ++i) {
        CRect b = rectOf(t, n, i);
        if (n->level == 0) {
            if (n->data[i] == value && sameRect(t, b, r)) {
                plan->slots[depth] = i;
                plan->depth = depth;
                return true;
            }
            continue;
        }
        bool overlaps = true;
        for (uint32_t k = 0; k < d && overlaps; ++k) overlaps = b[k] <= r[d + k] && r[k] <= b[d + k];
        if (!overlaps) continue;
        plan->slots[depth] = i;
        if (findEntry(t, n->children[i], depth + 1, r, value, plan)) return true;
    }
    return false;
}

// Nodes that splits can take while the branches of dissolved nodes go in
// again (see the file comment); dissolved[L] is the number of branches
// inserted again at level L. *newLevels receives how many levels the tree
// may grow.
uint64_t splitBound(const uint32_t *dissolved, uint32_t rootLevel, uint32_t *newLevels) {
    uint64_t splits = 0, total = 0;
    for (uint32_t level = 0; level <= rootLevel; ++level) {
        splits += dissolved[level];
        total += splits;
    }
    *newLevels = 0;
    uint64_t atTop = splits;
    while (atTop > 0) {
        ++total; // a new root
        ++*newLevels;
        const uint64_t adds = atTop - 1;
        atTop = adds >= 31 ? 1 + (adds - 31) / 10 : 0;
        total += atTop;
    }
    return total;
}

void removeBranch(const B_RTREE *t, B_RTREE_NODE *n, uint32_t i) {
    const uint32_t last = n->used - 1;
    double *volumes = volumesOf(t, n);
    for (uint32_t k = i; k < last; ++k) {
        copyRect(t, rectOf(t, n, k), rectOf(t, n, k + 1));
        n->children[k] = n->children[k + 1];
        n->data[k] = n->data[k + 1];
        volumes[k] = volumes[k + 1];
    }
    std::memset(rectOf(t, n, last), 0, rectBytes(t));
    volumes[last] = 0.0;
    n->children[last] = nullptr;
    n->data[last] = 0;
    n->used = last;
}

KIV_RETCODE deleteEntry(B_RTREE *t, CRect r, uint64_t value) {
    DeletePlan plan;
    if (!findEntry(t, t->root, 0, r, value, &plan)) return sNOTFOUND;
    const uint32_t depth = plan.depth;
    const auto rootLevel = static_cast<uint32_t>(t->root->level);
    KIV_ASSERT(depth == rootLevel);

    // Which nodes on the way up fall below the minimum fill (never the
    // root), and how many branches each leaves to insert again.
    bool cut[kMaxLevels] = {};
    uint32_t dissolved[kMaxLevels] = {};
    for (uint32_t d = depth; d > 0; --d) {
        const uint32_t left = plan.nodes[d]->used - 1; // the entry, or the cut child
        if (d < depth && !cut[d + 1]) break;
        if (left >= t->minfill) break;
        cut[d] = true;
        dissolved[static_cast<uint32_t>(plan.nodes[d]->level)] = left;
    }
    uint32_t newLevels = 0;
    const uint64_t need = splitBound(dissolved, rootLevel, &newLevels);
    bool ok = ensurePath(t, uint64_t{levels(t)} + newLevels) && reserveNodes(t, need);
    // Leaf first, so that the list is walked from the highest node down.
    uint32_t listed = 0;
    for (uint32_t d = depth; ok && d > 0 && cut[d]; --d) {
        ok = b_llAddHead(t->lNodes, plan.nodes[d]) == sOKAY;
        if (ok) ++listed;
    }
    if (!ok) {
        while (listed-- > 0) (void)b_llDeleteHead(t->lNodes); // only this delete's nodes are listed
        releaseSpares(t);
        return eNOMEMORY;
    }

    // From here on nothing fails.
    removeBranch(t, plan.nodes[depth], plan.slots[depth]);
    for (uint32_t d = depth; d-- > 0;) {
        if (cut[d + 1]) {
            removeBranch(t, plan.nodes[d], plan.slots[d]);
        } else {
            coverage(t, plan.nodes[d + 1], rectOf(t, plan.nodes[d], plan.slots[d]));
            noteVolume(t, plan.nodes[d], plan.slots[d]);
        }
    }
    while (auto *n = static_cast<B_RTREE_NODE *>(b_llDeleteHead(t->lNodes))) {
        for (uint32_t i = 0; i < n->used; ++i) {
            copyRect(t, t->reinsert_boundary, rectOf(t, n, i));
            InsertPlan again;
            const KIV_RETCODE rc = planInsert(t, t->reinsert_boundary, n->level, &again);
            KIV_ASSERT_MSG(rc == sOKAY, "tree %s: level %d below the insert level", treeName(t), n->level);
            (void)rc; // cannot fail: the root stays above every dissolved node
            KIV_ASSERT(t->spareCount >= again.splits + (again.rootSplits ? 1u : 0u));
            insertPlanned(t, again, t->reinsert_boundary, n->children[i], n->data[i]);
        }
        freeNode(t, n);
    }
    while (t->root->level > 0 && t->root->used == 1) {
        B_RTREE_NODE *old = t->root;
        t->root = old->children[0];
        freeNode(t, old);
    }
    releaseSpares(t);
    --t->count;
    return sOKAY;
}

} // namespace kiv::rtree

using namespace kiv::rtree;

extern "C" {

KIV_RETCODE b_rtDelete(B_RT tree, const B_RTREE_VAL *value) {
    if (tree == nullptr || value == nullptr || value->boundary == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    tree->pathlevel = B_RT_NO_WALK;
    const KIV_RETCODE rc = deleteEntry(tree, value->boundary, value->val);
    KIV_CHECK(checkAfterChange(tree));
    return rc;
}

} // extern "C"
