// btree_index_bench.cpp - the core's B-tree index beside LMDB (when
// installed) and SQLite's C API on the same entries: 10^6 entries of an
// 8-byte integer key and a row id (key(i) = i times an odd constant modulo
// 2^40, so the keys are distinct and come in random order; id i), in the
// B-tree drawer of a one-key catalog driven through the index floor by a
// kind of this program's own (the key's int64 in the key buffer, then the
// id); in LMDB under MDB_INTEGERKEY keys with the id as value; in SQLite a
// table t(id INTEGER PRIMARY KEY, k INTEGER) with an index on k, whose
// entries are exactly (k, id).
//
// Durability: none of the three syncs (the core's database durability=UNSAFE,
// LMDB MDB_NOSYNC, SQLite WAL with synchronous=OFF): the figures are the
// index's work, not the disk's; the commits still write. Caches hold the
// whole tree: the core's item cache 200,000 objects, SQLite's page cache
// 256 MiB (LMDB maps the file).
//
// Each benchmark runs rounds; a round runs one pass of every system, the
// order rotated each round, and the counters are the medians of each
// system's time per operation and of the per-round ratios core/peer (above
// 1 the core is slower).
//
//  random insert  each pass starts from an empty index and inserts all 10^6
//                 entries, committing every 10,000 (the core dbStartUpdate
//                 ... btree_insert ... transEnd; LMDB mdb_put in a write
//                 transaction; SQLite the prepared INSERT between BEGIN and
//                 COMMIT, which also appends the row to the table's own
//                 tree). Three rounds; the trees of the last one serve the
//                 reads below.
//  point lookup   100,000 random keys of the 10^6 in a pass, inside one read
//                 transaction (btree_locpos; mdb_get; the prepared SELECT id
//                 WHERE k = ?, answered from the index).
//  range scan     10,000 scans of 100 consecutive entries from a random key,
//                 forward or backward, inside one read transaction
//                 (btree_locpos then btree_adjacent; an LMDB cursor
//                 MDB_SET_RANGE/MDB_NEXT or MDB_SET/MDB_PREV; SELECT ... WHERE
//                 k >= ? ORDER BY k LIMIT 100, or k <= ? ... DESC).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "base/errors/errorapi.h"
#include "core/index/index.h"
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

constexpr uint64_t kEntries = 1000000;
constexpr uint64_t kBatch = 10000;
constexpr uint32_t kLookups = 100000;
constexpr uint32_t kScans = 10000;
constexpr uint32_t kScanLen = 100;
constexpr int kInsertRounds = 3;
constexpr int kReadRounds = 7;

uint64_t g_sink = 0;

// Entry i (1-based): a key that the odd multiplier spreads over [0, 2^40),
// distinct for every i below 2^40, and the row id i.
int64_t keyOf(uint64_t i) { return static_cast<int64_t>((i * 0x9E3779B97F4A7C15ull) & ((uint64_t{1} << 40) - 1)); }

// One table kv (k int64 not null, an index on k) with the key's B-tree
// drawer 6.
const char *const kIndexCatalog = R"JSON({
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
      {"dwrid":5,"tabid":"1(kv)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(kv)","srcid":0,"type":"btree"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"kv","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"k","type":{"data_type":"int64"},"keyid":0,"usage":1,"not_null":"nn_k"}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"type":"nonunique","method":"btree","nocols":1,"cols":[{"colid":"0(k)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

// ---- the core's B-tree through a kind of this program ----------------------

// The kind's context: the key (its drawer, its buffer layout) and the member.
struct IndexKind {
    SCH_KEY_INFO_C ki = nullptr;
    DB_INSTANCE *dbi = nullptr;
};

int64_t entryKey(const IndexKind *k, const void *data) {
    int64_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t *>(data) + k->ki->elems[0].ptr, sizeof v);
    return v;
}

KIV_COMPARE order(int64_t a, int64_t b) { return a < b ? KIV_LT : (a > b ? KIV_GT : KIV_EQ); }

