// spatial_peers.h - the boxes of the R-tree benchmarks and their peers.
//
// The data: 2-D boxes with integer corners in a square of 10^6 and sides of
// 1 to 1,000 (box i has id i + 1 everywhere), and query squares of side
// 10,000 at real-valued places (about a dozen hits each; their lower corners
// serve as the points of nearest-neighbour searches); the squared distance
// from a point to a box (0 inside), as the core measures it. Integer corners
// below 2^24 are exact in SQLite's 32-bit coordinates, so every system
// answers the same.
//
// The peers: SQLite's R*Tree module (when libsqlite3-dev is there), virtual
// table r(id, x0, x1, y0, y1) loaded in transactions of a given size, with
// a prepared window query of the ids (and one of ids and boxes) and a
// nearest search by growing windows; and boost.geometry's R-tree (when
// libboost-dev is there) with the core's node fill and split (Guttman's
// linear split, 32 entries, at least 10), so that the figures compare two
// implementations rather than two split policies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_scratch.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#ifdef KIV_HAVE_BOOST_GEOMETRY
// Boost 1.74 warns about its own older headers that geometry still includes.
#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#endif
#include "peer_check.h"

namespace kivbench {

constexpr double kSpatialWorld = 1e6;
constexpr double kSpatialWindow = 10000;

struct Rect {
    double c[4]; // x0, y0, x1, y1
};

inline std::vector<Rect> makeBoxes(size_t n) {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int32_t> pos(0, static_cast<int32_t>(kSpatialWorld) - 1), side(1, 1000);
    std::vector<Rect> v(n);
    for (Rect &r : v) {
        const double x = pos(rng), y = pos(rng);
        r = Rect{{x, y, x + side(rng), y + side(rng)}};
    }
    return v;
}

inline std::vector<Rect> makeWindows(uint32_t seed, size_t n) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> pos(0, kSpatialWorld - kSpatialWindow);
    std::vector<Rect> v(n);
    for (Rect &r : v) {
        const double x = pos(rng), y = pos(rng);
        r = Rect{{x, y, x + kSpatialWindow, y + kSpatialWindow}};
    }
    return v;
}

inline double dist2(const Rect &b, double px, double py) {
    const double dx = px < b.c[0] ? b.c[0] - px : (px > b.c[2] ? px - b.c[2] : 0);
    const double dy = py < b.c[1] ? b.c[1] - py : (py > b.c[3] ? py - b.c[3] : 0);
    return dx * dx + dy * dy;
}

inline bool overlaps(const Rect &a, const Rect &b) {
    return a.c[0] <= b.c[2] && b.c[0] <= a.c[2] && a.c[1] <= b.c[3] && b.c[1] <= a.c[3];
}

