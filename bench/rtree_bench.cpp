// rtree_bench.cpp - B_RT against two peers on the same 100,000 boxes: inserting
// them one by one, window (overlap) searches and nearest-neighbour searches.
//
// The peers: a brute-force scan over a vector of the boxes, the floor any
// index must beat on searches, and, where libboost-dev is installed (the
// setup script installs it), boost.geometry's R-tree with the linear split
// and the same node fill as B_RT (32 branches, at least 10), so that the
// figures compare the two implementations rather than two split policies.
//
// Boxes are 2-D integer rectangles in a square of 1,000,000 with sides of 1
// to 1,000; a window is a square of 10,000 (about a dozen hits each), and a
// nearest-neighbour query asks for the 10 boxes nearest a point (squared
// Euclidean distance to the box, 0 inside, as B_RT measures it). Every
// search benchmark runs the same 1,000 queries; the counts of hits and the
// sums of the neighbours' distances must agree between the implementations,
// so each figure is of a correct run. B_RT runs report x_linear and x_boost:
// their time over the peer's, measured once (best of three) in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "psp/psp.h"
#include "base/containers/rtree.h"

#include "spatial_peers.h"

namespace {

// Generates one fixed set of boxes, windows and points, runs the same work through B_RT, a plain
// scan and, when compiled in, boost, and compares their totals. data(), expected(), the shared
// trees and the peer timings are function-local statics, built on first use, so a benchmark run
// alone still finds all it needs. The B_RT benchmarks fetch the peer timings first, then, for
// searches, the scan's totals and the shared tree, all before their loop starts. Inside the loop
// they add up their own seconds, from which reportRatios derives the ratios.
constexpr size_t kBoxes = 100000;
constexpr size_t kQueries = 1000;
// Must lie between 1 and kBoxes: linearNearest selects position kNeighbours - 1 among kBoxes
// distances, and kivNearest expects exactly this many results for every point.
constexpr uint32_t kNeighbours = 10;
constexpr int32_t kWorld = 1000000;
constexpr int32_t kMaxSide = 1000;
constexpr int32_t kWindow = 10000;

// x0, y0, x1, y1: the lower bounds, then the upper bounds, as B_RT keeps them.
struct Box {
    int32_t c[4];
};

struct Point {
    int32_t c[2];
};

// Holds the input shared by all implementations. A box's position in boxes is also its identity:
// the trees store that index as their value, and the nearest-neighbour sums use it to get back to
// the box.
struct Data {
    std::vector<Box> boxes;
    std::vector<Box> windows;
    std::vector<Point> points;
    Data() {
        // The constant seed makes the sequence the same on every run, so totals and timings refer
        // to the same boxes. Adding or reordering draws below changes all the data that follows.
        std::mt19937 rng(7);
        // Yields 0 to limit - 1; limit must be positive, as it is the divisor.
        auto coord = [&](int32_t limit) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(limit)); };
        for (size_t i = 0; i < kBoxes; ++i) {
            // Leaving room for the longest side keeps boxes inside the square: x is at most
            // 998,999 and the side at most 1 + 999, so the upper bound reaches at most 999,999.
            const int32_t x = coord(kWorld - kMaxSide);
            const int32_t y = coord(kWorld - kMaxSide);
            // Braced initialisers are evaluated left to right, so the x side is drawn before the y
            // side with every compiler. The added 1 rules out boxes of zero width or height.
            boxes.push_back(Box{{x, y, x + 1 + coord(kMaxSide), y + 1 + coord(kMaxSide)}});
        }
        for (size_t i = 0; i < kQueries; ++i) {
            const int32_t x = coord(kWorld - kWindow);
            const int32_t y = coord(kWorld - kWindow);
            windows.push_back(Box{{x, y, x + kWindow, y + kWindow}});
            points.push_back(Point{{coord(kWorld), coord(kWorld)}});
        }
    }
};

// The vectors are const and live until the program ends, so pointers into them, such as the
// boundaries handed to B_RT, stay valid.
const Data &data() {
    static const Data d;
    return d;
}

// Squared distance from a point to a box, 0 inside.
uint64_t distance2(const Point &p, const Box &b) {
    uint64_t sum = 0;
    for (int d = 0; d < 2; ++d) {
        // 64 bits are needed because a gap can come close to 1,000,000, whose square of 10^12 does
        // not fit in 32 bits.
        int64_t gap = 0;
        // Each axis adds its distance to the nearer edge, or nothing when the coordinate lies
        // between the bounds. For point (5, 20) and box 10, 10, 15, 15 both gaps are 5, so the
        // result is 25 + 25 = 50.
        if (p.c[d] < b.c[d])
            gap = int64_t{b.c[d]} - p.c[d];
        else if (p.c[d] > b.c[d + 2])
            gap = int64_t{p.c[d]} - b.c[d + 2];
        sum += static_cast<uint64_t>(gap * gap);
    }
    return sum;
}

