// key_scan_bench.cpp - scans through the core's keys (the key floor's
// currencies: key_firstlast / key_find, then key_nextprev) beside an LMDB
// cursor (when installed) and SQLite's C API on the same entries: 10^6 rows
// whose key is key(i) = i times an odd constant modulo 2^40 (distinct, in
// random order), in a table kv with a B-tree key and an AVL key holding the
// same values (key_rows.h), the row of entry i either in slot i of one
// database or, in the union, entries 1 ... 500,000 in the first member and
// the rest in the second (slots 1 ... 500,000 of each); in LMDB under
// MDB_INTEGERKEY keys with the id i as value; in SQLite a table t(id
// INTEGER PRIMARY KEY, k INTEGER) with an index on k. The peers hold the
// 10^6 entries in one index also when the core's are split over a union.
//
// Every scan visits each entry's row id (the core's row id turned into its
// entry number; LMDB's value; SQLite's id column) and the pass checks the
// number of entries and the sum of their ids against the sorted keys.
//
// Durability: none syncs (the core's durability=UNSAFE, LMDB MDB_NOSYNC,
// SQLite WAL with synchronous=OFF); nothing is written while scanning. The
// loading (batches of 10,000 a transaction on each side) is not measured.
// Caches hold everything: the core's item cache 1,200,000 objects a member,
// SQLite's page cache 256 MiB (LMDB maps the file).
//
// Each benchmark runs rounds; a round runs one pass of every system, the
// order rotated each round, and the counters are the medians of each
// system's time per operation and of the per-round ratios core/peer (above
// 1 the core is slower). Arguments: the key (0 B-tree, 1 AVL) and the
// members (1, or a union of 2).
//
//  full scan   every entry in key order inside one read transaction
//              (key_firstlast, then key_nextprev without limit until
//              sNOTFOUND; MDB_FIRST then MDB_NEXT; SELECT id FROM t ORDER BY
//              k). Per entry.
//  range scan  1,000 closed ranges of 1,000 consecutive entries from random
//              places, inside one read transaction (key_find at the low key,
//              then key_nextprev with the high key as limit; MDB_SET_RANGE
//              then MDB_NEXT while the key is at most the high one; SELECT
//              id WHERE k BETWEEN ? AND ? ORDER BY k). Per range.
//
// Two runs (release build, a shared 8-core machine), medians of the
// per-round ratios core/lmdb and core/sqlite, first run / second run:
//   full scan   B-tree, one member  12.0 / 12.7 and 2.9 / 3.0
//               B-tree, union       14.5 / 13.9 and 3.5 / 3.4
//               AVL, one member     175 / 184 and 42 / 44
//               AVL, union          175 / 173 and 43 / 42
//   range scan  B-tree, one member  13.1 / 13.1 and 2.5 / 2.5
//               B-tree, union       14.7 / 14.5 and 2.8 / 2.7
//               AVL, one member     174 / 169 and 33 / 33
//               AVL, union          168 / 165 and 32 / 32
// (core about 180 ns an entry through a B-tree, 2.5 to 2.7 us through an
// AVL tree). Before a step took the entry it arrives at from the node or row
// it holds there (and an AVL step the links of its row), the same machine
// gave core/sqlite 3.3 / 3.3 (B-tree) and 44 / 45 (AVL) for the one-member
// full scans, 2.8 / 2.6 and 34 / 33 for the range scans, core about 200 ns
// and 2.7 us an entry. An AVL step now reads each row it visits once, but
// the rows come in key order, not slot order: about three quarters of the
// AVL scan's time goes to finding a row in the item cache that no recent
// step touched.
//  row walk    every row in key order through the public cursor calls
//              (kiv_dbGetRowsByKey, kiv_cursorMoveToFirst and
//              kiv_cursorMoveToNext, each row read by kiv_cursorReadRow),
//              by the AVL key and by the B-tree key over the same rows in
//              the same rounds; SQLite's full scan beside them. Per row.
// Row walk, one member: avl/btree 1.73 (load 15; AVL 3.65 us a row, B-tree
// 2.16), nearly all of the AVL walk's time the descents' row reads missing
// the processor's caches; once a descent started loading the child a walk
// enters later as it passed its parent, and the walk's arrival took that
// load a stage further, avl/btree 1.21 (load 17; AVL 1.69 us a row, B-tree
// 1.28).
// With an AVL walk reading the rows it reaches next a subtree at a time,
// level by level, each row once, its links and key bytes kept until the
// walk arrives (the levels read chosen from the subtree's height so that
// the small subtrees at the bottom are read whole), the one-member AVL
// cases run before (main) and after, in turn (2026-12-15, load average 9,
// other helpers at work): full scan 860 ns an entry before, 482 after
// (B-tree 82 and 110; core/sqlite 14.0 and 6.1 against the B-tree's 1.24
// and 1.18); range scan 946 us a range before, 481 after (B-tree 85 and
// 92); row walk avl/btree 2.39 before, 1.37 after (AVL 952 and 667 ns a
// row). Of the AVL full scan now (perf) about half waits on the item
// cache's loads of each level's rows (b_vcachePrefetch, the links'
// decoding): a level's rows cannot start loading before the level above
// is read.
// With the rows an AVL walk reads ahead taken from the table's rows kept at
// hand (no item-cache find, hold or recently-used move; their places,
// objects, key bytes and link records loaded a level at a time) and the
// rows read through the item cache kept at hand for the next walk, main
// and this build in turn, one member (2026-12-16, load average 25 to 30,
// five other helpers building), two runs each, main / now:
//   full scan AVL  core/sqlite 5.56, 6.74 / 3.48, 3.69 (core 2,279 and 927
//                  ns an entry / 1,394 and 472)
//   range scan AVL core/sqlite 6.02 / 3.91 (one run each: 973 / 408 us a
//                  range)
//   row walk       avl/btree 2.93, 2.94 / 1.02, 1.42 (AVL 4,077 and 1,684
//                  ns a row / 1,691 and 378)
// What is left of the AVL scans: each row a walk passes is its own random
// place, object and column data, where a B-tree leaf holds its entries
// together.
// LMDB's full-scan pass is short (15 ms): in an earlier run its median pass
// took twice as long (core/lmdb 6.5 and 6.1 for the B-tree full scans),
// while four repetitions of the one-member B-tree full scan afterwards gave
// 13.8 again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "key_rows.h"
#include "kivcursor.h"
#include "point_peers.h"

