// dbo_save.cpp - saving an in-memory database into its twin on disk as one
// transaction: the entries changed since the last save or load become the
// twin's inserts, updates and deletes, re-encoded for the twin, committed
// with one commit mark; only then are they marked loaded in memory.
//
// Lock order: the in-memory object's semaphore alone. The twin is opened
// exclusively on a private record, so its calls take no mutex.

#include <new>

#include "tfs/embed/save/save_internal.h"
#include "tfs/embed/commit/pack_commit.h"
#include "tfs/embed/dbo/dbo_internal.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "tfs/embed/vacuum/vacuum.h"
#include "psp/kiv_assert.h"
#include "psp/memory/tag_allocator.h"
#include "psp/psp_lock.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;
using kiv::tfs::ItemCoder;

constexpr KIV_DRAWER kFirstItemDrawer = 2; // drawers 0 and 1 are the ID index's own

bool changedSinceSave(KIV_INMEM_STATUS s) { return (static_cast<uint32_t>(s) & 0x20000u) != 0; }

// The state of one save.
struct SaveCtx {
    DBO *dbo_m = nullptr; // the in-memory object (read only until the end)
    DB_REC twinRec{};
    DBO *dbo_d = nullptr; // the twin
    DBOI *dboi = nullptr; // the save's connection instance on the twin
    // Entries to write, in write order. A whole save lists every item of
    // the store, so the list grows by doubling, not by a few slots at a time.
    kiv::TagVector<ID_INDEX_DRAWER_ENTRY_MEM *> updates;
    ItemCoder coder;
    // The change records of the collected entries, one array for the whole
    // save instead of a pool allocation each: a record handed out is never
    // handed out again (its release does nothing), and past the array's end
    // records come from the instance's pool.
    KIV_CHANGE_DISK *slab = nullptr;
    size_t slabUsed = 0;
    size_t slabSize = 0;
};

DBOI_DISK *twinInstance(const SaveCtx &s) { return s.dboi->data.d; }

bool inSlab(const SaveCtx &s, const KIV_CHANGE_DISK *change) {
    return s.slab != nullptr && change >= s.slab && change < s.slab + s.slabSize;
}

// The save's change records (ctx: SaveCtx): from its array while it lasts,
// then from its instance on the twin. Every change of the twin's
// transaction is released through free_change_disk, which tells the two
// apart (the drop's records come from the pool).
KIV_RETCODE allocate_change_disk(KIV_CHANGE_DISK **change, void *ctx) {
    auto *s = static_cast<SaveCtx *>(ctx);
    if (s->slabUsed < s->slabSize) {
        *change = &s->slab[s->slabUsed++];
        **change = KIV_CHANGE_DISK{};
        return sOKAY;
    }
    return dboi_allocate_change_disk(change, s->dboi);
}
void free_change_disk(KIV_CHANGE_DISK *change, void *ctx) {
    auto *s = static_cast<SaveCtx *>(ctx);
    if (!inSlab(*s, change)) dboi_free_change_disk(change, s->dboi);
}

// The array of change records for the collected entries (none when there
// is no memory for it: the pool serves them all).
void makeSlab(SaveCtx &s) {
    if (s.updates.empty()) return;
    s.slab = kiv::tagNewArray<KIV_CHANGE_DISK>(s.coder.tag, s.updates.size(), PSP_MEM_PLAIN);
    s.slabSize = s.slab != nullptr ? s.updates.size() : 0;
}

// The encode callback of the save's changes: the item's bytes for the twin.
KIV_RETCODE dbo_obj_compact(void *ctx, const uint8_t *buffer, uint32_t buffer_len, const KIV_CHANGE_DISK *change,
                            const uint8_t **data, uint32_t *data_len) {
    auto *s = static_cast<SaveCtx *>(ctx);
    KIV_TRY(kiv::tfs::recodeItem(s->coder, change->drawerId, change->slot, buffer, buffer_len));
    *data = s->coder.out.data.u8;
    *data_len = static_cast<uint32_t>(s->coder.out.len);
    return sOKAY;
}

