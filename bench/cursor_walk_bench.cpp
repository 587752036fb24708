// cursor_walk_bench.cpp - the core's table-scan, key and row-range cursors
// beside LMDB cursors and SQLite's C API on the same rows, warm and cold.
//
// The rows: table r of table_r.h, 250,000 rows of about 100 bytes (k INT64
// under a unique B-tree primary key, a INT64 under a non-unique B-tree key,
// an 80-byte character column c; row i has k = keyOfEntry(i), distinct and
// in random order, a likewise with other values). The core holds them in
// one database on disk with durability=DURABLE, opened exclusively, made
// through the row engine (create_row) in update transactions of 10,000
// rows, row i in slot i, from the DDL
//   CREATE TABLE r (k INT64 PRIMARY KEY, a INT64, c CHAR(80), KEY (a));
// SQLite in r(k INTEGER PRIMARY KEY, a INTEGER, c TEXT) with an index r_a on
// a, WAL, synchronous=FULL, a 256 MiB page cache; LMDB in sub-databases
// rows (k -> k, a, c) and by_a (a -> k, sorted duplicates) with its default
// (synced) flags; each loaded in transactions of 10,000 rows and checked
// whole before the benchmarks.
//
// Every row a pass visits is read whole: its k, a and text (the core
// through the item floor, dio_get_row and row_get_column, as the cursors'
// own row reads are not built yet; SQLite as the statement's three
// columns; LMDB from the row's value). Each pass is one read transaction.
//
//  full scan   every row in the system's row order: the core fills a table
//              scan (dbGetRows) and walks it (cursorMoveToFirst, then
//              cursorMoveToNext to sENDOFCURSOR; getRowId at each row); a
//              step that misses the item cache reads its slot and the 50
//              after it in one read (dio_get_multiple_items), so a cold
//              scan reads ahead; LMDB walks rows (MDB_FIRST, MDB_NEXT);
//              SQLite steps SELECT k, a, c FROM r ORDER BY k (the table's
//              own order, no sort). Per row.
//  key scan    every row in the order of k or of a: the core fills a key
//              cursor without bounds (dbGetRowsByKeyInSearchKeyRange) and
//              walks it the same way, each row then read from its slot;
//              in k order the peers walk their rows as in the full scan (k
//              is their primary key: their rows lie in k order); in a order
//              LMDB walks by_a and finds each row (MDB_SET on a cursor of
//              rows), SQLite steps SELECT ... ORDER BY a through r_a. Per
//              row.
//  row range   100 ranges a pass (20 cold) of 1,000 consecutive rows in the
//              system's row order, from random places: the core fills a
//              row-range cursor over 1,000 row ids (initializeRecRangeCursor,
//              its bounds stored as its creator stores them) and walks it;
//              LMDB MDB_SET_RANGE at the range's first k, then MDB_NEXT to
//              its last; SQLite WHERE k BETWEEN ? AND ? ORDER BY k. Per
//              range.
//  key range   100 ranges a pass (20 cold) of 1,000 consecutive values of a:
//              the core fills a key cursor between two bounds given as the
//              key's struct (dbGetRowsByKeyInSearchKeyRange) and walks it;
//              LMDB MDB_SET_RANGE in by_a, MDB_NEXT while a is in the
//              range, each row found by MDB_SET; SQLite WHERE a BETWEEN ?
//              AND ? ORDER BY a through r_a. Per range.
//  lookups     10,000 rows a pass (1,000 cold) by random k: the core fills
//              one key cursor over k per pass and moves it to each key
//              (cursorMoveToKey with the key's struct), then reads the row
//              it stands on; LMDB MDB_SET on a cursor of rows; SQLite a
//              prepared SELECT k, a, c FROM r WHERE k = ?. Per lookup.
// SQLite's plans are checked: the walks and ranges need no sort, the a
// order is r_a's, the k order and the lookups the table's own.
//
// Warm: before a warm benchmark's rounds every system walks its whole table
// and both keys, untimed, whenever a cold pass ran since (or nothing ran
// yet), so that every row and index node is in its caches (the core's item
// cache, SQLite's page cache, the operating system's cache under LMDB's
// map). Cold: before each pass the system is closed, the pages of its
// files are dropped from the operating system's cache (written back, then
// POSIX_FADV_DONTNEED: bench_scratch.h) and it is opened again: the core's
// handle (closed and opened on the same file server, which closes and
// opens the database, so the item cache is empty and the ID index is read
// again), LMDB's environment (its map gone), SQLite's connection (its page
// cache gone); neither the close nor the open is timed.
//
// Checked after the rounds, for every pass of every system: the rows seen,
// the sums of their k, a and text bytes, and the k of every 61st row in the
// order visited, against what that pass should have seen. Systems
// alternate within each of 5 rounds (bench_rounds.h); the counters are the
// medians of the time per row, range or lookup and of the per-round ratios
// core/peer (above 1 the core is slower).
//
// Two runs (release build, a shared 8-core machine, load average 10 to 20
// from other builds), medians of the per-round ratios core/lmdb and
// core/sqlite, first run / second run, and the first run's medians:
//   full scan, warm     lmdb 7.81 / 5.64   sqlite 3.01 / 2.56   core 611 ns a row, LMDB 87, SQLite 197
//   key scan k, warm    lmdb 37.0 / 26.6   sqlite 13.8 / 13.9   core 2.95 us a row, LMDB 0.08, SQLite 0.21
//   key scan a, warm    lmdb 19.1 / 14.3   sqlite 6.11 / 5.39   core 2.85 us a row, LMDB 0.15, SQLite 0.45
//   row range, warm     lmdb 8.69 / 9.01   sqlite 3.19 / 2.56   core 609 us a range, LMDB 68, SQLite 193
//   key range a, warm   lmdb 12.9 / 16.1   sqlite 5.88 / 4.77   core 2.93 ms a range, LMDB 0.23, SQLite 0.49
//   lookups, warm       lmdb 5.51 / 5.36   sqlite 4.40 / 4.20   core 7.96 us a lookup, LMDB 1.44, SQLite 1.83
//   full scan, cold     lmdb 1.28 / 1.14   sqlite 0.66 / 0.53   core 1.61 us a row, LMDB 1.26, SQLite 2.35
//   key scan k, cold    lmdb 12.2 / 9.52   sqlite 5.50 / 5.31   core 14.2 us a row, LMDB 1.04, SQLite 2.38
//   key scan a, cold    lmdb 10.1 / 10.3   sqlite 4.04 / 4.77   core 15.7 us a row, LMDB 1.55, SQLite 3.13
//   row range, cold     lmdb 0.76 / 0.41   sqlite 1.33 / 0.82   core 4.97 ms a range, LMDB 7.19, SQLite 4.42
//   key range a, cold   lmdb 6.37 / 6.30   sqlite 7.10 / 12.0   core 58.3 ms a range, LMDB 8.61, SQLite 8.21
//   lookups, cold       lmdb 1.06 / 1.13   sqlite 1.30 / 1.63   core 231 us a lookup, LMDB 209, SQLite 177
// A run takes about two minutes, loading included (7.5 minutes in the asan
// build). The cold figures move most from run to run (the disk is shared).
//
// Where the core's time goes (perf, on-CPU samples of the core's warm
// passes and of a cold key scan): a table scan's steps (dbMoveToAdjacentRow)
// take 68% of its warm pass, the probe of the item cache for each candidate
// through the read-ahead call (dio_get_multiple_items) 48% and item zero's
// next slot read again at every step (iz_getnext) 18%; a walk in key order
// reads the rows in random slot order, and reading each (dio_get_row) takes
// 64% of a warm key scan, nearly all of it finding the row in the item
// cache's version tree (b_vcacheFindVersion: b_btFind comparing ids through
// pointers), the key's own steps 11%; a lookup
// is 61% the key's descent (key_find, btree_locpos: each node found in the
// item cache) and 24% the row read. Cold, a key scan reads each row alone
// from the file server (dio_read_row, one pread a row: half of the pass);
// the row-range cursor checks each row id alone too (dbCheckRowId), without
// the table scan's read-ahead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_key.h"
#include "core/cursor/row_cursors.h"
#include "core/cursor_structs.h"
#include "table_r.h"

