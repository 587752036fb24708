/*
 * conn_alloc.cpp - making and releasing a connection (kiv_tfsAllocSqlEx,
 * kiv_sqlFree).
 *
 * The record is built under an unwind frame whose target the connection's
 * tags carry while it is built: an allocation that fails in them unwinds
 * here, the partial connection is torn down and eNOMEMORY returned. Pieces
 * made outside the tags (the error handle, the random generator) report
 * failures as codes and are torn down the same way.
 */
#include <cstring>

#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/diag/diagnostics.h"
#include "tx/dispatch/tx_dispatch.h"
#include "sql/frame/sql_frame.h"
#include "sql/handle/sql_handle.h"
#include "tx/handle/tfs_handle.h"
#include "psp/kiv_assert.h"
#include "kivtfs.h"
#include "psp/psp.h"
#include "psp/psp_time.h"
#include "sql/registry/handle_registry.h"
#include "psp/tag_new.h"
#include "psp/unwind.h"

namespace {

constexpr int kTagOutOfMemory = 1;

// Frees whatever of a connection exists; the record goes with contag.
void destroyConnection(KIV_SQL hdbc) {
    PSP_MEMTAG contag = hdbc->contag;
    catFreeGlobals(hdbc);  // each variable has a tag of its own
    catFreeRegistry(hdbc); // each loaded definition too
    if (hdbc->encList != nullptr) {
        sqlRemoveAllEncrypts(hdbc);
        b_llDestroy(hdbc->encList);
    }
    if (hdbc->rnd != nullptr) psp_randDestroy(hdbc->rnd);
    // The transaction stack has a tag of its own; its records live in
    // contag, and the core rolled back their transactions when the
    // databases closed.
    if (hdbc->stTrans != nullptr) b_stackDestroy(hdbc->stTrans);
    hdbc->stTrans = nullptr;
    hdbc->hzsql.htype = HTYPE_FREE;
    if (hdbc->hErr != nullptr) (void)kivErrorClose(hdbc->hErr); // no raise is in progress: cannot fail
    if (hdbc->temptag != nullptr) PSP_FREE_TAG(hdbc->temptag);
    if (hdbc->diagtag != nullptr) PSP_FREE_TAG(hdbc->diagtag);
    PSP_FREE_TAG(contag);
}

// Steps of the allocation that run with the exit armed on the connection's
// tags: allocations unwind; other failures return their code.
[[nodiscard]] KIV_RETCODE buildConnection(KIV_SQL hdbc, KIV_TFS hTFS, KIV_BOOL_T defaultTFS, PSP_UNWIND_TARGET *exit) {
    hdbc->hTFS = hTFS;
    hdbc->b_tfs_internal = defaultTFS != KIV_FALSE;
    hdbc->syscat_name = kiv::tagStrdup(hdbc->contag, "syscat");

    KIV_TRY(kivErrorOpen(nullptr, &hdbc->hErr));
    KIV_TRY(kivErrorSetUserHandler(hdbc->hErr, errSqlHandler, hdbc));
    KIV_TRY(kivErrorSetCleanup(hdbc->hErr, sqlRunCleanups, hdbc));

    KIV_TRY(psp_createTagEx_rc(exit, 0, STACK_ALLOCATOR, nullptr, nullptr, &hdbc->temptag, __FILE__, __LINE__));
    KIV_TRY(psp_createTagEx_rc(exit, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &hdbc->diagtag, __FILE__, __LINE__));
    hdbc->diags_stack = &hdbc->diag_first;
    hdbc->nodiags = 1;

    const auto seed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hdbc) ^ static_cast<uintptr_t>(psp_timeSecs()));
    hdbc->rnd = psp_randCreateNoSem(seed);
    if (hdbc->rnd == nullptr) return eNOMEMORY;
    KIV_TRY(b_llCreate(KIV_FALSE, hdbc->contag, &hdbc->encList));
    KIV_TRY(b_configInitializeSQL(&hdbc->opts, &hTFS->sql_settings, hdbc->contag));

    hdbc->escape = '\\';
    hdbc->errcode = sOKAY;
    hdbc->max_diags = ZSQL_MAX_DIAGS;
    hdbc->optRedundantExprs = true;
    hdbc->optUsePKey = false;
    hdbc->histosize = 25;
    hdbc->sampling = ZSQL_SAMPLING{10, 1000, 10000};
    hdbc->autorun = ZSQL_AUTORUN{10, 1000};
    hdbc->nothreads = 0;
    hdbc->zsqlErr.hConn = hdbc;
    return sOKAY;
}

} // namespace