KIV_RETCODE allocNode(void *ctx, KIV_SLOT *slot, KIV_NODE **node, ITEMHNDL *handle, KIV_ERR hErr) {
    auto *k = static_cast<IndexKind *>(ctx);
    KIV_TRY(dio_allocNextSlot(sch_key_drawer_ndx(k->ki), slot, hErr, k->dbi));
    return dio_new_index_node(k->ki, *slot, node, handle, hErr, k->dbi);
}

KIV_RETCODE readNode(void *ctx, KIV_SLOT slot, KIV_HOLD hold, KIV_NODE **node, ITEMHNDL *handle, KIV_ERR hErr) {
    auto *k = static_cast<IndexKind *>(ctx);
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_index_node(k->ki, slot, hold, node, handle, &st, hErr, k->dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0) {
        dio_release(*handle);
        *handle = nullptr;
        return KIV_RAISE(hErr, eDELETED, "readNode");
    }
    return sOKAY;
}

KIV_RETCODE compareData(void *ctx, const void *value, KIV_SLOT id, const void *data, KIV_SLOT entry_id,
                        KIV_COMPARE *cmp) {
    *cmp = order(*static_cast<const int64_t *>(value), entryKey(static_cast<IndexKind *>(ctx), data));
    if (*cmp == KIV_EQ) *cmp = btree_compare_ids(id, entry_id);
    return sOKAY;
}

// The value goes where the key buffer keeps the column, with its has-value
// byte set when the layout has one (the compact form stores only present
// values).
KIV_RETCODE insertData(KIV_NODE *node, const void *value, uint16_t pos) {
    const auto ki = static_cast<SCH_KEY_INFO_C>(node->ptr);
    uint8_t *entry = btree_entry(node, pos);
    std::memcpy(entry + ki->elems[0].ptr, value, sizeof(int64_t));
    if (ki->elems[0].has_value_off != 0) entry[ki->elems[0].has_value_off] = 1;
    return sOKAY;
}

const B_TREE_FCNS kFcns{allocNode, readNode, compareData, insertData, nullptr, nullptr, nullptr, nullptr};

struct Found {
    const IndexKind *kind;
    int64_t key;
    KIV_SLOT id;
};

KIV_RETCODE found(void *ctx, const void *data, uint16_t, KIV_SLOT id) {
    auto *f = static_cast<Found *>(ctx);
    f->key = entryKey(f->kind, data);
    f->id = id;
    return sOKAY;
}

class Core {
  public:
    Core() : db_(dir_.path(), kIndexCatalog, "storage=ONDISK;durability=UNSAFE") {
        db_.setCacheSize(200000);
        db_.open();
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_.dbi()->sch, "kv", nullptr);
        benchCheck(ti != nullptr ? sOKAY : eNOTFOUND, "table kv");
        table_ = sch_tbl_constant(ti);
        kind_.ki = sch_tbl_primary_key(ti) != nullptr ? sch_tbl_primary_key(ti) : ti->keys[0];
        kind_.dbi = db_.dbi();
        benchCheck(kind_.ki != nullptr && sch_key_byte_len(kind_.ki) >= sizeof(int64_t) ? sOKAY : eNOTFOUND, "key");
    }

    void insertAll() {
        for (uint64_t first = 1; first <= kEntries; first += kBatch) {
            KIV_TRANS tr = nullptr;
            benchCheck(dbStartUpdate(db_.db(), &table_, 1, KIV_LOCK_NONE, 0, &tr), "dbStartUpdate");
            for (uint64_t i = first; i < first + kBatch && i <= kEntries; ++i) {
                const int64_t k = keyOf(i);
                benchCheck(btree_insert(&kFcns, &kind_, nullptr, &k, static_cast<KIV_SLOT>(i), db_.err()),
                           "btree_insert");
            }
            benchCheck(transEnd(tr), "transEnd");
        }
    }

    void lookups(const std::vector<uint64_t> &which) {
        const KIV_TRANS tr = startRead();
        for (uint64_t i : which) {
            const int64_t k = keyOf(i);
            B_TREE_CURR c{};
            Found f{&kind_, 0, 0};
            benchCheck(btree_locpos(&kFcns, &kind_, &c, KIV_FORWARD, &k, 0, db_.err(), found, &f), "btree_locpos");
            benchCheck(f.id == i ? sOKAY : eDBCORRUPTED, "lookup id");
            g_sink += f.id;
        }
        benchCheck(transEnd(tr), "transEnd");
    }

    // Entries visited by the scans from the keys of which.
    uint64_t scans(const std::vector<uint64_t> &which, KIV_DIRECTION dir) {
        uint64_t seen = 0;
        const KIV_TRANS tr = startRead();
        for (uint64_t i : which) {
            const int64_t k = keyOf(i);
            B_TREE_CURR c{};
            Found f{&kind_, 0, 0};
            benchCheck(btree_locpos(&kFcns, &kind_, &c, dir, &k, 0, db_.err(), found, &f), "btree_locpos");
            for (uint32_t n = 1;; ++n) {
                ++seen;
                g_sink += f.id;
                if (n == kScanLen) break;
                const KIV_RETCODE rc = btree_adjacent(&kFcns, &kind_, &c, dir, KIV_TRUE, db_.err(), found, &f);
                if (rc == sNOTFOUND) break;
                benchCheck(rc, "btree_adjacent");
            }
        }
        benchCheck(transEnd(tr), "transEnd");
        return seen;
    }

    void check() {
        const KIV_TRANS tr = startRead();
        B_TREE_CHECK_INFO info{};
        benchCheck(btree_check(&kFcns, &kind_, db_.err(), &info), "btree_check");
        benchCheck(info.entries == kEntries ? sOKAY : eDBCORRUPTED, "entries");
        benchCheck(transEnd(tr), "transEnd");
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
    IndexKind kind_;
};

