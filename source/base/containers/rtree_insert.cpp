// rtree_insert.cpp - inserts into the R-tree: the branch of least growth on
// the way down, the linear split of a full node, and the plan that takes
// every node the splits need before anything changes (rtree.cpp).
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

// ---- split -----------------------------------------------------------------------

// Linear seeds: per dimension the branch with the greatest lower bound and
// the one with the least upper bound; the dimension where they lie farthest
// apart, relative to the extent of all branches, gives the seeds.
void pickSeeds(B_RTREE *t) {
    const uint32_t d = t->dim;
    const auto total = static_cast<uint32_t>(t->BranchWorkingCount);
    for (uint32_t k = 0; k < d; ++k) {
        uint32_t gl = 0, lu = 0;
        for (uint32_t i = 1; i < total; ++i) {
            if (workRect(t, i)[k] > workRect(t, gl)[k]) gl = i;
            if (workRect(t, i)[d + k] < workRect(t, lu)[d + k]) lu = i;
        }
        t->greatestLower[k] = gl;
        t->leastUpper[k] = lu;
        t->width[k] = static_cast<double>(t->boundingSplit[d + k]) - static_cast<double>(t->boundingSplit[k]);
        if (t->width[k] == 0.0) t->width[k] = 1.0;
    }
    uint32_t best = 0;
    double bestSep = 0.0;
    for (uint32_t k = 0; k < d; ++k) {
        const double sep = (static_cast<double>(workRect(t, t->greatestLower[k])[k]) -
                            static_cast<double>(workRect(t, t->leastUpper[k])[d + k])) /
                           t->width[k];
        if (k == 0 || sep > bestSep) {
            best = k;
            bestSep = sep;
        }
    }
    const uint32_t seed0 = t->leastUpper[best];
    const uint32_t seed1 = t->greatestLower[best];
    if (seed0 == seed1) return;
    B_RTREE_PARTITION &p = t->partition;
    for (const auto &[seed, g] : {std::pair{seed0, 0}, std::pair{seed1, 1}}) {
        p.partition[seed] = g;
        p.taken[seed] = KIV_TRUE;
        p.count[g] = 1;
        copyRect(t, p.bounding[g], workRect(t, seed));
        p.area[g] = sphereVolume(t, p.bounding[g]);
    }
}

void classify(B_RTREE *t, uint32_t i, int g) {
    B_RTREE_PARTITION &p = t->partition;
    if (p.count[g] == 0)
        copyRect(t, p.bounding[g], workRect(t, i));
    else
        cover(t, p.bounding[g], workRect(t, i), p.bounding[g]);
    p.area[g] = sphereVolume(t, p.bounding[g]);
    p.partition[i] = g;
    p.taken[i] = KIV_TRUE;
    ++p.count[g];
}

// Places every branch that is not a seed, in index order, where the group's
// cover grows least.
void distribute(B_RTREE *t) {
    B_RTREE_PARTITION &p = t->partition;
    const int32_t cap = p.total - p.minfill;
    for (uint32_t i = 0; i < static_cast<uint32_t>(p.total); ++i) {
        if (p.taken[i]) continue;
        if (p.count[0] >= cap) {
            classify(t, i, 1);
            continue;
        }
        if (p.count[1] >= cap) {
            classify(t, i, 0);
            continue;
        }
        double growth[2];
        for (int g = 0; g < 2; ++g) {
            if (p.count[g] == 0) {
                growth[g] = sphereVolume(t, workRect(t, i));
            } else {
                cover(t, p.bounding[g], workRect(t, i), t->tmp_boundary);
                growth[g] = sphereVolume(t, t->tmp_boundary) - p.area[g];
            }
        }
        int g;
        if (growth[0] != growth[1])
            g = growth[0] < growth[1] ? 0 : 1;
        else if (p.area[0] != p.area[1])
            g = p.area[0] < p.area[1] ? 0 : 1;
        else
            g = p.count[0] >= p.count[1] ? 1 : 0;
        classify(t, i, g);
    }
}

