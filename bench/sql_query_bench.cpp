// sql_query_bench.cpp - the query executor's result shaping over a million
// rows, beside SQLite running the same queries on the same rows.
//
// The data: table r (id INT32, g10 INT32, g100k INT32, v INT32) with
// 1,000,000 rows: id 1..10^6 in order, g10 = id % 10, g100k a permutation
// of id modulo 100,000 (10 rows a group, the groups interleaved), v a
// pseudo-random number. The engine holds it in a database opened shared by
// an SQL connection on an embedded file server (rows written through the
// core); SQLite in a database file of its own (a rowid table with the same
// columns, no index), both loaded once before the benchmarks.
//
// The queries, each run to its last row with every value of every row
// read (the engine: executed and fetched row by row, each call inside the
// statement's frame as the statement calls run them, then the execution
// closed; SQLite: a prepared statement stepped and reset):
//
//   order by       SELECT id, v FROM r ORDER BY v
//   group by 10    SELECT g10, COUNT(*) FROM r GROUP BY g10
//   group by 10^5  SELECT g100k, COUNT(*) FROM r GROUP BY g100k
//   distinct       SELECT DISTINCT g100k FROM r
//
// each in memory (the default cache sizes; SQLite's default page cache)
// and spilling (the engine's DISTINCT, GROUP BY and ORDER BY caches at
// their floor, 100 nodes of 5 slots; SQLite with a page cache of 100 pages
// and its temporary files on disk).
//
// A benchmark runs kRounds rounds of one pass of each system, the order
// rotated each round; the counters are the medians of each system's time
// per query and of the per-round ratios engine/SQLite (above 1 the engine
// is slower).
//
// Measured (release build, three runs, 8 cores shared with other builds,
// load average 7 to 12), engine/SQLite, in memory and spilling; SQLite
// 0.25 - 0.7 s a query throughout:
//
//   order by        4.6 - 5.3     3.6
//   group by 10     5.1 - 5.3     4.5 - 4.9
//   group by 10^5   9.2 - 11.1    50 - 62   (21 - 35 s a query)
//   distinct        3.5 - 4.1     3.2 - 3.4
//
// Where the time goes (perf): the scan of the table dominates every case
// in memory. Reading the million rows through the core's cursor
// (kiv_cursorMoveToNext, dio_get_multiple_items) takes about 1.2 - 1.5 s,
// several times SQLite's whole query: 80% of the sort pass of ORDER BY and
// DISTINCT and of the grouping pass with 10 groups; within it a third goes
// to the item cache making room for each row read (b_vcacheAdd,
// discardEntry, b_btDelete), a quarter to reading the items from the pack
// files (dio_read_items) and a tenth to finding versions
// (b_vcacheFindVersion); the columns' reads (kiv_cursorReadColumnsIntoValues)
// are under a tenth. The sort itself (b_sortStore, the sorted fetch) is
// 13% of the sort pass and a few per cent beside it. With 10^5 groups the
// group cache's search (b_cbtFind, its compare callback groupCmp through
// eeeCompare) is 53% of the grouping pass. Spilling, the groups arrive in
// no order, so nearly every row's search reads B-tree nodes back from the
// cache's file: 88% of the pass is b_cbtFind, more than half of it pread
// system calls of single nodes (psp_fileSeekRead), 17% making room for
// them (makeRoom, node writes by pwrite 9%); SQLite sorts instead and
// groups the sorted rows.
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
#include "sql/exec/executor.h"
#include "sql/frame/sql_frame.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 5;
constexpr int32_t kRows = 1000000;
constexpr int32_t kManyGroups = 100000;
constexpr int32_t kCommitEvery = 50000;

constexpr char kQueryDdl[] = "CREATE TABLE r (id INT32, g10 INT32, g100k INT32, v INT32);\n";

// Row id's columns, the same for both systems.
int32_t g10Of(int32_t id) { return id % 10; }
int32_t g100kOf(int32_t id) { return static_cast<int32_t>((static_cast<int64_t>(id) * 7919) % kManyGroups); }
int32_t vOf(int32_t id) { return static_cast<int32_t>((static_cast<uint64_t>(id) * 2654435761u) % 1000003u); }

