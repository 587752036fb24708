// cursor_rw_bench.cpp - bulk inserts and cursor reads of the core beside
// SQLite and LMDB (when installed) on the same keys and values: table r of
// table_r.h, rows of about 100 bytes (an int64 k under a unique B-tree
// primary key, an int64 a under a non-unique B-tree key, an 80-byte
// character column c), rows 1..n as version 0 (k = keyOfEntry(i), key_rows.h:
// distinct keys in random order).
//
//  the core    r from its DDL on disk (core_tables.h), durability=DURABLE,
//              opened exclusively, one byte per UTF-8 character (the row
//              struct: k, a, c at their offsets, then the has-value bytes
//              of a and c). Inserts: dbInsertRows of the batch's row structs
//              laid one after the other, in an update transaction
//              write-locking r, committed by transEnd. Reads: a key cursor
//              over the primary key or the key on a (initializeKeyCursor),
//              walked by cursorMoveToFirst and cursorMoveToNext, each row
//              read into the row struct (cursorReadRow) or into three
//              KIV_COLUMN_VALUEs (the readRowValue slot), in a read
//              transaction.
//  SQLite      r(k INTEGER PRIMARY KEY, a INTEGER, c TEXT) with an index r_a
//              on a; WAL, synchronous=FULL, a 256 MiB page cache; the
//              prepared INSERT between prepared BEGIN and COMMIT; reads by
//              SELECT k, a, c FROM r ORDER BY k, or INDEXED BY r_a ORDER BY
//              a (no sort in either plan: checked), the columns taken by
//              sqlite3_column_int64 and sqlite3_column_text into the struct
//              (the text copied) or into the values (pointing at SQLite's
//              text).
//  LMDB        sub-databases rows (k -> the 96 bytes k, a, c) and by_a
//              (a -> k, sorted duplicates) in one environment synced at
//              every commit, both put in the same write transaction;
//              reads by a cursor over rows (MDB_NEXT), or over by_a with
//              mdb_get of each row, the row copied into the struct or the
//              values pointing into the map.
//
// Benchmarks, systems alternating within each round (bench_rounds.h):
//   InsertCommits  500 commits of 10 rows (rows 1..5,000) into an empty
//                  database, beside the fdatasync floor: one small record
//                  written in place in a plain file on the same disk and
//                  synced, per commit. 5 rounds.
//   InsertBulk     rows 1..10^6 into an empty database in transactions of
//                  10,000 (100 commits, the floor's 100 syncs beside). 3
//                  rounds; the last round's databases serve the reads.
//   Read{Struct,Values}By{K,A}  every row walked in the order of k or of a,
//                  read into the struct or the values. One untimed pass of
//                  each system, then 3 rounds.
// Each insert pass starts from an empty database (made untimed, the
// previous one checked and dropped first) and is checked after it
// (table_r.h: every row's columns, every entry of both indexes). Each read
// pass gathers from what it read the row count, the sums of k and of a, a
// mark of each text (its length and eight of its digits) and the walking
// order, all compared with the rows inserted, and compares every 1,024th
// row whole with its row. The counters are the medians of the time per
// commit, insert or row read and of the per-round ratios core/peer (above
// 1 the core is slower).
//
// One run (release build, a shared 8-core machine under heavy load from
// other builds and tests: load average 24 to 32, the disk shared), medians
// of the per-round ratios core/peer, and of the time per commit, insert or
// row:
//   InsertCommits     floor 1.33  lmdb 0.55  sqlite 0.73   core 4.72 ms a
//                     commit, floor 3.71, LMDB 8.60, SQLite 4.32
//   InsertBulk        floor 149   lmdb 1.16  sqlite 0.65   core 28.5 us an
//                     insert, LMDB 27.2, SQLite 45.8 (floor 2.6 ms a commit)
//   ReadStructByK     lmdb 33.4  sqlite 20.6   core 3.82 us a row, LMDB
//                     0.117, SQLite 0.189
//   ReadValuesByK     lmdb 43.6  sqlite 30.2   core 5.71 us, LMDB 0.131,
//                     SQLite 0.190
//   ReadStructByA     lmdb 11.9  sqlite 8.82   core 4.21 us, LMDB 0.353,
//                     SQLite 0.482
//   ReadValuesByA     lmdb 15.6  sqlite 13.4   core 5.81 us, LMDB 0.372,
//                     SQLite 0.436
// The core synced once a commit (1.09 in the bulk insert: a few commits
// also flush). The run took 12.5 minutes, 10.5 of them the bulk insert
// (4.3 minutes of processor time: the rest waited on the shared disk);
// the insert figures move most with the disk's load.
//
// Where the core's time goes (perf, on-CPU samples of a run of 10^5 rows):
// of a read pass, the row reads take 90% and the key cursor's steps 9%;
// half to two thirds of a row read is finding the row's item in the item
// cache's version tree (b_vcacheFindVersion: b_btFind comparing ids
// through compareId), the rest the copy into the struct or, for values,
// each text's copy taken in the cursor's row tag (the block and list allocators, 9%) and the integers'
// conversion (5%). Those texts stay until the cursor is closed, as values
// read through a cursor do: at 10^5 rows a run walking into values peaked
// 12 MB above one walking into structs. dbInsertRows spends its time in
// create_row: the keys' B-tree inserts 45%, item-cache lookups 36%, new row
// items 29% (a quarter of the insert in the block allocator's slow path,
// taking fresh blocks for the new items and their versions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench_db.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_insert.h"
#include "core/cursor/cursor_key.h"
#include "table_r.h"