namespace {

using kivbench::KeyRange;
using kivbench::KeyRows;
using kivbench::Pass;
using kivbench::ScanTotal;

constexpr uint64_t kEntries = 1000000;
constexpr uint64_t kBatch = 10000;
constexpr uint32_t kCacheObjects = 1200000;
constexpr uint32_t kRanges = 1000;
constexpr uint32_t kRangeLen = 1000;
constexpr int kFullRounds = 5;
constexpr int kRangeRounds = 7;

uint64_t g_sink = 0;

// ---- the core's scans through a key currency --------------------------------

class CoreScans {
  public:
    explicit CoreScans(KIV_UNO members) : rows_(kEntries, members, kCacheObjects) {
        rows_.load(kBatch);
        rows_.check();
        checkRowLayout();
        for (SCH_KEY_INFO_C ki : {rows_.btreeKey(), rows_.avlKey()}) {
            Bounds &b = bounds(ki);
            benchCheck(sv_create(&b.lo, ki, rows_.tag()), "sv_create");
            benchCheck(sv_create(&b.hi, ki, rows_.tag()), "sv_create");
        }
    }
    ~CoreScans() {
        for (Bounds &b : bounds_) {
            sv_destroy(b.lo);
            sv_destroy(b.hi);
        }
    }
    CoreScans(const CoreScans &) = delete;
    CoreScans &operator=(const CoreScans &) = delete;

    ScanTotal fullScan(SCH_KEY_INFO_C ki) {
        ScanTotal t;
        KEY_CURR *kc = rows_.currency(ki);
        const KIV_TRANS tr = rows_.startRead();
        KIV_ROWID_T rid = 0;
        KIV_RETCODE rc = key_firstlast(kc, KIV_FORWARD, nullptr, &rid, rows_.err(), rows_.db());
        for (; rc == sOKAY; rc = key_nextprev(kc, KIV_FORWARD, nullptr, &rid, rows_.err(), rows_.db()))
            t.add(rows_.entryOf(rid));
        benchCheck(rc == sNOTFOUND ? sOKAY : rc, "full scan");
        benchCheck(transEnd(tr), "transEnd");
        return t;
    }

    // Each range from its low key (an entry's: key_find finds it; were it
    // absent, the first step would go on from where it would stand) up to
    // and including its high key, the limit of the steps.
    ScanTotal rangeScans(SCH_KEY_INFO_C ki, const std::vector<KeyRange> &ranges) {
        ScanTotal t;
        KEY_CURR *kc = rows_.currency(ki);
        const Bounds &b = bounds(ki);
        const KIV_TRANS tr = rows_.startRead();
        for (const KeyRange &r : ranges) {
            set(ki, b.lo, r.lo);
            set(ki, b.hi, r.hi);
            KIV_ROWID_T rid = 0;
            KIV_RETCODE rc = key_find(kc, KIV_FORWARD, b.lo, &rid, rows_.err(), rows_.db());
            if (rc == sNOTFOUND) rc = key_nextprev(kc, KIV_FORWARD, b.hi, &rid, rows_.err(), rows_.db());
            for (; rc == sOKAY; rc = key_nextprev(kc, KIV_FORWARD, b.hi, &rid, rows_.err(), rows_.db()))
                t.add(rows_.entryOf(rid));
            benchCheck(rc == sNOTFOUND ? sOKAY : rc, "range scan");
        }
        benchCheck(transEnd(tr), "transEnd");
        return t;
    }

