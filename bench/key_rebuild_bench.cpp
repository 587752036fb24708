// key_rebuild_bench.cpp - rebuilding a key over 10^6 rows (dbRebuildKeys)
// beside SQLite's CREATE INDEX over the same rows: the core's table kv of
// key_rows.h in one database, its row in slot i holding key(i) = i times an
// odd constant modulo 2^40 (distinct, in random order), with a B-tree key
// and an AVL key over those values; SQLite a table t(id INTEGER PRIMARY
// KEY, k INTEGER) of the same (id i, key(i)).
//
// A core pass is one update transaction that rebuilds one key (the B-tree
// key, argument 0, whose entries go into its drawer; or the AVL key,
// argument 1, whose links live in the rows, so every row is rewritten) and
// commits: the rebuild empties the key's index first (each pass finds it
// full, as the load left it) and refills it from the rows in slot order. A
// SQLite pass is CREATE INDEX t_k ON t(k) in its own transaction; the
// previous round's index is dropped before the pass, untimed. Both keys are
// checked whole after the rounds (btree_check, avl_check).
//
// Durability: neither syncs (the core's durability=UNSAFE, SQLite WAL with
// synchronous=OFF); both commits write. Caches hold everything: the core's
// item cache 1,200,000 objects, SQLite's page cache 256 MiB.
//
// Each round runs one pass of both, the order rotated each round (rounds:
// KIV_BENCH_ROUNDS, default 3); the counters are the medians of each side's
// time per row and of the per-round ratios core/sqlite (above 1 the core is
// slower).
//
// Two runs (release build, a shared 8-core machine), median ratio
// core/sqlite: B-tree key 8.0 and 8.5, AVL key 23.7 and 26.3.
//
// With the B-tree key built bottom-up from its sorted entries, the B-tree
// case run at the same time as the row-by-row build (machine loaded by
// other builds): 10.9 against 11.3, about 14 us a row either way. In the
// rebuild itself the row reads (each row fetched from the file server on
// its own, and held for writing) take about half, the sort's comparisons
// of decoded entries most of the rest, the node building 1%; the commit
// adds half as much again, walking every write-held row.
//
// With the rows held for reading and read 63 at a time, the AVL key built
// from sorted entries (its rows written once, in slot order) and the sort
// ordering integer entries by a word before decoding them (one run each,
// load average 14 to 18): B-tree key 1.78, AVL key 5.72. The AVL key's
// rebuild rewrites every row, and its commit packs and writes them all.
//
// With the block allocator's chunks carved on demand and the rows of the
// walk and of the AVL build loaded five ahead (two runs, load average 13 to
// 21): B-tree key 1.16 and 1.38, AVL key 3.22 and 3.40; the same build
// without loading ahead, run beside them: 2.80 and 5.93. With also chunks
// of up to a MiB and the commit's lists grown once (two runs, load 10 to
// 16): AVL key 3.69 and 3.70, against 4.16 for the build before run beside
// it. Of the AVL pass the commit is now half (packing each row, its change
// record in the file server's change tree, the modified set's B-tree).
//
// With the item cache's modified set a list per drawer instead of one
// B-tree (perf of the AVL pass before: the set's inserts when each row was
// taken for writing 7%, its deletes at commit 9%), three runs of each
// build in turn (load average 15 to 18): AVL key 3.15, 2.79, 2.34 against
// 3.78, 2.87, 3.76 for the build before. Of the pass now (perf) the
// rebuild is 53%: of it the row walk 40%, the link writes (each row taken
// for writing, its links computed from the slot array) 37%, the paged
// sort of the entries 15%. The commit is 47%: packing each
// row whole and framing it into a buffer of its own from the buffer pool
// half of it, the file server's write and commit of the items the rest.
//
// With the commit handing its items to the file server 512 at a time (the
// buffer pool's buffers reused instead of a fresh one per row), an item's
// frame allocated once, empty large chunks kept for reuse and the slot
// array loaded ahead of each row's links (runs at load average 9 to 19):
// AVL key 2.50, 2.67, 2.54, 2.78, 3.04, against 4.00 for the build before
// run at the start of the session. Of the pass now (perf) the rebuild is
// two thirds: the row walk 30%, the link writes 23%, the paged sort 10%;
// the commit a third, of it the file server's change tree (each item's
// change record and tree node, fresh memory) two fifths. The paged sort's
// run buffer is still faulted in anew in most passes (page-fault samples
// in b_sortStore).
//
// With the AVL build's link records computed in one in-order pass over the
// sorted slots into a table in slot order (no sort of the rows by slot, no
// descent through the shape per row), the paged sort putting its held
// records in order of their prefixes by an in-place radix sort (the heap
// sort of a caller's comparison left to runs of equal prefixes), and the
// rows of the walk and of the AVL build taking a loading stage every four
// rows instead of every row (perf: b_vcachePrefetch's share of the pass
// down by a third): three runs each of the build before (main) and after,
// in turn, at load average 5 to 10 (2026-12-15, other helpers at work):
// AVL key 2.58, 2.68, 2.13 before, 1.95, 2.32, 1.85 after (core 1.7 to
// 2.0 us a row, SQLite 0.74 to 0.92); B-tree key 0.90, 0.83, 1.35 before,
// 0.72, 0.70, 0.73 after. Of the AVL pass the commit is now about two
// fifths (the item cache's walk of a million modified rows, packing each
// row whole, the file server's writes), the row walk and the link writes
// most of the rest, waiting on the item cache's slot array and entries: a
// row's slot is hashed to no place near its neighbour's.
//
// Measured again on 2026-12-15 (release build, before the AVL build
// changes above; the insert path's B-tree and mutex changes of that day
// included): B-tree key 1.15, AVL key 2.71 at load average 7; 1.48 and
// 2.83 at load average 17 to 23, beside a test run.
//
// Tried on 2026-12-15 and reverted: the rebuild's walk and the AVL build's
// writes loading the rows ahead a group of 32 at a time (one stage across
// the group) instead of four stages a row, each a probe of the item
// cache's slot table (perf: a third of the rebuild's samples land in those
// probes, waiting on slots, entries and rows). The rebuild alone
// (dbRebuildKeys of the AVL key over 10^6 rows, before its commit), the
// builds alternated: at load average 13 to 20, 1,151 ns a row before and
// 866 after; at load average 6 to 12, 680 and 637 before, 996 and 772
// after. The benchmark run in turn: AVL key 2.29 / 2.46 and 2.69 / 2.15
// (before / after) at load 9 to 16, 2.39 / 2.58 at load 2 (core 1.57 and
// 1.77 us a row, SQLite 0.66 and 0.69). Of the AVL pass the commit is
// about half (packing every row, the file server's change tree); of the
// rebuild, taking each row for writing (a copy of it for the transaction's
// version) is a fifth.
//
// Measured again on 2026-12-16 (release build of main, machine shared with
// other builds at load average 19 to 28): AVL key 1.89, 2.09, 2.07 (core
// 1.7 to 2.4 us a row, SQLite 0.78 to 1.02); B-tree key 0.71, 0.56, 0.54.
// Where the AVL pass goes (perf with call graphs over six rounds, shares
// of the core's pass): the rebuild 53%, the commit 47%. In the rebuild:
// the row walk 28% and the link writes 19%, of them the loading ahead of
// rows (dio_prefetch_rows) 17% of the pass, nearly all of it stalled in
// b_vcachePrefetch; the paged sort's stores 6%; rows that the walk found
// missing from the item cache and read again in batches 5%; the AVL
// build's link table 4% (32 MB zeroed, its pages faulted in each pass).
// In the commit: the item cache's walk with each row's packing 29% (the
// row encoders 8.5%), the file server's writes of the items 15% and its
// commit (ID index lookups and sets, the change tree) 14%. Taking a row
// for writing made no copy here: a row the transaction had not changed
// moves into the modified set with its own version.
//
// Tried on 2026-12-16 and reverted: the item cache's id index placing ids
// in runs of eight neighbours (two cache lines of slots, the runs spread by
// Fibonacci hashing of the run's number) instead of spreading every id, so
// that a walk in slot order meets a new line every fourth row. Run in turn
// with the build before at load 20 to 25: AVL key 1.93 and 2.64 against
// 2.09 and 2.07 (core 2.09 and 1.75 us a row against 2.37 and 1.69);
// both builds side by side over nine rounds at load 22 to 28: 2.09 and
// 2.09 (core 3.60 and 3.70 us a row). In perf the loading ahead kept its
// share (13.6% of the pass against 14.1%); its stalls moved to the slot
// loads of the later stages and the first stage's prefetch instructions,
// as if the misses of the objects and column data loaded beside them held
// every fill buffer.
//
// With the walk reading the rows the cache lacks in batches for the build
// alone (rows an AVL key will write still go into the cache), without the
// loading ahead of cached rows, and a B-tree key over INT64 values sorting
// as before (its order words are not exact): one run each on 2026-12-16,
// alternating with main at load average 23 to 33, B-tree key 0.84 against
// 0.81, AVL key 2.42 against 2.25.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "key_rows.h"
#include "point_peers.h"

