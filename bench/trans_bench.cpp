// trans_bench.cpp - transactions through the core, beside LMDB (when
// installed) and SQLite's C API on the same keys and values: 10,000 rows of
// the core's table kv (an int32 and a char(96), about 100 bytes) in slots
// 1..10,000, and 100-byte values under the same keys in LMDB (integer keys,
// the default durable environment) and in SQLite (INTEGER PRIMARY KEY k,
// BLOB v; WAL with synchronous=FULL). The core's database is on disk with
// durability=DURABLE; its rows are loaded through transactions of the core.
//
// Each benchmark runs kRounds rounds; a round runs one pass of every
// system, the order rotated each round, and the counters are the medians of
// each system's time per transaction and of the per-round ratios core/peer
// (above 1 the core is slower).
//
//  read transactions  10,000 transactions in a pass, each reading one row
//                     of a random slot, every row warm in every system:
//                     the core dbStartRead on table kv, a get of the row
//                     with a read hold and transEnd, on a handle opened
//                     shared (the honest comparison: every start and end
//                     goes to the server's lock manager for a read lock on
//                     the table and on the system-files table, and the
//                     start's drawer stamps are checked against the item
//                     cache) and, for reference, on one opened exclusively
//                     (no locks); LMDB mdb_txn_begin(MDB_RDONLY), mdb_get,
//                     mdb_txn_abort; SQLite prepared "BEGIN", the point
//                     select and "COMMIT" (a deferred transaction that takes
//                     its read mark at the select).
//  durable commits    40 transactions of 1 row or 10 of 100 rows (distinct
//                     random slots) in a pass, each committed durably: the
//                     core (shared handle) dbStartUpdate write-locking kv,
//                     each row got with a write hold, four bytes changed and
//                     written through the item cache, transEnd committing;
//                     LMDB the values put in one write transaction and
//                     committed (synced); SQLite the prepared UPDATE per key
//                     between BEGIN and COMMIT; the fdatasync floor the
//                     transaction's bytes (100 per row) written in place in a
//                     plain file written in full before, and synced
//                     (bench_rounds.h). The core's file syncs per commit are
//                     counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_db.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "core/item/item.h"
#include "core/trans/trans.h"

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

constexpr KIV_SLOT kRows = 10000;
constexpr int kRounds = 7;
constexpr size_t kValueBytes = 100;

using kivbench::kKvCatalog;

uint64_t g_sink = 0;

// The value of a key in the peers: 100 bytes, the key in the first four.
std::vector<uint8_t> valueOf(KIV_SLOT slot) {
    std::vector<uint8_t> v(kValueBytes, 'v');
    const auto k = static_cast<uint32_t>(slot);
    std::memcpy(v.data(), &k, sizeof k);
    return v;
}

// Writes stamp into the last four bytes of a row or value.
void stampBytes(uint8_t *bytes, size_t len, uint32_t stamp) {
    std::memcpy(bytes + len - sizeof stamp, &stamp, sizeof stamp);
}

// ---- the core --------------------------------------------------------------

class Core {
  public:
    Core(const std::string &dir, KIV_OPEN_MODE mode) : db_(dir, kKvCatalog, "storage=ONDISK;durability=DURABLE", mode) {
        db_.open();
        ti_ = sch_find_table_by_name(db_.dbi()->sch, "kv", nullptr);
        benchCheck(ti_ != nullptr ? sOKAY : eNOTFOUND, "table kv");
        table_ = sch_tbl_constant(ti_);
        load();
        warm();
    }

