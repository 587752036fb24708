// items_snapshot.cpp - the embedded snapshot operations: a user's handle
// starts a snapshot that reads its drawers as they were at its id, and ends
// it. Each checks the login and the database handle first; the work is the
// database object's (dbo_snapshot_start, dbo_snapshot_end), which a close
// also calls for a handle whose snapshot still runs.

#include "tfs/embed/dbo/dbo_write.h"
#include "tfs/embed/lock/live_db.h"
#include "tfs/embed/txt_ops.h"

extern "C" {

KIV_RETCODE txt_dbSnapshotStart(TX_USER userID, TX_DB dbID, uint32_t numDrawers, KIV_DRAWER_TIMESTAMP *drawers,
                                TXID *txID) {
    const kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    if (txID == nullptr || (drawers == nullptr && numDrawers != 0)) return eINVNULLARG;
    return dbo_snapshot_start(live.udb(), numDrawers, drawers, txID);
}

KIV_RETCODE txt_dbSnapshotEnd(TX_USER userID, TX_DB dbID, TXID txid) {
    const kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    return dbo_snapshot_end(live.udb(), txid);
}

} // extern "C"