namespace {

using kivbench::insertPass;
using kivbench::Pass;
using kivbench::RRow;
#ifdef KIV_HAVE_LMDB
using kivbench::lmdbCheck;
#endif
#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;
#endif

constexpr uint64_t kRows = 1000000;
constexpr uint64_t kBatch = 10000;
constexpr uint64_t kCommits = 500;
constexpr uint64_t kCommitRows = 10;
constexpr int kInsertRounds = 3;
constexpr int kCommitRounds = 5;
constexpr int kReadRounds = 3;
constexpr uint64_t kSampleEvery = 1024; // rows read compared whole
constexpr size_t kText = kivbench::kRTextBytes;

// ---- what a read pass saw ---------------------------------------------------

enum class Order { kByK, kByA };

// Gathered the same way on every side from the k, a and text of each row
// read, in walking order.
class Tally {
  public:
    Tally(Order order, uint64_t rows) : order_(order), rows_(rows) {}

    void add(int64_t k, int64_t a, const char *c, size_t room) {
        const int64_t walked = order_ == Order::kByK ? k : a;
        ordered_ = ordered_ && walked > last_;
        last_ = walked;
        ++seen_;
        sumK_ += static_cast<uint64_t>(k);
        sumA_ += static_cast<uint64_t>(a);
        marks_ += textMark(c, room);
        if (seen_ % kSampleEvery == 0) {
            const RRow want = kivbench::rRowOf(kivbench::rRowNumber(k, rows_));
            benchCheck(a == want.a && std::strncmp(c, want.c, room) == 0 && room >= kText - 1 ? sOKAY : eDBCORRUPTED,
                       "row read");
        }
    }
    // Everything a pass over rows 1..rows in the order must have seen.
    static Tally expected(Order order, uint64_t rows) {
        Tally t(order, rows);
        for (uint64_t i = 1; i <= rows; ++i) {
            const RRow r = kivbench::rRowOf(i);
            t.seen_++;
            t.sumK_ += static_cast<uint64_t>(r.k);
            t.sumA_ += static_cast<uint64_t>(r.a);
            t.marks_ += textMark(r.c, kText);
        }
        return t;
    }
    void mustEqual(const Tally &want, const char *who) const {
        const bool same =
            ordered_ && seen_ == want.seen_ && sumK_ == want.sumK_ && sumA_ == want.sumA_ && marks_ == want.marks_;
        benchCheck(same ? sOKAY : eDBCORRUPTED, who);
    }

  private:
    // The text's length and its characters 8..15 (digits of the row number).
    static uint64_t textMark(const char *c, size_t room) {
        const size_t n = strnlen(c, room);
        uint64_t digits = 0;
        if (n >= 16) std::memcpy(&digits, c + 8, sizeof digits);
        return digits + n;
    }

    Order order_;
    uint64_t rows_;
    int64_t last_ = std::numeric_limits<int64_t>::min();
    bool ordered_ = true;
    uint64_t seen_ = 0, sumK_ = 0, sumA_ = 0, marks_ = 0;
};

// The three values of a row (k, a, c, in column order) as every side hands
// them over.
void addValues(Tally &t, const KIV_COLUMN_VALUE (&v)[3]) {
    const bool typed = v[0].value.status == vsOKAY && v[0].value.type == KIV_INT64 && v[1].value.status == vsOKAY &&
                       v[1].value.type == KIV_INT64 && v[2].value.status == vsOKAY && v[2].value.type == KIV_CHAR &&
                       v[2].value.vt.cv != nullptr;
    benchCheck(typed ? sOKAY : eTYPEMISMATCH, "values read");
    t.add(v[0].value.vt.i64v, v[1].value.vt.i64v, v[2].value.vt.cv, v[2].value.len);
}

// ---- the core ----------------------------------------------------------------

using CoreRStruct = kivbench::CoreR::Struct;

class CoreRW {
  public:
    CoreRW() : t_(r_.tables()), ti_(r_.table()) {
        // As an application opening the database with bytes_per_utf8_char=1.
        t_.db()->config.bytes_per_utf8_char = 1;
        r_.checkStructLayout();
    }

