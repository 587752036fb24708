// rtree_walk.cpp - searches of the R-tree: the walks forward and backward
// over the entries that match a spatial criterion, and the nearest
// neighbours of a point by distance to each branch's rectangle.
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

// ---- walks -------------------------------------------------------------------------

void emit(const B_RTREE *t, const B_RTREE_NODE *n, uint32_t i, B_RTREE_VAL *out) {
    out->val = n->data[i];
    if (out->boundary != nullptr) copyRect(t, out->boundary, rectOf(t, n, i));
}

// From branch `start` of the node at cursor level `depth`, in the walk's
// direction: the first matching entry below, with the cursor on it. q is the
// query rectangle (unused for Match::All and Match::Nothing).
template <uint32_t D, Match M, bool Forward>
bool scanFrom(B_RTREE *t, uint32_t depth, B_RTREE_NODE *n, int64_t start, CRect q) {
    KIV_ASSERT(depth < t->pathsize);
    const size_t step = 2 * size_t{dims<D>(t)};
    const auto used = static_cast<int64_t>(n->used);
    for (int64_t i = start; i >= 0 && i < used; i += Forward ? 1 : -1) {
        const auto slot = static_cast<uint32_t>(i);
        if (!matches<D, M>(t, n->boundary + slot * step, q)) continue;
        t->path[depth] = B_RTREE_PATH{n, slot};
        if (n->level == 0) {
            t->pathlevel = depth;
            return true;
        }
        B_RTREE_NODE *child = n->children[slot];
        if (scanFrom<D, M, Forward>(t, depth + 1, child, Forward ? 0 : static_cast<int64_t>(child->used) - 1, q))
            return true;
    }
    return false;
}

using ScanFn = bool (*)(B_RTREE *, uint32_t, B_RTREE_NODE *, int64_t, CRect);

template <uint32_t D, bool Forward>
ScanFn scanFor(Match m) {
    switch (m) {
        case Match::All:
            return scanFrom<D, Match::All, Forward>;
        case Match::Overlap:
            return scanFrom<D, Match::Overlap, Forward>;
        case Match::Contains:
            return scanFrom<D, Match::Contains, Forward>;
        case Match::Nothing:
            break;
    }
    return scanFrom<D, Match::Nothing, Forward>;
}

// The scan for a step of a walk, chosen once per call: the plane's two
// dimensions and the criteria's test compiled in.
ScanFn scanFor(const B_RTREE *t, const KIV_SPATIAL_CRITERIA *c, bool forward) {
    const Match m = matchOf(c);
    if (t->dim == 2) return forward ? scanFor<2, true>(m) : scanFor<2, false>(m);
    return forward ? scanFor<0, true>(m) : scanFor<0, false>(m);
}

CRect queryOf(const KIV_SPATIAL_CRITERIA *c) { return c != nullptr ? c->val.boundary : nullptr; }

KIV_RETCODE walkStart(B_RTREE *t, const KIV_SPATIAL_CRITERIA *c, B_RTREE_VAL *out, bool forward) {
    B_RTREE_NODE *root = t->root;
    const ScanFn scan = scanFor(t, c, forward);
    if (!scan(t, 0, root, forward ? 0 : static_cast<int64_t>(root->used) - 1, queryOf(c))) {
        t->pathlevel = B_RT_WALK_ENDED;
        return sNOTFOUND;
    }
    const B_RTREE_PATH &p = t->path[t->pathlevel];
    emit(t, p.node, p.slot, out);
    return sOKAY;
}

KIV_RETCODE walkStep(B_RTREE *t, const KIV_SPATIAL_CRITERIA *c, B_RTREE_VAL *out, bool forward) {
    if (t->pathlevel == B_RT_NO_WALK) return eINVFCNSEQ;
    if (t->pathlevel == B_RT_WALK_ENDED) return sNOTFOUND;
    const ScanFn scan = scanFor(t, c, forward);
    for (uint32_t d = t->pathlevel + 1; d-- > 0;) {
        const B_RTREE_PATH p = t->path[d];
        if (scan(t, d, p.node, static_cast<int64_t>(p.slot) + (forward ? 1 : -1), queryOf(c))) {
            const B_RTREE_PATH &at = t->path[t->pathlevel];
            emit(t, at.node, at.slot, out);
            return sOKAY;
        }
    }
    t->pathlevel = B_RT_WALK_ENDED;
    return sNOTFOUND;
}

bool criteriaUsable(const KIV_SPATIAL_CRITERIA *c) {
    return c == nullptr || spatialCode(c) == KIV_ALL || c->val.boundary != nullptr;
}

// ---- nearest neighbours ---------------------------------------------------------

// The order candidates are handed out in: nearer first, and at equal
// distance the later arrival first. The candidate set is a heap under this
// order, so its last member (the farthest, the earliest of equals) is on
// top and is the one a nearer entry replaces when the set is full.
inline bool before(const B_RTREE_NEIGHBOR_RESULT &a, const B_RTREE_NEIGHBOR_RESULT &b) {
    return a.distance < b.distance || (a.distance == b.distance && a.seq > b.seq);
}

struct Knn {
    const B_RTREE *t;
    CRect point;
    B_RTREE_NEIGHBOR_RESULT *heap; // the tree's candidate array
    uint32_t want;
    uint32_t held = 0;
    uint32_t arrivals = 0;
    // Farther entries cannot join: the farthest candidate's distance once
    // the set is full, no limit before.
    uint64_t bound = UINT64_MAX;
};

