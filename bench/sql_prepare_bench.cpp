// sql_prepare_bench.cpp - preparing queries, beside SQLite's
// sqlite3_prepare_v2 of the same texts.
//
// The schema: three tables, t (a INT32 primary key, b INT32, c
// VARCHAR(20), d FLOAT64), u (x INT32 primary key, y INT32, z VARCHAR(20))
// and v (id INT64 primary key, w INT32), no rows; SQLite holds the same
// tables with INTEGER, VARCHAR and REAL columns in memory.
//
// The texts: fourteen queries that both dialects read alike: a filter, an
// expression list with ordering, two- and three-table joins written with
// commas and with JOIN ... ON, a left outer join, grouping with HAVING,
// DISTINCT, IN, EXISTS and value subqueries (correlated and not), LIKE and
// BETWEEN, ORDER BY with LIMIT.
//
// A pass prepares every text (the SQL library: kiv_stmtPrepare on one
// statement handle, which drops the previous packet; SQLite:
// sqlite3_prepare_v2 then sqlite3_finalize). Only the prepare is timed:
// no statement runs. A benchmark runs kRounds rounds of one pass of each
// system, the order rotated each round; the counters are the medians of
// each system's time per statement and of the per-round ratios (above 1
// the SQL library is slower).
//
// Measured (release build, one run each): 1.63 x SQLite at load average 13
// (17.8 against 14.1 us a statement), 1.45 x at load average 3 (10.9
// against 6.6 us). The SQL library's time goes mostly to the parser's
// tables, the memory tags' mutex and copying in the parse.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "kivsql.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 15;
constexpr int kPassesPerRound = 50;

constexpr char kCoreDdl[] = "CREATE TABLE t (a INT32 PRIMARY KEY, b INT32, c VARCHAR(20), d FLOAT64);\n"
                            "CREATE TABLE u (x INT32 PRIMARY KEY, y INT32, z VARCHAR(20));\n"
                            "CREATE TABLE v (id INT64 PRIMARY KEY, w INT32);\n";

const std::vector<std::string> &queries() {
    static const std::vector<std::string> q = {
        "SELECT a, b FROM t WHERE a = 5",
        "SELECT a + 1, c FROM t WHERE b > 3 ORDER BY c",
        "SELECT t.a, u.y FROM t, u WHERE t.a = u.x AND u.y < 10",
        "SELECT t.a, u.y FROM t JOIN u ON t.a = u.x",
        "SELECT t.a, u.z FROM t LEFT JOIN u ON t.a = u.x",
        "SELECT t.a, u.y, v.w FROM t, u, v WHERE t.a = u.x AND u.y = v.w",
        "SELECT b, COUNT(*), SUM(a) FROM t GROUP BY b HAVING COUNT(*) > 1",
        "SELECT DISTINCT c FROM t ORDER BY c DESC",
        "SELECT a FROM t WHERE a IN (SELECT x FROM u WHERE y > 2)",
        "SELECT a FROM t WHERE EXISTS (SELECT x FROM u WHERE u.x = t.a)",
        "SELECT a, (SELECT MAX(y) FROM u WHERE u.x = t.a) FROM t",
        "SELECT a FROM t WHERE c LIKE 'ab%' AND b BETWEEN 1 AND 10",
        "SELECT a, b FROM t ORDER BY b DESC, a LIMIT 10",
        "SELECT COUNT(*) FROM t WHERE d > 1.5 OR b IS NULL",
    };
    return q;
}

// A connection to one database of the schema, with one statement handle.
class SqlSession {
  public:
    explicit SqlSession(KIV_TFS tfs) {
        benchCheck(kiv_tfsAllocSql(tfs, &hdbc_), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlSetCatalog(hdbc_, kCoreDdl), "kiv_sqlSetCatalog");
        benchCheck(kiv_sqlConnect(hdbc_, nullptr, "qdb", KIV_OPEN_SHARED), "kiv_sqlConnect");
        benchCheck(kiv_sqlAllocStmt(hdbc_, &hstmt_), "kiv_sqlAllocStmt");
    }
    ~SqlSession() { benchCheck(kiv_sqlFree(hdbc_), "kiv_sqlFree"); }
    SqlSession(const SqlSession &) = delete;
    SqlSession &operator=(const SqlSession &) = delete;

    void prepareAll() {
        for (const std::string &q : queries()) benchCheck(kiv_stmtPrepare(hstmt_, q.c_str()), q.c_str());
    }

  private:
    KIV_SQL hdbc_ = nullptr;
    KIV_STMT hstmt_ = nullptr;
};

void BM_PrepareQueries(benchmark::State &state) {
    ScratchDir dir;
    kivbench::CoreDb server(dir.path(), kivbench::kKvCatalog, "");
    SqlSession sql(server.tfs());
    std::vector<Pass> p;
    p.push_back({"sql", nullptr, [&](int) {
                     for (int i = 0; i < kPassesPerRound; ++i) sql.prepareAll();
                 }});
#ifdef KIV_HAVE_SQLITE3
    sqlite3 *db = nullptr;
    kivbench::sqlCheck(sqlite3_open(":memory:", &db), db, "open");
    kivbench::sqlCheck(sqlite3_exec(db,
                                    "CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(20), d REAL);"
                                    "CREATE TABLE u (x INTEGER PRIMARY KEY, y INTEGER, z VARCHAR(20));"
                                    "CREATE TABLE v (id INTEGER PRIMARY KEY, w INTEGER);",
                                    nullptr, nullptr, nullptr),
                       db, "schema");
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (int i = 0; i < kPassesPerRound; ++i) {
                         for (const std::string &q : queries()) {
                             sqlite3_stmt *st = nullptr;
                             kivbench::sqlCheck(sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr), db, q.c_str());
                             kivbench::sqlCheck(sqlite3_finalize(st), db, "finalize");
                         }
                     }
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, static_cast<double>(kPassesPerRound * queries().size()), kRounds, "us/stmt", 1e6);
#ifdef KIV_HAVE_SQLITE3
    kivbench::sqlCheck(sqlite3_close(db), nullptr, "close");
#endif
}

} // namespace

BENCHMARK(BM_PrepareQueries)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN()