// The entries to write: drawer by drawer, and within a drawer the inserted
// ones, then the updated, then the deleted, each in slot order. A whole
// save (full) takes every entry that holds an item instead, in slot order.
// One walk of a drawer's entries: the inserted go to the list at once, the
// updated and the deleted wait in two lists of their own until the walk
// ends.
KIV_RETCODE collectChanged(SaveCtx &s, bool full) {
    ID_INDEX *ix = s.dbo_m->idindex;
    using Entries = kiv::TagVector<ID_INDEX_DRAWER_ENTRY_MEM *>;
    try {
        Entries updated, deleted;
        B_MAP_KEY dk = 0;
        B_MAP_VALUE dv = 0;
        for (KIV_RETCODE rc = b_uintmapFirst(ix->mapDrawers, &dk, &dv); rc == sOKAY;
             rc = b_uintmapNext(ix->mapDrawers, &dk, &dv)) {
            const auto *drawer = reinterpret_cast<const ID_INDEX_DRAWER_INFO *>(dv);
            updated.clear();
            deleted.clear();
            B_MAP_KEY k = 0;
            B_MAP_VALUE v = 0;
            for (KIV_RETCODE e = b_mapFirst(drawer->map, &k, &v); e == sOKAY; e = b_mapNext(drawer->map, &k, &v)) {
                auto *entry = reinterpret_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(v);
                // An entry made for an insert not committed yet holds nothing
                // to save.
                const bool live = kiv::tfs::memEntryCommittedLive(entry);
                if (full) {
                    if (live) s.updates.push_back(entry);
                } else if (entry->status == INMEM_STATUS_INSERTED && live) {
                    s.updates.push_back(entry);
                } else if (entry->status == INMEM_STATUS_UPDATED && live) {
                    updated.push_back(entry);
                } else if (entry->status == INMEM_STATUS_DELETED) {
                    deleted.push_back(entry);
                }
            }
            s.updates.insert(s.updates.end(), updated.begin(), updated.end());
            s.updates.insert(s.updates.end(), deleted.begin(), deleted.end());
        }
    } catch (const std::bad_alloc &) {
        return eNOMEMORY;
    }
    return sOKAY;
}

// Whether the twin holds a live item at the slot.
KIV_RETCODE twinHolds(const SaveCtx &s, KIV_DRAWER drawerId, KIV_SLOT slot, bool *live) {
    *live = false;
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    const KIV_RETCODE found = idindex_find_drawer(s.dbo_d->idindex, drawerId, &drawer);
    if (found == sNOTFOUND || drawer == nullptr) return sOKAY;
    KIV_TRY(found);
    KIV_BOOL_T deleted = KIV_TRUE;
    uint64_t at = 0;
    uint32_t blocks = 0;
    KIV_TRY(idindex_lookup_disk(s.dbo_d->idindex, drawer, slot, 0, &deleted, &at, &blocks, nullptr, nullptr));
    *live = deleted == KIV_FALSE;
    return sOKAY;
}

// Turns the collected entries into changes of the save's instance on the
// twin, written as partial marks as the buffer fills and at the end. What
// the twin holds decides between insert and update, and a delete of a slot
// it does not hold is left out.
KIV_RETCODE writeChanges(SaveCtx &s, bool full) {
    DBOI_DISK *dd = twinInstance(s);
    const DBO_SAVE_ENCODER encoder{dbo_obj_compact, &s};
    for (const ID_INDEX_DRAWER_ENTRY_MEM *e : s.updates) {
        KIV_ASSERT(full || changedSinceSave(e->status));        // collected for a change
        KIV_ASSERT(!full || e->status != INMEM_STATUS_DELETED); // a whole save writes items only
        bool live = false;
        KIV_TRY(twinHolds(s, e->drawerId, e->slot, &live));
        if (e->status == INMEM_STATUS_DELETED && !live) continue;
        KIV_CHANGE_DISK *change = nullptr;
        KIV_TRY(allocate_change_disk(&change, &s));
        if (e->status == INMEM_STATUS_DELETED) {
            KIV_TRY(dbo_delete_change_disk(s.dbo_d, dd, allocate_change_disk, free_change_disk, &s, e->drawerId,
                                           e->slot, change));
        } else {
            const KIV_CHANGE_ACTION action = live ? KIV_UPDATE_ACTION : KIV_INSERT_ACTION;
            KIV_TRY(dbo_insert_or_update_change_disk(s.dbo_d, dd, allocate_change_disk, free_change_disk, &s, action,
                                                     e->drawerId, e->slot, e->data, e->data_len, &encoder, change));
        }
    }
    return dbo_flush_change_buffer(s.dbo_d, dd, allocate_change_disk, free_change_disk, &s);
}

