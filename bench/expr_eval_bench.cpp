// expr_eval_bench.cpp - the expression evaluator running a WHERE condition
// over a million rows of bound values, beside SQLite evaluating the same
// expression per row.
//
// The condition: a > 10 AND b < 500 OR a + b * 2 > 1000 AND d < 0.5 (four
// comparisons, AND and OR with their short cuts, an addition and a
// multiplication), over rows (a INT32, b INT32, d DOUBLE) drawn once from a
// fixed seed, the same rows for both systems.
//
//  sql     the statement "SELECT a FROM t WHERE <condition>" prepared once
//          and given an execution state (initStmtExecPacket); per row the
//          column references are pointed at the row's three values and
//          eeeEvaluate runs the WHERE phase, the TRUE answers counted. The
//          whole pass runs inside one call frame, as one fetch call of the
//          executor would. Nothing is allocated per row (the values are
//          fixed-size), so the row tag is not emptied per row.
//  sqlite  "SELECT <condition with ?1, ?2, ?3 for a, b, d>" prepared once;
//          per row the three parameters are bound (sqlite3_bind_int twice,
//          sqlite3_bind_double), sqlite3_step computes the one result
//          column, sqlite3_column_int reads it and sqlite3_reset rearms the
//          statement. That is SQLite's whole per-row cost of evaluating a
//          bound expression: its virtual machine's dispatch and the call
//          API included, nothing subtracted.
//
// Both count the rows whose condition is TRUE and the counts must agree.
// kRounds rounds; each runs one pass of every system in rotated order; the
// counters are the medians of the time per row and of the per-round ratio
// sql/sqlite (above 1 the engine is slower).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "sql/eval/evaluator.h"
#include "sql/frame/sql_frame.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

using kivbench::Pass;

constexpr int kRounds = 9;
constexpr size_t kRows = 1000000;
constexpr char kDdl[] = "CREATE TABLE t (a INT32, b INT32, d FLOAT64);\n";
constexpr char kCondition[] = "a > 10 AND b < 500 OR a + b * 2 > 1000 AND d < 0.5";
constexpr char kSqliteCondition[] = "SELECT ?1 > 10 AND ?2 < 500 OR ?1 + ?2 * 2 > 1000 AND ?3 < 0.5";

struct Row {
    int32_t a;
    int32_t b;
    double d;
};

std::vector<Row> rows() {
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int32_t> ab(0, 1000);
    std::uniform_real_distribution<double> d(0.0, 1.0);
    std::vector<Row> v(kRows);
    for (Row &r : v) r = Row{ab(rng), ab(rng), d(rng)};
    return v;
}

class SqlSession {
  public:
    explicit SqlSession(KIV_TFS tfs) {
        benchCheck(kiv_tfsAllocSql(tfs, &hdbc_), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlSetCatalog(hdbc_, kDdl), "kiv_sqlSetCatalog");
        benchCheck(kiv_sqlConnect(hdbc_, nullptr, "edb", KIV_OPEN_SHARED), "kiv_sqlConnect");
        benchCheck(kiv_sqlAllocStmt(hdbc_, &hstmt_), "kiv_sqlAllocStmt");
        const std::string text = std::string("SELECT a FROM t WHERE ") + kCondition;
        benchCheck(kiv_stmtPrepare(hstmt_, text.c_str()), "kiv_stmtPrepare");
        benchCheck(framed([this](KIV_STMT s) {
                       sxp_ = initStmtExecPacket(s, s->stype, s->stmtpkt);
                       return sOKAY;
                   }),
                   "initStmtExecPacket");
    }
    ~SqlSession() { benchCheck(kiv_sqlFree(hdbc_), "kiv_sqlFree"); }
    SqlSession(const SqlSession &) = delete;
    SqlSession &operator=(const SqlSession &) = delete;