namespace {

using kivbench::Pass;
using kivbench::RRow;
#ifdef KIV_HAVE_LMDB
using kivbench::lmdbCheck;
#endif
#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;
#endif

constexpr uint64_t kRows = 250000;
constexpr uint64_t kBatch = 10000;
constexpr uint64_t kRangeRows = 1000;
constexpr size_t kWarmRanges = 100, kColdRanges = 20;
constexpr size_t kWarmLookups = 10000, kColdLookups = 1000;
constexpr size_t kRounds = 5;
constexpr uint64_t kSampleEvery = 61; // rows whose k is compared in order
constexpr size_t kTextChars = kivbench::kRTextBytes - 1;

void expect(bool ok, const char *what) { benchCheck(ok ? sOKAY : eDBCORRUPTED, what); }

// ---- what a pass saw, and what it should have ---------------------------------

// The bytes of a row's text added up; a text shorter than the rows' is
// counted apart.
struct Text {
    uint64_t sum = 0;
    bool whole = false;
};
Text textOf(const char *c, size_t len) {
    Text t;
    t.whole = c != nullptr && len >= kTextChars;
    if (!t.whole) return t;
    for (size_t i = 0; i < kTextChars; ++i) t.sum += static_cast<uint8_t>(c[i]);
    return t;
}

// What a pass saw: its rows, the sums of their k, a and text bytes, the
// texts cut short, and a sample of the order it saw them in.
struct Seen {
    uint64_t rows = 0;
    uint64_t kSum = 0, aSum = 0, textSum = 0;
    uint64_t brokenTexts = 0;
    std::vector<int64_t> sample; // k of rows 1, 1 + kSampleEvery, ... in the order visited