// A whole save empties the twin first, in the same transaction: every
// drawer it holds dropped (the in-memory store holds all there is), and a
// new pack file for what follows.
KIV_RETCODE dropTwinDrawers(SaveCtx &s) {
    B_ARRAY drawers = nullptr;
    KIV_TRY(b_arrCreate(&drawers, s.coder.tag));
    KIV_RETCODE rc = sOKAY;
    B_MAP_KEY dk = 0;
    B_MAP_VALUE dv = 0;
    for (KIV_RETCODE it = b_uintmapFirst(s.dbo_d->idindex->mapDrawers, &dk, &dv); it == sOKAY && rc == sOKAY;
         it = b_uintmapNext(s.dbo_d->idindex->mapDrawers, &dk, &dv)) {
        const KIV_DRAWER d = reinterpret_cast<const ID_INDEX_DRAWER_INFO *>(dv)->drawerID;
        if (d >= kFirstItemDrawer) rc = b_arrAdd(drawers, reinterpret_cast<void *>(static_cast<uintptr_t>(d)), nullptr);
    }
    const uint32_t n = b_arrCount(drawers);
    KIV_DRAWER *list = rc == sOKAY && n != 0 ? kiv::tagNewArray<KIV_DRAWER>(s.coder.tag, n) : nullptr;
    if (rc == sOKAY && n != 0 && list == nullptr) rc = eNOMEMORY;
    for (uint32_t i = 0; i < n && rc == sOKAY; ++i) {
        void *p = nullptr;
        rc = b_arrLookup(drawers, i, &p);
        if (rc == sOKAY) list[i] = static_cast<KIV_DRAWER>(reinterpret_cast<uintptr_t>(p));
    }
    DBOI_DISK *dd = twinInstance(s);
    if (rc == sOKAY && n != 0)
        rc = dbo_drop_drawers_disk(s.dbo_d, dd, n, list, dboi_allocate_change_disk, dboi_free_change_disk, s.dboi);
    if (rc == sOKAY) rc = dbo_request_next_pack_disk(s.dbo_d, dd->pack_mark, dd->durability);
    if (list != nullptr) PSP_FREE_MEM(list, s.coder.tag);
    b_arrDestroy(drawers);
    return rc;
}

bool writerInTransaction(const DBOI_DISK *dd) { return dd->pack_mark->localPrevPartTrans != PACK_MARK_NO_PARTTRANS; }

// The transaction on the twin, from the drop to the commit; on failure it
// is aborted. A whole save (after a drop of every drawer in memory, or after
// a save whose commit failed and may still stand) rewrites the twin from
// the in-memory store.
KIV_RETCODE saveTransaction(SaveCtx &s) {
    DBOI_DISK *dd = twinInstance(s);
    const bool full = s.dbo_m->idindex->data.m.initialized != KIV_FALSE;
    KIV_RETCODE rc = full ? dropTwinDrawers(s) : sOKAY;
    if (rc == sOKAY) rc = collectChanged(s, full);
    if (rc == sOKAY) makeSlab(s);
    if (rc == sOKAY) rc = writeChanges(s, full);
    if (rc == sOKAY) rc = dd->abortOnly;
    TXID txid = 0;
    bool committing = false;
    if (rc == sOKAY) {
        committing = true;
        rc = pack_mark_commit(dd->pack_mark, dd->btChanges, dd->durability, 0, PACK_COMMIT_NO_VACUUM, &txid);
    }
    if (rc == sOKAY) {
        free_changes(dd->btChanges, free_change_disk, &s);
        KIV_ASSERT(!writerInTransaction(dd)); // the commit ended the transaction
        return sOKAY;
    }
    dboi_clear_change_buffer(dd, free_change_disk, &s);
    if (b_btCount(dd->btChanges) != 0 || writerInTransaction(dd))
        (void)dbo_abort_disk(s.dbo_d, dd->pack_mark, dd->btChanges, free_change_disk,
                             &s); // the save fails with its own code
    // A commit that failed after its mark was written stands once the twin
    // is recovered, but memory cannot tell: the next save rewrites the twin
    // whole, so that nothing this one wrote outlives a later change.
    if (committing) s.dbo_m->idindex->data.m.initialized = KIV_TRUE;
    return rc;
}