// Bounds are inclusive, so boxes that only touch count: 0 to 10 and 10 to 20 overlap on an axis.
// The trees' searches must treat edges the same way, or the hit totals differ.
bool overlaps(const Box &a, const Box &b) {
    return a.c[0] <= b.c[2] && b.c[0] <= a.c[2] && a.c[1] <= b.c[3] && b.c[1] <= a.c[3];
}

// Results every implementation must reproduce.
struct Expected {
    uint64_t hits = 0;
    uint64_t distances = 0;
};

// A mismatch is reported through benchCheck as an invalid-argument code, with what naming the
// comparison that failed.
void expectSame(uint64_t got, uint64_t want, const char *what) {
    if (got != want) benchCheck(eINVFCNARG, what);
}

// Keeps the fastest of three runs, which drops one-time costs in the first run, such as building
// data() or the shared boost tree, as well as passing disturbances.
template <typename F>
double bestSeconds(F &&run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// ---- B_RT --------------------------------------------------------------------

B_RT kivTree() {
    B_RT t = nullptr;
    benchCheck(B_RT_CREATE("bench", 0, 2, nullptr, &t), "b_rtCreateEx");
    const std::vector<Box> &boxes = data().boxes;
    for (size_t i = 0; i < boxes.size(); ++i) {
        // The value is the box's index, which kivNearest uses to find the box again. The cast is
        // there because the field takes a non-const pointer while data() is const.
        B_RTREE_VAL v{i, const_cast<B_RTREE_BOUNDARY *>(boxes[i].c)};
        benchCheck(b_rtAdd(t, &v), "b_rtAdd");
    }
    return t;
}

// Destroying the tree is part of the measured work, as it is for the peers, whose containers are
// freed when their insert functions return.
void kivInsert() {
    B_RT t = kivTree();
    benchmark::DoNotOptimize(t);
    b_rtDestroy(t);
}

uint64_t kivWindows(B_RT t) {
    uint64_t hits = 0;
    for (const Box &w : data().windows) {
        KIV_SPATIAL_CRITERIA c{};
        c.val.boundary = const_cast<B_RTREE_BOUNDARY *>(w.c);
        // Counts the same relation as overlaps(), which supplies the expected total.
        c.code = KIV_OVERLAP;
        B_RTREE_VAL v{0, nullptr};
        KIV_RETCODE rc = b_rtFirstCriteria(t, &c, &v);
        while (rc == sOKAY) {
            ++hits;
            rc = b_rtNextCriteria(t, &c, &v);
        }
        // sNOTFOUND is the normal end of a search, also when the first call finds nothing; any
        // other code is passed on as an error.
        if (rc != sNOTFOUND) benchCheck(rc, "b_rtNextCriteria");
    }
    return hits;
}

uint64_t kivNearest(B_RT t) {
    const std::vector<Box> &boxes = data().boxes;
    uint64_t sum = 0;
    B_RTREE_VAL found[kNeighbours];
    for (const Point &p : data().points) {
        KIV_KNN_CRITERIA c{const_cast<B_RTREE_BOUNDARY *>(p.c), kNeighbours};
        // Clears the previous point's results, so that no old index or boundary is carried into
        // the next search.
        for (B_RTREE_VAL &v : found) v = B_RTREE_VAL{0, nullptr};
        uint32_t count = 0;
        benchCheck(b_rtFindNearestNeighbors(t, &c, &count, found), "b_rtFindNearestNeighbors");
        expectSame(count, kNeighbours, "B_RT neighbour count");
        // Distances are recomputed from the boxes instead of being taken from the tree. A sum of
        // integers does not depend on the order of the neighbours, nor on which of several equally
        // distant boxes takes the last place.
        for (uint32_t i = 0; i < count; ++i) sum += distance2(p, boxes[found[i].val]);
    }
    return sum;
}

// ---- the brute-force scan --------------------------------------------------------

void linearInsert() {
    // Grows without a reserve, so the time includes the vector's reallocations.
    std::vector<Box> v;
    for (const Box &b : data().boxes) v.push_back(b);
    benchmark::DoNotOptimize(v.data());
}

uint64_t linearWindows() {
    uint64_t hits = 0;
    for (const Box &w : data().windows)
        for (const Box &b : data().boxes) hits += overlaps(w, b) ? 1u : 0u;
    return hits;
}

uint64_t linearNearest() {
    uint64_t sum = 0;
    // One buffer serves all points, since every element is overwritten before each selection.
    std::vector<uint64_t> d(kBoxes);
    for (const Point &p : data().points) {
        for (size_t i = 0; i < kBoxes; ++i) d[i] = distance2(p, data().boxes[i]);
        // Moves the ten smallest distances to positions 0 to 9 in no particular order, which is
        // enough for a sum and cheaper than a full sort.
        std::nth_element(d.begin(), d.begin() + kNeighbours - 1, d.end());
        for (uint32_t i = 0; i < kNeighbours; ++i) sum += d[i];
    }
    return sum;
}

// The scan's totals are the reference for every search benchmark. They are computed on the first
// call, so callers fetch them before their timed loop.
const Expected &expected() {
    static const Expected e = [] {
        Expected x;
        x.hits = linearWindows();
        x.distances = linearNearest();
        return x;
    }();
    return e;
}

// ---- boost.geometry's R-tree -------------------------------------------------------

#ifdef KIV_HAVE_BOOST_GEOMETRY
namespace bgi = boost::geometry::index;
using BPoint = kivbench::BoostRtree<int32_t>::Point;
using BBox = kivbench::BoostRtree<int32_t>::Box;
using BValue = kivbench::BoostRtree<int32_t>::Value;
using BTree = kivbench::BoostRtree<int32_t>::Tree;

BBox boostBox(const Box &b) { return BBox(BPoint(b.c[0], b.c[1]), BPoint(b.c[2], b.c[3])); }

BTree boostTree() {
    BTree t;
    const std::vector<Box> &boxes = data().boxes;
    // Inserts one by one, as kivTree does, rather than through the bulk-loading constructor, which
    // would build the tree differently. The index becomes the second member that boostNearest
    // reads.
    for (size_t i = 0; i < boxes.size(); ++i) t.insert(BValue(boostBox(boxes[i]), i));
    return t;
}

void boostInsert() {
    BTree t = boostTree();
    benchmark::DoNotOptimize(t.size());
}

uint64_t boostWindows(const BTree &t) {
    uint64_t hits = 0;
    for (const Box &w : data().windows)
        for (auto it = t.qbegin(bgi::intersects(boostBox(w))); it != t.qend(); ++it) ++hits;
    return hits;
}

uint64_t boostNearest(const BTree &t) {
    uint64_t sum = 0;
    uint32_t count = 0;
    for (const Point &p : data().points) {
        for (auto it = t.qbegin(bgi::nearest(BPoint(p.c[0], p.c[1]), kNeighbours)); it != t.qend(); ++it) {
            sum += distance2(p, data().boxes[it->second]);
            ++count;
        }
    }
    // Checked once over all points, so the expected count is 1,000 * 10 = 10,000.
    expectSame(count, kQueries * kNeighbours, "boost neighbour count");
    return sum;
}

const BTree &sharedBoostTree() {
    static const BTree t = boostTree();
    return t;
}
#endif

// ---- the benchmarks ----------------------------------------------------------------

B_RT sharedKivTree() {
    // Built once and used by both search benchmarks, which only read it; a user must not destroy
    // the handle.
    static B_RT t = kivTree();
    return t;
}

// Seconds of each peer, measured once.
struct PeerSeconds {
    double linear;
    double boost; // 0 without boost
};

// Expects seconds to be the sum over all iterations, so call it after the loop. With 2 s over 4
// iterations and a peer at 0.1 s, the ratio is 0.5 / 0.1 = 5; above 1 means B_RT is slower.
void reportRatios(benchmark::State &state, double seconds, const PeerSeconds &peer) {
    const double mine = seconds / static_cast<double>(state.iterations());
    state.counters["x_linear"] = mine / peer.linear;
    // Without boost the peer time is 0, so the counter is left out instead of dividing by zero.
    if (peer.boost > 0) state.counters["x_boost"] = mine / peer.boost;
}

template <typename F>
double timed(F &&run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const PeerSeconds &insertPeers() {
    static const PeerSeconds p{bestSeconds(linearInsert),
#ifdef KIV_HAVE_BOOST_GEOMETRY
                               bestSeconds(boostInsert)
#else
                               0
#endif
    };
    return p;
}

const PeerSeconds &windowPeers() {
    // DoNotOptimize uses the total, so the compiler cannot drop a search whose result is otherwise
    // ignored.
    static const PeerSeconds p{bestSeconds([] { benchmark::DoNotOptimize(linearWindows()); }),
#ifdef KIV_HAVE_BOOST_GEOMETRY
                               bestSeconds([] { benchmark::DoNotOptimize(boostWindows(sharedBoostTree())); })
#else
                               0
#endif
    };
    return p;
}

const PeerSeconds &nearestPeers() {
    static const PeerSeconds p{bestSeconds([] { benchmark::DoNotOptimize(linearNearest()); }),
#ifdef KIV_HAVE_BOOST_GEOMETRY
                               bestSeconds([] { benchmark::DoNotOptimize(boostNearest(sharedBoostTree())); })
#else
                               0
#endif
    };
    return p;
}

void BM_Insert_BRT(benchmark::State &state) {
    // Taken before the loop, so neither the peers' runs nor the first building of data() counts
    // towards B_RT's time.
    const PeerSeconds &peer = insertPeers();
    double seconds = 0;
    for (auto _ : state) seconds += timed(kivInsert);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBoxes));
    reportRatios(state, seconds, peer);
}
BENCHMARK(BM_Insert_BRT)->Unit(benchmark::kMillisecond);

