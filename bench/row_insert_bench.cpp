// row_insert_bench.cpp - random row inserts through the core's row insertion
// (create_row), beside SQLite and LMDB (when installed) on the same keys and
// values. A row is about 100 bytes: an int64 k under a unique B-tree primary
// key, an int64 a under a non-unique B-tree key, and an 80-byte character
// column c (79 characters and the terminator). Row i has k = keyOfEntry(i)
// and a = keyOfEntry(i + 2^32) (key_rows.h: distinct keys in random order)
// and its own text in c.
//
//  the core    table r (k INT64 PRIMARY KEY, a INT64, c CHAR(80), KEY (a)),
//              its catalog generated from that DDL; on disk with
//              durability=DURABLE, opened exclusively; each row a row value
//              (rv_create, entries k, a, c set) given to create_row (slot 0:
//              the drawer's next slot) in an update transaction write-locking
//              r, committed by transEnd. The item cache holds every row and
//              node of a pass.
//  SQLite      r(k INTEGER PRIMARY KEY, a INTEGER, c TEXT) with an index on
//              a, the prepared INSERT between prepared BEGIN and COMMIT; WAL
//              with synchronous=FULL (the WAL synced at every commit, so a
//              commit is durable when it returns, as on the other sides),
//              a 256 MiB page cache.
//  LMDB        two sub-databases in one durable environment (default flags:
//              synced at every commit): rows (integer key k, the 96 bytes
//              k, a, c) and by_a (integer key a, duplicate integer values
//              k); both puts in the same write transaction.
//
// Two benchmarks: single commits (2,000 rows, each insert its own durable
// transaction) beside the fdatasync floor (100 bytes written in place in a
// plain file and synced, bench_rounds.h), and batches (kBatchRows rows in
// transactions of 10,000). Each pass starts from an empty database (made
// untimed, the previous one checked and dropped first); a pass is checked
// after it: the core's row total and both B-tree keys' entries (btree_check),
// SQLite's count and sums of k and a, LMDB's entries of both sub-databases.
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
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_db.h"
#include "bench_ddl.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "key_rows.h"
#include "row/row_engine.h"
#include "trans/trans.h"
#include "values/values.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#ifdef KIV_HAVE_LMDB
#include <lmdb.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;
#ifdef KIV_HAVE_LMDB
using kivbench::lmdbCheck;
#endif
#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;
#endif

constexpr uint64_t kSingleRows = 2000;
constexpr uint64_t kBatchRows = 1000000;
constexpr uint64_t kBatch = 10000;
constexpr int kSingleRounds = 5;
constexpr int kBatchRounds = 3;
constexpr size_t kTextBytes = 80; // with the terminator

const char *const kRowDdl = "CREATE TABLE r (k INT64 PRIMARY KEY, a INT64, c CHAR(80), KEY (a));\n";

// Row i: its two keys and its text.
struct Row {
    int64_t k = 0;
    int64_t a = 0;
    char c[kTextBytes] = {};
};

Row rowOf(uint64_t i) {
    Row r;
    r.k = kivbench::keyOfEntry(i);
    r.a = kivbench::keyOfEntry(i + (uint64_t{1} << 32));
    std::snprintf(r.c, sizeof r.c, "row %012llu ", static_cast<unsigned long long>(i));
    for (size_t n = std::strlen(r.c); n + 1 < sizeof r.c; ++n) r.c[n] = static_cast<char>('a' + (i + n) % 26);
    r.c[sizeof r.c - 1] = '\0';
    return r;
}

// ---- the core --------------------------------------------------------------

