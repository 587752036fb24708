// hash_index_bench.cpp - the core's hash index beside LMDB (when installed)
// and SQLite's C API on the same entries: 10^6 distinct 8-byte integer keys
// with a row id (key(i) = i times an odd constant modulo 2^40, so the keys
// come in random order; id i), in the hash drawer of a one-key catalog
// driven through the index floor (hash_insert, hash_locpos); in LMDB under
// MDB_INTEGERKEY keys with the id as value; in SQLite a table t(id INTEGER
// PRIMARY KEY, k INTEGER) with an index on k.
//
// Durability: none of the three syncs (the core's database durability=UNSAFE,
// LMDB MDB_NOSYNC, SQLite WAL with synchronous=OFF). Caches hold the whole
// index: the core's item cache 200,000 objects, SQLite's page cache 256 MiB.
//
// Each benchmark runs rounds; a round runs one pass of every system, the
// order rotated each round, and the counters are the medians of each
// system's time per operation and of the per-round ratios core/peer (above
// 1 the core is slower).
//
//  random insert  each pass starts from an empty index and inserts all 10^6
//                 entries, committing every 10,000. Three rounds; the
//                 indexes of the last one serve the lookups.
//  point lookup   100,000 random keys of the 10^6 in a pass, inside one read
//                 transaction.
//  key patterns   10^6 sequential keys (1, 2, 3, ...) and 10^6 keys 64
//                 apart, each into an empty hash index: the buckets made,
//                 the deepest depth and the fill (entries per bucket).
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
#include "core/values/values.h"
#include "core/trans/trans.h"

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

// Entry i (1-based): a key that the odd multiplier spreads over [0, 2^40),
// distinct for every i below 2^40, and the row id i.
int64_t keyOf(uint64_t i) { return static_cast<int64_t>((i * 0x9E3779B97F4A7C15ull) & ((uint64_t{1} << 40) - 1)); }

// One table kv (k int64 not null, a unique hash key on k) with the key's
// hash drawer 6.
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
      {"dwrid":6,"tabid":"1(kv)","srcid":0,"type":"hash"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"kv","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"k","type":{"data_type":"int64"},"keyid":0,"usage":1,"not_null":"nn_k"}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"type":"primary","method":"hash","nocols":1,"cols":[{"colid":"0(k)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

// ---- the core's hash index ---------------------------------------------------

class Core {
  public:
    Core() : db_(dir_.path(), kIndexCatalog, "storage=ONDISK;durability=UNSAFE") {
        db_.setCacheSize(200000);
        db_.open();
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_.dbi()->sch, "kv", nullptr);
        benchCheck(ti != nullptr ? sOKAY : eNOTFOUND, "table kv");
        table_ = sch_tbl_constant(ti);
        hi_.ki = sch_tbl_primary_key(ti) != nullptr ? sch_tbl_primary_key(ti) : ti->keys[0];
        hi_.dbi = db_.dbi();
        benchCheck(hi_.ki != nullptr && hi_.ki->method == KIV_KEY_METHOD_HASH ? sOKAY : eNOTFOUND, "hash key");
        tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        benchCheck(sv_create(&sv_, hi_.ki, tag_), "sv_create");
    }
    ~Core() {
        sv_destroy(sv_);
        PSP_FREE_TAG(tag_);
    }
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // Keys key(first) ... key(last), row id i, committed every kBatch.
    template <class Key>
    void insertRange(uint64_t last, Key key) {
        for (uint64_t first = 1; first <= last; first += kBatch) {
            KIV_TRANS tr = nullptr;
            benchCheck(dbStartUpdate(db_.db(), &table_, 1, KIV_LOCK_NONE, 0, &tr), "dbStartUpdate");
            for (uint64_t i = first; i < first + kBatch && i <= last; ++i)
                benchCheck(hash_insert(&hi_, value(key(i)), static_cast<KIV_SLOT>(i), db_.err()), "hash_insert");
            benchCheck(transEnd(tr), "transEnd");
        }
    }
    void insertAll() { insertRange(kEntries, keyOf); }

    void lookups(const std::vector<uint64_t> &which) {
        const KIV_TRANS tr = startRead();
        for (uint64_t i : which) {
            HASH_CURR c{};
            benchCheck(hash_locpos(&hi_, &c, KIV_FORWARD, value(keyOf(i)), 0, db_.err()), "hash_locpos");
            benchCheck(c.slot == i ? sOKAY : eDBCORRUPTED, "lookup id");
            g_sink += c.slot;
        }
        benchCheck(transEnd(tr), "transEnd");
    }

    HASH_CHECK_INFO check(uint64_t entries) {
        const KIV_TRANS tr = startRead();
        HASH_CHECK_INFO info{};
        benchCheck(hash_check(&hi_, db_.err(), &info), "hash_check");
        benchCheck(info.entries == entries ? sOKAY : eDBCORRUPTED, "entries");
        benchCheck(transEnd(tr), "transEnd");
        return info;
    }

    // After the insert benchmark: the index holds every entry, soundly.
    void verifyLoaded() { (void)check(kEntries); }

  private:
    KIV_SEARCH_VAL value(int64_t k) {
        KIV_VALUE v{};
        v.status = vsOKAY;
        v.type = KIV_INT64;
        v.vt.i64v = k;
        benchCheck(sv_update_col(sv_, sch_elem_col(&hi_.ki->elems[0]), &v), "sv_update_col");
        return sv_;
    }
    KIV_TRANS startRead() {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartRead(db_.db(), &table_, 1, KIV_FALSE, &tr), "dbStartRead");
        return tr;
    }

    ScratchDir dir_;
    kivbench::CoreDb db_;
    KIV_TABLE_ID table_ = 0;
    HASH_INFO hi_{};
    PSP_MEMTAG tag_ = nullptr;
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

// The shape the index takes for regular keys: reported, not timed.
void BM_KeyPatterns(benchmark::State &state) {
    const int64_t apart = state.range(0);
    HASH_CHECK_INFO info{};
    for (auto _ : state) {
        Core core;
        core.insertRange(kEntries, [apart](uint64_t i) { return static_cast<int64_t>(i) * apart; });
        info = core.check(kEntries);
    }
    state.counters["buckets"] = static_cast<double>(info.buckets);
    state.counters["deepest"] = info.deepest;
    state.counters["global_depth"] = info.globalDepth;
    state.counters["per_bucket"] = static_cast<double>(info.entries) / static_cast<double>(info.buckets);
    state.SetLabel(apart == 1 ? "sequential" : std::to_string(apart) + " apart");
}

} // namespace

BENCHMARK(BM_RandomInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PointLookup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyPatterns)->Arg(1)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
