// row_insert_bench.cpp - random row inserts through the core's row insertion
// (create_row), beside SQLite and LMDB (when installed) on the same keys and
// values: rows of about 100 bytes in table r (table_r.h: an int64 k under a
// unique B-tree primary key, an int64 a under a non-unique B-tree key, an
// 80-byte character column c), inserted as version 0 of rows 1, 2, ...
//
//  the core    r from its DDL on disk with durability=DURABLE, opened
//              exclusively; each row a row value given to create_row in an
//              update transaction write-locking r, committed by transEnd.
//              The item cache holds every row and node of a pass.
//  SQLite      r with an index on a, the prepared INSERT between prepared
//              BEGIN and COMMIT; WAL with synchronous=FULL (the WAL synced at
//              every commit, so a commit is durable when it returns, as on
//              the other sides), a 256 MiB page cache.
//  LMDB        sub-databases rows and by_a in one durable environment
//              (default flags: synced at every commit); both puts in the
//              same write transaction.
//
// Three benchmarks: single commits (2,000 rows, each insert its own durable
// transaction) beside the fdatasync floor (100 bytes written in place in a
// plain file and synced, bench_rounds.h), batches (kBatchRows rows in
// transactions of 10,000), and every row in one transaction (10^4 and 10^5
// rows; 10^6 with KIV_BENCH_MILLION set), whose cost per row should not
// grow with the transaction. Each pass starts from an empty database (made
// untimed, the previous one checked and dropped first); a pass is checked
// after it (table_r.h): every row's columns, and every entry of both
// indexes (the core's through btree_check and a lookup of each row's a).
// Systems alternate within each round (bench_rounds.h); the counters are
// the medians of the time per insert and of the per-round ratios core/peer
// (above 1 the core is slower).
//
// Syncs per commit: the core 1 (1.09 in the batches: a few commits also
// flush), SQLite 1 (the WAL, synchronous=FULL), LMDB 2 (the data pages, then
// the meta page).
//
// Two runs (release build, a shared 8-core machine; the first beside
// another build), medians of the per-round ratios core/floor, core/lmdb and
// core/sqlite, first run / second run:
//   single commits (2,000)      floor 1.14 / 1.18, lmdb 0.46 / 0.52,
//                               sqlite 0.70 / 0.90
//   batches of 10,000 (10^6)    lmdb 1.54 / 1.46, sqlite 0.96 / 0.92
// (second run: core 186 us an insert committed singly, the floor 167, LMDB
// 326, SQLite 190; in batches core 20.4 us an insert, LMDB 14.1, SQLite
// 22.0). A whole run takes about three minutes.
//
// One transaction (release build, the machine loaded by other builds, load
// average 15 to 23), median per-round ratios core/sqlite: 10^4 rows 3.5 to
// 4.7, 10^5 rows 2.4 to 3.1 (core 13.6 to 29.5 us a row). The write lists'
// fixed growth step makes each growth move the whole array once it is large:
// at 3 * 10^5 rows that copying takes two thirds of the run, and three rounds
// of 10^6 rows did not end within 28 minutes.
//
// With the block allocator's chunks carved on demand and up to a MiB, and
// the commit's lists grown once (release build, load average 12 to 15),
// core/sqlite at 10^4, 10^5 and 10^6 rows: 1.83 and 6.73 (a run of 10^4
// rows is a few hundred milliseconds, and SQLite's time for it varied from
// 2.7 to 16 us a row), 1.96, 2.39; the core 12.4 to 18.6, 13.0 and 22.7 us
// a row. Where the rest goes (perf, 10^5 rows): first touches of fresh
// pages about a quarter (the row buffers' zeroing, block headers, the
// kernel's faults), the item cache's finds, the B-tree descents of the two
// keys (the unique key's test and its insert share one), the commit a
// fifth.
//
// With the item cache's modified set a list per drawer (sorted at commit
// only when appended out of order) and copy-on-write versions no longer
// zeroed before their copy (one run of each build in turn, the machine
// loaded by other builds, load average 15 to 18), core/sqlite at 10^4,
// 10^5 and 10^6 rows: 1.77, 2.65, 1.92, against 2.01, 3.83, 2.05 for the
// build before. Of the core's time per row at 10^6 (perf, CPU samples per
// row against 10^5) the B-tree descents of the two keys are what grows
// (btree_locpos 3.6 -> 7.2 us a row, the unique test twice as dear): the
// keys are a level deeper and their nodes colder. The commit, the row
// creation and the allocator stay flat or fall per row; what remains of
// them is mostly first touches of memory used once (each row's buffer,
// cache entry, version and object; each item's write buffer), and the
// copy-on-write versions that each row's statement mark makes of item
// zero and of the two leaves it changes.
//
// On this machine (a virtual machine whose guest pages are mapped by the
// host on first touch) a fresh 4 KiB page costs about 40 to 50 us when it
// is first written, populated beforehand or not, against 0.2 us for a page
// already touched: memory the process takes anew is the cost that grows
// with the transaction. With the commit handing its items to the file
// server 512 at a time (their buffers and list entries reused from the
// pool instead of one fresh buffer an item), an item's frame allocated
// once, and empty large-block chunks of any size kept for reuse (up to
// 64 chunks, about 256 MiB) instead of 16 of the standard size, one run
// each (load average 13 to 19, real time two to three times the CPU time):
// core/sqlite at 10^4, 10^5 and 10^6 rows 2.69, 2.07, 1.99 (core 12.9,
// 28.2, 37.0 us a row); runs of 10^5 rows alone 1.61 and 1.64. The
// commit's share of the core's time at 10^5 (perf) went from a quarter to
// a sixth; what remains of it is mostly the file server's change tree. Still growing with the size: the item cache's
// memory per row (object, entry, version and the row's buffer, about 500
// bytes before the key leaves) and the copy-on-write leaves.
//
// With the unique key's entry added at the place its uniqueness test found
// (two descents a row instead of three), the integer search used for the
// test and the insertions, a node's children, ids and entries loaded
// together when it is read, and the tag mutex's re-entry count kept
// without locked instructions (2026-12-15, the build before and after run
// in turn, load average 6 to 8): core/sqlite at 10^4, 10^5 and 10^6 rows
// 1.63 to 1.95 (runs of 10^4 rows are a few tens of milliseconds and vary
// most), 1.70 and 1.55, against 1.79 to 1.87, 2.01 and 1.89 for the build
// before; the core 3.3 to 4.8, 4.7 and 8.1 us a row against 3.5 to 3.8,
// 5.5 to 6.1 and 9.5 (SQLite 2.0, 2.9 and 5.4). The cost per row still
// grows: 10^6 rows cost 1.7 times 10^5 (SQLite 1.9 times). Where the
// core's time goes at 10^6 (perf, user time): the row insertion four
// fifths, the commit a sixth. Of the insertion the two B-tree descents
// (the unique key's test, the other key's insertion) are three fifths, and
// most of that is the item cache's find of each node by id (a miss on the
// id index slot, one on the entry, one on the object, then the node's
// slot data): five levels at 10^6 rows, the lower two or three cold. The
// copy-on-write leaves of each row's nested mark are a tenth; the row's
// new cache entry and buffer (fresh memory, faulted in by the large-block
// allocator) a tenth. The process holds about 1.4 KB a row before the
// commit (the row buffer alone takes a 512-byte block for 357 bytes).
// Batches of 10,000 (same build, load average 4 to 8): core/sqlite 0.64,
// core/lmdb 1.05.
//
// With the keys' locates of a row run together (the non-unique key located
// at (value, the row's next slot), so that its insertion needs no descent
// of its own; below the two top levels each level's node reads of both
// keys started in stages across the searches, so that their cache misses
// overlap), a look at a cached node without an item handle, the new row's
// id-index place and the commit walk's next objects loaded ahead
// (2026-12-15, the build before and after run in turn, load average 1.5 to
// 6): core/sqlite at 10^4, 10^5 and 10^6 rows 1.72, 1.51 and 1.31 (medians
// of 5, 5 and 3 runs) against 2.05, 1.54 and 1.52 for the build before;
// every run of 10^6 rows was below every run of the build before (1.27 to
// 1.35 against 1.49 to 1.73), the 10^5 runs overlap (1.21 to 1.69 against
// 1.25 to 2.13). The core 4.4, 6.0 and 8.0 us a row against 5.8, 6.2 and
// 10.0 (SQLite 2.9, 4.0 and 6.3 in the same runs). The cost per row still
// grows: 10^6 rows cost 1.8 times 10^4 (SQLite 2.2 times). Instructions per
// row at 10^4 (callgrind) rose 3 % (the stages loading ahead and the read
// of the next slot): at that size the nodes stay in the processor's caches
// and the overlap buys little.
//
// With fewer instructions a row (callgrind, 10^4 rows, the core's pass with
// its commit: 33,700 -> 29,100 a row): each key's instance looked up once
// a row instead of three times, a node's children checked without an early
// exit and a leaf marked checked after an entry was added in place (the next
// search skipped a full check of it), the file server's change tree emptied
// in one pass after the commit instead of by its first item once a change,
// the buffer of the changed data doubled when full instead of grown (and
// copied) at every item until it first reached the write chunk size, and an
// item greater than the last one added to a base B-tree after one comparison
// (2026-12-15, the build before and after run in turn): the core's CPU time
// for a transaction (the core alone, three passes, median of six) 13 % lower
// at 10^4 rows, 7 % at 10^5 and 8 % at 10^6. Against SQLite, medians of five
// alternated runs at load average 6: 10^4 rows 1.63 (1.89 for the build
// before), 10^5 rows 1.46 (1.51, within noise); at 10^6 rows, three runs
// at load 5 to 14, 1.20 to 1.38 (median 1.29) against 1.25 to 1.55 (1.45),
// the quietest pair 1.29 against 1.25. The core 4.2, 4.5 and 6.7 to 8.2 us a
// row (SQLite 2.5, 3.1 and 5.0 to 6.5). At load 11 to 12 the runs of 10^4
// and 10^5 rows spread from 1.1 to 2.1 in both builds. The cost per row
// still grows by about 1.5 from 10^4 to 10^6 rows: the misses of the key
// searches' lower levels and of the commit walk's objects. Tried and not
// kept: no load ahead for the third level of the searches (within noise),
// the commit walk loading two entries ahead instead of one (within noise),
// and huge pages (a dependent random read over 512 MiB costs 200 ns instead
// of 250 to 330, but a fresh huge page costs 10 to 60 us per 4 KiB on this
// machine, against 2 us for a plain page).
// Survey of 16 December 2026 (release build, load average 6 to 9, other
// builds running), one transaction, medians of the per-round ratios:
//   10^4 rows   core/sqlite 1.84, 1.50, 1.38 (core 3.8 to 4.0 us a row)
//   10^5 rows   core/sqlite 1.31, 1.56, 2.12 (core 8.8 to 11.7 us a row)
//   10^6 rows   core/sqlite 1.16 (core 8.5 us a row; SQLite 8.9)
// The core's cost per row grows 2.2 to 3 times from 10^4 to 10^5 rows,
// SQLite's 1.3 to 2.6 times. Where the growth goes (perf with frame
// pointers, user time of the core's passes, us a row at 10^4 -> 10^5):
// create_row 3.4 -> 10.7, of which dio_create_row 0.7 -> 2.6 (nearly all
// the zeroing memset and block_allocator_alloc of the row's 357-byte
// buffer, a 512-byte block: the first touch of fresh memory),
// b_vcacheAdd 0.3 -> 1.6 (the cache entry, version and object, each a
// pool block of 96 to 120 bytes in a 128-byte class), keyAddEntry
// 1.0 -> 3.1 (btree_expand_node's read of the leaf for writing: the
// copy-on-write version of each row's nested mark), keyLocateTogether
// 0.9 -> 2.2 (the descents' misses, dio_prefetch_node), the commit
// (transEnd) 1.0 -> 2.1. memset and block_allocator_alloc together
// 1.0 -> 5.0. A pass of 10^4 rows (about 14 MB) reuses the chunks the
// pass before freed; one of 10^5 rows (about 140 MB) outgrows the
// large-block allocator's 16 kept chunks and takes fresh pages, which
// this machine maps on first touch at tens of microseconds a page. With
// kKeptChunksMax raised to 1,024 (a trial build, not kept) the core's
// 10^5-row transactions took 7.4 and 4.7 us a row against 11.3 and 13.1
// (alternated runs, load 7 to 9): fresh memory is about half of the
// growth, the rest the descents' misses and the commit.
// With a block class at three quarters of each power of two (the row's
// buffer a 384-byte block instead of 512, the item cache's entry and
// version 96 bytes instead of 128), the build before and after alternated
// (load 11 to 15, other builds running), medians of core/sqlite:
//   10^4 rows   before 1.47, 1.52, 2.04, 2.25, 1.93, 1.30 (median 1.70)
//               after  1.70, 2.44, 1.91, 1.39, 2.60, 1.58 (median 1.81):
//               within the noise (a pass this small reuses its memory)
//   10^5 rows   before 3.18, 2.33, 2.08, 2.51, 1.58, 1.76, 1.43, 1.27
//               (median 1.92); after 1.61, 1.53, 1.56, 1.54, 2.13, 1.10,
//               1.12, 0.90 (median 1.54)
//   10^6 rows   before 1.85 (14.4 us a row), after 1.53 (11.8 us a row)
// Survey of 16 December 2026, later (release build, load average 23 to 27
// with other helpers' builds, so real time two to three times the CPU
// time), one transaction, medians of the per-round ratios core/sqlite:
// 10^4 rows 1.02, 5.21, 1.00, 1.48; 10^5 rows 1.02, 1.26, 1.34, 1.22;
// 10^6 rows 0.96, 0.97 (the core 6.7 to 22.9 us a row at 10^4, 7.4 to
// 11.5 at 10^5, 11.2 and 14.0 at 10^6; SQLite 4.8 to 8.0, 7.2 to 8.9, 11.5
// and 16.3: its cost per row grows about as much). Where the core's time goes at 10^5 (perf with DWARF call
// graphs, share of the core's own samples): the row insertion seven
// tenths, the commit a quarter. Of the insertion: the new row item a third
// (its 357-byte buffer zeroed in fresh memory, the cache's entry, version
// and object, the id index's doublings zeroed), the descents of the two
// keys a quarter, the key entries a quarter, two thirds of them the
// copy-on-write of the two leaves under the row's nested mark (take ->
// cache_cstr and its pool block, then the merge at the mark's end freeing
// the outer copy). Of the commit the largest parts: the file server's
// change tree (b_btAdd a change, a fifth), the packing of the part
// transaction (a fifth) and its change records from a pool that is empty
// at that point (fresh memory again, a sixth). What grows from 10^5 to
// 10^6 rows (CPU samples a row, in us): dio_prefetch_node 1.06 -> 2.48,
// b_vcacheFindVersion 0.72 -> 1.28, dio_load_at_hand 0.32 -> 0.95, memset
// 2.03 -> 2.42; the commit, the copies and the allocator stay flat. The
// nodes kept at hand do not shorten the descents of an insert: every
// copy-on-write and every object freed moves the cache's generation, so
// after each row every place at hand is stale and each level is found
// again through the id index, the entry and the object (three dependent
// misses a level, five levels at 10^6 rows, two keys). Tried and not kept:
// the generation moved only for the objects of entries not modified (a
// first take for writing, an eviction or clearing, a conversion; not
// copies on write, merges of marks, frees of a modified entry's versions
// or an add for writing), and only such objects kept at hand. The
// generation then stands still while rows are inserted, but it buys
// nothing here: in one large transaction every node on the inserts' paths
// is soon modified (each split changes its parent, each row a leaf), and a
// modified node is not kept at hand (the copy-on-write of each row's
// nested mark replaces its object). The find of each node by id took no
// fewer samples than before (10^5 rows, a perf run of each build at load
// 25: b_vcacheFindVersion 557 samples against 452, the rest alike).
// What would help both the constant and the descents: no copy of the two
// leaves and item zero per row (an undo of the row's own changes in place
// of a nested mark's copies), after which a modified node's object would
// stay put and could be kept at hand.
// Kept at hand across rows (2026-12-16): the item cache's copy on write
// now leaves the current object where it is and puts the older content in
// the copy (a rollback swaps it back, so the object stays put there too),
// and a second stamp beside the generation, the placement, moves only when
// a current object may move or lose its slot data (an eviction, a
// rollback, a clearing, a node deleted or emptied under a write hold), not
// at a take for writing, a copy, the merge of a mark or a commit. A B-tree
// drawer's nodes are kept at hand by the placement, clean or changed (rows
// still by the generation, since an update rebuilds a row's buffer), so
// the descents of an insert find the upper levels and the leaves they
// changed without the id index and the entry; a node found at hand has its
// cache entry loaded too, for the take of the leaf for writing (which
// otherwise took the misses the descent no longer had). The per-row copies
// of the leaves and item zero remain (they are the undo of the row's
// nested mark). Measured with the passes' CPU time as well (a counter
// added here: the thread's CPU time, page faults included), since with
// other helpers' builds running (load average 20 to 23) the real time of
// a pass was 3 to 5 times its CPU time. The build before and after
// alternated, CPU us a row of the core:
//   10^4 rows   before 5.80, 3.62, 7.97, 5.18    after 4.61, 2.96, 3.00, 4.93
//   10^5 rows   before 9.61, 9.19, 6.51, 9.34    after 5.75, 6.76, 6.03, 8.41
//   10^6 rows   before 14.3                      after 12.96, 12.94
// (the fourth pair at load average 29; the figures below are of the first
// three pairs and the runs of 10^6 rows).
// The per-round ratios in the same runs, real time core/sqlite (CPU time
// core/sqlite): 10^4 before 2.15, 1.11, 2.39 (2.34, 1.43, 2.05), after
// 1.55, 1.36, 1.82 (1.83, 1.31, 1.44); 10^5 before 1.30, 1.34, 1.19 (1.56,
// 1.58, 1.34), after 1.08, 2.04, 1.09 (0.91, 1.49, 1.36); 10^6 before 1.64
// (1.31), after 0.87 and 1.41 (1.02 and 1.47); core/lmdb at 10^6 after 1.79
// and 2.25 (CPU 1.89 and 2.32). The growth of the cost per row that
// remains is the memory hierarchy's, and the peers show it too: CPU us a
// row at 10^4, 10^5 and 10^6 rows in these runs (every run of either
// build), the core (after) 3.0 to 4.6, 5.8 to 7.7, 13.0 (2.8 to 4.3 times
// from 10^4 to 10^6), SQLite 2.2 to 3.6, 3.7 to 6.5, 8.9 to 9.7 (2.5 to
// 4.4 times), LMDB 1.8 to 2.9, 1.8 to 3.1, 4.2 to 4.9 (1.4 to 2.7 times,
// with no cache of its own in front of its mapped pages). Where the
// core's time grows (perf, 10^4 -> 10^5 rows, us a row of all samples):
// the node finds and loads of the descents (dio_prefetch_node 0.22 ->
// 0.74, dio_load_at_hand 0.18 -> 0.40, the leaf's take for writing in
// b_vcacheFindVersion 0.12 -> 0.47), the copies on write (take 0.13 ->
// 0.34) and fresh memory (memset, the row buffer's first touch, 1.5 ->
// 1.7; block_allocator_alloc 0.38 -> 0.57): misses of a working set that
// outgrows the processor's caches, on a machine whose caches the other
// builds share.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench_db.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "table_r.h"

