// zsql_handles_bench.cpp - the life of an SQL connection and a statement,
// beside SQLite's.
//
//  handles   one pass makes and frees 1,000 pairs: the SQL library's
//            kiv_tfsAllocSql on an embedded file server (its tags, error
//            handle, random generator, options from the server's settings,
//            the registry entry), kiv_sqlAllocStmt (four tags and the
//            record), kiv_stmtFree and kiv_sqlFree; SQLite's
//            sqlite3_open(":memory:"), sqlite3_prepare_v2 of "SELECT 1",
//            sqlite3_finalize and sqlite3_close. SQLite's prepare compiles a
//            statement, which a bare statement handle here does not, and
//            opening ":memory:" touches no file: the figures compare what
//            each system costs for an application to get a connection and
//            a statement and give them back.
//
// A benchmark runs kRounds rounds; a round runs one pass of every system,
// the order rotated each round, and the counters are the medians of each
// system's time per pair and of the per-round ratios (above 1 the SQL
// library is slower).
#include <benchmark/benchmark.h>

#include <cstdint>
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

constexpr int kRounds = 9;
constexpr uint32_t kPairsPerPass = 1000;

void sqlPair(KIV_TFS tfs) {
    KIV_SQL hdbc = nullptr;
    benchCheck(kiv_tfsAllocSql(tfs, &hdbc), "kiv_tfsAllocSql");
    KIV_STMT hstmt = nullptr;
    benchCheck(kiv_sqlAllocStmt(hdbc, &hstmt), "kiv_sqlAllocStmt");
    benchCheck(kiv_stmtFree(hstmt), "kiv_stmtFree");
    benchCheck(kiv_sqlFree(hdbc), "kiv_sqlFree");
}

#ifdef KIV_HAVE_SQLITE3
void sqlitePair() {
    sqlite3 *db = nullptr;
    kivbench::sqlCheck(sqlite3_open(":memory:", &db), db, "open");
    sqlite3_stmt *st = nullptr;
    kivbench::sqlCheck(sqlite3_prepare_v2(db, "SELECT 1", -1, &st, nullptr), db, "prepare");
    kivbench::sqlCheck(sqlite3_finalize(st), db, "finalize");
    kivbench::sqlCheck(sqlite3_close(db), nullptr, "close");
}
#endif

void BM_ConnectionAndStatement(benchmark::State &state) {
    ScratchDir dir;
    kivbench::CoreDb server(dir.path(), kivbench::kKvCatalog, "");
    std::vector<Pass> p;
    p.push_back({"sql", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kPairsPerPass; ++i) sqlPair(server.tfs());
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kPairsPerPass; ++i) sqlitePair();
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kPairsPerPass, kRounds, "us/pair", 1e6);
}

} // namespace

BENCHMARK(BM_ConnectionAndStatement)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN()
