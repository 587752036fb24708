// api_guard_bench.cpp - what the entry guard and the exit step add to a
// public call that succeeds, against the same work called bare.
//
//  db       db_enter, a trivial work (a call that reads the handle's state)
//           and db_exit, on an open handle (core_open.h: one table, an
//           embedded server), against the work alone;
//  cursor   cursor_enter, the getRowId slot of a table-scan cursor standing
//           on a row of that handle (allocated and filled by the cursor
//           floor) and cursor_exit, against the slot called bare through
//           the cursor's operation table.
// No peer brackets its calls this way; the figures are the time per call of
// each form, and their ratio.
//
// A benchmark runs kRounds rounds; a round runs one pass of each form
// (kCalls calls), the order rotated each round, and the counters are the
// medians of each form's time per call and of the per-round ratios
// guarded/bare.
//
// Measured (release build, machine shared with other jobs, medians): db
// 3.1 to 3.6 ns guarded against 0.57 ns bare (ratio 5.3 to 5.8), so the
// pair adds about 2.5 to 3 ns per call; cursor 5.5 to 5.7 ns guarded against
// 1.7 ns for the bare slot call (ratio 3.2), about 4 ns per call.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/api/api_guard.h"
#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "core/cursor/cursor.h"
#include "core/cursor_structs.h"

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
    KIV_DB db = o.core.db();
    KIV_CURSOR cursor = nullptr;
    benchCheck(dbAllocCursor(db, &cursor), "allocate a cursor");
    SCH_TBL_INFO_C ti = sch_iterate_tables(db->sch, nullptr, KIV_FORWARD);
    benchCheck(cursorInitialize(cursor, ti, db), "fill it over the table");
    // A table scan standing on row 1, as its first move would leave it.
    cursor->type = CURSOR_TYPE_REC_SCAN;
    cursor->fcns = &standardCursorFcns;
    cursor->status = CURSOR_STATUS_AT_ROW;
    cursor->curr_row = 1;
    KIV_ROWID_T rowId = 0;
    const Pass bare{"bare", nullptr, [&](int) {
                        for (int i = 0; i < kCalls; ++i) {
                            const KIV_RETCODE rc = cursor->fcns->getRowId(cursor, &rowId);
                            benchmark::DoNotOptimize(rc);
                        }
                    }};
    const Pass guarded{"guarded", nullptr, [&](int) {
                           for (int i = 0; i < kCalls; ++i) {
                               KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETROWID);
                               if (rc == sOKAY) rc = cursor->fcns->getRowId(cursor, &rowId);
                               rc = cursor_exit(cursor, KIV_CURSORGETROWID, rc);
                               benchmark::DoNotOptimize(rc);
                           }
                       }};
    kivbench::rounds(state, {guarded, bare}, kCalls, kRounds, "ns", 1e9);
    benchCheck(kivErrorStat(o.core.err()), "the guarded calls passed");
    benchCheck(rowId == 1 ? sOKAY : eSYS_ERROR, "the slot read the row id");
    benchCheck(cursorFree(cursor), "free the cursor");
}

} // namespace

BENCHMARK(BM_DbGuard)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorGuard)->Iterations(1)->Unit(benchmark::kMillisecond);

KIV_BENCH_MAIN();
