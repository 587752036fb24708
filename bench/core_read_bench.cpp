// core_read_bench.cpp - reads through the core's item cache from an embedded
// file server on disk, beside LMDB (when installed) and SQLite's C API on the
// same keys and values: 100,000 rows keyed by slot 1..100,000, each row of
// the core's table kv (an int32 and a char(96), the row buffer's bytes as
// stored), and the same bytes as the value under the same key in LMDB
// (integer keys) and in SQLite (INTEGER PRIMARY KEY k, BLOB v; WAL, a page
// cache of 64 MB so that warm reads stay in it).
//
// Each benchmark runs kRounds rounds; a round runs one pass of every system,
// the order rotated each round, and the counters are the medians of each
// system's time per read and of the per-round ratios core/peer.
//
//  warm point reads  10,000 reads in random order over a working set of
//                    10,000 slots that every system has read before (the
//                    core's item cache holds 20,000): the core gets each row
//                    with a read hold and releases it; LMDB mdb_get in one
//                    read transaction; SQLite a prepared point select in one
//                    read transaction.
//  cold point reads  1,000 reads of random slots over all rows right after
//                    "cold": every system is closed, its files' pages are
//                    dropped from the operating system's cache (fdatasync,
//                    then POSIX_FADV_DONTNEED), and it is opened again: the
//                    core's handle (empty item cache; the server closes and
//                    opens the database, so it reads its ID index again),
//                    LMDB's environment (its map gone; the kernel's
//                    read-ahead of mapped pages left as LMDB has it),
//                    SQLite's connection (its page cache gone). Neither the
//                    close nor the open is timed.
//  63-item batches   200 batches of 63 random slots: the core's batch read
//                    (dio_read_rows, one file-server call per batch, the
//                    rows decoded into objects outside the cache); LMDB a
//                    cursor MDB_SET_KEY get per key in one read transaction
//                    per batch; SQLite the prepared point select looped in
//                    one read transaction per batch. Files warm.
//  read-ahead        100 windows of 63 consecutive slots from a random start,
//                    each row read: the core with its item cache cleared
//                    before each window (not timed), dio_get_multiple_items
//                    reading the window in one call and then a get of each
//                    row from the cache; beside it the core without
//                    read-ahead (63 gets, each a miss read alone); LMDB one
//                    cursor MDB_SET_KEY and 62 MDB_NEXT in one read
//                    transaction; SQLite "k >= ? ORDER BY k LIMIT 63" in one
//                    read transaction. Files warm.
//  commits          transactions updating 1 or 100 random rows, durable: the
//                    core gets each row with a write hold, changes four bytes
//                    and writes it through the item cache, then dio_flush
//                    precommits and commits (the server's durability=DURABLE);
//                    LMDB puts the values in a write transaction and commits
//                    with its sync on; SQLite updates them with a prepared
//                    statement in one transaction, WAL with synchronous=FULL;
//                    beside them the fdatasync floor: the rows' bytes written
//                    in place in a plain file written in full before, then
//                    fdatasync (bench_rounds.h). The core's file syncs per
//                    commit are counted.
//
// The ratios core/peer are of times: above 1 the core is slower.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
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
#include "base/stored/item_frame.h"
#include "base/stored/row.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#ifdef KIV_HAVE_LMDB
#include <lmdb.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::median;
using kivbench::Pass;
using kivbench::seconds;
using kivbench::SyncFloor;
#ifdef KIV_HAVE_LMDB
using kivbench::lmdbCheck;
#endif
#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;
#endif

constexpr KIV_SLOT kRows = 100000;
constexpr int kRounds = 7;

using kivbench::kKvCatalog;

uint64_t g_sink = 0;

// ---- the core --------------------------------------------------------------

class Core {
  public:
    explicit Core(const std::string &dir) : dir_(dir), db_(dir, kKvCatalog, "storage=ONDISK;durability=DURABLE") {
        db_.open();
        find();
        load();
    }
    const std::string &dir() const { return dir_; }
    // The stored bytes of one row (the same for every system).
    const std::vector<uint8_t> &value(KIV_SLOT slot) {
        rowBytes(slot);
        return bytes_;
    }

