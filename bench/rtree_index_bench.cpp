// rtree_index_bench.cpp - the core's R-tree index beside a linear scan and
// SQLite's R*Tree module (when libsqlite3-dev is there) on the same 10^5
// boxes: 2-D rectangles with corners in a square of 10^6 and sides of 1 to
// 1,000, in the R-tree drawer of a one-key catalog (a double[4] column),
// inserted through the index floor and committed every 10,000.
//
//  window     1,000 overlap searches of squares of side 10,000 (about a
//             dozen hits each) in a pass: rtree_locpos then rtree_next; the
//             scan tests every box; SQLite SELECT id FROM r WHERE x0 <= ?
//             AND x1 >= ? AND y0 <= ? AND y1 >= ?.
//  nearest 10 1,000 searches for the 10 boxes nearest a point (squared
//             distance to the box, 0 inside): rtree_neighbors; the scan keeps
//             the 10 least; SQLite has no nearest-neighbour search, so a
//             square window around the point grows (doubling from 1,000)
//             until 10 boxes lie within its half side, whose 10 least are
//             then exact.
//
// The hits of every pass and the sums of the neighbours' distances must
// agree with the scan's, so each figure is of a correct run. Rounds rotate
// the order; counters are medians of the time per query and of the ratios
// core/peer (above 1 the core is slower). The core's cache holds the whole
// tree; SQLite's page cache 256 MiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "spatial_peers.h"
#include "core/trans/trans.h"

namespace {

using kivbench::Pass;

constexpr size_t kBoxes = 100000;
constexpr size_t kBatch = 10000;
constexpr size_t kQueries = 1000;
constexpr uint32_t kNeighbours = 10;
constexpr int kRounds = 7;

uint64_t g_sink = 0;

using kivbench::dist2;
using kivbench::Rect;

std::vector<Rect> makeBoxes() { return kivbench::makeBoxes(kBoxes); }
std::vector<Rect> makeWindows(uint32_t seed) { return kivbench::makeWindows(seed, kQueries); }

const char *const kCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":1,
    "encryption":"none",
    "maxdrawers":7,
    "nodrawers":7,
    "nextdrawer":7,
    "maxtabs":2,
    "notabs":2,
    "nexttab":2,
    "drawers":[
      {"dwrid":5,"tabid":"1(place)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(place)","srcid":0,"type":"rtree"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"place","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[{"colid":0,"name":"b","type":{"data_type":"double","noelts":4},"keyid":0,"usage":1}],
        "keys":[{"keyid":0,"dwrid":6,"name":"place_b","type":"nonunique","method":"rtree","nocols":1,"cols":[{"colid":"0(b)","order":"asc"}]}]
      }
    ]
  }
}
)JSON";

// ---- core ---------------------------------------------------------------

class Core {
  public:
    explicit Core(const std::vector<Rect> &boxes) : db_(dir_.path(), kCatalog, "storage=ONDISK;durability=UNSAFE") {
        db_.setCacheSize(200000);
        db_.open();
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_.dbi()->sch, "place", nullptr);
        benchCheck(ti != nullptr ? sOKAY : eNOTFOUND, "table place");
        table_ = sch_tbl_constant(ti);
        ki_ = sch_find_key_by_name(db_.dbi()->sch, "place_b");
        benchCheck(ki_ != nullptr ? sOKAY : eNOTFOUND, "key place_b");
        benchCheck(rtree_curr_init(&curr_, ki_, db_.dbi(), db_.err()), "rtree_curr_init");
        for (size_t first = 0; first < boxes.size(); first += kBatch) {
            KIV_TRANS tr = nullptr;
            benchCheck(dbStartUpdate(db_.db(), &table_, 1, KIV_LOCK_NONE, 0, &tr), "dbStartUpdate");
            for (size_t i = first; i < first + kBatch && i < boxes.size(); ++i)
                benchCheck(rtreeInsert(&curr_, boxes[i].c, 0, i + 1, db_.err()), "rtreeInsert");
            benchCheck(transEnd(tr), "transEnd");
        }
        const KIV_TRANS tr = startRead();
        R_TREE_CHECK_INFO info{};
        benchCheck(rtree_check(&curr_, db_.err(), &info), "rtree_check");
        benchCheck(info.entries == boxes.size() ? sOKAY : eDBCORRUPTED, "entries");
        benchCheck(transEnd(tr), "transEnd");
    }

    uint64_t windows(const std::vector<Rect> &q) {
        uint64_t hits = 0;
        const KIV_TRANS tr = startRead();
        for (const Rect &w : q) {
            R_TREE_SEARCH sv{};
            sv.type = KIV_RTREE_OVERLAP;
            std::copy(w.c, w.c + 4, sv.box);
            KIV_RETCODE rc = rtree_locpos(&curr_, &sv, KIV_FORWARD, db_.err());
            while (rc == sOKAY) {
                ++hits;
                g_sink += curr_.current;
                rc = rtree_next(&curr_, &sv, KIV_FORWARD, db_.err());
            }
            benchCheck(rc == sNOTFOUND ? sOKAY : rc, "rtree search");
        }
        benchCheck(transEnd(tr), "transEnd");
        return hits;
    }

    double nearest(const std::vector<Rect> &q) {
        double sum = 0;
        const KIV_TRANS tr = startRead();
        KIV_RTREE_NEIGHBOR_RESULT res[kNeighbours];
        for (const Rect &p : q) {
            DB_RTREE_KNN_CTX ctx{res, kNeighbours, 0};
            benchCheck(rtree_neighbors(&curr_, p.c, &ctx, db_.err()), "rtree_neighbors");
            for (uint32_t i = 0; i < ctx.count; ++i) sum += res[i].distance;
        }
        benchCheck(transEnd(tr), "transEnd");
        return sum;
    }

  private:
    KIV_TRANS startRead() {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartRead(db_.db(), &table_, 1, KIV_FALSE, &tr), "dbStartRead");
        return tr;
    }

    ScratchDir dir_;
    kivbench::CoreDb db_;
    KIV_TABLE_ID table_ = 0;
    SCH_KEY_INFO_C ki_ = nullptr;
    R_TREE_CURR curr_{};
};

