/*
 * encrypt_api.cpp - the public call that gives a connection encryption
 * objects for the databases it opens afterwards, or takes all of them back
 * (handle/sql_handle.h: sqlAddEncrypt, sqlRemoveAllEncrypts). Refusals are
 * raised with "in kiv_sqlSetEncrypt" and returned.
 */
#include "psp/psp.h"
#include "sql/diag/diagnostics.h"
#include "sql/handle/sql_handle.h"
#include "sql/registry/handle_registry.h"

KIV_EXPORT KIV_RETCODE kiv_sqlSetEncrypt(KIV_SQL hSql, KIV_ENCRYPT enc) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    if (enc == nullptr) {
        sqlRemoveAllEncrypts(hSql);
        return sOKAY;
    }
    const KIV_RETCODE rc = sqlAddEncrypt(hSql, enc);
    return rc < 0 ? errSqlRefuse(hSql->hErr, rc, "in kiv_sqlSetEncrypt") : rc;
    KIV_API_CATCH(eSYS_ERROR)
}
