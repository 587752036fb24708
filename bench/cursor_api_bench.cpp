// cursor_api_bench.cpp - the public cursor calls (kivcursor.h) beside the
// cursor floor's operations they wrap, and beside SQLite and LMDB on the
// same keys and values: table r of table_r.h (an int64 k under a unique
// B-tree primary key, an int64 a, an 80-byte character column c), rows
// 1..n with k = keyOfEntry(i) (key_rows.h: distinct keys in random
// order); n is KIV_BENCH_ROWS (default 100,000).
//
//  core api    a key cursor over r's primary key from kiv_dbGetRowsByKey;
//              a walk by kiv_cursorMoveToFirst and kiv_cursorMoveToNext,
//              each row read into the row struct by kiv_cursorReadRow;
//              a lookup by kiv_cursorMoveToKey with the key's struct, then
//              kiv_cursorReadRow; a table scan from kiv_dbGetRows walked
//              and read the same way. Every call passes its entry guard and
//              exit step. One byte per UTF-8 character (the row struct: k,
//              a, c at their offsets, then the has-value bytes of a and c).
//  core floor  the same cursor (initializeKeyCursor) moved and read by the
//              operations the public calls end in: cursorMoveToFirst,
//              cursorMoveToNext, cursorMoveToKey (a KIV_SEARCH_KEY) and
//              cursorReadRow, without the guards and argument checks.
//  SQLite      SELECT k, a, c FROM r ORDER BY k stepped (sqlite3_step, the
//              columns taken by sqlite3_column_int64 and
//              sqlite3_column_text, the text copied); a lookup by a
//              prepared SELECT k, a, c FROM r WHERE k = ? (plan: a search
//              of the integer primary key, checked) bound, stepped and
//              reset.
//  sqlite_ix   (Walk only) SQLite walking the same rows through a secondary
//              index: r_ix(id INTEGER PRIMARY KEY, k, a, c) with row i at
//              rowid i (the core's insertion order, so the rows lie in
//              random order of k, as the core's do) and CREATE INDEX r_ix_k
//              ON r_ix(k), in a database of its own with the same settings;
//              SELECT k, a, c FROM r_ix ORDER BY k (plan: SCAN r_ix USING
//              INDEX r_ix_k, checked). It shows how much of the distance to
//              SQLite's own walk is the order the rows lie in; the targets
//              stay against "sqlite".
//  LMDB        a cursor over the sub-database rows (k -> the row's 96
//              bytes): MDB_FIRST and MDB_NEXT; a lookup by mdb_cursor_get
//              with MDB_SET; the row copied into the struct.
// Each side reads inside one read transaction a pass (the core's read-locks
// r; SQLite's and LMDB's are their own).
//
// Benchmarks, systems alternating within each round (bench_rounds.h), one
// untimed pass of each first:
//   Scan     every row in the order each system stores its rows (the
//            core's table scan in slot order; SQLite's SCAN r and LMDB's
//            rows, both in k order).
//   Walk     every row in the order of k.
//   Lookups  kLookups rows drawn at random (the same for every system), each
//            found by its k.
// Each runs KIV_BENCH_ROUNDS rounds (default 5).
// Each pass gathers what it read (the row count, the sums of k and of a, a
// mark of each text, that a walk was in the order of k and that a lookup
// found its key) and compares it with the rows, so that a fast but wrong
// pass stops the program. The counters are the medians of the time per row
// and of the per-round ratios against the public calls (above 1 the public
// calls are slower).
//
// One run (release build, a shared 8-core machine under load from other
// builds and tests: load average 11 to 12), medians of the per-round ratios
// api/peer and of the time per row or lookup:
//   Walk      floor 1.03  lmdb 33.0  sqlite 11.9   api 2.17 us a row,
//             floor 2.08, LMDB 0.068, SQLite 0.185
//   Lookups   floor 1.01  lmdb 8.26  sqlite 4.31   api 4.72 us a lookup,
//             floor 4.60, LMDB 0.560, SQLite 1.10
// Once the B-tree's nodes were checked once per decode and a key walk that
// reads rows loaded the next rows of its leaf ahead (one run, load 14):
//   Walk      floor 1.13  lmdb 12.5  sqlite 4.02   api 0.86 us a row
//   Lookups   floor 0.98  lmdb 4.87  sqlite 2.88   api 3.25 us a lookup
// (runs at load 17 to 22 spread the walk's ratio against SQLite from 2.7
// to 7.3).
// Once a row read copied by the table's finalized struct layout, node
// descent compared integer keys in place and the rows ahead were found
// through one lookup of their drawer a step (one run each of the build
// before and after, one after the other, load 18):
//   Walk      sqlite 5.08 -> 3.59   lmdb 13.2 -> 9.7
//   Lookups   sqlite 3.08 -> 2.50   lmdb 5.43 -> 4.25
// The table scan (Scan, 100,000 rows), medians of the per-round ratios:
//   api/sqlite 2.80, api/lmdb 11.0 (load 14; api 1.03 us a row) while each
//   step waited on its row's cache entry; once a step loaded the rows after
//   it ahead, stage by stage, took a cached next row without reading item
//   zero and a row read laid out its struct in one walk of the columns,
//   three runs at load 17 to 18 gave api/sqlite 1.49, 1.33, 1.18 (api/lmdb
//   6.0, 4.1, 5.5).
// Once a B-tree walk stepped within the leaf it arrived at by a copy of
// the leaf and the drawer records were kept at hand (the build before and
// after, three alternated runs each, release with frame pointers, load 15
// to 20), medians of the per-round ratios:
//   Walk      sqlite 2.58 -> 2.23   lmdb 8.68 -> 6.68
//   Lookups   sqlite 2.07 -> 2.14   lmdb 4.18 -> 4.67 (within the noise)
// callgrind over 20,000 rows: a walk step with its row read 2,900 -> 2,260
// instructions, a lookup with its row read 5,760 -> 5,570.
// Once an item-cache find started loading the entry's object and its
// recently-used neighbours together (the object named by the entry, not
// its version), a search's found row started loading before the move
// returned, a walk loaded the rows of its leaf ahead sixteen at a time, one
// stage across the group before the next, and integer keys bisected a node
// without a call per entry (the build before and after, three alternated
// runs each, load 13 to 17), medians of the per-round ratios:
//   Walk      sqlite 2.35, 2.75, 2.82 -> 1.57, 1.76, 1.60
//             lmdb   8.96, 9.80, 10.3 -> 7.99, 7.65, 6.41
//   Lookups   sqlite 2.56, 1.96, 1.63 -> 1.42, 1.91, 1.81
//             lmdb   2.86, 3.55, 3.83 -> 4.35, 3.75, 3.48 (within the noise)
// callgrind, 100,000 rows: kiv_cursorMoveToKey 5,494 -> 5,188 instructions
// a lookup from the bisection alone.
// Once a key's searches and walks looked at the B-tree's clean nodes
// through a table kept per drawer (no item-cache find, hold or
// recently-used move a level, trusted while the item cache's generation
// stands), a walk loaded a group of rows ahead through one call that finds
// each row's entry once, and a one-element integer key was bisected with
// its type known (main and this build alternated, three runs each at 10^4
// and 10^5 rows, one at 10^6; load 6.6 to 7.9, 15 December 2026), medians
// of the per-round ratios, main -> now:
//   Lookups   10^4 rows   sqlite 1.23 -> 1.04   lmdb 4.04 -> 3.51
//             10^5 rows   sqlite 2.06 -> 1.66   lmdb 5.59 -> 4.38
//             10^6 rows   sqlite 1.67 -> 1.56   lmdb 2.83 -> 2.59
//   Walk      10^4 rows   sqlite 1.34 -> 1.20
//             10^5 rows   sqlite 2.03 -> 1.66   lmdb 7.35 -> 6.25
//             10^6 rows   sqlite 2.57 -> 2.47   lmdb 6.81 -> 6.51
//   Scan      10^5 rows   sqlite 1.06 -> 0.99 (untouched: within the noise)
// callgrind, 100,000 rows, the lookup passes (kiv_cursorMoveToKey and
// kiv_cursorReadRow): 3.83 -> 2.61 G instructions (-32%); the walk passes
// (kiv_cursorMoveToNext and kiv_cursorReadRow) 1.32 -> 1.23 G. What is left
// of a lookup (perf): the leaf's and the row's cache misses (the row's
// entry in the item cache's id index, then its object, then its column
// data: the copy into the struct waits on the last), the bisection of the
// leaf, and the layers between the public call and the tree (the key
// struct made a search value, the currency's bookkeeping); of a walk step,
// the row read through the item cache (find, touch, hold, handle) and the
// entry decoded into the currency's search value at every step. The walk's ratio
// grows with the rows because SQLite's rows lie in k order and the core's
// in insertion order: each step's row is a miss the walk's loads ahead
// only partly hide.
// The public calls' guards and argument checks cost 1 to 3% over the
// operations they wrap; the rest of the distance to the peers is the
// cursor floor's own (see cursor_rw_bench.cpp: finding each row's item in
// the item cache's version tree, the key cursor's steps). The run took 16
// seconds, the loading of the three databases included.
// The table scan measured 1.04 to 1.24 after the last round's merges
// against 0.89 before: the build before that round's merges and main, run
// in turn eight times each (load 9 to 11), gave api/sqlite 0.93 to 1.27
// (median 1.16) and 0.89 to 1.30 (median 1.16): the same, the spread of a
// busy machine, not a regression.
// Once a row read into its struct was kept at hand per table (a table of
// places by slot beside the nodes' own, trusted while the item cache's
// generation stands: a later read of the row copies it without an item-cache
// find, hold or recently-used move), a lookup started loading the row it
// found from that table with its column data, a key search started loading
// a node kept at hand whole (object, children, row ids, entries) before
// bisecting it, and a walk loaded the places of the rows ahead beside their
// cache stages (main and this build alternated, three runs each at 10^4 and
// 10^5 rows, two at 10^6; load 14 to 17, 15 December 2026), medians of the
// per-round ratios, main -> now:
//   Lookups   10^4 rows   sqlite 1.35, 1.80, 1.29 -> 0.90, 1.01, 1.00
//                         lmdb   5.25, 6.65, 4.15 -> 3.17, 3.34, 3.53
//             10^5 rows   sqlite 1.43, 1.60, 1.54 -> 1.08, 0.95, 1.07
//                         lmdb   3.81, 4.04, 4.94 -> 2.27, 2.70, 2.66
//             10^6 rows   sqlite 1.67, 1.51 -> 1.05, 1.10
//                         lmdb   3.10, 2.68 -> 1.88, 2.07
//   Scan      10^4 rows   sqlite 1.08, 0.79, 1.24 -> 0.80, 0.57, 0.92
//             10^5 rows   sqlite 1.02, 1.04, 1.31 -> 0.83, 0.76, 0.93
//             10^6 rows   sqlite 1.08, 1.07 -> 1.09, 0.98
//   Walk      within the noise: 10^5 rows sqlite 1.66, 1.64, 1.70 -> 1.71,
//             1.68, 1.63; 10^6 rows 2.21, 2.32 -> 2.10, 2.56
// (api 1.3 to 1.9 us a lookup at 10^5 rows; the lookups alone, five runs in
// turn at load 10: sqlite 1.31 -> 1.19 and lmdb 3.55 -> 3.25 from the whole
// node's loading). A walk does not gain: its rows were loaded ahead through
// the item cache already, and taking them from the table of rows at hand
// instead (the places of a whole leaf first, each row and its column data
// eight steps ahead) ran 5 to 20% slower than main, its reads still waiting
// on the rows' objects and column data; what a walk step waits on is the
// row's memory in random slot order, not the find. What is left of a lookup
// (perf): the places of the nodes and of the row in their tables (one miss
// each, before their objects can start loading), the nodes' entries and the
// row's column data.
// Once a read of a row at hand copied it from the column data its place
// names (the row's object not read), the loads ahead took only the bytes a
// struct read copies (the fields' first bytes at the database's bytes a
// character, and the has-value bytes after the values, which lie past the
// 256 bytes loaded before when the row holds long text: at one byte a
// character r's are at byte 337 of 344, and every read missed them), a walk
// loaded its rows as a pipeline (the place sixteen entries on, the column
// data six on, the next leaf's rows found while the walk is still in the
// leaf before), and the public calls let the common call through their
// guard first (main and this build alternated, load 8 to 13, 15 December
// 2026), medians of the per-round ratios, main -> now:
//   Walk      10^4 rows   sqlite 1.09, 1.03, 1.11 -> 0.90, 1.03, 0.91
//             10^5 rows   sqlite 1.92, 1.81, 1.95 -> 1.48, 1.42, 1.22
//                         (1.25, 1.57, 1.41, 1.22 in later runs, load 11 to
//                         13; at load 6 to 9: 1.97, 1.91, 2.02 -> 1.39, 1.27,
//                         1.40, the floor's walk 162 to 170 ns a row against
//                         SQLite's 166 to 169, the public calls' 218 to 225)
//             10^6 rows   sqlite 2.47, 2.39 -> 1.63, 2.25 (2.31 in a later run;
//                         load 10 to 13)
//   Lookups   10^4 rows   sqlite 0.85, 0.90, 0.84 -> 0.74, 0.81, 0.82
//             10^5 rows   sqlite 1.13, 1.17, 1.17 -> 1.01, 1.02, 0.96
//                         lmdb   3.07, 3.41, 3.21 -> 2.84, 2.79, 3.02
//                         (load 6 to 9: sqlite 1.13, 1.19, 1.18 -> 1.03,
//                         1.02, 1.10; lmdb 3.20, 3.17, 3.12 -> 2.85, 2.65,
//                         2.82)
//             10^6 rows   sqlite 1.12, 1.12 -> 1.11, 1.23 (1.15 later)
//                         lmdb   1.88, 2.00 -> 1.82, 2.07 (1.80 later)
//   Scan      10^5 rows, eight runs of each build in turn: sqlite 0.91 to
//             1.22 (median 1.15) -> 0.90 to 1.03 (median 0.98); 10^4 rows
//             0.82, 1.07, 0.77 -> 0.71, 0.85, 0.82; 10^6 rows 1.25, 1.08
//             -> 1.04, 1.27.
// SQLite walking the same rows through a secondary index (sqlite_ix, rows
// in insertion order as the core's): api/sqlite_ix 0.37 to 0.47 at 10^4
// rows, 0.24 to 0.44 at 10^5, 0.21 to 0.31 at 10^6: in the same row order
// the core's walk takes a quarter to a half of SQLite's time, and the
// distance to SQLite's own walk is the order its rows lie in (its rows are
// stored by k, read in order). What is left of the walk (perf, 10^5 rows):
// the loads ahead waiting for a free line-fill buffer or a page walk (each
// row is three random lines: its place, its values, its has-value bytes, on
// pages of their own), and about 1,800 instructions a step with its read,
// of which the public calls' guards and dispatch are about 180 (callgrind,
// 20,000 rows), though in time the public calls take 1.1 to 1.4 times the
// floor's walk: not understood yet. Marking the large blocks' chunks for transparent
// huge pages (madvise MADV_HUGEPAGE before they are faulted in; this
// machine's THP setting is madvise) gave, four runs of each in turn at
// 10^5 rows, walk sqlite 1.25, 1.57, 1.41, 1.22 -> 1.25, 1.00, 1.11, 1.55
// and lookups sqlite 0.97, 0.98, 1.05, 1.03 -> 0.90, 0.86, 0.88, 1.01
// (lmdb 3.35, 2.87, 2.81, 2.71 -> 2.54, 2.61, 2.44, 2.25); not kept here
// (the allocator is not this bench's code).
// Survey of 16 December 2026 (release, load 6 to 9), api/sqlite: Lookups
// 0.80 (10^4 rows), 1.07 (10^5), 0.97 (10^6); Walk 0.83, 1.22, 2.50 (the
// walk at 10^6 rows 508 ns a row against SQLite's 231, 0.24 of sqlite_ix);
// Scan 0.62, 0.74, 0.82. With the block allocator's classes at three
// quarters of each power of two (rows in 384-byte blocks instead of 512),
// the build before and after alternated at 10^5 rows (load 12 to 15):
// Walk 1.66, 1.56, 1.35, 1.48 -> 1.42, 2.49, 1.24, 1.14; Lookups 1.20,
// 0.84, 0.77, 0.94 -> 0.76, 0.56, 0.90, 0.73 (noisy; medians 1.52 -> 1.33
// and 0.89 -> 0.75).
// Later the same day (release, load 17 to 25 from other builds, so the times
// per row are two to four times those above; ratios only), where a walk at
// 10^6 rows waits (perf, the second half of the run, the walk's rounds): the
// loads ahead of the rows' column data take 7% of all samples, 96% of them on
// the instruction after the prefetches of the values' lines and under 1% after
// the prefetch of the has-value bytes, which lie on the same page; the
// prefetch of the row's place in the table of rows at hand comes next (3%).
// That points at the translation of each row's page (two random pages a row,
// the place's and the column data's, on a virtual machine, whose page walks
// are nested) more than at the lines themselves; the machine gives perf no
// hardware counters to tell for sure. Tried and not kept: each B-tree leaf's
// rows kept beside the leaf (the column data found at hand for each of its row
// slots, trusted while the cache's generation stands), so that a walk coming
// back takes a row's column data from its leaf's record instead of the row's
// place. The places' loads went (that prefetch 2.9% -> 0.4% of the samples),
// the time did not: at 10^6 rows api 507, 496 ns a row before, 482, 522, 624
// after (471, 515 with the column data loaded 14 steps ahead instead of 6),
// api/sqlite 1.85, 1.75 -> 2.00, 1.62, 1.73 (1.97, 2.06); at 10^5 rows, four
// runs of each in turn (eight rounds each), api/sqlite 1.43, 1.57, 2.20, 1.14
// -> 1.91, 1.49, 1.26, 1.58. With the places gone, perf shows the wait in the
// loads of the column data alone (5.5% of the samples): one page a row stays.
// On the public calls' distance to the floor: the rounds rotate the passes in
// the order api, floor, lmdb, sqlite, sqlite_ix, so in four rounds of five the
// floor runs straight after the public calls, over rows the public calls' pass
// has just brought in, while the public calls always follow SQLite's walk
// through its index. Putting LMDB's pass between them gave api/floor 1.25,
// 0.98 against 1.07, 1.35 in the order above (10^5 rows, load 24), and at 10^4
// rows (load 30, passes of a few milliseconds) 2.26, 1.13 against 2.95, 5.01:
// too noisy to tell; the order is left as it was (Lookups in the same four
// runs, 10^5 rows, the library as on main: api/sqlite 0.77, 0.70, 0.92, 0.97;
// api/lmdb 1.41, 1.57, 1.29, 1.66; in later runs api/sqlite 0.85, 0.81, 0.82
// at 10^5 rows, 1.62, 0.97 at 10^6 (load 21 to 25) and 0.66, 0.82 at 10^4
// (load 30)). callgrind (20,000 rows, the warm-up pass and one round,
// kiv_cursorMoveToNext and kiv_cursorReadRow only): 2,056 instructions a step
// with its read, the warm-up's reads through the item cache included; the
// largest: the loads ahead 189, the struct copy 154 (and 37 in memchr looking
// for the texts' ends), the entry decoded into the currency's search value 100
// (and about 44 in the per-column calls it makes), key_adjacent 100,
// dbReadRowIntoBuffer 99, the guards' enter steps 66 (33 a call, of which 12.5
// reset the error status).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "bench_rounds.h"
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_key.h"
#include "kivcursor.h"
#include "table_r_reads.h"