// Adds a branch to n; a full node splits, and the new node holding the
// second group is returned (null when n had room).
B_RTREE_NODE *addBranch(B_RTREE *t, B_RTREE_NODE *n, CRect r, B_RTREE_NODE *child, uint64_t data) {
    if (n->used < kBranches) {
        const uint32_t i = n->used++;
        copyRect(t, rectOf(t, n, i), r);
        noteVolume(t, n, i);
        n->children[i] = child;
        n->data[i] = data;
        return nullptr;
    }
    for (uint32_t i = 0; i < kBranches; ++i) {
        copyRect(t, workRect(t, i), rectOf(t, n, i));
        t->childrenWorking[i] = n->children[i];
        t->dataWorking[i] = n->data[i];
    }
    copyRect(t, workRect(t, kBranches), r);
    t->childrenWorking[kBranches] = child;
    t->dataWorking[kBranches] = data;
    t->BranchWorkingCount = static_cast<int32_t>(kWork);
    copyRect(t, t->boundingSplit, workRect(t, 0));
    for (uint32_t i = 1; i < kWork; ++i) cover(t, t->boundingSplit, workRect(t, i), t->boundingSplit);
    t->BoundingSplitArea = sphereVolume(t, t->boundingSplit);

    const int32_t level = n->level;
    clearNode(t, n);
    B_RTREE_PARTITION &p = t->partition;
    for (uint32_t i = 0; i < kWork; ++i) {
        p.partition[i] = -1;
        p.taken[i] = KIV_FALSE;
    }
    p.total = static_cast<int32_t>(kWork);
    p.minfill = static_cast<int32_t>(t->minfill);
    p.count[0] = p.count[1] = 0;
    p.area[0] = p.area[1] = 0.0;
    pickSeeds(t);
    distribute(t);

    B_RTREE_NODE *sibling = takeSpare(t);
    n->level = level;
    sibling->level = level;
    for (uint32_t i = 0; i < kWork; ++i) {
        B_RTREE_NODE *to = p.partition[i] == 0 ? n : sibling;
        const uint32_t at = to->used++;
        copyRect(t, rectOf(t, to, at), workRect(t, i));
        noteVolume(t, to, at);
        to->children[at] = t->childrenWorking[i];
        to->data[at] = t->dataWorking[i];
    }
    KIV_ASSERT(n->used >= t->minfill && sibling->used >= t->minfill);
    return sibling;
}

// ---- insert ----------------------------------------------------------------------

// The branch whose rectangle grows least (in spherical volume) when r joins
// it; then the smaller one; then the lower index. Branch rectangles and r
// are defined, so their cover is the plain per-dimension bounds; when r lies
// inside a branch that cover is the branch itself, whose volume the node
// keeps, so the growth is 0. The joined volumes are measured first, in a loop
// without branches, and compared after.
template <uint32_t D>
uint32_t chooseBranchOf(const B_RTREE *t, const B_RTREE_NODE *n, CRect r, double *joinedVolume) {
    const uint32_t d = dims<D>(t);
    const uint32_t used = n->used;
    const double *volumes = volumesOf(t, n);
    double grown[kBranches];
    B_RTREE_BOUNDARY joined[2 * B_RTREE_MAX_DIM];
    for (uint32_t i = 0; i < used; ++i) {
        CRect b = n->boundary + size_t{i} * 2 * d;
        KIV_ASSERT(b[0] <= b[d] && r[0] <= r[d]);
        for (uint32_t k = 0; k < d; ++k) {
            joined[k] = b[k] < r[k] ? b[k] : r[k];
            joined[d + k] = b[d + k] > r[d + k] ? b[d + k] : r[d + k];
        }
        grown[i] = sphereVolumeOf<D>(t, joined);
    }
    uint32_t best = 0;
    double bestGrowth = grown[0] - volumes[0], bestVolume = volumes[0];
    for (uint32_t i = 1; i < used; ++i) {
        const double growth = grown[i] - volumes[i];
        if (growth < bestGrowth || (growth == bestGrowth && volumes[i] < bestVolume)) {
            best = i;
            bestGrowth = growth;
            bestVolume = volumes[i];
        }
    }
    *joinedVolume = grown[best];
    return best;
}