    // Closes the handle, runs between (the files unused) and opens again.
    void reopen(const std::function<void()> &between) {
        db_.close();
        between();
        db_.open();
        find();
    }
    void clearCache() { benchCheck(dbiClearDrawerCache(db_.dbi(), drawer_), "dbiClearDrawerCache"); }

    void get(KIV_SLOT slot) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        benchCheck(dio_get_row(ti_, slot, PGHOLD_R, &row, &h, &st, db_.err(), db_.dbi()), "dio_get_row");
        g_sink += static_cast<const uint8_t *>(row->row_data)[row->data_len - 1];
        dio_release(h);
    }
    void batch(const KIV_SLOT *slots, uint32_t n) {
        std::array<KIV_DB_OBJ, KIV_ITEMS_MAX> objs{};
        std::array<READ_ITEM_INFO, KIV_ITEMS_MAX> ri{};
        for (uint32_t i = 0; i < n; ++i) ri[i] = {slots[i], KIV_FALSE, &objs[i], nullptr};
        benchCheck(dio_read_rows(ti_, ri.data(), n, db_.err(), db_.dbi()), "dio_read_rows");
        for (uint32_t i = 0; i < n; ++i) {
            const KIV_ROW &row = objs[i].obj.row;
            g_sink += static_cast<const uint8_t *>(row.row_data)[row.data_len - 1];
            cache_dstr(&objs[i], db_.dbi());
        }
    }
    void readAhead(KIV_SLOT first) {
        benchCheck(dio_get_multiple_items(ti_, drawer_, first, KIV_ITEMS_MAX - 1, db_.err(), db_.dbi()),
                   "dio_get_multiple_items");
        for (KIV_SLOT s = first; s < first + KIV_ITEMS_MAX; ++s) get(s);
    }

    // One transaction changing the rows of slots (stamp in four bytes of
    // each), committed.
    void commit(const KIV_SLOT *slots, uint32_t n, uint32_t stamp) {
        for (uint32_t i = 0; i < n; ++i) {
            KIV_ROW *row = nullptr;
            ITEMHNDL h = nullptr;
            KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
            benchCheck(dio_get_row(ti_, slots[i], PGHOLD_W, &row, &h, &st, db_.err(), db_.dbi()), "dio_get_row");
            std::memcpy(static_cast<uint8_t *>(row->row_data) + row->data_len - 8, &stamp, sizeof stamp);
            benchCheck(dio_write(h), "dio_write");
        }
        benchCheck(dio_flush(db_.db()), "dio_flush");
    }

  private:
    void find() {
        ti_ = sch_find_table_by_name(db_.dbi()->sch, "kv", nullptr);
        benchCheck(ti_ != nullptr ? sOKAY : eNOTFOUND, "table kv");
        drawer_ = sch_tbl_drawer(ti_);
    }

    // The stored bytes of the row in slot (the slot in its last four bytes).
    void rowBytes(KIV_SLOT slot) { bytes_ = db_.rowFrame(ti_, slot); }

    // Every row written to the server, 1,000 a write call, 10,000 a commit.
    void load() { db_.writeRowsDirect(ti_, kRows, 10000); }

    std::string dir_;
    kivbench::CoreDb db_;
    SCH_TBL_INFO_C ti_ = nullptr;
    KIV_DRAWER drawer_ = 0;
    std::vector<uint8_t> bytes_;
};

// ---- LMDB ------------------------------------------------------------------