namespace {

using kivbench::Pass;
using kivbench::Tally;
#ifdef KIV_HAVE_LMDB
using kivbench::LmdbRReads;
#endif
#ifdef KIV_HAVE_SQLITE3
using kivbench::SqliteRByIndex;
using kivbench::SqliteRReads;
#endif

// The rows: KIV_BENCH_ROWS (default 100,000).
uint64_t rowCount() {
    static const uint64_t rows = [] {
        const char *v = std::getenv("KIV_BENCH_ROWS");
        const uint64_t n = v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : 100000;
        benchCheck(n != 0 ? sOKAY : eINVARG, "KIV_BENCH_ROWS");
        return n;
    }();
    return rows;
}
constexpr uint64_t kBatch = 10000;
constexpr uint32_t kLookups = 100000;
// The rounds of each benchmark: KIV_BENCH_ROUNDS (default 5).
int roundCount() {
    static const int rounds = [] {
        const char *v = std::getenv("KIV_BENCH_ROUNDS");
        const long n = v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : 5;
        benchCheck(n > 0 && n <= 1000 ? sOKAY : eINVARG, "KIV_BENCH_ROUNDS");
        return static_cast<int>(n);
    }();
    return rounds;
}

// ---- the core ---------------------------------------------------------------------

using CoreRStruct = kivbench::CoreR::Struct;

class CoreApi {
  public:
    CoreApi() : t_(r_.tables()), ti_(r_.table()) {
        // As an application opening the database with bytes_per_utf8_char=1.
        t_.db()->config.bytes_per_utf8_char = 1;
        r_.checkStructLayout();
        keyId_ = sch_key_constant(r_.keyK());
        keyLen_ = sch_key_byte_len_with_mult(r_.keyK(), 1);
    }
    void insert(uint64_t first, uint64_t last, uint64_t batch) { r_.insert(first, last, batch); }
    void check(uint64_t rows) { r_.check(rows, 0); }