    void add(int64_t k, int64_t a, Text text) {
        if (rows % kSampleEvery == 0) sample.push_back(k);
        ++rows;
        kSum += static_cast<uint64_t>(k);
        aSum += static_cast<uint64_t>(a);
        textSum += text.sum;
        if (!text.whole) ++brokenTexts;
    }
    bool operator==(const Seen &) const = default;
};

// The rows every system holds, their k and a orders, and what a pass over
// rows in a given order sees.
struct Model {
    std::vector<int64_t> k, a;      // of row i at i - 1
    std::vector<uint64_t> text;     // the sums of the texts' bytes
    std::vector<uint64_t> byK, byA; // row numbers in k order and in a order

    Model() : k(kRows), a(kRows), text(kRows), byK(kRows), byA(kRows) {
        for (uint64_t i = 1; i <= kRows; ++i) {
            const RRow r = kivbench::rRowOf(i);
            k[i - 1] = r.k;
            a[i - 1] = r.a;
            text[i - 1] = textOf(r.c, kTextChars).sum;
        }
        std::iota(byK.begin(), byK.end(), uint64_t{1});
        std::iota(byA.begin(), byA.end(), uint64_t{1});
        std::sort(byK.begin(), byK.end(), [&](uint64_t x, uint64_t y) { return k[x - 1] < k[y - 1]; });
        std::sort(byA.begin(), byA.end(), [&](uint64_t x, uint64_t y) { return a[x - 1] < a[y - 1]; });
    }
    void visit(Seen &s, uint64_t row) const { s.add(k[row - 1], a[row - 1], Text{text[row - 1], true}); }
    // The rows at order's positions first .. first + n - 1 (1-based).
    void visit(Seen &s, const std::vector<uint64_t> &order, size_t first, size_t n) const {
        for (size_t j = first; j < first + n; ++j) visit(s, order[j - 1]);
    }
};

// Key values as the interface takes them: each the key's struct (laid out
// by the key's search value), kept in one buffer.
class KeyStructs {
  public:
    KeyStructs(const kivbench::CoreTables &t, SCH_KEY_INFO_C ki, const std::vector<int64_t> &values)
        : len_(sch_key_byte_len_with_mult(ki, 1)), bytes_(len_ * values.size()) {
        KIV_SEARCH_VAL sv = nullptr;
        benchCheck(sv_create(&sv, ki, t.tag()), "sv_create");
        SCH_COL_INFO_C ci = sch_elem_col(sch_key_elem_c(ki, 0));
        for (size_t i = 0; i < values.size(); ++i) {
            const KIV_VALUE v = kivbench::int64Value(values[i]);
            benchCheck(sv_update_col(sv, ci, &v), "sv_update_col");
            size_t out = 0;
            benchCheck(sv_assign_to_user_struct(sv, &bytes_[i * len_], len_, &out, 1), "sv_assign_to_user_struct");
        }
        sv_destroy(sv);
    }
    KIV_SEARCH_KEY at(size_t i) const { return {&bytes_[i * len_], len_, 0, 0}; }