// The branch to descend into, and the volume of its rectangle once r has
// joined it.
uint32_t chooseBranch(const B_RTREE *t, const B_RTREE_NODE *n, CRect r, double *joinedVolume) {
    return t->dim == 2 ? chooseBranchOf<2>(t, n, r, joinedVolume) : chooseBranchOf<0>(t, n, r, joinedVolume);
}

KIV_RETCODE planInsert(B_RTREE *t, CRect r, int32_t level, InsertPlan *plan) {
    B_RTREE_NODE *n = t->root;
    plan->depth = 0;
    while (n->level > level) {
        KIV_ASSERT(plan->depth + 1 < kMaxLevels);
        const uint32_t i = chooseBranch(t, n, r, &plan->joined[plan->depth]);
        plan->nodes[plan->depth] = n;
        plan->slots[plan->depth] = i;
        ++plan->depth;
        n = n->children[i];
    }
    plan->nodes[plan->depth] = n;
    if (n->level < level) return eSYS_ERROR;
    plan->splits = 0;
    uint32_t d = plan->depth + 1;
    while (d > 0 && plan->nodes[d - 1]->used == kBranches) {
        ++plan->splits;
        --d;
    }
    plan->rootSplits = d == 0;
    return sOKAY;
}

// Carries out a plan with the nodes it needs already taken.
void insertPlanned(B_RTREE *t, const InsertPlan &plan, CRect r, B_RTREE_NODE *child, uint64_t data) {
    B_RTREE_NODE *sibling = addBranch(t, plan.nodes[plan.depth], r, child, data);
    for (uint32_t d = plan.depth; d-- > 0;) {
        B_RTREE_NODE *parent = plan.nodes[d];
        const uint32_t i = plan.slots[d];
        if (sibling == nullptr) {
            cover(t, rectOf(t, parent, i), r, rectOf(t, parent, i));
            noteVolume(t, parent, i, plan.joined[d]);
        } else {
            coverage(t, plan.nodes[d + 1], rectOf(t, parent, i));
            noteVolume(t, parent, i);
            coverage(t, sibling, t->tmp_boundary2);
            sibling = addBranch(t, parent, t->tmp_boundary2, sibling, 0);
        }
    }
    if (sibling != nullptr) {
        B_RTREE_NODE *root = takeSpare(t);
        root->level = t->root->level + 1;
        coverage(t, t->root, t->tmp_boundary2);
        (void)addBranch(t, root, t->tmp_boundary2, t->root, 0); // room: the node is new
        coverage(t, sibling, t->tmp_boundary2);
        (void)addBranch(t, root, t->tmp_boundary2, sibling, 0);
        t->root = root;
    }
}

// An insert of an entry from b_rtAdd: plans, takes what it needs, inserts.
KIV_RETCODE addEntry(B_RTREE *t, CRect r, uint64_t data) {
    InsertPlan plan;
    KIV_TRY(planInsert(t, r, 0, &plan));
    if (!ensurePath(t, uint64_t{levels(t)} + (plan.rootSplits ? 1 : 0)) ||
        !reserveNodes(t, uint64_t{plan.splits} + (plan.rootSplits ? 1 : 0))) {
        releaseSpares(t);
        return eNOMEMORY;
    }
    insertPlanned(t, plan, r, nullptr, data);
    KIV_ASSERT(t->spareCount == 0);
    ++t->count;
    return sOKAY;
}

} // namespace kiv::rtree

using namespace kiv::rtree;

extern "C" {

KIV_RETCODE b_rtAdd(B_RT tree, const B_RTREE_VAL *value) {
    if (tree == nullptr || value == nullptr || value->boundary == nullptr) return eINVNULLARG;
    // An undefined rectangle drops out of its parents' covers, so searches
    // and deletes could not find it again.
    if (undefinedRect(tree, value->boundary)) return eINVBOUNDARYVAL;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    tree->pathlevel = B_RT_NO_WALK;
    const KIV_RETCODE rc = addEntry(tree, value->boundary, value->val);
    KIV_CHECK(checkAfterChange(tree));
    return rc;
}

} // extern "C"