    // The rows whose condition is TRUE.
    size_t countTrue(const std::vector<Row> &all) {
        size_t n = 0;
        KIV_VALUE vals[3];
        kiv_valueSetInt32(&vals[0], 0);
        kiv_valueSetInt32(&vals[1], 0);
        kiv_valueSetDouble(&vals[2], 0.0);
        const uint16_t notcols = static_cast<const SELECT_STMT *>(sxp_->ssp)->notcols;
        for (uint16_t i = 0; i < notcols; i++) sxp_->tcols[i].pVal = &vals[sxp_->tcols[i].colNdx];
        benchCheck(framed([&](KIV_STMT) {
                       for (const Row &r : all) {
                           vals[0].vt.i32v = r.a;
                           vals[1].vt.i32v = r.b;
                           vals[2].vt.dv = r.d;
                           const KIV_VALUE *top = eeeEvaluate(EVAL_WHERE, sxp_);
                           n += top->vt.i16v == ZSQL_TRUE ? size_t{1} : size_t{0};
                       }
                       return sOKAY;
                   }),
                   "eeeEvaluate");
        return n;
    }

  private:
    template <class Body>
    KIV_RETCODE framed(Body &&body) {
        static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtExecute", nullptr, nullptr, nullptr};
        return kiv::sql::framedCall(hstmt_, kCall, [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE { return body(s); });
    }

    KIV_SQL hdbc_ = nullptr;
    KIV_STMT hstmt_ = nullptr;
    STMT_EXEC *sxp_ = nullptr;
};

#ifdef KIV_HAVE_SQLITE3
class SqlitePeer {
  public:
    SqlitePeer() {
        benchCheck(sqlite3_open(":memory:", &db_) == SQLITE_OK ? sOKAY : eSYS_ERROR, "sqlite3_open");
        benchCheck(sqlite3_prepare_v2(db_, kSqliteCondition, -1, &stmt_, nullptr) == SQLITE_OK ? sOKAY : eSYS_ERROR,
                   "sqlite3_prepare_v2");
    }
    ~SqlitePeer() {
        sqlite3_finalize(stmt_);
        sqlite3_close(db_);
    }
    SqlitePeer(const SqlitePeer &) = delete;
    SqlitePeer &operator=(const SqlitePeer &) = delete;

    size_t countTrue(const std::vector<Row> &all) {
        size_t n = 0;
        for (const Row &r : all) {
            sqlite3_bind_int(stmt_, 1, r.a);
            sqlite3_bind_int(stmt_, 2, r.b);
            sqlite3_bind_double(stmt_, 3, r.d);
            if (sqlite3_step(stmt_) == SQLITE_ROW && sqlite3_column_int(stmt_, 0) == 1) ++n;
            sqlite3_reset(stmt_);
        }
        return n;
    }

  private:
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *stmt_ = nullptr;
};
#endif

void BM_WhereCondition(benchmark::State &state) {
    ScratchDir dir;
    kivbench::CoreDb server(dir.path(), kivbench::kKvCatalog, "");
    SqlSession sql(server.tfs());
    const std::vector<Row> all = rows();
    size_t sqlTrue = 0;
    std::vector<Pass> p;
    p.push_back({"sql", nullptr, [&](int) { sqlTrue = sql.countTrue(all); }});
#ifdef KIV_HAVE_SQLITE3
    SqlitePeer peer;
    size_t sqliteTrue = 0;
    p.push_back({"sqlite", nullptr, [&](int) { sqliteTrue = peer.countTrue(all); }});
#endif
    kivbench::warmUp(p);
    benchCheck(sqlTrue > 0 && sqlTrue < all.size() ? sOKAY : eSYS_ERROR, "some rows but not all pass");
#ifdef KIV_HAVE_SQLITE3
    benchCheck(sqlTrue == sqliteTrue ? sOKAY : eSYS_ERROR, "TRUE counts against SQLite");
#endif
    kivbench::rounds(state, p, static_cast<double>(all.size()), kRounds, "ns/row", 1e9);
    state.counters["true_rows"] = static_cast<double>(sqlTrue);
}

} // namespace

BENCHMARK(BM_WhereCondition)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN()