namespace {

using kivbench::KeyRows;
using kivbench::Pass;

constexpr uint64_t kRows = 1000000;
constexpr uint64_t kBatch = 10000;
constexpr uint32_t kCacheObjects = 1200000;
constexpr int kRounds = 3;

// Rounds: KIV_BENCH_ROUNDS when set (a longer run to profile), else kRounds.
int roundCount() {
    const char *v = std::getenv("KIV_BENCH_ROUNDS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : kRounds;
}

struct World {
    std::unique_ptr<KeyRows> core;
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<kivbench::PointSqlite> sql;
#endif

    void load() {
        if (!core) {
            core = std::make_unique<KeyRows>(kRows, KIV_UNO{1}, kCacheObjects);
            core->load(kBatch);
        }
#ifdef KIV_HAVE_SQLITE3
        if (!sql) {
            sql = std::make_unique<kivbench::PointSqlite>(kRows, kBatch, kivbench::keyOfEntry);
            sql->insertAll();
        }
#endif
    }
};

// Destroyed before the platform support stops (main).
std::unique_ptr<World> g_world;

World &world() {
    if (!g_world) g_world = std::make_unique<World>();
    return *g_world;
}

void BM_Rebuild(benchmark::State &state) {
    World &w = world();
    w.load();
    KeyRows &core = *w.core;
    SCH_KEY_INFO_C ki = state.range(0) == 0 ? core.btreeKey() : core.avlKey();
    const KIV_KEY_ID id = sch_key_constant(ki);
    std::vector<Pass> p;
    p.push_back({"core", nullptr, [&](int) {
                     const KIV_TRANS tr = core.startUpdate();
                     benchCheck(dbRebuildKeys(core.db(), 1, &id, KIV_TRUE, 0, nullptr), "dbRebuildKeys");
                     benchCheck(transEnd(tr), "transEnd");
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", [&](int) { w.sql->dropIndex(); }, [&](int) { w.sql->createIndex(); }});
#endif
    kivbench::rounds(state, p, static_cast<double>(kRows), roundCount(), "ns/row", 1e9);
    core.check();
    state.SetLabel(state.range(0) == 0 ? "B-tree" : "AVL");
}

} // namespace

BENCHMARK(BM_Rebuild)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
