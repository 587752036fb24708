/*
 * rtree_node.h - what the parts of the R-tree (rtree.cpp: nodes, checks and
 * the tree's life; rtree_insert.cpp; rtree_delete.cpp; rtree_walk.cpp)
 * share: the node layout, the rectangle measures and the node supply.
 *
 * The measures are inline here: an insert's branch choice and a search's
 * test of each branch call them for every branch on the way down.
 *
 * Internal to the containers: nothing here is usable from C.
 */
#ifndef KIV_BASE_CONTAINERS_RTREE_NODE_H
#define KIV_BASE_CONTAINERS_RTREE_NODE_H

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/containers/rtree.h"
#include "psp/kiv_assert.h"

namespace kiv::rtree {

constexpr uint32_t kBranches = B_RTREE_BRANCHES;
constexpr uint32_t kWork = kBranches + 1;
constexpr uint32_t kMaxLevels = 64;
constexpr uint32_t kPathStep = 5;
constexpr uint32_t kWholeCheckEntries = 512;
// Nodes taken from the node tag at once: a slab of 8 nodes of any dimension
// is larger than the tag's chunk, so it gets a chunk of its own that it
// fills exactly.
constexpr uint32_t kSlabNodes = 8;
// A nearest-neighbour search keeps its candidate array for the next one up
// to this many candidates, and frees a larger one.
constexpr uint32_t kKeepCandidates = 256;

// Volume of the unit sphere of d dimensions, pi^(d/2) / Gamma(d/2 + 1);
// entry 0 is 0.
constexpr double kUnitSphere[B_RTREE_MAX_DIM + 1] = {
    0.0,
    2.0,
    3.141592653589793,
    4.1887902047863905,
    4.934802200544679,
    5.263789013914325,
    5.167712780049969,
    4.7247659703314016,
    4.058712126416768,
    3.2985089027387064,
    2.550164039877345,
    1.8841038793898994,
    1.3352627688545893,
    0.910628754783283,
    0.5992645293207919,
    0.38144328082330436,
    0.23533063035889312,
    0.14098110691713897,
    0.08214588661112819,
    0.046621601030088534,
    0.02580689139001405,
};

using Rect = B_RTREE_BOUNDARY *;
using CRect = const B_RTREE_BOUNDARY *;

inline const char *treeName(const B_RTREE *t) { return t->name != nullptr ? t->name : "(unnamed)"; }
inline uint32_t coords(const B_RTREE *t) { return 2 * t->dim; }
inline size_t rectBytes(const B_RTREE *t) { return size_t{coords(t)} * sizeof(B_RTREE_BOUNDARY); }
inline Rect rectOf(const B_RTREE *t, const B_RTREE_NODE *n, uint32_t i) { return n->boundary + size_t{i} * coords(t); }
inline Rect workRect(const B_RTREE *t, uint32_t i) { return t->boundaryWorking + size_t{i} * coords(t); }
inline void copyRect(const B_RTREE *t, Rect to, CRect from) {
    if (to == from) return;
    // A copy of known size for the plane, without a library call.
    if (t->dim == 2)
        std::memcpy(to, from, 4 * sizeof(B_RTREE_BOUNDARY));
    else
        std::memcpy(to, from, rectBytes(t));
}
inline bool sameRect(const B_RTREE *t, CRect a, CRect b) { return std::memcmp(a, b, rectBytes(t)) == 0; }
inline bool undefinedRect(const B_RTREE *t, CRect r) { return r[0] > r[t->dim]; }

// ---- rectangle measures --------------------------------------------------------

// out = cover of a and b; out may be either of them.
inline void cover(const B_RTREE *t, CRect a, CRect b, Rect out) {
    if (undefinedRect(t, a)) {
        copyRect(t, out, b);
        return;
    }
    if (undefinedRect(t, b)) {
        copyRect(t, out, a);
        return;
    }
    const uint32_t d = t->dim;
    for (uint32_t i = 0; i < d; ++i) {
        out[i] = a[i] < b[i] ? a[i] : b[i];
        out[d + i] = a[d + i] > b[d + i] ? a[d + i] : b[d + i];
    }
}

// The square root of a sum of squares (never negative), without the
// library call's error handling, which would keep the compiler from
// pipelining the hot loops.
inline double rootOf(double x) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
#else
    return std::sqrt(x);
#endif
}