    // Rows first..last, batch rows a transaction, each batch one call.
    void insert(uint64_t first, uint64_t last, uint64_t batch) {
        structs_.resize(batch);
        for (uint64_t b = first; b <= last; b += batch) {
            const uint64_t n = std::min(batch, last - b + 1);
            for (uint64_t i = 0; i < n; ++i) {
                const RRow r = kivbench::rRowOf(b + i);
                CoreRStruct &s = structs_[i];
                s.k = r.k;
                s.a = r.a;
                std::memcpy(s.c, r.c, kText);
                s.hasA = s.hasC = 1;
            }
            const KIV_TRANS tr = t_.startUpdate({ti_});
            benchCheck(
                dbInsertRows(t_.db(), ti_, structs_.data(), 0, static_cast<uint32_t>(n), nullptr, nullptr, nullptr),
                "dbInsertRows");
            benchCheck(transEnd(tr), "transEnd");
        }
    }
    void check(uint64_t rows, int version) { r_.check(rows, version); }

    // Every row through a key cursor in the order, into the struct or the
    // values.
    Tally readStructs(Order order, uint64_t rows) {
        Tally t(order, rows);
        walk(order, [&](KIV_CURSOR cursor) {
            CoreRStruct s;
            size_t out = 0;
            benchCheck(cursorReadRow(cursor, &s, sizeof s, &out), "cursorReadRow");
            benchCheck(out == sizeof s && s.hasA == 1 && s.hasC == 1 ? sOKAY : eDBCORRUPTED, "row struct");
            t.add(s.k, s.a, s.c, sizeof s.c);
        });
        return t;
    }
    Tally readValues(Order order, uint64_t rows) {
        Tally t(order, rows);
        bool first = true;
        walk(order, [&](KIV_CURSOR cursor) {
            KIV_COLUMN_VALUE v[3];
            // The read lock checked first, as cursorReadRow does.
            benchCheck(cursor->fcns->checkLocking(cursor, KIV_LOCK_READ), "checkLocking");
            benchCheck(cursor->fcns->readRowValue(cursor, v, 3), "readRowValue");
            if (first) checkLabels(v);
            first = false;
            addValues(t, v);
        });
        return t;
    }

  private:
    template <class Read>
    void walk(Order order, Read read) {
        const KIV_TRANS tr = t_.startRead({ti_});
        KIV_CURSOR cursor = nullptr;
        benchCheck(dbAllocCursor(t_.db(), &cursor), "dbAllocCursor");
        benchCheck(
            initializeKeyCursor(t_.db(), order == Order::kByK ? r_.keyK() : r_.keyA(), 0, nullptr, nullptr, cursor),
            "initializeKeyCursor");
        KIV_RETCODE rc = cursorMoveToFirst(cursor);
        for (; rc == sOKAY; rc = cursorMoveToNext(cursor)) read(cursor);
        benchCheck(rc == sENDOFCURSOR ? sOKAY : rc, "cursor walk");
        (void)cursorFree(cursor); // always sOKAY
        benchCheck(transEnd(tr), "transEnd");
    }
    // The values come back labelled with the columns' ids, in column order.
    void checkLabels(const KIV_COLUMN_VALUE (&v)[3]) const {
        const SCH_COL_INFO_C cols[] = {r_.colK(), r_.colA(), r_.colC()};
        for (int i = 0; i < 3; ++i)
            benchCheck(v[i].columnId == sch_col_constant(cols[i]) ? sOKAY : eDBCORRUPTED, "value labels");
    }