  private:
    size_t len_;
    std::vector<uint8_t> bytes_;
};

// A round's range scans: where each starts in the order walked (1-based;
// the row order: the core's slots, the peers' k order; or a order), the
// values of its first and last rows (for the peers) and, through a, the
// same as the key's structs (for the core).
struct Ranges {
    bool byA = false;
    std::vector<uint64_t> at;
    std::vector<int64_t> lo, hi;
    std::unique_ptr<KeyStructs> loKeys, hiKeys;
};

// A round's lookups: the rows, their k, and the same as the key's structs.
struct Lookups {
    std::vector<uint64_t> rows;
    std::vector<int64_t> keys;
    std::unique_ptr<KeyStructs> structs;
};

// ---- the core ------------------------------------------------------------------

class Core {
  public:
    Core() {
        r_.insert(1, kRows, kBatch);
        r_.check(kRows, 0);
    }

    void reopen() {
        r_.reopen([this] { dropPages(r_.tables().dir()); });
    }

    // A table scan walked.
    void fullScan(Seen &seen) {
        Read rd(*this);
        benchCheck(dbGetRows(db(), sch_tbl_constant(r_.table()), &rd.cursor), "dbGetRows");
        walk(rd.cursor, seen);
    }

    // A key cursor over k (0) or a (1) without bounds walked.
    void keyScan(int key, Seen &seen) {
        Read rd(*this);
        fillKeyCursor(key, nullptr, nullptr, rd.cursor);
        walk(rd.cursor, seen);
    }

    // In row order a row-range cursor over each range's row ids (slots
    // at .. at + kRangeRows - 1), through a a key cursor between each
    // range's bounds; each walked.
    void ranges(const Ranges &g, Seen &seen) {
        Read rd(*this);
        for (size_t i = 0; i < g.at.size(); ++i) {
            if (g.byA) {
                const KIV_SEARCH_KEY lo = g.loKeys->at(i), hi = g.hiKeys->at(i);
                fillKeyCursor(1, &lo, &hi, rd.cursor);
            } else {
                benchCheck(initializeRecRangeCursor(db(), r_.table(), rd.cursor), "initializeRecRangeCursor");
                auto *range = static_cast<DB_RANGE_CURSOR_CTX *>(rd.cursor->ctx);
                range->start_row = kiv_rowidEncode(0, g.at[i]);
                range->end_row = kiv_rowidEncode(0, g.at[i] + kRangeRows - 1);
            }
            walk(rd.cursor, seen);
        }
    }

    // One key cursor over k moved to each key in turn; the row it stands on
    // read.
    void lookups(const Lookups &g, Seen &seen) {
        Read rd(*this);
        fillKeyCursor(0, nullptr, nullptr, rd.cursor);
        for (size_t i = 0; i < g.keys.size(); ++i) {
            const KIV_SEARCH_KEY key = g.structs->at(i);
            benchCheck(cursorMoveToKey(rd.cursor, keyId(0), &key), "cursorMoveToKey");
            readRow(rd.cursor, seen);
        }
    }

    // The key's structs of values of k (0) or a (1).
    std::unique_ptr<KeyStructs> structs(int key, const std::vector<int64_t> &values) const {
        return std::make_unique<KeyStructs>(r_.tables(), which(key), values);
    }

  private:
    // A read transaction on r and a cursor of the handle for one pass.
    struct Read {
        explicit Read(Core &c) : tr(c.r_.tables().startRead({c.r_.table()})) {
            benchCheck(dbAllocCursor(c.db(), &cursor), "dbAllocCursor");
        }
        ~Read() {
            (void)cursorFree(cursor); // always sOKAY
            benchCheck(transEnd(tr), "transEnd");
        }
        Read(const Read &) = delete;
        Read &operator=(const Read &) = delete;
        KIV_TRANS tr;
        KIV_CURSOR cursor = nullptr;
    };

    KIV_DB db() const { return r_.tables().db(); }
    SCH_KEY_INFO_C which(int key) const { return key == 0 ? r_.keyK() : r_.keyA(); }
    KIV_KEY_ID keyId(int key) const { return sch_key_constant(which(key)); }