    // The key structs of the sample's rows, made before the rounds.
    void prepareLookups(const std::vector<uint64_t> &sample) {
        keys_.assign(sample.size() * keyLen_, 0);
        for (size_t i = 0; i < sample.size(); ++i) {
            const KIV_VALUE k = kivbench::int64Value(kivbench::rRowOf(sample[i]).k);
            benchCheck(sch_key_copy_to_buff_fcn(r_.keyK(), &k, &keys_[i * keyLen_], keyLen_), "key struct");
        }
    }

    // A key cursor over k walked, or the table scan: every row in the
    // table's stored order (its slots).
    Tally walkApi() {
        KIV_CURSOR c = nullptr;
        return readAllApi([&] { return kiv_dbGetRowsByKey(t_.db(), keyId_, &c); }, c, "kiv_dbGetRowsByKey");
    }
    Tally scanApi() {
        KIV_CURSOR c = nullptr;
        return readAllApi([&] { return kiv_dbGetRows(t_.db(), sch_tbl_constant(ti_), &c); }, c, "kiv_dbGetRows");
    }
    Tally walkFloor() {
        Tally t;
        inRead([&] {
            KIV_CURSOR c = floorCursor();
            KIV_RETCODE rc = cursorMoveToFirst(c);
            for (; rc == sOKAY; rc = cursorMoveToNext(c)) {
                CoreRStruct s;
                benchCheck(cursorReadRow(c, &s, sizeof s, nullptr), "cursorReadRow");
                add(t, s);
            }
            benchCheck(rc == sENDOFCURSOR ? sOKAY : rc, "walk");
            (void)cursorFree(c); // always sOKAY
        });
        return t;
    }
    Tally lookupsApi(size_t count) {
        Tally t;
        inRead([&] {
            KIV_CURSOR c = nullptr;
            benchCheck(kiv_dbGetRowsByKey(t_.db(), keyId_, &c), "kiv_dbGetRowsByKey");
            for (size_t i = 0; i < count; ++i) {
                benchCheck(kiv_cursorMoveToKey(c, keyId_, &keys_[i * keyLen_], keyLen_), "kiv_cursorMoveToKey");
                CoreRStruct s;
                benchCheck(kiv_cursorReadRow(c, &s, sizeof s, nullptr), "kiv_cursorReadRow");
                add(t, s);
            }
            benchCheck(kiv_cursorFree(c), "kiv_cursorFree");
        });
        return t;
    }
    Tally lookupsFloor(size_t count) {
        Tally t;
        inRead([&] {
            KIV_CURSOR c = floorCursor();
            for (size_t i = 0; i < count; ++i) {
                const KIV_SEARCH_KEY key{&keys_[i * keyLen_], keyLen_, 0, 0};
                benchCheck(cursorMoveToKey(c, keyId_, &key), "cursorMoveToKey");
                CoreRStruct s;
                benchCheck(cursorReadRow(c, &s, sizeof s, nullptr), "cursorReadRow");
                add(t, s);
            }
            (void)cursorFree(c); // always sOKAY
        });
        return t;
    }

