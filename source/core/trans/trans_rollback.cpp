// trans_rollback.cpp - undoing work: rolling a mark back (keeping it, or
// ending it and every newer mark), ending a transaction with a rollback,
// aborting everything a handle has under way, and rolling back to a named
// mark.
//
// Undo works on the item cache: each update mark owns, in every member's
// cache, the versions of the items changed under it, so rolling back to it
// restores the versions from before it. A transaction already written to
// the file servers (precommitted) is in addition discarded there.
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "core/trans/trans_chain.h"

using namespace kiv::trans;

namespace {

bool cacheHolds(const DB_INSTANCE &dbi, KIV_TRANS mark) {
    for (const VCACHE_MARK *m = dbi.cache->curr_mark; m != nullptr && m != &dbi.cache->default_mark; m = m->older)
        if (m->markCtx == mark) return true;
    return false;
}

// Rolls every member's cache back to before mark (mark itself stays open),
// or everything when mark is NULL. A precommit closes the cache marks of
// what it wrote: a member whose cache no longer holds the mark has nothing
// of it left to undo in memory (the server's copy is the abort's business).
KIV_RETCODE rollbackCaches(KIV_DB db, KIV_TRANS mark) {
    dio_scan_runs_drop(db);
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        const DB_INSTANCE &dbi = db->db_inst[i];
        if (mark == nullptr || cacheHolds(dbi, mark)) KIV_TRY(b_vcacheRollback(dbi.cache, mark));
    }
    // Positions kept by key value or blob offset may name items that are
    // gone now.
    if (db->sch != nullptr) {
        for (KIV_TBL_INDEX t = 0; t <= sch_max_table(db->sch); ++t)
            if (SCH_TBL_INFO_C ti = sch_table(db->sch, t); ti != nullptr) dbResetTableCurrencies(db, ti);
    }
    return sOKAY;
}

// A nested mark rolled back may have taken a re-initialisation (or a
// drawer's new key) with it: what the members still have decides, and a
// transaction left with no re-initialisation may change rows again. Every
// member is seen to; the first key failure is returned.
KIV_RETCODE forgetUndoneSetUps(KIV_DB db) {
    bool before = false, after = false;
    KIV_RETCODE rc = sOKAY;
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        DB_INSTANCE &dbi = db->db_inst[i];
        before = before || dbi.initialized;
        const KIV_RETCODE keyed = dio_forget_undone_setup(&dbi);
        if (rc == sOKAY) rc = keyed;
        after = after || dbi.initialized;
    }
    if (before && !after && db->tr_type == TR_INIT) db->tr_type = TR_UNKNOWN;
    return rc;
}

// Live DDL rolled back to a nested mark has the model loaded anew, while
// the cached rows were read, and laid out, by the tables of the model it
// replaced. The rows of every table that no older mark changed leave the
// cache, to be read again by the new model's tables.
KIV_RETCODE dropRowsOfReplacedModel(KIV_DB db) {
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
        DB_INSTANCE *dbi = &db->db_inst[u];
        if (dbi->sch == nullptr) continue;
        for (KIV_TBL_INDEX t = 0; t <= sch_max_table(dbi->sch); ++t) {
            SCH_TBL_INFO_C ti = sch_table(dbi->sch, t);
            if (ti == nullptr || sch_tbl_drawer(ti) == KIV_NO_DRAWER) continue;
            if (!dio_drawer_changed_under_older_mark(dbi, sch_tbl_drawer(ti)))
                KIV_TRY(dio_clear_drawer(dbi, sch_tbl_drawer(ti)));
        }
    }
    return sOKAY;
}

void resetPackets(KIV_DB db) {
    dbResetLockPackets(db);
    dbResetFreePackets(db);
}

KIV_RETCODE buildAndSendReleases(KIV_DB db) {
    KIV_TRY(dbBuildTransLockPackets(db, db->trmark == nullptr ? KIV_TRUE : KIV_FALSE));
    return dbSendFreeRequest(db, db->head.hErr);
}

} // namespace