    kivbench::CoreR r_;
    kivbench::CoreTables &t_;
    SCH_TBL_INFO_C ti_;
    std::vector<CoreRStruct> structs_;
};

// ---- the peers ----------------------------------------------------------------

#ifdef KIV_HAVE_LMDB
class LmdbRW : public kivbench::LmdbR {
  public:
    Tally readStructs(Order order, uint64_t rows) {
        Tally t(order, rows);
        walk(order, [&](const MDB_val &v) {
            RRow r;
            std::memcpy(&r, v.mv_data, sizeof r);
            t.add(r.k, r.a, r.c, kText);
        });
        return t;
    }
    Tally readValues(Order order, uint64_t rows) {
        Tally t(order, rows);
        walk(order, [&](const MDB_val &v) {
            const char *p = static_cast<const char *>(v.mv_data);
            int64_t k = 0, a = 0;
            std::memcpy(&k, p + offsetof(RRow, k), sizeof k);
            std::memcpy(&a, p + offsetof(RRow, a), sizeof a);
            const KIV_COLUMN_VALUE cv[3] = {{0, kivbench::int64Value(k)},
                                            {1, kivbench::int64Value(a)},
                                            {2, kivbench::charValue(p + offsetof(RRow, c), kText)}};
            addValues(t, cv);
        });
        return t;
    }

  private:
    // Each row's stored bytes in the order: the rows' cursor by k, or the
    // entries of by_a each followed by its row.
    template <class Read>
    void walk(Order order, Read read) {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
        MDB_cursor *cur = nullptr;
        lmdbCheck(mdb_cursor_open(txn, order == Order::kByK ? rows_ : byA_, &cur), "mdb_cursor_open");
        MDB_val key{}, val{};
        int rc = mdb_cursor_get(cur, &key, &val, MDB_FIRST);
        for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT)) {
            if (order == Order::kByA) {
                MDB_val k = val;
                lmdbCheck(mdb_get(txn, rows_, &k, &val), "mdb_get rows");
            }
            lmdbCheck(val.mv_size == sizeof(RRow) ? MDB_SUCCESS : MDB_CORRUPTED, "row size");
            read(val);
        }
        lmdbCheck(rc == MDB_NOTFOUND ? MDB_SUCCESS : rc, "mdb_cursor_get");
        mdb_cursor_close(cur);
        mdb_txn_abort(txn);
    }
};
#endif

#ifdef KIV_HAVE_SQLITE3
class SqliteRW : public kivbench::SqliteR {
  public:
    SqliteRW() {
        checkPlan(kByK, "SCAN r");
        checkPlan(kByA, "SCAN r USING INDEX r_a");
        select_[0] = prepare(kByK);
        select_[1] = prepare(kByA);
    }
    ~SqliteRW() {
        for (sqlite3_stmt *st : select_) sqlite3_finalize(st);
    }
    SqliteRW(const SqliteRW &) = delete;
    SqliteRW &operator=(const SqliteRW &) = delete;

    Tally readStructs(Order order, uint64_t rows) {
        Tally t(order, rows);
        walk(order, [&](sqlite3_stmt *st) {
            RRow r;
            r.k = sqlite3_column_int64(st, 0);
            r.a = sqlite3_column_int64(st, 1);
            const auto *c = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
            const int n = sqlite3_column_bytes(st, 2);
            benchCheck(c != nullptr && n >= 0 && static_cast<size_t>(n) < kText ? sOKAY : eDBCORRUPTED, "text");
            std::memcpy(r.c, c, static_cast<size_t>(n) + 1);
            t.add(r.k, r.a, r.c, kText);
        });
        return t;
    }
    Tally readValues(Order order, uint64_t rows) {
        Tally t(order, rows);
        walk(order, [&](sqlite3_stmt *st) {
            const KIV_COLUMN_VALUE cv[3] = {
                {0, kivbench::int64Value(sqlite3_column_int64(st, 0))},
                {1, kivbench::int64Value(sqlite3_column_int64(st, 1))},
                {2, kivbench::charValue(reinterpret_cast<const char *>(sqlite3_column_text(st, 2)),
                                        static_cast<size_t>(sqlite3_column_bytes(st, 2)) + 1)}};
            addValues(t, cv);
        });
        return t;
    }

  private:
    template <class Read>
    void walk(Order order, Read read) {
        sqlite3_stmt *st = select_[order == Order::kByK ? 0 : 1];
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) read(st);
        sqlCheck(rc, db_, "SELECT");
        sqlite3_reset(st);
    }
    static constexpr const char *kByK = "SELECT k, a, c FROM r ORDER BY k";
    static constexpr const char *kByA = "SELECT k, a, c FROM r INDEXED BY r_a ORDER BY a";
    sqlite3_stmt *select_[2] = {nullptr, nullptr};
};
#endif

// ---- the benchmarks ----------------------------------------------------------

// The databases of rows 1..kRows that the bulk insert leaves (checked) for
// the reads; loaded untimed when the reads run without it.
struct Loaded {
    std::unique_ptr<CoreRW> core;
#ifdef KIV_HAVE_LMDB
    std::unique_ptr<LmdbRW> lmdb;
#endif
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<SqliteRW> sql;
#endif
};
Loaded loaded;