  private:
    // The cursor open makes (into c) walked by the public calls, each row
    // read into the row struct.
    template <class Open>
    Tally readAllApi(Open open, KIV_CURSOR &c, const char *what) {
        Tally t;
        inRead([&] {
            benchCheck(open(), what);
            KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
            for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
                CoreRStruct s;
                benchCheck(kiv_cursorReadRow(c, &s, sizeof s, nullptr), "kiv_cursorReadRow");
                add(t, s);
            }
            benchCheck(rc == sENDOFCURSOR ? sOKAY : rc, "walk");
            benchCheck(kiv_cursorFree(c), "kiv_cursorFree");
        });
        return t;
    }
    template <class Body>
    void inRead(Body body) {
        const KIV_TRANS tr = t_.startRead({ti_});
        body();
        benchCheck(transEnd(tr), "transEnd");
    }
    KIV_CURSOR floorCursor() {
        KIV_CURSOR c = nullptr;
        benchCheck(dbAllocCursor(t_.db(), &c), "dbAllocCursor");
        benchCheck(initializeKeyCursor(t_.db(), r_.keyK(), 0, nullptr, nullptr, c), "initializeKeyCursor");
        return c;
    }
    static void add(Tally &t, const CoreRStruct &s) {
        benchCheck(s.hasA == 1 && s.hasC == 1 ? sOKAY : eDBCORRUPTED, "row struct");
        t.add(s.k, s.a, s.c, sizeof s.c);
    }

