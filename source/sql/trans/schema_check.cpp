// schema_check.cpp - the check before a statement runs that no other
// handle changed the catalog of an open database since this connection
// loaded it. A short read transaction on the catalog table of each user
// database lets the core notice the change (and reload its own schema);
// the connection then reloads its cached catalog of that database and
// marks every other statement to prepare again. Inside an update
// transaction that holds the catalog table's lock the check is skipped: no
// other handle can change the catalog while the lock is held, and the short
// transaction would ask the lock manager for nothing, so it could not see a
// change.
#include "base/schema/schema.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "kivtrans.h"
#include "psp/psp_retcode.h"
#include "sql/catalog/open_db.h"
#include "sql/trans/sql_trans.h"

namespace {

// Whether db's update transaction keeps the catalog as it was when its
// lock was granted: the handle holds a lock on the catalog table, or takes
// none (an exclusive handle, or one holding the catalog's write lock for
// DDL). A nested read start would then collect no lock request, and only a
// request can meet a change.
bool catalogHeld(KIV_DB db, KIV_TRANS_STATUS status) {
    if (status != KIV_TRANS_UPDATE && status != KIV_TRANS_INITIALIZE && status != KIV_TRANS_UNKNOWN) return false;
    KIV_LOCK_STATUS lock = KIV_LOCK_FREE;
    if (kiv_dbGetLockStatus(db, KIV_SYSFILES_TABLE_ID, &lock) != sOKAY) return false;
    return lock == KIV_LOCK_READ || lock == KIV_LOCK_WRITE || lock == KIV_LOCK_EXCLUSIVE || lock == KIV_LOCK_CATALOG;
}

// One database: sSCHEMACHANGE when its catalog changed (and was reloaded),
// else sOKAY; a failure ends the check's transaction rolled back.
KIV_RETCODE checkDatabase(KIV_SQL hdbc, OPEN_DB *odp) {
    // A snapshot reads the catalog as it was when it started (and takes no
    // transaction inside it): a later change is not its to see.
    KIV_TRANS_STATUS status = KIV_TRANS_NONE;
    KIV_TRY(kiv_dbGetTransactionStatus(odp->hDb, &status));
    if (status == KIV_TRANS_SNAPSHOT || catalogHeld(odp->hDb, status)) return sOKAY;
    // A precommitted transaction takes nothing but its end (no transaction
    // starts inside it): COMMIT and ROLLBACK must still prepare and run.
    if (odp->hDb->tr_precommitted != 0) return sOKAY;
    KIV_TRANS trans = nullptr;
    const KIV_RETCODE started = kiv_dbStartRead(odp->hDb, KIV_LOCK_SCHEMA, 0, &trans);
    if (started < 0) return started == eUNAVAIL ? eSQL_TIMEOUT : started;
    KIV_ASSERT(trans != nullptr);
    if (started == sSCHEMACHANGE) {
        const KIV_RETCODE rc = catReloadDatabase(hdbc, odp);
        if (rc < 0) {
            (void)abortKivTrans(hdbc, trans); // the reload's failure is the one reported
            return rc;
        }
    }
    KIV_TRY(endKivTrans(hdbc, trans));
    return started == sSCHEMACHANGE ? sSCHEMACHANGE : sOKAY;
}

} // namespace

KIV_RETCODE cxp_transCheckSchemaChange(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->hdbc != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    kiv::sql::TransScope scope(hdbc);
    bool changed = false;
    for (uint16_t i = 1; i < hdbc->nodbs; ++i) {
        OPEN_DB *odp = &hdbc->dbs[i];
        if (odp->hDb == nullptr) continue; // a closed slot
        const KIV_RETCODE rc = checkDatabase(hdbc, odp);
        if (rc < 0) return rc;
        if (rc == sSCHEMACHANGE) changed = true;
    }
    if (!changed) return sOKAY;
    sqlMarkSchemaChange(hdbc, hstmt);
    return sSCHEMACHANGE;
}

void sqlMarkSchemaChange(KIV_SQL hdbc, KIV_STMT except) {
    KIV_ASSERT(hdbc != nullptr);
    for (KIV_STMT s = hdbc->hstmtlist; s != nullptr; s = s->next) {
        if (s != except) s->schemachange = true;
    }
}
