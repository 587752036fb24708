// trans_hooks.cpp - what the catalog and live DDL floors do when a
// transaction starts or ends.
//
// A schema change that a start meets goes to the handle's schemaChangeFcn,
// which the catalog floor installs once it has loaded the catalog (the
// floors above are reached through the handle, never included). Live DDL
// lives on the handle floor, which installs its hook table (ddlHooks) with
// the first DDL state; a handle that never had one has nothing to finish,
// run or discard.
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "core/trans/trans.h"

KIV_RETCODE transCheckSchemaChange(KIV_DB db, KIV_BOOL_T useSnapshot, KIV_RETCODE original_rc) {
    KIV_ASSERT(db != nullptr);
    KIV_ASSERT(original_rc == sSCHEMACHANGE || original_rc == eINVTABID);
    if (db->schemaChangeFcn == nullptr) return original_rc;
    return db->schemaChangeFcn(db, useSnapshot, original_rc);
}

KIV_RETCODE dbDdlEnd(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    if (db->ddlHooks == nullptr) {
        KIV_ASSERT(db->head.ddl == nullptr);
        return sOKAY;
    }
    return db->ddlHooks->ddlEnd(db);
}

KIV_RETCODE dbDdlRollback(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    return db->ddlHooks == nullptr ? sOKAY : db->ddlHooks->ddlRollback(db);
}

KIV_RETCODE dbDdlCommitActions(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    return db->ddlHooks == nullptr ? sOKAY : db->ddlHooks->commitActions(db);
}

KIV_RETCODE dbDdlRestoreCatalog(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    // Only live DDL sets schemaChange, and it installs the hooks first.
    return db->ddlHooks == nullptr ? eNOTIMPLEMENTED : db->ddlHooks->restoreCatalog(db);
}

void dbResetTableCurrencies(KIV_DB db, SCH_TBL_INFO_C ti) {
    KIV_ASSERT(db != nullptr && ti != nullptr);
    for (KIV_KEY_INDEX k = 0; k < sch_tbl_next_key(ti); ++k)
        if (SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, k); ki != nullptr) key_reset(ki, db);
    // Blob positions of the table's large-object columns read their sizes
    // again on their next use.
    for (KIV_COL_INDEX c = 0; c < sch_tbl_num_cols(ti); ++c)
        if (SCH_COL_INFO_C ci = sch_get_col_by_index(ti, c); ci != nullptr && sch_col_is_lob(ci)) blob_reset(db, ci);
}
