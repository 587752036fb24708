/*
 * trans_savepoint.cpp - savepoints and the statement savepoint "$SQLTRANS":
 * a savepoint record holds one nested update mark per database of the
 * transaction. Releasing one frees its marks, which the core merges into
 * the enclosing marks (the changes stay), and hands its queued actions to
 * the record below.
 */
#include <cstring>

#include "kivtrans.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "sql/trans/sql_trans.h"

namespace {

bool inUpdateOrDdl(KIV_SQL hdbc) { return hdbc->transType == transTypeUpdate || hdbc->transType == transTypeDDL; }

// Starts the savepoint's nested mark in db and appends it.
KIV_RETCODE markIn(SQL_TRANS *trans, KIV_DB db) {
    KIV_TRANS core = nullptr;
    KIV_RETCODE rc = kiv_dbStartUpdate(db, KIV_LOCK_NONE, 0, KIV_LOCK_NONE, 0, &core);
    if (rc == eUNAVAIL) return eSQL_TIMEOUT;
    if (rc < 0) return rc;
    KIV_ASSERT(core != nullptr);
    if (sqlTransAddCore(trans, core) != sOKAY) {
        (void)abortKivTrans(trans->hdbc, core); // an empty mark
        return eNOMEMORY;
    }
    return sOKAY;
}

} // namespace

KIV_RETCODE cxp_transSavepoint(KIV_SQL hdbc, const char *name) {
    KIV_ASSERT(hdbc != nullptr);
    kiv::sql::TransScope scope(hdbc);
    if (!inUpdateOrDdl(hdbc)) return eTRNOTACT;
    if (name == nullptr || *name == '\0') return eINVNULLARG;
    if (strcmp(name, sql_transid) != 0) {
        // Setting a savepoint again moves it: the old one is released, its
        // changes kept.
        const KIV_RETCODE released = transRelease(hdbc, name);
        if (released != sOKAY && released != eINVTRID) return released;
    }
    SQL_TRANS *trans = nullptr;
    KIV_TRY(createSqlTransHandle(hdbc, transTypeSavepoint, name, &trans));
    KIV_RETCODE rc = sOKAY;
    // A DDL transaction runs in the database whose catalog it changes
    // only; a mark elsewhere would start a transaction of its own there.
    if (hdbc->transType == transTypeDDL && hdbc->ddl_odp != nullptr && hdbc->ddl_odp->hDb != nullptr) {
        rc = markIn(trans, hdbc->ddl_odp->hDb);
    } else {
        // Likewise a transaction started with table lists covers their
        // database only.
        for (uint16_t i = 1; rc == sOKAY && i < hdbc->nodbs; ++i) {
            // A read-only database holds no changes to go back to.
            KIV_DB db = hdbc->dbs[i].hDb;
            if (db != nullptr && !sqlDbReadOnly(&hdbc->dbs[i]) && sqlTransCovers(hdbc, db)) rc = markIn(trans, db);
        }
    }
    if (rc == sOKAY) rc = sqlTransPush(hdbc, trans);
    if (rc != sOKAY) {
        for (B_LL_NODE *n = trans->llTrans->head; n != nullptr; n = n->next)
            (void)abortKivTrans(hdbc, static_cast<KIV_TRANS>(n->ptr)); // empty marks; the failure is reported
        freeSqlTrans(trans, true, hdbc->contag);
        return rc;
    }
    return sOKAY;
}

KIV_RETCODE transRelease(KIV_SQL hdbc, const char *name) {
    KIV_ASSERT(hdbc != nullptr);
    kiv::sql::TransScope scope(hdbc);
    SQL_TRANS *target = nullptr;
    KIV_TRY(findSqlTrans(hdbc, name, transTypeSavepoint, &target));
    KIV_RETCODE first = sOKAY;
    for (;;) {
        void *item = nullptr;
        const KIV_RETCODE popped = b_stackPop(hdbc->stTrans, &item);
        KIV_ASSERT(popped == sOKAY && item != nullptr); // the target is below
        if (popped != sOKAY) return eINVTRID;
        auto *trans = static_cast<SQL_TRANS *>(item);
        const bool last = trans == target;
        const KIV_RETCODE rc = transMergeDown(hdbc, trans);
        if (first == sOKAY) first = rc;
        if (last) break;
    }
    transPopFinishedReadLocks(hdbc);
    return first;
}

KIV_RETCODE transMergeDown(KIV_SQL hdbc, SQL_TRANS *trans) {
    KIV_ASSERT(hdbc != nullptr && trans != nullptr);
    if (SQL_TRANS *below = transActionHolder(hdbc); below != nullptr)
        transMergeActions(&below->pActions, &trans->pActions);
    // Each mark merges into the one enclosing it.
    KIV_RETCODE first = sOKAY;
    for (B_LL_NODE *n = trans->llTrans->head; n != nullptr; n = n->next) {
        const KIV_RETCODE rc = freeKivTrans(hdbc, static_cast<KIV_TRANS>(n->ptr));
        if (first == sOKAY) first = rc;
    }
    freeSqlTrans(trans, true, hdbc->contag);
    return first;
}

KIV_RETCODE cxp_transRelease(KIV_SQL hdbc, const char *name) {
    KIV_ASSERT(hdbc != nullptr);
    if (!inUpdateOrDdl(hdbc)) return eTRNOTACT;
    if (name == nullptr || *name == '\0') return eINVNULLARG;
    return transRelease(hdbc, name);
}
