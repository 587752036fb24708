// trans_hooks.cpp - what the catalog and live DDL floors do when a
// transaction starts or ends.
//
// A schema change that a start meets goes to the handle's schemaChangeFcn,
// which the catalog floor installs once it has loaded the catalog (the
// floors above are reached through the handle, never included). Live DDL
// comes with the floor that owns it; until then a handle never carries a
// live DDL state (head.ddl stays NULL), so the ends have nothing to finish
// or discard.
#include "item/item.h"
#include "kiv_assert.h"
#include "trans/trans.h"

KIV_RETCODE transCheckSchemaChange(KIV_DB db, KIV_BOOL_T useSnapshot, KIV_RETCODE original_rc) {
    KIV_ASSERT(db != nullptr);
    KIV_ASSERT(original_rc == sSCHEMACHANGE || original_rc == eINVTABID);
    if (db->schemaChangeFcn == nullptr) return original_rc;
    return db->schemaChangeFcn(db, useSnapshot, original_rc);
}

KIV_RETCODE dbDdlEnd(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    return db->head.ddl == nullptr ? sOKAY : eNOTIMPLEMENTED;
}

KIV_RETCODE dbDdlRollback(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    return db->head.ddl == nullptr ? sOKAY : eNOTIMPLEMENTED;
}

KIV_RETCODE dbDdlCommitActions(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    return sOKAY;
}

void dbResetTableCurrencies(KIV_DB db, SCH_TBL_INFO_C ti) {
    KIV_ASSERT(db != nullptr && ti != nullptr);
    for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(ti); ++k)
        if (SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, k); ki != nullptr) key_reset(ki, db);
    // Blob positions of the table's large-object columns read their sizes
    // again on their next use.
    for (KIV_COL_INDEX c = 0; c < sch_tbl_num_cols(ti); ++c)
        if (SCH_COL_INFO_C ci = sch_get_col_by_index(ti, c); ci != nullptr && sch_col_is_lob(ci)) blob_reset(db, ci);
}
