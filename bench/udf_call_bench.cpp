// udf_call_bench.cpp - an application's function called once per row, beside
// SQLite calling the same function registered with sqlite3_create_function.
//
// The data: table r (id INT32, v INT32) with 200,000 rows, v a
// pseudo-random number below 10^6 + 3. The engine holds it in a database
// opened shared by an SQL connection on an embedded file server (rows
// written through the core), its functions registered with
// kiv_sqlRegisterUDFs; SQLite in a database file of its own, its functions
// registered with sqlite3_create_function (SQLITE_UTF8, not deterministic).
//
// The queries, each prepared once and run to its last row with every value
// read through the public calls (kiv_stmtExecute and kiv_stmtFetch;
// sqlite3_step and sqlite3_reset):
//
//   plain       SELECT v FROM r            the scan without a function
//   scalar      SELECT twice(v) FROM r     a scalar function per row
//   aggregate   SELECT total(v) FROM r     an aggregate's step per row
//               (total is the function module's, named addup on both)
//
// A benchmark runs kRounds rounds of one pass of each system, the order
// rotated each round; the counters are the medians of each system's time
// per query and of the per-round ratios engine/SQLite (above 1 the engine
// is slower). The cost of the calls alone is the scalar (aggregate) time
// less the plain scan's, per row.
//
// Measured (release build, three runs, 8 cores shared with other builds,
// load average 16 to 21), engine/SQLite: plain 13.8 - 17.0, scalar 14.1 -
// 16.7, aggregate 21.1 - 23.9; the engine 206 - 347 ms a plain query,
// SQLite 13 - 25 ms. The engine's scalar query takes what its plain scan
// takes to within the noise (-12 to +20 ms over 200,000 calls, under 0.1
// microseconds a call): the scan and the row-by-row fetch through the
// interface dominate, not the calls.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core/db_structs.h"
#include "core_open.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "sql_engine.h"
#include "sql/zsqlsys.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 7;
constexpr int32_t kRows = 200000;
constexpr int32_t kCommitEvery = 50000;

constexpr char kUdfDdl[] = "CREATE TABLE r (id INT32, v INT32);\n";

int32_t vOf(int32_t id) { return static_cast<int32_t>((static_cast<uint64_t>(id) * 2654435761u) % 1000003u); }

struct QueryCase {
    const char *name;
    const char *sql;
    uint64_t rows;
};

const QueryCase kPlain{"plain", "SELECT v FROM r", kRows};
const QueryCase kScalar{"scalar", "SELECT twice(v) FROM r", kRows};
const QueryCase kAggregate{"aggregate", "SELECT addup(v) FROM r", 1};

// ---- the engine's module -------------------------------------------------------------

KIV_RETCODE twiceCall(KIV_STMT, void *, void *, uint16_t, const KIV_VALUE *args, KIV_VALUE *result) {
    int64_t n = 0;
    const KIV_RETCODE rc = kiv_valueGetInt64(&args[0], &n);
    if (rc != sOKAY) return rc;
    kiv_valueSetInt64(result, 2 * n);
    return sOKAY;
}

KIV_RETCODE addupStep(KIV_STMT, void *, void *ctx, uint16_t, const KIV_VALUE *args) {
    int64_t n = 0;
    if (args[0].status == vsOKAY && kiv_valueGetInt64(&args[0], &n) == sOKAY) *static_cast<int64_t *>(ctx) += n;
    return sOKAY;
}

KIV_RETCODE addupResult(KIV_STMT, void *, void *ctx, KIV_VALUE *result) {
    kiv_valueSetInt64(result, *static_cast<int64_t *>(ctx));
    return sOKAY;
}

KIV_RETCODE addupReset(KIV_STMT, void *, void *ctx) {
    *static_cast<int64_t *>(ctx) = 0;
    return sOKAY;
}

UDFLOADTABLE udfRows[3] = {
    {"twice", KIV_INT64, nullptr, nullptr, nullptr, twiceCall, nullptr, nullptr, nullptr},
    {"addup", KIV_INT64, nullptr, nullptr, nullptr, nullptr, addupStep, addupResult, addupReset},
    {"", KIV_NOVAL, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- the engine ----------------------------------------------------------------------

class Engine {
  public:
    explicit Engine(KIV_TFS tfs) {
        h_ = kivbench::openSql(tfs, kUdfDdl, "ub");
        benchCheck(h_->nodbs == 2 ? sOKAY : eDBNOTOPEN, "the database");
        benchCheck(kiv_sqlRegisterUDFs(h_, 0, udfRows, nullptr, sizeof(int64_t)), "kiv_sqlRegisterUDFs");
        benchCheck(kiv_sqlAllocStmt(h_, &stmt_), "kiv_sqlAllocStmt");
        load(h_->dbs[1].hDb);
    }
    ~Engine() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    void prepare(const char *sql) { benchCheck(kiv_stmtPrepare(stmt_, sql), sql); }

    // Executes the prepared query and fetches every row: the rows, and the
    // sum of their values in *sum.
    uint64_t run(int64_t *sum) {
        benchCheck(kiv_stmtExecute(stmt_), "execute");
        uint64_t rows = 0;
        int64_t total = 0;
        benchCheck(kivbench::fetchRows(stmt_,
                                       [&](const KIV_VALUE *vals, uint16_t num) {
                                           int64_t n = 0;
                                           if (num == 1 && vals[0].status == vsOKAY &&
                                               kiv_valueGetInt64(&vals[0], &n) == sOKAY)
                                               total += n;
                                           ++rows;
                                       }),
                   "fetch");
        *sum = total;
        return rows;
    }

  private:
    void load(KIV_DB db) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, "r", nullptr);
        benchCheck(ti != nullptr ? sOKAY : eTABNOTFOUND, "table r");
        KIV_COLUMN_VALUE v[2]{};
        v[0].columnId = sch_col_constant(sch_find_col_by_name(ti, "id"));
        v[1].columnId = sch_col_constant(sch_find_col_by_name(ti, "v"));
        KIV_TRANS t = nullptr;
        for (int32_t id = 1; id <= kRows; ++id) {
            if (t == nullptr) benchCheck(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t), "start");
            kiv_valueSetInt32(&v[0].value, id);
            kiv_valueSetInt32(&v[1].value, vOf(id));
            benchCheck(kiv_dbInsertRowByValue(db, sch_tbl_constant(ti), v, 2, nullptr), "insert");
            if (id % kCommitEvery == 0 || id == kRows) {
                benchCheck(kiv_transEnd(t), "commit");
                t = nullptr;
            }
        }
    }

    KIV_SQL h_ = nullptr;
    KIV_STMT stmt_ = nullptr;
};