// ---- SQLite's R*Tree -------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class RtreeSqlite : public SqliteConn {
  public:
    // The boxes in a new database of its own, batch rows a transaction, in
    // WAL mode with the synchronous setting given ("OFF", "FULL") and a 256
    // MiB page cache.
    RtreeSqlite(const std::vector<Rect> &boxes, size_t batch, const char *synchronous) {
        sqlCheck(sqlite3_open((dir_.path() + "/rtree.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec(("PRAGMA synchronous=" + std::string(synchronous)).c_str());
        exec("PRAGMA cache_size=-262144");
        exec("CREATE VIRTUAL TABLE r USING rtree(id, x0, x1, y0, y1)");
        sqlite3_stmt *ins = prepare("INSERT INTO r VALUES(?, ?, ?, ?, ?)");
        for (size_t first = 0; first < boxes.size(); first += batch) {
            exec("BEGIN");
            for (size_t i = first; i < first + batch && i < boxes.size(); ++i) {
                sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i + 1));
                sqlite3_bind_double(ins, 2, boxes[i].c[0]);
                sqlite3_bind_double(ins, 3, boxes[i].c[2]);
                sqlite3_bind_double(ins, 4, boxes[i].c[1]);
                sqlite3_bind_double(ins, 5, boxes[i].c[3]);
                sqlCheck(sqlite3_step(ins) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR, db_, "insert");
                sqlite3_reset(ins);
            }
            exec("COMMIT");
        }
        sqlite3_finalize(ins);
        const char *const where = " FROM r WHERE x0 <= ? AND x1 >= ? AND y0 <= ? AND y1 >= ?";
        ids_ = prepare((std::string("SELECT id") + where).c_str());
        boxes_ = prepare((std::string("SELECT id, x0, x1, y0, y1") + where).c_str());
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
    }
    ~RtreeSqlite() {
        for (sqlite3_stmt *st : {ids_, boxes_, begin_, commit_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    RtreeSqlite(const RtreeSqlite &) = delete;
    RtreeSqlite &operator=(const RtreeSqlite &) = delete;

    // A read transaction around a pass.
    void begin() { step(begin_, "BEGIN"); }
    void commit() { step(commit_, "COMMIT"); }

    // The ids of the boxes overlapping w, each given to each(id); their
    // number.
    template <typename F>
    uint64_t window(const Rect &w, F &&each) {
        uint64_t n = 0;
        bind(ids_, w);
        int rc = 0;
        while ((rc = sqlite3_step(ids_)) == SQLITE_ROW) {
            each(sqlite3_column_int64(ids_, 0));
            ++n;
        }
        sqlCheck(rc == SQLITE_DONE ? SQLITE_OK : rc, db_, "window");
        sqlite3_reset(ids_);
        return n;
    }
    // The same with each box: each(id, box).
    template <typename F>
    uint64_t windowBoxes(const Rect &w, F &&each) {
        uint64_t n = 0;
        bind(boxes_, w);
        int rc = 0;
        while ((rc = sqlite3_step(boxes_)) == SQLITE_ROW) {
            const Rect b{{sqlite3_column_double(boxes_, 1), sqlite3_column_double(boxes_, 3),
                          sqlite3_column_double(boxes_, 2), sqlite3_column_double(boxes_, 4)}};
            each(sqlite3_column_int64(boxes_, 0), b);
            ++n;
        }
        sqlCheck(rc == SQLITE_DONE ? SQLITE_OK : rc, db_, "window");
        sqlite3_reset(boxes_);
        return n;
    }

    // The sum of the squared distances of the k boxes nearest each query's
    // lower corner, in one read transaction. SQLite has no nearest search:
    // a square window around the point grows (doubling from 1,000) until k
    // boxes lie within its half side, whose k least are then exact.
    double nearest(const std::vector<Rect> &q, size_t k) {
        double sum = 0;
        std::vector<double> d;
        begin();
        for (const Rect &p : q) {
            const double px = p.c[0], py = p.c[1];
            for (double h = 1000;; h *= 2) {
                d.clear();
                const Rect w{{px - h, py - h, px + h, py + h}};
                windowBoxes(w, [&](sqlite3_int64, const Rect &b) {
                    const double x = dist2(b, px, py);
                    if (x <= h * h) d.push_back(x);
                });
                if (d.size() >= k || h > 4 * kSpatialWorld) break;
            }
            std::sort(d.begin(), d.end());
            for (size_t i = 0; i < d.size() && i < k; ++i) sum += d[i];
        }
        commit();
        return sum;
    }

  private:
    static void bind(sqlite3_stmt *st, const Rect &w) {
        sqlite3_bind_double(st, 1, w.c[2]);
        sqlite3_bind_double(st, 2, w.c[0]);
        sqlite3_bind_double(st, 3, w.c[3]);
        sqlite3_bind_double(st, 4, w.c[1]);
    }

    ScratchDir dir_;
    sqlite3_stmt *ids_ = nullptr;
    sqlite3_stmt *boxes_ = nullptr;
    sqlite3_stmt *begin_ = nullptr;
    sqlite3_stmt *commit_ = nullptr;
};
#endif

// ---- boost.geometry's R-tree -----------------------------------------------

#ifdef KIV_HAVE_BOOST_GEOMETRY
// An R-tree of (box, id) over coordinates of type Coord, with the core's
// node fill and split.
template <typename Coord>
struct BoostRtree {
    using Point = boost::geometry::model::point<Coord, 2, boost::geometry::cs::cartesian>;
    using Box = boost::geometry::model::box<Point>;
    using Value = std::pair<Box, uint64_t>;
    using Tree = boost::geometry::index::rtree<Value, boost::geometry::index::linear<32, 10>>;
};

// The boxes inserted one by one into a boost R-tree of doubles, box i with
// id i + 1.
inline BoostRtree<double>::Tree boostTreeOf(const std::vector<Rect> &boxes) {
    using B = BoostRtree<double>;
    B::Tree t;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Rect &r = boxes[i];
        t.insert(B::Value(B::Box(B::Point(r.c[0], r.c[1]), B::Point(r.c[2], r.c[3])), i + 1));
    }
    return t;
}
#endif

} // namespace kivbench