#ifdef KIV_HAVE_LMDB
class Lmdb {
  public:
    Lmdb(const std::string &dir, Core &core) : dir_(dir) {
        open();
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        for (KIV_SLOT s = 1; s <= kRows; ++s) {
            const std::vector<uint8_t> &v = core.value(s);
            MDB_val k{sizeof s, &s}, d{v.size(), const_cast<uint8_t *>(v.data())};
            lmdbCheck(mdb_put(txn, dbi_, &k, &d, MDB_APPEND), "mdb_put");
        }
        lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
    }
    ~Lmdb() { mdb_env_close(env_); }
    const std::string &dir() const { return dir_; }
    void reopen(const std::function<void()> &between) {
        mdb_env_close(env_);
        between();
        open();
    }
    MDB_txn *begin() {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
        return txn;
    }
    void get(MDB_txn *txn, KIV_SLOT slot) {
        MDB_val k{sizeof slot, &slot}, d{};
        lmdbCheck(mdb_get(txn, dbi_, &k, &d), "mdb_get");
        g_sink += static_cast<const uint8_t *>(d.mv_data)[d.mv_size - 1];
    }
    void batch(const KIV_SLOT *slots, uint32_t n) {
        MDB_txn *txn = begin();
        MDB_cursor *c = nullptr;
        lmdbCheck(mdb_cursor_open(txn, dbi_, &c), "mdb_cursor_open");
        for (uint32_t i = 0; i < n; ++i) {
            KIV_SLOT s = slots[i];
            MDB_val k{sizeof s, &s}, d{};
            lmdbCheck(mdb_cursor_get(c, &k, &d, MDB_SET_KEY), "mdb_cursor_get");
            g_sink += static_cast<const uint8_t *>(d.mv_data)[d.mv_size - 1];
        }
        mdb_cursor_close(c);
        mdb_txn_abort(txn);
    }
    void commit(const KIV_SLOT *slots, uint32_t n, uint32_t stamp) {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        for (uint32_t i = 0; i < n; ++i) {
            KIV_SLOT s = slots[i];
            MDB_val k{sizeof s, &s}, d{};
            lmdbCheck(mdb_get(txn, dbi_, &k, &d), "mdb_get");
            value_.assign(static_cast<const uint8_t *>(d.mv_data), static_cast<const uint8_t *>(d.mv_data) + d.mv_size);
            std::memcpy(value_.data() + value_.size() - 8, &stamp, sizeof stamp);
            d = MDB_val{value_.size(), value_.data()};
            lmdbCheck(mdb_put(txn, dbi_, &k, &d, 0), "mdb_put");
        }
        lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
    }
    // Commits sync from now on (the load ran without).
    void durable() { lmdbCheck(mdb_env_set_flags(env_, MDB_NOSYNC, 0), "mdb_env_set_flags"); }
    void sequential(KIV_SLOT first) {
        MDB_txn *txn = begin();
        MDB_cursor *c = nullptr;
        lmdbCheck(mdb_cursor_open(txn, dbi_, &c), "mdb_cursor_open");
        MDB_val k{sizeof first, &first}, d{};
        lmdbCheck(mdb_cursor_get(c, &k, &d, MDB_SET_KEY), "mdb_cursor_get");
        g_sink += static_cast<const uint8_t *>(d.mv_data)[d.mv_size - 1];
        for (uint32_t i = 1; i < KIV_ITEMS_MAX; ++i) {
            lmdbCheck(mdb_cursor_get(c, &k, &d, MDB_NEXT), "mdb_cursor_get");
            g_sink += static_cast<const uint8_t *>(d.mv_data)[d.mv_size - 1];
        }
        mdb_cursor_close(c);
        mdb_txn_abort(txn);
    }

  private:
    void open() {
        lmdbCheck(mdb_env_create(&env_), "mdb_env_create");
        lmdbCheck(mdb_env_set_mapsize(env_, size_t{1} << 30), "mdb_env_set_mapsize");
        lmdbCheck(mdb_env_open(env_, dir_.c_str(), MDB_NOSYNC, 0644), "mdb_env_open");
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        lmdbCheck(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi_), "mdb_dbi_open");
        lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
    }
    std::string dir_;
    MDB_env *env_ = nullptr;
    MDB_dbi dbi_ = 0;
    std::vector<uint8_t> value_;
};
#endif