    // Every row in key order through the public calls: a key cursor from
    // kiv_dbGetRowsByKey walked by kiv_cursorMoveToFirst and
    // kiv_cursorMoveToNext, each row read into its struct by
    // kiv_cursorReadRow; the entry counted from the k it holds, which must
    // rise from row to row.
    ScanTotal rowWalk(SCH_KEY_INFO_C ki) {
        ScanTotal t;
        const KIV_TRANS tr = rows_.startRead();
        KIV_CURSOR c = nullptr;
        benchCheck(kiv_dbGetRowsByKey(rows_.db(), sch_key_constant(ki), &c), "kiv_dbGetRowsByKey");
        int64_t last = -1;
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            Row row{};
            benchCheck(kiv_cursorReadRow(c, &row, sizeof row, nullptr), "kiv_cursorReadRow");
            benchCheck(row.k > last && row.a == row.k ? sOKAY : eDBCORRUPTED, "row in key order");
            last = row.k;
            t.add(kivbench::entryOfKey(row.k));
        }
        benchCheck(rc == sENDOFCURSOR ? sOKAY : rc, "row walk");
        benchCheck(kiv_cursorFree(c), "kiv_cursorFree");
        benchCheck(transEnd(tr), "transEnd");
        return t;
    }

    SCH_KEY_INFO_C key(int which) const { return which == 0 ? rows_.btreeKey() : rows_.avlKey(); }

  private:
    // kv's row as an application declares it (both columns not null: no
    // has-value bytes), checked against the schema.
    struct Row {
        int64_t k;
        int64_t a;
    };
    void checkRowLayout() const {
        SCH_COL_INFO_C k = rows_.column(rows_.btreeKey()), a = rows_.column(rows_.avlKey());
        const bool same = sch_col_offset(k) == offsetof(Row, k) && sch_col_offset(a) == offsetof(Row, a) &&
                          sch_tbl_byte_len_ex(sch_col_table(k), 1) == sizeof(Row);
        benchCheck(same ? sOKAY : eBADDATALEN, "row struct layout");
    }

    struct Bounds {
        KIV_SEARCH_VAL lo = nullptr;
        KIV_SEARCH_VAL hi = nullptr;
    };
    Bounds &bounds(SCH_KEY_INFO_C ki) { return bounds_[ki == rows_.btreeKey() ? 0 : 1]; }
    void set(SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv, int64_t k) const {
        KIV_VALUE v{};
        v.status = vsOKAY;
        v.type = KIV_INT64;
        v.vt.i64v = k;
        benchCheck(sv_update_col(sv, rows_.column(ki), &v), "sv_update_col");
    }

    KeyRows rows_;
    Bounds bounds_[2];
};

// ---- the systems side by side ----------------------------------------------

// The entries in key order (key, id) and the running sums of their ids:
// what every scan must see.
struct Sorted {
    std::vector<std::pair<int64_t, uint64_t>> entries;
    std::vector<uint64_t> idSums; // idSums[j]: the ids of the first j entries

    Sorted() : entries(kEntries), idSums(kEntries + 1, 0) {
        for (uint64_t i = 1; i <= kEntries; ++i) entries[i - 1] = {kivbench::keyOfEntry(i), i};
        std::sort(entries.begin(), entries.end());
        for (uint64_t j = 0; j < kEntries; ++j) idSums[j + 1] = idSums[j] + entries[j].second;
    }
};

struct World {
    std::unique_ptr<CoreScans> core[2]; // one member, a union of two
#ifdef KIV_HAVE_LMDB
    std::unique_ptr<kivbench::PointLmdb> lmdb;
#endif
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<kivbench::PointSqlite> sql;
#endif
    std::unique_ptr<Sorted> sorted;

    // The core's handle of members members and the peers, loaded on first
    // use; the other core handle is let go first, so that one is held at a
    // time.
    CoreScans &load(KIV_UNO members) {
        const int which = members == 1 ? 0 : 1;
        if (!core[which]) {
            core[1 - which].reset();
            core[which] = std::make_unique<CoreScans>(members);
        }
#ifdef KIV_HAVE_LMDB
        if (!lmdb) {
            lmdb = std::make_unique<kivbench::PointLmdb>(kEntries, kBatch, kivbench::keyOfEntry);
            lmdb->insertAll();
        }
#endif
#ifdef KIV_HAVE_SQLITE3
        if (!sql) {
            sql = std::make_unique<kivbench::PointSqlite>(kEntries, kBatch, kivbench::keyOfEntry);
            sql->insertAll();
        }
#endif
        if (!sorted) sorted = std::make_unique<Sorted>();
        return *core[which];
    }
};