namespace {

using kivbench::insertPass;
using kivbench::Pass;

constexpr uint64_t kSingleRows = 2000;
constexpr uint64_t kBatchRows = 1000000;
constexpr uint64_t kBatch = 10000;
constexpr int kSingleRounds = 5;
constexpr int kBatchRounds = 3;

double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void runInserts(benchmark::State &state, uint64_t rows, uint64_t batch, int count, bool floor) {
    // Counts the syncs of the core's files (only they go through the
    // engine's file functions).
    kivbench::FileCounter counter;
    std::unique_ptr<kivbench::CoreR> core;
    std::vector<Pass> p;
    uint64_t coreSyncs = 0;
    Pass c = insertPass("core", core, rows, batch);
    c.run = [&](int) {
        const uint64_t s0 = kivbench::FileCounter::syncs;
        core->insert(1, rows, batch);
        coreSyncs += kivbench::FileCounter::syncs - s0;
    };
    p.push_back(c);
#ifdef KIV_HAVE_LMDB
    std::unique_ptr<kivbench::LmdbR> lmdb;
    p.push_back(insertPass("lmdb", lmdb, rows, batch));
#endif
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<kivbench::SqliteR> sql;
    p.push_back(insertPass("sqlite", sql, rows, batch));
#endif
    ScratchDir floorDir;
    std::unique_ptr<kivbench::SyncFloor> syncFloor;
    if (floor) {
        syncFloor = std::make_unique<kivbench::SyncFloor>(floorDir.path());
        p.push_back({"fdatasync floor", nullptr, [&](int) {
                         for (uint64_t i = 0; i < rows; ++i) syncFloor->commit(sizeof(kivbench::RRow));
                     }});
    }
    // Each pass's CPU time (the thread's, page faults included) beside the
    // real time that rounds() measures: on a machine loaded by other work
    // the real time of a pass spreads widely, its CPU time much less.
    std::vector<std::vector<double>> cpu(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        p[i].run = [inner = p[i].run, &cpu, i](int r) {
            const double t0 = threadCpuSeconds();
            inner(r);
            cpu[i].push_back(threadCpuSeconds() - t0);
        };
    }
    kivbench::rounds(state, p, static_cast<double>(rows), count, "us/insert", 1e6);
    for (size_t i = 0; i < p.size(); ++i) {
        state.counters["cpu us/insert " + p[i].name] = kivbench::median(cpu[i]) * 1e6 / static_cast<double>(rows);
        if (i == 0 || cpu[i].size() != cpu[0].size()) continue;
        std::vector<double> ratio;
        for (size_t r = 0; r < cpu[0].size(); ++r) ratio.push_back(cpu[0][r] / cpu[i][r]);
        state.counters["cpu " + p[0].name + "/" + p[i].name] = kivbench::median(ratio);
    }
    core->check(rows, 0);
#ifdef KIV_HAVE_LMDB
    lmdb->check(rows, 0);
#endif
#ifdef KIV_HAVE_SQLITE3
    sql->check(rows, 0);
#endif
    const double commits = static_cast<double>((rows + batch - 1) / batch) * count;
    state.counters["core syncs/commit"] = static_cast<double>(coreSyncs) / commits;
    state.SetLabel(std::to_string(rows) + " rows, " + std::to_string(batch) + (batch == 1 ? " row" : " rows") +
                   " a commit");
}

void BM_InsertSingleCommit(benchmark::State &state) { runInserts(state, kSingleRows, 1, kSingleRounds, true); }
void BM_InsertBatch(benchmark::State &state) { runInserts(state, kBatchRows, kBatch, kBatchRounds, false); }
// All rows in one transaction: the cost per row must not grow with the
// transaction. A million rows run only when KIV_BENCH_MILLION is set.
void BM_InsertOneTransaction(benchmark::State &state) {
    const auto rows = static_cast<uint64_t>(state.range(0));
    if (rows >= 1000000 && std::getenv("KIV_BENCH_MILLION") == nullptr) {
        state.SkipWithError("a million rows in one transaction: set KIV_BENCH_MILLION=1 to run it");
        return;
    }
    runInserts(state, rows, rows, kBatchRounds, false);
}

} // namespace

BENCHMARK(BM_InsertSingleCommit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertBatch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertOneTransaction)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

KIV_BENCH_MAIN()
