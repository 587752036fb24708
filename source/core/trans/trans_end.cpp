// trans_end.cpp - ending transactions: ending one mark (which commits a root
// update, or an update started inside a read when the read ends), the
// commit itself, ending the whole transaction through the handle, ending a
// snapshot, and the precommit that writes the changes to the file servers
// ahead of the commit.
//
// Lock releases: an ending mark empties the handle's lock and release
// packets, the marks it deletes queue their releases, and at the end of a
// root the whole transaction's packets are built; then they are sent.
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "core/trans/trans_chain.h"

using namespace kiv::trans;

namespace {

void resetPackets(KIV_DB db) {
    dbResetLockPackets(db);
    dbResetFreePackets(db);
}

// Whether a mark of the chain saw live DDL change the schema.
bool schemaChanged(KIV_DB_C db) {
    for (KIV_TRANS m = db->trmark; m != nullptr && m != db->excl_mark; m = m->trnext)
        if (m->schemaChange) return true;
    return false;
}

void emptyDroppedTables(KIV_DB db) {
    if (db->llDroppedTables == nullptr) return;
    while (b_llDeleteHead(db->llDroppedTables) != nullptr) {
    }
}

} // namespace

KIV_RETCODE dbPerformCommit(KIV_DB db, KIV_BOOL_T freeAllLocks, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr);
    (void)freeAllLocks;
    if (db->head.ddl != nullptr) {
        const KIV_RETCODE rc = dbDdlEnd(db);
        if (rc != sOKAY) {
            // The DDL could not be finished: the transaction cannot commit.
            (void)dbTransAbort(db, hErr); // the DDL end's failure is the answer
            return rc;
        }
    }
    if (db->config.tx_test) {
        // A test hook: the application's error callback sees every commit.
        // The commit goes on whatever the callback answers.
        (void)KIV_RAISE(hErr, eDEBUG, "dbPerformCommit");
    }
    if (const KIV_RETCODE rc = dbDdlCommitActions(db); rc != sOKAY) {
        // The DDL is ended already: a commit tried again would store it
        // without the action it owes (a database left partly encrypted).
        (void)dbTransAbort(db, hErr); // the action's failure is the answer
        return rc;
    }
    // A model loaded anew inside the transaction counts as a change: rows
    // cached under the one it replaced must go.
    const bool changed = schemaChanged(db) || db->ddlModelReloaded;
    const KIV_RETCODE rc = dio_flush(db);
    if (rc == sOKAY) db->ddlDroppedDrawers = KIV_FALSE;
    if (changed) {
        // Cached items were read under the old schema: those whose layout
        // the change kept stay.
        const KIV_RETCODE cleared = dio_clear_after_schema_change(db);
        if (cleared == sOKAY) {
            db->ddlModelReloaded = KIV_FALSE;
            dio_free_retired_models(db);
        }
        if (rc == sOKAY) return cleared;
        return rc;
    }
    dio_forget_row_layouts(db);
    return rc;
}

KIV_RETCODE transCommit(KIV_TRANS trans) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    const bool root = isRoot(trans->transType);
    KIV_RETCODE rc = dbPerformCommit(db, KIV_FALSE, db->head.hErr);
    // A commit whose DDL end failed aborted the whole transaction: its marks
    // are gone already.
    if (chainHolds(db, trans)) {
        if (rc != sOKAY && isRootUpdate(trans)) {
            // What the failed commit did not write stays changed in the caches
            // under the transaction's marks; the marks go, so their changes go
            // too, or the next commit would write them.
            (void)transPerformRollback(trans, KIV_TRUE, KIV_FALSE, db->head.hErr); // the commit's failure is the answer
        }
        const KIV_RETCODE deleted = deleteMarksThrough(trans);
        if (rc == sOKAY) rc = deleted;
    }
    if (root) db->tr_type = TR_UNKNOWN;
    return rc;
}

