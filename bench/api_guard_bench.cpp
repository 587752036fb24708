// api_guard_bench.cpp - what the entry guard and the exit step add to a
// public call that succeeds, against the same work called bare.
//
//  db       db_enter, a trivial work (a call that reads the handle's state)
//           and db_exit, on an open handle (core_open.h: one table, an
//           embedded server), against the work alone;
//  cursor   cursor_enter, the same kind of work on a cursor record (a table
//           scan on a row of that handle) and cursor_exit, against the work
//           alone.
// No peer brackets its calls this way; the figures are the time per call of
// each form, and their ratio.
//
// A benchmark runs kRounds rounds; a round runs one pass of each form
// (kCalls calls), the order rotated each round, and the counters are the
// medians of each form's time per call and of the per-round ratios
// guarded/bare.
//
// Measured (release build, three runs on a machine shared with other jobs,
// medians): db 3.1 ns guarded against 0.57 ns bare (ratio 5.5), so the pair
// adds about 2.5 ns per call; cursor 5.4 ns against 0.57 ns (ratio 9.4 to
// 9.5; one run 7.6 against 1.06), about 4.8 ns per call.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "api/api_guard.h"
#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "cursor_structs.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 15;
constexpr int kCalls = 2'000'000;

// The work of a public call at its smallest: one look at the record, out of
// line as the real internal calls are.
[[gnu::noinline]] KIV_RETCODE dbWork(KIV_DB db, int32_t *out) {
    *out = db->open;
    return sOKAY;
}

[[gnu::noinline]] KIV_RETCODE cursorWork(KIV_CURSOR cursor, int32_t *out) {
    *out = cursor->type;
    return sOKAY;
}

struct Open {
    ScratchDir dir;
    kivbench::CoreDb core{dir.path(), kivbench::kKvCatalog, "storage=INMEMORY_VOLATILE;durability=UNSAFE"};
    Open() { core.open(); }
};

void BM_DbGuard(benchmark::State &state) {
    Open o;
    KIV_DB db = o.core.db();
    int32_t sink = 0;
    const Pass bare{"bare", nullptr, [&](int) {
                        for (int i = 0; i < kCalls; ++i) {
                            const KIV_RETCODE rc = dbWork(db, &sink);
                            benchmark::DoNotOptimize(rc);
                        }
                    }};
    const Pass guarded{"guarded", nullptr, [&](int) {
                           for (int i = 0; i < kCalls; ++i) {
                               KIV_RETCODE rc = db_enter(db, KIV_DBGETTRANSACTIONSTATUS);
                               if (rc == sOKAY) rc = dbWork(db, &sink);
                               rc = db_exit(db, KIV_DBGETTRANSACTIONSTATUS, rc);
                               benchmark::DoNotOptimize(rc);
                           }
                       }};
    kivbench::rounds(state, {guarded, bare}, kCalls, kRounds, "ns", 1e9);
    benchCheck(kivErrorStat(o.core.err()), "the guarded calls passed");
}

void BM_CursorGuard(benchmark::State &state) {
    Open o;
    KIV_CURSOR_S cursor{};
    cursor.magic = KIV_CURSOR_MAGIC;
    cursor.type = CURSOR_TYPE_REC_SCAN;
    cursor.status = CURSOR_STATUS_AT_ROW;
    cursor.db = o.core.db();
    int32_t sink = 0;
    const Pass bare{"bare", nullptr, [&](int) {
                        for (int i = 0; i < kCalls; ++i) {
                            const KIV_RETCODE rc = cursorWork(&cursor, &sink);
                            benchmark::DoNotOptimize(rc);
                        }
                    }};
    const Pass guarded{"guarded", nullptr, [&](int) {
                           for (int i = 0; i < kCalls; ++i) {
                               KIV_RETCODE rc = cursor_enter(&cursor, KIV_CURSORGETROWID);
                               if (rc == sOKAY) rc = cursorWork(&cursor, &sink);
                               rc = cursor_exit(&cursor, KIV_CURSORGETROWID, rc);
                               benchmark::DoNotOptimize(rc);
                           }
                       }};
    kivbench::rounds(state, {guarded, bare}, kCalls, kRounds, "ns", 1e9);
    benchCheck(kivErrorStat(o.core.err()), "the guarded calls passed");
}

} // namespace

BENCHMARK(BM_DbGuard)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorGuard)->Iterations(1)->Unit(benchmark::kMillisecond);

KIV_BENCH_MAIN();