    kivbench::CoreR r_;
    kivbench::CoreTables &t_;
    SCH_TBL_INFO_C ti_;
    KIV_KEY_ID keyId_ = 0;
    size_t keyLen_ = 0;
    std::vector<uint8_t> keys_;
};

// ---- the benchmarks -----------------------------------------------------------------

// The rows, loaded (and checked) once for both benchmarks.
struct Loaded {
    std::unique_ptr<CoreApi> core;
#ifdef KIV_HAVE_LMDB
    std::unique_ptr<LmdbRReads> lmdb;
#endif
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<SqliteRReads> sql;
    std::unique_ptr<SqliteRByIndex> sqlIx;
#endif
};
Loaded loaded;

Loaded &loadedRows() {
    if (!loaded.core) {
        loaded.core = std::make_unique<CoreApi>();
        loaded.core->insert(1, rowCount(), kBatch);
        loaded.core->check(rowCount());
#ifdef KIV_HAVE_LMDB
        loaded.lmdb = std::make_unique<LmdbRReads>();
        loaded.lmdb->insert(1, rowCount(), kBatch);
        loaded.lmdb->check(rowCount(), 0);
#endif
#ifdef KIV_HAVE_SQLITE3
        loaded.sql = std::make_unique<SqliteRReads>();
        loaded.sql->insert(1, rowCount(), kBatch);
        loaded.sql->check(rowCount(), 0);
        loaded.sqlIx = std::make_unique<SqliteRByIndex>();
        loaded.sqlIx->insert(1, rowCount(), kBatch);
#endif
    }
    return loaded;
}

