// avl_index_bench.cpp - the core's AVL index beside LMDB (when installed)
// and SQLite's C API on the same entries: 10^6 rows of an 8-byte integer
// key (key(i) = i times an odd constant modulo 2^40, so the keys are
// distinct and come in random order) in slot i of a one-table catalog whose
// key is an AVL key, so the rows themselves are the tree's nodes; in LMDB
// under MDB_INTEGERKEY keys with the id as value; in SQLite a table t(id
// INTEGER PRIMARY KEY, k INTEGER) with an index on k.
//
// Durability: none of the three syncs (the core's durability=UNSAFE, LMDB
// MDB_NOSYNC, SQLite WAL with synchronous=OFF). Caches hold everything: the
// core's item cache 1,100,000 objects (each row is one), SQLite's page
// cache 256 MiB (LMDB maps the file).
//
// Each benchmark runs rounds; a round runs one pass of every system, the
// order rotated each round, and the counters are the medians of each
// system's time per operation and of the per-round ratios core/peer (above
// 1 the core is slower).
//
//  random insert  each pass starts empty and inserts all 10^6, committing
//                 every 10,000 (the core: dio_new_item of the row with its
//                 key column, then avl_insert; LMDB mdb_put; SQLite the
//                 prepared INSERT, which also writes the table's own tree).
//                 Three rounds; the last one's data serve the lookups.
//  point lookup   100,000 random keys in a pass inside one read transaction
//                 (avl_locate with id 0 and the row after the place, as a
//                 key cursor does; mdb_get; SELECT id WHERE k = ?).
#include <benchmark/benchmark.h>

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
#include "core/values/values.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#ifdef KIV_HAVE_LMDB
#include <lmdb.h>
#endif
#include "peer_check.h"
#include "point_peers.h"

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
constexpr int kInsertRounds = 3;
constexpr int kReadRounds = 7;

uint64_t g_sink = 0;

int64_t keyOf(uint64_t i) { return static_cast<int64_t>((i * 0x9E3779B97F4A7C15ull) & ((uint64_t{1} << 40) - 1)); }

