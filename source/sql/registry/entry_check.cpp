/*
 * entry_check.cpp - the entry checks of connection and statement calls:
 * the registry vouches for a handle before anything is read through it.
 */
#include "psp/kiv_assert.h"
#include "sql/registry/handle_registry.h"

KIV_RETCODE hdbc_call_entry(KIV_SQL hSql) {
    if (!sqlRegistryHas(hSql, HTYPE_HDBC)) return eINVHANDLE;
    KIV_ASSERT(hSql->hzsql.htype == HTYPE_HDBC && hSql->hzsql.h == hSql);
    (void)kivErrorSetUserHandlerData(hSql->hErr, hSql); // the handle is not NULL: cannot fail
    return sOKAY;
}

KIV_RETCODE hstmt_call_entry(KIV_STMT hstmt, KIV_SQL *phSql) {
    if (!sqlRegistryHas(hstmt, HTYPE_HSTMT)) return eINVHANDLE;
    KIV_ASSERT(hstmt->hzsql.htype == HTYPE_HSTMT && hstmt->hzsql.h == hstmt);
    KIV_SQL hdbc = hstmt->hdbc;
    if (!sqlRegistryHas(hdbc, HTYPE_HDBC)) return eINVHANDLE;
    KIV_ASSERT(hdbc->hzsql.htype == HTYPE_HDBC && hstmt->hErr == hdbc->hErr);
    (void)kivErrorSetUserHandlerData(hdbc->hErr, hstmt); // the handle is not NULL: cannot fail
    if (phSql != nullptr) *phSql = hdbc;
    return sOKAY;
}