// Destroyed before the platform support stops (main).
std::unique_ptr<World> g_world;

World &world() {
    if (!g_world) g_world = std::make_unique<World>();
    return *g_world;
}

std::string label(int key, KIV_UNO members) {
    return std::string(key == 0 ? "B-tree" : "AVL") + (members == 1 ? ", one member" : ", union of 2");
}

void checkTotal(const ScanTotal &seen, const ScanTotal &expected, const char *what) {
    g_sink += seen.idSum;
    benchCheck(seen == expected ? sOKAY : eDBCORRUPTED, what);
}

void BM_FullScan(benchmark::State &state) {
    const int key = static_cast<int>(state.range(0));
    const auto members = static_cast<KIV_UNO>(state.range(1));
    World &w = world();
    CoreScans &core = w.load(members);
    SCH_KEY_INFO_C ki = core.key(key);
    const ScanTotal expected{kEntries, w.sorted->idSums[kEntries]};
    std::vector<Pass> p;
    p.push_back({"core", nullptr, [&](int) { checkTotal(core.fullScan(ki), expected, "core full scan"); }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb", nullptr, [&](int) { checkTotal(w.lmdb->fullScan(), expected, "LMDB full scan"); }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) { checkTotal(w.sql->fullScan(), expected, "SQLite full scan"); }});
#endif
    kivbench::rounds(state, p, static_cast<double>(kEntries), kFullRounds, "ns/entry", 1e9);
    state.SetLabel(label(key, members));
    benchmark::DoNotOptimize(g_sink);
}

void BM_RangeScan(benchmark::State &state) {
    const int key = static_cast<int>(state.range(0));
    const auto members = static_cast<KIV_UNO>(state.range(1));
    World &w = world();
    CoreScans &core = w.load(members);
    SCH_KEY_INFO_C ki = core.key(key);
    const Sorted &s = *w.sorted;
    std::vector<KeyRange> ranges;
    ScanTotal expected;
    const auto prepare = [&](int r) {
        std::mt19937_64 rng(900u + static_cast<uint32_t>(r));
        std::uniform_int_distribution<uint64_t> d(0, kEntries - kRangeLen);
        ranges.clear();
        expected = ScanTotal{};
        for (uint32_t n = 0; n < kRanges; ++n) {
            const uint64_t at = d(rng);
            ranges.push_back({s.entries[at].first, s.entries[at + kRangeLen - 1].first});
            expected.entries += kRangeLen;
            expected.idSum += s.idSums[at + kRangeLen] - s.idSums[at];
        }
    };
    std::vector<Pass> p;
    p.push_back({"core", prepare, [&](int) { checkTotal(core.rangeScans(ki, ranges), expected, "core ranges"); }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb", prepare, [&](int) { checkTotal(w.lmdb->rangeScans(ranges), expected, "LMDB ranges"); }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", prepare, [&](int) { checkTotal(w.sql->rangeScans(ranges), expected, "SQLite ranges"); }});
#endif
    kivbench::rounds(state, p, kRanges, kRangeRounds, "us/range", 1e6);
    state.SetLabel(label(key, members));
    benchmark::DoNotOptimize(g_sink);
}

// Every row read in key order through the public cursor calls, by the AVL
// key and by the B-tree key over the same rows in the same round; the
// first counters compare the AVL walk with the B-tree's.
void BM_RowWalk(benchmark::State &state) {
    World &w = world();
    CoreScans &core = w.load(1);
    const ScanTotal expected{kEntries, w.sorted->idSums[kEntries]};
    std::vector<Pass> p;
    p.push_back({"avl", nullptr, [&](int) { checkTotal(core.rowWalk(core.key(1)), expected, "AVL row walk"); }});
    p.push_back({"btree", nullptr, [&](int) { checkTotal(core.rowWalk(core.key(0)), expected, "B-tree row walk"); }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) { checkTotal(w.sql->fullScan(), expected, "SQLite full scan"); }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, static_cast<double>(kEntries), kFullRounds, "ns/row", 1e9, 2);
    state.SetLabel("rows read in key order, one member");
    benchmark::DoNotOptimize(g_sink);
}

} // namespace

// One member first, then the union: each core handle is loaded once.
BENCHMARK(BM_FullScan)->Args({0, 1})->Args({1, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RangeScan)->Args({0, 1})->Args({1, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowWalk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScan)->Args({0, 2})->Args({1, 2})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RangeScan)->Args({0, 2})->Args({1, 2})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