// ---- LMDB ------------------------------------------------------------------

#ifdef KIV_HAVE_LMDB
class Lmdb {
  public:
    Lmdb() {
        lmdbCheck(mdb_env_create(&env_), "mdb_env_create");
        lmdbCheck(mdb_env_set_mapsize(env_, size_t{1} << 30), "mdb_env_set_mapsize");
        lmdbCheck(mdb_env_open(env_, dir_.path().c_str(), MDB_NOSYNC, 0644), "mdb_env_open");
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        lmdbCheck(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi_), "mdb_dbi_open");
        lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
    }
    ~Lmdb() { mdb_env_close(env_); }
    Lmdb(const Lmdb &) = delete;
    Lmdb &operator=(const Lmdb &) = delete;

    void insertAll() {
        for (uint64_t first = 1; first <= kEntries; first += kBatch) {
            MDB_txn *txn = nullptr;
            lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
            for (uint64_t i = first; i < first + kBatch && i <= kEntries; ++i) {
                uint64_t k = static_cast<uint64_t>(keyOf(i)), id = i;
                MDB_val key{sizeof k, &k}, val{sizeof id, &id};
                lmdbCheck(mdb_put(txn, dbi_, &key, &val, 0), "mdb_put");
            }
            lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }

    void lookups(const std::vector<uint64_t> &which) {
        MDB_txn *txn = startRead();
        for (uint64_t i : which) {
            uint64_t k = static_cast<uint64_t>(keyOf(i));
            MDB_val key{sizeof k, &k}, val{};
            lmdbCheck(mdb_get(txn, dbi_, &key, &val), "mdb_get");
            uint64_t id = 0;
            std::memcpy(&id, val.mv_data, sizeof id);
            lmdbCheck(id == i ? MDB_SUCCESS : MDB_CORRUPTED, "lookup id");
            g_sink += id;
        }
        mdb_txn_abort(txn);
    }

    uint64_t scans(const std::vector<uint64_t> &which, KIV_DIRECTION dir) {
        uint64_t seen = 0;
        MDB_txn *txn = startRead();
        MDB_cursor *cur = nullptr;
        lmdbCheck(mdb_cursor_open(txn, dbi_, &cur), "mdb_cursor_open");
        const MDB_cursor_op first = dir == KIV_FORWARD ? MDB_SET_RANGE : MDB_SET,
                            next = dir == KIV_FORWARD ? MDB_NEXT : MDB_PREV;
        for (uint64_t i : which) {
            uint64_t k = static_cast<uint64_t>(keyOf(i));
            MDB_val key{sizeof k, &k}, val{};
            int rc = mdb_cursor_get(cur, &key, &val, first);
            for (uint32_t n = 0; rc == MDB_SUCCESS; rc = mdb_cursor_get(cur, &key, &val, next)) {
                uint64_t id = 0;
                std::memcpy(&id, val.mv_data, sizeof id);
                g_sink += id;
                ++seen;
                if (++n == kScanLen) break;
            }
            if (rc != MDB_NOTFOUND) lmdbCheck(rc, "mdb_cursor_get");
        }
        mdb_cursor_close(cur);
        mdb_txn_abort(txn);
        return seen;
    }

  private:
    MDB_txn *startRead() {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
        return txn;
    }

    ScratchDir dir_;
    MDB_env *env_ = nullptr;
    MDB_dbi dbi_ = 0;
};
#endif