class Core {
  public:
    Core() : catalog_(kivbench::catalogFromDdl(kRowDdl)), db_(dir_.path(), catalog_.c_str(), kOptions) {
        db_.setCacheSize(static_cast<uint32_t>(3 * kBatchRows));
        db_.open();
        ti_ = sch_find_table_by_name(db_.dbi()->sch, "r", nullptr);
        benchCheck(ti_ != nullptr ? sOKAY : eNOTFOUND, "table r");
        table_ = sch_tbl_constant(ti_);
        for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(ti_); ++k) {
            SCH_KEY_INFO_C ki = sch_get_key_by_index(ti_, k);
            benchCheck(sch_key_method(ki) == KIV_KEY_METHOD_BTREE ? sOKAY : eINVARG, "B-tree key");
            keys_.push_back(ki);
        }
        benchCheck(keys_.size() == 2 ? sOKAY : eINVARG, "two keys");
        benchCheck(rv_create(&rv_, ti_, db_.db()->head.mtag), "rv_create");
        colK_ = entry("k");
        colA_ = entry("a");
        colC_ = entry("c");
        // The table's and keys' drawers made in a transaction of their own.
        const KIV_TRANS tr = startUpdate();
        SCH_INFO_C sch = db_.dbi()->sch;
        benchCheck(dbiInitializeDrawer(db_.dbi(), sch_drawer(sch, sch_tbl_drawer(ti_))), "table drawer");
        for (SCH_KEY_INFO_C ki : keys_) benchCheck(dbiInitializeDrawer(db_.dbi(), sch_key_drawer(ki)), "key drawer");
        benchCheck(transEnd(tr), "transEnd");
    }
    ~Core() {
        // c points into the caller's row: not the row value's to free.
        rv_->values[colC_].value = KIV_VALUE{};
        rv_destroy(rv_);
    }
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // Rows first..last, batch rows a transaction.
    void insert(uint64_t first, uint64_t last, uint64_t batch) {
        for (uint64_t b = first; b <= last; b += batch) {
            const KIV_TRANS tr = startUpdate();
            for (uint64_t i = b; i < b + batch && i <= last; ++i) insertRow(i);
            benchCheck(transEnd(tr), "transEnd");
        }
    }

    // The row total and both keys' entries are rows.
    void check(uint64_t rows) {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartRead(db_.db(), &table_, 1, KIV_FALSE, &tr), "dbStartRead");
        uint64_t total = 0;
        benchCheck(dbGetTableRowCount(db_.db(), ti_, &total, db_.err()), "dbGetTableRowCount");
        benchCheck(total == rows ? sOKAY : eDBCORRUPTED, "core row total");
        for (SCH_KEY_INFO_C ki : keys_) {
            KEY_CURR *kc = nullptr;
            benchCheck(getKeyCurr(db_.db()->btKeyInfo, ki, db_.db(), db_.db()->head.mtag, &kc), "getKeyCurr");
            B_TREE_CHECK_INFO bi{};
            benchCheck(btree_check(&index_btree_fcns, keyInstance(kc, 0), db_.err(), &bi), "btree_check");
            benchCheck(bi.entries == rows ? sOKAY : eDBCORRUPTED, "core key entries");
        }
        benchCheck(transEnd(tr), "transEnd");
    }

  private:
    static constexpr const char *kOptions = "storage=ONDISK;durability=DURABLE";

    KIV_COL_INDEX entry(const char *name) const {
        SCH_COL_INFO_C ci = sch_find_col_by_name(ti_, name);
        KIV_COL_VALUE *cv = rv_find_col(rv_, ci);
        benchCheck(cv != nullptr ? sOKAY : eNOTFOUND, name);
        return static_cast<KIV_COL_INDEX>(cv - rv_->values);
    }
    KIV_TRANS startUpdate() const {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartUpdate(db_.db(), &table_, 1, KIV_LOCK_NONE, 0, &tr), "dbStartUpdate");
        return tr;
    }
    void insertRow(uint64_t i) {
        row_ = rowOf(i);
        KIV_VALUE &k = rv_->values[colK_].value;
        k = KIV_VALUE{};
        k.status = vsOKAY;
        k.type = KIV_INT64;
        k.vt.i64v = row_.k;
        KIV_VALUE &a = rv_->values[colA_].value;
        a = k;
        a.vt.i64v = row_.a;
        KIV_VALUE &c = rv_->values[colC_].value;
        c = KIV_VALUE{};
        c.status = vsOKAY;
        c.type = KIV_CHAR;
        c.len = kTextBytes;
        c.vt.cv = row_.c;
        KIV_DB db = db_.db();
        KIV_SLOT slot = 0;
        benchCheck(create_row(ti_, rv_, 0, &slot, KIV_FALSE, db->btKeyInfo, db->btJoinInfo, db->btBlobInfo, db_.err(),
                              db_.dbi()),
                   "create_row");
        benchCheck(slot == i ? sOKAY : eDBCORRUPTED, "row slot");
    }

    ScratchDir dir_;
    std::string catalog_;
    kivbench::CoreDb db_;
    SCH_TBL_INFO_C ti_ = nullptr;
    KIV_TABLE_ID table_ = 0;
    std::vector<SCH_KEY_INFO_C> keys_;
    KIV_ROW_VALUE rv_ = nullptr;
    KIV_COL_INDEX colK_ = 0, colA_ = 0, colC_ = 0;
    Row row_;
};