void offer(Knn &k, uint64_t dist, B_RTREE_NODE *n, uint32_t i) {
    const B_RTREE_NEIGHBOR_RESULT rec{dist, n, i, k.arrivals++};
    if (k.held == k.want) {
        std::pop_heap(k.heap, k.heap + k.held, before);
        k.heap[k.held - 1] = rec;
    } else {
        k.heap[k.held++] = rec;
    }
    std::push_heap(k.heap, k.heap + k.held, before);
    if (k.held == k.want) k.bound = k.heap[0].distance;
}

template <uint32_t D>
void visitNeighbors(Knn &k, B_RTREE_NODE *n) {
    const B_RTREE *t = k.t;
    const size_t step = 2 * size_t{dims<D>(t)};
    if (n->level == 0) {
        for (uint32_t i = 0; i < n->used; ++i) {
            const uint64_t dist = distanceOf<D>(t, k.point, n->boundary + i * step);
            if (dist <= k.bound) offer(k, dist, n, i);
        }
        return;
    }
    // Branches that may hold a nearer entry, nearest first; a stable order
    // keeps equal distances in branch order.
    B_RTREE_NEIGHBOR_NODE next[kBranches];
    uint32_t count = 0;
    for (uint32_t i = 0; i < n->used; ++i) {
        const uint64_t dist = distanceOf<D>(t, k.point, n->boundary + i * step);
        if (dist > k.bound) continue;
        uint32_t at = count++;
        while (at > 0 && next[at - 1].distance > dist) {
            next[at] = next[at - 1];
            --at;
        }
        next[at] = B_RTREE_NEIGHBOR_NODE{dist, n->children[i]};
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The candidates may have come nearer since the branch was listed.
        if (next[i].distance <= k.bound) visitNeighbors<D>(k, next[i].node);
    }
}

// Room for `want` candidates. The array is kept for the next search unless
// it is large (see kKeepCandidates).
bool ensureCandidates(B_RTREE *t, uint32_t want) {
    if (want <= t->candidateRoom) return true;
    auto *grown = kiv::tagNewArray<B_RTREE_NEIGHBOR_RESULT>(t->tag, want, PSP_MEM_PLAIN);
    if (grown == nullptr) return false;
    if (t->candidates != nullptr) psp_freeMem(t->candidates, t->tag, __FILE__, __LINE__);
    t->candidates = grown;
    t->candidateRoom = want;
    return true;
}

void dropLargeCandidates(B_RTREE *t) {
    if (t->candidateRoom <= kKeepCandidates) return;
    psp_freeMem(t->candidates, t->tag, __FILE__, __LINE__);
    t->candidates = nullptr;
    t->candidateRoom = 0;
}

} // namespace kiv::rtree

using namespace kiv::rtree;

extern "C" {

KIV_RETCODE b_rtFirstCriteria(B_RT tree, const KIV_SPATIAL_CRITERIA *criteria, B_RTREE_VAL *value) {
    if (tree == nullptr || value == nullptr || !criteriaUsable(criteria)) return eINVNULLARG;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    return walkStart(tree, criteria, value, true);
}

KIV_RETCODE b_rtLastCriteria(B_RT tree, const KIV_SPATIAL_CRITERIA *criteria, B_RTREE_VAL *value) {
    if (tree == nullptr || value == nullptr || !criteriaUsable(criteria)) return eINVNULLARG;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    return walkStart(tree, criteria, value, false);
}

KIV_RETCODE b_rtNextCriteria(B_RT tree, const KIV_SPATIAL_CRITERIA *criteria, B_RTREE_VAL *value) {
    if (tree == nullptr || value == nullptr || !criteriaUsable(criteria)) return eINVNULLARG;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    return walkStep(tree, criteria, value, true);
}

KIV_RETCODE b_rtPrevCriteria(B_RT tree, const KIV_SPATIAL_CRITERIA *criteria, B_RTREE_VAL *value) {
    if (tree == nullptr || value == nullptr || !criteriaUsable(criteria)) return eINVNULLARG;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    return walkStep(tree, criteria, value, false);
}

KIV_RETCODE b_rtFindNearestNeighbors(B_RT tree, const KIV_KNN_CRITERIA *criteria, uint32_t *count,
                                     B_RTREE_VAL *values) {
    if (tree == nullptr || criteria == nullptr || criteria->point == nullptr || count == nullptr ||
        (values == nullptr && criteria->numNeighbors > 0))
        return eINVNULLARG;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    *count = 0;
    if (criteria->numNeighbors == 0) return sOKAY;
    // More candidates than entries are never held.
    const uint32_t want = criteria->numNeighbors < tree->count ? criteria->numNeighbors : tree->count;
    if (want == 0) return sOKAY;
    if (!ensureCandidates(tree, want)) return eNOMEMORY;
    Knn k{tree, criteria->point, tree->candidates, want};
    if (tree->dim == 2)
        visitNeighbors<2>(k, tree->root);
    else
        visitNeighbors<0>(k, tree->root);
    KIV_ASSERT(k.held <= want);
    std::sort_heap(k.heap, k.heap + k.held, before);
    for (uint32_t i = 0; i < k.held; ++i) emit(tree, k.heap[i].node, k.heap[i].offset, &values[i]);
    *count = k.held;
    dropLargeCandidates(tree);
    return sOKAY;
}

} // extern "C"