// ---- SQLite --------------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
void sqliteTwice(sqlite3_context *ctx, int, sqlite3_value **argv) {
    sqlite3_result_int64(ctx, 2 * sqlite3_value_int64(argv[0]));
}

void sqliteAddupStep(sqlite3_context *ctx, int, sqlite3_value **argv) {
    auto *acc = static_cast<int64_t *>(sqlite3_aggregate_context(ctx, sizeof(int64_t)));
    if (acc != nullptr && sqlite3_value_type(argv[0]) != SQLITE_NULL) *acc += sqlite3_value_int64(argv[0]);
}

void sqliteAddupFinal(sqlite3_context *ctx) {
    auto *acc = static_cast<int64_t *>(sqlite3_aggregate_context(ctx, 0));
    sqlite3_result_int64(ctx, acc != nullptr ? *acc : 0);
}

class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) {
        openPeer(dir);
        kivbench::sqlCheck(
            sqlite3_create_function(db_, "twice", 1, SQLITE_UTF8, nullptr, sqliteTwice, nullptr, nullptr), db_,
            "twice");
        kivbench::sqlCheck(
            sqlite3_create_function(db_, "addup", 1, SQLITE_UTF8, nullptr, nullptr, sqliteAddupStep, sqliteAddupFinal),
            db_, "addup");
        exec("CREATE TABLE r (id INTEGER, v INTEGER)");
        sqlite3_stmt *ins = prepare("INSERT INTO r VALUES (?, ?)");
        exec("BEGIN");
        for (int32_t id = 1; id <= kRows; ++id) {
            sqlite3_bind_int(ins, 1, id);
            sqlite3_bind_int(ins, 2, vOf(id));
            step(ins, "insert");
        }
        exec("COMMIT");
        sqlite3_finalize(ins);
    }
    ~Sqlite() {
        if (st_ != nullptr) sqlite3_finalize(st_);
        sqlite3_close(db_);
    }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    void prepareQuery(const char *sql) {
        if (st_ != nullptr) sqlite3_finalize(st_);
        st_ = prepare(sql);
    }
    uint64_t run(int64_t *sum) {
        uint64_t rows = 0;
        int64_t total = 0;
        int rc;
        while ((rc = sqlite3_step(st_)) == SQLITE_ROW) {
            total += sqlite3_column_int64(st_, 0);
            ++rows;
        }
        kivbench::sqlCheck(rc, db_, "step");
        sqlite3_reset(st_);
        *sum = total;
        return rows;
    }

  private:
    sqlite3_stmt *st_ = nullptr;
};
#endif

// ---- the benchmarks ------------------------------------------------------------------

// Both systems with the rows, made by the first benchmark and kept.
struct Loaded {
    ScratchDir dir;
    kivbench::CoreDb server{dir.path(), kivbench::kKvCatalog, ""};
    Engine engine{server.tfs()};
#ifdef KIV_HAVE_SQLITE3
    Sqlite sqlite{dir.path()};
#endif
};

std::unique_ptr<Loaded> &loaded() {
    static std::unique_ptr<Loaded> l;
    if (!l) l = std::make_unique<Loaded>();
    return l;
}

void runQuery(benchmark::State &state, const QueryCase &c) {
    Loaded &l = *loaded();
    l.engine.prepare(c.sql);
    int64_t engineSum = 0;
    std::vector<Pass> p;
    p.push_back({"kiv", nullptr, [&](int) {
                     const uint64_t rows = l.engine.run(&engineSum);
                     benchCheck(rows == c.rows ? sOKAY : eSQL_SYSTEM, "engine rows");
                 }});
#ifdef KIV_HAVE_SQLITE3
    l.sqlite.prepareQuery(c.sql);
    p.push_back({"sqlite", nullptr, [&](int) {
                     int64_t sum = 0;
                     const uint64_t rows = l.sqlite.run(&sum);
                     benchCheck(rows == c.rows ? sOKAY : eSQL_SYSTEM, "sqlite rows");
                     // Both computed the same values.
                     benchCheck(sum == engineSum ? sOKAY : eSQL_SYSTEM, "same sums");
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, 1.0, kRounds, "ms/query", 1e3);
}

void BM_Plain(benchmark::State &state) { runQuery(state, kPlain); }
void BM_Scalar(benchmark::State &state) { runQuery(state, kScalar); }
void BM_Aggregate(benchmark::State &state) { runQuery(state, kAggregate); }

} // namespace

BENCHMARK(BM_Plain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scalar)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Aggregate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(loaded().reset())
