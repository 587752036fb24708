/*
 * dbo_internal.h - helpers shared by the sources of the database object.
 *
 * C++ only.
 */
#ifndef KIV_TFS_DBO_INTERNAL_H
#define KIV_TFS_DBO_INTERNAL_H

#include "tfs/embed/dbo/dbo.h"
#include "psp/psp_lock.h"
#include "psp/psp.h"
#include "tfs/embed/tfs_util.h"

namespace kiv::tfs {

// Whether an in-memory entry holds a committed item: not deleted, and
// either committed by a transaction here or there before any (loaded).
// An entry made for an insert not committed yet holds none.
inline bool memEntryCommittedLive(const ID_INDEX_DRAWER_ENTRY_MEM *e) {
    return e != nullptr && e->status != INMEM_STATUS_DELETED &&
           (e->data_version != 0 || (static_cast<uint32_t>(e->status) & INMEM_STATUS_LOADED) != 0);
}

// Whether an in-memory entry has a change of a running transaction.
inline bool memEntryPending(const ID_INDEX_DRAWER_ENTRY_MEM *e) { return e->updated_data_version != 0; }

// A pending delete: no pending bytes, pending length 1.
inline bool memEntryPendingDelete(const ID_INDEX_DRAWER_ENTRY_MEM *e) {
    return memEntryPending(e) && e->updated_data == nullptr && e->updated_data_len == 1;
}

// The in-memory index a transaction writes to and reads from: the prepared
// idindex_new for the transaction that prepared it, idindex for all others.
inline ID_INDEX *memIndexOf(const DBO *dbo, const DBOI_MEM *m) {
    return dbo->initialized && m != nullptr && dbo->initializedBy == m && dbo->idindex_new != nullptr ? dbo->idindex_new
                                                                                                      : dbo->idindex;
}

// The drawer record, of idindex or of a prepared idindex_new, whose map
// holds the entry itself; NULL when neither does.
inline ID_INDEX_DRAWER_INFO *memDrawerHolding(const DBO *dbo, const ID_INDEX_DRAWER_ENTRY_MEM *e) {
    for (ID_INDEX *ix : {dbo->idindex, dbo->idindex_new}) {
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        if (ix == nullptr || idindex_find_drawer(ix, e->drawerId, &drawer) != sOKAY || drawer == nullptr) continue;
        B_MAP_VALUE v = 0;
        if (b_mapFind(drawer->map, e->slot, &v) == sOKAY && v == reinterpret_cast<uintptr_t>(e)) return drawer;
    }
    return nullptr;
}

// The end of a prepared idindex_new with the transaction m that prepared
// it, under the object's semaphore (dbo_drop.cpp). Before a commit changes
// anything: eDUPLICATE while another transaction has a change in the old
// index or a snapshot runs on it; every drawer of the old index gets a stamp entry, so that the
// install cannot fail. After the commit of m's entries: the prepared index
// takes the old one's place, every drawer of the old index stamped with a
// new transaction id. After an abort: the prepared index goes. Both do
// nothing for a transaction that prepared none.
KIV_RETCODE memReservePreparedStamps(DBO *dbo, const DBOI_MEM *m);
void memInstallPrepared(DBO *dbo, const DBOI_MEM *m);
void memDropPrepared(DBO *dbo, const DBOI_MEM *m);

// sOKAY, or why items may not be read or written and nothing may commit:
// the object's ID index on disk may be incomplete (DBO_DISK's
// idindexIncomplete).
inline KIV_RETCODE indexUsable(const DBO *dbo) {
    return dbo->type == DBO_TYPE_DISK && dbo->data.d != nullptr ? dbo->data.d->idindexIncomplete : sOKAY;
}

// sOKAY, or why nothing may be written (items, commits, flushes, new
// files, rebuilds, vacuums): the index's reason, or eFILEIO once a sync of
// the object's files failed (until it is closed; see pack.h). Reads go on.
inline KIV_RETCODE writable(const DBO *dbo) {
    KIV_TRY(indexUsable(dbo));
    if (dbo->type != DBO_TYPE_DISK || dbo->data.d == nullptr || dbo->data.d->pack == nullptr) return sOKAY;
    return pack_writes_allowed(dbo->data.d->pack);
}

// Drawer stamps in the database record. A commit first makes sure every
// drawer it will stamp has an entry (the record's stampFloor, the stamp of
// a drawer no commit changed since the open), so that stamping after the
// commit replaces values and cannot fail once the commit is done. A record
// without lock manager state (no map) takes no stamps.
inline KIV_RETCODE reserveStamp(DB_REC *db, KIV_DRAWER drawerId) {
    if (db->bmDrawerTimestamps == nullptr) return sOKAY;
    B_MAP_VALUE v = 0;
    const KIV_RETCODE rc = b_uintmapFind(db->bmDrawerTimestamps, drawerId, &v);
    if (rc != sNOTFOUND) return rc;
    return b_uintmapSet(db->bmDrawerTimestamps, drawerId, db->stampFloor > 1 ? db->stampFloor : 1);
}
inline KIV_RETCODE setStamp(DB_REC *db, KIV_DRAWER drawerId, TXID txid) {
    if (db->bmDrawerTimestamps == nullptr) return sOKAY;
    return b_uintmapSet(db->bmDrawerTimestamps, drawerId, txid);
}

} // namespace kiv::tfs

#endif /* KIV_TFS_DBO_INTERNAL_H */