struct QueryCase {
    const char *name;
    const char *sql;
    uint64_t rows; // rows the query gives
};

const QueryCase kOrderBy{"order by", "SELECT id, v FROM r ORDER BY v", kRows};
const QueryCase kGroupFew{"group by 10", "SELECT g10, COUNT(*) FROM r GROUP BY g10", 10};
const QueryCase kGroupMany{"group by 10^5", "SELECT g100k, COUNT(*) FROM r GROUP BY g100k", kManyGroups};
const QueryCase kDistinct{"distinct", "SELECT DISTINCT g100k FROM r", kManyGroups};

constexpr ZSQL_STMT_CALL kExecCall{"kiv_stmtExecute", stmtCleanupExecute, connCleanupExecute, nullptr};
constexpr ZSQL_STMT_CALL kFetchCall{"kiv_stmtFetch", stmtCleanupFetch, nullptr, nullptr};

// ---- the engine ----------------------------------------------------------------------

class Engine {
  public:
    explicit Engine(KIV_TFS tfs) {
        h_ = kivbench::openSql(tfs, kQueryDdl, "qb");
        benchCheck(h_->nodbs == 2 ? sOKAY : eDBNOTOPEN, "the database");
        benchCheck(kiv_sqlAllocStmt(h_, &stmt_), "kiv_sqlAllocStmt");
        load(h_->dbs[1].hDb);
    }
    ~Engine() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Default cache sizes, or every row cache at its floor.
    void setSpilling(bool on) {
        for (const char *key : {"distinctcachesize", "groupbycachesize", "orderbycachesize"})
            benchCheck(kiv_sqlSetOption(h_, key, on ? "100" : "10000"), key);
        benchCheck(kiv_sqlSetOption(h_, "slotspercachenode", on ? "5" : "64"), "slotspercachenode");
    }
    void prepare(const char *sql) { benchCheck(kiv_stmtPrepare(stmt_, sql), sql); }

    // Executes the prepared query, fetches every row and closes the
    // execution: the rows, and a sum of their integer values in *sum.
    uint64_t run(int64_t *sum) {
        benchCheck(kiv::sql::framedCall(stmt_, kExecCall,
                                        [](KIV_STMT s, KIV_SQL) {
                                            cxpSelect(s);
                                            return sOKAY;
                                        }),
                   "execute");
        uint64_t rows = 0;
        int64_t total = 0;
        for (;;) {
            const KIV_RETCODE rc = kiv::sql::framedCall(stmt_, kFetchCall, [&](KIV_STMT s, KIV_SQL) {
                auto *sxp = static_cast<STMT_EXEC *>(s->execpkt);
                s->state = SS_FETCHING;
                const KIV_RETCODE r = cxpFetchRow(sxp);
                if (r == sOKAY) {
                    const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
                    for (uint16_t i = 0; i < q->norcols; ++i) {
                        int64_t n = 0;
                        if (sxp->row[i].status == vsOKAY && kiv_valueGetInt64(&sxp->row[i], &n) == sOKAY) total += n;
                    }
                }
                if (r == sNODATA) s->state = SS_EXECUTED;
                return r;
            });
            if (rc == sNODATA) break;
            benchCheck(rc, "fetch");
            ++rows;
        }
        benchCheck(cxpCloseStmtExec(stmt_), "close");
        stmt_->state = SS_PREPARED;
        *sum = total;
        return rows;
    }