// ---- SQLite ----------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    Sqlite() {
        sqlCheck(sqlite3_open((dir_.path() + "/t.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=OFF");
        exec("PRAGMA cache_size=-262144");
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER)");
        exec("CREATE INDEX t_k ON t(k)");
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
        insert_ = prepare("INSERT INTO t(id, k) VALUES(?, ?)");
        point_ = prepare("SELECT id FROM t WHERE k = ?");
        forward_ = prepare("SELECT id FROM t WHERE k >= ? ORDER BY k LIMIT 100");
        backward_ = prepare("SELECT id FROM t WHERE k <= ? ORDER BY k DESC LIMIT 100");
    }
    ~Sqlite() {
        for (sqlite3_stmt *st : {begin_, commit_, insert_, point_, forward_, backward_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    void insertAll() {
        for (uint64_t first = 1; first <= kEntries; first += kBatch) {
            step(begin_, "BEGIN");
            for (uint64_t i = first; i < first + kBatch && i <= kEntries; ++i) {
                sqlite3_bind_int64(insert_, 1, static_cast<sqlite3_int64>(i));
                sqlite3_bind_int64(insert_, 2, keyOf(i));
                step(insert_, "insert");
            }
            step(commit_, "COMMIT");
        }
    }

    void lookups(const std::vector<uint64_t> &which) {
        step(begin_, "BEGIN");
        for (uint64_t i : which) {
            sqlite3_bind_int64(point_, 1, keyOf(i));
            sqlCheck(sqlite3_step(point_) == SQLITE_ROW ? SQLITE_OK : SQLITE_ERROR, db_, "point select");
            const auto id = static_cast<uint64_t>(sqlite3_column_int64(point_, 0));
            sqlCheck(id == i ? SQLITE_OK : SQLITE_ERROR, db_, "lookup id");
            g_sink += id;
            sqlite3_reset(point_);
        }
        step(commit_, "COMMIT");
    }

    uint64_t scans(const std::vector<uint64_t> &which, KIV_DIRECTION dir) {
        uint64_t seen = 0;
        sqlite3_stmt *st = dir == KIV_FORWARD ? forward_ : backward_;
        step(begin_, "BEGIN");
        for (uint64_t i : which) {
            sqlite3_bind_int64(st, 1, keyOf(i));
            int rc = 0;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                g_sink += static_cast<uint64_t>(sqlite3_column_int64(st, 0));
                ++seen;
            }
            sqlCheck(rc, db_, "range select");
            sqlite3_reset(st);
        }
        step(commit_, "COMMIT");
        return seen;
    }

  private:
    ScratchDir dir_;
    sqlite3_stmt *begin_ = nullptr;
    sqlite3_stmt *commit_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    sqlite3_stmt *point_ = nullptr;
    sqlite3_stmt *forward_ = nullptr;
    sqlite3_stmt *backward_ = nullptr;
};
#endif

// ---- the systems side by side ----------------------------------------------

// The loaded indexes the reads run on: those of the insert benchmark's last
// round, or loaded here when that benchmark was filtered out.
struct World {
    std::unique_ptr<Core> core;
#ifdef KIV_HAVE_LMDB
    std::unique_ptr<Lmdb> lmdb;
#endif
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<Sqlite> sql;
#endif

    void load() {
        if (!core) {
            core = std::make_unique<Core>();
            core->insertAll();
        }
#ifdef KIV_HAVE_LMDB
        if (!lmdb) {
            lmdb = std::make_unique<Lmdb>();
            lmdb->insertAll();
        }
#endif
#ifdef KIV_HAVE_SQLITE3
        if (!sql) {
            sql = std::make_unique<Sqlite>();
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

std::vector<uint64_t> sample(uint32_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<uint64_t> d(1, kEntries);
    std::vector<uint64_t> v(n);
    for (uint64_t &i : v) i = d(rng);
    return v;
}

// The entries a scan of kScanLen from each start visits, from the sorted
// keys: what every system must see.
uint64_t expectedSeen(const std::vector<uint64_t> &which, KIV_DIRECTION dir) {
    static const std::vector<int64_t> sorted = [] {
        std::vector<int64_t> s(kEntries);
        for (uint64_t i = 1; i <= kEntries; ++i) s[i - 1] = keyOf(i);
        std::sort(s.begin(), s.end());
        return s;
    }();
    uint64_t total = 0;
    for (uint64_t i : which) {
        const auto at =
            static_cast<uint64_t>(std::lower_bound(sorted.begin(), sorted.end(), keyOf(i)) - sorted.begin());
        total +=
            dir == KIV_FORWARD ? std::min<uint64_t>(kScanLen, kEntries - at) : std::min<uint64_t>(kScanLen, at + 1);
    }
    return total;
}

void BM_RandomInsert(benchmark::State &state) {
    World &w = world();
    // A pass's prepare drops the previous round's index before it makes an
    // empty one, so that two copies are never held at once.
    std::vector<Pass> p;
    p.push_back({"core",
                 [&](int) {
                     w.core.reset();
                     w.core = std::make_unique<Core>();
                 },
                 [&](int) { w.core->insertAll(); }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb",
                 [&](int) {
                     w.lmdb.reset();
                     w.lmdb = std::make_unique<Lmdb>();
                 },
                 [&](int) { w.lmdb->insertAll(); }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite",
                 [&](int) {
                     w.sql.reset();
                     w.sql = std::make_unique<Sqlite>();
                 },
                 [&](int) { w.sql->insertAll(); }});
#endif
    kivbench::rounds(state, p, static_cast<double>(kEntries), kInsertRounds, "ns/insert", 1e9);
    w.core->check();
}

void BM_PointLookup(benchmark::State &state) {
    World &w = world();
    w.load();
    std::vector<uint64_t> which;
    const auto prepare = [&](int r) { which = sample(kLookups, 700u + static_cast<uint32_t>(r)); };
    std::vector<Pass> p;
    p.push_back({"core", prepare, [&](int) { w.core->lookups(which); }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb", prepare, [&](int) { w.lmdb->lookups(which); }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", prepare, [&](int) { w.sql->lookups(which); }});
#endif
    kivbench::rounds(state, p, kLookups, kReadRounds, "ns/lookup", 1e9);
    benchmark::DoNotOptimize(g_sink);
}

void BM_RangeScan(benchmark::State &state) {
    World &w = world();
    w.load();
    const KIV_DIRECTION dir = state.range(0) > 0 ? KIV_FORWARD : KIV_REVERSE;
    std::vector<uint64_t> which;
    uint64_t expected = 0;
    const auto prepare = [&](int r) {
        which = sample(kScans, 800u + static_cast<uint32_t>(r));
        expected = expectedSeen(which, dir);
    };
    const auto seen = [&](uint64_t n) { benchCheck(n == expected ? sOKAY : eDBCORRUPTED, "entries scanned"); };
    std::vector<Pass> p;
    p.push_back({"core", prepare, [&](int) { seen(w.core->scans(which, dir)); }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb", prepare, [&](int) { seen(w.lmdb->scans(which, dir)); }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", prepare, [&](int) { seen(w.sql->scans(which, dir)); }});
#endif
    kivbench::rounds(state, p, kScans, kReadRounds, "us/scan", 1e6);
    state.SetLabel(dir == KIV_FORWARD ? "forward" : "backward");
    benchmark::DoNotOptimize(g_sink);
}

} // namespace

BENCHMARK(BM_RandomInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PointLookup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RangeScan)->Arg(1)->Arg(-1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
