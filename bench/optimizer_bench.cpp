// optimizer_bench.cpp - planning joins of 2 to 12 tables: kiv_stmtPrepare
// of a chain join, with optthreshold 0 (the whole branch-and-bound search)
// and 1,000 (the search ends 1,000 steps after its best plan), with and
// without optimizer statistics, beside sqlite3_prepare_v2 of the same join
// over the same schema (without statistics, and with sqlite_stat1 rows of
// the same row counts).
//
// The schema: tables a1 ... a12; a1 (id INT32 primary key, v INT32) and
// each later aK (id INT32 primary key, a<K-1>id INT32 with a key, v INT32).
// The join of n tables: SELECT a1.v FROM a1, ..., an WHERE a1.id = a2.a1id
// AND a2.id = a3.a2id AND ... (n - 1 equalities), so each table after the
// first can be reached by its key from the one before or the one after.
// Two databases of that schema: "jstats" with statistics as UPDATE STATS
// stores them (table aK holds 1,000 x K rows; each column a histogram of
// 20 values), "jplain" without (every table counts as 1 row). No rows are
// read: only the prepare is timed, which compiles the statement and plans
// it (access rules, search, conversion) and builds its packet.
//
//  t0-stats     a connection to jstats, optthreshold 0
//  t0-plain     a connection to jplain, optthreshold 0
//  t1k-stats    jstats, optthreshold 1000
//  t1k-plain    jplain, optthreshold 1000
//  sqlite       sqlite3_prepare_v2 + sqlite3_finalize, in-memory, no stat1
//  sqlite-stats the same with sqlite_stat1 rows for every index
//
// One benchmark per join size; a benchmark runs kRounds rounds of one pass
// of each (kPrepares prepares a pass), the order rotated each round; the
// counters are the medians of each one's time per prepare and of the
// per-round ratios (above 1 the first is slower).
//
// Release build, one run, load average 10 to 13 (8 cores shared), with the
// whole optimizer in place (us per prepare; ratios: median per round):
//
//   tables  t0-stats t0-plain t1k-stats t1k-plain sqlite sqlite-stats
//      2       9.3      8.3      8.8      8.8      5.0     4.6
//      4      16.6     15.0     16.2     14.7     11.0    11.1
//      6      25.5     21.0     25.3     21.4     20.2    19.5
//      8      42.2     27.8     42.0     26.6     31.0    29.2
//     10      71.3     35.1     70.3     34.5     46.3    44.5
//     12     116.2     43.4    113.5     41.9     63.1    61.1
//
//   tables  t0-stats/sqlite-stats  t0-plain/sqlite  t1k-stats/sqlite-stats
//      2           1.98                 1.73               1.86
//      4           1.51                 1.38               1.45
//      6           1.33                 1.00               1.32
//      8           1.45                 0.88               1.46
//     10           1.60                 0.74               1.57
//     12           1.94                 0.68               1.89
//
// Small joins cost what the compiler costs (parse, names, packet); the
// search grows with the tables: with statistics the estimates differ from
// table to table and the branch-and-bound search tries more orders (it is
// about a quarter of the whole run at 12 tables, perf). Without statistics
// every table counts as one row, every order of the chain costs the same,
// and the bound on the tables still to come (each at least its cheapest
// rule) cuts every order after the first: before that bound the 11-table
// join took 777 us with optthreshold 0 and 217 us with 1,000. A threshold
// of 1,000 changes little here: the best plan of a chain is found early.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/catalog/stats.h"
#include "sql/zsqlsys.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 11;
constexpr int kPrepares = 20;
constexpr int kMaxTables = 12;
constexpr uint16_t kEntries = 20;

std::string table(int k) { return "a" + std::to_string(k); }

// The DDL of the core and of SQLite differ only in types and indexes.
std::string coreDdl() {
    std::string out = "CREATE TABLE a1 (id INT32 PRIMARY KEY, v INT32);\n";
    for (int k = 2; k <= kMaxTables; ++k) {
        const std::string fk = table(k - 1) + "id";
        out += "CREATE TABLE " + table(k) + " (id INT32 PRIMARY KEY, " + fk + " INT32, v INT32, KEY (" + fk + "));\n";
    }
    return out;
}

std::string joinText(int n) {
    std::string from = "a1";
    std::string where;
    for (int k = 2; k <= n; ++k) {
        from += ", " + table(k);
        where += std::string(k > 2 ? " AND " : "") + table(k - 1) + ".id = " + table(k) + "." + table(k - 1) + "id";
    }
    return "SELECT a1.v FROM " + from + " WHERE " + where;
}

uint64_t rowsOf(int k) { return 1000u * static_cast<uint64_t>(k); }

// ---- the SQL library -----------------------------------------------------------