// ---- LMDB ------------------------------------------------------------------

#ifdef KIV_HAVE_LMDB
class Lmdb {
  public:
    Lmdb() {
        lmdbCheck(mdb_env_create(&env_), "mdb_env_create");
        lmdbCheck(mdb_env_set_mapsize(env_, size_t{4} << 30), "mdb_env_set_mapsize");
        lmdbCheck(mdb_env_set_maxdbs(env_, 2), "mdb_env_set_maxdbs");
        lmdbCheck(mdb_env_open(env_, dir_.path().c_str(), 0, 0644), "mdb_env_open");
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        lmdbCheck(mdb_dbi_open(txn, "rows", MDB_CREATE | MDB_INTEGERKEY, &rows_), "mdb_dbi_open rows");
        lmdbCheck(
            mdb_dbi_open(txn, "by_a", MDB_CREATE | MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &byA_),
            "mdb_dbi_open by_a");
        lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
    }
    ~Lmdb() { mdb_env_close(env_); }
    Lmdb(const Lmdb &) = delete;
    Lmdb &operator=(const Lmdb &) = delete;

    void insert(uint64_t first, uint64_t last, uint64_t batch) {
        for (uint64_t b = first; b <= last; b += batch) {
            MDB_txn *txn = nullptr;
            lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
            for (uint64_t i = b; i < b + batch && i <= last; ++i) {
                Row r = rowOf(i);
                MDB_val k{sizeof r.k, &r.k}, v{sizeof r, &r}, a{sizeof r.a, &r.a};
                lmdbCheck(mdb_put(txn, rows_, &k, &v, MDB_NOOVERWRITE), "mdb_put rows");
                lmdbCheck(mdb_put(txn, byA_, &a, &k, 0), "mdb_put by_a");
            }
            lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }

    void check(uint64_t rows) {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
        for (MDB_dbi d : {rows_, byA_}) {
            MDB_stat st{};
            lmdbCheck(mdb_stat(txn, d, &st), "mdb_stat");
            lmdbCheck(st.ms_entries == rows ? MDB_SUCCESS : MDB_CORRUPTED, "LMDB entries");
        }
        mdb_txn_abort(txn);
    }

  private:
    ScratchDir dir_;
    MDB_env *env_ = nullptr;
    MDB_dbi rows_ = 0, byA_ = 0;
};
#endif

// ---- SQLite ----------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    Sqlite() {
        sqlCheck(sqlite3_open((dir_.path() + "/r.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA cache_size=-262144");
        exec("CREATE TABLE r(k INTEGER PRIMARY KEY, a INTEGER, c TEXT)");
        exec("CREATE INDEX r_a ON r(a)");
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
        insert_ = prepare("INSERT INTO r(k, a, c) VALUES(?, ?, ?)");
    }
    ~Sqlite() {
        for (sqlite3_stmt *st : {begin_, commit_, insert_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    void insert(uint64_t first, uint64_t last, uint64_t batch) {
        for (uint64_t b = first; b <= last; b += batch) {
            step(begin_, "BEGIN");
            for (uint64_t i = b; i < b + batch && i <= last; ++i) {
                const Row r = rowOf(i);
                sqlite3_bind_int64(insert_, 1, r.k);
                sqlite3_bind_int64(insert_, 2, r.a);
                sqlite3_bind_text(insert_, 3, r.c, static_cast<int>(kTextBytes - 1), SQLITE_STATIC);
                step(insert_, "INSERT");
            }
            step(commit_, "COMMIT");
        }
    }

    // The row count and the sums of k and a (the latter through the index
    // on a) agree with rows 1..rows.
    void check(uint64_t rows) {
        uint64_t sumK = 0, sumA = 0;
        for (uint64_t i = 1; i <= rows; ++i) {
            const Row r = rowOf(i);
            sumK += static_cast<uint64_t>(r.k);
            sumA += static_cast<uint64_t>(r.a);
        }
        sqlite3_stmt *st = prepare("SELECT count(*), sum(k) FROM r");
        sqlCheck(sqlite3_step(st), db_, "count");
        const bool rowsOk = static_cast<uint64_t>(sqlite3_column_int64(st, 0)) == rows &&
                            static_cast<uint64_t>(sqlite3_column_int64(st, 1)) == sumK;
        sqlite3_finalize(st);
        st = prepare("SELECT sum(a) FROM r INDEXED BY r_a WHERE a >= 0");
        sqlCheck(sqlite3_step(st), db_, "sum");
        const bool indexOk = static_cast<uint64_t>(sqlite3_column_int64(st, 0)) == sumA;
        sqlite3_finalize(st);
        sqlCheck(rowsOk && indexOk ? SQLITE_OK : SQLITE_CORRUPT, db_, "SQLite rows");
    }

  private:
    ScratchDir dir_;
    sqlite3_stmt *begin_ = nullptr;
    sqlite3_stmt *commit_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
};
#endif

// ---- the systems side by side ----------------------------------------------

// Each system's database of the current round; prepare checks the previous
// one (rows rows) and drops it before it makes an empty one, so that two are
// never held at once.
template <class System>
Pass insertPass(const char *name, std::unique_ptr<System> &sys, uint64_t rows, uint64_t batch) {
    return {name,
            [&sys, rows](int) {
                if (sys) sys->check(rows);
                sys.reset();
                sys = std::make_unique<System>();
            },
            [&sys, rows, batch](int) { sys->insert(1, rows, batch); }};
}

void runInserts(benchmark::State &state, uint64_t rows, uint64_t batch, int count, bool floor) {
    // Counts the syncs of the core's files (only they go through the
    // engine's file functions).
    kivbench::FileCounter counter;
    std::unique_ptr<Core> core;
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
    std::unique_ptr<Lmdb> lmdb;
    p.push_back(insertPass("lmdb", lmdb, rows, batch));
#endif
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<Sqlite> sql;
    p.push_back(insertPass("sqlite", sql, rows, batch));
#endif
    ScratchDir floorDir;
    std::unique_ptr<kivbench::SyncFloor> syncFloor;
    if (floor) {
        syncFloor = std::make_unique<kivbench::SyncFloor>(floorDir.path());
        p.push_back({"fdatasync floor", nullptr, [&](int) {
                         for (uint64_t i = 0; i < rows; ++i) syncFloor->commit(sizeof(Row));
                     }});
    }
    kivbench::rounds(state, p, static_cast<double>(rows), count, "us/insert", 1e6);
    core->check(rows);
#ifdef KIV_HAVE_LMDB
    lmdb->check(rows);
#endif
#ifdef KIV_HAVE_SQLITE3
    sql->check(rows);
#endif
    const double commits = static_cast<double>((rows + batch - 1) / batch) * count;
    state.counters["core syncs/commit"] = static_cast<double>(coreSyncs) / commits;
    state.SetLabel(std::to_string(rows) + " rows, " + std::to_string(batch) + (batch == 1 ? " row" : " rows") +
                   " a commit");
}

void BM_InsertSingleCommit(benchmark::State &state) { runInserts(state, kSingleRows, 1, kSingleRounds, true); }
void BM_InsertBatch(benchmark::State &state) { runInserts(state, kBatchRows, kBatch, kBatchRounds, false); }

} // namespace

BENCHMARK(BM_InsertSingleCommit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertBatch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN()