KIV_RETCODE sqlFree(KIV_SQL hdbc, KIV_DB db) {
    KIV_ASSERT(hdbc != nullptr && hdbc->hzsql.htype == HTYPE_HDBC);
    while (hdbc->hstmttail != nullptr) stmtFree(hdbc->hstmttail);
    // Every database goes, the system catalog included; db (the caller's
    // own handle) is kept open.
    KIV_TRY(catCloseAllDatabases(hdbc, db));
    KIV_ASSERT(hdbc->hstmtlist == nullptr);
    sqlRegistryRemove(hdbc);
    KIV_TFS owned = hdbc->b_tfs_internal ? hdbc->hTFS : nullptr;
    destroyConnection(hdbc);
    // An owned file server goes last: freeing it may drop the last
    // reference to platform support, which then frees every tag. Its
    // failure to close is the server's own to report; the connection is
    // gone either way.
    if (owned != nullptr) (void)kiv_tfsFree(owned);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_tfsAllocSqlEx(KIV_TFS hTFS, KIV_BOOL_T defaultTFS, const char *optString, KIV_SQL *pHdbc) {
    KIV_API_TRY
    if (pHdbc == nullptr) return eINVNULLARG;
    *pHdbc = nullptr;
    if (hTFS == nullptr) return eINVNULLARG;
    // The kind of server first: it also proves the handle is one.
    uint16_t major = 0, minor = 0;
    TFS_TYPE type = TFS_TYPE_DEFAULT;
    KIV_TRY(tx_tfsGetVersion(hTFS, &major, &minor, &type));

    PSP_MEMTAG contag = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &contag, __FILE__, __LINE__));
    auto *hdbc = kiv::tagNew<CONN_DATA_S>(contag);
    if (hdbc == nullptr) {
        PSP_FREE_TAG(contag);
        return eNOMEMORY;
    }
    hdbc->hzsql.htype = HTYPE_HDBC;
    hdbc->hzsql.h = hdbc;
    hdbc->contag = contag;

    kiv::UnwindFrame frame;
    KIV_RETCODE rc = sOKAY;
    const int unwound = frame.run([&] {
        psp_resetTag(frame.target(), contag);
        rc = buildConnection(hdbc, hTFS, defaultTFS, frame.target());
    });
    if (unwound != 0) {
        KIV_ASSERT(unwound == kTagOutOfMemory);
        rc = eNOMEMORY;
    }
    sqlArmTags(hdbc, nullptr, nullptr);
    hdbc->tfsType = type;
    if (rc == sOKAY && optString != nullptr) rc = setOptions(hdbc, optString);
    if (rc == sOKAY) rc = sqlRegistryAdd(hdbc, HTYPE_HDBC);
    if (rc != sOKAY) {
        destroyConnection(hdbc);
        return rc;
    }
    *pHdbc = hdbc;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsAllocSql(KIV_TFS hTFS, KIV_SQL *pHdbc) {
    return kiv_tfsAllocSqlEx(hTFS, KIV_FALSE, nullptr, pHdbc);
}

KIV_EXPORT KIV_RETCODE kiv_sqlFree(KIV_SQL hdbc) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    if (hdbc->udfNest > 0) return errSqlRefuse(hdbc->hErr, eSQL_NOTINUDF, "in kiv_sqlFree");
    return sqlFree(hdbc, nullptr);
    KIV_API_CATCH(eSYS_ERROR)
}
