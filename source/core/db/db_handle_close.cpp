// db_handle_close.cpp - closing a database handle.
//
// The close first settles the handle's work with the file server: the
// cache of an exclusive handle is committed, a running transaction rolled
// back (or the close refused), a whole-database snapshot ended and every
// table lock released. A failure there stops the close with the handle
// still open, except a lost connection: the server has then dropped the
// work itself, and the close goes on locally. From then on every step runs
// whatever the server answers, so the handle ends closed: the database's
// module unloaded, members closed (or dropped) on their servers, logins
// given back, caches, schemas and lock records gone. Its options, pools, trees and error handle stay for a
// later open.
#include "core/cursor/cursor.h"
#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "core/trans/trans.h"

namespace {

constexpr const char *kCloseFn = "database_close";

bool exclusiveMode(KIV_DB_C db) { return (static_cast<uint32_t>(db->mode) & 3u) == KIV_OPEN_EXCLUSIVE; }

// Whether the caches hold changes to commit (made outside transactions on
// an exclusive handle). A clean cache costs the close no commit, which on a
// durable database is a sync on the server.
bool cachesHoldChanges(KIV_DB_C db) {
    if (db->tr_precommitted != 0) return true;
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        const BVCACHE c = db->db_inst[i].cache;
        if (c != nullptr && b_vcacheGetModifiedCount(c) > 0) return true;
    }
    return false;
}

// Steps that settle the handle's work with the server. *aborted is set when
// work was thrown away: a transaction rolled back, a snapshot ended, locks
// released.
KIV_RETCODE settleWork(KIV_DB db, KIV_BOOL_T canAbort, bool *aborted) {
    if (!is_trans_active(db)) {
        if (exclusiveMode(db) && cachesHoldChanges(db)) KIV_TRY(dio_flush(db));
    } else if (canAbort) {
        *aborted = true;
        KIV_TRY(dbEndRollback(db));
    } else {
        return KIV_RAISE(db->head.hErr, eTRACTIVE, "dbClose");
    }
    if (db->rot) {
        *aborted = true;
        KIV_TRY(dbSnapshotEnd(db));
    }
    KIV_BOOL_T locksFreed = KIV_FALSE;
    const KIV_RETCODE rc = dbFreeLocks(db, &locksFreed);
    if (locksFreed) *aborted = true;
    return rc;
}

// Takes whatever marks a lost connection left linked off the chain; their
// cache versions go with the caches.
void dropMarksLocally(KIV_DB db) {
    while (db->trmark != nullptr && db->trmark != db->excl_mark) cleanupMark(db->trmark);
    db->trmark = nullptr;
    db->tr_precommitted = 0;
    db->tr_type = TR_UNKNOWN;
    db->rot = KIV_FALSE;
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) db->db_inst[i].snapshot_txid = 0;
}

// Closes (or drops) one member on its server and gives its login back.
KIV_RETCODE closeMember(KIV_DB db, DB_INSTANCE &m, KIV_BOOL_T destroy) {
    RT_CONN_INFO *login = m.tfs_conn;
    KIV_RETCODE rc = sOKAY;
    if (login != nullptr && m.dbID != 0) {
        if (destroy) {
            // A drop ends the member's use of the database too.
            rc = tx_dbOperation(login->userID, m.dbID, DB_OP_DROP);
            if (rc == eTFS_DBOPEN) {
                // Others have it open: it stays, but this member lets go.
                (void)tx_dbClose(login->userID, m.dbID, KIV_ENC_NONE, 0, nullptr);
            }
        } else {
            rc = tx_dbClose(login->userID, m.dbID, m.encType, m.encDigestSize, m.encDigest);
        }
        if (rc != sOKAY) rc = KIV_RAISE(db->head.hErr, rc, kCloseFn);
    }
    m.dbID = 0;
    if (login != nullptr) {
        KIV_ASSERT(login->count > 0);
        if (--login->count == 0) remove_connection(login, db->hTFS);
        m.tfs_conn = nullptr;
    }
    if (m.db_name != nullptr) PSP_FREE_MEM(m.db_name, db->head.mtag);
    m.db_name = nullptr;
    b_decoderDestroy(m.decoder);
    m.decoder = nullptr;
    b_encoderDestroy(m.encoder);
    m.encoder = nullptr;
    return rc;
}

} // namespace

KIV_RETCODE dbClose(KIV_DB db, KIV_BOOL_T destroy, KIV_BOOL_T canAbort) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (db->trigTermFcn != nullptr) db->trigTermFcn(db);
    bool aborted = false;
    // A handle whose open failed half-way has no work on the server: its
    // members are only let go.
    KIV_RETCODE result = db->open ? settleWork(db, canAbort, &aborted) : sOKAY;
    if (result != sOKAY && result != eTX_NETWRITE) return result;
    // From here on the handle ends closed.
    if (db->trmark != nullptr || db->rot) dropMarksLocally(db);
    KIV_ASSERT(!is_trans_active(db));
    // Only a failing server leaves items behind, and the caches go below.
    (void)dio_clear_db(db, KIV_TRUE);
    // The module's unload runs while the handle is still open.
    dbUnloadModule(db);
    // The cursors go with the items they read: the handle frees every one
    // still linked to it.
    dbFreeCursors(db);
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        const KIV_RETCODE rc = closeMember(db, db->db_inst[i], destroy);
        if (result == sOKAY) result = rc;
    }
    // Live DDL that cannot be discarded does not keep the handle open; the
    // DDL floor reports its own failure on the error handle.
    (void)dbDdlRollback(db);
    lock_clean(db);
    dbCleanupSubsystems(db);
    termfree(db);
    db->open = KIV_FALSE;
    if (db->head.catalogAllocated) {
        PSP_FREE_MEM(db->head.catalog, db->head.mtag);
        db->head.catalog = nullptr;
        db->head.catalogAllocated = KIV_FALSE;
    }
    KIV_ASSERT(db->no_of_unions == 0 && db->db_inst == nullptr && db->bumLockInfo == nullptr);
    if (result != sOKAY) return result;
    return aborted ? KIV_RAISE(db->head.hErr, sTRABORTED, nullptr) : sOKAY;
}
