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

// Sets a connection's options from text and reads its date and time settings back from the handle.
// Both setters end in setOptions: one passes the caller's option string on whole, the other looks
// its keyword up in the configuration table and builds a single pair from it. Each public call
// goes through hdbc_call_entry before it reads or changes the connection.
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
    // The pair is built with the table row's name, not the caller's spelling of the keyword, and
    // is allocated in the connection's temptag.
    char *pair = optionPair(hdbc->temptag, row->name, strValue);
    if (pair == nullptr) return errSqlRefuse(hdbc->hErr, eNOMEMORY, "in kiv_sqlSetOption");
    rc = setOptions(hdbc, pair);
    // Freed before rc is looked at, so a refused option releases the pair too, under the same tag
    // it was made with.
    PSP_FREE_MEM(pair, hdbc->temptag);
    return rc < 0 ? errSqlRefuse(hdbc->hErr, rc, "in kiv_sqlSetOption") : rc;
    KIV_API_CATCH(eSYS_ERROR)
}

namespace {

// One of the connection's date and time settings into *out, for the
// getters below; a null out is refused.
template <class T>
KIV_RETCODE getSetting(KIV_SQL hSql, T *out, T KIV_SQL_OPTIONS::*field, const char *details) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    if (out == nullptr) return errSqlRefuse(hSql->hErr, eINVNULLARG, details);
    *out = hSql->opts.*field;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_sqlGetDateFormat(KIV_SQL hSql, KIV_DATE_FORMAT *dfp) {
    return getSetting(hSql, dfp, &KIV_SQL_OPTIONS::date_format, "in kiv_sqlGetDateFormat");
}

KIV_EXPORT KIV_RETCODE kiv_sqlGetDateSeparator(KIV_SQL hSql, char *dsp) {
    return getSetting(hSql, dsp, &KIV_SQL_OPTIONS::date_sep, "in kiv_sqlGetDateSeparator");
}

KIV_EXPORT KIV_RETCODE kiv_sqlGetTimeFormat(KIV_SQL hSql, KIV_TIME_FORMAT *tfp) {
    return getSetting(hSql, tfp, &KIV_SQL_OPTIONS::time_format, "in kiv_sqlGetTimeFormat");
}

// Unlike the single getters, a null pointer here means the caller does not want that setting; with
// all four null the call still returns sOKAY.
KIV_EXPORT KIV_RETCODE kiv_sqlGetDateTimeFormat(KIV_SQL hSql, KIV_DATE_FORMAT *pDF, char *pDS, KIV_TIME_FORMAT *pTF,
                                                int16_t *pTZ) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    if (pDF != nullptr) *pDF = hSql->opts.date_format;
    if (pDS != nullptr) *pDS = hSql->opts.date_sep;
    if (pTF != nullptr) *pTF = hSql->opts.time_format;
    // The time zone is kept in the handle itself, not in opts, so getSetting's member pointer
    // cannot reach it.
    if (pTZ != nullptr) *pTZ = hSql->time_zone;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}