    void fillKeyCursor(int key, const KIV_SEARCH_KEY *lo, const KIV_SEARCH_KEY *hi, KIV_CURSOR &cursor) {
        benchCheck(dbGetRowsByKeyInSearchKeyRange(db(), keyId(key), lo, hi, &cursor), "dbGetRowsByKeyInSearchKeyRange");
    }

    // The row the cursor stands on, read from its slot.
    void readRow(KIV_CURSOR cursor, Seen &seen) {
        KIV_ROWID_T id = 0;
        benchCheck(cursor->fcns->getRowId(cursor, &id), "getRowId");
        const kivbench::CoreTables::Row row(r_.tables(), r_.table(), kiv_rowidDecode(id, nullptr));
        const std::string_view c = row.chars(r_.colC());
        seen.add(row.int64(r_.colK()).value_or(-1), row.int64(r_.colA()).value_or(-1), textOf(c.data(), c.size()));
    }

    // Every row of the cursor: first, then next to the end.
    void walk(KIV_CURSOR cursor, Seen &seen) {
        KIV_RETCODE rc = cursorMoveToFirst(cursor);
        for (; rc == sOKAY; rc = cursorMoveToNext(cursor)) readRow(cursor, seen);
        benchCheck(rc == sENDOFCURSOR ? sOKAY : rc, "cursor walk");
    }

    kivbench::CoreR r_;
};

// ---- LMDB ----------------------------------------------------------------------

#ifdef KIV_HAVE_LMDB
class Lmdb : public kivbench::LmdbR {
  public:
    Lmdb() {
        insert(1, kRows, kBatch);
        check(kRows, 0);
    }

    void reopen() {
        LmdbR::reopen([this] { dropPages(dir()); });
    }

    // rows walked (k is the order of the rows themselves).
    void fullScan(Seen &seen) {
        Read rd(*this);
        MDB_val k{}, v{};
        int rc = mdb_cursor_get(rd.rows, &k, &v, MDB_FIRST);
        for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(rd.rows, &k, &v, MDB_NEXT)) add(v, seen);
        lmdbCheck(rc == MDB_NOTFOUND ? MDB_SUCCESS : rc, "mdb_cursor_get rows");
    }

