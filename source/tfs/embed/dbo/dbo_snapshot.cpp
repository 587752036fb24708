// dbo_snapshot.cpp - the snapshot of a user's handle on a database object:
// its start at the ID index's last transaction id, the pack it holds on
// disk, the drawer timestamps it answers with, and its end, which lets go
// of the hold and deletes the pack files nothing needs any more.
//
// A snapshot reads every slot as it was at its id: the ID index keeps the
// old entries of slots changed since (idindex_ops.h). Everything here runs
// under the object's semaphore, as commits do, so a snapshot never starts
// in the middle of a commit and its timestamps match its id.
//
// Lock order: the object's semaphore, then the ID index's semaphore (its
// last transaction id) or the stamp map's own mutex.

#include "tfs/embed/dbo/dbo_internal.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "psp/kiv_assert.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

KIV_RETCODE fillStamps(DB_REC *db, uint32_t numDrawers, KIV_DRAWER_TIMESTAMP *drawers) {
    for (uint32_t i = 0; i < numDrawers; ++i) KIV_TRY(dbo_drawer_stamp(db, drawers[i].drawer, &drawers[i].timestamp));
    return sOKAY;
}

// Before the first commit the last transaction id is 0, which every reader
// takes for "the latest state" and every caller for "no snapshot". The
// counter moves to 1 instead: the snapshot gets an id of its own, and every
// later commit (on disk the pack layer's last id + 1) lies above it. True
// when it moved.
bool moveOffZero(DBO *dbo) {
    ID_INDEX *ix = dbo->idindex;
    if (idindex_get_last_txid(ix) != 0) return false;
    if (dbo->type == DBO_TYPE_DISK) {
        PACK *pack = dbo->data.d->pack;
        if (pack->last_trans_id != 0) return false; // the packs know commits: not the first
        pack->last_trans_id = 1;
    }
    idindex_set_last_txid(ix, 1);
    return true;
}

void moveBackToZero(DBO *dbo) {
    if (dbo->type == DBO_TYPE_DISK) dbo->data.d->pack->last_trans_id = 0;
    idindex_set_last_txid(dbo->idindex, 0);
}

} // namespace

extern "C" {

KIV_RETCODE dbo_drawer_stamp(DB_REC *db, KIV_DRAWER drawer, uint64_t *stamp) {
    KIV_ASSERT(db != nullptr && stamp != nullptr);
    const uint64_t floor = db->stampFloor > 1 ? db->stampFloor : 1;
    B_MAP_VALUE v = floor;
    if (db->bmDrawerTimestamps != nullptr) {
        const KIV_RETCODE rc = b_uintmapFind(db->bmDrawerTimestamps, drawer, &v);
        if (rc == sNOTFOUND)
            v = floor;
        else
            KIV_TRY(rc);
    }
    KIV_ASSERT(v != 0); // a reserved entry holds the floor, a stamped one its commit
    *stamp = v;
    return sOKAY;
}

KIV_RETCODE dbo_snapshot_start(USER_DB_XSEC *udb, uint32_t numDrawers, KIV_DRAWER_TIMESTAMP *drawers, TXID *txid) {
    if (udb == nullptr || txid == nullptr || (drawers == nullptr && numDrawers != 0)) return eINVNULLARG;
    DB_REC *db = udb->db;
    DBO *dbo = db != nullptr ? db->dbo : nullptr;
    DBOI *dboi = udb->dboi;
    if (dbo == nullptr || dboi == nullptr) return eTFS_INVDBID;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    if (udb->ROTtxid != 0) {
        // The running snapshot again; its timestamps stay as they were.
        *txid = udb->ROTtxid;
        return sOKAY;
    }
    KIV_ASSERT(!dboi->snapshotCounted); // counted only while an id runs
    KIV_TRY(kiv::tfs::indexUsable(dbo));
    ID_INDEX *ix = dbo->idindex;
    // The stamps first: nothing to undo when they cannot be read. Commits
    // stamp under the same semaphore, so they match the id.
    KIV_TRY(fillStamps(db, numDrawers, drawers));
    const bool moved = moveOffZero(dbo);
    ID_INDEX_SNAPSHOT_CTX *s = nullptr;
    TXID at = 0;
    KIV_RETCODE rc = idindex_snapshot_start(ix, numDrawers, drawers, &s, &at);
    if (rc == sOKAY && s != nullptr) {
        rc = idindex_pack_hold(ix, s);                                // nothing to hold in memory
        if (rc != sOKAY) (void)idindex_snapshot_end(ix, at, nullptr); // counted just now: found
    }
    if (rc != sOKAY) {
        // No record is left at the id moved to (the start frees one it made).
        if (moved) moveBackToZero(dbo);
        return rc;
    }
    KIV_ASSERT(at != 0);
    KIV_ASSERT(s == nullptr || (s->txid == at && s->count > 0));
    KIV_ASSERT(s == nullptr || dbo->type != DBO_TYPE_DISK || s->packId != IDINDEX_NO_PACK);
    dboi->snapshotCounted = s != nullptr ? KIV_TRUE : KIV_FALSE;
    udb->ROTtxid = at;
    *txid = at;
    return sOKAY;
}

KIV_RETCODE dbo_snapshot_end(USER_DB_XSEC *udb, TXID txid) {
    if (udb == nullptr) return eINVNULLARG;
    if (txid == 0) return sOKAY;
    DBO *dbo = udb->db != nullptr ? udb->db->dbo : nullptr;
    DBOI *dboi = udb->dboi;
    if (dbo == nullptr || dboi == nullptr) return eNOTFOUND; // no snapshot ever ran
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    // Only the handle's own snapshot: ending another's id would take a
    // count of a record other handles still read through.
    if (txid != udb->ROTtxid) return eNOTFOUND;
    KIV_RETCODE rc = sOKAY;
    if (dboi->snapshotCounted) {
        ID_INDEX *ix = dbo->idindex;
        KIV_PACK_ID pack = IDINDEX_NO_PACK;
        const KIV_RETCODE ended = idindex_snapshot_end(ix, txid, &pack);
        // eNOTFOUND: the index was emptied (a rebuild), taking every
        // snapshot and pack hold with it; this one is over too.
        if (ended != sOKAY && ended != eNOTFOUND) return ended;
        if (ended == sOKAY && dbo->type == DBO_TYPE_DISK) {
            KIV_ASSERT(pack != IDINDEX_NO_PACK); // every start on disk held one
            KIV_BOOL_T lowest = KIV_FALSE;
            idindex_pack_release(ix, pack, &lowest);
            // An index that may be incomplete does not know which files
            // are still needed; the next deletion after a rebuild does.
            if (lowest && kiv::tfs::indexUsable(dbo) == sOKAY)
                rc = pack_mark_delete_unused_files(dboi->data.d->pack_mark);
        }
        dboi->snapshotCounted = KIV_FALSE;
    }
    udb->ROTtxid = 0;
    return rc;
}

} // extern "C"
