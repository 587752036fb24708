// api_db.cpp - the public calls that open, close and free a database
// handle, configure it (catalog, encryption, error callback, triggers) and
// ask it about its file server. Each is its guard, one step of the handle
// floor (db/db.h) and its exit.
#include "core/api/api_call.h"
#include "core/db/db.h"
#include "core/item/item.h"
#include "kivdb.h"

using kiv::dbCall;
using kiv::nullArg;

extern "C" {

// ---- open, close, free ------------------------------------------------------------

KIV_EXPORT KIV_RETCODE kiv_dbOpen(KIV_DB db, const char *dbNameSpec, KIV_OPEN_MODE mode) {
    return dbCall(db, KIV_DBOPEN, [&] { return dbOpen(db, dbNameSpec, mode); });
}

KIV_EXPORT KIV_RETCODE kiv_dbClose(KIV_DB db) {
    return dbCall(db, KIV_DBCLOSE, [&] { return dbClose(db, KIV_FALSE, KIV_TRUE); });
}

KIV_EXPORT KIV_RETCODE kiv_dbDrop(KIV_DB db) {
    return dbCall(db, KIV_DBDROP, [&] { return dbClose(db, KIV_TRUE, KIV_TRUE); });
}

// The exit step must not read the handle once it is freed: a free that
// passed the guard has nothing to report.
KIV_EXPORT KIV_RETCODE kiv_dbFree(KIV_DB db) {
    KIV_API_TRY
    const KIV_RETCODE rc = db_enter(db, KIV_DBFREE);
    if (rc != sOKAY) return db_exit(db, KIV_DBFREE, rc);
    return dbFree(db);
    KIV_API_CATCH(eSYS_ERROR)
}

// ---- configuration ------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE kiv_dbSetCatalog(KIV_DB db, const char *catalog) {
    return dbCall(db, KIV_DBSETCATALOG, [&] { return dbSetCatalog(db, catalog); });
}

KIV_EXPORT KIV_RETCODE kiv_dbSetCatalogFromFile(KIV_DB db, const char *fileName) {
    return dbCall(db, KIV_DBSETCATALOGFROMFILE, [&] { return dbSetCatalogFromFile(db, fileName); });
}

KIV_EXPORT KIV_RETCODE kiv_dbAlterCatalog(KIV_DB db, const char *ddl) {
    return dbCall(db, KIV_DBALTERCATALOG, [&] { return dbAlterCatalog(db, ddl); });
}

KIV_EXPORT KIV_RETCODE kiv_dbSetEncrypt(KIV_DB db, KIV_ENCRYPT enc) {
    return dbCall(db, KIV_DBSETENCRYPT, [&] { return dbSetEncryptionContext(db, enc); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetEncrypt(KIV_DB db, KIV_ENCRYPT *enc) {
    return dbCall(db, KIV_DBGETENCRYPT, [&] {
        if (enc == nullptr) return nullArg(db, "kiv_dbGetEncrypt");
        *enc = dbGetEncrypt(db);
        return sOKAY;
    });
}

KIV_EXPORT KIV_RETCODE kiv_dbEncrypt(KIV_DB db, KIV_ENCRYPT enc, const char *optString) {
    return dbCall(db, KIV_DBENCRYPT, [&] { return dbEncrypt(db, enc, optString); });
}

KIV_EXPORT KIV_RETCODE kiv_dbSetErrorHandler(KIV_DB db, KIV_ERROR_A_FCN fcn, void *data) {
    return dbCall(db, KIV_DBSETERRORHANDLER, [&] {
        dbSetErrorHandler(db, fcn, data);
        return sOKAY;
    });
}

KIV_EXPORT KIV_RETCODE kiv_dbTriggersOff(KIV_DB db) {
    return dbCall(db, KIV_DBTRIGGERSOFF, [&] {
        dbTriggersOff(db);
        return sOKAY;
    });
}

KIV_EXPORT KIV_RETCODE kiv_dbTriggersStatus(KIV_DB db, KIV_TRIGGERS_STATUS *status) {
    return dbCall(db, KIV_DBTRIGGERSSTATUS, [&] {
        if (status == nullptr) return nullArg(db, "kiv_dbTriggersStatus");
        *status = db->trigStatus;
        return sOKAY;
    });
}

// ---- the file server ---------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE kiv_dbGetTFS(KIV_DB db, KIV_TFS *tfs) {
    return dbCall(db, KIV_DBGETTFS, [&] { return tfs == nullptr ? nullArg(db, "kiv_dbGetTFS") : dbGetTFS(db, tfs); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetTFSType(KIV_DB db, TFS_TYPE *type) {
    return dbCall(db, KIV_DBGETTFSTYPE, [&] {
        if (type == nullptr) return nullArg(db, "kiv_dbGetTFSType");
        const TFS_TYPE t = dbGetTFSType(db);
        if (t == TFS_TYPE_DEFAULT) return KIV_RAISE(db->head.hErr, eTFS_INVHANDLE, "kiv_dbGetTFSType");
        *type = t;
        return sOKAY;
    });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetUserStatus(KIV_DB db, const char *userId, KIV_USER_STATUS *status) {
    (void)userId; // the call is defunct
    return dbCall(db, KIV_DBGETUSERSTATUS,
                  [&] { return status == nullptr ? nullArg(db, "kiv_dbGetUserStatus") : dbGetUserStatus(db); });
}

KIV_EXPORT KIV_RETCODE kiv_dbCheck(KIV_DB db, const char *optString) {
    return dbCall(db, KIV_DBCHECK, [&] { return dbCheck(db, optString); });
}

KIV_EXPORT KIV_RETCODE kiv_dbRepair(KIV_DB db, const char *optString) {
    (void)optString; // nothing is repaired yet
    return dbCall(db, KIV_DBREPAIR, [&] { return dbRepair(db); });
}

} // extern "C"