    // In k order the walk of rows; in a order by_a walked, each row found.
    void keyScan(int key, Seen &seen) {
        if (key == 0) return fullScan(seen);
        Read rd(*this);
        MDB_val a{}, k{};
        int rc = mdb_cursor_get(rd.byA, &a, &k, MDB_FIRST);
        for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(rd.byA, &a, &k, MDB_NEXT)) find(rd, k, seen);
        lmdbCheck(rc == MDB_NOTFOUND ? MDB_SUCCESS : rc, "mdb_cursor_get by_a");
    }

    // Each range from its first value (MDB_SET_RANGE) to its last (MDB_NEXT):
    // in row order in rows, through a in by_a, each row then found.
    void ranges(const Ranges &g, Seen &seen) {
        Read rd(*this);
        MDB_cursor *cur = g.byA ? rd.byA : rd.rows;
        for (size_t i = 0; i < g.at.size(); ++i) {
            int64_t lo = g.lo[i];
            MDB_val key{sizeof lo, &lo}, v{};
            int rc = mdb_cursor_get(cur, &key, &v, MDB_SET_RANGE);
            for (; rc == MDB_SUCCESS && valueOf(key) <= g.hi[i]; rc = mdb_cursor_get(cur, &key, &v, MDB_NEXT)) {
                if (g.byA)
                    find(rd, v, seen);
                else
                    add(v, seen);
            }
            lmdbCheck(rc == MDB_NOTFOUND ? MDB_SUCCESS : rc, "mdb_cursor_get range");
        }
    }

    void lookups(const Lookups &g, Seen &seen) {
        Read rd(*this);
        for (int64_t key : g.keys) {
            MDB_val k{sizeof key, &key};
            find(rd, k, seen);
        }
    }

  private:
    // A read transaction with a cursor on each sub-database.
    struct Read {
        explicit Read(Lmdb &l) {
            lmdbCheck(mdb_txn_begin(l.env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
            lmdbCheck(mdb_cursor_open(txn, l.rows_, &rows), "mdb_cursor_open rows");
            lmdbCheck(mdb_cursor_open(txn, l.byA_, &byA), "mdb_cursor_open by_a");
        }
        ~Read() {
            mdb_cursor_close(rows);
            mdb_cursor_close(byA);
            mdb_txn_abort(txn);
        }
        Read(const Read &) = delete;
        Read &operator=(const Read &) = delete;
        MDB_txn *txn = nullptr;
        MDB_cursor *rows = nullptr;
        MDB_cursor *byA = nullptr;
    };

    static int64_t valueOf(const MDB_val &key) {
        int64_t x = 0;
        std::memcpy(&x, key.mv_data, sizeof x);
        return x;
    }
    // A row's value: k, a and the text in place.
    static void add(const MDB_val &v, Seen &seen) {
        lmdbCheck(v.mv_size == sizeof(RRow) ? MDB_SUCCESS : MDB_CORRUPTED, "row size");
        const auto *p = static_cast<const char *>(v.mv_data);
        int64_t k = 0, a = 0;
        std::memcpy(&k, p + offsetof(RRow, k), sizeof k);
        std::memcpy(&a, p + offsetof(RRow, a), sizeof a);
        seen.add(k, a, textOf(p + offsetof(RRow, c), kTextChars));
    }
    // The row of k (MDB_SET on the cursor of rows).
    static void find(Read &rd, const MDB_val &k, Seen &seen) {
        MDB_val key = k, v{};
        lmdbCheck(mdb_cursor_get(rd.rows, &key, &v, MDB_SET), "mdb_cursor_get MDB_SET");
        add(v, seen);
    }
};
#endif

// ---- SQLite --------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteR {
  public:
    Sqlite() {
        insert(1, kRows, kBatch);
        check(kRows, 0);
        prepareReads();
        checkPlan(kByK, "SCAN r");
        checkPlan(kByA, "SCAN r USING INDEX r_a");
        checkPlan(kKRange, "SEARCH r USING INTEGER PRIMARY KEY");
        checkPlan(kARange, "SEARCH r USING INDEX r_a");
        checkPlan(kLookup, "SEARCH r USING INTEGER PRIMARY KEY");
    }
    ~Sqlite() { finalizeReads(); }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    void reopen() {
        finalizeReads();
        SqliteR::reopen([this] { dropPages(dir()); });
        prepareReads();
    }

    void fullScan(Seen &seen) { keyScan(0, seen); }

    // Every row in k (0) or a (1) order.
    void keyScan(int key, Seen &seen) {
        step(begin_, "BEGIN");
        rows(key == 0 ? byK_ : byA_, seen);
        step(commit_, "COMMIT");
    }

    void ranges(const Ranges &g, Seen &seen) {
        sqlite3_stmt *st = g.byA ? aRange_ : kRange_;
        step(begin_, "BEGIN");
        for (size_t i = 0; i < g.at.size(); ++i) {
            sqlite3_bind_int64(st, 1, g.lo[i]);
            sqlite3_bind_int64(st, 2, g.hi[i]);
            rows(st, seen);
        }
        step(commit_, "COMMIT");
    }

    void lookups(const Lookups &g, Seen &seen) {
        step(begin_, "BEGIN");
        for (int64_t k : g.keys) {
            sqlite3_bind_int64(lookup_, 1, k);
            const uint64_t before = seen.rows;
            rows(lookup_, seen);
            sqlCheck(seen.rows == before + 1 ? SQLITE_OK : SQLITE_CORRUPT, db_, "lookup");
        }
        step(commit_, "COMMIT");
    }

  private:
    static constexpr const char *kByK = "SELECT k, a, c FROM r ORDER BY k";
    static constexpr const char *kByA = "SELECT k, a, c FROM r ORDER BY a";
    static constexpr const char *kKRange = "SELECT k, a, c FROM r WHERE k BETWEEN ? AND ? ORDER BY k";
    static constexpr const char *kARange = "SELECT k, a, c FROM r WHERE a BETWEEN ? AND ? ORDER BY a";
    static constexpr const char *kLookup = "SELECT k, a, c FROM r WHERE k = ?";

    void prepareReads() {
        byK_ = prepare(kByK);
        byA_ = prepare(kByA);
        kRange_ = prepare(kKRange);
        aRange_ = prepare(kARange);
        lookup_ = prepare(kLookup);
    }
    void finalizeReads() {
        for (sqlite3_stmt *st : {byK_, byA_, kRange_, aRange_, lookup_}) sqlite3_finalize(st);
        byK_ = byA_ = kRange_ = aRange_ = lookup_ = nullptr;
    }
    // The statement's rows, stepped to the end; then reset.
    void rows(sqlite3_stmt *st, Seen &seen) {
        int rc = 0;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const auto *c = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
            seen.add(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1),
                     textOf(c, static_cast<size_t>(sqlite3_column_bytes(st, 2))));
        }
        sqlCheck(rc, db_, "SELECT");
        sqlite3_reset(st);
    }

    sqlite3_stmt *byK_ = nullptr;
    sqlite3_stmt *byA_ = nullptr;
    sqlite3_stmt *kRange_ = nullptr;
    sqlite3_stmt *aRange_ = nullptr;
    sqlite3_stmt *lookup_ = nullptr;
};
#endif

