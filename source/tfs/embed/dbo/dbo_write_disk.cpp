// dbo_write_disk.cpp - a user's write calls, commit and abort on a database
// object, and the object's new-pack, flush and rebuild requests; the disk
// side here, the in-memory side in dbo_write_mem.cpp.
//
// Lock order: the object's semaphore, then the stamp map's own mutex. The ID
// index takes none: the object's semaphore serialises it.

#include <atomic>

#include "tfs/embed/dbo/dbo_internal.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "tfs/embed/commit/pack_commit.h"
#include "tfs/embed/idindex/idindex.h"
#include "tfs/embed/recovery/pack_recovery.h"
#include "psp/kiv_assert.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

bool stamps(uint16_t action) { return action < 16 && ((DBO_ACTIONS_STAMPING >> action) & 1u) != 0; }

// The deletes of one drawer update: items in state KIV_ITEM_DELETED.
KIV_RETCODE deleteItemsDisk(DBO *dbo, DBOI *dboi, KIV_DRAWER drawerId, uint32_t n, const KIV_ITEM *items) {
    for (uint32_t i = 0; i < n; ++i) {
        if (items[i].state != KIV_ITEM_DELETED) continue;
        KIV_CHANGE_DISK *change = nullptr;
        KIV_TRY(dboi_allocate_change_disk(&change, dboi));
        KIV_TRY(dbo_delete_change_disk(dbo, dboi->data.d, dboi_allocate_change_disk, dboi_free_change_disk, dboi,
                                       drawerId, items[i].slot, change));
    }
    return sOKAY;
}

KIV_RETCODE writeUpdatesDisk(DBO *dbo, DBOI *dboi, uint32_t num_drawers, const KIV_DRAWER_UPDATES *updates,
                             const KIV_ITEM *ins, const KIV_ITEM *upd, const KIV_ITEM *del) {
    DBOI_DISK *dd = dboi->data.d;
    for (uint32_t k = 0; k < num_drawers; ++k) {
        const KIV_DRAWER_UPDATES &u = updates[k];
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        const KIV_RETCODE found = idindex_find_drawer(dbo->idindex, u.drawerId, &drawer);
        if (found == sNOTFOUND)
            drawer = nullptr;
        else
            KIV_TRY(found);
        if (dd->currDrawerUpdate == nullptr || dd->currDrawerUpdate->drawerId != u.drawerId)
            KIV_TRY(dboi_add_drawer_to_list(dd, u.drawerId));
        KIV_TRY(dbo_insert_or_update_items_disk(dbo, dd, dboi_allocate_change_disk, dboi_free_change_disk, dboi, drawer,
                                                u.drawerId, KIV_INSERT_ACTION, u.num_inserts, ins));
        KIV_TRY(dbo_insert_or_update_items_disk(dbo, dd, dboi_allocate_change_disk, dboi_free_change_disk, dboi, drawer,
                                                u.drawerId, KIV_UPDATE_ACTION, u.num_updates, upd));
        KIV_TRY(deleteItemsDisk(dbo, dboi, u.drawerId, u.num_deletes, del));
        if (ins != nullptr) ins += u.num_inserts;
        if (upd != nullptr) upd += u.num_updates;
        if (del != nullptr) del += u.num_deletes;
    }
    const KIV_RETCODE rc = dbo_flush_change_buffer(dbo, dd, dboi_allocate_change_disk, dboi_free_change_disk, dboi);
    // Written or refused, the changes have left the user's buffer.
    KIV_ASSERT(rc != sOKAY || (b_arrCount(dd->arrChanges) == 0 && dd->currBlocks == 0));
    return rc;
}

// Every array must hold what the drawer updates count.
KIV_RETCODE checkArrays(uint32_t num_drawers, const KIV_DRAWER_UPDATES *updates, const KIV_ITEM *ins,
                        const KIV_ITEM *upd, const KIV_ITEM *del) {
    if (num_drawers != 0 && updates == nullptr) return eINVNULLARG;
    for (uint32_t k = 0; k < num_drawers; ++k) {
        if ((updates[k].num_inserts != 0 && ins == nullptr) || (updates[k].num_updates != 0 && upd == nullptr) ||
            (updates[k].num_deletes != 0 && del == nullptr))
            return eINVNULLARG;
    }
    return sOKAY;
}

struct ReleaseCtx {
    DBO_FREE_CHANGE_FCN release;
    void *ctx;
};