    // One read transaction reading the row of slot.
    void readTxn(KIV_SLOT slot) {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartRead(db_.db(), &table_, 1, KIV_FALSE, &tr), "dbStartRead");
        get(slot, PGHOLD_R,
            [](KIV_ROW *row) { g_sink += static_cast<const uint8_t *>(row->row_data)[row->data_len - 1]; });
        benchCheck(transEnd(tr), "transEnd");
    }

    // One update transaction changing the rows of slots (stamp in four bytes
    // of each), committed.
    void commit(const KIV_SLOT *slots, uint32_t n, uint32_t stamp) {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartUpdate(db_.db(), &table_, 1, KIV_LOCK_NONE, 0, &tr), "dbStartUpdate");
        for (uint32_t i = 0; i < n; ++i)
            get(slots[i], PGHOLD_W,
                [stamp](KIV_ROW *row) { stampBytes(static_cast<uint8_t *>(row->row_data), row->data_len, stamp); });
        benchCheck(transEnd(tr), "transEnd");
    }

  private:
    template <typename F>
    void get(KIV_SLOT slot, KIV_HOLD hold, F use) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        benchCheck(dio_get_row(ti_, slot, hold, &row, &h, &st, db_.err(), db_.dbi()), "dio_get_row");
        benchCheck((st & KIV_DB_OBJ_CONTENT) != 0 ? sOKAY : eNOTFOUND, "row");
        use(row);
        if (hold == PGHOLD_W)
            benchCheck(dio_write(h), "dio_write");
        else
            dio_release(h);
    }

    // Every row created through the core, 1,000 a transaction; the first
    // one makes the drawer's item zero.
    void load() {
        KIV_DRAWER drawer = sch_tbl_drawer(ti_);
        for (KIV_SLOT first = 1; first <= kRows; first += 1000) {
            KIV_TRANS tr = nullptr;
            benchCheck(dbStartUpdate(db_.db(), &table_, 1, KIV_LOCK_NONE, 0, &tr), "dbStartUpdate");
            KIV_DB_OBJ *o = nullptr;
            ITEMHNDL h = nullptr;
            if (first == 1) {
                benchCheck(dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, db_.err(), db_.dbi()), "item zero");
                benchCheck(dio_write(h), "dio_write");
            }
            for (KIV_SLOT s = first; s < first + 1000 && s <= kRows; ++s) {
                benchCheck(dio_new_item(ti_, drawer, s, dio_create_row, &o, &h, db_.err(), db_.dbi()), "new row");
                stampBytes(static_cast<uint8_t *>(o->obj.row.row_data), o->obj.row.data_len, static_cast<uint32_t>(s));
                benchCheck(dio_write(h), "dio_write");
            }
            benchCheck(transEnd(tr), "transEnd");
        }
    }

    // Every row read once, so that the read transactions find them cached.
    void warm() {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartRead(db_.db(), &table_, 1, KIV_FALSE, &tr), "dbStartRead");
        for (KIV_SLOT s = 1; s <= kRows; ++s) get(s, PGHOLD_R, [](KIV_ROW *) {});
        benchCheck(transEnd(tr), "transEnd");
    }

    kivbench::CoreDb db_;
    SCH_TBL_INFO_C ti_ = nullptr;
    KIV_TABLE_ID table_ = 0;
};

// ---- LMDB ------------------------------------------------------------------

#ifdef KIV_HAVE_LMDB
class Lmdb {
  public:
    explicit Lmdb(const std::string &dir) {
        lmdbCheck(mdb_env_create(&env_), "mdb_env_create");
        lmdbCheck(mdb_env_set_mapsize(env_, size_t{1} << 28), "mdb_env_set_mapsize");
        lmdbCheck(mdb_env_open(env_, dir.c_str(), 0, 0644), "mdb_env_open");
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        lmdbCheck(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi_), "mdb_dbi_open");
        for (KIV_SLOT s = 1; s <= kRows; ++s) {
            std::vector<uint8_t> v = valueOf(s);
            MDB_val k{sizeof s, &s}, d{v.size(), v.data()};
            lmdbCheck(mdb_put(txn, dbi_, &k, &d, MDB_APPEND), "mdb_put");
        }
        lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
        value_ = valueOf(0);
    }
    ~Lmdb() { mdb_env_close(env_); }
    Lmdb(const Lmdb &) = delete;
    Lmdb &operator=(const Lmdb &) = delete;

    void readTxn(KIV_SLOT slot) {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
        MDB_val k{sizeof slot, &slot}, d{};
        lmdbCheck(mdb_get(txn, dbi_, &k, &d), "mdb_get");
        g_sink += static_cast<const uint8_t *>(d.mv_data)[d.mv_size - 1];
        mdb_txn_abort(txn);
    }
    void commit(const KIV_SLOT *slots, uint32_t n, uint32_t stamp) {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        for (uint32_t i = 0; i < n; ++i) {
            KIV_SLOT s = slots[i];
            std::memcpy(value_.data(), &s, sizeof(uint32_t));
            stampBytes(value_.data(), value_.size(), stamp);
            MDB_val k{sizeof s, &s}, d{value_.size(), value_.data()};
            lmdbCheck(mdb_put(txn, dbi_, &k, &d, 0), "mdb_put");
        }
        lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
    }

  private:
    MDB_env *env_ = nullptr;
    MDB_dbi dbi_ = 0;
    std::vector<uint8_t> value_;
};
#endif