// The insert passes of the three systems, each checked after the last
// round, and beside them the fdatasync floor of their commits; the counter
// "core syncs/commit" counts the core's file syncs.
void runInserts(benchmark::State &state, Loaded &l, uint64_t rows, uint64_t batch, int count, bool perCommit) {
    kivbench::FileCounter counter; // the core's files only go through it
    uint64_t coreSyncs = 0;
    std::vector<Pass> p;
    p.push_back(insertPass("core", l.core, rows, batch));
    p.back().run = [&](int) {
        const uint64_t s0 = kivbench::FileCounter::syncs;
        l.core->insert(1, rows, batch);
        coreSyncs += kivbench::FileCounter::syncs - s0;
    };
#ifdef KIV_HAVE_LMDB
    p.push_back(insertPass("lmdb", l.lmdb, rows, batch));
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back(insertPass("sqlite", l.sql, rows, batch));
#endif
    const uint64_t commits = (rows + batch - 1) / batch;
    ScratchDir floorDir;
    kivbench::SyncFloor syncFloor(floorDir.path());
    p.push_back({"fdatasync floor", nullptr, [&](int) {
                     for (uint64_t i = 0; i < commits; ++i) syncFloor.commit(sizeof(RRow));
                 }});
    const double ops = static_cast<double>(perCommit ? commits : rows);
    kivbench::rounds(state, p, ops, count, perCommit ? "us/commit" : "us/insert", 1e6);
    l.core->check(rows, 0);
#ifdef KIV_HAVE_LMDB
    l.lmdb->check(rows, 0);
#endif
#ifdef KIV_HAVE_SQLITE3
    l.sql->check(rows, 0);
#endif
    state.counters["core syncs/commit"] =
        static_cast<double>(coreSyncs) / static_cast<double>(commits * static_cast<uint64_t>(count));
    state.SetLabel(std::to_string(rows) + " rows, " + std::to_string(batch) + " a commit");
}

void BM_InsertCommits(benchmark::State &state) {
    Loaded l;
    runInserts(state, l, kCommits * kCommitRows, kCommitRows, kCommitRounds, true);
}

void BM_InsertBulk(benchmark::State &state) {
    loaded = Loaded{}; // never two databases of a system at once
    runInserts(state, loaded, kRows, kBatch, kInsertRounds, false);
}

// The loaded databases, made untimed when the bulk insert did not run.
Loaded &loadedRows() {
    if (!loaded.core) {
        const auto load = [](auto &sys) {
            sys = std::make_unique<typename std::remove_reference_t<decltype(sys)>::element_type>();
            sys->insert(1, kRows, kBatch);
            sys->check(kRows, 0);
        };
        load(loaded.core);
#ifdef KIV_HAVE_LMDB
        load(loaded.lmdb);
#endif
#ifdef KIV_HAVE_SQLITE3
        load(loaded.sql);
#endif
    }
    return loaded;
}

// One read pass of a system: the rows in the order, into structs or
// values, its tally compared with the rows after it.
template <class System>
Pass readPass(const char *name, System &sys, Order order, bool values, const Tally &want) {
    return {name, nullptr, [&sys, order, values, name, &want](int) {
                const Tally got = values ? sys.readValues(order, kRows) : sys.readStructs(order, kRows);
                got.mustEqual(want, name);
            }};
}

void runReads(benchmark::State &state, Order order, bool values) {
    Loaded &l = loadedRows();
    const Tally want = Tally::expected(order, kRows);
    std::vector<Pass> p;
    p.push_back(readPass("core", *l.core, order, values, want));
#ifdef KIV_HAVE_LMDB
    p.push_back(readPass("lmdb", *l.lmdb, order, values, want));
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back(readPass("sqlite", *l.sql, order, values, want));
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, static_cast<double>(kRows), kReadRounds, "ns/row", 1e9);
    state.SetLabel(std::to_string(kRows) + " rows by " + (order == Order::kByK ? "k" : "a") + " into " +
                   (values ? "values" : "structs"));
}

void BM_ReadStructByK(benchmark::State &state) { runReads(state, Order::kByK, false); }
void BM_ReadValuesByK(benchmark::State &state) { runReads(state, Order::kByK, true); }
void BM_ReadStructByA(benchmark::State &state) { runReads(state, Order::kByA, false); }
void BM_ReadValuesByA(benchmark::State &state) { runReads(state, Order::kByA, true); }

} // namespace

BENCHMARK(BM_InsertCommits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertBulk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadStructByK)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadValuesByK)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadStructByA)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadValuesByA)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(loaded = Loaded{})