void releaseTrampoline(void *change, void *ctx) {
    auto *r = static_cast<ReleaseCtx *>(ctx);
    if (r->release != nullptr) r->release(static_cast<KIV_CHANGE_DISK *>(change), r->ctx);
}

// Whether the user's writer has a transaction running in the pack files.
bool writerInTransaction(const DBOI_DISK *dd) { return dd->pack_mark->localPrevPartTrans != PACK_MARK_NO_PARTTRANS; }

// Whether the object's vacuum thread is to be woken after a commit: asked
// under the semaphore the commit holds. A failing check fails no commit: it
// is counted in the object and the next commit asks again.
bool vacuumDueAfterCommit(DBO *dbo, const DBOI_DISK *dd) {
    DBO_DISK *d = dbo->data.d;
    if (d->vacuumDue == nullptr) return false;
    KIV_BOOL_T due = KIV_FALSE;
    const KIV_RETCODE rc = d->vacuumDue(dbo, dd->vacuum_percentage, dd->db_size, &due);
    if (rc == sOKAY) return due != KIV_FALSE;
    dbo_note_vacuum_failure(d, rc);
    return false;
}

// The commit under the object's semaphore. A durable one on an object that
// others may share leaves its sync: *ticket tells pack_group_sync. *wake
// tells that a vacuum is due and the object's thread is to be woken.
KIV_RETCODE commitLocked(DBO *dbo, DBOI *dboi, uint64_t *ticket, bool *wake) {
    DBOI_DISK *dd = dboi->data.d;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    KIV_TRY(kiv::tfs::writable(dbo));
    if (dd->abortOnly != sOKAY) return dd->abortOnly;
    if (b_btCount(dd->btChanges) == 0) {
        // Nothing to commit; partial marks whose changes were all refused
        // still count the writer in their files, so end that transaction.
        if (writerInTransaction(dd)) return pack_mark_abort(dd->pack_mark, nullptr, nullptr, nullptr);
        return sOKAY;
    }
    for (auto *c = static_cast<KIV_CHANGE_DISK *>(b_btFirst(dd->btChanges)); c != nullptr;
         c = static_cast<KIV_CHANGE_DISK *>(b_btNext(dd->btChanges)))
        if (stamps(c->action)) KIV_TRY(kiv::tfs::reserveStamp(dbo->db, c->drawerId));
    TXID txid = 0;
    dd->pack_mark->group_sync = dbo->sem != PSP_SEM_INVALID ? KIV_TRUE : KIV_FALSE;
    const KIV_RETCODE committed =
        pack_mark_commit(dd->pack_mark, dd->btChanges, dd->durability, 0, PACK_COMMIT_NO_VACUUM, &txid);
    dd->pack_mark->group_sync = KIV_FALSE;
    KIV_TRY(committed);
    *ticket = dd->pack_mark->sync_ticket;
    dd->pack_mark->sync_ticket = 0;
    KIV_RETCODE rc = sOKAY;
    for (auto *c = static_cast<KIV_CHANGE_DISK *>(b_btFirst(dd->btChanges)); c != nullptr && rc == sOKAY;
         c = static_cast<KIV_CHANGE_DISK *>(b_btNext(dd->btChanges)))
        if (stamps(c->action)) rc = kiv::tfs::setStamp(dbo->db, c->drawerId, txid);
    // The changes leave the tree all at once rather than first by first.
    b_btDeleteAll(
        dd->btChanges, [](void *c, void *ctx) { dboi_free_change_disk(static_cast<KIV_CHANGE_DISK *>(c), ctx); }, dboi);
    KIV_ASSERT(!writerInTransaction(dd)); // the commit ended the writer's transaction
    *wake = rc == sOKAY && vacuumDueAfterCommit(dbo, dd);
    return rc;
}

// A durable committer on its way to a ticket for as long as it lives, so
// that it stops counting however the commit ends.
class OnItsWay {
  public:
    explicit OnItsWay(PACK *pack) : pack_(pack) {
        if (pack_ != nullptr) pack_sync_arrive(pack_);
    }
    ~OnItsWay() {
        if (pack_ != nullptr) pack_sync_arrived(pack_);
    }
    OnItsWay(const OnItsWay &) = delete;
    OnItsWay &operator=(const OnItsWay &) = delete;

  private:
    PACK *pack_;
};