// A pass whose tally is compared with want after it.
Pass checkedPass(const char *name, std::function<Tally()> run, const Tally &want, bool inKeyOrder) {
    return {name, nullptr,
            [run = std::move(run), &want, name, inKeyOrder](int) { run().mustEqual(want, inKeyOrder, name); }};
}

// Every row once: the core's passes (whether each sees the rows in the
// order of k), then the peers' walks of their own tables (LMDB's rows and
// SQLite's SCAN r, both in k order, the order they store rows in).
void wholeTable(benchmark::State &state, std::vector<std::pair<const char *, std::function<Tally()>>> core,
                bool coreInKeyOrder, const char *label, bool indexPeer) {
    Loaded &l = loadedRows();
    std::vector<uint64_t> all(rowCount());
    for (uint64_t i = 0; i < rowCount(); ++i) all[i] = i + 1;
    const Tally want = Tally::expected(all);
    std::vector<Pass> p;
    for (auto &[name, run] : core) p.push_back(checkedPass(name, std::move(run), want, coreInKeyOrder));
#ifdef KIV_HAVE_LMDB
    p.push_back(checkedPass(
        "lmdb", [&] { return l.lmdb->walk(); }, want, true));
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back(checkedPass(
        "sqlite", [&] { return l.sql->walk(); }, want, true));
    if (indexPeer)
        p.push_back(checkedPass(
            "sqlite_ix", [&] { return l.sqlIx->walk(); }, want, true));
#endif
    (void)indexPeer;
    kivbench::warmUp(p);
    kivbench::rounds(state, p, static_cast<double>(rowCount()), roundCount(), "ns/row", 1e9);
    state.SetLabel(std::to_string(rowCount()) + label);
}

