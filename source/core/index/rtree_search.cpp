// rtree_search.cpp - the R-tree's searches: a depth-first walk by relation
// (all, exact, overlap, contains) that records its path so that it can go
// on from the entry found in either direction, and the k-nearest-neighbour
// walk that visits children nearest first and skips those farther than
// the farthest result once the results are complete.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"

namespace {

// Keeps the results ascending: a new one goes in its place, the farthest
// drops out of a full set.
void addResult(DB_RTREE_KNN_CTX *ctx, double d, KIV_SLOT slot) {
    KIV_ASSERT(ctx->count <= ctx->maxNeighbors && ctx->maxNeighbors > 0);
    // A full set reuses its last place without comparing, so the caller must have ruled out a
    // farther d with nodeCanPrune. With places for 3 holding 1, 4, 9, a new 2 starts at place 2,
    // moves 4 there and lands in place 1; 9 is gone.
    uint32_t i = ctx->count < ctx->maxNeighbors ? ctx->count++ : ctx->count - 1;
    while (i > 0 && ctx->neighbors[i - 1].distance > d) {
        ctx->neighbors[i] = ctx->neighbors[i - 1];
        --i;
    }
    ctx->neighbors[i] = KIV_RTREE_NEIGHBOR_RESULT{d, slot};
}

// Reads the node at slot (of the level it must have) and walks it.
KIV_RETCODE knnWalk(R_TREE_CURR *curr, KIV_SLOT slot, uint16_t level, uint32_t depth, const KIV_RTREE_BOUNDARY *point,
                    DB_RTREE_KNN_CTX *ctx, KIV_ERR hErr) {
    // Bounds the recursion, so a damaged tree whose nodes lead back to each other ends in an
    // error.
    if (depth >= R_TREE_MAX_DEPTH) return KIV_RAISE(hErr, eDBCORRUPTED, "dbi_rtree_neighbors_node");
    KIV_RTREE_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dbi_rtree_read_node(curr, slot, level, PGHOLD_R, &node, h.out(), hErr));
    KIV_ASSERT(node->used <= R_TREE_MAX_ENTRIES);
    // The guard moves along with the node, so that the callee can end the hold before it reads the
    // children.
    if (node->level != 0) return dbi_rtree_neighbors_node(curr, node, std::move(h), depth, point, ctx, hErr);
    dbi_rtree_neighbors_leaf(curr, node, point, ctx);
    return sOKAY;
}

bool sameBox(uint16_t dims, const KIV_RTREE_BOUNDARY *a, const KIV_RTREE_BOUNDARY *b) {
    for (uint32_t i = 0; i < 2u * dims; ++i)
        if (!(a[i] == b[i])) return false; // NaN equals nothing
    return true;
}

} // namespace

bool nodeCanPrune(const DB_RTREE_KNN_CTX *ctx, double distance) {
    KIV_ASSERT(ctx->count <= ctx->maxNeighbors && ctx->maxNeighbors > 0);
    // Nothing is pruned while places are free. The comparison is strict: an entry as far as the
    // last result still gets in and replaces it.
    return ctx->count == ctx->maxNeighbors && distance > ctx->neighbors[ctx->count - 1].distance;
}

void quicksort_knn_nodes(KIV_RTREE_NEIGHBOR_RESULT *data, uint32_t num) {
    std::sort(data, data + num, [](const KIV_RTREE_NEIGHBOR_RESULT &a, const KIV_RTREE_NEIGHBOR_RESULT &b) {
        return a.distance < b.distance;
    });
}

void dbi_rtree_neighbors_leaf(const R_TREE_CURR *curr, const KIV_RTREE_NODE *node, const KIV_RTREE_BOUNDARY *point,
                              DB_RTREE_KNN_CTX *ctx) {
    KIV_ASSERT(node->level == 0 && node->used <= R_TREE_MAX_ENTRIES);
    for (uint32_t i = 0; i < node->used; ++i) {
        const double d = rtreePointDistance(curr->dims, point, rtreeEntryBox(node, i));
        if (!nodeCanPrune(ctx, d)) addResult(ctx, d, node->slotData->ids[i]);
    }
}