// The statistics of jstats's tables: table aK of 1,000 x K rows, every
// column 20 distinct values spread over its rows.
DBSTATS *makeStats(const OPEN_DB *odp) {
    DBSTATS *s = nullptr;
    benchCheck(statsCreate(&s), "statsCreate");
    s->sd = SYSDBSTATS{1, 739000, 0.5, 0, 10, 1000, kEntries, 10, 1000, 10000, 0};
    s->sd.notabs = odp->tiCount;
    s->ts_data = kiv::tagNewArray<TABSTATS>(s->mtag, odp->tiCount);
    for (uint16_t t = 0; t < odp->tiCount; ++t) {
        TABSTATS &ts = s->ts_data[t];
        const char *name = odp->tblInfo[t].name;
        const int k = std::atoi(name + 1);
        const uint64_t rows = rowsOf(k);
        std::snprintf(ts.st.tabname, sizeof ts.st.tabname, "%s", name);
        ts.st.tabnum = odp->tblInfo[t].tblNdx;
        ts.st.norows = rows;
        ts.st.nosampled = static_cast<uint32_t>(rows);
        const std::vector<std::string> cols =
            k == 1 ? std::vector<std::string>{"id", "v"} : std::vector<std::string>{"id", table(k - 1) + "id", "v"};
        ts.st.nocols = static_cast<uint16_t>(cols.size());
        ts.cs_data = kiv::tagNewArray<COLSTATS>(s->mtag, cols.size());
        for (uint16_t c = 0; c < cols.size(); ++c) {
            COLSTATS &cs = ts.cs_data[c];
            std::snprintf(cs.sc.colname, sizeof cs.sc.colname, "%s", cols[c].c_str());
            cs.sc.colnum = c;
            cs.sc.kiv_type = KIV_INT32;
            cs.sc.prec = 4;
            // The primary key is unique; the others repeat.
            cs.sc.emultAvg = c == 0 ? 1.0 / static_cast<double>(rows) : 1.0 / kEntries;
            cs.sc.emultNv = 0.001;
            benchCheck(statsAllocDistincts(&cs, kEntries, s->mtag), "statsAllocDistincts");
            const uint32_t step = static_cast<uint32_t>(rows / kEntries);
            for (uint16_t i = 0; i < kEntries; ++i) {
                kiv_valueInit(&cs.histoval[i]);
                kiv_valueSetInt32(&cs.histoval[i], static_cast<int32_t>(i * step));
                cs.histo_eq_tot[i] = c == 0 ? 1 : step / 2;
                cs.histo_ne_tot[i] = c == 0 ? step - 1 : step / 2;
            }
            cs.sc.nodistinct = kEntries;
        }
    }
    return s;
}

// Makes both databases from the catalog and stores jstats's statistics.
void buildCore(KIV_TFS tfs) {
    KIV_SQL h = nullptr;
    benchCheck(kiv_tfsAllocSql(tfs, &h), "kiv_tfsAllocSql");
    benchCheck(kiv_sqlSetCatalog(h, coreDdl().c_str()), "kiv_sqlSetCatalog");
    benchCheck(kiv_sqlConnect(h, nullptr, "jstats,jplain", KIV_OPEN_SHARED), "kiv_sqlConnect");
    DBSTATS *s = makeStats(&h->dbs[1]);
    benchCheck(catStoreStats(&h->dbs[1], s), "catStoreStats");
    statsFree(s);
    benchCheck(kiv_sqlFree(h), "kiv_sqlFree");
}

// A connection to one database with its threshold and a statement.
class Planner {
  public:
    Planner(KIV_TFS tfs, const char *db, const char *threshold, bool stats) {
        benchCheck(kiv_tfsAllocSql(tfs, &hdbc_), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlConnect(hdbc_, nullptr, db, KIV_OPEN_SHARED), "kiv_sqlConnect");
        benchCheck(kiv_sqlSetOption(hdbc_, "optthreshold", threshold), "optthreshold");
        const bool loaded = hdbc_->nodbs == 2 && (hdbc_->dbs[1].pStats != nullptr) == stats;
        benchCheck(loaded ? sOKAY : eDBCORRUPTED, "the database's statistics");
        benchCheck(kiv_sqlAllocStmt(hdbc_, &hstmt_), "kiv_sqlAllocStmt");
    }
    ~Planner() { benchCheck(kiv_sqlFree(hdbc_), "kiv_sqlFree"); }
    Planner(const Planner &) = delete;
    Planner &operator=(const Planner &) = delete;

    void prepare(const std::string &text) { benchCheck(kiv_stmtPrepare(hstmt_, text.c_str()), text.c_str()); }

  private:
    KIV_SQL hdbc_ = nullptr;
    KIV_STMT hstmt_ = nullptr;
};