  private:
    void load(KIV_DB db) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, "r", nullptr);
        benchCheck(ti != nullptr ? sOKAY : eTABNOTFOUND, "table r");
        KIV_COLUMN_VALUE v[4]{};
        const char *names[4] = {"id", "g10", "g100k", "v"};
        for (int c = 0; c < 4; ++c) v[c].columnId = sch_col_constant(sch_find_col_by_name(ti, names[c]));
        KIV_TRANS t = nullptr;
        for (int32_t id = 1; id <= kRows; ++id) {
            if (t == nullptr) benchCheck(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t), "start");
            kiv_valueSetInt32(&v[0].value, id);
            kiv_valueSetInt32(&v[1].value, g10Of(id));
            kiv_valueSetInt32(&v[2].value, g100kOf(id));
            kiv_valueSetInt32(&v[3].value, vOf(id));
            benchCheck(kiv_dbInsertRowByValue(db, sch_tbl_constant(ti), v, 4, nullptr), "insert");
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
class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) {
        openPeer(dir);
        exec("CREATE TABLE r (id INTEGER, g10 INTEGER, g100k INTEGER, v INTEGER)");
        sqlite3_stmt *ins = prepare("INSERT INTO r VALUES (?, ?, ?, ?)");
        exec("BEGIN");
        for (int32_t id = 1; id <= kRows; ++id) {
            sqlite3_bind_int(ins, 1, id);
            sqlite3_bind_int(ins, 2, g10Of(id));
            sqlite3_bind_int(ins, 3, g100kOf(id));
            sqlite3_bind_int(ins, 4, vOf(id));
            step(ins, "insert");
        }
        exec("COMMIT");
        sqlite3_finalize(ins);
        defaultCache_ = pragmaValue("PRAGMA cache_size");
    }
    ~Sqlite() {
        if (st_ != nullptr) sqlite3_finalize(st_);
        sqlite3_close(db_);
    }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    // The default page cache and temporary storage, or a cache of 100
    // pages with temporary files.
    void setSpilling(bool on) {
        exec(("PRAGMA cache_size=" + std::to_string(on ? 100 : defaultCache_)).c_str());
        exec(on ? "PRAGMA temp_store=FILE" : "PRAGMA temp_store=DEFAULT");
    }
    void prepareQuery(const char *sql) {
        if (st_ != nullptr) sqlite3_finalize(st_);
        st_ = prepare(sql);
    }
    uint64_t run(int64_t *sum) {
        uint64_t rows = 0;
        int64_t total = 0;
        int rc;
        while ((rc = sqlite3_step(st_)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st_); ++c) total += sqlite3_column_int64(st_, c);
            ++rows;
        }
        kivbench::sqlCheck(rc, db_, "step");
        sqlite3_reset(st_);
        *sum = total;
        return rows;
    }

  private:
    int pragmaValue(const char *sql) {
        sqlite3_stmt *st = prepare(sql);
        const int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
        sqlite3_finalize(st);
        return v;
    }
    sqlite3_stmt *st_ = nullptr;
    int defaultCache_ = -2000;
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

void runQuery(benchmark::State &state, const QueryCase &c, bool spilling) {
    Loaded &l = *loaded();
    l.engine.setSpilling(spilling);
    l.engine.prepare(c.sql);
    int64_t engineSum = 0;
    std::vector<Pass> p;
    p.push_back({"kiv", nullptr, [&](int) {
                     const uint64_t rows = l.engine.run(&engineSum);
                     benchCheck(rows == c.rows ? sOKAY : eSQL_SYSTEM, "engine rows");
                 }});
#ifdef KIV_HAVE_SQLITE3
    l.sqlite.setSpilling(spilling);
    l.sqlite.prepareQuery(c.sql);
    p.push_back({"sqlite", nullptr, [&](int) {
                     int64_t sum = 0;
                     const uint64_t rows = l.sqlite.run(&sum);
                     benchCheck(rows == c.rows ? sOKAY : eSQL_SYSTEM, "sqlite rows");
                     // Both read the same values.
                     benchCheck(sum == engineSum ? sOKAY : eSQL_SYSTEM, "same sums");
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, 1.0, kRounds, "ms/query", 1e3);
}

void BM_OrderBy(benchmark::State &state) { runQuery(state, kOrderBy, state.range(0) != 0); }
void BM_GroupByFew(benchmark::State &state) { runQuery(state, kGroupFew, state.range(0) != 0); }
void BM_GroupByMany(benchmark::State &state) { runQuery(state, kGroupMany, state.range(0) != 0); }
void BM_Distinct(benchmark::State &state) { runQuery(state, kDistinct, state.range(0) != 0); }

} // namespace

// Argument: 0 in memory, 1 spilling.
BENCHMARK(BM_OrderBy)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupByFew)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupByMany)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Distinct)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(loaded().reset())