KIV_RETCODE dbi_rtree_neighbors_node(R_TREE_CURR *curr, const KIV_RTREE_NODE *node, kiv::ItemGuard handle,
                                     uint32_t depth, const KIV_RTREE_BOUNDARY *point, DB_RTREE_KNN_CTX *ctx,
                                     KIV_ERR hErr) {
    KIV_ASSERT(node->level != 0 && node->used <= R_TREE_MAX_ENTRIES);
    // A copy of the children worth visiting, which outlives the hold on the node.
    KIV_RTREE_NEIGHBOR_RESULT kids[R_TREE_MAX_ENTRIES];
    uint32_t n = 0;
    for (uint32_t i = 0; i < node->used; ++i) {
        const double d = rtreePointDistance(curr->dims, point, rtreeEntryBox(node, i));
        // The distance to a child's box is a lower bound for all entries inside it, so a pruned
        // child cannot hide a nearer result.
        if (!nodeCanPrune(ctx, d)) kids[n++] = KIV_RTREE_NEIGHBOR_RESULT{d, node->slotData->ids[i]};
    }
    // Taken before the release, after which node must not be read.
    const uint16_t clevel = static_cast<uint16_t>(node->level - 1u);
    handle.release();
    quicksort_knn_nodes(kids, n);
    // The children ascend by distance, so the first one pruned ends the loop: those after it are
    // at least as far.
    for (uint32_t i = 0; i < n; ++i) {
        // Pruned again here: results found in nearer children may have made
        // this one too far.
        if (nodeCanPrune(ctx, kids[i].distance)) break;
        KIV_TRY(knnWalk(curr, kids[i].slot, clevel, depth + 1, point, ctx, hErr));
    }
    return sOKAY;
}

// Gives the squared distance, 0 for a point inside the box. A box holds its dims lower bounds,
// then its dims upper bounds: for box {2, 1, 5, 3} and point {7, 0} the gaps are 2 and 1, the
// result 5.
double rtreePointDistance(uint16_t dims, const KIV_RTREE_BOUNDARY *point, const KIV_RTREE_BOUNDARY *box) {
    double sum = 0.0;
    for (uint16_t d = 0; d < dims; ++d) {
        double g = 0.0;
        if (point[d] < box[d])
            g = box[d] - point[d];
        else if (point[d] > box[dims + d])
            g = point[d] - box[dims + d];
        sum += g * g;
    }
    return sum;
}

// exact is set for leaf entries. For an inner entry the test is looser: it asks whether the
// subtree could hold a match, since a stricter one would lose results.
bool rtBranchMatchesCriteria(uint16_t dims, const KIV_RTREE_BOUNDARY *box, KIV_SLOT slot, bool exact,
                             const R_TREE_SEARCH *sv) {
    if (sv == nullptr) return true;
    bool m = false;
    switch (sv->type) {
        case KIV_RTREE_ALL:
            m = true;
            break;
        case KIV_RTREE_EXACT:
            // A box equal to the one sought can lie only under inner boxes that contain it.
            m = exact ? sameBox(dims, box, sv->box) : rtreeBoundaryContains(dims, box, sv->box);
            break;
        case KIV_RTREE_OVERLAP:
            m = rtreeBoundaryOverlap(dims, box, sv->box);
            break;
        case KIV_RTREE_CONTAINS:
            // A leaf entry must lie within the search box. Its parent's box may stick out of that
            // box, so overlap is enough to descend.
            m = exact ? rtreeBoundaryContains(dims, sv->box, box) : rtreeBoundaryOverlap(dims, box, sv->box);
            break;
        default:
            m = false;
            break;
    }
    // A row slot names a leaf entry; an inner entry's id is a node's slot.
    if (m && exact && sv->slot != 0) m = slot == sv->slot;
    return m;
}

KIV_RETCODE rtree_search_value(const R_TREE_CURR *curr, KIV_SEARCH_VAL sv, R_TREE_SEARCH *out, KIV_ERR hErr) {
    *out = R_TREE_SEARCH{};
    out->type = sv->type;
    // The box is not consulted for this type, so a search value without elements is accepted.
    if (sv->type == KIV_RTREE_ALL) return sOKAY;
    if (sv->num_elems < 1 || sv->values == nullptr) return KIV_RAISE(hErr, eDDL_BADRTREELEN, "rtree_search_value");
    return getBoundaryFromValue(curr, &sv->values[0], out->box, hErr);
}