KIV_RETCODE transPerformRollback(KIV_TRANS trmark, KIV_BOOL_T fullRollback, KIV_BOOL_T freeAllLocks, KIV_ERR hErr) {
    KIV_ASSERT(trmark != nullptr && trmark->magic == KIV_TRANS_MAGIC);
    (void)freeAllLocks;
    KIV_DB db = trmark->db;
    KIV_RETCODE rc = sOKAY;
    if (trmark->hasMark) {
        rc = rollbackCaches(db, fullRollback ? nullptr : trmark);
        if (rc != sOKAY) {
            rc = KIV_RAISE(hErr, rc, "transPerformRollback");
            if (!trmark->schemaChange) return rc;
        }
    }
    if (trmark->schemaChange) {
        // The model live DDL changed in place goes back to the stored
        // catalog, which the cache rollback above has put back too.
        KIV_RETCODE restored = dbDdlRestoreCatalog(db);
        trmark->schemaChange = KIV_FALSE;
        // The drawers the rolled-back statements made leave the members'
        // drawer records: a later drawer may take the same number.
        for (KIV_UNO u = 0; u < db->no_of_unions && restored == sOKAY; ++u)
            restored = dio_forget_drawers_outside_model(&db->db_inst[u]);
        if (restored == sOKAY && !fullRollback) restored = dropRowsOfReplacedModel(db);
        if (rc == sOKAY) rc = restored != sOKAY ? KIV_RAISE(hErr, restored, "transPerformRollback") : sOKAY;
    }
    if (rc != sOKAY) return rc;
    if (!fullRollback) {
        const KIV_RETCODE keyed = trmark->hasMark ? forgetUndoneSetUps(db) : sOKAY;
        return keyed == sOKAY ? sOKAY : KIV_RAISE(hErr, keyed, "transPerformRollback");
    }
    db->tr_type = TR_UNKNOWN;
    // A re-initialisation rolled back must not drop the user drawers at the
    // next commit of another transaction, and the drawers it gave new keys
    // read and write with the keys their stored items have.
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        db->db_inst[i].initialized = KIV_FALSE;
        db->db_inst[i].vacuum = KIV_FALSE;
        dio_settle_drawer_keys(&db->db_inst[i], KIV_FALSE);
    }
    // Drawers dropped by live DDL are dropped in the servers' transaction,
    // precommitted or not: the abort takes the drops back.
    if (db->tr_precommitted != 0 || db->ddlDroppedDrawers) {
        for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
            DB_INSTANCE &dbi = db->db_inst[i];
            rc = tx_dbOperation(dbi.tfs_conn->userID, dbi.dbID, DB_OP_ABORT);
            // The transaction stays precommitted: the caller may try again.
            if (rc != sOKAY) return KIV_RAISE(hErr, rc, "transPerformRollback");
        }
    }
    db->tr_precommitted = 0;
    db->ddlDroppedDrawers = KIV_FALSE;
    dio_forget_row_layouts(db);
    const KIV_RETCODE cleared = dio_clear_db(db, KIV_TRUE);
    if (cleared == sOKAY) {
        // No cached row is left to point at a replaced model.
        db->ddlModelReloaded = KIV_FALSE;
        dio_free_retired_models(db);
    }
    return cleared;
}

KIV_RETCODE transRollback(KIV_TRANS trans, KIV_BOOL_T end) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    KIV_ERR hErr = db->head.hErr;
    KIV_ASSERT(chainHolds(db, trans));
    while (db->trmark != trans) {
        KIV_TRANS m = db->trmark;
        KIV_TRY(transPerformRollback(m, isRootUpdate(m) ? KIV_TRUE : KIV_FALSE, KIV_FALSE, hErr));
        KIV_TRY(deleteMark(m));
    }
    if (!end) return transPerformRollback(trans, KIV_FALSE, KIV_FALSE, hErr);
    KIV_TRY(transPerformRollback(trans, isRootUpdate(trans) ? KIV_TRUE : KIV_FALSE, KIV_FALSE, hErr));
    return deleteMark(trans);
}