// ---- the systems side by side --------------------------------------------------

struct World {
    Model model;
    std::unique_ptr<Core> core = std::make_unique<Core>();
#ifdef KIV_HAVE_LMDB
    std::unique_ptr<Lmdb> lmdb = std::make_unique<Lmdb>();
#endif
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<Sqlite> sql = std::make_unique<Sqlite>();
#endif
    bool warm = false; // every system read everything, and nothing went cold since

    // The systems' passes (run(system, round, seen), the same calls for
    // each) in kRounds rounds, each checked after them against what it
    // should have seen (want(round, is the core)); cold: each system
    // reopened on cold files before its pass.
    template <class Run, class Want>
    void measure(benchmark::State &state, bool cold, Run run, Want want, double opsPerPass, const char *unit,
                 double scale) {
        if (!cold) warmUp();
        std::vector<Pass> p;
        std::vector<std::function<void()>> checks;
        forEach([&](const char *name, auto &sys) {
            auto seen = std::make_shared<std::vector<Seen>>(kRounds);
            p.push_back(
                {name,
                 [this, seen, cold, &sys](int r) {
                     (*seen)[static_cast<size_t>(r)] = Seen{};
                     if (!cold) return;
                     sys.reopen();
                     warm = false;
                 },
                 [seen, run, &sys](int r) { run(sys, static_cast<size_t>(r), (*seen)[static_cast<size_t>(r)]); }});
            constexpr bool isCore = std::is_same_v<std::remove_cvref_t<decltype(sys)>, Core>;
            checks.push_back([seen, want, name, isCore] {
                for (size_t r = 0; r < kRounds; ++r) expect((*seen)[r] == want(r, isCore), name);
            });
        });
        kivbench::rounds(state, p, opsPerPass, static_cast<int>(kRounds), unit, scale);
        for (const auto &c : checks) c();
    }

  private:
    template <class F>
    void forEach(F f) {
        f("core", *core);
#ifdef KIV_HAVE_LMDB
        f("lmdb", *lmdb);
#endif
#ifdef KIV_HAVE_SQLITE3
        f("sqlite", *sql);
#endif
    }

    // Every system's whole table and both keys read, unless nothing went
    // cold since the last time.
    void warmUp() {
        if (warm) return;
        forEach([](const char *, auto &sys) {
            Seen s;
            sys.fullScan(s);
            sys.keyScan(0, s);
            sys.keyScan(1, s);
        });
        warm = true;
    }
};
std::unique_ptr<World> g_world;

World &world() {
    if (!g_world) g_world = std::make_unique<World>();
    return *g_world;
}

Seen inOrder(const Model &m, const std::vector<uint64_t> &order) {
    Seen s;
    m.visit(s, order, 1, order.size());
    return s;
}

// Args: cold.
void BM_FullScan(benchmark::State &state) {
    World &w = world();
    const bool cold = state.range(0) != 0;
    std::vector<uint64_t> slots(kRows);
    std::iota(slots.begin(), slots.end(), uint64_t{1});
    const Seen core = inOrder(w.model, slots), peer = inOrder(w.model, w.model.byK);
    w.measure(
        state, cold, [](auto &sys, size_t, Seen &s) { sys.fullScan(s); },
        [&](size_t, bool isCore) { return isCore ? core : peer; }, kRows, "ns/row", 1e9);
    state.SetLabel(cold ? "cold" : "warm");
}

