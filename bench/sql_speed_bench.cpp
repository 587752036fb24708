// sql_speed_bench.cpp - a mix of queries in the manner of SQLite's
// speedtest1, run through the public SQL interface of the engine beside
// SQLite's public interface on the same rows.
//
// The data: table t (id INT32 PRIMARY KEY, g INT32, v INT32, name
// VARCHAR(40)) with 100,000 rows: id 1..10^5, g = id % 100, v a
// pseudo-random number below 1000 (NULL in every tenth row), name a text
// made from id. The engine holds it in a database of an SQL connection on
// an embedded file server (rows written through the core: SQL has no
// INSERT yet); SQLite in a database file of its own (a rowid table, the
// same columns, no further index). Both are loaded once and read only, so
// durability plays no part; both are warm.
//
// The items, each statement prepared once outside the timing and then
// executed with its parameters bound (the engine: kiv_stmtBindParameter,
// kiv_stmtExecute, kiv_stmtFetch until sNODATA; SQLite: sqlite3_bind_*,
// sqlite3_step until SQLITE_DONE, sqlite3_reset), every value of every row
// read:
//
//   point      SELECT g, v, name FROM t WHERE id = ?      100,000 executions a pass
//   range      SELECT id, v FROM t WHERE id BETWEEN ? AND ?   100 rows each
//   filter     SELECT id, name FROM t WHERE g = ? AND v < 500   a full scan each
//   count(*)   SELECT COUNT(*) FROM t
//   count(v)   SELECT COUNT(v) FROM t
//   prepare    kiv_stmtPrepare beside sqlite3_prepare_v2 + sqlite3_finalize
//              of the point, range and filter texts and of a grouped query
//
// A benchmark runs kRounds rounds of one pass of each system, the order
// rotated each round; the counters are the medians of each system's time
// per operation and of the per-round ratios kiv/sqlite (above 1 the engine
// is slower).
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

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 5;
constexpr int32_t kRows = 100000;
constexpr int32_t kCommitEvery = 20000;
constexpr uint32_t kPointQueries = 100000;
constexpr uint32_t kRangeQueries = 2000;
constexpr int32_t kRangeRows = 100;
constexpr uint32_t kFilterQueries = 10;
constexpr uint32_t kCountQueries = 20;
constexpr uint32_t kPrepares = 5000;

constexpr char kSpeedDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY, g INT32, v INT32, name VARCHAR(40));\n";

// Row id's columns, the same for both systems.
int32_t gOf(int32_t id) { return id % 100; }
bool vIsNull(int32_t id) { return id % 10 == 0; }
int32_t vOf(int32_t id) { return static_cast<int32_t>((static_cast<uint64_t>(id) * 2654435761u) % 1000u); }
std::string nameOf(int32_t id) { return "name-" + std::to_string(id * 7919 % 100003); }

const char *const kPointSql = "SELECT g, v, name FROM t WHERE id = ?";
const char *const kRangeSql = "SELECT id, v FROM t WHERE id BETWEEN ? AND ?";
const char *const kFilterSql = "SELECT id, name FROM t WHERE g = ? AND v < 500";
const char *const kCountStarSql = "SELECT COUNT(*) FROM t";
const char *const kCountColSql = "SELECT COUNT(v) FROM t";
const char *const kGroupSql = "SELECT g, COUNT(*), COUNT(v) FROM t WHERE id > ? GROUP BY g ORDER BY g";

// What a pass read: rows and a sum of their integer values, which both
// systems must agree on.
struct Tally {
    uint64_t rows = 0;
    int64_t sum = 0;
    bool operator==(const Tally &o) const { return rows == o.rows && sum == o.sum; }
};

// ---- the engine ----------------------------------------------------------------------

