// handle_bench.cpp - the life of a core database handle, beside SQLite's
// connection where one is comparable.
//
//  allocation   tfsAllocDatabase and dbFree of a closed handle (its tag,
//               configuration copied from the server's defaults, lists, mark
//               pool, error handle, trees). No peer allocates a closed
//               handle alone; the time per handle is reported.
//  open/close   a database of one table with 1,000 rows of about 100 bytes,
//               on disk, opened and closed again, 100 times a pass: the core
//               as its tests open it (core_open.h: tfsAllocDatabase, the
//               login, the member opened on the embedded server, which
//               opens its pack and ID-index files, the schema read from the
//               JSON catalog, dbInitializeSubsystems making the caches; then
//               dbClose and dbFree), exclusively and shared (a shared open
//               starts the server's vacuum thread for the database);
//               SQLite sqlite3_open_v2 on the same rows' file, its schema
//               read (a prepared count over sqlite_master, stepped once),
//               and sqlite3_close. The core's figure is per open and close,
//               and so is SQLite's.
//
// A benchmark runs kRounds rounds; a round runs one pass of every system,
// the order rotated each round, and the counters are the medians of each
// system's time per operation and of the per-round ratios core/peer (above
// 1 the core is slower).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "core/db/db.h"
#include "core/item/item.h"
#include "core/trans/trans.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;
#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;
#endif

constexpr KIV_SLOT kRows = 1000;
constexpr size_t kValueBytes = 100;
constexpr int kRounds = 7;
constexpr uint32_t kOpensPerPass = 100;

// ---- the core ----------------------------------------------------------------

// A database of kRows rows on a server of its own, opened in mode.
class Core {
  public:
    explicit Core(KIV_OPEN_MODE mode)
        : db_(dir_.path(), kivbench::kKvCatalog, "storage=ONDISK;durability=DURABLE", mode) {
        db_.open();
        load();
        db_.close();
    }
    void openClose() {
        db_.open();
        db_.close();
    }
    KIV_TFS tfs() const { return db_.tfs(); }

  private:
    // Every row created in one update transaction; item zero first.
    void load() {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_.dbi()->sch, "kv", nullptr);
        benchCheck(ti != nullptr ? sOKAY : eNOTFOUND, "table kv");
        const KIV_TABLE_ID table = sch_tbl_constant(ti);
        KIV_DRAWER drawer = sch_tbl_drawer(ti);
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartUpdate(db_.db(), &table, 1, KIV_LOCK_NONE, 0, &tr), "dbStartUpdate");
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        benchCheck(dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, db_.err(), db_.dbi()), "item zero");
        benchCheck(dio_write(h), "dio_write");
        for (KIV_SLOT s = 1; s <= kRows; ++s) {
            benchCheck(dio_new_item(ti, drawer, s, dio_create_row, &o, &h, db_.err(), db_.dbi()), "new row");
            benchCheck(dio_write(h), "dio_write");
        }
        benchCheck(transEnd(tr), "transEnd");
    }

    ScratchDir dir_;
    kivbench::CoreDb db_;
};

// ---- SQLite -------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sql {
  public:
    Sql() : file_(dir_.path() + "/kv.db") {
        sqlite3 *db = nullptr;
        sqlCheck(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db, "open");
        exec(db, "PRAGMA journal_mode=WAL");
        exec(db, "CREATE TABLE kv(k INTEGER PRIMARY KEY, v BLOB)");
        exec(db, "BEGIN");
        sqlite3_stmt *ins = nullptr;
        sqlCheck(sqlite3_prepare_v2(db, "INSERT INTO kv VALUES(?, ?)", -1, &ins, nullptr), db, "prepare");
        const std::vector<uint8_t> v(kValueBytes, 'v');
        for (KIV_SLOT s = 1; s <= kRows; ++s) {
            sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(s));
            sqlite3_bind_blob(ins, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
            sqlCheck(sqlite3_step(ins), db, "insert");
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        exec(db, "COMMIT");
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3_close(db);
    }
    // Opened, its schema read, closed.
    void openClose() {
        sqlite3 *db = nullptr;
        sqlCheck(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        sqlite3_stmt *st = nullptr;
        sqlCheck(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr), db, "prepare");
        sqlCheck(sqlite3_step(st), db, "schema");
        sqlite3_finalize(st);
        sqlCheck(sqlite3_close(db), nullptr, "close");
    }

  private:
    static void exec(sqlite3 *db, const char *sql) {
        sqlCheck(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
    }
    ScratchDir dir_;
    std::string file_;
};
#endif

void BM_Allocate(benchmark::State &state) {
    ScratchDir dir;
    kivbench::CoreDb server(dir.path(), kivbench::kKvCatalog, "");
    for (auto _ : state) {
        KIV_DB db = nullptr;
        benchCheck(tfsAllocDatabase(server.tfs(), &db), "tfsAllocDatabase");
        benchCheck(dbFree(db), "dbFree");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OpenClose(benchmark::State &state) {
    const bool shared = state.range(0) != 0;
    Core core(shared ? KIV_OPEN_SHARED : KIV_OPEN_EXCLUSIVE);
    const std::string name = shared ? "core shared" : "core exclusive";
    std::vector<Pass> p;
    p.push_back({name, nullptr, [&](int) {
                     for (uint32_t i = 0; i < kOpensPerPass; ++i) core.openClose();
                 }});
#ifdef KIV_HAVE_SQLITE3
    Sql sql;
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kOpensPerPass; ++i) sql.openClose();
                 }});
#endif
    kivbench::rounds(state, p, kOpensPerPass, kRounds, "us/open+close", 1e6);
    state.SetLabel(name);
}

} // namespace

BENCHMARK(BM_Allocate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenClose)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN()
