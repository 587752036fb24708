// stats_run_bench.cpp - UPDATE STATISTICS over a million rows with one,
// two and four sampling workers, beside SQLite's ANALYZE of the same rows.
//
// The data: four tables r1 ... r4 of 250,000 rows each (id INT32, g INT32,
// name VARCHAR(20)), id 1..250,000 in order, g = id % 1000, name the text
// "name " and id % 5000; each table has a key on g. The engine holds them in
// a database opened shared by an SQL connection on an embedded file server
// (rows written through the core); SQLite in a database file of its own
// with the same tables and an index on g (ANALYZE measures indexes: without
// one it has nothing to count).
//
//  stats1, stats2, stats4   kiv_sqlUpdateStats with SET STATISTICS THREADS
//                           1, 2 and 4: every table sampled (10 percent,
//                           at most 10,000 rows a table, histograms of 25
//                           entries a column), the statistics stored as
//                           the row "sysstats" (one commit);
//  sqlite                   ANALYZE (reads every row of every index,
//                           writes sqlite_stat1).
//
// A benchmark runs rounds of one pass of each, the order rotated each
// round; the counters are the medians of each one's time per run and of
// the per-round ratios (above 1 the first is slower).
//
// Release runs (8 cores shared with other builds, load average 11 to 15),
// two runs of 5 rounds, ms a run and ratios:
//
//   stats1      stats2      stats4      sqlite     stats1/sqlite  stats4/sqlite  stats1/stats4
//   546 - 723   444 - 574   348 - 370   102 - 113  4.8 - 7.3      3.1 - 3.5      1.4 - 2.1
//
// The workers shorten the run (four tables, so at most four of them), but
// SQLite's ANALYZE of every index entry stays several times faster than the
// sampling of 10,000 rows a table by row id; where the run's time goes is
// not measured yet.
#include <benchmark/benchmark.h>

#include <cstdint>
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
#include "sql/catalog/stats.h"
#include "sql/zsqlsys.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 5;
constexpr int kTables = 4;
constexpr int32_t kRowsPerTable = 250000;
constexpr int32_t kCommitEvery = 50000;

std::string tableName(int t) { return "r" + std::to_string(t); }
std::string nameOf(int32_t id) { return "name " + std::to_string(id % 5000); }

std::string ddl() {
    std::string out;
    for (int t = 1; t <= kTables; ++t)
        out += "CREATE TABLE " + tableName(t) + " (id INT32, g INT32, name VARCHAR(20), KEY (g));\n";
    return out;
}

// ---- the engine ------------------------------------------------------------------------

class Engine {
  public:
    explicit Engine(KIV_TFS tfs) {
        benchCheck(kiv_tfsAllocSql(tfs, &h_), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlSetCatalog(h_, ddl().c_str()), "kiv_sqlSetCatalog");
        benchCheck(kiv_sqlConnect(h_, nullptr, "sb", KIV_OPEN_SHARED), "kiv_sqlConnect");
        benchCheck(h_->nodbs == 2 ? sOKAY : eDBNOTOPEN, "the database");
        benchCheck(kiv_sqlAllocStmt(h_, &stmt_), "kiv_sqlAllocStmt");
        for (int t = 1; t <= kTables; ++t) load(h_->dbs[1].hDb, tableName(t).c_str());
    }
    ~Engine() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    void run(int threads) {
        benchCheck(kiv_stmtExecuteDirect(stmt_, ("SET STATISTICS THREADS " + std::to_string(threads)).c_str()),
                   "SET STATISTICS");
        benchCheck(kiv_sqlUpdateStats(h_, "sb"), "kiv_sqlUpdateStats");
        const DBSTATS *s = h_->dbs[1].pStats;
        const bool ok = s != nullptr && s->sd.notabs == kTables &&
                        s->sd.rowtot == static_cast<uint64_t>(kTables) * kRowsPerTable &&
                        s->ts_data[0].st.nosampled == 10000;
        benchCheck(ok ? sOKAY : eDBCORRUPTED, "the statistics");
    }

  private:
    static void load(KIV_DB db, const char *table) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, table, nullptr);
        benchCheck(ti != nullptr ? sOKAY : eTABNOTFOUND, table);
        KIV_COLUMN_VALUE v[3]{};
        const char *names[3] = {"id", "g", "name"};
        for (int c = 0; c < 3; ++c) v[c].columnId = sch_col_constant(sch_find_col_by_name(ti, names[c]));
        KIV_TRANS t = nullptr;
        for (int32_t id = 1; id <= kRowsPerTable; ++id) {
            if (t == nullptr) benchCheck(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t), "start");
            const std::string name = nameOf(id);
            kiv_valueSetInt32(&v[0].value, id);
            kiv_valueSetInt32(&v[1].value, id % 1000);
            kiv_valueInit(&v[2].value);
            v[2].value.status = vsOKAY;
            v[2].value.type = KIV_VARCHAR;
            v[2].value.vt.cv = name.c_str();
            v[2].value.len = name.size() + 1;
            benchCheck(kiv_dbInsertRowByValue(db, sch_tbl_constant(ti), v, 3, nullptr), "insert");
            if (id % kCommitEvery == 0 || id == kRowsPerTable) {
                benchCheck(kiv_transEnd(t), "commit");
                t = nullptr;
            }
        }
    }

    KIV_SQL h_ = nullptr;
    KIV_STMT stmt_ = nullptr;
};

// ---- SQLite ----------------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) {
        openPeer(dir);
        for (int t = 1; t <= kTables; ++t) {
            const std::string name = tableName(t);
            exec(("CREATE TABLE " + name + " (id INTEGER, g INTEGER, name VARCHAR(20))").c_str());
            exec(("CREATE INDEX " + name + "_g ON " + name + " (g)").c_str());
            sqlite3_stmt *ins = prepare(("INSERT INTO " + name + " VALUES (?, ?, ?)").c_str());
            exec("BEGIN");
            for (int32_t id = 1; id <= kRowsPerTable; ++id) {
                const std::string text = nameOf(id);
                sqlite3_bind_int(ins, 1, id);
                sqlite3_bind_int(ins, 2, id % 1000);
                sqlite3_bind_text(ins, 3, text.c_str(), -1, SQLITE_TRANSIENT);
                step(ins, "insert");
            }
            exec("COMMIT");
            sqlite3_finalize(ins);
        }
    }
    ~Sqlite() { sqlite3_close(db_); }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    void analyze() { exec("ANALYZE"); }
};
#endif

void BM_UpdateStatistics(benchmark::State &state) {
    ScratchDir dir;
    kivbench::CoreDb server(dir.path(), kivbench::kKvCatalog, "");
    Engine engine(server.tfs());
    std::vector<Pass> p;
    for (const int threads : {1, 2, 4})
        p.push_back({"stats" + std::to_string(threads), nullptr, [&engine, threads](int) { engine.run(threads); }});
#ifdef KIV_HAVE_SQLITE3
    Sqlite sql(dir.path());
    p.push_back({"sqlite", nullptr, [&](int) { sql.analyze(); }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, 1, kRounds, "ms/run", 1e3, 3);
    state.SetLabel("4 tables of 250,000 rows");
}

} // namespace

BENCHMARK(BM_UpdateStatistics)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN()