void BM_Insert_Linear(benchmark::State &state) {
    for (auto _ : state) linearInsert();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBoxes));
}
BENCHMARK(BM_Insert_Linear)->Unit(benchmark::kMillisecond);

void BM_Window_BRT(benchmark::State &state) {
    const PeerSeconds &peer = windowPeers();
    const Expected &want = expected();
    B_RT t = sharedKivTree();
    double seconds = 0;
    for (auto _ : state) {
        uint64_t hits = 0;
        seconds += timed([&] { hits = kivWindows(t); });
        // Compared outside timed(), so the check stays out of the ratios.
        expectSame(hits, want.hits, "B_RT window hits");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kQueries));
    state.counters["hits_per_query"] = static_cast<double>(want.hits) / kQueries;
    reportRatios(state, seconds, peer);
}
BENCHMARK(BM_Window_BRT)->Unit(benchmark::kMillisecond);

void BM_Window_Linear(benchmark::State &state) {
    const Expected &want = expected();
    // The reference comes from this same scan, so the comparison shows that it repeats and keeps
    // its result in use.
    for (auto _ : state) expectSame(linearWindows(), want.hits, "linear window hits");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kQueries));
}
BENCHMARK(BM_Window_Linear)->Unit(benchmark::kMillisecond);

void BM_Nearest_BRT(benchmark::State &state) {
    const PeerSeconds &peer = nearestPeers();
    const Expected &want = expected();
    B_RT t = sharedKivTree();
    double seconds = 0;
    for (auto _ : state) {
        uint64_t sum = 0;
        seconds += timed([&] { sum = kivNearest(t); });
        expectSame(sum, want.distances, "B_RT neighbour distances");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kQueries));
    reportRatios(state, seconds, peer);
}
BENCHMARK(BM_Nearest_BRT)->Unit(benchmark::kMillisecond);