// Commits that arrive while another's sync runs wait for the next one,
// which covers them all: one sync for many committers. A durable committer
// counts as on its way to a ticket from before it waits for the semaphore,
// so that a leader about to sync waits for it (briefly) to share the sync.
KIV_RETCODE commitDisk(DBO *dbo, DBOI *dboi) {
    PACK *pack = dbo->data.d->pack;
    const bool mayDefer = dbo->sem != PSP_SEM_INVALID && dboi->data.d->durability == KIV_TRANS_DURABLE;
    uint64_t ticket = 0;
    bool wake = false;
    KIV_RETCODE rc = sOKAY;
    {
        OnItsWay counted(mayDefer ? pack : nullptr);
        rc = commitLocked(dbo, dboi, &ticket, &wake);
    }
    if (wake) psp_syncResume(dbo->data.d->eventSem);
    KIV_ASSERT(ticket == 0 || mayDefer); // only a durable commit on a shared object leaves its sync
    if (ticket == 0) return rc;
    const KIV_RETCODE synced = pack_group_sync(pack, ticket);
    return synced != sOKAY ? synced : rc;
}

} // namespace

extern "C" {

KIV_RETCODE dbo_write_items(DBO *dbo, DBOI *dboi, uint32_t num_drawers, const KIV_DRAWER_UPDATES *drawerUpdates,
                            KIV_ITEM *itemsInserted, KIV_ITEM *itemsUpdated, KIV_ITEM *itemsDeleted) {
    if (dbo == nullptr || dboi == nullptr) return eINVNULLARG;
    KIV_TRY(checkArrays(num_drawers, drawerUpdates, itemsInserted, itemsUpdated, itemsDeleted));
    KIV_TRY(dbo_check_write_items(num_drawers, drawerUpdates, itemsInserted, itemsUpdated));
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    KIV_ASSERT(dbo->type == DBO_TYPE_MEM || dbo->type == DBO_TYPE_DISK);
    KIV_TRY(kiv::tfs::writable(dbo));
    if (dbo->type == DBO_TYPE_MEM) {
        const TXID txid = idindex_increment_last_txid(dbo->idindex);
        // After a drop of every drawer, the transaction writes to the index
        // its commit installs.
        ID_INDEX *ix = kiv::tfs::memIndexOf(dbo, dboi->data.m);
        for (uint32_t k = 0; k < num_drawers; ++k) {
            const KIV_DRAWER_UPDATES &u = drawerUpdates[k];
            ID_INDEX_DRAWER_INFO *drawer = nullptr;
            KIV_TRY(idindex_access_drawer(ix, u.drawerId, &drawer));
            if (drawer == nullptr) return eINVARG; // drawer 0 holds no items
            KIV_TRY(dbo_write_drawer_updates_mem(dbo, drawer, txid, &u, itemsInserted, itemsUpdated, itemsDeleted,
                                                 dboi->data.m, dboi_allocate_entry_mem, dboi));
            if (itemsInserted != nullptr) itemsInserted += u.num_inserts;
            if (itemsUpdated != nullptr) itemsUpdated += u.num_updates;
            if (itemsDeleted != nullptr) itemsDeleted += u.num_deletes;
        }
        return sOKAY;
    }
    const KIV_RETCODE rc =
        writeUpdatesDisk(dbo, dboi, num_drawers, drawerUpdates, itemsInserted, itemsUpdated, itemsDeleted);
    if (rc != sOKAY) dboi_clear_change_buffer(dboi->data.d, dboi_free_change_disk, dboi);
    return rc;
}

KIV_RETCODE dbo_commit(DBO *dbo, DBOI *dboi) {
    if (dbo == nullptr || dboi == nullptr) return eINVNULLARG;
    const KIV_RETCODE rc = dbo->type == DBO_TYPE_MEM
                               ? dbo_commit_or_abort_mem(dbo, dboi->data.m, DBO_OP_COMMIT, dboi_free_entry_mem, dboi)
                               : commitDisk(dbo, dboi);
    const KIV_RETCODE reset = reset_drawers(dbo);
    return rc != sOKAY ? rc : reset;
}

KIV_RETCODE dbo_abort(DBO *dbo, DBOI *dboi) {
    if (dbo == nullptr || dboi == nullptr) return eINVNULLARG;
    KIV_RETCODE rc = sOKAY;
    if (dbo->type == DBO_TYPE_MEM) {
        rc = dbo_commit_or_abort_mem(dbo, dboi->data.m, DBO_OP_ABORT, dboi_free_entry_mem, dboi);
    } else {
        DBOI_DISK *dd = dboi->data.d;
        dboi_clear_change_buffer(dd, dboi_free_change_disk, dboi);
        if (b_btCount(dd->btChanges) != 0 || writerInTransaction(dd))
            rc = dbo_abort_disk(dbo, dd->pack_mark, dd->btChanges, dboi_free_change_disk, dboi);
        if (rc == sOKAY) dd->abortOnly = sOKAY;
        // An abort leaves no change and no transaction of the writer behind.
        KIV_ASSERT(rc != sOKAY || (b_btCount(dd->btChanges) == 0 && !writerInTransaction(dd)));
    }
    const KIV_RETCODE reset = reset_drawers(dbo);
    return rc != sOKAY ? rc : reset;
}

KIV_RETCODE dbo_request_next_pack_disk(DBO *dbo, PACK_MARK *pack_mark, KIV_TRANS_DURABILITY durability) {
    if (dbo == nullptr || pack_mark == nullptr) return eINVNULLARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    KIV_TRY(kiv::tfs::writable(dbo)); // a new file may delete old ones by the index's pack usage
    return pack_mark_request_next_pack(pack_mark, durability);
}

KIV_RETCODE dbo_flush_idindex_disk(DBO *dbo, PACK_MARK *pack_mark, KIV_TRANS_DURABILITY durability) {
    if (dbo == nullptr || pack_mark == nullptr) return eINVNULLARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    KIV_TRY(kiv::tfs::writable(dbo));
    if (dbo->idindex->data.d.flush_object_count == 0) return sOKAY;
    return pack_mark_idindex_flush(pack_mark, durability);
}

KIV_RETCODE dbo_rebuild_idindex_disk(DBO *dbo, PACK_MARK *pack_mark, KIV_TRANS_DURABILITY durability) {
    if (dbo == nullptr || pack_mark == nullptr || dbo->type != DBO_TYPE_DISK) return eINVNULLARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    KIV_TRY(pack_writes_allowed(dbo->data.d->pack));
    // The rebuild empties the index, and with it the entries saved for
    // running snapshots: one would then read the latest state.
    if (dbo->idindex->btSnapshots != nullptr && b_btCount(dbo->idindex->btSnapshots) != 0) return eSNAPSHOTACTIVE;
    // A rebuild that fails may have written its mark and emptied part of
    // the index: until one succeeds, the object serves nothing from it (see
    // idindexIncomplete). A failure before the mark is treated alike; the
    // next rebuild or open finds the index whole again either way.
    const KIV_RETCODE rc = pack_rebuild_idindex(dbo->data.d->pack, dbo->idindex, pack_mark, durability);
    dbo->data.d->idindexIncomplete = rc == sOKAY ? sOKAY : eRECOVERYFAILED;
    return rc;
}

KIV_RETCODE dbo_abort_disk(DBO *dbo, PACK_MARK *pack_mark, B_BT btChanges, DBO_FREE_CHANGE_FCN release, void *ctx) {
    if (dbo == nullptr || pack_mark == nullptr) return eINVNULLARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    ReleaseCtx r{release, ctx};
    return pack_mark_abort(pack_mark, btChanges, releaseTrampoline, &r);
}

void dbo_note_vacuum_failure(DBO_DISK *d, KIV_RETCODE rc) {
    std::atomic_ref<KIV_RETCODE>(d->vacuumLastFailure).store(rc, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(d->vacuumFailures).fetch_add(1, std::memory_order_relaxed);
}

KIV_RETCODE reset_drawers(DBO *dbo) {
    if (dbo == nullptr || dbo->idindex == nullptr) return eINVNULLARG;
    // Every commit and abort ends here: without a dropped drawer it takes no
    // lock and walks no drawer. A drop counted after this read belongs to a
    // transaction still running, whose own end clears it.
    if (__atomic_load_n(&dbo->idindex->dropped_drawers, __ATOMIC_ACQUIRE) == 0) return sOKAY;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    B_MAP_KEY key = 0;
    B_MAP_VALUE value = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(dbo->idindex->mapDrawers, &key, &value); rc == sOKAY;
         rc = b_uintmapNext(dbo->idindex->mapDrawers, &key, &value))
        reinterpret_cast<ID_INDEX_DRAWER_INFO *>(value)->dropped = KIV_FALSE;
    __atomic_store_n(&dbo->idindex->dropped_drawers, 0u, __ATOMIC_RELEASE);
    return sOKAY;
}

} // extern "C"