// Args: the key (0 k, 1 a), cold.
void BM_KeyScan(benchmark::State &state) {
    World &w = world();
    const int key = static_cast<int>(state.range(0));
    const bool cold = state.range(1) != 0;
    const Seen want = inOrder(w.model, key == 0 ? w.model.byK : w.model.byA);
    w.measure(
        state, cold, [key](auto &sys, size_t, Seen &s) { sys.keyScan(key, s); }, [&](size_t, bool) { return want; },
        kRows, "ns/row", 1e9);
    state.SetLabel(std::string(key == 0 ? "k" : "a") + (cold ? ", cold" : ", warm"));
}

// Args: through a (0: in row order), cold.
void BM_RangeScan(benchmark::State &state) {
    World &w = world();
    const bool byA = state.range(0) != 0;
    const bool cold = state.range(1) != 0;
    const size_t n = cold ? kColdRanges : kWarmRanges;
    const Model &m = w.model;
    const std::vector<uint64_t> &order = byA ? m.byA : m.byK;
    const std::vector<int64_t> &value = byA ? m.a : m.k;
    std::vector<Ranges> g(kRounds);
    for (size_t r = 0; r < kRounds; ++r) {
        g[r].byA = byA;
        g[r].at =
            kivbench::pointSample(static_cast<uint32_t>(n), 300u + static_cast<uint32_t>(r), kRows - kRangeRows + 1);
        for (uint64_t j : g[r].at) {
            g[r].lo.push_back(value[order[j - 1] - 1]);
            g[r].hi.push_back(value[order[j + kRangeRows - 2] - 1]);
        }
        if (byA) {
            g[r].loKeys = w.core->structs(1, g[r].lo);
            g[r].hiKeys = w.core->structs(1, g[r].hi);
        }
    }
    // In row order the core's rows are its slots', the peers' their k
    // order's.
    const auto want = [&](size_t r, bool isCore) {
        Seen s;
        for (uint64_t j : g[r].at) {
            if (isCore && !byA) {
                for (uint64_t i = j; i < j + kRangeRows; ++i) m.visit(s, i);
            } else {
                m.visit(s, order, j, kRangeRows);
            }
        }
        return s;
    };
    w.measure(
        state, cold, [&](auto &sys, size_t r, Seen &s) { sys.ranges(g[r], s); }, want, static_cast<double>(n),
        "us/range", 1e6);
    state.SetLabel(std::to_string(n) + (byA ? " ranges of a" : " row ranges") + (cold ? ", cold" : ", warm"));
}

// Args: cold.
void BM_Lookup(benchmark::State &state) {
    World &w = world();
    const bool cold = state.range(0) != 0;
    const size_t n = cold ? kColdLookups : kWarmLookups;
    std::vector<Lookups> g(kRounds);
    for (size_t r = 0; r < kRounds; ++r) {
        g[r].rows = kivbench::pointSample(static_cast<uint32_t>(n), 700u + static_cast<uint32_t>(r), kRows);
        for (uint64_t i : g[r].rows) g[r].keys.push_back(w.model.k[i - 1]);
        g[r].structs = w.core->structs(0, g[r].keys);
    }
    w.measure(
        state, cold, [&](auto &sys, size_t r, Seen &s) { sys.lookups(g[r], s); },
        [&](size_t r, bool) { return inOrder(w.model, g[r].rows); }, static_cast<double>(n), "us/lookup", 1e6);
    state.SetLabel(std::to_string(n) + (cold ? " lookups, cold" : " lookups, warm"));
}

// Each benchmark warm, then each cold: the systems are warmed once for all
// the warm ones.
[[maybe_unused]] const bool g_registered = [] {
    for (const int64_t cold : {0, 1}) {
        const auto add = [](const char *name, void (*fn)(benchmark::State &)) {
            return benchmark::RegisterBenchmark(name, fn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
        };
        add("BM_FullScan", BM_FullScan)->ArgName("cold")->Arg(cold);
        add("BM_KeyScan", BM_KeyScan)->ArgNames({"key", "cold"})->Args({0, cold})->Args({1, cold});
        add("BM_RangeScan", BM_RangeScan)->ArgNames({"by_a", "cold"})->Args({0, cold})->Args({1, cold});
        add("BM_Lookup", BM_Lookup)->ArgName("cold")->Arg(cold);
    }
    return true;
}();

} // namespace

KIV_BENCH_MAIN_THEN(g_world.reset())