KIV_RETCODE transEndRollback(KIV_TRANS trans) {
    if (trans == nullptr) return sOKAY;
    KIV_ASSERT(trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    resetPackets(db);
    if (trans->transType == KIV_TRANS_ROOT_SNAPSHOT) {
        KIV_TRY(transEndSnapshot(trans));
        return dbSendFreeRequest(db, db->head.hErr);
    }
    // A rollback that fails leaves the transaction in place, and with it the
    // locks that protect it: the releases are built only after a success.
    if (isRootUpdate(trans)) {
        KIV_TRY(transRollback(trans, KIV_TRUE));
        return buildAndSendReleases(db);
    }
    if (KIV_TRANS update = rootUpdateAbove(trans); update != nullptr) {
        KIV_TRY(transRollback(update, KIV_TRUE));
        KIV_TRY(transRollback(trans, KIV_TRUE));
        return buildAndSendReleases(db);
    }
    const bool rootRead = trans->transType == KIV_TRANS_ROOT_READ;
    KIV_TRY(transRollback(trans, KIV_TRUE));
    // A nested mark queued its own releases when it was deleted.
    return rootRead ? buildAndSendReleases(db) : dbSendFreeRequest(db, db->head.hErr);
}

KIV_RETCODE dbTransAbort(KIV_DB db, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr);
    KIV_RETCODE rc = sOKAY;
    if (is_trans_active(db)) {
        // A live DDL state that cannot be discarded does not keep the
        // transaction from being undone; its failure is reported after.
        rc = dbDdlRollback(db);
        KIV_TRANS root = oldestMark(db);
        KIV_ASSERT(root != nullptr && isRoot(root->transType));
        KIV_TRY(transRollback(root, KIV_TRUE));
    }
    resetPackets(db);
    while (db->trmark != nullptr) cleanupMark(db->trmark);
    if (!simpleServer(db) && !exclusiveMode(db)) {
        KIV_RETCODE sent = dbBuildTransLockPackets(db, KIV_TRUE);
        if (sent == sOKAY) sent = dbSendFreeRequest(db, hErr);
        if (rc == sOKAY) rc = sent;
    }
    if (db->llDroppedTables != nullptr) {
        while (b_llDeleteHead(db->llDroppedTables) != nullptr) {
        }
    }
    return rc;
}

KIV_RETCODE dbEndRollback(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    if (dbSnapshotActive(db)) {
        KIV_ASSERT(db->trmark != nullptr && db->trmark->transType == KIV_TRANS_ROOT_SNAPSHOT);
        return transEndSnapshot(db->trmark);
    }
    return dbTransAbort(db, db->head.hErr);
}

KIV_RETCODE dbTransRollback(KIV_DB db, const char *tid, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr);
    if (!is_trans_active(db)) return KIV_RAISE(hErr, eNOSTART, "dbTransRollback");
    KIV_TRANS mark = findMarkById(db, tid);
    if (mark == nullptr) return KIV_RAISE(hErr, eINVTRANSID, "dbTransRollback");
    // The newer marks' changes go too, also when the mark itself owns no
    // cache mark (a read, with an update started inside it): each newer
    // mark is rolled back before it is taken off.
    while (db->trmark != mark) {
        KIV_TRANS m = db->trmark;
        KIV_TRY(transPerformRollback(m, isRootUpdate(m) ? KIV_TRUE : KIV_FALSE, KIV_TRUE, hErr));
        cleanupMark(m);
    }
    return transPerformRollback(mark, KIV_FALSE, KIV_TRUE, hErr);
}

KIV_RETCODE transRollbackToStart(KIV_TRANS trans) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    // Requests some earlier call left half-built are not this rollback's.
    dbResetLockPackets(db);
    dbResetFreePackets(db);
    KIV_TRY(transRollback(trans, KIV_FALSE));
    // The newer marks deleted on the way queued the release of their locks.
    return dbSendFreeRequest(db, db->head.hErr);
}