// ---- SQLite --------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;

class Lite {
  public:
    explicit Lite(bool stats) {
        sqlCheck(sqlite3_open(":memory:", &db_), db_, "open");
        std::string schema = "CREATE TABLE a1 (id INTEGER PRIMARY KEY, v INTEGER);";
        for (int k = 2; k <= kMaxTables; ++k) {
            const std::string fk = table(k - 1) + "id";
            schema += "CREATE TABLE " + table(k) + " (id INTEGER PRIMARY KEY, " + fk + " INTEGER, v INTEGER);";
            schema += "CREATE INDEX " + table(k) + "_" + fk + " ON " + table(k) + "(" + fk + ");";
        }
        if (stats) {
            // The same row counts as the statistics of jstats: aK of
            // 1,000 x K rows, 20 distinct values in each indexed column.
            schema += "ANALYZE;";
            for (int k = 1; k <= kMaxTables; ++k) {
                const std::string n = std::to_string(rowsOf(k));
                schema += "INSERT INTO sqlite_stat1 VALUES('" + table(k) + "', NULL, '" + n + "');";
                if (k > 1)
                    schema += "INSERT INTO sqlite_stat1 VALUES('" + table(k) + "', '" + table(k) + "_" + table(k - 1) +
                              "id', '" + n + " " + std::to_string(rowsOf(k) / kEntries) + "');";
            }
            schema += "ANALYZE sqlite_schema;"; // loads the rows just written
        }
        sqlCheck(sqlite3_exec(db_, schema.c_str(), nullptr, nullptr, nullptr), db_, "schema");
    }
    ~Lite() { sqlite3_close(db_); }
    Lite(const Lite &) = delete;
    Lite &operator=(const Lite &) = delete;

    void prepare(const std::string &text) {
        sqlite3_stmt *st = nullptr;
        sqlCheck(sqlite3_prepare_v2(db_, text.c_str(), -1, &st, nullptr), db_, text.c_str());
        sqlCheck(sqlite3_finalize(st), db_, "finalize");
    }

  private:
    sqlite3 *db_ = nullptr;
};
#endif

// Everything the benchmarks share: the server, its databases and the
// connections, made once.
struct World {
    ScratchDir dir;
    kivbench::CoreDb server{dir.path(), kivbench::kKvCatalog, ""};
    KIV_SQL holder = nullptr;
    std::unique_ptr<Planner> t0Stats, t0Plain, t1kStats, t1kPlain;
#ifdef KIV_HAVE_SQLITE3
    Lite lite{false};
    Lite liteStats{true};
#endif

    World() {
        buildCore(server.tfs());
        // Another connection holds the server's system catalog throughout,
        // as an application's other connections would.
        benchCheck(kiv_tfsAllocSql(server.tfs(), &holder), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlConnect(holder, nullptr, nullptr, KIV_OPEN_SHARED), "kiv_sqlConnect");
        t0Stats = std::make_unique<Planner>(server.tfs(), "jstats", "0", true);
        t0Plain = std::make_unique<Planner>(server.tfs(), "jplain", "0", false);
        t1kStats = std::make_unique<Planner>(server.tfs(), "jstats", "1000", true);
        t1kPlain = std::make_unique<Planner>(server.tfs(), "jplain", "1000", false);
    }
    ~World() {
        t0Stats.reset();
        t0Plain.reset();
        t1kStats.reset();
        t1kPlain.reset();
        benchCheck(kiv_sqlFree(holder), "kiv_sqlFree");
    }
};

// Made by the first benchmark, given back before platform support stops.
std::unique_ptr<World> gWorld;

World &world() {
    if (!gWorld) gWorld = std::make_unique<World>();
    return *gWorld;
}

void BM_PlanJoin(benchmark::State &state) {
    World &w = world();
    const std::string text = joinText(static_cast<int>(state.range(0)));
    std::vector<Pass> p;
    auto pass = [&](const char *name, Planner *pl) {
        p.push_back({name, nullptr, [pl, &text](int) {
                         for (int i = 0; i < kPrepares; ++i) pl->prepare(text);
                     }});
    };
    pass("t0-stats", w.t0Stats.get());
    pass("t0-plain", w.t0Plain.get());
    pass("t1k-stats", w.t1kStats.get());
    pass("t1k-plain", w.t1kPlain.get());
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (int i = 0; i < kPrepares; ++i) w.lite.prepare(text);
                 }});
    p.push_back({"sqlite-stats", nullptr, [&](int) {
                     for (int i = 0; i < kPrepares; ++i) w.liteStats.prepare(text);
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kPrepares, kRounds, "us/stmt", 1e6, 4);
}

} // namespace

BENCHMARK(BM_PlanJoin)->DenseRange(2, kMaxTables)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(gWorld.reset())