class Engine {
  public:
    explicit Engine(KIV_TFS tfs) {
        benchCheck(kiv_tfsAllocSql(tfs, &h_), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlSetCatalog(h_, kSpeedDdl), "kiv_sqlSetCatalog");
        benchCheck(kiv_sqlConnect(h_, nullptr, "speed", KIV_OPEN_SHARED), "kiv_sqlConnect");
        KIV_DB db = nullptr;
        benchCheck(kiv_sqlGetDatabase(h_, "speed", &db), "kiv_sqlGetDatabase");
        load(db);
    }
    ~Engine() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // A statement with sql prepared and its markers bound to args[0..].
    KIV_STMT prepare(const char *sql) {
        KIV_STMT s = nullptr;
        benchCheck(kiv_sqlAllocStmt(h_, &s), "kiv_sqlAllocStmt");
        benchCheck(kiv_stmtPrepare(s, sql), sql);
        uint16_t n = 0;
        benchCheck(kiv_stmtGetNumParams(s, &n), "kiv_stmtGetNumParams");
        for (uint16_t p = 0; p < n; ++p)
            benchCheck(kiv_stmtBindParameter(s, static_cast<uint16_t>(p + 1), parINPUT, KIV_INT32, &args[p],
                                             sizeof args[p], nullptr),
                       "kiv_stmtBindParameter");
        return s;
    }
    // Executes s with the current args and fetches every row.
    void run(KIV_STMT s, Tally *t) {
        benchCheck(kiv_stmtExecute(s), "kiv_stmtExecute");
        KIV_VALUE *vals = nullptr;
        uint16_t num = 0;
        KIV_RETCODE rc;
        while ((rc = kiv_stmtFetch(s, &vals, &num)) == sOKAY) {
            ++t->rows;
            for (uint16_t c = 0; c < num; ++c) {
                int64_t n = 0;
                if (vals[c].status == vsOKAY && (static_cast<uint32_t>(vals[c].type) & 0xFu) == 0x2u &&
                    kiv_valueGetInt64(&vals[c], &n) == sOKAY)
                    t->sum += n;
            }
        }
        benchCheck(rc == sNODATA ? sOKAY : rc, "kiv_stmtFetch");
    }
    // Prepares sql on the scratch statement.
    void prepareOnly(const char *sql) { benchCheck(kiv_stmtPrepare(scratch(), sql), sql); }

    int32_t args[2] = {0, 0};

  private:
    KIV_STMT scratch() {
        if (scratch_ == nullptr) benchCheck(kiv_sqlAllocStmt(h_, &scratch_), "kiv_sqlAllocStmt");
        return scratch_;
    }
    void load(KIV_DB db) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, "t", nullptr);
        benchCheck(ti != nullptr ? sOKAY : eTABNOTFOUND, "table t");
        KIV_COLUMN_VALUE v[4]{};
        const char *names[4] = {"id", "g", "v", "name"};
        for (int c = 0; c < 4; ++c) v[c].columnId = sch_col_constant(sch_find_col_by_name(ti, names[c]));
        KIV_TRANS t = nullptr;
        for (int32_t id = 1; id <= kRows; ++id) {
            if (t == nullptr) benchCheck(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t), "start");
            const std::string name = nameOf(id);
            kiv_valueSetInt32(&v[0].value, id);
            kiv_valueSetInt32(&v[1].value, gOf(id));
            if (vIsNull(id))
                kiv_valueSetNull(&v[2].value);
            else
                kiv_valueSetInt32(&v[2].value, vOf(id));
            benchCheck(kiv_valueSetString(&v[3].value, name.c_str()), "name");
            benchCheck(kiv_dbInsertRowByValue(db, sch_tbl_constant(ti), v, 4, nullptr), "insert");
            if (id % kCommitEvery == 0 || id == kRows) {
                benchCheck(kiv_transEnd(t), "commit");
                t = nullptr;
            }
        }
    }

    KIV_SQL h_ = nullptr;
    KIV_STMT scratch_ = nullptr;
};

// ---- SQLite --------------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) {
        kivbench::sqlCheck(sqlite3_open((dir + "/peer.db").c_str(), &db_), db_, "open");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        exec("CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER, name TEXT)");
        sqlite3_stmt *ins = SqliteConn::prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
        exec("BEGIN");
        for (int32_t id = 1; id <= kRows; ++id) {
            const std::string name = nameOf(id);
            sqlite3_bind_int(ins, 1, id);
            sqlite3_bind_int(ins, 2, gOf(id));
            if (vIsNull(id))
                sqlite3_bind_null(ins, 3);
            else
                sqlite3_bind_int(ins, 3, vOf(id));
            sqlite3_bind_text(ins, 4, name.c_str(), -1, SQLITE_TRANSIENT);
            step(ins, "insert");
        }
        exec("COMMIT");
        sqlite3_finalize(ins);
    }
    ~Sqlite() { sqlite3_close(db_); }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    sqlite3_stmt *prepareQuery(const char *sql) { return SqliteConn::prepare(sql); }
    static void finalize(sqlite3_stmt *st) { sqlite3_finalize(st); }
    // Binds args to st's markers, steps it to its end and resets it.
    void run(sqlite3_stmt *st, Tally *t) {
        for (int p = 0; p < sqlite3_bind_parameter_count(st); ++p) sqlite3_bind_int(st, p + 1, args[p]);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            ++t->rows;
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                if (sqlite3_column_type(st, c) == SQLITE_INTEGER) t->sum += sqlite3_column_int64(st, c);
        }
        kivbench::sqlCheck(rc, db_, "step");
        sqlite3_reset(st);
    }
    void prepareOnly(const char *sql) { sqlite3_finalize(SqliteConn::prepare(sql)); }

    int32_t args[2] = {0, 0};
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