// After the commit: the saved entries are the twin's now.
void markSaved(SaveCtx &s) {
    for (ID_INDEX_DRAWER_ENTRY_MEM *e : s.updates) {
        // A deleted entry stays deleted: its slot holds nothing in either
        // store, and the next save passes it over.
        if (e->status != INMEM_STATUS_DELETED) e->status = INMEM_STATUS_LOADED;
    }
    s.dbo_m->idindex->data.m.initialized = KIV_FALSE;
}

// Releases everything of a save (ctx: SaveCtx), closing the twin.
void dbo_save_free(void *ctx) {
    auto &s = *static_cast<SaveCtx *>(ctx);
    if (s.dboi != nullptr && s.dboi->data.d != nullptr) {
        // The instance's own release must not see the array's records: what
        // a failed abort left of them goes back here first.
        DBOI_DISK *dd = twinInstance(s);
        dboi_clear_change_buffer(dd, free_change_disk, &s);
        if (dd->btChanges != nullptr && b_btCount(dd->btChanges) != 0) {
            (void)dbo_abort_disk(s.dbo_d, dd->pack_mark, dd->btChanges, free_change_disk, &s);
            free_changes(dd->btChanges, free_change_disk, &s);
        }
    }
    dboi_free(s.dboi); // aborts what is left
    s.dboi = nullptr;
    dbo_free(s.dbo_d);
    s.dbo_d = nullptr;
    kiv::tfs::coderFree(s.coder);
}

KIV_RETCODE saveWith(SaveCtx &s, KIV_ENCRYPT enc) {
    KIV_TRY(kiv::tfs::coderInit(s.coder, s.dbo_m->db->catalogJSON));
    // The keys come from the in-memory store's item zeros (read under its
    // semaphore, which the reads take themselves).
    KIV_TRY(dboSetupEncInfo(&s.coder.drawerMap, s.coder.sch, &s.coder.compress_buffer, s.coder.decoder,
                            &s.coder.decode_buffer, s.coder.lzma, s.dbo_m, enc, s.coder.tag));
    KIV_TRY(kiv::tfs::twinOpen(&s.twinRec, KIV_TRUE, &s.dbo_d));
    KIV_TRY(dboi_alloc(s.dbo_d, &s.dboi));
    SemLock lock(s.dbo_m->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    KIV_TRY(saveTransaction(s));
    markSaved(s);
    // The save stands once committed. The vacuum and the flush keep the
    // twin small and quick to open; a failure of theirs loses nothing (the
    // next open recovers from the marks, the next save vacuums again), as
    // for any commit's vacuum.
    DBOI_DISK *dd = twinInstance(s);
    (void)dbo_vacuum(s.dbo_d, dd, dboi_allocate_change_disk, dboi_free_change_disk, s.dboi, KIV_FALSE, nullptr);
    (void)dbo_flush_idindex_disk(s.dbo_d, dd->pack_mark, dd->durability);
    return sOKAY;
}

} // namespace

extern "C" {

KIV_RETCODE dbo_save(DBO *dbo_m, KIV_ENCRYPT enc, DB_REC *db) {
    if (dbo_m == nullptr || db == nullptr) return eINVNULLARG;
    if (dbo_m->type != DBO_TYPE_MEM) return eINVARG;
    KIV_ASSERT(dbo_m->db == db); // the object of the record
    if (db->catalogJSON == nullptr) return sNOTFOUND;
    SaveCtx s;
    s.dbo_m = dbo_m;
    s.twinRec = kiv::tfs::twinRecord(db);
    const KIV_RETCODE rc = saveWith(s, enc);
    dbo_save_free(&s);
    return rc;
}

} // extern "C"
