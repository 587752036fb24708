/*
 * udf_api.cpp - the public registration calls of a connection: modules of
 * user-defined functions (catalog/open_db.h: udfCheckTable,
 * catAddUdfModule). Refusals are raised with "in " and the public name
 * and returned; a faulty function row is raised with its text as the
 * condition's text.
 */
#include "psp/psp.h"
#include "sql/catalog/open_db.h"
#include "sql/diag/diagnostics.h"
#include "sql/registry/handle_registry.h"

namespace {

constexpr char kRegisterUdfs[] = "in kiv_sqlRegisterUDFs";

// Checks every row before anything is registered, so a faulty table
// registers nothing.
KIV_RETCODE registerUdfs(KIV_SQL hdbc, uint16_t noudfs, const UDFLOADTABLE *udftab, void *regCtx,
                         uint32_t ctxBytes) {
    if (hdbc->udfNest > 0) return errSqlRefuse(hdbc->hErr, eSQL_NOTINUDF, kRegisterUdfs);
    if (udftab == nullptr) return errSqlRefuse(hdbc->hErr, eINVNULLARG, kRegisterUdfs);
    const uint16_t count = noudfs != 0 ? noudfs : udfCountRows(udftab);
    char *fault = nullptr;
    KIV_RETCODE rc = udfCheckTable(hdbc, count, udftab, ctxBytes, &fault);
    if (rc == sOKAY) rc = catAddUdfModule(hdbc, count, udftab, regCtx, ctxBytes);
    if (rc == sOKAY) return sOKAY;
    // A fault whose text could not be made is still refused by its code.
    rc = errSqlRefuseInfo(hdbc->hErr, rc, fault, kRegisterUdfs);
    if (fault != nullptr) PSP_FREE_MEM(fault, hdbc->temptag);
    return rc;
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_sqlRegisterUDFs(KIV_SQL hSql, uint16_t noudfs, const UDFLOADTABLE *udftab, void *pRegCtx,
                                           uint32_t fcnCtxBytes) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    return registerUdfs(hSql, noudfs, udftab, pRegCtx, fcnCtxBytes);
    KIV_API_CATCH(eSYS_ERROR)
}