void BM_Walk(benchmark::State &state) {
    Loaded &l = loadedRows();
    wholeTable(state, {{"api", [&] { return l.core->walkApi(); }}, {"floor", [&] { return l.core->walkFloor(); }}},
               true, " rows in the order of k", true);
}

// The table scan: the core's rows in its stored order.
void BM_Scan(benchmark::State &state) {
    Loaded &l = loadedRows();
    wholeTable(state, {{"api", [&] { return l.core->scanApi(); }}}, false, " rows in stored order", false);
}

void BM_Lookups(benchmark::State &state) {
    Loaded &l = loadedRows();
    const std::vector<uint64_t> sample = kivbench::pointSample(kLookups, 61, rowCount());
    const Tally want = Tally::expected(sample);
    l.core->prepareLookups(sample);
#ifdef KIV_HAVE_LMDB
    l.lmdb->prepareLookups(sample);
#endif
#ifdef KIV_HAVE_SQLITE3
    l.sql->prepareLookups(sample);
#endif
    const size_t n = sample.size();
    std::vector<Pass> p;
    p.push_back(checkedPass(
        "api", [&] { return l.core->lookupsApi(n); }, want, false));
    p.push_back(checkedPass(
        "floor", [&] { return l.core->lookupsFloor(n); }, want, false));
#ifdef KIV_HAVE_LMDB
    p.push_back(checkedPass(
        "lmdb", [&] { return l.lmdb->lookups(n); }, want, false));
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back(checkedPass(
        "sqlite", [&] { return l.sql->lookups(n); }, want, false));
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, static_cast<double>(n), roundCount(), "ns/lookup", 1e9);
    state.SetLabel(std::to_string(n) + " lookups by k among " + std::to_string(rowCount()) + " rows");
}

} // namespace

BENCHMARK(BM_Scan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Walk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lookups)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(loaded = Loaded{})