void BM_Nearest_Linear(benchmark::State &state) {
    const Expected &want = expected();
    for (auto _ : state) expectSame(linearNearest(), want.distances, "linear neighbour distances");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kQueries));
}
BENCHMARK(BM_Nearest_Linear)->Unit(benchmark::kMillisecond);

#ifdef KIV_HAVE_BOOST_GEOMETRY
void BM_Insert_Boost(benchmark::State &state) {
    for (auto _ : state) boostInsert();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBoxes));
}
BENCHMARK(BM_Insert_Boost)->Unit(benchmark::kMillisecond);

void BM_Window_Boost(benchmark::State &state) {
    // Fetched before the loop, so building the tree is not counted as search time.
    const BTree &t = sharedBoostTree();
    const Expected &want = expected();
    for (auto _ : state) expectSame(boostWindows(t), want.hits, "boost window hits");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kQueries));
}
BENCHMARK(BM_Window_Boost)->Unit(benchmark::kMillisecond);

void BM_Nearest_Boost(benchmark::State &state) {
    const BTree &t = sharedBoostTree();
    const Expected &want = expected();
    for (auto _ : state) expectSame(boostNearest(t), want.distances, "boost neighbour distances");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kQueries));
}
BENCHMARK(BM_Nearest_Boost)->Unit(benchmark::kMillisecond);
#endif

} // namespace

KIV_BENCH_MAIN()