// The hot loops know the plane's two dimensions at compile time (D = 2);
// D = 0 reads the tree's own count.
template <uint32_t D>
inline uint32_t dims(const B_RTREE *t) {
    return D != 0 ? D : t->dim;
}

template <uint32_t D>
inline double sphereVolumeOf(const B_RTREE *t, CRect r) {
    const uint32_t d = dims<D>(t);
    if (r[0] > r[d]) return 0.0; // undefined
    double sum = 0.0;
    for (uint32_t i = 0; i < d; ++i) {
        const double half = (static_cast<double>(r[d + i]) - static_cast<double>(r[i])) / 2.0;
        sum += half * half;
    }
    // In the plane r^2 is the sum itself, exact without a square root (the
    // plane is the common case, and the root and pow cost more than the rest
    // of an insert); on the line r is the half side.
    if (d == 2) return sum * kUnitSphere[2];
    const double radius = rootOf(sum);
    if (d == 1) return radius * kUnitSphere[1];
    return std::pow(radius, static_cast<double>(d)) * kUnitSphere[d];
}

inline double sphereVolume(const B_RTREE *t, CRect r) {
    return t->dim == 2 ? sphereVolumeOf<2>(t, r) : sphereVolumeOf<0>(t, r);
}

// The cover of a node's branches (branch 0's rectangle for an empty node).
inline void coverage(const B_RTREE *t, const B_RTREE_NODE *n, Rect out) {
    copyRect(t, out, rectOf(t, n, 0));
    for (uint32_t i = 1; i < n->used; ++i) cover(t, out, rectOf(t, n, i), out);
}

// The code of a search, read as the integer the caller stored: a code
// outside the enumeration (which C and other callers can store) must not be
// loaded as an enumeration value, and matches nothing.
inline int64_t spatialCode(const KIV_SPATIAL_CRITERIA *c) {
    static_assert(sizeof(KIV_SPATIAL_CODE) == sizeof(uint32_t), "the code is stored as 32 bits");
    uint32_t raw;
    memcpy(&raw, &c->code, sizeof raw);
    return raw;
}

// What a search asks of a rectangle, decided once per call.
enum class Match { All, Overlap, Contains, Nothing };

inline Match matchOf(const KIV_SPATIAL_CRITERIA *c) {
    if (c == nullptr) return Match::All;
    switch (spatialCode(c)) {
        case KIV_ALL:
            return Match::All;
        case KIV_OVERLAP:
            return Match::Overlap;
        case KIV_CONTAINS:
            return Match::Contains;
        default:
            return Match::Nothing;
    }
}

template <uint32_t D, Match M>
inline bool matches(const B_RTREE *t, CRect r, CRect q) {
    const uint32_t d = dims<D>(t);
    if constexpr (M == Match::All) return true;
    if constexpr (M == Match::Nothing) return false;
    // The plane's four comparisons without a branch each: most branches of
    // a node fail one of them, and which one is unpredictable.
    if constexpr (D == 2 && M == Match::Overlap)
        return (r[0] <= q[2]) & (q[0] <= r[2]) & (r[1] <= q[3]) & (q[1] <= r[3]);
    if constexpr (D == 2 && M == Match::Contains)
        return (r[0] <= q[0]) & (q[2] <= r[2]) & (r[1] <= q[1]) & (q[3] <= r[3]);
    for (uint32_t i = 0; i < d; ++i) {
        if constexpr (M == Match::Overlap) {
            if (r[i] > q[d + i] || q[i] > r[d + i]) return false;
        } else {
            if (r[i] > q[i] || q[d + i] > r[d + i]) return false;
        }
    }
    return true;
}