// ---- SQLite ----------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    Sqlite(const std::string &dir, Core &core) : dir_(dir) {
        open();
        exec("CREATE TABLE kv(k INTEGER PRIMARY KEY, v BLOB)");
        exec("BEGIN");
        sqlite3_stmt *ins = nullptr;
        sqlCheck(sqlite3_prepare_v2(db_, "INSERT INTO kv VALUES(?, ?)", -1, &ins, nullptr), db_, "prepare");
        for (KIV_SLOT s = 1; s <= kRows; ++s) {
            const std::vector<uint8_t> &v = core.value(s);
            sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(s));
            sqlite3_bind_blob(ins, 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            sqlCheck(sqlite3_step(ins), db_, "insert");
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        exec("COMMIT");
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
        prepare();
    }
    ~Sqlite() { close(); }
    const std::string &dir() const { return dir_; }
    void reopen(const std::function<void()> &between) {
        close();
        between();
        open();
        prepare();
    }
    void get(KIV_SLOT slot) {
        sqlite3_bind_int64(point_, 1, static_cast<sqlite3_int64>(slot));
        sqlCheck(sqlite3_step(point_) == SQLITE_ROW ? SQLITE_OK : SQLITE_ERROR, db_, "point select");
        const auto *v = static_cast<const uint8_t *>(sqlite3_column_blob(point_, 0));
        g_sink += v[sqlite3_column_bytes(point_, 0) - 1];
        sqlite3_reset(point_);
    }
    void batch(const KIV_SLOT *slots, uint32_t n) {
        exec("BEGIN");
        for (uint32_t i = 0; i < n; ++i) get(slots[i]);
        exec("COMMIT");
    }
    void commit(const KIV_SLOT *slots, uint32_t n, uint32_t stamp) {
        exec("BEGIN");
        for (uint32_t i = 0; i < n; ++i) {
            sqlite3_bind_int64(point_, 1, static_cast<sqlite3_int64>(slots[i]));
            sqlCheck(sqlite3_step(point_) == SQLITE_ROW ? SQLITE_OK : SQLITE_ERROR, db_, "point select");
            const auto *v = static_cast<const uint8_t *>(sqlite3_column_blob(point_, 0));
            value_.assign(v, v + sqlite3_column_bytes(point_, 0));
            sqlite3_reset(point_);
            std::memcpy(value_.data() + value_.size() - 8, &stamp, sizeof stamp);
            sqlite3_bind_blob(update_, 1, value_.data(), static_cast<int>(value_.size()), SQLITE_STATIC);
            sqlite3_bind_int64(update_, 2, static_cast<sqlite3_int64>(slots[i]));
            sqlCheck(sqlite3_step(update_), db_, "update");
            sqlite3_reset(update_);
        }
        exec("COMMIT");
    }
    void sequential(KIV_SLOT first) {
        exec("BEGIN");
        sqlite3_bind_int64(range_, 1, static_cast<sqlite3_int64>(first));
        uint32_t got = 0;
        while (sqlite3_step(range_) == SQLITE_ROW) {
            const auto *v = static_cast<const uint8_t *>(sqlite3_column_blob(range_, 0));
            g_sink += v[sqlite3_column_bytes(range_, 0) - 1];
            ++got;
        }
        sqlite3_reset(range_);
        sqlCheck(got == KIV_ITEMS_MAX ? SQLITE_OK : SQLITE_ERROR, db_, "range select");
        exec("COMMIT");
    }

  private:
    void open() {
        sqlCheck(sqlite3_open((dir_ + "/kv.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA cache_size=-65536");
        exec("PRAGMA mmap_size=0");
    }
    void prepare() {
        sqlCheck(sqlite3_prepare_v2(db_, "SELECT v FROM kv WHERE k = ?", -1, &point_, nullptr), db_, "prepare");
        sqlCheck(sqlite3_prepare_v2(db_, "SELECT v FROM kv WHERE k >= ? ORDER BY k LIMIT 63", -1, &range_, nullptr),
                 db_, "prepare");
        sqlCheck(sqlite3_prepare_v2(db_, "UPDATE kv SET v = ? WHERE k = ?", -1, &update_, nullptr), db_, "prepare");
    }
    void close() {
        sqlite3_finalize(point_);
        sqlite3_finalize(range_);
        sqlite3_finalize(update_);
        point_ = range_ = update_ = nullptr;
        sqlite3_close(db_);
        db_ = nullptr;
    }
    std::string dir_;
    sqlite3_stmt *point_ = nullptr;
    sqlite3_stmt *range_ = nullptr;
    sqlite3_stmt *update_ = nullptr;
    std::vector<uint8_t> value_;
};
#endif

// ---- the systems side by side ----------------------------------------------

struct World {
    // Counts the syncs of the core's files (only they go through the
    // engine's file functions), installed before any is opened.
    kivbench::FileCounter counter;
    ScratchDir coreDir, lmdbDir, sqlDir;
    Core core{coreDir.path()};
#ifdef KIV_HAVE_LMDB
    Lmdb lmdb{lmdbDir.path(), core};
#endif
#ifdef KIV_HAVE_SQLITE3
    Sqlite sql{sqlDir.path(), core};
#endif
};

// Made by the first benchmark that runs, destroyed before the platform
// support stops (main).
std::unique_ptr<World> g_world;

World &world() {
    if (!g_world) g_world = std::make_unique<World>();
    return *g_world;
}

std::vector<KIV_SLOT> randomSlots(size_t n, KIV_SLOT lo, KIV_SLOT hi, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<KIV_SLOT> d(lo, hi);
    std::vector<KIV_SLOT> v(n);
    for (KIV_SLOT &s : v) s = d(rng);
    return v;
}

// One named pass per system, run kRounds times in rotated order
// (bench_rounds.h); the unit of the times per operation is the counter's
// name, the first pass is the core's.
void rounds(benchmark::State &state, const std::vector<Pass> &passes, double opsPerPass, const char *unit = "ns/read",
            double scale = 1e9) {
    kivbench::rounds(state, passes, opsPerPass, kRounds, unit, scale);
    benchmark::DoNotOptimize(g_sink);
}

void BM_WarmPointReads(benchmark::State &state) {
    World &w = world();
    constexpr size_t kSet = 10000;
    std::vector<KIV_SLOT> set = randomSlots(kSet, 1, kRows, 7);
    std::vector<Pass> p;
    p.push_back({"core", nullptr, [&](int) {
                     for (KIV_SLOT s : set) w.core.get(s);
                 }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb", nullptr, [&](int) {
                     MDB_txn *txn = w.lmdb.begin();
                     for (KIV_SLOT s : set) w.lmdb.get(txn, s);
                     mdb_txn_abort(txn);
                 }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) { w.sql.batch(set.data(), static_cast<uint32_t>(set.size())); }});
