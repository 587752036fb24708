/*
 * option_api.cpp - the public calls that set a connection's options
 * (catalog/open_db.h: setOptions). Refusals are raised with "in " and the
 * public name and returned.
 */
#include "base/options/option_keys.h"
#include "psp/psp.h"
#include "sql/catalog/open_db.h"
#include "sql/diag/diagnostics.h"
#include "sql/registry/handle_registry.h"

KIV_EXPORT KIV_RETCODE kiv_sqlSetOptions(KIV_SQL hdbc, const char *optString) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    if (optString == nullptr) return errSqlRefuse(hdbc->hErr, eINVNULLARG, "in kiv_sqlSetOptions");
    const KIV_RETCODE rc = setOptions(hdbc, optString);
    return rc < 0 ? errSqlRefuse(hdbc->hErr, rc, "in kiv_sqlSetOptions") : rc;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlSetOption(KIV_SQL hdbc, const char *keyword, const char *strValue) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    if (keyword == nullptr || strValue == nullptr) return errSqlRefuse(hdbc->hErr, eINVNULLARG, "in kiv_sqlSetOption");
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    KIV_RETCODE rc = b_optionGetKey(keyword, table, count, &row);
    if (rc < 0) return errSqlRefuse(hdbc->hErr, rc, "in kiv_sqlSetOption");
    char *pair = optionPair(hdbc->temptag, row->name, strValue);
    if (pair == nullptr) return errSqlRefuse(hdbc->hErr, eNOMEMORY, "in kiv_sqlSetOption");
    rc = setOptions(hdbc, pair);
    PSP_FREE_MEM(pair, hdbc->temptag);
    return rc < 0 ? errSqlRefuse(hdbc->hErr, rc, "in kiv_sqlSetOption") : rc;
    KIV_API_CATCH(eSYS_ERROR)
}