// One table kv (k int64 not null) with an AVL key on k: no drawer but the
// table's.
const char *const kAvlCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":1,
    "encryption":"none",
    "maxdrawers":6,
    "nodrawers":6,
    "nextdrawer":6,
    "maxtabs":2,
    "notabs":2,
    "nexttab":2,
    "drawers":[
      {"dwrid":5,"tabid":"1(kv)","srcid":1,"type":"table"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"kv","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"k","type":{"data_type":"int64"},"keyid":0,"usage":1,"not_null":"nn_k"}
        ],
        "keys":[
          {"keyid":0,"dwrid":-1,"type":"nonunique","method":"avl","nocols":1,"cols":[{"colid":"0(k)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

// ---- the core's AVL index ----------------------------------------------------

class Core {
  public:
    Core() : db_(dir_.path(), kAvlCatalog, "storage=ONDISK;durability=UNSAFE") {
        db_.setCacheSize(1100000);
        db_.open();
        ti_ = sch_find_table_by_name(db_.dbi()->sch, "kv", nullptr);
        benchCheck(ti_ != nullptr ? sOKAY : eNOTFOUND, "table kv");
        table_ = sch_tbl_constant(ti_);
        ki_ = ti_->keys[0];
        col_ = sch_find_col_by_name(ti_, "k");
        benchCheck(ki_ != nullptr && sch_key_method(ki_) == KIV_KEY_METHOD_AVL && col_ != nullptr ? sOKAY : eNOTFOUND,
                   "AVL key");
        benchCheck(sv_create(&sv_, ki_, db_.db()->head.mtag), "sv_create");
    }
    ~Core() { sv_destroy(sv_); }
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    void insertAll() {
        KIV_DRAWER drawer = sch_tbl_drawer(ti_);
        for (uint64_t first = 1; first <= kEntries; first += kBatch) {
            KIV_TRANS tr = nullptr;
            benchCheck(dbStartUpdate(db_.db(), &table_, 1, KIV_LOCK_NONE, 0, &tr), "dbStartUpdate");
            if (first == 1) {
                KIV_DB_OBJ *o = nullptr;
                ITEMHNDL h = nullptr;
                benchCheck(dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, db_.err(), db_.dbi()), "item zero");
                benchCheck(dio_write(h), "dio_write");
            }
            for (uint64_t i = first; i < first + kBatch && i <= kEntries; ++i) {
                const int64_t k = keyOf(i);
                KIV_DB_OBJ *o = nullptr;
                ITEMHNDL h = nullptr;
                benchCheck(
                    dio_new_item(ti_, drawer, static_cast<KIV_SLOT>(i), dio_create_row, &o, &h, db_.err(), db_.dbi()),
                    "row");
                auto *base = static_cast<uint8_t *>(o->obj.row.data.buffer.col_data);
                std::memcpy(base + sch_col_offset(col_), &k, sizeof k);
                if (sch_col_has_value_offset(col_) != 0) base[sch_col_has_value_offset(col_)] = 1;
                o->obj.row.data.buffer.col_status[sch_find_col_active_ndx(ti_, sch_col_ndx(col_))] = vsOKAY;
                benchCheck(dio_write(h), "dio_write");
                benchCheck(avl_insert(ki_, value(k), static_cast<KIV_SLOT>(i), db_.err(), db_.dbi()), "avl_insert");
            }
            benchCheck(transEnd(tr), "transEnd");
        }
    }

    void lookups(const std::vector<uint64_t> &which) {
        const KIV_TRANS tr = startRead();
        for (uint64_t i : which) {
            KIV_SLOT addr = 0, next = 0, prev = 0;
            const KIV_RETCODE rc =
                avl_locate(ki_, nullptr, KIV_FORWARD, value(keyOf(i)), 0, &addr, &next, &prev, db_.err(), db_.dbi());
            benchCheck(rc == sNOTFOUND ? sOKAY : rc, "avl_locate");
            benchCheck(next == i ? sOKAY : eDBCORRUPTED, "lookup id");
            g_sink += next;
        }
        benchCheck(transEnd(tr), "transEnd");
    }

    void check() {
        const KIV_TRANS tr = startRead();
        AVL_CHECK_INFO info{};
        benchCheck(avl_check(ki_, db_.err(), db_.dbi(), &info), "avl_check");
        benchCheck(info.rows == kEntries ? sOKAY : eDBCORRUPTED, "rows");
        benchCheck(transEnd(tr), "transEnd");
    }

    // After the insert benchmark: the index holds every entry, soundly.
    void verifyLoaded() { check(); }

  private:
    KIV_SEARCH_VAL value(int64_t k) {
        KIV_VALUE v{};
        v.status = vsOKAY;
        v.type = KIV_INT64;
        v.vt.i64v = k;
        benchCheck(sv_update_col(sv_, col_, &v), "sv_update_col");
        return sv_;
    }
    KIV_TRANS startRead() {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartRead(db_.db(), &table_, 1, KIV_FALSE, &tr), "dbStartRead");
        return tr;
    }

    ScratchDir dir_;
    kivbench::CoreDb db_;
    SCH_TBL_INFO_C ti_ = nullptr;
    KIV_TABLE_ID table_ = 0;
    SCH_KEY_INFO_C ki_ = nullptr;
    SCH_COL_INFO_C col_ = nullptr;
    KIV_SEARCH_VAL sv_ = nullptr;
};

// ---- the systems side by side ----------------------------------------------

const kivbench::PointSpec kSpec{kEntries, kBatch, keyOf, kLookups, kInsertRounds, kReadRounds};

// Destroyed before the platform support stops (main).
std::unique_ptr<kivbench::PointWorld<Core>> g_world;

kivbench::PointWorld<Core> &world() {
    if (!g_world) g_world = std::make_unique<kivbench::PointWorld<Core>>(kSpec);
    return *g_world;
}

void BM_RandomInsert(benchmark::State &state) { kivbench::pointInserts(state, world()); }

void BM_PointLookup(benchmark::State &state) {
    kivbench::pointLookups(state, world());
    benchmark::DoNotOptimize(g_sink);
}

} // namespace

BENCHMARK(BM_RandomInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PointLookup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