// One item: sql executed count times a pass, setArgs giving the parameters
// of execution i (the same in every pass of both systems); every pass must
// read what the first pass read.
void runItem(benchmark::State &state, const char *sql, uint32_t count,
             void (*setArgs)(uint32_t i, const std::vector<uint64_t> &sample, int32_t *args)) {
    Loaded &l = *loaded();
    std::vector<uint64_t> sample;
    KIV_STMT s = l.engine.prepare(sql);
    Tally first;
    bool haveFirst = false;
    auto check = [&](const Tally &t, const char *what) {
        if (!haveFirst) {
            first = t;
            haveFirst = true;
        }
        benchCheck(t == first && t.rows > 0 ? sOKAY : eSQL_SYSTEM, what);
    };
    std::vector<Pass> p;
    // Every round reads the same sample, so that the tallies agree.
    sample = kivbench::pointSample(count, 0x5EED, kRows);
    p.push_back({"kiv", nullptr, [&](int) {
                     Tally t;
                     for (uint32_t i = 0; i < count; ++i) {
                         setArgs(i, sample, l.engine.args);
                         l.engine.run(s, &t);
                     }
                     check(t, "engine tally");
                 }});
#ifdef KIV_HAVE_SQLITE3
    sqlite3_stmt *st = l.sqlite.prepareQuery(sql);
    p.push_back({"sqlite", nullptr, [&](int) {
                     Tally t;
                     for (uint32_t i = 0; i < count; ++i) {
                         setArgs(i, sample, l.sqlite.args);
                         l.sqlite.run(st, &t);
                     }
                     check(t, "sqlite tally (the same rows and sums as the engine's)");
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, count, kRounds, "us/query", 1e6);
#ifdef KIV_HAVE_SQLITE3
    Sqlite::finalize(st);
#endif
    benchCheck(kiv_stmtFree(s), "kiv_stmtFree");
    state.counters["rows/query"] = static_cast<double>(first.rows) / count;
}

void pointArgs(uint32_t i, const std::vector<uint64_t> &sample, int32_t *args) {
    args[0] = static_cast<int32_t>(sample[i]);
}
void rangeArgs(uint32_t i, const std::vector<uint64_t> &sample, int32_t *args) {
    args[0] = static_cast<int32_t>(sample[i] % (kRows - kRangeRows + 1)) + 1;
    args[1] = args[0] + kRangeRows - 1;
}
void filterArgs(uint32_t i, const std::vector<uint64_t> &, int32_t *args) {
    args[0] = static_cast<int32_t>(i * 37 % 100);
}
void noArgs(uint32_t, const std::vector<uint64_t> &, int32_t *) {}

void BM_Point(benchmark::State &state) { runItem(state, kPointSql, kPointQueries, pointArgs); }
void BM_Range(benchmark::State &state) { runItem(state, kRangeSql, kRangeQueries, rangeArgs); }
void BM_Filter(benchmark::State &state) { runItem(state, kFilterSql, kFilterQueries, filterArgs); }
// Argument: 0 COUNT(*), 1 COUNT(v).
void BM_Count(benchmark::State &state) {
    runItem(state, state.range(0) == 0 ? kCountStarSql : kCountColSql, kCountQueries, noArgs);
}

// Preparing alone: the text of argument 0 point, 1 range, 2 filter, 3 the
// grouped query.
void BM_Prepare(benchmark::State &state) {
    static const char *const kTexts[] = {kPointSql, kRangeSql, kFilterSql, kGroupSql};
    const char *sql = kTexts[state.range(0)];
    Loaded &l = *loaded();
    std::vector<Pass> p;
    p.push_back({"kiv", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kPrepares; ++i) l.engine.prepareOnly(sql);
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kPrepares; ++i) l.sqlite.prepareOnly(sql);
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kPrepares, kRounds, "us/prepare", 1e6);
}

} // namespace

BENCHMARK(BM_Point)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Range)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Filter)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Count)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Prepare)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(loaded().reset())
