/*
 * register_api.cpp - the public registration calls of a connection:
 * modules of user-defined functions (catalog/open_db.h: udfCheckTable,
 * catAddUdfModule) and the virtual tables of an open database (on its core
 * handle). Refusals and failures are raised with "in " and the public name
 * and returned; a faulty function row is raised with its text as the
 * condition's text.
 */
#include "kivvtab.h"
#include "psp/psp.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/diag/diagnostics.h"
#include "sql/registry/handle_registry.h"

namespace {

constexpr char kRegisterUdfs[] = "in kiv_sqlRegisterUDFs";
constexpr char kRegisterProc[] = "in kiv_sqlRegisterProcedure";
constexpr char kRegisterVtabs[] = "in kiv_sqlRegisterVirtualTables";

// Checks every row before anything is registered, so a faulty table
// registers nothing.
KIV_RETCODE registerUdfs(KIV_SQL hdbc, uint16_t noudfs, const UDFLOADTABLE *udftab, void *regCtx, uint32_t ctxBytes) {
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

// An empty registration is refused here, before the core would see it.
KIV_RETCODE registerVirtualTables(KIV_SQL hdbc, const char *dbname, const VTLOADTABLE *tables, uint32_t numTables,
                                  VTREG_CTX regCtx, size_t sysCtxSize) {
    if (hdbc->udfNest > 0) return errSqlRefuse(hdbc->hErr, eSQL_NOTINUDF, kRegisterVtabs);
    if (dbname == nullptr || tables == nullptr || numTables == 0)
        return errSqlRefuse(hdbc->hErr, eINVNULLARG, kRegisterVtabs);
    ZSQL_DBID dbno = 0;
    KIV_RETCODE rc = catGetOpenDbNumber(hdbc, dbname, &dbno);
    // A slot closed by an unfinished close-all is no open database.
    if (rc == sOKAY && hdbc->dbs[dbno].hDb == nullptr) rc = eDBNOTOPEN;
    if (rc == sOKAY) rc = kiv_dbRegisterVirtualTables(hdbc->dbs[dbno].hDb, tables, numTables, regCtx, sysCtxSize);
    return rc < 0 ? errSqlRefuse(hdbc->hErr, rc, kRegisterVtabs) : rc;
}

KIV_RETCODE registerProcedure(KIV_SQL hdbc, const PROC_DEFN *defn) {
    if (hdbc->udfNest > 0) return errSqlRefuse(hdbc->hErr, eSQL_NOTINUDF, kRegisterProc);
    if (defn == nullptr) return errSqlRefuse(hdbc->hErr, eINVNULLARG, kRegisterProc);
    PROC_ENTRY *pe = nullptr;
    const KIV_RETCODE rc = catRegisterDefinition(hdbc, defn, &pe);
    return rc < 0 ? errSqlRefuseInfo(hdbc->hErr, rc, defn->name, kRegisterProc) : sOKAY;
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_sqlRegisterProcedure(KIV_SQL hSql, const PROC_DEFN *pProc) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    return registerProcedure(hSql, pProc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlRegisterUDFs(KIV_SQL hSql, uint16_t noudfs, const UDFLOADTABLE *udftab, void *pRegCtx,
                                           uint32_t fcnCtxBytes) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    return registerUdfs(hSql, noudfs, udftab, pRegCtx, fcnCtxBytes);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlRegisterVirtualTables(KIV_SQL hdbc, const char *dbname, const VTLOADTABLE *vtTables,
                                                    uint32_t numTables, VTREG_CTX regCtx, size_t sysCtxSize) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    return registerVirtualTables(hdbc, dbname, vtTables, numTables, regCtx, sysCtxSize);
    KIV_API_CATCH(eSYS_ERROR)
}