// ---- linear scan -----------------------------------------------------------

uint64_t scanWindows(const std::vector<Rect> &boxes, const std::vector<Rect> &q) {
    uint64_t hits = 0;
    for (const Rect &w : q)
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Rect &b = boxes[i];
            if (b.c[0] <= w.c[2] && w.c[0] <= b.c[2] && b.c[1] <= w.c[3] && w.c[1] <= b.c[3]) {
                ++hits;
                g_sink += i + 1;
            }
        }
    return hits;
}

double scanNearest(const std::vector<Rect> &boxes, const std::vector<Rect> &q) {
    double sum = 0;
    std::vector<double> best;
    for (const Rect &p : q) {
        best.clear();
        for (const Rect &b : boxes) {
            const double d = dist2(b, p.c[0], p.c[1]);
            if (best.size() < kNeighbours) {
                best.insert(std::upper_bound(best.begin(), best.end(), d), d);
            } else if (d < best.back()) {
                best.pop_back();
                best.insert(std::upper_bound(best.begin(), best.end(), d), d);
            }
        }
        for (double d : best) sum += d;
    }
    return sum;
}

// ---- SQLite ----------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
uint64_t sqlWindows(kivbench::RtreeSqlite &sql, const std::vector<Rect> &q) {
    uint64_t hits = 0;
    sql.begin();
    for (const Rect &w : q) hits += sql.window(w, [](sqlite3_int64 id) { g_sink += static_cast<uint64_t>(id); });
    sql.commit();
    return hits;
}
#endif

struct World {
    std::vector<Rect> boxes = makeBoxes();
    std::unique_ptr<Core> core = std::make_unique<Core>(boxes);
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<kivbench::RtreeSqlite> sql = std::make_unique<kivbench::RtreeSqlite>(boxes, kBatch, "OFF");
#endif
};
std::unique_ptr<World> g_world;

World &world() {
    if (!g_world) g_world = std::make_unique<World>();
    return *g_world;
}

void BM_Window(benchmark::State &state) {
    World &w = world();
    std::vector<Rect> q;
    uint64_t expected = 0;
    const auto prepare = [&](int r) {
        q = makeWindows(900u + static_cast<uint32_t>(r));
        expected = scanWindows(w.boxes, q);
    };
    const auto same = [&](uint64_t n) { benchCheck(n == expected ? sOKAY : eDBCORRUPTED, "window hits"); };
    std::vector<Pass> p;
    p.push_back({"core", prepare, [&](int) { same(w.core->windows(q)); }});
    p.push_back({"scan", prepare, [&](int) { same(scanWindows(w.boxes, q)); }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", prepare, [&](int) { same(sqlWindows(*w.sql, q)); }});
#endif
    kivbench::rounds(state, p, kQueries, kRounds, "us/query", 1e6);
    benchmark::DoNotOptimize(g_sink);
}

void BM_Nearest10(benchmark::State &state) {
    World &w = world();
    std::vector<Rect> q;
    double expected = 0;
    const auto prepare = [&](int r) {
        q = makeWindows(950u + static_cast<uint32_t>(r));
        expected = scanNearest(w.boxes, q);
    };
    const auto same = [&](double s) { benchCheck(s == expected ? sOKAY : eDBCORRUPTED, "neighbour distances"); };
    std::vector<Pass> p;
    p.push_back({"core", prepare, [&](int) { same(w.core->nearest(q)); }});
    p.push_back({"scan", prepare, [&](int) { same(scanNearest(w.boxes, q)); }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", prepare, [&](int) { same(w.sql->nearest(q, kNeighbours)); }});
#endif
    kivbench::rounds(state, p, kQueries, kRounds, "us/query", 1e6);
    benchmark::DoNotOptimize(g_sink);
}

} // namespace

BENCHMARK(BM_Window)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Nearest10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