#endif
    // Every system reads the working set once before the rounds.
    for (Pass &x : p) x.run(0);
    std::shuffle(set.begin(), set.end(), std::mt19937(3));
    rounds(state, p, kSet);
}

void BM_ColdPointReads(benchmark::State &state) {
    World &w = world();
    constexpr size_t kReads = 1000;
    std::vector<Pass> p;
    p.push_back({"core", [&](int) { w.core.reopen([&] { dropPages(w.core.dir()); }); },
                 [&](int r) {
                     for (KIV_SLOT s : randomSlots(kReads, 1, kRows, 100u + static_cast<uint32_t>(r))) w.core.get(s);
                 }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb", [&](int) { w.lmdb.reopen([&] { dropPages(w.lmdb.dir()); }); },
                 [&](int r) {
                     MDB_txn *txn = w.lmdb.begin();
                     for (KIV_SLOT s : randomSlots(kReads, 1, kRows, 100u + static_cast<uint32_t>(r)))
                         w.lmdb.get(txn, s);
                     mdb_txn_abort(txn);
                 }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", [&](int) { w.sql.reopen([&] { dropPages(w.sql.dir()); }); },
                 [&](int r) {
                     const auto slots = randomSlots(kReads, 1, kRows, 100u + static_cast<uint32_t>(r));
                     w.sql.batch(slots.data(), static_cast<uint32_t>(slots.size()));
                 }});
#endif
    rounds(state, p, kReads);
}

void BM_Batch63(benchmark::State &state) {
    World &w = world();
    constexpr uint32_t kBatches = 200;
    const std::vector<KIV_SLOT> slots = randomSlots(size_t{kBatches} * KIV_ITEMS_MAX, 1, kRows, 11);
    std::vector<Pass> p;
    p.push_back({"core", nullptr, [&](int) {
                     for (uint32_t b = 0; b < kBatches; ++b) w.core.batch(&slots[b * KIV_ITEMS_MAX], KIV_ITEMS_MAX);
                 }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb", nullptr, [&](int) {
                     for (uint32_t b = 0; b < kBatches; ++b) w.lmdb.batch(&slots[b * KIV_ITEMS_MAX], KIV_ITEMS_MAX);
                 }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (uint32_t b = 0; b < kBatches; ++b) w.sql.batch(&slots[b * KIV_ITEMS_MAX], KIV_ITEMS_MAX);
                 }});
#endif
    for (Pass &x : p) x.run(0);
    rounds(state, p, double{kBatches} * KIV_ITEMS_MAX);
}