// ---- SQLite ----------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) {
        sqlCheck(sqlite3_open((dir + "/kv.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE kv(k INTEGER PRIMARY KEY, v BLOB)");
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
        point_ = prepare("SELECT v FROM kv WHERE k = ?");
        update_ = prepare("UPDATE kv SET v = ? WHERE k = ?");
        sqlite3_stmt *ins = prepare("INSERT INTO kv VALUES(?, ?)");
        step(begin_, "BEGIN");
        for (KIV_SLOT s = 1; s <= kRows; ++s) {
            const std::vector<uint8_t> v = valueOf(s);
            sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(s));
            sqlite3_bind_blob(ins, 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            step(ins, "insert");
        }
        step(commit_, "COMMIT");
        sqlite3_finalize(ins);
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
        value_ = valueOf(0);
    }
    ~Sqlite() {
        for (sqlite3_stmt *st : {begin_, commit_, point_, update_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    void readTxn(KIV_SLOT slot) {
        step(begin_, "BEGIN");
        sqlite3_bind_int64(point_, 1, static_cast<sqlite3_int64>(slot));
        sqlCheck(sqlite3_step(point_) == SQLITE_ROW ? SQLITE_OK : SQLITE_ERROR, db_, "point select");
        const auto *v = static_cast<const uint8_t *>(sqlite3_column_blob(point_, 0));
        g_sink += v[sqlite3_column_bytes(point_, 0) - 1];
        sqlite3_reset(point_);
        step(commit_, "COMMIT");
    }
    void commit(const KIV_SLOT *slots, uint32_t n, uint32_t stamp) {
        step(begin_, "BEGIN");
        for (uint32_t i = 0; i < n; ++i) {
            std::memcpy(value_.data(), &slots[i], sizeof(uint32_t));
            stampBytes(value_.data(), value_.size(), stamp);
            sqlite3_bind_blob(update_, 1, value_.data(), static_cast<int>(value_.size()), SQLITE_STATIC);
            sqlite3_bind_int64(update_, 2, static_cast<sqlite3_int64>(slots[i]));
            step(update_, "update");
        }
        step(commit_, "COMMIT");
    }

  private:
    sqlite3_stmt *begin_ = nullptr;
    sqlite3_stmt *commit_ = nullptr;
    sqlite3_stmt *point_ = nullptr;
    sqlite3_stmt *update_ = nullptr;
    std::vector<uint8_t> value_;
};
#endif

// ---- the systems side by side ----------------------------------------------

struct World {
    // Counts the syncs of the core's files (only they go through the
    // engine's file functions), installed before any is opened.
    kivbench::FileCounter counter;
    ScratchDir sharedDir, exclusiveDir, lmdbDir, sqlDir, floorDir;
    Core shared{sharedDir.path(), KIV_OPEN_SHARED};
    Core exclusive{exclusiveDir.path(), KIV_OPEN_EXCLUSIVE};
#ifdef KIV_HAVE_LMDB
    Lmdb lmdb{lmdbDir.path()};
#endif
#ifdef KIV_HAVE_SQLITE3
    Sqlite sql{sqlDir.path()};
#endif
    kivbench::SyncFloor floor{floorDir.path()};
};

// Made by the first benchmark that runs, destroyed before the platform
// support stops (main).
std::unique_ptr<World> g_world;

World &world() {
    if (!g_world) g_world = std::make_unique<World>();
    return *g_world;
}

std::vector<KIV_SLOT> randomSlots(size_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<KIV_SLOT> d(1, kRows);
    std::vector<KIV_SLOT> v(n);
    for (KIV_SLOT &s : v) s = d(rng);
    return v;
}

// count distinct slots per group of n (n at most kRows), groups one after
// the other.
std::vector<KIV_SLOT> distinctSlots(uint32_t groups, uint32_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<KIV_SLOT> all(kRows), out;
    std::iota(all.begin(), all.end(), KIV_SLOT{1});
    for (uint32_t g = 0; g < groups; ++g) {
        std::shuffle(all.begin(), all.end(), rng);
        out.insert(out.end(), all.begin(), all.begin() + n);
    }
    return out;
}

void BM_ReadTransaction(benchmark::State &state) {
    World &w = world();
    constexpr uint32_t kTxns = 10000;
    std::vector<KIV_SLOT> slots;
    const auto prepare = [&](int r) { slots = randomSlots(kTxns, 900u + static_cast<uint32_t>(r)); };
    std::vector<Pass> p;
    p.push_back({"core shared", prepare, [&](int) {
                     for (KIV_SLOT s : slots) w.shared.readTxn(s);
                 }});
    p.push_back({"core exclusive", prepare, [&](int) {
                     for (KIV_SLOT s : slots) w.exclusive.readTxn(s);
                 }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb", prepare, [&](int) {
                     for (KIV_SLOT s : slots) w.lmdb.readTxn(s);
                 }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", prepare, [&](int) {
                     for (KIV_SLOT s : slots) w.sql.readTxn(s);
                 }});
#endif
    kivbench::rounds(state, p, kTxns, kRounds, "ns/txn", 1e9);
    benchmark::DoNotOptimize(g_sink);
}

void BM_DurableCommit(benchmark::State &state) {
    World &w = world();
    const auto n = static_cast<uint32_t>(state.range(0));
    const uint32_t commits = n == 1 ? 40 : 10;
    std::vector<KIV_SLOT> slots;
    const auto prepare = [&](int r) { slots = distinctSlots(commits, n, 500u + static_cast<uint32_t>(r)); };
    const uint64_t syncs0 = kivbench::FileCounter::syncs;
    std::vector<Pass> p;
    p.push_back({"core", prepare, [&](int r) {
                     for (uint32_t c = 0; c < commits; ++c)
                         w.shared.commit(&slots[size_t{c} * n], n, static_cast<uint32_t>(r));
                 }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb", prepare, [&](int r) {
                     for (uint32_t c = 0; c < commits; ++c)
                         w.lmdb.commit(&slots[size_t{c} * n], n, static_cast<uint32_t>(r));
                 }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", prepare, [&](int r) {
                     for (uint32_t c = 0; c < commits; ++c)
                         w.sql.commit(&slots[size_t{c} * n], n, static_cast<uint32_t>(r));
                 }});
#endif
    p.push_back({"fdatasync floor", nullptr, [&](int) {
                     for (uint32_t c = 0; c < commits; ++c) w.floor.commit(kValueBytes * n);
                 }});
    kivbench::rounds(state, p, commits, kRounds, "us/commit", 1e6);
    state.counters["core syncs/commit"] =
        static_cast<double>(kivbench::FileCounter::syncs - syncs0) / (static_cast<double>(commits) * kRounds);
    state.SetLabel(std::to_string(n) + (n == 1 ? " row" : " rows") + " a commit");
}

} // namespace

BENCHMARK(BM_ReadTransaction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DurableCommit)->Arg(1)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
