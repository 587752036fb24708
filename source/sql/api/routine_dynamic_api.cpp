// routine_dynamic_api.cpp - the calls that dynamic SQL of a routine
// (PREPARE, EXECUTE, DEALLOCATE: exec/routine_dynamic.cpp) makes on its
// own statements: the application's prepare, execute, fetch and row count.
// They run inside the routine's call, whose statement still uses the
// connection's scratch tag; an execute or prepare empties that tag when it
// ends, so each runs with a scratch tag of its own.
#include "kivsql.h"
#include "psp/psp.h"
#include "sql/api/routine_recompile.h"
#include "sql/exec/routine_exec.h"

namespace routine_dynamic_api {
namespace {

// Runs call with a scratch tag of its own on s's connection.
template <typename F>
KIV_RETCODE withOwnScratch(KIV_STMT s, F call) {
    PSP_MEMTAG own = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &own, __FILE__, __LINE__));
    KIV_SQL hdbc = s->hdbc;
    PSP_MEMTAG outer = hdbc->temptag;
    hdbc->temptag = own;
    const KIV_RETCODE rc = call();
    hdbc->temptag = outer;
    PSP_FREE_TAG(own);
    return rc;
}

KIV_RETCODE prepare(KIV_STMT s, const char *text) {
    return withOwnScratch(s, [&] { return kiv_stmtPrepare(s, text); });
}

KIV_RETCODE execute(KIV_STMT s) {
    return withOwnScratch(s, [&] { return kiv_stmtExecute(s); });
}

KIV_RETCODE fetch(KIV_STMT s, KIV_VALUE **row, uint16_t *num) { return kiv_stmtFetch(s, row, num); }

KIV_RETCODE rowCount(KIV_STMT s, uint64_t *total) { return kiv_stmtGetRowCount(s, total); }

constexpr ZSQL_DYNAMIC_SQL kCalls{prepare, execute, fetch, rowCount};

} // namespace
} // namespace routine_dynamic_api

void sqlInstallDynamicSql() { cxpSetDynamicSql(&routine_dynamic_api::kCalls); }