void BM_ReadAhead(benchmark::State &state) {
    World &w = world();
    constexpr uint32_t kWindows = 100;
    const std::vector<KIV_SLOT> starts = randomSlots(kWindows, 1, kRows - KIV_ITEMS_MAX + 1, 13);
    // The core's timed part leaves out the clearing of its cache before each
    // window.
    auto coreWindows = [&](bool ahead) {
        double t = 0;
        for (KIV_SLOT first : starts) {
            w.core.clearCache();
            t += seconds([&] {
                if (ahead)
                    w.core.readAhead(first);
                else
                    for (KIV_SLOT s = first; s < first + KIV_ITEMS_MAX; ++s) w.core.get(s);
            });
        }
        return t;
    };
    std::vector<std::vector<double>> ns(4), ratio(4);
    const char *names[4] = {"core", "core no read-ahead", "lmdb", "sqlite"};
    const double reads = double{kWindows} * KIV_ITEMS_MAX;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            double t[4] = {-1, -1, -1, -1};
            for (int k = 0; k < 4; ++k) {
                switch ((k + r) % 4) {
                    case 0:
                        t[0] = coreWindows(true);
                        break;
                    case 1:
                        t[1] = coreWindows(false);
                        break;
#ifdef KIV_HAVE_LMDB
                    case 2:
                        t[2] = seconds([&] {
                            for (KIV_SLOT first : starts) w.lmdb.sequential(first);
                        });
                        break;
#endif
#ifdef KIV_HAVE_SQLITE3
                    case 3:
                        t[3] = seconds([&] {
                            for (KIV_SLOT first : starts) w.sql.sequential(first);
                        });
                        break;
#endif
                    default:
                        break;
                }
            }
            for (size_t i = 0; i < 4; ++i) {
                if (t[i] < 0) continue;
                ns[i].push_back(1e9 * t[i] / reads);
                if (i != 0) ratio[i].push_back(t[0] / t[i]);
            }
        }
    }
    for (size_t i = 0; i < 4; ++i) {
        if (ns[i].empty()) continue;
        state.counters[std::string("ns/read ") + names[i]] = median(ns[i]);
        if (i != 0) state.counters[std::string("core/") + names[i]] = median(ratio[i]);
    }
    w.core.clearCache();
    benchmark::DoNotOptimize(g_sink);
}

void BM_Commit(benchmark::State &state) {
    World &w = world();
    const auto n = static_cast<uint32_t>(state.range(0));
    const uint32_t commits = n == 1 ? 40 : 10;
    const size_t rowBytes = w.core.value(1).size();
    ScratchDir floorDir;
    SyncFloor floor(floorDir.path());
    const uint64_t syncs0 = kivbench::FileCounter::syncs;
#ifdef KIV_HAVE_LMDB
    w.lmdb.durable();
#endif
    std::vector<Pass> p;
    auto slotsOf = [n, commits](int r) {
        return randomSlots(size_t{commits} * n, 1, kRows, 500u + static_cast<uint32_t>(r));
    };
    std::vector<KIV_SLOT> slots;
    const auto prepare = [&](int r) { slots = slotsOf(r); };
    p.push_back({"core", prepare, [&](int r) {
                     for (uint32_t c = 0; c < commits; ++c) w.core.commit(&slots[c * n], n, static_cast<uint32_t>(r));
                 }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb", prepare, [&](int r) {
                     for (uint32_t c = 0; c < commits; ++c) w.lmdb.commit(&slots[c * n], n, static_cast<uint32_t>(r));
                 }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", prepare, [&](int r) {
                     for (uint32_t c = 0; c < commits; ++c) w.sql.commit(&slots[c * n], n, static_cast<uint32_t>(r));
                 }});
#endif
    p.push_back({"fdatasync floor", nullptr, [&](int) {
                     for (uint32_t c = 0; c < commits; ++c) floor.commit(rowBytes * n);
                 }});
    rounds(state, p, commits, "us/commit", 1e6);
    state.counters["core syncs/commit"] =
        static_cast<double>(kivbench::FileCounter::syncs - syncs0) / (static_cast<double>(commits) * kRounds);
    state.SetLabel(std::to_string(n) + (n == 1 ? " row" : " rows") + " a commit");
}

} // namespace

BENCHMARK(BM_WarmPointReads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdPointReads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Batch63)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAhead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Commit)->Arg(1)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