// With pathIncr the node at addr is entered afresh, one level below curr->pathlevel; without it
// the search resumes in the node recorded at that level, past its recorded entry. sNOTFOUND means
// that this subtree has no further match.
KIV_RETCODE rtree_search(R_TREE_CURR *curr, KIV_SLOT addr, bool pathIncr, const R_TREE_SEARCH *sv, KIV_DIRECTION dir,
                         KIV_ERR hErr) {
    static const char kFn[] = "rtree_search";
    KIV_ASSERT(curr != nullptr && curr->dims >= 1 && curr->dims <= R_TREE_MAX_DIMS);
    uint32_t pl = curr->pathlevel;
    if (pathIncr) pl = pl == R_TREE_NO_PATH ? 0 : pl + 1;
    if (pl >= R_TREE_MAX_DEPTH) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    // The root has no parent to tell its level; for a child, the caller's loop has just put it in
    // curr->level.
    const uint16_t level = pl == 0 ? static_cast<uint16_t>(R_TREE_NO_PATH) : curr->level;
    KIV_RTREE_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dbi_rtree_read_node(curr, addr, pathIncr ? level : static_cast<uint16_t>(R_TREE_NO_PATH), PGHOLD_R, &node,
                                h.out(), hErr));
    curr->pathlevel = static_cast<uint16_t>(pl);
    // Signed, so that a reverse walk can step to -1 and an empty node, starting there, skips the
    // loop.
    const int32_t used = node->used;
    const int32_t step = dir == KIV_REVERSE ? -1 : 1;
    // A resumed position is clamped in case the node now has fewer entries. With 9 recorded and 5
    // used, forward starts at 5 and ends at once, while reverse starts at 4.
    int32_t i = 0;
    if (pathIncr)
        i = step > 0 ? 0 : used - 1;
    else
        i = std::min<int32_t>(curr->node_path[pl].slot + step, step > 0 ? used : used - 1);
    curr->node_path[pl].addr = addr;
    const bool leaf = node->level == 0;
    KIV_RETCODE rc = sNOTFOUND;
    for (; i >= 0 && i < used; i += step) {
        KIV_ASSERT(i < R_TREE_MAX_ENTRIES);
        const KIV_SLOT id = node->slotData->ids[i];
        if (!rtBranchMatchesCriteria(curr->dims, rtreeEntryBox(node, static_cast<uint32_t>(i)), id, leaf, sv)) continue;
        // Recorded before the descent, so that a later resume at this level continues after this
        // child.
        curr->node_path[pl].slot = static_cast<uint16_t>(i);
        if (leaf) {
            curr->current = id;
            rc = sOKAY;
            break;
        }
        curr->level = static_cast<uint16_t>(node->level - 1u); // the child's level, checked when it is read
        rc = rtree_search(curr, id, true, sv, dir, hErr);
        // Both a match and an error end the walk here; an exhausted child alone lets the loop go
        // on.
        if (rc != sNOTFOUND) break;
        // The child's call left pathlevel one deeper; without this the next child would be
        // recorded at the wrong level.
        curr->pathlevel = static_cast<uint16_t>(pl);
    }
    return rc;
}

KIV_RETCODE rtree_locpos(R_TREE_CURR *curr, const R_TREE_SEARCH *sv, KIV_DIRECTION dir, KIV_ERR hErr) {
    KIV_SLOT root = 0;
    KIV_TRY(rtree_root(curr, &root, hErr));
    // Makes the search below record the root at level 0.
    curr->pathlevel = R_TREE_NO_PATH;
    curr->current = 0;
    return rtree_search(curr, root, true, sv, dir, hErr);
}

KIV_RETCODE rtree_next(R_TREE_CURR *curr, const R_TREE_SEARCH *sv, KIV_DIRECTION dir, KIV_ERR hErr) {
    if (curr->pathlevel == R_TREE_NO_PATH) return sNOTFOUND;
    if (curr->pathlevel >= R_TREE_MAX_DEPTH) return KIV_RAISE(hErr, eDBCORRUPTED, "rtree_next");
    // Climbs from the deepest recorded node. With entry 4 recorded in the leaf and 2 in the root,
    // a forward step tries the leaf from 5, then the root from 3, descending afresh into children
    // that match.
    for (int32_t pl = curr->pathlevel; pl >= 0; --pl) {
        // rtree_search takes the level to resume from here.
        curr->pathlevel = static_cast<uint16_t>(pl);
        const KIV_RETCODE rc = rtree_search(curr, curr->node_path[pl].addr, false, sv, dir, hErr);
        if (rc != sNOTFOUND) return rc;
    }
    // The position is used up: further calls answer sNOTFOUND until rtree_locpos sets a new one.
    curr->pathlevel = R_TREE_NO_PATH;
    return sNOTFOUND;
}

KIV_RETCODE rtree_neighbors(R_TREE_CURR *curr, const KIV_RTREE_BOUNDARY *point, DB_RTREE_KNN_CTX *ctx, KIV_ERR hErr) {
    KIV_ASSERT(ctx != nullptr && (ctx->maxNeighbors == 0 || ctx->neighbors != nullptr));
    // Must come before the walk, whose helpers assert room for at least one result. ctx->count is
    // not reset here, so results already in ctx take part in the pruning and must be ascending.
    if (ctx->maxNeighbors == 0) return sOKAY;
    KIV_SLOT root = 0;
    KIV_TRY(rtree_root(curr, &root, hErr));
    return knnWalk(curr, root, R_TREE_NO_PATH, 0, point, ctx, hErr);
}
