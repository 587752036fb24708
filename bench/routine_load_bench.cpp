// routine_load_bench.cpp - loading stored routines into a connection: by
// compiling each from its stored CREATE text, against reading each from its
// compiled-routine cache file, for 200 routines of one database.
//
// The database holds table t (c1, c2, c3 INT32) and table u (id INT32),
// and 200 stored routines with one-statement bodies, by turns a SELECT, an
// INSERT, an UPDATE, a DELETE and a SET of an OUT argument, each with its
// own constant so no two texts are the same.
//
//  compile  every routine loaded with no procedures directory: its row read
//           and its text prepared and executed as a recompile (the routine
//           compiler, the routine installed).
//  cache    every routine loaded with the procedures directory holding the
//           current cache files: its row read, the file read and checked
//           (lengths, the whole packet check), the routine installed.
//           Compiling is switched off for this pass, so a routine that did
//           not come from its file stops the benchmark.
//
// Before each pass (untimed) the connection's routine table is emptied.
// Rounds alternate the two passes; the counters are the medians of the time
// per routine and of the per-round ratio compile/cache.
//
// Release runs (8 cores shared with other builds, load 16-18), three runs:
//   compile 25.5-49.1 us/routine, cache 23.3-42.7 us/routine,
//   compile/cache 1.07-1.30.
// Both passes read the routine's stored row first (a core transaction on
// the system-files table each) and install the packet the same way; with
// bodies of one statement the compile is small beside that, so the files
// save little here. Where the time of each pass goes has not been measured
// yet; longer bodies should widen the gap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "kivsql.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/zsqlsys.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 10;
constexpr uint32_t kRoutines = 200;

std::string routineText(uint32_t i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
        case 0:
            return "CREATE PROCEDURE r" + n + "(IN a INT) SELECT c1, c3 FROM t WHERE c2 = a + " + n;
        case 1:
            return "CREATE PROCEDURE r" + n + "(IN a INT) MODIFIES SQL DATA INSERT INTO u VALUES (a * " + n + ")";
        case 2:
            return "CREATE PROCEDURE r" + n + "(IN a INT) MODIFIES SQL DATA UPDATE t SET c1 = a WHERE c2 = " + n;
        case 3:
            return "CREATE PROCEDURE r" + n + "(IN a INT) MODIFIES SQL DATA DELETE FROM t WHERE c1 = a - " + n;
        default:
            return "CREATE PROCEDURE r" + n + "(IN a INT, OUT b INT) SET b = a * " + n;
    }
}

KIV_RETCODE noCompile(KIV_SQL, const char *, uint64_t, STMT_TYPE *) { return eSQL_SYSTEM; }

// Empties the routine table (the stored rows and files stay).
void unloadAll(KIV_SQL h) {
    for (uint16_t i = 0; i < h->noprocs; ++i) catRemoveProcFromTable(h, i);
}

void loadAll(KIV_SQL h) {
    for (uint32_t i = 0; i < kRoutines; ++i) {
        const std::string name = "R" + std::to_string(i);
        PROC_ENTRY *pe = nullptr;
        benchCheck(loadCompiledMod(h, "rdb", nullptr, name.c_str(), &pe), "loadCompiledMod");
        benchCheck(pe != nullptr && pe->pDefn->ptype >= ptPROC_READ ? sOKAY : eDBCORRUPTED, "routine loaded");
    }
}

void BM_RoutineLoad(benchmark::State &state) {
    ScratchDir dir;
    const std::string root = dir.path() + "/core";
    std::string procs = dir.path() + "/procs";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(procs);
    kivbench::CoreDb server(root, kivbench::kKvCatalog, "");
    KIV_SQL h = nullptr;
    benchCheck(kiv_tfsAllocSql(server.tfs(), &h), "kiv_tfsAllocSql");
    benchCheck(kiv_sqlSetCatalog(h, "CREATE TABLE t (c1 INT32, c2 INT32, c3 INT32);\n"
                                    "CREATE TABLE u (id INT32);\n"),
               "kiv_sqlSetCatalog");
    benchCheck(kiv_sqlConnect(h, nullptr, "rdb", KIV_OPEN_SHARED), "kiv_sqlConnect");
    for (uint32_t i = 0; i < kRoutines; ++i) {
        const std::string row = "p-R" + std::to_string(i);
        benchCheck(catStoreSysText(&h->dbs[1], row.c_str(), 1000 + i, routineText(i).c_str()), "catStoreSysText");
    }
    // The cache files, written by one compile with the directory set.
    h->db_settings.procs_dir = procs.data();
    unloadAll(h);
    loadAll(h);
    const ZSQL_RECOMPILE_FCN compiler = catSetRecompileHook(nullptr);
    (void)catSetRecompileHook(compiler);

    std::vector<Pass> p;
    p.push_back({"compile",
                 [&](int) {
                     unloadAll(h);
                     h->db_settings.procs_dir = nullptr;
                     (void)catSetRecompileHook(compiler);
                 },
                 [&](int) { loadAll(h); }});
    p.push_back({"cache",
                 [&](int) {
                     unloadAll(h);
                     h->db_settings.procs_dir = procs.data();
                     (void)catSetRecompileHook(noCompile);
                 },
                 [&](int) { loadAll(h); }});
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kRoutines, kRounds, "us/routine", 1e6);
    (void)catSetRecompileHook(compiler);
    h->db_settings.procs_dir = nullptr;
    benchCheck(kiv_sqlFree(h), "kiv_sqlFree");
    state.SetLabel("200 routines, one-statement bodies");
}

} // namespace

BENCHMARK(BM_RoutineLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN()