KIV_RETCODE transEnd(KIV_TRANS trans) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    resetPackets(db);
    KIV_RETCODE rc = sOKAY;
    bool build = false;
    bool commitFailed = false; // a root update's commit failed (its marks are gone all the same)
    if (trans->transType == KIV_TRANS_ROOT_SNAPSHOT) {
        rc = transEndSnapshot(trans);
    } else if (isRootUpdate(trans)) {
        rc = transCommit(trans);
        build = true;
        commitFailed = rc != sOKAY;
    } else if (KIV_TRANS update = rootUpdateAbove(trans); update != nullptr) {
        // An update started inside this read commits when the read ends.
        rc = transCommit(update);
        build = rc == sOKAY;
        commitFailed = rc != sOKAY;
        const KIV_RETCODE deleted = transDeleteMark(trans);
        if (rc == sOKAY) rc = deleted;
    } else {
        build = trans->transType == KIV_TRANS_ROOT_READ;
        rc = transDeleteMark(trans);
    }
    if (db->rot) {
        // A failure before it stays the answer.
        const KIV_RETCODE ended = dbSnapshotEnd(db);
        if (rc == sOKAY) rc = ended;
    }
    if (rc != sOKAY) {
        // A failed commit still ended the update: transCommit rolled back
        // what was not written and deleted the marks. Its locks go as at
        // any end; kept, they would outlive every mark that could release
        // them and keep other handles out until this one ends something
        // else. The commit's failure stays the answer.
        if (commitFailed && dbBuildTransLockPackets(db, db->trmark == nullptr ? KIV_TRUE : KIV_FALSE) == sOKAY)
            (void)dbSendFreeRequest(db, db->head.hErr);
        return rc;
    }
    if (build) KIV_TRY(dbBuildTransLockPackets(db, db->trmark == nullptr ? KIV_TRUE : KIV_FALSE));
    return dbSendFreeRequest(db, db->head.hErr);
}

KIV_RETCODE dbTransEnd(KIV_DB db, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr);
    if (!db->open && db->head.ddl == nullptr) return sOKAY;
    if (is_trans_active(db)) KIV_TRY(dbPerformCommit(db, KIV_TRUE, hErr));
    resetPackets(db);
    while (db->trmark != nullptr) cleanupMark(db->trmark);
    if (!simpleServer(db) && !exclusiveMode(db)) {
        KIV_RETCODE rc = dbBuildTransLockPackets(db, KIV_TRUE);
        if (rc == sOKAY) rc = dbSendFreeRequest(db, hErr);
        if (rc != sOKAY) {
            db->tr_type = TR_UNKNOWN;
            return rc;
        }
    }
    emptyDroppedTables(db);
    db->tr_type = TR_UNKNOWN;
    return sOKAY;
}

KIV_RETCODE dbEnd(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    if (dbSnapshotActive(db)) {
        // Nothing nests in a snapshot: the newest mark is its root.
        KIV_ASSERT(db->trmark != nullptr && db->trmark->transType == KIV_TRANS_ROOT_SNAPSHOT);
        return transEndSnapshot(db->trmark);
    }
    return dbTransEnd(db, db->head.hErr);
}

KIV_RETCODE transEndSnapshot(KIV_TRANS trans) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    KIV_TRY(dbSnapshotEnd(db));
    KIV_RETCODE rc = sOKAY;
    if (trans->numSnapshotTables != 0) rc = dbFreeTableSnapshots(db, trans->numSnapshotTables, trans->snapshotTables);
    // Its server snapshots are ended: deleting the mark must not end them again.
    trans->numSnapshotTables = 0;
    const KIV_RETCODE deleted = deleteMarksThrough(trans);
    if (rc == sOKAY) rc = deleted;
    db->tr_type = TR_UNKNOWN;
    return rc;
}

KIV_RETCODE dbTransPrecommit(KIV_DB db, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr);
    if (!dbUpdateActive(db)) return KIV_RAISE(hErr, eNOSTART, "dbTransPrecommit");
    // A simple file server's precommit is the commit's own first step.
    if (!simpleServer(db)) KIV_TRY(dio_precommit(db));
    db->tr_precommitted = 1;
    KIV_CHECK(dbCheckTransChain(db));
    return sOKAY;
}

KIV_RETCODE dbPrecommit(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    if (!dbUpdateActive(db)) return KIV_RAISE(db->head.hErr, eNOSTART, "dbPrecommit");
    return dbTransPrecommit(db, db->head.hErr);
}

KIV_RETCODE transPrecommit(KIV_TRANS trans) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    if (!isRootUpdate(trans)) return KIV_RAISE(db->head.hErr, eNOTROOTUPDATETRANS, "transPrecommit");
    KIV_ASSERT(chainHolds(db, trans));
    KIV_TRY(dbTransPrecommit(db, db->head.hErr));
    // What the marks nested in the update changed is written now: they end,
    // their locks going with the transaction's.
    while (db->trmark != trans) cleanupMark(db->trmark);
    return sOKAY;
}
