/*
 * rtree.cpp - B_RT, the in-memory R-tree (see rtree.h).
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
#include "base/containers/rtree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

namespace {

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
void cover(const B_RTREE *t, CRect a, CRect b, Rect out) {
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
double sphereVolumeOf(const B_RTREE *t, CRect r) {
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

double sphereVolume(const B_RTREE *t, CRect r) {
    return t->dim == 2 ? sphereVolumeOf<2>(t, r) : sphereVolumeOf<0>(t, r);
}

// The cover of a node's branches (branch 0's rectangle for an empty node).
void coverage(const B_RTREE *t, const B_RTREE_NODE *n, Rect out) {
    copyRect(t, out, rectOf(t, n, 0));
    for (uint32_t i = 1; i < n->used; ++i) cover(t, out, rectOf(t, n, i), out);
}

// The code of a search, read as the integer the caller stored: a code
// outside the enumeration (which C and other callers can store) must not be
// loaded as an enumeration value, and matches nothing.
int64_t spatialCode(const KIV_SPATIAL_CRITERIA *c) {
    static_assert(sizeof(KIV_SPATIAL_CODE) == sizeof(uint32_t), "the code is stored as 32 bits");
    uint32_t raw;
    memcpy(&raw, &c->code, sizeof raw);
    return raw;
}

// What a search asks of a rectangle, decided once per call.
enum class Match { All, Overlap, Contains, Nothing };

Match matchOf(const KIV_SPATIAL_CRITERIA *c) {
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
uint64_t distanceOf(const B_RTREE *t, CRect point, CRect r) {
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

inline uint32_t levels(const B_RTREE *t) { return static_cast<uint32_t>(t->root->level) + 1; }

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

} // namespace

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

KIV_RETCODE b_rtDelete(B_RT tree, const B_RTREE_VAL *value) {
    if (tree == nullptr || value == nullptr || value->boundary == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(tree->sem, kiv::psp::LockRank::Container);
    tree->pathlevel = B_RT_NO_WALK;
    const KIV_RETCODE rc = deleteEntry(tree, value->boundary, value->val);
    KIV_CHECK(checkAfterChange(tree));
    return rc;
}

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