// Squared distance of a point to a rectangle (0 inside). Each gap fits 32
// bits unsigned and its square 64; the sum saturates.
template <uint32_t D>
inline uint64_t distanceOf(const B_RTREE *t, CRect point, CRect r) {
    const uint32_t d = dims<D>(t);
    if constexpr (D == 2) {
        // Without branches: at most one of the two gaps of a dimension is
        // positive, and the two squares overflow only together.
        auto gap = [](int64_t p, int64_t lo, int64_t hi) {
            const int64_t below = lo - p, above = p - hi;
            return static_cast<uint64_t>((below > 0 ? below : 0) + (above > 0 ? above : 0));
        };
        const uint64_t gx = gap(point[0], r[0], r[2]), gy = gap(point[1], r[1], r[3]);
        const uint64_t sx = gx * gx, sy = gy * gy;
        const uint64_t sum = sx + sy;
        return sum < sx ? UINT64_MAX : sum;
    }
    uint64_t sum = 0;
    for (uint32_t i = 0; i < d; ++i) {
        const int64_t p = point[i];
        uint64_t gap = 0;
        if (p < r[i])
            gap = static_cast<uint64_t>(int64_t{r[i]} - p);
        else if (p > r[d + i])
            gap = static_cast<uint64_t>(p - int64_t{r[d + i]});
        const uint64_t sq = gap * gap;
        sum = sum > UINT64_MAX - sq ? UINT64_MAX : sum + sq;
    }
    return sum;
}

// ---- nodes ---------------------------------------------------------------------

inline size_t rectsOffset() { return (sizeof(B_RTREE_NODE) + 7) & ~size_t{7}; }

// Inner nodes keep the sphere volume of each branch rectangle after the
// rectangles, in the same allocation: an insert's branch choice reads it for
// every branch on its way down. Leaves keep none (the array stays 0).
inline double *volumesOf(const B_RTREE *t, const B_RTREE_NODE *n) {
    return reinterpret_cast<double *>(n->boundary + size_t{kBranches} * coords(t));
}

inline void noteVolume(const B_RTREE *t, B_RTREE_NODE *n, uint32_t i, double volume) {
    if (n->level > 0) volumesOf(t, n)[i] = volume;
}

inline void noteVolume(const B_RTREE *t, B_RTREE_NODE *n, uint32_t i) {
    if (n->level > 0) volumesOf(t, n)[i] = sphereVolume(t, rectOf(t, n, i));
}
// ---- the node supply and the checks (rtree.cpp) ------------------------------------

void clearNode(const B_RTREE *t, B_RTREE_NODE *n);
bool takeSlab(B_RTREE *t);
B_RTREE_NODE *newNode(B_RTREE *t);
void freeNode(B_RTREE *t, B_RTREE_NODE *n);
bool reserveNodes(B_RTREE *t, uint64_t want);
B_RTREE_NODE *takeSpare(B_RTREE *t);
void releaseSpares(B_RTREE *t);
bool ensurePath(B_RTREE *t, uint64_t levels);
int validateNode(const B_RTREE *t, const B_RTREE_NODE *n, Rect scratch);
uint64_t checkNode(const B_RTREE *t, const B_RTREE_NODE *n, int32_t level, bool isRoot, Rect scratch);
void checkAfterChange(const B_RTREE *t);
inline uint32_t levels(const B_RTREE *t) { return static_cast<uint32_t>(t->root->level) + 1; }

// ---- inserts (rtree_insert.cpp) ------------------------------------------------------

// The way down an insert takes: nodes[0] is the root, nodes[depth] the node
// at the target level, slots[i] the branch taken at nodes[i].
struct InsertPlan {
    B_RTREE_NODE *nodes[kMaxLevels];
    uint32_t slots[kMaxLevels];
    double joined[kMaxLevels]; // volume of the branch taken once the rectangle joins it
    uint32_t depth = 0;
    uint32_t splits = 0; // full nodes from the target level upward
    bool rootSplits = false;
};

void pickSeeds(B_RTREE *t);
void classify(B_RTREE *t, uint32_t i, int g);
void distribute(B_RTREE *t);
B_RTREE_NODE *addBranch(B_RTREE *t, B_RTREE_NODE *n, CRect r, B_RTREE_NODE *child, uint64_t data);
uint32_t chooseBranchOf(const B_RTREE *t, const B_RTREE_NODE *n, CRect r, double *joinedVolume);
uint32_t chooseBranch(const B_RTREE *t, const B_RTREE_NODE *n, CRect r, double *joinedVolume);
KIV_RETCODE planInsert(B_RTREE *t, CRect r, int32_t level, InsertPlan *plan);
void insertPlanned(B_RTREE *t, const InsertPlan &plan, CRect r, B_RTREE_NODE *child, uint64_t data);
KIV_RETCODE addEntry(B_RTREE *t, CRect r, uint64_t data);

} // namespace kiv::rtree

#endif /* KIV_BASE_CONTAINERS_RTREE_NODE_H */
